// PCX input: one run-length coded 1-bit image (a PCX 1 bit is white), and
// the page reader that DCX files use for each of their pages.
#include <algorithm>
#include <cstring>

#include "driver/messages.h"
#include "input/image_common.h"
#include "input/image_reader.h"
#include "page/page.h"

namespace {
const char kPrefix[] = "PCX - ";
constexpr uint32_t kHeaderBytes = 128;
constexpr uint8_t kWhite = 0xFF;

uint32_t Get16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }

// The coded form of an all-white line of lineBytes bytes.
uint16_t BlankLine(uint32_t lineBytes, uint8_t* image) {
  // Full runs of 63 come first, then the remainder: 216 bytes give three pairs FF FF and then DB
  // FF, 8 bytes in all.
  uint16_t n = 0;
  for (uint32_t i = 0; i < lineBytes / 63; ++i) {
    image[n++] = 0xFF;
    image[n++] = kWhite;
  }
  image[n++] = static_cast<uint8_t>(0xC0 + lineBytes % 63);
  image[n++] = kWhite;
  return n;
}

// Consumes the coded blank lines at the cursor; returns how many.
uint32_t SkipBlankLines(Reader& reader, const uint8_t* image, uint16_t length, uint32_t rowsLeft) {
  uint32_t skipped = 0;
  while (skipped < rowsLeft) {
    for (uint16_t i = 0; i < length; ++i) {
      uint8_t b;
      if (!reader.PeekAt(b, i) || b != image[i]) return skipped;
    }
    reader.Skip(length);
    ++skipped;
  }
  return skipped;
}

// Decodes the codes of a row that are already buffered, from position on,
// as the byte loop of PcxPage does, but from locals: the stores into the row
// would otherwise make the compiler read the Reader's cursor again after
// every one. Each run is stored eight bytes at a time, the bytes past its
// end to be overwritten by the run after it (the row buffer has room past
// the longest row); a white run stores zeros, which the row holds already,
// and only its first eight. Stops with fewer than two bytes buffered, the
// row unfinished: the bytes past the last run are then cleared for the
// byte loop, which stores only what it decodes.
void DecodeBuffered(Reader& reader, uint8_t* row, uint32_t lineBytes, uint32_t& position, uint32_t& used) {
  const uint8_t* p = reader.cursor;
  const uint8_t* const end = p + reader.available;
  uint32_t at = position, last = used;
  while (at < lineBytes && end - p >= 2) {
    const uint32_t b = p[0];
    const bool repeated = b >= 192;
    const uint32_t count = repeated ? b & 63u : 1u;
    const uint8_t value = repeated ? p[1] : static_cast<uint8_t>(b);
    p += repeated ? 2 : 1;
    const uint64_t bytes = 0x0101010101010101ull * static_cast<uint8_t>(~value);
    std::memcpy(row + at, &bytes, 8);
    if (value != kWhite) {
      for (uint32_t k = 8; k < count; k += 8) std::memcpy(row + at + k, &bytes, 8);
      last = std::min(at + count, lineBytes);
    }
    at += count;
  }
  if (at < lineBytes) std::memset(row + at, 0, 8);
  reader.available = static_cast<uint16_t>(end - p);
  reader.cursor = const_cast<uint8_t*>(p);
  position = at;
  used = last;
}

}  // namespace

int PcxPage(Reader& reader, bool insideDcx, bool lastPage) {
  uint8_t h[kHeaderBytes];
  if (!reader.Read(h, sizeof h)) {
    if (GetExitCode() != 0) return 0;
    return image::Fail(kPrefix, "Reading header.");
  }
  if (h[0] != 10) return image::Fail(kPrefix, "Invalid image file.");
  if (h[3] != 1 || h[65] != 1) return image::Fail(kPrefix, "Non monochrome image file.");
  const uint32_t lineBytes = Get16(h + 66);
  if (lineBytes > 108u * image::DpiHundreds()) return image::Fail(kPrefix, "Image width is not supported.");
  const int32_t xMin = static_cast<int16_t>(Get16(h + 4));
  const int32_t yMin = static_cast<int16_t>(Get16(h + 6));
  const int32_t xMax = static_cast<int16_t>(Get16(h + 8));
  const int32_t yMax = static_cast<int16_t>(Get16(h + 10));
  const uint32_t rows = yMax >= yMin ? static_cast<uint32_t>(yMax - yMin + 1) : 0;
  // Pixels beyond the image width are padding, whatever their value.
  uint32_t widthBits = xMax >= xMin ? static_cast<uint32_t>(xMax - xMin + 1) : 0;
  if (widthBits > 8 * lineBytes) widthBits = 8 * lineBytes;

  const bool standard = image::InputIsStandard(rows);
  const int32_t factor = standard ? 2 : 1;
  image::StartPage(rows, standard);
  uint8_t blank[12];
  const uint16_t blankLength = lineBytes > 0 ? BlankLine(lineBytes, blank) : 0;

  uint8_t* row = image::gRowBuffer;
  uint32_t done = 0;
  int32_t pending = 0;
  while (done < rows) {
    if (blankLength > 0) {
      uint32_t skipped = SkipBlankLines(reader, blank, blankLength, rows - done);
      if (GetExitCode() != 0) return 0;
      done += skipped;
      pending += static_cast<int32_t>(skipped) * factor;
      if (done == rows) break;
    }
    uint32_t position = 0;
    uint32_t used = 0;  // bytes up to the last non-white one
    bool truncated = false;
    DecodeBuffered(reader, row, lineBytes, position, used);
    while (position < lineBytes) {
      uint8_t b;
      if (!reader.GetByte(b)) {
        truncated = true;
        break;
      }
      uint32_t count = 1;
      if (b >= 192) {
        count = b & 63u;
        if (!reader.GetByte(b)) {
          truncated = true;
          break;
        }
      }
      if (b == kWhite) {
        position += count;
        continue;
      }
      for (; count > 0 && position < lineBytes; --count) row[position++] = static_cast<uint8_t>(~b);
      used = position;
    }
    if (GetExitCode() != 0) return 0;
    if (truncated) {
      // A DCX file whose last page is cut short still delivers that page.
      if (!insideDcx || !lastPage) {
        std::memset(row, 0, lineBytes);
        return image::Fail(kPrefix, "Invalid code encountered.");
      }
      done = rows;
    }
    if (used > 0 && widthBits < 8 * used) {
      for (uint32_t bit = widthBits; bit < 8 * used; ++bit) row[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
      while (used > 0 && row[used - 1] == 0) --used;
    }
    if (used > 0) {
      gPage->DownRows(pending);
      if (!image::PlaceRow(row, static_cast<uint16_t>(used))) return 0;
      if (standard) {
        gPage->DownRows(1);
        if (!image::PlaceRow(row, static_cast<uint16_t>(used))) return 0;
      }
      pending = 1;
      std::memset(row, 0, used);
    } else {
      pending += factor;
    }
    if (!truncated) ++done;
  }
  gPage->DownRows(pending);
  if (!reader.EndPage(0)) return 0;
  return insideDcx ? 1 : 2;
}

int PcxParse(Reader& reader) { return PcxPage(reader, false, false); }

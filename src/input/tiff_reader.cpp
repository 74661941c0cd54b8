// TIFF Class F input: little-endian TIFF files whose pages are one-
// dimensional Group 3 images of fax width, one page per IFD.
#include <cstring>

#include "driver/messages.h"
#include "driver/settings.h"
#include "input/image_common.h"
#include "input/image_reader.h"
#include "page/page.h"

namespace {

const char kPrefix[] = "TIFF - ";
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;

// Offset of the IFD to read next; 0 when the file is finished.
uint32_t gNextIfd = 0;

// Built from single bytes, so neither the alignment of p nor the host's byte order matters.
uint32_t Get16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

// An array-valued entry (strip offsets, strip byte counts): where its values
// are and how wide each is.
struct ArrayEntry {
  bool present = false;
  // Set only for a SHORT or LONG entry with at least one value; the other fields may be used only
  // then.
  bool valid = false;
  uint32_t count = 0;
  uint32_t at = 0;  // file position of the first value
  uint8_t size = 4;
};

ArrayEntry ReadArrayEntry(const uint8_t* entry, uint32_t entryPosition) {
  ArrayEntry a;
  a.present = true;
  uint32_t type = Get16(entry + 2);
  a.count = Get32(entry + 4);
  if ((type != kShort && type != kLong) || a.count == 0) return a;
  a.size = type == kShort ? 2 : 4;
  // Values that fit in four bytes sit in the entry itself, 8 bytes in; otherwise that field holds
  // their file position. Two SHORTs (4 bytes) are inline, two LONGs (8 bytes) are not.
  a.at = a.count * a.size <= 4 ? entryPosition + 8 : Get32(entry + 8);
  a.valid = true;
  return a;
}

// Moves the file position. False without an exit code means that the file ended too early, which
// the caller reports itself.
bool ReadValueAt(Reader& reader, uint32_t at, uint8_t size, uint32_t& value) {
  uint8_t bytes[4] = {};
  if (reader.Seek(0, at) < 0 || GetExitCode() != 0 || !reader.Read(bytes, size)) return false;
  value = size == 2 ? Get16(bytes) : Get32(bytes);
  return true;
}

int ReadHeader(Reader& reader) {
  uint8_t header[8];
  if (!reader.Read(header, sizeof header)) {
    if (GetExitCode() != 0) return 0;
    return image::Fail(kPrefix, "Reading header.");
  }
  if (header[0] == 'M' && header[1] == 'M') return image::Fail(kPrefix, " Motorola Byte order is not supported.");
  if (header[0] != 'I' || header[1] != 'I') return image::Fail(kPrefix, "Invalid image file.");
  gNextIfd = Get32(header + 4);
  // TiffParse() is called again for each page, and this flag keeps it from reading the header
  // twice.
  reader.flags |= image::IR_STARTED;
  return 1;
}

}  // namespace

// Handles one IFD, that is one page, per call. gNextIfd carries the place in the chain from call
// to call, and 0 there ends the input with 2.
int TiffParse(Reader& reader) {
  if ((reader.flags & image::IR_STARTED) == 0 && ReadHeader(reader) == 0) return 0;
  if (gNextIfd == 0) return 2;

  uint32_t ifd = gNextIfd;
  uint8_t countBytes[2];
  if (reader.Seek(0, ifd) < 0 || GetExitCode() != 0) return 0;
  if (!reader.Read(countBytes, 2)) {
    if (GetExitCode() != 0) return 0;
    return image::Fail(kPrefix, " Reading Tag count.");
  }
  uint32_t entries = Get16(countBytes);

  bool haveWidth = false, haveLength = false, haveCompression = false, haveFillOrder = false;
  bool haveT4 = false, haveYRes = false, haveUnit = false;
  uint32_t rows = 0, yResAt = 0, unit = 0;
  ArrayEntry offsets, counts;
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t e[12];
    if (!reader.Read(e, sizeof e)) {
      if (GetExitCode() != 0) return 0;
      return image::Fail(kPrefix, " Reading Tag entry.");
    }
    uint32_t tag = Get16(e);
    uint32_t type = Get16(e + 2);
    // A SHORT fills just the first two bytes of the value field, so the type decides how much is
    // read. It is sign-extended here: 65535 becomes -1 and fails the width check below.
    int32_t value = type == kShort ? static_cast<int16_t>(Get16(e + 8)) : static_cast<int32_t>(Get32(e + 8));
    // The file position of this entry, needed for values stored inline. Entry 3 of an IFD at 8
    // lies at 8 + 2 + 36 = 46.
    uint32_t position = ifd + 2 + 12 * i;
    switch (tag) {
      case 256:
        if (value < static_cast<int32_t>(image::NarrowestWidth()) || value > static_cast<int32_t>(image::FaxWidth()))
          return image::Fail(kPrefix, "Image width is not supported.");
        haveWidth = true;
        break;
      case 257:
        // Read again without a sign, so a SHORT length of 40000 stays 40000 and does not turn
        // negative.
        rows = type == kShort ? Get16(e + 8) : Get32(e + 8);
        haveLength = true;
        break;
      case 259:
        if (value != 3) return image::Fail(kPrefix, " Non Group 3 Fax image compression.");
        haveCompression = true;
        break;
      case 262:
        if (value == 1) reader.flags |= image::IR_BLACK_FIRST;
        else reader.flags &= static_cast<uint16_t>(~image::IR_BLACK_FIRST);
        break;
      case 266:
        if (value == 2) reader.flags |= image::IR_LSB_FIRST;
        else reader.flags &= static_cast<uint16_t>(~image::IR_LSB_FIRST);
        haveFillOrder = true;
        break;
      case 273:
        offsets = ReadArrayEntry(e, position);
        break;
      case 279:
        counts = ReadArrayEntry(e, position);
        break;
      case 283:
        yResAt = static_cast<uint32_t>(value);
        haveYRes = true;
        break;
      case 292:
        // Bit 0 of this tag would mean two-dimensional coding, which is refused; 4 stands for
        // byte-aligned EOLs.
        if (value != 0 && value != 4) return image::Fail(kPrefix, " Non Group 3 Fax with byte aligned EOLs.");
        haveT4 = true;
        break;
      case 296:
        unit = static_cast<uint32_t>(value);
        haveUnit = true;
        break;
      default:
        break;
    }
  }
  if (!haveT4 && WarningsOn()) {
    PrintWarning(kPrefix);
    PrintPair("", " No Group 3 Fax Option tag found.");
  }
  // Strip byte counts and resolution may be missing, as the code below has a fallback for them.
  if (!haveWidth || !haveLength || !haveCompression || !haveFillOrder || !offsets.valid)
    return image::Fail(kPrefix, " Invalid Class-F file.");
  uint8_t nextBytes[4];
  // The link to the next IFD directly follows the last entry, so it has to be read before any Seek
  // to the resolution or strip data.
  if (!reader.Read(nextBytes, 4)) {
    if (GetExitCode() != 0) return 0;
    return image::Fail(kPrefix, " Reading Tag offset.");
  }
  gNextIfd = Get32(nextBytes);
  // A chain that points back at this IFD would never end.
  if (gNextIfd == ifd) gNextIfd = 0;

  // A first choice from the number of rows; a vertical resolution with its unit replaces it below.
  bool standard = image::InputIsStandard(rows);
  if (haveYRes && haveUnit) {
    uint8_t rational[8];
    if (reader.Seek(0, yResAt) < 0 || GetExitCode() != 0) return 0;
    if (!reader.Read(rational, sizeof rational)) {
      if (GetExitCode() != 0) return 0;
      return image::Fail(kPrefix, " Reading Resolution data.");
    }
    uint64_t num = Get32(rational);
    uint64_t den = Get32(rational + 4);
    // A zero denominator is treated as 1, so the numerator alone is compared.
    if (den == 0) den = 1;
    bool fine = true;
    // Unit 2 is the inch and 3 the centimetre. 196/1 per inch is fine and 98/1 is standard; 77/2
    // per centimetre is standard, since 77 is not above 80. Multiplying in 64 bits avoids both
    // division and overflow.
    if (unit == 2) fine = num > 100 * den;
    if (unit == 3) fine = num > 40 * den;
    // A fax mode given in the settings wins over the file's resolution.
    if (!gSettings.Has2(Settings::inputFaxModeGiven)) standard = !fine;
  }

  // The strips: the first one's position and length, and where the others are.
  G3Strips strips;
  strips.count = offsets.count;
  strips.offsetsAt = offsets.at;
  strips.offsetSize = offsets.size;
  uint32_t start = 0;
  if (!ReadValueAt(reader, offsets.at, offsets.size, start)) {
    if (GetExitCode() != 0) return 0;
    return image::Fail(kPrefix, " Invalid Class-F file.");
  }
  // Byte counts are used only when there is one for each strip offset; otherwise the strips keep
  // their default count fields.
  if (counts.valid && counts.count == offsets.count) {
    strips.countsAt = counts.at;
    strips.countSize = counts.size;
    if (!ReadValueAt(reader, counts.at, counts.size, strips.firstCount)) {
      if (GetExitCode() != 0) return 0;
      return image::Fail(kPrefix, " Invalid Class-F file.");
    }
  }

  image::StartPage(rows, standard);
  // Reading the resolution and the strip arrays has moved the file position, so it is set to the
  // first strip just before decoding.
  if (reader.Seek(0, start) < 0 || GetExitCode() != 0) return 0;
  return G3DecodePage(reader, rows, &strips, standard);
}

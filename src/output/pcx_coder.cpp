#include "output/pcx_coder.h"

#include <bit>
#include <cstring>

#include "driver/settings.h"
#include "output/format_util.h"
#include "output/writer.h"
#include "page/page.h"

namespace {

static_assert(std::endian::native == std::endian::little, "CodeRow reads its words little-endian");

constexpr uint32_t kHeaderSize = 128;
constexpr uint16_t kFaxBytes = 216;  // 1728 pixels, the fax width at 200 dpi
constexpr uint32_t kMaxRowBytes = 1024;
uint8_t codedRow[2 * kMaxRowBytes + 16];

}  // namespace

uint32_t PcxCoder::CodeRun(uint8_t value, uint32_t count, uint8_t* out) {
  if (count == 0) return 0;
  const uint8_t pcx = static_cast<uint8_t>(~value);
  // A single byte that cannot be mistaken for a count byte stands alone.
  if (count == 1 && value >= 0x40) {
    out[0] = pcx;
    return 1;
  }
  uint32_t written = 0;
  while (count > 0) {
    uint32_t n = count < 63 ? count : 63;
    out[written++] = static_cast<uint8_t>(0xC0 | n);
    out[written++] = pcx;
    count -= n;
  }
  return written;
}

uint32_t PcxCoder::CodeRow(const uint8_t* row, uint32_t n, uint8_t* out) {
  uint32_t written = 0;
  uint32_t i = 0;
  while (i < n) {
    const uint8_t value = row[i];
    // The run's end, eight bytes at a time: the first byte that differs is
    // the lowest non-zero byte of the difference (the words are loaded
    // little-endian).
    const uint64_t same = value * 0x0101010101010101ull;
    uint32_t j = i + 1;
    while (j < n && row[j] == value) {
      if (j + 8 > n) {
        while (j < n && row[j] == value) ++j;
        break;
      }
      uint64_t word;
      std::memcpy(&word, row + j, 8);
      if (word != same) {
        j += static_cast<uint32_t>(std::countr_zero(word ^ same)) / 8;
        break;
      }
      j += 8;
    }
    written += CodeRun(value, j - i, out + written);
    i = j;
  }
  return written;
}

bool PcxCoder::WritePage(Writer& writer) {
  const bool faxWidth = gSettings.outputType == 'I' && gDpi < 300;
  const uint16_t rowBytes = gPage->rowBytes;
  const uint16_t width = faxWidth ? 1728 : gPage->pageWidth;
  const uint16_t lineBytes = faxWidth ? kFaxBytes : rowBytes;
  const uint16_t pad = lineBytes > rowBytes ? static_cast<uint16_t>(lineBytes - rowBytes) : 0;
  if (whiteBytes != lineBytes) {
    whiteLength = 0;
    for (uint16_t left = lineBytes; left > 0;) {
      uint16_t n = left < 63 ? left : 63;
      whiteRow[whiteLength++] = static_cast<uint8_t>(0xC0 | n);
      whiteRow[whiteLength++] = 0xFF;
      left = static_cast<uint16_t>(left - n);
    }
    whiteBytes = lineBytes;
  }

  uint8_t header[kHeaderSize] = {0x0A, 5, 1, 1};
  const uint16_t rows = gPage->rowsLeft;
  output::Store16(header + 8, width - 1u);
  output::Store16(header + 10, rows - 1u);
  output::Store16(header + 12, gPage->xDpi);
  output::Store16(header + 14, output::FaxStandard() ? gPage->yDpi / 2 : gPage->yDpi);
  header[19] = header[20] = header[21] = 255;  // palette entry 1: white
  header[65] = 1;
  output::Store16(header + 66, lineBytes);
  if (!writer.Put(header, kHeaderSize)) return false;

  const uint8_t* row;
  uint16_t length;
  for (;;) {
    int r = gPage->NextRow(row, length);
    if (r == 0) return false;
    if (r == 2) return true;
    if (length == 0) {
      if (!writer.Put(whiteRow, whiteLength)) return false;
      continue;
    }
    const uint32_t n = length < kMaxRowBytes ? length : kMaxRowBytes;
    uint32_t coded = CodeRow(row, n, codedRow);
    coded += CodeRun(0, pad, codedRow + coded);
    if (!writer.Put(codedRow, coded)) return false;
  }
}

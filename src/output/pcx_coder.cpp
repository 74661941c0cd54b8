#include "output/pcx_coder.h"

#include "driver/settings.h"
#include "output/byte_runs.h"
#include "output/format_util.h"
#include "output/writer.h"
#include "page/page.h"

namespace {

constexpr uint32_t kHeaderSize = 128;
constexpr uint16_t kFaxBytes = 216;  // 1728 pixels, the fax width at 200 dpi
constexpr uint32_t kMaxRowBytes = 1024;
// Coding at most doubles a row; the extra 16 bytes take the padding run, which is at most 216
// bytes and so four pairs.
uint8_t codedRow[2 * kMaxRowBytes + 16];

}  // namespace

uint32_t PcxCoder::CodeRun(uint8_t value, uint32_t count, uint8_t* out) {
  if (count == 0) return 0;
  const uint8_t pcx = static_cast<uint8_t>(~value);
  // A single byte that cannot be mistaken for a count byte stands alone.
  if (count == 1 && value >= 0x40) {
    // 0x40 inverts to 0xBF and fits alone; 0x3F inverts to 0xC0, which reads as a count, so it
    // becomes C1 C0.
    out[0] = pcx;
    return 1;
  }
  uint32_t written = 0;
  while (count > 0) {
    // The count has six bits, so 130 equal bytes become runs of 63, 63 and 4.
    uint32_t n = count < 63 ? count : 63;
    out[written++] = static_cast<uint8_t>(0xC0 | n);
    out[written++] = pcx;
    count -= n;
  }
  return written;
}

uint32_t PcxCoder::CodeRow(const uint8_t* row, uint32_t n, uint8_t* out) {
  // A run that fits one count byte is coded without a branch on whether it
  // stands alone (runs of one and longer ones come too mixed to be
  // foreseen): both bytes are stored, and the count byte is taken back for a
  // lone byte that cannot be mistaken for one. The second store stays
  // within 2 x n.
  uint32_t written = 0;
  output::ForEachRun(row, n, [&](uint32_t start, uint32_t end) {
    const uint32_t count = end - start;
    const uint8_t value = row[start];
    if (count > 63) {
      written += CodeRun(value, count, out + written);
      return;
    }
    const uint8_t pcx = static_cast<uint8_t>(~value);
    const uint32_t lone = count == 1 && value >= 0x40;
    out[written] = lone != 0 ? pcx : static_cast<uint8_t>(0xC0 | count);
    out[written + 1] = pcx;
    written += 2 - lone;
  });
  return written;
}

bool PcxCoder::WritePage(Writer& writer) {
  const bool faxWidth = gSettings.outputType == 'I' && gDpi < 300;
  const uint16_t rowBytes = gPage->rowBytes;
  const uint16_t width = faxWidth ? 1728 : gPage->pageWidth;
  const uint16_t lineBytes = faxWidth ? kFaxBytes : rowBytes;
  const uint16_t pad = lineBytes > rowBytes ? static_cast<uint16_t>(lineBytes - rowBytes) : 0;
  // Rebuilt only when the width changes; 216 bytes give four pairs, 63 + 63 + 63 + 27.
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
  // The header holds the last coordinates, not sizes: width 1728 is stored as 1727.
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
    // Page value 0 is white; a pad of 0 adds nothing.
    coded += CodeRun(0, pad, codedRow + coded);
    if (!writer.Put(codedRow, coded)) return false;
  }
}

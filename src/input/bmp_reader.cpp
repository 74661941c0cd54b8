// BMP input: uncompressed 1-bit Windows bitmaps of fax width, bottom row
// first.
#include <cstring>

#include "driver/messages.h"
#include "input/image_common.h"
#include "input/image_reader.h"
#include "page/page.h"

namespace {
const char kPrefix[] = "BMP - ";
constexpr uint32_t kHeaderBytes = 62;  // file header, information header, two palette entries

uint32_t Get16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

// Brightness of a palette entry (blue, green, red, reserved).
uint32_t Luminance(const uint8_t* entry) { return 114u * entry[0] + 587u * entry[1] + 299u * entry[2]; }
}  // namespace

int BmpParse(Reader& reader) {
  uint8_t h[kHeaderBytes];
  if (!reader.Read(h, sizeof h)) {
    if (GetExitCode() != 0) return 0;
    return image::Fail(kPrefix, "Reading header.");
  }
  if (h[0] != 'B' || h[1] != 'M' || Get32(h + 14) != 40) return image::Fail(kPrefix, "Invalid image file.");
  if (Get16(h + 26) != 1 || Get16(h + 28) != 1) return image::Fail(kPrefix, "Non monochrome image file.");
  const int32_t width = static_cast<int32_t>(Get32(h + 18));
  if (width < static_cast<int32_t>(image::NarrowestWidth()) || width > static_cast<int32_t>(image::FaxWidth()))
    return image::Fail(kPrefix, "Image width is not supported.");
  if (Get32(h + 30) != 0) return image::Fail(kPrefix, "Image compression not supported.");

  // Black is the darker palette entry: bit value 1 in the bitmaps this
  // program writes, 0 in those of most other programs.
  const bool zeroIsBlack = Luminance(h + 54) < Luminance(h + 58);
  const uint32_t rows = Get16(h + 22);
  const uint32_t dataBytes = (static_cast<uint32_t>(width) + 7) / 8;
  const uint32_t rowBytes = (dataBytes + 3) & ~3u;
  // Bits beyond the width in the last data byte are padding.
  const uint8_t lastMask = static_cast<uint8_t>(0xFF << ((8 - width % 8) % 8));
  const bool standard = image::InputIsStandard(rows);
  const int32_t factor = standard ? 2 : 1;
  image::StartPage(rows, standard);
  gPage->DownRows(static_cast<int32_t>(rows) * factor);

  uint8_t* row = image::gRowBuffer;
  int32_t pendingUp = 0;
  while (reader.Read(row, rowBytes)) {
    bool marked = false;
    for (uint32_t i = 0; i < dataBytes; ++i) {
      if (zeroIsBlack) row[i] = static_cast<uint8_t>(~row[i]);
      if (i == dataBytes - 1) row[i] &= lastMask;
      marked = marked || row[i] != 0;
    }
    if (!marked) {
      pendingUp += factor;
      continue;
    }
    gPage->DownRows(-(pendingUp + 1));
    if (!image::PlaceRow(row, static_cast<uint16_t>(dataBytes))) return 0;
    if (standard) {
      gPage->DownRows(-1);
      if (!image::PlaceRow(row, static_cast<uint16_t>(dataBytes))) return 0;
    }
    pendingUp = 0;
  }
  if (GetExitCode() != 0) return 0;
  return reader.EndPage(0) ? 2 : 0;
}

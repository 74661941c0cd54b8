#include "input/image_common.h"

#include <cstring>

#include "driver/messages.h"
#include "driver/settings.h"
#include "page/page.h"

namespace image {

uint8_t gRowBuffer[kRowBufferSize];

int Fail(const char* prefix, const char* text) {
  PrintError(prefix);
  PrintPair("", text);
  SetExitCode(2);
  return 0;
}

uint16_t DpiHundreds() { return static_cast<uint16_t>(gDpi / 100); }

uint32_t FaxWidth() { return 864u * DpiHundreds(); }

uint32_t NarrowestWidth() { return FaxWidth() - FaxWidth() / 6; }

int32_t PaperForLength(uint32_t rows) {
  uint32_t k = DpiHundreds();
  if (rows <= 1035 * k) return PAPER_EXECUTIVE;
  if (rows <= 1084 * k) return PAPER_LETTER;
  if (rows > 1156 * k) return PAPER_LEGAL;
  return PAPER_A4;
}

bool InputIsStandard(uint32_t imageRows) {
  if (gSettings.Has2(Settings::inputFaxModeGiven)) return gSettings.Has2(Settings::inputFaxStandard);
  return imageRows <= 700u * DpiHundreds();
}

void StartPage(uint32_t imageRows, bool standard) {
  gPage->paperCode = PaperForLength(standard ? 2 * imageRows : imageRows);
  gPage->MoveTo(0, 0);
  std::memset(gRowBuffer, 0, sizeof gRowBuffer);
}

// Rows go straight into the page image at column 0 until the Page's raster
// primitive (PutRaster) is available; then this becomes a call of it.
bool PlaceRow(const uint8_t* row, uint16_t n) {
  Page& page = *gPage;
  int32_t y = page.GetY();
  if (y < 0 || y >= page.pageRows || n == 0) return true;
  if (n > page.rowBytes) n = page.rowBytes;
  int32_t x = page.X;
  page.X = 0;
  uint8_t* dst = page.RowAddress();
  page.X = x;
  if (dst == nullptr) return false;
  for (uint16_t i = 0; i < n; ++i) dst[i] |= row[i];
  return true;
}

}  // namespace image

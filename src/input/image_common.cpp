/*
 * Derives fax width, paper and row doubling from the resolution, and gives the image readers one
 * way to fail and to place rows. A reader calls StartPage first, which clears the shared row
 * buffer, then places rows with PlaceRow and moves the cursor itself.
 */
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

// At 200 dpi, up to 2070 rows give Executive, 2168 Letter, 2312 A4 and more Legal.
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

bool PlaceRow(const uint8_t* row, uint16_t n) {
  if (n == 0) return true;
  return gPage->PutRaster(row, n);
}

}  // namespace image

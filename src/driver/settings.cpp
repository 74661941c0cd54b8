#include "driver/settings.h"

Settings gSettings;
uint16_t gDpi = 200;
uint16_t gUnitsPerDot = 180;

void SetDpi(uint16_t dpi) {
  gDpi = dpi;
  gUnitsPerDot = static_cast<uint16_t>(36000 / dpi);
}

void ResetSettings() {
  gSettings = Settings();
  SetDpi(200);
}

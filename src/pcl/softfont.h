// Soft-font download and font management (ESC )s#W, ESC (s#W, ESC *c D E F).
#pragma once

#include <cstdint>

class Reader;

int PclFontDownload(Reader& reader);             // header or character data
int PclFontControl(Reader& reader, uint8_t param);  // ESC *c#D, #E, #F
// Printer reset: character code and font id parameters.
void PclSoftFontReset();
// Printer reset: temporary soft fonts are deleted.
void PclDeleteTemporaryFonts();

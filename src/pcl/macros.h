// Macros (ESC &f#Y, ESC &f#X).
#pragma once

#include <cstdint>

class Reader;

int PclMacroCommand(Reader& reader, uint8_t param);
// Printer reset: macro id back to 0.
void PclMacroReset();
// The automatic overlay macro is switched off.
void PclOverlayOff();
// Printer reset: temporary macros are deleted.
void PclDeleteTemporaryMacros();

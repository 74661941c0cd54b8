// Macros (ESC &f#Y, ESC &f#X): recording definitions into the macro store,
// executing and calling macros as nested input, the PCL environment saved
// around calls and overlays, and the overlay macro run at every page end.
#pragma once

#include <cstdint>

class Reader;

// ESC &f#Y and ESC &f#X; param is upper case.
int PclMacroCommand(Reader& reader, uint8_t param);
// Printer reset: macro id back to 0.
void PclMacroReset();
// The automatic overlay macro is switched off.
void PclOverlayOff();
// Printer reset: temporary macros are deleted.
void PclDeleteTemporaryMacros();

// Reads a macro definition up to its stop command into the macro's file
// (at nesting depth 0; deeper, the definition is read and dropped). lower
// is true when the start command's parameter was 'x', so that the rest of
// the combined sequence belongs to the macro. Parse result: 0 stop, 1 done,
// 2 the input ended inside the definition.
int RecordDefinition(Reader& reader, bool lower);
// Saves the PCL environment (three levels are kept; deeper calls only count).
bool PushEnvironment(Reader& reader);
// Restores the environment of the level left. false stops parsing.
bool PopEnvironment(Reader& reader);
// Reader::EndPage: runs the overlay macro on the finished page when one is
// enabled, present and not already running. false stops parsing.
bool RunOverlay(Reader& reader);
// An overlay macro is enabled (the job yields a page even without marks).
bool OverlayEnabled();

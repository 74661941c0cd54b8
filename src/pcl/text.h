// Font selection and text printing as the parser sees it: printable bytes,
// space, backspace, SO/SI and the font commands.
#pragma once

#include <cstdint>

#include "driver/fraction.h"

class Reader;

// Job start: the text state that a printer reset does not touch.
void PclTextJobStart();
// Printer reset of the font state; selects the default font at once.
// False stops parsing.
bool PclFontReset(Reader& reader);
// Both font descriptions take the orientation and are selected again.
void PclFontOrientation(uint8_t orientation);
// Selects the font when fontDirty is set. False stops parsing.
bool PclSelectFont();
// The motion index changed explicitly: forget the cached glyph.
void PclDropCachedGlyph();

int PclPrintCharacter(Reader& reader, uint8_t b);
int PclPrintSpace(Reader& reader, uint16_t count);
// One backspace step as a Fraction of dots.
Fraction PclBackspaceStep();
// SO (1) and SI (0).
void PclShiftFont(uint8_t which);

// ESC ( and ESC ) with a value and a terminator (already upper case).
int PclFontDesignation(Reader& reader, uint8_t terminator);
// ESC (s / ESC )s P, H, V, S, B, T, Q.
int PclFontAttribute(Reader& reader, uint8_t param);
int PclUnderline(Reader& reader, uint8_t param);  // ESC &d#D, ESC &d@
int PclPitchMode(Reader& reader);                  // ESC &k#S
int PclTransparentData(Reader& reader);            // ESC &p#X

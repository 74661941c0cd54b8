// A PCL font description: the PCL state keeps two (primary and secondary),
// every font of the font list carries one as its attributes.
#pragma once

#include <cstdint>

#include "driver/fraction.h"

struct FontSelection {
  int16_t fontId = -1;      // -1 = select by attributes
  uint16_t symbolSet = 0;   // number * 32 + letter - 64; 0 in a font = any set
  uint8_t orientation = 0;  // 0..3
  uint8_t spacing = 0;      // 0 fixed, 1 proportional
  uint8_t style = 0;        // 0 upright, 1 italic, more: condensed and others
  int8_t strokeWeight = 0;  // -7..7
  uint16_t typeface = 0;    // low byte = family
  Fraction pitch;           // characters per inch; 0 = not given
  Fraction height;          // points; 0 = not given
};

// The default PCL description: 8U, fixed, upright, medium, typeface 4099,
// 10 cpi, 12 points, over the given denominator.
FontSelection DefaultFontSelection(uint16_t den);
// The symbol-set code of a PCL designation such as "8U": 8 * 32 + 'U' - 64.
constexpr uint16_t SymbolSetCode(uint16_t number, char letter) {
  return static_cast<uint16_t>(number * 32 + (letter - 64));
}

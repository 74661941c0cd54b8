// A character bitmap as the font code hands it to Page::PutChar, already
// rotated for the print direction.
#pragma once

#include <cstdint>

#include "driver/fraction.h"

struct Glyph {
  uint8_t code = 0;          // character code (the box-drawing rule looks at it)
  uint16_t widthBytes = 0;   // bytes per bitmap row
  uint16_t rows = 0;         // bitmap rows; 0 = nothing to draw (advance only)
  int16_t leftOffset = 0;    // dots from the cursor to the bitmap's left column
  int16_t topOffset = 0;     // dots from the baseline up to the bitmap's top row
  Fraction escapement;       // advance along the print direction, page units
  const uint8_t* bits = nullptr;  // rows x widthBytes, MSB leftmost, 1 = black
  uint16_t symbolSet = 0;    // the font's symbol set (341 = PC-8, for box drawing)
};

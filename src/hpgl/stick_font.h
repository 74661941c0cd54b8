// The HP-GL/2 stick font: strokes of codes 33-126 in a 32 x 64 cell, for
// six character sets, each fixed-pitch and proportional. A glyph is a list
// of steps {op, dx, dy} relative to the previous point (the first to the
// cell's baseline-left corner, y up): kMove moves with the pen up, kDraw
// draws, kEnd ends the glyph. The data is generated at build time by
// tools/gen_stick_font.py (docs/stick-font.md lists the glyphs of each set).
#pragma once

#include <cstdint>

namespace StickFont {

constexpr int kFirst = 33;
constexpr int kLast = 126;
constexpr int kGlyphs = kLast - kFirst + 1;
constexpr int kSets = 6;
constexpr int8_t kMove = static_cast<int8_t>(0x9D);
constexpr int8_t kDraw = 'c';
constexpr int8_t kEnd = 'o';

extern const int8_t kFixedSteps[];
extern const uint16_t kFixedOffsets[kSets][kGlyphs];
extern const int8_t kProportionalSteps[];
extern const uint16_t kProportionalOffsets[kSets][kGlyphs];
// Proportional variants: advance widths in 1/32 of the cell width (the
// strokes start at the glyph's left bearing, so no left offset is needed).
extern const uint8_t kAdvance[kSets][kGlyphs];

struct Variant {
  const int8_t* steps;
  const uint16_t* offsets;
  const uint8_t* advance;  // proportional variants only
  bool proportional;
};

// The variant of a symbol-set value: 0-5 fixed pitch, 10-15 the same sets
// proportional; any other value uses variant 0.
inline Variant ForSymbolSet(int32_t symbolSet) {
  if (symbolSet >= 10 && symbolSet < 10 + kSets)
    return {kProportionalSteps, kProportionalOffsets[symbolSet - 10], kAdvance[symbolSet - 10], true};
  const int set = symbolSet >= 0 && symbolSet < kSets ? symbolSet : 0;
  return {kFixedSteps, kFixedOffsets[set], nullptr, false};
}

// The steps of a code, or null when the font has no glyph for it.
inline const int8_t* Glyph(const Variant& v, int code) {
  if (code < kFirst || code > kLast) return nullptr;
  return v.steps + 3 * v.offsets[code - kFirst];
}

}  // namespace StickFont

// The blit context shared by the drawing primitives and their row workers.
// Each primitive sets it up completely before use; the workers are not
// reentrant.
#pragma once

#include <cstdint>

class Page;

enum : int { OP_PAINT = 0, OP_ERASE = 1, OP_MASK = 2, OP_PATTERN = 3 };

struct BlitContext {
  int op = OP_PAINT;
  int patMode = 1;  // OP_PATTERN characters: 1 + pattern opaque + 2 * source opaque
  int bitShift = 0;
  uint8_t* dst = nullptr;
  const uint8_t* src = nullptr;
  int32_t byteCount = 0;
  uint8_t leftMask = 0;
  uint8_t rightMask = 0;
  const uint8_t* patBits = nullptr;
  uint32_t patWidth = 1;  // bytes
  uint32_t patRows = 1;
  uint32_t patRow = 0;
  uint32_t patCol = 0;
  uint32_t patColStart = 0;
  uint32_t rowsStep = 1;
  bool eraseFirst = false;  // OP_PATTERN fills: the rectangle's bits cleared before the pattern's are ORed
};

extern BlitContext gBlit;

// The pattern-store identifier of a fill kind (0 for black and white).
uint16_t FillPatternId(int kind);
// Sets op and, for pattern kinds, the pattern fields aligned to the pattern
// reference point for a run starting at page column x0, row y0. A pattern
// the store cannot deliver gives OP_PAINT (black).
void SetupFill(int kind, int32_t x0, int32_t y0);
// Advances to the next pattern row; with skipBlank the all-zero rows that
// follow (up to the pattern's last row) are passed over and rowsStep counts
// them.
void AdvancePatternRow(bool skipBlank);
// The print-model bits of the Reader's flag word (0 without a Reader).
uint16_t PrintModelFlags();
// Fills dx x dy dots (page axes; negative extents end one dot before the
// cursor) at the cursor, clipped to the page; with eraseFirst the same as a
// white fill of the area first. Moves the cursor.
bool FillArea(Page& page, int32_t dx, int32_t dy, int kind, bool eraseFirst = false);

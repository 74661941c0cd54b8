// What the fax image readers share: their page-state bits in the Reader's
// flag word, the error message shape, the fax resolution and paper rules, the
// row buffer and the placing of rows on the Page.
#pragma once

#include <cstdint>

#include "input/reader.h"

namespace image {

// The three lowest bits of Reader::flags, owned by the image readers.
enum : uint16_t {
  IR_STARTED = 0x01,      // the header was accepted; further calls read further pages
  IR_LSB_FIRST = 0x02,    // G3 bytes carry their first bit in bit 0
  IR_BLACK_FIRST = 0x04,  // G3 runs of the white code are black (min-is-black)
};

// Page paper codes.
enum : int32_t { PAPER_LETTER = 0, PAPER_LEGAL = 1, PAPER_A4 = 2, PAPER_EXECUTIVE = 3 };

constexpr uint16_t kRowBufferSize = 5120;
// One image row being assembled (1 = black, most significant bit leftmost).
extern uint8_t gRowBuffer[kRowBufferSize];

// "\nERROR: " + prefix + text, exit code 2 (unless one is recorded); 0.
int Fail(const char* prefix, const char* text);

// The page resolution in hundreds of dpi (2 or 3).
uint16_t DpiHundreds();
// Fax width in pixels (1728 at 200 dpi) and the narrowest image accepted.
uint32_t FaxWidth();
uint32_t NarrowestWidth();
// Paper code for a page of the given length in Page rows.
int32_t PaperForLength(uint32_t rows);
// Standard resolution (rows placed twice) for an image of R rows: the input
// fax mode of the command line when given, else R up to 700 rows per 100 dpi.
bool InputIsStandard(uint32_t imageRows);
// Sets the paper from the page length (R, or 2R for standard input), homes
// the cursor and clears the row buffer.
void StartPage(uint32_t imageRows, bool standard);

// ORs n bytes of row into the Page at the cursor row (column 0); bytes beyond
// the Page's row length are dropped, rows outside the page are not drawn.
bool PlaceRow(const uint8_t* row, uint16_t n);

}  // namespace image

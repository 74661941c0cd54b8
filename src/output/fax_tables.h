// Code tables of the CCITT fax encoder: the one-dimensional run codes (white
// and black terminating codes, make-up codes and the extended make-up codes
// common to both colours), the two-dimensional mode codes, and the coder's
// run tables made from them.
#pragma once

#include <array>
#include <cstdint>

struct FaxCode {
  uint16_t bits;   // the code, right-aligned, first code bit highest
  uint8_t length;  // bits in the code
};

// Terminating codes for runs 0..63.
extern const FaxCode kWhiteTerminating[64];
extern const FaxCode kBlackTerminating[64];
// Make-up codes indexed by run / 64: 1..27 are the colour's own codes
// (64..1728), 28..40 the extended codes (1792..2560) shared by both colours.
extern const FaxCode kWhiteMakeUp[41];
extern const FaxCode kBlackMakeUp[41];

// Two-dimensional mode codes: 0001 and 001, constants the coder can build in.
inline constexpr FaxCode kPassCode{0b0001, 4};
inline constexpr FaxCode kHorizontalCode{0b001, 3};
// Vertical codes indexed by a1 - b1 + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
extern const FaxCode kVerticalCodes[7];

// Each byte with its bit order reversed.
extern const std::array<uint8_t, 256> kReverseBits;

// Runs up to this length have a joined code in the run tables; longer ones
// (only in rows wider than 2560 pixels) first take extended make-up codes
// for 2560.
constexpr uint32_t kTableRuns = 2560;

// The coder's tables, made from the codes above when the program is built.
struct RunTables {
  // The code of each run length of one colour: the make-up code (when the
  // run is 64 or longer) followed by the terminating code, at most 25 bits,
  // stored as bits << 5 | length.
  uint32_t white[kTableRuns + 1];
  uint32_t black[kTableRuns + 1];
  // The same codes with their bits and lengths apart, for one-dimensional
  // rows that need no extended make-up codes: two loads instead of a load
  // and the shift and mask that unpack it. (The horizontal mode, rarer and
  // with the colours swapping, is faster with the packed codes.)
  // Indexed by colour: 0 white, 1 black.
  uint32_t bits[2][kTableRuns + 1];
  uint8_t length[2][kTableRuns + 1];
  // The same bits in reverse order, first code bit lowest, for rows coded
  // least significant bit first.
  uint32_t reversed[2][kTableRuns + 1];
  // The two-dimensional vertical codes (by a1 - b1 + 3): their bits and
  // lengths apart, each taken with one load.
  uint8_t verticalBits[7];
  uint8_t verticalLength[7];
};

extern const RunTables kRunTables;

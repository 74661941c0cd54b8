// Code tables of the CCITT fax encoder: the one-dimensional run codes (white
// and black terminating codes, make-up codes and the extended make-up codes
// common to both colours) and the two-dimensional mode codes.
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

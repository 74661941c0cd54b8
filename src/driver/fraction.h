// Lengths and positions as a 32-bit numerator over a 16-bit denominator.
#pragma once

#include <cstdint>

struct Fraction {
  int32_t num = 0;
  uint16_t den = 1;
};

// Nearest whole quotient of v / u (u > 0), halves rounded away from zero,
// except that every value strictly between -u and 0 gives 0: the quotient is
// truncated first, and only a non-zero negative quotient is rounded further
// down.
constexpr int32_t RoundDiv(int32_t v, int32_t u) {
  int32_t q = v / u;
  if (u <= 1) return q;
  int32_t r = v % u;
  if (q >= 0) {
    if (r >= u / 2) ++q;
  } else if (-r >= u / 2) {
    --q;
  }
  return q;
}

// The fraction rounded to a whole number, halves away from zero.
constexpr int32_t Round(const Fraction& f) { return RoundDiv(f.num, f.den); }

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

// RoundDiv for a divisor that mostly stays the same from call to call, as
// the page's units per dot do: the quotient and remainder come from a
// multiplication by the divisor's reciprocal, kept for the last divisor
// seen, instead of a division. The reciprocal ceil(2^64 / u) gives both
// exactly for every 32-bit magnitude (and u > 1).
struct Reciprocal {
  int32_t u = 0;
  uint64_t m = 0;
};
inline Reciprocal gLastReciprocal;

inline int32_t RoundDivBySame(int32_t v, int32_t u) {
  if (u <= 1) return RoundDiv(v, u);
  Reciprocal& c = gLastReciprocal;
  if (u != c.u) {
    c.u = u;
    c.m = UINT64_MAX / static_cast<uint64_t>(u) + 1;
  }
  const uint32_t a = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  const uint32_t q = static_cast<uint32_t>((static_cast<unsigned __int128>(c.m) * a) >> 64);
  const uint32_t r = static_cast<uint32_t>((static_cast<unsigned __int128>(c.m * a) * static_cast<uint32_t>(u)) >> 64);
  const uint32_t up = r >= static_cast<uint32_t>(u / 2) ? 1u : 0u;
  if (v >= 0) return static_cast<int32_t>(q + up);
  // A negative value above -u truncates to 0 and stays there.
  return q == 0 ? 0 : -static_cast<int32_t>(q + up);
}

// The fraction rounded to a whole number, halves away from zero.
constexpr int32_t Round(const Fraction& f) { return RoundDiv(f.num, f.den); }

#include "driver/fraction.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

TEST(RoundDiv, RoundsHalvesAwayFromZeroButKeepsSmallNegativesAtZero) {
  struct Case {
    int32_t v, u, want;
  } cases[] = {
      {0, 180, 0},    {89, 180, 0},    {90, 180, 1},     {270, 180, 2},   {-100, 180, 0},
      {-179, 180, 0}, {-200, 180, -1}, {-270, 180, -2},  {-269, 180, -1}, {6750, 180, 38},
      {5, 1, 5},      {-5, 1, -5},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundDiv(c.v, c.u), c.want) << c.v << "/" << c.u;
}

// The reciprocal form gives RoundDiv's result for every 32-bit value: the
// extremes, values around multiples and halves of the divisor, and a spread
// in between, with divisors switching from call to call.
TEST(RoundDiv, BySameMatchesTheDivisionForEveryValue) {
  const int32_t divisors[] = {2, 3, 7, 36, 90, 180, 240, 360, 1001, 32767, 65535, 1000003, INT32_MAX};
  std::vector<int64_t> values = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
  uint32_t seed = 77;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    values.push_back(static_cast<int32_t>(seed));
  }
  for (const int32_t u : divisors) {
    for (const int64_t k : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{5}, int64_t{1000}, int64_t{INT32_MAX / u} - 1, int64_t{INT32_MAX / u}}) {
      for (const int64_t near : {k * u, k * u + u / 2, k * u + (u - 1) / 2}) {
        for (const int64_t d : {int64_t{-1}, int64_t{0}, int64_t{1}}) {
          values.push_back(near + d);
          values.push_back(-(near + d));
        }
      }
    }
  }
  for (const int64_t wide : values) {
    if (wide < INT32_MIN || wide > INT32_MAX) continue;
    const int32_t v = static_cast<int32_t>(wide);
    for (const int32_t u : divisors) ASSERT_EQ(RoundDivBySame(v, u), RoundDiv(v, u)) << v << "/" << u;
    ASSERT_EQ(RoundDivBySame(v, 180), RoundDiv(v, 180)) << v;
    ASSERT_EQ(RoundDivBySame(v, 1), v);
  }
}

/*
 * Checks signed rounding division with a table: 90/180 gives 1 and -270/180 gives -2, yet -179/180
 * stays 0.
 */
#include "driver/fraction.h"

#include <gtest/gtest.h>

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

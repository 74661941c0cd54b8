#include "driver/format_digits.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct DigitsCase {
  int width;
  long long value;
  const char* text;  // exactly width characters
  bool fits;
};

TEST(FormatDigitsTest, WritesFixedWidthFields) {
  const DigitsCase cases[] = {
      {5, 41, "00041", true},         // the error-information file's exit code
      {5, 0, "00000", true},
      {3, 2, "002", true},
      {3, 999, "999", true},
      {3, 1000, "000", false},        // digits that do not fit drop from the left
      {3, 12345, "345", false},
      {1, 7, "7", true},
      {1, 0, "0", true},
      {4, -5, "-005", true},          // sign first, magnitude in width - 1
      {4, -999, "-999", true},
      {4, -1000, "-000", false},
      {1, -1, "-", false},            // no room for any digit
      {20, LLONG_MIN, "-9223372036854775808", true},
      {19, LLONG_MAX, "9223372036854775807", true},
  };
  for (const DigitsCase& c : cases) {
    std::string buffer(static_cast<size_t>(c.width) + 2, '#');
    bool fits = FormatDigits(buffer.data(), c.width, c.value);
    EXPECT_EQ(fits, c.fits) << c.value << " in " << c.width;
    EXPECT_EQ(buffer.substr(0, static_cast<size_t>(c.width)), c.text) << c.value << " in " << c.width;
    // Exactly width characters: nothing behind the field is touched.
    EXPECT_EQ(buffer.substr(static_cast<size_t>(c.width)), "##");
  }
}

TEST(FormatDigitsTest, ZeroWidthWritesNothing) {
  char buffer[2] = {'#', '#'};
  EXPECT_FALSE(FormatDigits(buffer, 0, 0));
  EXPECT_EQ(buffer[0], '#');
}

}  // namespace

#include "driver/format_digits.h"

bool FormatDigits(char* buffer, int width, long long value) {
  if (width <= 0) return false;
  bool negative = value < 0;
  // The magnitude as unsigned, so that the most negative value is exact.
  unsigned long long magnitude =
      negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  int first = 0;
  if (negative) {
    buffer[0] = '-';
    first = 1;
  }
  for (int i = width - 1; i >= first; --i) {
    buffer[i] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  // A negative number needs at least one digit position besides the sign.
  return magnitude == 0 && width > first;
}

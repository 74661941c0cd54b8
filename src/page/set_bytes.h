// Setting a few bytes to one value without a call: fills and decoded runs
// are mostly a few bytes long, and a memset call for each would cost more
// than the stores.
#pragma once

#include <cstdint>
#include <cstring>

// Sets n bytes at p to value, in a few stores that overlap where n is not a
// power of two.
inline void SetBytes(uint8_t* p, int32_t n, uint8_t value) {
  const uint64_t word = value * 0x0101010101010101ull;
  if (n >= 8) {
    for (int32_t i = 0; i + 8 <= n; i += 8) std::memcpy(p + i, &word, 8);
    if ((n & 7) != 0) std::memcpy(p + n - 8, &word, 8);
  } else if (n >= 4) {
    std::memcpy(p, &word, 4);
    std::memcpy(p + n - 4, &word, 4);
  } else if (n >= 2) {
    std::memcpy(p, &word, 2);
    std::memcpy(p + n - 2, &word, 2);
  } else if (n == 1) {
    *p = value;
  }
}

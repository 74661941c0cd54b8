// Bit order inside the bytes of a row word: fax data may come or go least
// significant bit first, while rows keep their leftmost pixel in the most
// significant bit.
#pragma once

#include <cstdint>

// Reverses the bit order inside each of the eight bytes of x.
inline uint64_t ReverseByteBits(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

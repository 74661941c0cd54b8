// Bit order inside the bytes of a row word: fax data may come or go least
// significant bit first, while rows keep their leftmost pixel in the most
// significant bit. And the 8 x 8 transpose that turns images a quarter.
#pragma once

#include <cstddef>
#include <cstdint>

// Reverses the bit order inside each of the eight bytes of x.
inline uint64_t ReverseByteBits(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// Transposes an 8 x 8 block of pixels: row r in byte r from the top, its
// column 0 in the byte's most significant bit; the result holds column k in
// byte k the same way, so pixel (r, k) becomes pixel (k, r).
inline uint64_t TransposeBits8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  return x ^ t ^ (t << 28);
}

// Byte 0 of `rows` rows (at most eight) stride bytes apart from p, as a block
// for TransposeBits8: row r in byte r from the top, missing rows white.
inline uint64_t GatherRowBytes(const uint8_t* p, size_t stride, uint32_t rows) {
  uint64_t x = 0;
  for (uint32_t r = 0; r < rows; ++r) x |= uint64_t{p[r * stride]} << (56 - 8 * r);
  return x;
}

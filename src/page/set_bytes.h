// Setting a few bytes, or a run of bits, without a call: fills and decoded
// runs are mostly a few bytes long, and a memset call for each would cost
// more than the stores.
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

// Sets bits from..to-1 (from < to) of a row whose leftmost pixel is the most
// significant bit of its first byte.
inline void SetRowBits(uint8_t* row, uint32_t from, uint32_t to) {
  const uint32_t first = from >> 3;
  const uint32_t last = (to - 1) >> 3;
  const uint8_t head = static_cast<uint8_t>(0xFF >> (from & 7));
  const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
  if (first == last) {
    row[first] |= head & tail;
    return;
  }
  row[first] |= head;
  SetBytes(row + first + 1, static_cast<int32_t>(last - first - 1), 0xFF);
  row[last] |= tail;
}

// The runs of equal bytes in a row, for the run-length coders of the PCX and
// PCL raster output. The run boundaries are found sixteen bytes at a time,
// each byte compared with the one before it, and the runs are taken from
// the boundary bits with count-trailing-zeros; a row of text, whose runs of
// one and longer ones alternate irregularly, would otherwise cost a
// mispredicted branch on nearly every byte.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace output {

// The run boundaries among row bytes from..from+63 (below n): bit k is set
// when byte from + k differs from the byte before it. The tail of the row
// is copied out first, so that nothing past its end is read.
inline uint64_t RunBoundaries(const uint8_t* row, uint32_t n, uint32_t from) {
  uint64_t mask = 0;
  for (uint32_t k = 0; k < 64 && from + k < n; k += 16) {
    const uint32_t at = from + k;
    __m128i bytes;
    __m128i before;
    if (at + 16 <= n) {
      bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
      before = at == 0 ? _mm_slli_si128(bytes, 1) : _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at - 1));
    } else {
      uint8_t tail[17] = {};
      tail[0] = at == 0 ? 0 : row[at - 1];
      std::memcpy(tail + 1, row + at, n - at);
      bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail + 1));
      before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
    }
    const uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, before)));
    mask |= uint64_t{~same & 0xFFFFu} << k;
  }
  const uint32_t left = n - from;
  if (left < 64) mask &= (1ull << left) - 1u;
  return mask;
}

// Calls run(start, end) for each run of equal bytes row[start..end) of the
// n bytes, in order: every run is as long as it can be.
template <typename F>
inline void ForEachRun(const uint8_t* row, uint32_t n, F&& run) {
  uint32_t start = 0;
  for (uint32_t from = 0; from < n; from += 64) {
    uint64_t mask = RunBoundaries(row, n, from);
    if (from == 0) mask &= ~1ull;  // the first byte starts the first run
    for (; mask != 0; mask &= mask - 1) {
      const uint32_t end = from + static_cast<uint32_t>(std::countr_zero(mask));
      run(start, end);
      start = end;
    }
  }
  if (n > 0) run(start, n);
}

}  // namespace output

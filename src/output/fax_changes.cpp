// Two ways to turn the XOR of a row with itself shifted by one pixel into a
// list. The scalar finders take the words from right to left and each
// word's changes from its low end (its rightmost pixel), filling the list
// backwards; each word stores eight entries whatever it holds, which keeps
// the loop free of branches on the number of changes: the entries beyond a
// word's own land where the words to its left store next, or in the slack
// in front of the list. The vector finder turns the whole row into change
// bits least significant bit first, then for every 64 pixels compresses the
// pixel numbers of the set bits into the list at once. A word of 64 pixels
// without a change (the margins, the gaps between words) goes the same way,
// storing entries that the next word overwrites: in text, which words are
// white is too irregular for a branch on it to pay. A word's stores reach
// at most 32 entries past the row's last change, within the list's slack.
#include "output/fax_changes.h"

#include <immintrin.h>

#include <cstring>
#include <initializer_list>

#include "platform/cpu.h"

namespace {

// The widest row any finder is given.
constexpr uint32_t kMaxWords = 80;

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// The row's word k, white beyond its bytes.
inline uint64_t RowWord(const uint8_t* row, uint32_t rowBytes, uint32_t k) {
  if (8 * k + 8 <= rowBytes) return LoadBigEndian64(row + 8 * k);
  uint8_t bytes[8] = {};
  if (rowBytes > 8 * k) std::memcpy(bytes, row + 8 * k, rowBytes - 8 * k);
  return LoadBigEndian64(bytes);
}

[[gnu::always_inline]] inline uint16_t* FindBackwards(const uint8_t* row, uint32_t rowBytes, uint32_t width,
                                                            uint16_t* end) {
  const uint32_t words = (width + 63u) / 64u;
  uint16_t* e = end;
  for (uint32_t k = words; k-- > 0;) {
    const uint64_t word = RowWord(row, rowBytes, k);
    const uint64_t before = k == 0 || 8 * k > rowBytes ? 0 : uint64_t{row[8 * k - 1]} << 63;
    uint64_t changes = word ^ ((word >> 1) | before);
    // Only the white padding of the last word lies at or beyond the width.
    const uint32_t left = width - 64 * k;
    if (left < 64) changes &= ~(~0ull >> left);
    if (changes == 0) continue;
    const uint32_t count = static_cast<uint32_t>(__builtin_popcountll(changes));
    // The pixel of the word's lowest bit; the top bit ORed in keeps the
    // count of trailing zeros defined once the changes run out (what it
    // gives then is one of the entries to be overwritten).
    const uint32_t last = 64 * k + 63;
#pragma GCC unroll 8
    for (int j = 1; j <= 8; ++j) {
      e[-j] = static_cast<uint16_t>(last - static_cast<uint32_t>(__builtin_ctzll(changes | (1ull << 63))));
      changes &= changes - 1;
    }
    // A word of more than eight changes finishes here.
    for (uint16_t* q = e - 9; changes != 0; --q) {
      *q = static_cast<uint16_t>(last - static_cast<uint32_t>(__builtin_ctzll(changes)));
      changes &= changes - 1;
    }
    e -= count;
  }
  return e;
}

uint16_t* FindPlain(const uint8_t* row, uint32_t rowBytes, uint32_t width, uint16_t* end) {
  return FindBackwards(row, rowBytes, width, end);
}

[[gnu::target("popcnt,bmi")]] uint16_t* FindBitCount(const uint8_t* row, uint32_t rowBytes, uint32_t width,
                                                      uint16_t* end) {
  return FindBackwards(row, rowBytes, width, end);
}

[[gnu::hot, gnu::target("avx512f,avx512bw,avx512vbmi2,gfni,popcnt")]] uint16_t* FindVector(
    const uint8_t* row, uint32_t rowBytes, uint32_t width, uint16_t* first) {
  const uint32_t words = (width + 63u) / 64u;
  const uint32_t bytes = rowBytes < 8 * words ? rowBytes : 8 * words;
  alignas(64) uint64_t bits[kMaxWords];
  // Eight words at a time: the bits of every byte reversed (GF(2) affine
  // transform by the anti-diagonal matrix) put the row's pixels in order
  // from the least significant bit of each little-endian word; each word
  // then takes the last pixel of the word before it as its first neighbour.
  const __m512i reverse = _mm512_set1_epi64(0x8040201008040201ll);
  __m512i previous = _mm512_setzero_si512();
  for (uint32_t k = 0; k < words; k += 8) {
    const __mmask8 valid = static_cast<__mmask8>(words - k >= 8 ? 0xFF : (1u << (words - k)) - 1u);
    // The row's bytes from word k on; none past its end are read.
    const uint32_t left = bytes > 8 * k ? bytes - 8 * k : 0;
    const __mmask64 present = left >= 64 ? ~0ull : (1ull << left) - 1u;
    const __m512i pixels =
        _mm512_gf2p8affine_epi64_epi8(_mm512_maskz_loadu_epi8(present, row + 8 * k), reverse, 0);
    const __m512i neighbours = _mm512_maskz_alignr_epi64(0xFF, pixels, previous, 7);
    const __m512i changes = _mm512_xor_si512(pixels, _mm512_shldi_epi64(pixels, neighbours, 1));
    _mm512_mask_store_epi64(bits + k, valid, changes);
    previous = pixels;
  }
  const uint32_t left = width - 64 * (words - 1);
  if (left < 64) bits[words - 1] &= (1ull << left) - 1u;

  // Each word compresses the numbers of its set bits' pixels
  // within the word (bytes 0 to 63) to its front, which are then widened to
  // 16 bits and offset by the word's first pixel: one compress for 64
  // pixels. A word of more than 32 changes (a dither) takes a second store.
  alignas(64) static constexpr uint8_t kLanes[64] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
      44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  const __m512i lanes = _mm512_load_si512(kLanes);
  const __m512i step = _mm512_set1_epi16(64);
  __m512i base = _mm512_setzero_si512();
  uint16_t* out = first;
  for (uint32_t k = 0; k < words; ++k) {
    const uint64_t word = bits[k];
    const __m512i packed = _mm512_maskz_compress_epi8(word, lanes);
    _mm512_storeu_si512(out, _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_maskz_extracti64x4_epi64(0xF, packed, 0)), base));
    const uint32_t count = static_cast<uint32_t>(__builtin_popcountll(word));
    if (count > 32)
      _mm512_storeu_si512(out + 32,
                          _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_maskz_extracti64x4_epi64(0xF, packed, 1)), base));
    out += count;
    base = _mm512_add_epi16(base, step);
  }
  return out;
}

}  // namespace

bool ChangeFinderAvailable(ChangeFinder finder) {
  const platform::CpuFeatures& cpu = platform::Cpu();
  switch (finder) {
    case ChangeFinder::kPlain:
      return true;
    case ChangeFinder::kBitCount:
      return cpu.popcnt && cpu.bmi;
    case ChangeFinder::kVector:
      return cpu.Avx512Bytes() && cpu.avx512vbmi2 && cpu.gfni && cpu.popcnt;
  }
  return false;
}

ChangeFinder ChangeFinderBest() {
  for (ChangeFinder finder : {ChangeFinder::kVector, ChangeFinder::kBitCount})
    if (ChangeFinderAvailable(finder)) return finder;
  return ChangeFinder::kPlain;
}

[[gnu::hot]] ChangeList FindChanges(ChangeFinder finder, const uint8_t* row, uint32_t rowBytes,
                                    uint32_t width, uint16_t* buffer) {
  uint16_t* first = buffer + kChangeListFront;
  uint16_t* end = first + width;
  switch (finder) {
    case ChangeFinder::kVector:
      end = FindVector(row, rowBytes, width, first);
      break;
    case ChangeFinder::kBitCount:
      first = FindBitCount(row, rowBytes, width, end);
      break;
    case ChangeFinder::kPlain:
      first = FindPlain(row, rowBytes, width, end);
      break;
  }
  first[-1] = 0;
  for (int k = 0; k < 4; ++k) end[k] = static_cast<uint16_t>(width);
  return ChangeList{first, end};
}

#include "output/ascii85.h"

#include <immintrin.h>

#include <cstring>

#include "output/writer.h"
#include "platform/cpu.h"

namespace {

// The two digit characters of every value below 85 x 85.
struct DigitPairs {
  char pair[85 * 85][2];
};

constexpr DigitPairs MakeDigitPairs() {
  DigitPairs t{};
  for (int v = 0; v < 85 * 85; ++v) {
    t.pair[v][0] = static_cast<char>('!' + v / 85);
    t.pair[v][1] = static_cast<char>('!' + v % 85);
  }
  return t;
}

constexpr DigitPairs kDigitPairs = MakeDigitPairs();

// The five digit characters of value, most significant first: the first on
// its own, the others two at a time from the table.
inline void Digits(uint32_t value, char* out) {
  const uint32_t high = value / (85 * 85);  // the first three digits
  const uint32_t low = value - high * (85 * 85);
  // high is below 2^32 / 7225, where this product and shift divide exactly
  // (checked at compile time for the largest high), without the correction
  // steps a full 32-bit division by 7225 takes.
  static_assert((static_cast<uint64_t>(0xFFFFFFFFu / 7225) * 148615 >> 30) == 0xFFFFFFFFu / 7225 / 7225);
  const uint32_t first = static_cast<uint32_t>(static_cast<uint64_t>(high) * 148615 >> 30);
  const uint32_t middle = high - first * (85 * 85);
  out[0] = static_cast<char>('!' + first);
  std::memcpy(out + 1, kDigitPairs.pair[middle], 2);
  std::memcpy(out + 3, kDigitPairs.pair[low], 2);
}

// Encodes the whole groups from src to end one at a time.
char* EncodeGroups(const uint8_t* src, const uint8_t* end, char* p) {
  for (; src != end; src += 4) {
    uint32_t word;
    std::memcpy(&word, src, 4);
    const uint32_t value = __builtin_bswap32(word);  // the first byte most significant
    if (value == 0) {
      *p++ = 'z';
    } else {
      Digits(value, p);
      p += 5;
    }
  }
  return p;
}

// Where the 80 characters of 16 groups come from, for a two-table byte
// permute of the groups' first four digits (bytes 0..63, four a group) and
// their last digits (bytes 64..127, one in the low byte of every four).
struct GroupLayout {
  uint8_t first[64];
  uint8_t second[16];
};

constexpr GroupLayout MakeGroupLayout() {
  GroupLayout t{};
  for (uint32_t c = 0; c < 80; ++c) {
    const uint32_t group = c / 5;
    const uint32_t digit = c % 5;
    const uint32_t from = digit < 4 ? 4 * group + digit : 64 + 4 * group;
    if (c < 64)
      t.first[c] = static_cast<uint8_t>(from);
    else
      t.second[c - 64] = static_cast<uint8_t>(from);
  }
  return t;
}

alignas(64) constexpr GroupLayout kGroupLayout = MakeGroupLayout();

// GCC 12 takes the undefined upper parts the unmasked vector intrinsics
// start from for uninitialised values.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The quotients by 85 of sixteen 32-bit values: each value times
// 3233857729 (2^38 / 85 rounded up), shifted right by 38, which is exact for
// every 32-bit value. The even and odd values are multiplied apart, the odd
// quotients landing in their places by a shift of 6.
[[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] inline __m512i Divide85(__m512i v) {
  const __m512i magic = _mm512_set1_epi64(3233857729);
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(v, magic), 38);
  const __m512i odd = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(v, 32), magic), 6);
  return _mm512_mask_blend_epi32(0xAAAA, even, odd);
}

// The 80 characters of sixteen groups (values in the machine's order), the
// first 64 in low and the rest in the low 16 bytes of high: the five digits
// of each by four divisions, put in order by two byte permutes.
[[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] inline void EncodeSixteen(__m512i value,
                                                                                            __m512i& low,
                                                                                            __m512i& high) {
  const __m512i eightyFive = _mm512_set1_epi32(85);
  const __m512i q1 = Divide85(value);
  const __m512i q2 = Divide85(q1);
  const __m512i q3 = Divide85(q2);
  const __m512i d0 = Divide85(q3);
  const __m512i d1 = _mm512_sub_epi32(q3, _mm512_mullo_epi32(d0, eightyFive));
  const __m512i d2 = _mm512_sub_epi32(q2, _mm512_mullo_epi32(q3, eightyFive));
  const __m512i d3 = _mm512_sub_epi32(q1, _mm512_mullo_epi32(q2, eightyFive));
  const __m512i d4 = _mm512_sub_epi32(value, _mm512_mullo_epi32(q1, eightyFive));
  // Digits are below 85, so the first four of a group share a word without
  // carries.
  const __m512i head = _mm512_add_epi32(_mm512_or_si512(_mm512_or_si512(d0, _mm512_slli_epi32(d1, 8)),
                                                        _mm512_or_si512(_mm512_slli_epi32(d2, 16),
                                                                        _mm512_slli_epi32(d3, 24))),
                                        _mm512_set1_epi32(0x21212121));
  const __m512i last = _mm512_add_epi32(d4, _mm512_set1_epi32('!'));
  low = _mm512_permutex2var_epi8(head, _mm512_load_si512(kGroupLayout.first), last);
  high = _mm512_permutex2var_epi8(
      head, _mm512_zextsi128_si512(_mm_load_si128(reinterpret_cast<const __m128i*>(kGroupLayout.second))), last);
}

// Encodes the whole groups from src to end sixteen at a time, the last
// block cut short by masks, as long as no group is zero ("z"). Returns where
// the groups it did not take start: a block with a zero group is left to
// the plain loop.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] const uint8_t* EncodeBlocksVector(const uint8_t* src,
                                                                               const uint8_t* end, char*& p) {
  // Reverses the bytes of every group: the first byte is the most significant.
  const __m512i swap = _mm512_set_epi8(
      60, 61, 62, 63, 56, 57, 58, 59, 52, 53, 54, 55, 48, 49, 50, 51, 44, 45, 46, 47, 40, 41, 42, 43, 36, 37, 38,
      39, 32, 33, 34, 35, 28, 29, 30, 31, 24, 25, 26, 27, 20, 21, 22, 23, 16, 17, 18, 19, 12, 13, 14, 15, 8, 9, 10,
      11, 4, 5, 6, 7, 0, 1, 2, 3);
  char* out = p;
  __m512i low;
  __m512i high;
  for (; end - src >= 64; src += 64) {
    const __m512i value = _mm512_permutexvar_epi8(swap, _mm512_loadu_si512(src));
    if (_mm512_test_epi32_mask(value, value) != 0xFFFF) {
      p = out;
      return src;
    }
    EncodeSixteen(value, low, high);
    _mm512_storeu_si512(out, low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64), _mm512_castsi512_si128(high));
    out += 80;
  }
  const uint32_t groups = static_cast<uint32_t>(end - src) / 4;
  if (groups != 0) {
    // Neither the bytes past end are read nor the characters past the last
    // group's written.
    const __mmask16 valid = static_cast<__mmask16>((1u << groups) - 1u);
    const __m512i value = _mm512_permutexvar_epi8(swap, _mm512_maskz_loadu_epi8((1ull << (4 * groups)) - 1u, src));
    if (_mm512_test_epi32_mask(value, value) != valid) {
      p = out;
      return src;
    }
    EncodeSixteen(value, low, high);
    const uint32_t chars = 5 * groups;  // at most 75
    _mm512_mask_storeu_epi8(out, chars >= 64 ? ~0ull : (1ull << chars) - 1u, low);
    if (chars > 64)
      _mm512_mask_storeu_epi8(out + 64, (1ull << (chars - 64)) - 1u, high);
    out += chars;
    src = end;
  }
  p = out;
  return src;
}

#pragma GCC diagnostic pop

const bool gVectorAvailable = platform::Cpu().Avx512Bytes() && platform::Cpu().avx512vbmi;

}  // namespace

bool Ascii85PathAvailable(Ascii85Path path) { return path == Ascii85Path::kPlain || gVectorAvailable; }

Ascii85Path Ascii85PathBest() { return gVectorAvailable ? Ascii85Path::kVector : Ascii85Path::kPlain; }

uint32_t Ascii85Encode(const uint8_t* bytes, uint32_t n, char* out) {
  return Ascii85Encode(bytes, n, out, Ascii85PathBest());
}

uint32_t Ascii85Encode(const uint8_t* bytes, uint32_t n, char* out, Ascii85Path path) {
  char* p = out;
  const uint32_t i = n & ~3u;
  const uint8_t* src = bytes;
  const uint8_t* const end = bytes + i;
  if (path == Ascii85Path::kVector && gVectorAvailable) {
    // Blocks with a zero group go through the plain loop, the vector one
    // taking up again after them.
    for (;;) {
      src = EncodeBlocksVector(src, end, p);
      if (src == end) break;
      const uint8_t* const block = end - src < 64 ? end : src + 64;
      p = EncodeGroups(src, block, p);
      src = block;
    }
  }
  p = EncodeGroups(src, end, p);
  const uint32_t m = n - i;
  if (m != 0) {
    uint8_t group[4] = {};
    std::memcpy(group, bytes + i, m);
    uint32_t value = (static_cast<uint32_t>(group[0]) << 24) | (static_cast<uint32_t>(group[1]) << 16) |
                     (static_cast<uint32_t>(group[2]) << 8) | group[3];
    char digits[5];
    Digits(value, digits);
    std::memcpy(p, digits, m + 1);
    p += m + 1;
  }
  return static_cast<uint32_t>(p - out);
}

void Ascii85Stream::Start(Writer& target) {
  writer = &target;
  held = 0;
  pendingCount = 0;
  lineChars = 0;
  characters = 0;
  chunkCount = 0;
}

bool Ascii85Stream::EncodeHeld() {
  if (held == 0) return true;
  // Each chunk is encoded as it formed; a line break follows the chunk
  // that brings the line to 81 characters or more.
  char* p = encoded;
  uint32_t from = 0;
  for (uint32_t k = 0; k < chunkCount; ++k) {
    const uint32_t chars = Ascii85Encode(pending + from, chunkEnds[k] - from, p);
    p += chars;
    lineChars += chars;
    if (lineChars >= 81) {
      *p++ = '\r';
      *p++ = '\n';
      lineChars = 0;
    }
    from = chunkEnds[k];
  }
  const uint32_t length = static_cast<uint32_t>(p - encoded);
  characters += length;
  pendingCount -= held;
  if (pendingCount != 0) std::memmove(pending, pending + held, pendingCount);
  held = 0;
  chunkCount = 0;
  return writer->Put(encoded, length);
}

bool Ascii85Stream::Put(const uint8_t* bytes, uint32_t n) {
  while (n > 0) {
    const uint32_t open = pendingCount - held;  // bytes of the chunk being collected
    const uint32_t take = kChunk - open < n ? kChunk - open : n;
    std::memcpy(pending + pendingCount, bytes, take);
    pendingCount += take;
    bytes += take;
    n -= take;
    if (pendingCount - held == kChunk) {
      Chunk(kChunk);
      if (held >= kHeld && !EncodeHeld()) return false;
    }
  }
  const uint32_t open = pendingCount - held;
  if (open >= 4) Chunk(open & ~3u);
  if (held >= kHeld) return EncodeHeld();
  return true;
}

bool Ascii85Stream::Finish() {
  if (!EncodeHeld()) return false;
  if (pendingCount == 0) return true;
  uint32_t chars = Ascii85Encode(pending, pendingCount, encoded);
  characters += chars;
  pendingCount = 0;
  return writer->Put(encoded, chars);
}

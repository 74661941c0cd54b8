#include "output/ascii85.h"

#include <cstring>

#include "output/writer.h"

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

}  // namespace

uint32_t Ascii85Encode(const uint8_t* bytes, uint32_t n, char* out) {
  char* p = out;
  const uint32_t i = n & ~3u;
  for (const uint8_t *src = bytes, *end = bytes + i; src != end; src += 4) {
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
  pendingCount = 0;
  lineChars = 0;
  characters = 0;
}

bool Ascii85Stream::EncodeChunk(uint32_t count) {
  uint32_t chars = Ascii85Encode(pending, count, encoded);
  lineChars += chars;
  if (lineChars >= 81) {
    encoded[chars++] = '\r';
    encoded[chars++] = '\n';
    lineChars = 0;
  }
  characters += chars;
  pendingCount -= count;
  if (pendingCount != 0) std::memmove(pending, pending + count, pendingCount);
  return writer->Put(encoded, chars);
}

bool Ascii85Stream::Put(const uint8_t* bytes, uint32_t n) {
  while (n > 0) {
    uint32_t take = kChunk - pendingCount < n ? kChunk - pendingCount : n;
    std::memcpy(pending + pendingCount, bytes, take);
    pendingCount += take;
    bytes += take;
    n -= take;
    if (pendingCount == kChunk && !EncodeChunk(kChunk)) return false;
  }
  if (pendingCount >= 4) return EncodeChunk(pendingCount & ~3u);
  return true;
}

bool Ascii85Stream::Finish() {
  if (pendingCount == 0) return true;
  uint32_t chars = Ascii85Encode(pending, pendingCount, encoded);
  characters += chars;
  pendingCount = 0;
  return writer->Put(encoded, chars);
}

// Lookup tables of the one-dimensional Modified Huffman code (T.4): white
// and black terminating codes (runs 0..63), make-up codes (64..1728) and the
// extended make-up codes shared by both colours (1792..2560), plus EOL.
//
// Each table is indexed by the next 13 bits of the stream (the longest code
// is 13 bits) and gives the decoded value and the code length in one 16-bit
// entry: value << 4 | length.
#pragma once

#include <array>
#include <cstdint>

constexpr int kG3PeekBits = 13;

// Values of the entries that are not run lengths.
enum : uint16_t {
  G3V_INVALID = 0xFF0,  // no code starts with these bits
  G3V_EOL = 0xFF1,      // eleven 0 bits and a 1
  G3V_FILL = 0xFF2,     // twelve or more 0 bits: fill before an EOL
};

inline uint16_t G3EntryValue(uint16_t entry) { return static_cast<uint16_t>(entry >> 4); }
inline int G3EntryLength(uint16_t entry) { return entry & 15; }

extern const std::array<uint16_t, 1 << kG3PeekBits> kG3WhiteTable;
extern const std::array<uint16_t, 1 << kG3PeekBits> kG3BlackTable;
// A white terminating code and the black terminating code after it, both
// within the next 13 bits (the common short runs of text): the entry is
// white run | black run << 6 | joined length << 12, or 0 when the bits do
// not begin with such a pair. The decoder looks it up with at least
// kG3PeekBits bits in hand, so the window may not be wider.
constexpr int kG3PairBits = 13;
static_assert(kG3PairBits <= kG3PeekBits, "a pair is looked up with kG3PeekBits bits in hand");
extern const std::array<uint16_t, 1 << kG3PairBits> kG3PairTable;
inline uint32_t G3PairWhite(uint16_t entry) { return entry & 63u; }
inline uint32_t G3PairBlack(uint16_t entry) { return (entry >> 6) & 63u; }
inline int G3PairLength(uint16_t entry) { return entry >> 12; }

// The three tables indexed by the next 13 bits read the other way round,
// the first in bit 0: input that comes least significant bit first is
// decoded from them without reversing its bytes.
extern const std::array<uint16_t, 1 << kG3PeekBits> kG3WhiteTableLsb;
extern const std::array<uint16_t, 1 << kG3PeekBits> kG3BlackTableLsb;
extern const std::array<uint16_t, 1 << kG3PairBits> kG3PairTableLsb;

// Byte maps applied to every input byte: bit reversal (input written least
// significant bit first) and identity.
extern const std::array<uint8_t, 256> kG3ReverseBits;
extern const std::array<uint8_t, 256> kG3SameBits;

// One code of the run-length tables, as written in the standard.
struct G3Code {
  const char* bits;
  uint16_t run;
};
// The code lists the lookup tables are built from (also used by tests that
// encode streams of their own).
extern const G3Code kG3WhiteCodes[];
extern const int kG3WhiteCodeCount;
extern const G3Code kG3BlackCodes[];
extern const int kG3BlackCodeCount;

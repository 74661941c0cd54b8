// The Modified Huffman code tables and the 13-bit lookup tables built from
// them at compile time.
#include "input/g3_tables.h"

#include <array>

// Turns the two lists of code words, written as strings of 0s and 1s, into tables that resolve a
// code with one lookup. Build expands each colour's list over the 13-bit windows, and BuildPairs
// joins both lists into a table of white-then-black pairs. Mirror then re-indexes those three
// results for streams that come least significant bit first, so the mirrored tables cannot
// disagree with the plain ones. All of it is evaluated by the compiler, so each list must be
// defined above the table made from it, and nothing is computed at start-up.
constexpr G3Code kG3WhiteCodes[] = {
    {"00110101", 0}, {"000111", 1}, {"0111", 2}, {"1000", 3}, {"1011", 4}, {"1100", 5},
    {"1110", 6}, {"1111", 7}, {"10011", 8}, {"10100", 9}, {"00111", 10}, {"01000", 11},
    {"001000", 12}, {"000011", 13}, {"110100", 14}, {"110101", 15}, {"101010", 16},
    {"101011", 17}, {"0100111", 18}, {"0001100", 19}, {"0001000", 20}, {"0010111", 21},
    {"0000011", 22}, {"0000100", 23}, {"0101000", 24}, {"0101011", 25}, {"0010011", 26},
    {"0100100", 27}, {"0011000", 28}, {"00000010", 29}, {"00000011", 30},
    {"00011010", 31}, {"00011011", 32}, {"00010010", 33}, {"00010011", 34},
    {"00010100", 35}, {"00010101", 36}, {"00010110", 37}, {"00010111", 38},
    {"00101000", 39}, {"00101001", 40}, {"00101010", 41}, {"00101011", 42},
    {"00101100", 43}, {"00101101", 44}, {"00000100", 45}, {"00000101", 46},
    {"00001010", 47}, {"00001011", 48}, {"01010010", 49}, {"01010011", 50},
    {"01010100", 51}, {"01010101", 52}, {"00100100", 53}, {"00100101", 54},
    {"01011000", 55}, {"01011001", 56}, {"01011010", 57}, {"01011011", 58},
    {"01001010", 59}, {"01001011", 60}, {"00110010", 61}, {"00110011", 62},
    {"00110100", 63}, {"11011", 64}, {"10010", 128}, {"010111", 192}, {"0110111", 256},
    {"00110110", 320}, {"00110111", 384}, {"01100100", 448}, {"01100101", 512},
    {"01101000", 576}, {"01100111", 640}, {"011001100", 704}, {"011001101", 768},
    {"011010010", 832}, {"011010011", 896}, {"011010100", 960}, {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664}, {"010011011", 1728}, {"00000001000", 1792},
    {"00000001100", 1856}, {"00000001101", 1920}, {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176},
    {"000000010110", 2240}, {"000000010111", 2304}, {"000000011100", 2368},
    {"000000011101", 2432}, {"000000011110", 2496}, {"000000011111", 2560},
};
// The 13-bit codes in this list set the window width; the longest white code has 12 bits. From
// 1792 up the entries are the same as in the white list, so a change to one must be made in both.
constexpr G3Code kG3BlackCodes[] = {
    {"0000110111", 0}, {"010", 1}, {"11", 2}, {"10", 3}, {"011", 4}, {"0011", 5},
    {"0010", 6}, {"00011", 7}, {"000101", 8}, {"000100", 9}, {"0000100", 10},
    {"0000101", 11}, {"0000111", 12}, {"00000100", 13}, {"00000111", 14},
    {"000011000", 15}, {"0000010111", 16}, {"0000011000", 17}, {"0000001000", 18},
    {"00001100111", 19}, {"00001101000", 20}, {"00001101100", 21}, {"00000110111", 22},
    {"00000101000", 23}, {"00000010111", 24}, {"00000011000", 25}, {"000011001010", 26},
    {"000011001011", 27}, {"000011001100", 28}, {"000011001101", 29},
    {"000001101000", 30}, {"000001101001", 31}, {"000001101010", 32},
    {"000001101011", 33}, {"000011010010", 34}, {"000011010011", 35},
    {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38},
    {"000011010111", 39}, {"000001101100", 40}, {"000001101101", 41},
    {"000011011010", 42}, {"000011011011", 43}, {"000001010100", 44},
    {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47},
    {"000001100100", 48}, {"000001100101", 49}, {"000001010010", 50},
    {"000001010011", 51}, {"000000100100", 52}, {"000000110111", 53},
    {"000000111000", 54}, {"000000100111", 55}, {"000000101000", 56},
    {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62},
    {"000001100111", 63}, {"0000001111", 64}, {"000011001000", 128},
    {"000011001001", 192}, {"000001011011", 256}, {"000000110011", 320},
    {"000000110100", 384}, {"000000110101", 448}, {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704},
    {"0000001001100", 768}, {"0000001001101", 832}, {"0000001110010", 896},
    {"0000001110011", 960}, {"0000001110100", 1024}, {"0000001110101", 1088},
    {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472},
    {"0000001011010", 1536}, {"0000001011011", 1600}, {"0000001100100", 1664},
    {"0000001100101", 1728}, {"00000001000", 1792}, {"00000001100", 1856},
    {"00000001101", 1920}, {"000000010010", 1984}, {"000000010011", 2048},
    {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432},
    {"000000011110", 2496}, {"000000011111", 2560},
};

// Counted here because the header declares the arrays without a bound, where sizeof cannot be
// applied to them.
const int kG3WhiteCodeCount = sizeof(kG3WhiteCodes) / sizeof(kG3WhiteCodes[0]);
const int kG3BlackCodeCount = sizeof(kG3BlackCodes) / sizeof(kG3BlackCodes[0]);

namespace {

constexpr int kEntries = 1 << kG3PeekBits;

// A hand-written loop because std::strlen is not constexpr, and the table builders need the length
// at compile time.
constexpr int Length(const char* bits) {
  int n = 0;
  while (bits[n] != '\0') ++n;
  return n;
}

// The length must stay below 16 and the value below 4096, or they would run into each other or be
// cut off. The largest run, 2560, and the markers up to 0xFF2 fit. White run 64 with its 5-bit
// code gives 64 << 4 | 5 = 0x405.
constexpr uint16_t Entry(uint16_t value, int length) {
  return static_cast<uint16_t>(value << 4 | length);
}

// Every 13-bit window that begins with a code maps to that code; of the
// rest, eleven 0 bits and a 1 are EOL, twelve or more 0 bits are fill, and
// everything else (8, 9 or 10 zeros and a 1) is no code at all.
template <int N>
constexpr std::array<uint16_t, kEntries> Build(const G3Code (&codes)[N]) {
  std::array<uint16_t, kEntries> table{};
  for (int i = 0; i < kEntries; ++i) {
    int zeros = 0;
    while (zeros < kG3PeekBits && (i & (1 << (kG3PeekBits - 1 - zeros))) == 0) ++zeros;
    // The length of 12 covers only 0 bits, so a 1 in the thirteenth place is not counted as part
    // of the fill. For EOL the same length takes in the closing 1.
    if (zeros >= 12) {
      table[i] = Entry(G3V_FILL, 12);
    } else if (zeros == 11) {
      table[i] = Entry(G3V_EOL, 12);
    } else {
      // Provisional for windows that do begin with a code: the loop over the codes below
      // overwrites them, so it has to run second. No code starts with more than seven 0 bits, so
      // the EOL and fill entries survive it.
      table[i] = Entry(G3V_INVALID, 1);
    }
  }
  for (const G3Code& code : codes) {
    int length = Length(code.bits);
    int prefix = 0;
    for (int b = 0; b < length; ++b) prefix = prefix << 1 | (code.bits[b] == '1' ? 1 : 0);
    // The bits after the code can be anything, so the entry is repeated for each value of them.
    // White run 2, 0111, has prefix 7 and shift 9 and fills windows 3584 to 4095 with 0x24. No
    // code is the beginning of another of its colour, so no window is claimed twice.
    int shift = kG3PeekBits - length;
    for (int tail = 0; tail < (1 << shift); ++tail) {
      table[prefix << shift | tail] = Entry(code.run, length);
    }
  }
  return table;
}

// Every 13-bit window that begins with a white terminating code followed by
// a black terminating code maps to both runs and their joined length.
constexpr std::array<uint16_t, 1 << kG3PairBits> BuildPairs() {
  // The zero fill matters: 0 means "no pair", and a real pair cannot produce it because its length
  // is in the top four bits.
  std::array<uint16_t, 1 << kG3PairBits> table{};
  for (const G3Code& white : kG3WhiteCodes) {
    // A make-up code is followed by another code of the same colour, not by a colour change, and
    // its run would not fit the six bits reserved for it.
    if (white.run >= 64) continue;
    const int whiteLength = Length(white.bits);
    for (const G3Code& black : kG3BlackCodes) {
      if (black.run >= 64) continue;
      const int length = whiteLength + Length(black.bits);
      // A pair that does not fit the window leaves its entries 0, so its two codes have to be
      // looked up one by one.
      if (length > kG3PairBits) continue;
      int prefix = 0;
      for (int b = 0; b < whiteLength; ++b) prefix = prefix << 1 | (white.bits[b] == '1' ? 1 : 0);
      for (int b = 0; black.bits[b] != '\0'; ++b) prefix = prefix << 1 | (black.bits[b] == '1' ? 1 : 0);
      // White 2 (0111) and black 3 (10) join to 011110: prefix 30, length 6, shift 7. Windows 3840
      // to 3967 then hold 2 | 3 << 6 | 6 << 12 = 0x60C2.
      const int shift = kG3PairBits - length;
      for (int tail = 0; tail < (1 << shift); ++tail)
        table[prefix << shift | tail] = static_cast<uint16_t>(white.run | black.run << 6 | length << 12);
    }
  }
  return table;
}

// The same table indexed by its window read the other way round: the first
// of the 13 bits in bit 0.
constexpr std::array<uint16_t, kEntries> Mirror(const std::array<uint16_t, kEntries>& table) {
  std::array<uint16_t, kEntries> mirrored{};
  for (int i = 0; i < kEntries; ++i) {
    int r = 0;
    for (int b = 0; b < kG3PeekBits; ++b) {
      // Bit b moves to bit 12 - b. The code 0111 with its first bit in bit 0 reads as 14 when
      // zeros follow, which turns into 3584, the plain window of white run 2. Only the index is
      // reversed; the entry keeps its layout.
      if (i & (1 << b)) r |= 1 << (kG3PeekBits - 1 - b);
    }
    mirrored[i] = table[r];
  }
  return mirrored;
}

constexpr std::array<uint8_t, 256> Reverse() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b) {
      // Bit b moves to bit 7 - b, so 0x16 becomes 0x68.
      if (i & (1 << b)) r |= 0x80 >> b;
    }
    table[i] = static_cast<uint8_t>(r);
  }
  return table;
}

// Gives input that needs no reversal a map of the same shape, so one lookup serves both bit orders
// without a test per byte.
constexpr std::array<uint8_t, 256> Same() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  return table;
}

}  // namespace

// The extern declarations in the header give these tables external linkage; constexpr alone would
// keep them private to this file.
constexpr std::array<uint16_t, 1 << kG3PeekBits> kG3WhiteTable = Build(kG3WhiteCodes);
constexpr std::array<uint16_t, 1 << kG3PeekBits> kG3BlackTable = Build(kG3BlackCodes);
constexpr std::array<uint16_t, 1 << kG3PairBits> kG3PairTable = BuildPairs();
constexpr std::array<uint16_t, 1 << kG3PeekBits> kG3WhiteTableLsb = Mirror(kG3WhiteTable);
constexpr std::array<uint16_t, 1 << kG3PeekBits> kG3BlackTableLsb = Mirror(kG3BlackTable);
// Mirror takes a table of kEntries entries, so this compiles only while kG3PairBits equals
// kG3PeekBits, although the header's assertion would also accept a narrower pair window.
constexpr std::array<uint16_t, 1 << kG3PairBits> kG3PairTableLsb = Mirror(kG3PairTable);
constexpr std::array<uint8_t, 256> kG3ReverseBits = Reverse();
constexpr std::array<uint8_t, 256> kG3SameBits = Same();

// Code tables of the CCITT fax encoder. The codes are written as bit strings
// (first transmitted bit leftmost) and turned into numbers at compile time,
// and so are the coder's joined run tables: they lie in the program's
// read-only data, with nothing to build when it starts.
#include "output/fax_tables.h"

#include <array>

namespace {

constexpr FaxCode C(const char* text) {
  FaxCode code{0, 0};
  for (; *text != '\0'; ++text) {
    code.bits = static_cast<uint16_t>((code.bits << 1) | (*text == '1' ? 1 : 0));
    ++code.length;
  }
  return code;
}

constexpr FaxCode kNone{0, 0};

}  // namespace

constexpr FaxCode kWhiteTerminating[64] = {
    C("00110101"), C("000111"), C("0111"), C("1000"),
    C("1011"), C("1100"), C("1110"), C("1111"),
    C("10011"), C("10100"), C("00111"), C("01000"),
    C("001000"), C("000011"), C("110100"), C("110101"),
    C("101010"), C("101011"), C("0100111"), C("0001100"),
    C("0001000"), C("0010111"), C("0000011"), C("0000100"),
    C("0101000"), C("0101011"), C("0010011"), C("0100100"),
    C("0011000"), C("00000010"), C("00000011"), C("00011010"),
    C("00011011"), C("00010010"), C("00010011"), C("00010100"),
    C("00010101"), C("00010110"), C("00010111"), C("00101000"),
    C("00101001"), C("00101010"), C("00101011"), C("00101100"),
    C("00101101"), C("00000100"), C("00000101"), C("00001010"),
    C("00001011"), C("01010010"), C("01010011"), C("01010100"),
    C("01010101"), C("00100100"), C("00100101"), C("01011000"),
    C("01011001"), C("01011010"), C("01011011"), C("01001010"),
    C("01001011"), C("00110010"), C("00110011"), C("00110100"),
};

constexpr FaxCode kBlackTerminating[64] = {
    C("0000110111"), C("010"), C("11"), C("10"),
    C("011"), C("0011"), C("0010"), C("00011"),
    C("000101"), C("000100"), C("0000100"), C("0000101"),
    C("0000111"), C("00000100"), C("00000111"), C("000011000"),
    C("0000010111"), C("0000011000"), C("0000001000"), C("00001100111"),
    C("00001101000"), C("00001101100"), C("00000110111"), C("00000101000"),
    C("00000010111"), C("00000011000"), C("000011001010"), C("000011001011"),
    C("000011001100"), C("000011001101"), C("000001101000"), C("000001101001"),
    C("000001101010"), C("000001101011"), C("000011010010"), C("000011010011"),
    C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"),
    C("000001010100"), C("000001010101"), C("000001010110"), C("000001010111"),
    C("000001100100"), C("000001100101"), C("000001010010"), C("000001010011"),
    C("000000100100"), C("000000110111"), C("000000111000"), C("000000100111"),
    C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111"),
};

// Index 0 is unused; 28..40 are the extended make-up codes 1792..2560.
constexpr FaxCode kWhiteMakeUp[41] = {
    kNone,
    C("11011"), C("10010"), C("010111"), C("0110111"),
    C("00110110"), C("00110111"), C("01100100"), C("01100101"),
    C("01101000"), C("01100111"), C("011001100"), C("011001101"),
    C("011010010"), C("011010011"), C("011010100"), C("011010101"),
    C("011010110"), C("011010111"), C("011011000"), C("011011001"),
    C("011011010"), C("011011011"), C("010011000"), C("010011001"),
    C("010011010"), C("011000"), C("010011011"), C("00000001000"),
    C("00000001100"), C("00000001101"), C("000000010010"), C("000000010011"),
    C("000000010100"), C("000000010101"), C("000000010110"), C("000000010111"),
    C("000000011100"), C("000000011101"), C("000000011110"), C("000000011111"),
};

constexpr FaxCode kBlackMakeUp[41] = {
    kNone,
    C("0000001111"), C("000011001000"), C("000011001001"), C("000001011011"),
    C("000000110011"), C("000000110100"), C("000000110101"), C("0000001101100"),
    C("0000001101101"), C("0000001001010"), C("0000001001011"), C("0000001001100"),
    C("0000001001101"), C("0000001110010"), C("0000001110011"), C("0000001110100"),
    C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"),
    C("0000001011011"), C("0000001100100"), C("0000001100101"), C("00000001000"),
    C("00000001100"), C("00000001101"), C("000000010010"), C("000000010011"),
    C("000000010100"), C("000000010101"), C("000000010110"), C("000000010111"),
    C("000000011100"), C("000000011101"), C("000000011110"), C("000000011111"),
};

constexpr FaxCode kVerticalCodes[7] = {
    C("0000010"), C("000010"), C("010"), C("1"), C("011"), C("000011"), C("0000011"),
};

namespace {

constexpr std::array<uint8_t, 256> MakeReverseTable() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    table[i] = static_cast<uint8_t>(r);
  }
  return table;
}

}  // namespace

constexpr std::array<uint8_t, 256> kReverseBits = MakeReverseTable();

namespace {

// The joined code of every run of one colour up to kTableRuns.
constexpr void FillRuns(uint32_t* table, const FaxCode* terminating, const FaxCode* makeUp) {
  for (uint32_t run = 0; run <= kTableRuns; ++run) {
    uint32_t bits = 0;
    uint32_t length = 0;
    if (run >= 64) {
      bits = makeUp[run >> 6].bits;
      length = makeUp[run >> 6].length;
    }
    const FaxCode& last = terminating[run & 63u];
    bits = (bits << last.length) | last.bits;
    length += last.length;
    table[run] = (bits << 5) | length;
  }
}

constexpr RunTables MakeRunTables() {
  RunTables t{};
  FillRuns(t.white, kWhiteTerminating, kWhiteMakeUp);
  FillRuns(t.black, kBlackTerminating, kBlackMakeUp);
  for (uint32_t run = 0; run <= kTableRuns; ++run) {
    t.bits[0][run] = t.white[run] >> 5;
    t.length[0][run] = static_cast<uint8_t>(t.white[run] & 31u);
    t.bits[1][run] = t.black[run] >> 5;
    t.length[1][run] = static_cast<uint8_t>(t.black[run] & 31u);
    for (int colour = 0; colour < 2; ++colour) {
      uint32_t r = 0;
      for (uint32_t k = 0; k < t.length[colour][run]; ++k)
        r |= ((t.bits[colour][run] >> k) & 1u) << (t.length[colour][run] - 1 - k);
      t.reversed[colour][run] = r;
    }
  }
  for (int k = 0; k < 7; ++k) {
    t.verticalBits[k] = static_cast<uint8_t>(kVerticalCodes[k].bits);
    t.verticalLength[k] = kVerticalCodes[k].length;
  }
  return t;
}

}  // namespace

constexpr RunTables kRunTables = MakeRunTables();

// The CCITT fax row encoder. A row is first reduced to its changing elements
// (the pixels whose colour differs from the one before): the row is read 64
// pixels at a time, one XOR marks the changes in a word, and they are
// counted off its low end with count-trailing-zeros into a list that fills
// from its end backwards. Every word stores eight entries whatever it holds,
// so the loop does not branch on how many changes a word has. One-
// dimensional rows then cost one table look-up per run (make-up and
// terminating codes joined), two runs at a time into a 64-bit accumulator
// whose complete bytes go out at once; two-dimensional rows make their mode
// decisions on the lists of this row and the one before. One-dimensional
// rows within the joined tables are coded straight in the least-significant-
// bit-first order when it is asked for, from reversed codes; other rows get
// that order by reversing the finished bytes, 64 at a time.
//
// The functions every row passes through (here, in the change finder and
// NextCodedRow) are marked hot, which puts them together in the linker's
// hot text: the two-dimensional coder's speed depends on where its code
// lands (a change to the PCL output writer, which a TIFF conversion never
// runs, made raster pages to G4 TIFF about 6% slower), and there unrelated
// code no longer moves it. The build starts this file's loops on 64-byte
// boundaries for the same reason.
#include "output/fax_encoder.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "output/fax_tables.h"
#include "page/bit_order.h"

FaxEncoder gFaxEncoder;

namespace {

struct BitSink {
  uint8_t* p;
  uint64_t acc;  // the last n bits are pending
  uint32_t n;    // below 8 after a Flush

  // Appends a code of 1 to 25 bits. Every call stores eight bytes at p (the
  // pending bits, then zeros) and moves p over the complete ones, without a
  // branch on how full the accumulator is, which the code lengths make
  // unpredictable. out has room for the bytes stored past the last code.
  inline void Put(uint32_t bits, uint32_t length) {
    Add(bits, length);
    Flush();
  }

  // Appends a code of 1 to 25 bits without moving bytes out.
  inline void Add(uint32_t bits, uint32_t length) {
    acc = (acc << length) | bits;
    n += length;
  }

  // Appends two codes of up to 25 bits, joined first so that the
  // accumulator takes one shift for both: up to 50 bits behind the pending
  // ones before a Flush.
  inline void AddPair(uint32_t firstBits, uint32_t firstLength, uint32_t secondBits, uint32_t secondLength) {
    const uint64_t bits = (uint64_t{firstBits} << secondLength) | secondBits;
    const uint32_t length = firstLength + secondLength;
    acc = (acc << length) | bits;
    n += length;
  }

  // Moves the complete bytes out; needs at least one pending bit.
  inline void Flush() {
    const uint64_t v = __builtin_bswap64(acc << (64 - n));
    std::memcpy(p, &v, 8);
    p += n >> 3;
    n &= 7u;
  }

  inline void Put(FaxCode code) { Put(code.bits, code.length); }

  inline void PutRun(const uint32_t* table, uint32_t run) {
    while (run > kTableRuns) {
      Put(kWhiteMakeUp[40]);
      run -= kTableRuns;
    }
    const uint32_t code = table[run];
    Put(code >> 5, code & 31u);
  }

  // Moves every complete byte out; fewer than 8 bits stay pending.
  inline void Drain() {
    while (n >= 8) {
      n -= 8;
      *p++ = static_cast<uint8_t>(acc >> n);
    }
  }
};

// The same for codes sent least significant bit first: the pending bits are
// the low n bits of acc, the first sent lowest, and a code's bits come
// reversed (first code bit lowest), so the bytes go out as they are.
struct LsbBitSink {
  uint8_t* p;
  uint64_t acc;
  uint32_t n;

  // Appends two reversed codes of up to 25 bits each behind the pending ones.
  inline void AddPair(uint32_t firstBits, uint32_t firstLength, uint32_t secondBits, uint32_t secondLength) {
    acc |= ((uint64_t{secondBits} << firstLength) | firstBits) << n;
    n += firstLength + secondLength;
  }

  inline void Add(uint32_t bits, uint32_t length) {
    acc |= uint64_t{bits} << n;
    n += length;
  }

  // Moves the complete bytes out; fewer than 8 bits stay pending.
  inline void Flush() {
    std::memcpy(p, &acc, 8);
    p += n >> 3;
    acc >>= n & ~7u;
    n &= 7u;
  }
};

const uint8_t kWhite1728[] = {0x4D, 0x9A, 0x80, 0x01};
const uint8_t kWhite2528[] = {0x01, 0xE1, 0xB0, 0x01};
const uint8_t kWhite5056[] = {0x01, 0xF0, 0x1E, 0x35, 0x00, 0x01};
const uint8_t kWhite1728Lsb[] = {0xB2, 0x59, 0x01, 0x80};
const uint8_t kWhite2528Lsb[] = {0x80, 0x87, 0x0D, 0x80};
const uint8_t kWhite5056Lsb[] = {0x80, 0x0F, 0x78, 0xAC, 0x00, 0x80};

}  // namespace

void FaxEncoder::Init(uint16_t width, bool lsb) {
  lineWidth = std::min<uint16_t>(width, kMaxWidth);
  lsbFirst = lsb;
  StartPage();
}

void FaxEncoder::Init1D(uint16_t width, bool lsb, bool eol, uint8_t fill) {
  Init(width, lsb);
  twoDimensional = false;
  eolPerRow = eol;
  extraFill = fill;
  if (fill != 0 || !PrecodedWhiteRow(lineWidth, lsb, eol, whiteRow, whiteLength)) whiteRow = nullptr;
}

void FaxEncoder::Init2D(uint16_t width, bool lsb) {
  Init(width, lsb);
  twoDimensional = true;
  eolPerRow = false;
  extraFill = 0;
}

void FaxEncoder::StartPage() {
  pendingByte = 0;
  pendingBits = 0;
  ResetLists();
}

void FaxEncoder::ResetLists() {
  currentBuffer = 0;
  for (ChangeList* list : {&current, &reference}) {
    uint16_t* first = lists[list == &current ? 0 : 1] + kChangeListFront;
    first[-1] = 0;
    for (int k = 0; k < 4; ++k) first[k] = lineWidth;
    *list = ChangeList{first, first};
  }
}

namespace {

// Codes the runs of a row from its list of changes (followed by a sentinel
// at width). The runs alternate white and black from a white one, each
// ending at a change, the last at width; they are coded a white and a black
// one at a time. Runs longer than the joined tables reach only occur in rows
// wider than them, so narrower rows are coded without that test.
template <bool kWide>
void CodeRuns(BitSink& sink, const uint16_t* change, uint32_t count, uint32_t width) {
  uint32_t start = 0;
  for (uint32_t pairs = (count + 1) / 2; pairs != 0; --pairs) {
    const uint32_t middle = change[0];
    const uint32_t end = change[1];
    change += 2;
    if (kWide) {
      sink.PutRun(kRunTables.white, middle - start);
      sink.PutRun(kRunTables.black, end - middle);
    } else {
      const uint32_t white = middle - start;
      const uint32_t black = end - middle;
      sink.AddPair(kRunTables.bits[0][white], kRunTables.length[0][white], kRunTables.bits[1][black],
                   kRunTables.length[1][black]);
      sink.Flush();
    }
    start = end;
  }
  // An even count leaves the last run white, alone.
  if ((count & 1) == 0) sink.PutRun(kRunTables.white, width - start);
}

// The same runs of a row no wider than the joined tables, least significant
// bit first.
void CodeRunsLsb(LsbBitSink& sink, const uint16_t* change, uint32_t count, uint32_t width) {
  uint32_t start = 0;
  uint32_t pairs = (count + 1) / 2;
  // Two pairs at a time: their four codes are joined first whenever they fit
  // behind the pending bits (short runs nearly always do), which halves the
  // steps that each wait for the one before on how many bits are pending;
  // two that do not fit go out one pair after the other.
  for (; pairs >= 2; pairs -= 2) {
    const uint32_t white1 = change[0] - start, black1 = change[1] - change[0];
    const uint32_t white2 = change[2] - change[1], black2 = change[3] - change[2];
    const uint32_t l1 = kRunTables.length[0][white1], l2 = kRunTables.length[1][black1];
    const uint32_t l3 = kRunTables.length[0][white2], l4 = kRunTables.length[1][black2];
    const uint32_t first = l1 + l2, all = first + l3 + l4;
    if (all <= 64 - 8) {
      const uint64_t bits = (uint64_t{kRunTables.reversed[1][black1]} << l1 | kRunTables.reversed[0][white1]) |
                            (uint64_t{kRunTables.reversed[1][black2]} << l3 | kRunTables.reversed[0][white2])
                                << first;
      sink.acc |= bits << sink.n;
      sink.n += all;
      sink.Flush();
    } else {
      sink.AddPair(kRunTables.reversed[0][white1], l1, kRunTables.reversed[1][black1], l2);
      sink.Flush();
      sink.AddPair(kRunTables.reversed[0][white2], l3, kRunTables.reversed[1][black2], l4);
      sink.Flush();
    }
    start = change[3];
    change += 4;
  }
  for (; pairs != 0; --pairs) {
    const uint32_t white = change[0] - start;
    const uint32_t black = change[1] - change[0];
    start = change[1];
    change += 2;
    sink.AddPair(kRunTables.reversed[0][white], kRunTables.length[0][white], kRunTables.reversed[1][black],
                 kRunTables.length[1][black]);
    sink.Flush();
  }
  if ((count & 1) == 0) {
    const uint32_t white = width - start;
    sink.Add(kRunTables.reversed[0][white], kRunTables.length[0][white]);
    sink.Flush();
  }
}

}  // namespace

[[gnu::hot]] void FaxEncoder::FindChanges(const uint8_t* bytes, uint16_t n) {
  current = ::FindChanges(finder, bytes, n, lineWidth, lists[currentBuffer]);
}

[[gnu::hot]] uint16_t FaxEncoder::Code1D() {
  if (lsbFirst && lineWidth <= kTableRuns) return Code1DLsb();
  BitSink sink{out, 0, 0};
  if (lineWidth > kTableRuns)
    CodeRuns<true>(sink, current.first, current.Count(), lineWidth);
  else
    CodeRuns<false>(sink, current.first, current.Count(), lineWidth);
  sink.Drain();

  const uint32_t used = sink.n;
  if (used > 0) *sink.p++ = static_cast<uint8_t>(sink.acc << (8 - used));
  return Finish(EndRow(sink.p, used, 0x01));
}

uint8_t* FaxEncoder::EndRow(uint8_t* p, uint32_t used, uint8_t eolOne) {
  // Every row ends on a byte boundary; an EOL then follows whose eleven zero
  // bits are made up of the last byte's unused bits and whole zero bytes.
  if (eolPerRow) {
    if (used == 0 || used > 4) *p++ = 0;
    for (uint32_t k = 0; k < extraFill; ++k) *p++ = 0;
    *p++ = eolOne;
  }
  pendingByte = 0;
  pendingBits = 0;
  return p;
}

namespace {

// The horizontal mode of a row wider than the joined run tables, whose runs
// may need extended make-up codes first; kept out of line, so that the
// coding loop does not hold those codes in registers.
[[gnu::noinline]] BitSink PutWideHorizontal(BitSink sink, uint32_t colour, uint32_t run1, uint32_t run2) {
  sink.Put(kHorizontalCode);
  sink.PutRun(colour != 0 ? kRunTables.black : kRunTables.white, run1);
  sink.PutRun(colour != 0 ? kRunTables.white : kRunTables.black, run2);
  return sink;
}

}  // namespace

[[gnu::hot]] uint16_t FaxEncoder::Code1DLsb() {
  LsbBitSink sink{out, 0, 0};
  CodeRunsLsb(sink, current.first, current.Count(), lineWidth);
  // As above, with every byte in the reverse bit order: the last bits at
  // the low end of their byte, the EOL's 1 bit at the top of the last.
  const uint32_t used = sink.n;
  if (used > 0) *sink.p++ = static_cast<uint8_t>(sink.acc);
  return static_cast<uint16_t>(EndRow(sink.p, used, 0x80) - out);
}

[[gnu::hot]] uint16_t FaxEncoder::Code2D() {
  BitSink sink{out, pendingByte, pendingBits};
  const int32_t width = lineWidth;
  // The reference list's even entries are white-to-black changes, so b1 (the
  // first change right of a0 whose colour is opposite to a0's) sits at an
  // index whose parity is the colour of a0. b always points at b1, and the
  // entry two before it lies at or left of a0: each mode moves b by a few
  // places from where it was, and only after horizontal mode does it search.
  // a points at a1. a0 is not kept: after a vertical or horizontal mode it
  // is the change before a1 (the zero in front of the list at the row's
  // start), after a pass the b2 passed over, and the later of the two is
  // the one that holds.
  const uint16_t* a = current.first;
  const uint16_t* b = reference.first;
  int32_t passed = 0;
  uint32_t verticals = 0;
  for (;;) {
    const int32_t b1 = b[0];
    const int32_t b2 = b[1];
    const int32_t a1 = a[0];
    if (b2 < a1) {
      // Pass: a0 moves to b2, which is left of a1 and so of the row end.
      sink.Put(kPassCode);
      passed = b2;
      b += 2;
      continue;
    }
    const uint32_t v = static_cast<uint32_t>(a1 - b1 + 3);
    if (v <= 6u) {
      // Vertical codes are one to seven bits: the complete bytes go out
      // after every fourth, a test that branches as regularly as it counts
      // (one on how many bits are pending would branch as irregularly as
      // the code lengths come). Four codes and what a flush leaves are at
      // most 35 pending bits, with room for the next mode's codes.
      sink.Add(kRunTables.verticalBits[v], kRunTables.verticalLength[v]);
      if ((++verticals & 3u) == 0) sink.Flush();
      ++a;
      // b1 now has the other parity and lies right of a1: nearly always b2
      // (the old b1 itself after VL). Only two cases differ: after VL the
      // entry just before the old b1 may lie right of a1, and after VR b2
      // may be a1 itself. As the list rises, neither needs the sign of d:
      // an entry before b1 right of a1 means VL, b2 at or left of a1 means
      // VR. Both are tested without a branch and the rare case takes one;
      // the zero before the list keeps the first entry from stepping back.
      // The row's last code, at width, is one of the rare ones: no b2 lies
      // beyond the width.
      const bool back = b[-1] > a1;
      const bool over = b2 <= a1;
      ++b;
      if (back | over) {
        if (a1 >= width) break;
        b += back ? -2 : 2;
      }
    } else {
      const int32_t a2 = a[1];
      const uint32_t run1 = static_cast<uint32_t>(a1 - std::max<int32_t>(a[-1], passed));
      const uint32_t run2 = static_cast<uint32_t>(a2 - a1);
      const uint32_t colour = static_cast<uint32_t>(b - reference.first) & 1u;  // of a0: 1 black
      if (width > static_cast<int32_t>(kTableRuns)) {
        sink = PutWideHorizontal(sink, colour, run1, run2);
      } else {
        // The mode code goes out with what vertical codes left pending, then
        // both runs' codes (at most 50 bits) at once.
        sink.Put(kHorizontalCode);
        const uint32_t first = (colour != 0 ? kRunTables.black : kRunTables.white)[run1];
        const uint32_t second = (colour != 0 ? kRunTables.white : kRunTables.black)[run2];
        sink.AddPair(first >> 5, first & 31u, second >> 5, second & 31u);
        sink.Flush();
      }
      a += 2;
      if (a2 >= width) break;
      while (*b <= a2) b += 2;
    }
  }
  sink.Drain();
  pendingByte = static_cast<uint8_t>(sink.acc & ((1u << sink.n) - 1u));
  pendingBits = static_cast<uint8_t>(sink.n);

  // The row becomes the reference of the next one, whose list takes the
  // other buffer.
  std::swap(reference, current);
  currentBuffer ^= 1u;
  return Finish(sink.p);
}

namespace {

// Reverses the bit order of each of n bytes, 64 at a time by the GF(2)
// affine transform with the anti-diagonal matrix.
[[gnu::target("avx512f,avx512bw,gfni")]] void ReverseBitsVector(uint8_t* bytes, uint32_t n) {
  const __m512i reverse = _mm512_set1_epi64(0x8040201008040201ll);
  uint32_t k = 0;
  for (; k + 64 <= n; k += 64) {
    const __m512i v = _mm512_loadu_si512(bytes + k);
    _mm512_storeu_si512(bytes + k, _mm512_gf2p8affine_epi64_epi8(v, reverse, 0));
  }
  if (k < n) {
    const __mmask64 tail = (1ull << (n - k)) - 1u;
    const __m512i v = _mm512_maskz_loadu_epi8(tail, bytes + k);
    _mm512_mask_storeu_epi8(bytes + k, tail, _mm512_maskz_gf2p8affine_epi64_epi8(~0ull, v, reverse, 0));
  }
}

void ReverseBitsPlain(uint8_t* bytes, uint32_t n) {
  uint32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + k, 8);
    word = ReverseByteBits(word);
    std::memcpy(bytes + k, &word, 8);
  }
  for (; k < n; ++k) bytes[k] = kReverseBits[bytes[k]];
}

}  // namespace

uint16_t FaxEncoder::Finish(uint8_t* end) {
  const uint16_t length = static_cast<uint16_t>(end - out);
  if (lsbFirst) {
    // A processor with the vector change finder has the instructions for
    // the vector reversal too.
    if (finder == ChangeFinder::kVector)
      ReverseBitsVector(out, length);
    else
      ReverseBitsPlain(out, length);
  }
  return length;
}

namespace {

// True when the n bytes are all zero; looks at 64 bytes at a time.
inline bool IsWhite(const uint8_t* bytes, uint32_t n) {
  uint32_t i = 0;
  for (; i + 64 <= n; i += 64) {
    uint64_t w[8];
    std::memcpy(w, bytes + i, 64);
    if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0) return false;
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    if (w != 0) return false;
  }
  uint8_t any = 0;
  for (; i < n; ++i) any |= bytes[i];
  return any == 0;
}

}  // namespace

[[gnu::hot]] uint16_t FaxEncoder::EncodeRow(const uint8_t* bytes, uint16_t n) {
  const uint32_t used = std::min<uint32_t>(n, (lineWidth + 7u) / 8u);
  // White rows are common: the pre-coded row, or V0 against a white row.
  if (IsWhite(bytes, used)) {
    if (twoDimensional) return EncodeWhiteRow();
    if (whiteRow != nullptr) {
      std::memcpy(out, whiteRow, whiteLength);
      return whiteLength;
    }
  }
  // The finders take a row narrower than the line as white beyond its
  // bytes and do not look past the line width.
  FindChanges(bytes, n);
  return twoDimensional ? Code2D() : Code1D();
}

[[gnu::hot]] uint16_t FaxEncoder::EncodeWhiteRow() {
  if (!twoDimensional) {
    if (whiteRow != nullptr) {
      std::memcpy(out, whiteRow, whiteLength);
      return whiteLength;
    }
    FindChanges(out, 0);
    return Code1D();
  }
  current.first = current.end;
  current.end[-1] = 0;
  if (reference.Count() == 0) {
    // V0 against a white reference row: a single 1 bit.
    BitSink sink{out, pendingByte, pendingBits};
    sink.Put(kVerticalCodes[3]);
    sink.Drain();
    pendingByte = static_cast<uint8_t>(sink.acc & ((1u << sink.n) - 1u));
    pendingBits = static_cast<uint8_t>(sink.n);
    return Finish(sink.p);
  }
  return Code2D();
}

uint16_t FaxEncoder::FlushBits() {
  if (pendingBits == 0)
    out[0] = 0xFF;
  else
    out[0] = static_cast<uint8_t>((pendingByte << (8 - pendingBits)) | (0xFFu >> pendingBits));
  pendingByte = 0;
  pendingBits = 0;
  return Finish(out + 1);
}

uint16_t FaxEncoder::PadBits() {
  if (pendingBits == 0) return 0;
  out[0] = static_cast<uint8_t>(pendingByte << (8 - pendingBits));
  pendingByte = 0;
  pendingBits = 0;
  return Finish(out + 1);
}

bool PrecodedWhiteRow(uint16_t lineWidth, bool lsbFirst, bool withEol, const uint8_t*& bytes,
                      uint16_t& length) {
  switch (lineWidth) {
    case 1728:
      bytes = lsbFirst ? kWhite1728Lsb : kWhite1728;
      length = sizeof(kWhite1728);
      break;
    case 2528:
      bytes = lsbFirst ? kWhite2528Lsb : kWhite2528;
      length = sizeof(kWhite2528);
      break;
    case 5056:
      bytes = lsbFirst ? kWhite5056Lsb : kWhite5056;
      length = sizeof(kWhite5056);
      break;
    default:
      return false;
  }
  // Without an EOL the row ends with its data: the 5056-pixel row's data
  // fill the bytes exactly, so its zero fill byte goes too.
  if (!withEol) length = static_cast<uint16_t>(lineWidth == 5056 ? length - 2 : length - 1);
  return true;
}

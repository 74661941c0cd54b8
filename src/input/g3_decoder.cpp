#include "input/g3_decoder.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "input/g3_tables.h"
#include "page/bit_order.h"
#include "platform/cpu.h"

// 1728 white (make-up 1728, terminating 0), three fill bits, EOL.
const uint8_t kG3BlankRow200[4] = {0x4D, 0x9A, 0x80, 0x01};
// 2528 white (extended make-up 2496, terminating 32), EOL.
const uint8_t kG3BlankRow300[4] = {0x01, 0xE1, 0xB0, 0x01};
const uint8_t kG3DceBlankRecord[5] = {0x03, 0x00, 0x4D, 0x9A, 0x80};
const uint8_t kG3DceSeparator[8] = {0x03, 0x00, 0x4D, 0x9A, 0x80, 0x1B, 0x7A, 0x03};
const uint8_t kG3DceHeader[3] = {0x1B, 0x7A, 0x03};

// Empty EOLs after the last row that end a page (RTC is six EOLs; the first
// of them ends the last row).
constexpr int kRtcEmptyEols = 5;

// --- Bit reader -------------------------------------------------------------

// Makes the next bytes of the source visible after the window is used up.
// Inside a DCE record the window never reaches past the record.
bool G3Decoder::Window() {
  if (limited_ && limitLeft_ == 0) return false;
  source_->next = p_;
  if (!source_->Refill()) {
    p_ = source_->next;
    e_ = source_->end;
    return false;
  }
  p_ = source_->next;
  e_ = source_->end;
  if (limited_) {
    if (static_cast<uint32_t>(e_ - p_) > limitLeft_) e_ = p_ + limitLeft_;
    limitLeft_ -= static_cast<uint32_t>(e_ - p_);
  }
  return p_ < e_;
}

// Tops the accumulator up to at least 57 bits while the input has bytes.
inline void G3Decoder::Top() {
  while (nbits_ <= 56) {
    if (p_ == e_ && !Window()) return;
    acc_ |= static_cast<uint64_t>(map_[*p_++]) << (56 - nbits_);
    nbits_ += 8;
  }
}

// One run: make-up codes summed up to the terminating code.
inline uint32_t G3Decoder::Run(const uint16_t* table) {
  uint32_t run = 0;
  for (;;) {
    if (nbits_ < kG3PeekBits) {
      Top();
      if (nbits_ == 0) return G3_END;
    }
    uint16_t entry = table[acc_ >> (64 - kG3PeekBits)];
    uint32_t value = G3EntryValue(entry);
    int length = G3EntryLength(entry);
    if (value < G3V_INVALID) {
      if (length > nbits_) return G3_END;  // a code cut off by the end of the input
      acc_ <<= length;
      nbits_ -= length;
      run += value;
      if (value < 64) return run;
      continue;
    }
    if (value == G3V_EOL) {
      if (length > nbits_) return G3_END;
      acc_ <<= length;
      nbits_ -= length;
      return G3_EOL;
    }
    if (value == G3V_FILL) return SkipFill();
    return G3_INVALID;
  }
}

uint32_t G3Decoder::WhiteRun() { return Run(kG3WhiteTable.data()); }
uint32_t G3Decoder::BlackRun() { return Run(kG3BlackTable.data()); }

// Zero bits up to the next 1, which ends an EOL.
uint32_t G3Decoder::SkipFill() {
  for (;;) {
    if (nbits_ == 0) {
      Top();
      if (nbits_ == 0) return G3_END;
    }
    if (acc_ == 0) {
      nbits_ = 0;
      continue;
    }
    int zeros = std::countl_zero(acc_);
    acc_ = zeros == 63 ? 0 : acc_ << (zeros + 1);
    nbits_ -= zeros + 1;
    return G3_EOL;
  }
}

// After an invalid code: everything up to and including the next EOL (at
// least eleven 0 bits and a 1) is dropped. false when the input ends first.
bool G3Decoder::Resync() {
  int zeros = 0;
  for (;;) {
    if (nbits_ == 0) {
      Top();
      if (nbits_ == 0) return false;
    }
    if (acc_ == 0) {
      zeros += nbits_;
      nbits_ = 0;
      if (zeros > 1 << 20) zeros = 1 << 20;
      continue;
    }
    int z = std::countl_zero(acc_);
    acc_ = z == 63 ? 0 : acc_ << (z + 1);
    nbits_ -= z + 1;
    if (zeros + z >= 11) return true;
    zeros = 0;
  }
}

// Byte i ahead of the (byte-aligned) bit position, in most-significant-first
// order. false when the input has fewer bytes.
bool G3Decoder::PeekByte(int i, uint8_t& b) {
  int held = nbits_ / 8;
  if (i < held) {
    b = static_cast<uint8_t>(acc_ >> (56 - 8 * i));
    return true;
  }
  i -= held;
  if (e_ - p_ <= i) {
    if (limited_) return false;
    source_->next = p_;
    source_->Ensure(static_cast<uint16_t>(i + 1));
    p_ = source_->next;
    e_ = source_->end;
    if (e_ - p_ <= i) return false;
  }
  b = map_[p_[i]];
  return true;
}

// Drops n bytes from the (byte-aligned) bit position; PeekByte has seen them.
void G3Decoder::DropBytes(int n) {
  int held = nbits_ / 8;
  if (n < held) {
    acc_ <<= 8 * n;
    nbits_ -= 8 * n;
    return;
  }
  acc_ = 0;
  nbits_ = 0;
  p_ += n - held;
}

// --- Row assembly -----------------------------------------------------------

namespace {

// Eight input bytes as the top of a bit accumulator, the first byte highest.
inline uint64_t LoadBits(const uint8_t* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return __builtin_bswap64(x);
}

constexpr uint32_t kEndsOffset = G3Decoder::kRowBufferSize / 8 + 1;

// Flips the colour from pixel x on.
inline void FlipAt(uint64_t* edges, uint32_t x) { edges[x >> 6] ^= (1ull << 63) >> (x & 63); }

}  // namespace

void G3Decoder::PaintBlack(uint32_t from, uint32_t count) {
  if (from >= rowBits_ || count == 0) return;
  uint32_t to = from + count;
  if (to > rowBits_ || to < from) to = rowBits_;
  FlipAt(edges_, from);
  FlipAt(edges_ + kEndsOffset, to);
  const uint32_t last = (to - 1) >> 3;
  if (last + 1 > usedBytes_) usedBytes_ = static_cast<uint16_t>(last + 1);
}

namespace {

// Whether RenderRow takes eight words at a time.
bool gVectorRender = platform::Cpu().Avx512Bytes();
const bool gVectorRenderAvailable = gVectorRender;

// Each bit of a 64-bit word (or of each word of a vector of them) becomes
// the XOR of itself and every bit above it: flips turned into colours.
// (Taken by reference: a vector is not passed by value outside the vector
// code.)
template <typename T>
[[gnu::always_inline]] inline void XorFromAbove(T& x) {
  x ^= x >> 1;
  x ^= x >> 2;
  x ^= x >> 4;
  x ^= x >> 8;
  x ^= x >> 16;
  x ^= x >> 32;
}

// The pixels of `words` words from their flips: each bit becomes the XOR of
// the flips at and before it, the word's first pixel taking the colour the
// word before ended in. The flips are cleared on the way; bytes of the last
// word past the used ones come out white.
void RenderPlain(uint64_t* starts, uint64_t* ends, uint8_t* row, uint32_t words) {
  uint64_t carry = 0;  // all ones when the word before ended black
  for (uint32_t w = 0; w < words; ++w) {
    uint64_t x = starts[w] ^ ends[w];
    starts[w] = 0;
    ends[w] = 0;
    XorFromAbove(x);
    x ^= carry;
    carry = 0 - (x & 1u);
    const uint64_t bytes = __builtin_bswap64(x);
    std::memcpy(row + 8 * w, &bytes, 8);
  }
}

// The same eight words at a time: the XORs within each word in vectors, the
// colour carried into each word from the parities of the words before it.
[[gnu::target("avx512f,avx512bw")]] void RenderVector(uint64_t* starts, uint64_t* ends, uint8_t* row,
                                                     uint32_t words) {
  // Each word's bytes in the row's order, highest first.
  const __m512i swap = _mm512_set_epi8(56, 57, 58, 59, 60, 61, 62, 63, 48, 49, 50, 51, 52, 53, 54, 55, 40, 41, 42,
                                       43, 44, 45, 46, 47, 32, 33, 34, 35, 36, 37, 38, 39, 24, 25, 26, 27, 28, 29,
                                       30, 31, 16, 17, 18, 19, 20, 21, 22, 23, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1,
                                       2, 3, 4, 5, 6, 7);
  typedef uint64_t Words __attribute__((vector_size(64)));
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i zero = _mm512_setzero_si512();
  uint32_t black = 0;  // 1 when the words so far end black
  for (uint32_t w = 0; w < words; w += 8) {
    const __mmask8 m = static_cast<__mmask8>(words - w >= 8 ? 0xFFu : (1u << (words - w)) - 1u);
    __m512i x = _mm512_xor_si512(_mm512_maskz_loadu_epi64(m, starts + w), _mm512_maskz_loadu_epi64(m, ends + w));
    _mm512_mask_storeu_epi64(starts + w, m, zero);
    _mm512_mask_storeu_epi64(ends + w, m, zero);
    Words v = reinterpret_cast<Words>(x);
    XorFromAbove(v);
    x = reinterpret_cast<__m512i>(v);
    // Bit i of through: the flips of words 0 to i of the eight are odd in
    // number. A word starts black when those before it, here and in the
    // blocks before, are.
    uint32_t through = _mm512_test_epi64_mask(x, one);
    through ^= through << 1;
    through ^= through << 2;
    through ^= through << 4;
    const uint32_t starting = ((through << 1) & 0xFFu) ^ (black != 0 ? 0xFFu : 0u);
    black ^= (through >> 7) & 1u;
    x = _mm512_mask_xor_epi64(x, static_cast<__mmask8>(starting), x, _mm512_set1_epi64(-1));
    _mm512_mask_storeu_epi64(row + 8 * w, m, _mm512_shuffle_epi8(x, swap));
  }
}

}  // namespace

bool UseVectorRowRender(bool on) {
  gVectorRender = on && gVectorRenderAvailable;
  return gVectorRenderAvailable;
}

// The row's pixels from its flips (see RenderPlain).
void G3Decoder::RenderRow() {
  const uint32_t words = (usedBytes_ + 7u) / 8u;
  if (gVectorRender)
    RenderVector(edges_, edges_ + kEndsOffset, row_, words);
  else
    RenderPlain(edges_, edges_ + kEndsOffset, row_, words);
  // The flip after a run that ends on a word boundary.
  edges_[kEndsOffset + words] = 0;
}

// Drops the flips of a row that is not placed.
void G3Decoder::ClearEdges() {
  const size_t bytes = 8u * ((usedBytes_ + 7u) / 8u + 1u);
  std::memset(edges_, 0, bytes);
  std::memset(edges_ + kEndsOffset, 0, bytes);
}

namespace {

// The decoder's bit state while FastRuns works. Input that comes most
// significant bit first is held as the general path holds it, the next bit
// in bit 63; input that comes least significant bit first is held the other
// way round (kLsb), the next bit in bit 0, so that eight bytes load into the
// accumulator as they are instead of each having its bits reversed, and
// looked up in the mirrored tables.
template <bool kLsb>
struct FastBits {
  uint64_t acc;
  int nbits;
  const uint8_t* p;
  const uint8_t* e;

  static constexpr const uint16_t* kPairs = kLsb ? kG3PairTableLsb.data() : kG3PairTable.data();
  static constexpr const uint16_t* kWhite = kLsb ? kG3WhiteTableLsb.data() : kG3WhiteTable.data();
  static constexpr const uint16_t* kBlack = kLsb ? kG3BlackTableLsb.data() : kG3BlackTable.data();

  // The next kG3PeekBits bits as a table index.
  inline uint32_t Peek() const {
    if constexpr (kLsb) return static_cast<uint32_t>(acc) & ((1u << kG3PeekBits) - 1u);
    return static_cast<uint32_t>(acc >> (64 - kG3PeekBits));
  }
  // The eight bytes at p placed behind the held bits (those past the
  // accumulator fall off).
  inline uint64_t Behind() const {
    if constexpr (kLsb) {
      uint64_t x;
      std::memcpy(&x, p, 8);
      return x << nbits;
    }
    return LoadBits(p) >> nbits;
  }
  inline static uint64_t Drop(uint64_t bits, int n) {
    if constexpr (kLsb) return bits >> n;
    return bits << n;
  }

  // Tops the accumulator up to at least kG3PeekBits bits; false when the
  // window is too short for that.
  inline bool Fill() {
    if (nbits >= kG3PeekBits) return true;
    if (e - p < 8) return false;
    const int take = (63 - nbits) >> 3;
    const int held = nbits + 8 * take;
    acc |= Behind() & (kLsb ? ~0ull >> (64 - held) : ~(~0ull >> held));
    p += take;
    nbits = held;
    return true;
  }

  // A white and a black terminating code from the pair table: false, with
  // nothing consumed, when the next bits do not begin with such a pair.
  inline bool Pair(uint32_t& white, uint32_t& black) {
    if (!Fill()) return false;
    const uint16_t entry = kPairs[Peek()];
    if (entry == 0) return false;
    white = G3PairWhite(entry);
    black = G3PairBlack(entry);
    acc = Drop(acc, G3PairLength(entry));
    nbits -= G3PairLength(entry);
    return true;
  }

  // The same with at least kG3PairBits bits held and eight bytes left in
  // the window, topping the accumulator up at the same time without a
  // branch: the look-up and the load of the next bytes do not wait for each
  // other. The eight bytes are ORed in whole; those past the ones taken
  // land beyond the held bits, where the stream's bits belong and where the
  // next top-up puts the same bits again (FastRuns clears them when it
  // hands back).
  inline bool PairTopped(uint32_t& white, uint32_t& black) {
    static_assert(kG3PairBits == kG3PeekBits, "the pair table is looked up through Peek");
    const uint16_t entry = kPairs[Peek()];
    const int take = (63 - nbits) >> 3;
    const uint64_t more = Behind();
    if (entry == 0) return false;
    const int length = G3PairLength(entry);
    white = G3PairWhite(entry);
    black = G3PairBlack(entry);
    acc = Drop(acc | more, length);
    nbits += 8 * take - length;
    p += take;
    return true;
  }

  // Decodes one run (make-up codes up to the terminating code) from table.
  // false, with nothing consumed, when a code is not a run or the window
  // runs short first.
  inline bool Run(const uint16_t* table, uint32_t& run) {
    const uint64_t startAcc = acc;
    const int startBits = nbits;
    const uint8_t* const startP = p;
    run = 0;
    for (;;) {
      if (!Fill()) break;
      const uint16_t entry = table[Peek()];
      const uint32_t value = G3EntryValue(entry);
      if (value >= G3V_INVALID) break;
      const int length = G3EntryLength(entry);
      acc = Drop(acc, length);
      nbits -= length;
      run += value;
      if (value < 64) return true;
    }
    acc = startAcc;
    nbits = startBits;
    p = startP;
    return false;
  }
};

// The runs of a row from bits, white and black in turn from the colour that
// runs says comes next, until a run cannot be decoded there; the runs of one
// of the two codes are painted black.
template <bool kPaintWhiteCode, bool kLsb>
void DecodeRuns(FastBits<kLsb>& bits, uint64_t* edges, uint32_t rowBits, uint32_t& position, uint32_t& runs,
                uint32_t& end) {
  const auto paint = [&](uint32_t run) {
    if (position < rowBits && run != 0) {
      uint32_t to = position + run;
      if (to > rowBits || to < position) to = rowBits;
      FlipAt(edges, position);
      FlipAt(edges + kEndsOffset, to);
      end = to;
    }
  };
  const auto advance = [&](uint32_t run) {
    position += run;
    if (position > rowBits) position = rowBits;
    ++runs;
  };
  uint32_t run = 0;
  if ((runs & 1) != 0) {
    if (!bits.Run(bits.kBlack, run)) return;
    if (!kPaintWhiteCode) paint(run);
    advance(run);
  }
  for (;;) {
    // Short runs of both colours, the most common, come a pair at a time.
    uint32_t black = 0;
    const bool topped = bits.e - bits.p >= 8 && bits.nbits >= kG3PairBits;
    if (topped ? bits.PairTopped(run, black) : bits.Pair(run, black)) {
      if (kPaintWhiteCode) paint(run);
      advance(run);
      if (!kPaintWhiteCode) paint(black);
      advance(black);
      continue;
    }
    if (!bits.Run(bits.kWhite, run)) return;
    if (kPaintWhiteCode) paint(run);
    advance(run);
    if (!bits.Run(bits.kBlack, run)) return;
    if (!kPaintWhiteCode) paint(run);
    advance(run);
  }
}

// FastRuns for one bit order and one painted code. The accumulator comes and
// goes as the general path holds it: the next bit in bit 63, only the held
// bits set.
template <bool kPaintWhiteCode, bool kLsb>
void FastRunsIn(uint64_t& acc, int& nbits, const uint8_t*& p, const uint8_t* e, uint64_t* edges, uint32_t rowBits,
                uint32_t& position, uint32_t& runs, uint32_t& end) {
  const auto mirror = [](uint64_t x) { return __builtin_bswap64(ReverseByteBits(x)); };
  FastBits<kLsb> bits{kLsb ? mirror(acc) : acc, nbits, p, e};
  DecodeRuns<kPaintWhiteCode>(bits, edges, rowBits, position, runs, end);
  nbits = bits.nbits;
  p = bits.p;
  if (nbits == 0)
    acc = 0;
  else if (kLsb)
    acc = mirror(bits.acc & (~0ull >> (64 - nbits)));
  else
    acc = bits.acc & ~(~0ull >> nbits);
}

}  // namespace

// The runs of a row, decoded with the state in locals (stores into the row
// could otherwise be taken to change the members) for as long as every code
// is a run and the window holds eight more bytes whenever the accumulator
// runs low. It stops at the start of a run it cannot finish so, leaving that
// run to the general path: an EOL, fill or invalid code, or the window's end.
// The accumulator is topped up in whole bytes, so byte alignment and the
// bytes it holds mean what they do after Top.
void G3Decoder::FastRuns(bool paintWhiteCode) {
  const bool lsb = map_ == kG3ReverseBits.data();
  uint32_t position = position_;
  uint32_t runs = runs_;
  // The end of the last run painted: runs come from left to right, so the
  // bytes that hold black are those up to it.
  uint32_t end = 0;
  const auto run = paintWhiteCode ? (lsb ? FastRunsIn<true, true> : FastRunsIn<true, false>)
                                  : (lsb ? FastRunsIn<false, true> : FastRunsIn<false, false>);
  run(acc_, nbits_, p_, e_, edges_, rowBits_, position, runs, end);
  position_ = position;
  runs_ = runs;
  if (end != 0) usedBytes_ = static_cast<uint16_t>(std::max<uint32_t>(usedBytes_, ((end - 1) >> 3) + 1));
}

bool G3Decoder::FlushDown() {
  if (pendingDown_ != 0) sink_->DownRows(pendingDown_);
  pendingDown_ = 0;
  return true;
}

// Places the assembled row (twice for standard resolution) and clears it. A
// row without black only moves the cursor.
bool G3Decoder::EmitRow() {
  int32_t factor = options_->doubleRows ? 2 : 1;
  if (usedBytes_ == 0) {
    pendingDown_ += factor;
  } else {
    FlushDown();
    RenderRow();
    if (!sink_->PutRow(row_, usedBytes_)) return false;
    if (options_->doubleRows) {
      sink_->DownRows(1);
      if (!sink_->PutRow(row_, usedBytes_)) return false;
    }
    pendingDown_ = 1;
    usedBytes_ = 0;
  }
  ++rowsCounted_;
  return true;
}

// At a byte-aligned row start: consumes rows that match the coded blank-row
// image. Returns -1 when the input ended, else the number of rows skipped.
int G3Decoder::SkipBlankRows(uint32_t& rowsLeft) {
  const uint8_t* image = options_->blankRow;
  int length = options_->blankLength;
  // A last byte with this many leading zeros still completes the EOL.
  int fillZeros = 11 - std::countr_zero(static_cast<unsigned>(image[length - 2]) | 0x100u);
  int skipped = 0;
  while (rowsLeft > 0 && nbits_ % 8 == 0) {
    uint8_t b;
    if (!PeekByte(0, b)) return skipped == 0 ? -1 : skipped;
    int i = 0;
    while (i < length - 1 && PeekByte(i, b) && b == image[i]) ++i;
    if (i < length - 1 || !PeekByte(i, b)) break;
    if (b == image[length - 1]) {
      DropBytes(length);
    } else if (b != 0 && std::countl_zero(static_cast<unsigned>(b)) - 24 < fillZeros) {
      break;
    } else {
      DropBytes(length - 1);  // an EOL with more fill: up to its final 1 bit
      if (SkipFill() == G3_END) {
        ++skipped;
        --rowsLeft;
        return -1 - skipped;
      }
    }
    ++skipped;
    --rowsLeft;
  }
  return skipped;
}

// --- DCE variant --------------------------------------------------------------
//
// After the header the data are records: a 2-byte little-endian length and
// that many bytes holding one coded row (an EOL inside is allowed, the end of
// the record ends the row in any case). The record of a blank row followed by
// the header again separates pages. Records are read in place; nothing in the
// buffer is changed.

// At a record boundary. Returns 1 with the record's data opened for
// decoding, 0 at a page separator, -1 at the end of the input, 2 when a blank
// record was skipped.
int G3Decoder::DceRecordStart(uint32_t& rowsLeft) {
  uint8_t b[8];
  int have = 0;
  while (have < 8 && PeekByte(have, b[have])) ++have;
  if (have < 2) return -1;
  if (have == 8 && std::memcmp(b, kG3DceSeparator, 8) == 0) {
    DropBytes(8);
    return 0;
  }
  if (have >= 5 && std::memcmp(b, kG3DceBlankRecord, 5) == 0) {
    DropBytes(5);
    pendingDown_ += options_->doubleRows ? 2 : 1;
    ++rowsCounted_;
    --rowsLeft;
    return 2;
  }
  uint32_t length = b[0] | static_cast<uint32_t>(b[1]) << 8;
  DropBytes(2);
  // Bytes already in the accumulator belong to the record first.
  uint32_t held = static_cast<uint32_t>(nbits_ / 8);
  if (held >= length) {
    acc_ &= length == 0 ? 0 : ~0ULL << (64 - 8 * length);
    nbits_ = static_cast<int>(8 * length);
    length = 0;
  } else {
    length -= held;
  }
  limited_ = true;
  limitLeft_ = length;
  if (static_cast<uint32_t>(e_ - p_) > limitLeft_) e_ = p_ + limitLeft_;
  limitLeft_ -= static_cast<uint32_t>(e_ - p_);
  return 1;
}

// Leaves the record: its undecoded rest is skipped.
void G3Decoder::DceRecordEnd() {
  uint32_t rest = limitLeft_;
  p_ = e_;
  limited_ = false;
  acc_ = 0;
  nbits_ = 0;
  source_->next = p_;
  while (rest > 0) {
    if (source_->next == source_->end && !source_->Refill()) break;
    uint32_t n = static_cast<uint32_t>(source_->end - source_->next);
    if (n > rest) n = rest;
    source_->next += n;
    rest -= n;
  }
  p_ = source_->next;
  e_ = source_->end;
}

// --- Page -------------------------------------------------------------------

G3End G3Decoder::DecodePage(G3Source& source, G3Sink& sink, const G3Options& options,
                            uint32_t& rowsLeft) {
  source_ = &source;
  sink_ = &sink;
  options_ = &options;
  map_ = options.lsbFirst ? kG3ReverseBits.data() : kG3SameBits.data();
  p_ = source.next;
  e_ = source.end;
  limited_ = false;
  rowBits_ = 8u * (options.rowBytes < kRowBufferSize ? options.rowBytes : kRowBufferSize);
  std::memset(edges_, 0, sizeof edges_);
  usedBytes_ = 0;
  position_ = 0;
  runs_ = 0;
  rowsCounted_ = 0;
  pendingDown_ = 0;

  // Black is painted for the runs of the black code, or of the white code in
  // an inverted image; a blank-row image is white only in a normal one.
  const bool paintWhiteCode = options.inverted;
  const bool blankSkip = options.blankLength >= 2 && !options.inverted && !options.dce;
  int emptyEols = 0;
  G3End result = G3End::InputEnd;
  bool inRecord = false;
  uint32_t recordFirstRow = 0;

  for (;;) {
    if (runs_ == 0) {
      if (rowsLeft == 0) {
        if (inRecord) DceRecordEnd();
        result = G3End::RowsDone;
        break;
      }
      if (inRecord) {
        // further rows inside a record are decoded as they come
      } else if (options.dce) {
        int r = DceRecordStart(rowsLeft);
        if (r < 0) break;
        if (r == 0) {
          result = G3End::Separator;
          break;
        }
        if (r == 2) {
          emptyEols = 0;
          continue;
        }
        inRecord = true;
        recordFirstRow = rowsCounted_;
      } else if (blankSkip && nbits_ % 8 == 0) {
        int skipped = SkipBlankRows(rowsLeft);
        if (skipped != 0) {
          bool ended = skipped < 0;
          if (ended) skipped = -1 - skipped;
          if (skipped > 0) {
            pendingDown_ += skipped * (options.doubleRows ? 2 : 1);
            rowsCounted_ += static_cast<uint32_t>(skipped);
            emptyEols = 0;
          }
          if (ended) break;
          continue;
        }
      }
    }

    FastRuns(paintWhiteCode);
    bool whiteCode = (runs_ & 1) == 0;
    uint32_t run = whiteCode ? WhiteRun() : BlackRun();
    if (run < G3_END) {
      if (whiteCode == paintWhiteCode) PaintBlack(position_, run);
      position_ += run;
      if (position_ > rowBits_) position_ = rowBits_;
      ++runs_;
      continue;
    }

    if (run == G3_EOL) {
      if (runs_ > 0) {
        if (!EmitRow()) return G3End::Failed;
        --rowsLeft;
        emptyEols = 0;
      } else if (rowsCounted_ > 0 && ++emptyEols >= kRtcEmptyEols) {
        result = G3End::Rtc;
        break;
      }
      position_ = 0;
      runs_ = 0;
      continue;
    }

    if (run == G3_INVALID && !options.resync && !inRecord) {
      if (rowsLeft > 1) {
        source.next = p_;
        return G3End::Invalid;
      }
      // A damaged last row: keep what was decoded of it and end the page.
      if (runs_ > 0) {
        if (!EmitRow()) return G3End::Failed;
        --rowsLeft;
      }
      result = G3End::RowsDone;
      break;
    }

    if (run == G3_INVALID && !inRecord) {
      // Drop the damaged row and continue behind the next EOL.
      ClearEdges();
      usedBytes_ = 0;
      position_ = 0;
      runs_ = 0;
      if (!Resync()) break;
      continue;
    }

    // The end of the input, of a strip, or of a DCE record (an invalid code
    // inside a record also ends it): the row so far is complete.
    if (runs_ > 0) {
      if (!EmitRow()) return G3End::Failed;
      --rowsLeft;
      emptyEols = 0;
    }
    position_ = 0;
    runs_ = 0;
    if (inRecord) {
      // A record that held no complete row still stands for one (white) row.
      if (rowsCounted_ == recordFirstRow) {
        if (!EmitRow()) return G3End::Failed;
        --rowsLeft;
      }
      DceRecordEnd();
      inRecord = false;
      continue;
    }
    source.next = p_;
    if (!source.NextSegment()) break;
    p_ = source.next;
    e_ = source.end;
    Reset();
  }

  FlushDown();
  source.next = p_;
  return result;
}

// The span check that decides how a primitive addresses the page, and raster
// rows: PutRaster and MirrorRow.
#include <algorithm>
#include <cstring>

#include <immintrin.h>

#include "driver/messages.h"
#include "page/bit_order.h"
#include "page/draw_context.h"
#include "page/page.h"
#include "platform/cpu.h"

namespace {

// Reverses the bit order of a byte.
struct ReverseTable {
  uint8_t v[256];
  constexpr ReverseTable() : v() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      v[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr ReverseTable kReverse;

bool Inside(int32_t v, int32_t limit) { return v >= 0 && v < limit; }

uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

void StoreBigEndian64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// OrShifted 64 bytes at a time: page byte j gets source byte j moved right
// and the pixels that source byte j - 1 spills, both from 16-bit shifts
// whose bits from the wrong byte are masked off. The row's last block is
// loaded and stored under byte masks, so nothing outside the source row and
// dst[0 .. count] is touched.
[[gnu::target("avx512f,avx512bw")]] void OrShiftedWide(uint8_t* dst, const uint8_t* src, int32_t count, int s) {
  const int32_t total = s == 0 ? count : count + 1;
  const __m512i keep = _mm512_set1_epi8(static_cast<char>(0xFF >> s));
  const __m128i right = _mm_cvtsi32_si128(s);
  const __m128i left = _mm_cvtsi32_si128(8 - s);
  auto upTo = [](int32_t n) { return n >= 64 ? ~0ull : n <= 0 ? 0ull : (1ull << n) - 1; };
  // Quadwords 6 and 7 of the block before, then 0 to 5 of this one.
  const __m512i lanesBefore = _mm512_set_epi64(5, 4, 3, 2, 1, 0, 15, 14);
  __m512i previous = _mm512_setzero_si512();  // the block before; before the row, white
  for (int32_t j = 0; j < total; j += 64) {
    const __m512i a = _mm512_maskz_loadu_epi8(upTo(count - j), src + j);
    __m512i moved = a;
    if (s != 0) {
      // Bytes j - 1 .. j + 62 of the source: the block moved up one byte,
      // with the last byte of the block before at the bottom.
      const __m512i b = _mm512_alignr_epi8(a, _mm512_permutex2var_epi64(a, lanesBefore, previous), 15);
      moved = _mm512_ternarylogic_epi64(_mm512_srl_epi16(a, right), _mm512_sll_epi16(b, left), keep, 0xE4);
      previous = a;
    }
    const __mmask64 out = upTo(total - j);
    const __m512i d = _mm512_maskz_loadu_epi8(out, dst + j);
    _mm512_mask_storeu_epi8(dst + j, out, _mm512_or_si512(d, moved));
  }
}

bool gWideRasterOr = platform::Cpu().Avx512Bytes();
const bool gWideRasterOrAvailable = gWideRasterOr;

// ORs count source bytes into dst, moved s (0..7) pixels right: source byte i
// lands on dst[i] and, when s is not 0, spills into dst[i + 1]. Eight bytes
// at a time; white words are passed over without touching dst.
void OrShifted(uint8_t* dst, const uint8_t* src, int32_t count, int s) {
  if (gWideRasterOr) {
    OrShiftedWide(dst, src, count, s);
    return;
  }
  int32_t i = 0;
  if (s == 0) {
    for (; i + 8 <= count; i += 8) {
      uint64_t w;
      std::memcpy(&w, src + i, 8);
      if (w == 0) continue;
      uint64_t d;
      std::memcpy(&d, dst + i, 8);
      d |= w;
      std::memcpy(dst + i, &d, 8);
    }
    for (; i < count; ++i) dst[i] |= src[i];
    return;
  }
  for (; i + 8 <= count; i += 8) {
    const uint64_t w = LoadBigEndian64(src + i);
    if (w == 0) continue;
    StoreBigEndian64(dst + i, LoadBigEndian64(dst + i) | (w >> s));
    dst[i + 8] |= static_cast<uint8_t>(w << (8 - s));
  }
  for (; i < count; ++i) {
    uint8_t b = src[i];
    if (b == 0) continue;
    dst[i] |= static_cast<uint8_t>(b >> s);
    dst[i + 1] |= static_cast<uint8_t>(b << (8 - s));
  }
}

// ORs count bytes of a row into page row y0 from column start on, as the
// page's span check allows; false when the row cannot be reached.
bool OrRowAt(Page& page, const uint8_t* bytes, int32_t count, int32_t start, int32_t y0) {
  bool ok = true;
  int span = page.SpanCheckAt(start, y0, 8 * count, 1);
  if (span == Page::SPAN_PARTIAL) {
    // A row that starts left of the page (a negative left offset
    // registration): the columns on the page are drawn.
    uint8_t* row = page.RowAddressAt(0, y0);
    if (row == nullptr) {
      ok = false;
    } else {
      // Source byte i covers page bytes base + i and, when s is not 0,
      // base + i + 1. Bytes lo..hi-1 land wholly on the row and are ORed
      // a word at a time; only the two bytes at the edges are clipped.
      int32_t base = start >= 0 ? start / 8 : -((7 - start) / 8);
      int s = start - 8 * base;
      int32_t lo = std::max(0, -base);
      int32_t hi = std::min(count, page.rowBytes - base - (s != 0 ? 1 : 0));
      if (lo < hi) OrShifted(row + base + lo, bytes + lo, hi - lo, s);
      // ORing a byte twice changes nothing, so the edge bytes need no care
      // about overlapping the middle.
      for (int32_t i : {lo - 1, hi}) {
        if (i < 0 || i >= count) continue;
        uint8_t b = bytes[i];
        int32_t index = base + i;
        if (index >= 0 && index < page.rowBytes) row[index] |= static_cast<uint8_t>(b >> s);
        if (s != 0 && index + 1 >= 0 && index + 1 < page.rowBytes) row[index + 1] |= static_cast<uint8_t>(b << (8 - s));
      }
    }
  } else if (span == Page::SPAN_DIRECT || span == Page::SPAN_PER_ROW) {
    uint8_t* p = page.RowAddressAt(start, y0);
    if (p == nullptr) {
      ok = false;
    } else {
      OrShifted(p, bytes, count, start & 7);
    }
  }
  return ok;
}

}  // namespace

void OrRowBytes(uint8_t* dst, const uint8_t* src, int32_t count) { OrShifted(dst, src, count, 0); }

bool UseWideRasterOr(bool on) {
  gWideRasterOr = on && gWideRasterOrAvailable;
  return gWideRasterOrAvailable;
}

bool Page::PutRasterUpright(const uint8_t* bytes, uint16_t n, int32_t x0, int32_t y0) {
  int32_t count = n;
  const int32_t room = std::max(pageWidth - x0, 0);
  if (8 * count > room) count = room / 8;
  return count <= 0 || OrRowAt(*this, bytes, count, x0, y0);
}

int Page::SpanCheck(int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return SPAN_NONE;
  return SpanCheckAt(RoundDiv(X, unitsPerDot), RoundDiv(Y, unitsPerDot), dx, dy);
}

int Page::SpanCheckAt(int32_t x0, int32_t y0, int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return SPAN_NONE;
  int32_t x1 = x0 + (dx > 0 ? dx - 1 : dx + 1);
  int32_t y1 = y0 + (dy > 0 ? dy - 1 : dy + 1);
  bool xIn0 = Inside(x0, pageWidth), xIn1 = Inside(x1, pageWidth);
  bool yIn0 = Inside(y0, pageRows), yIn1 = Inside(y1, pageRows);
  if (xIn0 && xIn1 && yIn0 && yIn1) {
    if (IsFlat()) return SPAN_DIRECT;
    int32_t f0 = y0 / frameRows;
    int32_t f1 = y1 / frameRows;
    if (f0 == f1) return SPAN_DIRECT;
    if (f0 == currentFrame && f1 == currentFrame + 1) {
      flags |= PG_DIRTY_A | PG_DIRTY_B;
      return SPAN_DIRECT;
    }
    return SPAN_PER_ROW;
  }
  if ((!xIn0 && !xIn1) || (!yIn0 && !yIn1)) return SPAN_NONE;
  return SPAN_PARTIAL;
}

bool Page::MirrorRow(uint8_t* bytes, uint16_t n) {
  if (environment->direction < 2) return false;
  for (uint16_t i = 0, j = n; i < j;) {
    --j;
    uint8_t a = kReverse.v[bytes[i]];
    bytes[i] = kReverse.v[bytes[j]];
    bytes[j] = a;
    ++i;
  }
  return true;
}

namespace {

// The turned raster rows held for gTurnedRowsPage, in up to eight groups on
// one page row. The rows of a group start at the same byte of the page's
// flat image, each with its column's bit; the groups lie in consecutive
// bytes, rising or falling (step), as the columns of a landscape graphic
// follow each other. Every row is white beyond its length up to the
// longest one.
constexpr uint32_t kTurnedRowBytes = 1024;
constexpr uint32_t kTurnedGroups = 8;
struct TurnedRows {
  uint32_t groups = 0;
  uint32_t row = 0;       // the page row the rows start on
  int32_t firstByte = 0;  // the byte of group 0 in that row
  int32_t step = 0;       // from one group's byte to the next: 1 or -1 (0 with one group)
  int32_t bytes = 0;
  uint8_t count[kTurnedGroups] = {};
  uint8_t masks[kTurnedGroups][8] = {};
  uint8_t rows[8 * kTurnedGroups][kTurnedRowBytes];  // group g's row r at 8 * g + r
} gTurned;

// How a group's transposed pixels (bit 7 - r of each byte: its row r) become
// page bytes: as they are shifted right when the rows' columns run left to
// right from some bit (rows turned a quarter to the left), reversed and
// shifted left when they run right to left (a quarter to the right), and
// through a table of the rows' bits otherwise.
struct GroupColumns {
  enum Kind : uint8_t { kShift, kReverse, kTable } kind = kTable;
  uint8_t shift = 0;
  uint8_t table[256];

  void Prepare(const uint8_t* masks, uint32_t count) {
    const uint32_t first = static_cast<uint32_t>(__builtin_clz(uint32_t{masks[0]}) - 24);
    // A mask past the byte's end is 0 (or above 0xFF) and matches no row.
    bool right = true, left = true;
    for (uint32_t r = 0; r < count; ++r) {
      right = right && masks[r] == (0x80u >> (first + r));
      left = left && masks[r] == (static_cast<uint32_t>(masks[0]) << r);
    }
    if (right) {
      kind = kShift;
      shift = static_cast<uint8_t>(first);
      return;
    }
    if (left) {
      kind = kReverse;
      shift = static_cast<uint8_t>(__builtin_ctz(masks[0]));
      return;
    }
    kind = kTable;
    table[0] = 0;
    for (uint32_t v = 1; v < 256; ++v) {
      const uint32_t row = 7 - static_cast<uint32_t>(__builtin_ctz(v));
      table[v] = static_cast<uint8_t>(table[v & (v - 1)] | (row < count ? masks[row] : 0));
    }
  }

  // The page bytes of the eight page rows (byte j from the top: row j).
  uint64_t Apply(uint64_t pixels) const {
    // Shifted as a word: the bits that would cross into the next byte are
    // those of rows past the group's count, which are white.
    switch (kind) {
      case kShift: return pixels >> shift;
      case kReverse: return ReverseByteBits(pixels) << shift;
      default: break;
    }
    uint64_t out = 0;
    for (int32_t j = 0; j < 8; ++j) out |= uint64_t{table[(pixels >> (56 - 8 * j)) & 0xFF]} << (56 - 8 * j);
    return out;
  }
};

// Whether the groups' blocks are gathered and turned eight bytes of their
// rows at a time: the eight rows' words by one gather, their bytes regrouped
// by column byte, and each 8 x 8 block turned by a Galois-field affine
// transform with the rows as its matrix.
bool gVectorTurn = platform::Cpu().Avx512Bytes() && platform::Cpu().avx512vbmi && platform::Cpu().gfni;
const bool gVectorTurnAvailable = gVectorTurn;

// TransposeBits8 of the blocks of group g at bytes k .. k + 7 of its rows
// (k + 8 within the rows), block j in out[j]; rows past the group's count
// are white.
[[gnu::target("avx512f,avx512bw,avx512vbmi,gfni")]] void TurnEight(uint32_t g, int32_t k, uint64_t* out) {
  const __mmask8 rows = static_cast<__mmask8>((1u << gTurned.count[g]) - 1u);
  const __m512i offsets = _mm512_set_epi64(7 * kTurnedRowBytes, 6 * kTurnedRowBytes, 5 * kTurnedRowBytes,
                                           4 * kTurnedRowBytes, 3 * kTurnedRowBytes, 2 * kTurnedRowBytes,
                                           kTurnedRowBytes, 0);
  // Word r: bytes k .. k + 7 of row r.
  const __m512i words = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), rows, offsets, &gTurned.rows[8 * g][k], 1);
  // Word j: byte k + j of each row, row r in byte r.
  alignas(64) static constexpr uint8_t kByColumn[64] = {
      0, 8,  16, 24, 32, 40, 48, 56, 1, 9,  17, 25, 33, 41, 49, 57, 2, 10, 18, 26, 34, 42,
      50, 58, 3, 11, 19, 27, 35, 43, 51, 59, 4, 12, 20, 28, 36, 44, 52, 60, 5, 13, 21, 29,
      37, 45, 53, 61, 6, 14, 22, 30, 38, 46, 54, 62, 7, 15, 23, 31, 39, 47, 55, 63};
  const __m512i blocks = _mm512_maskz_permutexvar_epi8(~0ull, _mm512_load_si512(kByColumn), words);
  // With the block as the matrix and the bytes 1, 2, 4 .. 128 as the vectors,
  // bit c of result byte i is bit i of block byte 7 - c: the block turned.
  const __m512i turned = _mm512_gf2p8affine_epi64_epi8(_mm512_set1_epi64(0x8040201008040201ll), blocks, 0);
  _mm512_storeu_si512(out, turned);
}

}  // namespace

bool UseVectorTurnedRows(bool on) {
  gVectorTurn = on && gVectorTurnAvailable;
  return gVectorTurnAvailable;
}

Page* gTurnedRowsPage = nullptr;

void Page::ForgetTurnedRows() {
  if (gTurnedRowsPage == this) gTurnedRowsPage = nullptr;
  if (gHeldColumnsPage == this) gHeldColumnsPage = nullptr;
}

void Page::DrawTurnedRows() {
  if (gTurnedRowsPage != this) return;
  gTurnedRowsPage = nullptr;
  const uint32_t groups = gTurned.groups;
  const int32_t base = gTurned.step < 0 ? gTurned.firstByte - static_cast<int32_t>(groups - 1) : gTurned.firstByte;
  GroupColumns columns[kTurnedGroups];
  uint32_t slot[kTurnedGroups];
  for (uint32_t g = 0; g < groups; ++g) {
    columns[g].Prepare(gTurned.masks[g], gTurned.count[g]);
    slot[g] = static_cast<uint32_t>(gTurned.firstByte + static_cast<int32_t>(g) * gTurned.step - base);
  }
  // Pixel i of each row lies i page rows up from the first: eight pixels of
  // a group's rows at a time are transposed, so that each of eight page rows
  // gets one byte from it, and the groups' bytes of a page row go in as one
  // word when the row has eight bytes from the first group's on.
  uint8_t* const first = flatImage + static_cast<size_t>(gTurned.row) * rowBytes + base;
  const bool words = base + 8 <= static_cast<int32_t>(rowBytes);
  alignas(64) uint64_t turned[kTurnedGroups][8];
  for (int32_t k = 0; k < gTurned.bytes; ++k) {
    if (gVectorTurn && k % 8 == 0)
      for (uint32_t g = 0; g < groups; ++g) TurnEight(g, k, turned[g]);
    alignas(8) uint8_t out[8][8] = {};
    uint64_t any = 0;
    for (uint32_t g = 0; g < groups; ++g) {
      const uint64_t pixels =
          gVectorTurn ? turned[g][k % 8]
                      : TransposeBits8(GatherRowBytes(&gTurned.rows[8 * g][k], kTurnedRowBytes, gTurned.count[g]));
      if (pixels == 0) continue;
      const uint64_t set = columns[g].Apply(pixels);
      any |= set;
      for (int32_t j = 0; j < 8; ++j) out[j][slot[g]] = static_cast<uint8_t>(set >> (56 - 8 * j));
    }
    if (any == 0) continue;
    for (int32_t j = 0; j < 8; ++j) {
      uint64_t word;
      std::memcpy(&word, out[j], 8);
      if (word == 0) continue;
      uint8_t* p = first - static_cast<ptrdiff_t>(8 * k + j) * rowBytes;
      if (words) {
        uint64_t old;
        std::memcpy(&old, p, 8);
        old |= word;
        std::memcpy(p, &old, 8);
      } else {
        for (uint32_t b = 0; b < groups; ++b) p[b] |= out[j][b];
      }
    }
  }
}

bool Page::PutRaster(const uint8_t* bytes, uint16_t n) {
  if (!PushCursor()) return false;
  int32_t u = unitsPerDot;
  X += registrationX * u;
  Y += registrationY * u;
  int32_t x0 = RoundDiv(X, u);
  int32_t y0 = RoundDiv(Y, u);
  int32_t count = n;
  int32_t bits = 8 * count;
  uint8_t d = environment->direction;
  // Clip the row's far end to the page; for directions 2 and 3 the far end is
  // the start of the mirrored row.
  int32_t room;
  switch (d) {
    case 0: room = pageWidth - x0; break;
    case 1: room = y0; break;
    case 2: room = x0; break;
    default: room = pageRows - 1 - y0; break;
  }
  if (room < 0) room = 0;
  if (bits > room) {
    if (d < 2) {
      count = room / 8;
    } else {
      int32_t drop = (bits - room + 7) / 8;
      if (drop > count) drop = count;
      bytes += drop;
      count -= drop;
    }
    bits = 8 * count;
  }
  bool ok = true;
  if (bits > 0 && (d == 0 || d == 2)) {
    // The cursor in dots is worked out once: each rounding is a division.
    if (d == 2) X -= bits * u;
    const int32_t start = d == 2 ? RoundDiv(X, u) : x0;
    ok = OrRowAt(*this, bytes, count, start, y0);
  } else if (bits > 0) {
    if (d == 3) Y += bits * u;
    int span = SpanCheck(1, -bits);
    if (span == SPAN_DIRECT || span == SPAN_PER_ROW) {
      const int32_t column = RoundDiv(X, u);
      uint8_t mask = static_cast<uint8_t>(0x80 >> (column & 7));
      if (span == SPAN_DIRECT && IsFlat() && count <= static_cast<int32_t>(kTurnedRowBytes)) {
        // Held with the rows before it when it starts on the same page row,
        // in the byte of their last group or in the next byte along (up to
        // eight groups); the rows held otherwise go in first. A row in a
        // column that already has one (a raster reduced across) is ORed
        // into that one.
        const uint32_t row = static_cast<uint32_t>(RoundDiv(Y, u));
        const int32_t byte = column / 8;
        uint32_t group = kTurnedGroups;
        if (gTurnedRowsPage == this && gTurned.row == row) {
          const uint32_t last = gTurned.groups - 1;
          const int32_t lastByte = gTurned.firstByte + static_cast<int32_t>(last) * gTurned.step;
          if (byte == lastByte) {
            group = last;
          } else if (gTurned.groups < kTurnedGroups && (byte - lastByte == gTurned.step ||
                                                        (gTurned.step == 0 && (byte - lastByte == 1 || byte - lastByte == -1)))) {
            gTurned.step = byte - lastByte;
            group = gTurned.groups++;
            gTurned.count[group] = 0;
          }
        }
        if (group == kTurnedGroups) {
          if (gTurnedRowsPage != nullptr) gTurnedRowsPage->DrawTurnedRows();
          // The row address clears a stale image and marks the page.
          ok = RowAddress() != nullptr;
          gTurned.groups = 1;
          gTurned.row = row;
          gTurned.firstByte = byte;
          gTurned.step = 0;
          gTurned.bytes = 0;
          gTurned.count[0] = 0;
          group = 0;
        }
        if (ok) {
          // A longer row lengthens the ones before it with white.
          if (count > gTurned.bytes) {
            for (uint32_t g = 0; g <= group; ++g)
              for (uint32_t k = 0; k < gTurned.count[g]; ++k)
                std::memset(gTurned.rows[8 * g + k] + gTurned.bytes, 0, static_cast<size_t>(count - gTurned.bytes));
            gTurned.bytes = count;
          }
          uint32_t r = 0;
          while (r < gTurned.count[group] && gTurned.masks[group][r] != mask) ++r;
          uint8_t* const held = gTurned.rows[8 * group + r];
          if (r < gTurned.count[group]) {
            OrRowBytes(held, bytes, count);
          } else {
            // A mask is one bit of the byte: a group has at most eight.
            ++gTurned.count[group];
            gTurned.masks[group][r] = mask;
            std::memcpy(held, bytes, static_cast<size_t>(count));
            std::memset(held + count, 0, static_cast<size_t>(gTurned.bytes - count));
          }
          gTurnedRowsPage = this;
        }
      } else if (span == SPAN_DIRECT) {
        // Pixel i of the row goes i page rows up from the first: only the
        // black ones are visited, a byte at a time.
        uint8_t* p = RowAddress();
        ok = p != nullptr;
        for (int32_t k = 0; ok && k < bits / 8; ++k) {
          for (uint32_t b = bytes[k]; b != 0; b &= b - 1) {
            const int32_t i = 8 * k + 7 - __builtin_ctz(b);
            p[-static_cast<ptrdiff_t>(i) * rowBytes] |= mask;
          }
        }
      } else {
        // Across frames every row is found on its own.
        for (int32_t i = 0; i < bits; ++i) {
          uint8_t* p = RowAddress();
          if (p == nullptr) {
            ok = false;
            break;
          }
          Y -= u;
          if (bytes[i >> 3] & (0x80 >> (i & 7))) *p |= mask;
        }
      }
    }
  }
  PopCursor();
  return ok;
}

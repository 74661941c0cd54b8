// Filled rectangles: FillRect in every fill kind, its row worker FillRows and
// the HP-GL/2 rectangle, plus the pattern set-up shared with characters.
#include <algorithm>
#include <bit>
#include <cstring>

#include "fonts/pattern_store.h"
#include "input/reader.h"
#include "page/draw_context.h"
#include "page/page.h"
#include "page/set_bytes.h"
#include "pcl/pcl_state.h"

BlitContext gBlit;
Page* gHeldColumnsPage = nullptr;

namespace {

// HP-GL/2 rectangles within one or two byte columns of a page turned a quarter,
// held to be filled together: there the row spans of a fill or a line
// become columns, eight of which share each byte and sixty-four each word
// of eight bytes, and each page row they cross is then read and written
// once for all of them instead of once for each. They share the fill
// (black, white or a resident pattern, cleared first or not) and the
// pattern's reference point and lie in at most eight neighbouring byte
// columns. For each byte column held the pattern's byte of every tile row
// is kept.
struct HeldColumns {
  static constexpr uint32_t kMaxPatternRows = 64;
  // Shorter rectangles (the dots of short vectors) cost more to hold than
  // they save.
  static constexpr int32_t kMinRows = 8;
  static constexpr uint32_t kMaxColumns = 64;
  static constexpr int32_t kWindowBytes = 8;
  // Byte columns are kept by their place from the first one held, up to a
  // window's width less one either side of it.
  static constexpr int32_t kSlots = 2 * kWindowBytes - 1;
  static constexpr int32_t kFirstSlot = kWindowBytes - 1;
  // The rectangle before: held columns, or the one filled last.
  const Page* page = nullptr;
  int kind = 0;
  int op = OP_PAINT;
  bool erase = false;
  int32_t byte = 0;
  int32_t refX = 0, refY = 0;
  uint32_t patRows = 1;
  // The byte columns held, lowByte..highByte; each by its slot (its place
  // from firstByte, plus kFirstSlot) with its columns and pattern bytes.
  int32_t firstByte = 0, lowByte = 0, highByte = 0;
  uint8_t usedMasks[kSlots] = {};
  uint8_t pattern[kSlots][kMaxPatternRows] = {};
  uint32_t count = 0;
  int32_t bytes[kMaxColumns] = {};
  uint16_t masks[kMaxColumns] = {};  // the first byte's columns, the second's above them
  int32_t tops[kMaxColumns] = {};
  int32_t bottoms[kMaxColumns] = {};  // exclusive
};
HeldColumns gHeld;

// Floor modulo: the tile position of an offset from the reference point,
// continuous on both sides of it.
uint32_t TileMod(int32_t o, uint32_t m) {
  // C++ remainders take the sign of the dividend, so negative offsets need a correction: o = -3
  // with m = 8 gives -3, then 5.
  int32_t r = o % static_cast<int32_t>(m);
  return static_cast<uint32_t>(r < 0 ? r + static_cast<int32_t>(m) : r);
}

bool PatternBytesBlank(const uint8_t* p, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Moves patRow on from the row just filled: to the next one, after the
// last (of patRows) to the first, and with skipBlank past the all-zero rows
// up to the last. Returns the page rows that covers. The count comes as a
// value: the caller's stores into the page could otherwise be taken to
// change gBlit.
inline uint32_t NextPatternRow(uint32_t& patRow, uint32_t patRows, bool skipBlank) {
  uint32_t step = 1;
  if (++patRow >= patRows) {
    patRow = 0;
    return step;
  }
  if (!skipBlank) return step;
  const uint8_t* const bits = gBlit.patBits;
  const uint32_t width = gBlit.patWidth;
  while (patRow < patRows && PatternBytesBlank(bits + static_cast<size_t>(patRow) * width, width)) {
    ++patRow;
    ++step;
  }
  if (patRow >= patRows) patRow = 0;
  return step;
}

// ORs bytes p[0..n) with the pattern row pat of width bytes from column col
// on, wrapping at the row's end. Returns the column after the last.
uint32_t OrPatternBytes(uint8_t* p, int32_t n, const uint8_t* pat, uint32_t width, uint32_t col) {
  while (n > 0) {
    const int32_t chunk = std::min<int32_t>(n, static_cast<int32_t>(width - col));
    for (int32_t i = 0; i < chunk; ++i) p[i] |= pat[col + static_cast<uint32_t>(i)];
    p += chunk;
    n -= chunk;
    col += static_cast<uint32_t>(chunk);
    if (col == width) col = 0;
  }
  return col;
}

// The same, the bytes set to the pattern's instead of ORed with them.
uint32_t CopyPatternBytes(uint8_t* p, int32_t n, const uint8_t* pat, uint32_t width, uint32_t col) {
  while (n > 0) {
    const int32_t chunk = std::min<int32_t>(n, static_cast<int32_t>(width - col));
    std::memcpy(p, pat + col, static_cast<size_t>(chunk));
    p += chunk;
    n -= chunk;
    col += static_cast<uint32_t>(chunk);
    if (col == width) col = 0;
  }
  return col;
}

// White or black rows of a rectangle: the partial bytes at either end
// cleared or set through their masks, the whole bytes between set.
template <bool kErase>
void PaintRows(uint8_t* d, size_t rowBytes, int32_t rows, uint8_t left, int32_t n, uint8_t right) {
  for (int32_t r = 0;; ++r) {
    uint8_t* p = d;
    if (left != 0) {
      *p = static_cast<uint8_t>(kErase ? *p & ~left : *p | left);
      ++p;
    }
    if (n >= 0) {
      SetBytes(p, n, kErase ? 0x00 : 0xFF);
      p += n;
      if (right != 0) *p = static_cast<uint8_t>(kErase ? *p & ~right : *p | right);
    }
    if (r + 1 >= rows) return;
    d += rowBytes;
  }
}

// One row of a patterned rectangle: the left partial byte, the whole bytes
// and the right partial byte ORed with the pattern row pat from column col
// on; with kErase the bits in the rectangle are cleared first, as a white
// fill before the pattern would clear them. Returns the column after the row.
template <bool kErase>
inline uint32_t PatternRow(uint8_t* p, uint8_t left, int32_t n, uint8_t right, const uint8_t* pat, uint32_t width,
                           uint32_t col) {
  const auto put = [](uint8_t& byte, uint8_t mask, uint8_t bits) {
    byte = static_cast<uint8_t>(kErase ? (byte & ~mask) | (bits & mask) : byte | (bits & mask));
  };
  if (left != 0) {
    put(*p++, left, pat[col]);
    if (++col == width) col = 0;
  }
  if (n >= 0) {
    if (width == 1) {
      const uint8_t t = pat[0];
      if (kErase)
        SetBytes(p, n, t);
      else
        for (int32_t i = 0; i < n; ++i) p[i] |= t;
    } else {
      col = kErase ? CopyPatternBytes(p, n, pat, width, col) : OrPatternBytes(p, n, pat, width, col);
    }
    p += n;
    if (right != 0) put(*p, right, pat[col]);
  }
  return col;
}

// The rows of a patterned rectangle in one run of page memory from d,
// rowBytes apart. Page row r takes pattern row (patRow + r) mod patRows, so
// the rows are filled a pattern row at a time: every page row that takes
// it, patRows rows apart, with that row's bytes at hand. A pattern row of
// zeros would OR nothing and is passed over, as AdvancePatternRow(true)
// passes over it row by row, unless the rectangle is cleared first.
template <bool kErase>
void PatternRows(uint8_t* d, size_t rowBytes, int32_t rows) {
  const uint8_t left = gBlit.leftMask;
  const uint8_t right = gBlit.rightMask;
  const int32_t n = gBlit.byteCount;
  const uint8_t* const bits = gBlit.patBits;
  const uint32_t width = gBlit.patWidth;
  const uint32_t patRows = gBlit.patRows;
  const uint32_t colStart = gBlit.patColStart;
  const int32_t passes = std::min<int32_t>(rows, static_cast<int32_t>(patRows));
  const size_t stride = static_cast<size_t>(patRows) * rowBytes;
  uint32_t patRow = gBlit.patRow;
  for (int32_t j = 0; j < passes; ++j) {
    const uint8_t* pat = bits + static_cast<size_t>(patRow) * width;
    if (++patRow == patRows) patRow = 0;
    if (!kErase && PatternBytesBlank(pat, width)) continue;
    uint8_t* p = d + static_cast<size_t>(j) * rowBytes;
    const size_t count = static_cast<size_t>((rows - j - 1) / static_cast<int32_t>(patRows) + 1);
    if (width == 1 && n < 0) {
      // Within one byte (narrow bars and the edges of wide ones): one byte a row.
      const uint8_t t = static_cast<uint8_t>(left & pat[0]);
      for (size_t k = 0; k < count; ++k) {
        uint8_t& byte = p[k * stride];
        byte = static_cast<uint8_t>(kErase ? (byte & ~left) | t : byte | t);
      }
    } else if (width == 1 && n == 0) {
      // Across one byte boundary (narrow bars again): the two partial bytes.
      const uint8_t tl = static_cast<uint8_t>(left & pat[0]), tr = static_cast<uint8_t>(right & pat[0]);
      for (size_t k = 0; k < count; ++k) {
        uint8_t* q = p + k * stride;
        if (left != 0) {
          *q = static_cast<uint8_t>(kErase ? (*q & ~left) | tl : *q | tl);
          ++q;
        }
        if (right != 0) *q = static_cast<uint8_t>(kErase ? (*q & ~right) | tr : *q | tr);
      }
    } else {
      for (size_t k = 0; k < count; ++k) PatternRow<kErase>(p + k * stride, left, n, right, pat, width, colStart);
    }
  }
}

// The rows of a rectangle from d, rowBytes apart: left partial byte, whole
// bytes, right partial byte. The per-row path of FillArea gives one row at a
// time and moves on by the rowsStep this leaves: the pattern moves on by
// AdvancePatternRow's rule, passing over its rows of zeros unless the
// rectangle is cleared first. Kept inline in both of FillArea's paths: a
// call for every rectangle costs HP-GL/2 pages, which fill hundreds of
// thousands of small ones, a few percent.
[[gnu::always_inline]] inline void FillRows(uint8_t* d, size_t rowBytes, int32_t rows) {
  const uint8_t left = gBlit.leftMask;
  const uint8_t right = gBlit.rightMask;
  const int32_t n = gBlit.byteCount;
  if (gBlit.op != OP_PATTERN) {
    if (gBlit.op == OP_ERASE)
      PaintRows<true>(d, rowBytes, rows, left, n, right);
    else
      PaintRows<false>(d, rowBytes, rows, left, n, right);
    return;
  }
  const bool erase = gBlit.eraseFirst;
  if (rows > 1) {
    if (erase)
      PatternRows<true>(d, rowBytes, rows);
    else
      PatternRows<false>(d, rowBytes, rows);
    return;
  }
  const uint8_t* pat = gBlit.patBits + static_cast<size_t>(gBlit.patRow) * gBlit.patWidth;
  if (erase)
    PatternRow<true>(d, left, n, right, pat, gBlit.patWidth, gBlit.patColStart);
  else
    PatternRow<false>(d, left, n, right, pat, gBlit.patWidth, gBlit.patColStart);
  // Cleared first, the rows of zeros are filled too.
  AdvancePatternRow(!erase);
}

// Clips the run start..start+extent (negative: ending one dot before start)
// to 0..limit-1. Returns the first dot and sets the length (0 = nothing).
int32_t ClipRun(int32_t start, int32_t extent, int32_t limit, int32_t& length) {
  // With start 50 and extent -10 the run is dots 40 to 49; start itself is left out.
  int32_t lo = extent >= 0 ? start : start + extent;
  int32_t hi = extent >= 0 ? start + extent : start;
  lo = std::max(lo, 0);
  hi = std::min(hi, limit);
  length = hi > lo ? hi - lo : 0;
  return lo;
}

// The masks of a row of w dots from dot left: the partial bytes at either
// end and the whole bytes between (-1: the row lies within one byte).
[[gnu::always_inline]] inline void SetRowMasks(int32_t left, int32_t w) {
  int32_t k = left & 7;
  int32_t e = (left + w) & 7;
  int32_t m = e == 0 ? 0 : 8 - e;
  int32_t n = w / 8;
  if ((k != 0 && m != 0 && k + m <= 8) || (n == 0 && (k == 0 || m == 0))) --n;
  if (n < 0) {
    gBlit.leftMask = static_cast<uint8_t>(((0xFF << (k + m)) & 0xFF) >> k);
    gBlit.rightMask = 0;
    gBlit.byteCount = -1;
  } else {
    gBlit.leftMask = static_cast<uint8_t>(k == 0 ? 0 : 0xFF >> k);
    gBlit.byteCount = n;
    gBlit.rightMask = static_cast<uint8_t>(m == 0 ? 0 : (0xFF << m) & 0xFF);
  }
}

}  // namespace

uint16_t PrintModelFlags() {
  return gReader != nullptr ? static_cast<uint16_t>(gReader->flags & (PM_SOURCE_OPAQUE | PM_PATTERN_OPAQUE | PM_HPGL))
                            : 0;
}

int ShadingKind(uint16_t percent) {
  if (percent == 0) return 0;
  if (percent <= 2) return 3;
  if (percent <= 10) return 4;
  if (percent <= 20) return 5;
  if (percent <= 35) return 6;
  if (percent <= 55) return 7;
  if (percent <= 80) return 8;
  if (percent <= 99) return 9;
  return Page::FILL_BLACK;
}

uint16_t FillPatternId(int kind) {
  // Kinds 3 to 13 map to identifiers 60001 to 60011.
  if (kind >= 3 && kind <= 13) return static_cast<uint16_t>(kind + 59998);
  if (kind == Page::FILL_USER) return gPcl.patternId;
  return 0;
}

void SetupFill(int kind, int32_t x0, int32_t y0) {
  gBlit.rowsStep = 1;
  gBlit.patRows = 1;
  gBlit.patWidth = 1;
  gBlit.patRow = 0;
  gBlit.patCol = gBlit.patColStart = 0;
  // rowsStep is already 1 here, so erasing and solid painting visit every row; only patterns
  // change it.
  if (kind == Page::FILL_WHITE) {
    gBlit.op = OP_ERASE;
    return;
  }
  gBlit.op = OP_PAINT;
  bool patterned = (kind >= 3 && kind <= 13) || kind == Page::FILL_USER;
  // Returning here leaves OP_PAINT in force. Kinds 14 and 15 are not patterns of their own;
  // FillRect splits them beforehand.
  if (!patterned || gPatternStore == nullptr || !gPatternStore->Get(FillPatternId(kind))) return;
  const PatternEntry* entry = gPatternStore->Current();
  const uint8_t* bits = gPatternStore->CurrentBits();
  uint32_t widthBits = entry->width;
  if (bits == nullptr || widthBits / 8 == 0 || entry->height == 0) return;

  gBlit.op = OP_PATTERN;
  gBlit.patBits = bits;
  gBlit.patRows = entry->height;
  uint16_t model = PrintModelFlags();
  // FillRow does not read patMode: a pattern's white dots leave the page as it was in rectangles.
  gBlit.patMode = 1 + ((model & PM_PATTERN_OPAQUE) ? 1 : 0) + ((model & PM_SOURCE_OPAQUE) ? 2 : 0);
  // Tiles are laid from the reference point: across in whole bytes (the
  // reference column rounded down to its byte), down by rows.
  if (widthBits > 8) {
    // With a reference column of 13, rounded down to 8, x0 = 35 and a 16-dot tile, the offset 27
    // becomes 11, which is pattern byte 1.
    int32_t o = x0 - (gPcl.patternRefX - (gPcl.patternRefX & 7));
    gBlit.patColStart = TileMod(o, widthBits) / 8;
  }
  gBlit.patWidth = widthBits / 8;
  // A width that is not a multiple of 8 can give a column past the last whole byte: 20 dots make 2
  // bytes, but offset 17 gives column 2.
  if (gBlit.patColStart >= gBlit.patWidth) gBlit.patColStart = 0;
  if (gBlit.patRows > 1) gBlit.patRow = TileMod(y0 - gPcl.patternRefY, gBlit.patRows);
  gBlit.patCol = gBlit.patColStart;
}

namespace {

// Turned a quarter, horizontal and vertical hatches (and the two diagonal
// ones) change roles.
int TurnedKind(int kind, uint8_t direction) {
  return (direction & 1) != 0 && kind >= Page::FILL_HATCH1 && kind <= Page::FILL_HATCH1 + 3 ? kind ^ 1 : kind;
}

}  // namespace

void AdvancePatternRow(bool skipBlank) {
  gBlit.patCol = gBlit.patColStart;
  gBlit.rowsStep = NextPatternRow(gBlit.patRow, gBlit.patRows, skipBlank);
}

bool FillArea(Page& page, int32_t dx, int32_t dy, int kind, bool eraseFirst) {
  int32_t u = page.unitsPerDot;
  int32_t x0 = RoundDiv(page.X, u);
  int32_t y0 = RoundDiv(page.Y, u);
  int32_t w = 0;
  int32_t h = 0;
  int32_t left = ClipRun(x0, dx, page.pageWidth, w);
  int32_t top = ClipRun(y0, dy, page.pageRows, h);
  if (w == 0 || h == 0) return true;
  if (left != x0) page.X = left * u;
  if (top != y0) page.Y = top * u;
  // The clipped rectangle's first dot, left and top, is where the cursor
  // now rounds to: checked and addressed from it without dividing again.
  int span = page.SpanCheckAt(left, top, w, h);
  if (span != Page::SPAN_DIRECT && span != Page::SPAN_PER_ROW) return true;

  SetupFill(kind, left, top);
  // White and black need no clearing first; a pattern does.
  gBlit.eraseFirst = eraseFirst && gBlit.op == OP_PATTERN;
  SetRowMasks(left, w);

  if (span == Page::SPAN_DIRECT) {
    uint8_t* dst = page.RowAddressAt(left, top);
    if (dst == nullptr) return false;
    FillRows(dst, page.rowBytes, h);
    return true;
  }
  // Across frames of the page the rows are found one at a time.
  for (int32_t remaining = h; remaining > 0;) {
    uint8_t* dst = page.RowAddress();
    if (dst == nullptr) return false;
    FillRows(dst, page.rowBytes, 1);
    remaining -= static_cast<int32_t>(gBlit.rowsStep);
    page.Y += static_cast<int32_t>(gBlit.rowsStep) * u;
  }
  return true;
}

bool Page::FillRect(int32_t w, int32_t h, int kind, bool eraseFirst) {
  if (w == 0 || h == 0) return true;
  if (kind == 14) return FillRect(w, h, 10, eraseFirst) && FillRect(w, h, 11);
  if (kind == 15) return FillRect(w, h, 12, eraseFirst) && FillRect(w, h, 13);
  if (!PushCursor()) return false;
  int32_t u = unitsPerDot;
  X += registrationX * u;
  Y += registrationY * u;
  int32_t dx = 0, dy = 0;
  PageExtent(w, h, dx, dy);
  bool ok = FillArea(*this, dx, dy, TurnedKind(kind, environment->direction), eraseFirst);
  PopCursor();
  return ok;
}

namespace {

// Keeps the pattern's byte of every tile row for the byte column of slot,
// as SetupFill has set the pattern up for it.
void KeepPatternBytes(HeldColumns& c, int32_t slot) {
  for (uint32_t i = 0; i < gBlit.patRows; ++i)
    c.pattern[slot][i] = gBlit.patBits[static_cast<size_t>(i) * gBlit.patWidth + gBlit.patColStart];
}

// Marks the columns of mask in the byte columns first..last as held, and
// keeps the pattern's bytes of each byte column new to the group.
void UseSlots(HeldColumns& c, int kind, int32_t first, int32_t last, int32_t top, uint16_t mask) {
  for (int32_t b = first; b <= last; ++b, mask = static_cast<uint16_t>(mask >> 8)) {
    const int32_t slot = b - c.firstByte + HeldColumns::kFirstSlot;
    if (c.usedMasks[slot] == 0 && c.op == OP_PATTERN) {
      SetupFill(kind, 8 * b, top);
      KeepPatternBytes(c, slot);
    }
    c.usedMasks[slot] = static_cast<uint8_t>(c.usedMasks[slot] | (mask & 0xFF));
  }
}

// Holds the rectangle of left, top, w, h (within two byte columns) when the
// columns held have its fill and room for it, or when the one before it
// had the same fill in the same byte column, and returns true. Otherwise
// what is held goes in first, the fill is set up for the rectangle and
// false tells the caller to fill it at once; it is then the one before the
// next.
bool HoldColumn(Page& page, int kind, int32_t left, int32_t top, int32_t w, int32_t h, bool opaque) {
  HeldColumns& c = gHeld;
  const int32_t byte = left / 8, last = (left + w - 1) / 8;
  const uint32_t firstMask = 0xFFu >> (left & 7), lastMask = (0xFFu << (7 - ((left + w - 1) & 7))) & 0xFFu;
  const uint16_t mask = static_cast<uint16_t>(last == byte ? firstMask & lastMask : firstMask | lastMask << 8);
  const bool sameFill = c.page == &page && c.kind == kind && c.erase == opaque && c.refX == gPcl.patternRefX &&
                        c.refY == gPcl.patternRefY;
  if (sameFill && gHeldColumnsPage == &page && c.count < HeldColumns::kMaxColumns) {
    const int32_t slot = byte - c.firstByte + HeldColumns::kFirstSlot;
    const int32_t low = std::min(c.lowByte, byte), high = std::max(c.highByte, last);
    if (slot >= 0 && slot + (last - byte) < HeldColumns::kSlots && high - low < HeldColumns::kWindowBytes) {
      UseSlots(c, kind, byte, last, top, mask);
      c.lowByte = low;
      c.highByte = high;
      c.bytes[c.count] = byte;
      c.masks[c.count] = mask;
      c.tops[c.count] = top;
      c.bottoms[c.count] = top + h;
      ++c.count;
      c.byte = byte;
      return true;
    }
  }
  page.FlushTurnedRows();
  SetupFill(kind, left, top);
  const bool alike = sameFill && c.byte == byte;
  c.page = &page;
  c.kind = kind;
  c.byte = byte;
  c.erase = opaque;
  c.refX = gPcl.patternRefX;
  c.refY = gPcl.patternRefY;
  if (!alike || (gBlit.op == OP_PATTERN && gBlit.patRows > HeldColumns::kMaxPatternRows)) return false;
  // The first column marks the page as the row address would.
  if (page.HasFlag(Page::PG_STALE)) page.Clear();
  page.SetFlag(Page::PG_DIRTY, true);
  c.op = gBlit.op;
  c.patRows = gBlit.patRows;
  c.firstByte = c.lowByte = byte;
  c.highByte = last;
  std::memset(c.usedMasks, 0, sizeof c.usedMasks);
  UseSlots(c, kind, byte, last, top, mask);
  c.bytes[0] = byte;
  c.masks[0] = mask;
  c.tops[0] = top;
  c.bottoms[0] = top + h;
  c.count = 1;
  gHeldColumnsPage = &page;
  return true;
}

// The bytes of a window of held columns on a page row, read and written as
// one word: all eight, or on a page narrower than that as many as its row
// has (kBytes 0, the count in n).
template <uint32_t kBytes>
struct WindowWord {
  uint32_t n;
  uint64_t Load(const uint8_t* p) const {
    uint64_t w = 0;
    std::memcpy(&w, p, kBytes != 0 ? kBytes : n);
    return w;
  }
  void Store(uint8_t* p, uint64_t w) const { std::memcpy(p, &w, kBytes != 0 ? kBytes : n); }
};

// Fills rows page rows from p in the columns of m with the held fill; the
// tile row moves on with every row.
template <uint32_t kBytes>
void FillHeldRows(const HeldColumns& c, WindowWord<kBytes> word, uint8_t* p, size_t rowBytes, int32_t rows,
                  uint64_t m, const uint64_t* pattern, uint32_t& tileRow) {
  if (c.op == OP_PAINT) {
    for (int32_t r = 0; r < rows; ++r, p += rowBytes) word.Store(p, word.Load(p) | m);
  } else if (c.op == OP_ERASE) {
    for (int32_t r = 0; r < rows; ++r, p += rowBytes) word.Store(p, word.Load(p) & ~m);
  } else {
    const uint64_t keep = c.erase ? ~m : ~uint64_t{0};
    for (int32_t r = 0; r < rows; ++r, p += rowBytes) {
      word.Store(p, (word.Load(p) & keep) | (m & pattern[tileRow]));
      if (++tileRow == c.patRows) tileRow = 0;
    }
  }
}

// Sorts n values that mostly rise or mostly fall: those falling are turned
// round first, and an insertion sort then costs little more than a pass.
void SortMostlyOrdered(uint64_t* v, uint32_t n) {
  if (n > 1 && v[0] > v[n - 1]) std::reverse(v, v + n);
  for (uint32_t i = 1; i < n; ++i) {
    const uint64_t x = v[i];
    uint32_t j = i;
    for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
    v[j] = x;
  }
}

// Fills the held columns through the window of byte columns from first on.
template <uint32_t kBytes>
void DrawHeldWindow(const HeldColumns& c, WindowWord<kBytes> word, uint8_t* image, size_t rowBytes, int32_t first) {
  static_assert(std::endian::native == std::endian::little, "a window word holds its first byte lowest");
  // Each column's bits in the window's word, and the pattern's word for
  // every tile row.
  uint64_t columns[HeldColumns::kMaxColumns];
  for (uint32_t k = 0; k < c.count; ++k) columns[k] = static_cast<uint64_t>(c.masks[k]) << (8 * (c.bytes[k] - first));
  uint64_t pattern[HeldColumns::kMaxPatternRows] = {};
  if (c.op == OP_PATTERN) {
    for (uint32_t b = 0; b < word.n; ++b) {
      const int32_t slot = first + static_cast<int32_t>(b) - c.firstByte + HeldColumns::kFirstSlot;
      if (slot < 0 || slot >= HeldColumns::kSlots || c.usedMasks[slot] == 0) continue;
      for (uint32_t i = 0; i < c.patRows; ++i) pattern[i] |= static_cast<uint64_t>(c.pattern[slot][i]) << (8 * b);
    }
  }
  // The rows where a rectangle starts or ends, in order, each with the
  // rectangle and which of the two: between two of them the same columns
  // are filled, those with more rectangles started above than ended. The
  // columns of a fill come in order, so where they start, and where they
  // end, mostly rise or fall with them: each list is sorted on its own,
  // cheaply, and the two are merged.
  uint64_t starts[HeldColumns::kMaxColumns], ends[HeldColumns::kMaxColumns];
  for (uint32_t k = 0; k < c.count; ++k) {
    starts[k] = static_cast<uint64_t>(c.tops[k]) << 8 | k << 1;
    ends[k] = static_cast<uint64_t>(c.bottoms[k]) << 8 | k << 1 | 1u;
  }
  SortMostlyOrdered(starts, c.count);
  SortMostlyOrdered(ends, c.count);
  uint64_t events[2 * HeldColumns::kMaxColumns];
  const uint32_t n = 2 * c.count;
  std::merge(starts, starts + c.count, ends, ends + c.count, events);
  int32_t at = static_cast<int32_t>(events[0] >> 8);
  uint8_t* p = image + static_cast<size_t>(at) * rowBytes + static_cast<size_t>(first);
  // Page row r takes tile row (r - refY) mod patRows, one on from the row
  // above it.
  uint32_t tileRow = c.patRows > 1 ? TileMod(at - c.refY, c.patRows) : 0;
  uint64_t m = 0;
  uint8_t open[64] = {};  // how many rectangles hold each column here
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t row = static_cast<int32_t>(events[i] >> 8);
    if (row > at) {
      const int32_t rows = row - at;
      if (m != 0) {
        FillHeldRows(c, word, p, rowBytes, rows, m, pattern, tileRow);
      } else if (c.patRows > 1) {
        tileRow = (tileRow + static_cast<uint32_t>(rows)) % c.patRows;
      }
      p += static_cast<size_t>(rows) * rowBytes;
      at = row;
    }
    const bool closing = (events[i] & 1u) != 0;
    for (uint64_t bits = columns[(events[i] & 0xFF) >> 1]; bits != 0; bits &= bits - 1) {
      const int b = std::countr_zero(bits);
      if (closing ? --open[b] == 0 : open[b]++ == 0) m ^= uint64_t{1} << b;
    }
  }
}

}  // namespace

void Page::DrawHeldColumns() {
  if (gHeldColumnsPage != this) return;
  gHeldColumnsPage = nullptr;
  const HeldColumns& c = gHeld;
  // The window starts at the lowest byte held, or as far left of it as
  // keeps its bytes in the row.
  const int32_t bytes = std::min<int32_t>(HeldColumns::kWindowBytes, static_cast<int32_t>(rowBytes));
  const int32_t first = std::min(c.lowByte, static_cast<int32_t>(rowBytes) - bytes);
  if (bytes == HeldColumns::kWindowBytes)
    DrawHeldWindow(c, WindowWord<8>{8}, flatImage, rowBytes, first);
  else
    DrawHeldWindow(c, WindowWord<0>{static_cast<uint32_t>(bytes)}, flatImage, rowBytes, first);
}

bool Page::FillHpglRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint16_t code) {
  const HpglFrame& f = hpglFrame;
  uint32_t xs = x, ys = y, ws = w, hs = h;
  if (f.scaled && f.scaleDen != 0) {
    auto scale = [&](uint32_t v, uint32_t num) {
      return static_cast<uint32_t>((static_cast<uint64_t>(v) * num + f.scaleDen / 2) / f.scaleDen);
    };
    xs = scale(x, f.scaleX);
    ws = std::max<uint32_t>(scale(w, f.scaleX), 1);
    ys = scale(y, f.scaleY);
    hs = std::max<uint32_t>(scale(h, f.scaleY), 1);
  }
  if (xs > f.clipWidth || ys > f.clipHeight) return true;
  if (xs + ws > f.clipWidth + 1u) ws = f.clipWidth - xs + 1;
  if (ys + hs > f.clipHeight + 1u) hs = f.clipHeight - ys + 1;

  int kind;
  if (code == 0)
    kind = FILL_WHITE;
  else if (code <= 100)
    kind = ShadingKind(code);
  else if (code <= 106)
    kind = code - 101 + FILL_HATCH1;
  else if (code <= 120)
    kind = FILL_BLACK;
  else if (code <= 128) {
    kind = FILL_USER;
    gPcl.patternId = static_cast<uint16_t>(code + 49880);
  } else {
    kind = FILL_USER;
    gPcl.patternId = static_cast<uint16_t>(code - 128);
  }

  const int32_t cx = static_cast<int32_t>(xs + f.anchorX), cy = static_cast<int32_t>(ys + f.anchorY);
  int32_t wd = static_cast<int32_t>(std::min<uint32_t>(ws, 0x7FFF));
  int32_t hd = static_cast<int32_t>(std::min<uint32_t>(hs, 0x7FFF));
  {
    // The cursor put where MoveTo puts it, at page dot (x0, y0), and the
    // rectangle of extent (dx, dy) from it clipped to the page: false when
    // nothing of it is left.
    int32_t left = 0, top = 0, w = 0, h = 0;
    const auto place = [&](int32_t x0, int32_t y0, int32_t dx, int32_t dy) {
      X = x0 * unitsPerDot;
      Y = y0 * unitsPerDot;
      left = ClipRun(x0 + registrationX, dx, pageWidth, w);
      top = ClipRun(y0 + registrationY, dy, pageRows, h);
      return w != 0 && h != 0;
    };
    if (kind == FILL_BLACK && environment->direction == 0 && IsFlat() && stackDepth < kStackSize) {
      // Black on an upright page, by far the most common (vectors, labels,
      // outlines), the shortest way: the general one below costs a wide-pen
      // page of short vectors 5 %.
      if (!place(cx, cy, wd, hd)) return true;
      SetupFill(kind, left, top);
      SetRowMasks(left, w);
      uint8_t* dst = RowAddressAt(left, top);
      if (dst == nullptr) return false;
      PaintRows<false>(dst, rowBytes, h, gBlit.leftMask, gBlit.byteCount, gBlit.rightMask);
      return true;
    }
    if (kind != FILL_HATCH1 + 4 && kind != FILL_HATCH1 + 5 && IsFlat() && stackDepth < kStackSize) {
      // A fill of one pass (not the cross-hatches, which are two) on a page in
      // one piece: the rectangle FillRect would fill from the cursor, worked
      // out in dots without the cursor, which is left where MoveTo leaves it.
      // In each print direction, the cursor's dot (x0, y0) and the
      // rectangle's extent from it (dx, dy) on the page.
      const uint8_t direction = environment->direction;
      int32_t x0 = 0, y0 = 0, dx = 0, dy = 0;
      PageDot(cx, cy, x0, y0);
      PageExtent(wd, hd, dx, dy);
      if (!place(x0, y0, dx, dy)) return true;
      kind = TurnedKind(kind, direction);
      if ((direction & 1) != 0 && h >= HeldColumns::kMinRows && (left + w - 1) / 8 - left / 8 <= 1 &&
          kind != FILL_USER) {
        if (HoldColumn(*this, kind, left, top, w, h, f.opaque)) return true;
      } else {
        SetupFill(kind, left, top);
      }
      gBlit.eraseFirst = f.opaque && gBlit.op == OP_PATTERN;
      SetRowMasks(left, w);
      uint8_t* dst = RowAddressAt(left, top);
      if (dst == nullptr) return false;
      // Black, by far the most common, without asking the fill what it does.
      if (kind == FILL_BLACK)
        PaintRows<false>(dst, rowBytes, h, gBlit.leftMask, gBlit.byteCount, gBlit.rightMask);
      else
        FillRows(dst, rowBytes, h);
      return true;
    }
  }
  MoveTo(cx, cy);
  // Opaque: the rectangle is white first, in the same pass over its rows.
  return FillRect(wd, hd, kind, f.opaque);
}

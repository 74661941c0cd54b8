// Characters: PutChar with the print model and the box-drawing rule, and its
// row workers BlitRow and BlitRowClipped.
#include <cstring>

#include "driver/settings.h"
#include "page/draw_context.h"
#include "page/page.h"
#include "pcl/pcl_state.h"

namespace {

constexpr uint16_t kPc8SymbolSet = 341;  // 10U

// Line and block characters of the PC-8 set whose strokes reach the bottom
// of the cell: at 200 dpi their last row is drawn once more so that stacked
// characters join.
bool ReachesCellBottom(uint8_t code) {
  if (!((code >= 176 && code <= 187) || code == 191 || (code >= 194 && code <= 222))) return false;
  switch (code) {
    case 196: case 200: case 202: case 205: case 207: case 208: case 211: case 212: case 217:
      return false;
    default:
      return true;
  }
}

// One page byte p under source bits b (already in page alignment), within the
// columns m that the source byte covers.
uint8_t Combine(uint8_t p, uint8_t b, uint8_t t, uint8_t m) {
  uint8_t v;
  switch (gBlit.op) {
    case OP_ERASE: v = static_cast<uint8_t>(p & ~b); break;
    case OP_MASK: v = static_cast<uint8_t>(p & b); break;
    case OP_PATTERN:
      switch (gBlit.patMode) {
        case 2: v = static_cast<uint8_t>((t & b) | (p & ~b)); break;
        case 3: v = static_cast<uint8_t>(b & (p | t)); break;
        case 4: v = static_cast<uint8_t>(t & b); break;
        default: v = static_cast<uint8_t>(p | (t & b)); break;
      }
      break;
    default: v = static_cast<uint8_t>(p | b); break;
  }
  return static_cast<uint8_t>((p & ~m) | (v & m));
}

// The pattern byte for the next source byte (0xFF when there is no pattern).
uint8_t NextPatternByte() {
  if (gBlit.op != OP_PATTERN) return 0xFF;
  uint8_t t = gBlit.patBits[static_cast<size_t>(gBlit.patRow) * gBlit.patWidth + gBlit.patCol];
  if (++gBlit.patCol == gBlit.patWidth) gBlit.patCol = 0;
  return t;
}

// Ends a glyph row: the next pattern row (blank pattern rows are passed over
// only where they leave the page unchanged, the transparent mode), the
// source rows under them with it.
void EndGlyphRow() {
  gBlit.src += gBlit.byteCount;
  gBlit.rowsStep = 1;
  if (gBlit.op != OP_PATTERN) return;
  AdvancePatternRow(gBlit.patMode == 1);
  gBlit.src += static_cast<size_t>(gBlit.rowsStep - 1) * gBlit.byteCount;
}

// The parts of an access to N bytes (1..7) in whole 4-, 2- and 1-byte
// accesses, so that no access goes through a partly written temporary.
template <int N>
struct Parts {
  static constexpr int k4 = N >= 4 ? 4 : 0;
  static constexpr int k2 = N - k4 >= 2 ? 2 : 0;
  static constexpr int k1 = N - k4 - k2;
};

// N bytes (1..7) from p, the first in the top byte of the result.
template <int N>
inline uint64_t LoadTop(const uint8_t* p) {
  using P = Parts<N>;
  uint64_t v = 0;
  if constexpr (P::k4 != 0) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    v |= static_cast<uint64_t>(__builtin_bswap32(w)) << 32;
  }
  if constexpr (P::k2 != 0) {
    uint16_t w;
    std::memcpy(&w, p + P::k4, 2);
    v |= static_cast<uint64_t>(__builtin_bswap16(w)) << (48 - 8 * P::k4);
  }
  if constexpr (P::k1 != 0) v |= static_cast<uint64_t>(p[P::k4 + P::k2]) << (56 - 8 * (P::k4 + P::k2));
  return v;
}

// ORs the top N bytes (1..8) of v into the N bytes at p, the top byte first.
template <int N>
inline void OrTop(uint8_t* p, uint64_t v) {
  if constexpr (N == 8) {
    uint64_t d;
    std::memcpy(&d, p, 8);
    d |= __builtin_bswap64(v);
    std::memcpy(p, &d, 8);
  } else {
    using P = Parts<N>;
    if constexpr (P::k4 != 0) {
      uint32_t d;
      std::memcpy(&d, p, 4);
      d |= __builtin_bswap32(static_cast<uint32_t>(v >> 32));
      std::memcpy(p, &d, 4);
    }
    if constexpr (P::k2 != 0) {
      uint16_t d;
      std::memcpy(&d, p + P::k4, 2);
      d |= __builtin_bswap16(static_cast<uint16_t>(v >> (48 - 8 * P::k4)));
      std::memcpy(p + P::k4, &d, 2);
    }
    if constexpr (P::k1 != 0) p[P::k4 + P::k2] |= static_cast<uint8_t>(v >> (56 - 8 * (P::k4 + P::k2)));
  }
}

// PaintRows for glyph rows of N bytes (1..7), the common text sizes: each row
// is read as one word, moved right in a register and ORed into the page as
// one word of N or N + 1 bytes.
template <int N>
void PaintRowsOf(uint8_t* dst, const uint8_t* src, int32_t rows, int s, int32_t stride, bool wide) {
  if (wide) {
    // Eight page bytes from dst lie in the row: one access ORs the whole
    // glyph row (the bytes past it take zeros). Two rows per step.
    int32_t r = 0;
    for (; r + 2 <= rows; r += 2, dst += 2 * stride, src += 2 * N) {
      OrTop<8>(dst, LoadTop<N>(src) >> s);
      OrTop<8>(dst + stride, LoadTop<N>(src + N) >> s);
    }
    if (r < rows) OrTop<8>(dst, LoadTop<N>(src) >> s);
    return;
  }
  if (s == 0) {
    for (int32_t r = 0; r < rows; ++r, dst += stride, src += N) OrTop<N>(dst, LoadTop<N>(src));
    return;
  }
  for (int32_t r = 0; r < rows; ++r, dst += stride, src += N) OrTop<N + 1>(dst, LoadTop<N>(src) >> s);
}

// ORs rows glyph rows of n bytes from src into the page at dst, moved s (0..7)
// pixels right, one page row (stride bytes) apart; wide: each row has eight
// bytes from dst. Works from locals: a store through dst could alias gBlit,
// whose fields would otherwise be loaded again for every byte.
void PaintRows(uint8_t* dst, const uint8_t* src, int32_t rows, int32_t n, int s, int32_t stride,
               bool wide = false) {
  switch (n) {
    case 1: return PaintRowsOf<1>(dst, src, rows, s, stride, wide);
    case 2: return PaintRowsOf<2>(dst, src, rows, s, stride, wide);
    case 3: return PaintRowsOf<3>(dst, src, rows, s, stride, wide);
    case 4: return PaintRowsOf<4>(dst, src, rows, s, stride, wide);
    case 5: return PaintRowsOf<5>(dst, src, rows, s, stride, wide);
    case 6: return PaintRowsOf<6>(dst, src, rows, s, stride, wide);
    case 7: return PaintRowsOf<7>(dst, src, rows, s, stride, wide);
    default: break;
  }
  for (int32_t r = 0; r < rows; ++r, dst += stride, src += n) {
    if (s == 0) {
      for (int32_t i = 0; i < n; ++i) dst[i] |= src[i];
      continue;
    }
    // Each page byte takes the low bits of one source byte and the high bits
    // of the next, so every page byte is stored once.
    uint8_t carry = 0;
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t b = src[i];
      dst[i] |= static_cast<uint8_t>(carry | (b >> s));
      carry = static_cast<uint8_t>(b << (8 - s));
    }
    dst[n] |= carry;
  }
}

// A glyph row wholly inside the page row at dst.
void BlitRow() {
  uint8_t* d = gBlit.dst;
  int s = gBlit.bitShift;
  if (gBlit.op == OP_PAINT) {
    PaintRows(d, gBlit.src, 1, gBlit.byteCount, s, 0);
  } else {
    for (int32_t i = 0; i < gBlit.byteCount; ++i) {
      uint8_t b = gBlit.src[i];
      uint8_t t = NextPatternByte();
      d[i] = Combine(d[i], static_cast<uint8_t>(b >> s), static_cast<uint8_t>(t >> s), static_cast<uint8_t>(0xFF >> s));
      if (s != 0) {
        uint8_t m = static_cast<uint8_t>(0xFF << (8 - s));
        d[i + 1] = Combine(d[i + 1], static_cast<uint8_t>(b << (8 - s)), static_cast<uint8_t>(t << (8 - s)), m);
      }
    }
  }
  EndGlyphRow();
}

// A glyph row that may overlap the page's side edges: row is the page row's
// first byte, x0 the glyph's first column; bytes off the row are dropped.
void BlitRowClipped(uint8_t* row, int32_t x0, int32_t rowBytes) {
  for (int32_t i = 0; i < gBlit.byteCount; ++i) {
    int32_t col = x0 + 8 * i;
    int32_t index = col >= 0 ? col / 8 : -((7 - col) / 8);
    int s = col - 8 * index;
    uint8_t b = gBlit.src[i];
    uint8_t t = NextPatternByte();
    if (index >= 0 && index < rowBytes)
      row[index] = Combine(row[index], static_cast<uint8_t>(b >> s), static_cast<uint8_t>(t >> s),
                           static_cast<uint8_t>(0xFF >> s));
    if (s != 0 && index + 1 >= 0 && index + 1 < rowBytes)
      row[index + 1] = Combine(row[index + 1], static_cast<uint8_t>(b << (8 - s)), static_cast<uint8_t>(t << (8 - s)),
                               static_cast<uint8_t>(0xFF << (8 - s)));
  }
  EndGlyphRow();
}

}  // namespace

bool Page::PutChar(const Glyph& glyph) {
  int32_t u = unitsPerDot;
  auto advance = [&]() {
    if (HasFlag(PG_UNDERLINE) && GetY() != underlineRow) FlushUnderline();
    // AdvanceX, without the call for the usual print direction.
    if (environment->direction == 0) {
      X += glyph.escapement.num;
    } else {
      AdvanceX(glyph.escapement.num);
    }
    if (HasFlag(PG_UNDERLINE)) {
      if (underlineEnd < underlineStart) underlineStart = underlineEnd;
      underlineEnd = static_cast<int16_t>(GetX());
    }
    return true;
  };

  // GetX, without the call for the usual print direction.
  const int32_t x = environment->direction == 0 ? RoundDiv(X, u) : GetX();
  if (x >= environment->rightMargin) {
    if (!HasFlag(PG_WRAP)) {
      AdvanceX(glyph.escapement.num);
      return true;
    }
    Move(6, 1);
    Move(7, 1);
  }
  uint16_t model = PrintModelFlags();
  bool sourceOpaque = (model & PM_SOURCE_OPAQUE) != 0;
  bool patternOpaque = (model & PM_PATTERN_OPAQUE) != 0;
  uint8_t pattern = gPcl.currentPattern;
  if (pattern == 1 && !sourceOpaque && !patternOpaque) return advance();
  if (glyph.rows == 0 || glyph.bits == nullptr || glyph.widthBytes == 0) return advance();

  // Cross-hatches 5 and 6 are two characters drawn over each other.
  if (pattern == 3 && (gPcl.patternId == 5 || gPcl.patternId == 6)) {
    uint16_t saved = gPcl.patternId;
    int32_t sx = X, sy = Y;
    gPcl.patternId = saved == 5 ? 1 : 3;
    bool ok = PutChar(glyph);
    X = sx;
    Y = sy;
    gPcl.patternId = saved == 5 ? 2 : 4;
    ok = ok && PutChar(glyph);
    gPcl.patternId = saved;
    return ok;
  }

  // Plain black text wholly on the page, the common case: painted in one
  // pass with the cursor kept in locals, as nothing on this path stacks a
  // cursor (a full stack takes the path below, which fails as it always
  // did). Characters under the box-drawing rule take that path too.
  if (pattern == 0 && (!sourceOpaque || (model & PM_HPGL) != 0) && stackDepth < kStackSize &&
      !(gDpi == 200 && environment->direction == 0 && glyph.symbolSet == kPc8SymbolSet &&
        ReachesCellBottom(glyph.code))) {
    const int32_t sx = X, sy = Y;
    X += (registrationX + glyph.leftOffset) * u;
    Y += (registrationY - glyph.topOffset) * u;
    const int32_t x0 = RoundDiv(X, u);
    const int32_t y0 = RoundDiv(Y, u);
    const int32_t w = 8 * glyph.widthBytes;
    uint8_t* dst = nullptr;
    bool direct = false;
    if (IsFlat() && x0 >= 0 && y0 >= 0 && x0 + w <= pageWidth && y0 + glyph.rows <= pageRows) {
      // Wholly on a flat page: the span check's and the row address's
      // answers without the calls (a stale image is cleared first, as the
      // row address would).
      FlushTurnedRows();
      if (flags & PG_STALE) Clear();
      flags |= PG_DIRTY;
      dst = flatImage + static_cast<uint32_t>(y0) * rowBytes + static_cast<uint32_t>(x0) / 8;
      direct = true;
    } else if (SpanCheckAt(x0, y0, w, glyph.rows) == SPAN_DIRECT) {
      dst = RowAddressAt(x0, y0);
      direct = true;
    }
    X = sx;
    Y = sy;
    if (direct) {
      if (dst == nullptr) return false;
      PaintRows(dst, glyph.bits, glyph.rows, glyph.widthBytes, x0 & 7, rowBytes, (x0 >> 3) + 8 <= rowBytes);
      return advance();
    }
  }

  if (!PushCursor()) return false;
  X += (registrationX + glyph.leftOffset) * u;
  Y += (registrationY - glyph.topOffset) * u;
  int32_t w = 8 * glyph.widthBytes;
  int32_t rows = glyph.rows;
  // The glyph's top left dot, rounded once for the span check and the
  // addressing below (every character would otherwise divide six times).
  int32_t x0 = RoundDiv(X, u);
  int32_t y0 = RoundDiv(Y, u);
  int span = SpanCheckAt(x0, y0, w, rows);
  if (span == SPAN_NONE) {
    PopCursor();
    return advance();
  }
  int32_t topY = Y;

  // Opaque source: the character cell is white first.
  if ((model & PM_HPGL) == 0 && ((pattern == 0 && sourceOpaque) || (pattern == 1 && sourceOpaque && patternOpaque))) {
    int32_t sx = X;
    if (!FillArea(*this, w, rows, FILL_WHITE)) {
      PopCursor();
      return false;
    }
    X = sx;
    Y = topY;
  }

  int kind = 0;
  switch (pattern) {
    case 0: break;
    case 1: break;
    case 2: kind = ShadingKind(gPcl.patternId); break;
    case 3:
      if (gPcl.patternId >= 1 && gPcl.patternId <= 4) kind = FILL_HATCH1 - 1 + gPcl.patternId;
      break;
    case 4: kind = FILL_USER; break;
    default: kind = 5; break;
  }
  if (kind != 0) {
    SetupFill(kind, x0, y0);
  } else {
    gBlit.op = OP_PAINT;
    gBlit.rowsStep = 1;
    if (pattern == 1) gBlit.op = patternOpaque ? OP_ERASE : OP_MASK;
  }
  gBlit.bitShift = x0 & 7;
  gBlit.src = glyph.bits;
  gBlit.byteCount = glyph.widthBytes;

  bool ok = true;
  int32_t done = 0;
  if (span == SPAN_DIRECT && gBlit.op == OP_PAINT) {
    // Plain black text, the common case: all rows in one pass.
    gBlit.dst = RowAddressAt(x0, y0);
    ok = gBlit.dst != nullptr;
    if (ok) {
      PaintRows(gBlit.dst, gBlit.src, rows, gBlit.byteCount, gBlit.bitShift, rowBytes, (x0 >> 3) + 8 <= rowBytes);
      gBlit.src += static_cast<size_t>(rows) * gBlit.byteCount;
      gBlit.dst += static_cast<size_t>(rows - 1) * rowBytes;
      gBlit.rowsStep = 1;
    }
  } else if (span == SPAN_DIRECT) {
    gBlit.dst = RowAddress();
    ok = gBlit.dst != nullptr;
    while (ok) {
      BlitRow();
      done += static_cast<int32_t>(gBlit.rowsStep);
      if (done >= rows) break;
      gBlit.dst += static_cast<size_t>(gBlit.rowsStep) * rowBytes;
    }
  } else if (span == SPAN_PER_ROW) {
    while (done < rows) {
      gBlit.dst = RowAddress();
      if (gBlit.dst == nullptr) {
        ok = false;
        break;
      }
      BlitRow();
      done += static_cast<int32_t>(gBlit.rowsStep);
      Y += static_cast<int32_t>(gBlit.rowsStep) * u;
    }
  } else {
    int32_t sx = X;
    while (done < rows) {
      int32_t y = RoundDiv(Y, u);
      if (y < 0 || y >= pageRows) {
        gBlit.src += gBlit.byteCount;
        gBlit.rowsStep = 1;
        if (gBlit.op == OP_PATTERN) AdvancePatternRow(false);
      } else {
        X = 0;
        uint8_t* row = RowAddress();
        X = sx;
        if (row == nullptr) {
          ok = false;
          break;
        }
        BlitRowClipped(row, x0, rowBytes);
      }
      done += static_cast<int32_t>(gBlit.rowsStep);
      Y += static_cast<int32_t>(gBlit.rowsStep) * u;
    }
  }

  // Box drawing at 200 dpi: the last row once more below the glyph.
  if (ok && gDpi == 200 && environment->direction == 0 && glyph.symbolSet == kPc8SymbolSet &&
      ReachesCellBottom(glyph.code)) {
    int32_t below = y0 + rows;
    if (below >= 0 && below < pageRows) {
      gBlit.src = glyph.bits + static_cast<size_t>(rows - 1) * glyph.widthBytes;
      int32_t sx = X;
      Y = below * u;
      int32_t right = x0 + w - 1;
      if (x0 >= 0 && right < pageWidth) {
        X = x0 * u;
        gBlit.dst = RowAddress();
        X = sx;
        if (gBlit.dst == nullptr)
          ok = false;
        else
          BlitRow();
      } else if (right >= 0 && x0 < pageWidth) {
        X = 0;
        uint8_t* row = RowAddress();
        X = sx;
        if (row == nullptr)
          ok = false;
        else
          BlitRowClipped(row, x0, rowBytes);
      }
    }
  }
  PopCursor();
  if (!ok) return false;
  return advance();
}

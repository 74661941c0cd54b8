// The cursor of the page: positions in every print direction, control
// motions, margins, the cursor stack and the underline.
//
// X and Y are page units (1/36000 inch) on the unrotated page. Print-
// direction coordinates (x', y') in dots map onto them with W = pageWidth
// and L = LogicalLength():
//   direction 0: x' = X,     y' = Y
//   direction 1: x' = L - Y, y' = X
//   direction 2: x' = W - X, y' = L - Y
//   direction 3: x' = Y,     y' = W - X
#include <algorithm>
#include <cstring>

#include "driver/messages.h"
#include "input/reader.h"
#include "page/page.h"

namespace {

// A value over den rescaled to a numerator over u (page units).
int32_t ToUnits(Fraction f, uint16_t u) {
  // Numerators already over u, and a zero denominator, pass through unchanged. Otherwise the
  // product is formed in 64 bits before dividing, and the result is cut towards zero: 61/2 dots at
  // u = 120 gives 3660 units.
  if (f.den == u || f.den == 0) return f.num;
  return static_cast<int32_t>(static_cast<int64_t>(f.num) * u / f.den);
}

}  // namespace

// Takes the page size and the first logical length as they stand, so both must be set before this
// runs. defaultEnv and currentEnv start equal; environment then points at currentEnv, so later
// changes leave the defaults alone.
void Page::InitCursor() {
  // One dot in page units: 120 at 300 dpi, 180 at 200 dpi. The inner division comes first, so gDpi
  // has to divide 7200 evenly for exact positions.
  unitsPerDot = static_cast<uint16_t>(5 * (7200 / gDpi));
  int32_t u = unitsPerDot;
  PageEnvironment env;
  env.direction = 0;
  env.tabStep = 1;
  env.topMargin = 0;
  env.leftMargin = 0;
  env.rightMargin = pageWidth;
  env.bottomMargin = logicalLengths[0];
  // HMI and VMI are kept with unitsPerDot as denominator, so that their numerators are plain page
  // units: 30 dots at 300 dpi are 3600/120.
  env.hmi = Fraction{30 * u, unitsPerDot};
  env.vmi = Fraction{50 * u, unitsPerDot};
  defaultEnv = env;
  currentEnv = env;
  environment = &currentEnv;
  stackDepth = 0;
  X = Y = 0;
  registrationX = registrationY = 0;
  underlineStart = underlineRow = underlineEnd = underlineOffset = 0;
}

// Every printed character asks for the position, so each of these rounds
// only the one coordinate its direction needs.
int32_t Page::GetX() const {
  switch (environment->direction) {
    case 0: return RoundDiv(X, unitsPerDot);
    // The page coordinate is rounded first and then mirrored, so a point falls on the same
    // physical dot whichever direction asks for it.
    case 1: return LogicalLength() - RoundDiv(Y, unitsPerDot);
    case 2: return pageWidth - RoundDiv(X, unitsPerDot);
    default: return RoundDiv(Y, unitsPerDot);
  }
}

int32_t Page::GetY() const {
  switch (environment->direction) {
    case 0: return RoundDiv(Y, unitsPerDot);
    case 1: return RoundDiv(X, unitsPerDot);
    case 2: return LogicalLength() - RoundDiv(Y, unitsPerDot);
    default: return pageWidth - RoundDiv(X, unitsPerDot);
  }
}

// Maps a print-direction dot to the unrotated page, the inverse of the table at the top. It works
// on whole dots and does not touch the cursor.
void Page::PageDot(int32_t x, int32_t y, int32_t& x0, int32_t& y0) const {
  switch (environment->direction) {
    case 0: x0 = x, y0 = y; break;
    case 1: x0 = y, y0 = LogicalLength() - x; break;
    case 2: x0 = pageWidth - x, y0 = LogicalLength() - y; break;
    default: x0 = pageWidth - y, y0 = x; break;
  }
}

// Turns an extent as PageDot turns a point, but without the page size. A negative result means the
// area runs left or up from its starting dot: in direction 1 a 10 x 4 extent becomes dx = 4, dy =
// -10.
void Page::PageExtent(int32_t w, int32_t h, int32_t& dx, int32_t& dy) const {
  switch (environment->direction) {
    case 0: dx = w, dy = h; break;
    case 1: dx = h, dy = -w; break;
    case 2: dx = -w, dy = -h; break;
    default: dx = -h, dy = w; break;
  }
}

// Changes the one page coordinate that carries x' and leaves y' alone. The cursor lands exactly on
// a dot, so any fraction of a dot it had along x' is lost.
void Page::SetX(int32_t a) {
  int32_t u = unitsPerDot;
  switch (environment->direction) {
    case 0: X = a * u; break;
    case 1: Y = (LogicalLength() - a) * u; break;
    case 2: X = (pageWidth - a) * u; break;
    default: Y = a * u; break;
  }
}

void Page::SetY(int32_t a) {
  int32_t u = unitsPerDot;
  switch (environment->direction) {
    case 0: Y = a * u; break;
    case 1: X = a * u; break;
    case 2: Y = (LogicalLength() - a) * u; break;
    default: X = (pageWidth - a) * u; break;
  }
}

// Like SetX but keeps the position within a dot, as the mirroring is done in page units instead of
// dots.
void Page::SetXFraction(Fraction f) {
  int32_t v = ToUnits(f, unitsPerDot);
  int32_t u = unitsPerDot;
  switch (environment->direction) {
    case 0: X = v; break;
    case 1: Y = LogicalLength() * u - v; break;
    case 2: X = pageWidth * u - v; break;
    default: Y = v; break;
  }
}

void Page::SetYFraction(Fraction f) {
  int32_t v = ToUnits(f, unitsPerDot);
  int32_t u = unitsPerDot;
  switch (environment->direction) {
    case 0: Y = v; break;
    case 1: X = v; break;
    case 2: Y = LogicalLength() * u - v; break;
    default: X = pageWidth * u - v; break;
  }
}

// The exact position over unitsPerDot, without rounding. SetXFraction takes that denominator
// unchanged, so reading and setting back in the same direction restores the coordinate exactly.
Fraction Page::GetXFraction() const {
  int32_t u = unitsPerDot;
  Fraction f{0, unitsPerDot};
  switch (environment->direction) {
    case 0: f.num = X; break;
    case 1: f.num = LogicalLength() * u - Y; break;
    case 2: f.num = pageWidth * u - X; break;
    default: f.num = Y; break;
  }
  return f;
}

Fraction Page::GetYFraction() const {
  int32_t u = unitsPerDot;
  Fraction f{0, unitsPerDot};
  switch (environment->direction) {
    case 0: f.num = Y; break;
    case 1: f.num = X; break;
    case 2: f.num = LogicalLength() * u - Y; break;
    default: f.num = pageWidth * u - X; break;
  }
  return f;
}

// v is in page units, not dots, and may be negative. Nothing is clamped here; callers that need
// the cursor on the page or inside the margins check afterwards.
void Page::AdvanceX(int32_t v) {
  switch (environment->direction) {
    case 0: X += v; break;
    case 1: Y -= v; break;
    case 2: X -= v; break;
    default: Y += v; break;
  }
}

void Page::AdvanceY(int32_t v) {
  switch (environment->direction) {
    case 0: Y += v; break;
    case 1: X += v; break;
    case 2: Y -= v; break;
    default: X -= v; break;
  }
}

// The codes are this class's own, not ASCII: 6 goes to the left margin, 7 and 8 move a line down
// and up, 9 half a line down, 10 and 11 a column forward and back, 12 to a tab stop. The distance
// uses the numerators of HMI and VMI directly, which relies on their denominator being
// unitsPerDot. Returns the new y' in dots.
int32_t Page::Move(int code, uint16_t count) {
  const PageEnvironment& env = *environment;
  int64_t m = 0;
  Fraction target{0, unitsPerDot};
  switch (code) {
    case 10: m = static_cast<int64_t>(count) * env.hmi.num; break;
    case 11: m = -static_cast<int64_t>(count) * env.hmi.num; break;
    case 7: m = static_cast<int64_t>(count) * env.vmi.num; break;
    case 8: m = -static_cast<int64_t>(count) * env.vmi.num; break;
    case 9: m = static_cast<int64_t>(count) * env.vmi.num / 2; break;
    case 12: {
      // Whole tab stops passed so far, counted from the left margin in
      // columns of HMI, then count stops further.
      Fraction x = GetXFraction();
      int64_t step = env.tabStep == 0 ? 1 : env.tabStep;
      int64_t left = static_cast<int64_t>(env.leftMargin) * x.den;
      // Columns scaled by the denominator, so the whole stops come out only after the division by
      // x.den below. With u = 120, HMI 3600/120, tab step 8, left margin 0 and x = 37800 (column
      // 10.5): columns = 1260, steps = 157, cut to 120 and then 1; one stop further is 2 * 8 *
      // 3600 = 57600, column 16. A zero HMI gives a zero stop width and so the left margin.
      int64_t columns = env.hmi.num == 0 ? 0 : static_cast<int64_t>(env.hmi.den) * (x.num - left) / env.hmi.num;
      int64_t steps = columns / step;
      steps -= steps % x.den;
      steps /= x.den;
      int64_t stopWidth = env.hmi.den == 0 ? 0 : static_cast<int64_t>(env.hmi.num) * x.den / env.hmi.den;
      target.num = static_cast<int32_t>(left + (steps + count) * step * stopWidth);
      target.den = x.den;
      break;
    }
    default: break;
  }

  switch (code) {
    case 6: SetX(env.leftMargin); break;
    case 10:
    case 11: AdvanceX(static_cast<int32_t>(m)); break;
    case 12: SetXFraction(target); break;
    case 7:
    case 8:
    case 9:
      AdvanceY(static_cast<int32_t>(m));
      // Only a position strictly below the bottom margin ends the page; a line exactly on it still
      // prints there.
      if ((flags & PG_PERF_SKIP) && GetY() > environment->bottomMargin && gReader != nullptr) {
        gReader->EndPage(0);
      }
      break;
    default: break;
  }
  // The limit is the page edge, not the margin: moving back may pass the left margin but stops at
  // 0.
  if (GetX() < 0) SetX(0);
  if (GetY() < 0) SetY(0);

  if (flags & PG_UNDERLINE) {
    if (code == 7 || code == 8 || code == 9) {
      // The pending segment is still recorded at its old row, so it can be drawn after the cursor
      // has moved; the flush then starts a new one here.
      FlushUnderline();
    } else if (code == 10 || code == 12) {
      underlineEnd = static_cast<int16_t>(GetX());
    }
  }
  return GetY();
}

int32_t Page::LogicalLeftOffset() const {
  if (pageOrientation == effectiveOrientation) return 0;
  switch (effectiveOrientation) {
    // The resolution is divided by 100 before multiplying, so the offset is a whole number of
    // dots: -21 * 3 = -63 at 300 dpi, -42 at 200 dpi.
    case 1: return -21 * (dirDpiY / 100);
    case 2: return 15 * (dirDpiX / 100);
    case 3: return -5 * (dirDpiY / 100);
    default: return 0;
  }
}

// Case 1 sets x' from the logical page's left edge, 2 sets y' from the top margin, and 4 and 5
// move relative to the cursor.
void Page::Position(int how, Fraction f) {
  // The logical page begins 1/5 inch (portrait) or 1/20 inch from the
  // image's edge; the cursor never goes left of it.
  int32_t g = dirDpiX / (environment->direction == 0 ? 5 : 20);
  // Taken before f gets its offset below, because the underline test needs the sign of the
  // requested motion. A motion that rounds to 0 dots does not extend the underline.
  int32_t dots = f.den == 0 ? 0 : RoundDiv(f.num, f.den);
  switch (how) {
    case 1:
      f.num += (g + LogicalLeftOffset()) * f.den;
      SetXFraction(f);
      break;
    case 2:
      f.num += environment->topMargin * f.den;
      SetYFraction(f);
      break;
    case 4: AdvanceX(ToUnits(f, unitsPerDot)); break;
    case 5: AdvanceY(ToUnits(f, unitsPerDot)); break;
    default: break;
  }
  // Applies to vertical motions as well, so any call brings a cursor left of g up to it. At 300
  // dpi g is 60 dots in direction 0 and 15 in the others.
  if (GetX() < g) SetX(g);
  if (GetY() < 0) SetY(0);

  if (flags & PG_UNDERLINE) {
    if ((how == 1 || how == 4) && dots > 0) {
      underlineEnd = static_cast<int16_t>(GetX());
    } else if (how == 2 || how == 5) {
      FlushUnderline();
    }
  }
}

void Page::SetMargin(int code, uint16_t v) {
  bool odd = (environment->direction & 1) != 0;
  // In the odd directions lines run along the page's length, so top and bottom are measured across
  // its width and left and right along its rows.
  bool acrossWidth = ((code == 0 || code == 3) && odd) || ((code == 1 || code == 2) && !odd);
  uint16_t limit = acrossWidth ? pageWidth : pageRows;
  v = std::min(v, limit);
  PageEnvironment& env = *environment;
  switch (code) {
    case 0:
      // A margin that would meet or cross its opposite is ignored and the old one stays: with the
      // bottom at 3000, a top of 3000 has no effect.
      if (v < env.bottomMargin) env.topMargin = v;
      break;
    case 1:
      if (v < env.rightMargin) env.leftMargin = v;
      break;
    case 2:
      if (v > env.leftMargin) env.rightMargin = v;
      break;
    case 3:
      if (v > env.topMargin) env.bottomMargin = v;
      break;
    default: break;
  }
  ClampToMargins();
}

// Replaces all four at once, so no value is held against an old opposite margin as in SetMargin.
// They are only clipped to the page; keeping left below right and top below bottom is up to the
// caller.
void Page::SetMargins(uint16_t top, uint16_t left, uint16_t right, uint16_t bottom) {
  bool odd = (environment->direction & 1) != 0;
  uint16_t vertical = odd ? pageWidth : pageRows;
  uint16_t horizontal = odd ? pageRows : pageWidth;
  PageEnvironment& env = *environment;
  env.topMargin = std::min(top, vertical);
  env.bottomMargin = std::min(bottom, vertical);
  env.leftMargin = std::min(left, horizontal);
  env.rightMargin = std::min(right, horizontal);
  ClampToMargins();
}

void Page::ResetMargin(int code) {
  PageEnvironment& env = *environment;
  switch (code) {
    case 0: env.topMargin = defaultEnv.topMargin; break;
    case 1: env.leftMargin = defaultEnv.leftMargin; break;
    case 2: env.rightMargin = defaultEnv.rightMargin; break;
    case 3: env.bottomMargin = defaultEnv.bottomMargin; break;
    default: break;
  }
  ClampToMargins();
}

void Page::ResetMargins() {
  PageEnvironment& env = *environment;
  env.topMargin = defaultEnv.topMargin;
  env.leftMargin = defaultEnv.leftMargin;
  env.rightMargin = defaultEnv.rightMargin;
  env.bottomMargin = defaultEnv.bottomMargin;
  ClampToMargins();
}

uint16_t Page::GetMargin(int code) const {
  switch (code) {
    case 0: return environment->topMargin;
    case 1: return environment->leftMargin;
    case 2: return environment->rightMargin;
    case 3: return environment->bottomMargin;
    default: return 0;
  }
}

void Page::ClampToMargins() {
  // Editing the default environment must not move the cursor of the current page. Otherwise only
  // x' is pulled in; top and bottom margins leave the cursor where it is.
  if (environment == &defaultEnv) return;
  int32_t x = GetX();
  if (x < environment->leftMargin) {
    SetX(environment->leftMargin);
  } else if (x > environment->rightMargin) {
    SetX(environment->rightMargin);
  }
}

// Saves raw page units without the direction, so a pop after a change of direction still returns
// to the same physical point. On a full stack the cursor and the stack are unchanged.
bool Page::PushCursor() {
  if (stackDepth >= kStackSize) {
    PrintWarning("Cursor Push stack overflow.");
    return false;
  }
  stackX[stackDepth] = X;
  stackY[stackDepth] = Y;
  ++stackDepth;
  return true;
}

bool Page::PopCursor() {
  if (stackDepth == 0) return false;
  --stackDepth;
  X = stackX[stackDepth];
  Y = stackY[stackDepth];
  return true;
}

void Page::UnderlineOn() {
  // Must come before the fields are set: a segment still pending is drawn with its own row and
  // offset.
  FlushUnderline();
  underlineStart = underlineEnd = static_cast<int16_t>(GetX());
  underlineRow = static_cast<int16_t>(GetY());
  underlineOffset = 2;
  flags |= PG_UNDERLINE;
}

void Page::UnderlineOff() {
  FlushUnderline();
  flags &= static_cast<uint16_t>(~PG_UNDERLINE);
}

// Draws the segment recorded so far and starts an empty one at the cursor. Columns and row are
// print-direction dots, so a segment has to be flushed before the direction changes. Equal start
// and end mean there is nothing to draw.
bool Page::FlushUnderline() {
  bool ok = true;
  if (underlineEnd != underlineStart) {
    // Drawing borrows a stack slot to bring the cursor back. With none left the segment is dropped
    // with a warning, and ok stays true.
    if (stackDepth >= kStackSize) {
      PrintWarning("Cursor Push stack overflow.");
    } else {
      PushCursor();
      MoveTo(underlineStart, underlineRow + underlineOffset);
      // A draw that fails for want of a stack slot only warns; a swap-file
      // failure has recorded its exit code.
      if (!FillRect(underlineEnd - underlineStart, underlineThickness, FILL_BLACK)) ok = GetExitCode() == 0;
      PopCursor();
    }
  }
  // Runs after the pop, so the new segment starts at the real cursor and not where the line was
  // drawn.
  underlineStart = underlineEnd = static_cast<int16_t>(GetX());
  underlineRow = static_cast<int16_t>(GetY());
  return ok;
}

void Page::HomeCursor() {
  stackDepth = 0;
  MoveTo(environment->leftMargin, environment->topMargin);
  // Glyphs rise above the cursor by their top offset, so the first line sits three quarters of a
  // line below the top margin. At 300 dpi a VMI of 6000 units gives 4500, or 37.5 dots; the half
  // dot is kept.
  AdvanceY(static_cast<int32_t>(static_cast<int64_t>(environment->vmi.num) * 75 / 100));
}

void Page::Reset() {
  // Copied before NewPage, so that currentEnv already holds the defaults when the page starts.
  currentEnv = defaultEnv;
  NewPage(0);
}

// Once an explicit HMI has set PG_KEEP_HMI, calls without explicitHmi change nothing while the
// flag stays set.
void Page::SetHmi(Fraction f, bool explicitHmi) {
  if (explicitHmi) {
    flags |= PG_KEEP_HMI;
  } else if (flags & PG_KEEP_HMI) {
    return;
  }
  environment->hmi = Fraction{ToUnits(f, unitsPerDot), unitsPerDot};
}

// Converted to unitsPerDot as in SetHmi, since Move and HomeCursor read only the numerator. No
// flag guards it: each call replaces the VMI.
void Page::SetVmi(Fraction f) { environment->vmi = Fraction{ToUnits(f, unitsPerDot), unitsPerDot}; }

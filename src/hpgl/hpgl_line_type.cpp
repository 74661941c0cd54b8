// HP-GL/2 line types: the line-type table and UL, the working pattern, the
// fixed and adaptive dash generators, LT and LA.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "hpgl/hpgl_state.h"

namespace {

// Percent of the pattern: dash, gap, dash, gap ... ended by -1.
const float kDefaultTypes[8][9] = {
    {0, 100, -1},
    {50, 50, -1},
    {70, 30, -1},
    {80, 10, 0, 10, -1},
    {70, 10, 10, 10, -1},
    {50, 10, 10, 10, 10, 10, -1},
    {70, 10, 0, 10, 0, 10, -1},
    {50, 10, 0, 10, 10, 10, 0, 10, -1},
};

// A repetition shorter than this many plotter units cannot show on any
// page; such vectors are drawn solid instead of being cut into dust.
constexpr double kShortestRepetition = 2.0;

// Positions along a vector are counted in steps of its longer axis, not in true distance. From
// (0,0) to (30,40) major is 40, minor 30 and length 50, so a distance of 10 plotter units is 8
// major units.
struct Vector {
  HpglPoint p, q;
  int64_t dx, dy;
  double major, minor, length;
  double visibleFrom, visibleTo;  // major units of the part near the plot area
};

// Rounds t to a whole step on the longer axis and takes the other axis in proportion. On the
// vector (0,0) to (30,40), t = 10 gives 10 * 30 / 40 = 7.5, rounded to 8, hence the point (8,10).
// Both ends are returned exactly, so consecutive vectors meet without a rounding gap.
HpglPoint PointAt(const Vector& v, double t) {
  if (t >= v.major) return v.q;
  if (t <= 0) return v.p;
  int64_t k = static_cast<int64_t>(t + 0.5);
  int64_t n = static_cast<int64_t>(static_cast<double>(k) * v.minor / v.major + 0.5);
  bool xMajor = std::llabs(v.dx) >= std::llabs(v.dy);
  int64_t sx = v.dx < 0 ? -1 : 1, sy = v.dy < 0 ? -1 : 1;
  int64_t ox = xMajor ? k : n, oy = xMajor ? n : k;
  return {static_cast<int32_t>(v.p.x + sx * ox), static_cast<int32_t>(v.p.y + sy * oy)};
}

// The tolerance of one unit keeps dashes that only touch the visible range after rounding.
void Emit(const Vector& v, double from, double to) {
  if (to < v.visibleFrom - 1 || from > v.visibleTo + 1) return;
  Hpgl::AddSegment(PointAt(v, from), PointAt(v, to));
}

// The part of the vector (in major units) that lies within the plot area
// widened by the line width; outside it only the pattern phase matters.
void VisibleRange(Vector& v) {
  // Clips the parameter range 0 to 1 against the x limits and then the y limits. The margin turns
  // dots into plotter units at 1016 to the inch: 10 dots at 300 dpi give about 34, plus 4.
  const HpglState& s = gHpgl;
  double margin = s.lineWidthDots * 1016.0 / s.dpi + 4;
  double lo[2] = {-margin, -margin}, hi[2] = {s.frameRight + margin, s.frameBottom + margin};
  double start[2] = {static_cast<double>(v.p.x), static_cast<double>(v.p.y)};
  double delta[2] = {static_cast<double>(v.dx), static_cast<double>(v.dy)};
  double t0 = 0, t1 = 1;
  for (int a = 0; a < 2; ++a) {
    if (delta[a] == 0) {
      // A vector parallel to this axis and outside its limits has no crossing to compute; t0 = 2
      // exceeds t1 and so marks it as invisible.
      if (start[a] < lo[a] || start[a] > hi[a]) t0 = 2;
      continue;
    }
    double ta = (lo[a] - start[a]) / delta[a], tb = (hi[a] - start[a]) / delta[a];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  if (t0 > t1) {
    // Emit compares against this less one, that is major + 1, which no dash end within the vector
    // reaches, so nothing is drawn while the phase still advances.
    v.visibleFrom = v.visibleTo = v.major + 2;
    return;
  }
  v.visibleFrom = t0 * v.major;
  v.visibleTo = t1 * v.major;
}

// The bound is tested first, because a completely filled pattern has no -1 behind it.
bool IsEnd(int index) { return index >= HpglState::kPatternSize || gHpgl.workPattern[index] < 0; }

// Walks the pattern along the vector with its real repetition length and leaves the unfinished
// element in patternPhase, so the next vector continues the dash around the corner.
void FixedDashes(Vector& v, double lengthUnits) {
  HpglState& s = gHpgl;
  const double g = lengthUnits * v.major / (100.0 * v.length);  // major units per percent
  double period = 0;
  for (int i = 0; !IsEnd(i); ++i) period += s.workPattern[i] * g;
  PatternPhase& ph = s.patternPhase;
  int index;
  double rem, pos = 0;
  bool inGap;
  if (ph.valid) {
    index = ph.index;
    // The phase keeps the remainder as true distance; it is converted to the major units of this
    // vector, whose slope may differ from the last one.
    rem = ph.remaining * v.major / v.length;
    inGap = ph.inGap != 0;
  } else {
    // A fresh pattern starts as if an empty gap had just ended: the first pass advances by nothing
    // and steps to element 0, a dash.
    index = -1;
    rem = 0;
    inGap = true;
  }
  double dashStart = 0;
  int zeroSteps = 0;
  for (;;) {
    double avail = v.major - pos;
    // The comparison is strict, so an element ending exactly at the vector's end is finished here
    // and the next one begins, which lets a zero-length dot at the end still be drawn.
    if (rem > avail) {
      rem -= avail;
      pos = v.major;
      break;
    }
    pos += rem;
    rem = 0;
    if (!inGap) Emit(v, dashStart, pos);
    // Whole repetitions far from the plot area are stepped over at once.
    if (period > 0) {
      // Only whole periods are skipped, and only between elements, so index stays correct. With
      // 1000 units to the visible part and a period of 100, pos moves by (10 - 1) * 100 = 900,
      // leaving one repetition as reserve.
      double gapBefore = v.visibleFrom - pos;
      double after = v.major - std::max(pos, v.visibleTo);
      double skip = gapBefore > 2 * period ? gapBefore : (pos > v.visibleTo && after > 2 * period ? after : 0);
      if (skip > 0) pos += (std::floor(skip / period) - 1) * period;
    }
    ++index;
    if (IsEnd(index)) index = 0;
    rem = s.workPattern[index] * g;
    inGap = (index & 1) != 0;
    if (!inGap) dashStart = pos;
    // At the end of the vector zero-length elements make no progress; the counter stops the loop
    // when there is nothing else in the pattern.
    if (rem <= 0 && pos >= v.major && ++zeroSteps > HpglState::kPatternSize) break;
  }
  if (!inGap) Emit(v, dashStart, v.major);
  ph.valid = 1;
  ph.index = static_cast<uint8_t>(std::max(index, 0));
  ph.remaining = static_cast<float>(rem * v.length / v.major);
  ph.inGap = inGap ? 1 : 0;
}

// Stretches or shrinks the pattern so that a whole number of repetitions fills the vector. It
// neither reads nor changes patternPhase.
void AdaptiveDashes(Vector& v, double lengthUnits) {
  HpglState& s = gHpgl;
  double whole = std::floor(v.length / lengthUnits);
  // A rest of more than half a unit earns another repetition: length 250 with a pattern of 100
  // gives n = 3, each about 83 long, while 200.3 stays at 2.
  double n = whole + ((v.length - whole * lengthUnits) > 0.5 ? 1 : 0);
  if (n < 1) return;
  // This relies on the elements adding up to 100, which UL ensures by scaling and BuildPattern
  // preserves for negative types.
  const double unit = v.major / (n * 100.0);
  const double repetition = v.major / n;
  int count = 0;
  while (!IsEnd(count)) ++count;
  if (count == 0) return;
  double first = s.workPattern[0] * unit, last = s.workPattern[count - 1] * unit;
  // One more repetition is taken on each side of the visible part, so that dashes reaching into it
  // are complete.
  double r0 = std::max(0.0, std::floor(v.visibleFrom / repetition) - 1);
  double r1 = std::min(n, std::ceil(v.visibleTo / repetition) + 1);
  double pos = r0 * repetition;
  bool open = false;
  double dashStart = 0;
  if (r0 > 0 && (count & 1)) {
    open = true;  // the last dash of the previous repetition runs on
    dashStart = pos - last;
  }
  for (double r = r0; r < r1; ++r) {
    double base = r * repetition;
    double at = base;
    for (int i = 0; i < count; ++i) {
      double len = s.workPattern[i] * unit;
      // With an odd element count a dash is still open here from the previous repetition. It keeps
      // its start, so 25 and 25 at the seam of 25, 50, 25 come out as one segment.
      if ((i & 1) == 0) {
        if (!open) {
          open = true;
          dashStart = at;
        }
      } else if (open) {
        Emit(v, dashStart, at);
        open = false;
      }
      at += len;
    }
    pos = base + repetition;
  }
  // When the loop stopped early, the open dash continues through the first element of the next
  // repetition; otherwise it ends exactly on the end point.
  if (open) Emit(v, dashStart, r1 < n ? pos + first : v.major);
}

// The rest of the row is filled with -1 so that nothing of a longer user definition survives
// behind the default.
void CopyDefault(int index) {
  float* row = gHpgl.lineTypeTable[index];
  int i = 0;
  for (; kDefaultTypes[index][i] >= 0; ++i) row[i] = kDefaultTypes[index][i];
  for (; i < HpglState::kTableRow; ++i) row[i] = -1;
}

}  // namespace

namespace Hpgl {

void DefaultLineTypes() {
  for (int i = 0; i < 8; ++i) CopyDefault(i);
}

void DefaultLineType(int index) { CopyDefault(index); }

// Copies the row of the current line type into the working pattern. Later changes to the table
// have no effect on vectors until this runs again. Without a usable type the pattern stays empty.
void BuildPattern() {
  HpglState& s = gHpgl;
  for (float& e : s.workPattern) e = -1;
  int t = s.lineType;
  if (t == 0 || t == HpglState::kSolid || t < -8 || t > 8) return;
  const float* row = s.lineTypeTable[std::abs(t) - 1];
  int n = 0;
  while (n < HpglState::kTableRow && row[n] >= 0) {
    s.workPattern[n] = row[n];
    ++n;
  }
  if (t > 0 || n == 0) return;
  // Adaptive types must begin and end with a dash. An even row ends in a gap, so its first dash is
  // split: 70, 30 becomes 35, 30, 35. An odd row already ends in a dash, and the two outer ones
  // are averaged: 50, 30, 20 becomes 35, 30, 35. The sum is unchanged in both cases.
  if ((n & 1) == 0) {
    float half = s.workPattern[0] / 2;
    s.workPattern[0] = half;
    s.workPattern[n] = half;
  } else {
    float mean = (s.workPattern[0] + s.workPattern[n - 1]) / 2;
    s.workPattern[0] = s.workPattern[n - 1] = mean;
  }
}

void PatternRule(uint32_t flags) {
  HpglState& s = gHpgl;
  int t = s.lineType;
  if (t == 0 || t < -8 || t > 8) return;
  int8_t& marker = s.lineTypeMarker[std::abs(t) - 1];
  // Commands with none of these flags rebuild the pattern. Relative moves do so only at marker 0,
  // and pen-down commands only from marker 1 on.
  bool rebuild = (flags & (HC_ARC | HC_REL_MOVE | HC_PEN_DOWN | HC_USER_LT)) == 0 ||
                 ((flags & HC_REL_MOVE) && marker == 0) || ((flags & HC_PEN_DOWN) && marker >= 1);
  if (!rebuild) return;
  BuildPattern();
  // The count stops at 127, the largest value an int8_t holds.
  if (marker < 127) ++marker;
}

float PatternLengthUnits() {
  const HpglState& s = gHpgl;
  // Mode 1 takes the length in millimetres, 40 plotter units each, times the smaller axis factor;
  // otherwise it is a percentage of the diagonal, so 4 with a diagonal of 10000 gives 400.
  if (s.patternMode == 1) return s.patternLength * 40.0f * std::min(s.unitX, s.unitY);
  return s.patternLength * s.diagonal / 100.0f;
}

void DashVector(HpglPoint p, HpglPoint q) {
  HpglState& s = gHpgl;
  // Equal points must leave here, since the dash generators divide by major and length.
  if (p.x == q.x && p.y == q.y) return;
  if (s.devLineType == 0) {
    AddDot(p);
    AddDot(q);
    return;
  }
  Vector v;
  v.p = p;
  v.q = q;
  // Widened before subtracting, because the difference of two 32-bit coordinates can overflow 32
  // bits.
  v.dx = static_cast<int64_t>(q.x) - p.x;
  v.dy = static_cast<int64_t>(q.y) - p.y;
  double ax = static_cast<double>(std::llabs(v.dx)), ay = static_cast<double>(std::llabs(v.dy));
  v.major = std::max(ax, ay);
  v.minor = std::min(ax, ay);
  v.length = std::sqrt(ax * ax + ay * ay);
  double lengthUnits = PatternLengthUnits();
  // Written as a negation so that a NaN length also ends up as a solid line.
  if (!(lengthUnits >= kShortestRepetition)) {
    AddSegment(p, q);
    return;
  }
  VisibleRange(v);
  if (s.devLineType > 0) {
    FixedDashes(v, lengthUnits);
  } else {
    AdaptiveDashes(v, lengthUnits);
  }
}

void CmdLT(const HpglParams& p) {
  HpglState& s = gHpgl;
  if (p.count == 0) {
    if (s.lineType == HpglState::kSolid) {
      // LT without parameters while already solid discards the saved type, so a following LT99
      // restores nothing.
      s.savedValid = 0;
      return;
    }
    s.savedLineType.type = s.lineType;
    s.savedLineType.mode = s.patternMode;
    s.savedLineType.length = s.patternLength;
    s.savedLineType.phase = s.patternPhase;
    s.savedLineType.penX = s.penX;
    s.savedLineType.penY = s.penY;
    s.savedValid = 1;
    s.lineType = HpglState::kSolid;
    return;
  }
  int32_t value;
  if (!ToInt(p.items[0], value)) {
    Error(3);
    return;
  }
  int8_t t = static_cast<int8_t>(value & 0xFF);
  if (t == 99) {
    if (s.lineType != HpglState::kSolid || !s.savedValid) return;
    const SavedLineType& k = s.savedLineType;
    s.lineType = k.type;
    s.patternMode = k.mode;
    s.patternLength = k.length;
    // The phase is resumed only for a fixed type and an unmoved pen; elsewhere the old dash would
    // not continue from the right place.
    if (k.type > 0 && k.penX == s.penX && k.penY == s.penY) s.patternPhase = k.phase;
    BuildPattern();
    return;
  }
  if (t < -8 || t > 8) {
    Error(3);
    return;
  }
  // New values are collected in locals first, so a bad parameter leaves the current line type
  // untouched.
  float length = s.patternLength;
  if (p.count >= 2 && (!ToFloat16(p.items[1], length) || length < 0.0001f)) {
    Error(3);
    return;
  }
  int32_t mode = s.patternMode;
  if (p.count >= 3 && (!ToInt(p.items[2], mode) || mode < 0 || mode > 1)) return;
  // A pending path belongs to the old line type and has to be drawn before the attributes change.
  if (s.pathPending) FlushPath();
  if (s.lineType == HpglState::kSolid) s.savedValid = 0;
  s.patternLength = length;
  s.patternMode = static_cast<uint8_t>(mode);
  s.lineType = t;
  BuildPattern();
  FlushBuffers();
}

void CmdUL(const HpglParams& p) {
  HpglState& s = gHpgl;
  if (p.count == 0) {
    DefaultLineTypes();
    BuildPattern();
    return;
  }
  int32_t index;
  if (!ToInt16(p.items[0], index)) return;
  // Fixed and adaptive types share one row, so UL-3 and UL3 define the same pattern.
  index = std::abs(index);
  if (index < 1 || index > 8) return;
  int8_t& marker = s.lineTypeMarker[index - 1];
  if (p.count == 1) {
    DefaultLineType(index - 1);
    if (marker != -1) BuildPattern();
    return;
  }
  float values[20];
  int n = std::min<int>(p.count - 1, 20);
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    if (!ToFloat16(p.items[i + 1], values[i]) || values[i] < 0) return;
    sum += values[i];
  }
  // Rejects a pattern without length, which would otherwise be a division by zero below.
  if (sum < 0.001) return;
  if (marker != -1) BuildPattern();
  float* row = s.lineTypeTable[index - 1];
  // Scales the values to percent of their sum: 2, 1, 1 is stored as 50, 25, 25.
  for (int i = 0; i < n; ++i) row[i] = static_cast<float>(values[i] * 100.0 / sum);
  for (int i = n; i < HpglState::kTableRow; ++i) row[i] = -1;
  if (marker == -1) {
    marker = 0;
  } else if (marker == 0) {
    BuildPattern();
  }
}

void CmdLA(const HpglParams& p) {
  HpglState& s = gHpgl;
  if (p.count == 0) {
    s.lineEnds = 2;
    s.lineJoins = 5;
    s.miterLimit = 5;
    return;
  }
  // Pairs take effect one by one: an invalid pair ends the command but earlier ones stay set, and
  // a kind without a value is ignored.
  for (int i = 0; i + 1 < p.count; i += 2) {
    int32_t kind, value;
    if (!ToInt(p.items[i], kind) || !ToInt(p.items[i + 1], value)) return;
    if (kind == 1 && value >= 1 && value <= 4) {
      s.lineEnds = static_cast<uint8_t>(value);
    } else if (kind == 2 && value >= 1 && value <= 6) {
      s.lineJoins = static_cast<uint8_t>(value);
    } else if (kind == 3 && value >= 0) {
      s.miterLimit = static_cast<int16_t>(std::min<int32_t>(value, 32767));
    } else {
      return;
    }
  }
}

}  // namespace Hpgl

// The HP-GL/2 device layer: conversion to dots, the line, dot and polygon
// rasterisers and the span collector that fills rectangles on the Page.
#include "hpgl/plot_device.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "page/page.h"

// Draws by breaking shapes into runs of dots. Submit converts points and passes them to
// Raster::Segment, which picks a method by slope and line width; lines, discs and polygons all end
// in SpanCollector::Add, which clips each run and grows one held rectangle until a run does not
// fit. EmitRect then passes it to the sink or to gPage. Width and clip are shared through
// gPlotDevice, so they must be set before drawing; the initial clip is a single dot. Code calling
// Raster directly must call Flush afterwards, or the last rectangle stays held.
PlotDevice gPlotDevice;

namespace {

constexpr int kMaxCrossings = 512;

int32_t RoundHalfAway(float v) { return static_cast<int32_t>(v < 0 ? v - 0.5f : v + 0.5f); }
int32_t RoundHalfAway(double v) { return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5); }

// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The one rectangle not yet sent; clipped rows are never negative, so -999 cannot be a real top.
struct Collector {
  int32_t top = -999;  // -999: empty
  int32_t bottom = 0;  // exclusive
  int32_t left = 0;
  int32_t right = 0;
  uint32_t kind = 0xFFFF;  // 0xFFFF: not yet decided
  SpanCollector::Sink sink = nullptr;
} gSpans;

// The fill kind of the command being executed: black for vectors, dots and
// outlines, the fill type's kind for fills, the screen's for PE under SV.
uint16_t DecideKind() { return Hpgl::CurrentKind(); }

void EmitRect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t kind) {
  if (gSpans.sink) {
    gSpans.sink(x, y, w, h, kind);
    return;
  }
  if (gPage == nullptr) return;
  // The casts fit because Add has clipped the rectangle and SetHardClip keeps the clip within
  // 0..65534, so even a full width is at most 65535.
  gPage->FillHpglRect(static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(w),
                      static_cast<uint16_t>(h), kind);
}

// Set while the segments of one polyline are drawn after its first.
bool gSkipStartDisc = false;

void StartDisc(int32_t x, int32_t y) {
  if (!gSkipStartDisc) Raster::Disc(x, y);
}

// Half-width h, even correction a (0 odd widths, -1 even widths).
int32_t Half() { return gPlotDevice.width / 2; }
// Width 4 gives h 2 and a -1, so a vertical line at x = 10 covers columns 8..11; width 5 gives 2
// and 0, so 8..12.
int32_t EvenCorrection() { return (gPlotDevice.width % 2) - 1; }

// Runs across the minor axis along a line of width 2..9.
void ThickLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const DotRect& c = gPlotDevice.clip;
  int32_t h = Half();
  bool odd = (gPlotDevice.width % 2) != 0;
  int64_t dx = static_cast<int64_t>(x2) - x1, dy = static_cast<int64_t>(y2) - y1;
  int64_t adx = std::llabs(dx), ady = std::llabs(dy);
  bool xMajor = adx >= ady;
  int64_t major = xMajor ? adx : ady;
  double length = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
  double hPrime = odd ? h : h - 0.5;
  // A run straight along the minor axis must be longer than the line is thick: width 5 at 45
  // degrees gives 2 * 1.414 = 2.83, so r is 3 and the run 7 dots. major cannot be 0, as Segment
  // draws axis-parallel lines itself.
  int32_t r = RoundHalfAway(hPrime * length / static_cast<double>(major));
  int32_t before = r, after = odd ? r : r - 1;
  int64_t minorSpan = xMajor ? ady : adx;
  int64_t majorSign = (xMajor ? dx : dy) < 0 ? -1 : 1;
  int64_t minorSign = (xMajor ? dy : dx) < 0 ? -1 : 1;
  int64_t majorStart = xMajor ? x1 : y1;
  int64_t minorStart = xMajor ? y1 : x1;
  // Only the steps whose run can reach the clip are walked.
  int64_t lo = xMajor ? c.left : c.top, hi = xMajor ? c.right : c.bottom;
  int64_t kFirst = 0, kLast = major;
  if (majorSign > 0) {
    kFirst = std::max<int64_t>(kFirst, lo - majorStart);
    kLast = std::min<int64_t>(kLast, hi - majorStart);
  } else {
    // Here m falls as k grows, so the clip's far edge gives the first step: from 100 with a clip
    // of 10..80, k runs from 20 to at most 90.
    kFirst = std::max<int64_t>(kFirst, majorStart - hi);
    kLast = std::min<int64_t>(kLast, majorStart - lo);
  }
  for (int64_t k = kFirst; k <= kLast; ++k) {
    int64_t m = majorStart + majorSign * k;
    // Rounds k * minorSpan / major to the nearest integer, halves up: 3 over 8 at k = 4 gives (24
    // + 8) / 16 = 2. The sign comes after rounding, so rising and falling lines mirror each other.
    int64_t n = minorStart + minorSign * FloorDiv(2 * k * minorSpan + major, 2 * major);
    if (xMajor) {
      if (n + after < c.top || n - before > c.bottom) continue;
      SpanCollector::Add(static_cast<int32_t>(n - before), static_cast<int32_t>(m), static_cast<int32_t>(m),
                         before + after + 1);
    } else {
      if (n + after < c.left || n - before > c.right) continue;
      SpanCollector::Add(static_cast<int32_t>(m), static_cast<int32_t>(n - before), static_cast<int32_t>(n + after), 1);
    }
  }
  StartDisc(x1, y1);
  Raster::Disc(x2, y2);
}

// Width 1: Bresenham's line, the pixels of one row merged into one span.
void ThinLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const DotRect& c = gPlotDevice.clip;
  int64_t dx = static_cast<int64_t>(x2) - x1, dy = static_cast<int64_t>(y2) - y1;
  int64_t adx = std::llabs(dx), ady = std::llabs(dy);
  if (adx >= ady) {
    // Walk x; the pixels of one row form one span.
    if (dx < 0) {
      // Halves round towards the larger step, so a line walked from its other end could hit
      // different dots; a fixed direction makes both ways equal.
      std::swap(x1, x2);
      std::swap(y1, y2);
      dx = -dx;
      dy = -dy;
    }
    int64_t sy = dy < 0 ? -1 : 1;
    int64_t kFirst = std::max<int64_t>(0, c.left - static_cast<int64_t>(x1));
    int64_t kLast = std::min<int64_t>(adx, c.right - static_cast<int64_t>(x1));
    int64_t runStart = -1, runRow = 0;
    for (int64_t k = kFirst; k <= kLast; ++k) {
      // From (0,0) to (5,2) the rows for k = 0..5 are 0, 0, 1, 1, 2, 2, which makes three spans of
      // two dots.
      int64_t row = y1 + sy * FloorDiv(2 * k * ady + adx, 2 * adx);
      if (runStart >= 0 && row != runRow) {
        SpanCollector::Add(static_cast<int32_t>(runRow), static_cast<int32_t>(x1 + runStart), static_cast<int32_t>(x1 + k - 1), 1);
        runStart = -1;
      }
      if (runStart < 0) {
        // Skip quickly over the rows outside the clip.
        if (row < c.top || row > c.bottom) {
          if ((sy > 0 && row > c.bottom) || (sy < 0 && row < c.top)) break;
          continue;
        }
        runStart = k;
        runRow = row;
      }
    }
    if (runStart >= 0)
      SpanCollector::Add(static_cast<int32_t>(runRow), static_cast<int32_t>(x1 + runStart), static_cast<int32_t>(x1 + kLast), 1);
    return;
  }
  // Walk y: one pixel per row.
  if (dy < 0) {
    std::swap(x1, x2);
    std::swap(y1, y2);
    dx = -dx;
    dy = -dy;
  }
  int64_t sx = dx < 0 ? -1 : 1;
  int64_t kFirst = std::max<int64_t>(0, c.top - static_cast<int64_t>(y1));
  int64_t kLast = std::min<int64_t>(ady, c.bottom - static_cast<int64_t>(y1));
  for (int64_t k = kFirst; k <= kLast; ++k) {
    int64_t x = x1 + sx * FloorDiv(2 * k * adx + ady, 2 * ady);
    if (x < c.left || x > c.right) {
      if ((sx > 0 && x > c.right) || (sx < 0 && x < c.left)) break;
      continue;
    }
    SpanCollector::Add(static_cast<int32_t>(y1 + k), static_cast<int32_t>(x), static_cast<int32_t>(x), 1);
  }
}

void WideLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  int32_t h = Half();
  double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
  double length = std::sqrt(dx * dx + dy * dy);
  int32_t ox = RoundHalfAway(-dy * h / length);
  int32_t oy = RoundHalfAway(dx * h / length);
  // The corners lie h dots to each side, at right angles: for (0,0) to (30,40) with width 10 the
  // offset is (-4, 3). The last vertex repeats the first because FillPolygon adds no closing edge.
  PolygonVertex quad[5] = {{x1 + ox, y1 + oy, 2}, {x2 + ox, y2 + oy, 1}, {x2 - ox, y2 - oy, 1},
                           {x1 - ox, y1 - oy, 1}, {x1 + ox, y1 + oy, 1}};
  Raster::FillPolygon(quad, 5);
  StartDisc(x1, y1);
  Raster::Disc(x2, y2);
}

}  // namespace

// --- PlotDevice ---------------------------------------------------------------

int32_t PlotDevice::ToDotsByFloats(int32_t plotterUnits, uint16_t dpi) {
  return RoundHalfAway(static_cast<float>(plotterUnits) * static_cast<float>(dpi) / 1016.0f);
}

void PlotDevice::SetHardClip(int32_t widthDots, int32_t heightDots) {
  hardClip = {0, 0, std::clamp(widthDots - 1, 0, 65534), std::clamp(heightDots - 1, 0, 65534)};
  clip = hardClip;
}

void PlotDevice::SubmitWidth(int32_t plotterUnits) {
  width = std::max(ToDots(plotterUnits), 1);
  SpanCollector::Flush();
}

void PlotDevice::Submit(int code, const HpglPoint* points, int count) {
  switch (code) {
    case DEV_DOTS:
      for (int i = 0; i < count; ++i) {
        int32_t x = ToDots(points[i].x), y = ToDots(points[i].y);
        Raster::Segment(x, y, x, y);
      }
      break;
    case DEV_POLYLINE: {
      // Joined segments share the disc at their common point: it is drawn
      // once, as the end of the earlier segment. A later segment that ends
      // at the dot it starts from (the chords of a small arc) draws nothing
      // that disc has not: it is passed over.
      int32_t x = ToDots(points[0].x), y = ToDots(points[0].y);
      for (int i = 1; i < count; ++i) {
        const int32_t nx = ToDots(points[i].x), ny = ToDots(points[i].y);
        if (i > 1 && nx == x && ny == y) continue;
        gSkipStartDisc = i > 1;
        Raster::Segment(x, y, nx, ny);
        x = nx;
        y = ny;
      }
      gSkipStartDisc = false;
      break;
    }
    case DEV_SEGMENTS:
      for (int i = 1; i < count; i += 2)
        Raster::Segment(ToDots(points[i - 1].x), ToDots(points[i - 1].y), ToDots(points[i].x), ToDots(points[i].y));
      break;
    case DEV_CLIP:
      if (count >= 2) {
        int32_t ax = ToDots(points[0].x), ay = ToDots(points[0].y);
        int32_t bx = ToDots(points[1].x), by = ToDots(points[1].y);
        clip.left = std::max(std::min(ax, bx), hardClip.left);
        clip.right = std::min(std::max(ax, bx), hardClip.right);
        clip.top = std::max(std::min(ay, by), hardClip.top);
        clip.bottom = std::min(std::max(ay, by), hardClip.bottom);
      }
      break;
    case DEV_UNCLIP:
      clip = hardClip;
      break;
    default:
      break;
  }
  SpanCollector::Flush();
}

// --- Raster ------------------------------------------------------------------------

void Raster::Segment(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const DotRect& c = gPlotDevice.clip;
  int32_t reach = (gPlotDevice.width + 1) / 2;
  // Skips only lines with both ends beyond the same side; one that passes a corner is walked and
  // clipped run by run.
  if ((x1 < c.left - reach && x2 < c.left - reach) || (x1 > c.right + reach && x2 > c.right + reach) ||
      (y1 < c.top - reach && y2 < c.top - reach) || (y1 > c.bottom + reach && y2 > c.bottom + reach))
    return;
  int32_t h = Half(), a = EvenCorrection();
  if (x1 == x2) {
    SpanCollector::Add(std::min(y1, y2), x1 - h, x1 + h + a, std::abs(y2 - y1) + 1);
    StartDisc(x1, y1);
    Disc(x2, y2);
    return;
  }
  if (y1 == y2) {
    StartDisc(x1, y1);
    SpanCollector::Add(y1 - h - a, std::min(x1, x2), std::max(x1, x2), h + h + a + 1);
    Disc(x2, y2);
    return;
  }
  // From here dx and dy are both nonzero, so no division by a length or span in these functions
  // can be by zero. h up to 4 means widths 2 to 9.
  if (gPlotDevice.width == 1) {
    ThinLine(x1, y1, x2, y2);
  } else if (h <= 4) {
    ThickLine(x1, y1, x2, y2);
  } else {
    WideLine(x1, y1, x2, y2);
  }
}

void Raster::Disc(int32_t cx, int32_t cy) {
  int32_t h = Half();
  if (h == 0) return;
  int32_t a = EvenCorrection();
  const DotRect& c = gPlotDevice.clip;
  if (cx + h < c.left || cx - h > c.right || cy + h < c.top || cy - h > c.bottom) return;
  // Midpoint circle: a row at distance dy reaches the largest dx with
  // dx^2 + dy^2 <= h^2 + h.
  int32_t limit = h * h + h;
  int32_t dx = h;
  for (int32_t dy = 0; dy <= h; ++dy) {
    while (dx > 0 && dx * dx + dy * dy > limit) --dx;
    if (cy - dy >= c.top && cy - dy <= c.bottom) SpanCollector::Add(cy - dy, cx - dx, cx + dx + a, 1);
    if (dy != 0 && dy <= h + a && cy + dy >= c.top && cy + dy <= c.bottom) SpanCollector::Add(cy + dy, cx - dx, cx + dx + a, 1);
  }
}

namespace {

// An edge of the polygon being filled: the vertex it ends at, the scan lines
// it crosses (first..last, even values) and, while it is active, where it
// crosses the current one. The crossing is x0 + (line - y0) * (x1 - x0) /
// (y1 - y0), truncated: with a = |line - y0|, d = |y1 - y0| and m =
// |x1 - x0| that is x0 -+ floor(a * m / d), whose quotient and remainder
// step exactly from line to line (a changes by 2), without a division.
struct FillEdge {
  int64_t first;
  int64_t last;
  int64_t x0;
  int64_t quotient;   // floor(a * m / d)
  int64_t remainder;  // a * m - quotient * d
  int64_t stepQuotient;   // floor(2m / d)
  int64_t stepRemainder;  // 2m mod d
  int64_t d;
  int32_t end;
  bool leftward;  // x1 < x0: the quotient is subtracted
  bool rising;    // y1 > y0: a grows from line to line
};

// The polygon buffer's vertices, and the one that closes a subpolygon still
// being collected.
constexpr int kMaxFillEdges = 2048;
FillEdge gFillEdges[kMaxFillEdges];
// The edges in the order their first scan line comes; the ones crossing the
// current scan line, in the order of their vertices.
int32_t gEdgesByLine[kMaxFillEdges];
int32_t gActiveEdges[kMaxFillEdges];
// Polygons with at most this many edges that are not horizontal, none of
// them vertical, and at most twice as many vertices, are filled by
// FillFewEdges.
constexpr int kMaxFewEdges = 4;

// The spans of one scan line from its sorted crossings. Even-odd: pairs of
// crossings. Non-zero: from where the winding number leaves zero to where it
// returns to it. Each is limited to the clip's columns.
void AddLineSpans(const int64_t* crossings, const int8_t* winding, int n, bool nonZero, int32_t row, int32_t rows) {
  const DotRect& c = gPlotDevice.clip;
  for (int i = 0; i + 1 < n;) {
    int k = i + 1;
    if (nonZero) {
      int w = winding[i];
      while (k < n - 1 && w + winding[k] != 0) w += winding[k++];
    }
    const int64_t left = std::max<int64_t>(crossings[i], c.left), right = std::min<int64_t>(crossings[k], c.right);
    i = k + 1;
    if (left <= right) SpanCollector::Add(row, static_cast<int32_t>(left), static_cast<int32_t>(right), rows);
  }
}

// Puts x among the n sorted crossings after those equal to it.
inline void InsertCrossing(int64_t* crossings, int8_t* winding, int& n, int64_t x, int8_t w) {
  int j = n++;
  while (j > 0 && crossings[j - 1] > x) {
    crossings[j] = crossings[j - 1];
    winding[j] = winding[j - 1];
    --j;
  }
  crossings[j] = x;
  winding[j] = w;
}

// A polygon of a few slanted edges (a wide line's quadrilateral, a
// triangle): every edge is tested on every scan line and its crossing found
// by a division, which costs less here than keeping an edge list.
bool FillFewEdges(const PolygonVertex* v, int count, bool nonZero, bool wholeRows, int64_t yMin, int64_t yMax) {
  int64_t crossings[kMaxFewEdges];
  int8_t winding[kMaxFewEdges];
  for (int64_t line = yMin + (yMin & 1); line <= yMax; line += 2) {
    int n = 0;
    for (int i = 1; i < count; ++i) {
      if (v[i].flag == 2) continue;
      const int64_t y0 = 2 * static_cast<int64_t>(v[i - 1].y) + 1, y1 = 2 * static_cast<int64_t>(v[i].y) + 1;
      if ((line < y0) == (line < y1)) continue;
      const int64_t x0 = v[i - 1].x, x1 = v[i].x;
      InsertCrossing(crossings, winding, n, x0 + (line - y0) * (x1 - x0) / (y1 - y0), y1 > y0 ? 1 : -1);
    }
    AddLineSpans(crossings, winding, n, nonZero, static_cast<int32_t>(line / 2) - (wholeRows ? 1 : 0),
                 wholeRows ? 2 : 1);
  }
  return true;
}

}  // namespace

bool Raster::FillPolygon(const PolygonVertex* v, int count, bool nonZero, bool wholeRows) {
  if (count < 2) return true;
  if (count - 1 > kMaxFillEdges) {
    Hpgl::Error(5);
    return false;
  }
  const DotRect& c = gPlotDevice.clip;
  int64_t yMin = INT64_MAX, yMax = INT64_MIN;
  for (int i = 0; i < count; ++i) {
    yMin = std::min<int64_t>(yMin, 2 * static_cast<int64_t>(v[i].y) + 1);
    yMax = std::max<int64_t>(yMax, 2 * static_cast<int64_t>(v[i].y) + 1);
  }
  yMin = std::max<int64_t>(yMin, 2 * static_cast<int64_t>(c.top));
  yMax = std::min<int64_t>(yMax, 2 * static_cast<int64_t>(c.bottom));
  // Each scan line is crossed by the edges whose doubled (odd) end rows lie
  // on either side of it. Rather than testing every edge on every line, the
  // edges enter a list of active ones at their first line and leave it after
  // their last; the active list keeps the vertices' order, so the crossings
  // of a line are found, and sorted, in the same order as a walk over all
  // edges would find them.
  int edges = 0;
  for (int i = 1; i < count; ++i) {
    if (v[i].flag == 2) continue;  // no edge leads into a subpolygon start
    const int64_t y0 = 2 * static_cast<int64_t>(v[i - 1].y) + 1, y1 = 2 * static_cast<int64_t>(v[i].y) + 1;
    if (y0 == y1) continue;
    FillEdge& edge = gFillEdges[edges];
    edge.first = std::min(y0, y1) + 1;
    edge.last = std::max(y0, y1) - 1;
    edge.end = i;
    gEdgesByLine[edges] = edges;
    ++edges;
  }
  bool slanted = edges <= kMaxFewEdges && count <= 2 * kMaxFewEdges;
  for (int k = 0; k < edges && slanted; ++k) {
    const int i = gFillEdges[k].end;
    slanted = v[i].x != v[i - 1].x;
  }
  if (slanted) return FillFewEdges(v, count, nonZero, wholeRows, yMin, yMax);
  // By first line, then by vertex. Many polygons are rectangles and bars of
  // a few edges, which a call to sort would cost more than.
  const auto before = [](int32_t a, int32_t b) {
    return gFillEdges[a].first != gFillEdges[b].first ? gFillEdges[a].first < gFillEdges[b].first : a < b;
  };
  if (edges <= 8) {
    for (int k = 1; k < edges; ++k) {
      const int32_t e = gEdgesByLine[k];
      int j = k;
      for (; j > 0 && before(e, gEdgesByLine[j - 1]); --j) gEdgesByLine[j] = gEdgesByLine[j - 1];
      gEdgesByLine[j] = e;
    }
  } else {
    std::sort(gEdgesByLine, gEdgesByLine + edges, before);
  }
  int entering = 0;
  int active = 0;
  int64_t crossings[kMaxCrossings];
  int8_t winding[kMaxCrossings];
  for (int64_t line = yMin + (yMin & 1); line <= yMax; line += 2) {
    // Edges entering at this line (or above the first line filled) join the
    // active list at the place of their vertex.
    for (; entering < edges && gFillEdges[gEdgesByLine[entering]].first <= line; ++entering) {
      const int32_t e = gEdgesByLine[entering];
      FillEdge& edge = gFillEdges[e];
      const int i = edge.end;
      const int64_t y0 = 2 * static_cast<int64_t>(v[i - 1].y) + 1, y1 = 2 * static_cast<int64_t>(v[i].y) + 1;
      const int64_t m = std::llabs(static_cast<int64_t>(v[i].x) - v[i - 1].x);
      edge.x0 = v[i - 1].x;
      edge.d = std::llabs(y1 - y0);
      const int64_t am = std::llabs(line - y0) * m;
      edge.quotient = am / edge.d;
      edge.remainder = am % edge.d;
      edge.stepQuotient = 2 * m / edge.d;
      edge.stepRemainder = 2 * m % edge.d;
      edge.leftward = v[i].x < v[i - 1].x;
      edge.rising = y1 > y0;
      int j = active++;
      while (j > 0 && gActiveEdges[j - 1] > e) {
        gActiveEdges[j] = gActiveEdges[j - 1];
        --j;
      }
      gActiveEdges[j] = e;
    }
    int n = 0;
    int kept = 0;
    bool upright = true;  // every crossing edge is vertical
    int64_t leaving = INT64_MAX;  // the last line of the edge that leaves first
    for (int k = 0; k < active; ++k) {
      const int32_t e = gActiveEdges[k];
      FillEdge& edge = gFillEdges[e];
      if (edge.last < line) continue;  // passed: it leaves the list
      gActiveEdges[kept++] = e;
      upright = upright && edge.stepQuotient == 0 && edge.stepRemainder == 0;
      leaving = std::min(leaving, edge.last);
      const int64_t x = edge.leftward ? edge.x0 - edge.quotient : edge.x0 + edge.quotient;
      if (n == kMaxCrossings) {
        Hpgl::Error(5);
        return false;
      }
      InsertCrossing(crossings, winding, n, x, edge.rising ? 1 : -1);
      // On to the next line, two further from y0 (rising) or two nearer.
      // The carry and the borrow come as the data do, so they are taken
      // without a branch.
      if (edge.rising) {
        const int64_t remainder = edge.remainder + edge.stepRemainder;
        const int64_t carry = remainder >= edge.d ? 1 : 0;
        edge.quotient += edge.stepQuotient + carry;
        edge.remainder = remainder - (carry != 0 ? edge.d : 0);
      } else {
        const int64_t remainder = edge.remainder - edge.stepRemainder;
        const int64_t borrow = remainder < 0 ? 1 : 0;
        edge.quotient -= edge.stepQuotient + borrow;
        edge.remainder = remainder + (borrow != 0 ? edge.d : 0);
      }
    }
    active = kept;
    const int64_t entersNext = entering < edges ? gFillEdges[gEdgesByLine[entering]].first : INT64_MAX;
    if (active == 0) {
      // Nothing crosses the lines before the next edge enters.
      if (entersNext == INT64_MAX) break;
      line = std::max(line, entersNext - 2);
      continue;
    }
    const int32_t row = static_cast<int32_t>(line / 2) - (wholeRows ? 1 : 0);
    const int32_t rows = wholeRows ? 2 : 1;  // the line also serves the row above it
    AddLineSpans(crossings, winding, n, nonZero, row, rows);
    // Two vertical edges give the same span on every line until an edge
    // enters or leaves. When the next line's span grows the rectangle the
    // collector holds, so does each one after it: the lines up to that
    // event go to the collector as one span.
    if (n == 2 && upright) {
      const int64_t runEnd = std::min({entersNext - 2, leaving, yMax - (yMax & 1)});
      const int32_t left = static_cast<int32_t>(std::max<int64_t>(crossings[0], c.left));
      const int32_t right = static_cast<int32_t>(std::min<int64_t>(crossings[1], c.right));
      if (runEnd > line + 2 && left <= right && SpanCollector::Extends(row + 1, left, right, rows)) {
        SpanCollector::Add(row + 1, left, right, rows + static_cast<int32_t>((runEnd - line) / 2) - 1);
        line = runEnd;
      }
    }
  }
  return true;
}

// --- SpanCollector -------------------------------------------------------------------

void SpanCollector::SetSink(Sink sink) { gSpans.sink = sink; }

namespace {

// A span cut to the device clip; false when nothing of it is left.
bool ClipSpan(int32_t& row, int32_t& x1, int32_t& x2, int32_t rows, int32_t& last) {
  const DotRect& c = gPlotDevice.clip;
  if (x1 > x2) std::swap(x1, x2);
  x1 = std::max(x1, c.left);
  x2 = std::min(x2, c.right);
  last = row + rows - 1;
  row = std::max(row, c.top);
  last = std::min(last, c.bottom);
  return x1 <= x2 && row <= last;
}

// Whether the held rectangle has the span's columns and the span's rows
// touch or overlap it, so that it grows by the span.
bool Touches(int32_t row, int32_t x1, int32_t x2, int32_t last) {
  return gSpans.top != -999 && gSpans.left == x1 && gSpans.right == x2 && row <= gSpans.bottom &&
         last + 1 >= gSpans.top;
}

}  // namespace

bool SpanCollector::Extends(int32_t row, int32_t x1, int32_t x2, int32_t rows) {
  int32_t last = 0;
  return ClipSpan(row, x1, x2, rows, last) && Touches(row, x1, x2, last);
}

void SpanCollector::Add(int32_t row, int32_t x1, int32_t x2, int32_t rows) {
  int32_t last = 0;
  if (!ClipSpan(row, x1, x2, rows, last)) return;
  if (gSpans.kind == 0xFFFF) gSpans.kind = DecideKind();
  if (gSpans.top != -999) {
    if (Touches(row, x1, x2, last)) {
      gSpans.top = std::min(gSpans.top, row);
      gSpans.bottom = std::max(gSpans.bottom, last + 1);
      return;
    }
    // Dots already held (the shared end of two vectors) are not sent again,
    // and touching spans of the same rows become one (the columns of a
    // thick line that steps along a row, a row's spans).
    if (x1 >= gSpans.left && x2 <= gSpans.right && row >= gSpans.top && last < gSpans.bottom) return;
    if (gSpans.top == row && gSpans.bottom == last + 1 && x1 <= gSpans.right + 1 && x2 + 1 >= gSpans.left) {
      gSpans.left = std::min(gSpans.left, x1);
      gSpans.right = std::max(gSpans.right, x2);
      return;
    }
  }
  if (gSpans.top != -999)
    EmitRect(gSpans.left, gSpans.top, gSpans.right - gSpans.left + 1, gSpans.bottom - gSpans.top,
             static_cast<uint16_t>(gSpans.kind));
  gSpans.top = row;
  gSpans.bottom = last + 1;
  gSpans.left = x1;
  gSpans.right = x2;
}

void SpanCollector::Flush() {
  if (gSpans.top != -999)
    EmitRect(gSpans.left, gSpans.top, gSpans.right - gSpans.left + 1, gSpans.bottom - gSpans.top,
             static_cast<uint16_t>(gSpans.kind));
  gSpans.top = -999;
  gSpans.kind = 0xFFFF;
}

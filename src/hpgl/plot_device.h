// The device layer of HP-GL/2: point lists in plotter units become dots,
// lines, dots and polygons are rasterised into horizontal spans, and the
// span collector merges vertically adjacent spans of equal extent into
// rectangles that go to the Page through Page::FillHpglRect.
#pragma once

#include <cstdint>

#include "hpgl/hpgl_state.h"

enum : int {
  DEV_DOTS = 0,
  DEV_WIDTH = 1,
  DEV_POLYLINE = 2,
  DEV_SEGMENTS = 3,
  DEV_POLYGON = 4,
  DEV_CLIP = 5,
  DEV_UNCLIP = 6,
};

// A polygon vertex in device plotter units (DEV_POLYGON) or dots (the
// filler); flag 2 starts a subpolygon.
struct PolygonVertex {
  int32_t x;
  int32_t y;
  int32_t flag;
};

struct DotRect {
  int32_t left, top, right, bottom;  // inclusive
};

class PlotDevice {
 public:
  // Converts plotter units to dots: units * dpi / 1016 in floats, rounded
  // half away from zero.
  int32_t ToDots(int32_t plotterUnits) const;
  // The same by the float sums, for any value.
  static int32_t ToDotsByFloats(int32_t plotterUnits, uint16_t dpi);
  // The plot area in dots: columns 0..widthDots-1, rows 0..heightDots-1.
  void SetHardClip(int32_t widthDots, int32_t heightDots);
  void Submit(int code, const HpglPoint* points, int count);
  void SubmitWidth(int32_t plotterUnits);

  int32_t width = 1;  // line width in dots
  DotRect clip = {0, 0, 0, 0};
  DotRect hardClip = {0, 0, 0, 0};
};

extern PlotDevice gPlotDevice;

// Every point drawn is converted, so the conversion is inline and, for the
// values a page holds, done in integers. While |units * dpi| is at most
// 2^23 the float product is exact and the float quotient lies within 2^-11
// of units * dpi / 1016, a multiple of 1/1016: it rounds to the same side
// of every half as the exact quotient, and so does the half added to it.
// The sum rounded down is then (|units * dpi| + 508) / 1016.
inline int32_t PlotDevice::ToDots(int32_t plotterUnits) const {
  const int64_t product = static_cast<int64_t>(plotterUnits) * gHpgl.dpi;
  const uint64_t size = static_cast<uint64_t>(product < 0 ? -product : product);
  if (size > (uint64_t{1} << 23)) return ToDotsByFloats(plotterUnits, gHpgl.dpi);
  const int32_t dots = static_cast<int32_t>((static_cast<uint32_t>(size) + 508u) / 1016u);
  return product < 0 ? -dots : dots;
}

namespace Raster {
void Segment(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void Disc(int32_t cx, int32_t cy);
// Fills the polygon (vertices in dots) by the even-odd rule, or the
// non-zero winding rule. A scan line between two rows fills the row below
// it; with wholeRows also the row above, so that a fill covers the rows of
// its top and bottom vertices as its outline does. false when a scan line
// has too many crossings (the rest is not filled) or there are more than
// 2049 vertices (the polygon buffer and the closing one; nothing is filled).
bool FillPolygon(const PolygonVertex* vertices, int count, bool nonZero = false, bool wholeRows = false);
}  // namespace Raster

namespace SpanCollector {
// A span of columns x1..x2 (inclusive) over rows row..row+rows-1, clipped to
// the device clip.
void Add(int32_t row, int32_t x1, int32_t x2, int32_t rows);
// Whether Add would grow the held rectangle by the span (same columns,
// rows touching or overlapping it).
bool Extends(int32_t row, int32_t x1, int32_t x2, int32_t rows);
void Flush();
// Tests can take the rectangles instead of the Page.
using Sink = void (*)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t kind);
void SetSink(Sink sink);
}  // namespace SpanCollector

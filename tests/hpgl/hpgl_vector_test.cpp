// HP-GL/2 vectors: the rasteriser's spans, widths, caps and joins, pens,
// line types and dashes, encoded polylines, arcs and circles.
#include <cmath>
#include <map>

#include "hpgl_fixture.h"

namespace {

using hpgltest::Captured;
using hpgltest::DeviceSetUp;
using hpgltest::HpglFixture;

std::set<std::pair<int32_t, int32_t>> CapturedDots() {
  std::set<std::pair<int32_t, int32_t>> dots;
  for (const auto& r : Captured())
    for (int32_t y = r.y; y < r.y + r.h; ++y)
      for (int32_t x = r.x; x < r.x + r.w; ++x) dots.insert({x, y});
  return dots;
}

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
  double t = len2 == 0 ? 0 : std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

class HpglRaster : public ::testing::Test {
 protected:
  void TearDown() override { SpanCollector::SetSink(nullptr); }
};

TEST_F(HpglRaster, WidthOneLinesGiveOneSpanPerMinorStepAtEverySlope) {
  for (int dx = -12; dx <= 12; ++dx) {
    for (int dy = -12; dy <= 12; ++dy) {
      SCOPED_TRACE(std::to_string(dx) + "," + std::to_string(dy));
      DeviceSetUp(1);
      Raster::Segment(500, 500, 500 + dx, 500 + dy);
      SpanCollector::Flush();
      int major = std::max(std::abs(dx), std::abs(dy)), minor = std::min(std::abs(dx), std::abs(dy));
      EXPECT_EQ(Captured().size(), static_cast<size_t>(minor + 1));
      auto dots = CapturedDots();
      EXPECT_EQ(dots.size(), static_cast<size_t>(major + 1));
      EXPECT_TRUE(dots.count({500, 500}) && dots.count({500 + dx, 500 + dy}));
      for (const auto& d : dots) EXPECT_LE(DistanceToSegment(d.first, d.second, 500, 500, 500 + dx, 500 + dy), 0.75);
    }
  }
  // The example of the width-1 line from (0, 0) to (10, 3): four spans.
  DeviceSetUp(1);
  Raster::Segment(0, 0, 10, 3);
  SpanCollector::Flush();
  EXPECT_EQ(Captured().size(), 4u);
}

TEST_F(HpglRaster, VerticalAndHorizontalLinesWithRoundEnds) {
  // Width 5: one rectangle five dots wide over the whole length, discs of
  // radius 2 at the ends.
  DeviceSetUp(5);
  Raster::Segment(100, 100, 100, 300);
  SpanCollector::Flush();
  bool body = false;
  for (const auto& r : Captured()) body = body || (r.x == 98 && r.w == 5 && r.y <= 100 && r.y + r.h >= 301);
  EXPECT_TRUE(body);
  auto dots = CapturedDots();
  EXPECT_TRUE(dots.count({100, 98}) && dots.count({100, 302}));   // the caps reach two dots further
  EXPECT_FALSE(dots.count({100, 97}) || dots.count({100, 303}));
  EXPECT_FALSE(dots.count({98, 98}));                                 // and are round

  // Even widths lean right and down: width 2 covers rows y and y + 1.
  DeviceSetUp(2);
  Raster::Segment(10, 50, 40, 50);
  SpanCollector::Flush();
  dots = CapturedDots();
  EXPECT_TRUE(dots.count({20, 50}) && dots.count({20, 51}));
  EXPECT_FALSE(dots.count({20, 49}) || dots.count({20, 52}));
  EXPECT_TRUE(dots.count({9, 50}));  // cap of radius 1 on the left
}

TEST_F(HpglRaster, ThickAndWideDiagonalsCoverTheirStrip) {
  for (int width : {3, 5, 8, 9, 10, 15, 24}) {
    SCOPED_TRACE(width);
    DeviceSetUp(width);
    const double ax = 200, ay = 200, bx = 420, by = 330;
    Raster::Segment(200, 200, 420, 330);
    SpanCollector::Flush();
    auto dots = CapturedDots();
    double h = width / 2.0;
    for (int y = 150; y <= 380; y += 3) {
      for (int x = 150; x <= 470; x += 3) {
        double d = DistanceToSegment(x, y, ax, ay, bx, by);
        if (d < h - 1.2) {
          EXPECT_TRUE(dots.count({x, y})) << x << "," << y << " d=" << d;
        }
        if (d > h + 1.2) {
          EXPECT_FALSE(dots.count({x, y})) << x << "," << y << " d=" << d;
        }
      }
    }
  }
}

TEST_F(HpglRaster, JoinsOfThickPolylinesAreRound) {
  DeviceSetUp(9);
  HpglPoint corner[3] = {{0, 0}, {0, 0}, {0, 0}};
  // An L in plotter units: dots (100, 300) -> (200, 300) -> (200, 200).
  corner[0] = {508, 1524};
  corner[1] = {1016, 1524};
  corner[2] = {1016, 1016};
  gPlotDevice.Submit(DEV_POLYLINE, corner, 3);
  auto dots = CapturedDots();
  EXPECT_TRUE(dots.count({203, 303}));   // inside the round join (radius 4)
  EXPECT_FALSE(dots.count({204, 304}));  // the square corner is cut off
  EXPECT_TRUE(dots.count({196, 296}));   // the inside of the corner is filled
}

// The chords of a small circle mostly start and end on one dot. A polyline
// of them draws what the same polyline draws with each point that repeats
// the dot before it left out, at every kind of width; so does one that
// begins with such a point.
TEST_F(HpglRaster, PointsOnTheDotBeforeThemAddNothing) {
  std::vector<HpglPoint> chords;
  for (int i = 0; i <= 72; ++i) {
    const double a = i * 5 * M_PI / 180;
    chords.push_back({static_cast<int32_t>(std::lround(2540 + 20 * std::cos(a))),
                      static_cast<int32_t>(std::lround(2540 + 20 * std::sin(a)))});
  }
  std::vector<HpglPoint> starting = {{2540, 2540}, {2541, 2541}, {2560, 2540}, {2580, 2560}};
  for (const auto& line : {chords, starting}) {
    for (int width : {1, 2, 4, 9, 12}) {
      SCOPED_TRACE(width);
      DeviceSetUp(width);
      std::vector<HpglPoint> distinct;
      for (const HpglPoint& p : line) {
        const int32_t x = gPlotDevice.ToDots(p.x), y = gPlotDevice.ToDots(p.y);
        if (distinct.empty() || gPlotDevice.ToDots(distinct.back().x) != x ||
            gPlotDevice.ToDots(distinct.back().y) != y)
          distinct.push_back(p);
      }
      ASSERT_LT(distinct.size(), line.size());
      gPlotDevice.Submit(DEV_POLYLINE, line.data(), static_cast<int>(line.size()));
      const auto all = CapturedDots();
      Captured().clear();
      gPlotDevice.Submit(DEV_POLYLINE, distinct.data(), static_cast<int>(distinct.size()));
      EXPECT_EQ(all, CapturedDots());
      EXPECT_FALSE(all.empty());
    }
  }
}

TEST_F(HpglRaster, ClippingDropsAndCutsSegments) {
  DeviceSetUp(3, 1000);
  Raster::Segment(-5000, -5000, -4000, -200);  // wholly outside
  SpanCollector::Flush();
  EXPECT_TRUE(Captured().empty());
  // A segment from far outside through the area is cut to it, quickly.
  Raster::Segment(-1000000, 500, 1000000, 520);
  Raster::Segment(-1000000, -1000000, 1000000, 1000000);
  SpanCollector::Flush();
  ASSERT_FALSE(Captured().empty());
  for (const auto& r : Captured()) {
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.x + r.w, 1000);
    EXPECT_LE(r.y + r.h, 1000);
  }
}

TEST_F(HpglRaster, PolygonFillerUsesTheEvenOddRule) {
  DeviceSetUp(1);
  PolygonVertex v[] = {{10, 10, 2}, {50, 10, 1}, {50, 50, 1}, {10, 50, 1}, {10, 10, 1},
                       {20, 20, 2}, {40, 20, 1}, {40, 40, 1}, {20, 40, 1}, {20, 20, 1}};
  ASSERT_TRUE(Raster::FillPolygon(v, 10));
  SpanCollector::Flush();
  auto dots = CapturedDots();
  EXPECT_TRUE(dots.count({15, 30}));
  EXPECT_FALSE(dots.count({30, 30}));  // the hole
  EXPECT_TRUE(dots.count({45, 45}));
  EXPECT_FALSE(dots.count({55, 30}));
}

// The filler as defined: every edge tested against every scan line, each
// crossing by a division, the spans handed to the collector line by line.
bool FillByEveryEdge(const std::vector<PolygonVertex>& v, bool nonZero, bool wholeRows) {
  const DotRect& c = gPlotDevice.clip;
  int64_t yMin = INT64_MAX, yMax = INT64_MIN;
  for (const PolygonVertex& p : v) {
    yMin = std::min<int64_t>(yMin, 2 * int64_t{p.y} + 1);
    yMax = std::max<int64_t>(yMax, 2 * int64_t{p.y} + 1);
  }
  yMin = std::max<int64_t>(yMin, 2 * int64_t{c.top});
  yMax = std::min<int64_t>(yMax, 2 * int64_t{c.bottom});
  for (int64_t line = yMin + (yMin & 1); line <= yMax; line += 2) {
    std::vector<std::pair<int64_t, int>> crossings;  // x, winding; in the order found, kept sorted
    for (size_t i = 1; i < v.size(); ++i) {
      if (v[i].flag == 2) continue;
      const int64_t y0 = 2 * int64_t{v[i - 1].y} + 1, y1 = 2 * int64_t{v[i].y} + 1;
      if ((line < y0) == (line < y1)) continue;
      const int64_t x = v[i - 1].x + (line - y0) * (int64_t{v[i].x} - v[i - 1].x) / (y1 - y0);
      if (crossings.size() == 512) return false;
      auto at = std::upper_bound(crossings.begin(), crossings.end(), x,
                                 [](int64_t value, const std::pair<int64_t, int>& e) { return value < e.first; });
      crossings.insert(at, {x, y1 > y0 ? 1 : -1});
    }
    const int32_t row = static_cast<int32_t>(line / 2) - (wholeRows ? 1 : 0);
    const int n = static_cast<int>(crossings.size());
    for (int i = 0; i + 1 < n;) {
      int k = i + 1;
      if (nonZero) {
        int w = crossings[i].second;
        while (k < n - 1 && w + crossings[k].second != 0) w += crossings[k++].second;
      }
      const int64_t left = std::max<int64_t>(crossings[i].first, c.left);
      const int64_t right = std::min<int64_t>(crossings[k].first, c.right);
      i = k + 1;
      if (left <= right) SpanCollector::Add(row, static_cast<int32_t>(left), static_cast<int32_t>(right), wholeRows ? 2 : 1);
    }
  }
  return true;
}

struct FillResult {
  bool ok;
  std::vector<hpgltest::Rect> rects;
};

// Fills the polygons one after the other (no flush between them, so that a
// polygon may grow the rectangle the one before left) and returns the
// rectangles the collector gave, with the filler or the definition.
FillResult FillAll(const std::vector<std::vector<PolygonVertex>>& polygons, bool nonZero, bool wholeRows,
                   bool byDefinition) {
  Captured().clear();
  bool ok = true;
  for (const auto& v : polygons) {
    if (byDefinition)
      ok = FillByEveryEdge(v, nonZero, wholeRows) && ok;
    else
      ok = Raster::FillPolygon(v.data(), static_cast<int>(v.size()), nonZero, wholeRows) && ok;
  }
  SpanCollector::Flush();
  return {ok, Captured()};
}

// Random polygons of every shape the filler treats apart: slanted edges,
// vertical ones (whose lines merge into one span), stacked bars of one
// width, gaps between subpolygons, the few edges of a wide line, edges
// beyond the clip; both rules, with
// and without whole rows, under several clips. The rectangles must be the
// definition's, one for one.
TEST_F(HpglRaster, PolygonFillerGivesTheRectanglesOfTheDefinition) {
  uint32_t seed = 2027;
  auto next = [&](int32_t lo, int32_t hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
  };
  const DotRect clips[] = {{0, 0, 1999, 1999}, {150, 200, 700, 650}, {0, 333, 1999, 334}};
  int compared = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<std::vector<PolygonVertex>> polygons;
    for (int p = 0; p < 4; ++p) {
      std::vector<PolygonVertex> v;
      const int shape = (round + p) % 5;
      const int32_t x0 = next(-100, 900), y0 = next(-100, 900);
      if (shape == 0) {  // any polygon, with subpolygons
        const int n = next(3, 120);
        for (int i = 0; i < n; ++i) {
          const int flag = i == 0 || next(0, 30) == 0 ? 2 : 1;
          v.push_back({x0 + next(-300, 300), y0 + next(-300, 300), flag});
        }
      } else if (shape == 1) {  // a bar chart: vertical sides, steps of height
        int32_t x = x0;
        v.push_back({x, y0, 2});
        for (int i = 0; i < next(1, 12); ++i) {
          const int32_t top = y0 - next(0, 400);
          v.push_back({x, top, 1});
          x += next(1, 60);
          v.push_back({x, top, 1});
        }
        v.push_back({x, y0, 1});
        v.push_back({x0, y0, 1});
      } else if (shape == 2) {  // bars of one width stacked at one place
        const int32_t w = next(0, 50);
        const int32_t top = y0 + next(-2, 2);
        const int32_t h = next(1, 300);
        v = {{x0, top, 2}, {x0 + w, top, 1}, {x0 + w, top + h, 1}, {x0, top + h, 1}, {x0, top, 1}};
      } else if (shape == 4) {  // a wide line's quadrilateral, or a triangle
        const int32_t dx = next(-200, 200), dy = next(-200, 200), ox = next(-20, 20), oy = next(-20, 20);
        v = {{x0 + ox, y0 + oy, 2}, {x0 + dx + ox, y0 + dy + oy, 1}, {x0 + dx - ox, y0 + dy - oy, 1}};
        if (next(0, 3) != 0) v.push_back({x0 - ox, y0 - oy, 1});
        v.push_back({x0 + ox, y0 + oy, 1});
      } else {  // two vertical subpolygons apart, with a gap in y
        const int32_t w = next(1, 40);
        v = {{x0, y0, 2}, {x0 + w, y0, 1}, {x0 + w, y0 + 40, 1}, {x0, y0 + 40, 1}, {x0, y0, 1},
             {x0 + 5, y0 + 90, 2}, {x0 + 5 + w, y0 + 90, 1}, {x0 + 5 + w, y0 + 200, 1}, {x0 + 5, y0 + 200, 1},
             {x0 + 5, y0 + 90, 1}};
      }
      polygons.push_back(v);
    }
    for (const DotRect& clip : clips) {
      for (int mode = 0; mode < 4; ++mode) {
        DeviceSetUp(1);
        gPlotDevice.clip = clip;
        const bool nonZero = (mode & 1) != 0, wholeRows = (mode & 2) != 0;
        const FillResult want = FillAll(polygons, nonZero, wholeRows, true);
        const FillResult got = FillAll(polygons, nonZero, wholeRows, false);
        SCOPED_TRACE("round " + std::to_string(round) + " mode " + std::to_string(mode));
        EXPECT_EQ(got.ok, want.ok);
        ASSERT_EQ(got.rects.size(), want.rects.size());
        for (size_t i = 0; i < want.rects.size(); ++i) {
          const hpgltest::Rect& a = got.rects[i];
          const hpgltest::Rect& b = want.rects[i];
          ASSERT_TRUE(a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h) << "rectangle " << i;
        }
        compared += static_cast<int>(want.rects.size());
      }
    }
  }
  EXPECT_GT(compared, 10000);

  // Too many crossings: the same lines are filled before the one that
  // stops the fill.
  // Teeth of a comb hang from row 400 up to rows 0..299, so the scan lines
  // from the top meet more and more of them.
  std::vector<PolygonVertex> comb = {{0, 400, 2}};
  for (int i = 0; i < 300; ++i) {
    comb.push_back({i * 6, i, 1});
    comb.push_back({i * 6 + 3, i, 1});
    comb.push_back({i * 6 + 3, 400, 1});
  }
  comb.push_back({0, 400, 1});
  DeviceSetUp(1);
  const FillResult want = FillAll({comb}, false, true, true);
  const FillResult got = FillAll({comb}, false, true, false);
  EXPECT_FALSE(want.ok);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.rects.size(), want.rects.size());
  EXPECT_FALSE(want.rects.empty());
}

class HpglVectors : public HpglFixture {};

TEST_F(HpglVectors, PensAndDots) {
  // Pen 0 (also the pen after IN) draws nothing.
  ASSERT_EQ(Run("IN;PA0,0;PD2000,2000;PU;\x1b%0A"), 1);
  EXPECT_TRUE(Captured().empty());
  // A lone PD followed by PU draws one dot of the current width.
  ASSERT_EQ(Run("IN;SP1;PA1016,1016;PD;PU;\x1b%0A"), 1);
  auto dots = Dots();
  EXPECT_EQ(dots.size(), 1u);
  EXPECT_TRUE(dots.count({200, 800}));
  Captured().clear();
  ASSERT_EQ(Run("IN;SP1;PW1;PA1016,1016;PD;PU;\x1b%0A"), 1);  // 1 mm = 8 dots at 200 dpi
  dots = Dots();
  EXPECT_TRUE(dots.count({196, 800}) && dots.count({203, 800}));
  EXPECT_FALSE(dots.count({195, 800}) || dots.count({204, 800}));
}

TEST_F(HpglVectors, WidthUnitsAndPens) {
  ASSERT_EQ(Run("IN;SP1;PW0.5;\x1b%0A"), 1);
  EXPECT_NEAR(gHpgl.lineWidthDots, 0.5 * 200 / 25.4, 0.01);
  ASSERT_EQ(Run("IN;SP1;WU1;PW1;\x1b%0A"), 1);  // 1 % of the diagonal
  EXPECT_NEAR(gHpgl.lineWidthDots, std::hypot(5080.0, 5080.0) / 100 * 200 / 1016, 0.01);
  ASSERT_EQ(Run("IN;SP1;PW2,0;\x1b%0A"), 1);  // pen 0 only: the current width stays
  EXPECT_EQ(gHpgl.lineWidthDots, 1);
  ASSERT_EQ(Run("IN;SP0;SP-1;WU3;PW1,5;\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.pen, 0);
  EXPECT_EQ(gHpgl.widthUnit, 0);
  EXPECT_EQ(Hpgl::lastError, 3);
}

// Segments the dash generator put into the segment buffer, in plotter units
// along x.
std::vector<std::pair<int, int>> DashesAlongX() {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i + 1 < gHpgl.segmentCount; i += 2) out.push_back({gHpgl.segments[i].x, gHpgl.segments[i + 1].x});
  gHpgl.segmentCount = 0;
  return out;
}

TEST_F(HpglVectors, DashGenerators) {
  ASSERT_EQ(Run("IN;\x1b%0A"), 1);
  HpglState& s = gHpgl;
  s.patternMode = 1;
  s.patternLength = 0.75f;  // 30 plotter units
  // Adaptive: a 100-unit vector gets 4 repetitions of 25 units of the
  // symmetric pattern 25, 50, 25; the end dashes of neighbours join.
  s.lineType = s.devLineType = -2;
  Hpgl::BuildPattern();
  s.segmentCount = 0;
  Hpgl::DashVector({0, 0}, {100, 0});
  std::vector<std::pair<int, int>> adaptive = {{0, 6}, {19, 31}, {44, 56}, {69, 81}, {94, 100}};
  EXPECT_EQ(DashesAlongX(), adaptive);

  // Fixed: the pattern 50, 50 of 30 units continues from one vector to the next.
  s.lineType = s.devLineType = 2;
  Hpgl::BuildPattern();
  s.patternPhase = PatternPhase{};
  Hpgl::DashVector({0, 0}, {40, 0});
  std::vector<std::pair<int, int>> first = {{0, 15}, {30, 40}};
  EXPECT_EQ(DashesAlongX(), first);
  Hpgl::DashVector({40, 0}, {80, 0});
  std::vector<std::pair<int, int>> second = {{40, 45}, {60, 75}};
  EXPECT_EQ(DashesAlongX(), second);

  // Type 0 draws the end dots only.
  ASSERT_EQ(Run("IN;SP1;LT0;PA0,0;PD1016,0;PU;\x1b%0A"), 1);
  auto dots = Dots();
  EXPECT_EQ(dots.size(), 2u);
  EXPECT_TRUE(dots.count({0, 1000}) && dots.count({200, 1000}));
}

TEST_F(HpglVectors, LineTypeSavedAndRestored) {
  ASSERT_EQ(Run("IN;LT3,2,1;LT;\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.lineType, HpglState::kSolid);
  ASSERT_EQ(Run("LT99;\x1b%0A", 0, false), 1);
  EXPECT_EQ(gHpgl.lineType, 3);
  EXPECT_EQ(gHpgl.patternLength, 2);
  EXPECT_EQ(gHpgl.patternMode, 1);
  // A second LT; forgets the saved type.
  ASSERT_EQ(Run("LT;LT;LT99;\x1b%0A", 0, false), 1);
  EXPECT_EQ(gHpgl.lineType, HpglState::kSolid);
  // Bad values change nothing.
  ASSERT_EQ(Run("LT4;LT9;LT5,0;LT6,3,7;\x1b%0A", 0, false), 1);
  EXPECT_EQ(gHpgl.lineType, 4);
  // UL replaces a row of the table, as percent of its sum.
  ASSERT_EQ(Run("UL2,1,3;\x1b%0A", 0, false), 1);
  EXPECT_FLOAT_EQ(gHpgl.lineTypeTable[1][0], 25);
  EXPECT_FLOAT_EQ(gHpgl.lineTypeTable[1][1], 75);
  EXPECT_EQ(gHpgl.lineTypeTable[1][2], -1);
  ASSERT_EQ(Run("UL2;\x1b%0A", 0, false), 1);
  EXPECT_FLOAT_EQ(gHpgl.lineTypeTable[1][0], 50);
}

TEST_F(HpglVectors, LongPolylinesStayContinuous) {
  // 600 points in one PD: three batches that join without a gap.
  std::string pd = "IN;SP1;PA0,0;PD";
  for (int i = 1; i < 600; ++i) pd += std::to_string(i * 8) + "," + std::to_string((i % 2) * 40) + (i < 599 ? "," : ";");
  ASSERT_EQ(Run(pd + "PU;\x1b%0A"), 1);
  auto dots = Dots();
  // Every column the polyline crosses inside the frame holds a dot.
  for (int x = 0; x <= 940; ++x) {
    bool any = false;
    for (int y = 990; y <= 1000 && !any; ++y) any = dots.count({x, y}) > 0;
    EXPECT_TRUE(any) << x;
  }
}

// Encodes numbers as PE digits: base 64 (8-bit) or 32 (7-bit).
std::string PeNumber(long long v, int base) {
  std::string out;
  unsigned long long m = static_cast<unsigned long long>(v < 0 ? -v : v) * 2 + (v < 0 ? 1 : 0);
  int half = base;
  do {
    int digit = static_cast<int>(m % half);
    m /= half;
    bool last = m == 0;
    if (base == 64) {
      out += static_cast<char>(last ? 191 + digit : 63 + digit);
    } else {
      out += static_cast<char>(last ? 95 + digit : 63 + digit);
    }
  } while (m != 0);
  return out;
}

TEST_F(HpglVectors, EncodedPolylines) {
  const struct {
    const char* name;
    std::string pe;
    float x, y;  // pen after PE, user units
  } cases[] = {
      {"absolute pen-up", "PE<=" + PeNumber(1000, 64) + PeNumber(2000, 64) + ";", 1000, 2000},
      {"relative, negative", "PE<=" + PeNumber(1000, 64) + PeNumber(2000, 64) + PeNumber(-300, 64) +
                                 PeNumber(45, 64) + ";", 700, 2045},
      {"fraction bits", "PE>" + PeNumber(2, 64) + "<=" + PeNumber(4001, 64) + PeNumber(-6, 64) + ";", 1000.25f, -1.5f},
      {"7-bit", "PE7<=" + PeNumber(123456, 32) + PeNumber(-77, 32) + ";", 123456, -77},
      {"ignored bytes", "PE<\n=" + PeNumber(5, 64) + " " + PeNumber(6, 64) + ";", 5, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Run("IN;SP1;" + c.pe + "\x1b%0A"), 1);
    float x, y;
    Hpgl::DeviceToUser(gHpgl.penX, gHpgl.penY, x, y);
    {
      EXPECT_NEAR(x, c.x, 0.01);
      EXPECT_NEAR(y, c.y, 0.01);
    }
  }
  // Pen-down vectors draw; the pen selection flag picks pen 0 (nothing).
  Captured().clear();
  ASSERT_EQ(Run("IN;SP1;PE<=" + PeNumber(0, 64) + PeNumber(0, 64) + PeNumber(1016, 64) + PeNumber(0, 64) +
                ":" + PeNumber(0, 64) + PeNumber(0, 64) + PeNumber(1016, 64) + ";\x1b%0A"),
            1);
  auto dots = Dots();
  EXPECT_TRUE(dots.count({100, 1000}) && dots.count({200, 1000}));
  EXPECT_FALSE(dots.count({200, 800}));
  EXPECT_EQ(gHpgl.pen, 0);

  // A number whose multiplier passes 2^29 abandons the rest of the PE.
  Captured().clear();
  std::string huge(6, static_cast<char>(63 + 5));
  ASSERT_EQ(Run("IN;SP1;PA100,100;PE" + PeNumber(1016, 64) + huge + PeNumber(1, 64) + PeNumber(500, 64) +
                PeNumber(500, 64) + ";PA3000,3000;\x1b%0A"),
            1);
  EXPECT_TRUE(Captured().empty());
  float x, y;
  Hpgl::DeviceToUser(gHpgl.penX, gHpgl.penY, x, y);
  EXPECT_NEAR(x, 3000, 0.01);  // the command after the ';' runs
}

TEST_F(HpglVectors, ChordsOfArcsAndCircles) {
  const struct {
    float chord;
    float normal;
  } chords[] = {{5, 5}, {-10, 10}, {370, 10}, {350, 10}, {0, 0.5f}, {0.1f, 0.5f}, {180, 180}};
  for (const auto& c : chords) EXPECT_FLOAT_EQ(Hpgl::NormaliseChord(c.chord), c.normal) << c.chord;
  EXPECT_EQ(Hpgl::ChordCount(360, 5), 72);
  EXPECT_EQ(Hpgl::ChordCount(90, 7), 13);    // 12.86 rounds up
  EXPECT_EQ(Hpgl::ChordCount(90, 45), 2);
  EXPECT_EQ(Hpgl::ChordCount(30, 45), 1);    // a chord beyond the sweep is the sweep
  EXPECT_EQ(Hpgl::ChordCount(10.00005f, 5), 2);  // a fraction below 0.0001 does not count
}

TEST_F(HpglVectors, CirclesDrawWithThePenUpAndLeaveItAtTheCentre) {
  ASSERT_EQ(Run("IN;SP1;PA2540,2540;CI508;\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.penDown, 0);
  EXPECT_NEAR(gHpgl.penX, 2540, 0.01);
  EXPECT_NEAR(gHpgl.penY, 2540, 0.01);
  auto dots = Dots();
  ASSERT_GT(dots.size(), 300u);
  for (const auto& d : dots) {
    double r = std::hypot(d.first - 500.0, d.second - 500.0);
    EXPECT_NEAR(r, 100, 1.6) << d.first << "," << d.second;
  }
  // Each quadrant has its share.
  EXPECT_TRUE(dots.count({600, 500}) && dots.count({400, 500}) && dots.count({500, 400}) && dots.count({500, 600}));
}

TEST_F(HpglVectors, ArcsEndWhereTheirSweepSays) {
  const struct {
    const char* cmd;
    float x, y;  // pen after the arc, user units
  } cases[] = {
      {"PA2000,1000;PD;AA1000,1000,90;", 1000, 2000},      // counter-clockwise
      {"PA2000,1000;PD;AA1000,1000,-90;", 1000, 0},        // clockwise
      {"PA2000,1000;PD;AR-1000,0,180,10;", 0, 1000},
      {"PA2000,1000;PU;AA1000,1000,270;", 1000, 0},         // pen up: only moves
      {"PA1000,1000;PD;AT2000,2000,3000,1000;", 3000, 1000},
      {"PA1000,1000;PD;RT1000,1000,2000,0;", 3000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    ASSERT_EQ(Run(std::string("IN;SP1;") + c.cmd + "PU;\x1b%0A"), 1);
    float x, y;
    Hpgl::DeviceToUser(gHpgl.penX, gHpgl.penY, x, y);
    EXPECT_NEAR(x, c.x, 1);
    EXPECT_NEAR(y, c.y, 1);
  }
  // The three-point arc passes through its intermediate point.
  Captured().clear();
  ASSERT_EQ(Run("IN;SP1;PA1016,2032;PD;AT2032,3048,3048,2032;PU;\x1b%0A"), 1);
  EXPECT_TRUE(Dots().count({400, 400}));
}

TEST_F(HpglVectors, CollinearThreePointArcsBecomeRaysOrLines) {
  // Intermediate point outside S-E: two rays out to the plot border.
  ASSERT_EQ(Run("IN;SP1;PA2000,2540;PD;AT4000,2540,3000,2540;PU;\x1b%0A"), 1);
  auto dots = Dots();
  EXPECT_TRUE(dots.count({0, 500}) && dots.count({1000, 500}));   // both reach the border
  EXPECT_FALSE(dots.count({500, 500}));                          // the part between S and E stays empty
  EXPECT_TRUE(dots.count({390, 500}) && dots.count({595, 500}));
  // Intermediate point between them: a straight line.
  Captured().clear();
  ASSERT_EQ(Run("IN;SP1;PA2000,2540;PD;AT2500,2540,3000,2540;PU;\x1b%0A"), 1);
  dots = Dots();
  EXPECT_TRUE(dots.count({500, 500}));
  EXPECT_FALSE(dots.count({300, 500}) || dots.count({700, 500}));
}

TEST_F(HpglVectors, HostileNumbersStayBounded) {
  const char* jobs[] = {
      "IN;SP1;PD67108863,67108863,-67108863,-67108863;PU;",
      "IN;SP1;SC0,0.000001,0,0.000001;PD67108863,67108863,-67108863,5;PU;",
      "IN;SP1;WU1;PW32767;PD10,10;PU;CI67108863;",
      "IN;SP1;LT1,0.0001;PD67108863,67108863;LT-1,0.0001;PD0,0;PU;",
      "IN;SP1;SC0,1,0,1,2;IP0,0,1,1;RO90;AA0.5,0.5,360,0;AT1,1,67108863,0;RT0,0,0,0;",
      "IN;SP1;IW67108863,67108863,-67108863,-67108863;PD100,100;UL1,0,0;LT1;PD1,1;",
  };
  for (const char* job : jobs) {
    SCOPED_TRACE(job);
    EXPECT_EQ(Run(std::string(job) + "\x1b%0A"), 1);
    EXPECT_TRUE(std::isfinite(gHpgl.penX) && std::isfinite(gHpgl.penY));
  }
}

}  // namespace

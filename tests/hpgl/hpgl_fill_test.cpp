// HP-GL/2 polygons and area fill: polygon mode and subpolygons, both fill
// rules, rectangles and wedges, fill kinds of FT, SV and RF, and hostile
// polygons.
#include <cmath>
#include <string>

#include "hpgl_fixture.h"

namespace {

using hpgltest::Captured;
using hpgltest::HpglFixture;

class HpglFill : public HpglFixture {
 protected:
  // Frame dots of plotter units (508 units = 100 dots; Y up from the bottom).
  static bool Black(const std::set<std::pair<int32_t, int32_t>>& dots, int32_t ux, int32_t uy) {
    int32_t x = static_cast<int32_t>(std::lround(ux * 200 / 1016.0));
    int32_t y = hpgltest::kFrame - static_cast<int32_t>(std::lround(uy * 200 / 1016.0));
    return dots.count({x, y}) != 0;
  }
  static std::set<uint16_t> Kinds() {
    std::set<uint16_t> kinds;
    for (const auto& r : Captured()) kinds.insert(r.kind);
    return kinds;
  }
};

// A five-pointed star drawn in one stroke crosses itself: its centre
// pentagon is inside by the non-zero rule and outside by the even-odd rule;
// its points are inside by both.
TEST_F(HpglFill, SelfCrossingStarEvenOddAgainstNonZero) {
  const std::string star = "IN;SP1;PA2540,4572;PM0;PD;PA3556,1524,1016,3556,4064,3556,1524,1524,2540,4572;PM2;PU;";
  for (int rule = 0; rule <= 1; ++rule) {
    SCOPED_TRACE(rule);
    Captured().clear();
    ASSERT_EQ(Run(star + "FP" + std::to_string(rule) + ";\x1b%0A"), 1);
    auto dots = Dots();
    EXPECT_EQ(Black(dots, 2540, 2900), rule == 1);  // centre
    EXPECT_TRUE(Black(dots, 2540, 4200));           // top point
    EXPECT_TRUE(Black(dots, 1400, 3450));           // left point
    EXPECT_FALSE(Black(dots, 2540, 1700));          // between the two lower points
  }
}

// PM1 starts a second subpolygon: a square inside a square leaves a hole by
// the even-odd rule; EP outlines both without a line between them.
TEST_F(HpglFill, SubpolygonsMakeHoles) {
  ASSERT_EQ(Run("IN;SP1;PA508,508;PM0;PD;PA4572,508,4572,4572,508,4572,508,508;PM1;PU;PA1524,1524;PD;"
                "PA3556,1524,3556,3556,1524,3556,1524,1524;PM2;PU;FP;\x1b%0A"),
            1);
  auto dots = Dots();
  EXPECT_TRUE(Black(dots, 1000, 1000));
  EXPECT_TRUE(Black(dots, 4000, 4000));
  EXPECT_FALSE(Black(dots, 2540, 2540));
  Captured().clear();
  ASSERT_EQ(Run("EP;\x1b%0A", 0, false), 1);
  dots = Dots();
  EXPECT_TRUE(Black(dots, 508, 2540));
  EXPECT_TRUE(Black(dots, 1524, 2540));
  EXPECT_FALSE(Black(dots, 1016, 1016));  // no edge joins the two subpolygons
  EXPECT_FALSE(Black(dots, 2540, 2540));
}

// The square of the example: FP fills it, EP draws its sides, and the
// outline lies on the fill's own border dots.
TEST_F(HpglFill, EdgeAndFillOfOneShapeMeet) {
  ASSERT_EQ(Run("IN;SP1;PA508,508;PM0;PD;PA1524,508,1524,1524,508,1524;PM2;PU;FP;\x1b%0A"), 1);
  auto fill = Dots();
  Captured().clear();
  ASSERT_EQ(Run("EP;\x1b%0A", 0, false), 1);
  auto edge = Dots();
  auto box = [](const std::set<std::pair<int32_t, int32_t>>& d) {
    int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    for (auto& p : d) {
      x0 = std::min(x0, p.first);
      x1 = std::max(x1, p.first);
      y0 = std::min(y0, p.second);
      y1 = std::max(y1, p.second);
    }
    return std::vector<int32_t>{x0, y0, x1, y1};
  };
  EXPECT_EQ(box(fill), box(edge));
  EXPECT_EQ(box(fill), (std::vector<int32_t>{100, 700, 300, 900}));
  for (auto& p : edge) EXPECT_TRUE(fill.count(p)) << p.first << "," << p.second;
  EXPECT_EQ(fill.size(), 201u * 201u);
}

TEST_F(HpglFill, RectanglesSnapToDotsAndKeepThePen) {
  struct Case {
    const char* text;
    int32_t columns, rows;
  } cases[] = {
      {"RA1016,1016;", 101, 101},  // width w dots paints w + 1 columns
      {"RR-508,-508;", 101, 101},
      {"RA508,1016;", 1, 101},     // corner on the pen's X: one column
      {"RA1016,508;", 101, 2},     // on the pen's Y: at least one dot high
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Captured().clear();
    ASSERT_EQ(Run(std::string("IN;SP1;PA508,508;") + c.text + "\x1b%0A"), 1);
    auto dots = Dots();
    std::set<int32_t> xs, ys;
    for (auto& d : dots) {
      xs.insert(d.first);
      ys.insert(d.second);
    }
    EXPECT_EQ(static_cast<int32_t>(xs.size()), c.columns);
    EXPECT_EQ(static_cast<int32_t>(ys.size()), c.rows);
    EXPECT_EQ(dots.size(), xs.size() * ys.size());
    EXPECT_EQ(PenDots(), std::make_pair(100, 900));
  }
  // Inside polygon mode rectangles are ignored; one parameter is error 2.
  Captured().clear();
  ASSERT_EQ(Run("IN;SP1;PM0;RA1016,1016;PM2;RA5;\x1b%0A"), 1);
  EXPECT_TRUE(Captured().empty());
  EXPECT_EQ(Hpgl::lastError, 2);
}

TEST_F(HpglFill, WedgesAtZeroAndFullSweep) {
  // A quarter from 0 degrees counter-clockwise, a clockwise quarter, and a
  // full circle.
  ASSERT_EQ(Run("IN;SP1;PA2540,2540;WG1016,0,90;\x1b%0A"), 1);
  auto dots = Dots();
  EXPECT_TRUE(Black(dots, 2900, 2900));
  EXPECT_FALSE(Black(dots, 2900, 2200));
  EXPECT_FALSE(Black(dots, 2200, 2900));
  Captured().clear();
  ASSERT_EQ(Run("IN;SP1;PA2540,2540;WG1016,0,-90;\x1b%0A"), 1);
  dots = Dots();
  EXPECT_TRUE(Black(dots, 2900, 2200));
  EXPECT_FALSE(Black(dots, 2900, 2900));
  for (const char* full : {"WG1016,0,360;", "WG1016,90,720;", "WG-1016,0,-360;"}) {
    SCOPED_TRACE(full);
    Captured().clear();
    ASSERT_EQ(Run(std::string("IN;SP1;PA2540,2540;") + full + "\x1b%0A"), 1);
    dots = Dots();
    for (int a = 0; a < 360; a += 30) {
      double r = 900;
      EXPECT_TRUE(Black(dots, 2540 + static_cast<int32_t>(r * std::cos(a * M_PI / 180)),
                        2540 + static_cast<int32_t>(r * std::sin(a * M_PI / 180))))
          << a;
    }
    EXPECT_FALSE(Black(dots, 2540 + 1200, 2540));
    EXPECT_EQ(PenDots(), std::make_pair(500, 500));
  }
  // Degenerate wedges draw at most a dot and leave the pen alone.
  for (const char* degenerate : {"WG0,0,90;", "WG1016,45,0;", "WG0,0,0;", "WG1e30,0,90;", "WG1016,0;"}) {
    SCOPED_TRACE(degenerate);
    Captured().clear();
    ASSERT_EQ(Run(std::string("IN;SP1;PA2540,2540;") + degenerate + "\x1b%0A"), 1);
    EXPECT_EQ(PenDots(), std::make_pair(500, 500));
    EXPECT_LE(Dots().size(), 1000000u);
  }
}

// A wedge with the count of chords of the one before but another start is
// drawn with its own angles: the same wedge after one of another count (whose
// angles it cannot share) gives the same dots.
TEST_F(HpglFill, WedgesAfterWedgesOfTheSameCountKeepTheirOwnAngles) {
  auto secondWedge = [&](const std::string& first, const std::string& second) {
    Captured().clear();
    EXPECT_EQ(Run("IN;SP1;PA1000,1000;" + first + "PA3500,3500;" + second + "\x1b%0A"), 1);
    std::set<std::pair<int32_t, int32_t>> near;
    for (const auto& d : Dots())
      if (d.first > 500 && d.second < 500) near.insert(d);  // around (3500, 3500) plotter units
    return near;
  };
  for (const char* second : {"WG800,2.5,360;", "WG800,0,-360;", "WG800,2.5,-300;", "WG800,0,360;"}) {
    SCOPED_TRACE(second);
    const auto alone = secondWedge("WG400,0,180;", second);      // 36 chords first
    const auto afterSame = secondWedge("WG400,0,360;", second);  // 72 chords first
    ASSERT_FALSE(alone.empty());
    EXPECT_EQ(afterSame, alone);
  }
}

TEST_F(HpglFill, FillTypesGiveThePageKinds) {
  struct Case {
    const char* ft;
    uint16_t kind;
  } cases[] = {
      {"FT;", 100},         {"FT2;", 100},         {"FT3,50,0;", 101},     {"FT3,50,90;", 102},
      {"FT3,50,45;", 103},  {"FT3,50,200;", 103},  {"FT3,50,135;", 104},   {"FT4,50,0;", 105},
      {"FT4,50,45;", 106},  {"FT10,30;", 30},      {"FT10,0;", 0},         {"FT10,150;", 100},
      {"FT3,0,45;FT1;FT3;", 103},                  {"FT11,2;", 122},       {"FT11,17;", 100},
      {"FT21,3;", 103},     {"FT21,7;", 100},      {"FT22,7;", 135},       {"FT3,-5,45;", 100},
      {"FT99,1;", 100},     {"FT3,1,2,3;", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ft);
    Captured().clear();
    ASSERT_EQ(Run(std::string("IN;SP1;PA508,508;") + c.ft + "RR508,508;\x1b%0A"), 1);
    EXPECT_EQ(Kinds(), std::set<uint16_t>{c.kind});
  }
  // Outlines stay black whatever the fill type.
  Captured().clear();
  ASSERT_EQ(Run("IN;SP1;PA508,508;FT10,30;ER508,508;\x1b%0A"), 1);
  EXPECT_EQ(Kinds(), std::set<uint16_t>{100});
}

TEST_F(HpglFill, ScreenedVectorsShadeOnlyEncodedPolylines) {
  ASSERT_EQ(Run("IN;SP1;SV1,30;PA0,0;PD1016,0;PU;\x1b%0A"), 1);
  EXPECT_EQ(Kinds(), std::set<uint16_t>{100});
  Captured().clear();
  ASSERT_EQ(Run("IN;SP1;SV1,30;PE7Ok_;\x1b%0A"), 1);
  EXPECT_EQ(Kinds(), std::set<uint16_t>{30});
  Captured().clear();
  ASSERT_EQ(Run("IN;SP1;SV1,130;PE7Ok_;\x1b%0A"), 1);  // invalid: SV stays off
  EXPECT_EQ(Kinds(), std::set<uint16_t>{100});
}

TEST_F(HpglFill, TransparencyAndRfParameters) {
  ASSERT_EQ(Run("IN;TR0;\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.transparent, 0);
  ASSERT_EQ(Run("TR2;\x1b%0A", 0, false), 1);
  EXPECT_EQ(gHpgl.transparent, 1);
  EXPECT_EQ(Hpgl::lastError, 3);
  for (const char* bad : {"RF9,2,2,1,0,0,1;", "RF1,256,2,1;", "RF1,2;", "RF0;"}) {
    SCOPED_TRACE(bad);
    Hpgl::lastError = 0;
    ASSERT_EQ(Run(std::string("IN;") + bad + "\x1b%0A"), 1);
    EXPECT_NE(Hpgl::lastError, 0);
    EXPECT_EQ(gHpgl.rfPatterns, 0);
  }
}

// Hostile polygons: a 100,000-vertex polygon is cut at the buffer's size
// and the rest is drawn as lines; too many crossings on a scan line stop
// the fill with error 5.
TEST_F(HpglFill, HostilePolygonsStayBounded) {
  std::string big = "IN;SP1;PA0,0;PM0;PD";
  for (int i = 0; i < 100000; ++i) big += (i ? "," : "") + std::to_string(i % 2 ? 4000 : 100) + "," + std::to_string(i % 4000);
  big += ";PM2;FP;\x1b%0A";
  ASSERT_EQ(Run(big), 1);
  EXPECT_EQ(gHpgl.polygonMode, 0);
  EXPECT_LE(Hpgl::PolygonVertexCount(), 2048);
  EXPECT_FALSE(Captured().empty());
  // A comb of 300 teeth: 600 crossings on the scan lines through the teeth.
  std::string comb = "IN;SP1;PA0,0;PM0;PD";
  for (int i = 0; i < 300; ++i) comb += "PA" + std::to_string(i * 16) + ",4000," + std::to_string(i * 16 + 8) + ",4000," + std::to_string(i * 16 + 8) + ",0;";
  comb += "PM2;FP;\x1b%0A";
  Hpgl::lastError = 0;
  ASSERT_EQ(Run(comb), 1);
  EXPECT_EQ(Hpgl::lastError, 5);
}

}  // namespace

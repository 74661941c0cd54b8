// HP-GL/2 coordinates: SC in its three types, IP, IR, RO, IW, AC, and the
// picture frame at the hand-over with PCL.
#include <cmath>

#include "hpgl_fixture.h"

namespace {

using hpgltest::HpglFixture;
using hpgltest::kFrame;

// The test frame is 1000 dots = 5080 plotter units on each side.
constexpr float kPlot = 5080;

class HpglCoords : public HpglFixture {
 protected:
  void ExpectDevice(float x, float y, float X, float Y) {
    float dx, dy;
    Hpgl::UserToDevice(x, y, dx, dy);
    EXPECT_NEAR(dx, X, 0.51) << "user " << x << "," << y;
    EXPECT_NEAR(dy, Y, 0.51) << "user " << x << "," << y;
  }
};

TEST_F(HpglCoords, ScalingTypesMapTheWindowOntoP1AndP2) {
  // Anisotropic: user (100, 100) is one inch up and right of the corner.
  ASSERT_EQ(Run("IN;IP0,0,1016,1016;SC0,100,0,100;\x1b%0A"), 1);
  ExpectDevice(100, 100, 1016, kPlot - 1016);
  ExpectDevice(0, 0, 0, kPlot);

  // Isotropic on a square P1-P2 with a window twice as wide as high: the
  // used area is centred vertically.
  ASSERT_EQ(Run("IN;IP0,0,1000,1000;SC0,100,0,50,1;\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.effP1Y, 250);
  EXPECT_EQ(gHpgl.effP2Y, 750);
  ExpectDevice(0, 0, 0, kPlot - 250);
  ExpectDevice(100, 50, 1000, kPlot - 750);
  // Left-bottom placement with the sixth and seventh parameters.
  ASSERT_EQ(Run("IN;IP0,0,1000,1000;SC0,100,0,50,1,0,0;\x1b%0A"), 1);
  ExpectDevice(0, 0, 0, kPlot);

  // Point factor: Xmin, Xfactor, Ymin, Yfactor (plotter units per user unit).
  ASSERT_EQ(Run("IN;IP0,0,1000,1000;SC10,2,20,4,2;\x1b%0A"), 1);
  ExpectDevice(10, 20, 0, kPlot);
  ExpectDevice(20, 30, 20, kPlot - 40);

  // Degenerate windows and zero factors are ignored; too few numbers too.
  ASSERT_EQ(Run("IN;SC5,5,0,10;SC0,1,0,0,2;SC1,2,3;\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.scaling, 0);
  ExpectDevice(100, 100, 100, kPlot - 100);
  EXPECT_EQ(Hpgl::lastError, 2);
}

TEST_F(HpglCoords, ScalingPointsFromIpAndIr) {
  ASSERT_EQ(Run("IN;IP300,400,300,400;\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.p1X, 300);
  EXPECT_EQ(gHpgl.p2X, 301);  // coincident points are pulled apart
  EXPECT_EQ(gHpgl.p2Y, 401);

  // Two parameters move P1 and drag P2 by the same amount.
  ASSERT_EQ(Run("IN;IP100,200;\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.p2X, 5180);
  EXPECT_EQ(gHpgl.p2Y, 5280);

  ASSERT_EQ(Run("IN;IR25,50,75,100;\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.p1X, 1270);
  EXPECT_EQ(gHpgl.p1Y, 2540);
  EXPECT_EQ(gHpgl.p2X, 3810);
  EXPECT_EQ(gHpgl.p2Y, 5080);

  // One or three numbers take nothing.
  for (const char* odd : {"IN;IP1,2,3;\x1b%0A", "IN;IP7;\x1b%0A", "IN;IR7;\x1b%0A"}) {
    ASSERT_EQ(Run(odd), 1);
    EXPECT_EQ(gHpgl.p1X, 0);
    EXPECT_EQ(gHpgl.p2X, 5080);
    EXPECT_EQ(Hpgl::lastError, 2);
  }
}

TEST_F(HpglCoords, RotationTurnsUserSpaceButNotThePen) {
  const struct {
    const char* ro;
    float x0, y0;    // device image of user (0, 0)
    float x1, y1;    // device image of user (100, 50)
  } cases[] = {
      {"RO0;", 0, kPlot, 100, kPlot - 50},
      {"RO90;", kPlot, kPlot, kPlot - 50, kPlot - 100},
      {"RO180;", kPlot, 0, kPlot - 100, 50},
      {"RO270;", 0, 0, 50, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ro);
    ASSERT_EQ(Run(std::string("IN;PA700,900;") + c.ro + "\x1b%0A"), 1);
    ExpectDevice(0, 0, c.x0, c.y0);
    ExpectDevice(100, 50, c.x1, c.y1);
    EXPECT_NEAR(gHpgl.penX, 700, 0.01);
    EXPECT_NEAR(gHpgl.penY, kPlot - 900, 0.01);
  }
  ASSERT_EQ(Run("IN;RO45;\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.rotation, 0);
  EXPECT_EQ(Hpgl::lastError, 3);
}

TEST_F(HpglCoords, TransformsInvertInEveryRotationAndScaling) {
  const char* setups[] = {"", "SC-10,10,-5,5;", "SC0,100,0,40,1;", "SC3,0.5,7,2,2;", "IP5000,5000,100,300;SC0,1,0,1;"};
  for (int r = 0; r < 4; ++r) {
    for (const char* setup : setups) {
      SCOPED_TRACE(std::string(setup) + " RO" + std::to_string(r * 90));
      ASSERT_EQ(Run("IN;RO" + std::to_string(r * 90) + ";" + setup + "\x1b%0A"), 1);
      for (float x : {-3.0f, 0.0f, 1.5f, 40.0f}) {
        float X, Y, bx, by, dX, dY, rx, ry;
        Hpgl::UserToDevice(x, x / 2 + 1, X, Y);
        Hpgl::DeviceToUser(X, Y, bx, by);
        EXPECT_NEAR(bx, x, 0.01);
        EXPECT_NEAR(by, x / 2 + 1, 0.01);
        Hpgl::UserToDeviceRel(x, 2, dX, dY);
        Hpgl::DeviceToUserRel(dX, dY, rx, ry);
        EXPECT_NEAR(rx, x, 0.01);
        EXPECT_NEAR(ry, 2, 0.01);
        // The relative form is the difference of two absolute images.
        float X0, Y0, X1, Y1;
        Hpgl::UserToDevice(0, 0, X0, Y0);
        Hpgl::UserToDevice(x, 2, X1, Y1);
        EXPECT_NEAR(X1 - X0, dX, 0.05);
        EXPECT_NEAR(Y1 - Y0, dY, 0.05);
      }
    }
  }
}

TEST_F(HpglCoords, InputWindowClipsOnBothAxes) {
  // A cross through the whole plot area, clipped to one inch around its centre.
  ASSERT_EQ(Run("IN;SP1;IW2032,2032,3048,3048;PA0,2540;PD5080,2540;PU2540,0;PD2540,5080;PU;\x1b%0A"), 1);
  ASSERT_FALSE(hpgltest::Captured().empty());
  for (const auto& d : Dots()) {
    EXPECT_GE(d.first, 400);
    EXPECT_LE(d.first, 600);
    EXPECT_GE(d.second, 400);
    EXPECT_LE(d.second, 600);
  }
  // IW; gives the whole area back.
  hpgltest::Captured().clear();
  ASSERT_EQ(Run("IW;PA0,2540;PD5080,2540;PU;\x1b%0A", 0, false), 1);
  auto dots = Dots();
  EXPECT_TRUE(dots.count({0, 500}) && dots.count({kFrame, 500}));
}

TEST_F(HpglCoords, AnchorCornerFollowsRotation) {
  ASSERT_EQ(Run("IN;AC;\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.anchorDevX, 0);
  EXPECT_EQ(gHpgl.anchorDevY, kPlot);
  // RO keeps the anchor at its user coordinates.
  ASSERT_EQ(Run("IN;AC100,200;RO90;\x1b%0A"), 1);
  float x, y;
  Hpgl::DeviceToUser(gHpgl.anchorDevX, gHpgl.anchorDevY, x, y);
  EXPECT_NEAR(x, 100, 0.01);
  EXPECT_NEAR(y, 200, 0.01);
  ASSERT_EQ(Run("AC;\x1b%0A", 0, false), 1);
  EXPECT_EQ(gHpgl.anchorDevX, kPlot);  // lower right for RO90
  EXPECT_EQ(gHpgl.anchorDevY, kPlot);
}

TEST_F(HpglCoords, PenStartsAtTheCursorAndReturnsIt) {
  // ESC %1B: the pen starts at the PCL cursor; ESC %1A puts the cursor at
  // the pen, one dot left and down of where it was.
  gPage->MoveTo(300, 400);
  ASSERT_EQ(Run("\x1b%1A", 1), 1);
  EXPECT_NEAR(gHpgl.penX, 200 * 5.08, 0.01);
  EXPECT_NEAR(gHpgl.penY, 300 * 5.08, 0.01);
  EXPECT_EQ(gPage->GetX(), 299);
  EXPECT_EQ(gPage->GetY(), 401);

  // ESC %0A leaves the cursor where PCL had it.
  gPage->MoveTo(300, 400);
  ASSERT_EQ(Run("PR254,0;\x1b%0A", 1), 1);
  EXPECT_EQ(gPage->GetX(), 300);
  EXPECT_EQ(gPage->GetY(), 400);

  // ESC %0B keeps the pen where HP-GL/2 left it; ESC %1A follows the pen.
  ASSERT_EQ(Run("PR254,-254;\x1b%1A", 0, false), 1);
  EXPECT_EQ(gPage->GetX(), 100 + 300 - 1);
  EXPECT_EQ(gPage->GetY(), 100 + 350 + 1);
}

TEST_F(HpglCoords, FrameScaleStretchesThePlotOntoTheFrame) {
  // A plot of 500 x 500 dots in a frame of 1000 x 1000: everything doubles.
  SpanCollector::SetSink(nullptr);
  gPcl.plotWidth = 500;
  gPcl.plotHeight = 500;
  ASSERT_EQ(Run("IN;SP1;PA0,0;PD1270,0;PU;\x1b%0A"), 1);
  EXPECT_TRUE(gHpgl.frameScaleXOn);
  EXPECT_EQ(gHpgl.frameScaleX, 2 * gHpgl.frameScaleDen);
  // The line runs along the bottom of the frame, from x 0 to 250 plot dots
  // = 501 frame dots, starting at the anchor.
  EXPECT_TRUE(pagetest::Pixel(*page, 100 + 2, 100 + 1000));
  EXPECT_TRUE(pagetest::Pixel(*page, 100 + 501, 100 + 1000));
  EXPECT_FALSE(pagetest::Pixel(*page, 100 + 510, 100 + 1000));
  EXPECT_FALSE(pagetest::Pixel(*page, 100 + 2, 100 + 990));
}

}  // namespace

// The integer conversion to dots gives what the float sums give, at every
// value around where it hands over to them and for the resolutions a page
// can have; the range checked covers every plotter unit of a page.
TEST(PlotDeviceDots, IntegerConversionMatchesTheFloatSums) {
  const uint16_t saved = gHpgl.dpi;
  for (const uint16_t dpi : {uint16_t{1}, uint16_t{72}, uint16_t{100}, uint16_t{196}, uint16_t{200}, uint16_t{204},
                             uint16_t{240}, uint16_t{300}, uint16_t{400}, uint16_t{600}, uint16_t{1200}}) {
    gHpgl.dpi = dpi;
    const int32_t edge = (1 << 23) / dpi;
    int mismatches = 0;
    for (int32_t u = -edge - 3000; u <= edge + 3000 && mismatches < 5; ++u) {
      if (gPlotDevice.ToDots(u) == PlotDevice::ToDotsByFloats(u, dpi)) continue;
      ++mismatches;
      ADD_FAILURE() << "dpi " << dpi << " units " << u << ": " << gPlotDevice.ToDots(u) << " against "
                    << PlotDevice::ToDotsByFloats(u, dpi);
    }
  }
  gHpgl.dpi = saved;
}

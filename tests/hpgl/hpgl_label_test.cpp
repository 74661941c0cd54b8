// HP-GL/2 labels in the stick font: advances after DF, terminators,
// origins, directions and text paths, CP, sizes and hostile labels.
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "hpgl/stick_font.h"
#include "hpgl_fixture.h"

namespace {

using hpgltest::Captured;
using hpgltest::HpglFixture;

// One fixed-pitch cell after DF: 9 characters per inch, 0.99 of it as the
// advance: 792/7200 inch = 111.76 plotter units.
constexpr double kAdvance = 792.0 * 1016.0 / 7200.0;
constexpr double kLine = 800.0 * 1.4375 * 0.99 * 1016.0 / 7200.0;

class HpglLabel : public HpglFixture {
 protected:
  struct Box {
    int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
  };
  static Box Extent() {
    Box b;
    for (const auto& d : Dots()) {
      b.x0 = std::min(b.x0, d.first);
      b.x1 = std::max(b.x1, d.first);
      b.y0 = std::min(b.y0, d.second);
      b.y1 = std::max(b.y1, d.second);
    }
    return b;
  }
  // Dots of the captured rectangles within r dots of user point (ux, uy).
  static int DotsNear(int32_t ux, int32_t uy, int32_t r) {
    const int32_t x = static_cast<int32_t>(std::lround(ux * 200 / 1016.0));
    const int32_t y = hpgltest::kFrame - static_cast<int32_t>(std::lround(uy * 200 / 1016.0));
    int n = 0;
    for (const auto& d : Dots()) n += std::abs(d.first - x) <= r && std::abs(d.second - y) <= r;
    return n;
  }
};

TEST_F(HpglLabel, AdvanceAfterDefaultsAndTerminators) {
  ASSERT_EQ(Run("IN;SP1;PA1000,1000;LBABC\x03;\x1b%0A"), 1);
  EXPECT_NEAR(gHpgl.penX - 1000, 3 * kAdvance, 0.6);
  EXPECT_NEAR(gHpgl.penY, 5080 - 1000, 0.6);
  Box b = Extent();
  EXPECT_FALSE(Captured().empty());
  // The strokes stay within the three cells, above the baseline.
  EXPECT_GE(b.x0, 1000 * 200 / 1016 - 1);
  EXPECT_LE(b.x1, static_cast<int32_t>((1000 + 3 * kAdvance) * 200 / 1016) + 1);
  EXPECT_LE(b.y1, 1000 - 1000 * 200 / 1016 + 1);
  // Mode 0 prints the terminator: "A#" are two characters; "B#" is stray text.
  ASSERT_EQ(Run("IN;SP1;PA1000,1000;DT#,0;LBA#B#;\x1b%0A"), 1);
  EXPECT_NEAR(gHpgl.penX - 1000, 2 * kAdvance, 0.6);
  // Spaces and controls have no glyph but advance (BS goes back).
  Captured().clear();
  ASSERT_EQ(Run("IN;SP1;PA1000,1000;LB  \x08\x03;\x1b%0A"), 1);
  EXPECT_TRUE(Captured().empty());
  EXPECT_NEAR(gHpgl.penX - 1000, kAdvance, 0.6);
}

TEST_F(HpglLabel, OriginsPlaceTheLabelAroundThePen) {
  // Origin 1 starts at the pen; 7 ends there; 5 and 15 centre on it; 3
  // hangs below; 11 moves away from the pen.
  auto box = [&](const std::string& lo) {
    Captured().clear();
    EXPECT_EQ(Run("IN;SP1;PA2540,2540;LO" + lo + ";LBHHHH\x03;\x1b%0A"), 1);
    return Extent();
  };
  Box b1 = box("1"), b7 = box("7"), b5 = box("5"), b15 = box("15"), b3 = box("3"), b11 = box("11");
  const int32_t pen = 500;
  EXPECT_NEAR(b1.x0, pen, 6);
  EXPECT_NEAR(b1.y1, pen, 2);        // on the baseline
  EXPECT_NEAR(b7.x1, pen, 12);
  EXPECT_NEAR((b5.x0 + b5.x1) / 2.0, pen, 12);
  EXPECT_NEAR((b5.y0 + b5.y1) / 2.0, pen, 3);
  EXPECT_EQ(b15.x0, b5.x0);
  EXPECT_EQ(b15.y0, b5.y0);
  EXPECT_NEAR(b3.y0, pen, 2);        // the top at the pen
  EXPECT_GT(b11.x0, b1.x0);
  EXPECT_LT(b11.y1, b1.y1);
}

TEST_F(HpglLabel, DirectionsAndPaths) {
  struct Case {
    const char* setup;
    double dx, dy;  // pen movement per character, plotter units (Y up)
  } cases[] = {
      {"", 1, 0},
      {"DI0,1;", 0, 1},
      {"DI-1,0;", -1, 0},
      {"DI1,1;", M_SQRT1_2, M_SQRT1_2},
      {"DV1;", 0, -1.4375 * 0},  // set below: down by the advance
      {"ES-3;", -1, 0},           // the path turns round
      {"DR0,1;", 0, 1},           // P1-P2 is square: as DI
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    ASSERT_EQ(Run(std::string("IN;SP1;PA2540,2540;") + c.setup + "LBAB\x03;\x1b%0A"), 1);
    double ex = c.dx, ey = c.dy;
    if (std::string(c.setup) == "DV1;") ey = -1;
    if (std::string(c.setup) == "ES-3;") ex = -1;  // extra space -3 becomes 1: two cells each
    double scale = std::string(c.setup) == "ES-3;" ? 2 : 1;
    EXPECT_NEAR(gHpgl.penX - 2540, 2 * kAdvance * ex * scale, 1);
    EXPECT_NEAR((5080 - gHpgl.penY) - 2540, 2 * kAdvance * ey * scale, 1);
  }
  // Invalid directions leave the last one.
  ASSERT_EQ(Run("IN;DI0,1;DI0,0;DI5;\x1b%0A"), 1);
  EXPECT_EQ(Hpgl::lastError, 3);
  EXPECT_FLOAT_EQ(gHpgl.rise, 1);
}

TEST_F(HpglLabel, CarriageReturnsAndCp) {
  // CP; after a label returns to the label's start one line down.
  ASSERT_EQ(Run("IN;SP1;PA1000,3000;LBABC\x03;CP;\x1b%0A"), 1);
  EXPECT_NEAR(gHpgl.penX, 1000, 0.6);
  EXPECT_NEAR(5080 - gHpgl.penY, 3000 - kLine, 0.6);
  // CR and LF inside the label do the same; CP spaces, lines moves by cells.
  ASSERT_EQ(Run("IN;SP1;PA1000,3000;LBAB\r\nC\x03;\x1b%0A"), 1);
  EXPECT_NEAR(gHpgl.penX, 1000 + kAdvance, 0.6);
  EXPECT_NEAR(5080 - gHpgl.penY, 3000 - kLine, 0.6);
  // A bare LF moves one line down but stays where the line got to; a CR
  // after it returns to the start of that lower line.
  ASSERT_EQ(Run("IN;SP1;PA1000,3000;LBAB\nC\x03;\x1b%0A"), 1);
  EXPECT_NEAR(gHpgl.penX, 1000 + 3 * kAdvance, 0.6);
  EXPECT_NEAR(5080 - gHpgl.penY, 3000 - kLine, 0.6);
  ASSERT_EQ(Run("IN;SP1;PA1000,3000;LBAB\n\rC\x03;\x1b%0A"), 1);
  EXPECT_NEAR(gHpgl.penX, 1000 + kAdvance, 0.6);
  EXPECT_NEAR(5080 - gHpgl.penY, 3000 - kLine, 0.6);
  ASSERT_EQ(Run("IN;PA1000,3000;CP2,1;\x1b%0A"), 1);
  EXPECT_NEAR(gHpgl.penX, 1000 + 2 * kAdvance, 0.6);
  EXPECT_NEAR(5080 - gHpgl.penY, 3000 + kLine, 0.6);
  ASSERT_EQ(Run("IN;PA1000,3000;CP2;CPx,1;\x1b%0A"), 1);  // one parameter: nothing
  EXPECT_NEAR(gHpgl.penX, 1000, 0.6);
}

TEST_F(HpglLabel, SizesAndHostileLabels) {
  // SI 1 cm wide: the advance is 0.99 cm.
  ASSERT_EQ(Run("IN;SP1;PA1000,1000;SI1,1.5;LBAB\x03;\x1b%0A"), 1);
  EXPECT_NEAR(gHpgl.penX - 1000, 2 * 0.99 * 400, 1);
  // Zero sizes are refused; negative sizes mirror without trouble.
  for (const char* si : {"SI0,0;", "SI0,1;", "SR0,1;"}) {
    SCOPED_TRACE(si);
    Hpgl::lastError = 0;
    ASSERT_EQ(Run(std::string("IN;SP1;PA1000,1000;") + si + "LBA\x03;\x1b%0A"), 1);
    EXPECT_EQ(Hpgl::lastError, 3);
    EXPECT_NEAR(gHpgl.penX - 1000, kAdvance, 0.6);
  }
  for (const char* wild : {"SI-1,-1;", "SI32767,32767;", "SI1e-30,1e-30;", "SL32767;", "ES32767,32767;",
                           "SR-5,-5;", "DI1e-30,1e-30;"}) {
    SCOPED_TRACE(wild);
    ASSERT_EQ(Run(std::string("IN;SP1;PA1000,1000;") + wild + "LBAW\x03;\x1b%0A"), 1);
    EXPECT_TRUE(std::isfinite(gHpgl.penX) && std::isfinite(gHpgl.penY));
  }
  // A label without a terminator ends with the input.
  ASSERT_EQ(Run("IN;SP1;PA1000,1000;LBno terminator at all"), 0);
}

// Kinds of the captured rectangles.
std::set<uint16_t> CapturedKinds() {
  std::set<uint16_t> kinds;
  for (const auto& r : Captured()) kinds.insert(r.kind);
  return kinds;
}

TEST_F(HpglLabel, FontDefinitionsWithoutPclFonts) {
  // No font list in this run: a PCL font cannot be selected and labels
  // print in the stick font (fixed pitch for symbol set 277).
  ASSERT_EQ(Run("IN;SP1;SD1,277,4,20,7,4148;SS;PA1000,1000;LBAB\x03;\x1b%0A"), 1);
  EXPECT_FALSE(Captured().empty());
  EXPECT_NEAR(gHpgl.penX - 1000, 2 * kAdvance, 0.6);
  EXPECT_EQ(gHpgl.usePclFont, 1);
  EXPECT_EQ(gHpgl.pclFontActive, 0);
  // FI and FN bind a definition to a font id; SD without parameters goes
  // back to the stick font; an id that does not convert is error 3.
  ASSERT_EQ(Run("IN;FI12;FN13;\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.fontDef[0].fontId, 12);
  EXPECT_EQ(gHpgl.fontDef[1].fontId, 13);
  EXPECT_EQ(gHpgl.usePclFont, 1);
  ASSERT_EQ(Run("IN;FI12;SD;\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.fontDef[0].fontId, -1);
  EXPECT_EQ(gHpgl.usePclFont, 0);
  Hpgl::lastError = 0;
  ASSERT_EQ(Run("IN;FIx;FI-4;\x1b%0A"), 1);
  EXPECT_EQ(Hpgl::lastError, 3);
  EXPECT_EQ(gHpgl.fontDef[0].fontId, -1);
  // SS and SA with parameters are error 2 and switch nothing.
  Hpgl::lastError = 0;
  ASSERT_EQ(Run("IN;SA1;\x1b%0A"), 1);
  EXPECT_EQ(Hpgl::lastError, 2);
  EXPECT_EQ(gHpgl.labelFont, 0);
}

TEST_F(HpglLabel, SymbolModeMarksEveryVertex) {
  // Pen up and pen down: a centred star at each of the four vertices, and
  // the line between the last two still drawn through.
  ASSERT_EQ(Run("IN;SP1;SM*;PA1000,1000,2000,1000;PD3000,3000,4000,3000;PU;\x1b%0A"), 1);
  for (auto v : {std::pair{1000, 1000}, {2000, 1000}, {3000, 3000}, {4000, 3000}}) {
    SCOPED_TRACE(v.first);
    EXPECT_GT(DotsNear(v.first, v.second, 3), 0);
  }
  // The symbol at the first vertex, away from the line, is centred on it
  // (the glyph fills 1/1.35 of its cell from the left: 3 dots left of the
  // cell's centre).
  {
    const int32_t x = 197, y = hpgltest::kFrame - 197;
    Box b;
    for (const auto& d : Dots())
      if (std::abs(d.first - x) <= 15 && std::abs(d.second - y) <= 15) {
        b.x0 = std::min(b.x0, d.first);
        b.x1 = std::max(b.x1, d.first);
        b.y0 = std::min(b.y0, d.second);
        b.y1 = std::max(b.y1, d.second);
      }
    EXPECT_NEAR((b.x0 + b.x1) / 2.0, x - 3, 1.5);
    EXPECT_LT(b.y0, y);
    EXPECT_GT(b.y1, y);
  }
  EXPECT_GT(DotsNear(3500, 3000, 1), 0);                          // the vector between the symbols
  EXPECT_EQ(DotsNear(1500, 1000, 6), 0);                          // no line where the pen was up
  EXPECT_NEAR(gHpgl.penX, 4000, 0.6);                              // the pen stays at the vertex
  // SM without a character ends symbol mode; polygon mode draws none.
  Captured().clear();
  ASSERT_EQ(Run("IN;SP1;SM*;SM;PA1000,1000;SM*;PM0;PA2000,2000;PM2;\x1b%0A"), 1);
  EXPECT_TRUE(Captured().empty());
}

TEST_F(HpglLabel, CharacterFillModes) {
  // An edge pen of 0 strokes in white (nothing); 1 in black.
  ASSERT_EQ(Run("IN;SP1;CF1,0;PA1000,1000;LBA\x03;\x1b%0A"), 1);
  EXPECT_TRUE(Captured().empty());
  ASSERT_EQ(Run("IN;SP1;CF1,1;PA1000,1000;LBA\x03;\x1b%0A"), 1);
  EXPECT_FALSE(Captured().empty());
  // Modes 2 and 3 screen the strokes with the fill type where vectors are
  // screened: a symbol of an encoded polyline shades at FT10's level, its
  // line stays black; mode 0 leaves the symbol black.
  for (int mode : {0, 2, 3}) {
    SCOPED_TRACE(mode);
    Captured().clear();
    ASSERT_EQ(Run("IN;SP1;FT10,30;CF" + std::to_string(mode) + ";SM*;PE7Ok_;\x1b%0A"), 1);
    EXPECT_EQ(CapturedKinds(), (mode == 0 ? std::set<uint16_t>{100} : std::set<uint16_t>{30, 100}));
  }
  // Labels outside encoded polylines stay black; CF keeps its checks.
  Captured().clear();
  ASSERT_EQ(Run("IN;SP1;FT10,30;CF2;PA1000,1000;LBA\x03;\x1b%0A"), 1);
  EXPECT_EQ(CapturedKinds(), std::set<uint16_t>{100});
  for (const char* bad : {"CF4;", "CF2,1;", "CF1,2;"}) {
    SCOPED_TRACE(bad);
    Hpgl::lastError = 0;
    ASSERT_EQ(Run(std::string("IN;") + bad + "\x1b%0A"), 1);
    EXPECT_EQ(Hpgl::lastError, 3);
  }
}

TEST_F(HpglLabel, StickFontDataIsWellFormed) {
  // Every glyph of the twelve variants: steps of the two kinds that end,
  // ink, and (fixed pitch) inside the cell width.
  for (int set : {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15}) {
    SCOPED_TRACE(set);
    StickFont::Variant v = StickFont::ForSymbolSet(set);
    EXPECT_EQ(v.proportional, set >= 10);
    for (int c = StickFont::kFirst; c <= StickFont::kLast; ++c) {
      const int8_t* g = StickFont::Glyph(v, c);
      ASSERT_NE(g, nullptr);
      int x = 0, y = 0, steps = 0, draws = 0;
      for (; g[3 * steps] != StickFont::kEnd && steps < 1024; ++steps) {
        ASSERT_TRUE(g[3 * steps] == StickFont::kMove || g[3 * steps] == StickFont::kDraw);
        draws += g[3 * steps] == StickFont::kDraw;
        x += g[3 * steps + 1];
        y += g[3 * steps + 2];
        EXPECT_GE(y, -32) << c;
        EXPECT_LE(y, 80) << c;
        if (!v.proportional) {
          EXPECT_TRUE(x >= 0 && x <= 32) << c;
        }
      }
      EXPECT_LT(steps, 1024) << c;
      EXPECT_GT(draws, 0) << c;
      if (v.proportional) {
        EXPECT_GT(v.advance[c - StickFont::kFirst], 0) << c;
      }
    }
  }
  EXPECT_EQ(StickFont::Glyph(StickFont::ForSymbolSet(0), ' '), nullptr);
  EXPECT_EQ(StickFont::Glyph(StickFont::ForSymbolSet(0), 127), nullptr);
  // Values outside the sets use set 0.
  EXPECT_EQ(StickFont::Glyph(StickFont::ForSymbolSet(277), '['), StickFont::Glyph(StickFont::ForSymbolSet(0), '['));
  // The national sets differ from ASCII only at their national codes.
  auto same = [](int a, int b, char c) {
    return StickFont::Glyph(StickFont::ForSymbolSet(a), c) == StickFont::Glyph(StickFont::ForSymbolSet(b), c);
  };
  for (int set : {2, 3, 4, 12, 13, 14}) {
    SCOPED_TRACE(set);
    EXPECT_FALSE(same(set, set >= 10 ? 10 : 0, '['));
    EXPECT_FALSE(same(set, set >= 10 ? 10 : 0, '|'));
    EXPECT_TRUE(same(set, set >= 10 ? 10 : 0, 'A'));
  }
  EXPECT_TRUE(same(1, 0, '['));
  // Set 5's markers are centred at half the cap height (32 of the 64-unit
  // cell), as a symbol-mode marker should be.
  const int8_t* circle = StickFont::Glyph(StickFont::ForSymbolSet(5), 'A');
  int y = 0, low = 1000, high = -1000;
  for (int i = 0; circle[3 * i] != StickFont::kEnd; ++i) {
    y += circle[3 * i + 2];
    low = std::min(low, y);
    high = std::max(high, y);
  }
  EXPECT_NEAR((low + high) / 2.0, 32, 2);
  EXPECT_FALSE(same(5, 0, 'A'));
  EXPECT_TRUE(same(5, 0, 'z'));
  // Proportional widths: 'i' narrower than 'm'.
  EXPECT_LT(StickFont::ForSymbolSet(10).advance['i' - 33], StickFont::ForSymbolSet(10).advance['m' - 33]);
}

}  // namespace

// Soft fonts through the built executable: bitmap fonts made by the
// generator in support/softfont_pcl.h are downloaded, stored in .sft files
// and printed; the pages are decoded with netpbm's tifftopnm and compared
// pixel for pixel with the glyphs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/run_morvex.h"
#include "support/softfont_pcl.h"

using softfontpcl::Char;
using softfontpcl::Esc;
using softfontpcl::FontSpec;
using softfontpcl::Glyph;
using softfontpcl::Header;
using testsupport::FileExists;
using testsupport::RunMorvex;
using testsupport::ScratchDir;

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> bits;
  bool Black(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const int rowBytes = (width + 7) / 8;
    return (bits[static_cast<size_t>(y) * rowBytes + x / 8] & (0x80 >> (x % 8))) != 0;
  }
};

bool DecodeTiff(const std::string& tif, Image& image) {
  std::string pbm = tif + ".pbm";
  std::string notes;
  if (testsupport::Shell("{ tifftopnm '" + tif + "' > '" + pbm + "'; }", &notes) != 0) return false;
  std::string data = testsupport::ReadFile(pbm);
  size_t pos = 0;
  auto field = [&]() {
    while (pos < data.size() && (isspace(static_cast<unsigned char>(data[pos])) || data[pos] == '#')) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else {
        ++pos;
      }
    }
    size_t start = pos;
    while (pos < data.size() && !isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    return data.substr(start, pos - start);
  };
  if (field() != "P4") return false;
  image.width = std::stoi(field());
  image.height = std::stoi(field());
  ++pos;
  image.bits.assign(data.begin() + static_cast<long>(pos), data.end());
  return image.bits.size() >= static_cast<size_t>((image.width + 7) / 8) * image.height;
}

// The first black pixel in reading order inside a window.
bool FirstBlack(const Image& im, int x0, int y0, int x1, int y1, int& x, int& y) {
  for (y = y0; y < y1; ++y)
    for (x = x0; x < x1; ++x)
      if (im.Black(x, y)) return true;
  return false;
}

// The glyph g must appear at (x, y) (its top-left pixel) exactly, with a
// white margin of m pixels around it.
::testing::AssertionResult GlyphAt(const Image& im, const Glyph& g, int x, int y, int m = 3) {
  for (int j = -m; j < g.Height() + m; ++j) {
    for (int i = -m; i < g.Width() + m; ++i) {
      bool inside = i >= 0 && j >= 0 && i < g.Width() && j < g.Height();
      bool want = inside && g.Black(i, j);
      if (im.Black(x + i, y + j) != want) {
        return ::testing::AssertionFailure() << "pixel (" << i << "," << j << ") of the glyph at (" << x << "," << y
                                             << ") is " << (want ? "white" : "black");
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// An asymmetric glyph with ink on all four edges and partial bytes.
Glyph Sample() {
  Glyph g;
  g.rows = {
      "#############",
      "#...........#",
      "#.##...#....#",
      "#.##..###...#",
      "#......#....#",
      "#.#.#.#.#.#.#",
      "#..........##",
      "#..######..##",
      "#############",
  };
  g.left = 2;
  g.top = 7;
  g.deltaQ = 4 * 20;
  return g;
}

// 3 x 3 dot cells in a checkerboard: at 200 dpi each cell becomes 2 x 2.
Glyph Checker(int cellsX, int cellsY, int cell) {
  Glyph g;
  for (int y = 0; y < cellsY * cell; ++y) {
    std::string row;
    for (int x = 0; x < cellsX * cell; ++x) row += ((x / cell + y / cell) % 2 == 0) ? '#' : '.';
    g.rows.push_back(row);
  }
  return g;
}

// The glyph turned a quarter counter-clockwise (a portrait glyph as it lies
// on a landscape page).
Glyph TurnedCounterClockwise(const Glyph& g) {
  Glyph t;
  for (int x = g.Width() - 1; x >= 0; --x) {
    std::string row;
    for (int y = 0; y < g.Height(); ++y) row += g.rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
    t.rows.push_back(row);
  }
  return t;
}

class SoftFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTool("tifftopnm")) GTEST_SKIP() << "netpbm's tifftopnm is not installed";
    fonts = dir.File("fonts");
    testsupport::Shell("mkdir -p '" + fonts + "'");
  }
  testsupport::RunResult Run(const std::string& job, const std::string& out, std::vector<std::string> extra = {}) {
    testsupport::WriteFile(dir.File("job.pcl"), job);
    std::vector<std::string> args = {"job.pcl", out, "-S" + fonts + "/", "-n-"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunMorvex(args, dir.path());
  }
  std::vector<std::string> FontFiles(const std::string& sub = "") {
    std::vector<std::string> names;
    for (const std::string& n : testsupport::ListDir(fonts + sub))
      if (n.size() > 4 && n.substr(n.size() - 4) == ".sft") names.push_back(n);
    return names;
  }
  ScratchDir dir;
  std::string fonts;
};

// A 1 x 1 rectangle at PCL position (x, y) marks where the cursor lies on
// the page image.
std::string Dot(int x, int y) {
  return Esc("*p" + std::to_string(x) + "x" + std::to_string(y) + "Y") + Esc("*c1a1b0P");
}
std::string At(int x, int y) { return Esc("*p" + std::to_string(x) + "x" + std::to_string(y) + "Y"); }

// At 300 dpi every glyph lands pixel for pixel at the cursor plus its left
// offset, its top offset above the baseline; the next character follows at
// the escapement. Uncompressed and compressed characters, format 0 and
// format 20 headers give the same page.
TEST_F(SoftFontTest, BitmapGlyphsLandPixelForPixelAt300Dpi) {
  const Glyph g = Sample();
  struct Case {
    const char* name;
    int format;
    bool compressed;
  } cases[] = {{"format 0, uncompressed", 0, false},
               {"format 0, compressed", 0, true},
               {"format 20, uncompressed", 20, false},
               {"format 20 at 300 dpi, compressed", 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontSpec f;
    f.format = c.format;
    f.descriptorSize = c.format == 20 ? 68 : 64;
    std::string job = Esc("E") + Header(5, f) + Char('A', g, c.compressed) + Char('B', g, c.compressed);
    job += Dot(300, 300) + Esc("(5X") + At(600, 500) + "A" + At(900, 500) + "AB\f";
    auto r = Run(job, "p.tif", {"-d300"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Image im;
    ASSERT_TRUE(DecodeTiff(dir.File("p.tif"), im));
    int ox, oy;
    ASSERT_TRUE(FirstBlack(im, 0, 0, im.width, im.height, ox, oy));
    // Cursor (600, 500) lies 300 dots right and 200 down of the dot.
    EXPECT_TRUE(GlyphAt(im, g, ox + 300 + g.left, oy + 200 - g.top));
    EXPECT_TRUE(GlyphAt(im, g, ox + 600 + g.left, oy + 200 - g.top, 1));
    EXPECT_TRUE(GlyphAt(im, g, ox + 600 + g.deltaQ / 4 + g.left, oy + 200 - g.top, 1));
  }
}

// At 200 dpi a 300-dpi font is reduced to two thirds: 3 x 3 dot cells become
// 2 x 2, placed at two thirds of the cursor position.
TEST_F(SoftFontTest, BitmapGlyphsAreScaledTo200Dpi) {
  Glyph g = Checker(5, 4, 3);
  g.left = 0;
  g.top = 12;
  g.deltaQ = 4 * 30;
  Glyph want = Checker(5, 4, 2);
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
    std::string job = Esc("E") + Header(5, FontSpec()) + Char('C', g, compressed);
    job += Dot(300, 300) + Esc("(5X") + At(600, 450) + "CC\f";
    auto r = Run(job, "p.tif");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Image im;
    ASSERT_TRUE(DecodeTiff(dir.File("p.tif"), im));
    int ox, oy;
    ASSERT_TRUE(FirstBlack(im, 0, 0, im.width, im.height, ox, oy));
    // 300 and 150 PCL units are 200 and 100 dots; the top offset 12 is 8.
    EXPECT_TRUE(GlyphAt(im, want, ox + 200, oy + 100 - 8, 2));
    EXPECT_TRUE(GlyphAt(im, want, ox + 200 + 20, oy + 100 - 8, 0));
  }
}

// A portrait font on a landscape page: each glyph is turned a quarter
// counter-clockwise and the text runs up the physical page.
TEST_F(SoftFontTest, PortraitFontPrintsTurnedOnALandscapePage) {
  const Glyph g = Sample();
  std::string job = Esc("E") + Esc("&l1O") + Header(5, FontSpec()) + Char('A', g);
  job += Esc("(5X") + At(600, 500) + "AA\f";
  auto r = Run(job, "p.tif", {"-d300"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  Image im;
  ASSERT_TRUE(DecodeTiff(dir.File("p.tif"), im));
  const Glyph t = TurnedCounterClockwise(g);
  // Find the two glyphs: the lower one on the page is printed first.
  int x, y;
  ASSERT_TRUE(FirstBlack(im, 0, 0, im.width, im.height, x, y));
  // The turned glyph's top row is the original right column: its first black
  // pixel is its top-left corner (the frame).
  EXPECT_TRUE(GlyphAt(im, t, x, y, 1));
  EXPECT_TRUE(GlyphAt(im, t, x, y + g.deltaQ / 4, 1));
  // Nothing else on the page.
  int count = 0;
  for (int yy = 0; yy < im.height; ++yy)
    for (int xx = 0; xx < im.width; ++xx) count += im.Black(xx, yy);
  int ink = 0;
  for (const std::string& row : g.rows)
    for (char c : row) ink += c == '#';
  EXPECT_EQ(count, 2 * ink);
}

// The corpus font: one header and 179 characters of an uncial face; text in
// it prints, and the same text in a resident font looks different.
TEST_F(SoftFontTest, CorpusBitmapFontPrints) {
  const std::string corpus = testsupport::ReadFile(std::string(MORVEX_CORPUS_DIR) + "/bitfont.pcl");
  ASSERT_FALSE(corpus.empty());
  auto r = Run(corpus + "\r\nHello World\f", "c.tif", {"-w"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  auto ref = Run(Esc("E") + "\r\nHello World\f", "ref.tif");
  ASSERT_EQ(ref.exitCode, 0) << ref.output;
  Image a, b;
  ASSERT_TRUE(DecodeTiff(dir.File("c.tif"), a));
  ASSERT_TRUE(DecodeTiff(dir.File("ref.tif"), b));
  int ink = 0, diff = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      ink += a.Black(x, y);
      diff += a.Black(x, y) != b.Black(x, y);
    }
  EXPECT_GT(ink, 500);
  EXPECT_GT(diff, 500);
  EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
  // The font's file went with the run (temporary font, default modes).
  EXPECT_TRUE(FontFiles().empty());
}

}  // namespace

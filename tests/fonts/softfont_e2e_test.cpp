// Soft fonts through the built executable: bitmap fonts made by the
// generator in support/softfont_pcl.h are downloaded, stored in .sft files
// and printed; the pages are decoded with netpbm's tifftopnm and compared
// pixel for pixel with the glyphs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/run_morvex.h"
#include "support/tiff_page.h"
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

using testsupport::DecodeTiff;
using testsupport::Image;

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
  // Converts the job to p.tif, which must succeed, and decodes the page.
  void Print(const std::string& job, Image& im, std::vector<std::string> extra = {}) {
    auto r = Run(job, "p.tif", std::move(extra));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(DecodeTiff(dir.File("p.tif"), im));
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

int BlackPixels(const Image& im) {
  int count = 0;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) count += im.Black(x, y);
  return count;
}

// The black pixels of a glyph.
int Ink(const Glyph& g) {
  int ink = 0;
  for (const std::string& row : g.rows)
    for (char c : row) ink += c == '#';
  return ink;
}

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
    Image im;
    ASSERT_NO_FATAL_FAILURE(Print(job, im, {"-d300"}));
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
    Image im;
    ASSERT_NO_FATAL_FAILURE(Print(job, im));
    int ox, oy;
    ASSERT_TRUE(FirstBlack(im, 0, 0, im.width, im.height, ox, oy));
    // 300 and 150 PCL units are 200 and 100 dots; the top offset 12 is 8.
    EXPECT_TRUE(GlyphAt(im, want, ox + 200, oy + 100 - 8, 2));
    EXPECT_TRUE(GlyphAt(im, want, ox + 200 + 20, oy + 100 - 8, 0));
  }
}

// A portrait font on a landscape page: each glyph is turned a quarter
// counter-clockwise and the text runs up the physical page. Inside a raster
// graphic that runs along the physical page (presentation mode 3) the page
// is upright for the while: the character needs no turn, prints as it was
// drawn, and the job goes on.
TEST_F(SoftFontTest, PortraitFontOnALandscapePage) {
  const Glyph g = Sample();
  const Glyph t = TurnedCounterClockwise(g);
  struct Place {
    const Glyph* glyph;
    int dy;  // below the first black pixel
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<Place> places;
  } cases[] = {
      // The lower glyph on the page is printed first. The turned glyph's top
      // row is the original right column: its first black pixel is its
      // top-left corner (the frame).
      {"turned", "AA", {{&t, 0}, {&t, g.deltaQ / 4}}},
      {"upright inside a raster", Esc("*r3F") + Esc("*t300R") + Esc("*r1A") + "A" + Esc("*rB"), {{&g, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string job = Esc("E") + Esc("&l1O") + Header(5, FontSpec()) + Char('A', g) + Esc("(5X") + At(600, 500) +
                            c.text + "\f";
    Image im;
    ASSERT_NO_FATAL_FAILURE(Print(job, im, {"-d300"}));
    int x, y;
    ASSERT_TRUE(FirstBlack(im, 0, 0, im.width, im.height, x, y));
    for (const Place& place : c.places) EXPECT_TRUE(GlyphAt(im, *place.glyph, x, y + place.dy, 1));
    // Nothing else on the page.
    EXPECT_EQ(BlackPixels(im), static_cast<int>(c.places.size()) * Ink(g));
  }
}

// Characters turned for the print direction are turned once and then
// reused: text in each of the three turned directions, each character
// printed many times among others, a character added after the font has
// printed and a second font in between, gives the same page as when every
// character is turned anew (a character downloaded after each one printed
// makes the store take up its font again).
TEST_F(SoftFontTest, TurnedCharactersPrintTheSameEveryTime) {
  auto shape = [](int w, int h, int seed) {
    Glyph g;
    for (int y = 0; y < h; ++y) {
      std::string row(static_cast<size_t>(w), '.');
      for (int x = 0; x < w; ++x)
        if (x == 0 || y == h - 1 || (x * 3 + y * seed) % 5 == 0) row[static_cast<size_t>(x)] = '#';
      g.rows.push_back(row);
    }
    g.left = seed - 2;
    g.top = h - 3;
    g.deltaQ = 4 * (w + 4);
    return g;
  };
  const Glyph a = shape(13, 9, 1), b = shape(20, 31, 2), c = shape(7, 17, 3), d = shape(33, 12, 4);
  const std::string fonts = Header(1, FontSpec()) + Char('A', a) + Char('B', b) + Char('C', c) + Header(2, FontSpec()) +
                            Char('D', d) + Char('A', b);
  const std::string text = "ABCABBAACAB";
  for (bool anew : {false, true}) {
    int dummy = 130;
    std::string job = Esc("E") + fonts;
    auto print = [&](int font, const std::string& chars) {
      for (char ch : chars) {
        job += Esc("(" + std::to_string(font) + "X") + std::string(1, ch);
        if (anew) job += Esc("*c" + std::to_string(font) + "D") + Char(dummy++, c);
      }
    };
    int y = 300;
    for (int direction : {90, 180, 270}) {
      job += Esc("&a" + std::to_string(direction) + "P");
      for (int line = 0; line < 3; ++line, y += 250) {
        job += Esc("&a0P") + At(700, y) + Esc("&a" + std::to_string(direction) + "P");
        print(1, text);
        print(2, "DADA");
        print(1, "BBA");
      }
    }
    // A character downloaded into the turned font after it has printed.
    job += Esc("*c1D") + Char('E', d) + Esc("&a0P") + At(700, y) + Esc("&a90P");
    print(1, "EAEBE");
    // Characters printed while a raster graphic is active (after its start
    // and after a compression command between rows), turned anew (after a
    // download here) or not, among delta rows.
    if (anew) job += Esc("*c1D") + Char(dummy++, c);
    job += Esc("&a0P") + At(300, 2400) + Esc("&a90P") + Esc("*t300R") + Esc("*r1A") + Esc("*b3M");
    job += Esc("(1X") + "AB";
    job += Esc("*b8W") + std::string("\xF0\x0F\xFF\x81\x3C\xC3\x55\xAA", 8);
    for (int row = 0; row < 6; ++row) {
      job += Esc("*b3M") + std::string(1, "ABCABC"[row]);
      job += Esc("*b2W") + std::string("\x00", 1) + std::string(1, static_cast<char>(0x11 * row));
    }
    job += Esc("*rB") + "\f";
    auto r = Run(job, anew ? "anew.tif" : "kept.tif");
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  Image kept, anew;
  ASSERT_TRUE(DecodeTiff(dir.File("kept.tif"), kept));
  ASSERT_TRUE(DecodeTiff(dir.File("anew.tif"), anew));
  ASSERT_EQ(kept.width, anew.width);
  ASSERT_EQ(kept.height, anew.height);
  int ink = 0, differ = 0;
  for (int yy = 0; yy < kept.height; ++yy) {
    for (int xx = 0; xx < kept.width; ++xx) {
      ink += kept.Black(xx, yy);
      differ += kept.Black(xx, yy) != anew.Black(xx, yy);
    }
  }
  EXPECT_GT(ink, 2000);
  EXPECT_EQ(differ, 0);
}

// A character too large for the shared scratch buffer (480 x 650, sent in
// two blocks), turned for print direction 90 on a 300-dpi page: the room
// made for the turn moves its bitmap in the memory pool, and the turn must
// read it where it now is. Every pixel of the three characters is printed,
// and the run ends normally.
TEST_F(SoftFontTest, LargeCharacterTurnsAfterItsBufferMoves) {
  auto box = [](int w, int h) {
    Glyph g;
    for (int y = 0; y < h; ++y) {
      std::string row(static_cast<size_t>(w), '.');
      for (int x = 0; x < w; ++x)
        if (x < 3 || y < 3 || x >= w - 3 || y >= h - 3 || (x + y) % 7 == 0) row[static_cast<size_t>(x)] = '#';
      g.rows.push_back(row);
    }
    g.top = h - 1;
    g.deltaQ = 4 * (w + 10);
    return g;
  };
  const Glyph a = box(43, 59), c = box(29, 44), big = box(480, 650);
  // The large character's data in a first block of 32767 bytes and
  // continuation blocks after it.
  const std::string data = softfontpcl::Descriptor(big, 1) + softfontpcl::Rows(big);
  std::string job = Esc("E") + Header(1, FontSpec()) + Char('A', a) + Char('C', c) + Esc("*c66E");
  job += Esc("(s32767W") + data.substr(0, 32767);
  for (size_t at = 32767; at < data.size(); at += 32765) {
    const std::string part = data.substr(at, 32765);
    job += Esc("(s" + std::to_string(part.size() + 2) + "W") + std::string("\x04\x01", 2) + part;
  }
  job += Esc("(1X") + Esc("&a90P") + Esc("*p600x1200Y") + "ABC\f";
  Image im;
  ASSERT_NO_FATAL_FAILURE(Print(job, im, {"-d300"}));
  int ink = 0;
  for (const Glyph* g : {&a, &c, &big})
    for (const std::string& row : g->rows)
      for (char ch : row) ink += ch == '#';
  int count = 0;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) count += im.Black(x, y);
  EXPECT_EQ(count, ink);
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

// Ink pixels of a page.
int Ink(const Image& im) {
  int n = 0;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) n += im.Black(x, y);
  return n;
}


bool SamePixels(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.bits == b.bits;
}

// Run 1 stores permanent fonts (-SP, names from ids); run 2 autoloads them
// and prints without downloading, the same page. Temporary and "~" files
// never outlive a run; at 300 dpi the files live in the 300dpi directory.
TEST_F(SoftFontTest, PermanentFontsPersistAcrossRuns) {
  const Glyph g = Sample();
  const std::string text = Esc("(5X") + At(600, 500) + "AA\f";
  auto first = Run(Esc("E") + Header(5, FontSpec()) + Char('A', g) + text, "one.tif", {"-SIP"});
  ASSERT_EQ(first.exitCode, 0) << first.output;
  EXPECT_EQ(FontFiles(), std::vector<std::string>{"FID00005.sft"});
  auto second = Run(Esc("E") + text, "two.tif", {"-SA"});
  ASSERT_EQ(second.exitCode, 0) << second.output;
  EXPECT_NE(second.output.find("AutoLoading SoftFonts."), std::string::npos);
  Image a, b;
  ASSERT_TRUE(DecodeTiff(dir.File("one.tif"), a));
  ASSERT_TRUE(DecodeTiff(dir.File("two.tif"), b));
  EXPECT_GT(Ink(a), 0);
  EXPECT_TRUE(SamePixels(a, b));
  // Autoloaded fonts belong to the store: the run leaves them.
  EXPECT_EQ(FontFiles(), std::vector<std::string>{"FID00005.sft"});

  testsupport::Shell("rm -f '" + fonts + "'/*.sft");
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    std::string control;  // font control after the download
    std::vector<std::string> left;
  } cases[] = {
      {"temporary font, default modes", {}, "", {}},
      {"temporary names (-ST)", {"-ST"}, Esc("*c5F"), {}},
      {"permanent font, names from ids", {"-SI"}, Esc("*c5F"), {"FID00005.sft"}},
      {"temporary font made permanent then temporary", {"-SI"}, Esc("*c5F") + Esc("*c4F"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Run(Esc("E") + Header(5, FontSpec()) + Char('A', g) + c.control + text, "t.tif", c.switches);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(FontFiles(), c.left);
    testsupport::Shell("rm -f '" + fonts + "'/*.sft");
  }

  auto hi = Run(Esc("E") + Header(5, FontSpec()) + Char('A', g) + text, "h.tif", {"-SIP", "-d300"});
  ASSERT_EQ(hi.exitCode, 0) << hi.output;
  EXPECT_TRUE(FontFiles().empty());
  EXPECT_EQ(FontFiles("/300dpi"), std::vector<std::string>{"FID00005.sft"});
  // A 300-dpi file among the 200-dpi ones stops the autoload.
  testsupport::Shell("cp '" + fonts + "/300dpi/FID00005.sft' '" + fonts + "/FID00007.sft'");
  auto mismatch = Run(Esc("E") + "x\f", "m.tif", {"-SA"});
  EXPECT_EQ(mismatch.exitCode, 30) << mismatch.output;
  EXPECT_NE(mismatch.output.find("ERROR: Sft file resolution mismatch."), std::string::npos) << mismatch.output;
}

// File names: from the id (I), a tilde name (T) or the font's attributes,
// identical for identical attributes.
TEST_F(SoftFontTest, FileNamesFollowTheModes) {
  FontSpec a, b = FontSpec(), c = FontSpec();
  c.pitchQ = 100;
  const std::string job = Esc("E") + Header(5, a) + Esc("*c5F") + Header(6, b) + Esc("*c5F") + Header(123, c) +
                          Esc("*c5F") + "\f";
  auto byAttrs = Run(job, "a.tif", {"-SP"});
  ASSERT_EQ(byAttrs.exitCode, 0) << byAttrs.output;
  std::vector<std::string> names = FontFiles();
  ASSERT_EQ(names.size(), 2u);  // fonts 5 and 6 share their attributes
  for (const std::string& n : names) EXPECT_EQ(n.size(), 12u) << n;
  testsupport::Shell("rm -f '" + fonts + "'/*.sft");
  auto byId = Run(job, "i.tif", {"-SIP"});
  ASSERT_EQ(byId.exitCode, 0) << byId.output;
  EXPECT_EQ(FontFiles(), (std::vector<std::string>{"FID00005.sft", "FID00006.sft", "FID00123.sft"}));
  // The header as stored: version 5, the name, the id, 200 dpi with
  // escapements in 1/24 dot, 256 entries.
  const std::string h = testsupport::ReadFile(fonts + "/FID00123.sft");
  ASSERT_GE(h.size(), 36u + 1024u);
  EXPECT_EQ(h[0], 5);
  EXPECT_EQ(h.substr(2, 14), "TESTFONT      ");
  EXPECT_EQ(static_cast<uint8_t>(h[16]) | static_cast<uint8_t>(h[17]) << 8, 123);
  EXPECT_EQ(h[18], 0x04);
  EXPECT_EQ(h[19], 2);

  // A 26-byte descriptor: no name ("~" and 13 blanks), only the typeface's
  // low byte.
  FontSpec shortHeader;
  shortHeader.descriptorSize = 26;
  shortHeader.typeface = 0x1105;
  auto brief = Run(Esc("E") + Header(40, shortHeader) + Esc("*c5F") + "\f", "b.tif", {"-SIP"});
  ASSERT_EQ(brief.exitCode, 0) << brief.output;
  const std::string stored = testsupport::ReadFile(fonts + "/FID00040.sft");
  ASSERT_GE(stored.size(), 36u);
  EXPECT_EQ(stored.substr(2, 14), "~             ");
  EXPECT_EQ(static_cast<uint8_t>(stored[34]) | static_cast<uint8_t>(stored[35]) << 8, 0x05);
}

// Hostile and damaged store files: each gets its message and exit code, a
// damaged file is removed, and nothing crashes.
TEST_F(SoftFontTest, CorruptFilesAreReportedAndRemoved) {
  const Glyph g = Sample();
  auto made = Run(Esc("E") + Header(5, FontSpec()) + Char('A', g) + "\f", "m.tif", {"-SIP"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string good = testsupport::ReadFile(fonts + "/FID00005.sft");
  ASSERT_GT(good.size(), 36u + 1024u + 10u);
  const uint32_t recordAt = 36 + 1024;  // the only character follows the table
  auto patch32 = [](std::string s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
    return s;
  };
  struct Case {
    const char* name;
    std::string file;
    int exitCode;
    const char* message;
    bool removed;
  } cases[] = {
      {"old version", std::string(1, '\x02') + good.substr(1), 30, "ERROR: Old version of Sft font file.", true},
      {"wrong byte order", good.substr(0, 18) + '\x0c' + good.substr(19), 30,
       "ERROR: Sft file byte order is incorrect.", false},
      {"truncated header", good.substr(0, 20), 0, "ERROR: Autoloading Softfont files ", false},
      {"offset outside the file", patch32(good, 36 + 4 * 'A', 0x7FFFFFF0u), 35,
       "ERROR: Reading Sft font file char header.", true},
      {"record of another code", patch32(good, 36 + 4 * 'A', recordAt).replace(recordAt, 1, "B"), 30,
       "ERROR: QRLcharhdr CharId does not match CharId offset.", true},
      {"bitmap past the end", good.substr(0, recordAt + 12), 35, "ERROR: Reading Sft font file char bitmap.", true},
      {"unknown table type", good.substr(0, 19) + '\x07' + good.substr(20), 30,
       "ERROR: Sft file char table type is unknown.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(fonts + "/FID00005.sft", c.file);
    // Selected by its attributes: an old file has no id.
    auto r = Run(Esc("E") + Esc("(8U") + Esc("(s1p12v0s0b4101T") + "A\f", "c.tif", {"-SA"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    if (c.removed) {
      EXPECT_NE(r.output.find("Removing corrupt Sft file "), std::string::npos) << r.output;
    }
    EXPECT_EQ(FileExists(fonts + "/FID00005.sft"), !c.removed);
  }
}

// In a shared directory a file whose header another job is still writing
// is passed over by the autoload, which goes on to the other fonts; without
// sharing it is a damaged store, as above.
TEST_F(SoftFontTest, SharedAutoloadPassesOverAFileBeingWritten) {
  const Glyph g = Sample();
  auto made = Run(Esc("E") + Header(5, FontSpec()) + Char('A', g) + "\f", "m.tif", {"-SIP"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string good = testsupport::ReadFile(fonts + "/FID00005.sft");
  for (const char* name : {"/FID00003.sft", "/FID00007.sft"}) testsupport::WriteFile(fonts + name, good.substr(0, 20));
  testsupport::WriteFile(dir.File("job.pcl"), Esc("E") + Esc("(5X") + At(600, 600) + "A\f");
  auto shared = RunMorvex({"job.pcl", "s.tif", "-S" + fonts + "/", "-SIA"}, dir.path());
  EXPECT_EQ(shared.exitCode, 0) << shared.output;
  EXPECT_EQ(shared.output.find("Autoloading Softfont files"), std::string::npos) << shared.output;
  Image im;
  ASSERT_TRUE(DecodeTiff(dir.File("s.tif"), im));
  int ink = 0;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) ink += im.Black(x, y);
  EXPECT_GT(ink, 20);  // the character of font 5
  auto alone = Run(Esc("E") + Esc("(5X") + "A\f", "n.tif", {"-SIA"});
  EXPECT_NE(alone.output.find("ERROR: Autoloading Softfont files "), std::string::npos) << alone.output;
}

// Download edge cases: a bitmap completed by a continuation block, one whose
// continuation is missing, a character for an unknown font, headers of
// unknown and refused formats, an oversized header and an oversized
// character.
TEST_F(SoftFontTest, DownloadEdgeCases) {
  // 80 x 100 with a diagonal: the first 600 bytes in the character command,
  // the last 400 in a continuation block.
  Glyph big;
  for (int y = 0; y < 100; ++y) {
    std::string row(80, '.');
    row[static_cast<size_t>(y * 79 / 99)] = '#';
    row[0] = row[79] = '#';
    big.rows.push_back(row);
  }
  big.top = 100;
  const std::string full = softfontpcl::Descriptor(big, 1) + softfontpcl::Rows(big);
  const std::string head = full.substr(0, 16 + 600);
  const std::string rest = std::string("\x04\x01", 2) + full.substr(16 + 600);
  std::string job = Esc("E") + Header(5, FontSpec()) + Esc("*c66E") + Esc("(s" + std::to_string(head.size()) + "W") +
                    head + Esc("(s" + std::to_string(rest.size()) + "W") + rest;
  job += Esc("(5X") + At(600, 600) + "B\f";
  auto r = Run(job, "c.tif", {"-d300", "-w"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  Image im;
  ASSERT_TRUE(DecodeTiff(dir.File("c.tif"), im));
  int x, y;
  ASSERT_TRUE(FirstBlack(im, 0, 0, im.width, im.height, x, y));
  EXPECT_TRUE(GlyphAt(im, big, x, y));

  // Without the continuation: 60 rows and a warning.
  job = Esc("E") + Header(5, FontSpec()) + Esc("*c66E") + Esc("(s" + std::to_string(head.size()) + "W") + head +
        Esc("(5X") + At(600, 600) + "B\f";
  r = Run(job, "m.tif", {"-d300", "-w"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("WARNING: Expected but did not find Softfont character continuation data."),
            std::string::npos)
      << r.output;
  ASSERT_TRUE(DecodeTiff(dir.File("m.tif"), im));
  Glyph part = big;
  part.rows.resize(60);
  ASSERT_TRUE(FirstBlack(im, 0, 0, im.width, im.height, x, y));
  EXPECT_TRUE(GlyphAt(im, part, x, y));

  struct Case {
    const char* name;
    std::string job;
    int exitCode;
    const char* message;  // null: no warning at all
  } cases[] = {
      {"character for an unknown font", Esc("E") + Esc("*c9D") + Char('A', Sample()) + "A\f", 0, nullptr},
      {"unknown header format",
       Esc("E") + Esc("*c9D") + Esc(")s3W") + std::string("\x00\x40\x63", 3) + "A\f", 0,
       "WARNING: Unknown softfont download format."},
      {"Japanese header, then a character",
       Esc("E") + Esc("*c9D") + Esc(")s3W") + std::string("\x00\x40\x10", 3) + Char('A', Sample()) + "A\f", 0,
       "WARNING: Unsupported softfont character type: 16"},
      {"resolution that is not a multiple of 300",
       [] {
         FontSpec f;
         f.format = 20;
         f.descriptorSize = 68;
         f.resX = 400;
         f.resY = 600;
         return Esc("E") + Header(9, f) + "\f";
       }(),
       0, "WARNING: Unknown softfont resolution, defaulting to 300 dpi."},
      {"a 32767-byte header",
       [] {
         std::string h = Header(9, FontSpec());
         size_t at = h.find("64W");
         std::string padded = h.substr(0, at) + "32767W" + h.substr(at + 3) + std::string(32767 - 64, 'x');
         return Esc("E") + padded + Char('A', Sample()) + Esc("(9X") + "A\f";
       }(),
       0, nullptr},
      {"a character wider than 2040 dots",
       [] {
         Glyph wide;
         wide.rows = {std::string(2048, '#')};
         return Esc("E") + Header(9, FontSpec()) + Char('A', wide) + "A\f";
       }(),
       32, "ERROR: Softfont character bitmap width is too large."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Run(c.job, "e.tif", {"-w"});
    EXPECT_EQ(out.exitCode, c.exitCode) << out.output;
    if (c.message != nullptr) {
      EXPECT_NE(out.output.find(c.message), std::string::npos) << out.output;
    } else {
      EXPECT_EQ(out.output.find("WARNING"), std::string::npos) << out.output;
    }
  }
}

// Font control: delete a character, delete a font, copy the current font
// under a new id; permanent fonts survive a printer reset, temporary ones do
// not.
TEST_F(SoftFontTest, FontControlCommands) {
  const Glyph g = Sample();
  const std::string font = Esc("E") + Header(5, FontSpec()) + Char('A', g) + Char('B', g);
  auto ref = Run(font + Esc("(5X") + "A\f", "r.tif");
  ASSERT_EQ(ref.exitCode, 0) << ref.output;
  Image refImage;
  ASSERT_TRUE(DecodeTiff(dir.File("r.tif"), refImage));
  const int one = Ink(refImage);
  ASSERT_GT(one, 0);
  struct Case {
    const char* name;
    std::string tail;
    int ink;  // pixels of the soft glyphs; -1: printed in a resident font
  } cases[] = {
      {"both characters", Esc("(5X") + "AB\f", 2 * one},
      {"character B deleted", Esc("(5X") + "A" + Esc("*c5d66e3F") + "B\f", one},
      {"copied under id 8", Esc("(5X") + Esc("*c8D") + Esc("*c6F") + Esc("(3@") + Esc("(8X") + "AB\f", 2 * one},
      {"permanent font after a reset", Esc("*c5d5F") + Esc("E") + Esc("(5X") + "AB\f", 2 * one},
      {"temporary font after a reset", Esc("E") + Esc("(5X") + "AB\f", -1},
      {"font deleted", Esc("(5X") + "A" + Esc("*c5d2F") + "B\f", -1},
      {"all soft fonts deleted", Esc("*c5d5F") + Esc("*c0F") + Esc("(5X") + "AB\f", -1},
      {"temporary fonts deleted", Esc("*c1F") + Esc("(5X") + "AB\f", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Run(font + c.tail, "f.tif");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Image im;
    ASSERT_TRUE(DecodeTiff(dir.File("f.tif"), im));
    if (c.ink >= 0) {
      EXPECT_EQ(Ink(im), c.ink);
    } else {
      EXPECT_GT(Ink(im), 0);
      EXPECT_NE(Ink(im) % one, 0);
    }
  }
  auto bad = Run(font + Esc("*c7F") + "\f", "b.tif", {"-w"});
  EXPECT_EQ(bad.exitCode, 0);
  EXPECT_NE(bad.output.find("Invalid token <ESC>*c7F"), std::string::npos) << bad.output;
}

// Selecting by attributes after the font list changed: a request made before
// (with the same font current) must see a font downloaded since, and must not
// see one deleted since. The soft font matches the request as well as the
// resident one, and downloaded fonts win such ties.
TEST_F(SoftFontTest, AttributeSelectionSeesDownloadsAndDeletions) {
  const Glyph g = Sample();
  FontSpec f;  // 8U, proportional, 12 points, upright, medium, typeface 4101
  const std::string request = Esc("(8U") + Esc("(s1p12v0s0b4101T");
  // A fixed-pitch resident font, selected by printing a space.
  const std::string other = Esc("(s0p10h12v0s0b3T") + " ";
  std::string job = Esc("E") + Dot(0, 0) + request + At(300, 300) + "A";
  job += other + request + At(600, 300) + "A";  // the resident font, remembered
  job += other + Header(5, f) + Char('A', g);     // the download leaves it current
  job += other + request + At(900, 300) + "A";  // the same request: the soft font
  job += Esc("*c5d2F") + other + request + At(1200, 300) + "A\f";  // deleted again
  auto r = Run(job, "s.tif", {"-d300"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  Image im;
  ASSERT_TRUE(DecodeTiff(dir.File("s.tif"), im));
  int ox, oy;
  ASSERT_TRUE(FirstBlack(im, 0, 0, im.width, im.height, ox, oy));
  // What each character drew: the soft glyph, pixel for pixel, only at the
  // third; the first, second and fourth are the same resident glyph.
  auto window = [&](int cx) {
    std::string w;
    for (int y = oy + 200; y < oy + 350; ++y)
      for (int x = ox + cx - 20; x < ox + cx + 120; ++x) w += im.Black(x, y) ? '#' : '.';
    return w;
  };
  int x, y;
  ASSERT_TRUE(FirstBlack(im, ox + 880, oy + 200, ox + 1020, oy + 350, x, y));
  EXPECT_TRUE(GlyphAt(im, g, x, y));
  EXPECT_EQ(x, ox + 900 + g.left);
  const std::string resident = window(300);
  EXPECT_NE(resident.find('#'), std::string::npos);
  EXPECT_EQ(window(600), resident);
  EXPECT_NE(window(900), resident);
  EXPECT_EQ(window(1200), resident);
}

}  // namespace

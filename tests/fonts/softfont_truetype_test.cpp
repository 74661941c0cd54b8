// Scalable soft fonts through the built executable. TrueType downloads are
// written at test time by tools/gen_ttf_softfont.py from Debian's Liberation
// Sans; the same text in the resident font made from that file is the
// reference. Intellifont downloads are stored and print with the default
// font.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_morvex.h"
#include "support/tiff_page.h"
#include "support/softfont_pcl.h"

using softfontpcl::Esc;
using testsupport::RunMorvex;
using testsupport::ScratchDir;

namespace {

const char* kLiberation = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

using testsupport::DecodeTiff;
using testsupport::Image;

// Ink and extent of the black pixels in rows [y0, y1).
struct Extent {
  int ink = 0, left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};
Extent Measure(const Image& im, int y0 = 0, int y1 = -1) {
  Extent e;
  if (y1 < 0) y1 = im.height;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < im.width; ++x)
      if (im.Black(x, y)) {
        ++e.ink;
        e.left = std::min(e.left, x);
        e.right = std::max(e.right, x);
        e.top = std::min(e.top, y);
        e.bottom = std::max(e.bottom, y);
      }
  return e;
}

class ScalableSoftFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTool("tifftopnm")) GTEST_SKIP() << "netpbm's tifftopnm is not installed";
    if (!testsupport::FileExists(kLiberation)) GTEST_SKIP() << "fonts-liberation is not installed";
    if (!testsupport::HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    fonts = dir.File("fonts");
    testsupport::Shell("mkdir -p '" + fonts + "'");
  }
  // The download of Liberation Sans as font id, from the tools generator.
  std::string Download(int id, const std::string& options = "") {
    std::string out = dir.File("dl.pcl");
    std::string notes;
    int rc = testsupport::Shell(std::string("python3 '") + MORVEX_SOURCE_DIR + "/tools/gen_ttf_softfont.py' '" +
                                    kLiberation + "' '" + out + "' --id " + std::to_string(id) + " " + options,
                                &notes);
    EXPECT_EQ(rc, 0) << notes;
    return testsupport::ReadFile(out);
  }
  testsupport::RunResult Run(const std::string& job, const std::string& out, std::vector<std::string> extra = {}) {
    testsupport::WriteFile(dir.File("job.pcl"), job);
    std::vector<std::string> args = {"job.pcl", out, "-S" + fonts + "/"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunMorvex(args, dir.path());
  }
  ScratchDir dir;
  std::string fonts;
};

// At 10, 12 and 24 points the downloaded font prints the glyphs of the
// resident font made from the same file: the same ink within 2% and the
// same line length within 2%.
TEST_F(ScalableSoftFontTest, TrueTypeDownloadPrintsLikeTheResidentFont) {
  const std::string text = "Hamburgefonstiv 0123456789";
  const std::string download = Download(3);
  for (int points : {10, 12, 24}) {
    SCOPED_TRACE(std::to_string(points) + " points");
    const std::string size = std::to_string(points);
    auto soft = Run(Esc("E") + download + Esc("(3X") + Esc("(s" + size + "V") + text + "\f", "s.tif", {"-w"});
    ASSERT_EQ(soft.exitCode, 0) << soft.output;
    auto resident = Run(Esc("E") + Esc("(8U") + Esc("(s1p" + size + "v0s0b16602T") + text + "\f", "r.tif");
    ASSERT_EQ(resident.exitCode, 0) << resident.output;
    Image a, b;
    ASSERT_TRUE(DecodeTiff(dir.File("s.tif"), a));
    ASSERT_TRUE(DecodeTiff(dir.File("r.tif"), b));
    Extent s = Measure(a), r = Measure(b);
    ASSERT_GT(r.ink, 100);
    EXPECT_NEAR(s.ink, r.ink, r.ink * 0.02);
    EXPECT_NEAR(s.right - s.left, r.right - r.left, (r.right - r.left) * 0.02);
    EXPECT_NEAR(s.bottom - s.top, r.bottom - r.top, 1);
  }
}

// Characters that arrive after the font was first used print too.
TEST_F(ScalableSoftFontTest, CharactersDownloadedAfterFirstUseAppear) {
  const std::string first = Download(3, "--skip xyz");
  const std::string rest = Download(3, "--no-header");
  // A bitmap font comes between: the TrueType font's file is closed when
  // its late characters arrive.
  auto r = Run(Esc("E") + first + Esc("(3X") + Esc("(s24V") + "xyz\r\n" + Esc("&a2000V") +
                   softfontpcl::Header(9, softfontpcl::FontSpec()) + rest + Esc("(3X") + "xyz\f",
               "l.tif");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  Image im;
  ASSERT_TRUE(DecodeTiff(dir.File("l.tif"), im));
  Extent all = Measure(im);
  ASSERT_GT(all.ink, 50);
  // Everything printed lies on the second line (2000 decipoints, 555 dots
  // down): the first line, near the top margin, had no glyphs yet.
  EXPECT_GT(all.top, 400);
  EXPECT_LT(all.bottom, 700);
}

// A font stored in one run is found by the next: the header's tables and
// the glyphs come back from the .sft file.
TEST_F(ScalableSoftFontTest, TrueTypeFontPersists) {
  const std::string text = Esc("(3X") + Esc("(s12V") + "Persistent\f";
  auto one = Run(Esc("E") + Download(3) + text, "one.tif", {"-SIP", "-n-"});
  ASSERT_EQ(one.exitCode, 0) << one.output;
  const std::string file = testsupport::ReadFile(fonts + "/FID00003.sft");
  ASSERT_GT(file.size(), 48u);
  EXPECT_EQ(static_cast<uint8_t>(file[18]), 0x80);
  EXPECT_EQ(file[19], 5);  // TrueType, bound
  EXPECT_EQ(file.substr(2, 14), "~Scalable-TTb~");
  auto two = Run(Esc("E") + text, "two.tif", {"-SA", "-n-"});
  ASSERT_EQ(two.exitCode, 0) << two.output;
  EXPECT_EQ(testsupport::ReadFile(dir.File("one.tif")), testsupport::ReadFile(dir.File("two.tif")));
}

// Intellifont downloads are stored; printing with one warns once (with -w)
// and prints with the default font instead.
TEST_F(ScalableSoftFontTest, IntellifontFallsBackToTheDefaultFont) {
  std::string header(80, '\0');
  header[0] = 0;
  header[1] = 80;
  header[2] = 10;  // Intellifont bound
  header[13] = 1;
  header[15] = static_cast<char>(277 & 0xFF);
  header[14] = static_cast<char>(277 >> 8);
  header[39] = 127;  // last code
  header[65] = 100;  // design units
  std::string job = Esc("E") + Esc("*c4D") + Esc(")s" + std::to_string(header.size()) + "W") + header;
  const std::string character = std::string("\x0a\x00\x02\x03", 4) + std::string(20, '\x01');
  job += Esc("*c65E") + Esc("(s" + std::to_string(character.size()) + "W") + character;
  job += Esc("(4X") + "Intellifont" + Esc("(4X") + "Again\f";
  auto r = Run(job, "i.tif", {"-w", "-SIP", "-n-"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string note = "Intellifont softfonts are not supported, printing with the default font.";
  const size_t at = r.output.find(note);
  ASSERT_NE(at, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(note, at + 1), std::string::npos) << r.output;
  Image im;
  ASSERT_TRUE(DecodeTiff(dir.File("i.tif"), im));
  EXPECT_GT(Measure(im).ink, 100);
  const std::string file = testsupport::ReadFile(fonts + "/FID00004.sft");
  ASSERT_GT(file.size(), 48u + 4u * 128u + 80u);
  EXPECT_EQ(file[19], 3);  // Intellifont, bound
  EXPECT_EQ(file.substr(2, 14), "~Scalable-IFb~");
}

}  // namespace

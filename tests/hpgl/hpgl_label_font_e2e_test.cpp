// HP-GL/2 labels in PCL fonts through the built executable with the built
// resident fonts: a label in a PCL font looks like the same text printed by
// PCL, follows the label direction, selects by font id and switches with
// SS/SA, and leaves PCL's own font and spacing alone. Pages are decoded with
// netpbm's tifftopnm.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_morvex.h"
#include "support/tiff_page.h"

namespace {

using testsupport::DecodeTiff;
using testsupport::HaveTool;
using testsupport::Image;
using testsupport::RunMorvex;
using testsupport::ScratchDir;
using testsupport::WriteFile;

const std::string kEsc = "\x1b";

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool Empty() const { return x1 < 0; }
  int Width() const { return x1 - x0 + 1; }
  int Height() const { return y1 - y0 + 1; }
};

// The ink between rows top and bottom and columns left and right
// (exclusive ends).
Box InkBox(const Image& im, int top, int bottom, int left = 0, int right = 1 << 20) {
  Box b;
  for (int y = std::max(top, 0); y < std::min(bottom, im.height); ++y)
    for (int x = std::max(left, 0); x < std::min(right, im.width); ++x)
      if (im.Black(x, y)) {
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y);
        b.y1 = std::max(b.y1, y);
      }
  return b;
}

// Pixels that differ between the ink of two boxes laid on each other.
int Differences(const Image& im, const Box& a, const Box& b) {
  int diff = 0;
  for (int y = 0; y < std::max(a.Height(), b.Height()); ++y)
    for (int x = 0; x < std::max(a.Width(), b.Width()); ++x)
      diff += im.Black(a.x0 + x, a.y0 + y) != im.Black(b.x0 + x, b.y0 + y);
  return diff;
}

int InkCount(const Image& im, const Box& b) {
  int n = 0;
  for (int y = b.y0; y <= b.y1; ++y)
    for (int x = b.x0; x <= b.x1; ++x) n += im.Black(x, y);
  return n;
}

class HpglLabelFont : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("tifftopnm")) GTEST_SKIP() << "netpbm's tifftopnm is not installed";
  }
  Image Convert(const std::string& pcl) {
    WriteFile(dir.File("job.pcl"), pcl);
    auto r = RunMorvex({"job.pcl", "job.tif"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    Image im;
    EXPECT_TRUE(DecodeTiff(dir.File("job.tif"), im));
    return im;
  }
  // PCL text at (x, y) in PCL units of 1/300 inch; the same point in dots
  // of the 200-dpi page (the logical page starts 40 dots in, the top
  // margin is half an inch).
  static int Col(int x) { return 40 + x * 2 / 3; }
  static int Row(int y) { return 100 + y * 2 / 3; }
  // The rows of a line of text with its baseline at Row(y).
  static Box Band(const Image& im, int y) { return InkBox(im, Row(y) - 110, Row(y) + 40); }
  static std::string At(int x, int y) { return kEsc + "*p" + std::to_string(x) + "x" + std::to_string(y) + "Y"; }
  // A label at the PCL cursor: HP-GL/2 entered with the pen there.
  static std::string Label(const std::string& gl) { return kEsc + "%1B" + gl + kEsc + "%1A"; }
  ScratchDir dir;
};

// Univers 14 point by PCL and by SD: the same pixels, from the same start.
TEST_F(HpglLabelFont, LabelMatchesPclTextInTheSameFont) {
  const std::string univers = kEsc + "(8U" + kEsc + "(s1p14v0s0b4148T";
  const std::string definition = "SD1,277,2,1,4,14,5,0,6,0,7,4148;";
  Image im = Convert(kEsc + "E" + univers + At(300, 300) + "Label Wq" + At(300, 600) +
                     Label("DF;SP1;" + definition + "LBLabel Wq\x03;") + At(300, 900) +
                     Label("DF;SP1;SD1,277,2,1,4,14,7,48;LBLabel Wq\x03;") + kEsc + "E");
  Box pcl = Band(im, 300), label = Band(im, 600), stick = Band(im, 900);
  ASSERT_FALSE(pcl.Empty());
  ASSERT_FALSE(label.Empty());
  ASSERT_FALSE(stick.Empty());
  EXPECT_NEAR(label.x0, pcl.x0, 2);
  EXPECT_NEAR(label.y1 - Row(600), pcl.y1 - Row(300), 2);  // the descender of q below the baseline
  EXPECT_EQ(label.Width(), pcl.Width());
  EXPECT_EQ(label.Height(), pcl.Height());
  EXPECT_LT(Differences(im, label, pcl), InkCount(im, pcl) / 50);
  // Typeface 48 is the stick font: other strokes altogether.
  EXPECT_GT(Differences(im, stick, pcl), InkCount(im, pcl) / 4);
}

// DI turns the characters of a scalable font with the label; PCL text
// afterwards prints upright at its own pitch.
TEST_F(HpglLabelFont, DirectionTurnsTheCharactersAndPclKeepsItsFont) {
  const std::string courier = kEsc + "(8U" + kEsc + "(s0p10h12v0s0b4099T";
  Image im = Convert(kEsc + "E" + courier + At(300, 600) +
                     Label("DF;SP1;SD1,277,2,1,4,20,7,4148;DI0,1;LBHHHHHH\x03;") + At(900, 600) + "iiii" +
                     kEsc + "E");
  Box up = InkBox(im, 0, Row(600) + 20, 0, Col(600));  // not the i's
  ASSERT_FALSE(up.Empty());
  // The label runs up from the pen: tall and narrow, ending at the pen row.
  EXPECT_GT(up.Height(), 3 * up.Width());
  EXPECT_NEAR(up.y1, Row(600), 6);  // H has a little side bearing
  EXPECT_LE(up.x1, Col(300) + 2);  // characters stand left of the baseline when turned up
  // Courier 10 cpi: four i's 20 dots apart.
  std::vector<int> starts;
  for (int x = Col(900) - 10; x < Col(900) + 100; ++x) {
    bool ink = false, before = false;
    for (int y = Row(600) - 20; y < Row(600); ++y) {
      ink = ink || im.Black(x, y);
      before = before || im.Black(x - 1, y);
    }
    if (ink && !before) starts.push_back(x);
  }
  ASSERT_EQ(starts.size(), 4u);
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], 20);
}

// On a landscape page a label turned up by DI is turned half round on the
// paper: the same picture as a portrait label running left (DI-1,0).
TEST_F(HpglLabelFont, DirectionAddsToTheOrientation) {
  const std::string gl = "DF;SP1;SD1,277,2,1,4,24,7,4148;PA2000,2000;";
  Image portrait = Convert(kEsc + "E" + kEsc + "%0B" + gl + "DI-1,0;LBLF7\x03;" + kEsc + "%0A" + kEsc + "E");
  Image landscape =
      Convert(kEsc + "E" + kEsc + "&l1O" + kEsc + "%0B" + gl + "DI0,1;LBLF7\x03;" + kEsc + "%0A" + kEsc + "E");
  Box a = InkBox(portrait, 0, portrait.height), b = InkBox(landscape, 0, landscape.height);
  ASSERT_FALSE(a.Empty());
  ASSERT_FALSE(b.Empty());
  EXPECT_GT(a.Width(), 2 * a.Height());  // running across the paper
  EXPECT_EQ(a.Width(), b.Width());
  EXPECT_EQ(a.Height(), b.Height());
  int diff = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) diff += portrait.Black(a.x0 + x, a.y0 + y) != landscape.Black(b.x0 + x, b.y0 + y);
  // Each character may land a dot apart (the positions round differently);
  // upright or mirrored characters would differ in most of their ink.
  EXPECT_LT(diff, InkCount(portrait, a) / 8);
}

// FI binds the standard definition to a PCL font id; SA and SS switch
// between definitions, and so do SO and SI inside a label.
TEST_F(HpglLabelFont, FontIdsAndSwitchingDefinitions) {
  const std::string univers = kEsc + "(8U" + kEsc + "(s1p14v0s0b4148T";
  // Font id 7 is given to Univers 14 point (ESC *c#D with *c6F); PCL prints in it first.
  Image im = Convert(kEsc + "E" + univers + kEsc + "*c7d6F" + At(300, 300) + "Wave" + At(300, 600) +
                     Label("DF;SP1;FI7;AD1,277,7,48;LBWave\x03;") + At(300, 900) +
                     Label("DF;SP1;FI7;AD1,277,7,48;SA;LBWave\x03;SS;") + At(300, 1200) +
                     Label("DF;SP1;FI7;AD1,277,7,48;LB\x0eWa\x0fve\x03;") + kEsc + "E");
  Box pcl = Band(im, 300), byId = Band(im, 600), alternate = Band(im, 900), mixed = Band(im, 1200);
  ASSERT_FALSE(pcl.Empty());
  ASSERT_FALSE(byId.Empty());
  ASSERT_FALSE(alternate.Empty());
  EXPECT_LT(Differences(im, byId, pcl), InkCount(im, pcl) / 50);
  EXPECT_GT(Differences(im, alternate, pcl), InkCount(im, pcl) / 4);
  // "Wa" in the stick font, "ve" in Univers: the right ends of the two
  // labels match, their left ends do not.
  ASSERT_FALSE(mixed.Empty());
  // 20 dots at either end of the text, from 30 rows above the baseline down.
  auto end = [](Box b, int baseline, bool right) {
    if (right) b.x0 = b.x1 - 20;
    else b.x1 = b.x0 + 20;
    b.y0 = baseline - 30;
    b.y1 = baseline;
    return b;
  };
  Box pclTail = end(pcl, Row(300), true), mixedTail = end(mixed, Row(1200), true);
  EXPECT_LT(Differences(im, mixedTail, pclTail), InkCount(im, pclTail) / 20);
  Box pclHead = end(pcl, Row(300), false), mixedHead = end(mixed, Row(1200), false);
  EXPECT_GT(Differences(im, mixedHead, pclHead), InkCount(im, pclHead) / 4);
}

// The corpus sample labels every code of a symbol set, a line of the table
// per line of the label. Its lines end in a bare line feed, which steps
// down without returning; with CR LF line ends the lines print one below
// the other from the left.
TEST_F(HpglLabelFont, CorpusCharacterTablePrintsItsLines) {
  const std::string sample = std::string(MORVEX_CORPUS_DIR) + "/gl-chars.pcl";
  if (!testsupport::FileExists(sample)) GTEST_SKIP() << "corpus not present";
  std::string job;
  for (char c : testsupport::ReadFile(sample)) {
    if (c == '\n') job += '\r';
    job += c;
  }
  Image im = Convert(job);
  // Rows of ink, grouped into text lines.
  std::vector<int> lineTops;
  bool inLine = false;
  int blank = 0;
  for (int y = 0; y < im.height; ++y) {
    bool ink = false;
    for (int x = 0; x < im.width && !ink; ++x) ink = im.Black(x, y);
    if (ink && !inLine) lineTops.push_back(y);
    blank = ink ? 0 : blank + 1;
    inLine = ink || (inLine && blank < 8);
  }
  EXPECT_GE(lineTops.size(), 6u);  // codes without a picture in the set leave some lines blank
  // Every line starts near the left edge of the table.
  Box table = InkBox(im, 0, im.height);
  ASSERT_FALSE(table.Empty());
  EXPECT_LT(table.x0, 120);
  EXPECT_GT(table.Width(), im.width / 2);
}

}  // namespace

// Text jobs through the built executable with the built resident fonts: the
// pages are decoded with netpbm's tifftopnm and measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_morvex.h"
#include "support/tiff_page.h"

using testsupport::HaveTool;
using testsupport::RunMorvex;
using testsupport::ScratchDir;

namespace {

using testsupport::DecodeTiff;
using testsupport::Image;

// Runs of columns with ink between rows y0 and y1: their centres.
std::vector<double> InkColumns(const Image& im, int y0, int y1) {
  std::vector<double> centres;
  int start = -1;
  for (int x = 0; x <= im.width; ++x) {
    bool ink = false;
    for (int y = y0; x < im.width && y < y1 && !ink; ++y) ink = im.Black(x, y);
    if (ink && start < 0) start = x;
    if (!ink && start >= 0) {
      centres.push_back((start + x - 1) / 2.0);
      start = -1;
    }
  }
  return centres;
}

// Rows with any ink.
std::vector<int> InkRows(const Image& im) {
  std::vector<int> rows;
  for (int y = 0; y < im.height; ++y) {
    for (int x = 0; x < im.width; ++x) {
      if (im.Black(x, y)) {
        rows.push_back(y);
        break;
      }
    }
  }
  return rows;
}

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("tifftopnm")) GTEST_SKIP() << "netpbm's tifftopnm is not installed";
  }
  ScratchDir dir;
};

// Courier at 10 cpi lands on the PCL grid: column c at the left margin plus
// c times the HMI (20 dots at 200 dpi).
TEST_F(TextTest, CourierLandsOnTheGrid) {
  std::string job = "\x1b" "E\x1b(8U\x1b(s0p10h12v0s0b4099T";
  job += std::string(80, 'I') + "\r\n\f";
  testsupport::WriteFile(dir.File("grid.pcl"), job);
  auto r = RunMorvex({"grid.pcl", "grid.tif"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  Image im;
  ASSERT_TRUE(DecodeTiff(dir.File("grid.tif"), im));
  std::vector<int> rows = InkRows(im);
  ASSERT_FALSE(rows.empty());
  std::vector<double> cols = InkColumns(im, rows.front(), rows.back() + 1);
  ASSERT_EQ(cols.size(), 80u);
  for (size_t c = 0; c < cols.size(); ++c) {
    EXPECT_NEAR(cols[c] - cols[0], 20.0 * static_cast<double>(c), 1.0) << "column " << c;
  }
}

// Transparent print data prints control codes as characters: ESC, CR and LF
// of the PC-8 set are three glyphs on the line, and the text goes on after
// them on the same line.
TEST_F(TextTest, TransparentDataPrintsControlCodes) {
  std::string job = "\x1b" "E\x1b(10U\x1b(s0p10h12v0s0b4099T\x1b&p3X\x1b\r\nI\f";
  testsupport::WriteFile(dir.File("tp.pcl"), job);
  auto r = RunMorvex({"tp.pcl", "tp.tif"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  Image im;
  ASSERT_TRUE(DecodeTiff(dir.File("tp.tif"), im));
  std::vector<int> rows = InkRows(im);
  ASSERT_FALSE(rows.empty());
  EXPECT_LT(rows.back() - rows.front(), 40);  // one line only
  std::vector<double> cols = InkColumns(im, rows.front(), rows.back() + 1);
  ASSERT_GE(cols.size(), 4u);
  EXPECT_NEAR(cols.back() - cols.front(), 3 * 20, 12);  // the I in column 3
}

// Proportional text keeps the width the font's metrics give: "MMMMMMMMMM" in
// 12-point Arial is ten times 0.833 em.
TEST_F(TextTest, ProportionalAdvancesFollowTheMetrics) {
  std::string job = "\x1b" "E\x1b(8U\x1b(s1p12v0s0b16602T|MMMMMMMMMM|\f";
  testsupport::WriteFile(dir.File("p.pcl"), job);
  auto r = RunMorvex({"p.pcl", "p.tif"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  Image im;
  ASSERT_TRUE(DecodeTiff(dir.File("p.tif"), im));
  std::vector<int> rows = InkRows(im);
  ASSERT_FALSE(rows.empty());
  std::vector<double> cols = InkColumns(im, rows.front(), rows.back() + 1);
  ASSERT_GE(cols.size(), 2u);
  // From the first bar to the last: the bar's advance plus ten Ms.
  const double em = 12.0 / 72.0 * 200.0;
  EXPECT_NEAR(cols.back() - cols.front(), (0.26 + 10 * 0.833) * em, 4.0);
}

TEST_F(TextTest, FaxStandardModePrintsText) {
  std::string job = "\x1b" "E\x1b(s1p24v0s3b4101THello\f";
  testsupport::WriteFile(dir.File("s.pcl"), job);
  auto fine = RunMorvex({"s.pcl", "f.tif"}, dir.path());
  auto standard = RunMorvex({"s.pcl", "s.tif", "-MS"}, dir.path());
  ASSERT_EQ(fine.exitCode, 0) << fine.output;
  ASSERT_EQ(standard.exitCode, 0) << standard.output;
  Image f, s;
  ASSERT_TRUE(DecodeTiff(dir.File("f.tif"), f));
  ASSERT_TRUE(DecodeTiff(dir.File("s.tif"), s));
  std::vector<int> fr = InkRows(f), sr = InkRows(s);
  ASSERT_FALSE(fr.empty());
  ASSERT_FALSE(sr.empty());
  // Half the rows, the same text height within a row.
  EXPECT_NEAR((sr.back() - sr.front()) * 2, fr.back() - fr.front(), 3);
}

TEST_F(TextTest, UnmatchedSelectionsWarnWithW) {
  std::string job = "\x1b" "E\x1b(s1p12v0s3b9999TText\f";
  testsupport::WriteFile(dir.File("w.pcl"), job);
  auto r = RunMorvex({"w.pcl", "w.tif", "-w"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("WARNING: Using default for unmatched font selection: 9999"), std::string::npos)
      << r.output;
  auto quiet = RunMorvex({"w.pcl", "w2.tif"}, dir.path());
  EXPECT_EQ(quiet.output.find("unmatched font"), std::string::npos);
}

// A kit directory without its files: the run fails with the kit's message
// and exit code and leaves no output file.
TEST_F(TextTest, MissingKitFilesFailTheRun) {
  testsupport::WriteFile(dir.File("t.pcl"), "\x1b" "EText\f");
  testsupport::Shell("mkdir -p '" + dir.File("kit") + "'");
  auto r = RunMorvex({"t.pcl", "t.tif", "-F" + dir.File("kit")}, dir.path());
  EXPECT_EQ(r.exitCode, 22) << r.output;
  EXPECT_NE(r.output.find("Could not find Intellifont IFMAP.DAT data file."), std::string::npos) << r.output;
  EXPECT_FALSE(testsupport::FileExists(dir.File("t.tif")));
}


// SO prints with the secondary font and SI returns to the primary; ESC &k2S
// sets the 16.67 cpi motion index that later selections keep.
TEST_F(TextTest, ShiftOutAndPitchModeChangeTheSpacing) {
  std::string job = "\x1b" "E\x1b(8U\x1b(s0p10h12v0s0b4099T\x1b)8U\x1b)s0p12h10v0s0b4099T";
  job += "IIIII\x0eIIIII\x0fIIIII\r\n\x1b&k2SIIIII\f";
  testsupport::WriteFile(dir.File("so.pcl"), job);
  auto r = RunMorvex({"so.pcl", "so.tif"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  Image im;
  ASSERT_TRUE(DecodeTiff(dir.File("so.tif"), im));
  std::vector<int> rows = InkRows(im);
  ASSERT_FALSE(rows.empty());
  // The first text line only.
  int end = rows.front();
  while (end + 1 < im.height && std::find(rows.begin(), rows.end(), end + 1) != rows.end()) ++end;
  std::vector<double> first = InkColumns(im, rows.front(), end + 1);
  ASSERT_EQ(first.size(), 15u);
  EXPECT_NEAR(first[4] - first[0], 4 * 20.0, 1.0);        // 10 cpi
  EXPECT_NEAR(first[9] - first[5], 4 * 200.0 / 12, 1.5);  // 12 cpi after SO
  EXPECT_NEAR(first[14] - first[10], 4 * 20.0, 1.0);      // 10 cpi after SI
  std::vector<double> second = InkColumns(im, end + 2, rows.back() + 1);
  ASSERT_EQ(second.size(), 5u);
  EXPECT_NEAR(second[4] - second[0], 4 * 200.0 * 100 / 1667, 1.5);  // 16.67 cpi
}

}  // namespace

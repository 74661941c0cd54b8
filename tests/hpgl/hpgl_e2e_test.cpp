// HP-GL/2 from real programs through the morvex executable: groff's lj4
// pictures and tbl rules compared with Ghostscript's rendering of the same
// document's PostScript, gnuplot's pcl5 plots, the corpus plots, and
// hostile input. Pages are decoded with netpbm's tifftopnm.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_morvex.h"

namespace {

using testsupport::HaveTool;
using testsupport::ReadFile;
using testsupport::RunMorvex;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::Shell;
using testsupport::WriteFile;

const std::string kEsc = "\x1b";

struct Bitmap {
  int width = 0, height = 0;
  std::vector<uint8_t> bits;  // one byte per pixel, 1 = black
  bool At(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && bits[y * width + x]; }
};

// Reads a raw PBM (P4) file.
Bitmap ReadPbm(const std::string& path) {
  Bitmap b;
  std::string data = ReadFile(path);
  size_t at = 0;
  auto token = [&]() {
    while (at < data.size() && (isspace(static_cast<unsigned char>(data[at])) || data[at] == '#')) {
      if (data[at] == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
      } else {
        ++at;
      }
    }
    size_t start = at;
    while (at < data.size() && !isspace(static_cast<unsigned char>(data[at]))) ++at;
    return data.substr(start, at - start);
  };
  if (token() != "P4") return b;
  b.width = std::stoi(token());
  b.height = std::stoi(token());
  ++at;
  int rowBytes = (b.width + 7) / 8;
  if (data.size() < at + static_cast<size_t>(rowBytes) * b.height) return Bitmap{};
  b.bits.assign(static_cast<size_t>(b.width) * b.height, 0);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      b.bits[y * b.width + x] = (data[at + y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
  return b;
}

// Converts PCL with morvex to TIFF and decodes the first page with tifftopnm.
Bitmap MorvexPage(ScratchDir& dir, const std::string& pcl, RunResult* run = nullptr) {
  WriteFile(dir.File("job.pcl"), pcl);
  std::filesystem::remove(dir.File("job.tif"));
  RunResult r = RunMorvex({"job.pcl", "job.tif"}, dir.path());
  if (run) *run = r;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::string out;
  // The helper adds 2>&1 to the command: the redirections stay inside a group.
  EXPECT_EQ(Shell("cd '" + dir.path() + "' && { tifftopnm job.tif > job.pbm; } 2>/dev/null", &out), 0) << out;
  return ReadPbm(dir.File("job.pbm"));
}

Bitmap GhostscriptPage(ScratchDir& dir, const std::string& ps) {
  WriteFile(dir.File("job.ps"), ps);
  std::string out;
  EXPECT_EQ(Shell("cd '" + dir.path() + "' && gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r200 "
                  "-sOutputFile=gs.pbm job.ps",
                  &out),
            0)
      << out;
  return ReadPbm(dir.File("gs.pbm"));
}

// Rows (or columns) that hold a black run of at least minRun pixels.
std::vector<int> LongRuns(const Bitmap& b, int minRun, bool horizontal) {
  std::vector<int> lines;
  int outer = horizontal ? b.height : b.width, inner = horizontal ? b.width : b.height;
  for (int o = 0; o < outer; ++o) {
    int run = 0, best = 0;
    for (int i = 0; i < inner; ++i) {
      bool black = horizontal ? b.At(i, o) : b.At(o, i);
      run = black ? run + 1 : 0;
      best = std::max(best, run);
    }
    if (best >= minRun) lines.push_back(o);
  }
  return lines;
}

// Groups neighbouring indexes (a line of several pixels) to their first.
std::vector<int> Lines(const std::vector<int>& rows) {
  std::vector<int> out;
  for (size_t i = 0; i < rows.size(); ++i)
    if (i == 0 || rows[i] > rows[i - 1] + 1) out.push_back(rows[i]);
  return out;
}

// Runs a document through a groff command line and returns what it printed.
std::string Document(ScratchDir& dir, const std::string& command, const std::string& source) {
  WriteFile(dir.File("doc.ms"), source);
  std::filesystem::remove(dir.File("doc.out"));
  std::string out;
  EXPECT_EQ(Shell("cd '" + dir.path() + "' && { " + command + " < doc.ms > doc.out; } 2>/dev/null", &out), 0) << out;
  return testsupport::FileExists(dir.File("doc.out")) ? ReadFile(dir.File("doc.out")) : std::string();
}

// The rules of a tbl box land where Ghostscript puts them in the
// PostScript of the same document, relative to the box's top-left corner.
TEST(HpglRealPrograms, TblBoxRulesMatchGhostscript) {
  if (!HaveTool("groff") || !HaveTool("gs") || !HaveTool("tifftopnm")) GTEST_SKIP() << "groff, gs or netpbm missing";
  const std::string table =
      ".TS\nbox, tab(:);\nc | c | c\nl | n | n.\nName:Value:Other\n_\nAlpha:1:333\nBeta:22:4\n_\nGamma:7:55555\n.TE\n";
  ScratchDir dir;
  const std::string pcl = Document(dir, "groff -t -ms -Tlj4 -P-pletter", table);
  const std::string ps = Document(dir, "groff -t -ms -Tps -P-pletter", table);
  ASSERT_NE(pcl.find(kEsc + "%1B"), std::string::npos) << "no HP-GL/2 in groff's output";
  Bitmap ours = MorvexPage(dir, pcl);
  Bitmap theirs = GhostscriptPage(dir, ps);
  ASSERT_GT(ours.width, 0);
  ASSERT_GT(theirs.width, 0);
  // Horizontal rules: 4 (top, two separators, bottom); vertical: 4.
  std::vector<int> ourRows = Lines(LongRuns(ours, 150, true)), gsRows = Lines(LongRuns(theirs, 150, true));
  std::vector<int> ourCols = Lines(LongRuns(ours, 60, false)), gsCols = Lines(LongRuns(theirs, 60, false));
  ASSERT_EQ(ourRows.size(), 4u);
  ASSERT_EQ(gsRows.size(), 4u);
  ASSERT_EQ(ourCols.size(), 4u);
  ASSERT_EQ(gsCols.size(), 4u);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_NEAR(ourRows[i] - ourRows[0], gsRows[i] - gsRows[0], 2) << "row " << i;
    EXPECT_NEAR(ourCols[i] - ourCols[0], gsCols[i] - gsCols[0], 2) << "column " << i;
  }
  // And the box sits where the page puts it (within the printer's offsets).
  EXPECT_NEAR(ourRows[0], gsRows[0], 12);
  EXPECT_NEAR(ourCols[0], gsCols[0], 12);
}

// Circles, ellipses, arcs, lines and dashes of a pic picture.
TEST(HpglRealPrograms, PicShapesMatchGhostscript) {
  if (!HaveTool("groff") || !HaveTool("gs") || !HaveTool("tifftopnm")) GTEST_SKIP() << "groff, gs or netpbm missing";
  const std::string picture =
      ".PS\ncircle rad 0.5 at (1,0)\narc cw from (3,0) to (4,-1) with .c at (3,-1)\nline from (0,-2) to (4,-2)\n"
      "ellipse wid 1.5 ht 0.7 at (1,-3)\nline dashed from (0,-4) to (4,-4)\n.PE\n";
  ScratchDir dir;
  Bitmap ours = MorvexPage(dir, Document(dir, "groff -p -Tlj4 -P-pletter", picture));
  Bitmap theirs = GhostscriptPage(dir, Document(dir, "groff -p -Tps -P-pletter", picture));
  ASSERT_GT(ours.width, 0);
  ASSERT_GT(theirs.width, 0);
  // Align the two pages on the solid line, then every black pixel of one
  // picture must lie within two dots of a black pixel of the other.
  std::vector<int> ourLines = Lines(LongRuns(ours, 700, true)), gsLines = Lines(LongRuns(theirs, 700, true));
  ASSERT_EQ(ourLines.size(), 1u);
  ASSERT_EQ(gsLines.size(), 1u);
  auto leftmost = [](const Bitmap& b, int row) {
    for (int x = 0; x < b.width; ++x)
      if (b.At(x, row)) return x;
    return -1;
  };
  int dy = gsLines[0] - ourLines[0], dx = leftmost(theirs, gsLines[0]) - leftmost(ours, ourLines[0]);
  auto near = [](const Bitmap& b, int x, int y) {
    for (int j = -2; j <= 2; ++j)
      for (int i = -2; i <= 2; ++i)
        if (b.At(x + i, y + j)) return true;
    return false;
  };
  int ourBlack = 0, ourMissing = 0, gsBlack = 0, gsMissing = 0;
  for (int y = 0; y < ours.height; ++y)
    for (int x = 0; x < ours.width; ++x)
      if (ours.At(x, y)) {
        ++ourBlack;
        if (!near(theirs, x + dx, y + dy)) ++ourMissing;
      }
  for (int y = 0; y < theirs.height; ++y)
    for (int x = 0; x < theirs.width; ++x)
      if (theirs.At(x, y)) {
        ++gsBlack;
        if (!near(ours, x - dx, y - dy)) ++gsMissing;
      }
  ASSERT_GT(ourBlack, 2000);
  EXPECT_EQ(ourMissing, 0) << "of " << ourBlack;
  EXPECT_LT(gsMissing, gsBlack / 100) << "of " << gsBlack;
}

// gnuplot's pcl5 terminal: a landscape plot with a border, grid, several
// line types and widths; the border box is drawn in full.
TEST(HpglRealPrograms, GnuplotPlotDrawsItsBorderAndCurves) {
  if (!HaveTool("gnuplot") || !HaveTool("tifftopnm")) GTEST_SKIP() << "gnuplot or netpbm missing";
  ScratchDir dir;
  std::string out;
  ASSERT_EQ(Shell("cd '" + dir.path() + "' && gnuplot -e \"set terminal pcl5; set output 'plot.pcl'; set grid; "
                  "plot [0:10] sin(x) lw 4, cos(x) dt 2, x/5 with linespoints\"",
                  &out),
            0)
      << out;
  Bitmap page = MorvexPage(dir, ReadFile(dir.File("plot.pcl")));
  ASSERT_GT(page.width, 0);
  // Landscape: the plot's horizontal border runs down the portrait page.
  std::vector<int> columns = Lines(LongRuns(page, 1500, false));
  std::vector<int> rows = Lines(LongRuns(page, 1000, true));
  EXPECT_GE(columns.size(), 2u);
  EXPECT_GE(rows.size(), 2u);
  // The curves, grid and points put plenty of ink inside the border.
  int black = 0;
  for (uint8_t b : page.bits) black += b;
  EXPECT_GT(black, 20000);
}

// gnuplot's pcl5 labels in its PCL font: a label at graph (0.8, 0.8) starts
// there on the landscape plot, centred on it across (gnuplot asks for LO2);
// the landscape page's right is the portrait page's top, its top the
// portrait page's left.
TEST(HpglRealPrograms, GnuplotLabelLandsWhereThePlotPutsIt) {
  if (!HaveTool("gnuplot") || !HaveTool("tifftopnm")) GTEST_SKIP() << "gnuplot or netpbm missing";
  ScratchDir dir;
  auto plot = [&](const std::string& extra) {
    std::string out;
    EXPECT_EQ(Shell("cd '" + dir.path() + "' && gnuplot -e \"set terminal pcl5; set output 'plot.pcl'; unset tics; "
                    "unset key; " + extra + "plot [0:1] [0:1] 2\"",
                    &out),
              0)
        << out;
    return MorvexPage(dir, ReadFile(dir.File("plot.pcl")));
  };
  Bitmap frame = plot(""), labelled = plot("set label 'HIGH' at graph 0.8,0.8; ");
  ASSERT_GT(frame.width, 0);
  ASSERT_EQ(labelled.width, frame.width);
  // The border box.
  std::vector<int> columns = Lines(LongRuns(frame, 1000, false)), rows = Lines(LongRuns(frame, 700, true));
  ASSERT_EQ(columns.size(), 2u);
  ASSERT_EQ(rows.size(), 2u);
  // The label's ink: what the labelled page has more.
  int x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x)
      if (labelled.At(x, y) && !frame.At(x, y)) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  ASSERT_GE(x1, 0) << "no label printed";
  const double px = columns[1] - 0.8 * (columns[1] - columns[0]), py = rows[1] - 0.8 * (rows[1] - rows[0]);
  EXPECT_GT(y1 - y0, 2 * (x1 - x0));  // the text runs up the portrait page
  EXPECT_NEAR(y1, py, 6);             // it starts at the point
  EXPECT_NEAR((x0 + x1) / 2.0, px, 3);  // capitals centred on it
  EXPECT_GT(x1 - x0, 15);
}

TEST(HpglRealPrograms, CorpusPlotsRunCleanly) {
  struct Case {
    const char* file;
    int minBlack;
  } cases[] = {{"grid.pcl", 0}, {"origins.pcl", 2000}, {"grashopp.pcl", 0}, {"owl.pcl", 100000}, {"gl-chars.pcl", 0}};
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = std::string(MORVEX_CORPUS_DIR) + "/" + c.file;
    if (!testsupport::FileExists(path)) GTEST_SKIP() << "corpus missing";
    Bitmap page = MorvexPage(dir, ReadFile(path));
    int black = 0;
    for (uint8_t b : page.bits) black += b;
    EXPECT_GE(black, c.minBlack);
  }
}

// An RF pattern tiles from the anchor point of AC, not from the shape it
// fills: moving the rectangle keeps the tiles in place, moving the anchor
// moves them with it (down by rows, across by whole bytes of the page). The
// 24 x 6 pattern with a 12 x 3 black corner becomes a 16 x 4 tile with an
// 8 x 2 corner at 200 dpi; the pixels after the corner's last row are left
// out (white).
TEST(HpglFillPatterns, RfPatternsTileFromTheAnchor) {
  if (!HaveTool("tifftopnm")) GTEST_SKIP() << "netpbm missing";
  std::string pixels;
  for (int i = 0; i < 60; ++i) pixels += std::string(",") + (i / 24 < 3 && i % 24 < 12 ? "1" : "0");
  ScratchDir dir;
  // The column (mod 16) and row (mod 4) of the tiles' black corners.
  auto phase = [&](const std::string& ac, const std::string& corner) {
    Bitmap page = MorvexPage(dir, kEsc + "E" + kEsc + "%0BIN;SP1;RF1,24,6" + pixels + ";FT11,1;AC" + ac + ";PA" +
                                      corner + ";RA3000,3000;" + kEsc + "%0A" + kEsc + "E");
    // The first black corner from the middle of the filled area.
    int my = -1, mx = -1;
    for (int y = 1650; y < 1660 && my < 0; ++y)
      for (int x = 400; x < 420 && my < 0; ++x)
        if (page.At(x, y) && !page.At(x - 1, y) && !page.At(x, y - 1)) {
          mx = x;
          my = y;
        }
    EXPECT_GE(mx, 0) << "no pattern at " << ac << " " << corner;
    EXPECT_TRUE(page.At(mx + 7, my + 1) && !page.At(mx + 8, my) && !page.At(mx, my + 2));
    return std::make_pair(mx % 16, my % 4);
  };
  const auto base = phase("1003,1007", "1000,1000");
  EXPECT_EQ(phase("1003,1007", "1100,1050"), base);
  // 41 plotter units right are eight dots, one byte; 5 up one dot (rows
  // count down).
  const auto moved = phase("1044,1012", "1000,1000");
  EXPECT_EQ(moved.first, (base.first + 8) % 16);
  EXPECT_EQ(moved.second, (base.second + 3) % 4);
}

// An L of a 400-dot and a 200-dot arm, with a black rectangle, a white one
// and patterned ones inside it, in each print direction and in both page
// memory models:
// the picture turns with the direction, and the swap model gives the same
// image as the flat one.
TEST(HpglPrintDirections, PictureTurnsWithTheDirectionInBothMemoryModels) {
  if (!HaveTool("tifftopnm")) GTEST_SKIP() << "netpbm missing";
  ScratchDir dir;
  std::vector<std::pair<int, int>> corners;
  for (int direction = 0; direction < 4; ++direction) {
    SCOPED_TRACE(direction * 90);
    std::string pcl = kEsc + "E" + kEsc + "&a" + std::to_string(direction * 90) + "P" + kEsc +
                      "%0BIN;SP1;PA0,0;PD2032,0;PU;PA0,0;PD0,1016;PU;PA100,100;RA603,405;FT10,0;PA211,150;RA401,302;" +
                      // Patterned rectangles: hatches that change roles when
                      // turned, a shade, a cross-hatch, and an opaque one.
                      "FT3,20,0;PA700,100;RA1000,500;FT3,20,45;PA1100,100;RA1400,500;FT10,30;PA1500,100;RA1900,500;"
                      "FT4,20,0;PA700,600;RA1000,900;TR0;FT21,2;PA500,300;RA800,600;TR1;"
                      // Round fills, whose rows become short columns when
                      // turned: black, then shaded and hatched over it, clear
                      // first and not.
                      "FT1;PA1350,700;WG120,0,360;TR0;FT10,30;PA1550,700;WG150,0,360;FT3,12,0;PA1450,800;"
                      "WG100,0,360;TR1;FT3,16,45;PA1700,650;WG90,0,360;"
                      // A band whose rows step one dot across: turned, a
                      // column for each, none like the one before it.
                      "FT10,40;PU;PM0;PA1100,580;PD1300,580,1480,760,1280,760,1100,580;PU;PM2;FP;FT1;" +
                      kEsc + "%0A" + kEsc + "E";
    Bitmap images[2];
    for (int model = 0; model < 2; ++model) {
      WriteFile(dir.File("job.pcl"), pcl);
      std::filesystem::remove(dir.File("job.tif"));
      std::vector<std::string> args = {"job.pcl", "job.tif"};
      if (model == 1) args.push_back("-R");
      RunResult run = RunMorvex(args, dir.path());
      ASSERT_EQ(run.exitCode, 0) << run.output;
      std::string out;
      ASSERT_EQ(Shell("cd '" + dir.path() + "' && { tifftopnm job.tif > job.pbm; } 2>/dev/null", &out), 0) << out;
      images[model] = ReadPbm(dir.File("job.pbm"));
      ASSERT_GT(images[model].width, 0);
    }
    EXPECT_TRUE(images[0].bits == images[1].bits) << "flat and swap pages differ";
    const Bitmap& b = images[0];
    int left = b.width, right = -1, top = b.height, bottom = -1;
    for (int y = 0; y < b.height; ++y)
      for (int x = 0; x < b.width; ++x)
        if (b.At(x, y)) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    ASSERT_GE(right, 0);
    int w = right - left + 1, h = bottom - top + 1;
    EXPECT_EQ(std::max(w, h), 401);
    EXPECT_EQ(std::min(w, h), 201);
    EXPECT_EQ(w > h, direction % 2 == 0);
    // The corner where the arms meet: the bounding-box corner with ink in
    // both directions along the edges.
    int cx = b.At(left, top) && b.At(left, bottom) ? left : right;
    int cy = b.At(cx, top) && b.At(left + w / 2, top) ? top : bottom;
    corners.push_back({cx == left ? 0 : 1, cy == top ? 0 : 1});
  }
  // Each direction puts the corner at a different corner of the box.
  std::sort(corners.begin(), corners.end());
  EXPECT_TRUE(std::unique(corners.begin(), corners.end()) == corners.end());
}

// A number in PE's base-64 form: sign in the low bit, six bits a digit from
// the lowest, the last digit marked.
std::string Encoded(int v) {
  unsigned u = static_cast<unsigned>(v < 0 ? -v : v) << 1 | (v < 0 ? 1u : 0u);
  std::string out;
  do {
    const unsigned digit = u & 63;
    u >>= 6;
    out += static_cast<char>(u != 0 ? 63 + digit : 191 + digit);
  } while (u != 0);
  return out;
}

// The same plot read through input buffers of a few bytes, so that numbers,
// mnemonics, encoded polylines and labels straddle the refills: vectors,
// relative moves with line breaks inside the numbers, encoded polylines,
// filled polygons, rectangles and labels give the same page as with the
// default buffer.
TEST(HpglInput, SmallBuffersDrawTheSamePage) {
  if (!HaveTool("tifftopnm")) GTEST_SKIP() << "netpbm missing";
  std::string pcl = kEsc + "E" + kEsc + "%0BIN;SP1;PW0.3;";
  for (int i = 0; i < 120; ++i) {
    const int x = 500 + (i % 12) * 700, y = 500 + (i / 12) * 600;
    pcl += "PA" + std::to_string(x) + "," + std::to_string(y) + ";PD" + std::to_string(x + 300) + "," +
           std::to_string(y + 40 * (i % 7)) + ";PR-1\r\n20,3\n00;PU;";
    pcl += "PE<=" + Encoded(x) + Encoded(y + 300) + Encoded(150) + Encoded(-20 * (i % 5)) + Encoded(-90) +
           Encoded(60) + ";";
    pcl += "PA" + std::to_string(x) + "," + std::to_string(y + 100) + ";PM0;PD" + std::to_string(x + 200) + "," +
           std::to_string(y + 150) + "," + std::to_string(x + 60) + "," + std::to_string(y + 260) + ";PM2;FT" +
           (i % 2 ? "1" : "10,40") + ";FP;";
    if (i % 3 == 0) pcl += "PA" + std::to_string(x) + "," + std::to_string(y + 400) + ";RR250.5,120;";
    if (i % 4 == 0) pcl += "PA" + std::to_string(x) + "," + std::to_string(y + 550) + ";LBW" + std::to_string(i) + "\x03";
  }
  pcl += kEsc + "%0A" + kEsc + "E";
  ScratchDir dir;
  WriteFile(dir.File("job.pcl"), pcl);
  std::string pages[3];
  const char* buffers[] = {"", "-i9", "-i37"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(buffers[k]);
    std::filesystem::remove(dir.File("job.tif"));
    std::vector<std::string> args = {"job.pcl", "job.tif"};
    if (buffers[k][0] != 0) args.push_back(buffers[k]);
    RunResult run = RunMorvex(args, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::string out;
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && { tifftopnm job.tif > job.pbm; } 2>/dev/null", &out), 0) << out;
    pages[k] = ReadFile(dir.File("job.pbm"));
  }
  const Bitmap page = ReadPbm(dir.File("job.pbm"));
  EXPECT_GT(std::count(page.bits.begin(), page.bits.end(), 1), 20000);
  EXPECT_TRUE(pages[1] == pages[0]) << "9-byte buffer";
  EXPECT_TRUE(pages[2] == pages[0]) << "37-byte buffer";
}

TEST(HpglHostileInput, EndsWithItsExitCodeAndBoundedWork) {
  std::string many = kEsc + "E" + kEsc + "%0BIN;SP1;PD";
  for (int i = 0; i < 100000; ++i) many += std::to_string(i % 997 * 7) + "," + std::to_string(i % 991 * 7) + ",";
  many += "0,0;" + kEsc + "%0A" + kEsc + "E";
  std::string pe = kEsc + "E" + kEsc + "%0BIN;SP1;PE" + std::string(40, 'z') + ";PE>" + std::string(1, 63 + 60) + "z;";
  pe += kEsc + "%0A";
  struct Case {
    const char* name;
    std::string pcl;
    int exitCode;
  } cases[] = {
      {"100,000-point polyline", many, 0},
      {"HP-GL/2 cut at the end", kEsc + "E" + kEsc + "%0BIN;SP1;PD100,100,2000,", 100},
      {"no terminator before ESC E", kEsc + "E" + kEsc + "%0BIN;SP1;PD100,100,2000,3000" + kEsc + "E", 0},
      {"label never ends", kEsc + "E" + kEsc + "%0BIN;SP1;LBtext without end", 100},
      {"overflowing PE", pe, 0},
      {"huge coordinates", kEsc + "E" + kEsc + "%0BIN;SP1;PW32767;SC0,.000001,0,.000001;PD67108863,67108863,-67108863,"
                           "3;CI67108863;AA1,1,360,.0001;" + kEsc + "%0A",
       0},
      {"garbage bytes", kEsc + "E" + kEsc + "%0B\xff\xfe\x80;;,,..--++PA;PD;" + std::string(300, '9') + kEsc + "%1A", 0},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File("job.pcl"), c.pcl);
    std::filesystem::remove(dir.File("job.tif"));
    RunResult run = RunMorvex({"job.pcl", "job.tif"}, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    if (c.exitCode == 100) {
      EXPECT_NE(run.output.find("\nERROR: Failure processing HP-GL/2 data."), std::string::npos) << run.output;
      EXPECT_FALSE(testsupport::FileExists(dir.File("job.tif")));
    }
  }
}

}  // namespace

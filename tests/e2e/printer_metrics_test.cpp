// Resident proportional typefaces advance like the printer fonts they stand
// for: lines measured on RAW pages against the advances in groff's LaserJet 4
// font descriptions, read here straight from the groff package.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_morvex.h"

using testsupport::RunMorvex;
using testsupport::ScratchDir;

namespace {

const std::string kLj4 = "/usr/share/groff/current/font/devlj4/";

// Advances of the single-character names of a groff lj4 font and of its
// space, in the font's units (unitwidth 6350 at 1200 per inch, that is 1/26458.33 em).
std::map<char, int> GroffWidths(const std::string& font) {
  std::map<char, int> widths;
  std::ifstream in(kLj4 + font);
  std::string line;
  bool charset = false;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, metrics;
    f >> name >> metrics;
    if (name == "charset") {
      charset = true;
      continue;
    }
    if (name == "kernpairs") charset = false;
    if (name == "spacewidth") widths.emplace(' ', std::stoi(metrics));
    if (!charset || name.size() != 1 || metrics.empty() || metrics == "\"") continue;
    widths.emplace(name[0], std::stoi(metrics));
  }
  return widths;
}

// A RAW page at 300 dpi: 324 bytes a row.
struct RawPage {
  std::string data;
  static constexpr int kRowBytes = 324;
  int Rows() const { return static_cast<int>(data.size()) / kRowBytes; }
  bool Black(int x, int y) const {
    return (static_cast<uint8_t>(data[static_cast<size_t>(y) * kRowBytes + x / 8]) & (0x80 >> (x % 8))) != 0;
  }
  // The first black column of a row, -1 when there is none.
  int FirstInk(int y, int from = 0) const {
    for (int x = from; x < kRowBytes * 8; ++x) {
      if (Black(x, y)) return x;
    }
    return -1;
  }
  int LastInk(int y0, int y1, int from, int to) const {
    for (int x = to - 1; x >= from; --x) {
      for (int y = y0; y < y1; ++y) {
        if (Black(x, y)) return x;
      }
    }
    return -1;
  }
};

struct Face {
  const char* groffName;
  int typeface, style, weight;
};

// Every proportional resident typeface and style with a printer metric.
const Face kFaces[] = {
    {"TR", 4101, 0, 0},     {"TB", 4101, 0, 3},    {"TI", 4101, 1, 0},   {"TBI", 4101, 1, 3},
    {"OR", 4113, 0, 0},     {"OB", 4113, 0, 3},    {"OI", 4113, 1, 0},   {"OBI", 4113, 1, 3},
    {"UR", 4148, 0, 0},     {"UB", 4148, 0, 3},    {"UI", 4148, 1, 0},   {"UBI", 4148, 1, 3},
    {"UCR", 4148, 4, 0},    {"UCB", 4148, 4, 3},   {"UCI", 4148, 5, 0},  {"UCBI", 4148, 5, 3},
    {"AOR", 4168, 0, 0},    {"AOB", 4168, 0, 3},   {"AOI", 4168, 1, 0},  {"GR", 4197, 0, 0},
    {"GB", 4197, 0, 3},     {"GI", 4197, 1, 0},    {"GBI", 4197, 1, 3},  {"ALBR", 4362, 0, 1},
    {"ALBB", 4362, 0, 4},   {"CORONET", 4116, 1, 0}, {"CLARENDON", 4140, 4, 3},
    {"MARIGOLD", 4297, 0, 0}, {"AR", 16602, 0, 0}, {"AB", 16602, 0, 3}, {"AI", 16602, 1, 0},
    {"ABI", 16602, 1, 3},   {"TNRR", 16901, 0, 0}, {"TNRB", 16901, 0, 3}, {"TNRI", 16901, 1, 0},
    {"TNRBI", 16901, 1, 3},
};

class PrinterMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GroffWidths("TR").empty()) GTEST_SKIP() << "groff's lj4 font descriptions are not installed";
  }
  // Converts job at 300 dpi to RAW and returns the first page.
  RawPage Convert(const std::string& job) {
    testsupport::WriteFile(dir.File("j.pcl"), job);
    auto r = RunMorvex({"j.pcl", "j.raw", "-d3"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return RawPage{testsupport::ReadFile(dir.File("j.raw"))};
  }
  ScratchDir dir;
};

std::string Select(const Face& f, int points) {
  return "\x1b(19U\x1b(s1p" + std::to_string(points) + "v" + std::to_string(f.style) + "s" +
         std::to_string(f.weight) + "b" + std::to_string(f.typeface) + "T";
}

// A 12-point line of 81 characters in every typeface: from its start to
// where the cursor stands after it is the sum of the printer's advances
// within 0.5%, in the 1/600 and 1/1200 inch units of today's drivers (groff's
// among them). Characters advance by whole PCL units, so in the default unit
// of 1/300 inch each advance is first rounded to the dot. One-dot rules below
// the line mark the cursor before and after it.
TEST_F(PrinterMetricsTest, LinesAdvanceByThePrinterMetrics) {
  const std::string text =
      "Sphinx of black quartz, judge my vow! THE FIVE BOXING WIZARDS jump (1,234.56) now";
  ASSERT_EQ(text.size(), 81u);
  for (int unit : {300, 600, 1200}) {
    const int k = unit / 300;  // PCL units per dot
    auto units = [k](int dots) { return std::to_string(dots * k); };
    const std::string mark = "\x1b*c" + units(1) + "a" + units(10) + "b0P";
    std::string job = "\x1b" "E\x1b&l0E\x1b&u" + std::to_string(unit) + "D";
    std::vector<double> expected;
    for (size_t i = 0; i < std::size(kFaces); ++i) {
      const Face& f = kFaces[i];
      std::map<char, int> w = GroffWidths(f.groffName);
      double sum = 0;  // dots
      for (char c : text) {
        ASSERT_TRUE(w.count(c)) << f.groffName << " lacks '" << c << "'";
        const double dots = w[c] * 12 / 72.0 * 300 / 26458.333;
        sum += unit == 300 ? std::floor(dots + 0.5) : dots;
      }
      expected.push_back(sum);
      const int y = 60 + 70 * static_cast<int>(i);
      job += Select(f, 12) + "\x1b*p" + units(40) + "x" + units(y + 20) + "Y" + mark;
      job += "\x1b*p" + units(40) + "x" + units(y) + "Y" + text + "\x1b*p+" + units(20) + "Y" + mark;
    }
    RawPage page = Convert(job + "\f");
    for (size_t i = 0; i < expected.size(); ++i) {
      const int row = 60 + 70 * static_cast<int>(i) + 25;
      ASSERT_LT(row, page.Rows());
      const int before = page.FirstInk(row);
      const int after = before < 0 ? -1 : page.FirstInk(row, before + 2);
      ASSERT_GE(after, 0) << kFaces[i].groffName;
      EXPECT_NEAR(after - before, expected[i], expected[i] * 0.005)
          << kFaces[i].groffName << " at unit " << unit;
    }
  }
}

// A width table given with -W still sets the advances of the fonts it
// matches: CG Times selected by its family number 5 advances 15 dots a
// character at 200 dpi (width byte 60, in quarter dots), not by its metrics.
// The table is looked for beside the program, so the test runs a copy.
TEST_F(PrinterMetricsTest, WidthTablesKeepPrecedence) {
  std::string table(20 + 20 + 96, '\0');
  table[0] = 3;
  table[2] = 1;
  table[20] = 40;                                 // widths at offset 40
  table[28] = static_cast<char>(277 & 0xFF);      // 8U
  table[29] = static_cast<char>(277 >> 8);
  table[30] = static_cast<char>(200);             // HMI 200/1200 inch
  table[32] = static_cast<char>(200);             // 12 points in 1/1200 inch
  table[38] = 5;                                  // typeface family 5
  for (size_t i = 40; i < table.size(); ++i) table[i] = 60;
  testsupport::WriteFile(dir.File("fonts.wid"), table);
  ASSERT_EQ(testsupport::Shell("cp '" + std::string(MORVEX_EXE) + "' '" + dir.File("morvex") + "'"), 0);
  const std::string job = "\x1b" "E\x1b&l0E\x1b&u200D\x1b(8U\x1b*p40x80Y\x1b*c1a10b0P\x1b(s1p12v0s0b5T"
                          "\x1b*p40x60Yiiiiiiiiii\x1b*p+20Y\x1b*c1a10b0P\f";
  testsupport::WriteFile(dir.File("w.pcl"), job);
  std::string out;
  for (const std::string& width : {std::string(" -Wfonts.wid"), std::string()}) {
    ASSERT_EQ(testsupport::Shell("cd '" + dir.path() + "' && ./morvex w.pcl w.raw -F" +
                                     std::string(MORVEX_FONT_DIR) + "/" + width + " </dev/null",
                                 &out),
              0)
        << out;
    const std::string raw = testsupport::ReadFile(dir.File("w.raw"));
    const int rowBytes = 216;  // 200 dpi
    auto firstInk = [&](int y, int from) {
      for (int x = from; x < rowBytes * 8; ++x) {
        if ((static_cast<uint8_t>(raw[static_cast<size_t>(y) * rowBytes + x / 8]) & (0x80 >> (x % 8))) != 0) {
          return x;
        }
      }
      return -1;
    };
    const int before = firstInk(85, 0);
    ASSERT_GE(before, 0) << out;
    const int after = firstInk(85, before + 2);
    ASSERT_GE(after, 0) << out;
    // The printer's i is 0.278 em: 9.2 dots at 12 points and 200 dpi,
    // advanced as 9 whole units of 1/200 inch.
    const double metric = GroffWidths("TR")['i'] * 12 / 72.0 * 200 / 26458.333;
    EXPECT_NEAR(after - before, width.empty() ? 10 * std::floor(metric + 0.5) : 150.0, 1.0) << out;
  }
}

// Each character of a fitted face sits in the middle of its printer advance:
// between rules drawn at the cursor before and after a single "H" (upright
// styles, 36 points, 300 dpi) the white on either side differs by a few dots
// only, whether the face was widened or narrowed.
TEST_F(PrinterMetricsTest, CharactersSitInTheMiddleOfTheirAdvance) {
  std::string job = "\x1b" "E\x1b&l0E";
  std::vector<const Face*> faces;
  for (const Face& f : kFaces) {
    if (f.style == 0) faces.push_back(&f);
  }
  for (size_t i = 0; i < faces.size(); ++i) {
    const std::string y = std::to_string(100 + 120 * static_cast<int>(i));
    job += Select(*faces[i], 36) + "\x1b*p100x" + y + "Y\x1b*p-100Y\x1b*c1a100b0P\x1b*p+100YH" +
           "\x1b*p-100Y\x1b*c1a100b0P";
  }
  RawPage page = Convert(job + "\f");
  for (size_t i = 0; i < faces.size(); ++i) {
    const int base = 100 + 120 * static_cast<int>(i);
    const int row = base - 10;  // through the H's stems
    ASSERT_LT(base, page.Rows());
    const int rule = page.FirstInk(row);
    ASSERT_GE(rule, 0) << faces[i]->groffName;
    const int stem = page.FirstInk(row, rule + 1);
    const int last = page.LastInk(row, row + 1, stem, page.kRowBytes * 8);
    ASSERT_GT(last, stem) << faces[i]->groffName;
    int right = last;  // the second rule; the H's right stem lies before it
    int ink = last - 1;
    while (ink > stem && !page.Black(ink, row)) --ink;
    const int leftGap = stem - rule - 1;
    const int rightGap = right - ink - 1;
    EXPECT_NEAR(leftGap, rightGap, 4) << faces[i]->groffName;
  }
}

}  // namespace

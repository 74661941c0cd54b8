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

}  // namespace

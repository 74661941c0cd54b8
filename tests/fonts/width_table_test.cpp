/*
 * Builds small width table files in memory, writes them to a scratch directory and checks how a
 * WidthTable loads them and picks an entry for a font. The settings are global and the constructor
 * does the loading, so the fixture sets the path first and a test writes its file before it
 * creates the table. Messages go to stdout, so capture has to start before construction too. Match
 * then selects an entry, and the widths and Advance are read for that selection.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "fonts/width_table.h"
#include "support/run_morvex.h"

namespace {

// Low byte first. The string must already reach at + 1, since nothing here grows it.
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

struct EntrySpec {
  uint8_t layout;
  uint16_t symbolSet, hmi, height, style;
  int16_t weight;
  uint16_t typeface;
  uint8_t width;  // every character's width
};

// A width table file with the given entries; widths follow the directory.
std::string TableFile(const std::vector<EntrySpec>& entries, uint8_t version = 3) {
  // Header and directory are sized up front, 20 bytes for the header and 20 per entry, so the
  // appends below add only width data. Bytes not set stay zero.
  std::string s(20 + 20 * entries.size(), '\0');
  s[0] = static_cast<char>(version);
  Put16(s, 2, static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const EntrySpec& e = entries[i];
    const size_t at = 20 + 20 * i;
    // The current end of the string is where this entry's widths will start, so it must be taken
    // before the append. With three entries of layouts 0, 0 and 2 the offsets are 80, 176 and 272.
    const uint32_t offset = static_cast<uint32_t>(s.size());
    Put16(s, at, static_cast<uint16_t>(offset & 0xFFFF));
    Put16(s, at + 2, static_cast<uint16_t>(offset >> 16));
    s[at + 4] = static_cast<char>(e.layout);
    Put16(s, at + 8, e.symbolSet);
    Put16(s, at + 10, e.hmi);
    Put16(s, at + 12, e.height);
    Put16(s, at + 14, e.style);
    Put16(s, at + 16, static_cast<uint16_t>(e.weight));
    Put16(s, at + 18, e.typeface);
    // The layout decides how many width bytes follow: 96, 192 or 256.
    const size_t n = e.layout == 0 ? 96 : e.layout == 1 ? 192 : 256;
    s.append(n, static_cast<char>(e.width));
  }
  return s;
}

class WidthTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    ResetExitCodeForTests();
    gPool.Init();
    std::snprintf(gSettings.homePath, sizeof gSettings.homePath, "%s/", dir.path().c_str());
    std::snprintf(gSettings.widthFile, sizeof gSettings.widthFile, "fonts.wid");
  }
  void TearDown() override {
    gPool.Release();
    ResetSettings();
    ResetExitCodeForTests();
  }
  FontSelection Proportional(uint16_t set, int pointsTimes100, int8_t weight = 0) {
    FontSelection s;
    s.symbolSet = set;
    s.spacing = 1;
    s.typeface = 5;
    s.strokeWeight = weight;
    // Points as a fraction over 180. Multiplying first keeps the hundredths: 1200 gives 2160/180,
    // which is 12 points.
    s.height = Fraction{pointsTimes100 * 180 / 100, 180};
    return s;
  }
  testsupport::ScratchDir dir;
};

TEST_F(WidthTableTest, MatchesByHeightWindowWeightSignAndSet) {
  // 12 points = 200/1200 inch: entries 196..204 match.
  testsupport::WriteFile(dir.File("fonts.wid"),
                         TableFile({{0, 277, 100, 205, 0, 3, 5, 40},
                                    {0, 277, 100, 196, 0, 1, 5, 41},
                                    {2, 14, 120, 200, 0, 0, 5, 42}}));
  testing::internal::CaptureStdout();
  WidthTable t;
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(t.loaded, 1) << out;
  EXPECT_NE(out.find("Using Width Table file "), std::string::npos);

  // Entry 0 has the exact weight but its height of 205 is just outside the window, so entry 1 is
  // taken. Match returns 2 for a hit and 1 for none.
  EXPECT_EQ(t.Match(Proportional(277, 1200, 3)), 2);  // weight 3 matches weight 1
  EXPECT_EQ(t.currentIndex, 1);
  EXPECT_EQ(t.widths[uint8_t{'A'}], 41);
  EXPECT_EQ(t.widths[200], 0);  // layout 0 has no upper half
  EXPECT_EQ(t.Match(Proportional(277, 1200, 0)), 1);  // no medium 8U entry
  EXPECT_EQ(t.Match(Proportional(21, 1200, 2)), 2);   // 0U falls back to 8U
  EXPECT_EQ(t.Match(Proportional(369, 1200)), 2);     // 11Q uses 0N
  EXPECT_EQ(t.widths[200], 42);
  const Fraction a = t.Advance('A');
  EXPECT_EQ(a.num / a.den, 10);  // 42 quarter dots, truncated to whole-dot check
  // The same request matched entry 1 above. Only the spacing differs now, and the failed match
  // also clears inUse left by the previous hit.
  FontSelection fixed = Proportional(277, 1200, 3);
  fixed.spacing = 0;
  EXPECT_EQ(t.Match(fixed), 1);
  EXPECT_EQ(t.inUse, 0);
}

TEST_F(WidthTableTest, AdvanceIsQuarterDots) {
  testsupport::WriteFile(dir.File("fonts.wid"), TableFile({{2, 277, 100, 200, 0, 0, 5, 40}}));
  testing::internal::CaptureStdout();
  WidthTable t;
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(t.Match(Proportional(277, 1200)), 2);
  const Fraction a = t.Advance('x');
  // 40 quarter dots are 10 dots, or 1800 over 180.
  EXPECT_EQ(a.num, 1800);
  EXPECT_EQ(a.den, 180);
}

TEST_F(WidthTableTest, BadFilesAreReported) {
  struct Case {
    const char* what;
    std::string data;  // empty: no file
    const char* message;
    uint16_t exitCode;
  } cases[] = {
      {"missing", "", "Opening Width Table file ", 74},
      {"short header", std::string(10, '\3'), "Reading Table header from ", 75},
      {"old version", TableFile({{0, 277, 100, 200, 0, 0, 5, 40}}, 2), "Old version of Width Table file.", 70},
      {"short entries", TableFile({{0, 277, 100, 200, 0, 0, 5, 40}}).substr(0, 30),
       "Reading Width header from ", 75},
  };
  for (const Case& k : cases) {
    // Clears the code of the previous case, which could otherwise satisfy this one.
    ResetExitCodeForTests();
    std::remove(dir.File("fonts.wid").c_str());
    if (!k.data.empty()) testsupport::WriteFile(dir.File("fonts.wid"), k.data);
    testing::internal::CaptureStdout();
    {
      WidthTable t;
      EXPECT_EQ(t.loaded, 0) << k.what;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("\nERROR: ") + k.message), std::string::npos) << k.what << out;
    EXPECT_NE(out.find("\nNo Width Table being used."), std::string::npos) << k.what;
    EXPECT_EQ(GetExitCode(), k.exitCode) << k.what;
  }
}

// No file is written, yet there is no error text and the exit code stays 0. An attempt to open it
// would have given 74, as in the missing case above.
TEST_F(WidthTableTest, NotOpenedAt300Dpi) {
  SetDpi(300);
  testing::internal::CaptureStdout();
  WidthTable t;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(t.loaded, 0);
  EXPECT_EQ(t.handle, -1);
  EXPECT_EQ(out, "\nNo Width Table being used.");
  EXPECT_EQ(GetExitCode(), 0);
}

}  // namespace

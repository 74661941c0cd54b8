#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fonts/font_test_env.h"
#include "kit/kit.h"

using fonttest::FontEnv;
using fonttest::Ink;
using testsupport::ScratchDir;

namespace {

class IftTest : public ::testing::Test {
 protected:
  void SetUp() override { fonttest::ResetGlobals(); }
  void TearDown() override { fonttest::ResetGlobals(); }
};

// Selects the resident entry whose kit font number or typeface is given.
FontSelection Describe(uint16_t typeface, uint8_t spacing, int cpiTimes100, int points,
                       uint16_t set = SymbolSetCode(8, 'U')) {
  FontSelection s = DefaultFontSelection(gUnitsPerDot);
  s.typeface = typeface;
  s.spacing = spacing;
  s.symbolSet = set;
  s.pitch = Fraction{cpiTimes100 * gUnitsPerDot / 100, gUnitsPerDot};
  s.height = Fraction{points * gUnitsPerDot, gUnitsPerDot};
  return s;
}

TEST_F(IftTest, MemoryPlanFollowsTheFreeMemory) {
  struct Case {
    int32_t freeKb, b, c, wantB, wantC;
    bool ok;
  } cases[] = {
      {200, 0, 0, 62, 54, true},   // both limited, cache cut to leave room
      {60, 0, 0, 48, 0, true},     // cache of 8 becomes none
      {4, 0, 0, 0, 0, false},      // too little at all
      {40, 30, 30, 0, 0, false},   // asked for more than there is
      {400, 20, 0, 20, 62, true},  // -B given, the cache takes the rest
  };
  for (const Case& k : cases) {
    int32_t b = -1, c = -1;
    EXPECT_EQ(Ift::PlanMemory(k.freeKb, k.b, k.c, b, c, false), k.ok) << k.freeKb;
    if (k.ok) {
      EXPECT_EQ(b, k.wantB) << k.freeKb;
      EXPECT_EQ(c, k.wantC) << k.freeKb;
    }
  }
}

TEST_F(IftTest, StartsAndRegistersTheResidentFonts) {
  FontEnv env;
  ASSERT_FALSE(gIft->Failed()) << gIft->status;
  EXPECT_TRUE(kit::KitEntered());
  // 41 entries, Courier/Letter Gothic/line printer with three more styles
  // each, the line printer twice more.
  EXPECT_EQ(gFontList->Count(), gIft->EntryCount() + 3 * 3 + 2);
  ASSERT_NE(gFontList->DefaultFont(), nullptr);
  EXPECT_EQ(gFontList->DefaultFont()->attrs.typeface, 4099);
  EXPECT_GT(gIft->BufferKb(), 0);
  EXPECT_EQ(GetExitCode(), 0);
}

TEST_F(IftTest, LinePrinterHeightFollowsThePitch) {
  FontEnv env;
  ASSERT_FALSE(gIft->Failed());
  // The entry of kit font 93777 (typeface 0 in the index).
  uint16_t index = 0;
  while (index < gIft->EntryCount() && gIft->Entry(index).fontNumber != 93777) ++index;
  ASSERT_LT(index, gIft->EntryCount());
  char name[8] = {static_cast<char>(index)};
  FontSelection s = Describe(0, 0, 1000, 12);
  s.typeface = 4102;  // not the line printer's own typeface: no 8.5-point rule
  ASSERT_TRUE(gIft->SelectFont(name, s));
  EXPECT_EQ(s.height.num * 10 / s.height.den, 144);  // 14.4 points
  EXPECT_EQ(s.spacing, 1);
  s = Describe(4102, 0, 1200, 12);
  ASSERT_TRUE(gIft->SelectFont(name, s));
  EXPECT_NEAR(static_cast<double>(s.height.num) / s.height.den, 12.0, 0.02);
}

TEST_F(IftTest, CachedCharactersAskTheRasteriserOnce) {
  FontEnv env;
  FontSelection s = Describe(4101, 1, 1000, 12);
  ASSERT_EQ(gFontList->Select(s, false), 2);
  Glyph g;
  ASSERT_EQ(gFontList->GetGlyph('A', g), 1);
  const uint64_t calls = kit::KitCacheStats().rasterCalls;
  const int ink = Ink(g);
  EXPECT_GT(ink, 50);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(gFontList->GetGlyph('A', g), 1);
  EXPECT_EQ(kit::KitCacheStats().rasterCalls, calls);
  EXPECT_EQ(Ink(g), ink);
}

TEST_F(IftTest, FaxStandardDoublesRowsAndTopOffset) {
  Glyph fine, standard;
  {
    FontEnv env;
    FontSelection s = Describe(16602, 1, 1000, 20);
    ASSERT_EQ(gFontList->Select(s, false), 2);
    ASSERT_EQ(gFontList->GetGlyph('H', fine), 1);
    fine.bits = nullptr;
  }
  fonttest::ResetGlobals();
  gSettings.flags0 |= Settings::faxStandard;
  {
    FontEnv env;
    FontSelection s = Describe(16602, 1, 1000, 20);
    ASSERT_EQ(gFontList->Select(s, false), 2);
    // The kit's own bitmap is half as tall; the Ift doubles it.
    ASSERT_EQ(gFontList->GetGlyph('H', standard), 1);
    EXPECT_EQ(standard.rows % 2, 0);
    EXPECT_NEAR(standard.rows, fine.rows, 2);
    EXPECT_EQ(standard.topOffset % 2, 0);
    EXPECT_NEAR(standard.topOffset, fine.topOffset, 2);
    // Every pair of rows is the same row twice.
    for (int r = 0; r + 1 < standard.rows; r += 2) {
      ASSERT_EQ(std::memcmp(standard.bits + r * standard.widthBytes,
                            standard.bits + (r + 1) * standard.widthBytes, standard.widthBytes),
                0);
    }
  }
}

// Damaged or missing kit files: message, exit code, no crash.
TEST_F(IftTest, BrokenKitDirectoriesAreReported) {
  struct Case {
    const char* what;
    int version;      // -1: no IFMAP.DAT
    int count;
    int truncate;     // bytes kept of the file, -1 all
    bool plugin;
    const char* message;
    uint16_t exitCode;
  } cases[] = {
      {"no index", -1, 0, -1, true, "Could not find Intellifont IFMAP.DAT data file.", 22},
      {"short header", 5, 1, 3, true, "Could not read Intellifont IFMAP.DAT data file hdr.", 22},
      {"short list", 5, 2, 16, true, "Could not read Intellifont IFMAP.DAT data file lst.", 22},
      {"version 4", 4, 1, -1, true, "Incorrect Intellifont files for LaserJet-5 (PCL-5E) TTF Emulation.", 22},
      {"byte order", 5, 300, -1, true, "Intellifont support file byte order is incorrect.", 20},
      {"no plugin", 5, 1, -1, false, "Intellifont TrueType plugin file not found.", 22},
  };
  for (const Case& k : cases) {
    fonttest::ResetGlobals();
    ScratchDir dir;
    if (k.version >= 0) {
      std::string data;
      data += static_cast<char>(k.version);
      data += '\0';
      data += static_cast<char>(k.count & 0xFF);
      data += static_cast<char>(k.count >> 8);
      // One entry: proportional, a file at offset 0.
      const char entry[12] = {1, 1, 0, 0, 0, 0, 0, 0, 0x05, 0x10, 0, 0};
      for (int i = 0; i < (k.count < 256 ? k.count : 1); ++i) data.append(entry, 12);
      data += "font.ttf";
      data += '\0';
      if (k.truncate >= 0) data.resize(static_cast<size_t>(k.truncate));
      testsupport::WriteFile(dir.File("IFMAP.DAT"), data);
    }
    if (k.plugin) testsupport::WriteFile(dir.File("plugin.ttf"), "x");
    testing::internal::CaptureStdout();
    {
      FontEnv env(dir.path());
      EXPECT_TRUE(gIft->Failed()) << k.what;
      gIft->ReportError();
      std::fflush(stdout);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("\nERROR: ") + k.message), std::string::npos) << k.what << out;
    EXPECT_NE(out.find("\nIntellifont Processing Error: "), std::string::npos) << k.what;
    EXPECT_EQ(GetExitCode(), k.exitCode) << k.what;
  }
}

// A font file named by the index that is missing or not a font: the
// selection fails with "could not find Typeface support files" (23).
TEST_F(IftTest, MissingOrDamagedTypefaceFailsTheSelection) {
  for (bool damaged : {false, true}) {
    fonttest::ResetGlobals();
    ScratchDir dir;
    std::string data = {5, 0, 1, 0};
    const char entry[12] = {1, 1, 0, 0, 0, 0, 0, 0, 0x05, 0x10, 0, 0};
    data.append(entry, 12);
    data += std::string("face.ttf") + '\0';
    testsupport::WriteFile(dir.File("IFMAP.DAT"), data);
    testsupport::Shell("cp " MORVEX_FONT_DIR "/plugin.ttf " + dir.path() + "/");
    if (damaged) testsupport::WriteFile(dir.File("face.ttf"), std::string(2000, 'z'));
    testing::internal::CaptureStdout();
    {
      FontEnv env(dir.path());
      ASSERT_FALSE(gIft->Failed());
      FontSelection s = DefaultFontSelection(gUnitsPerDot);
      EXPECT_EQ(gFontList->Select(s, false), 0);
      std::fflush(stdout);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Intellifont could not find Typeface support files."), std::string::npos) << out;
    EXPECT_EQ(GetExitCode(), 23);
  }
}

// A damaged plugin file stops the start-up with a kit status (no crash).
TEST_F(IftTest, DamagedPluginStopsTheStartUp) {
  ScratchDir dir;
  testsupport::Shell("cp " MORVEX_FONT_DIR "/IFMAP.DAT " + dir.path() + "/");
  testsupport::WriteFile(dir.File("plugin.ttf"), std::string(100, 'q'));
  testing::internal::CaptureStdout();
  {
    FontEnv env(dir.path());
    EXPECT_TRUE(gIft->Failed());
    gIft->ReportError();
    std::fflush(stdout);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Intellifont could not open or read Font Index support file."), std::string::npos) << out;
  EXPECT_EQ(GetExitCode(), 22);
}

// The same character reached through different symbol sets is the same
// picture: é in 8U (0xC5), 10U (0x82), 0N and 19U (0xE9); the PC-8 box
// corner and the 19U euro exist.
TEST_F(IftTest, SymbolSetsMapCodesToTheSameCharacters) {
  FontEnv env;
  struct Probe {
    uint16_t set;
    uint8_t code;
  };
  const Probe same[] = {{SymbolSetCode(8, 'U'), 0xC5}, {SymbolSetCode(10, 'U'), 0x82},
                        {SymbolSetCode(0, 'N'), 0xE9}, {SymbolSetCode(19, 'U'), 0xE9}};
  std::vector<uint8_t> first;
  for (const Probe& p : same) {
    FontSelection s = Describe(4101, 1, 1000, 12, p.set);
    ASSERT_EQ(gFontList->Select(s, false), 2);
    Glyph g;
    ASSERT_EQ(gFontList->GetGlyph(p.code, g), 1);
    ASSERT_GT(g.rows, 0) << p.set;
    std::vector<uint8_t> bits(g.bits, g.bits + g.rows * g.widthBytes);
    if (first.empty()) first = bits;
    EXPECT_EQ(bits, first) << "set " << p.set;
  }
  FontSelection s = Describe(4101, 1, 1000, 12, SymbolSetCode(10, 'U'));
  ASSERT_EQ(gFontList->Select(s, false), 2);
  Glyph box;
  ASSERT_EQ(gFontList->GetGlyph(0xDA, box), 1);  // ┌ from the fallback font
  EXPECT_GT(Ink(box), 10);
}


// Scalable fonts take their missing size from the request: a fixed font at
// 10 cpi gets 12 points and an HMI of 20 dots, a proportional font asked for
// 0 points gets 12 points and pitch 10; a size that was replaced is no
// longer 0, so no point-size warning follows even with -w.
TEST_F(IftTest, ScalableFontsDeriveTheMissingSize) {
  FontEnv env;
  gSettings.flags2 |= Settings::warnings;
  FontSelection fixed = Describe(4099, 0, 1000, 0);
  fixed.height.num = 0;
  ASSERT_EQ(gFontList->Select(fixed, true), 2);
  EXPECT_EQ(Round(fixed.height), 12);
  EXPECT_EQ(Round(gPage->Hmi()), 20);
  FontSelection prop = Describe(4101, 1, 0, 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(gFontList->Select(prop, true), 2);
  Glyph g;
  ASSERT_EQ(gFontList->GetGlyph('a', g), 1);
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Round(prop.height), 12);
  EXPECT_EQ(Round(prop.pitch), 10);
  EXPECT_EQ(out.find("point size of 0"), std::string::npos) << out;  // replaced, not 0
}

// Outline-file fonts convert escapements with the em at 72 points per inch
// in every unit of measure, rounding only the result to whole PCL units: ten
// em at 10 points are 100 points, 416.67/300 inch, advanced as 417/300 or
// 1667/1200 inch (not 420/300, as with the em first rounded to 84/600, nor
// 1660/1200 with 72.3 points per inch).
TEST_F(IftTest, FileFontEscapementsKeepTheirEmInEveryUnit) {
  FontEnv env;
  FontSelection s = Describe(4101, 1, 0, 10);
  ASSERT_EQ(gFontList->Select(s, false), 2);
  const double dpi = gPage->dirDpiX != 0 ? gPage->dirDpiX : gDpi;
  struct Case {
    int16_t unit;
    double pclUnits;
  };
  for (const Case& c : {Case{300, 417}, Case{600, 833}, Case{1200, 1667}}) {
    gPcl.unitsH = c.unit;
    const Fraction f = gIft->EscapementToHmi(87820, 80);
    ASSERT_NE(f.den, 0);
    EXPECT_NEAR(static_cast<double>(f.num) / f.den, c.pclUnits * dpi / c.unit, 0.01) << c.unit;
  }
}

}  // namespace

namespace {

// A glyph's metrics and bits, to compare two fetches of it.
std::string Print(const Glyph& g) {
  std::string s = std::to_string(g.widthBytes) + "x" + std::to_string(g.rows) + "@" +
                  std::to_string(g.leftOffset) + "," + std::to_string(g.topOffset) + "+" +
                  std::to_string(g.escapement.num) + "/" + std::to_string(g.escapement.den) + ":";
  if (g.bits != nullptr) s.append(reinterpret_cast<const char*>(g.bits), static_cast<size_t>(g.widthBytes) * g.rows);
  return s;
}

std::string Fetch(FontSelection s, uint8_t code) {
  if (gFontList->Select(s, false) != 2) return "no font";
  Glyph g;
  if (gFontList->GetGlyph(code, g) != 1) return "no glyph";
  return Print(g);
}

}  // namespace

// Characters fetched again, after other fonts, another HMI or after the kit
// threw its characters away, are the ones a first fetch gives.
TEST_F(IftTest, CharactersFetchedAgainFollowFontHmiAndKitCache) {
  const FontSelection roman = Describe(4101, 1, 1000, 12);
  const FontSelection bold = [&] {
    FontSelection s = roman;
    s.strokeWeight = 3;
    return s;
  }();
  const FontSelection large = Describe(4101, 1, 1000, 24);
  const FontSelection courier = Describe(4099, 0, 1000, 12);
  std::vector<std::string> first;
  {
    // Each font alone in a fresh run: nothing kept from another.
    for (const FontSelection& s : {roman, bold, large, courier}) {
      FontEnv env;
      first.push_back(Fetch(s, 'e'));
    }
  }
  EXPECT_NE(first[0], first[1]);
  EXPECT_NE(first[0], first[2]);
  FontEnv env;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Fetch(roman, 'e'), first[0]) << round;
    EXPECT_EQ(Fetch(bold, 'e'), first[1]) << round;
    EXPECT_EQ(Fetch(large, 'e'), first[2]) << round;
    EXPECT_EQ(Fetch(courier, 'e'), first[3]) << round;
  }
  // A fixed-pitch font fits its characters to the HMI: a narrower HMI
  // gives a narrower character, and the old one comes back with the HMI.
  FontSelection fixed = courier;
  ASSERT_EQ(gFontList->Select(fixed, false), 2);
  Glyph wide, narrow, again;
  ASSERT_EQ(gFontList->GetGlyph('M', wide), 1);
  const Fraction hmi = gPage->Hmi();
  gPage->SetHmi(Fraction{hmi.num * 10 / 17, hmi.den}, true);
  ASSERT_EQ(gFontList->GetGlyph('M', narrow), 1);
  EXPECT_LT(Ink(narrow), Ink(wide));
  gPage->SetHmi(hmi, true);
  ASSERT_EQ(gFontList->GetGlyph('M', again), 1);
  EXPECT_EQ(Print(again), Print(wide));
  // The kit throws all its characters away when its bound is passed; the
  // characters fetched after that are whole (and no freed bitmap is read).
  kit::KitSetCacheLimit(2000);
  for (int size = 20; size < 40; size += 2) {
    for (uint8_t c = 'a'; c <= 'z'; ++c) Fetch(Describe(4101, 1, 1000, size), c);
    EXPECT_EQ(Fetch(roman, 'e'), first[0]) << size;
    EXPECT_EQ(Fetch(courier, 'e'), first[3]) << size;
  }
  kit::KitSetCacheLimit(4u << 20);
}

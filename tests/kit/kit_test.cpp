#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "kit/kit.h"
#include "kit/printer_metrics.h"
#include "kit/symbol_sets.h"
#include "support/run_morvex.h"

namespace {

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  // Starts the kit on the font directory, as the program does.
  void Start() {
    kit::KitInit();
    kit::Config config;
    config.path = dir.c_str();
    ASSERT_EQ(kit::KitConfigure(config), 0);
    ASSERT_EQ(kit::KitEnter(), 0);
    ASSERT_EQ(kit::KitAddFontFile((dir + "plugin.ttf").c_str()), 0);
  }
  void TearDown() override {
    kit::KitExit();
    kit::KitSetCacheLimit(4u << 20);
    kit::KitSetGlyphFile(nullptr);
    kit::KitSetLeaveFacesToExit(false);
  }
  std::string dir = std::string(MORVEX_FONT_DIR) + "/";
};

TEST_F(KitTest, SymbolSetTablesAreComplete) {
  int count = 0;
  for (const kit::SymbolSetTable& t : kit::kSymbolSets) {
    ++count;
    EXPECT_NE(kit::FindSymbolSet(t.kitCode), nullptr);
    const std::string code = t.kitCode;
    const bool pictures = code == "WD" || code == "AS" || code == "PI" || code == "DV" ||
                          code == "DS" || code == "D1" || code == "D2" || code == "D3" ||
                          code == "M8" || code == "VM";  // Math-8 keeps Greek at the letters
    if (!pictures) {
      EXPECT_EQ(t.unicode[uint8_t{'A'}], static_cast<uint32_t>('A')) << code;
    }
  }
  EXPECT_EQ(count, 39);
  EXPECT_EQ(kit::FindSymbolSet("R8")->unicode[0xC5], 0xE9u);   // é
  EXPECT_EQ(kit::FindSymbolSet("PC")->unicode[0xDA], 0x250Cu);  // ┌
  EXPECT_EQ(kit::FindSymbolSet("W1")->unicode[0x80], 0x20ACu);  // €
  EXPECT_EQ(kit::FindSymbolSet("AS")->unicode[uint8_t{'a'}], 0x3B1u);    // α
  EXPECT_EQ(kit::FindSymbolSet("GR")->unicode[0x7E], 0xDFu);    // ß
}

TEST_F(KitTest, WidthsAndFixedHint) {
  kit::FontContext c;
  c.fontNumber = 93950;  // Courier
  c.pointSize8 = 96;
  ASSERT_EQ(kit::KitSelectFont(c), 0);
  uint16_t w[2] = {};
  ASSERT_EQ(kit::CGIFwidth(32, 1, 4, w), 0);
  // The design escapement of the fixed-pitch fonts, 0.6 em at the
  // interface's point size, whatever the stand-in face's own advance.
  EXPECT_EQ(w[0], 5291);
  EXPECT_EQ(kit::CGIFwidth(32, 2, 2, w), kit::kWidthBuffer);
  // Fitted to 16.67 cpi: the glyph is narrower than at its own 10 cpi.
  const kit::BitmapRecord* r = nullptr;
  ASSERT_EQ(kit::CGIFchar('M', r, 0), 0);
  const int natural = r->widthBytes * 8;
  ASSERT_EQ(kit::CGIFchar('M', r, 12 * 25400 / 96), 0);
  EXPECT_LT(r->widthBytes * 8, natural);
}

// Faces left to the end of the process at exit leave the kit as a fresh
// start finds it: the next entry opens its faces again and draws the same
// characters, with the faces left behind or without.
TEST_F(KitTest, FacesLeftToExitLeaveTheNextEntryAsNew) {
  auto courierM = [] {
    kit::FontContext c;
    c.fontNumber = 93950;
    c.pointSize8 = 96;
    EXPECT_EQ(kit::KitSelectFont(c), 0);
    const kit::BitmapRecord* r = nullptr;
    EXPECT_EQ(kit::CGIFchar('M', r, 0), 0);
    if (r == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(r->bits), static_cast<size_t>(r->widthBytes) * r->height) +
           "|" + std::to_string(r->widthBytes) + "," + std::to_string(r->top);
  };
  const std::string fresh = courierM();
  ASSERT_FALSE(fresh.empty());
  for (bool leave : {true, true, false}) {
    kit::KitSetLeaveFacesToExit(leave);
    kit::KitExit();
    EXPECT_FALSE(kit::KitEntered());
    Start();
    EXPECT_EQ(courierM(), fresh) << leave;
  }
}

// A font file standing for a printer typeface advances by the printer's
// metrics, in CGIFwidth and in each character's escapement; a character the
// printer font has no metric for (the euro sign) keeps the face's own advance. Two typefaces served by the same file
// keep their own advances.
TEST_F(KitTest, FontFilesAdvanceByThePrinterMetrics) {
  const kit::PrinterMetrics* univers = kit::FindPrinterMetrics(4148, 0, 0);
  if (univers == nullptr) GTEST_SKIP() << "built without groff's lj4 font descriptions";
  std::string file = dir + "NimbusSans-Regular.otf";
  kit::FontContext c;
  c.filePath = file.c_str();
  c.pointSize8 = 96;
  std::memcpy(c.symbolSet, "W1", 3);
  uint16_t face[256] = {};
  ASSERT_EQ(kit::KitSelectFont(c), 0);
  ASSERT_EQ(kit::CGIFwidth(0, 256, 512, face), 0);
  c.typeface = 4148;
  ASSERT_EQ(kit::KitSelectFont(c), 0);
  uint16_t printer[256] = {};
  ASSERT_EQ(kit::CGIFwidth(0, 256, 512, printer), 0);
  int wider = 0;
  for (uint16_t code : {uint16_t{' '}, uint16_t{'a'}, uint16_t{'W'}, uint16_t{0xE9}}) {
    const uint32_t u = kit::FindSymbolSet("W1")->unicode[code];
    EXPECT_EQ(printer[code], kit::MetricEscapement(*univers, u)) << code;
    const kit::BitmapRecord* r = nullptr;
    ASSERT_EQ(kit::CGIFchar(code, r, 0), 0);
    EXPECT_EQ(r->escapement, printer[code]) << code;
    wider += printer[code] != face[code] ? 1 : 0;
  }
  EXPECT_GT(wider, 0);
  // A code of the set whose character the printer font does not describe.
  int kept = 0;
  for (int code = 0; code < 256; ++code) {
    const uint32_t u = kit::FindSymbolSet("W1")->unicode[code];
    if (u != 0 && face[code] != 0 && kit::MetricEscapement(*univers, u) < 0) {
      EXPECT_EQ(printer[code], face[code]) << code;
      ++kept;
    }
  }
  EXPECT_GT(kept, 0);

  std::string script = dir + "Z003-MediumItalic.otf";
  c.filePath = script.c_str();
  c.typeface = 4116;  // Coronet
  c.style = 1;
  ASSERT_EQ(kit::KitSelectFont(c), 0);
  uint16_t coronet[2] = {};
  ASSERT_EQ(kit::CGIFwidth('m', 1, 4, coronet), 0);
  c.typeface = 4297;  // Marigold
  c.style = 0;
  ASSERT_EQ(kit::KitSelectFont(c), 0);
  uint16_t marigold[2] = {};
  ASSERT_EQ(kit::CGIFwidth('m', 1, 4, marigold), 0);
  EXPECT_EQ(coronet[0], kit::MetricEscapement(*kit::FindPrinterMetrics(4116, 1, 0), 'm'));
  EXPECT_EQ(marigold[0], kit::MetricEscapement(*kit::FindPrinterMetrics(4297, 0, 0), 'm'));
  EXPECT_NE(coronet[0], marigold[0]);
}

// Columns of a bitmap with ink: first and one past the last.
void InkSpan(const kit::BitmapRecord& r, int& first, int& end) {
  first = r.widthBytes * 8;
  end = 0;
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.widthBytes * 8; ++x) {
      if ((r.bits[y * r.widthBytes + x / 8] & (0x80 >> (x % 8))) != 0) {
        first = std::min(first, x);
        end = std::max(end, x + 1);
      }
    }
  }
}

// The fit scales the face across and centres each character in its printer
// advance: the difference between the side bearings is the face's own,
// scaled, whatever the advance added or taken away (CG Omega's stand-in is
// scaled down, Antique Olive's up).
TEST_F(KitTest, FittedFacesKeepTheirSideBearingsBalanced) {
  if (kit::FindPrinterMetrics(4113, 0, 0) == nullptr) GTEST_SKIP() << "no printer metrics";
  struct Case {
    const char* file;
    uint16_t typeface;
  };
  for (const Case& k : {Case{"DejaVuSans.ttf", 4113}, Case{"URWGothic-Book.otf", 4168}}) {
    std::string file = dir + k.file;
    kit::FontContext c;
    c.filePath = file.c_str();
    c.pointSize8 = 8 * 48;  // 48 points at 200 dpi: 133.3 pixels an em
    for (uint8_t code : {'H', 'o', 'n'}) {
      double bearings[2], widths[2];
      for (int fitted = 0; fitted < 2; ++fitted) {
        c.typeface = fitted != 0 ? k.typeface : 0;
        ASSERT_EQ(kit::KitSelectFont(c), 0);
        const kit::BitmapRecord* r = nullptr;
        ASSERT_EQ(kit::CGIFchar(code, r, 0), 0);
        int first = 0, end = 0;
        InkSpan(*r, first, end);
        const double left = r->left / 16.0 + first;
        const double right = r->escapement / 8782.0 * 133.33 - (r->left / 16.0 + end);
        bearings[fitted] = left - right;
        widths[fitted] = end - first;
      }
      const double scale = widths[1] / widths[0];
      EXPECT_NE(widths[1], widths[0]) << k.file << " " << code;
      EXPECT_NEAR(bearings[1], bearings[0] * scale, 2.0) << k.file << " " << code;
    }
  }
}

TEST_F(KitTest, RotationTurnsTheBitmap) {
  kit::FontContext c;
  c.fontNumber = 93950;
  c.pointSize8 = 160;
  ASSERT_EQ(kit::KitSelectFont(c), 0);
  const kit::BitmapRecord* r = nullptr;
  ASSERT_EQ(kit::CGIFchar('l', r, 0), 0);
  const int tall = r->height, wide = r->widthBytes;
  c.rotation[0] = 0;
  c.rotation[1] = 65536;  // baseline upwards
  ASSERT_EQ(kit::KitSelectFont(c), 0);
  ASSERT_EQ(kit::CGIFchar('l', r, 0), 0);
  EXPECT_LT(r->height, tall);
  EXPECT_GT(r->widthBytes, wide);
}

TEST_F(KitTest, FailuresMapOntoKitStatuses) {
  kit::FontContext c;
  std::string missing = dir + "no-such-face.ttf";
  c.filePath = missing.c_str();
  EXPECT_EQ(kit::KitSelectFont(c), kit::kTypefaceMissing);
  std::string notFont = dir + "IFMAP.DAT";
  c.filePath = notFont.c_str();
  EXPECT_EQ(kit::KitSelectFont(c), kit::kTypefaceInvalid);
  c.filePath = nullptr;
  c.fontNumber = 12345;
  EXPECT_EQ(kit::KitSelectFont(c), kit::kTypefaceMissing);
  // A code without a character in the set is not an error.
  c.fontNumber = 93950;
  std::memcpy(c.symbolSet, "US", 3);
  ASSERT_EQ(kit::KitSelectFont(c), 0);
  const kit::BitmapRecord* r = nullptr;
  EXPECT_EQ(kit::CGIFchar(0xE9, r, 0), kit::kNoCharacter);
}

TEST_F(KitTest, CacheStaysBounded) {
  kit::KitSetCacheLimit(20000);
  kit::FontContext c;
  c.fontNumber = 93950;
  for (int size = 80; size < 400; size += 40) {
    c.pointSize8 = static_cast<uint16_t>(size);
    ASSERT_EQ(kit::KitSelectFont(c), 0);
    for (int code = 33; code < 127; ++code) {
      const kit::BitmapRecord* r = nullptr;
      ASSERT_EQ(kit::CGIFchar(static_cast<uint16_t>(code), r, 0), 0);
    }
  }
  // One more glyph's worth above the bound at most.
  EXPECT_LT(kit::KitCacheStats().bytes, 20000u + 8000u);
}

}  // namespace

namespace {

// The bitmap of code in the selected font, as bytes with its metrics.
std::string CharPrint(uint16_t code) {
  const kit::BitmapRecord* r = nullptr;
  if (kit::CGIFchar(code, r, 0) != 0) return "fail";
  std::string s = std::to_string(r->widthBytes) + "x" + std::to_string(r->height) + "@" +
                  std::to_string(r->left) + "," + std::to_string(r->top) + "+" +
                  std::to_string(r->escapement) + ":";
  s.append(reinterpret_cast<const char*>(r->bits), static_cast<size_t>(r->widthBytes) * r->height);
  return s;
}

}  // namespace

// Selecting a font again, after others, gives the same characters as the
// first time; a request that differs in one field, or names another file
// through the same path buffer, gets its own font.
TEST_F(KitTest, SelectingAgainMatchesTheFirstSelection) {
  char path[256];
  kit::FontContext serif;
  std::snprintf(path, sizeof path, "%sNimbusRoman-Regular.otf", dir.c_str());
  serif.filePath = path;
  serif.pointSize8 = 80;
  ASSERT_EQ(kit::KitSelectFont(serif), 0);
  const std::string serifA = CharPrint('a');

  kit::FontContext sans = serif;
  std::snprintf(path, sizeof path, "%sNimbusSans-Regular.otf", dir.c_str());
  ASSERT_EQ(kit::KitSelectFont(sans), 0);
  const std::string sansA = CharPrint('a');
  EXPECT_NE(sansA, serifA);

  kit::FontContext bigger = sans;
  bigger.pointSize8 = 160;
  ASSERT_EQ(kit::KitSelectFont(bigger), 0);
  const std::string biggerA = CharPrint('a');
  EXPECT_NE(biggerA, sansA);

  kit::FontContext courier;
  courier.fontNumber = 93950;
  courier.boldX = 350;
  courier.boldY = 300;
  ASSERT_EQ(kit::KitSelectFont(courier), 0);
  const std::string courierA = CharPrint('a');

  for (int round = 0; round < 2; ++round) {
    std::snprintf(path, sizeof path, "%sNimbusRoman-Regular.otf", dir.c_str());
    ASSERT_EQ(kit::KitSelectFont(serif), 0);
    EXPECT_EQ(CharPrint('a'), serifA);
    std::snprintf(path, sizeof path, "%sNimbusSans-Regular.otf", dir.c_str());
    ASSERT_EQ(kit::KitSelectFont(sans), 0);
    EXPECT_EQ(CharPrint('a'), sansA);
    ASSERT_EQ(kit::KitSelectFont(bigger), 0);
    EXPECT_EQ(CharPrint('a'), biggerA);
    ASSERT_EQ(kit::KitSelectFont(courier), 0);
    EXPECT_EQ(CharPrint('a'), courierA);
  }
  // A file that is not there fails every time.
  std::snprintf(path, sizeof path, "%sNoSuchFace.otf", dir.c_str());
  EXPECT_NE(kit::KitSelectFont(serif), 0);
  EXPECT_NE(kit::KitSelectFont(serif), 0);
}

// A character's bitmap is bounded: the largest PCL point size on a 300-dpi
// page renders, also turned half a quarter; one past the bound is refused as
// a lack of buffer memory instead of costing its size for every use.
TEST_F(KitTest, CharacterBitmapsAreBounded) {
  struct Case {
    uint16_t size8;
    int32_t cos, sin;  // 16.16 baseline direction
    uint16_t code;
    uint16_t status;
  };
  const Case cases[] = {
      {7998, 65536, 0, 'W', kit::kOk},
      {7998, 46341, 46341, '@', kit::kOk},
      {7998, 0, 65536, 'M', kit::kOk},
      {65535, 65536, 0, 'W', kit::kNoMemory},
      {65535, 46341, 46341, 'l', kit::kNoMemory},
  };
  for (const Case& t : cases) {
    kit::FontContext c;
    c.fontNumber = 93950;
    c.pointSize8 = t.size8;
    c.rotation[0] = t.cos;
    c.rotation[1] = t.sin;
    c.xResolution = c.yResolution = 11811;
    ASSERT_EQ(kit::KitSelectFont(c), 0);
    const kit::BitmapRecord* r = nullptr;
    EXPECT_EQ(kit::CGIFchar(t.code, r, 0), t.status) << t.size8 << " " << t.code;
    if (t.status == kit::kOk) {
      EXPECT_GT(int64_t{r->widthBytes} * r->height, 200000) << t.code;
      EXPECT_LE(int64_t{r->widthBytes} * r->height, kit::kMaxCharacterBytes) << t.code;
    }
  }
}

// A run that names a glyph file takes the bitmaps of CFF faces from it that
// an earlier run rendered, unchanged, without the rasteriser; those of
// TrueType faces are rendered in every run. What the faces tell of
// themselves (characters, advances, the fixed-pitch fit, the fit to printer
// metrics) is kept too: the second run opens only the face it renders from.
TEST_F(KitTest, CffCharactersComeBackFromTheGlyphFile) {
  testsupport::ScratchDir scratch;
  const std::string glyphs = scratch.File("glyphs");
  const std::string sans = dir + "NimbusSans-Regular.otf";
  const kit::PrinterMetrics* univers = kit::FindPrinterMetrics(4148, 0, 0);
  struct Font {
    int32_t number;
    const char* file;
    int32_t rotation[2];
    uint16_t typeface;
  };
  const Font fonts[] = {{0, sans.c_str(), {65536, 0}, 0}, {0, sans.c_str(), {0, 65536}, 0},
                        {93950, nullptr, {65536, 0}, 0},   // Courier, from a CFF face
                        {92783, nullptr, {65536, 0}, 0},   // from a TrueType face
                        {0, sans.c_str(), {65536, 0}, static_cast<uint16_t>(univers != nullptr ? 4148 : 0)}};
  // One run: the characters and widths of each font, the rasteriser's calls
  // for it, and the faces opened.
  auto run = [&](std::vector<std::string>& bitmaps, std::vector<uint64_t>& calls, uint32_t& opened) {
    kit::KitExit();
    kit::KitSetGlyphFile(glyphs.c_str());
    Start();
    for (const Font& f : fonts) {
      kit::FontContext c;
      c.fontNumber = f.number;
      c.filePath = f.file;
      c.pathSize = f.file != nullptr ? static_cast<uint32_t>(std::strlen(f.file)) : 0;
      c.pointSize8 = 12 * 8;
      c.rotation[0] = f.rotation[0];
      c.rotation[1] = f.rotation[1];
      c.typeface = f.typeface;
      ASSERT_EQ(kit::KitSelectFont(c), 0);
      const uint64_t before = kit::KitCacheStats().rasterCalls;
      for (const char* s = "Ag&{ "; *s != 0; ++s) {
        const kit::BitmapRecord* r = nullptr;
        ASSERT_EQ(kit::CGIFchar(static_cast<uint8_t>(*s), r, 0), 0);
        std::string b(reinterpret_cast<const char*>(r->bits), static_cast<size_t>(r->widthBytes) * r->height);
        bitmaps.push_back(b + "|" + std::to_string(r->widthBytes) + "," + std::to_string(r->height) + "," +
                          std::to_string(r->left) + "," + std::to_string(r->top) + "," +
                          std::to_string(r->escapement));
      }
      calls.push_back(kit::KitCacheStats().rasterCalls - before);
      // Fitted to 16.67 characters an inch, and the widths of the font.
      const kit::BitmapRecord* hinted = nullptr;
      ASSERT_EQ(kit::CGIFchar('M', hinted, 12 * 25400 / 96), 0);
      bitmaps.push_back(std::to_string(hinted->widthBytes) + "," + std::to_string(hinted->left));
      uint16_t widths[96] = {};
      ASSERT_EQ(kit::CGIFwidth(32, 96, sizeof widths, widths), 0);
      bitmaps.push_back(std::string(reinterpret_cast<const char*>(widths), sizeof widths));
    }
    opened = kit::KitCacheStats().facesOpened;
    kit::KitExit();
  };
  std::vector<std::string> first, second;
  std::vector<uint64_t> firstCalls, secondCalls;
  uint32_t firstOpened = 0, secondOpened = 0;
  run(first, firstCalls, firstOpened);
  ASSERT_TRUE(testsupport::FileExists(glyphs));
  run(second, secondCalls, secondOpened);
  EXPECT_EQ(second, first);
  EXPECT_EQ(firstCalls, (std::vector<uint64_t>{5, 5, 5, 5, univers != nullptr ? 5u : 0u}));
  EXPECT_EQ(secondCalls, (std::vector<uint64_t>{0, 0, 0, 5, 0}));
  EXPECT_EQ(firstOpened, 4u);  // the fallback face, Sans, Courier and the TrueType face
  EXPECT_EQ(secondOpened, 1u);  // only the TrueType face, to render
  EXPECT_NE(first[0], first[7]);  // the turned Sans is not the upright one
}

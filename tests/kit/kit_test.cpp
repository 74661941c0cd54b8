#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/kit.h"
#include "kit/symbol_sets.h"

namespace {

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
      EXPECT_EQ(t.unicode['A'], static_cast<uint32_t>('A')) << code;
    }
  }
  EXPECT_EQ(count, 39);
  EXPECT_EQ(kit::FindSymbolSet("R8")->unicode[0xC5], 0xE9u);   // é
  EXPECT_EQ(kit::FindSymbolSet("PC")->unicode[0xDA], 0x250Cu);  // ┌
  EXPECT_EQ(kit::FindSymbolSet("W1")->unicode[0x80], 0x20ACu);  // €
  EXPECT_EQ(kit::FindSymbolSet("AS")->unicode['a'], 0x3B1u);    // α
  EXPECT_EQ(kit::FindSymbolSet("GR")->unicode[0x7E], 0xDFu);    // ß
}

TEST_F(KitTest, WidthsAndFixedHint) {
  kit::FontContext c;
  c.fontNumber = 93950;  // Courier
  c.pointSize8 = 96;
  ASSERT_EQ(kit::KitSelectFont(c), 0);
  uint16_t w[2] = {};
  ASSERT_EQ(kit::CGIFwidth(32, 1, 4, w), 0);
  EXPECT_NEAR(w[0], 5269, 10);  // 0.6 em
  EXPECT_EQ(kit::CGIFwidth(32, 2, 2, w), kit::kWidthBuffer);
  // Fitted to 16.67 cpi: the glyph is narrower than at its own 10 cpi.
  const kit::BitmapRecord* r = nullptr;
  ASSERT_EQ(kit::CGIFchar('M', r, 0), 0);
  const int natural = r->widthBytes * 8;
  ASSERT_EQ(kit::CGIFchar('M', r, 12 * 25400 / 96), 0);
  EXPECT_LT(r->widthBytes * 8, natural);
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

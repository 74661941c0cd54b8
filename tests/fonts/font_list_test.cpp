#include <gtest/gtest.h>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "fonts/font_list.h"

namespace {

constexpr uint16_t k8U = SymbolSetCode(8, 'U');

// Font lists of bitmap soft fonts (no kit needed for matching).
class FontListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    ResetExitCodeForTests();
    gPool.Init();
    list = new FontList();
    gFontList = list;
  }
  void TearDown() override {
    delete list;
    gFontList = nullptr;
    gPool.Release();
  }
  FontSelection Font(int16_t id, uint16_t set = k8U) {
    FontSelection s;
    s.fontId = id;
    s.symbolSet = set;
    s.spacing = 0;
    s.typeface = 4099;
    s.pitch = Fraction{10 * 180, 180};
    s.height = Fraction{12 * 180, 180};
    return s;
  }
  void AddSoft(const FontSelection& s) {
    char name[8] = {'F', static_cast<char>('0' + s.fontId % 10)};
    ASSERT_TRUE(list->Add(2, name, s, 1));
  }
  // Matches by attributes, with no font current (Add leaves the newest
  // current, which the quick accept would take), and answers the id.
  int16_t Pick(FontSelection request) {
    list->Next(0);
    request.fontId = -1;
    FontNode* n = list->Match(request);
    return n == nullptr ? -2 : n->attrs.fontId;
  }
  FontList* list = nullptr;
};

TEST_F(FontListTest, PitchFallsBackToTheNextLargerThenTheLargestSmaller) {
  FontSelection a = Font(1), b = Font(2);
  b.pitch = Fraction{16 * 180 + 180 * 67 / 100, 180};
  AddSoft(a);
  AddSoft(b);
  FontSelection r = Font(-1);
  r.pitch = Fraction{12 * 180, 180};
  EXPECT_EQ(Pick(r), 2);  // 12 cpi: 16.67 is the next larger
  r.pitch = Fraction{20 * 180, 180};
  EXPECT_EQ(Pick(r), 2);  // 20 cpi: none larger, 16.67 the largest smaller
  r.pitch = Fraction{10 * 180 + 40, 180};
  EXPECT_EQ(Pick(r), 1);  // within a quarter unit of 10
}

TEST_F(FontListTest, StrokeWeightSearchesHeavierFirst) {
  struct Case {
    int8_t have[2];
    int8_t want;
    int16_t expect;  // id: 1 has have[0], 2 has have[1]
  } cases[] = {
      {{0, 7}, 3, 2},    // heavier first: 7
      {{0, 7}, -3, 1},   // upwards from -3 reaches 0 first
      {{-5, 0}, 3, 2},   // nothing heavier: downwards from 3 reaches 0
  };
  for (const Case& k : cases) {
    TearDown();
    SetUp();
    FontSelection a = Font(1), b = Font(2);
    a.strokeWeight = k.have[0];
    b.strokeWeight = k.have[1];
    AddSoft(a);
    AddSoft(b);
    FontSelection r = Font(-1);
    r.strokeWeight = k.want;
    EXPECT_EQ(Pick(r), k.expect) << int(k.want);
  }
}

TEST_F(FontListTest, HeightTiesKeepBothAndTypefaceFamilyMatches) {
  FontSelection a = Font(1), b = Font(2);
  a.spacing = b.spacing = 1;
  a.height = Fraction{10 * 180, 180};
  b.height = Fraction{12 * 180, 180};
  b.typeface = 4357;  // family 5
  a.typeface = 4102;
  AddSoft(a);
  AddSoft(b);
  FontSelection r = Font(-1);
  r.spacing = 1;
  r.height = Fraction{11 * 180, 180};
  r.typeface = 4101;  // family 5: the typeface criterion decides
  EXPECT_EQ(Pick(r), 2);
  r.typeface = 4102;
  EXPECT_EQ(Pick(r), 1);
}

TEST_F(FontListTest, SoftFontsWinAndTheLowestIdAmongThem) {
  FontSelection a = Font(7), b = Font(3);
  AddSoft(a);
  AddSoft(b);
  // A resident kit font with the same attributes.
  FontSelection k = Font(-1);
  char name[8] = {0};
  ASSERT_TRUE(list->Add(1, name, k, 2));
  EXPECT_EQ(Pick(Font(-1)), 3);
}

TEST_F(FontListTest, SymbolSetFallsBackTo8UAndPairsAreForced) {
  FontSelection a = Font(1), b = Font(2, SymbolSetCode(0, 'N'));
  AddSoft(a);
  AddSoft(b);
  FontSelection r = Font(-1, SymbolSetCode(19, 'U'));
  EXPECT_EQ(Pick(r), 1);  // no 19U and no set-0 font: 8U
  FontSelection p = Font(5, 15);
  p.typeface = 104;
  AddSoft(p);
  FontSelection q = Font(-1);
  q.typeface = 104;  // pulls symbol set 15 with it
  EXPECT_EQ(Pick(q), 5);
}

TEST_F(FontListTest, UnknownIdKeepsTheCurrentFontAndWarns) {
  AddSoft(Font(1));
  gSettings.flags2 |= Settings::warnings;
  FontNode* n = list->FindById(1234);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->attrs.fontId, 1);
  EXPECT_EQ(list->unfoundId, 1234);
}

TEST_F(FontListTest, DeleteAllKeepsPermanentAndResidentFonts) {
  char name[8] = {'k'};
  ASSERT_TRUE(list->Add(1, name, Font(-1), 2));  // resident
  ASSERT_TRUE(list->Add(2, name, Font(10), 0));  // temporary
  ASSERT_TRUE(list->Add(2, name, Font(11), 1));  // permanent
  list->Next(0);
  list->DeleteAll(0);
  EXPECT_EQ(list->Count(), 2);
  EXPECT_NE(list->FindById(11), nullptr);
  list->DeleteAll(1);
  EXPECT_EQ(list->Count(), 1);
}

TEST_F(FontListTest, NodesSurvivePoolCompaction) {
  for (int16_t id = 1; id <= 20; ++id) AddSoft(Font(id));
  for (int16_t id = 2; id <= 20; id += 2) list->Delete(static_cast<uint16_t>(id));
  ASSERT_TRUE(gPool.Defragment());
  EXPECT_EQ(list->Count(), 10);
  for (int16_t id = 1; id <= 19; id += 2) {
    FontNode* n = list->FindById(static_cast<uint16_t>(id));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->attrs.fontId, id);
  }
}

}  // namespace

// HP-GL/2 parsing: mnemonics and the hash table, number lists, batches,
// texts, number conversion, and leaving HP-GL/2.
#include <cmath>

#include "hpgl_fixture.h"

namespace {

using hpgltest::HpglFixture;

TEST(HpglCommandTable, RecognisesItsMnemonicsOnly) {
  const char* recognised[] = {
      "CP", "PP", "AD", "CF", "DI", "DR", "DV", "ES", "FI", "FN", "LO", "SA", "SD", "SI", "SL", "SR", "SS",
      "TD", "FT", "RF", "SV", "CR", "CT", "DL", "EC", "FR", "MG", "MT", "NR", "OE", "OH", "OI", "OP", "OS",
      "PC", "PS", "QL", "RP", "VS", "BR", "BZ", "MC", "SB", "LT", "PG", "CI", "EA", "EP", "ER", "EW", "FP",
      "PM", "RA", "RR", "WG", "LB", "DT", "SM", "PA", "PE", "DF", "IN", "IP", "IR", "IW", "RO", "SC", "AC",
      "LA", "PW", "SP", "BP", "GV", "WU", "TR", "AA", "AR", "AT", "RT", "PU", "PR", "PD", "UL"};
  ASSERT_EQ(sizeof recognised / sizeof recognised[0], 83u);
  for (const char* m : recognised) {
    EXPECT_NE(Hpgl::Lookup(static_cast<uint8_t>(m[0]), static_cast<uint8_t>(m[1])), nullptr) << m;
  }
  // NP and ST lose their slots to FI and CF; other pairs are unknown.
  for (const char* m : {"NP", "ST", "XP", "ZZ", "AB", "PX"}) {
    EXPECT_EQ(Hpgl::Lookup(static_cast<uint8_t>(m[0]), static_cast<uint8_t>(m[1])), nullptr) << m;
  }
  EXPECT_EQ(Hpgl::Lookup('P', 'A')->flags, 0x0200u);
  EXPECT_EQ(Hpgl::Lookup('U', 'L')->flags, 0x880Au);
}

TEST(HpglNumbers, ConvertAsThePrinterReadsThem) {
  struct Case {
    const char* text;
    bool valid;
    float value;
  } cases[] = {
      {"12", true, 12},       {"-3.5", true, -3.5f},   {"+.25", true, 0.25f}, {".", true, 0},
      {"-", true, 0},         {"", true, 0},           {"1e3", false, 0},     {"1.2.3", false, 0},
      {"67108863", true, 67108863.0f}, {"67108864", false, 0}, {"99999999999999", false, 0},
      {"0.000001", true, 0.000001f}, {"-0", true, 0}, {"7", true, 7}, {"123456789", false, 0},
      {"0000000000067108863", true, 67108863.0f}, {"00000000000000000012.5", true, 12.5f},
  };
  for (const Case& c : cases) {
    float f = -1;
    EXPECT_EQ(Hpgl::ToFloat(c.text, f), c.valid) << c.text;
    if (c.valid) {
      EXPECT_FLOAT_EQ(f, c.value) << c.text;
    }
  }
  int32_t v;
  ASSERT_TRUE(Hpgl::ToInt("-2.5", v));
  EXPECT_EQ(v, -3);
  // Whole numbers go through a float like the others: past 2^24 they round.
  struct IntCase {
    const char* text;
    int32_t value;
  } ints[] = {{"+7", 7}, {"-0", 0}, {"16777215", 16777215}, {"16777217", 16777216}, {"-33554431", -33554432},
              {"0000000000012", 12}};
  for (const IntCase& c : ints) {
    ASSERT_TRUE(Hpgl::ToInt(c.text, v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  EXPECT_FALSE(Hpgl::ToInt("67108864", v));
  ASSERT_TRUE(Hpgl::ToInt16("-40000", v));
  EXPECT_EQ(v, -32768);
  ASSERT_TRUE(Hpgl::ToInt16("16777217", v));
  EXPECT_EQ(v, 32767);
  ASSERT_TRUE(Hpgl::ToInt16("40000.7", v));
  EXPECT_EQ(v, 32767);
  float f;
  ASSERT_TRUE(Hpgl::ToFloat16("-50000", f));
  EXPECT_EQ(f, -32768.0f);
}

class HpglParser : public HpglFixture {};

// The pen in user units (plotter units with scaling off) after a run.
void ExpectPenAt(float x, float y) {
  float ux, uy;
  Hpgl::DeviceToUser(gHpgl.penX, gHpgl.penY, ux, uy);
  EXPECT_NEAR(ux, x, 0.01) << "pen x";
  EXPECT_NEAR(uy, y, 0.01) << "pen y";
}

TEST_F(HpglParser, MnemonicsAcceptCaseAndLineFeedsButNotSpaces) {
  struct Case {
    const char* text;
    float x, y;
    uint32_t errors;
  } cases[] = {
      {"IN;pa10,20;", 10, 20, 0},
      {"IN;P\nA30,40;", 30, 40, 0},
      {"IN;P A50,60;", 0, 0, 0},    // P dropped; A5 and 0,60 are stray
      {"IN;XPA70,80;", 70, 80, 1},  // unknown XP, then PA
      {"IN;NP8;ST;PA1,2;", 1, 2, 2},
      {"IN;PA10,20 30 40;", 30, 40, 0},
      {"IN;PA10,,20;", 10, 20, 0},  // an empty parameter is not counted
      {"IN;PA5,5;PA10-20;", 5, 5, 1},
      {"IN;PA5,5;PA1e3,5;", 5, 5, 1},        // PA with one number; e3,5 is stray
      {"IN;PA1,1,67108864,2,3,3;", 1, 1, 1},  // invalid coordinate ends the list
      {"IN;PA1.5.5;", 0, 0, 1},              // a second point is malformed
      {"IN;PA\x01" "12\x02" "3,4;", 123, 4, 0},  // control bytes inside a number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Hpgl::errorCount = 0;
    ASSERT_EQ(Run(std::string(c.text) + "\x1b%0A"), 1);
    ExpectPenAt(c.x, c.y);
    EXPECT_EQ(Hpgl::errorCount, c.errors);
  }
}

// Parameter lists taken straight from the buffer give what the parser
// gives for them: the same numbers, with control bytes inside numbers
// passed over, and the same bytes consumed (the parser takes the next
// mnemonic's letter and pushes it back). Lists the parser reports as
// wrong, escapes and lists that run to the end of the buffer are left to it.
TEST_F(HpglParser, PlainListsAreTakenAsTheParserTakesThem) {
  struct Case {
    std::string list;
    bool plain;
  } cases[] = {
      {"1,2;", true},       {"  -3.5 ,+.25;", true}, {"12\n3;", true},     {"1\r\n,2;", true},
      {"7PA", true},        {"1 2 3 4;", true},      {";", true},            {"PD", true},
      {"\x01" "4;", true}, {".5.;", false},         {"1.2.3;", false},      {"1-2;", false},
      {"5*;", false},       {"1\x1b" "E", false},   {"\x1b%0A", false},    {"1,2", false},
      {"-;", true},         {"+.;", true},           {"99999999999;", true}, {"\x80;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.list));
    const std::string path = dir->File("list.gl");
    // Text after the list keeps the buffer from ending right behind it.
    testsupport::WriteFile(path, c.list + (c.list.back() == ',' || c.list.back() == '2' ? "" : "XY"));
    std::snprintf(gSettings.inputFile, sizeof gSettings.inputFile, "%s", path.c_str());
    Reader r;
    Hpgl::SetReader(&r);
    gHpgl.runState = 1;
    gHpgl.pushedBack = -1;
    ASSERT_TRUE(r.Fill());
    const uint8_t* const start = r.cursor;
    HpglParams fast;
    const int taken = Hpgl::TakePlainNumbers(r.cursor, r.available, fast);
    std::vector<std::string> fastItems(fast.items, fast.items + (taken >= 0 ? fast.count : 0));
    EXPECT_EQ(taken >= 0, c.plain);
    HpglParams slow;
    int ok = 0, more = 0;
    const int result = Hpgl::ParseNumbers(slow, ok, more);
    if (taken < 0) continue;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(fastItems, std::vector<std::string>(slow.items, slow.items + slow.count));
    EXPECT_EQ(taken, r.cursor - start - (gHpgl.pushedBack >= 0 ? 1 : 0));
  }
  Hpgl::SetReader(nullptr);
}

TEST_F(HpglParser, LongListsRepeatOnlyWhereTheCommandAllowsIt) {
  // 150 pairs: PA runs in batches of 128, 128 and 44 numbers.
  std::string pa = "IN;SP1;PD;PA";
  for (int i = 1; i <= 150; ++i) pa += std::to_string(i * 10) + "," + std::to_string(i) + (i < 150 ? "," : ";");
  ASSERT_EQ(Run(pa + "PU;\x1b%0A"), 1);
  ExpectPenAt(1500, 150);
  EXPECT_EQ(Hpgl::errorCount, 0u);

  // SC with 200 numbers takes its first four; the rest are stray bytes.
  std::string sc = "IN;SC0,100,0,100";
  for (int i = 0; i < 196; ++i) sc += ",7";
  ASSERT_EQ(Run(sc + ";PA50,50;\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.scaling, 1);
  EXPECT_EQ(gHpgl.scaleType, 0);
  ExpectPenAt(50, 50);
}

TEST_F(HpglParser, LabelTextAndTerminators) {
  // A label runs to its terminator; DT changes it, with mode 0 printing it.
  ASSERT_EQ(Run("IN;LBA;B\x03PA7,7;DT#,0;LBx#PA9,9;DT;LBy;\x03PA11,11;\x1b%0A"), 1);
  ExpectPenAt(11, 11);
  EXPECT_EQ(gHpgl.labelTerminator, 3);
  EXPECT_EQ(gHpgl.terminatorMode, 1);
  // The parameterless DT after mode 0 restores ETX.
  ASSERT_EQ(Run("DT*,0;\x1b%0A", 0, false), 1);
  EXPECT_EQ(gHpgl.labelTerminator, '*');
  EXPECT_EQ(gHpgl.terminatorMode, 0);
  // DT with a forbidden character falls back to ETX.
  ASSERT_EQ(Run("DT;;\x1b%0A", 0, false), 1);
  EXPECT_EQ(gHpgl.labelTerminator, 3);
}

TEST_F(HpglParser, SequencesThatBelongToPclEndHpgl) {
  struct Case {
    const char* text;
    int result;
    const char* rest;  // what PCL reads next
  } cases[] = {
      {"IN;PA10,10\x1b%0AX", 1, "X"},           // ESC %0A taken
      {"IN;PA10,10\x1b%-12345X@PJL", 1, "\x1b%-12345X@PJL"},
      {"IN;PA10,10\x1b" "EText", 1, "\x1b" "EText"},
      {"IN;PA10,10\x1b%1AY", 1, "Y"},
      {"IN;PA10,10;", 0, ""},                    // input ends inside HP-GL/2
      {"IN;LBcut off", 0, ""},
      {"IN;PA10,10\x1b*c5K;\x1b%0AZ", 1, "Z"},   // another ESC is an ordinary byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(Run(c.text), c.result);
    std::string rest;
    uint8_t b;
    while (reader->GetByte(b)) rest += static_cast<char>(b);
    EXPECT_EQ(rest, c.rest);
  }
}

TEST_F(HpglParser, StateSurvivesFromOneEntryToTheNext) {
  ASSERT_EQ(Run("IN;SP1;PW0.5;SC0,10,0,10;LT2;PA5,5;\x1b%0A"), 1);
  ASSERT_EQ(Run("PR1,1;\x1b%0A", 0, false), 1);
  EXPECT_EQ(gHpgl.pen, 1);
  EXPECT_EQ(gHpgl.scaling, 1);
  EXPECT_EQ(gHpgl.lineType, 2);
  ExpectPenAt(6, 6);
  // A printer reset (Init) brings IN back at the next entry.
  Hpgl::Init(200, 200);
  ASSERT_EQ(Run("\x1b%0A"), 1);
  EXPECT_EQ(gHpgl.pen, 0);
  EXPECT_EQ(gHpgl.scaling, 0);
  EXPECT_EQ(gHpgl.lineType, HpglState::kSolid);
  ExpectPenAt(0, 0);
}

TEST_F(HpglParser, NopAndUnsupportedCommandsWarnOnlyWithWarningsOn) {
  ASSERT_EQ(Run("IN;PC1;BZ1,2;PA1,1;\x1b%0A"), 1);
  EXPECT_EQ(output.find("HP-GL/2 command"), std::string::npos) << output;
  gSettings.flags2 |= Settings::warnings;
  ASSERT_EQ(Run("IN;PC1;BZ1,2;PA3,3;\x1b%0A"), 1);
  EXPECT_NE(output.find("\n  Begin HP-GL/2 processing..."), std::string::npos) << output;
  EXPECT_NE(output.find("\nWARNING: NOP called for HP-GL/2 command: PC\n"), std::string::npos) << output;
  EXPECT_NE(output.find("\nWARNING: Unsupported HP-GL/2 command: BZ\n"), std::string::npos) << output;
  EXPECT_NE(output.find("End."), std::string::npos) << output;
  ExpectPenAt(3, 3);  // their parameters do not disturb the next command
}

}  // namespace

// The PCL parser and page control on a real Reader and Page: where the cursor
// lands, which state the commands leave, how combined sequences, value fields
// and unknown sequences are consumed.
#include "pcl/pcl_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "input/reader.h"
#include "page/page.h"
#include "pcl/page_control.h"
#include "pcl/pcl_state.h"
#include "support/pcl_job_fixture.h"
#include "support/run_morvex.h"

namespace {

using testsupport::ScratchDir;
using testsupport::WriteFile;

// Feeds short PCL jobs, written as byte strings, to the parser and checks what they leave behind:
// cursor and margins on the page, modes in gPcl, flags of the reader, console text and exit code.
// The jobs open with ESC E so that they begin from known defaults. gPcl and gSettings are global,
// so a test with several jobs calls TearDown and then SetUp between them; otherwise a job would
// start from the state of the one before.
const std::string kEsc = "\x1b";

// Runs a PCL job over the bytes on a fresh Page (no Writer: page ends are
// accepted and the page keeps its marks) and keeps the console text.
class PclParserTest : public testsupport::PclJobFixture {
 protected:
  // Runs the job; returns what Reader::Run returned.
  bool Run(const std::string& bytes, uint16_t dpi = 300, bool warnings = false) {
    SetDpi(dpi);
    if (warnings) gSettings.flags2 |= Settings::warnings;
    return RunJob(bytes);
  }

  // Cursor in page units (1/36000 inch numerator over unitsPerDot).
  int32_t X() const { return page->GetXFraction().num; }
  int32_t Y() const { return page->GetYFraction().num; }
};

// At 300 dpi one dot is 120 page units; after a reset the logical page starts
// at 60 dots, the top margin is 150 dots, HMI 30 dots, VMI 50 dots, and the
// first line lies 37.5 dots below the top margin.
TEST_F(PclParserTest, CursorLandsWhereThePositioningCommandsSay) {
  // Most expected values build on 7200 (60 dots) across and 22500 (150 + 37.5 dots) down. A
  // decipoint is 36000 / 720 = 50 units, so &a30H adds 1500. The 37.5 dots are three quarters of
  // the VMI: with a VMI of 1.5/48 inch, or 1125 units, they shrink to 843.75, which is cut to 843.
  struct Case {
    const char* name;
    std::string pcl;
    int32_t x;  // page units at 300 dpi
    int32_t y;
  } cases[] = {
      {"decipoints absolute", kEsc + "E" + kEsc + "&a30H", (60 * 120) + 1500, 22500},
      {"decipoints relative", kEsc + "E" + kEsc + "&a100H" + kEsc + "&a+30H", 7200 + 5000 + 1500, 22500},
      {"relative with blanks before the sign", kEsc + "E" + kEsc + "&a100H" + kEsc + "&a  +30H", 13700, 22500},
      {"columns", kEsc + "E" + kEsc + "&a5C", 7200 + 150 * 120, 22500},
      {"rows absolute", kEsc + "E" + kEsc + "&a2R", 7200, (150 + 100) * 120 + 4500},
      {"rows up", kEsc + "E" + kEsc + "&a10R" + kEsc + "&a-3R", 7200, (150 + 500 - 150) * 120 + 4500},
      {"PCL units", kEsc + "E" + kEsc + "*p300x600Y", (60 + 300) * 120, (150 + 600) * 120},
      {"unit of measure 600", kEsc + "E" + kEsc + "&u600D" + kEsc + "*p600X", (60 + 300) * 120, 22500},
      {"fractional VMI", kEsc + "E" + kEsc + "&l1.5C" + kEsc + "&a1R", 7200, 150 * 120 + 1125 + 843},
      {"five line feeds are one token", kEsc + "E" + kEsc + "&a0R\n\n\n\n\n", 7200, 22500 + 250 * 120},
      {"line feeds ignored in raster mode", kEsc + "E" + kEsc + "*r1A\n\n\r\n", 7200, 22500},
      {"spaces", kEsc + "E   ", 7200 + 90 * 120, 22500},
      {"backspaces", kEsc + "E" + kEsc + "&a10C\b\b", 7200 + 240 * 120, 22500},
      {"tab", kEsc + "E" + kEsc + "&a3C\t", 7200 + 240 * 120, 22500},
      {"LF adds CR", kEsc + "E" + kEsc + "&a10C" + kEsc + "&k2G\n", 7200, 22500 + 6000},
      {"CR after a lower-case parameter is carried out", kEsc + "E" + kEsc + "&a10C" + kEsc + "&k0g\r", 7200, 22500},
      {"malformed field 4#7 reads as 0", kEsc + "E" + kEsc + "&a10C" + kEsc + "&a4#7C", 7200, 22500},
      {"top margin with the first line pending", kEsc + "E" + kEsc + "&l2E", 7200, 100 * 120},
      {"half line feed", kEsc + "E" + kEsc + "=", 7200, 22500 + 3000},
      {"push and pop", kEsc + "E" + kEsc + "&a100H" + kEsc + "&f0S" + kEsc + "&a900H" + kEsc + "&f1S", 12200, 22500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Run(c.pcl));
    EXPECT_EQ(GetExitCode(), 0) << console;
    EXPECT_EQ(X(), c.x);
    EXPECT_EQ(Y(), c.y);
    TearDown();
    SetUp();
  }
}

TEST_F(PclParserTest, MotionIndexesAndLineSpacing) {
  struct Case {
    const char* name;
    std::string pcl;
    int32_t hmi;  // page units at 300 dpi
    // The VMI is 36000 divided by the lines per inch: 3 lpi gives 12000 units, or 100 dots. The
    // HMI command counts 1/120 inch, so 6 gives 1800 units, or 15 dots. An ignored value has to
    // leave the 3600 and 6000 of the reset.
    int32_t vmi;
  } cases[] = {
      {"reset values", kEsc + "E", 30 * 120, 50 * 120},
      {"3 lpi is a third of an inch", kEsc + "E" + kEsc + "&l3D", 3600, 100 * 120},
      {"5 lpi is ignored", kEsc + "E" + kEsc + "&l5D", 3600, 6000},
      {"0 lpi means 12", kEsc + "E" + kEsc + "&l0D", 3600, 25 * 120},
      {"VMI in 1/48 inch", kEsc + "E" + kEsc + "&l1.5C", 3600, 1125},
      {"HMI in 1/120 inch", kEsc + "E" + kEsc + "&k6H", 15 * 120, 6000},
      {"negative HMI ignored", kEsc + "E" + kEsc + "&k-6H", 3600, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.pcl);
    EXPECT_EQ(page->Hmi().num, c.hmi);
    EXPECT_EQ(page->Vmi().num, c.vmi);
    TearDown();
    SetUp();
  }
}

TEST_F(PclParserTest, CombinedSequencesContinueInTheCallbackSlot) {
  // The lower-case o ends the first parameter but keeps the prefix &l, so 26A is read as &l26A.
  // The upper-case A ends the sequence.
  Run(kEsc + "E" + kEsc + "&l1o26A");
  EXPECT_EQ(gPcl.pageOrientation, 1);
  EXPECT_EQ(gPcl.pageSizeCode, 26);
  // The page has its own paper numbering: PCL size 26 in gPcl becomes paperCode 2 here, so the two
  // must not be compared.
  EXPECT_EQ(page->paperCode, 2);
  TearDown();
  SetUp();

  // ESC right after a lower-case parameter ends the sequence.
  Run(kEsc + "E" + kEsc + "&l1o" + kEsc + "&a5C");
  EXPECT_EQ(gPcl.pageOrientation, 1);
  EXPECT_EQ(gPcl.pageSizeCode, 2);
  // The reader must be back at the plain entry point; otherwise the bytes that follow would be
  // taken for more parameters.
  EXPECT_EQ(reader->parse, PclParse);
}

TEST_F(PclParserTest, PageLengthChoosesThePaper) {
  struct Case {
    std::string pcl;
    // The length is the number of lines times the VMI, 1/6 inch after a reset: 66 lines make 11
    // inches. 99 lines make 16.5 inches, longer than Legal, so the size chosen before stays.
    int code;
  } cases[] = {
      {kEsc + "E" + kEsc + "&l60P", 1},          // 10 inch: Executive
      {kEsc + "E" + kEsc + "&l66P", 2},          // 11 inch: Letter
      {kEsc + "E" + kEsc + "&l70P", 26},         // 11.67 inch: A4
      {kEsc + "E" + kEsc + "&l84P", 3},          // 14 inch: Legal
      {kEsc + "E" + kEsc + "&l3a99P", 3},        // longer: kept
      {kEsc + "E" + kEsc + "&l1O" + kEsc + "&l84P", 2},  // landscape keeps the size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pcl.substr(2));
    Run(c.pcl);
    EXPECT_EQ(gPcl.pageSizeCode, c.code);
    TearDown();
    SetUp();
  }
}

TEST_F(PclParserTest, UnitOfMeasureSnapsToTheNearestValidUnit) {
  struct Case {
    // Nearness is measured by the length of the unit, not by its number: 328 is closer to 300 as a
    // number but gives 360, since the switch lies at 2 x 300 x 360 / 660 = 327.3. At 4800 the
    // lengths 1/3600 and 1/7200 inch are equally far away, and the coarser unit wins. Zero and
    // negative values end at the lowest unit, 96.
    int16_t value;
    uint16_t units;
  } cases[] = {{-5, 96}, {0, 96}, {97, 96}, {98, 100}, {250, 240}, {300, 300}, {327, 300},
               {328, 360}, {600, 600}, {4800, 3600}, {4801, 7200}, {32767, 7200}};
  for (const Case& c : cases) EXPECT_EQ(SnapUnitOfMeasure(c.value), c.units) << c.value;

  Run(kEsc + "E" + kEsc + "&u250D");
  EXPECT_EQ(gPcl.unitsH, 240);
  EXPECT_EQ(gPcl.unitsV, 240);
}

TEST_F(PclParserTest, PrintDirectionRotatesTheMarginsOnce) {
  // The angle is absolute, so the second, equal command must leave the margins alone; turning them
  // again would move the left margin's 102 to the top.
  Run(kEsc + "E" + kEsc + "&a90P" + kEsc + "&a90P");
  // Letter at 300 dpi: width 2520, printable length 3252; margins were
  // t 150, l 60, r 2460, b 3150.
  EXPECT_EQ(gPcl.effectiveOrientation, 1);
  EXPECT_EQ(gPcl.printDirection, 1);
  // Margins are indexed top, left, right, bottom. The quarter turn makes the old left the new top
  // and the old right the new bottom, while the new left and right are measured back from the
  // printable length: 3252 - 3150 = 102.
  EXPECT_EQ(page->GetMargin(0), 60);
  EXPECT_EQ(page->GetMargin(1), 3252 - 3150);
  EXPECT_EQ(page->GetMargin(2), 3252 - 150);
  EXPECT_EQ(page->GetMargin(3), 2460);
  EXPECT_EQ(page->defaultEnv.direction, 1);
  EXPECT_EQ(page->currentEnv.direction, 1);
}

TEST_F(PclParserTest, MarginsAndClearingThem) {
  Run(kEsc + "E" + kEsc + "&a10l70M" + kEsc + "&l2e40F");
  EXPECT_EQ(page->GetMargin(1), 60 + 300);
  EXPECT_EQ(page->GetMargin(2), 60 + 2100);
  EXPECT_EQ(page->GetMargin(0), 100);
  EXPECT_EQ(page->GetMargin(3), 100 + 2000);
  TearDown();
  SetUp();
  Run(kEsc + "E" + kEsc + "&a10l70M" + kEsc + "9");
  EXPECT_EQ(page->GetMargin(1), 60);
  EXPECT_EQ(page->GetMargin(2), 2460);
}

TEST_F(PclParserTest, OrientationSetsLandscapeDefaults) {
  Run(kEsc + "E" + kEsc + "&l1O");
  EXPECT_EQ(page->currentEnv.direction, 1);
  EXPECT_EQ(page->GetMargin(1), 15);              // 0.05 inch
  EXPECT_EQ(page->GetMargin(2), 15 + 106 * 30);   // 10.6 inch
  EXPECT_EQ(page->GetMargin(3), 150 + 45 * 50);   // 45 lines
  EXPECT_TRUE(gPcl.fontDirty);
}

TEST_F(PclParserTest, InvalidAndUnknownSequencesAreCountedAndConsumed) {
  struct Case {
    const char* name;
    std::string pcl;
    uint16_t invalid;
    // Characters after a sequence show how much it consumed: &x5W takes ABCDE as its data and the
    // page stays blank, while &xW without a count takes nothing and the A prints. The &l5A before
    // it makes sure that an earlier 5 is not reused as the count.
    bool marked;  // whether anything was printed afterwards
    const char* warning;
  } cases[] = {
      {"unknown parameter", kEsc + "E" + kEsc + "&k5Q", 1, false, "\nWARNING: Invalid token <ESC>&k5Q - "},
      {"unknown group with data", kEsc + "E" + kEsc + "&x5WABCDE", 1, false, "\nWARNING: Invalid token <ESC>&x"},
      {"unknown group, W without a count", kEsc + "E" + kEsc + "&l5A" + kEsc + "&xWA", 1, true, nullptr},
      {"unknown two-character sequence", kEsc + "E" + kEsc + "QA", 1, true, "\nWARNING: Invalid token <ESC>Q"},
      {"bad ESC % terminator", kEsc + "E" + kEsc + "%3Q", 1, false, "\nWARNING: Invalid token <ESC>%3Q - "},
      {"line termination out of range", kEsc + "E" + kEsc + "&k7G", 1, false, "<ESC>&k7G - "},
      {"not a PCL file", kEsc + "E" + kEsc + "+notes.txt", 1, false,
       "\nWARNING: Invalid token <ESC>+<PCLfile> redirection: notes.txt"},
      {"unsupported is not invalid", kEsc + "E" + kEsc + "&l1T" + kEsc + "Y", 0, false,
       "\nWARNING: Unsupported token <ESC>&l1T - LJ3 (PCL-5) Unrelated to FAX."},
      {"ESC Y", kEsc + "E" + kEsc + "Y", 0, false, "\nWARNING: Unsupported token <ESC>YLJ2 (PCL-4) Unrelated to FAX."},
      {"unsupported data skipped", kEsc + "E" + kEsc + "*v3WABC", 0, false, "\nSkipping Color printer related data."},
      {"logical operation 252 is silent", kEsc + "E" + kEsc + "*l252O", 0, false, nullptr},
      {"text path -1", kEsc + "E" + kEsc + "&c-1T", 0, false, "LJ5 (PCL-5E) Text path direction."},
      {"ESC &n data skipped", kEsc + "E" + kEsc + "&n4WABCD", 0, false, nullptr},
      {"control code as parameter", kEsc + "E" + kEsc + "&l1\rA", 1, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.pcl, 300, true);
    EXPECT_EQ(GetExitCode(), 0) << console;
    EXPECT_EQ(gPcl.invalidTokens, c.invalid) << console;
    EXPECT_EQ(page->IsMarked(), c.marked) << console;
    if (c.warning) {
      EXPECT_NE(console.find(c.warning), std::string::npos) << console;
    }
    TearDown();
    SetUp();
  }
}

TEST_F(PclParserTest, InvalidTokenLimitStopsAtTheNextEscape) {
  std::string pcl = kEsc + "E";
  // Each of these sequences counts as one invalid token. The limit is checked at an ESC: the
  // eleventh sequence starts with ten counted, which still passes.
  for (int i = 0; i < 11; ++i) pcl += kEsc + "&k5Q";
  // The eleventh invalid token is tolerated until the next ESC.
  EXPECT_TRUE(Run(pcl + "text"));
  EXPECT_EQ(GetExitCode(), 0);
  EXPECT_EQ(gPcl.invalidTokens, 11);
  TearDown();
  SetUp();

  EXPECT_FALSE(Run(pcl + kEsc + "&a5C"));
  EXPECT_EQ(GetExitCode(), 2);
  EXPECT_NE(console.find("\nERROR: Too many Invalid PCL Tokens encountered."), std::string::npos);
  TearDown();
  SetUp();

  gSettings.invalidTokenLimit = 20;
  EXPECT_TRUE(Run(pcl + kEsc + "&a5C"));
  EXPECT_EQ(GetExitCode(), 0);
}

TEST_F(PclParserTest, ShiftOutAndInSwitchTheActiveFont) {
  Run(kEsc + "E\x0e");
  EXPECT_EQ(gPcl.activeFont, 1);
  TearDown();
  SetUp();
  // Shift-outs do not nest: after two of them a single shift-in returns to font 0.
  Run(kEsc + "E\x0e\x0e\x0f");
  EXPECT_EQ(gPcl.activeFont, 0);
}

TEST_F(PclParserTest, CursorStackKeepsTwentyEightPositions) {
  std::string pcl = kEsc + "E";
  for (int i = 0; i < 29; ++i) pcl += kEsc + "&f0S";
  Run(pcl, 300, true);
  EXPECT_EQ(page->stackDepth, 28);
  EXPECT_NE(console.find("\nWARNING: Cursor Push stack overflow."), std::string::npos);
}

TEST_F(PclParserTest, PageSizeWarnsAndFallsBackToLetter) {
  Run(kEsc + "E" + kEsc + "&l6A", 300, true);
  EXPECT_NE(console.find("\nWARNING: Using default for Unsupported PageSize=Ledger"), std::string::npos);
  EXPECT_EQ(gPcl.pageSizeCode, 2);
  TearDown();
  SetUp();
  // Legal is set first, so that a page left as it was would differ from the fallback. 80 is no
  // known size, so the message shows the number instead of a name.
  Run(kEsc + "E" + kEsc + "&l3a80A", 300, true);
  EXPECT_NE(console.find("PageSize=#80"), std::string::npos);
  EXPECT_EQ(page->paperCode, 0);
}

TEST_F(PclParserTest, ResetRestoresDefaultsButNotLineTermination) {
  Run(kEsc + "E" + kEsc + "&k3G" + kEsc + "&u600D" + kEsc + "&l1o26a4D" + kEsc + "*c3x4y1K" + kEsc + "E" +
      "x");
  EXPECT_EQ(gPcl.unitsH, 300);
  EXPECT_EQ(gPcl.pageOrientation, 0);
  EXPECT_EQ(gPcl.pageSizeCode, 2);
  EXPECT_EQ(gPcl.frameWidth, 0);
  EXPECT_EQ(gPcl.plotWidth, 0);
  EXPECT_EQ(page->Vmi().num, 6000);
  EXPECT_EQ(reader->flags & (PM_CR_ADDS_LF | PM_LF_ADDS_CR | PM_FF_ADDS_CR),
            PM_CR_ADDS_LF | PM_LF_ADDS_CR | PM_FF_ADDS_CR);
  EXPECT_TRUE(reader->flags & PM_FRAME_CHANGED);
}

TEST_F(PclParserTest, PictureFrameInDots) {
  // 720 decipoints are one inch, or 300 dots. *c0T takes the cursor as the anchor, 1440 x 720
  // decipoints give a frame of 600 x 300 dots, and the plot size counts inches: 2.5 x 300 = 750.
  Run(kEsc + "E" + kEsc + "&a720h720V" + kEsc + "*c0T" + kEsc + "*c1440x720Y" + kEsc + "*c2.5k1L");
  EXPECT_EQ(gPcl.frameAnchorX, 60 + 300);
  EXPECT_EQ(gPcl.frameAnchorY, 150 + 300);
  EXPECT_EQ(gPcl.frameWidth, 600);
  EXPECT_EQ(gPcl.frameHeight, 300);
  EXPECT_EQ(gPcl.plotWidth, 750);
  EXPECT_EQ(gPcl.plotHeight, 300);
}

TEST_F(PclParserTest, ControlFileSetsDefaultsAfterEveryReset) {
  std::string home = dir.path() + "/";
  std::snprintf(gSettings.homePath, sizeof gSettings.homePath, "%s", home.c_str());
  std::strcpy(gSettings.controlFile, "ctl.pcl");
  gSettings.flags0 |= Settings::useControlFile;
  // A reset inside the control file does not run it again; its CR and LF
  // have no effect.
  WriteFile(home + "ctl.pcl", kEsc + "E" + kEsc + "&l8D\r\n\n");
  // The last reset undoes 4D and runs the control file again, so 8 lpi must remain: 4500 units,
  // neither the 9000 of 4D nor the default 6000.
  Run(kEsc + "E" + kEsc + "&l4D" + kEsc + "Ex");
  EXPECT_EQ(GetExitCode(), 0) << console;
  EXPECT_EQ(page->Vmi().num, 36000 / 8);
  EXPECT_FALSE(gPcl.controlFileRunning);
}

TEST_F(PclParserTest, MissingControlFileStopsWithCode4) {
  std::string home = dir.path() + "/";
  std::snprintf(gSettings.homePath, sizeof gSettings.homePath, "%s", home.c_str());
  std::strcpy(gSettings.controlFile, "absent.pcl");
  gSettings.flags0 |= Settings::useControlFile;
  EXPECT_FALSE(Run(kEsc + "Etext"));
  EXPECT_EQ(GetExitCode(), 4);
}

TEST_F(PclParserTest, InputEndingInsideEveryKindOfSequenceIsHarmless) {
  const std::string cuts[] = {
      kEsc,
      kEsc + "&",
      kEsc + "&l",
      kEsc + "&l1",
      kEsc + "&l1o",
      kEsc + "&l1o2",
      kEsc + "*b",
      kEsc + "*b10W" + "abc",
      kEsc + "(",
      kEsc + "(s",
      kEsc + "(s12",
      kEsc + "(8",
      kEsc + ")s10W" + "ab",
      kEsc + "%",
      kEsc + "%-123",
      kEsc + "%-12345X@PJL",
      kEsc + "+file",
      kEsc + "+file.pc",
      kEsc + "&x",
      kEsc + "&x5",
      kEsc + "&x5Wab",
      kEsc + "&f0X" + "macro body",
      kEsc + "*v9W",
      kEsc + "&p5Xab",
      kEsc + "*r1A" + kEsc + "*b5Wab",
  };
  for (const std::string& cut : cuts) {
    // Drops the leading ESC; for the lone ESC this gives an empty string, which substr allows
    // because the position equals the size.
    SCOPED_TRACE(cut.substr(1));
    Run(kEsc + "E" + cut);
    EXPECT_EQ(GetExitCode(), 0) << console;
    TearDown();
    SetUp();
  }
}

}  // namespace

// The page cursor: print directions, motions, margins, the cursor stack and
// the underline.
#include <gtest/gtest.h>

#include "input/reader.h"
#include "output/writer.h"
#include "page/page_fixture.h"
#include "platform/file.h"

namespace pagetest {
namespace {

class CursorTest : public PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    page = MakePage(200, false);
    ASSERT_FALSE(page->Failed());
    u = page->unitsPerDot;
  }
  void TearDown() override {
    page.reset();
    PageFixture::TearDown();
  }
  Fraction Dots(int32_t n) const { return Fraction{n * u, static_cast<uint16_t>(u)}; }

  std::unique_ptr<Page> page;
  int32_t u = 0;
};

TEST_F(CursorTest, ConstructionDefaults) {
  for (const PageEnvironment* env : {&page->defaultEnv, &page->currentEnv}) {
    EXPECT_EQ(env->direction, 0);
    EXPECT_EQ(env->tabStep, 1);
    EXPECT_EQ(env->topMargin, 0);
    EXPECT_EQ(env->leftMargin, 0);
    EXPECT_EQ(env->rightMargin, 1680);
    EXPECT_EQ(env->bottomMargin, 2168);
    EXPECT_EQ(env->hmi.num, 30 * 180);
    EXPECT_EQ(env->vmi.num, 50 * 180);
    EXPECT_EQ(env->vmi.den, 180);
  }
  EXPECT_EQ(page->environment, &page->currentEnv);
  // Homed by the first new page: three quarters of a 50-dot line down.
  EXPECT_EQ(page->GetX(), 0);
  EXPECT_EQ(page->Y, 50 * 180 * 75 / 100);
  EXPECT_FALSE(page->IsMarked());
}

TEST_F(CursorTest, PrintDirectionMapping) {
  // (x', y') set in each direction lands on the page as the mapping says and
  // reads back unchanged.
  const int32_t W = 1680, L = 2168;
  struct Case {
    uint8_t direction;
    int32_t pageX, pageY;  // expected dots for x' = 100, y' = 300
  };
  const Case cases[] = {{0, 100, 300}, {1, 300, L - 100}, {2, W - 100, L - 300}, {3, W - 300, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.direction));
    page->SetDirection(c.direction);
    page->MoveTo(100, 300);
    EXPECT_EQ(page->X, c.pageX * u);
    EXPECT_EQ(page->Y, c.pageY * u);
    EXPECT_EQ(page->GetX(), 100);
    EXPECT_EQ(page->GetY(), 300);
    EXPECT_EQ(page->GetXFraction().num, 100 * u);
    EXPECT_EQ(page->GetYFraction().num, 300 * u);
    page->MoveXDots(7);
    page->DownRows(9);
    EXPECT_EQ(page->GetX(), 107);
    EXPECT_EQ(page->GetY(), 309);
    page->SetXFraction(Fraction{90 * u + u / 2, static_cast<uint16_t>(u)});
    page->SetYFraction(Dots(42));
    EXPECT_EQ(page->GetXFraction().num, 90 * u + u / 2);
    EXPECT_EQ(page->GetY(), 42);
    // Another denominator is rescaled to page units.
    page->SetXFraction(Fraction{600, 300});
    EXPECT_EQ(page->GetX(), 2);
  }
}

TEST_F(CursorTest, SetXInDirectionOneOnLetter) {
  page->SetDirection(1);
  page->SetX(100);
  EXPECT_EQ(page->Y, (2168 - 100) * 180);
}

TEST_F(CursorTest, RoundingOfNegativePositions) {
  page->X = -100;  // between -u and 0: column 0
  EXPECT_EQ(page->GetX(), 0);
  page->X = -200;
  EXPECT_EQ(page->GetX(), -1);
  page->X = 90;  // half a dot rounds away from zero
  EXPECT_EQ(page->GetX(), 1);
  page->X = 89;
  EXPECT_EQ(page->GetX(), 0);
}

TEST_F(CursorTest, PositionKeepsToTheLogicalPage) {
  page->Position(1, Dots(0));
  EXPECT_EQ(page->GetX(), 40);
  EXPECT_EQ(page->X, 40 * u);
  page->Position(1, Dots(100));
  EXPECT_EQ(page->GetX(), 140);
  page->Position(4, Dots(-150));
  EXPECT_EQ(page->GetX(), 40);
  page->SetMargins(100, 0, 1680, 2000);
  page->Position(2, Dots(10));
  EXPECT_EQ(page->GetY(), 110);
  page->Position(5, Dots(-500));
  EXPECT_EQ(page->GetY(), 0);
  // Other directions begin 1/20 inch in.
  page->SetDirection(1);
  page->Position(1, Dots(0));
  EXPECT_EQ(page->GetX(), 10);
  // A landscape job (effective orientation 1, page orientation 0) shifts
  // absolute positions 0.21 inch left, but never left of the logical page.
  page->SetOrientations(0, 1);
  EXPECT_EQ(page->LogicalLeftOffset(), -42);
  page->Position(1, Dots(100));
  EXPECT_EQ(page->GetX(), 68);
  page->SetOrientations(0, 2);
  EXPECT_EQ(page->LogicalLeftOffset(), 30);
  page->SetOrientations(1, 3);
  EXPECT_EQ(page->LogicalLeftOffset(), -10);
  page->SetOrientations(2, 2);
  EXPECT_EQ(page->LogicalLeftOffset(), 0);
}

TEST_F(CursorTest, ControlMotions) {
  page->MoveTo(100, 500);
  EXPECT_EQ(page->Move(9, 1), 525);  // half line feed: 25 of 50 dots
  EXPECT_EQ(page->Move(7, 2), 625);
  EXPECT_EQ(page->Move(8, 1), 575);
  page->Move(10, 3);
  EXPECT_EQ(page->GetX(), 190);
  page->Move(11, 1);
  EXPECT_EQ(page->GetX(), 160);
  page->Move(11, 100);  // never left of the image edge
  EXPECT_EQ(page->GetX(), 0);
  EXPECT_EQ(page->Move(8, 100), 0);
  page->SetMargin(1, 50);
  page->MoveTo(300, 300);
  page->Move(6, 1);
  EXPECT_EQ(page->GetX(), 50);
}

TEST_F(CursorTest, TabStops) {
  page->SetTabStep(8);  // a stop every 8 columns of 30 dots from the left margin
  struct Case {
    int32_t from;
    uint16_t count;
    int32_t to;
  };
  const Case cases[] = {{100, 1, 240}, {0, 1, 240}, {239, 1, 240}, {240, 1, 480}, {250, 2, 720}};
  for (const Case& c : cases) {
    page->SetX(c.from);
    page->Move(12, c.count);
    EXPECT_EQ(page->GetX(), c.to) << "from " << c.from;
  }
  page->SetMargin(1, 20);
  page->SetX(100);
  page->Move(12, 1);
  EXPECT_EQ(page->GetX(), 260);
}

TEST_F(CursorTest, MarginRules) {
  page->SetMargin(2, 400);
  page->SetMargin(1, 500);  // not left of the right margin: ignored
  EXPECT_EQ(page->GetMargin(1), 0);
  page->SetMargin(1, 100);
  EXPECT_EQ(page->GetMargin(1), 100);
  page->SetMargin(2, 50);  // not right of the left margin: ignored
  EXPECT_EQ(page->GetMargin(2), 400);
  page->SetMargin(3, 9000);  // limited to the page rows
  EXPECT_EQ(page->GetMargin(3), 2772);
  page->SetMargin(0, 3000);  // not above the bottom margin
  EXPECT_EQ(page->GetMargin(0), 0);
  // The cursor is kept between the live margins.
  page->SetX(700);
  page->ClampToMargins();
  EXPECT_EQ(page->GetX(), 400);
  page->SetX(10);
  page->ClampToMargins();
  EXPECT_EQ(page->GetX(), 100);
  // In the default environment the margins do not move the cursor.
  page->SelectEnvironment(true);
  page->SetMargins(0, 600, 1000, 2000);
  EXPECT_EQ(page->GetX(), 100);
  EXPECT_EQ(page->defaultEnv.leftMargin, 600);
  page->SelectEnvironment(false);
  page->ResetMargin(1);
  EXPECT_EQ(page->GetMargin(1), 600);
  EXPECT_EQ(page->GetX(), 600);
  page->SetDirection(1);  // landscape: left and right limited to the rows
  page->SetMargins(5000, 3000, 3000, 5000);
  EXPECT_EQ(page->GetMargin(0), 1680);
  EXPECT_EQ(page->GetMargin(1), 2772);
}

TEST_F(CursorTest, HmiKeptWhenExplicit) {
  page->SetHmi(Dots(20), false);
  EXPECT_EQ(page->Hmi().num, 20 * u);
  page->SetHmi(Dots(25), true);
  page->SetHmi(Dots(40), false);
  EXPECT_EQ(page->Hmi().num, 25 * u);
  page->SetVmi(Fraction{2400, 300});  // 8 dots
  EXPECT_EQ(page->Vmi().num, 8 * u);
  EXPECT_EQ(page->Vmi().den, 180);
}

TEST_F(CursorTest, CursorStackHoldsTwentyEight) {
  gSettings.flags2 |= Settings::warnings;
  for (int i = 0; i < Page::kStackSize; ++i) {
    page->SetX(i);
    ASSERT_TRUE(page->PushCursor());
  }
  page->SetX(999);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(page->PushCursor());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nWARNING: Cursor Push stack overflow.");
  EXPECT_EQ(page->stackDepth, 28);
  // An underline flush with a full stack draws nothing and keeps the cursor.
  page->MoveTo(100, 400);
  page->UnderlineOn();
  page->Move(10, 2);
  testing::internal::CaptureStdout();
  page->Move(7, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nWARNING: Cursor Push stack overflow.");
  EXPECT_FALSE(page->IsMarked());
  EXPECT_EQ(page->GetX(), 160);
  EXPECT_EQ(page->GetY(), 450);
  ASSERT_TRUE(page->PopCursor());
  EXPECT_EQ(page->GetX(), 27);
  page->NewPage(0);  // empties the stack
  EXPECT_FALSE(page->PopCursor());
}

TEST_F(CursorTest, NewPageHomesBelowTopMargin) {
  page->SetMargins(100, 30, 1680, 2000);
  page->PushCursor();
  page->NewPage(0);
  EXPECT_EQ(page->stackDepth, 0);
  EXPECT_EQ(page->GetY(), 138);  // 100 + 37.5 rounded up
  EXPECT_EQ(page->GetX(), 30);
}

TEST_F(CursorTest, ResetRestoresDefaults) {
  page->SetMargins(100, 30, 1000, 2000);
  page->SetVmi(Dots(10));
  page->Reset();
  EXPECT_EQ(page->GetMargin(0), 0);
  EXPECT_EQ(page->GetMargin(2), 1680);
  EXPECT_EQ(page->Vmi().num, 50 * u);
}

// Counts black pixels of the page in a rectangle of columns and rows.
int BlackIn(Page& page, int32_t c0, int32_t c1, int32_t r0, int32_t r1) {
  int count = 0;
  for (int32_t r = r0; r <= r1; ++r) {
    for (int32_t c = c0; c <= c1; ++c) count += Pixel(page, c, r) ? 1 : 0;
  }
  return count;
}

TEST_F(CursorTest, UnderlineDrawnAtLineFeed) {
  for (int swap = 0; swap < 2; ++swap) {
    SCOPED_TRACE(swap);
    page.reset();
    gPool.Release();
    gPool.Init();
    page = MakePage(200, swap == 1);
    page->MoveTo(101, 500);
    page->UnderlineOn();
    page->Move(10, 3);  // 90 dots
    page->Move(11, 1);  // back: the run keeps its end
    EXPECT_EQ(page->underlineEnd, 191);
    page->Move(7, 1);
    EXPECT_EQ(page->GetY(), 550);
    EXPECT_EQ(page->GetX(), 161);
    // Two rows thick, two rows below the baseline, columns 101..190.
    EXPECT_EQ(BlackIn(*page, 101, 190, 502, 503), 180);
    EXPECT_EQ(BlackIn(*page, 95, 200, 495, 510), 180);
    page->UnderlineOff();
    EXPECT_FALSE(page->HasFlag(Page::PG_UNDERLINE));
  }
}

TEST_F(CursorTest, UnderlineFollowsPrintDirectionAndRegistration) {
  page->SetRegistration(5, -3);
  page->SetDirection(2);
  page->MoveTo(100, 200);
  page->UnderlineOn();
  page->MoveXDots(10);
  page->underlineEnd = static_cast<int16_t>(page->GetX());
  EXPECT_TRUE(page->FlushUnderline());
  // From x' 100, y' 202 in direction 2 (column 1580, row 1966) the run goes
  // left and up: columns 1570..1579, rows 1964..1965, then shifted by the
  // registration.
  EXPECT_EQ(BlackIn(*page, 1575, 1584, 1961, 1962), 20);
  EXPECT_EQ(BlackIn(*page, 1560, 1600, 1950, 1975), 20);
}

TEST_F(CursorTest, PendingUnderlineDrawnAtReadOut) {
  page->MoveTo(10, 20);
  page->UnderlineOn();
  page->Move(10, 1);
  ReadOut out = ReadPage(*page);
  ASSERT_EQ(out.result, 2);
  EXPECT_EQ(out.lengths[22], page->rowBytes);
  EXPECT_EQ(out.lengths[23], page->rowBytes);
  EXPECT_EQ(out.lengths[24], 0);
  EXPECT_EQ(out.rows[22][1], 0x3F);
}

TEST_F(CursorTest, PerforationSkipEndsThePage) {
  std::string input = dir->File("in.pcl");
  platform::File(platform::CreateTruncate(input.c_str()));
  std::strcpy(gSettings.inputFile, input.c_str());
  std::strcpy(gSettings.outputFile, dir->File("out.raw").c_str());
  gSettings.inputFormat = Settings::inPcl;
  gSettings.outputFormat = Settings::outRaw;
  gPage = page.get();
  testing::internal::CaptureStdout();
  {
    Reader reader;
    Writer writer;
    gReader = &reader;
    gWriter = &writer;
    ASSERT_TRUE(reader.IsOpen());
    ASSERT_TRUE(writer.IsOpen());
    page->SetMargin(3, 2000);
    page->SetFlag(Page::PG_PERF_SKIP, true);
    Mark(*page, 5, 5);
    page->MoveTo(0, 1950);
    EXPECT_EQ(page->Move(7, 1), 2000);  // on the bottom margin: same page
    EXPECT_EQ(writer.pagesWritten, 0);
    page->SetY(1951);
    EXPECT_EQ(page->Move(7, 1), 38);  // row 2001: the page ends, the next is homed
    EXPECT_EQ(writer.pagesWritten, 1);
    EXPECT_FALSE(page->IsMarked());
    EXPECT_FALSE(Pixel(*page, 5, 5));
    page->SetFlag(Page::PG_PERF_SKIP, false);
    page->SetY(1990);
    EXPECT_EQ(page->Move(7, 1), 2040);
    gReader = nullptr;
    gWriter = nullptr;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(GetExitCode(), 0);
}

}  // namespace
}  // namespace pagetest

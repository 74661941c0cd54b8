// The page image: geometry, both memory models and the read-out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "page/page_fixture.h"
#include "platform/file.h"
#include "platform/memory.h"

namespace pagetest {
namespace {

using PageImageTest = PageFixture;

// The expected figures hang together: at 200 dpi a row is 1680 / 8 = 210 bytes, a frame 154 * 210
// = 32340 bytes, and 18 frames hold exactly 2772 rows. At 300 dpi, 40 frames of 104 rows hold 4160
// rows for a page of 4158, so pageBytes is frameCount * frameBytes (1310400), not pageRows *
// rowBytes.
TEST_F(PageImageTest, GeometryAtBothResolutions) {
  struct Case {
    uint16_t dpi, width, rowBytes, rows, frames, frameRows, frameBytes;
    uint32_t pageBytes;
    // A frame pair has to fit 16 bits: at 300 dpi two frames take 65520 bytes, just under 65536,
    // so one more row per frame would overflow it.
    uint16_t pairBytes, units;
    uint16_t logical[4], physical[4];
  };
  const Case cases[] = {
      {200, 1680, 210, 2772, 18, 154, 32340, 582120, 64680, 180, {2168, 2772, 2312, 2070}, {2200, 2800, 2340, 2100}},
      {300, 2520, 315, 4158, 40, 104, 32760, 1310400, 65520, 120, {3252, 4158, 3468, 3105}, {3300, 4200, 3510, 3150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    auto page = MakePage(c.dpi, false);
    ASSERT_FALSE(page->Failed());
    EXPECT_TRUE(page->IsFlat());
    EXPECT_EQ(page->pageWidth, c.width);
    EXPECT_EQ(page->rowBytes, c.rowBytes);
    EXPECT_EQ(page->pageRows, c.rows);
    EXPECT_EQ(page->frameCount, c.frames);
    EXPECT_EQ(page->frameRows, c.frameRows);
    EXPECT_EQ(page->frameBytes, c.frameBytes);
    EXPECT_EQ(page->pageBytes, c.pageBytes);
    EXPECT_EQ(page->pairBytes, c.pairBytes);
    EXPECT_EQ(page->unitsPerDot, c.units);
    EXPECT_EQ(page->underlineThickness, 2);
    for (int code = 0; code < 4; ++code) {
      page->paperCode = code;
      EXPECT_EQ(page->LogicalLength(), c.logical[code]);
      EXPECT_EQ(page->PhysicalLength(), c.physical[code]);
    }
    page->paperCode = 9;  // unknown codes behave as Letter
    EXPECT_EQ(page->LogicalLength(), c.logical[0]);
    std::string expected = "\nPage Image Wid=" + std::to_string(c.width) + " Len=" + std::to_string(c.rows) +
                           " Siz=" + std::to_string(c.pageBytes) + "\nUsing " + std::to_string(c.pageBytes) +
                           " bytes of flat memory for Page Image.";
    EXPECT_EQ(consoleText, expected);
    // The page must go before the pool that holds its image; the fresh pool then gives the 300-dpi
    // page full room for the flat model.
    page.reset();
    gPool.Release();
    gPool.Init();
  }
}

// MakePage is called without the swap flag, so the pool size alone decides: 400000 bytes cannot
// hold the 582120-byte image but do hold the 64680-byte frame pair.
TEST_F(PageImageTest, SmallPoolChoosesSwapFileAndRemovesIt) {
  gPool.Init();
  gPool.freeBytes = 400000;  // less than a 200-dpi page plus 8 KB
  auto page = MakePage(200, false);
  ASSERT_FALSE(page->Failed());
  EXPECT_FALSE(page->IsFlat());
  std::string path = dir->File("morvex.swp");
  EXPECT_NE(consoleText.find("\nUsing swap file: " + path), std::string::npos) << consoleText;
  // Creating the swap file replaces the directory in tempPath with the full file path, which is
  // why a later page needs the directory set again.
  EXPECT_STREQ(gSettings.tempPath, path.c_str());
  EXPECT_TRUE(platform::Exists(path.c_str()));
  EXPECT_EQ(page->frameB, page->frameA + page->frameBytes);
  page.reset();
  EXPECT_FALSE(platform::Exists(path.c_str()));
  EXPECT_EQ(GetExitCode(), 0);
}

// Marks spread over several frames, including both sides of frame borders,
// the last frame and rows below the Letter length.
void MarkSpread(Page& page) {
  // With 154 rows to a frame, rows 153 | 154 and 307 | 308 straddle the first two borders. Column
  // 1679 is the last one, 2167 | 2168 straddle the Letter length, and 2771 is the last row of
  // frame 17.
  const int32_t marks[][2] = {{0, 0},     {1679, 0},  {7, 153},   {8, 154},   {100, 307}, {101, 308},
                              {500, 700}, {3, 1501},  {900, 2167}, {1200, 2168}, {44, 2771}};
  for (const auto& m : marks) Mark(page, m[0], m[1]);
  // And a solid row in the middle of frame 9.
  page.X = 0;
  // X and Y must both be set before RowAddress, since the memset needs the first byte of the row.
  // Filling rowBytes from there stays inside the frame because a frame holds whole rows.
  page.Y = 1400 * page.unitsPerDot;
  std::memset(page.RowAddress(), 0x5A, page.rowBytes);
}

// The flat result serves as the reference: index 0 is flat and index 1 is swap, both built from
// the same marks and settings, so a difference can only come from the memory model.
TEST_F(PageImageTest, SwapReadOutMatchesFlatInEveryMode) {
  struct Mode {
    const char* name;
    bool shortPages;
    int16_t shortRows;
    uint16_t paper;
    bool standard, standardOr;
  };
  const Mode modes[] = {
      {"letter", false, 0, 0, false, false}, {"legal", false, 0, 1, false, false},
      {"short 16", true, 16, 0, false, false}, {"short -20 A4", true, -20, 2, false, false},
      {"fax S", false, 0, 0, true, false},   {"fax S+ legal short", true, 3, 1, true, true},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    ReadOut results[2];
    for (int swap = 0; swap < 2; ++swap) {
      gPool.Init();
      auto page = MakePage(200, swap == 1);
      ASSERT_FALSE(page->Failed());
      ASSERT_EQ(page->IsFlat(), swap == 0);
      MarkSpread(*page);
      page->paperCode = mode.paper;
      // The output flags are set after the page exists because the memory model is chosen at
      // construction, while these flags take effect at the read-out.
      gSettings.flags0 = 0;
      if (mode.shortPages) gSettings.flags0 |= Settings::shortPages;
      if (mode.standard) gSettings.flags0 |= Settings::faxStandard;
      if (mode.standardOr) gSettings.flags0 |= Settings::faxStandardOr;
      gSettings.shortPageRows = mode.shortRows;
      results[swap] = ReadPage(*page);
      ASSERT_EQ(results[swap].result, 2);
      // A second copy reads out the same page again.
      ReadOut again = ReadPage(*page);
      EXPECT_EQ(again.rows, results[swap].rows) << "second copy, swap=" << swap;
      EXPECT_EQ(again.lengths, results[swap].lengths);
      page.reset();
      gPool.Release();
      gSettings.flags0 = 0;
    }
    EXPECT_EQ(results[0].rows.size(), results[1].rows.size());
    EXPECT_TRUE(results[0].rows == results[1].rows);
    EXPECT_TRUE(results[0].lengths == results[1].lengths);
    EXPECT_EQ(GetExitCode(), 0);
  }
}

// A positive or zero shortRows counts rows below the last mark, and an empty page counts as ending
// at row 0: 0 + 1 + 16 = 17. A negative one is taken off the physical length: A4 gives 2340 - 20 =
// 2320. Legal would give 2780 but is held to the 2772 rows of the image, and -3000 still delivers
// one row.
TEST_F(PageImageTest, DeliveredRowCounts) {
  struct Case {
    const char* name;
    uint16_t dpi;
    int32_t paper;
    bool shortPages;
    int16_t shortRows;
    bool standard;
    size_t rows;
  };
  const Case cases[] = {
      {"letter", 200, 0, false, 0, false, 2168},
      {"letter 300", 300, 0, false, 0, false, 3252},
      {"empty -s 16", 200, 0, true, 16, false, 17},
      {"empty -s 0", 200, 0, true, 0, false, 1},
      {"A4 -s -20", 200, 2, true, -20, false, 2320},
      {"legal -s -20 limited", 200, 1, true, -20, false, 2772},
      {"fax standard letter", 200, 0, false, 0, true, 1084},
      {"-s far below the page", 200, 0, true, -3000, false, 1},
  };
  for (const Case& c : cases) {
    for (int swap = 0; swap < 2; ++swap) {
      SCOPED_TRACE(std::string(c.name) + (swap ? " swap" : " flat"));
      gPool.Init();
      auto page = MakePage(c.dpi, swap == 1);
      ASSERT_FALSE(page->Failed());
      page->paperCode = c.paper;
      gSettings.flags0 = 0;
      if (c.shortPages) gSettings.flags0 |= Settings::shortPages;
      if (c.standard) gSettings.flags0 |= Settings::faxStandard;
      gSettings.shortPageRows = c.shortRows;
      ReadOut out = ReadPage(*page);
      EXPECT_EQ(out.result, 2);
      EXPECT_EQ(out.rows.size(), c.rows);
      // On an unmarked page each row must come back with length 0; ReadPage has already checked
      // that the bytes behind such a row are zeros.
      for (uint16_t length : out.lengths) ASSERT_EQ(length, 0);
      page.reset();
      gPool.Release();
    }
  }
}

TEST_F(PageImageTest, ShortPageEndsBelowLastMark) {
  for (int swap = 0; swap < 2; ++swap) {
    SCOPED_TRACE(swap);
    gPool.Init();
    auto page = MakePage(200, swap == 1);
    Mark(*page, 10, 999);
    gSettings.flags0 = Settings::shortPages;
    gSettings.shortPageRows = 16;
    ReadOut out = ReadPage(*page);
    ASSERT_EQ(out.rows.size(), 999u + 1 + 16);
    EXPECT_EQ(out.lengths[999], page->rowBytes);
    // Column 10 is in byte 10 / 8 = 1, at bit 0x80 >> 2 = 0x20.
    EXPECT_EQ(out.rows[999][1], 0x20);
    // A mark below the Letter length extends the page in both models.
    Mark(*page, 10, 2600);
    out = ReadPage(*page);
    EXPECT_EQ(out.rows.size(), 2600u + 1 + 16);
    page.reset();
    gPool.Release();
  }
}

// In fax standard mode output row n stands for page rows 2n and 2n + 1, so row 11 belongs to
// output row 5 and row 20 to output row 10. The same page is read twice with different flags,
// which shows that the mode is picked up at each read-out and that dropping a row leaves the image
// intact.
TEST_F(PageImageTest, FaxStandardDropsOrMergesOddRows) {
  for (int swap = 0; swap < 2; ++swap) {
    SCOPED_TRACE(swap);
    gPool.Init();
    auto page = MakePage(200, swap == 1);
    Mark(*page, 0, 11);   // odd row only
    Mark(*page, 16, 20);  // even row
    gSettings.flags0 = Settings::faxStandard;
    ReadOut plain = ReadPage(*page);
    ASSERT_EQ(plain.rows.size(), 1084u);
    EXPECT_EQ(plain.lengths[5], 0);  // row 11 dropped
    EXPECT_EQ(plain.rows[10][2], 0x80);
    gSettings.flags0 = Settings::faxStandard | Settings::faxStandardOr;
    ReadOut merged = ReadPage(*page);
    EXPECT_EQ(merged.lengths[5], page->rowBytes);  // rows 10 | 11
    EXPECT_EQ(merged.rows[5][0], 0x80);
    EXPECT_EQ(merged.rows[10][2], 0x80);
    page.reset();
    gPool.Release();
  }
}

// Two neighbouring frames are resident at a time, and currentFrame is the upper one. Frame 17 has
// no successor, so asking for it from afar loads 16 and 17 and leaves currentFrame at 16.
TEST_F(PageImageTest, FarJumpToLastFrameLoadsLastPair) {
  auto page = MakePage(200, true);
  ASSERT_FALSE(page->Failed());
  Mark(*page, 1, 5);
  Mark(*page, 2, 2771);  // frame 17
  EXPECT_EQ(page->currentFrame, 16);
  EXPECT_TRUE(page->FrameWritten(0));  // frame 0 was dirty and went to disk
  // Frame 1 was resident beside frame 0 but carried no mark, so it was replaced without being
  // written.
  EXPECT_FALSE(page->FrameWritten(1));
  // One step up reuses the resident neighbour.
  Mark(*page, 3, 154 * 15);
  EXPECT_EQ(page->currentFrame, 15);
  // The step up to frames 15 and 16 pushed frame 17 out, so this mark has to come back from the
  // swap file.
  EXPECT_TRUE(Pixel(*page, 2, 2771));  // one step down
  EXPECT_EQ(page->currentFrame, 16);
  EXPECT_TRUE(Pixel(*page, 3, 154 * 15));
  EXPECT_TRUE(Pixel(*page, 1, 5));
  EXPECT_EQ(page->currentFrame, 0);
  // Row 308 opens frame 2. Coming from frames 0 and 1 the pair moves down by one, giving
  // currentFrame 1, and a frame that was never written must read as white.
  EXPECT_FALSE(Pixel(*page, 0, 154 * 2));
  EXPECT_EQ(page->currentFrame, 1);
  EXPECT_TRUE(Pixel(*page, 1, 5));
  EXPECT_EQ(page->currentFrame, 0);
  EXPECT_TRUE(Pixel(*page, 2, 2771));
  EXPECT_EQ(GetExitCode(), 0);
}

TEST_F(PageImageTest, NewPageClearsOnlyAMarkedPage) {
  for (int swap = 0; swap < 2; ++swap) {
    SCOPED_TRACE(swap);
    gPool.Init();
    auto page = MakePage(200, swap == 1);
    Mark(*page, 100, 2000);
    EXPECT_TRUE(page->IsMarked());
    page->NewPage(1);  // end of job: image stays, cursor stays
    EXPECT_FALSE(page->IsMarked());
    // Y is checked before Pixel is called, because Pixel sets the cursor itself and would hide a
    // change.
    EXPECT_EQ(page->Y, 2000 * page->unitsPerDot);
    EXPECT_TRUE(Pixel(*page, 100, 2000));
    // The dot is still in the image at this point although IsMarked is false, so the check on the
    // pixel below proves that this call removed it.
    page->NewPage(0);
    EXPECT_FALSE(page->IsMarked());
    EXPECT_FALSE(Pixel(*page, 100, 2000));
    page->NewPage(0);
    ReadOut out = ReadPage(*page);
    for (uint16_t length : out.lengths) ASSERT_EQ(length, 0);
    page.reset();
    gPool.Release();
  }
}

// Rows that lie on memory no one has touched read as white without being
// brought in, and the next page's clearing leaves that memory alone; a row
// whose ink lies on the second of the two memory pages it spans is read.
TEST_F(PageImageTest, RowsOnUntouchedMemoryAreWhiteAndStayUntouched) {
  for (bool standard : {false, true}) {
    SCOPED_TRACE(standard);
    gPool.Init();
    auto page = MakePage(200, false);
    ASSERT_TRUE(page->IsFlat());
    const size_t memoryPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t image = reinterpret_cast<uintptr_t>(page->flatImage);
    // The first even row past row 100 that starts on one memory page and
    // ends on the next.
    int32_t split = 100;
    // Works on addresses only. The search wants an even row so that, in fax standard mode, output
    // row r maps back to page row 2 * r without losing the odd bit.
    auto rowAt = [&](int32_t r) { return image + static_cast<uintptr_t>(r) * page->rowBytes; };
    while ((rowAt(split) / memoryPage == (rowAt(split) + page->rowBytes - 1) / memoryPage) || split % 2 != 0) ++split;
    // The last column puts the ink in the last byte of the row, which lies on the second memory
    // page; a test of the first page alone would miss it.
    Mark(*page, page->pageWidth - 1, split);
    Mark(*page, 0, 2000);
    if (standard) gSettings.flags0 = Settings::faxStandard | Settings::faxStandardOr;
    platform::TouchedPages memory;
    ASSERT_EQ(page->StartReadOut(), 1);
    std::vector<int32_t> black;
    for (int32_t r = 0;; ++r) {
      const uint8_t* row = nullptr;
      uint16_t length = 0;
      const int result = page->NextRow(row, length);
      if (result != 1) break;
      // A non-zero length does not prove ink, so the bytes are searched too. White rows are ruled
      // out by their length first and are not read here.
      if (length != 0 && std::any_of(row, row + length, [](uint8_t b) { return b != 0; }))
        black.push_back(standard ? 2 * r : r);
    }
    EXPECT_EQ(black, (std::vector<int32_t>{split, 2000}));
    // The rows between the two marks were taken as white, not read.
    const uint8_t* middle = page->flatImage + static_cast<size_t>(1000) * page->rowBytes;
    // A skip returns from the whole test, so the fax standard pass is not run either; TearDown
    // then restores the settings changed above. The row checks before this point have already
    // counted.
    if (!memory.Survey(page->flatImage, page->pageBytes)) GTEST_SKIP() << "the system does not tell";
    platform::TouchedPages::Stretch stretches[16];
    const size_t n = memory.UntouchedStretches(stretches, 16);
    // Compares addresses against half-open stretches without reading through the pointer, since a
    // read could itself touch the memory being surveyed.
    auto untouched = [&](const uint8_t* p) {
      for (size_t k = 0; k < n; ++k)
        if (p >= stretches[k].from && p < stretches[k].to) return true;
      return false;
    };
    EXPECT_TRUE(untouched(middle));
    // The next page clears the marks and leaves the untouched memory out.
    page->NewPage(0);
    Mark(*page, 5, 10);
    EXPECT_FALSE(Pixel(*page, page->pageWidth - 1, split));
    EXPECT_FALSE(Pixel(*page, 0, 2000));
    // The first survey succeeded, so a failure here is an error and no longer a reason to skip.
    ASSERT_TRUE(memory.Survey(page->flatImage, page->pageBytes));
    const size_t after = memory.UntouchedStretches(stretches, 16);
    EXPECT_GT(after, 0u);
    EXPECT_TRUE(untouched(middle));
    // Later pages, past the ones whose image is surveyed, each read out only
    // their own mark.
    for (int32_t next = 0; next < 7; ++next) {
      SCOPED_TRACE(next);
      page->NewPage(0);
      const int32_t row = 200 + 250 * next;
      Mark(*page, 7, row);
      ASSERT_EQ(page->StartReadOut(), 1);
      std::vector<int32_t> rows;
      for (int32_t r = 0;; ++r) {
        const uint8_t* bytes = nullptr;
        uint16_t length = 0;
        if (page->NextRow(bytes, length) != 1) break;
        if (length != 0 && std::any_of(bytes, bytes + length, [](uint8_t b) { return b != 0; }))
          rows.push_back(standard ? 2 * r : r);
      }
      EXPECT_EQ(rows, std::vector<int32_t>{standard ? row & ~1 : row});
    }
    gSettings.flags0 = 0;
    page.reset();
    gPool.Release();
  }
}

// The pad is allocated before the page, so freeing it opens a gap that Defragment closes by moving
// the image. Each pointer into the image, including the read position ten rows in, must follow the
// move; pointers handed out earlier are stale afterwards.
TEST_F(PageImageTest, FlatImageSurvivesDefragmentation) {
  uint8_t* pad;
  {
    MovableScope movable;
    pad = static_cast<uint8_t*>(gPool.Alloc(4000));
  }
  ASSERT_NE(pad, nullptr);
  auto page = MakePage(200, false);
  ASSERT_TRUE(page->IsFlat());
  Mark(*page, 9, 1234);
  uint8_t* before = page->flatImage;
  ASSERT_EQ(page->StartReadOut(), 1);
  const uint8_t* row;
  uint16_t length;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(page->NextRow(row, length), 1);
  gPool.Free(pad, 4000);
  ASSERT_TRUE(gPool.Defragment());
  EXPECT_NE(page->flatImage, before);
  EXPECT_EQ(page->frameA, page->flatImage);
  EXPECT_EQ(page->readPtr, page->flatImage + 10 * page->rowBytes);
  EXPECT_TRUE(Pixel(*page, 9, 1234));
}

TEST_F(PageImageTest, SwapFramesSurviveDefragmentation) {
  uint8_t* pad;
  {
    MovableScope movable;
    pad = static_cast<uint8_t*>(gPool.Alloc(4000));
  }
  auto page = MakePage(200, true);
  ASSERT_FALSE(page->IsFlat());
  Mark(*page, 9, 200);
  gPool.Free(pad, 4000);
  ASSERT_TRUE(gPool.Defragment());
  EXPECT_EQ(page->frameB, page->frameA + page->frameBytes);
  // The address the pool keeps for the handle must agree with frameA, otherwise page and pool
  // would disagree about where the frames are.
  EXPECT_EQ(static_cast<void*>(page->frameA), gPool.BlockOf(gPool.HandleOf(page->frameA)));
  EXPECT_TRUE(Pixel(*page, 9, 200));
}

TEST_F(PageImageTest, FlatModelRefusesSwapOperations) {
  auto page = MakePage(200, false);
  // Sixteen bytes are far less than a frame, so these calls are only possible because the flat
  // model refuses them before moving data.
  uint8_t buffer[16];
  testing::internal::CaptureStdout();
  // The return values run opposite ways: a refused SwapFrame gives true, while refused WriteFrame
  // and ReadFrame give false.
  EXPECT_TRUE(page->SwapFrame(3));
  EXPECT_FALSE(page->WriteFrame(0, buffer));
  EXPECT_FALSE(page->ReadFrame(0, buffer));
  std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text,
            "\nERROR: SwapFrame() called during FLAT memory model."
            "\nERROR: Invalid request to Write Swap frame during FLAT/HUGE memory model."
            "\nERROR: Invalid request to Read Swap frame during FLAT/HUGE memory model.");
  EXPECT_EQ(GetExitCode(), 60);
}

// 50000 bytes are below the 64680 of a 200-dpi frame pair, so neither model fits. The constructor
// reports this through Failed() and the exit code, and the object can still be destroyed normally.
TEST_F(PageImageTest, FrameBufferAllocationFailure) {
  gPool.Init();
  gPool.freeBytes = 50000;  // too small even for the frame pair
  auto page = MakePage(200, false);
  EXPECT_TRUE(page->Failed());
  EXPECT_NE(consoleText.find("\nERROR: Allocating memory for Page swap frame buffer."), std::string::npos);
  EXPECT_EQ(GetExitCode(), 60);
  page.reset();
  EXPECT_FALSE(platform::Exists(dir->File("morvex.swp").c_str()));
}

TEST_F(PageImageTest, StartReadOutClearsScratchAndDropsGlyphCache) {
  // The counter is static so that the lambda can reach it without a capture. A static keeps its
  // value when the test is repeated in one process, hence the separate reset.
  static int invalidated = 0;
  invalidated = 0;
  gScratchGlyphInvalidate = [] { ++invalidated; };
  auto page = MakePage(200, false);
  // The non-zero fill makes the zero check at the end meaningful, since a buffer that was already
  // clear would pass without any clearing.
  std::memset(scratchBuffer, 0xEE, sizeof scratchBuffer);
  EXPECT_EQ(page->StartReadOut(), 1);
  // The hook is global and the fixture does not restore it, so it is removed before the checks
  // that could end the test early.
  gScratchGlyphInvalidate = nullptr;
  EXPECT_EQ(invalidated, 1);
  for (uint8_t b : scratchBuffer) ASSERT_EQ(b, 0);
}

}  // namespace
}  // namespace pagetest

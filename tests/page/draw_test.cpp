// The drawing primitives on a real Page, in both memory models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fonts/pattern_store.h"
#include "page/draw_context.h"
#include "page/page.h"
#include "page/page_fixture.h"
#include "pcl/pcl_state.h"

namespace pagetest {
namespace {

class DrawTest : public PageFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    ResetPclStateForTests();
    page = MakePage(200, GetParam());
    ASSERT_FALSE(page->Failed());
    gPage = page.get();
    u = page->unitsPerDot;
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    store.reset();
    gPatternStore = nullptr;
    page.reset();
    testing::internal::GetCapturedStdout();
    ResetPclStateForTests();
    PageFixture::TearDown();
  }
  void At(int32_t c, int32_t r) {
    page->X = c * u;
    page->Y = r * u;
  }
  void BuildStore() {
    std::strcpy(gSettings.patternPath, dir->path().c_str());
    testing::internal::CaptureStdout();
    store = std::make_unique<PatternStore>();
    testing::internal::GetCapturedStdout();
    gPatternStore = store.get();
  }
  // The black columns of page row r between c0 and c1 (exclusive), as a string.
  std::string Row(int32_t r, int32_t c0, int32_t c1) {
    std::string s;
    for (int32_t c = c0; c < c1; ++c) s += Pixel(*page, c, r) ? '#' : '.';
    return s;
  }
  int Count(int32_t c0, int32_t r0, int32_t c1, int32_t r1) {
    int n = 0;
    for (int32_t r = r0; r < r1; ++r)
      for (int32_t c = c0; c < c1; ++c) n += Pixel(*page, c, r);
    return n;
  }
  uint8_t Byte(int32_t c, int32_t r) {
    At(c, r);
    return *page->RowAddress();
  }

  std::unique_ptr<Page> page;
  std::unique_ptr<PatternStore> store;
  int32_t u = 0;
};

TEST_P(DrawTest, RectangleMasks) {
  At(3, 100);
  ASSERT_TRUE(page->FillRect(300, 2, Page::FILL_BLACK));
  EXPECT_EQ(page->X, 3 * u);  // the cursor stays
  for (int r = 100; r < 102; ++r) {
    EXPECT_EQ(Byte(0, r), 0x1F);
    for (int b = 1; b <= 36; ++b) EXPECT_EQ(Byte(8 * b, r), 0xFF) << b;
    EXPECT_EQ(Byte(8 * 37, r), 0xFE);
  }
  EXPECT_EQ(Count(0, 99, 400, 100) + Count(0, 102, 400, 103), 0);

  At(2, 200);
  ASSERT_TRUE(page->FillRect(3, 1, Page::FILL_BLACK));
  EXPECT_EQ(Byte(0, 200), 0x38);
  // White erases exactly the same bits.
  At(0, 100);
  ASSERT_TRUE(page->FillRect(8, 2, Page::FILL_BLACK));
  At(2, 100);
  ASSERT_TRUE(page->FillRect(3, 1, Page::FILL_WHITE));
  EXPECT_EQ(Byte(0, 100), 0xC7);
  EXPECT_EQ(Byte(0, 101), 0xFF);
}

TEST_P(DrawTest, ClippingAtTheEdges) {
  // Starting 10 dots left of the page with width 30: columns 0..19.
  page->X = -10 * u;
  page->Y = 50 * u;
  ASSERT_TRUE(page->FillRect(30, 1, Page::FILL_BLACK));
  EXPECT_EQ(Row(50, 0, 24), "####################....");
  // Wider than the page on both sides, and below the bottom: clipped, no overrun.
  page->X = -10 * u;
  page->Y = (page->pageRows - 2) * u;
  ASSERT_TRUE(page->FillRect(5000, 100, Page::FILL_BLACK));
  EXPECT_EQ(Count(0, page->pageRows - 2, page->pageWidth, page->pageRows), 2 * page->pageWidth);
  // Entirely off the page: nothing, silently.
  At(page->pageWidth + 5, 10);
  EXPECT_TRUE(page->FillRect(10, 10, Page::FILL_BLACK));
  page->X = 10 * u;
  page->Y = -50 * u;
  EXPECT_TRUE(page->FillRect(10, 10, Page::FILL_BLACK));
  EXPECT_EQ(Count(0, 0, page->pageWidth, 20), 0);
}

TEST_P(DrawTest, PrintDirections) {
  // Direction 1: width 100, height 20 covers 20 columns and the 100 rows above.
  page->SetDirection(1);
  At(400, 1000);
  ASSERT_TRUE(page->FillRect(100, 20, Page::FILL_BLACK));
  page->SetDirection(0);
  EXPECT_EQ(Count(400, 900, 420, 1000), 2000);
  EXPECT_EQ(Count(390, 890, 430, 1010), 2000);

  // Direction 2: leftwards and upwards, ending one dot before the cursor.
  page->SetDirection(2);
  At(600, 1500);
  ASSERT_TRUE(page->FillRect(10, 3, Page::FILL_BLACK));
  page->SetDirection(0);
  EXPECT_EQ(Count(590, 1497, 600, 1500), 30);
  EXPECT_EQ(Count(580, 1490, 610, 1510), 30);

  // Cross-hatch 1 (horizontal lines) is drawn with the vertical hatch when
  // the direction is turned a quarter.
  BuildStore();
  page->SetDirection(3);
  At(800, 800);
  ASSERT_TRUE(page->FillRect(16, 16, Page::FILL_HATCH1));
  page->SetDirection(0);
  // Vertical hatch: one column in every 8, the fourth bit of each byte.
  EXPECT_EQ(Row(810, 784, 800), "....#.......#...");
  EXPECT_EQ(Row(812, 784, 800), "....#.......#...");
}

TEST_P(DrawTest, PatternsTileFromTheReferencePoint) {
  BuildStore();
  gPcl.patternRefX = 0;
  gPcl.patternRefY = 101;
  // Shading level 1 (rows 80 00 00 08 00 00): pattern row 0 at the reference
  // row 101, so row 100 is pattern row 5 and row 104 pattern row 3.
  At(0, 100);
  ASSERT_TRUE(page->FillRect(16, 7, 3));
  EXPECT_EQ(Row(100, 0, 16), "................");
  EXPECT_EQ(Row(101, 0, 16), "#.......#.......");
  EXPECT_EQ(Row(104, 0, 16), "....#.......#...");
  EXPECT_EQ(Row(106, 0, 16), "................");
  EXPECT_EQ(Count(0, 100, 16, 107), 4);

  // Blank pattern rows consume page rows and leave the page alone.
  At(100, 300);
  Mark(*page, 101, 302);
  At(96, 300);
  ASSERT_TRUE(page->FillRect(8, 8, 10));  // hatch 1: only pattern row 4 black
  EXPECT_EQ(Count(96, 290, 104, 320), 9);
  EXPECT_TRUE(Pixel(*page, 101, 302));

  // A wide pattern (shading 7, 24 bits) starts at the byte of its tile.
  gPcl.patternRefX = 0;
  gPcl.patternRefY = 0;
  At(8, 2000);
  ASSERT_TRUE(page->FillRect(8, 2, 9));
  EXPECT_EQ(Byte(8, 2000), 0xFF);
  EXPECT_EQ(Byte(8, 2001), 0x6D);  // column byte 1 of row 1 (DB 6D B6)
}

// Random rectangles of every fill kind, over each other, against a model
// of the page: white and black set every dot, a pattern ORs its tile laid
// from the reference point (across from the reference column's byte), a
// cross hatch the tiles of its two hatches, and an opaque fill clears the
// rectangle first. Patterns with blank rows, wider than a byte and one byte
// wide; rectangles from one dot to many bytes across. In the swap model
// some rectangles cross frames and are filled a row at a time.
TEST_P(DrawTest, FillsMatchTheTiledPatterns) {
  BuildStore();
  // A user pattern 24 dots wide and 6 rows high, rows 1, 2 and 5 blank.
  const uint8_t tile[18] = {0x81, 0x42, 0x24, 0, 0, 0, 0, 0, 0, 0xF0, 0x0F, 0x55, 0xC3, 0x3C, 0xAA, 0, 0, 0};
  std::memcpy(store->DownloadBuffer(sizeof tile), tile, sizeof tile);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(store->Define(91, PatternHeader{24, 6, 200, 200}));
  testing::internal::GetCapturedStdout();

  constexpr int32_t kW = 400, kH = 700;
  std::vector<uint8_t> model(kW * kH, 0);
  uint32_t seed = 77;
  auto next = [&](int32_t lo, int32_t hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
  };
  const int kinds[] = {Page::FILL_WHITE, Page::FILL_BLACK, Page::FILL_USER, 3, 5, 7, 9, 10, 11, 12, 13, 14, 15};
  struct Tile {
    const uint8_t* bits;
    uint32_t bytes, rows;
  };
  for (int k = 0; k < 400; ++k) {
    const int kind = kinds[next(0, 12)];
    const bool opaque = next(0, 2) == 0;
    const int32_t x = next(0, 300), y = next(0, 600);
    const int32_t w = next(1, kW - x), h = next(1, std::min(kH - y, 90));
    gPcl.patternRefX = static_cast<int16_t>(next(-50, 500));
    gPcl.patternRefY = static_cast<int16_t>(next(-50, 800));
    gPcl.patternId = 91;
    // The tiles the model lays: the store's patterns for the kind.
    std::vector<Tile> tiles;
    if (kind != Page::FILL_WHITE && kind != Page::FILL_BLACK) {
      const bool cross = kind == 14 || kind == 15;
      const int parts[2][2] = {{10, 11}, {12, 13}};
      for (int part = 0; part < (cross ? 2 : 1); ++part) {
        ASSERT_TRUE(store->Get(FillPatternId(cross ? parts[kind - 14][part] : kind)));
        tiles.push_back({store->CurrentBits(), store->Current()->width / 8u, store->Current()->height});
        ASSERT_GT(tiles.back().bytes, 0u);
      }
    }
    At(x, y);
    ASSERT_TRUE(page->FillRect(w, h, kind, opaque));
    const int32_t originByte = (gPcl.patternRefX - (gPcl.patternRefX & 7)) / 8;
    for (int32_t r = y; r < y + h; ++r) {
      for (int32_t c = x; c < x + w; ++c) {
        uint8_t& dot = model[static_cast<size_t>(r) * kW + static_cast<size_t>(c)];
        if (tiles.empty()) {
          dot = kind == Page::FILL_BLACK;
          continue;
        }
        if (opaque) dot = 0;
        for (const Tile& t : tiles) {
          const auto mod = [](int32_t a, uint32_t m) { return static_cast<uint32_t>(((a % int32_t(m)) + int32_t(m)) % int32_t(m)); };
          const uint32_t row = mod(r - gPcl.patternRefY, t.rows);
          const uint32_t col = t.bytes == 1 ? 0 : mod(c / 8 - originByte, t.bytes);
          if ((t.bits[row * t.bytes + col] >> (7 - c % 8)) & 1) dot = 1;
        }
      }
    }
  }
  int wrong = 0;
  for (int32_t r = 0; r < kH; ++r)
    for (int32_t c = 0; c < kW; ++c) wrong += Pixel(*page, c, r) != (model[static_cast<size_t>(r) * kW + c] != 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(std::count(model.begin(), model.end(), 1), kW * kH / 10);
}

TEST_P(DrawTest, UndeliverablePatternsFillBlack) {
  gPcl.patternId = 77;
  At(0, 10);
  ASSERT_TRUE(page->FillRect(8, 1, Page::FILL_USER));  // no store at all
  EXPECT_EQ(Byte(0, 10), 0xFF);
  BuildStore();
  At(0, 11);
  ASSERT_TRUE(page->FillRect(8, 1, Page::FILL_USER));  // not in the store
  EXPECT_EQ(Byte(0, 11), 0xFF);
  // A user pattern defined and used.
  uint8_t* buf = store->DownloadBuffer(2);
  buf[0] = 0xF0;
  buf[1] = 0x0F;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(store->Define(77, PatternHeader{8, 2, 200, 200}));
  testing::internal::GetCapturedStdout();
  gPcl.patternRefY = 0;
  At(0, 20);
  ASSERT_TRUE(page->FillRect(8, 2, Page::FILL_USER));
  EXPECT_EQ(Byte(0, 20), 0xF0);
  EXPECT_EQ(Byte(0, 21), 0x0F);
  // Cross-hatch 5 is hatches 1 and 2 together.
  At(0, 400);
  gPcl.patternRefY = 400;
  ASSERT_TRUE(page->FillRect(8, 8, 14));
  EXPECT_EQ(Byte(0, 404), 0xFF);
  EXPECT_EQ(Byte(0, 401), 0x08);
}

TEST_P(DrawTest, RasterRows) {
  std::vector<uint8_t> row(300, 0xFF);
  At(1600, 10);
  ASSERT_TRUE(page->PutRaster(row.data(), 300));
  EXPECT_EQ(Count(1600, 10, 1680, 11), 80);
  At(2000, 12);
  ASSERT_TRUE(page->PutRaster(row.data(), 300));
  EXPECT_EQ(Count(0, 12, 1680, 13), 0);

  // Unaligned: the bits straddle bytes, white source bits clear nothing.
  Mark(*page, 22, 30);
  uint8_t data[2] = {0xA5, 0x01};
  At(13, 30);
  ASSERT_TRUE(page->PutRaster(data, 2));
  EXPECT_EQ(Row(30, 13, 29), "#.#..#.#.#.....#");

  // Direction 2: mirrored, ending just left of the cursor.
  page->SetDirection(2);
  uint8_t mirrored[2] = {0xA5, 0x01};
  EXPECT_TRUE(page->MirrorRow(mirrored, 2));
  EXPECT_EQ(mirrored[0], 0x80);
  EXPECT_EQ(mirrored[1], 0xA5);
  At(100, 40);
  ASSERT_TRUE(page->PutRaster(mirrored, 2));
  page->SetDirection(0);
  EXPECT_FALSE(page->MirrorRow(mirrored, 2));
  EXPECT_EQ(Row(40, 84, 100), "#.......#.#..#.#");

  // Direction 1: upwards from the cursor row.
  page->SetDirection(1);
  uint8_t up[1] = {0xC1};
  At(500, 100);
  ASSERT_TRUE(page->PutRaster(up, 1));
  page->SetDirection(0);
  std::string column;
  for (int r = 100; r > 92; --r) column += Pixel(*page, 500, r) ? '#' : '.';
  EXPECT_EQ(column, "##.....#");

  // Longer rows turned a quarter either way over a marked background: pixel
  // i lands i rows up from the cursor row (1), or i rows up from the row
  // bits below it (3); white bits clear nothing.
  const uint8_t turned[5] = {0x80, 0x00, 0x5A, 0xFF, 0x03};
  for (uint8_t d : {1, 3}) {
    const int32_t x = d == 1 ? 700 : 900, y = 300;
    Mark(*page, x, y - 18);
    page->SetDirection(d);
    At(x, y);
    ASSERT_TRUE(page->PutRaster(turned, 5));
    page->SetDirection(0);
    const int32_t first = d == 1 ? y : y + 40;
    for (int32_t i = 0; i < 40; ++i) {
      const bool black = (turned[i / 8] & (0x80 >> (i % 8))) != 0 || first - i == y - 18;
      EXPECT_EQ(Pixel(*page, x, first - i), black) << "direction " << int{d} << " pixel " << i;
    }
    EXPECT_FALSE(Pixel(*page, x, first + 1));
    EXPECT_FALSE(Pixel(*page, x, first - 40));
  }
}

// Turned raster rows in consecutive columns (a landscape raster graphic),
// of different lengths and across a column byte, are on the page before
// whatever comes next: a white rectangle over some of them erases their
// pixels there, and the read-out has every other pixel of them.
TEST_P(DrawTest, TurnedRasterRowsComeBeforeWhatFollows) {
  const uint8_t rows[3][4] = {{0xFF, 0xFF, 0xFF, 0xFF}, {0xF0, 0x0F}, {0x81, 0x00, 0x00, 0x01}};
  const int32_t y = 500;
  auto bit = [&](int32_t r, int32_t i) { return i < 32 && (rows[r][i / 8] & (0x80 >> (i % 8))) != 0; };
  page->SetDirection(1);
  for (int32_t c = 0; c < 12; ++c) {
    At(604 + c, y);
    ASSERT_TRUE(page->PutRaster(rows[c % 3], c % 3 == 1 ? 2 : 4));
  }
  page->SetDirection(0);
  At(606, y - 20);
  ASSERT_TRUE(page->FillRect(4, 8, Page::FILL_WHITE));
  // Rows that nothing follows but the read-out.
  page->SetDirection(1);
  At(620, y);
  ASSERT_TRUE(page->PutRaster(rows[0], 4));
  At(621, y);
  ASSERT_TRUE(page->PutRaster(rows[2], 4));
  page->SetDirection(0);
  ReadOut out = ReadPage(*page);
  ASSERT_EQ(out.result, 2);
  for (int32_t i = 0; i < 32; ++i) {
    EXPECT_NE(out.rows[y - i][620 / 8] & 0x08, 0) << "pixel " << i;
    EXPECT_EQ((out.rows[y - i][621 / 8] & 0x04) != 0, bit(2, i)) << "pixel " << i;
  }
  for (int32_t c = 0; c < 12; ++c) {
    for (int32_t i = 0; i < 34; ++i) {
      const int32_t row = y - i, column = 604 + c;
      const bool erased = column >= 606 && column < 610 && row >= y - 20 && row < y - 12;
      const bool black = bit(c % 3, i) && (c % 3 != 1 || i < 16) && !erased;
      EXPECT_EQ((out.rows[row][column / 8] & (0x80 >> (column % 8))) != 0, black) << "column " << column << " pixel " << i;
    }
  }
}

// Turned raster rows as landscape graphics give them, in columns that rise
// or fall one at a time, repeat (a raster reduced across), jump or turn
// back, some of them longer or shorter than the rest, across more column
// bytes than are held at once and up to the page's right edge, ORed over a
// marked background: each page pixel is its old value or a row pixel on it.
TEST_P(DrawTest, TurnedRasterRowsMatchThePixelMap) {
  uint32_t seed = 11;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const int32_t width = page->pageWidth;
  for (int32_t trial = 0; trial < 40; ++trial) {
    const uint8_t d = trial % 2 == 0 ? 1 : 3;
    const int32_t y = 60 + 52 * trial;  // a band of its own: rows of up to 40 pixels
    const int32_t rising = trial % 4 < 2 ? 1 : -1;
    int32_t column = trial % 5 == 4 ? (rising > 0 ? width - 70 : width - 3) : 200 + static_cast<int32_t>(next(900));
    const uint32_t base = 1 + next(4);
    const int32_t rows = 1 + static_cast<int32_t>(next(120));
    const int32_t c0 = std::max(column - 130, 0), c1 = std::min(column + 130, width);
    for (int32_t r = y - 46; r < y + 46; ++r)
      for (int32_t c = c0 + r % 5; c < c1; c += 5) Mark(*page, c, r);
    std::vector<std::vector<bool>> expect(92, std::vector<bool>(c1 - c0));
    for (int32_t r = 0; r < 92; ++r)
      for (int32_t c = c0; c < c1; ++c) expect[r][c - c0] = Pixel(*page, c, y - 46 + r);
    page->SetDirection(d);
    for (int32_t i = 0; i < rows && column >= c0 && column < c1; ++i) {
      const uint32_t n = next(5) == 0 ? 1 + next(5) : base;
      uint8_t data[5];
      for (uint32_t k = 0; k < n; ++k) data[k] = static_cast<uint8_t>(next(256));
      At(column, y);
      ASSERT_TRUE(page->PutRaster(data, static_cast<uint16_t>(n)));
      // Pixel i goes i rows up from the cursor row (1) or from the row below
      // the row's bits (3).
      const int32_t first = d == 1 ? y : y + static_cast<int32_t>(8 * n);
      for (uint32_t b = 0; b < 8 * n; ++b)
        if (data[b / 8] & (0x80 >> (b % 8))) expect[first - static_cast<int32_t>(b) - (y - 46)][column - c0] = true;
      const uint32_t move = next(10);
      column += move < 6 ? rising : move < 8 ? 0 : move < 9 ? static_cast<int32_t>(next(12)) - 6 : -rising;
    }
    page->SetDirection(0);
    for (int32_t r = 0; r < 92; ++r)
      for (int32_t c = c0; c < c1; ++c)
        ASSERT_EQ(Pixel(*page, c, y - 46 + r), expect[r][c - c0]) << "trial " << trial << " column " << c << " row " << y - 46 + r;
  }
}

// Turned rows of every length up to three blocks of eight bytes, in the
// columns of landscape graphics, come out the same when the blocks are
// turned eight bytes at a time as when each byte's block is turned alone:
// the same rows drawn into two bands of the page, one by each path.
TEST_P(DrawTest, LongTurnedRowsTurnEightBytesAtATimeAsOneByOne) {
  const bool vector = UseVectorTurnedRows(true);
  if (!vector) GTEST_SKIP() << "no vector path on this processor";
  for (const uint8_t d : {uint8_t{1}, uint8_t{3}}) {
    for (int pass = 0; pass < 2; ++pass) {
      UseVectorTurnedRows(pass == 0);
      uint32_t seed = 5u + d;
      auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
      };
      const int32_t y = 250 + 500 * pass;
      int32_t column = 300;
      page->SetDirection(d);
      for (int32_t i = 0; i < 150; ++i) {
        const uint32_t n = 1 + next(24);
        uint8_t data[24];
        for (uint32_t k = 0; k < n; ++k) data[k] = next(3) == 0 ? 0 : static_cast<uint8_t>(next(256));
        At(column, y);
        ASSERT_TRUE(page->PutRaster(data, static_cast<uint16_t>(n)));
        const uint32_t move = next(10);
        column += move < 7 ? 1 : move < 8 ? 0 : move < 9 ? 9 : -1;
      }
      page->SetDirection(0);
    }
    for (int32_t r = 0; r < 400; ++r)
      for (int32_t c = 250; c < 600; ++c)
        ASSERT_EQ(Pixel(*page, c, 50 + r), Pixel(*page, c, 550 + r)) << "direction " << int{d} << " column " << c
                                                                       << " row " << 50 + r;
  }
  UseVectorTurnedRows(true);
}

// Raster rows of every length up to five words and around the 64-byte
// blocks of the wide path at every bit offset, starting on the page and left
// of it and reaching its right edge, with white words, black words and runs
// that cross words, ORed over a marked background, by both the wide and the
// word path, and entered with the cursor already in dots: each page pixel is
// its old value or the source pixel under it.
TEST_P(DrawTest, RasterRowsAtEveryOffsetMatchThePixelRule) {
  std::vector<uint8_t> src(200);
  uint32_t seed = 7;
  for (size_t i = 0; i < src.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    src[i] = static_cast<uint8_t>(seed >> 16);
  }
  std::memset(src.data() + 8, 0, 8);     // a white word
  std::memset(src.data() + 16, 0xFF, 9);  // a black word and one byte more
  std::memset(src.data() + 64, 0, 70);   // a white vector block
  const int32_t width = page->pageWidth;
  const bool wide = UseWideRasterOr(true);
  int32_t r = 200;
  for (int way = 0; way < 3; ++way) {
    // The wide path, the word path, and the wide path entered with the
    // cursor already in dots.
    const bool useWide = way != 1;
    const bool inDots = way == 2;
    if (useWide && !wide) continue;
    UseWideRasterOr(useWide);
    for (int32_t n : {1, 7, 8, 9, 15, 16, 17, 24, 33, 41, 63, 64, 65, 127, 128, 129, 200}) {
      for (int32_t first : {96, -45, -13, -8 * n + 3, width - 8 * n - 3}) {
        for (int32_t x = first; x < first + 8; ++x, r = r + 1 < page->pageRows ? r + 1 : 200) {
          for (int32_t c = 0; c < width; c += 3) Mark(*page, c, r);
          std::vector<bool> expect(width);
          for (int32_t c = 0; c < width; ++c) expect[c] = Pixel(*page, c, r);
          // A row longer than the room left of the page's right edge loses
          // the source bytes that do not fit whole.
          const int32_t kept = 8 * n > width - x ? (width - x) / 8 : n;
          for (int32_t i = 0; i < 8 * kept; ++i)
            if (x + i >= 0 && (src[i / 8] & (0x80 >> (i % 8)))) expect[x + i] = true;
          At(x, r);
          if (inDots)
            ASSERT_TRUE(page->PutRasterUpright(src.data(), static_cast<uint16_t>(n), x, r));
          else
            ASSERT_TRUE(page->PutRaster(src.data(), static_cast<uint16_t>(n)));
          for (int32_t c = 0; c < width; ++c)
            ASSERT_EQ(Pixel(*page, c, r), expect[c]) << "n=" << n << " x=" << x << " c=" << c << " way " << way;
        }
      }
    }
  }
  UseWideRasterOr(true);
}

Glyph MakeGlyph(const std::vector<uint8_t>& bits, uint16_t widthBytes, uint16_t rows) {
  Glyph g;
  g.bits = bits.data();
  g.widthBytes = widthBytes;
  g.rows = rows;
  g.escapement = Fraction{10 * 180, 180};
  return g;
}

// Black glyphs one to nine bytes wide (each width its own row worker up to
// seven) at every bit offset, drawn over a marked background: each page pixel
// is its old value or the glyph pixel on it, and nothing right of the glyph
// changes. Near the left edge and flush with the right one, where fewer than
// eight bytes of the row are left.
TEST_P(DrawTest, GlyphsAtEveryOffsetMatchThePixelRule) {
  page->currentEnv.rightMargin = page->defaultEnv.rightMargin = page->pageWidth;
  std::vector<uint8_t> bits = {0x81, 0xFF, 0x3C, 0x00, 0xA5, 0x7E, 0xFF, 0x01, 0x80, 0xC3, 0x5A, 0xE7,
                               0x01, 0x80, 0xFF, 0x00, 0x3C, 0xC3, 0x7E, 0x81, 0xE7, 0x5A, 0x00, 0xFF,
                               0x10, 0x08, 0xF0, 0x0F, 0x55, 0xAA};
  int32_t top = 600;
  for (uint16_t widthBytes = 1; widthBytes <= 9; ++widthBytes) {
    const uint16_t rows = static_cast<uint16_t>(bits.size() / widthBytes);
    Glyph g = MakeGlyph(bits, widthBytes, rows);
    for (int32_t first : {40, page->pageWidth - 8 * widthBytes - 7}) {
      const int32_t c0 = first - 10, c1 = std::min<int32_t>(first + 90, page->pageWidth);
      for (int32_t x = first; x < first + 8; ++x, top += rows + 2) {
        for (int32_t r = top; r < top + rows; ++r)
          for (int32_t c = c0; c < c1; c += 5) Mark(*page, c, r);
        std::vector<std::string> expect;
        for (int32_t r = 0; r < rows; ++r) {
          std::string row = Row(top + r, c0, c1);
          for (int32_t i = 0; i < 8 * widthBytes; ++i)
            if (bits[r * widthBytes + i / 8] & (0x80 >> (i % 8))) row[x - c0 + i] = '#';
          expect.push_back(row);
        }
        At(x, top);
        ASSERT_TRUE(page->PutChar(g));
        for (int32_t r = 0; r < rows; ++r)
          ASSERT_EQ(Row(top + r, c0, c1), expect[r]) << "width " << widthBytes << " x " << x << " row " << r;
      }
    }
  }
}

// A new page starts white however its first character is drawn: the last
// page's marks are gone from the read-out and the new character is there.
TEST_P(DrawTest, FirstCharacterOfANewPageLandsOnAWhitePage) {
  page->currentEnv.rightMargin = page->defaultEnv.rightMargin = page->pageWidth;
  std::vector<uint8_t> bits = {0xFF, 0xFF, 0xFF, 0xFF};
  Glyph g = MakeGlyph(bits, 1, 4);
  At(104, 50);
  ASSERT_TRUE(page->PutChar(g));
  page->NewPage(0);
  At(304, 80);
  ASSERT_TRUE(page->PutChar(g));
  ReadOut out = ReadPage(*page);
  ASSERT_EQ(out.result, 2);
  for (size_t r = 0; r < out.rows.size(); ++r) {
    const bool glyphRow = r >= 80 && r < 84;
    for (size_t b = 0; b < out.rows[r].size(); ++b)
      ASSERT_EQ(out.rows[r][b], glyphRow && b == 304 / 8 ? 0xFF : 0x00) << "row " << r << " byte " << b;
  }
}

TEST_P(DrawTest, Characters) {
  page->currentEnv.rightMargin = page->defaultEnv.rightMargin = page->pageWidth;
  std::vector<uint8_t> bits = {0x18, 0x3C, 0x7E, 0xFF};
  Glyph g = MakeGlyph(bits, 1, 4);
  g.topOffset = 4;
  At(101, 50);
  ASSERT_TRUE(page->PutChar(g));
  EXPECT_EQ(page->X, 111 * u);
  EXPECT_EQ(Row(46, 101, 109), "...##...");
  EXPECT_EQ(Row(49, 101, 109), "########");
  EXPECT_EQ(Count(90, 40, 120, 60), 2 + 4 + 6 + 8);

  // White on a transparent ground leaves no mark.
  gPcl.currentPattern = 1;
  At(200, 50);
  ASSERT_TRUE(page->PutChar(g));
  EXPECT_EQ(page->X, 210 * u);
  EXPECT_EQ(Count(190, 40, 220, 60), 0);
  gPcl.currentPattern = 0;

  // Overlapping the left edge and the top: only what is on the page.
  page->X = -4 * u;
  page->Y = 2 * u;
  ASSERT_TRUE(page->PutChar(g));
  EXPECT_EQ(Row(0, 0, 8), "###.....");
  EXPECT_EQ(Row(1, 0, 8), "####....");
  EXPECT_EQ(Row(2, 0, 8), "........");

  // Box drawing: PC-8 character 179 at 200 dpi gets one more row; 196 not.
  std::vector<uint8_t> bar = {0x18, 0x18};
  Glyph box = MakeGlyph(bar, 1, 2);
  box.symbolSet = 341;
  box.code = 179;
  At(300, 300);
  ASSERT_TRUE(page->PutChar(box));
  EXPECT_EQ(Count(300, 295, 308, 305), 6);
  EXPECT_TRUE(Pixel(*page, 303, 302));
  box.code = 196;
  At(400, 300);
  ASSERT_TRUE(page->PutChar(box));
  EXPECT_EQ(Count(400, 295, 408, 305), 4);
}

TEST_P(DrawTest, ShadedCharactersAndHatch5) {
  BuildStore();
  gPcl.patternRefX = 0;
  gPcl.patternRefY = 0;
  std::vector<uint8_t> bits(8, 0xFF);
  Glyph g = MakeGlyph(bits, 1, 8);
  page->currentEnv.rightMargin = page->pageWidth;
  gPcl.currentPattern = 3;
  gPcl.patternId = 5;  // hatches 1 and 2 over each other
  At(16, 16);
  ASSERT_TRUE(page->PutChar(g));
  EXPECT_EQ(gPcl.patternId, 5);
  EXPECT_EQ(page->X, 26 * u);  // advanced once
  EXPECT_EQ(Byte(16, 20), 0xFF);
  EXPECT_EQ(Byte(16, 17), 0x08);
}

TEST_P(DrawTest, HpglRectangles) {
  BuildStore();
  At(0, 0);
  page->hpglFrame.anchorX = 100;
  page->hpglFrame.anchorY = 100;
  ASSERT_TRUE(page->FillHpglRect(0, 0, 16, 4, 100));
  EXPECT_EQ(Count(100, 100, 116, 104), 64);
  ASSERT_TRUE(page->FillHpglRect(4, 0, 4, 4, 0));  // code 0 erases
  EXPECT_EQ(Count(100, 100, 116, 104), 48);
  ASSERT_TRUE(page->FillHpglRect(0, 10, 8, 1, 125));
  EXPECT_EQ(gPcl.patternId, 50005);
  EXPECT_EQ(Count(100, 110, 108, 111), 8);  // not in the store: black
  // Cut at the frame limits.
  page->hpglFrame.clipWidth = 20;
  ASSERT_TRUE(page->FillHpglRect(10, 20, 100, 1, 100));
  EXPECT_EQ(Count(100, 120, 300, 121), 11);
}

// HP-GL/2 row spans on a page turned a quarter become page columns, which
// the flat page holds and fills many at a time: runs of them in every fill
// (black, white, shades, among them one three bytes wide, and hatches),
// cleared first or not, rising and falling across many bytes, doubling
// back over their own columns, jumping, and at the page's right edge, fill
// the flat page as the swap page, which fills each at once. Each memory
// model's instance takes one of the two turned directions.
TEST_P(DrawTest, HeldHpglColumnsFillAsOneByOne) {
  BuildStore();
  const uint16_t codes[] = {100, 0, 30, 95, 101, 104, 60};
  const uint8_t d = GetParam() ? 3 : 1;
  std::unique_ptr<Page> pages[2] = {MakePage(200, false), MakePage(200, true)};
  ReadOut out[2];
  for (int model = 0; model < 2; ++model) {
    Page* p = pages[model].get();
    ASSERT_FALSE(p->Failed());
    gPage = p;
    p->SetDirection(d);
    uint32_t seed = 7u + d;
    auto next = [&](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    // Logical rows, which become page columns; the last runs reach the
    // page's right edge.
    const int32_t logicalRows = p->pageWidth;
    for (int32_t run = 0; run < 60; ++run) {
      const uint16_t code = codes[run % 7];
      p->hpglFrame.opaque = run % 3 == 1;
      gPcl.patternRefX = static_cast<int16_t>(run % 4 == 3 ? 5 : 0);
      int32_t y = run >= 54 ? (d == 1 ? 2 + run - 54 : logicalRows - 70 - (run - 54))
                            : 40 + static_cast<int32_t>(next(1500));
      const int32_t step = run % 2 == 0 ? 1 : -1;
      const int32_t x0 = 50 + static_cast<int32_t>(next(1200));
      for (int32_t i = 0; i < 70; ++i) {
        const int32_t x = x0 + static_cast<int32_t>(next(40));
        const int32_t h = 1 + static_cast<int32_t>(next(3));
        const int32_t w = 2 + static_cast<int32_t>(next(300));
        if (y >= 0 && y + h <= logicalRows) {
          ASSERT_TRUE(p->FillHpglRect(static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(w),
                                      static_cast<uint16_t>(h), code));
        }
        const uint32_t move = next(10);
        y += move < 6 ? step * h : move < 8 ? -step * (h + 1) : move < 9 ? static_cast<int32_t>(next(30)) - 15 : 0;
      }
    }
    out[model] = ReadPage(*p);
    ASSERT_EQ(out[model].result, 2);
  }
  gPage = page.get();
  ASSERT_EQ(out[0].rows.size(), out[1].rows.size());
  for (size_t r = 0; r < out[0].rows.size(); ++r)
    ASSERT_EQ(out[0].rows[r], out[1].rows[r]) << "direction " << int{d} << " row " << r;
  gPcl.patternRefX = 0;
}

TEST_P(DrawTest, CursorStackOverflow) {
  for (int i = 0; i < Page::kStackSize; ++i) ASSERT_TRUE(page->PushCursor());
  At(0, 10);
  gSettings.flags2 |= Settings::warnings;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(page->FillRect(8, 1, Page::FILL_BLACK));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nWARNING: Cursor Push stack overflow.");
  EXPECT_EQ(Byte(0, 10), 0);
  // A plain black character fails the same way and leaves the page white.
  page->currentEnv.rightMargin = page->defaultEnv.rightMargin = page->pageWidth;
  const std::vector<uint8_t> bar = {0xFF, 0xFF};
  Glyph g = MakeGlyph(bar, 1, 2);
  At(16, 20);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(page->PutChar(g));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nWARNING: Cursor Push stack overflow.");
  EXPECT_EQ(Byte(16, 20), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, DrawTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Swap" : "Flat"; });

}  // namespace
}  // namespace pagetest

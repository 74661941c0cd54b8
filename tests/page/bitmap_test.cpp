#include "page/bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/messages.h"

namespace {

bool Bit(const uint8_t* row, uint32_t c) { return (row[c >> 3] & (0x80u >> (c & 7))) != 0; }
void SetBit(uint8_t* row, uint32_t c) { row[c >> 3] |= static_cast<uint8_t>(0x80u >> (c & 7)); }

// The output columns that source column `x` of a w-bit row lands on.
std::vector<uint32_t> Landing(int32_t ratio, int32_t skip, int16_t phase, uint32_t x, uint32_t w = 24) {
  Bitmap bm(Bitmap::kRasterRows);
  bm.hRatio = ratio;
  bm.skipMode = skip;
  bm.hPhase = phase;
  uint8_t src[16] = {};
  SetBit(src, x);
  uint8_t dst[64] = {};
  bm.ScaleRow(src, w, dst, sizeof dst);
  EXPECT_EQ(bm.hPhase, phase);
  std::vector<uint32_t> cols;
  for (uint32_t c = 0; c < 8 * sizeof dst; ++c)
    if (Bit(dst, c)) cols.push_back(c);
  return cols;
}

using Cols = std::vector<uint32_t>;

TEST(BitmapScaler, RatiosFromResolutions) {
  EXPECT_EQ(ScaleRatio(300, 200), 32);
  EXPECT_EQ(ScaleRatio(200, 300), 72);
  EXPECT_EQ(ScaleRatio(75, 200), 128);
  EXPECT_EQ(ScaleRatio(600, 200), 16);
  EXPECT_EQ(ScaleRatio(0, 200), 48);
}

// Every row length, and a last non-zero byte at every place of it, against
// a byte-by-byte count.
TEST(BitmapScaler, UsedBytesEndAtTheLastNonZeroByte) {
  for (uint32_t n = 0; n <= 40; ++n) {
    std::vector<uint8_t> row(n, 0);
    EXPECT_EQ(UsedBytes(row.data(), n), 0u) << n;
    for (uint32_t last = 0; last < n; ++last) {
      std::fill(row.begin(), row.end(), 0);
      row[last] = static_cast<uint8_t>(1u << (last % 8));
      if (last > 0) row[0] = 0x80;
      EXPECT_EQ(UsedBytes(row.data(), n), last + 1) << n << " " << last;
    }
  }
}

// Phase by phase, where one black source pixel ends up.
TEST(BitmapScaler, PixelPhases) {
  struct Case {
    int32_t ratio;
    int32_t skip;
    int16_t phase;
    std::vector<Cols> expect;  // landing of source pixels 0, 1, 2, ...
  };
  const Case cases[] = {
      // 300 -> 200 merging: {0}, {1}, {2 OR 3}, {4}, {5 OR 6}
      {32, 0, 0, {{0}, {1}, {2}, {2}, {3}, {4}, {4}}},
      // a one-dot line at an odd phase survives
      {32, 0, 1, {{0}, {1}, {1}, {2}, {3}, {3}}},
      // skipping: two of every three, the pixel after an odd phase dropped
      {32, 1, 0, {{0}, {1}, {}, {2}, {3}, {}, {4}}},
      {24, 0, 0, {{0}, {0}, {1}, {1}}},
      {24, 1, 0, {{0}, {}, {1}, {}}},
      {16, 0, 0, {{0}, {0}, {0}, {1}, {1}, {1}}},
      {16, 1, 0, {{0}, {}, {}, {1}, {}, {}}},
      {8, 1, 0, {{0}, {}, {}, {}, {}, {}, {1}}},
      {48, 0, 0, {{0}, {1}, {2}}},
      {50, 0, 0, {{0}, {1}, {2}}},  // not implemented: one for one
      {72, 0, 0, {{0}, {1, 2}, {3}, {4, 5}}},
      {64, 0, 0, {{0}, {1}, {2, 3}, {4}}},
      {96, 0, 0, {{0, 1}, {2, 3}}},
      // 75 dpi raster on a 200-dpi page: 3, 3, 2
      {128, 0, 0, {{0, 1, 2}, {3, 4, 5}, {6, 7}, {8, 9, 10}}},
      {144, 0, 0, {{0, 1, 2}, {3, 4, 5}}},
      {384, 0, 0, {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}}},
  };
  for (const Case& c : cases) {
    for (uint32_t x = 0; x < c.expect.size(); ++x) {
      EXPECT_EQ(Landing(c.ratio, c.skip, c.phase, x), c.expect[x])
          << "ratio " << c.ratio << " skip " << c.skip << " phase " << c.phase << " pixel " << x;
    }
  }
}

TEST(BitmapScaler, PhaseNormalisation) {
  EXPECT_EQ(Bitmap::NormalisePhase(32, 29999), 29999);
  EXPECT_EQ(Bitmap::NormalisePhase(32, 30001), 30001 % 3);
  EXPECT_EQ(Bitmap::NormalisePhase(32, -1), 2);
  EXPECT_EQ(Bitmap::NormalisePhase(32, -3), 3);
  EXPECT_EQ(Bitmap::NormalisePhase(72, -1), 1);
  EXPECT_EQ(Bitmap::NormalisePhase(96, -7), -7);
  // A negative phase behaves like its normalised value.
  EXPECT_EQ(Landing(32, 0, -1, 0), Landing(32, 0, 2, 0));
}

TEST(BitmapScaler, OutputSizes) {
  struct Case {
    int32_t mode, ratio;
    uint32_t w, h;
    uint32_t outWidth, repeat, outHeight;
  };
  const Case cases[] = {
      {Bitmap::kRasterRows, 8, 100, 1, 18, 1, 1},  // (103 * 8 + 47) / 48
      {Bitmap::kPatterns, 48, 12, 2, 24, 2, 2},
      {Bitmap::kPatterns, 48, 10, 2, 40, 4, 2},
      {Bitmap::kPatterns, 48, 9, 2, 72, 8, 2},
      {Bitmap::kPatterns, 48, 16, 2, 16, 1, 2},
      {Bitmap::kPatterns, 32, 3, 2, 8, 4, 2},  // 2 px tiled to 8 bits
      {Bitmap::kSoftFontChars, 72, 10, 10, 15, 1, 15},
  };
  for (const Case& c : cases) {
    Bitmap bm(c.mode);
    bm.hRatio = bm.vRatio = c.ratio;
    uint32_t size = bm.OutputSize(c.w, c.h);
    EXPECT_EQ(bm.outWidth, c.outWidth) << c.w << " at " << c.ratio;
    EXPECT_EQ(bm.hRepeat, c.repeat) << c.w << " at " << c.ratio;
    EXPECT_EQ(bm.outHeight, c.outHeight) << c.w << " at " << c.ratio;
    EXPECT_EQ(size, (c.outWidth + 7) / 8 * c.outHeight);
  }
}

TEST(BitmapScaler, RefusesOutputsOf256Kb) {
  ResetExitCodeForTests();
  Bitmap bm(Bitmap::kSoftFontChars);
  bm.hRatio = bm.vRatio = 384;
  testing::internal::CaptureStdout();
  EXPECT_EQ(bm.OutputSize(65535, 65535), 0u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\nERROR: Bitmap scaling requires a buffer larger than 256 Kb.");
  EXPECT_EQ(GetExitCode(), 9);
  EXPECT_EQ(bm.outWidth, 0u);
  EXPECT_EQ(bm.hRepeat, 0u);
  ResetExitCodeForTests();

  // Just under the limit is fine.
  Bitmap ok(Bitmap::kSoftFontChars);
  EXPECT_EQ(ok.OutputSize(1024, 2044), 128u * 2044u);
  EXPECT_EQ(GetExitCode(), 0);
}

TEST(BitmapScaler, ScaleFailsWhenDestinationTooSmall) {
  ResetExitCodeForTests();
  Bitmap bm(Bitmap::kSoftFontChars);
  bm.hRatio = bm.vRatio = 96;
  uint8_t src[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t dst[8];
  testing::internal::CaptureStdout();
  EXPECT_FALSE(bm.Scale(src, 16, 2, dst, sizeof dst));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\nERROR: Bitmap::Scale() dst size is not large enough siz=16 max=8");
  EXPECT_EQ(GetExitCode(), 9);
  EXPECT_EQ(bm.outWidth, 0u);
  ResetExitCodeForTests();

  // Enlarging in place is refused the same way rather than overrunning src.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(bm.Scale(src, 16, 2, nullptr, 0));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(GetExitCode(), 9);
  ResetExitCodeForTests();
}

// Doubling both ways: every pixel becomes a 2 x 2 block.
TEST(BitmapScaler, ScaleDoublesAcrossAndDown) {
  Bitmap bm(Bitmap::kSoftFontChars);
  bm.hRatio = bm.vRatio = 96;
  uint8_t src[2] = {0xA0, 0x40};  // rows "1010", "0100" of a 4-bit image
  uint8_t dst[64];
  std::memset(dst, 0xEE, sizeof dst);
  ASSERT_TRUE(bm.Scale(src, 4, 2, dst, sizeof dst));
  EXPECT_EQ(bm.outWidth, 8u);
  EXPECT_EQ(bm.outHeight, 4u);
  EXPECT_EQ(dst[0], 0xCC);
  EXPECT_EQ(dst[1], 0xCC);
  EXPECT_EQ(dst[2], 0x30);
  EXPECT_EQ(dst[3], 0x30);
}

// 300 -> 200 in merge mode, in place: rows 2 and 3 are ORed together and a
// one-row line survives; columns likewise.
TEST(BitmapScaler, ScaleMergesRowsInPlace) {
  Bitmap bm(Bitmap::kSoftFontChars);
  bm.hRatio = bm.vRatio = 32;
  std::vector<uint8_t> img(6 * 3, 0);  // 24 x 6
  SetBit(&img[3 * 3], 3);              // row 3, column 3: merged into output (2, 2)
  SetBit(&img[5 * 3], 23);             // row 5, column 23
  ASSERT_TRUE(bm.Scale(img.data(), 24, 6, nullptr, 0));
  // 24 pixels with 7 merges give 17; rows 0..5 give 5 (row 3 merged into 2).
  EXPECT_EQ(bm.outWidth, 17u);
  EXPECT_EQ(bm.outHeight, 5u);
  uint32_t rowLength = (bm.outWidth + 7) / 8;
  EXPECT_TRUE(Bit(&img[2 * rowLength], 2));
  EXPECT_TRUE(Bit(&img[4 * rowLength], 16));
  int black = 0;
  for (uint32_t r = 0; r < bm.outHeight; ++r)
    for (uint32_t c = 0; c < bm.outWidth; ++c) black += Bit(&img[r * rowLength], c);
  EXPECT_EQ(black, 2);
}

TEST(BitmapScaler, SkipModeDropsRows) {
  Bitmap bm(Bitmap::kPatterns);  // skip mode by default
  EXPECT_EQ(bm.skipMode, 1);
  bm.hRatio = bm.vRatio = 32;
  uint8_t img[3 * 3] = {0x80, 0, 0, 0, 0, 0, 0x80, 0, 0};  // black in rows 0 and 2, column 0
  ASSERT_TRUE(bm.Scale(img, 24, 3, nullptr, 0));
  EXPECT_EQ(bm.outWidth, 16u);
  EXPECT_EQ(bm.outHeight, 2u);
  EXPECT_EQ(img[0], 0x80);
  EXPECT_EQ(img[2], 0x00);  // row 2 was skipped
}

TEST(BitmapScaler, PatternTiling) {
  Bitmap bm(Bitmap::kPatterns);
  uint8_t src[2 * 2] = {0xF0, 0x00, 0x0F, 0xC0};  // 10 bits wide, 2 rows
  uint8_t dst[16] = {};
  ASSERT_TRUE(bm.Scale(src, 10, 2, dst, sizeof dst));
  EXPECT_EQ(bm.outWidth, 40u);
  EXPECT_EQ(bm.outHeight, 2u);
  // Row 0: "1111000000" four times.
  for (uint32_t c = 0; c < 40; ++c) EXPECT_EQ(Bit(dst, c), c % 10 < 4) << c;
  for (uint32_t c = 0; c < 40; ++c) EXPECT_EQ(Bit(dst + 5, c), c % 10 >= 4) << c;
}

TEST(BitmapScaler, RowsHaveOneLengthWhateverTheirLastPixel) {
  // 200 -> 300: a row ending white after a doubled pixel still spans its bytes.
  Bitmap bm(Bitmap::kSoftFontChars);
  bm.hRatio = bm.vRatio = 72;
  uint8_t src[2] = {0x00, 0xFC};  // 6 bits: a white row, then a black row
  uint8_t dst[64] = {};
  ASSERT_TRUE(bm.Scale(src, 6, 2, dst, sizeof dst));
  EXPECT_EQ(bm.outWidth, 9u);
  EXPECT_EQ(bm.outHeight, 3u);
  // The black source row (phase 1, doubled) fills output rows 1 and 2 fully.
  for (uint32_t r = 1; r < 3; ++r)
    for (uint32_t c = 0; c < 9; ++c) EXPECT_TRUE(Bit(dst + 2 * r, c)) << r << "," << c;
}

TEST(BitmapScaler, ScaleRowTrimsWhite) {
  Bitmap bm(Bitmap::kRasterRows);
  bm.hRatio = 16;
  uint8_t src[6] = {0xFF, 0, 0, 0, 0, 0};
  uint8_t dst[6];
  EXPECT_EQ(bm.ScaleRow(src, 48, dst, sizeof dst), 1u);
  EXPECT_EQ(dst[0], 0xE0);  // 8 pixels merge to 3 (0-2, 3-5, 6-7)
  uint8_t white[6] = {};
  EXPECT_EQ(bm.ScaleRow(white, 48, dst, sizeof dst), 0u);
  // Output stops at capacity.
  uint8_t ones[8];
  std::memset(ones, 0xFF, sizeof ones);
  bm.hRatio = 96;
  uint8_t small[3];
  EXPECT_EQ(bm.ScaleRow(ones, 64, small, sizeof small), 3u);
}

TEST(BitmapRotate, QuarterAndHalfTurns) {
  const uint32_t w = 13, h = 5;
  const uint32_t rowIn = (w + 7) / 8;
  std::vector<uint8_t> img(rowIn * h, 0);
  const uint32_t marks[][2] = {{0, 0}, {0, 12}, {4, 3}, {2, 7}};  // (row, column)
  for (auto& m : marks) SetBit(&img[m[0] * rowIn], m[1]);

  for (int16_t rot : {1, -3, 3, -1, 2, -2}) {
    std::vector<uint8_t> buf(64, 0);
    std::memcpy(buf.data(), img.data(), img.size());
    uint8_t scratch[64];
    Bitmap bm(Bitmap::kKitChars);
    bm.rotation = rot;
    ASSERT_TRUE(bm.Rotate(buf.data(), w, h, scratch, sizeof scratch));
    int turn = rot < 0 ? rot + 4 : rot;
    uint32_t d = bm.outWidth / 8;
    if (turn == 2) {
      EXPECT_EQ(bm.outWidth, 16u);
      EXPECT_EQ(bm.outHeight, h);
    } else {
      EXPECT_EQ(bm.outWidth, 8u);
      EXPECT_EQ(bm.outHeight, 16u);
    }
    int count = 0;
    for (uint32_t i = 0; i < d * bm.outHeight * 8; ++i) count += Bit(buf.data(), i);
    EXPECT_EQ(count, 4);
    for (auto& m : marks) {
      uint32_t j = m[0], c = m[1], r, col;
      if (turn == 1) {
        r = 16 - 1 - c;
        col = j;
      } else if (turn == 3) {
        r = c;
        col = 8 * d - 1 - j;
      } else {
        r = h - 1 - j;
        col = 16 - 1 - c;
      }
      EXPECT_TRUE(Bit(&buf[r * d], col)) << "rotation " << rot << " mark " << j << "," << c;
    }
  }
}

// Quarter turns of random images of many sizes against the pixel map
// written out: source pixel (j, c), padding columns of the last byte too,
// lands at (n - 1 - c, j) turned counter-clockwise and at (c, 8d - 1 - j)
// clockwise, and nothing else is set.
TEST(BitmapRotate, QuarterTurnsMatchThePixelMap) {
  uint32_t rng = 3;
  auto next = [&]() { return rng = rng * 1103515245u + 12345u; };
  for (int trial = 0; trial < 300; ++trial) {
    const uint32_t w = 1 + next() % 70, h = 1 + next() % 70;
    const uint32_t rowIn = (w + 7) / 8, n = 8 * rowIn, d = (h + 7) / 8;
    std::vector<uint8_t> img(rowIn * h);
    for (auto& b : img) b = static_cast<uint8_t>(trial % 3 == 0 ? next() >> 24 : next() >> 24 & next() >> 16);
    for (int turn : {1, 3}) {
      std::vector<uint8_t> expect(static_cast<size_t>(n) * d, 0);
      for (uint32_t j = 0; j < h; ++j)
        for (uint32_t c = 0; c < n; ++c)
          if (Bit(&img[j * rowIn], c)) {
            if (turn == 1)
              SetBit(&expect[(n - 1 - c) * d], j);
            else
              SetBit(&expect[c * d], 8 * d - 1 - j);
          }
      std::vector<uint8_t> buf(std::max(img.size(), expect.size()) + 8, 0x5A);
      std::copy(img.begin(), img.end(), buf.begin());
      std::vector<uint8_t> scratch(expect.size());
      Bitmap bm(Bitmap::kSoftFontChars);
      bm.rotation = static_cast<int16_t>(turn);
      ASSERT_TRUE(bm.Rotate(buf.data(), w, h, scratch.data(), static_cast<uint32_t>(scratch.size())));
      EXPECT_EQ(bm.outWidth, 8 * d);
      EXPECT_EQ(bm.outHeight, n);
      ASSERT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<long>(expect.size())), expect)
          << "turn " << turn << " w " << w << " h " << h;
    }
  }
}

TEST(BitmapRotate, ScratchTooSmall) {
  ResetExitCodeForTests();
  uint8_t img[16] = {0xFF};
  uint8_t scratch[4];
  Bitmap bm(Bitmap::kKitChars);
  bm.rotation = 1;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(bm.Rotate(img, 8, 8, scratch, sizeof scratch));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(GetExitCode(), 9);
  EXPECT_EQ(img[0], 0xFF);
  ResetExitCodeForTests();
  bm.rotation = 0;
  EXPECT_TRUE(bm.Rotate(img, 8, 8, scratch, sizeof scratch));
}

}  // namespace

namespace {

// The pixel rule written out position by position: each source pixel takes
// the next output position (or, with a merge pending, ORs into the last one),
// the rule's skip drops the pixels after it and its repeat gives the next
// positions the same colour. Returns the rule's bytes of a w-pixel row.
std::vector<uint8_t> ByThePixelRule(int32_t ratio, int32_t skip, int16_t phase, const uint8_t* src, uint32_t w) {
  Bitmap::Rule rules[6];
  Bitmap::RuleTable(ratio, skip, rules);
  int32_t p = Bitmap::NormalisePhase(ratio, phase) % 6;
  if (p < 0) p += 6;
  std::vector<uint8_t> out(8 * w + 8, 0);
  uint32_t n = 0;
  bool merge = false;
  for (uint32_t x = 0; x < w;) {
    const bool black = Bit(src, x);
    const uint32_t pos = merge ? n - 1 : n++;
    if (black) SetBit(out.data(), pos);
    const Bitmap::Rule& r = rules[p];
    p = p == 5 ? 0 : p + 1;
    for (uint32_t k = 0; k < r.repeat; ++k, ++n)
      if (black) SetBit(out.data(), n);
    merge = r.merge != 0;
    x += 1 + r.skip;
  }
  out.resize((n + 7) / 8);
  return out;
}

// Whole images (glyphs, patterns) against the pixel rule across and the row
// rule down: every row as long as the pixel rule makes it, rows merged into
// the one before, dropped or repeated. Reductions and enlargements across,
// with and without skipping, at every phase, in a separate buffer and in
// place where that fits.
TEST(BitmapScaler, ImagesMatchThePixelRule) {
  uint32_t rng = 17;
  auto next = [&]() { return rng = rng * 1103515245u + 12345u; };
  for (int32_t hRatio : {8, 16, 24, 32, 48, 50, 64, 72, 96, 128, 192, 384}) {
    for (int32_t vRatio : {48, 32, 96}) {
      for (int32_t mode : {Bitmap::kSoftFontChars, Bitmap::kPatterns}) {
        for (int trial = 0; trial < 10; ++trial) {
          const int32_t skip = mode == Bitmap::kPatterns ? 1 : 0;
          const uint32_t w = 1 + next() % (trial < 5 ? 40 : 300);
          const uint32_t h = 1 + next() % 30;
          const int16_t hPhase = static_cast<int16_t>(static_cast<int32_t>(next() % 9) - 1);
          const int16_t vPhase = static_cast<int16_t>(next() % 6);
          const uint32_t rowIn = (w + 7) / 8;
          std::vector<uint8_t> src(rowIn * h);
          for (auto& b : src) b = static_cast<uint8_t>(next() >> 24 & next() >> 16);
          // One for one across, rows are copied whole bytes, bits past w too.
          if (hRatio == 48 && mode != Bitmap::kPatterns && w % 8 != 0)
            for (uint32_t j = 0; j < h; ++j) src[j * rowIn + rowIn - 1] &= static_cast<uint8_t>(0xFF00 >> (w % 8));

          // The model: each kept source row by the pixel rule, then down.
          Bitmap::Rule vRules[6];
          Bitmap::RuleTable(vRatio, skip, vRules);
          std::vector<std::vector<uint8_t>> rows;
          bool mergeRow = false;
          uint32_t v = static_cast<uint32_t>(vPhase);
          for (uint32_t j = 0; j < h;) {
            std::vector<uint8_t> row = ByThePixelRule(hRatio, skip, hPhase, src.data() + j * rowIn, w);
            if (mergeRow) {
              for (size_t i = 0; i < row.size(); ++i) rows.back()[i] |= row[i];
            } else {
              rows.push_back(row);
            }
            const Bitmap::Rule& r = vRules[v];
            v = v == 5 ? 0 : v + 1;
            for (uint32_t k = 0; k < r.repeat; ++k) rows.push_back(rows.back());
            mergeRow = r.merge != 0;
            j += 1 + r.skip;
          }

          for (bool inPlace : {false, true}) {
            Bitmap bm(mode);
            bm.hRatio = hRatio;
            bm.vRatio = vRatio;
            bm.skipMode = skip;
            bm.hPhase = hPhase;
            bm.vPhase = vPhase;
            std::vector<uint8_t> image = src;
            const uint32_t need = bm.OutputSize(w, h);
            std::vector<uint8_t> dst(need + 64, 0xEE);
            // In place only where the output fits the source's bytes, and
            // not enlarged across (refused).
            if (inPlace && (bm.hRepeat != 1 || (bm.outWidth + 7) / 8 > rowIn || need > image.size() || hRatio > 48))
              continue;
            ASSERT_TRUE(inPlace ? bm.Scale(image.data(), w, h, nullptr, 0)
                                : bm.Scale(image.data(), w, h, dst.data(), static_cast<uint32_t>(dst.size())));
            if (bm.hRepeat != 1) continue;  // tiled patterns: covered by PatternTiling
            const uint8_t* out = inPlace ? image.data() : dst.data();
            const uint32_t length = static_cast<uint32_t>(rows[0].size());
            ASSERT_EQ((bm.outWidth + 7) / 8, length) << hRatio << "/" << vRatio << " w " << w;
            ASSERT_EQ(bm.outHeight, rows.size()) << hRatio << "/" << vRatio << " w " << w << " h " << h;
            for (size_t r = 0; r < rows.size(); ++r)
              ASSERT_EQ(std::vector<uint8_t>(out + r * length, out + (r + 1) * length), rows[r])
                  << hRatio << "/" << vRatio << " mode " << mode << " w " << w << " phase " << hPhase << " row " << r;
          }
        }
      }
    }
  }
}

// The byte-at-a-time row reduction gives what the pixel rule gives.
TEST(BitmapScaler, RowReductionMatchesThePixelRule) {
  uint32_t rng = 7;
  auto next = [&]() { return rng = rng * 1103515245u + 12345u; };
  for (int32_t ratio : {8, 16, 24, 32, 48}) {
    for (int32_t skip : {0, 1}) {
      for (int trial = 0; trial < 40; ++trial) {
        uint32_t w = 1 + next() % 300;
        std::vector<uint8_t> src((w + 7) / 8);
        for (auto& b : src) b = static_cast<uint8_t>(next() >> 24 & next() >> 16);
        int16_t phase = static_cast<int16_t>(next() % 7);
        Bitmap row(Bitmap::kRasterRows);
        row.hRatio = ratio;
        row.skipMode = skip;
        row.hPhase = phase;
        std::vector<uint8_t> fast(128, 0xEE);
        uint32_t n = row.ScaleRow(src.data(), w, fast.data(), static_cast<uint32_t>(fast.size()));

        const std::vector<uint8_t> slow = ByThePixelRule(ratio, skip, phase, src.data(), w);
        const uint32_t m = UsedBytes(slow.data(), static_cast<uint32_t>(slow.size()));
        ASSERT_EQ(n, m) << "ratio " << ratio << " skip " << skip << " w " << w << " phase " << phase;
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(fast[i], slow[i]) << ratio << "/" << skip << " byte " << i;
      }
    }
  }
}

// Long rows with white and black words, runs across word boundaries and
// widths that end inside a byte, at every starting phase, also into outputs
// too small for them: the same bytes as the pixel rule, cut at the capacity.
TEST(BitmapScaler, LongRowReductionMatchesThePixelRule) {
  uint32_t rng = 11;
  auto next = [&]() { return rng = rng * 1103515245u + 12345u; };
  for (int32_t ratio : {8, 16, 24, 32}) {
    for (int32_t skip : {0, 1}) {
      for (int trial = 0; trial < 24; ++trial) {
        uint32_t w = 64 + next() % 1500;
        std::vector<uint8_t> src((w + 7) / 8);
        for (size_t i = 0; i < src.size(); i += 8) {
          uint8_t kind = static_cast<uint8_t>(next() >> 28);  // white, black or mixed words
          for (size_t k = i; k < std::min(src.size(), i + 8); ++k)
            src[k] = kind < 8 ? 0 : kind < 11 ? 0xFF : static_cast<uint8_t>(next() >> 24);
        }
        if (trial == 0) std::fill(src.begin(), src.end(), 0);
        if (trial == 1) std::fill(src.begin(), src.end(), 0xFF);
        int16_t phase = static_cast<int16_t>(trial % 6);
        const std::vector<uint8_t> slow = ByThePixelRule(ratio, skip, phase, src.data(), w);
        const uint32_t m = static_cast<uint32_t>(slow.size());
        for (uint32_t capacity : {4096u, m / 2 + 1, 3u}) {
          Bitmap row(Bitmap::kRasterRows);
          row.hRatio = ratio;
          row.skipMode = skip;
          row.hPhase = phase;
          std::vector<uint8_t> fast(capacity, 0xEE);
          uint32_t n = row.ScaleRow(src.data(), w, fast.data(), capacity);
          uint32_t expect = std::min(m, capacity);
          while (expect > 0 && slow[expect - 1] == 0) --expect;
          ASSERT_EQ(n, expect) << "ratio " << ratio << " skip " << skip << " w " << w << " cap " << capacity;
          for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(fast[i], slow[i]) << ratio << "/" << skip << " byte " << i;
        }
      }
    }
  }
}

// Enlargements (low-resolution raster on the page) byte by byte: the pixel
// rule's bytes at every starting phase, for white, black and mixed stretches
// and widths that end inside a byte, also into outputs the row does not fit.
// Nothing is written past the capacity, and the bytes past the returned
// length stay white, as the raster path clears only that length.
TEST(BitmapScaler, RowEnlargementMatchesThePixelRule) {
  uint32_t rng = 13;
  auto next = [&]() { return rng = rng * 1103515245u + 12345u; };
  for (int32_t ratio : {64, 72, 96, 128, 144, 192, 288, 384}) {
    for (int16_t phase = -1; phase < 8; ++phase) {
      for (int trial = 0; trial < 12; ++trial) {
        const uint32_t w = trial < 4 ? 1 + next() % 40 : 1 + next() % 1400;
        // Bits past w in the last byte must not count.
        std::vector<uint8_t> src((w + 7) / 8, 0xFF);
        for (size_t i = 0; i < (w + 7) / 8; ++i) {
          const uint8_t kind = static_cast<uint8_t>(next() >> 28);
          src[i] = kind < 8 ? 0 : kind < 11 ? 0xFF : static_cast<uint8_t>(next() >> 24);
        }
        if (trial % 4 == 0) std::fill(src.begin(), src.end() - 1, 0);
        const std::vector<uint8_t> rule = ByThePixelRule(ratio, 0, phase, src.data(), w);
        const uint32_t full = static_cast<uint32_t>(rule.size());
        for (uint32_t capacity : {full + 20, full, full / 2 + 1, 7u, 1u, 0u}) {
          Bitmap bm(Bitmap::kRasterRows);
          bm.hRatio = ratio;
          bm.hPhase = phase;
          std::vector<uint8_t> dst(capacity + 16, 0);
          std::fill(dst.begin() + capacity, dst.end(), 0xEE);
          const uint32_t n = bm.ScaleRow(src.data(), w, dst.data(), capacity);
          std::vector<uint8_t> expect = rule;
          expect.resize(std::min(full, capacity));
          expect.resize(UsedBytes(expect.data(), static_cast<uint32_t>(expect.size())));
          ASSERT_EQ(n, expect.size()) << ratio << " phase " << phase << " w " << w << " cap " << capacity;
          expect.resize(capacity, 0);
          expect.resize(capacity + 16, 0xEE);
          ASSERT_EQ(dst, expect) << ratio << " phase " << phase << " w " << w << " cap " << capacity;
        }
      }
    }
  }
}

}  // namespace

namespace {

// The vector row reduction against the byte-table path, for every reduction,
// skip mode and starting phase: widths around the 64-position chunks and the
// loaded windows, rows cut inside their last byte, white and black stretches,
// and outputs cut short by the capacity. Skipped where the processor lacks
// the bit gathers.
TEST(BitmapScaler, VectorRowReductionMatchesTheTablePath) {
  if (!UseVectorRowScaling(true)) GTEST_SKIP() << "no vector bit gathers on this processor";
  uint32_t rng = 5;
  auto next = [&]() { return rng = rng * 1103515245u + 12345u; };
  std::vector<uint32_t> widths;
  for (uint32_t w = 1; w <= 130; ++w) widths.push_back(w);
  for (uint32_t bytes : {63u, 64u, 65u, 95u, 96u, 97u, 127u, 128u, 129u, 191u, 192u, 193u, 319u, 400u, 638u, 1001u,
                         4770u, 5120u})
    for (uint32_t extra : {0u, 1u, 7u}) widths.push_back(8 * bytes - extra);
  for (int32_t ratio : {8, 16, 24, 32}) {
    for (int32_t skip : {0, 1}) {
      for (int16_t phase = -1; phase < 7; ++phase) {
        ASSERT_TRUE(VectorRowScalingCovers(ratio, skip, phase)) << ratio << "/" << skip << " phase " << phase;
        for (uint32_t w : widths) {
          // Whole buffers past the row hold garbage that must not be read
          // as pixels: the row's last byte too has bits set past w.
          std::vector<uint8_t> src((w + 7) / 8 + 64, 0xFF);
          const uint32_t kind = next() >> 28;
          for (size_t i = 0; i < (w + 7) / 8; ++i)
            src[i] = kind < 4   ? static_cast<uint8_t>(next() >> 24)
                     : kind < 8 ? (i / 8 % 2 == 0 ? 0 : static_cast<uint8_t>(next() >> 24 & next() >> 16))
                     : kind < 12 ? 0xFF
                                 : (i == (w + 7) / 8 - 1 ? 0x81 : 0);
          for (uint32_t capacity : {8000u, 1000u, w / 16 + 1, w / 24 + 3, 9u, 8u, 1u}) {
            Bitmap bm(Bitmap::kRasterRows);
            bm.hRatio = ratio;
            bm.skipMode = skip;
            bm.hPhase = phase;
            std::vector<uint8_t> fast(capacity + 16, 0xEE), plain(capacity + 16, 0xEE);
            UseVectorRowScaling(true);
            const uint32_t n = bm.ScaleRow(src.data(), w, fast.data(), capacity);
            UseVectorRowScaling(false);
            const uint32_t m = bm.ScaleRow(src.data(), w, plain.data(), capacity);
            UseVectorRowScaling(true);
            ASSERT_EQ(n, m) << ratio << "/" << skip << " phase " << phase << " w " << w << " cap " << capacity;
            // Every byte either path wrote, and none past what the table path wrote.
            ASSERT_EQ(fast, plain) << ratio << "/" << skip << " phase " << phase << " w " << w << " cap " << capacity;
          }
        }
      }
    }
  }
}

}  // namespace

// Raster rows drawn by the vector paths (byte-masked stores for delta-row
// commands, 64-byte ORs of rows into each other and into the page, bit-gather
// row reduction) and by the plain paths: the same job run in-process on a fresh
// page with each, and the pages compared bit for bit. Skipped where the
// processor has none of the vector paths.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "page/bitmap.h"
#include "page/page.h"
#include "pcl/raster.h"
#include "support/pcl_job_fixture.h"
#include "support/raster_rows.h"

namespace {

const std::string kEsc = "\x1b";

using testsupport::DeltaCommand;
using testsupport::RasterRow;

class RasterPathsTest : public testsupport::PclJobFixture {
 protected:
  void TearDown() override {
    Use(true);
    PclJobFixture::TearDown();
  }

  static void Use(bool vector) {
    UseMaskedRasterStores(vector);
    UseWideRasterOr(vector);
    UseVectorRowScaling(vector);
  }

  // Runs the job at 200 dpi with the vector paths on or off; returns every
  // page row, and leaves the fixture fresh for the next run.
  std::vector<uint8_t> Draw(const std::string& job, bool vector) {
    Use(vector);
    SetDpi(200);
    EXPECT_TRUE(RunJob(job)) << console;
    std::vector<uint8_t> image;
    rowBytes = page->rowBytes;
    for (int32_t r = 0; r < page->pageRows; ++r) {
      page->X = 0;
      page->Y = r * page->unitsPerDot;
      const uint8_t* p = page->RowAddress();
      for (int32_t i = 0; i < page->rowBytes; ++i) image.push_back(p == nullptr ? 0 : p[i]);
    }
    PclJobFixture::TearDown();
    PclJobFixture::SetUp();
    return image;
  }

  void ExpectSamePages(const std::string& job, int minBlack) {
    // Every vector path is switched on, whichever the processor has.
    const bool masked = UseMaskedRasterStores(true);
    const bool wide = UseWideRasterOr(true);
    const bool scaling = UseVectorRowScaling(true);
    if (!masked && !wide && !scaling) GTEST_SKIP() << "no vector raster paths on this processor";
    const std::vector<uint8_t> fast = Draw(job, true);
    const std::vector<uint8_t> plain = Draw(job, false);
    int black = 0;
    for (uint8_t b : plain) black += std::popcount(b);
    EXPECT_GT(black, minBlack);
    ASSERT_EQ(fast.size(), plain.size());
    for (size_t i = 0; i < fast.size(); ++i)
      ASSERT_EQ(fast[i], plain[i]) << "page byte " << i << " (row " << i / rowBytes << ")";
  }

  int32_t rowBytes = 1;
};

// Random delta rows at 300 and 600 dpi onto the 200-dpi page: commands right
// after each other and far apart, extended offsets, commands cut short by
// the end of their row, commands that reach the end of the raw area, empty
// rows, Y offsets and rows wider than the page, from a left edge left of the
// page and from one on it.
TEST_F(RasterPathsTest, DeltaRowsMatchThePlainPaths) {
  for (const char* resolution : {"300", "600"}) {
    for (const char* left : {"-180", "0"}) {
      std::mt19937 random(11);
      std::string job = kEsc + "E" + kEsc + "&l" + left + "u0Z" + kEsc + "*p0x40Y" + kEsc + "*t" + resolution + "R" +
                        kEsc + "*r1A" + kEsc + "*b3M";
      for (int r = 0; r < 400; ++r) {
        std::string data;
        const uint32_t kind = random() % 16;
        if (kind == 0) {
          job += RasterRow("");  // an empty row repeats the seed row
          continue;
        }
        if (kind == 1) {
          job += kEsc + "*b" + std::to_string(random() % 5) + "Y";
          continue;
        }
        const int commands = static_cast<int>(random() % 40);
        for (int c = 0; c < commands; ++c) {
          std::string bytes;
          const uint32_t replace = 1 + random() % 8;
          for (uint32_t i = 0; i < replace; ++i) bytes += static_cast<char>(random() % 3 == 0 ? 0 : random());
          uint32_t offset = random() % 8 == 0 ? 31 + random() % 600 : random() % 31;
          if (kind == 2 && c == commands - 1) offset = 4700 + random() % 80;  // at the raw area's end
          const bool last = c == commands - 1;
          if (last && random() % 3 == 0) {
            const uint32_t sent = static_cast<uint32_t>(random() % replace);
            data += DeltaCommand(offset, bytes.substr(0, sent), replace);
          } else {
            data += DeltaCommand(offset, bytes);
          }
        }
        job += RasterRow(data);
      }
      job += kEsc + "*rB";
      SCOPED_TRACE(std::string(resolution) + " dpi, left offset " + left);
      ExpectSamePages(job, 2000);
    }
  }
}

// Unencoded rows of every length around the vector widths (and the page's
// width) at both resolutions, several to a page row, with a source width
// that cuts some of them inside a byte.
TEST_F(RasterPathsTest, UnencodedRowsOfEveryWidthMatchThePlainPaths) {
  for (const char* resolution : {"300", "600"}) {
    for (const char* width : {"", "*r1001S"}) {
      std::mt19937 random(3);
      std::string job = kEsc + "E" + kEsc + "*p0x40Y" + kEsc + "*t" + resolution + "R" +
                        (std::string(width).empty() ? "" : kEsc + width) + kEsc + "*r1A";
      for (uint32_t n = 1; n < 720; n += (n < 200 ? 1 : 7)) {
        std::string data;
        for (uint32_t i = 0; i < n; ++i) data += static_cast<char>(random() % 4 == 0 ? 0 : random());
        job += RasterRow(data);
      }
      job += kEsc + "*rB";
      SCOPED_TRACE(std::string(resolution) + " dpi " + width);
      ExpectSamePages(job, 20000);
    }
  }
}

}  // namespace

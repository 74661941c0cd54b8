// Shared set-up for the Page tests: clean settings, exit code and pool, a
// scratch directory as the swap directory, and helpers that mark pixels and
// read a page back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "page/page.h"
#include "support/run_morvex.h"

namespace pagetest {

class PageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    ResetExitCodeForTests();
    gPool.Init();
    dir = std::make_unique<testsupport::ScratchDir>();
    std::strcpy(gSettings.tempPath, dir->path().c_str());
    std::strcpy(gSettings.programName, "morvex");
  }
  void TearDown() override {
    gPage = nullptr;
    gPool.Release();
    gPool.Init();
    ResetSettings();
    ResetExitCodeForTests();
    dir.reset();
  }

  // Builds a page at the dpi; swap = true forces the swap-file model. The
  // swap directory is the scratch directory again (a page stores its swap
  // file's path in the settings) unless the test set its own.
  std::unique_ptr<Page> MakePage(uint16_t dpi, bool swap, bool keepTempPath = false) {
    SetDpi(dpi);
    if (!keepTempPath) std::strcpy(gSettings.tempPath, dir->path().c_str());
    if (swap) {
      gSettings.flags0 |= Settings::ramDisk;
    } else {
      gSettings.flags0 &= static_cast<uint16_t>(~Settings::ramDisk);
    }
    testing::internal::CaptureStdout();
    auto page = std::make_unique<Page>();
    consoleText = testing::internal::GetCapturedStdout();
    gSettings.flags0 &= static_cast<uint16_t>(~Settings::ramDisk);
    return page;
  }

  std::unique_ptr<testsupport::ScratchDir> dir;
  std::string consoleText;
};

// Sets the pixel at page column c, row r through the cursor (direction 0).
inline void Mark(Page& page, int32_t c, int32_t r) {
  page.X = c * page.unitsPerDot;
  page.Y = r * page.unitsPerDot;
  uint8_t* p = page.RowAddress();
  ASSERT_NE(p, nullptr);
  *p |= static_cast<uint8_t>(0x80 >> (c % 8));
}

inline bool Pixel(Page& page, int32_t c, int32_t r) {
  page.X = c * page.unitsPerDot;
  page.Y = r * page.unitsPerDot;
  const uint8_t* p = page.RowAddress();
  return p != nullptr && (*p & (0x80 >> (c % 8))) != 0;
}

struct ReadOut {
  int result = 0;                          // NextRow's final result (2 = complete)
  std::vector<std::vector<uint8_t>> rows;  // every row, white rows as zeros
  std::vector<uint16_t> lengths;
};

// One full read-out as a writer does it.
inline ReadOut ReadPage(Page& page) {
  ReadOut out;
  if (page.StartReadOut() != 1) return out;
  for (;;) {
    const uint8_t* row = nullptr;
    uint16_t length = 0;
    out.result = page.NextRow(row, length);
    if (out.result != 1) break;
    std::vector<uint8_t> bytes(page.rowBytes, 0);
    // A white row must still point at readable zero bytes.
    std::memcpy(bytes.data(), row, page.rowBytes);
    if (length == 0) {
      for (uint8_t b : bytes) EXPECT_EQ(b, 0);
    } else {
      EXPECT_EQ(length, page.rowBytes);
    }
    out.rows.push_back(std::move(bytes));
    out.lengths.push_back(length);
  }
  return out;
}

}  // namespace pagetest

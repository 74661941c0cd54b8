// Runs format writers the way a job does: draws test images into a real Page,
// hands each page to a real Writer and ends the job, then lets the tests read
// the files back with independent tools.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "output/fax_test_util.h"
#include "output/writer.h"
#include "page/page.h"

namespace faxtest {

struct Job {
  int format = Settings::outTif;
  char type = 0;            // output sub-type letter
  std::string ext;          // extension override ("" = the format's default)
  std::string name = "out"; // output file name inside the test directory
  uint16_t dpi = 200;
  bool faxStandard = false;
  bool keepWriter = false;  // leave the Writer alive after the pages (no Finish)
};

class FaxWriterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    ResetExitCodeForTests();
    gPool.Init();
    std::snprintf(gSettings.homePath, sizeof gSettings.homePath, "%s/", dir.path.c_str());
    std::snprintf(gSettings.tempPath, sizeof gSettings.tempPath, "%s", dir.path.c_str());
    std::strcpy(gSettings.programName, "morvex");
  }
  void TearDown() override {
    writer.reset();
    gWriter = nullptr;
    page.reset();
    gPage = nullptr;
    gPool.Release();
    gPool.Init();
    ResetSettings();
    ResetExitCodeForTests();
  }

  // Builds the Page and the Writer for the job.
  bool Open(const Job& job) {
    gSettings.outputFormat = job.format;
    gSettings.outputType = job.type;
    std::snprintf(gSettings.extOverride, sizeof gSettings.extOverride, "%s", job.ext.c_str());
    std::snprintf(gSettings.outputFile, sizeof gSettings.outputFile, "%s", (dir / job.name).c_str());
    if (job.faxStandard)
      gSettings.flags0 |= Settings::faxStandard;
    else
      gSettings.flags0 &= static_cast<uint16_t>(~Settings::faxStandard);
    SetDpi(job.dpi);
    testing::internal::CaptureStdout();
    page = std::make_unique<Page>();
    gPage = page.get();
    bool ok = !page->Failed();
    if (ok) {
      writer = std::make_unique<Writer>();
      gWriter = writer.get();
      ok = writer->IsOpen();
    }
    console += testing::internal::GetCapturedStdout();
    return ok;
  }

  // Draws the image onto the page (rows beyond the page are dropped) and
  // returns what the page's read-out delivers, as the writers will see it.
  Image Draw(const Image& image) {
    Page& p = *page;
    const uint32_t rows = image.height < p.pageRows ? image.height : p.pageRows;
    const uint32_t bytes = image.RowBytes() < p.rowBytes ? image.RowBytes() : p.rowBytes;
    for (uint32_t y = 0; y < rows; ++y) {
      const uint8_t* src = image.Row(y);
      bool white = true;
      for (uint32_t k = 0; k < bytes && white; ++k) white = src[k] == 0;
      if (white) continue;
      p.X = 0;
      p.Y = static_cast<int32_t>(y) * p.unitsPerDot;
      uint8_t* row = p.RowAddress();
      if (row == nullptr) {
        ADD_FAILURE() << "no row address";
        break;
      }
      std::memcpy(row, src, bytes);
    }
    Image delivered = Image::Blank(p.pageWidth, 0);
    if (p.StartReadOut() != 1) {
      ADD_FAILURE() << "StartReadOut failed";
      return delivered;
    }
    const uint8_t* row;
    uint16_t length;
    while (p.NextRow(row, length) == 1) {
      delivered.bits.insert(delivered.bits.end(), row, row + p.rowBytes);
      ++delivered.height;
    }
    return delivered;
  }

  // Runs a whole job: every image becomes one page. Returns the images as
  // delivered by the Page; exit code and console text are kept.
  std::vector<Image> RunJob(const Job& job, const std::vector<Image>& images) {
    std::vector<Image> delivered;
    if (!Open(job)) {
      Close();
      return delivered;
    }
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < images.size(); ++i) {
      delivered.push_back(Draw(images[i]));
      if (!writer->WritePage(i + 1 == images.size() ? 1 : 0)) break;
    }
    if (!job.keepWriter && GetExitCode() == 0) writer->Finish();
    console += testing::internal::GetCapturedStdout();
    if (!job.keepWriter) Close();
    return delivered;
  }

  // Ends the job as the driver does: the Writer goes first, then the Page.
  void Close() {
    testing::internal::CaptureStdout();
    if (writer && GetExitCode() != 0) writer->Finish();
    writer.reset();
    gWriter = nullptr;
    page.reset();
    gPage = nullptr;
    console += testing::internal::GetCapturedStdout();
  }

  TempDir dir;
  std::unique_ptr<Page> page;
  std::unique_ptr<Writer> writer;
  std::string console;
};

// A page image of the page size at the dpi, of the given kind.
inline Image PageImage(Kind kind, uint16_t dpi, uint32_t seed) {
  uint32_t width = 840u * dpi / 100u;
  uint32_t rows = 1386u * dpi / 100u;
  return MakeImage(kind, width, rows, seed);
}

// Decodes raw one-dimensional Group 3 data (EOLs) with netpbm.
inline bool DecodeG3(const std::vector<uint8_t>& data, bool lsb, uint32_t width, const std::string& scratch,
                     Image& image, std::string& diagnostics) {
  std::string g3 = scratch + ".g3";
  if (!WriteFile(g3, data)) return false;
  std::string command = "g3topbm -stop_error -width=" + std::to_string(width) + (lsb ? " -reversebits '" : " '") +
                        g3 + "'";
  if (RunToFile(command, scratch + ".pbm", &diagnostics) != 0) return false;
  return ReadPbm(scratch + ".pbm", image);
}

// Decodes rows of one-dimensional data without EOLs (each row starts on a
// byte boundary), wrapped as a TIFF with compression 2, by libtiff.
inline bool DecodeMh(const std::vector<uint8_t>& data, bool lsb, uint32_t width, uint32_t rows,
                     const std::string& scratch, Image& image, std::string& diagnostics) {
  std::string tif = scratch + ".tif";
  if (!WriteFile(tif, MinimalTiff(width, rows, 2, lsb ? 2 : 1, 0, data))) return false;
  return DecodeTiff(tif, image, diagnostics);
}

// A cheap distinct page: a black bar whose position encodes the page number.
// With short pages (-s) only the rows down to the bar are delivered.
inline Image NumberedPage(uint16_t dpi, uint32_t number) {
  Image image = Image::Blank(840u * dpi / 100u, 1386u * dpi / 100u);
  uint32_t top = 10 + (number * 7) % 60;
  uint32_t left = 8 * ((number * 13) % 150);
  for (uint32_t y = top; y < top + 20; ++y)
    for (uint32_t x = left; x < left + 200 && x < image.width; ++x) image.Set(x, y);
  return image;
}

}  // namespace faxtest

// Shared set-up for the Writer tests: clean settings, exit code and pool, a
// scratch directory holding an input file "in.pcl", and helpers that build
// the Page and the Writer, write pages and end the Writer, collecting the
// console output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "output/writer.h"
#include "page/page.h"
#include "page/page_fixture.h"
#include "support/run_morvex.h"

namespace writertest {

using pagetest::Mark;

class WriterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    ResetExitCodeForTests();
    gPool.Init();
    dir = std::make_unique<testsupport::ScratchDir>();
    std::strcpy(gSettings.programName, "morvex");
    Input("in.pcl", "input data");
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    writer.reset();
    gWriter = nullptr;
    page.reset();
    gPage = nullptr;
    testing::internal::GetCapturedStdout();
    gPool.Release();
    gPool.Init();
    ResetSettings();
    ResetExitCodeForTests();
    dir.reset();
  }

  // A path inside the scratch directory; absolute names stay as they are.
  std::string Path(const std::string& name) const {
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return name;
    return dir->File(name);
  }

  // Writes an input file and makes it the job's input.
  void Input(const std::string& name, const std::string& data) {
    testsupport::WriteFile(Path(name), data);
    std::strcpy(gSettings.inputFile, Path(name).c_str());
  }

  // Builds the Page at the current dpi; the swap directory is the scratch
  // directory.
  Page& MakePage() {
    std::strcpy(gSettings.tempPath, dir->path().c_str());
    testing::internal::CaptureStdout();
    page.reset();
    page = std::make_unique<Page>();
    gPage = page.get();
    console += testing::internal::GetCapturedStdout();
    return *page;
  }

  // Builds the Writer on the output name (inside the scratch directory unless
  // absolute) with the format and extension override.
  void MakeWriter(const std::string& output, int format, const std::string& ext = "") {
    std::strcpy(gSettings.outputFile, Path(output).c_str());
    gSettings.outputFormat = format;
    std::memset(gSettings.extOverride, 0, sizeof gSettings.extOverride);
    std::strncpy(gSettings.extOverride, ext.c_str(), sizeof gSettings.extOverride - 1);
    testing::internal::CaptureStdout();
    writer.reset();
    writer = std::make_unique<Writer>();
    gWriter = writer.get();
    console += testing::internal::GetCapturedStdout();
  }

  bool WritePage(int last) {
    testing::internal::CaptureStdout();
    bool ok = writer->WritePage(last);
    console += testing::internal::GetCapturedStdout();
    return ok;
  }

  // Destroys the Writer as the driver does at the end of the run.
  void EndWriter() {
    testing::internal::CaptureStdout();
    writer.reset();
    gWriter = nullptr;
    console += testing::internal::GetCapturedStdout();
  }

  // The rows the page delivers to a format writer, white rows as zeros.
  std::vector<std::vector<uint8_t>> PageRows(Page& p) { return pagetest::ReadPage(p).rows; }

  std::unique_ptr<testsupport::ScratchDir> dir;
  std::unique_ptr<Page> page;
  std::unique_ptr<Writer> writer;
  std::string console;
};

}  // namespace writertest

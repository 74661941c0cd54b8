// A fixture that runs PCL jobs on a real Reader and a fresh Page without a
// Writer (page ends are accepted and the page keeps its marks), with the
// settings, pool, PCL state and exit code reset around each test, and keeps
// what the job printed on the console.
#pragma once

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
#include "pcl/pcl_state.h"
#include "support/run_morvex.h"

namespace testsupport {

class PclJobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    ResetExitCodeForTests();
    ResetPclStateForTests();
    gPool.Release();
    gPool.Init();
    std::strcpy(gSettings.tempPath, dir.path().c_str());
    std::strcpy(gSettings.programName, "morvex");
  }
  void TearDown() override {
    reader.reset();
    page.reset();
    gReader = nullptr;
    gPage = nullptr;
    gPool.Release();
    gPool.Init();
    ResetPclStateForTests();
    ResetExitCodeForTests();
    ResetSettings();
  }

  // Runs the job with the dots per inch already set; returns what
  // Reader::Run returned.
  bool RunJob(const std::string& bytes) {
    std::string path = dir.File("job.pcl");
    WriteFile(path, bytes);
    std::snprintf(gSettings.inputFile, sizeof gSettings.inputFile, "%s", path.c_str());
    gSettings.inputFormat = Settings::inPcl;
    testing::internal::CaptureStdout();
    page = std::make_unique<Page>();
    gPage = page.get();
    reader = std::make_unique<Reader>();
    gReader = reader.get();
    bool ok = reader->Run();
    console = testing::internal::GetCapturedStdout();
    return ok;
  }

  ScratchDir dir;
  std::unique_ptr<Page> page;
  std::unique_ptr<Reader> reader;
  std::string console;
};

}  // namespace testsupport

// Shared set-up for the HP-GL/2 tests: a flat 200-dpi page, a Reader over
// the HP-GL/2 text, a known picture frame, and the rectangles the span
// collector hands over (frame dots, top-down) captured instead of drawn.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hpgl/hpgl_state.h"
#include "hpgl/plot_device.h"
#include "input/reader.h"
#include "page/page_fixture.h"
#include "pcl/pcl_state.h"

namespace hpgltest {

struct Rect {
  int32_t x, y, w, h;
  uint16_t kind;
};

inline std::vector<Rect>& Captured() {
  static std::vector<Rect> rects;
  return rects;
}

inline void Capture(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t kind) {
  Captured().push_back({x, y, w, h, kind});
}

// Frame used by the tests: anchor (100, 100), 1000 x 1000 dots, so the plot
// area is 5080 x 5080 plotter units and user (0, 0) is frame dot (0, 1000).
constexpr int kFrame = 1000;

class HpglFixture : public pagetest::PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    page = MakePage(200, false);
    gPage = page.get();
    ResetPclStateForTests();
    Captured().clear();
    SpanCollector::SetSink(Capture);
    Hpgl::errorCount = 0;
    Hpgl::lastError = 0;
    Hpgl::Init(200, 200);
  }
  void TearDown() override {
    SpanCollector::SetSink(nullptr);
    reader.reset();
    gReader = nullptr;
    page.reset();
    PageFixture::TearDown();
  }

  // Runs the HP-GL/2 text through Hpgl::Enter as ESC %<mode>B would, with
  // the test frame. Returns Enter's result.
  int Run(const std::string& text, int16_t mode = 0, bool newFrame = true) {
    std::string path = dir->File("in.gl");
    testsupport::WriteFile(path, text);
    std::snprintf(gSettings.inputFile, sizeof gSettings.inputFile, "%s", path.c_str());
    gSettings.inputFormat = Settings::inPcl;
    reader.reset();
    reader = std::make_unique<Reader>();
    gReader = reader.get();
    if (newFrame) {
      gPcl.frameAnchorX = 100;
      gPcl.frameAnchorY = 100;
      gPcl.frameWidth = kFrame;
      gPcl.frameHeight = kFrame;
      reader->flags |= PM_FRAME_CHANGED;
    }
    reader->flags |= PM_HPGL;
    reader->valueInt = mode;
    testing::internal::CaptureStdout();
    int result = Hpgl::Enter(*reader);
    output = testing::internal::GetCapturedStdout();
    return result;
  }

  // The set of dots the captured rectangles cover.
  static std::set<std::pair<int32_t, int32_t>> Dots() {
    std::set<std::pair<int32_t, int32_t>> dots;
    for (const Rect& r : Captured())
      for (int32_t y = r.y; y < r.y + r.h; ++y)
        for (int32_t x = r.x; x < r.x + r.w; ++x) dots.insert({x, y});
    return dots;
  }

  // Device dots of the pen.
  static std::pair<int32_t, int32_t> PenDots() {
    return {static_cast<int32_t>(std::lround(gHpgl.penX * 200 / 1016.0)),
            static_cast<int32_t>(std::lround(gHpgl.penY * 200 / 1016.0))};
  }

  std::unique_ptr<Page> page;
  std::unique_ptr<Reader> reader;
  std::string output;
};

// The device layer alone: width and clip set directly, rectangles captured.
inline void DeviceSetUp(int32_t width, int32_t clipSize = 2000) {
  gHpgl.dpi = 200;
  gPlotDevice.SetHardClip(clipSize, clipSize);
  gPlotDevice.width = width;
  Captured().clear();
  SpanCollector::SetSink(Capture);
}

}  // namespace hpgltest

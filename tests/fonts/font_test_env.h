// Set-up shared by the font tests: a fresh pool, settings and exit code, the
// built resident-font directory, and the font list, Ift and Page globals.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "fonts/font_list.h"
#include "fonts/ift.h"
#include "fonts/width_table.h"
#include "page/page.h"
#include "pcl/pcl_state.h"
#include "support/run_morvex.h"

namespace fonttest {

inline void ResetGlobals() {
  ResetSettings();
  ResetExitCodeForTests();
  gPool.Init();
  ResetPclStateForTests();
}

// The font list and Ift built on a kit directory (the built one by default).
class FontEnv {
 public:
  explicit FontEnv(const std::string& dir = MORVEX_FONT_DIR, bool withPage = true) {
    std::snprintf(gSettings.intellifontPath, sizeof gSettings.intellifontPath, "%s", dir.c_str());
    if (withPage) {
      page = std::make_unique<Page>();
      gPage = page.get();
    }
    list = std::make_unique<FontList>();
    gFontList = list.get();
    ift = std::make_unique<Ift>();
    gIft = ift.get();
  }
  ~FontEnv() {
    ift.reset();
    gIft = nullptr;
    list.reset();
    gFontList = nullptr;
    page.reset();
    gPage = nullptr;
    gPool.Release();
  }
  std::unique_ptr<Page> page;
  std::unique_ptr<FontList> list;
  std::unique_ptr<Ift> ift;
};

// Black pixels of a glyph.
inline int Ink(const Glyph& g) {
  int n = 0;
  for (int i = 0; i < g.rows * g.widthBytes; ++i) n += __builtin_popcount(g.bits[i]);
  return n;
}

}  // namespace fonttest

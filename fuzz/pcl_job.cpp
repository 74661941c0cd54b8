// libFuzzer target: a whole PCL job, HP-GL/2 included, through the Reader
// and the PCL parser onto the Page, with the resident fonts (PCL text and
// labels in PCL fonts), the soft-font store and a pattern store (PCL user
// patterns, HP-GL/2 RF patterns). No Writer: finished pages are dropped,
// and the Page is cleared between inputs; downloaded fonts and patterns are
// deleted after each input.
//
// Seeds: the PCL files of the shared corpus, and gnuplot's pcl5 and groff's
// lj4 output (plots, pictures, tables) make good starting points; fuzz/pcl_job_seeds/
// holds small jobs with polygon, fill, label (stick font and PCL fonts, FI/FN,
// SS/SA), symbol-mode and character-fill commands.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "fonts/font_list.h"
#include "fonts/ift.h"
#include "fonts/pattern_store.h"
#include "fonts/soft_font_store.h"
#include "input/reader.h"
#include "page/page.h"
#include "pcl/pcl_state.h"
#include "platform/file.h"

// The page resolution; pcl_job_300dpi.cpp builds the same target at 300.
#ifndef MORVEX_FUZZ_DPI
#define MORVEX_FUZZ_DPI 200
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path;
  static std::string store;
  static bool ready = false;
  if (!ready) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    char dir[] = "/tmp/morvex_fuzz_job_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    path = std::string(dir) + "/input.pcl";
    store = std::string(dir) + "/";
    ResetSettings();
    SetDpi(MORVEX_FUZZ_DPI);
    std::snprintf(gSettings.tempPath, sizeof gSettings.tempPath, "%s", dir);
    gSettings.flags2 |= Settings::noNetworkSharing;
    std::snprintf(gSettings.softFontPath, kPathMax, "%s", store.c_str());
    std::snprintf(gSettings.patternPath, kPathMax, "%s", store.c_str());
    std::snprintf(gSettings.intellifontPath, kPathMax, "%sfonts/", platform::ExecutableDirectory().c_str());
    gPool.Init();
    gPage = new Page();
    if (gPage->Failed()) std::abort();
    gFontList = new FontList();
    gSoftFontStore = new SoftFontStore();
    gIft = new Ift();
    if (gIft->Failed()) std::abort();
    ready = true;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  ResetExitCodeForTests();
  ResetPclStateForTests();
  gSettings.inputFormat = Settings::inPcl;
  std::strncpy(gSettings.inputFile, path.c_str(), kPathMax - 1);
  gPage->NewPage(0);
  {
    Reader reader;
    gReader = &reader;
    PatternStore patterns;
    gPatternStore = &patterns;
    if (reader.IsOpen()) reader.Run();
    gPatternStore = nullptr;
    gReader = nullptr;
  }
  // The next input starts with no downloaded fonts or patterns.
  ResetExitCodeForTests();
  gFontList->DeleteAll(1);
  gSoftFontStore->CloseFont();
  for (const char* ext : {".sft", ".pat"})
    for (const std::string& name : platform::ListFiles(store.c_str(), ext)) platform::Remove((store + name).c_str());
  ResetExitCodeForTests();
  return 0;
}

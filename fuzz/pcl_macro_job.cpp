// libFuzzer target: a whole PCL job through the Reader and the parser onto
// the Page, with the macro store (its directory a private temporary one) and
// the pattern store built as a run builds them; pages are ended but not
// written. The first input byte chooses the macro modes (bit 0 autoload,
// bit 1 temporary, bit 2 permanent); the rest is the job. Seeds: the corpus
// directory fuzz/seeds/pcl_macro_job.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "fonts/pattern_store.h"
#include "input/reader.h"
#include "page/page.h"
#include "pcl/macro_store.h"
#include "pcl/macros.h"
#include "pcl/pcl_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string dir;
  static std::string input;
  static bool ready = false;
  if (!ready) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    char tmp[] = "/tmp/morvex_macro_fuzz_XXXXXX";
    if (mkdtemp(tmp) == nullptr) std::abort();
    dir = tmp;
    input = dir + "/input.pcl";
    std::filesystem::create_directory(dir + "/mac");
    ResetSettings();
    SetDpi(200);
    gPool.Init();
    gPage = new Page();
    if (gPage->Failed()) std::abort();
    ready = true;
  }
  if (size == 0) return 0;
  FILE* file = std::fopen(input.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 1 && std::fwrite(data + 1, 1, size - 1, file) != size - 1) std::abort();
  std::fclose(file);

  ResetExitCodeForTests();
  ResetPclStateForTests();
  gSettings.inputFormat = Settings::inPcl;
  std::strncpy(gSettings.inputFile, input.c_str(), kPathMax - 1);
  std::strncpy(gSettings.macroPath, (dir + "/mac").c_str(), kPathMax - 1);
  std::strncpy(gSettings.patternPath, (dir + "/mac").c_str(), kPathMax - 1);
  gSettings.flags0 = 0;
  if (data[0] & 1) gSettings.flags0 |= Settings::macroAutoload;
  if (data[0] & 2) gSettings.flags0 |= Settings::macroTemp;
  if (data[0] & 4) gSettings.flags0 |= Settings::macroPerm;
  gPage->NewPage(0);
  {
    Reader reader;
    gReader = &reader;
    MacroStore macros;
    gMacroStore = &macros;
    PatternStore patterns;
    gPatternStore = &patterns;
    if (reader.IsOpen() && GetExitCode() == 0) {
      reader.Run();
      if (GetExitCode() == 0 && (gPage->IsMarked() || OverlayEnabled())) reader.EndPage(1);
    }
    gPatternStore = nullptr;
    gMacroStore = nullptr;
  }
  gReader = nullptr;
  // Files a job left behind (permanent macros and patterns) reach the next
  // input's autoload only when bit 3 asks for it, and never pile up.
  std::error_code ec;
  std::vector<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/mac", ec)) left.push_back(entry.path());
  if ((data[0] & 8) == 0 || left.size() > 32) {
    for (const auto& path : left) std::filesystem::remove(path, ec);
  }
  ResetExitCodeForTests();
  return 0;
}

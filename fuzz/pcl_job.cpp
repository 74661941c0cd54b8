// libFuzzer target: a whole PCL job, HP-GL/2 included, through the Reader
// and the PCL parser onto the Page. No Writer: finished pages are dropped,
// and the Page is cleared between inputs.
//
// Seeds: the PCL files of the shared corpus, and gnuplot's pcl5 and groff's
// lj4 output (plots, pictures, tables) make good starting points; fuzz/pcl_job_seeds/
// holds small jobs with polygon, fill and label commands.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "input/reader.h"
#include "page/page.h"
#include "pcl/pcl_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path;
  static bool ready = false;
  if (!ready) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    char dir[] = "/tmp/morvex_fuzz_job_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    path = std::string(dir) + "/input.pcl";
    ResetSettings();
    SetDpi(200);
    std::snprintf(gSettings.tempPath, sizeof gSettings.tempPath, "%s", dir);
    gPool.Init();
    gPage = new Page();
    if (gPage->Failed()) std::abort();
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
    if (reader.IsOpen()) reader.Run();
    gReader = nullptr;
  }
  ResetExitCodeForTests();
  return 0;
}

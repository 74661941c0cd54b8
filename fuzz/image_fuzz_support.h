// Shared set-up of the image reader fuzz targets: the pool, a Page, and a
// Reader over a temporary file holding the fuzz input, run to its end
// without a Writer (pages stay on the Page, which is cleared between inputs).
#pragma once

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

namespace fuzzsupport {

inline void RunImageReader(int inputFormat, char inputType, const uint8_t* data, size_t size) {
  static std::string path;
  static bool ready = false;
  if (!ready) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    char dir[] = "/tmp/morvex_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    path = std::string(dir) + "/input";
    ResetSettings();
    SetDpi(200);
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
  gSettings.inputFormat = inputFormat;
  gSettings.inputType = inputType;
  std::strncpy(gSettings.inputFile, path.c_str(), kPathMax - 1);
  gPage->NewPage(0);
  {
    Reader reader;
    gReader = &reader;
    if (reader.IsOpen()) reader.Run();
    gReader = nullptr;
  }
  ResetExitCodeForTests();
}

}  // namespace fuzzsupport

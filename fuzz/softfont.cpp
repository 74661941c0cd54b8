// libFuzzer target: PCL input through the parser into the soft-font store
// (font headers and characters of every format, font control) and back out
// as printed characters. The stores and the kit are built once; each input
// runs as a job of its own over a store directory without sharing (no lock
// waits), and its fonts are deleted afterwards.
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
#include "fonts/soft_font_store.h"
#include "input/reader.h"
#include "page/page.h"
#include "platform/file.h"

namespace {

std::string gInput;
std::string gDir;

bool Init() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  char dir[] = "/tmp/morvex_fuzz_sft_XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  gDir = std::string(dir) + "/";
  gInput = gDir + "input.pcl";
  ResetSettings();
  SetDpi(200);
  gSettings.inputFormat = Settings::inPcl;
  gSettings.flags2 |= Settings::noNetworkSharing;
  std::snprintf(gSettings.softFontPath, kPathMax, "%s/", dir);
  std::snprintf(gSettings.intellifontPath, kPathMax, "%sfonts/", platform::ExecutableDirectory().c_str());
  std::strncpy(gSettings.inputFile, gInput.c_str(), kPathMax - 1);
  gPool.Init();
  gPage = new Page();
  if (gPage->Failed()) std::abort();
  gFontList = new FontList();
  gSoftFontStore = new SoftFontStore();
  gIft = new Ift();
  if (gIft->Failed()) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Init();
  (void)ready;
  FILE* file = std::fopen(gInput.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  ResetExitCodeForTests();
  gPage->NewPage(0);
  {
    Reader reader;
    gReader = &reader;
    if (reader.IsOpen()) reader.Run();
    gReader = nullptr;
  }
  // The next input starts with no downloaded fonts.
  ResetExitCodeForTests();
  gFontList->DeleteAll(1);
  gSoftFontStore->CloseFont();
  // Permanent fonts leave their files: the directory starts empty again.
  for (const std::string& name : platform::ListFiles(gDir.c_str(), ".sft")) platform::Remove((gDir + name).c_str());
  ResetExitCodeForTests();
  return 0;
}

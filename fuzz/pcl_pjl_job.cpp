// libFuzzer target: a PCL job through the parser onto the Page, with its PJL
// lines, embedded strings and a PCX image it may name; output discarded.
//
// Input layout, at 200 dpi: byte 0 chooses the run's switches (bits 0-1: no
// EMB file, -g, -gF, -gT; bit 2: the PCX image as the -Z page, read out at
// the end), bytes 1-2 (little-endian) give the length n of the PCX file
// "f.pcx" that follows them; the rest is the PCL job.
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

namespace {

std::string dir;

void WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

void SetUpOnce() {
  if (!dir.empty()) return;
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  char name[] = "/tmp/morvex_fuzz_XXXXXX";
  if (mkdtemp(name) == nullptr) std::abort();
  dir = name;
  // The job's relative names ("+PCXC:f.pcx") resolve in the scratch directory.
  if (chdir(name) != 0) std::abort();
  ResetSettings();
  SetDpi(200);
  gPool.Init();
  std::snprintf(gSettings.tempPath, sizeof gSettings.tempPath, "%s", name);
  gPage = new Page();
  if (gPage->Failed()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpOnce();
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  size_t pcxSize = static_cast<size_t>(data[1] | (data[2] << 8));
  if (pcxSize > size - 3) pcxSize = size - 3;
  WriteWhole(dir + "/f.pcx", data + 3, pcxSize);
  WriteWhole(dir + "/input.pcl", data + 3 + pcxSize, size - 3 - pcxSize);

  ResetSettings();
  ResetExitCodeForTests();
  ResetPclStateForTests();
  std::snprintf(gSettings.tempPath, sizeof gSettings.tempPath, "%s", dir.c_str());
  gSettings.inputFormat = Settings::inPcl;
  std::snprintf(gSettings.inputFile, sizeof gSettings.inputFile, "%s/input.pcl", dir.c_str());
  std::snprintf(gSettings.outputFile, sizeof gSettings.outputFile, "%s/out.tif", dir.c_str());
  switch (mode & 3) {
    case 1: gSettings.flags2 |= Settings::writeEmb; break;
    case 2: gSettings.flags2 |= Settings::writeEmb | Settings::embVariantF; break;
    case 3: gSettings.flags2 |= Settings::writeEmb | Settings::embVariantT; break;
    default: break;
  }
  if (mode & 4) {
    gSettings.flags0 |= Settings::defaultPcxPage;
    std::snprintf(gSettings.pcxPageFile, sizeof gSettings.pcxPageFile, "%s/f.pcx", dir.c_str());
  }
  gPage->Reset();
  {
    Reader reader;
    gReader = &reader;
    if (reader.IsOpen()) reader.Run();
    // The page read out as a writer would, with the -Z image ORed over it.
    if (GetExitCode() == 0 && gPage->StartReadOut() == 1) {
      const uint8_t* row;
      uint16_t length;
      while (gPage->NextRow(row, length) == 1) {
      }
    }
    gReader = nullptr;
  }
  gPage->NewPage(0);
  ResetExitCodeForTests();
  return 0;
}

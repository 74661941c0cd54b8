// libFuzzer target: RAW input through the Reader onto the Page.
#include "image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::RunImageReader(Settings::inRaw, 0, data, size);
  return 0;
}

// libFuzzer target: GP3 input in the DCE record variant (-HD).
#include "image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::RunImageReader(Settings::inGp3, 'D', data, size);
  return 0;
}

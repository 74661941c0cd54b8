// The instruction-set extensions of the processor the program runs on, read
// once. Each vector path in the program is chosen from these at start-up and
// has a plain twin for processors without them.
#pragma once

namespace platform {

struct CpuFeatures {
  bool popcnt = false;
  bool bmi = false;
  bool bmi2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vl = false;
  bool avx512vbmi = false;
  bool avx512vbmi2 = false;
  bool avx512bitalg = false;
  bool gfni = false;

  // 512-bit vectors with byte and word elements and byte masks, which every
  // vector path here builds on.
  bool Avx512Bytes() const { return avx512f && avx512bw; }
};

// Safe to call from the initialiser of any global.
const CpuFeatures& Cpu();

}  // namespace platform

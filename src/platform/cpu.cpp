#include "platform/cpu.h"

namespace platform {

const CpuFeatures& Cpu() {
  static const CpuFeatures features = [] {
    __builtin_cpu_init();
    CpuFeatures f;
    f.popcnt = __builtin_cpu_supports("popcnt");
    f.bmi = __builtin_cpu_supports("bmi");
    f.avx512f = __builtin_cpu_supports("avx512f");
    f.avx512bw = __builtin_cpu_supports("avx512bw");
    f.avx512vl = __builtin_cpu_supports("avx512vl");
    f.avx512vbmi = __builtin_cpu_supports("avx512vbmi");
    f.avx512vbmi2 = __builtin_cpu_supports("avx512vbmi2");
    f.avx512bitalg = __builtin_cpu_supports("avx512bitalg");
    f.gfni = __builtin_cpu_supports("gfni");
    return f;
  }();
  return features;
}

}  // namespace platform

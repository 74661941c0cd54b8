#include "platform/cpu.h"

// The C library's header is written for GCC's C++ (it uses _Bool); other
// compilers ask the processor again.
#if __has_include(<sys/platform/x86.h>) && defined(__GNUC__) && !defined(__clang__)
#include <sys/platform/x86.h>
#define MORVEX_CPU_FROM_LIBC 1
#endif

namespace platform {

const CpuFeatures& Cpu() {
  static const CpuFeatures features = [] {
    CpuFeatures f;
#ifdef MORVEX_CPU_FROM_LIBC
    // The C library has read the processor's identification at start-up;
    // asking it costs nothing, while every identification instruction
    // costs microseconds in a virtual machine.
    f.popcnt = CPU_FEATURE_ACTIVE(POPCNT);
    f.bmi = CPU_FEATURE_ACTIVE(BMI1);
    f.bmi2 = CPU_FEATURE_ACTIVE(BMI2);
    f.avx512f = CPU_FEATURE_ACTIVE(AVX512F);
    f.avx512bw = CPU_FEATURE_ACTIVE(AVX512BW);
    f.avx512vl = CPU_FEATURE_ACTIVE(AVX512VL);
    f.avx512vbmi = CPU_FEATURE_ACTIVE(AVX512_VBMI);
    f.avx512vbmi2 = CPU_FEATURE_ACTIVE(AVX512_VBMI2);
    f.avx512bitalg = CPU_FEATURE_ACTIVE(AVX512_BITALG);
    f.gfni = CPU_FEATURE_ACTIVE(GFNI);
#else
    __builtin_cpu_init();
    f.popcnt = __builtin_cpu_supports("popcnt");
    f.bmi = __builtin_cpu_supports("bmi");
    f.bmi2 = __builtin_cpu_supports("bmi2");
    f.avx512f = __builtin_cpu_supports("avx512f");
    f.avx512bw = __builtin_cpu_supports("avx512bw");
    f.avx512vl = __builtin_cpu_supports("avx512vl");
    f.avx512vbmi = __builtin_cpu_supports("avx512vbmi");
    f.avx512vbmi2 = __builtin_cpu_supports("avx512vbmi2");
    f.avx512bitalg = __builtin_cpu_supports("avx512bitalg");
    f.gfni = __builtin_cpu_supports("gfni");
#endif
    return f;
  }();
  return features;
}

}  // namespace platform

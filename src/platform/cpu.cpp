// What the processor supports, asked once: the vector kernels pick their
// width from this at run time, so one binary runs on every x86-64.
#include "platform/platform.h"

bool tt_cpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = [] {
    __builtin_cpu_init();
    // The AVX2 kernels are built with POPCNT too; every AVX2 processor has
    // it, but the query should not rely on that.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
  }();
  return has;
#else
  return false;
#endif
}

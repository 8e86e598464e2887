// What the processor supports, asked once, and the one choice of kernel
// level for the process: every vector kernel picks its build from this at
// run time, so one binary runs on every x86-64.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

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

bool tt_cpuHasAvx512() {
#if defined(__x86_64__) || defined(__i386__)
  // The query covers the system's support too: it says no where the
  // system does not save the 512-bit registers.
  static const bool has = [] {
    __builtin_cpu_init();
    return tt_cpuHasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vpopcntdq");
  }();
  return has;
#else
  return false;
#endif
}

namespace {
constexpr const char *kLevelNames[kKernelLevels] = {"portable", "avx2", "avx512"};
constexpr const char *kAccepted = "portable, avx2, avx512";
}  // namespace

const char *tt_kernelName(TtKernels level) { return kLevelNames[static_cast<int>(level)]; }

bool tt_kernelsRun(TtKernels level) {
  switch (level) {
    case TtKernels::portable: return true;
    case TtKernels::avx2: return tt_cpuHasAvx2();
    case TtKernels::avx512: return tt_cpuHasAvx512();
  }
  return false;
}

TtKernels tt_kernelLevel(const TtErrorSink &sink) {
  // The first caller's sink reports a bad value; the outcome, level or
  // error, is the same for every later caller.
  struct Choice {
    TtKernels level = TtKernels::portable;
    const char *refused = nullptr;  // the value, when it was refused
    bool unknown = false;
  };
  static const Choice choice = [] {
    Choice c;
    for (int l = kKernelLevels - 1; l >= 0; --l)
      if (tt_kernelsRun(static_cast<TtKernels>(l))) {
        c.level = static_cast<TtKernels>(l);
        break;
      }
    const char *named = getenv("MORVEL_KERNELS");
    if (!named || !*named) return c;
    for (int l = 0; l < kKernelLevels; ++l)
      if (strcmp(named, kLevelNames[l]) == 0) {
        if (tt_kernelsRun(static_cast<TtKernels>(l)))
          c.level = static_cast<TtKernels>(l);
        else
          c.refused = named;
        return c;
      }
    c.refused = named;
    c.unknown = true;
    return c;
  }();
  if (choice.refused && choice.unknown)
    tt_fatal(sink, 1, "MORVEL_KERNELS is '%s', which names no kernel level.  Accepted values: %s",
             choice.refused, kAccepted);
  if (choice.refused)
    tt_fatal(sink, 1,
             "MORVEL_KERNELS is '%s', which this processor cannot run.  Accepted values: %s",
             choice.refused, kAccepted);
  return choice.level;
}

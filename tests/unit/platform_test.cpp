// The platform layer: large blocks mapped and given back at whole pages of
// their kind, a refused release counted and reported at teardown, the
// kernel levels, fatal errors as values, the CPU mask the OpenMP runtime
// is shown while it loads.
#include "platform/platform.h"
#include "support.h"

#include <gtest/gtest.h>

#include <vector>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Huge pages that no mapping holds or has reserved (/proc/meminfo).
long tt_freeHugePages() {
  long free = 0, reserved = 0;
  if (FILE *f = fopen("/proc/meminfo", "r")) {
    char line[128];
    while (fgets(line, sizeof line, f)) {
      sscanf(line, "HugePages_Free: %ld", &free);
      sscanf(line, "HugePages_Rsvd: %ld", &reserved);
    }
    fclose(f);
  }
  return free - reserved;
}

TEST(Memory, LargeBlocksAreMappedInWholePages) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // The dense step's bitset: 512 MiB and 64 bytes.
  const uint64_t bitset = 512 * kMiB + 64;
  EXPECT_EQ(tt_mappedLength(bitset, false), 512 * kMiB + page);
  EXPECT_EQ(tt_mappedLength(bitset, true) % (2 * kMiB), 0u);
  EXPECT_GE(tt_mappedLength(bitset, true), bitset);
  EXPECT_LT(tt_mappedLength(bitset, true), bitset + 1024 * kMiB);
  EXPECT_EQ(tt_mappedLength(1024 * kMiB, true), 1024 * kMiB);
}

// Under -M the array's block takes reserved huge pages; a length that is
// no multiple of the huge page size is given back all the same, and the
// pages it held are free again afterwards. Every other block stays on
// ordinary pages: the reserve is sized for the array alone.
TEST(Memory, HugePageBlocksOfAnyLengthAreGivenBack) {
  TtMemory mem;
  mem.largePages = true;
  const uint64_t bytes = 5 * kMiB + 12345;
  const long held = tt_freeHugePages();
  void *other = tt_tryMalloc(mem, bytes);
  ASSERT_NE(other, nullptr);
  static_cast<char *>(other)[bytes - 1] = 1;
  EXPECT_EQ(tt_freeHugePages(), held) << "a block other than the array took reserved pages";
  EXPECT_TRUE(tt_free(mem, other, bytes));
  if (held < 3) GTEST_SKIP() << "no huge pages reserved on this machine";
  ASSERT_EQ(tt_mappedLength(bytes, true), 6 * kMiB) << "the test assumes 2 MiB huge pages";
  void *block = tt_malloc(mem, "block", bytes);
  static_cast<char *>(block)[bytes - 1] = 1;
  EXPECT_EQ(tt_freeHugePages(), held - 3);
  EXPECT_TRUE(tt_freeMalloc(mem, block, bytes));
  EXPECT_EQ(mem.releaseFailures, 0);
  EXPECT_EQ(tt_freeHugePages(), held);
}

// A large block costs resident memory only where it is written.
TEST(Memory, ResidentBytesFollowTheWrittenPages) {
  TtMemory mem;
  const uint64_t bytes = 64 * kMiB;
  char *block = static_cast<char *>(tt_malloc(mem, "block", bytes));
  const uint64_t before = tt_residentBytes();
  if (before == 0) GTEST_SKIP() << "the system does not say how much memory is resident";
  EXPECT_EQ(block[bytes / 2], 0);
  EXPECT_LT(tt_residentBytes(), before + 8 * kMiB) << "a read made pages resident";
  for (uint64_t at = 0; at < bytes; at += 4096) block[at] = 1;
  EXPECT_GE(tt_residentBytes(), before + bytes - 8 * kMiB);
  EXPECT_TRUE(tt_freeMalloc(mem, block, bytes));
}

// Large blocks start on a huge-page boundary; a page counts as untouched
// until it is read or written; a block moved onto another keeps its
// contents at the other's addresses, and the moved-from addresses are gone.
TEST(Memory, PagesOfLargeBlocks) {
  TtMemory mem;
  const uint64_t bytes = 6 * kMiB + 4096, page = tt_pageBytes();
  char *block = static_cast<char *>(tt_tryMalloc(mem, bytes));
  char *fresh = static_cast<char *>(tt_tryMalloc(mem, bytes));
  ASSERT_NE(block, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % tt_hugeRegionBytes(), 0u);
  tt_adviseSmallPages(mem, block, bytes);
  const uint64_t pages = bytes / page;
  std::vector<uint64_t> bits((pages + 63) / 64);
  if (!tt_untouchedPages(block, 0, pages, bits.data())) GTEST_SKIP() << "the system does not tell which pages were touched";
  for (uint64_t p = 0; p < pages; ++p) EXPECT_TRUE(bits[p / 64] >> (p % 64) & 1) << "page " << p;
  block[3 * page] = 7;                               // written
  EXPECT_EQ(static_cast<volatile char *>(block)[70 * page + 5], 0);  // read
  ASSERT_TRUE(tt_untouchedPages(block, 64, pages - 64, bits.data()));
  EXPECT_FALSE(bits[1] >> 6 & 1) << "a read page";
  EXPECT_TRUE(bits[1] >> 7 & 1);
  ASSERT_TRUE(tt_untouchedPages(block, 0, pages, bits.data()));
  EXPECT_FALSE(bits[0] >> 3 & 1) << "a written page";
  EXPECT_TRUE(bits[0] >> 4 & 1);

  fresh[0] = 1;
  fresh[bytes - 1] = 2;
  EXPECT_TRUE(tt_populatePages(mem, fresh + page, 2 * page));
  ASSERT_TRUE(tt_moveBlock(mem, fresh, block, bytes));
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[bytes - 1], 2);
  EXPECT_EQ(block[3 * page], 0) << "the old contents are gone";
  ASSERT_TRUE(tt_untouchedPages(block, 0, pages, bits.data()));
  EXPECT_FALSE(bits[0] >> 1 & 1) << "populated pages move with their block";
  EXPECT_TRUE(tt_free(mem, block, bytes));
  EXPECT_FALSE(tt_moveBlock(mem, nullptr, block, bytes));
}

// Whether the page map, refused while no descriptor is free, is read once
// one is free again.
bool pageMapAfterRefusedOpen() {
  TtMemory mem;
  const uint64_t pages = 8 * kMiB / tt_pageBytes();
  void *block = tt_tryMalloc(mem, 8 * kMiB);
  std::vector<uint64_t> bits((pages + 63) / 64);
  struct rlimit old;
  getrlimit(RLIMIT_NOFILE, &old);
  struct rlimit none = {0, old.rlim_max};
  setrlimit(RLIMIT_NOFILE, &none);
  const bool without = tt_untouchedPages(block, 0, pages, bits.data());
  setrlimit(RLIMIT_NOFILE, &old);
  const bool with = tt_untouchedPages(block, 0, pages, bits.data());
  return block && !without && with;
}

// In a fresh process, where the page map was never opened before.
TEST(Memory, PageMapOpenedOnceItCanBe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(pageMapAfterRefusedOpen() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(Memory, RefusedReleaseIsCounted) {
  TtMemory mem;
  void *block = tt_tryMalloc(mem, 8 * kMiB);
  ASSERT_NE(block, nullptr);
  // Not the start of a mapping: the system refuses it.
  EXPECT_FALSE(tt_free(mem, static_cast<char *>(block) + 1, 4 * kMiB));
  EXPECT_EQ(mem.releaseFailures, 1);
  EXPECT_EQ(mem.releaseError, EINVAL);
  EXPECT_TRUE(tt_free(mem, block, 8 * kMiB));
  EXPECT_TRUE(tt_free(mem, nullptr, 8 * kMiB));
  EXPECT_EQ(mem.releaseFailures, 1);
}

// A block the system would not take back turns a finished run into a
// failure, with one message.
TEST(Memory, TeardownReportsRefusedReleases) {
  FILE *err = tmpfile();
  RunContext *ctx = tt_newContext(stdin, stdout, err);
  ASSERT_NE(ctx, nullptr);
  ctx->engine.memory.releaseFailures = 2;
  ctx->engine.memory.releaseError = EINVAL;
  EXPECT_FALSE(tt_freeAll(ctx));
  EXPECT_EQ(ctx, nullptr);
  const std::string text = tt_testDrain(err);
  char reason[kErrorTextSize];
  tt_systemErrorText(EINVAL, reason);
  EXPECT_EQ(text, "Error morvel: Cannot give 2 memory blocks back.  Error " + std::to_string(EINVAL) +
                      ", " + reason + "\n");
  fclose(err);
}

// A fatal error is a value: its code and its whole message, without any
// program's prefix, cut to fit rather than overrun.
TEST(Fatal, ErrorsAreValues) {
  try {
    tt_fatal(2, "step %d of %s", 7, "x");
    ADD_FAILURE() << "tt_fatal returned";
  } catch (const TtFatal &f) {
    EXPECT_EQ(f.code, 2);
    EXPECT_STREQ(f.message, "step 7 of x");
  }
  const std::string longer(2 * kMessageSize, 'y');
  try {
    tt_fatal(1, "%s", longer.c_str());
  } catch (const TtFatal &f) {
    EXPECT_EQ(std::string(f.message), longer.substr(0, kMessageSize - 1));
  }
}

// The processor's flags as the kernel reports them, read apart from the
// code under test; empty where /proc/cpuinfo says nothing.
std::set<std::string> cpuinfoFlags() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  }
  return {};
}

bool hasFlags(const std::set<std::string> &flags, std::initializer_list<const char *> wanted) {
  for (const char *f : wanted)
    if (!flags.count(f)) return false;
  return true;
}

// While the runtime loads it sees one CPU of the mask (so it spins briefly
// before it sleeps), and the whole mask comes back after; an environment
// that says how the threads wait or run, or asks to see the settings, keeps
// the mask as it is. Names match whole, not as prefixes.
TEST(Threads, OneCpuWhileTheRuntimeLoadsUnlessTheEnvironmentSays) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "this process may run on one CPU only: there is no mask to narrow";
  struct Case {
    std::vector<const char *> env;
    bool narrowed;
  };
  const Case cases[] = {
      {{}, true},
      {{"HOME=/root", "PATH=/usr/bin"}, true},
      {{"OMP_WAIT_POLICYX=1", "XOMP_WAIT_POLICY=active", "OMP_NUM_THREADS=2"}, true},
      {{"HOME=/root", "OMP_WAIT_POLICY=active"}, false},
      {{"OMP_WAIT_POLICY="}, false},
      {{"GOMP_SPINCOUNT=1000"}, false},
      {{"OMP_PROC_BIND=true"}, false},
      {{"OMP_PLACES=cores"}, false},
      {{"GOMP_CPU_AFFINITY=0-3"}, false},
      {{"OMP_DISPLAY_ENV=verbose"}, false},
      {{"OMP_DISPLAY_AFFINITY=true"}, false},
  };
  for (const Case &c : cases) {
    std::vector<char *> envp;
    for (const char *e : c.env) envp.push_back(const_cast<char *>(e));
    envp.push_back(nullptr);
    SCOPED_TRACE(c.env.empty() ? "(empty)" : c.env.back());
    tt_preferSleepingWaits(0, nullptr, envp.data());
    cpu_set_t seen;
    CPU_ZERO(&seen);
    ASSERT_EQ(sched_getaffinity(0, sizeof seen, &seen), 0);
    if (c.narrowed) {
      ASSERT_EQ(CPU_COUNT(&seen), 1);
      cpu_set_t both;
      CPU_AND(&both, &seen, &mine);
      EXPECT_EQ(CPU_COUNT(&both), 1) << "the one CPU is not one of the mask's";
    } else {
      EXPECT_TRUE(CPU_EQUAL(&seen, &mine));
    }
    tt_restoreLoadMask();
    tt_restoreLoadMask();  // a second call changes nothing
    CPU_ZERO(&seen);
    ASSERT_EQ(sched_getaffinity(0, sizeof seen, &seen), 0);
    EXPECT_TRUE(CPU_EQUAL(&seen, &mine));
  }
}

TEST(Kernels, LevelsAndNames) {
  EXPECT_TRUE(tt_kernelsRun(TtKernels::portable));
  const std::set<std::string> flags = cpuinfoFlags();
  if (!flags.empty()) {
    EXPECT_EQ(tt_kernelsRun(TtKernels::avx2), hasFlags(flags, {"avx2", "bmi2", "popcnt"}));
    EXPECT_EQ(tt_kernelsRun(TtKernels::avx512),
              hasFlags(flags, {"avx2", "bmi2", "popcnt", "avx512f", "avx512bw", "avx512vl", "avx512_vpopcntdq"}));
  }
  EXPECT_EQ(tt_kernelsRun(TtKernels::avx2), tt_cpuHasAvx2());
  EXPECT_STREQ(tt_kernelName(TtKernels::portable), "portable");
  EXPECT_STREQ(tt_kernelName(TtKernels::avx2), "avx2");
  EXPECT_STREQ(tt_kernelName(TtKernels::avx512), "avx512");
  EXPECT_EQ(tt_kernelsRun(TtKernels::avx512), tt_cpuHasAvx512());
  // The AVX-512 kernels use AVX2 too.
  EXPECT_TRUE(!tt_cpuHasAvx512() || tt_cpuHasAvx2());
  // The default is the widest level that runs, whatever the environment.
  const TtKernels chosen = tt_kernelLevel();
  EXPECT_TRUE(tt_kernelsRun(chosen));
  for (int l = static_cast<int>(chosen) + 1; l < kKernelLevels; ++l)
    EXPECT_FALSE(tt_kernelsRun(static_cast<TtKernels>(l))) << tt_kernelName(static_cast<TtKernels>(l));
  // A name picks a level that runs; no name is the default; anything else
  // is a fatal error naming the variable.
  EXPECT_EQ(tt_kernelsNamed(nullptr), chosen);
  EXPECT_EQ(tt_kernelsNamed(""), chosen);
  for (int l = 0; l < kKernelLevels; ++l) {
    const TtKernels level = static_cast<TtKernels>(l);
    SCOPED_TRACE(tt_kernelName(level));
    try {
      EXPECT_EQ(tt_kernelsNamed(tt_kernelName(level)), level);
      EXPECT_TRUE(tt_kernelsRun(level));
    } catch (const TtFatal &f) {
      EXPECT_FALSE(tt_kernelsRun(level));
      EXPECT_EQ(std::string(f.message), std::string("MORVEL_KERNELS is '") + tt_kernelName(level) +
                                            "', which this processor cannot run.  Accepted values: "
                                            "portable, avx2, avx512");
    }
  }
  try {
    tt_kernelsNamed("AVX2");
    ADD_FAILURE() << "AVX2 taken";
  } catch (const TtFatal &f) {
    EXPECT_EQ(f.code, 1);
    EXPECT_STREQ(f.message, "MORVEL_KERNELS is 'AVX2', which names no kernel level.  Accepted values: "
                            "portable, avx2, avx512");
  }
  // An engine refuses a level the processor cannot run and keeps its own.
  TestEngine e;
  const TtKernels before = e.engine.kernels->level;
  EXPECT_TRUE(tt_engineUseKernels(e.engine, TtKernels::portable));
  EXPECT_EQ(e.engine.kernels->level, TtKernels::portable);
  for (TtKernels level : {TtKernels::avx2, TtKernels::avx512}) {
    SCOPED_TRACE(tt_kernelName(level));
    EXPECT_EQ(tt_engineUseKernels(e.engine, level), tt_kernelsRun(level));
    if (tt_kernelsRun(level)) {
      EXPECT_EQ(e.engine.kernels->level, level);
      tt_engineUseKernels(e.engine, TtKernels::portable);
    } else {
      EXPECT_EQ(e.engine.kernels->level, TtKernels::portable);
    }
  }
  (void)before;
}

}  // namespace

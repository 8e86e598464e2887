// The memory floor of a run: how long one read-modify-write pass and one
// read pass over an array of the run's size take on the cores this process
// may use, and the first touch of that much fresh memory. A step cannot
// cost less than the first, a statistics pass less than the second, a run
// less than one first touch of its array; bench/compare.py divides whole
// runs by their sum. Prints one JSON line: bytes, threads, kernel level,
// rmw and read seconds (the fastest of the timed passes, after one pass
// that faults the pages in), touch and touch_again seconds.
#include "platform/platform.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double tt_seconds(auto &&pass) {
  const auto start = std::chrono::steady_clock::now();
  pass();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A floor is what the memory allows at best, so the fastest pass counts.
double tt_fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char **argv) {
  uint64_t bytes = uint64_t{1} << 30;
  int repeat = 5;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--bytes") && i + 1 < argc) {
      bytes = strtoull(argv[++i], nullptr, 0);
    } else if (!strcmp(argv[i], "--repeat") && i + 1 < argc) {
      repeat = std::max(1, atoi(argv[++i]));
    } else {
      fprintf(stderr, "usage: morvel_floor [--bytes N] [--repeat N]\n");
      return 2;
    }
  }
  bytes = std::max<uint64_t>(bytes / 4 * 4, 4);
  TtMemory memory;
  const char *kernels;
  uint32_t *array;
  try {
    kernels = tt_kernelName(tt_kernelsNamed(getenv("MORVEL_KERNELS")));
    array = static_cast<uint32_t *>(tt_malloc(memory, "floor", bytes));
  } catch (const TtFatal &fatal) {
    fprintf(stderr, "morvel_floor: %s\n", fatal.message);
    return 1;
  }
  const int64_t words = static_cast<int64_t>(bytes / 4);
  const int threads = tt_availableCores();

  // The step's shape: every word read and written back changed, so that
  // neither the compiler nor the processor can skip the write.
  auto rmw = [&] {
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int64_t w = 0; w < words; ++w) array[w] = (array[w] ^ (array[w] >> 1)) + 1;
  };
  uint32_t sink_value = 0;
  auto read = [&] {
    uint32_t acc = 0;
#pragma omp parallel for schedule(static) reduction(^ : acc) num_threads(threads)
    for (int64_t w = 0; w < words; ++w) acc ^= array[w];
    sink_value ^= acc;
  };
  // A run pays once for the array's fresh memory: the system zeroes each
  // page at its first write. Timed on a fresh block advised onto huge
  // pages, written once on all threads, from the first write on. The first
  // such block is the floor's: a virtual machine's host may have taken
  // back the memory a guest left free and backs it again at that write,
  // which the blocks after it, on the pages just given back, do not pay
  // (`touch_again`, the fastest of those, shows by how much).
  std::vector<double> touchTimes;
  for (int i = 0; i < repeat; ++i) {
    auto *fresh = static_cast<uint32_t *>(tt_tryMalloc(memory, bytes));
    if (!fresh) break;
    tt_adviseHugePages(memory, fresh, bytes);
    touchTimes.push_back(tt_seconds([&] {
#pragma omp parallel for schedule(static) num_threads(threads)
      for (int64_t w = 0; w < words; ++w) fresh[w] = static_cast<uint32_t>(w);
    }));
    sink_value ^= fresh[words / 2];
    tt_free(memory, fresh, bytes);
  }
  rmw();  // faults the pages in: the floor is the memory's, not the kernel's
  std::vector<double> rmwTimes, readTimes;
  for (int i = 0; i < repeat; ++i) {
    rmwTimes.push_back(tt_seconds(rmw));
    readTimes.push_back(tt_seconds(read));
  }
  printf("{\"bytes\": %llu, \"threads\": %d, \"kernels\": \"%s\", \"rmw\": %.6f, \"read\": %.6f, "
         "\"touch\": %.6f, \"touch_again\": %.6f, \"check\": %u}\n",
         static_cast<unsigned long long>(bytes), threads, kernels, tt_fastest(rmwTimes),
         tt_fastest(readTimes), touchTimes.empty() ? 0.0 : touchTimes[0],
         touchTimes.size() < 2 ? 0.0 : tt_fastest({touchTimes.begin() + 1, touchTimes.end()}), sink_value & 1);
  bool freed = tt_freeMalloc(memory, array, bytes);
  return freed ? 0 : 1;
}

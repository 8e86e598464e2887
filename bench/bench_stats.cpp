// Statistics kernels: one bucketed (or totals) pass over an array such as a
// run leaves it, by the plain reference and by the fast count at one thread
// and at all cores. Words per second are comparable across array sizes.
#include "engine/engine.h"
#include "platform/platform.h"
#include "script/script.h"
#include "stats/stats.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBenchWords = 1u << 22;  // 16 MiB: 2^26 truth tables
constexpr uint32_t kFullWords = 1u << 28;   // 1 GiB: all 2^32

// Stretches of untouched, seen and twice words between words of mixed
// states, in roughly the shares of a five-variable run halfway through.
const uint32_t *tt_benchArray(uint32_t words) {
  static std::vector<uint32_t> small, full;
  std::vector<uint32_t> &a = words == kFullWords ? full : small;
  if (a.size() == words) return a.data();
  a.assign(words, 0);
  std::mt19937_64 rng(7);
  for (uint32_t i = 0; i < words;) {
    unsigned kind = static_cast<unsigned>(rng() % 10);
    for (uint32_t n = 0; n < 64 && i < words; ++n, ++i) {
      uint64_t r = rng();
      if (kind < 4) a[i] = 0;
      else if (kind < 6) a[i] = 0xFFFFFFFFu;
      else if (kind < 7) a[i] = kExpandedBits;
      else a[i] = static_cast<uint32_t>(r) & static_cast<uint32_t>(r >> 32);
    }
  }
  return a.data();
}

const int32_t kTypes[] = {numbit, 0, 12, highlow, highlowbit, lownibble, lownibble2, nobuckets};

const char *tt_typeName(int32_t type) {
  switch (type) {
    case numbit: return "numbit";
    case 0: return "nibble0";
    case 12: return "nibble12";
    case highlow: return "highlow";
    case highlowbit: return "highlowbit";
    case lownibble: return "lownibble";
    case lownibble2: return "lownibble2";
    case nobuckets: return "nobuckets";
  }
  return "?";
}

enum class Path { plain, fast, portable };

void tt_benchPass(benchmark::State &state, int32_t type, Path path, int threads, uint32_t words) {
  if (words == kFullWords && benchmark::GetBenchmarkFilter().find("Full") == std::string::npos) {
    state.SkipWithError("full size: run with --benchmark_filter=Full");
    return;
  }
  const uint32_t *array = tt_benchArray(words);
  CnfTask task;
  task.startTT = (words << 4) - 1;
  task.bucketType = type;
  if (threads == 0) threads = tt_availableCores();
  for (auto _ : state) {
    TaskStatistics stats = {};
    if (type == nobuckets) {
      if (path == Path::plain)
        tt_statisticsTotalsPlain(task, array, stats);
      else
        tt_statisticsTotals(task, array, stats, threads,
                            path == Path::fast ? StatsKernels::best : StatsKernels::portable);
    } else if (path == Path::plain) {
      tt_statisticsPlain(task, array, stats);
    } else {
      tt_statisticsWords(task, array, 0, words, stats, threads,
                         path == Path::fast ? StatsKernels::best : StatsKernels::portable);
    }
    benchmark::DoNotOptimize(stats);
  }
  state.counters["threads"] = threads;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * words);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * words * 4);
}

// Plain for every type is seconds per pass: it runs on a quarter of the array.
int tt_registerStats() {
  for (int32_t type : kTypes) {
    std::string name = tt_typeName(type);
    benchmark::RegisterBenchmark(("Stats/plain/" + name).c_str(), tt_benchPass, type, Path::plain,
                                 1, kBenchWords / 4)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Stats/portable/" + name + "/1").c_str(), tt_benchPass, type,
                                 Path::portable, 1, kBenchWords)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (int threads : {1, 2, 0})
      benchmark::RegisterBenchmark(
          ("Stats/fast/" + name + "/" + (threads ? std::to_string(threads) : "all")).c_str(),
          tt_benchPass, type, Path::fast, threads, kBenchWords)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  // All 2^32 truth tables (a 1 GiB array, built outside the timed region).
  for (int32_t type : {int32_t{numbit}, int32_t{nobuckets}})
    for (int threads : {1, 2, 0})
      benchmark::RegisterBenchmark(("Full/Stats/fast/" + std::string(tt_typeName(type)) + "/" +
                                    (threads ? std::to_string(threads) : "all"))
                                       .c_str(),
                                   tt_benchPass, type, Path::fast, threads, kFullWords)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  return 0;
}

const int kRegistered = tt_registerStats();

}  // namespace

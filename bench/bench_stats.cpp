// Statistics kernels: one bucketed (or totals) pass over an array as a run
// leaves it and over a dense mixed one, by the plain reference and by the
// fast count at one, two and all cores, and by the portable and AVX2 kernels by name;
// at full size every bucket type.
// Words per second are comparable across array sizes.
#include "engine/engine.h"
#include "platform/platform.h"
#include "run/run.h"
#include "script/script.h"
#include "stats/stats.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBenchWords = 1u << 22;  // 16 MiB: 2^26 truth tables
constexpr uint32_t kFullWords = 1u << 28;   // 1 GiB: all 2^32

// Dense: stretches of untouched, seen and twice words between words of
// mixed states, the hard case for the fast count.
void tt_mixedArray(std::vector<uint32_t> &a) {
  std::mt19937_64 rng(7);
  for (size_t i = 0; i < a.size();) {
    unsigned kind = static_cast<unsigned>(rng() % 10);
    for (uint32_t n = 0; n < 64 && i < a.size(); ++n, ++i) {
      uint64_t r = rng();
      if (kind < 4) a[i] = 0;
      else if (kind < 6) a[i] = 0xFFFFFFFFu;
      else if (kind < 7) a[i] = kExpandedBits;
      else a[i] = static_cast<uint32_t>(r) & static_cast<uint32_t>(r >> 32);
    }
  }
}

// As a run leaves it: 'kcnf 0x0305' from the highest truth table after six
// steps of the engine, its densest point (a few per cent represented).
void tt_runArray(std::vector<uint32_t> &a) {
  TtEngine engine;
  tt_engineInit(engine);
  engine.threads = tt_availableCores();
  const uint32_t startTT = static_cast<uint32_t>((uint64_t{a.size()} << 4) - 1);
  tt_setTT_c(a.data(), startTT);
  TtArray view(a.data(), 4 * uint64_t{a.size()});
  for (int step = 1; step <= 6; ++step) tt_nextStep_c(engine, 0x0305, startTT, view);
}

enum class Array { mixed, run };

double tt_seconds(auto &&pass) {
  const auto start = std::chrono::steady_clock::now();
  pass();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Built once per shape and size, outside the timed regions.
const uint32_t *tt_benchArray(Array shape, uint32_t words) {
  static std::vector<uint32_t> arrays[2][2];
  std::vector<uint32_t> &a = arrays[shape == Array::run][words == kFullWords];
  if (a.size() != words) {
    a.assign(words, 0);
    if (shape == Array::run)
      tt_runArray(a);
    else
      tt_mixedArray(a);
  }
  return a.data();
}

// The small arrays' types: one nibble of each kind the count treats
// apart (one key; the low bits of the block index; a shifted nibble whose
// keys change every block, every 16 blocks, every 32).
const int32_t kTypes[] = {numbit, 0, 5, 7, 11, 12, highlow, highlowbit, lownibble, lownibble2, nobuckets};

// Every bucket type, for the full size.
std::vector<int32_t> tt_everyType() {
  std::vector<int32_t> types = {numbit};
  for (int32_t n = 0; n <= kMaxNibble; ++n) types.push_back(n);
  for (int32_t t : {highlow, highlowbit, lownibble, lownibble2, nobuckets}) types.push_back(t);
  return types;
}

std::string tt_typeName(int32_t type) {
  switch (type) {
    case numbit: return "numbit";
    case highlow: return "highlow";
    case highlowbit: return "highlowbit";
    case lownibble: return "lownibble";
    case lownibble2: return "lownibble2";
    case nobuckets: return "nobuckets";
  }
  return "nibble" + std::to_string(type);
}

enum class Path { plain, fast, portable, avx2 };

void tt_benchPass(benchmark::State &state, Array shape, int32_t type, Path path, int threads,
                  uint32_t words) {
  if (words == kFullWords && benchmark::GetBenchmarkFilter().find("Full") == std::string::npos) {
    state.SkipWithError("full size: run with --benchmark_filter=Full");
    return;
  }
  const uint32_t *array = tt_benchArray(shape, words);
  CnfTask task;
  task.startTT = (words << 4) - 1;
  task.bucketType = type;
  if (threads == 0) threads = tt_availableCores();
  // The fast path at the level morvel would take in this environment.
  TtKernels kernels = path == Path::avx2 ? TtKernels::avx2 : TtKernels::portable;
  if (path == Path::fast) {
    try {
      kernels = tt_kernelsNamed(getenv("MORVEL_KERNELS"));
    } catch (const TtFatal &fatal) {
      state.SkipWithError(fatal.message);
      return;
    }
  }
  if (!tt_kernelsRun(kernels)) {
    state.SkipWithError("this processor cannot run these kernels");
    return;
  }
  // The floor beside each pass: one read of the same words on the same
  // threads; x_read is the fastest pass over the fastest read.
  const int n = threads;
  const int64_t count = words;
  uint32_t seen = 0;
  auto read = [&] {
    uint32_t acc = 0;
#pragma omp parallel for schedule(static) reduction(^ : acc) num_threads(n)
    for (int64_t w = 0; w < count; ++w) acc ^= array[w];
    seen ^= acc;
  };
  double best = 1e9, floor = 1e9;
  for (auto _ : state) {
    floor = std::min(floor, tt_seconds(read));
    const auto start = std::chrono::steady_clock::now();
    TaskStatistics stats = {};
    if (type == nobuckets) {
      if (path == Path::plain)
        tt_statisticsTotalsPlain(task, array, stats);
      else
        tt_statisticsTotals(task, array, stats, threads, tt_kernelTable(kernels));
    } else if (path == Path::plain) {
      tt_statisticsPlain(task, array, stats);
    } else {
      tt_statisticsWords(task, array, 0, words, stats, threads, tt_kernelTable(kernels));
    }
    benchmark::DoNotOptimize(stats);
    const double pass = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, pass);
    state.SetIterationTime(pass);
  }
  benchmark::DoNotOptimize(seen);
  state.counters["threads"] = threads;
  state.counters["read_ms"] = 1e3 * floor;
  state.counters["x_read"] = best / floor;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * words);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * words * 4);
}

void tt_register(const std::string &name, Array shape, int32_t type, Path path, int threads,
                 uint32_t words) {
  benchmark::RegisterBenchmark(name.c_str(), tt_benchPass, shape, type, path, threads, words)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
}

// Names: Stats/<array>/<path>/<type>/<threads>, items are words. Plain is
// seconds per pass, so it counts a quarter of the array.
int tt_registerStats() {
  for (Array shape : {Array::run, Array::mixed}) {
    const std::string array = shape == Array::run ? "run" : "mixed";
    for (int32_t type : kTypes) {
      const std::string name = array + "/" + tt_typeName(type);
      tt_register("Stats/" + name + "/plain", shape, type, Path::plain, 1, kBenchWords / 4);
      tt_register("Stats/" + name + "/portable/1", shape, type, Path::portable, 1, kBenchWords);
      for (int threads : {1, 2, 0})
        tt_register("Stats/" + name + "/fast/" + (threads ? std::to_string(threads) : "all"),
                    shape, type, Path::fast, threads, kBenchWords);
      // The AVX2 kernels by name, beside the level's own (AVX-512 where the
      // processor has it).
      for (int threads : {1, 0})
        tt_register("Stats/" + name + "/avx2/" + (threads ? std::to_string(threads) : "all"), shape,
                    type, Path::avx2, threads, kBenchWords);
    }
  }
  // All 2^32 truth tables (a 1 GiB array, built outside the timed region),
  // every bucket type; on one core the AVX2 kernels as well.
  for (Array shape : {Array::run, Array::mixed})
    for (int32_t type : tt_everyType()) {
      const std::string name = "Full/Stats/" + std::string(shape == Array::run ? "run/" : "mixed/") + tt_typeName(type);
      for (int threads : {1, 0})
        tt_register(name + "/fast/" + (threads ? std::to_string(threads) : "all"), shape, type,
                    Path::fast, threads, kFullWords);
      tt_register(name + "/avx2/1", shape, type, Path::avx2, 1, kFullWords);
    }
  return 0;
}

const int kRegistered = tt_registerStats();

}  // namespace

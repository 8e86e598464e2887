// One shortest-formula query on five variables, timed one truth table at a
// time: the median, the 99th percentile and the slowest of a fixed list.
// The truth tables are conjunctions of 1 to 24 random clauses of the set,
// so every layer is met and every one has an answer.
#include "query/query.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace {

std::vector<uint32_t> tt_benchTruthTables(const QuerySet &qs, int count) {
  std::mt19937 rng(static_cast<uint32_t>(qs.set->kcnf));
  std::vector<uint32_t> tts;
  for (int i = 0; i < count; ++i) {
    uint32_t T = qs.domain;
    for (int c = 1 + i % 24; c > 0; --c) T &= qs.set->mask[rng() % static_cast<unsigned>(qs.set->count)];
    tts.push_back(T);
  }
  return tts;
}

void BM_QueryFiveVars(benchmark::State &state) {
  QuerySet qs;
  tt_querySet(static_cast<int32_t>(state.range(0)), qs);
  const std::vector<uint32_t> tts = tt_benchTruthTables(qs, 2000);
  std::vector<double> micros;
  size_t i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Formula f = tt_minimalFormula(qs, tts[i]);
    benchmark::DoNotOptimize(f);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    i = (i + 1) % tts.size();
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_QueryFiveVars)
    ->Arg(0x0205)->Arg(0x0305)->Arg(0x0405)->Arg(0x0505)->Arg(0x0307)->Arg(0x0509)
    ->Iterations(20000);

// The orbit test that --classes makes for every truth table of a layer.
void BM_OrbitMinFive(benchmark::State &state) {
  SymmetryGroup g;
  tt_buildGroup(5, g);
  std::mt19937 rng(1);
  std::vector<uint32_t> tts(4096);
  for (uint32_t &t : tts) t = rng();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tt_isOrbitMin(g, tts[i]));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_OrbitMinFive);

}  // namespace

// Step counts: what the dense rows tell the counts of a `steps` run, as
// one thread tallies it, per bucket type and kernel level. The rows are
// those of step 7 of 'kcnf 0x0305' from the highest truth table of a
// 16 MiB array, recorded outside the timed region; items are words.
#include "engine/engine.h"
#include "platform/platform.h"
#include "script/script.h"
#include "stats/stats.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kTallyWords = 1u << 22;

// Each row as the step tells it: its words before the merge and its results.
struct Recorded final : TtStepObserver {
  struct Row {
    uint64_t first;
    std::vector<uint32_t> before;
    std::vector<uint64_t> results;
  };
  std::vector<Row> rows;
  void results(int, uint64_t first, uint64_t count, const uint32_t *before, const uint64_t *results) override {
    rows.push_back({first, std::vector<uint32_t>(before, before + count),
                    std::vector<uint64_t>(results, results + (count + 3) / 4)});
  }
  void marked(int, const uint32_t *, uint32_t, bool) override {}
};

const Recorded &tt_recordedStep() {
  static Recorded told;
  if (told.rows.empty()) {
    std::vector<uint32_t> a(kTallyWords);
    const uint32_t startTT = (kTallyWords << 4) - 1;
    tt_setTT_c(a.data(), startTT);
    TtArray view(a.data(), 4 * uint64_t{a.size()});
    TtEngine engine;
    tt_engineInit(engine);
    engine.threads = 1;
    engine.path = StepPath::Dense;
    for (int step = 1; step <= 6; ++step) tt_nextStep_c(engine, 0x0305, startTT, view);
    engine.observer = &told;
    tt_nextStep_c(engine, 0x0305, startTT, view);
    engine.observer = nullptr;
  }
  return told;
}

void tt_benchTally(benchmark::State &state, int32_t type, TtKernels level) {
  TtEngine engine;
  tt_engineInit(engine);
  engine.threads = 1;
  if (!tt_engineUseKernels(engine, level)) {
    state.SkipWithError("this processor cannot run these kernels");
    return;
  }
  const Recorded &told = tt_recordedStep();
  CnfTask task;
  task.kcnf = 0x0305;
  task.startTT = (kTallyWords << 4) - 1;
  task.bucketType = type;
  TaskStatistics stats = {};
  task.stats = &stats;
  TtStepCounts counts;
  uint64_t words = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    counts.begin(engine, task);
    for (const Recorded::Row &r : told.rows)
      counts.results(0, r.first, r.before.size(), r.before.data(), r.results.data());
    // The step's counts do not match stats, zeroed: finish says so and
    // clears the tallies all the same.
    benchmark::DoNotOptimize(counts.finish(task));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    words = 0;
    for (const Recorded::Row &r : told.rows) words += r.before.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words));
}

int tt_registerTally() {
  const std::pair<int32_t, const char *> types[] = {
      {numbit, "numbit"}, {5, "nibble5"}, {highlow, "highlow"}, {lownibble2, "lownibble2"}, {nobuckets, "nobuckets"}};
  for (const auto &[type, name] : types)
    for (TtKernels level : {TtKernels::portable, TtKernels::avx2, TtKernels::avx512})
      benchmark::RegisterBenchmark((std::string("StepTally/") + name + "/" + tt_kernelName(level)).c_str(),
                                   tt_benchTally, type, level)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime();
  return 0;
}

const int kRegistered = tt_registerTally();

}  // namespace

// The counts of a run's steps gathered from what each step tells, against
// a fresh reference count of the array after every step: every bucket type
// at once, on every fast path, one and four threads, every kernel level
// this processor runs, with cut-offs inside a block and inside a word.
#include "engine/engine.h"
#include "script/script.h"
#include "stats/stats.h"
#include "support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Hands what a step tells to the counts of every bucket type.
struct EveryType final : TtStepObserver {
  std::vector<TtStepCounts *> counts;
  void results(int thread, uint64_t first, uint64_t count, const uint32_t *before,
               const uint64_t *results) override {
    for (TtStepCounts *c : counts) c->results(thread, first, count, before, results);
  }
  void marked(int thread, const uint32_t *T, uint32_t n, bool twice) override {
    for (TtStepCounts *c : counts) c->marked(thread, T, n, twice);
  }
};

struct Counted {
  CnfTask task;
  TaskStatistics stats = {};
  TtStepCounts counts;
};

// The reference count of the array, as the runner's plain engine counts it.
TaskStatistics tt_freshCount(CnfTask &task, const std::vector<uint32_t> &array) {
  TaskStatistics s = {};
  if (task.bucketType == nobuckets) {
    tt_statisticsTotalsPlain(task, array.data(), s);
    return s;
  }
  tt_statisticsPlain(task, array.data(), s);
  for (int b = 0; b < kBuckets; ++b) {
    s.totNoTT += s.noTT[b];
    s.totNew += s.newTT[b];
    s.totTT += uint64_t{s.newTT[b]} + s.seenTT[b] + s.twiceTT[b];
  }
  return s;
}

testing::AssertionResult tt_sameStatistics(const TaskStatistics &want, const TaskStatistics &got) {
  if (want.totNoTT != got.totNoTT || want.totNew != got.totNew || want.totTT != got.totTT)
    return testing::AssertionFailure() << "totals: want " << want.totTT << "/" << want.totNoTT << "/"
                                       << want.totNew << ", got " << got.totTT << "/" << got.totNoTT
                                       << "/" << got.totNew;
  const char *names[4] = {"noTT", "newTT", "seenTT", "twiceTT"};
  const uint32_t *w[4] = {want.noTT, want.newTT, want.seenTT, want.twiceTT};
  const uint32_t *g[4] = {got.noTT, got.newTT, got.seenTT, got.twiceTT};
  for (int s = 0; s < 4; ++s)
    for (int b = 0; b < kBuckets; ++b)
      if (w[s][b] != g[s][b])
        return testing::AssertionFailure() << names[s] << "[" << b << "]: want " << w[s][b] << ", got " << g[s][b];
  return testing::AssertionSuccess();
}

std::vector<int32_t> tt_everyBucketType() {
  std::vector<int32_t> types;
  for (int32_t n = 0; n <= kMaxNibble; ++n) types.push_back(n);
  for (int32_t t : {highlow, highlowbit, lownibble, lownibble2, numbit, nobuckets}) types.push_back(t);
  return types;
}

struct StepRun {
  int32_t kcnf;
  uint32_t startTT;
  uint32_t above;  // a seed past startTT in its word, as a kept array may hold; 0: none
};
// Cut-offs at a row's end, inside a block of eight words and inside a
// word; sets that fill the array and sets that stay sparse.
const StepRun kRuns[] = {{0x0305, 0x1FFFF, 0}, {0x0405, 0x12345, 0x1234F}, {0x0204, 0xFFFF, 0},
                         {0x0509, 0x17FF7, 0x17FFD}, {0x0205, 0x1FFFE, 0}};

TEST(StepCounts, EveryStepMatchesAFreshCount) {
  // Every path leaves the same array after each step (the engine's tests
  // hold them to it), so each step's reference counts are taken once.
  std::map<std::tuple<int32_t, int, int32_t>, TaskStatistics> fresh;
  auto freshCount = [&](CnfTask &task, int step, const std::vector<uint32_t> &array) {
    auto key = std::make_tuple(task.kcnf, step, task.bucketType);
    auto at = fresh.find(key);
    if (at == fresh.end()) at = fresh.emplace(key, tt_freshCount(task, array)).first;
    return at->second;
  };
  for (StepPath path : {StepPath::Sparse, StepPath::Dense, StepPath::Chosen})
    for (int threads : {1, 4})
      for (TtKernels level : tt_runnableKernels())
        for (const StepRun &run : kRuns) {
          SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " threads " << threads << " "
                                          << tt_kernelName(level) << " kcnf " << std::hex << run.kcnf
                                          << " start " << run.startTT);
          TestEngine e(path, threads, level);
          std::vector<uint32_t> array(tt_words(run.startTT));
          tt_setTT_c(array.data(), run.startTT);
          if (run.above) tt_setTT_c(array.data(), run.above);
          std::vector<std::unique_ptr<Counted>> all;
          EveryType every;
          for (int32_t type : tt_everyBucketType()) {
            auto c = std::make_unique<Counted>();
            c->task.kcnf = run.kcnf;
            c->task.startTT = run.startTT;
            c->task.bucketType = type;
            c->stats = freshCount(c->task, 0, array);
            c->task.stats = &c->stats;
            every.counts.push_back(&c->counts);
            all.push_back(std::move(c));
          }
          TtView view(array);
          for (int step = 1;; ++step) {
            for (auto &c : all) ASSERT_TRUE(c->counts.begin(e.engine, c->task));
            every.missed = false;
            e.engine.observer = &every;
            StepResult r = tt_nextStep_c(e.engine, run.kcnf, run.startTT, view);
            e.engine.observer = nullptr;
            // The chosen path takes the reference for steps this small
            // until its tables are built; then the counts are taken afresh.
            if (path != StepPath::Chosen) {
              ASSERT_FALSE(every.missed) << "step " << step;
            }
            for (auto &c : all) {
              SCOPED_TRACE(testing::Message() << "step " << step << " type " << std::dec << c->task.bucketType);
              c->counts.missed = every.missed;
              const TaskStatistics want = freshCount(c->task, step, array);
              if (c->counts.finish(c->task)) {
                ASSERT_TRUE(tt_sameStatistics(want, c->stats));
              } else {
                ASSERT_TRUE(every.missed);
                c->stats = want;
              }
            }
            if (r.maxActive == 0) break;
          }
        }
}

// A step that does not tell what it changed (the reference engine's) is
// not counted from it: the counts stay as they were, for a fresh count.
TEST(StepCounts, AStepThatDoesNotTellLeavesTheCounts) {
  TestEngine e(StepPath::Plain, 1);
  std::vector<uint32_t> array(tt_words(0xFFFF));
  tt_setTT_c(array.data(), 0xFFFF);
  CnfTask task;
  task.kcnf = 0x0204;
  task.startTT = 0xFFFF;
  task.bucketType = numbit;
  TaskStatistics stats = tt_freshCount(task, array);
  const TaskStatistics seeds = stats;
  task.stats = &stats;
  TtStepCounts counts;
  ASSERT_TRUE(counts.begin(e.engine, task));
  e.engine.observer = &counts;
  tt_nextStep_c(e.engine, task.kcnf, task.startTT, TtView(array));
  e.engine.observer = nullptr;
  EXPECT_TRUE(counts.missed);
  EXPECT_FALSE(counts.finish(task));
  EXPECT_TRUE(tt_sameStatistics(seeds, stats));
}

}  // namespace

namespace {

// A step whose counts were never finished (a run ended by an error inside
// it) leaves nothing behind for the next one.
TEST(StepCounts, AStepNotFinishedLeavesNothingBehind) {
  TestEngine e(StepPath::Sparse, 2);
  std::vector<uint32_t> array(tt_words(0xFFFF));
  tt_setTT_c(array.data(), 0xFFFF);
  CnfTask task;
  task.kcnf = 0x0204;
  task.startTT = 0xFFFF;
  task.bucketType = highlow;
  TaskStatistics stats = {};
  task.stats = &stats;
  TtStepCounts counts;
  for (int step = 1; step <= 3; ++step) {
    ASSERT_TRUE(counts.begin(e.engine, task));
    e.engine.observer = &counts;
    tt_nextStep_c(e.engine, task.kcnf, task.startTT, TtView(array));
    e.engine.observer = nullptr;
    if (step == 2) {
      ASSERT_TRUE(counts.finish(task));
      EXPECT_TRUE(tt_sameStatistics(tt_freshCount(task, array), stats));
    }
    // Steps 1 and 3 are left unfinished; the next one starts from a fresh count.
    stats = tt_freshCount(task, array);
  }
}

}  // namespace

namespace {

// The sparse step's marks into pages that were never touched write before
// they read; each mark that reaches a truth table is still told once, with
// the state it found, on one thread and on several. The engine's own array
// is never read by the test (that would touch its pages): a twin on the
// plain engine gives the fresh counts.
TEST(StepCounts, MarksInPagesNeverTouchedAreTold) {
  const int32_t kcnf = 0x0205;       // stays sparse: most pages stay untouched
  const uint32_t startTT = 0xFFFFFF;  // 4 MiB: a large block, on small pages where they can be told
  const std::vector<int32_t> types = {numbit, lownibble2, 5, nobuckets};
  TestEngine plain(StepPath::Plain, 1);
  std::vector<uint32_t> twin(tt_words(startTT));
  tt_setTT_c(twin.data(), startTT);
  auto countAll = [&] {
    std::vector<TaskStatistics> s;
    for (int32_t type : types) {
      CnfTask task;
      task.kcnf = kcnf;
      task.startTT = startTT;
      task.bucketType = type;
      s.push_back(tt_freshCount(task, twin));
    }
    return s;
  };
  std::vector<std::vector<TaskStatistics>> fresh{countAll()};  // [step][type]
  for (bool more = true; more;) {
    TtView view(twin);
    more = tt_nextStep_c(plain.engine, kcnf, startTT, view).maxActive != 0;
    fresh.push_back(countAll());
  }
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << "threads " << threads);
    TestEngine e(StepPath::Sparse, threads);
    TtArray *a = tt_allocTT(e.engine, startTT);
    ASSERT_NE(a, nullptr);
    if (a->huge) GTEST_SKIP() << "the system does not tell which pages were touched";
    tt_setTT_c(a->words, startTT);
    std::vector<std::unique_ptr<Counted>> all;
    EveryType every;
    for (size_t i = 0; i < types.size(); ++i) {
      auto c = std::make_unique<Counted>();
      c->task.kcnf = kcnf;
      c->task.startTT = startTT;
      c->task.bucketType = types[i];
      c->stats = fresh[0][i];
      c->task.stats = &c->stats;
      every.counts.push_back(&c->counts);
      all.push_back(std::move(c));
    }
    for (size_t step = 1; step < fresh.size(); ++step) {
      for (auto &c : all) ASSERT_TRUE(c->counts.begin(e.engine, c->task));
      e.engine.observer = &every;
      tt_nextStep_c(e.engine, kcnf, startTT, *a);
      e.engine.observer = nullptr;
      if (step == 1) {
        ASSERT_NE(tt_arrayUntouched(e.engine, *a), nullptr) << "no page left untouched";
      }
      for (size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << step << " type " << types[i]);
        ASSERT_TRUE(all[i]->counts.finish(all[i]->task));
        ASSERT_TRUE(tt_sameStatistics(fresh[step][i], all[i]->stats));
      }
    }
    EXPECT_TRUE(std::equal(twin.begin(), twin.end(), a->words));
  }
}

}  // namespace

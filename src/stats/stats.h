// Statistics: bucket classifiers, the per-task statistics record and its
// computation. A task (its bucket type
// and startTT) and the array in, counts out; no runner.
#pragma once

#include "engine/engine.h"
#include "script/script.h"

#include <cstdint>
#include <cstdio>

// Totals are 64-bit: with five variables all 2^32 truth tables can be
// represented at once, which a 32-bit total would show as 0.
struct TaskStatistics {
  uint64_t totNoTT;
  uint64_t totNew;
  uint64_t totTT;
  uint32_t newTT[kBuckets];
  uint32_t twiceTT[kBuckets];
  uint32_t seenTT[kBuckets];
  uint32_t noTT[kBuckets];
};

struct LowNibbles {
  unsigned count;  // non-zero nibbles up to the first high one
  bool high;       // a high nibble (6, 9 or three bits set) was found
};

LowNibbles tt_lowNibbles_c(uint32_t T);
unsigned tt_bitCount_c(uint32_t T);
// Bucket of T under the task's bucket type, before the clamp to 31.
unsigned tt_bucket_c(const CnfTask &task, uint32_t T);

// The reference classification of one word's 16 entries (truth tables
// 16w .. 16w + 15): each adds 1 to byState[its state][its bucket]. The
// plain statistics, the fast ones' partial blocks and the tests share it.
template <class Count>
inline void tt_countWordEntries(const CnfTask &task, uint32_t w, uint32_t word,
                                Count *const (&byState)[4]) {
  for (uint32_t j = 0; j < 16; ++j, word >>= 2) {
    unsigned b = tt_bucket_c(task, (w << 4) | j);
    if (b >= kBuckets) b = kBuckets - 1;
    ++byState[word & 3u][b];
  }
}

// Counts the array into a fresh task.stats: with the engine's threads,
// kernels and page map, or by the plain reference when plain is set. A
// statistics record that cannot be had is a fatal error (code 1).
void tt_statistics(TtEngine &engine, bool plain, CnfTask &task, TtArray &array);
// The bucketed counts into task.stats, which must exist (code 2 if not).
void tt_statisticsTT_c(TtEngine &engine, bool plain, CnfTask &task, TtArray &array);

// The reference counts, one truth table at a time; fast paths are checked against them.
void tt_statisticsPlain(CnfTask &task, const uint32_t *array, TaskStatistics &stats);

// The reference totals without buckets, one truth table at a time.
void tt_statisticsTotalsPlain(const CnfTask &task, const uint32_t *array, TaskStatistics &stats);

// The fast counts: per word, from popcounts over the two bit planes, on
// `threads` threads with the kernels of a level the processor runs;
// the same numbers as the reference. Pages marked in `untouched` (the
// engine's map, tt_arrayUntouched) count as zeros without being read.
void tt_statisticsFast(CnfTask &task, const uint32_t *array, TaskStatistics &stats, int threads,
                       const TtKernelTable &kernels, const uint64_t *untouched = nullptr);
// The same for the words firstWord .. firstWord + count - 1 only, where
// words[0] holds word firstWord; adds to the per-bucket arrays.
void tt_statisticsWords(const CnfTask &task, const uint32_t *words, uint32_t firstWord,
                        uint32_t count, TaskStatistics &stats, int threads,
                        const TtKernelTable &kernels, const uint64_t *untouched = nullptr);
// How the fast counts group truth tables, for the tests: those with
// T >> shift == unit are counted under `key`, one of `keys`, and all units
// with one key must have the same bucket at each of their 2^shift positions.
struct StatsKey {
  unsigned key;
  unsigned keys;
  unsigned shift;
};
StatsKey tt_statisticsKey(const CnfTask &task, uint32_t unit);
// The shape of the aligned window of 2^shift units from `unit` (a multiple
// of 2^shift), where the rule names shapes (contexts > 0): two windows of
// one shape have the keys of the one plus one number in the other, unit by
// unit, and the fast count lays out each shape once.
struct StatsWindow {
  unsigned context;
  unsigned contexts;
  unsigned shift;
};
StatsWindow tt_statisticsWindow(const CnfTask &task, uint32_t unit);
// Totals without buckets over the truth tables 0..startTT.
void tt_statisticsTotals(const CnfTask &task, const uint32_t *array, TaskStatistics &stats,
                         int threads, const TtKernelTable &kernels, const uint64_t *untouched = nullptr);

// The counts of a run's steps gathered while each step writes the array:
// from the counts after the step before and the changes the step tells
// (engine.observer), only the truth tables that changed are classified.
// After a step every New entry of the scanned words has turned Seen or
// Twice, so the entries the step's results turn (NoTT to New, New or Seen
// to Twice) give every state's count.
class TtStepCounts final : public TtStepObserver {
 public:
  TtStepCounts() = default;
  ~TtStepCounts();
  TtStepCounts(const TtStepCounts &) = delete;
  TtStepCounts &operator=(const TtStepCounts &) = delete;

  // Ready for one step of task on engine, where task.stats counts the
  // array as it is now; false (count afresh after the step) when the
  // memory for it cannot be had.
  bool begin(const TtEngine &engine, const CnfTask &task);
  // After the step: task.stats counts the array as the step left it; false,
  // and task.stats as it was, when the step did not tell all it changed.
  bool finish(CnfTask &task);

  void results(int thread, uint64_t first, uint64_t count, const uint32_t *before,
               const uint64_t *results) override;
  void marked(int thread, const uint32_t *T, uint32_t n, bool twice) override;

  struct Tally;

 private:
  void release();
  // The calling thread's tally, marked used; null (and the step missed)
  // for a thread the counts were not made ready for.
  Tally *tallyOf(int thread);
  const CnfTask *task_ = nullptr;
  int32_t bucketType_ = -1;
  int threads_ = 0;
  TtKernels level_ = TtKernels::portable;  // the engine's kernel level: the tally's build
  Tally *tallies_ = nullptr;
};

// Statistics and report: bucket classifiers, the per-task statistics
// record and its computation, and the report rows.
#pragma once

#include <cstdint>

struct RunContext;
struct CnfTask;

enum BucketType : int32_t {
  bucketNone = -1,
  // 0..27: nibble N
  highlow = 512,
  highlowbit = 513,
  lownibble = 514,
  lownibble2 = 515,
  numbit = 516,
  nobuckets = 517,
};

inline constexpr int kBuckets = 32;
inline constexpr int kMaxNibble = 27;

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

void tt_statistics(RunContext &ctx, CnfTask &task, const uint32_t *array);
void tt_statisticsTT_c(RunContext &ctx, CnfTask &task, const uint32_t *array);

// The reference counts, one truth table at a time; fast paths are checked against them.
void tt_statisticsPlain(CnfTask &task, const uint32_t *array, TaskStatistics &stats);

// The reference totals without buckets, one truth table at a time.
void tt_statisticsTotalsPlain(const CnfTask &task, const uint32_t *array, TaskStatistics &stats);

// Which build of the fast kernels runs: the widest the processor supports,
// or the one for any x86-64 (so that tests check both on one machine).
enum class StatsKernels { best, portable };

// The fast counts: per word, from popcounts over the two bit planes, on
// `threads` threads; the same numbers as the reference.
void tt_statisticsFast(CnfTask &task, const uint32_t *array, TaskStatistics &stats, int threads);
// The same for the words firstWord .. firstWord + count - 1 only, where
// words[0] holds word firstWord; adds to the per-bucket arrays.
void tt_statisticsWords(const CnfTask &task, const uint32_t *words, uint32_t firstWord,
                        uint32_t count, TaskStatistics &stats, int threads,
                        StatsKernels kernels = StatsKernels::best);
// How the fast counts group truth tables, for the tests: those with
// T >> shift == unit are counted under `key`, one of `keys`, and all units
// with one key must have the same bucket at each of their 2^shift positions.
struct StatsKey {
  unsigned key;
  unsigned keys;
  unsigned shift;
};
StatsKey tt_statisticsKey(const CnfTask &task, uint32_t unit);
// Totals without buckets over the truth tables 0..startTT.
void tt_statisticsTotals(const CnfTask &task, const uint32_t *array, TaskStatistics &stats,
                         int threads, StatsKernels kernels = StatsKernels::best);

// Header row with no task, a task's data rows otherwise.
void tt_printStatistics(RunContext &ctx, CnfTask *task);

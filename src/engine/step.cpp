// The choice of engine path for one step, and what the fast paths share:
// the parallel New count, the scratch block kept across steps, the start
// of the thread team.
#include "engine/engine.h"

#include "engine/step_fast.h"
#include "platform/platform.h"
#include "run/run.h"
#include "script/script.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// Arrays up to this many words (four variables and less) take the
// reference path: a step over them costs microseconds either way.
constexpr uint32_t kTinyWords = 1u << 14;

inline __attribute__((always_inline)) uint32_t tt_countChunkBody(const uint32_t *array,
                                                                 uint64_t first, uint64_t end) {
  uint32_t n = 0;
  for (uint64_t w = first; w < end; ++w) n += static_cast<uint32_t>(__builtin_popcount(tt_newMask(array[w])));
  return n;
}

uint32_t tt_countChunkPortable(const uint32_t *array, uint64_t first, uint64_t end) {
  return tt_countChunkBody(array, first, end);
}

__attribute__((target("avx2,popcnt"))) uint32_t tt_countChunkAvx2(const uint32_t *array,
                                                                  uint64_t first, uint64_t end) {
  return tt_countChunkBody(array, first, end);
}

}  // namespace

// One read per word; the AVX2 build of the same loop vectorises it.
uint64_t tt_countNew_c(int threads, const uint32_t *array, uint32_t last, uint32_t *counts) {
  const auto count = tt_cpuHasAvx2() && !tt_portableKernels() ? tt_countChunkAvx2 : tt_countChunkPortable;
  const int64_t chunks = last / kChunkWords + 1;
  uint64_t total = 0;
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads) reduction(+ : total) if (chunks > 1)
  for (int64_t c = 0; c < chunks; ++c) {
    uint64_t first = static_cast<uint64_t>(c) * kChunkWords;
    uint64_t end = std::min<uint64_t>(uint64_t{last} + 1, first + kChunkWords);
    counts[c] = count(array, first, end);
    total += counts[c];
  }
  return total;
}

namespace {
std::atomic<StepPath> pinnedPath{StepPath::Chosen};
std::atomic<bool> portableOnly{false};

std::mutex scratchLock;
void *scratchBlock = nullptr;
uint64_t scratchBytes = 0;

// Where the results of the last step that tt_nextStep_c ran on a fast path
// landed. Between two steps of one run the runner writes nothing to the
// array, and every New entry of the scanned words is expanded, so the next
// step of that run (same context, task, array and range, the following
// step number) finds New entries in those chunks only. Every other step
// through tt_nextStep_c, and the fast paths' own entry points, clear it.
struct StepRecord {
  const RunContext *ctx = nullptr;
  const CnfTask *task = nullptr;
  const uint32_t *array = nullptr;
  uint32_t startTT = 0;
  int32_t kcnf = 0;
  int32_t step = 0;
  uint64_t landed[kChunkMaskWords] = {};
};
std::mutex recordLock;
StepRecord record;
// Cleared also by the paths' own entry points, which write the array
// behind the record's back.
std::atomic<bool> recordValid{false};

bool tt_followsRecord(const RunContext &ctx, const CnfTask &task, const uint32_t *array) {
  return recordValid.load(std::memory_order_relaxed) && record.ctx == &ctx && record.task == &task && record.array == array &&
         record.startTT == task.startTT && record.kcnf == task.kcnf && task.step == record.step + 1;
}
}  // namespace

void tt_forgetStepRecord() { recordValid.store(false, std::memory_order_relaxed); }

void tt_pinStepPath(StepPath path) { pinnedPath.store(path, std::memory_order_relaxed); }
void tt_usePortableKernels(bool on) { portableOnly.store(on, std::memory_order_relaxed); }
bool tt_portableKernels() { return portableOnly.load(std::memory_order_relaxed); }

TtBlock::TtBlock(RunContext &ctx, uint64_t size)
    : data(tt_tryMalloc(ctx, static_cast<int>(size))), bytes(static_cast<int>(size)) {}
TtBlock::~TtBlock() { tt_free(data, bytes); }

// An empty parallel region does not get compiled away with this in it.
void tt_startTeam(RunContext &ctx) {
  std::atomic<int> started{0};
#pragma omp parallel num_threads(tt_engineThreads(ctx))
  started.fetch_add(1, std::memory_order_relaxed);
}

StepScratch tt_stepScratch(RunContext &ctx, uint64_t bytes) {
  std::unique_lock<std::mutex> guard(scratchLock);
  if (bytes > scratchBytes) {
    tt_free(scratchBlock, static_cast<int>(scratchBytes));
    scratchBlock = tt_tryMalloc(ctx, static_cast<int>(bytes));
    scratchBytes = scratchBlock ? bytes : 0;
  }
  return {std::move(guard), scratchBlock};
}

// Costs on one thread, measured on five-variable runs of 0x0305 and
// 0x0405, of what is left of a step once the dense step has built its
// bitset (which counts the New entries per row): the sparse step applies
// each clause to each New truth table, most results a cache miss, and
// reads the chunks that hold New entries; the dense step merges the
// bitset back and, for each row that holds New entries, pays what its
// plan says.
bool tt_preferDense(const ClauseSet &set, double perRow, uint64_t news, uint64_t rowsWithNews,
                    uint64_t rows) {
  constexpr double kSparseApplyNs = 6, kSparseWordNs = 0.2, kDenseWordNs = 0.3;
  const double words = 4096.0 * static_cast<double>(rows);
  const double share = static_cast<double>(rowsWithNews) / static_cast<double>(rows);
  const double sparse = static_cast<double>(news) * set.count * kSparseApplyNs + words * share * kSparseWordNs;
  const double dense = words * (kDenseWordNs + perRow * share);
  return dense < sparse;
}

// The reference on one thread, per word scanned and per clause applied,
// against what building the dense step's tables costs.
constexpr double kPlainWordNs = 0.7, kPlainApplyNs = 6, kTablesNs = 30e6;

void tt_nextStep_c(RunContext &ctx, CnfTask &task, uint32_t *array) {
  std::unique_lock<std::mutex> guard(recordLock);
  const bool follows = tt_followsRecord(ctx, task, array);
  recordValid.store(false, std::memory_order_relaxed);
  if (ctx.plainEngine) return tt_nextStepPlain_c(ctx, task, array);
  switch (pinnedPath.load(std::memory_order_relaxed)) {
    case StepPath::Plain: return tt_nextStepPlain_c(ctx, task, array);
    case StepPath::Sparse: return tt_nextStepSparse_c(ctx, task, array);
    case StepPath::Dense: return tt_nextStepDense_c(ctx, task, array);
    case StepPath::Chosen: break;
  }
  const ClauseSet *set = task.kcnf != 0 ? tt_clauseSet(task.kcnf) : nullptr;
  // Small arrays, kcnf 0 and the unsupported sets (whose error the
  // reference raises at the first New entry) take the reference.
  const uint32_t last = task.startTT >> 4;
  if (last < kTinyWords || !set) return tt_nextStepPlain_c(ctx, task, array);
  const double words = static_cast<double>(last) + 1;
  if (!tt_densePlanBuilt(*set) && words * kPlainWordNs < kTablesNs) {
    // Until a step is worth the dense step's tables, steps whose whole
    // reference cost is a few milliseconds take the reference.
    TtBlock counts(ctx, 4 * (last / kChunkWords + 1));
    if (!counts) return tt_nextStepPlain_c(ctx, task, array);
    const int threads = last >= kTinyWords * 64 ? tt_engineThreads(ctx) : 1;
    const uint64_t news = tt_countNew_c(threads, array, last, counts.as<uint32_t>());
    if (words * kPlainWordNs + static_cast<double>(news) * set->count * kPlainApplyNs < kTablesNs)
      return tt_nextStepPlain_c(ctx, task, array);
  }
  tt_startTeam(ctx);
  static uint64_t only[kChunkMaskWords];
  if (follows) std::copy(record.landed, record.landed + kChunkMaskWords, only);
  std::fill(record.landed, record.landed + kChunkMaskWords, 0);
  if (tt_denseStep(ctx, task, array, *set, /*choose=*/true, follows ? only : nullptr, record.landed)) {
    record.ctx = &ctx;
    record.task = &task;
    record.array = array;
    record.startTT = task.startTT;
    record.kcnf = task.kcnf;
    record.step = task.step;
    recordValid.store(true, std::memory_order_relaxed);
  }
}

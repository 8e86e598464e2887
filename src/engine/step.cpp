// The choice of engine path for one step, and the parallel New count it
// is based on.
#include "engine/engine.h"

#include "engine/step_fast.h"
#include "platform/platform.h"
#include "run/run.h"
#include "script/script.h"

#include <algorithm>
#include <atomic>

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
  static const auto count = tt_cpuHasAvx2() ? tt_countChunkAvx2 : tt_countChunkPortable;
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
}

void tt_pinStepPath(StepPath path) { pinnedPath.store(path, std::memory_order_relaxed); }

void tt_nextStep_c(RunContext &ctx, CnfTask &task, uint32_t *array) {
  if (ctx.plainEngine) return tt_nextStepPlain_c(ctx, task, array);
  switch (pinnedPath.load(std::memory_order_relaxed)) {
    case StepPath::Plain: return tt_nextStepPlain_c(ctx, task, array);
    case StepPath::Sparse: return tt_nextStepSparse_c(ctx, task, array);
    case StepPath::Dense: return tt_nextStepDense_c(ctx, task, array);
    case StepPath::Chosen: break;
  }
  if ((task.startTT >> 4) < kTinyWords) return tt_nextStepPlain_c(ctx, task, array);
  tt_nextStepSparse_c(ctx, task, array);
}

// The engine object, the choice of path for one step, and what the fast
// paths share: the parallel New count, the scratch block kept across
// steps, the start of the thread team.
#include "engine/engine.h"

#include "engine/cost_model.h"
#include "engine/step_fast.h"

#include <algorithm>
#include <atomic>

void tt_engineInit(TtEngine &engine) { engine.kernels = &tt_kernelTable(tt_kernelLevel()); }

bool tt_engineUseKernels(TtEngine &engine, TtKernels level) {
  if (!tt_kernelsRun(level)) return false;
  engine.kernels = &tt_kernelTable(level);
  return true;
}

void tt_releasePlans(TtEngine &engine);  // step_dense_plan.cpp

void tt_engineRelease(TtEngine &engine) {
  tt_free(engine.memory, engine.scratch, engine.scratchBytes);
  engine.scratch = nullptr;
  engine.scratchBytes = 0;
  tt_free(engine.memory, engine.carry.rowNews, engine.carry.bytes);
  engine.carry = {};
  tt_freeTT(engine, &engine.array);
  tt_releasePlans(engine);
}

TtEngine::~TtEngine() { tt_engineRelease(*this); }

namespace {

inline __attribute__((always_inline)) uint32_t tt_newCountBody(const uint32_t *array, uint64_t first,
                                                               uint64_t end) {
  uint32_t n = 0;
  for (uint64_t w = first; w < end; ++w) n += static_cast<uint32_t>(__builtin_popcount(tt_newMask(array[w])));
  return n;
}

}  // namespace

// One read per word; the AVX2 and AVX-512 builds of the same loop vectorise it.
uint32_t tt_newCountPortable(const uint32_t *array, uint64_t first, uint64_t end) {
  return tt_newCountBody(array, first, end);
}
TT_TARGET_AVX2 uint32_t tt_newCountAvx2(const uint32_t *array, uint64_t first, uint64_t end) {
  return tt_newCountBody(array, first, end);
}
TT_TARGET_AVX512 uint32_t tt_newCountAvx512(const uint32_t *array, uint64_t first, uint64_t end) {
  return tt_newCountBody(array, first, end);
}

uint64_t tt_countNew_c(const TtEngine &engine, int threads, const uint32_t *array, uint32_t last,
                       uint32_t *counts, const uint64_t *untouched) {
  const auto count = engine.kernels->newCount.run;
  const int64_t chunks = last / kChunkWords + 1;
  uint64_t total = 0;
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads) reduction(+ : total) if (chunks > 1)
  for (int64_t c = 0; c < chunks; ++c) {
    uint64_t first = static_cast<uint64_t>(c) * kChunkWords;
    uint64_t end = std::min<uint64_t>(uint64_t{last} + 1, first + kChunkWords);
    uint32_t n = 0;
    tt_forTouchedWords(untouched, first, end, [&](uint64_t w0, uint64_t w1) { n += count(array, w0, w1); });
    counts[c] = n;
    total += n;
  }
  return total;
}

TtBlock::TtBlock(TtEngine &engine, uint64_t size)
    : memory(engine.memory), data(tt_tryMalloc(engine.memory, size)), bytes(size) {}
TtBlock::~TtBlock() { tt_free(memory, data, bytes); }

// An empty parallel region does not get compiled away with this in it.
void tt_startTeam(const TtEngine &engine) {
  std::atomic<int> started{0};
#pragma omp parallel num_threads(tt_engineThreads(engine))
  started.fetch_add(1, std::memory_order_relaxed);
}

void *tt_stepScratch(TtEngine &engine, uint64_t bytes) {
  if (bytes > engine.scratchBytes) {
    tt_free(engine.memory, engine.scratch, engine.scratchBytes);
    engine.scratch = tt_tryMalloc(engine.memory, bytes);
    // Each path fills the block from its start, as far as the step needs.
    tt_adviseHugePages(engine.memory, engine.scratch, bytes);
    engine.scratchBytes = engine.scratch ? bytes : 0;
  }
  return engine.scratch;
}

bool tt_preferDense(const ClauseSet &set, double perRow, uint64_t news, uint64_t rowsWithNews,
                    uint64_t rows) {
  const double words = 4096.0 * static_cast<double>(rows);
  const double share = static_cast<double>(rowsWithNews) / static_cast<double>(rows);
  const double sparse = static_cast<double>(news) * set.count * kSparseApplyNs + words * share * kSparseWordNs;
  const double dense = words * (kDenseWordNs + perRow * share);
  return dense < sparse;
}

StepResult tt_sparseCounted(TtEngine &engine, const StepTask &task, StepLanding *landed) {
  const uint32_t last = task.startTT >> 4;
  TtBlock counts(engine, 4 * (uint64_t{last} / kChunkWords + 1));
  if (!counts) {
    if (landed) landed->known = false;
    return tt_nextStepPlain_c(engine, task.set.kcnf, task.startTT, task.array);
  }
  const uint64_t *untouched = tt_arrayUntouched(engine, task.array);
  const uint64_t total =
      tt_countNew_c(engine, tt_engineThreads(engine), task.array.words, last, counts.as<uint32_t>(), untouched);
  if (landed) *landed = StepLanding{true, {}};
  if (total == 0) return {};
  return tt_sparseStep(engine, task, counts.as<uint32_t>(), total, landed, untouched);
}

StepResult tt_nextStep_c(TtEngine &engine, int32_t kcnf, uint32_t startTT, TtArray &array,
                         const StepLanding *after, StepLanding *landed) {
  if (landed) landed->known = false;
  // The last dense step's New entries per row hold for this step only
  // when it comes right after that one, with its landing.
  TtEngine::DenseCarry &carry = engine.carry;
  const bool carried = carry.valid && after && after->known && carry.array == array.words &&
                       carry.startTT == startTT && carry.kcnf == kcnf;
  carry.valid = false;
  const ClauseSet *set = kcnf != 0 ? tt_clauseSet(kcnf) : nullptr;
  // kcnf 0 and the unsupported sets take the reference, down to the point
  // where it raises the error: at the first New entry.
  if (!set || engine.path == StepPath::Plain) return tt_nextStepPlain_c(engine, kcnf, startTT, array);
  const StepTask task{*set, startTT, array};
  const uint32_t last = startTT >> 4;
  const uint64_t *only = after && after->known ? after->chunks : nullptr;
  if (only) {
    uint64_t landedChunks = 0;
    for (uint32_t i = 0; i < kChunkMaskWords; ++i) landedChunks += static_cast<uint64_t>(__builtin_popcountll(only[i]));
    if (landedChunks * kFillingChunks >= last / kChunkWords + 1) tt_moveArrayToHugePages(engine, array);
  }
  if (engine.path == StepPath::Sparse) {
    tt_startTeam(engine);
    return tt_sparseCounted(engine, task, landed);
  }
  if (engine.path == StepPath::Dense) {
    tt_startTeam(engine);
    return tt_denseStep(engine, task, /*choose=*/false, only, landed, carried);
  }
  if (last < engine.tinyWords) return tt_nextStepPlain_c(engine, kcnf, startTT, array);
  const double words = static_cast<double>(last) + 1;
  if (!tt_densePlanBuilt(engine, *set) && words * kPlainWordNs < kTablesNs) {
    // Until a step is worth the dense step's tables, steps whose whole
    // reference cost is a few milliseconds take the reference.
    TtBlock counts(engine, 4 * (uint64_t{last} / kChunkWords + 1));
    if (!counts) return tt_nextStepPlain_c(engine, kcnf, startTT, array);
    const int threads = last >= kParallelCountWords ? tt_engineThreads(engine) : 1;
    const uint64_t *untouched = tt_arrayUntouched(engine, array);
    const uint64_t news = tt_countNew_c(engine, threads, array.words, last, counts.as<uint32_t>(), untouched);
    if (words * kPlainWordNs + static_cast<double>(news) * set->count * kPlainApplyNs < kTablesNs) {
      // The reference reads every page; where some were never touched the
      // sparse step does its work without reading them.
      if (!untouched) return tt_nextStepPlain_c(engine, kcnf, startTT, array);
      if (landed) *landed = StepLanding{true, {}};
      if (news == 0) return {};
      tt_startTeam(engine);
      return tt_sparseStep(engine, task, counts.as<uint32_t>(), news, landed, untouched);
    }
  }
  tt_startTeam(engine);
  return tt_denseStep(engine, task, /*choose=*/true, only, landed, carried);
}

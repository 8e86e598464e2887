// The sparse step: the reference's per-truth-table expansion on all
// threads. Marks are unions, so atomic ORs give the reference's array in
// any order; maxActive is decided before the step from the untouched state.
#include "engine/step_fast.h"

#include <algorithm>
#include <omp.h>

namespace {

// Entries of one batch's list: 64 MiB, and at least one full chunk.
constexpr uint64_t kBatchEntries = uint64_t{1} << 24;
static_assert(kBatchEntries >= 16 * uint64_t{kChunkWords});

// Per word of one chunk: one read and, for a word with New entries, one
// write turning them Seen; their truth tables are appended in ascending
// order. Runs before any mark of the batch, so no mark can be lost.
uint32_t tt_takeNewChunk_c(uint32_t *array, uint64_t first, uint64_t end, uint32_t *list,
                           const uint64_t *untouched) {
  uint32_t n = 0;
  tt_forTouchedWords(untouched, first, end, [&](uint64_t w0, uint64_t w1) {
    for (uint64_t w = w0; w < w1; ++w) {
      uint32_t news = tt_newMask(array[w]);
      if (!news) continue;
      array[w] = tt_newToSeen(array[w], news);
      for (; news; news &= news - 1)
        list[n++] = static_cast<uint32_t>(w << 4) | (static_cast<unsigned>(__builtin_ctz(news)) / 2);
    }
  });
  return n;
}

// How many listed truth tables ahead the marks' words are fetched.
constexpr uint64_t kAhead = 4;

// Per listed truth table: every clause, and for a changed result one load
// of its word and, when the reached bit is clear, one atomic OR (a plain
// one on one thread). The load first spares the locked write for results
// that are already reached.
//
// A result in a page that was never touched is written without the load:
// loading would map the system's zero page there, and the write after it
// would have to replace that mapping, flushing every thread's TLB.
template <bool Atomic>
SparseSums tt_markList_c(const ClauseSet &set, uint32_t *array, const uint32_t *list, uint64_t first,
                   uint64_t end, uint64_t *landed, const uint64_t *untouched) {
  SparseSums sums;
  const int count = set.count;
  for (uint64_t k = first; k < end; ++k) {
    const uint32_t T = list[k];
    // The words of a later truth table's results are fetched ahead: a
    // locked OR waits for its word, and nothing behind it overlaps that.
    if (k + kAhead < end) {
      const uint32_t U = list[k + kAhead];
      for (int i = 0; i < count; ++i) __builtin_prefetch(&array[(U & set.mask[i]) >> 4], 1);
    }
    for (int i = 0; i < count; ++i) {
      uint32_t r = T & set.mask[i];
      if (r == T) {
        ++sums.same;
        continue;
      }
      sums.nonSat += r == 0;
      uint32_t bit = 1u << (2 * (r & 15));
      uint32_t *word = &array[r >> 4];
      if (landed) tt_markChunk(landed, (r >> 4) / kChunkWords);
      if (!Atomic) {
        *word |= bit;
      } else if (tt_pageUntouched(untouched, (r >> 4) / kPageWords) ||
                 !(__atomic_load_n(word, __ATOMIC_RELAXED) & bit)) {
        __atomic_fetch_or(word, bit, __ATOMIC_RELAXED);
      }
    }
  }
  return sums;
}

}  // namespace

const SparseKernels kSparseKernelsPortable = {tt_takeNewChunk_c, tt_markList_c<false>, tt_markList_c<true>};

StepResult tt_sparseStep(TtEngine &engine, const StepTask &task, const uint32_t *counts,
                         uint64_t total, StepLanding *landed, const uint64_t *untouched) {
  const ClauseSet *set = &task.set;
  uint32_t *array = task.array.words;
  const int threads = tt_engineThreads(engine);
  const uint32_t last = task.startTT >> 4;
  const uint64_t chunks = last / kChunkWords + 1;
  tt_growArrayPages(engine, task.array, total, uint64_t{last} + 1);
  // Moved onto huge pages, every page of the array is there to be read.
  if (task.array.huge) untouched = nullptr;
  StepResult result;
  ActiveWalk walk = tt_maxActiveWalk_c(*set, array, last, nullptr, counts,
                                       tt_walkBudget(total * set->count), result.maxActive, untouched);
  auto reference = [&] {
    if (landed) landed->known = false;
    return tt_nextStepPlain_c(engine, set->kcnf, task.startTT, task.array);
  };
  // The walk's look-ups are bounded by the step's own work; past that the
  // reference's scan decides maxActive by definition.
  if (walk == ActiveWalk::OutOfBudget) return reference();
  result.diff = walk == ActiveWalk::Found;

  const uint64_t listEntries = std::min(total, kBatchEntries);
  void *block = tt_stepScratch(engine, 4 * listEntries);
  TtBlock offsetBlock(engine, 8 * chunks);
  // Per thread, the chunks its marks landed in; ORed together at the end.
  TtBlock landedBlock(engine, landed ? 8 * uint64_t{kChunkMaskWords} * threads : 8);
  if (!block || !offsetBlock || !landedBlock) return reference();
  uint64_t *landedBy = landed ? landedBlock.as<uint64_t>() : nullptr;
  if (landed) *landed = StepLanding{true, {}};
  uint32_t *list = static_cast<uint32_t *>(block);
  uint64_t *offsets = offsetBlock.as<uint64_t>();

  // Ascending batches of whole chunks: a batch's marks land below its last
  // truth table, in words that this or an earlier batch has converted.
  const SparseKernels &kernels = *engine.kernels->sparseMarks.run;
  // With an observer on the engine every mark is told.
  auto marks = [&](bool atomic, uint64_t k0, uint64_t k1, uint64_t *into, const uint64_t *pages) {
    if (engine.observer)
      return tt_markListTold(*set, array, list, k0, k1, into, pages, atomic, *engine.observer);
    return (atomic ? kernels.marksAtomic : kernels.marks)(*set, array, list, k0, k1, into, pages);
  };
  SparseSums sums;
  for (uint64_t c0 = 0; c0 < chunks;) {
    uint64_t c1 = c0, n = 0;
    while (c1 < chunks && n + counts[c1] <= listEntries) {
      offsets[c1] = n;
      n += counts[c1++];
    }
    if (n != 0) {
#pragma omp parallel for schedule(dynamic, 8) num_threads(threads) if (c1 - c0 > 1)
      for (uint64_t c = c0; c < c1; ++c) {
        if (counts[c] == 0) continue;
        uint64_t first = c * kChunkWords, end = std::min<uint64_t>(uint64_t{last} + 1, first + kChunkWords);
        kernels.take(array, first, end, list + offsets[c], untouched);
      }
      uint64_t same = 0, nonSat = 0;
      const uint64_t step = 2048;
      if (threads == 1 || n <= step) {
        SparseSums s = marks(false, 0, n, landedBy, untouched);
        same = s.same;
        nonSat = s.nonSat;
      } else {
#pragma omp parallel num_threads(threads) reduction(+ : same, nonSat)
        {
          uint64_t *mine = landedBy ? landedBy + uint64_t{kChunkMaskWords} * omp_get_thread_num() : nullptr;
#pragma omp for schedule(dynamic, 1)
          for (uint64_t k = 0; k < n; k += step) {
            SparseSums s = marks(true, k, std::min(n, k + step), mine, untouched);
            same += s.same;
            nonSat += s.nonSat;
          }
        }
      }
      sums.same += same;
      sums.nonSat += nonSat;
    }
    engine.scanWords.fetch_add((c1 - c0) * kChunkWords, std::memory_order_relaxed);
    c0 = c1;
  }

  if (landed)
    for (int t = 0; t < threads; ++t)
      for (uint32_t i = 0; i < kChunkMaskWords; ++i) landed->chunks[i] |= landedBy[uint64_t{kChunkMaskWords} * t + i];
  result.same = sums.same;
  result.nonSat = sums.nonSat;
  result.news = total;
  return result;
}

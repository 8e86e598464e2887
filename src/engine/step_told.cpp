// What the steps tell an observer on the engine: the dense step's rows
// before they are merged, the sparse step's marks one at a time.
#include "engine/step_dense.h"

#include <omp.h>

uint64_t tt_mergeRowTold(TtEngine &engine, const RowKernels &kernels, uint32_t *array, uint64_t base,
                         uint64_t count, const uint64_t *acc, uint64_t *next) {
  // The observer reads the row before the merge, which then finds it in cache.
  if (engine.observer) engine.observer->results(omp_get_thread_num(), base, count, array + base, acc);
  return kernels.mergeRow(array, base, count, acc, next);
}

// The sparse kernels' marks (step_sparse.cpp), each mark that sets a
// reached bit told with the state it found: an atomic OR returns it, so
// that of several threads marking one truth table only one tells.
SparseSums tt_markListTold(const ClauseSet &set, uint32_t *array, const uint32_t *list, uint64_t first,
                           uint64_t end, uint64_t *landed, const uint64_t *untouched, bool atomic,
                           TtStepObserver &observer) {
  SparseSums sums;
  const int thread = omp_get_thread_num();
  const int count = set.count;
  // Told a batch at a time.
  constexpr uint32_t kTold = 256;
  uint32_t told[2][kTold], n[2] = {0, 0};
  auto tell = [&](int twice) {
    observer.marked(thread, told[twice], n[twice], twice != 0);
    n[twice] = 0;
  };
  for (uint64_t k = first; k < end; ++k) {
    const uint32_t T = list[k];
    if (k + 4 < end) {
      const uint32_t U = list[k + 4];
      for (int i = 0; i < count; ++i) __builtin_prefetch(&array[(U & set.mask[i]) >> 4], 1);
    }
    for (int i = 0; i < count; ++i) {
      uint32_t r = T & set.mask[i];
      if (r == T) {
        ++sums.same;
        continue;
      }
      sums.nonSat += r == 0;
      const uint32_t bit = 1u << (2 * (r & 15));
      uint32_t *word = &array[r >> 4];
      if (landed) tt_markChunk(landed, (r >> 4) / kChunkWords);
      // A word in a page that was never touched is written before it is
      // read: a load there would map the system's zero page, and the write
      // after it would replace that mapping, flushing every thread's TLB.
      // The atomic OR's bit test is one locked instruction that writes
      // first; such a page held NoTT only, so what it reaches is New.
      int twice;
      if (tt_pageUntouched(untouched, (r >> 4) / kPageWords)) {
        if (__atomic_fetch_or(word, bit, __ATOMIC_RELAXED) & bit) continue;
        twice = 0;
      } else if (!atomic) {
        const uint32_t was = *word;
        if (was & bit) continue;
        *word = was | bit;
        twice = (was & bit << 1) != 0;
      } else {
        // The Seen bits do not change while a step marks: the word read
        // after the OR tells Seen from NoTT.
        if (__atomic_load_n(word, __ATOMIC_RELAXED) & bit) continue;
        if (__atomic_fetch_or(word, bit, __ATOMIC_RELAXED) & bit) continue;
        twice = (__atomic_load_n(word, __ATOMIC_RELAXED) & bit << 1) != 0;
      }
      told[twice][n[twice]++] = r;
      if (n[twice] == kTold) tell(twice);
    }
  }
  for (int twice = 0; twice < 2; ++twice)
    if (n[twice]) tell(twice);
  return sums;
}

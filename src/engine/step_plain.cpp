// The reference step: an ascending scan of the task's words, expanding one
// New truth table at a time.
#include "engine/engine.h"

// Reads every word 0..startTT>>4 once; a zero word costs one test. Each New
// entry costs one clause-set application (up to 242 ANDs and marks).
StepResult tt_nextStepPlain_c(TtEngine &engine, int32_t kcnf, uint32_t startTT, TtArray &of) {
  engine.carry.valid = false;  // the array changes under the dense step's counts
  // One truth table at a time the changes are not told.
  if (engine.observer) engine.observer->missed = true;
  uint32_t *array = of.words;
  const uint32_t last = startTT >> 4;
  uint64_t same = 0, nonSat = 0, expanded = 0;
  uint32_t maxActive = 0;
  for (uint32_t w = 0;; ++w) {
    // Decisions come from the copy: expansions of lower entries of this
    // word may mark entries of it, and those wait for the next step.
    uint32_t copy = array[w];
    for (uint32_t news = tt_newMask(copy); news; news &= news - 1) {
      const unsigned j = static_cast<unsigned>(__builtin_ctz(news)) / 2;
      const uint32_t T = (w << 4) | j;
      array[w] = tt_newToSeen(array[w], 1u << (2 * j));
      ClauseResult r = tt_setAllClause_c(kcnf, T, array);
      if (r.diff) maxActive = T;
      same += r.same;
      nonSat += r.nonSat;
      ++expanded;
    }
    if ((w & 0xFFFF) == 0xFFFF) engine.scanWords.fetch_add(0x10000, std::memory_order_relaxed);
    if (w == last) break;
  }
  // Truth table 0 changes nothing when expanded, so a difference always
  // comes with a maxActive above 0.
  return {maxActive, maxActive != 0, same, nonSat, expanded};
}

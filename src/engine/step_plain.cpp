// The reference step: an ascending scan of the task's words, expanding one
// New truth table at a time.
#include "engine/engine.h"

// Reads every word 0..startTT>>4 once; a zero word costs one test. Each New
// entry costs one clause-set application (up to 242 ANDs and marks).
StepResult tt_nextStepPlain_c(TtEngine &engine, int32_t kcnf, uint32_t startTT, uint32_t *array) {
  const uint32_t last = startTT >> 4;
  StepResult result;
  for (uint32_t w = 0;; ++w) {
    // Decisions come from the copy: expansions of lower entries of this
    // word may mark entries of it, and those wait for the next step.
    uint32_t copy = array[w];
    for (uint32_t news = tt_newMask(copy); news; news &= news - 1) {
      const uint32_t bit = news & (0u - news);
      uint32_t T = (w << 4) | (static_cast<unsigned>(__builtin_ctz(news)) / 2);
      array[w] = tt_newToSeen(array[w], bit);
      ClauseResult r = tt_setAllClause_c(*engine.memory.sink, kcnf, T, array);
      if (r.diff) {
        result.maxActive = T;
        result.diff = true;
      }
      result.same += r.same;
      result.nonSat += r.nonSat;
    }
    if ((w & 0xFFFF) == 0xFFFF) engine.scanWords.fetch_add(0x10000, std::memory_order_relaxed);
    if (w == last) break;
  }
  return result;
}

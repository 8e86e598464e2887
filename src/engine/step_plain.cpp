// The reference step: an ascending scan of the task's words, expanding one
// New truth table at a time.
#include "engine/engine.h"

#include "run/run.h"
#include "script/script.h"

// Reads every word 0..startTT>>4 once; a zero word costs one test. Each New
// entry costs one clause-set application (up to 242 ANDs and marks).
void tt_nextStepPlain_c(RunContext &ctx, CnfTask &task, uint32_t *array) {
  const uint32_t last = task.startTT >> 4;
  uint64_t totSame = 0;
  uint32_t maxActive = task.maxActive;
  for (uint32_t w = 0;; ++w) {
    // Decisions come from the copy: expansions of lower entries of this
    // word may mark entries of it, and those wait for the next step.
    uint32_t copy = array[w];
    for (uint32_t news = copy & ~(copy >> 1) & kReachedBits; news; news &= news - 1) {
      unsigned j = static_cast<unsigned>(__builtin_ctz(news)) / 2;
      uint32_t T = (w << 4) | j;
      array[w] ^= 3u << (2 * j);  // New (01) becomes Seen (10)
      ClauseResult r = tt_setAllClause_c(ctx, task.kcnf, T, array);
      if (r.diff) maxActive = T;
      totSame += r.same;
    }
    if ((w & 0xFFFF) == 0xFFFF) ctx.scanWords.fetch_add(0x10000, std::memory_order_relaxed);
    if (w == last) break;
  }
  task.maxActive = maxActive;
  task.totSame += totSame;
}

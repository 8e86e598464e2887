// The two-bit state array: allocation, mark, keep conversion and clear.
#include "engine/engine.h"

#include "platform/platform.h"
#include "run/run.h"

#include <cstring>

void tt_allocTT(RunContext &ctx) {
  int32_t bytes = static_cast<int32_t>(4u * tt_words(ctx.maxStartTT));
  ctx.ttArray = static_cast<uint32_t *>(tt_malloc(ctx, "truthtables", bytes));
  ctx.ttSize = bytes;
}

bool tt_setTT_c(uint32_t *array, uint32_t T) {
  uint32_t bit = 1u << (2 * (T & 15));
  uint32_t &word = array[T >> 4];
  bool before = (word & bit) != 0;
  word |= bit;
  return before;
}

// Per entry (expanded, reached) becomes (0, reached OR expanded): every
// represented truth table is New again, NoTT stays NoTT.
void tt_keepTT(RunContext &ctx, uint32_t startTT) {
  uint32_t *array = ctx.ttArray;
  uint32_t last = startTT >> 4;
  for (uint32_t w = 0;; ++w) {
    uint32_t a = array[w] & kExpandedBits;
    if (a) array[w] = ((a >> 1) | array[w]) ^ a;
    if (w == last) break;
  }
}

void tt_clearTT(RunContext &ctx) { memset(ctx.ttArray, 0, static_cast<size_t>(ctx.ttSize)); }

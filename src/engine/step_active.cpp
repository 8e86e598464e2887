// maxActive of a step decided before the step is applied, so that the
// expansion itself may run in any order: a walk down the New truth tables.
#include "engine/step_fast.h"

#include <algorithm>

namespace {

struct Walk {
  const uint32_t *array;
  const uint64_t *newBits;
  const uint64_t *untouched;  // pages known to hold nothing, not read
  uint64_t limit;  // truth tables below this lie in the scanned words
  int count;
  uint32_t mask[kMaxClauses];
  uint32_t zeros[kMaxClauses];
  uint64_t spent = 0;

  bool isNew(uint32_t T) const {
    if (T >= limit) return false;
    if (newBits) return (newBits[T >> 6] >> (T & 63)) & 1;
    return state(T) == New;
  }
  unsigned state(uint32_t T) const {
    return tt_pageUntouched(untouched, (T >> 4) / kPageWords) ? NoTT : tt_state(array, T);
  }

  // Whether some New truth table below T also yields T': it is T' plus a
  // nonempty part S of the zero rows of a clause that T' avoids. The parts
  // are walked in ascending order, so each walk stops at T.
  bool takenBelow(uint32_t Tp, uint32_t T) {
    for (int k = 0; k < count; ++k) {
      uint32_t z = zeros[k];
      if (Tp & z) continue;
      for (uint32_t s = (0u - z) & z; s != 0; s = (s - z) & z) {
        uint32_t T2 = Tp | s;
        if (T2 >= T) break;
        ++spent;
        if (isNew(T2)) return true;
      }
    }
    return false;
  }

  // The ascending scan reports a difference for T exactly when one of its
  // changed results was not Twice when the step began and was not marked
  // earlier in the step, i.e. by a lower New truth table.
  bool reportsDifference(uint32_t T) {
    for (int i = 0; i < count; ++i) {
      uint32_t Tp = T & mask[i];
      if (Tp == T) continue;
      ++spent;
      if (state(Tp) == Twice) continue;
      if (!takenBelow(Tp, T)) return true;
    }
    return false;
  }
};

}  // namespace

// Reads the New entries from the top down and, per candidate, up to one
// state per clause plus the marker look-ups; stops at the first candidate
// that qualifies, which is the highest.
ActiveWalk tt_maxActiveWalk_c(const ClauseSet &set, const uint32_t *array, uint32_t last,
                              const uint64_t *newBits, const uint32_t *counts, uint64_t budget,
                              uint32_t &maxActive, const uint64_t *untouched) {
  Walk walk;
  walk.array = array;
  walk.newBits = newBits;
  walk.untouched = untouched;
  walk.limit = (uint64_t{last} + 1) * 16;
  walk.count = set.count;
  for (int i = 0; i < set.count; ++i) {
    walk.mask[i] = set.mask[i];
    walk.zeros[i] = ~set.mask[i];
  }
  for (int64_t c = last / kChunkWords; c >= 0; --c) {
    if (counts[c] == 0) continue;
    const int64_t first = c * int64_t{kChunkWords};
    const int64_t top = std::min<int64_t>(last, first + kChunkWords - 1);
    for (int64_t w = top; w >= first; --w) {
      if (tt_pageUntouched(untouched, static_cast<uint64_t>(w) / kPageWords)) {
        w = w / int64_t{kPageWords} * int64_t{kPageWords};  // the page's first word; then below it
        continue;
      }
      for (uint32_t news = tt_newMask(array[w]); news;) {
        unsigned bit = 31u - static_cast<unsigned>(__builtin_clz(news));
        news &= ~(1u << bit);
        uint32_t T = static_cast<uint32_t>(w << 4) | (bit / 2);
        if (walk.reportsDifference(T)) {
          maxActive = T;
          return ActiveWalk::Found;
        }
        if (walk.spent > budget) return ActiveWalk::OutOfBudget;
      }
    }
  }
  return ActiveWalk::None;
}

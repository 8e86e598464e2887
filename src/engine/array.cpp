// The two-bit state array: allocation, mark, keep conversion, clear and
// range seeding; the whole-array passes run on the engine's threads.
#include "engine/engine.h"

#include "engine/cost_model.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kPassChunk = uint64_t{1} << 16;
// The page size the clear tests and zeroes by.
constexpr uint64_t kClearPageWords = 1024;
static_assert(kPassChunk % kClearPageWords == 0);

int tt_passThreads(const TtEngine &engine, uint64_t words) {
  return words >= kParallelPassWords && engine.threads > 1 ? engine.threads : 1;
}

// The entries j0, j0 + by, ... of one word, for by < 16.
uint32_t tt_rangePattern(unsigned by, unsigned j0) {
  uint32_t m = 0;
  for (unsigned j = j0; j < 16; j += by) m |= 1u << (2 * j);
  return m;
}

}  // namespace

uint32_t *tt_allocTT(TtEngine &engine, uint32_t maxStartTT, int32_t &bytes) {
  const uint64_t size = uint64_t{4} * tt_words(maxStartTT);
  uint32_t *array = static_cast<uint32_t *>(tt_malloc(engine.memory, "truthtables", size));
  tt_adviseHugePages(engine.memory, array, size);
  bytes = static_cast<int32_t>(size);
  return array;
}

bool tt_setTT_c(uint32_t *array, uint32_t T) {
  uint32_t bit = 1u << (2 * (T & 15));
  uint32_t &word = array[T >> 4];
  bool before = (word & bit) != 0;
  word |= bit;
  return before;
}

// One read per word and a write only where some entry was expanded.
void tt_keepTT(TtEngine &engine, uint32_t *array, uint32_t startTT) {
  const uint64_t words = uint64_t{startTT >> 4} + 1;
#pragma omp parallel for schedule(static) num_threads(tt_passThreads(engine, words))
  for (uint64_t c = 0; c < words; c += kPassChunk) {
    const uint64_t end = std::min(words, c + kPassChunk);
    for (uint64_t w = c; w < end; ++w) {
      if (array[w] & kExpandedBits) array[w] = tt_keepWord(array[w]);
    }
  }
}

// Zeroes only the pages that hold a set entry: a page that was never
// written reads as the system's zero page, which takes no memory, and
// writing zeros there would make it resident for nothing.
void tt_clearTT(TtEngine &engine, uint32_t *array, uint64_t bytes) {
  const uint64_t words = bytes / 4;
#pragma omp parallel for schedule(static) num_threads(tt_passThreads(engine, words))
  for (uint64_t c = 0; c < words; c += kPassChunk) {
    const uint64_t end = std::min(words, c + kPassChunk);
    for (uint64_t p = c; p < end; p += kClearPageWords) {
      const uint64_t n = std::min(end - p, kClearPageWords);
      uint32_t any = 0;
      for (uint64_t w = p; w < p + n; ++w) any |= array[w];
      if (any) memset(array + p, 0, 4 * n);
    }
  }
}

// For by < 16 one OR per word of the range, with the entry pattern that
// the word's phase selects; for larger by one mark per truth table, no two
// in the same word, so the chunks never share a word either way.
void tt_setRange_c(TtEngine &engine, uint32_t *array, uint32_t from, uint32_t to, uint32_t by) {
  const uint64_t first = from >> 4, last = to >> 4;
  const int threads = tt_passThreads(engine, last - first + 1);
  if (by >= 16) {
    const uint64_t count = (uint64_t{to} - from) / by + 1;
#pragma omp parallel for schedule(static) num_threads(threads)
    for (uint64_t k = 0; k < count; k += kPassChunk) {
      const uint64_t end = std::min(count, k + kPassChunk);
      for (uint64_t i = k; i < end; ++i) tt_setTT_c(array, static_cast<uint32_t>(from + i * by));
    }
    return;
  }
  uint32_t patterns[16];
  for (unsigned j0 = 0; j0 < 16; ++j0) patterns[j0] = tt_rangePattern(by, j0);
  const unsigned back = 16 % by;
#pragma omp parallel for schedule(static) num_threads(threads)
  for (uint64_t c = first; c <= last; c += kPassChunk) {
    const uint64_t end = std::min(last + 1, c + kPassChunk);
    // The entry of the walk's first truth table in word c; each further
    // word moves it back by 16 modulo by.
    const uint64_t base = c << 4;
    unsigned j0 = base <= from ? from & 15u : static_cast<unsigned>((by - (base - from) % by) % by);
    for (uint64_t w = c; w < end; ++w) {
      uint32_t m = patterns[j0];
      if (w == last) m &= ~0u >> (30 - 2 * (to & 15));
      array[w] |= m;
      j0 = (j0 % by + by - back) % by;
    }
  }
}

// The two-bit state array: allocation, mark, keep conversion, clear and
// range seeding; the whole-array passes run on the engine's threads.
#include "engine/engine.h"

#include "engine/cost_model.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

constexpr uint64_t kPassChunk = uint64_t{1} << 16;
// The clear tests and zeroes by pages.
static_assert(kPassChunk % kPageWords == 0);

// Every pass hands its pieces out as threads free up (schedule dynamic):
// a thread whose core another process shares takes fewer of them, where an
// equal share up front would hold the whole pass up at its end.
int tt_passThreads(const TtEngine &engine, uint64_t words) {
  return words >= kParallelPassWords && engine.threads > 1 ? engine.threads : 1;
}

// Range seeds with a step up to this take the pattern OR; the patterns
// repeat within 256 words then, and every cache line of the range holds a
// mark.
constexpr uint32_t kRangePatternBy = 64;
// Words per run of the pattern OR, before rounding up to whole periods.
constexpr unsigned kRangeSpan = 256;

// The entries j0, j0 + by, ... of one word.
uint32_t tt_rangePattern(unsigned by, unsigned j0) {
  uint32_t m = 0;
  for (unsigned j = j0; j < 16; j += by) m |= 1u << (2 * j);
  return m;
}

// Whether the n bytes (whole words) of an array at block hold a set entry.
bool tt_holdsEntry(const char *block, uint64_t n) {
  const uint32_t *words = reinterpret_cast<const uint32_t *>(block);
  uint32_t any = 0;
  for (uint64_t w = 0; w < n / 4; ++w) any |= words[w];
  return any != 0;
}

uint64_t tt_untouchedBytes(const TtArray &array) {
  return 8 * ((array.bytes / 4 + kPageWords - 1) / kPageWords / 64 + 1);
}

}  // namespace

const uint64_t *tt_arrayUntouched(TtEngine &engine, TtArray &array) {
  if (!array.owned || array.huge || array.touched) return nullptr;
  if (!array.untouched) {
    array.untouched = static_cast<uint64_t *>(tt_tryMalloc(engine.memory, tt_untouchedBytes(array)));
    if (!array.untouched) return nullptr;
  }
  const uint64_t pages = (array.bytes / 4 + kPageWords - 1) / kPageWords;
  // Pieces of 8 Ki pages (32 MiB of array).
  constexpr uint64_t kPiece = uint64_t{1} << 13;
  const int64_t pieces = static_cast<int64_t>((pages + kPiece - 1) / kPiece);
  bool ok = true;
  uint64_t left = 0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(static_cast<int>(std::min<int64_t>(pieces, tt_passThreads(engine, pages * kPageWords)))) reduction(&& : ok) reduction(+ : left)
  for (int64_t i = 0; i < pieces; ++i) {
    const uint64_t first = static_cast<uint64_t>(i) * kPiece, n = std::min(kPiece, pages - first);
    ok = ok && tt_untouchedPages(array.words, first, n, array.untouched);
    for (uint64_t k = first / 64; k < (first + n + 63) / 64; ++k) left += static_cast<uint64_t>(__builtin_popcountll(array.untouched[k]));
  }
  if (!ok) return nullptr;
  if (left == 0) array.touched = true;
  return array.untouched;
}

TtArray *tt_allocTT(TtEngine &engine, uint32_t maxStartTT) {
  tt_freeTT(engine, &engine.array);
  const uint64_t size = uint64_t{4} * tt_words(maxStartTT);
  TtArray &array = engine.array;
  array.words = static_cast<uint32_t *>(tt_malloc(engine.memory, "truthtables", size));
  array.bytes = size;
  array.owned = true;
  // Heap blocks and -M mappings keep the pages they have. Small pages pay
  // only where the passes can tell the untouched ones and skip them: read,
  // those would cost a fault each and, written on many threads, a flush of
  // every thread's TLB.
  uint64_t probe = 0;
  array.huge = size < kLargeBlockBytes || engine.memory.largePages || tt_pageBytes() != 4 * kPageWords ||
               !tt_untouchedPages(array.words, 0, 1, &probe);
  // Reserved huge pages (-M) take no advice.
  if (array.huge && !engine.memory.largePages)
    tt_adviseHugePages(engine.memory, array.words, size);
  else if (!array.huge)
    tt_adviseSmallPages(engine.memory, array.words, size);
  return &array;
}

bool tt_freeTT(TtEngine &engine, TtArray *array) {
  if (!array || !array->owned) return true;
  tt_free(engine.memory, array->untouched, tt_untouchedBytes(*array));
  const bool freed = tt_freeMalloc(engine.memory, array->words, array->bytes);
  array->words = nullptr;
  array->bytes = 0;
  array->owned = array->huge = array->touched = array->moveRefused = false;
  array->untouched = nullptr;
  return freed;
}

// The copy runs a huge page per thread at a time: pages fresh from the
// system come several times faster when faulted on all threads at once,
// and no two threads wait on the same one. Pages of the old array that
// hold nothing are not copied, and those never touched not even read.
void tt_growArrayPages(TtEngine &engine, TtArray &array, uint64_t news, uint64_t words) {
  if (news * kFillingWords >= words) tt_moveArrayToHugePages(engine, array);
}

void tt_moveArrayToHugePages(TtEngine &engine, TtArray &array) {
  if (!array.owned || array.huge || array.moveRefused) return;
  const uint64_t bytes = array.bytes;
  // Without the new block the array stays as it was, its page map too; a
  // later step may find the memory.
  char *fresh = static_cast<char *>(tt_tryMalloc(engine.memory, bytes));
  if (!fresh) return;
  // Read now, after every write so far: pages it calls untouched are not read.
  const uint64_t *untouched = tt_arrayUntouched(engine, array);
  tt_adviseHugePages(engine.memory, fresh, bytes);
  const char *from = reinterpret_cast<const char *>(array.words);
  const uint64_t region = tt_hugeRegionBytes(), page = 4 * kPageWords;
  const int64_t regions = static_cast<int64_t>((bytes + region - 1) / region);
#pragma omp parallel for schedule(dynamic, 1) num_threads(tt_passThreads(engine, bytes / 4))
  for (int64_t r = 0; r < regions; ++r) {
    const uint64_t start = static_cast<uint64_t>(r) * region, end = std::min(bytes, start + region);
    tt_populatePages(engine.memory, fresh + start, end - start);
    for (uint64_t p = start; p < end; p += page) {
      if (tt_pageUntouched(untouched, p / page)) continue;
      const uint64_t n = std::min(end - p, page);
      if (tt_holdsEntry(from + p, n)) memcpy(fresh + p, from + p, n);
    }
    // The copy holds the region now: its old pages go back at once, so
    // that the two arrays never both hold all of their pages.
    tt_discardPages(engine.memory, array.words + start / 4, end - start);
  }
  if (tt_moveBlock(engine.memory, fresh, array.words, bytes)) {
    array.huge = true;
    return;
  }
  // Not moved: the contents go back where they were, only the pages that
  // hold a set entry, so that the rest stay untouched and the page map
  // stays good. A system that refused the move once would again.
#pragma omp parallel for schedule(dynamic, 1) num_threads(tt_passThreads(engine, bytes / 4))
  for (int64_t r = 0; r < regions; ++r) {
    const uint64_t start = static_cast<uint64_t>(r) * region, end = std::min(bytes, start + region);
    for (uint64_t p = start; p < end; p += page) {
      const uint64_t n = std::min(end - p, page);
      if (tt_holdsEntry(fresh + p, n)) memcpy(reinterpret_cast<char *>(array.words) + p, fresh + p, n);
    }
  }
  tt_free(engine.memory, fresh, bytes);
  array.moveRefused = true;
}

bool tt_setTT_c(uint32_t *array, uint32_t T) {
  uint32_t bit = 1u << (2 * (T & 15));
  uint32_t &word = array[T >> 4];
  bool before = (word & bit) != 0;
  word |= bit;
  return before;
}

// One read per word and a write only where some entry was expanded.
void tt_keepTT(TtEngine &engine, TtArray &of, uint32_t startTT) {
  const uint64_t words = uint64_t{startTT >> 4} + 1;
  const uint64_t *untouched = tt_arrayUntouched(engine, of);
  uint32_t *array = of.words;
#pragma omp parallel for schedule(dynamic, 1) num_threads(tt_passThreads(engine, words))
  for (uint64_t c = 0; c < words; c += kPassChunk) {
    tt_forTouchedWords(untouched, c, std::min(words, c + kPassChunk), [&](uint64_t w0, uint64_t w1) {
      for (uint64_t w = w0; w < w1; ++w)
        if (array[w] & kExpandedBits) array[w] = tt_keepWord(array[w]);
    });
  }
}

// Zeroes only the pages that hold a set entry: a page that was never
// written reads as the system's zero page, which takes no memory, and
// writing zeros there would make it resident for nothing.
void tt_clearTT(TtEngine &engine, TtArray &of) {
  const uint64_t words = of.bytes / 4;
  const uint64_t *untouched = tt_arrayUntouched(engine, of);
  uint32_t *array = of.words;
#pragma omp parallel for schedule(dynamic, 1) num_threads(tt_passThreads(engine, words))
  for (uint64_t c = 0; c < words; c += kPassChunk) {
    const uint64_t end = std::min(words, c + kPassChunk);
    for (uint64_t p = c; p < end; p += kPageWords) {
      if (tt_pageUntouched(untouched, p / kPageWords)) continue;
      const uint64_t n = std::min(end - p, kPageWords);
      uint32_t any = 0;
      for (uint64_t w = p; w < p + n; ++w) any |= array[w];
      if (any) memset(array + p, 0, 4 * n);
    }
  }
}

void tt_setRangePlain_c(uint32_t *array, uint32_t from, uint32_t to, uint32_t by) {
  for (uint64_t T = from; T <= to; T += by) tt_setTT_c(array, static_cast<uint32_t>(T));
}

// Where by is at most kRangePatternBy, every word of the range gets one
// OR with a pattern that repeats every by / gcd(by, 16) words, taken from a
// table of whole periods so that the loop is a plain vector OR of two
// arrays; the first and last words, which may hold entries outside the
// range, are masked apart. Larger by marks one truth table at a time, no
// two in the same word, so the threads' chunks never share a word either
// way.
void tt_setRange_c(TtEngine &engine, TtArray &of, uint32_t from, uint32_t to, uint32_t by) {
  const uint64_t first = from >> 4, last = to >> 4;
  const uint64_t count = (uint64_t{to} - from) / by + 1;
  // A range that fills the array goes onto huge pages before it is written.
  tt_growArrayPages(engine, of, count, of.bytes / 4);
  uint32_t *array = of.words;
  const int threads = tt_passThreads(engine, last - first + 1);
  if (by > kRangePatternBy) {
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (uint64_t k = 0; k < count; k += kPassChunk) {
      const uint64_t end = std::min(count, k + kPassChunk);
      uint64_t T = from + k * by;
      for (uint64_t i = k; i < end; ++i, T += by) array[T >> 4] |= 1u << (2 * (T & 15));
    }
    return;
  }
  // Word first + i takes pattern[i % period]; the table holds `span`
  // words, a multiple of the period, plus one period more, so that a run
  // of span words may start at any phase.
  const unsigned period = by / std::gcd(by, 16u);
  const unsigned span = period * ((kRangeSpan + period - 1) / period);
  uint32_t pattern[kRangeSpan + 2 * kRangePatternBy];
  for (unsigned i = 0; i < span + period; ++i) {
    // The first entry of word first + i on the walk: the walk passes
    // 16 * i - (from & 15) entries past from before that word begins.
    const unsigned passed = (16 * i + by - (from & 15u) % by) % by;
    pattern[i] = tt_rangePattern(by, (by - passed) % by);
  }
  const uint32_t head = pattern[0] & (~0u << (2 * (from & 15u)));
  const uint32_t tail = ~0u >> (30 - 2 * (to & 15u));
  if (first == last) {
    array[first] |= head & tail;
    return;
  }
  array[first] |= head;
  array[last] |= pattern[(last - first) % period] & tail;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (uint64_t c = first + 1; c < last; c += kPassChunk) {
    const uint64_t end = std::min(last, c + kPassChunk);
    const uint32_t *p = pattern + (c - first) % period;
    for (uint64_t w = c; w < end; w += span) {
      const uint64_t n = std::min<uint64_t>(span, end - w);
      uint32_t *at = array + w;
      for (uint64_t i = 0; i < n; ++i) at[i] |= p[i];
    }
  }
}

// The counts of a run's steps from the changes each step tells: per thread,
// the changed entries that are reached now, by the key of their unit (the
// fast counts' keys) and their place in it; classified once per step.
#include "stats/statistics_keys.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <new>

namespace {

// Truth tables per block, the unit of the fast counts' keys.
constexpr unsigned kUnitShift = kBlockShift + 4;
constexpr uint32_t kPlaces = uint32_t{1} << kUnitShift;

}  // namespace

// Per block key, the changed entries reached now of its blocks summed as
// vectors, eight words at a time: in 2-bit fields (three blocks), then in
// bytes (255 blocks), then into the key's cells.
struct alignas(32) KeyLanes {
  V32 fields[2];    // [now New, now Twice]: a 2-bit count per entry
  V32 bytes[2][4];  // [state][i]: byte b of lane l counts entry 4b + i of word l
  uint32_t inFields = 0, inBytes = 0;
};

// One thread's tallies: [key][place in the unit][now New, now Twice], and
// one unit of each key met, whose buckets are those of every unit with
// that key. Without buckets, the New entries up to startTT alone.
// A cache line each: the threads write their own `used` and `news` at
// every row they are told.
struct alignas(64) TtStepCounts::Tally {
  uint32_t *cells = nullptr;
  uint32_t *sample = nullptr;
  uint8_t *met = nullptr;
  KeyLanes *lanes = nullptr;  // block keys only, in lanesBlock
  void *lanesBlock = nullptr;
  uint64_t news = 0;
  bool used = false;
};

namespace {

using Tally = TtStepCounts::Tally;

// The states a step's results turn into, from the states before it: a
// result on NoTT is New now, on New or Seen Twice now, on Twice no change.
// Word i's results are bits 16i.. of the bitset, spread onto the entries'
// reached bits, a word's or a vector's alike (in place: a vector returned
// from a function of no target would change the ABI).
template <class U>
TT_INLINE void tt_spread(U &x) {
  x = (x | x << 8) & 0x00FF00FFu;
  x = (x | x << 4) & 0x0F0F0F0Fu;
  x = (x | x << 2) & 0x33333333u;
  x = (x | x << 1) & 0x55555555u;
}
TT_INLINE uint32_t tt_resultsOf(const uint64_t *results, uint64_t i) {
  uint32_t x = static_cast<uint32_t>(results[i / 4] >> (16 * (i % 4))) & 0xFFFFu;
  tt_spread(x);
  return x;
}
TT_INLINE void tt_turned(uint32_t before, uint32_t results, uint32_t &news, uint32_t &twice) {
  news = results & ~(before | before >> 1);
  twice = results & (before ^ before >> 1);
}

// The same for the words of a vector V of 32-bit lanes from word i (a
// multiple of 4): eight, a block, or sixteen.
template <class V>
TT_INLINE void tt_turnedLanes(const uint32_t *before, const uint64_t *results, uint64_t i, V &news, V &twice) {
  typedef uint16_t VR __attribute__((vector_size(sizeof(V) / 2)));
  VR chunks;
  memcpy(&chunks, results + i / 4, sizeof chunks);
  V x = __builtin_convertvector(chunks, V);
  tt_spread(x);
  V b;
  memcpy(&b, before + i, sizeof b);
  news = x & ~(b | b >> 1);
  twice = x & (b ^ b >> 1);
}
// As four 64-bit lanes: one test of the register where the build has it,
// not eight extracts.
TT_INLINE bool tt_anyLane(const V32 &v) {
  typedef uint64_t V4x64 __attribute__((vector_size(32)));
  const V4x64 w = reinterpret_cast<V4x64>(v);
  return ((w[0] | w[1]) | (w[2] | w[3])) != 0;
}

// Whether the 16 words from word i (a multiple of 4) hold no result.
constexpr uint64_t kSpanWords = 16;
TT_INLINE bool tt_spanQuiet(const uint64_t *results, uint64_t i) {
  const uint64_t *r = results + i / 4;
  return (r[0] | r[1] | r[2] | r[3]) == 0;
}

void tt_widenLanes(KeyLanes &k, uint32_t *cells) {
  for (int s = 0; s < 2; ++s)
    for (unsigned i = 0; i < 4; ++i) {
      for (unsigned l = 0; l < kBlockWords; ++l)
        for (unsigned b = 0; b < 4; ++b) cells[2 * (16 * l + 4 * b + i) + s] += k.bytes[s][i][l] >> (8 * b) & 255u;
      k.bytes[s][i] = V32{};
    }
  k.inBytes = 0;
}

TT_INLINE void tt_foldLanes(KeyLanes &k, uint32_t *cells) {
  if (k.inBytes + k.inFields > 255) tt_widenLanes(k, cells);
  for (int s = 0; s < 2; ++s) {
    for (unsigned i = 0; i < 4; ++i) k.bytes[s][i] += (k.fields[s] >> (2 * i)) & 0x03030303u;
    k.fields[s] = V32{};
  }
  k.inBytes += k.inFields;
  k.inFields = 0;
}

// Everything a key's lanes hold, into its cells.
void tt_flushLanes(KeyLanes &k, uint32_t *cells) {
  if (k.inFields) tt_foldLanes(k, cells);
  if (k.inBytes) tt_widenLanes(k, cells);
}

// Per word with results, each entry they turn added to its cell; the key
// looked up once per unit.
template <class KeyOf>
void tt_tallyEntries(Tally &t, uint64_t first, uint64_t count, const uint32_t *before,
                     const uint64_t *results, KeyOf keyOf) {
  uint32_t unit = 0, key = 0;
  bool known = false;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t news, twice;
    tt_turned(before[i], tt_resultsOf(results, i), news, twice);
    if (!(news | twice)) continue;
    const uint32_t w = static_cast<uint32_t>(first + i);
    if (!known || w >> kBlockShift != unit) {
      unit = w >> kBlockShift;
      key = keyOf(unit);
      known = true;
      t.sample[key] = unit;
      t.met[key] = 1;
    }
    uint32_t *cells = t.cells + 2 * (key * kPlaces + ((w << 4) & (kPlaces - 1)));
    for (uint32_t m = news | twice; m; m &= m - 1) {
      const unsigned j = static_cast<unsigned>(__builtin_ctz(m)) / 2;
      ++cells[2 * j + (twice >> (2 * j) & 1u)];
    }
  }
}

// A block's turned entries, added to its key's lanes.
template <class Key>
TT_INLINE void tt_tallyBlock(Tally &t, uint32_t q, Key key, const V32 &news, const V32 &twice) {
  const unsigned k = key(q);
  t.sample[k] = q;
  t.met[k] = 1;
  KeyLanes &lanes = t.lanes[k];
  lanes.fields[0] += news;
  lanes.fields[1] += twice;
  if (++lanes.inFields == 3) tt_foldLanes(lanes, t.cells + 2 * k * kPlaces);
}

// The words after the last whole block, entry by entry: their results
// begin at a multiple of 16 bits, which tt_resultsOf takes from word
// `whole` on.
template <class Key>
TT_INLINE void tt_tallyTail(Tally &t, uint64_t first, uint64_t whole, uint64_t count, const uint32_t *before,
                            const uint64_t *results, Key key) {
  for (uint64_t i = whole; i < count; ++i) {
    uint32_t news, twice;
    tt_turned(before[i], tt_resultsOf(results, i), news, twice);
    if (!(news | twice)) continue;
    const uint32_t w = static_cast<uint32_t>(first + i), k = key(w >> kBlockShift);
    t.sample[k] = w >> kBlockShift;
    t.met[k] = 1;
    uint32_t *cells = t.cells + 2 * (k * kPlaces + ((w << 4) & (kPlaces - 1)));
    for (uint32_t m = news | twice; m; m &= m - 1) {
      const unsigned j = static_cast<unsigned>(__builtin_ctz(m)) / 2;
      ++cells[2 * j + (twice >> (2 * j) & 1u)];
    }
  }
}

// Whole blocks from a block boundary: per 16 words one test of their
// results, per block with results a few vector adds into its key's lanes.
// Words before the first whole block or after the last go entry by entry.
template <class Key>
TT_INLINE void tt_tallyBlocks(Tally &t, uint64_t first, uint64_t count, const uint32_t *before,
                    const uint64_t *results, Key key) {
  auto keyOf = [&](uint32_t q) -> uint32_t { return key(q); };
  if (first % kBlockWords != 0) return tt_tallyEntries(t, first, count, before, results, keyOf);
  const uint64_t whole = count & ~uint64_t{kBlockWords - 1};
  for (uint64_t i = 0; i < whole; i += kBlockWords) {
    if (i % kSpanWords == 0 && whole - i >= kSpanWords && tt_spanQuiet(results, i)) {
      i += kSpanWords - kBlockWords;
      continue;
    }
    V32 news, twice;
    tt_turnedLanes(before, results, i, news, twice);
    if (tt_anyLane(news | twice)) tt_tallyBlock(t, static_cast<uint32_t>((first + i) >> kBlockShift), key, news, twice);
  }
  tt_tallyTail(t, first, whole, count, before, results, key);
}

TT_INLINE void tt_tallyAny(const BlockPlan &plan, Tally &t, uint64_t first, uint64_t count,
                            const uint32_t *before, const uint64_t *results) {
  tt_withKey(plan, [&](auto key) __attribute__((always_inline)) {
    tt_tallyBlocks(t, first, count, before, results, key);
  });
}

// One build per kernel level: the vectors of eight words are one AVX2
// register, two SSE2 ones in the portable build.
void tt_tallyPortable(const BlockPlan &plan, Tally &t, uint64_t first, uint64_t count,
                      const uint32_t *before, const uint64_t *results) {
  tt_tallyAny(plan, t, first, count, before, results);
}
TT_TARGET_AVX2 void tt_tallyAvx2(const BlockPlan &plan, Tally &t, uint64_t first, uint64_t count,
                                 const uint32_t *before, const uint64_t *results) {
  tt_tallyAny(plan, t, first, count, before, results);
}

// AVX-512: the 16 words of a span, two blocks, turned in one register,
// and one mask test finds the blocks with entries that turn (a result
// on an entry that is not Twice); most blocks of a dense step have none.
// Per 16 words: 32 bytes of results and 64 of the words before.
template <class Key>
TT_TARGET_AVX512 void tt_tallySpans512(Tally &t, uint64_t first, uint64_t count, const uint32_t *before,
                                       const uint64_t *results, Key key) {
  if (first % kBlockWords != 0)
    return tt_tallyEntries(t, first, count, before, results, [&](uint32_t q) -> uint32_t { return key(q); });
  const uint64_t whole = count & ~uint64_t{kBlockWords - 1};
  uint64_t i = 0;
  for (; i + kSpanWords <= whole; i += kSpanWords) {
    if (tt_spanQuiet(results, i)) continue;
    V16 news, twice;
    tt_turnedLanes(before, results, i, news, twice);
    const V16 turned = news | twice;
    const __mmask16 live =
        _mm512_test_epi32_mask(reinterpret_cast<__m512i>(turned), reinterpret_cast<__m512i>(turned));
    if (!live) continue;
    const uint32_t q = static_cast<uint32_t>((first + i) >> kBlockShift);
    if (live & 0xFF)
      tt_tallyBlock(t, q, key, __builtin_shufflevector(news, news, 0, 1, 2, 3, 4, 5, 6, 7),
                    __builtin_shufflevector(twice, twice, 0, 1, 2, 3, 4, 5, 6, 7));
    if (live >> 8)
      tt_tallyBlock(t, q + 1, key, __builtin_shufflevector(news, news, 8, 9, 10, 11, 12, 13, 14, 15),
                    __builtin_shufflevector(twice, twice, 8, 9, 10, 11, 12, 13, 14, 15));
  }
  for (; i < whole; i += kBlockWords) {
    V32 news, twice;
    tt_turnedLanes(before, results, i, news, twice);
    if (tt_anyLane(news | twice)) tt_tallyBlock(t, static_cast<uint32_t>((first + i) >> kBlockShift), key, news, twice);
  }
  tt_tallyTail(t, first, whole, count, before, results, key);
}

void tt_tallyAvx512(const BlockPlan &plan, Tally &t, uint64_t first, uint64_t count, const uint32_t *before,
                    const uint64_t *results) {
  tt_withKey(plan, [&](auto key) { tt_tallySpans512(t, first, count, before, results, key); });
}

// Without buckets: the entries the results turn New in words [0, n), n a
// multiple of the vector's words; per vector a test of its results, then
// its lanes' New entries summed bitwise. Each lane gains at most 16 a
// vector, so the lanes go into the total every 2^16 vectors.
template <class V, unsigned kWords>
TT_INLINE uint64_t tt_newsRun(const uint32_t *before, const uint64_t *results, uint64_t n) {
  uint64_t total = 0;
  V sum = {};
  uint32_t inSum = 0;
  for (uint64_t i = 0; i < n; i += kWords) {
    uint64_t any = 0;
    for (unsigned k = 0; k < kWords / 4; ++k) any |= results[i / 4 + k];
    if (!any) continue;
    V news, twice;
    tt_turnedLanes(before, results, i, news, twice);
    V c = (news & 0x11111111u) + ((news >> 2) & 0x11111111u);
    c = (c + (c >> 4)) & 0x0F0F0F0Fu;
    c += c >> 8;
    sum += (c + (c >> 16)) & 0x3Fu;
    if (++inSum == 1u << 16) {
      for (unsigned l = 0; l < kWords; ++l) total += sum[l];
      sum = V{};
      inSum = 0;
    }
  }
  for (unsigned l = 0; l < kWords; ++l) total += sum[l];
  return total;
}

uint64_t tt_newsPortable(const uint32_t *before, const uint64_t *results, uint64_t n) {
  return tt_newsRun<V32, kBlockWords>(before, results, n);
}
TT_TARGET_AVX2 uint64_t tt_newsAvx2(const uint32_t *before, const uint64_t *results, uint64_t n) {
  return tt_newsRun<V32, kBlockWords>(before, results, n);
}
TT_TARGET_AVX512 uint64_t tt_newsAvx512(const uint32_t *before, const uint64_t *results, uint64_t n) {
  return tt_newsRun<V16, 2 * kBlockWords>(before, results, n);
}

}  // namespace

TtStepCounts::~TtStepCounts() { release(); }

void TtStepCounts::release() {
  for (int i = 0; tallies_ && i < threads_; ++i) {
    free(tallies_[i].cells);
    free(tallies_[i].sample);
    free(tallies_[i].met);
    free(tallies_[i].lanesBlock);
  }
  delete[] tallies_;
  tallies_ = nullptr;
  threads_ = 0;
}

bool TtStepCounts::begin(const TtEngine &engine, const CnfTask &task) {
  const int threads = engine.threads > 1 ? engine.threads : 1;
  if (!task.stats) return false;
  if (!tallies_ || threads != threads_ || task.bucketType != bucketType_) {
    release();
    tallies_ = new (std::nothrow) Tally[static_cast<size_t>(threads)];
    if (!tallies_) return false;
    threads_ = threads;
    bucketType_ = task.bucketType;
    if (task.bucketType != nobuckets) {
      // Zeroed as the system hands the pages out: most keys stay unused.
      for (int i = 0; i < threads; ++i) {
        Tally &t = tallies_[i];
        t.cells = static_cast<uint32_t *>(calloc(2 * size_t{kBlockKeys} * kPlaces, sizeof(uint32_t)));
        t.sample = static_cast<uint32_t *>(calloc(kBlockKeys, sizeof(uint32_t)));
        t.met = static_cast<uint8_t *>(calloc(kBlockKeys, 1));
        // calloc's pages come zeroed from the system, touched only where a
        // key is met; the lanes are aligned inside the block.
        t.lanesBlock = calloc(kBlockKeys * sizeof(KeyLanes) + alignof(KeyLanes), 1);
        if (t.lanesBlock) {
          const uintptr_t at = reinterpret_cast<uintptr_t>(t.lanesBlock);
          t.lanes = reinterpret_cast<KeyLanes *>((at + alignof(KeyLanes) - 1) & ~uintptr_t{alignof(KeyLanes) - 1});
        }
        if (!t.cells || !t.sample || !t.met || !t.lanes) {
          release();
          return false;
        }
      }
    }
  }
  // What a step left that was not finished goes.
  for (int i = 0; i < threads_; ++i) {
    Tally &t = tallies_[i];
    if (!t.used) continue;
    for (uint32_t key = 0; t.met && key < kBlockKeys; ++key)
      if (t.met[key]) {
        memset(t.cells + 2 * key * kPlaces, 0, 2 * kPlaces * sizeof(uint32_t));
        memset(static_cast<void *>(&t.lanes[key]), 0, sizeof(KeyLanes));
        t.met[key] = 0;
      }
    t.news = 0;
    t.used = false;
  }
  task_ = &task;
  level_ = engine.kernels->level;
  missed = false;
  return true;
}

TtStepCounts::Tally *TtStepCounts::tallyOf(int thread) {
  if (thread < 0 || thread >= threads_) {
    missed = true;
    return nullptr;
  }
  tallies_[thread].used = true;
  return &tallies_[thread];
}

void TtStepCounts::results(int thread, uint64_t first, uint64_t count, const uint32_t *before,
                           const uint64_t *results) {
  Tally *mine = tallyOf(thread);
  if (!mine) return;
  Tally &t = *mine;
  const CnfTask &task = *task_;
  if (task.bucketType == nobuckets) {
    // Only truth tables up to startTT are counted, also in its own word.
    const uint64_t last = task.startTT >> 4;
    if (first > last) return;
    const uint64_t n = std::min<uint64_t>(count, last - first + 1);
    const bool cut = first + n - 1 == last && (task.startTT & 15) != 15;
    const uint64_t vector = level_ == TtKernels::avx512 ? 16 : 8;
    const uint64_t whole = (cut ? n - 1 : n) & ~(vector - 1);
    t.news += (level_ == TtKernels::avx512 ? tt_newsAvx512
               : level_ == TtKernels::avx2 ? tt_newsAvx2
                                           : tt_newsPortable)(before, results, whole);
    for (uint64_t i = whole; i < n; ++i) {
      uint32_t news, twice;
      tt_turned(before[i], tt_resultsOf(results, i), news, twice);
      if (first + i == last && cut) news &= (uint32_t{1} << (2 * ((task.startTT & 15) + 1))) - 1;
      t.news += static_cast<uint64_t>(__builtin_popcount(news));
    }
    return;
  }
  const BlockPlan plan = tt_blockPlan(static_cast<uint32_t>(task.bucketType) & 0xFFFFu);
  (level_ == TtKernels::avx512 ? tt_tallyAvx512
   : level_ == TtKernels::avx2 ? tt_tallyAvx2
                               : tt_tallyPortable)(plan, t, first, count, before, results);
}

void TtStepCounts::marked(int thread, const uint32_t *T, uint32_t n, bool twice) {
  Tally *mine = tallyOf(thread);
  if (!mine) return;
  Tally &t = *mine;
  const CnfTask &task = *task_;
  if (task.bucketType == nobuckets) {
    if (!twice)
      for (uint32_t i = 0; i < n; ++i) t.news += T[i] <= task.startTT;
    return;
  }
  tt_withKey(tt_blockPlan(static_cast<uint32_t>(task.bucketType) & 0xFFFFu), [&](auto key) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t q = T[i] >> kUnitShift, k = key(q);
      t.sample[k] = q;
      t.met[k] = 1;
      ++t.cells[2 * ((k << kUnitShift) + (T[i] & (kPlaces - 1))) + twice];
    }
  });
}

bool TtStepCounts::finish(CnfTask &task) {
  const bool told = !missed && task_ == &task && tallies_ && task.stats;
  TaskStatistics &s = *task.stats;
  // What turned New and what turned Twice, per bucket; the tallies are
  // cleared for the next step as they are read.
  uint64_t news[kBuckets] = {}, twice[kBuckets] = {}, newTotal = 0;
  // A key's cells summed over the threads that met it, its places then
  // classified once: a place's bucket is the same in every unit with the
  // key, whichever thread met it.
  uint64_t sum[2 * kPlaces];
  for (uint32_t key = 0; tallies_ && key < kBlockKeys; ++key) {
    bool met = false;
    uint32_t sample = 0;
    for (int i = 0; i < threads_; ++i) {
      Tally &t = tallies_[i];
      if (!t.used || !t.cells || !t.met[key]) continue;
      t.met[key] = 0;
      uint32_t *cells = t.cells + 2 * key * kPlaces;
      if (t.lanes) tt_flushLanes(t.lanes[key], cells);
      if (!met) std::fill(sum, sum + 2 * kPlaces, uint64_t{0});
      met = true;
      sample = t.sample[key];
      for (uint32_t c = 0; c < 2 * kPlaces; ++c) sum[c] += cells[c];
      std::fill(cells, cells + 2 * kPlaces, 0u);
    }
    if (!met) continue;
    for (uint32_t p = 0; p < kPlaces; ++p) {
      if (!(sum[2 * p] | sum[2 * p + 1])) continue;
      const unsigned b = tt_clamp(tt_bucket_c(task, sample << kUnitShift | p));
      news[b] += sum[2 * p];
      twice[b] += sum[2 * p + 1];
    }
  }
  for (int i = 0; tallies_ && i < threads_; ++i) {
    Tally &t = tallies_[i];
    if (!t.used) continue;
    t.used = false;
    newTotal += t.news;
    t.news = 0;
  }
  if (!told) return false;

  if (task.bucketType == nobuckets) {
    if (s.totNoTT < newTotal) return false;
    s.totNoTT -= newTotal;
    s.totTT += newTotal;
    s.totNew = newTotal;
    return true;
  }
  // Every New entry before the step is Seen or Twice after it.
  for (int b = 0; b < kBuckets; ++b)
    if (s.noTT[b] < news[b] || uint64_t{s.seenTT[b]} + s.newTT[b] < twice[b]) return false;
  s.totNoTT = s.totNew = s.totTT = 0;
  for (int b = 0; b < kBuckets; ++b) {
    s.noTT[b] -= static_cast<uint32_t>(news[b]);
    s.seenTT[b] = static_cast<uint32_t>(s.seenTT[b] + s.newTT[b] - twice[b]);
    s.twiceTT[b] += static_cast<uint32_t>(twice[b]);
    s.newTT[b] = static_cast<uint32_t>(news[b]);
    s.totNoTT += s.noTT[b];
    s.totNew += s.newTT[b];
    s.totTT += uint64_t{s.newTT[b]} + s.seenTT[b] + s.twiceTT[b];
  }
  return true;
}

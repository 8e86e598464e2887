// The fast statistics against the per-entry reference: every bucket type on
// random arrays and cut-offs, at one and several threads, in both builds of
// the kernels; windows high in the truth-table space; the totals against a
// brute-force count; and the classifier results the counts rest on.
#include "engine/engine.h"
#include "platform/platform.h"
#include "script/script.h"
#include "stats/stats.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

uint64_t tt_choose(unsigned n, unsigned k) {
  uint64_t r = 1;
  for (unsigned i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

std::vector<int32_t> tt_allBucketTypes() {
  std::vector<int32_t> types;
  for (int32_t n = 0; n <= kMaxNibble; ++n) types.push_back(n);
  for (int32_t t : {highlow, highlowbit, lownibble, lownibble2, numbit}) types.push_back(t);
  return types;
}

// Every kernel level this processor runs (portable, and AVX2 and AVX-512
// where it has them).
const std::vector<TtKernels> kEveryKernels = tt_runnableKernels();

// Words as a run leaves them: stretches of words all in one state between
// words whose entries mix the four states in proportions that vary from
// case to case.
std::vector<uint32_t> tt_randomWords(std::mt19937_64 &rng, size_t n) {
  std::vector<uint32_t> words(n);
  std::uniform_int_distribution<unsigned> weight(0, 9);
  unsigned w[4] = {weight(rng) + 1, weight(rng), weight(rng), weight(rng)};
  std::discrete_distribution<unsigned> state({double(w[0]), double(w[1]), double(w[2]),
                                              double(w[3])});
  std::uniform_int_distribution<unsigned> kind(0, 9);
  for (size_t i = 0; i < n;) {
    unsigned k = kind(rng);
    // Finished stretches can be long: more words than any counter of the
    // fast count holds before it is widened.
    size_t run = 1 + rng() % (k == 1 && rng() % 4 == 0 ? 6000 : 40);
    for (; run > 0 && i < n; --run, ++i) {
      if (k == 0) {
        words[i] = 0;
      } else if (k == 1) {
        words[i] = 0xFFFFFFFFu;  // all twice
      } else if (k == 2) {
        words[i] = kExpandedBits;  // all seen
      } else if (k == 3) {
        words[i] = kReachedBits;  // all new
      } else {
        uint32_t x = 0;
        for (int j = 0; j < 16; ++j) x |= state(rng) << (2 * j);
        words[i] = x;
      }
    }
  }
  return words;
}

// The per-entry count of any window of words, as the reference does it.
void tt_countWindow(const CnfTask &task, const uint32_t *words, uint32_t firstWord,
                    uint32_t count, TaskStatistics &s) {
  uint32_t *const byState[4] = {s.noTT, s.newTT, s.seenTT, s.twiceTT};
  for (uint32_t i = 0; i < count; ++i) tt_countWordEntries(task, firstWord + i, words[i], byState);
}

// Equal per-bucket arrays; on a difference, the first one that differs.
testing::AssertionResult tt_sameBuckets(const TaskStatistics &want, const TaskStatistics &got) {
  const char *names[4] = {"noTT", "newTT", "seenTT", "twiceTT"};
  const uint32_t *w[4] = {want.noTT, want.newTT, want.seenTT, want.twiceTT};
  const uint32_t *g[4] = {got.noTT, got.newTT, got.seenTT, got.twiceTT};
  for (int s = 0; s < 4; ++s)
    for (int b = 0; b < kBuckets; ++b)
      if (w[s][b] != g[s][b])
        return testing::AssertionFailure()
               << names[s] << "[" << b << "]: want " << w[s][b] << ", got " << g[s][b];
  return testing::AssertionSuccess();
}

// Cut-offs of every shape the count treats apart: inside word 0 (also below
// 4), ends of words and inside them, partial blocks of eight words.
std::vector<uint32_t> tt_cutOffs(std::mt19937_64 &rng) {
  std::vector<uint32_t> cuts = {0, 1, 3, 5, 15, 16, 20, 0x7F, 0x80, 0x9F, 0xFFFF};
  for (int i = 0; i < 6; ++i) cuts.push_back(static_cast<uint32_t>(rng() % 0x40000));
  return cuts;
}

TEST(StatsDiff, FastMatchesPlainForEveryBucketType) {
  std::mt19937_64 rng(1);
  for (uint32_t startTT : tt_cutOffs(rng)) {
    std::vector<uint32_t> array = tt_randomWords(rng, tt_words(startTT) + 1);
    for (int32_t type : tt_allBucketTypes()) {
      CnfTask task;
      task.startTT = startTT;
      task.bucketType = type;
      TaskStatistics want = {};
      tt_statisticsPlain(task, array.data(), want);
      for (TtKernels kernels : kEveryKernels) {
        SCOPED_TRACE(testing::Message() << "startTT " << startTT << " type " << type << " "
                                        << tt_kernelName(kernels));
        TaskStatistics got = {};
        tt_statisticsWords(task, array.data(), 0, tt_words(startTT), got, 1, tt_kernelTable(kernels));
        EXPECT_TRUE(tt_sameBuckets(want, got));
      }
    }
  }
}

// Long enough that the count is split between threads: the same numbers at
// one, two, three and eight threads, and the entry point the run calls.
TEST(StatsDiff, SameCountsAtAnyThreadCount) {
  std::mt19937_64 rng(2);
  const uint32_t startTT = 0x3FFFFF - static_cast<uint32_t>(rng() % 0x1000);
  std::vector<uint32_t> array = tt_randomWords(rng, tt_words(startTT));
  for (int32_t type : tt_allBucketTypes()) {
    CnfTask task;
    task.startTT = startTT;
    task.bucketType = type;
    TaskStatistics want = {};
    tt_statisticsPlain(task, array.data(), want);
    for (int threads : {1, 2, 3, 8})
      for (TtKernels kernels : kEveryKernels) {
        SCOPED_TRACE(testing::Message() << "type " << type << " threads " << threads << " "
                                        << tt_kernelName(kernels));
        TaskStatistics got = {};
        tt_statisticsWords(task, array.data(), 0, tt_words(startTT), got, threads, tt_kernelTable(kernels));
        EXPECT_TRUE(tt_sameBuckets(want, got));
      }
    TaskStatistics fast = {};
    tt_statisticsFast(task, array.data(), fast, 4, tt_kernelTable(tt_kernelLevel()));
    EXPECT_TRUE(tt_sameBuckets(want, fast)) << "type " << type;
  }
}

// Pages flagged as never touched are counted as zeros without being read:
// here they hold junk, which must not show, and their zeros must count in
// every bucket where the reference counts them. Flagged pages at the ends
// of the range, and runs of them cut by the threads' pieces.
TEST(StatsDiff, UntouchedPagesCountAsZerosUnread) {
  std::mt19937_64 rng(5);
  const uint32_t startTT = 0x3FFFFF - 0x123;
  const uint64_t pages = (tt_words(startTT) + kPageWords - 1) / kPageWords;
  std::vector<uint32_t> array = tt_randomWords(rng, static_cast<uint32_t>(pages * kPageWords));
  std::vector<uint32_t> zeroed = array;
  std::vector<uint64_t> untouched((pages + 63) / 64);
  for (uint64_t p = 0; p < pages; ++p) {
    if (p != 0 && p != pages - 1 && rng() % 3 != 0 && p % 50 != 7) continue;
    untouched[p / 64] |= uint64_t{1} << (p % 64);
    std::fill(zeroed.begin() + static_cast<int64_t>(p * kPageWords),
              zeroed.begin() + static_cast<int64_t>((p + 1) * kPageWords), 0u);
    for (uint64_t w = p * kPageWords; w < (p + 1) * kPageWords; ++w) array[w] |= 0x55555555u;  // junk
  }
  for (int32_t type : tt_allBucketTypes()) {
    CnfTask task;
    task.startTT = startTT;
    task.bucketType = type;
    TaskStatistics want = {};
    if (type == nobuckets)
      tt_statisticsTotalsPlain(task, zeroed.data(), want);
    else
      tt_statisticsPlain(task, zeroed.data(), want);
    for (int threads : {1, 3})
      for (TtKernels kernels : kEveryKernels) {
        SCOPED_TRACE(testing::Message() << "type " << type << " threads " << threads << " "
                                        << tt_kernelName(kernels));
        TaskStatistics got = {};
        if (type == nobuckets) {
          tt_statisticsTotals(task, array.data(), got, threads, tt_kernelTable(kernels), untouched.data());
          EXPECT_EQ(got.totTT, want.totTT);
          EXPECT_EQ(got.totNew, want.totNew);
          EXPECT_EQ(got.totNoTT, want.totNoTT);
        } else {
          tt_statisticsWords(task, array.data(), 0, tt_words(startTT), got, threads, tt_kernelTable(kernels),
                             untouched.data());
          EXPECT_TRUE(tt_sameBuckets(want, got));
        }
      }
  }
}

// A window's start with every nibble of its word index zero, low or any
// value, so that windows meet truth tables without high nibbles, with few
// non-zero nibbles and every bit length, not only the typical ones.
uint32_t tt_windowStart(std::mt19937_64 &rng) {
  static const uint32_t low[] = {1, 2, 3, 4, 5, 8, 10, 12, 15};
  uint32_t w = 0;
  unsigned top = static_cast<unsigned>(rng() % 8);  // nibbles above stay zero
  for (unsigned i = 0; i < 7 && i <= top; ++i) {
    uint32_t v;
    switch (rng() % 3) {
      case 0: v = 0; break;
      case 1: v = low[rng() % 9]; break;
      default: v = static_cast<uint32_t>(rng() % 16);
    }
    w |= v << (4 * i);
  }
  return w & 0x0FFFFFFFu;
}

// The keys the fast count groups words by depend on all upper bits of the
// truth tables, which small arrays never reach: windows anywhere among the
// 2^28 words, of any alignment and length, against the per-entry count.
TEST(StatsDiff, WindowsAnywhereMatchEntryByEntry) {
  std::mt19937_64 rng(3);
  for (int32_t type : tt_allBucketTypes()) {
    CnfTask task;
    task.bucketType = type;
    for (int i = 0; i < 40; ++i) {
      uint32_t count = 1 + static_cast<uint32_t>(i % 8 == 0 ? rng() % 9000 : rng() % 600);
      uint32_t first = std::min(tt_windowStart(rng), 0x10000000u - count);
      std::vector<uint32_t> words = tt_randomWords(rng, count);
      TaskStatistics want = {};
      tt_countWindow(task, words.data(), first, count, want);
      for (TtKernels kernels : kEveryKernels) {
        SCOPED_TRACE(testing::Message() << "type " << type << " words 0x" << std::hex << first
                                        << "+" << count << " " << tt_kernelName(kernels));
        TaskStatistics got = {};
        tt_statisticsWords(task, words.data(), first, count, got, 1, tt_kernelTable(kernels));
        EXPECT_TRUE(tt_sameBuckets(want, got));
      }
    }
  }
}

// Arrays of whole windows of 256 blocks (2048 words, how the block kernel
// takes them), most of them all in one state and many sharing their keys
// or their keys shifted, between mixed ones, cut at odd words, high in the
// space: every bucket type against the per-entry count.
TEST(StatsDiff, UniformWindowsMatchEntryByEntry) {
  std::mt19937_64 rng(10);
  const uint32_t window = 2048;
  const uint32_t uniform[] = {0, kReachedBits, kExpandedBits, 0xFFFFFFFFu};
  for (int i = 0; i < 6; ++i) {
    const uint32_t count = window * (2 + static_cast<uint32_t>(rng() % 6)) + static_cast<uint32_t>(rng() % 3) * 77;
    const uint32_t first = std::min(tt_windowStart(rng) & ~(window - 1), 0x10000000u - count) + (i % 3 == 2 ? 13 : 0);
    std::vector<uint32_t> words(count);
    for (uint32_t at = 0; at < count; at += window) {
      const unsigned kind = static_cast<unsigned>(rng() % 6);
      const uint32_t n = std::min(window, count - at);
      if (kind < 4) {
        std::fill(words.begin() + at, words.begin() + at + n, uniform[kind]);
      } else {
        const std::vector<uint32_t> mixed = tt_randomWords(rng, n);
        std::copy(mixed.begin(), mixed.end(), words.begin() + at);
      }
    }
    for (int32_t type : tt_allBucketTypes()) {
      CnfTask task;
      task.bucketType = type;
      TaskStatistics want = {};
      tt_countWindow(task, words.data(), first, count, want);
      for (TtKernels kernels : kEveryKernels)
        for (int threads : {1, 3}) {
          SCOPED_TRACE(testing::Message() << "type " << type << " words 0x" << std::hex << first << "+"
                                          << count << " " << tt_kernelName(kernels) << " x" << threads);
          TaskStatistics got = {};
          tt_statisticsWords(task, words.data(), first, count, got, threads, tt_kernelTable(kernels));
          EXPECT_TRUE(tt_sameBuckets(want, got));
        }
    }
  }
}

// Units of the fast count (blocks of 128 truth tables) with one key are counted with the buckets of the first one
// met, so every two units with one key must agree at every position. Checked
// for all small units and for units whose nibbles lean to zero and low
// values, as in windowStart, across all upper bits.
TEST(StatsDiff, UnitsWithOneKeyHaveTheSameBuckets) {
  std::mt19937_64 rng(5);
  for (int32_t type : tt_allBucketTypes()) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    CnfTask task;
    task.bucketType = type;
    const StatsKey first = tt_statisticsKey(task, 0);
    const uint32_t positions = 1u << first.shift;
    std::vector<std::vector<uint8_t>> seen(first.keys);
    std::vector<uint32_t> sample(first.keys);
    auto check = [&](uint32_t unit) {
      StatsKey k = tt_statisticsKey(task, unit);
      ASSERT_LT(k.key, first.keys) << "unit 0x" << std::hex << unit;
      std::vector<uint8_t> buckets(positions);
      for (uint32_t p = 0; p < positions; ++p)
        buckets[p] = static_cast<uint8_t>(std::min(tt_bucket_c(task, unit << k.shift | p), 31u));
      if (seen[k.key].empty()) {
        seen[k.key] = buckets;
        sample[k.key] = unit;
      } else {
        ASSERT_EQ(seen[k.key], buckets) << "units 0x" << std::hex << sample[k.key] << " and 0x"
                                        << unit << " share key " << std::dec << k.key;
      }
    };
    for (uint32_t unit = 0; unit < 4096; ++unit) check(unit);
    for (int i = 0; i < 6000; ++i) {
      uint32_t T = i % 2 ? tt_windowStart(rng) << 4 | static_cast<uint32_t>(rng() & 15)
                         : static_cast<uint32_t>(rng());
      check(T >> first.shift);
      if (HasFatalFailure()) return;
    }
  }
}

// The fast count lays out one window of each shape and takes every other
// window of that shape as its keys shifted: so the keys of two windows of
// one shape must differ by one number throughout. Every window of the
// rules whose shapes hang on nibble classes or bit lengths (rare shapes,
// such as nothing set above the window, are the ones a sample would miss),
// and a sample of the windows of every other rule.
TEST(StatsDiff, WindowsOfOneShapeHaveTheirKeysShifted) {
  std::mt19937_64 rng(6);
  for (int32_t type : tt_allBucketTypes()) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    CnfTask task;
    task.bucketType = type;
    const StatsWindow none = tt_statisticsWindow(task, 0);
    if (none.contexts == 0) continue;
    const uint32_t size = 1u << none.shift, windows = (1u << 25) >> none.shift;
    std::vector<std::vector<unsigned>> first(none.contexts);
    std::vector<uint32_t> sample(none.contexts);
    const bool every = type == highlow || type == highlowbit || type == lownibble || type == lownibble2;
    for (uint32_t n = 0; n < (every ? windows : 3000u); ++n) {
      const uint32_t w = every ? n : static_cast<uint32_t>(rng() % windows);
      const uint32_t unit = w << none.shift;
      const StatsWindow shape = tt_statisticsWindow(task, unit);
      ASSERT_LT(shape.context, none.contexts) << "unit 0x" << std::hex << unit;
      std::vector<unsigned> keys(size);
      for (uint32_t i = 0; i < size; ++i) keys[i] = tt_statisticsKey(task, unit + i).key;
      std::vector<unsigned> &seen = first[shape.context];
      if (seen.empty()) {
        seen = keys;
        sample[shape.context] = unit;
        continue;
      }
      for (uint32_t i = 1; i < size; ++i)
        ASSERT_EQ(keys[i] - seen[i], keys[0] - seen[0])
            << "windows 0x" << std::hex << sample[shape.context] << " and 0x" << unit << ", shape "
            << std::dec << shape.context << ", unit " << i;
    }
  }
}

// Results of 32 and more land in bucket 31: the all-high nibbles of
// 0x666666xx under highlow, and 0xFFFFFFFF with its neighbours of 31 bits
// under numbit, through whole blocks and through single words.
TEST(StatsDiff, ResultsAboveThirtyOneLandInBucket31) {
  struct {
    int32_t type;
    uint32_t firstWord, count, T;
    uint32_t noTT31;
  } cases[] = {
      {highlow, 0x6666660, 16, 0x66666666, 255},
      {highlow, 0x6666666, 1, 0x66666666, 15},
      {numbit, 0x0FFFFFF0, 16, 0xFFFFFFFF, 8},
      {numbit, 0x0FFFFFFF, 1, 0xFFFFFFFF, 4},
  };
  for (auto &c : cases)
    for (TtKernels kernels : kEveryKernels) {
      SCOPED_TRACE(testing::Message() << c.type << " " << c.count << " " << tt_kernelName(kernels));
      std::vector<uint32_t> words(c.count, 0);
      words[(c.T >> 4) - c.firstWord] |= uint32_t{Twice} << (2 * (c.T & 15));
      CnfTask task;
      task.bucketType = c.type;
      TaskStatistics s = {};
      tt_statisticsWords(task, words.data(), c.firstWord, c.count, s, 1, tt_kernelTable(kernels));
      EXPECT_EQ(s.twiceTT[31], 1u);
      EXPECT_EQ(s.noTT[31], c.noTT31);
    }
}

TEST(StatsDiff, TotalsMatchABruteForceCount) {
  std::mt19937_64 rng(4);
  std::vector<uint32_t> cuts = tt_cutOffs(rng);
  cuts.push_back(0x3FFFFF - static_cast<uint32_t>(rng() % 0x100));  // several threads
  for (uint32_t startTT : cuts) {
    std::vector<uint32_t> array = tt_randomWords(rng, tt_words(startTT) + 1);
    uint64_t noTT = 0, fresh = 0, represented = 0;
    for (uint64_t T = 0; T <= startTT; ++T) {
      unsigned s = tt_state(array.data(), static_cast<uint32_t>(T));
      noTT += s == NoTT;
      fresh += s == New;
      represented += s != NoTT;
    }
    CnfTask task;
    task.startTT = startTT;
    task.bucketType = nobuckets;
    TaskStatistics plain = {};
    tt_statisticsTotalsPlain(task, array.data(), plain);
    EXPECT_EQ(plain.totNoTT, noTT);
    EXPECT_EQ(plain.totNew, fresh);
    EXPECT_EQ(plain.totTT, represented);
    for (int threads : {1, 3})
      for (TtKernels kernels : kEveryKernels) {
        SCOPED_TRACE(testing::Message() << "startTT " << startTT << " threads " << threads
                                        << " " << tt_kernelName(kernels));
        TaskStatistics s = {};
        tt_statisticsTotals(task, array.data(), s, threads, tt_kernelTable(kernels));
        EXPECT_EQ(s.totNoTT, noTT);
        EXPECT_EQ(s.totNew, fresh);
        EXPECT_EQ(s.totTT, represented);
      }
  }
}

// All 2^32 truth tables in one count, through the entry the run calls: a
// zero-filled array with entries set in a few dozen scattered 2 MiB
// stretches (so it costs little memory). The totals reach 2^32 and the
// count without buckets stops after 0xFFFFFFFF; the new, seen and twice
// buckets are those of the set entries, and where the buckets of the whole
// space have a closed form, so are the NoTT ones.
std::vector<uint64_t> tt_allTruthTablesPerBucket(int32_t type) {
  auto power = [](uint64_t base, unsigned e) {
    uint64_t r = 1;
    while (e--) r *= base;
    return r;
  };
  std::vector<uint64_t> n(kBuckets, 0);
  if (type == numbit) {
    for (unsigned b = 0; b <= 32; ++b) n[std::min(b, 31u)] += tt_choose(32, b);
  } else if (type == lownibble) {
    // Of the 16 nibble values 6 are high, 9 low and one zero.
    for (unsigned k = 0; k <= 8; ++k) n[k] = tt_choose(8, k) * power(9, k);
    n[31] = (uint64_t{1} << 32) - power(10, 8);
  } else {
    n.clear();
  }
  return n;
}

TEST(StatsDiff, AllTruthTablesOfFiveVariables) {
  const size_t words = size_t{1} << 28;
  uint32_t *array = static_cast<uint32_t *>(calloc(words, 4));
  ASSERT_NE(array, nullptr);
  std::mt19937_64 rng(6);
  std::vector<uint32_t> set = {0, 0xFFFFFFFF};
  tt_setTT_c(array, 0);
  array[words - 1] = uint32_t{Twice} << 30;
  for (int region = 0; region < 40; ++region) {
    uint32_t base = static_cast<uint32_t>(rng() % 512) << 23;  // 2 MiB of words
    for (int i = 0; i < 50; ++i) {
      uint32_t T = base | static_cast<uint32_t>(rng() & 0x7FFFFF);
      if (tt_state(array, T) != NoTT) continue;
      array[T >> 4] |= static_cast<uint32_t>(1 + rng() % 3) << (2 * (T & 15));
      set.push_back(T);
    }
  }
  TestContext t;
  t->engine.threads = tt_availableCores();
  for (int32_t type : {int32_t{numbit}, int32_t{lownibble}, int32_t{lownibble2},
                       int32_t{nobuckets}}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    CnfTask task;
    task.startTT = 0xFFFFFFFF;
    task.bucketType = type;
    TaskStatistics want = {};
    for (uint32_t T : set) {
      uint32_t *byState[4] = {want.noTT, want.newTT, want.seenTT, want.twiceTT};
      ++byState[tt_state(array, T)][std::min(tt_bucket_c(task, T), 31u)];
      want.totNew += tt_state(array, T) == New;
    }
    tt_statistics(t->engine, t->plainEngine, task, TtView(array, words));
    const TaskStatistics &got = *task.stats;
    EXPECT_EQ(got.totNoTT, (uint64_t{1} << 32) - set.size());
    EXPECT_EQ(got.totTT, set.size());
    EXPECT_EQ(got.totNew, want.totNew);
    if (type != nobuckets) {
      EXPECT_EQ(0, memcmp(want.newTT, got.newTT, sizeof want.newTT));
      EXPECT_EQ(0, memcmp(want.seenTT, got.seenTT, sizeof want.seenTT));
      EXPECT_EQ(0, memcmp(want.twiceTT, got.twiceTT, sizeof want.twiceTT));
    }
    std::vector<uint64_t> all = tt_allTruthTablesPerBucket(type);
    for (size_t b = 0; b < all.size(); ++b)
      EXPECT_EQ(got.noTT[b] + uint64_t{got.newTT[b]} + got.seenTT[b] + got.twiceTT[b], all[b])
          << "bucket " << b;
    free(task.stats);
  }
  free(array);
}

// The classifier results for the truth tables where the rules differ.
TEST(StatsDiff, BucketOfEachRule) {
  const int32_t types[] = {0, 12, 27, highlow, highlowbit, lownibble, lownibble2, numbit};
  struct {
    uint32_t T;
    unsigned bucket[8];
  } cases[] = {
      {0x00000000, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0x00000001, {1, 0, 0, 0, 0, 1, 1, 1}},
      {0x00000003, {3, 0, 0, 0, 1, 1, 1, 2}},
      {0x00000006, {6, 0, 0, 1, 31, 31, 1, 2}},
      {0x0000000C, {12, 0, 0, 0, 3, 1, 1, 2}},
      {0x00000070, {0, 0, 0, 2, 31, 31, 2, 3}},
      {0x00000096, {6, 0, 0, 3, 31, 31, 31, 4}},
      {0x00001000, {0, 1, 0, 0, 12, 1, 1, 1}},
      {0x0000F0F0, {0, 15, 0, 0, 15, 2, 2, 8}},
      {0x80000000, {0, 0, 0, 0, 31, 1, 1, 1}},
      {0x12345678, {8, 5, 2, 6, 31, 31, 31, 13}},
      {0x5A5A5A5A, {10, 5, 11, 0, 30, 8, 8, 16}},
      {0x66666666, {6, 6, 12, 255, 31, 31, 8, 16}},
      {0xFFFFFFFF, {15, 15, 15, 0, 31, 8, 8, 32}},
  };
  for (auto &c : cases)
    for (int i = 0; i < 8; ++i) {
      CnfTask task;
      task.bucketType = types[i];
      EXPECT_EQ(tt_bucket_c(task, c.T), c.bucket[i])
          << "T 0x" << std::hex << c.T << std::dec << " type " << types[i];
    }
  for (int32_t none : {int32_t{nobuckets}, int32_t{-1}}) {
    CnfTask task;
    task.bucketType = none;
    for (uint32_t T : {0u, 0x96u, 0x12345678u, 0xFFFFFFFFu}) EXPECT_EQ(tt_bucket_c(task, T), 0u);
  }
}

}  // namespace

// The kernel tables: which build each level runs for each entry, and every
// build a level runs against the portable one on the same input. The dense
// rows and the statistics' block kernel are held to the plain
// reference through whole steps and counts, at every level, in
// engine_diff_test.cpp and stats_diff_test.cpp.
#include "engine/engine.h"
#include "engine/step_fast.h"
#include "support.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

constexpr TtKernels P = TtKernels::portable, A2 = TtKernels::avx2, A5 = TtKernels::avx512;

// Per level, the level whose build each entry runs.
struct Builds {
  TtKernels level, newCount, denseRows, sparseMarks, statsBlocks, statsTotals;
};
constexpr Builds kBuilds[] = {
    {P, P, P, P, P, P},
    {A2, A2, A2, P, A2, A2},
    {A5, A5, A5, P, A5, A5},
};

// An entry's build is either the level's own, different from every other
// level's own build of it, or the very kernel that the lending level runs
// as its own.
template <class K>
void tt_expectEntry(const char *name, TtKernels level, TtKernel<K> TtKernelTable::*entry, TtKernels build) {
  SCOPED_TRACE(testing::Message() << tt_kernelName(level) << " " << name);
  const TtKernel<K> &e = tt_kernelTable(level).*entry;
  EXPECT_EQ(e.build, build);
  ASSERT_NE(e.run, nullptr);
  const TtKernel<K> &lender = tt_kernelTable(build).*entry;
  EXPECT_EQ(lender.build, build);
  EXPECT_EQ(e.run, lender.run);
  for (int l = 0; l < kKernelLevels; ++l) {
    const TtKernel<K> &other = tt_kernelTable(static_cast<TtKernels>(l)).*entry;
    if (other.build != build) {
      EXPECT_NE(other.run, e.run) << tt_kernelName(static_cast<TtKernels>(l));
    }
  }
}

TEST(KernelTable, SaysWhichBuildEachLevelRuns) {
  for (const Builds &b : kBuilds) {
    EXPECT_EQ(tt_kernelTable(b.level).level, b.level);
    tt_expectEntry("newCount", b.level, &TtKernelTable::newCount, b.newCount);
    tt_expectEntry("denseRows", b.level, &TtKernelTable::denseRows, b.denseRows);
    tt_expectEntry("sparseMarks", b.level, &TtKernelTable::sparseMarks, b.sparseMarks);
    tt_expectEntry("statsBlocks", b.level, &TtKernelTable::statsBlocks, b.statsBlocks);
    tt_expectEntry("statsTotals", b.level, &TtKernelTable::statsTotals, b.statsTotals);
  }
}

TEST(KernelTable, AnEngineRunsItsLevelsTable) {
  TestEngine e;
  for (TtKernels level : tt_runnableKernels()) {
    ASSERT_TRUE(tt_engineUseKernels(e.engine, level));
    EXPECT_EQ(e.engine.kernels, &tt_kernelTable(level)) << tt_kernelName(level);
  }
}

// Words with every mix of states, from all NoTT to all New.
std::vector<uint32_t> tt_mixedWords(std::mt19937_64 &rng, size_t n) {
  std::vector<uint32_t> words(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned kind = rng() % 4;
    const uint32_t r = static_cast<uint32_t>(rng());
    words[i] = kind == 0 ? 0 : kind == 1 ? kReachedBits : kind == 2 ? r & static_cast<uint32_t>(rng()) : r;
  }
  return words;
}

// Ranges of every length up to a few vector widths, at every alignment,
// and long ones.
std::vector<std::pair<uint64_t, uint64_t>> tt_ranges(std::mt19937_64 &rng, uint64_t n) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (uint64_t first = 0; first < 17; ++first)
    for (uint64_t len = 0; len < 70; ++len) ranges.push_back({first, first + len});
  for (int i = 0; i < 20; ++i) {
    const uint64_t a = rng() % n, b = rng() % n;
    ranges.push_back({std::min(a, b), std::max(a, b)});
  }
  ranges.push_back({0, n});
  return ranges;
}

TEST(KernelTable, NewCountOfEveryLevelMatchesThePortableOne) {
  std::mt19937_64 rng(19);
  const std::vector<uint32_t> words = tt_mixedWords(rng, 5000);
  const auto portable = tt_kernelTable(P).newCount.run;
  for (const auto &[first, end] : tt_ranges(rng, words.size())) {
    uint32_t expected = 0;
    for (uint64_t w = first; w < end; ++w)
      for (unsigned j = 0; j < 16; ++j) expected += (words[w] >> (2 * j) & 3u) == New;
    ASSERT_EQ(portable(words.data(), first, end), expected) << first << ".." << end;
    for (TtKernels level : tt_runnableKernels())
      ASSERT_EQ(tt_kernelTable(level).newCount.run(words.data(), first, end), expected)
          << tt_kernelName(level) << " " << first << ".." << end;
  }
}

TEST(KernelTable, TotalsOfEveryLevelMatchThePortableOnes) {
  std::mt19937_64 rng(23);
  const std::vector<uint32_t> words = tt_mixedWords(rng, 8 * 700);
  for (uint32_t blocks : {0u, 1u, 2u, 62u, 63u, 64u, 127u, 700u}) {
    uint64_t expected[3] = {};
    tt_kernelTable(P).statsTotals.run(words.data(), blocks, expected);
    uint64_t reached = 0, expanded = 0, both = 0;
    for (uint64_t w = 0; w < uint64_t{8} * blocks; ++w)
      for (unsigned j = 0; j < 16; ++j) {
        const unsigned s = words[w] >> (2 * j) & 3u;
        reached += s & 1u;
        expanded += s >> 1;
        both += s == Twice;
      }
    ASSERT_EQ(expected[0], reached) << blocks;
    ASSERT_EQ(expected[1], expanded) << blocks;
    ASSERT_EQ(expected[2], both) << blocks;
    for (TtKernels level : tt_runnableKernels()) {
      uint64_t got[3] = {5, 6, 7};  // added to, not overwritten
      tt_kernelTable(level).statsTotals.run(words.data(), blocks, got);
      EXPECT_EQ(got[0], expected[0] + 5) << tt_kernelName(level) << " " << blocks;
      EXPECT_EQ(got[1], expected[1] + 6) << tt_kernelName(level) << " " << blocks;
      EXPECT_EQ(got[2], expected[2] + 7) << tt_kernelName(level) << " " << blocks;
    }
  }
}

// The sparse list and marks of each level's table on one chunk: the same
// list, array, sums and landed chunks as the reference step's expansion.
TEST(KernelTable, SparseMarksOfEveryLevelExpandAsTheReference) {
  std::mt19937_64 rng(29);
  const ClauseSet *set = tt_clauseSet(0x0305);
  ASSERT_NE(set, nullptr);
  const uint64_t words = 2 * kChunkWords;
  std::vector<uint32_t> start(words, 0);
  for (int i = 0; i < 300; ++i) start[rng() % words] |= 1u << (2 * (rng() % 16));
  for (TtKernels level : tt_runnableKernels()) {
    SCOPED_TRACE(tt_kernelName(level));
    const SparseKernels &k = *tt_kernelTable(level).sparseMarks.run;
    for (bool atomic : {false, true}) {
      std::vector<uint32_t> array = start, list(16 * words);
      const uint32_t n = k.take(array.data(), 0, words, list.data(), nullptr);
      uint64_t landed[kChunkMaskWords] = {};
      const SparseSums sums = (atomic ? k.marksAtomic : k.marks)(*set, array.data(), list.data(), 0, n, landed, nullptr);
      // The reference: each New truth table turned Seen, then every clause's result marked.
      std::vector<uint32_t> expected = start;
      uint64_t same = 0, nonSat = 0, expectedLanded[kChunkMaskWords] = {};
      std::vector<uint32_t> news;
      for (uint64_t T = 0; T < 16 * words; ++T)
        if (tt_state(start.data(), static_cast<uint32_t>(T)) == New) news.push_back(static_cast<uint32_t>(T));
      ASSERT_EQ(n, news.size());
      EXPECT_TRUE(std::equal(news.begin(), news.end(), list.begin()));
      for (uint32_t T : news) expected[T >> 4] ^= 3u << (2 * (T & 15));
      for (uint32_t T : news)
        for (int i = 0; i < set->count; ++i) {
          const uint32_t r = T & set->mask[i];
          if (r == T) {
            ++same;
            continue;
          }
          nonSat += r == 0;
          tt_setTT_c(expected.data(), r);
          tt_markChunk(expectedLanded, (r >> 4) / kChunkWords);
        }
      EXPECT_EQ(array, expected) << atomic;
      EXPECT_EQ(sums.same, same) << atomic;
      EXPECT_EQ(sums.nonSat, nonSat) << atomic;
      EXPECT_TRUE(std::equal(landed, landed + kChunkMaskWords, expectedLanded)) << atomic;
    }
  }
}

}  // namespace

// The fast counts' threaded entry: a range split into pieces that the
// threads take as they come free, each counted by the block kernel of the
// caller's kernel level into the thread's own state.
#include "stats/statistics_keys.h"

#include <new>
#include <omp.h>

namespace {

// The reference classification for the words [w0, w1) of a block kernel's
// range that do not fill a block, or of the whole range when the threads'
// states cannot be had.
void tt_countEntries(const CnfTask &task, const uint32_t *words, uint32_t firstWord, uint64_t w0,
                     uint64_t w1, Counts &counts) {
  uint64_t *const byState[4] = {counts.n[0], counts.n[1], counts.n[2], counts.n[3]};
  for (uint64_t w = w0; w < w1; ++w)
    tt_countWordEntries(task, static_cast<uint32_t>(w), words[w - firstWord], byState);
}

void tt_addCounts(const Counts &counts, TaskStatistics &stats) {
  uint32_t *byState[4] = {stats.noTT, stats.newTT, stats.seenTT, stats.twiceTT};
  for (int s = 0; s < 4; ++s)
    for (int b = 0; b < kBuckets; ++b) byState[s][b] += static_cast<uint32_t>(counts.n[s][b]);
}

// Per-thread states and counts, given back with the scope.
template <class State, State *(*Make)(int), void (*Drop)(State *)>
struct States {
  State *states;
  Counts *counts;
  explicit States(int n) : states(Make(n)), counts(new (std::nothrow) Counts[static_cast<size_t>(n)]()) {}
  ~States() {
    Drop(states);
    delete[] counts;
  }
  explicit operator bool() const { return states && counts; }
};

}  // namespace

alignas(64) const uint32_t kZeroPage[kPageWords] = {};

BlockPlan tt_blockPlan(unsigned code) {
  BlockPlan plan{BlockRule::nibble, {0, 0}};
  if (code <= kMaxNibble) {
    if (code >= 7)
      plan.nibble = {code - 7, 15};
    else if (code >= 4)
      plan.nibble = {0, (1u << (code - 3)) - 1};
    return plan;
  }
  switch (code) {
    case numbit: plan.rule = BlockRule::numbit; break;
    case highlow: plan.rule = BlockRule::highlow; break;
    case highlowbit: plan.rule = BlockRule::highlowbit; break;
    case lownibble: plan.rule = BlockRule::lownibble; break;
    case lownibble2: plan.rule = BlockRule::lownibble2; break;
    default: break;  // every truth table in bucket 0: one key
  }
  return plan;
}

void tt_statisticsWords(const CnfTask &task, const uint32_t *words, uint32_t firstWord,
                        uint32_t count, TaskStatistics &stats, int threads,
                        const TtKernelTable &kernels, const uint64_t *untouched) {
  const uint64_t begin = firstWord, end = begin + count;
  const unsigned code = static_cast<uint32_t>(task.bucketType) & 0xFFFFu;
  const int parts = tt_threadsFor(count, threads);

  const int pieces = parts > 1 ? parts * kPiecesPerThread : 1;

  // Each thread counts its pieces into its own state; the numbers do not
  // depend on which thread took which piece.
  // Without memory for the states the reference classification counts
  // the same numbers, slowly.
  auto reference = [&] {
    Counts counts{};
    tt_countEntries(task, words, firstWord, begin, end, counts);
    tt_addCounts(counts, stats);
  };
  // Whole blocks go to the block kernel, the words before the first and
  // after the last to the reference classification.
  const uint64_t q0 = (begin + kBlockWords - 1) >> kBlockShift;
  const uint64_t q1 = std::max(q0, end >> kBlockShift);
  const BlockPlan plan = tt_blockPlan(code);
  States<BlockState, tt_newBlockStates, tt_deleteBlockStates> st(parts);
  if (!st) return reference();
#pragma omp parallel num_threads(parts) if (parts > 1)
  {
    const int t = omp_get_thread_num();
    BlockState &mine = tt_blockStateAt(st.states, t);
#pragma omp for schedule(dynamic, 1)
    for (int i = 0; i < pieces; ++i) {
      uint64_t from, to;
      tt_piece(q0, q1, pieces, i, from, to);
      tt_forUnits(words, begin, untouched, from, to, kBlockShift, [&](uint64_t u0, uint64_t u1, const uint32_t *at) {
        kernels.statsBlocks.run(plan, at, static_cast<uint32_t>(u0), static_cast<uint32_t>(u1), mine);
      });
    }
    // After the loop's barrier every state is counted: the threads share
    // out the keys, each key's buckets found once.
    tt_blockFinish(task, st.states, parts, t, parts, st.counts[t]);
  }
  auto edge = [&](uint64_t from, uint64_t to) {
    tt_forUnits(words, begin, untouched, from, to, 0, [&](uint64_t u0, uint64_t u1, const uint32_t *at) {
      tt_countEntries(task, at, static_cast<uint32_t>(u0), u0, u1, st.counts[0]);
    });
  };
  edge(begin, std::min(end, q0 << kBlockShift));
  edge(std::max(begin, q1 << kBlockShift), end);
  for (int i = 0; i < parts; ++i) tt_addCounts(st.counts[i], stats);
}

StatsKey tt_statisticsKey(const CnfTask &task, uint32_t unit) {
  const BlockPlan plan = tt_blockPlan(static_cast<uint32_t>(task.bucketType) & 0xFFFFu);
  unsigned key = 0;
  tt_withKey(plan, [&](auto k) { key = k(unit); });
  return {key, kBlockKeys, kBlockShift + 4};
}

StatsWindow tt_statisticsWindow(const CnfTask &task, uint32_t unit) {
  const BlockPlan plan = tt_blockPlan(static_cast<uint32_t>(task.bucketType) & 0xFFFFu);
  StatsWindow w{0, 0, kWindowShift};
  tt_withKey(plan, [&](auto k) {
    if constexpr (decltype(k)::kContexts > 0) w = {k.context(unit), decltype(k)::kContexts, kWindowShift};
  });
  return w;
}

void tt_statisticsFast(CnfTask &task, const uint32_t *array, TaskStatistics &stats, int threads,
                       const TtKernelTable &kernels, const uint64_t *untouched) {
  tt_statisticsWords(task, array, 0, tt_words(task.startTT), stats, threads, kernels, untouched);
}

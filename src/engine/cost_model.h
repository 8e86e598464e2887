// The cost model behind the choice of step path: nanoseconds per unit of
// work on one thread, measured with bench/bench_step.cpp (the sparse and
// dense steps of five-variable runs of 0x0305 and 0x0405, and the plain
// step) on an AMD EPYC, and checked step by step on the full runs of
// 0x0205, 0x0305, 0x0405 and 0x0505 with each path forced after the
// bitset is built; `make bench FULL=1` shows whether the choice still
// pays. Private to src/engine/.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// The reference per word scanned and per clause applied, against what
// building the dense step's tables costs once per engine and clause set.
inline constexpr double kPlainWordNs = 0.7, kPlainApplyNs = 6, kTablesNs = 30e6;

// What is left of a step once the dense step has built its bitset: the
// sparse step applies each clause to each New truth table, most results a
// cache miss, and reads the chunks that hold New entries; the dense step
// merges the rows with New entries back and pays its plan's cost for each;
// what it pays over the whole array (the walk, the non-satisfying count,
// the pass over the rows) is 0.03 to 0.07 ns a word on the steps with
// almost no New entries.
inline constexpr double kSparseApplyNs = 6, kSparseWordNs = 0.2, kDenseWordNs = 0.1;

// The dense plan's cost per array word: weights of its in-row operations
// and of the whole rows ORed in per row, as the avx512 rows take them
// (shared passes included); the avx2 and portable rows take about
// kNarrowRowScale times as long.
inline constexpr double kInRowOpNs = 0.05, kRowOrNs = 0.03, kNarrowRowScale = 1.35;
inline double tt_denseRowScale(TtKernels level) { return level == TtKernels::avx512 ? 1.0 : kNarrowRowScale; }
// On one thread a row takes this share of those weights: each row's bits
// are built in the rows pass, from words the merge then finds in cache,
// and the next row's words are fetched while this one's passes run. A
// full dense step of 0x0405 took 0.69 s there against the 1.68 s the
// weights give. The fifth step of that run (1040940 New in 25577 rows),
// which the weights sent to the sparse path, then goes dense: it and the
// sixth took 0.75 to 0.89 s so, against 1.09 to 1.21 s with it sparse
// (six runs of each, in turn, on one core of an AMD EPYC).
inline constexpr double kOneThreadRowScale = 0.4;

// Below this many words the New count runs on one thread.
inline constexpr uint64_t kParallelCountWords = uint64_t{1} << 20;
// Below this many words a whole-array pass is not worth waking the threads for.
inline constexpr uint64_t kParallelPassWords = uint64_t{1} << 16;

// A step with at least one New entry per this many words of the array
// writes its results over most of the array's pages: huge pages pay from
// there on (one fault and one TLB entry per 2 MiB instead of 512 of each).
// The full 0x0205 run, whose 224716 truth tables lie in 3 % of the pages,
// peaks at 93360 New entries, a sixth of the full array's threshold; the
// full runs of 0x0305, 0x0405 and 0x0505 cross it at their fifth to
// seventh step, before their first dense step.
inline constexpr uint64_t kFillingWords = 512;
// Likewise a step after one whose results landed in at least one chunk
// in this many: the full runs of 0x0305 and 0x0405 get there a step
// earlier (at their fourth, after 21 % and 33 % of the chunks), so that
// fewer small pages are bought twice; the full 0x0205 run's steps land in
// 14 % at most.
inline constexpr uint64_t kFillingChunks = 6;

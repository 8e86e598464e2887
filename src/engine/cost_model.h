// The cost model behind the choice of step path: nanoseconds per unit of
// work on one thread, measured with bench/bench_step.cpp (the sparse and
// dense steps of five-variable runs of 0x0305 and 0x0405, and the plain
// step) on an AMD EPYC; `make bench FULL=1` shows whether the choice still
// pays. Private to src/engine/.
#pragma once

#include <cstdint>

// The reference per word scanned and per clause applied, against what
// building the dense step's tables costs once per engine and clause set.
inline constexpr double kPlainWordNs = 0.7, kPlainApplyNs = 6, kTablesNs = 30e6;

// What is left of a step once the dense step has built its bitset: the
// sparse step applies each clause to each New truth table, most results a
// cache miss, and reads the chunks that hold New entries; the dense step
// merges the bitset back and pays its plan's cost per row with New entries.
inline constexpr double kSparseApplyNs = 6, kSparseWordNs = 0.2, kDenseWordNs = 0.3;

// The dense plan's cost per array word: weights of its in-row operations
// and of the whole rows ORed in per row.
inline constexpr double kInRowOpNs = 0.05, kRowOrNs = 0.03;

// Below this many words the New count runs on one thread.
inline constexpr uint64_t kParallelCountWords = uint64_t{1} << 20;
// Below this many words a whole-array pass is not worth waking the threads for.
inline constexpr uint64_t kParallelPassWords = uint64_t{1} << 16;

// One table of kernels per kernel level: the engine takes a level's table
// once, and every step path and statistics pass calls its kernels from it.
// An entry names the level whose build it is: its own, or the one it
// borrows where a wider build was not worth having.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// The instruction sets of each level's builds: what tt_kernelsRun checks.
#define TT_TARGET_AVX2 __attribute__((target("avx2,bmi2,popcnt")))
#define TT_TARGET_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vpopcntdq,avx2,bmi2,popcnt")))

struct RowKernels;     // the dense step's rows (engine/step_dense.h)
struct SparseKernels;  // the sparse step's list and marks (engine/step_fast.h)
struct BlockPlan;      // the statistics' kernels' arguments (stats/statistics_fast.h)
struct BlockState;
struct CnfTask;

template <class K>
struct TtKernel {
  K *run;
  TtKernels build;  // the level this build was compiled for
};

// The New entries of words [first, end).
using TtNewCountKernel = uint32_t(const uint32_t *array, uint64_t first, uint64_t end);
// Statistics: the blocks q0..q1 - 1 (words[0] is the first word of block
// q0), and the three planes' totals of `blocks` blocks added to sum[0..2].
using TtBlockKernel = void(const BlockPlan &plan, const uint32_t *words, uint32_t q0, uint32_t q1,
                           BlockState &st);
using TtTotalsKernel = void(const uint32_t *words, uint32_t blocks, uint64_t *sum);

struct TtKernelTable {
  TtKernels level;
  TtKernel<TtNewCountKernel> newCount;
  TtKernel<const RowKernels> denseRows;
  TtKernel<const SparseKernels> sparseMarks;
  TtKernel<TtBlockKernel> statsBlocks;
  TtKernel<TtTotalsKernel> statsTotals;
};

// The table of a level (whether or not this processor runs it).
const TtKernelTable &tt_kernelTable(TtKernels level);

// The builds the tables name, defined beside their bodies: one per level
// that has its own.
uint32_t tt_newCountPortable(const uint32_t *array, uint64_t first, uint64_t end);
uint32_t tt_newCountAvx2(const uint32_t *array, uint64_t first, uint64_t end);
uint32_t tt_newCountAvx512(const uint32_t *array, uint64_t first, uint64_t end);
extern const RowKernels kRowKernelsPortable, kRowKernelsAvx2, kRowKernelsAvx512;
extern const SparseKernels kSparseKernelsPortable;
TtBlockKernel tt_statsBlocksPortable, tt_statsBlocksAvx2, tt_statsBlocksAvx512;
TtTotalsKernel tt_statsTotalsPortable, tt_statsTotalsAvx2, tt_statsTotalsAvx512;

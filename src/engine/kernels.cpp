// The kernel tables. The sparse step's list and marks are scalar loops of
// loads and atomic ORs that wider instructions do nothing for: one build
// serves every level. At the AVX-512 level the statistics' totals have a
// build of their own (a popcount per 64-bit lane), and so has the block
// kernel, which counts two blocks per 512-bit vector and takes a window's
// keys sixteen blocks at a time: 10 to 25 % less time than the AVX2 build
// over a full array (bench_stats, one core, alternating runs).
#include "engine/kernels.h"

namespace {

constexpr TtKernelTable kTables[kKernelLevels] = {
    {TtKernels::portable,
     {tt_newCountPortable, TtKernels::portable},
     {&kRowKernelsPortable, TtKernels::portable},
     {&kSparseKernelsPortable, TtKernels::portable},
     {tt_statsBlocksPortable, TtKernels::portable},
     {tt_statsTotalsPortable, TtKernels::portable}},
    {TtKernels::avx2,
     {tt_newCountAvx2, TtKernels::avx2},
     {&kRowKernelsAvx2, TtKernels::avx2},
     {&kSparseKernelsPortable, TtKernels::portable},
     {tt_statsBlocksAvx2, TtKernels::avx2},
     {tt_statsTotalsAvx2, TtKernels::avx2}},
    {TtKernels::avx512,
     {tt_newCountAvx512, TtKernels::avx512},
     {&kRowKernelsAvx512, TtKernels::avx512},
     {&kSparseKernelsPortable, TtKernels::portable},
     {tt_statsBlocksAvx512, TtKernels::avx512},
     {tt_statsTotalsAvx512, TtKernels::avx512}},
};

}  // namespace

const TtKernelTable &tt_kernelTable(TtKernels level) { return kTables[static_cast<int>(level)]; }

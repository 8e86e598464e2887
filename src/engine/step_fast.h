// What the fast step paths share: blocks of the engine's memory, New
// counts per chunk of words, the maxActive walk and the hand-over between
// the sparse and the dense step. Private to src/engine/.
#pragma once

#include "engine/engine.h"

#include <cstdint>

// Memory of the fast paths, released with the scope, also when a fatal
// error passes through. They only speed a step up, so a block that cannot
// be had is null and the step falls back to the reference, which needs
// none: a tight memory limit changes no byte of the report.
struct TtBlock {
  TtMemory &memory;
  void *data;
  uint64_t bytes;
  TtBlock(TtEngine &engine, uint64_t size);
  ~TtBlock();
  explicit operator bool() const { return data != nullptr; }
  TtBlock(const TtBlock &) = delete;
  TtBlock &operator=(const TtBlock &) = delete;
  template <class T>
  T *as() const {
    return static_cast<T *>(data);
  }
};

// The engine's scratch block of at least `bytes`, contents undefined; null
// when it cannot be had.
void *tt_stepScratch(TtEngine &engine, uint64_t bytes);

inline int tt_engineThreads(const TtEngine &engine) { return engine.threads > 1 ? engine.threads : 1; }

// What one fast step works on.
struct StepTask {
  const ClauseSet &set;
  uint32_t startTT;
  TtArray &array;
};

// Per chunk of words 0..last, the number of New entries; returns the sum.
// counts holds (last >> 14) + 1 entries.
uint64_t tt_countNew_c(const TtEngine &engine, int threads, const uint32_t *array, uint32_t last,
                       uint32_t *counts, const uint64_t *untouched = nullptr);

// The sparse step's kernels, in the kernel tables. take: per word of
// [first, end) with New entries, them turned Seen and their truth tables
// appended to list in ascending order; returns how many. marks: every
// clause applied to list[first..end), each changed result marked (with
// atomic ORs in marksAtomic, for several threads at once) and its chunk
// set in landed when that is not null.
struct SparseSums {
  uint64_t same = 0;
  uint64_t nonSat = 0;
};
struct SparseKernels {
  uint32_t (*take)(uint32_t *array, uint64_t first, uint64_t end, uint32_t *list, const uint64_t *untouched);
  SparseSums (*marks)(const ClauseSet &set, uint32_t *array, const uint32_t *list, uint64_t first,
                      uint64_t end, uint64_t *landed, const uint64_t *untouched);
  SparseSums (*marksAtomic)(const ClauseSet &set, uint32_t *array, const uint32_t *list, uint64_t first,
                            uint64_t end, uint64_t *landed, const uint64_t *untouched);
};

// The marks of SparseKernels, each mark that sets a reached bit told to
// the observer (step_told.cpp).
SparseSums tt_markListTold(const ClauseSet &set, uint32_t *array, const uint32_t *list, uint64_t first,
                           uint64_t end, uint64_t *landed, const uint64_t *untouched, bool atomic,
                           TtStepObserver &observer);

// The sparse step after the New count: counts per chunk and their sum,
// which is not 0. With `landed`, also the chunks that received results.
// `untouched` is the map the count went by (tt_arrayUntouched): nothing
// has written the array since, so it need not be read again.
StepResult tt_sparseStep(TtEngine &engine, const StepTask &task, const uint32_t *counts,
                         uint64_t total, StepLanding *landed, const uint64_t *untouched);

// The sparse step with its own New count over every chunk.
StepResult tt_sparseCounted(TtEngine &engine, const StepTask &task, StepLanding *landed);

// The dense step. With `choose` it builds the bitset, which counts the New
// entries per row, and then hands the step to the sparse step where
// tt_preferDense says so. `only`, when not null, holds the chunks that may
// hold New entries: the rest are not read. With `landed`, also the chunks
// that received results. Falls back to the sparse step when its tables
// cannot be had. `carried`: the engine's carry holds this step's New
// entries per row (the last step was a dense one of the same run), and the
// bitset is built row by row in the pass that writes the array.
StepResult tt_denseStep(TtEngine &engine, const StepTask &task, bool choose,
                        const uint64_t *only, StepLanding *landed, bool carried);
// Whether this engine holds the dense step's tables for the set.
bool tt_densePlanBuilt(const TtEngine &engine, const ClauseSet &set);
// Whether the rest of a step costs less dense than sparse, once the
// bitset is built: perRow is the plan's cost per array word of a row that
// holds New entries at the engine's kernel level, in nanoseconds on one
// thread.
bool tt_preferDense(const ClauseSet &set, double perRow, uint64_t news, uint64_t rowsWithNews,
                    uint64_t rows);

enum class ActiveWalk { Found, None, OutOfBudget };

// The highest New truth table in words 0..last whose expansion reports a
// difference in the ascending scan, decided from the state before the
// step: some result T' had a state other than Twice and no lower New truth
// table also yields T'. newBits, when not null, holds one bit per truth
// table for the New entries of words 0..last. counts (per chunk, from
// tt_countNew_c) lets the walk skip empty chunks, and untouched (the
// engine's map) pages that hold nothing. Gives up with
// OutOfBudget after about `budget` state look-ups.
ActiveWalk tt_maxActiveWalk_c(const ClauseSet &set, const uint32_t *array, uint32_t last,
                              const uint64_t *newBits, const uint32_t *counts, uint64_t budget,
                              uint32_t &maxActive, const uint64_t *untouched = nullptr);

// Starts the engine's threads before a fast step allocates: the threads
// that fit were counted without its memory, and the OpenMP runtime ends
// the process when it cannot start one. Once started they are kept, and
// starting them again costs microseconds.
void tt_startTeam(const TtEngine &engine);

// The look-up budget of one walk when the step itself costs `work`
// clause applications or word operations.
inline uint64_t tt_walkBudget(uint64_t work) { return (uint64_t{1} << 22) + work / 4; }

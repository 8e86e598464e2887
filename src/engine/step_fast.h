// What the fast step paths share: their memory, New counts per chunk of
// words, the hand-over between them, the maxActive walk and the thread
// count. Private to src/engine/.
#pragma once

#include "engine/engine.h"

#include <cstdint>
#include <mutex>

// Memory of the fast paths, released with the scope, also when a fatal
// error passes through. They only speed a step up, so a block that cannot
// be had is null and the step falls back to the reference, which needs
// none: a tight memory limit changes no byte of the report.
struct TtBlock {
  void *data;
  int bytes;
  TtBlock(RunContext &ctx, uint64_t size);
  ~TtBlock();
  explicit operator bool() const { return data != nullptr; }
  TtBlock(const TtBlock &) = delete;
  TtBlock &operator=(const TtBlock &) = delete;
  template <class T>
  T *as() const {
    return static_cast<T *>(data);
  }
};

// Words per chunk of the parallel scans: 64 KiB of the array.
inline constexpr uint32_t kChunkWords = 1u << 14;

inline uint32_t tt_newMask(uint32_t word) { return word & ~(word >> 1) & kReachedBits; }

inline int tt_engineThreads(const RunContext &ctx);

// Per chunk of words 0..last, the number of New entries; returns the sum.
// counts holds (last >> 14) + 1 entries.
uint64_t tt_countNew_c(int threads, const uint32_t *array, uint32_t last, uint32_t *counts);

// Chunks of words 0..last as bits, for tt_nextStep_c's record of where a
// step's results landed: the only places where the next step of the same
// run can find New entries.
inline constexpr uint32_t kChunkMaskWords = (uint32_t{1} << 28) / kChunkWords / 64;
inline void tt_markChunk(uint64_t *chunks, uint64_t chunk) { chunks[chunk >> 6] |= uint64_t{1} << (chunk & 63); }
inline bool tt_chunkMarked(const uint64_t *chunks, uint64_t chunk) { return chunks[chunk >> 6] >> (chunk & 63) & 1; }

// The record of where the last step's results landed no longer holds:
// something other than tt_nextStep_c is about to write the array.
void tt_forgetStepRecord();

// The sparse step after the New count: counts per chunk and their sum,
// which is not 0; the clause set is the task's. With `landed`, also the
// chunks that received results. False when it ran the reference instead.
bool tt_sparseStep(RunContext &ctx, CnfTask &task, uint32_t *array, const ClauseSet &set,
                   const uint32_t *counts, uint64_t total, uint64_t *landed = nullptr);

// The dense step for the task's clause set. With `choose` it builds the
// bitset, which counts the New entries per row, and then hands the step
// to the sparse step where tt_preferDense says so. `only`, when not null,
// holds the chunks that may hold New entries: the rest are not read.
// With `landed`, also the chunks that received results. False when it
// ran the reference instead.
bool tt_denseStep(RunContext &ctx, CnfTask &task, uint32_t *array, const ClauseSet &set,
                  bool choose, const uint64_t *only = nullptr, uint64_t *landed = nullptr);
// Whether the dense step's tables for the set exist: building them takes
// some 10 to 50 ms, once per process.
bool tt_densePlanBuilt(const ClauseSet &set);
// Whether the rest of a step costs less dense than sparse, once the
// bitset is built: perRow is the plan's cost per array word of a row that
// holds New entries, in nanoseconds on one thread.
bool tt_preferDense(const ClauseSet &set, double perRow, uint64_t news, uint64_t rowsWithNews,
                    uint64_t rows);

enum class ActiveWalk { Found, None, OutOfBudget };

// The highest New truth table in words 0..last whose expansion reports a
// difference in the ascending scan, decided from the state before the
// step: some result T' had a state other than Twice and no lower New truth
// table also yields T'. newBits, when not null, holds one bit per truth
// table for the New entries of words 0..last. counts (per chunk, from
// tt_countNew_c) lets the walk skip empty chunks. Gives up with
// OutOfBudget after about `budget` state look-ups.
ActiveWalk tt_maxActiveWalk_c(const ClauseSet &set, const uint32_t *array, uint32_t last,
                              const uint64_t *newBits, const uint32_t *counts, uint64_t budget,
                              uint32_t &maxActive);

// One block kept across steps and runs for the dense step's bitset or the
// sparse step's list: mapping 512 MiB afresh would cost its page faults at
// every step. Held, with its contents undefined, while the guard lives;
// data is null when the block cannot be had.
struct StepScratch {
  std::unique_lock<std::mutex> guard;
  void *data;
};
StepScratch tt_stepScratch(RunContext &ctx, uint64_t bytes);

// Starts the threads of ctx.threads before a fast step allocates: the
// threads that fit were counted without its memory, and the OpenMP
// runtime ends the process when it cannot start one. Once started they
// are kept, and starting them again costs microseconds.
void tt_startTeam(RunContext &ctx);

// Whether the portable kernels run even where AVX2 is available.
bool tt_portableKernels();

// The look-up budget of one walk when the step itself costs `work`
// clause applications or word operations.
inline uint64_t tt_walkBudget(uint64_t work) { return (uint64_t{1} << 22) + work / 4; }

#include "run/run.h"

inline int tt_engineThreads(const RunContext &ctx) { return ctx.threads > 1 ? ctx.threads : 1; }

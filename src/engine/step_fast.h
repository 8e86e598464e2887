// What the fast step paths share: New counts per chunk of words, the
// maxActive walk, and the thread count. Private to src/engine/.
#pragma once

#include "engine/engine.h"

#include <cstdint>

// Words per chunk of the parallel scans: 64 KiB of the array.
inline constexpr uint32_t kChunkWords = 1u << 14;

inline uint32_t tt_newMask(uint32_t word) { return word & ~(word >> 1) & kReachedBits; }

inline int tt_engineThreads(const RunContext &ctx);

// Per chunk of words 0..last, the number of New entries; returns the sum.
// counts holds (last >> 14) + 1 entries.
uint64_t tt_countNew_c(int threads, const uint32_t *array, uint32_t last, uint32_t *counts);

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

// The look-up budget of one walk when the step itself costs `work`
// clause applications or word operations.
inline uint64_t tt_walkBudget(uint64_t work) { return (uint64_t{1} << 22) + work / 4; }

#include "run/run.h"

inline int tt_engineThreads(const RunContext &ctx) { return ctx.threads > 1 ? ctx.threads : 1; }

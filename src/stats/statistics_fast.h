// What the fast statistics' files share: the 8-word block, the vector
// types, the per-thread counts and the split of a range into pieces.
// Private to src/stats/.
#pragma once

#include "stats/stats.h"

#include "engine/engine.h"
#include "script/script.h"

#include <algorithm>
#include <cstdint>
#include <cstring>


// Eight words: the unit of the block kernels, 128 truth tables that share
// their upper 25 bits (T = q << 7 | r << 4 | j for block q, word r, entry j).
typedef uint32_t V32 __attribute__((vector_size(32)));
typedef uint8_t V8 __attribute__((vector_size(32)));
// Half a block: the portable build's widest vector.
typedef uint32_t V4 __attribute__((vector_size(16)));
// Two blocks, or sixteen lanes: the AVX-512 build's vectors.
typedef uint32_t V16 __attribute__((vector_size(64)));
inline constexpr unsigned kBlockWords = 8;
inline constexpr unsigned kBlockShift = 3;

// Below this many words per thread the threads cost more than they save.
inline constexpr uint64_t kMinWordsPerThread = uint64_t{1} << 16;

inline constexpr uint32_t kEvenBits = kReachedBits;

struct Counts {
  uint64_t n[4][kBuckets];  // [state][bucket]
};

inline unsigned tt_clamp(unsigned b) { return b < kBuckets ? b : kBuckets - 1; }

#define TT_INLINE [[gnu::always_inline]] inline

TT_INLINE unsigned tt_popcount(uint32_t v) { return static_cast<unsigned>(__builtin_popcount(v)); }


// Pieces of a range handed out to the threads as they come free, several
// per thread, so that a thread that shares its core with another program
// holds up the others by a piece at most.
inline constexpr int kPiecesPerThread = 8;

inline void tt_piece(uint64_t begin, uint64_t end, int pieces, int i, uint64_t &from, uint64_t &to) {
  uint64_t n = end - begin;
  from = begin + n * static_cast<uint64_t>(i) / static_cast<uint64_t>(pieces);
  to = begin + n * static_cast<uint64_t>(i + 1) / static_cast<uint64_t>(pieces);
}

// Calls f(u0, u1, at) for the units [from, to) of 2^shift words each
// (words[0] holding word `begin`), in runs within one page or of touched
// pages, `at` pointing at unit u0's words: the array's where the page was
// touched, zeros where it never was. Those read as zero, and reading them
// would map pages that a later write on many threads pays dearly for.
extern const uint32_t kZeroPage[kPageWords];
template <class F>
void tt_forUnits(const uint32_t *words, uint64_t begin, const uint64_t *untouched, uint64_t from,
                 uint64_t to, unsigned shift, F &&f) {
  tt_forPageRuns(untouched, from << shift, to << shift, [&](uint64_t w0, uint64_t w1, bool touched) {
    f(w0 >> shift, w1 >> shift, touched ? words + (w0 - begin) : kZeroPage);
  });
}

inline int tt_threadsFor(uint64_t words, int threads) {
  uint64_t most = std::max<uint64_t>(1, words / kMinWordsPerThread);
  return static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(std::max(threads, 1)), most));
}

// The kernels of each file, one build per level that has its own, are
// called from the engine's kernel table (engine/kernels.h).
struct BlockState;
struct BlockPlan;

// Per-thread states, zero-initialised; null when memory is short.
BlockState *tt_newBlockStates(int n);
void tt_deleteBlockStates(BlockState *states);
BlockState &tt_blockStateAt(BlockState *states, int i);
// Adds the block counts of the n states to counts, for the keys part,
// part + parts, ... (a thread's share, once every state is counted).
void tt_blockFinish(const CnfTask &task, const BlockState *states, int n, int part, int parts,
                    Counts &counts);


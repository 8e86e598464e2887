// Truth-table engine: the two-bit state array, clause sets and their
// application to one truth table, and one breadth-first step.
//
// Layout: truth table T owns bits 2*(T%16) (reached) and 2*(T%16)+1
// (expanded) of word T>>4.
//
// What a step takes and gives: tt_nextStep_c gets an engine (its memory,
// threads, path and kernel table), the clause set's kcnf, the highest
// scanned truth table and the array object (TtArray); it returns a
// StepResult, which the caller adds to its task. Between two steps of one
// run, the caller may hand the first step's StepLanding to the second,
// which then reads only where the first one's results landed.
#pragma once

#include "engine/kernels.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

enum TtState : uint32_t {
  NoTT = 0,   // not represented
  New = 1,    // reached, waiting to be expanded
  Seen = 2,   // expanded, not produced again since
  Twice = 3,  // expanded and reached again afterwards
};

inline constexpr uint32_t kReachedBits = 0x55555555u;   // bit 0 of every entry
inline constexpr uint32_t kExpandedBits = 0xAAAAAAAAu;  // bit 1 of every entry

inline uint32_t tt_words(uint32_t startTT) { return (startTT >> 4) + 1; }
inline unsigned tt_state(const uint32_t *array, uint32_t T) {
  return (array[T >> 4] >> (2 * (T & 15))) & 3u;
}

// The New entries of a word, as their reached bits.
inline uint32_t tt_newMask(uint32_t word) { return word & ~(word >> 1) & kReachedBits; }
// The word with the entries `news` (a subset of its New mask) turned Seen.
inline uint32_t tt_newToSeen(uint32_t word, uint32_t news) { return word ^ (news | news << 1); }
// keep: per entry (expanded, reached) becomes (0, reached OR expanded), so
// every represented truth table is New again and NoTT stays NoTT.
inline uint32_t tt_keepWord(uint32_t word) {
  const uint32_t expanded = word & kExpandedBits;
  return ((expanded >> 1) | word) ^ expanded;
}

// ---------------------------------------------------------------------
// The engine object: everything a step may use beyond the array, owned by
// whoever runs the steps (the run context). One step runs at a time on
// one engine; the engine's own threads work inside that step.

// Which path a step takes: chosen per step by its cost, or pinned to one
// path for every step (tests and benchmarks).
enum class StepPath { Chosen, Plain, Sparse, Dense };

struct DensePlan;
inline constexpr int kClauseSets = 25;

// The state array. An engine hands out one of its own (tt_allocTT) and
// takes it back (tt_freeTT); it starts on small pages, so that a run that
// stays sparse holds only the 4 KiB pages it writes, and moves onto huge
// pages once a step finds it filling (same addresses, same contents). A
// view of the caller's words (TtArray(words, bytes)), which stay the
// caller's, is read in full and stays where it is.
struct TtArray {
  uint32_t *words = nullptr;  // truth table T in words[T >> 4]
  uint64_t bytes = 0;
  bool owned = false;         // handed out by the engine
  // Of an owned array: on huge pages (from the start where the system
  // cannot tell untouched pages); while not, one bit per 4 KiB page, set
  // where the page was never touched (tt_untouchedPages), and whether
  // every page has been (no more looking then: pages stay touched).
  bool huge = false;
  uint64_t *untouched = nullptr;
  bool touched = false;
  // The system refused to move it onto huge pages once, and would again.
  bool moveRefused = false;

  TtArray() = default;
  TtArray(uint32_t *w, uint64_t n) : words(w), bytes(n) {}
  TtArray(const TtArray &) = delete;
  TtArray &operator=(const TtArray &) = delete;
};

// Told what a step changes, so that the states can be counted as they
// change (the statistics of a run with one report row per step). A step
// calls it from its own threads, `thread` below the engine's threads; a
// step, or a part of one, that cannot tell sets `missed`, and the caller
// then counts the array afresh.
struct TtStepObserver {
  // Before the step writes the words [first, first + count): their states
  // and `results`, one bit per truth table of them from bit 0 of
  // results[0] on, the entries whose reached bits it sets. It turns every
  // New entry among them Seen as well.
  virtual void results(int thread, uint64_t first, uint64_t count, const uint32_t *before,
                       const uint64_t *results) = 0;
  // The truth tables T[0..n) got their reached bits in this step: they were
  // NoTT (New now) or, when `twice`, Seen (Twice now).
  virtual void marked(int thread, const uint32_t *T, uint32_t n, bool twice) = 0;
  bool missed = false;

 protected:
  ~TtStepObserver() = default;
};

struct TtEngine {
  TtMemory memory;  // where blocks come from
  int threads = 1;  // worker threads of the steps and the whole-array passes
  StepPath path = StepPath::Chosen;
  // The kernels of the engine's level: every kernel a step or a
  // statistics pass runs comes from here.
  const TtKernelTable *kernels = &tt_kernelTable(TtKernels::portable);
  // Arrays up to this many words take the reference path under Chosen: a
  // step over them costs microseconds either way. 0 lets small arrays
  // take the fast paths too (tests).
  uint32_t tinyWords = uint32_t{1} << 14;
  // Words of the array that the current step is done with, for a
  // progress display on another thread: every path adds to it as it goes
  // (the dense step in its rows pass); the caller resets it.
  std::atomic<uint64_t> scanWords{0};
  // Told of every change the steps make while set (the caller's).
  TtStepObserver *observer = nullptr;

  // Kept across steps and runs: mapping 512 MiB afresh would cost its page
  // faults at every step. Contents undefined between steps.
  void *scratch = nullptr;
  uint64_t scratchBytes = 0;
  // The engine's array, while handed out (array.owned).
  TtArray array;
  // Per clause set, the dense step's tables once this engine has built
  // them (some 10 to 50 ms each).
  DensePlan *plans[kClauseSets] = {};
  // What a dense step leaves for the next step of its run: each row's
  // count of the New entries it wrote, and on several threads their bitset
  // (in the scratch block, with each row's slot) and same-count, so that
  // the next step needs no pass of its own to find them. Valid until any other step
  // runs on the engine, and taken only by a step told where this one's
  // results landed (nothing wrote the array in between).
  struct DenseCarry {
    bool valid = false;
    const uint32_t *array = nullptr;
    uint32_t startTT = 0;
    int32_t kcnf = 0;
    // With `bits` the bitset too (in the scratch block at `slots`) and the
    // same-count; else the counts alone, and the next step builds the bits.
    bool bits = false;
    const void *slots = nullptr;
    uint64_t same = 0;
    uint64_t rows = 0;
    // Two sides of [rows] counts and [rows] slots: a step reads one and
    // writes the other; `side` is the one the next step reads.
    uint32_t *rowNews = nullptr;
    int side = 0;
    uint64_t bytes = 0;
  } carry;

  TtEngine() = default;
  TtEngine(const TtEngine &) = delete;
  TtEngine &operator=(const TtEngine &) = delete;
  ~TtEngine();
};

// Sets up an engine: one thread, the widest kernel level the processor
// runs (tt_engineUseKernels picks another), the path chosen per step.
// Its fatal errors (no memory, an unsupported kcnf) are thrown TtFatal
// values.
void tt_engineInit(TtEngine &engine);
// Gives back the scratch, the tables and the array if it is still out.
void tt_engineRelease(TtEngine &engine);
// Runs the kernels of `level` from now on; false (and nothing changed)
// when the processor cannot run them.
bool tt_engineUseKernels(TtEngine &engine, TtKernels level);

// ---------------------------------------------------------------------
// The array.

// The engine's array, zero-filled, for the truth tables 0..maxStartTT
// (label "truthtables"); never returns on failure. One at a time: an
// array still out is given back first.
TtArray *tt_allocTT(TtEngine &engine, uint32_t maxStartTT);
// Takes the engine's array back (null: nothing); false where the system
// refuses the memory.
bool tt_freeTT(TtEngine &engine, TtArray *array);
// Before a step with `news` New entries in the first `words` words of
// array (or a range seed of that many) writes anything: moves an owned
// array onto huge pages when it will be filled (once).
void tt_growArrayPages(TtEngine &engine, TtArray &array, uint64_t news, uint64_t words);
// The move itself, for a step that knows otherwise that it will fill the array.
void tt_moveArrayToHugePages(TtEngine &engine, TtArray &array);
// Pages of 1024 words, as the untouched map counts them.
inline constexpr uint64_t kPageWords = 1024;
inline bool tt_pageUntouched(const uint64_t *untouched, uint64_t page) {
  return untouched && (untouched[page >> 6] >> (page & 63) & 1);
}
// The pages of array that were never touched, as bits, looked up now on
// the engine's threads: they hold zeros, and every pass over the array
// skips them, so that a run that stays sparse never maps them. Null where
// every page is to be read: a view, an array on huge pages, or where the
// system cannot tell.
const uint64_t *tt_arrayUntouched(TtEngine &engine, TtArray &array);
// Calls f(w0, w1, touched) for the words [first, end) in runs: runs of
// touched pages (touched true; all of it without a map) and, a page at a
// time, the untouched ones.
template <class F>
void tt_forPageRuns(const uint64_t *untouched, uint64_t first, uint64_t end, F &&f) {
  if (!untouched) {
    if (first < end) f(first, end, true);
    return;
  }
  uint64_t run = first;
  for (uint64_t w = first; w < end;) {
    const uint64_t next = std::min(end, (w / kPageWords + 1) * kPageWords);
    if (tt_pageUntouched(untouched, w / kPageWords)) {
      if (run < w) f(run, w, true);
      f(w, next, false);
      run = next;
    }
    w = next;
  }
  if (run < end) f(run, end, true);
}
// The touched runs alone, as f(w0, w1).
template <class F>
void tt_forTouchedWords(const uint64_t *untouched, uint64_t first, uint64_t end, F &&f) {
  tt_forPageRuns(untouched, first, end, [&](uint64_t w0, uint64_t w1, bool touched) {
    if (touched) f(w0, w1);
  });
}
// Marks T; returns whether its reached bit was set before.
bool tt_setTT_c(uint32_t *array, uint32_t T);
// Every represented truth table of words 0..startTT>>4 New again.
void tt_keepTT(TtEngine &engine, TtArray &array, uint32_t startTT);
// Every entry of the array NoTT.
void tt_clearTT(TtEngine &engine, TtArray &array);
// Marks from, from + by, ... up to to (by > 0, from <= to), as the same
// sequence of tt_setTT_c calls would, a word at a time where by is small.
void tt_setRange_c(TtEngine &engine, TtArray &array, uint32_t from, uint32_t to, uint32_t by);
// The reference: that sequence of tt_setTT_c calls, on one thread.
void tt_setRangePlain_c(uint32_t *array, uint32_t from, uint32_t to, uint32_t by);

// ---------------------------------------------------------------------
// Clause sets.

// The clauses of one supported kcnf as truth-table masks, in the reference order.
inline constexpr int kMaxClauses = 242;
struct ClauseSet {
  int32_t kcnf;
  int index;  // 0 .. kClauseSets - 1
  int count;
  uint32_t mask[kMaxClauses];
};

// nullptr when kcnf (non-zero) names no supported clause set.
const ClauseSet *tt_clauseSet(int32_t kcnf);

struct ClauseResult {
  unsigned same;    // applications that left T unchanged
  bool diff;        // some result had a clear reached bit before
  uint32_t nonSat;  // applications that gave truth table 0
};

// Applies every clause of kcnf to T, marking results in the array. An
// unsupported kcnf is a fatal error (code 2).
ClauseResult tt_setAllClause_c(int32_t kcnf, uint32_t T, uint32_t *array);

// Appends the masks of one combination of m variables (highest first) under
// all its sign patterns; in fifth-variable mode each clause also gets the
// literal not-x4 and then x4.
int tt_setClause_c(const int *vars, int m, bool fifth, uint32_t *masks, int count);

// ---------------------------------------------------------------------
// One step.

// What one step found, on every path the same.
struct StepResult {
  uint32_t maxActive = 0;  // highest expanded truth table that made a difference; 0: none
  bool diff = false;       // some expansion made a difference
  uint64_t same = 0;       // clause applications that left their truth table unchanged
  uint64_t nonSat = 0;     // clause applications that gave truth table 0
  // The New entries it expanded: all those in words 0..startTT>>4 when it
  // began, which are the truth tables the step before reached first.
  uint64_t news = 0;
};

// Words per chunk of the parallel scans: 64 KiB of the array.
inline constexpr uint32_t kChunkWords = 1u << 14;
inline constexpr uint32_t kChunkMaskWords = (uint32_t{1} << 28) / kChunkWords / 64;

// The chunks of words that received results in a step. Every New entry of
// the scanned words is expanded, so in the next step of the same run, with
// nothing else written to the array in between, New entries can lie in
// these chunks only. `known` is false where the step did not record them.
struct StepLanding {
  bool known = false;
  uint64_t chunks[kChunkMaskWords] = {};
};
inline void tt_markChunk(uint64_t *chunks, uint64_t chunk) { chunks[chunk >> 6] |= uint64_t{1} << (chunk & 63); }
inline bool tt_chunkMarked(const uint64_t *chunks, uint64_t chunk) { return chunks[chunk >> 6] >> (chunk & 63) & 1; }

// One breadth-first step: every New truth table in words 0..startTT>>4 is
// expanded with the clause set of kcnf (non-zero). `after`, when not null
// and known, is the landing of the previous step of the same run, with
// nothing written to the array since; `landed`, when not null, receives
// this step's. Chooses the path; all paths give the same array and result.
StepResult tt_nextStep_c(TtEngine &engine, int32_t kcnf, uint32_t startTT, TtArray &array,
                         const StepLanding *after = nullptr, StepLanding *landed = nullptr);

// The reference: an ascending scan, one truth table at a time.
StepResult tt_nextStepPlain_c(TtEngine &engine, int32_t kcnf, uint32_t startTT, TtArray &array);

// Truth-table engine: the two-bit state array, clause sets and their
// application to one truth table, and one breadth-first step.
//
// Layout: truth table T owns bits 2*(T%16) (reached) and 2*(T%16)+1
// (expanded) of word T>>4.
#pragma once

#include <cstdint>

struct RunContext;
struct CnfTask;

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

void tt_allocTT(RunContext &ctx);
// Marks T; returns whether its reached bit was set before.
bool tt_setTT_c(uint32_t *array, uint32_t T);
void tt_keepTT(RunContext &ctx, uint32_t startTT);
void tt_clearTT(RunContext &ctx);

// The clauses of one supported kcnf as truth-table masks, in the reference order.
inline constexpr int kMaxClauses = 242;
struct ClauseSet {
  int32_t kcnf;
  int count;
  uint32_t mask[kMaxClauses];
};

// nullptr when kcnf (non-zero) names no supported clause set.
const ClauseSet *tt_clauseSet(int32_t kcnf);

struct ClauseResult {
  unsigned same;  // applications that left T unchanged
  bool diff;      // some result had a clear reached bit before
};

// Applies every clause of kcnf to T, marking results in the array and
// counting truth-table-0 results in ctx.task->nonSat.
ClauseResult tt_setAllClause_c(RunContext &ctx, int32_t kcnf, uint32_t T, uint32_t *array);

// Appends the masks of one combination of m variables (highest first) under
// all its sign patterns; in fifth-variable mode each clause also gets the
// literal not-x4 and then x4.
int tt_setClause_c(const int *vars, int m, bool fifth, uint32_t *masks, int count);

// One breadth-first step of the task: every New truth table in words
// 0..startTT>>4 is expanded. Chooses the engine path; all paths give the
// same array, counters and maxActive.
void tt_nextStep_c(RunContext &ctx, CnfTask &task, uint32_t *array);

// The reference: an ascending scan, one truth table at a time.
void tt_nextStepPlain_c(RunContext &ctx, CnfTask &task, uint32_t *array);
// Fast paths, each giving exactly what the reference gives: a sparse step
// over the New entries on ctx.threads threads, and a dense step over whole
// bitsets for steps in which many entries are New.
void tt_nextStepSparse_c(RunContext &ctx, CnfTask &task, uint32_t *array);
void tt_nextStepDense_c(RunContext &ctx, CnfTask &task, uint32_t *array);

// Which path tt_nextStep_c takes: chosen per step by its cost, or pinned
// to one path for every step (tests and benchmarks). A plainEngine run
// always takes the reference.
enum class StepPath { Chosen, Plain, Sparse, Dense };
void tt_pinStepPath(StepPath path);
// Runs the portable kernels even where the processor has AVX2, so that
// tests and benchmarks reach both.
void tt_usePortableKernels(bool on);

// Marks from, from + by, ... up to to (by > 0, from <= to), as the same
// sequence of tt_setTT_c calls would, a word at a time where by is small.
void tt_setRange_c(RunContext &ctx, uint32_t *array, uint32_t from, uint32_t to, uint32_t by);

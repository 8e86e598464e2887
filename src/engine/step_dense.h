// The dense step's shared parts: the row layout, the plan of one clause
// set and the row kernels, built once per lane width. Private to
// src/engine/ (step_dense_plan.cpp, step_dense_lanes.cpp, step_dense.cpp).
//
//
// Seen as rows of 2^16 truth tables (row = the upper 16 bits), every
// clause either holds x4 (its zero rows lie in rows 0..15: it maps each row
// into itself), or not-x4 (zero rows in 16..31: it maps whole rows onto
// lower rows), or neither (the same zero rows in both halves: both at
// once). The changed results of a clause with zero rows Z are the T' that
// avoid Z and have some T' + S New for a nonempty S inside Z: shifted ORs
// of the bitset, per row in cache, whole rows across rows.
#pragma once

#include "engine/step_fast.h"

#include <cstdint>
#include <memory>
#include <vector>

inline constexpr uint32_t kRowWords = 1024;         // bitset words per row
inline constexpr uint64_t kRowArrayWords = 4096;    // array words per row
inline constexpr uint32_t kRowPad = 8;              // the vector loads may run 7 words past a row
inline constexpr int kMaxSources = 3;               // rows a row kernel reads in place
inline constexpr uint32_t kRunClauses = 8;          // x4 clauses a row kernel takes in one pass

// One clause's zero rows inside a row.
struct InRow {
  uint32_t zw;           // rows 6..15 as word-offset bits 0..9
  uint64_t keep;         // the in-word positions that avoid rows 0..5 of the clause
  uint32_t shifts[6];    // 2^r for each of its rows r below 6
  int shiftCount;
  uint32_t offsetBegin;  // its nonempty word offsets, in DensePlan::offsets
  uint32_t offsetCount;
};

struct BothHalves {
  uint32_t z4;  // the zero rows, the same in rows 0..15 and 16..31
  InRow in;
  bool whole;   // no word-offset rows and one zero row above: in the whole-row pass
  bool inRun = false;  // in a run's pass (DensePlan::runBoth)
};

// An x4 clause without word-offset rows reaches the row shifted down by
// the sum of each nonempty subset of its rows below 6, at the positions
// that avoid them: per shift, the union of those positions over the
// clauses that have it. Many clauses of one or two such rows share few
// shifts (0x0405: 7 clauses, 13 shifts); clauses of more rows have more
// shifts than a fold of each clause costs, and are folded.
struct WholeTerm {
  uint32_t shift;
  uint64_t mask;
};

// A both-halves clause of the whole-row pass and the row above it (the
// row of zeros when that one has no New entries).
struct WholeBoth {
  const InRow *in;
  const uint64_t *x;
};

// Per clause set: the clauses by kind and the tables of the same-count,
// Σ over New T of the clauses that leave T unchanged (T avoids Z). That
// count splits as A(lower half) + A'(upper half) + B(lower | upper) by the
// three kinds; A and B go into bit planes over the 64 truth tables of a
// bitset word so that a word costs a few popcounts.
struct DensePlan {
  bool usable = false;
  std::vector<InRow> inRow;           // x4: within a row, in runs of the same zw and shiftCount
  std::vector<uint32_t> inRowRuns;    // where each such run (up to kRunClauses) begins, and inRow.size()
  // The x4 clauses without word-offset rows (their runs come first), in
  // the whole-row pass: as shift terms, or else folded one by one.
  std::vector<WholeTerm> wholeTerms;
  uint32_t wholeFolds = 0;            // the first wholeFolds of inRow
  uint32_t wholeRuns = 0;             // how many runs of inRowRuns those are
  // Whether rows take the whole-row pass: only with shift terms or
  // both-halves clauses in it (0x0405, 0x0505); 0x0305, whose pass would
  // hold row ORs and two folds only, ran 3% slower with it on 15 cores.
  bool wholePass = false;
  // Per run of inRowRuns, the both-halves clause that joins its pass, or
  // -1: one of the same zw without in-word rows, whose one row above maps
  // onto the row (0x0405: eight of its ten with word offsets). It reads
  // the row's words at the run's offsets too, and acc's once for both.
  std::vector<int> runBoth;
  std::vector<uint32_t> rowLevel;     // not-x4: zero rows 16..31, as row bits
  uint32_t rowSources = 0;            // at most this many whole rows map onto one row
  // Every s that a not-x4 clause's zero rows hold, once and ascending, and
  // what else those clauses' rows are (rowRests, from restBegin): row r
  // reads row r | s when s avoids r and so does one of the rests, which
  // spares the rows pass a sort of each row's sources.
  struct RowSource {
    uint32_t s;
    uint32_t restBegin, restCount;
  };
  std::vector<RowSource> rowSourceList;
  std::vector<uint32_t> rowRests;
  std::vector<BothHalves> both;       // neither
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> zeros;        // every clause's zero rows, for nonSat
  std::vector<uint8_t> rowSame;       // A' per row
  int planesA = 0, planesB = 0;
  std::unique_ptr<TtBlock> blockA, blockB;
  // Plane by plane, so that the vector kernels read eight words of a
  // plane at once.
  uint64_t *planeA = nullptr;         // [planesA][1024 words]
  uint64_t *planeB = nullptr;         // [64 low bits of the row][planesB][1024]
  double wordCost = 0;                // ns per array word on one thread
};

struct RowCounts {
  uint64_t news = 0;
  uint64_t same = 0;
};

// Calls f with each nonempty subset of z, in ascending order.
template <class F>
inline void tt_eachSubset(uint32_t z, F f) {
  for (uint32_t s = (0u - z) & z; s != 0; s = (s - z) & z) f(s);
}

// The engine's plan for the set, built on first use; null when the memory
// for it cannot be had, and then tried again next time.
const DensePlan *tt_densePlan(TtEngine &engine, const ClauseSet &set);

// One build of the row kernels (step_dense_row.inc) per kernel level, in
// the kernel tables.
struct RowKernels {
  void (*inRowClause)(uint64_t *acc, const uint64_t *own, const uint64_t *const *xs, int nx,
                      const InRow &c, const uint32_t *offsets);
  // n x4 clauses of the same zw and shiftCount, in one pass; with x the
  // run's both-halves clause (DensePlan::runBoth) too, x its row above.
  void (*inRowRun)(uint64_t *acc, const uint64_t *own, const InRow *cs, uint32_t n, const uint32_t *offsets,
                   const uint64_t *x);
  void (*orRows)(uint64_t *acc, const uint64_t *const *src, uint32_t n);
  // Sets acc to what reaches every word of the row: the n whole rows, the
  // terms or the folds of x4 clauses applied to own and the both-halves
  // clauses of the pass.
  void (*wholeRow)(uint64_t *acc, const uint64_t *own, const uint64_t *const *src, uint32_t n,
                   const WholeTerm *terms, uint32_t nt, const InRow *folds, uint32_t nf,
                   const WholeBoth *both, uint32_t nb);
  // Row r's `count` words at `row` (the array's, or a copy); with
  // `stream` the bits bypass the caches on their way to `bits`.
  RowCounts (*buildRow)(const uint32_t *row, uint64_t count, uint64_t r, uint64_t *bits,
                        uint64_t *local, const DensePlan &plan, bool stream);
  // Returns the row's entries that went from NoTT to New, and packs them
  // into next (kRowWords words), when not null: the row's bits of the next
  // step.
  uint64_t (*mergeRow)(uint32_t *array, uint64_t base, uint64_t count, const uint64_t *acc, uint64_t *next);
  // The same-count of row r's `news` New bits at local, which go to bits
  // (streamed past the caches with `stream`).
  uint64_t (*keepRow)(const uint64_t *local, uint64_t news, uint64_t r, uint64_t *bits, const DensePlan &plan,
                      bool stream);
};

// kernels.mergeRow (its count of the entries that went from NoTT to New,
// and their bits into next), with an observer on the engine told the row
// and its results first (step_told.cpp).
uint64_t tt_mergeRowTold(TtEngine &engine, const RowKernels &kernels, uint32_t *array, uint64_t base,
                         uint64_t count, const uint64_t *acc, uint64_t *next);

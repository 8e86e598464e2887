// The unate covering problem behind a minimum CNF: rows are the cared false
// rows, columns the prime implicates, and a cover picks fewest columns first,
// then fewest literals.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

struct CoverProblem {
  int rows = 0;
  std::vector<std::vector<int>> cols;  // per column, the rows it covers, ascending
  std::vector<int> cost;               // per column, its literals
};

// When a search has to give up, and whom it tells how far it is.
struct CoverLimits {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  const std::atomic<bool> *stop = nullptr;
  int threads = 1;
  std::function<void(int lowerBound, int clauses)> progress;
  // Told the name of an outside solver on entering it, and nullptr on
  // leaving it.
  std::function<void(const char *solver)> phase;
  // Which exact search takes the reduced problem (tests force each one).
  enum class Engine { chosen, branch, solver } engine = Engine::chosen;
  // Beyond this many entries the solver's relaxation of the whole problem
  // takes longer than any time limit a user sets (the AES S-box: 136,253
  // columns over 65,280 rows): with a deadline, a local search and a bound
  // on a subset of the rows instead.
  size_t largeEntries = size_t{8} << 20;
  bool stopped() const;
};

struct CoverResult {
  std::vector<int> chosen;  // columns of the best cover found, ascending
  bool optimal = false;
  int lowerBound = 0;  // on the number of columns
};

// The lexicographic cost as one number: W times the columns plus the
// literals, W above any literal total a cover of at most `most` columns has.
inline int64_t tt_coverWeight(const CoverProblem &p, int most) {
  int top = 0;
  for (int c : p.cost) top = c > top ? c : top;
  return int64_t{top} * most + 1;
}

// A minimum cover (every row coverable); reductions first, then the exact
// search, stopping at the limits with the best cover so far.
CoverResult tt_coverSolve(const CoverProblem &p, const CoverLimits &limits);

// A cover picked greedily (most new rows, then fewest literals), with the
// columns that end up redundant dropped.
std::vector<int> tt_coverGreedy(const CoverProblem &p);

// A local search from `start` (a cover), on each thread: a search for fewer
// columns that gives up after `moves` moves without a smaller cover, then a
// walk of `moves` / 8 moves for fewer literals at that count (the walk's
// move costs several of the other's); either stops earlier at the limits.
// The best cover any thread saw, ascending.
std::vector<int> tt_coverImprove(const CoverProblem &p, const std::vector<int> &start,
                                 const CoverLimits &limits, int64_t moves);

// A lower bound on the columns from the rows that constrain most: the
// covering problem of a subset of the rows, solved (or bounded) by the
// solver within the limits. Never above the problem's minimum.
int tt_coverSubsetBound(const CoverProblem &p, int rows, const CoverLimits &limits);

// Rows pairwise without a shared column, picked greedily: a cover needs a
// column for each.
int tt_coverDisjointBound(const CoverProblem &p);

// The exact search of our own, for small reduced problems: depth first over
// the row with fewest columns, bounded by disjoint rows. `start` is a cover
// to beat.
CoverResult tt_coverBranch(const CoverProblem &p, const std::vector<int> &start,
                           const CoverLimits &limits);

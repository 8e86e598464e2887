// morvel-min: the exact minimum CNF (or DNF) of a partly specified Boolean
// function of up to 16 variables, optionally with a bound on clause width.
// The library answers with values and exceptions; only the program's entry
// decides messages and exit codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr int kMinMaxVars = 16;

// A function of `vars` variables as bitsets over its 2^vars rows: bit r of
// word r / 64 is row r, and variable xj is bit j of r (morvel's convention).
// The on-set and the don't-care set are disjoint; every other row is false.
struct MinFunction {
  std::string name;
  int vars = 0;
  std::vector<uint64_t> on;  // (2^vars + 63) / 64 words
  std::vector<uint64_t> dc;  // the same length
};

// A clause of a CNF (or a term of a DNF): signed variable numbers as SAT
// tools write them, xj is j + 1 and not-xj is -(j + 1). The empty clause is
// the constant false (the empty term, with --dnf, the constant true).
using MinClause = std::vector<int>;

enum class MinStatus {
  optimal,   // the lower bound meets the cover
  feasible,  // a checked cover, stopped before the bound met it
  none,      // no formula within the width bound exists
};

struct MinOptions {
  int width = 0;          // most literals in a clause; 0: no bound
  bool dnf = false;       // the minimum DNF instead (the dual of not-f's CNF)
  double timeLimit = 0;   // seconds; 0: no limit
  int threads = 0;        // 0: the cores the process may use
  // Set (from a signal handler, say) to stop with the best cover so far.
  const std::atomic<bool> *stop = nullptr;
  // Called now and then while the search runs, with its current bounds.
  std::function<void(int lowerBound, int clauses)> progress;
  // Called with the name of the solver library when the search enters it
  // ("CBC"), and with nullptr when it leaves it.
  std::function<void(const char *solver)> phase;
};

struct MinResult {
  MinStatus status = MinStatus::none;
  std::vector<MinClause> formula;  // clauses, or terms with dnf
  int clauses = 0;                 // formula.size()
  int64_t literals = 0;            // literals over all clauses
  int lowerBound = 0;              // on the number of clauses
  double seconds = 0;
};

// The minimum: fewest clauses, then fewest literals among those. Throws
// std::invalid_argument for a malformed function (vars outside 1..16,
// wrong lengths, on and dc overlapping) and std::bad_alloc when memory
// cannot be had; never ends the process.
MinResult tt_minimize(const MinFunction &f, const MinOptions &options);

// Whether the formula equals f on every cared row (a CNF, or a DNF).
bool tt_minCheck(const MinFunction &f, const std::vector<MinClause> &formula, bool dnf);

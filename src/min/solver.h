// The integer-programming solver behind the covers our own search cannot
// close: a small interface so that another solver can take its place.
#pragma once

#include "min/cover.h"

#include <limits>

// One 0-1 program over a covering problem: minimise obj . x subject to every
// row covered and, when `most` > 0, exactly `most` columns (asked only with
// the fewest columns there are, where the equality bounds the relaxation
// better than at most).
struct IpRequest {
  std::vector<double> obj;
  int most = 0;
  // Only solutions of objective below this are sought (a cover in hand).
  double cutoff = std::numeric_limits<double>::infinity();
  // Cutting planes, strong branching and the solver's own heuristics: off,
  // slower per node on covering problems of prime implicates, and the local
  // search has already found the cover the heuristics would look for; the
  // plain baseline keeps the solver's defaults.
  bool tuned = true;
  // Columns of the cover in hand (0: none), the best count progress is
  // told until the solver finds a better one.
  int cover = 0;
};

struct IpResult {
  std::vector<int> chosen;  // empty when none below the cutoff was found
  bool found = false;
  bool finished = false;  // searched to the end: optimal, or none below the cutoff
  double bound = 0;       // on the objective
};

IpResult tt_solveIp(const CoverProblem &p, const IpRequest &request, const CoverLimits &limits);

// The minimum by the solver in two programs: the fewest columns, then with
// that many at most the fewest literals. `start` is a cover to beat.
CoverResult tt_solveCover(const CoverProblem &p, const std::vector<int> &start,
                          const CoverLimits &limits);

bool tt_solverAvailable();

// Local search on a cover, in two parts. First for fewer columns, a
// row-weighting search: it holds one column fewer than the best cover so
// far, swaps one column out and one in per move, and raises the weight of
// every row left open, so that the rows hard to cover pull the search
// towards them (after Gao, Weise and Li's RWLS for unicost set covering).
// Then for fewer literals at that count, a plateau walk: drop a few
// columns, cover what they left open again greedily, drop what became
// redundant, and keep the result when it is no worse. The cover found
// gives the exact search its cutoff; on the DES S-boxes' characteristic
// functions the plateau walk alone stopped some five columns above where
// the row weighting gets.
#include "min/cover.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace {

struct Walk {
  const CoverProblem &p;
  const std::vector<std::vector<int>> &rowCols;
  std::vector<int> times;  // per row, the chosen columns covering it
  std::vector<char> in;
  std::vector<int> cover;
  std::vector<int> gain;
  std::mt19937_64 rng;

  Walk(const CoverProblem &problem, const std::vector<std::vector<int>> &rc,
       const std::vector<int> &start, uint64_t seed)
      : p(problem), rowCols(rc), times(problem.rows, 0), in(problem.cols.size(), 0),
        gain(problem.cols.size(), 0), rng(seed) {
    for (int c : start) add(c);
  }

  void add(int c) {
    in[c] = 1;
    cover.push_back(c);
    for (int r : p.cols[c]) ++times[r];
  }

  void remove(int c) {
    in[c] = 0;
    cover.erase(std::find(cover.begin(), cover.end(), c));
    for (int r : p.cols[c]) --times[r];
  }

  int64_t literals() const {
    int64_t l = 0;
    for (int c : cover) l += p.cost[c];
    return l;
  }

  // One move; returns whether the cover stays (it is no worse).
  bool step() {
    const std::vector<int> before = cover;
    const int64_t beforeLits = literals();
    // The first column at random, the others among those sharing its rows
    // with it, so that the repair works on one neighbourhood.
    const int first = cover[rng() % cover.size()];
    std::vector<int> out = {first};
    const int extra = 1 + static_cast<int>(rng() % 2);
    for (int k = 0; k < extra; ++k) {
      const auto &rows = p.cols[out[rng() % out.size()]];
      const int r = rows[rng() % rows.size()];
      std::vector<int> near;
      for (int c : rowCols[r])
        if (in[c] && std::find(out.begin(), out.end(), c) == out.end()) near.push_back(c);
      if (near.empty()) {
        // A chosen column anywhere else.
        const int c = cover[rng() % cover.size()];
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
      } else {
        out.push_back(near[rng() % near.size()]);
      }
    }
    for (int c : out) remove(c);
    std::vector<int> open;
    for (int c : out)
      for (int r : p.cols[c])
        if (times[r] == 0) open.push_back(r);
    std::sort(open.begin(), open.end());
    open.erase(std::unique(open.begin(), open.end()), open.end());
    std::vector<int> touched;
    for (int r : open)
      for (int c : rowCols[r]) {
        if (gain[c] == 0) touched.push_back(c);
        ++gain[c];
      }
    size_t left = open.size();
    while (left > 0) {
      // Most open rows, then fewest literals, ties at random.
      int best = -1;
      uint64_t bestTie = 0;
      for (int c : touched) {
        if (gain[c] <= 0) continue;
        const uint64_t tie = rng();
        if (best < 0 || gain[c] > gain[best] ||
            (gain[c] == gain[best] &&
             (p.cost[c] < p.cost[best] || (p.cost[c] == p.cost[best] && tie < bestTie)))) {
          best = c;
          bestTie = tie;
        }
      }
      add(best);
      for (int r : p.cols[best])
        if (times[r] == 1 && std::binary_search(open.begin(), open.end(), r)) {
          --left;
          for (int c : rowCols[r]) --gain[c];
        }
    }
    for (int c : touched) gain[c] = 0;
    // Redundant columns out, dearest first.
    std::vector<int> order = cover;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return p.cost[a] > p.cost[b]; });
    for (int c : order) {
      bool needed = false;
      for (int r : p.cols[c]) needed |= times[r] == 1;
      if (!needed) remove(c);
    }
    const bool better = cover.size() < before.size() ||
                        (cover.size() == before.size() && literals() <= beforeLits);
    if (!better) {
      for (int c : std::vector<int>(cover)) remove(c);
      for (int c : before) add(c);
    }
    return better;
  }
};

// The row-weighting search. A column's score is what adding it would gain
// (the weights of the open rows it covers) or, for a chosen column, minus
// what removing it would lose (the weights of the rows only it covers).
struct RowWeighting {
  const CoverProblem &p;
  const std::vector<std::vector<int>> &rowCols;
  std::vector<int> times;  // per row, the chosen columns covering it
  std::vector<int64_t> weight, score;
  std::vector<int64_t> stamp;  // per column, the move it last changed at
  std::vector<char> in, canAdd;
  std::vector<int> chosen, at;  // the chosen columns, and each one's place there
  std::vector<int> open, openAt;
  int64_t clock = 0;
  int lastAdded = -1;
  std::mt19937_64 rng;

  RowWeighting(const CoverProblem &problem, const std::vector<std::vector<int>> &rc,
               const std::vector<int> &start, uint64_t seed)
      : p(problem), rowCols(rc), times(problem.rows, 0), weight(problem.rows, 1),
        score(problem.cols.size(), 0), stamp(problem.cols.size(), 0),
        in(problem.cols.size(), 0), canAdd(problem.cols.size(), 1),
        at(problem.cols.size(), -1), openAt(problem.rows, -1), rng(seed) {
    for (int r = 0; r < p.rows; ++r) {
      openAt[r] = static_cast<int>(open.size());
      open.push_back(r);
    }
    for (size_t c = 0; c < p.cols.size(); ++c)
      score[c] = static_cast<int64_t>(p.cols[c].size());
    for (int c : start) add(c);
  }

  void close(int r) {
    const int i = openAt[r], last = open.back();
    open[i] = last;
    openAt[last] = i;
    open.pop_back();
    openAt[r] = -1;
  }

  void reopen(int r) {
    openAt[r] = static_cast<int>(open.size());
    open.push_back(r);
  }

  // Configuration checking: a column removed may come back only once a
  // column sharing a row with it has changed, which stops the search from
  // undoing its last move.
  void touchNeighbours(int c) {
    for (int r : p.cols[c])
      for (int d : rowCols[r]) canAdd[d] = 1;
  }

  void add(int c) {
    in[c] = 1;
    at[c] = static_cast<int>(chosen.size());
    chosen.push_back(c);
    stamp[c] = ++clock;
    score[c] = -score[c];
    for (int r : p.cols[c]) {
      if (++times[r] == 1) {
        close(r);
        for (int d : rowCols[r])
          if (d != c) score[d] -= weight[r];
      } else if (times[r] == 2) {
        for (int d : rowCols[r])
          if (d != c && in[d]) {
            score[d] += weight[r];
            break;
          }
      }
    }
    touchNeighbours(c);
  }

  void remove(int c) {
    in[c] = 0;
    const int i = at[c], last = chosen.back();
    chosen[i] = last;
    at[last] = i;
    chosen.pop_back();
    at[c] = -1;
    stamp[c] = ++clock;
    score[c] = -score[c];
    for (int r : p.cols[c]) {
      if (--times[r] == 0) {
        reopen(r);
        for (int d : rowCols[r])
          if (d != c) score[d] += weight[r];
      } else if (times[r] == 1) {
        for (int d : rowCols[r])
          if (in[d]) {
            score[d] -= weight[r];
            break;
          }
      }
    }
    touchNeighbours(c);
    canAdd[c] = 0;
  }

  // The chosen column whose removal loses least, the longest unchanged on
  // a tie; never the one just added. -1 when there is none.
  int leastLoss() const {
    int best = -1;
    for (int c : chosen) {
      if (c == lastAdded) continue;
      if (best < 0 || score[c] > score[best] ||
          (score[c] == score[best] && stamp[c] < stamp[best]))
        best = c;
    }
    return best;
  }

  // Until `patience` moves bring no smaller cover, or the limits or
  // `until` stop it; the smallest cover seen, in no order.
  std::vector<int> run(const std::vector<int> &start, int64_t patience, const CoverLimits &limits,
                       std::chrono::steady_clock::time_point until) {
    std::vector<int> best = start;
    int64_t since = 0;
    for (int64_t m = 0; since < patience; ++m, ++since) {
      if ((m & 63) == 0 && (limits.stopped() || std::chrono::steady_clock::now() >= until)) break;
      while (open.empty()) {
        if (chosen.size() < best.size()) {
          best = chosen;
          since = 0;
        }
        const int c = leastLoss();
        if (c < 0) return best;
        remove(c);
      }
      const int out = leastLoss();
      if (out >= 0) remove(out);
      const int r = open[rng() % open.size()];
      int pick = -1;
      for (int d : rowCols[r]) {
        if (!canAdd[d]) continue;
        if (pick < 0 || score[d] > score[pick] ||
            (score[d] == score[pick] && stamp[d] < stamp[pick]))
          pick = d;
      }
      if (pick < 0) pick = rowCols[r][rng() % rowCols[r].size()];
      add(pick);
      lastAdded = pick;
      for (int q : open) {
        ++weight[q];
        for (int d : rowCols[q]) ++score[d];
      }
    }
    if (open.empty() && chosen.size() < best.size()) best = chosen;
    return best;
  }
};

}  // namespace

std::vector<int> tt_coverImprove(const CoverProblem &p, const std::vector<int> &start,
                                 const CoverLimits &limits, int64_t moves) {
  // Stopped already: the tables below take seconds to build on the AES
  // S-box, for no move.
  if (start.empty() || limits.stopped()) return start;
  std::vector<std::vector<int>> rowCols(p.rows);
  for (size_t c = 0; c < p.cols.size(); ++c)
    for (int r : p.cols[c]) rowCols[r].push_back(static_cast<int>(c));
  const int threads = std::max(1, limits.threads);
  // With a deadline, the row weighting takes half the time left at most,
  // the plateau walk the rest.
  auto until = std::chrono::steady_clock::time_point::max();
  if (limits.deadline != until) {
    const auto now = std::chrono::steady_clock::now();
    until = limits.deadline > now ? now + (limits.deadline - now) / 2 : now;
  }
  std::vector<std::vector<int>> found(threads);
  std::vector<int64_t> foundLits(threads);
#pragma omp parallel num_threads(threads)
  {
    const int t = omp_get_thread_num();
    const uint64_t seed = 0x9E3779B97F4A7C15ull * (t + 1);
    std::vector<int> fewer;
    {
      RowWeighting rw(p, rowCols, start, seed ^ 0x5851F42D4C957F2Dull);
      fewer = rw.run(start, moves, limits, until);
    }
    Walk w(p, rowCols, fewer, seed);
    std::vector<int> best = w.cover;
    int64_t bestLits = w.literals();
    const int64_t walkMoves = std::max<int64_t>(1, moves / 8);
    for (int64_t m = 0; m < walkMoves; ++m) {
      if ((m & 63) == 0 && limits.stopped()) break;
      w.step();
      const int64_t lits = w.literals();
      if (w.cover.size() < best.size() || (w.cover.size() == best.size() && lits < bestLits)) {
        best = w.cover;
        bestLits = lits;
      }
    }
    found[t] = best;
    foundLits[t] = bestLits;
  }
  // The best of the walks, the first one on a tie, so that the same moves
  // give the same cover.
  int pick = 0;
  for (int t = 1; t < threads; ++t)
    if (found[t].size() < found[pick].size() ||
        (found[t].size() == found[pick].size() && foundLits[t] < foundLits[pick]))
      pick = t;
  std::sort(found[pick].begin(), found[pick].end());
  return found[pick];
}

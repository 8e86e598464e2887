// Reductions of the covering problem (essential columns, row and column
// dominance) and the choice of exact search for what remains.
#include "min/cover.h"

#include "min/solver.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool CoverLimits::stopped() const {
  if (stop && stop->load(std::memory_order_relaxed)) return true;
  return std::chrono::steady_clock::now() >= deadline;
}

namespace {

// The rows a large problem is bounded on.
constexpr int kCoverSubsetRows = 3000;

bool tt_subset(const std::vector<int> &a, const std::vector<int> &b) {
  return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

// The problem while it shrinks: live rows and columns over the original ids.
struct Reducer {
  const CoverProblem &p;
  std::vector<char> rowLive, colLive;
  std::vector<std::vector<int>> colRows, rowCols;  // live entries only, after compact()
  std::vector<int> fixed;                           // essential columns taken

  explicit Reducer(const CoverProblem &problem)
      : p(problem), rowLive(problem.rows, 1), colLive(problem.cols.size(), 1) {
    colRows = p.cols;
    compact();
  }

  void compact() {
    for (size_t c = 0; c < colRows.size(); ++c) {
      if (!colLive[c]) {
        colRows[c].clear();
        continue;
      }
      auto &v = colRows[c];
      v.erase(std::remove_if(v.begin(), v.end(), [&](int r) { return !rowLive[r]; }), v.end());
      if (v.empty()) colLive[c] = 0;
    }
    rowCols.assign(p.rows, {});
    for (size_t c = 0; c < colRows.size(); ++c)
      for (int r : colRows[c]) rowCols[r].push_back(static_cast<int>(c));
  }

  // A row with one column left takes that column.
  bool essentials() {
    bool changed = false;
    for (int r = 0; r < p.rows; ++r) {
      if (!rowLive[r] || rowCols[r].size() != 1) continue;
      const int c = rowCols[r][0];
      if (!colLive[c]) continue;
      fixed.push_back(c);
      colLive[c] = 0;
      for (int q : colRows[c]) rowLive[q] = 0;
      changed = true;
    }
    return changed;
  }

  // Each pass takes some 15 s on the AES S-box: a stop is looked for every
  // so many rows or columns, and each removal holds alone, so a pass cut
  // short leaves a sound problem.
  static constexpr int kStopEvery = 1024;

  // A row whose columns include all of another row's is covered with it.
  bool rowDominance(const CoverLimits &limits) {
    bool changed = false;
    for (int i = 0; i < p.rows; ++i) {
      if (i % kStopEvery == 0 && limits.stopped()) break;
      if (!rowLive[i]) continue;
      const auto &ci = rowCols[i];
      int best = ci[0];
      for (int c : ci)
        if (colRows[c].size() < colRows[best].size()) best = c;
      for (int j : colRows[best]) {
        if (j == i || !rowLive[j] || rowCols[j].size() < ci.size()) continue;
        if (tt_subset(ci, rowCols[j])) {
          rowLive[j] = 0;
          changed = true;
        }
      }
    }
    return changed;
  }

  // A column whose rows another column of no more literals also covers is
  // never needed.
  bool colDominance(const CoverLimits &limits) {
    bool changed = false;
    for (size_t a = 0; a < colRows.size(); ++a) {
      if (a % kStopEvery == 0 && limits.stopped()) break;
      if (!colLive[a]) continue;
      const auto &ra = colRows[a];
      int best = ra[0];
      for (int r : ra)
        if (rowCols[r].size() < rowCols[best].size()) best = r;
      for (int b : rowCols[best]) {
        if (b == static_cast<int>(a) || !colLive[b] || p.cost[b] > p.cost[a] ||
            colRows[b].size() < ra.size())
          continue;
        if (tt_subset(ra, colRows[b])) {
          colLive[a] = 0;
          changed = true;
          break;
        }
      }
    }
    return changed;
  }

  void run(const CoverLimits &limits) {
    for (;;) {
      bool changed = essentials();
      if (changed) compact();
      if (limits.stopped()) return;
      if (rowDominance(limits)) {
        changed = true;
        compact();
      }
      if (colDominance(limits)) {
        changed = true;
        compact();
      }
      if (!changed) return;
    }
  }
};

}  // namespace

std::vector<int> tt_coverGreedy(const CoverProblem &p) {
  std::vector<std::vector<int>> rowCols(p.rows);
  for (size_t c = 0; c < p.cols.size(); ++c)
    for (int r : p.cols[c]) rowCols[r].push_back(static_cast<int>(c));
  std::vector<char> covered(p.rows, 0);
  std::vector<int> gain(p.cols.size());
  for (size_t c = 0; c < p.cols.size(); ++c) gain[c] = static_cast<int>(p.cols[c].size());
  // Lazy greedy: a column's gain only falls, so the heap's top is re-counted
  // until it holds.
  auto worse = [&](int a, int b) {
    if (gain[a] != gain[b]) return gain[a] < gain[b];
    if (p.cost[a] != p.cost[b]) return p.cost[a] > p.cost[b];
    return a > b;
  };
  std::vector<int> heap(p.cols.size());
  for (size_t c = 0; c < heap.size(); ++c) heap[c] = static_cast<int>(c);
  std::make_heap(heap.begin(), heap.end(), worse);
  std::vector<int> chosen;
  int left = p.rows;
  while (left > 0 && !heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), worse);
    const int c = heap.back();
    heap.pop_back();
    int g = 0;
    for (int r : p.cols[c]) g += !covered[r];
    if (g != gain[c]) {
      gain[c] = g;
      if (g > 0) {
        heap.push_back(c);
        std::push_heap(heap.begin(), heap.end(), worse);
      }
      continue;
    }
    if (g == 0) continue;
    chosen.push_back(c);
    for (int r : p.cols[c]) {
      if (!covered[r]) --left;
      covered[r] = 1;
    }
  }
  // Drop columns whose rows the others cover, dearest first.
  std::vector<int> times(p.rows, 0);
  for (int c : chosen)
    for (int r : p.cols[c]) ++times[r];
  std::vector<int> order = chosen;
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return p.cost[a] != p.cost[b] ? p.cost[a] > p.cost[b] : a < b;
  });
  std::vector<int> kept;
  for (int c : order) {
    bool needed = false;
    for (int r : p.cols[c]) needed |= times[r] == 1;
    if (needed) {
      kept.push_back(c);
    } else {
      for (int r : p.cols[c]) --times[r];
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

namespace {

// The columns of each row, and the rows in the order of how few columns
// they have (ties in row order).
std::vector<int> tt_rowsByFewestColumns(const CoverProblem &p, std::vector<std::vector<int>> &rowCols) {
  rowCols.assign(p.rows, {});
  for (size_t c = 0; c < p.cols.size(); ++c)
    for (int r : p.cols[c]) rowCols[r].push_back(static_cast<int>(c));
  std::vector<int> order(p.rows);
  for (int r = 0; r < p.rows; ++r) order[r] = r;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return rowCols[a].size() < rowCols[b].size(); });
  return order;
}

}  // namespace

int tt_coverDisjointBound(const CoverProblem &p) {
  std::vector<std::vector<int>> rowCols;
  // Rows with few columns first: each one picked blocks fewer of the rest.
  const std::vector<int> order = tt_rowsByFewestColumns(p, rowCols);
  std::vector<char> used(p.cols.size(), 0);
  int count = 0;
  for (int r : order) {
    bool free = true;
    for (int c : rowCols[r]) free &= !used[c];
    if (!free) continue;
    ++count;
    for (int c : rowCols[r]) used[c] = 1;
  }
  return count;
}

int tt_coverSubsetBound(const CoverProblem &p, int rows, const CoverLimits &limits) {
  std::vector<std::vector<int>> rowCols;
  // Rows with the fewest columns, scattered over the problem by taking those
  // that share no column with the ones taken first.
  const std::vector<int> order = tt_rowsByFewestColumns(p, rowCols);
  std::vector<char> used(p.cols.size(), 0), taken(p.rows, 0);
  std::vector<int> pick;
  for (int r : order) {
    bool free = true;
    for (int c : rowCols[r]) free &= !used[c];
    if (!free) continue;
    pick.push_back(r);
    taken[r] = 1;
    for (int c : rowCols[r]) used[c] = 1;
  }
  const int disjoint = static_cast<int>(pick.size());
  for (int r : order) {
    if (static_cast<int>(pick.size()) >= rows) break;
    if (!taken[r]) {
      pick.push_back(r);
      taken[r] = 1;
    }
  }
  std::sort(pick.begin(), pick.end());
  std::vector<int> id(p.rows, -1);
  CoverProblem sub;
  for (int r : pick) id[r] = sub.rows++;
  for (size_t c = 0; c < p.cols.size(); ++c) {
    std::vector<int> rs;
    for (int r : p.cols[c])
      if (id[r] >= 0) rs.push_back(id[r]);
    if (rs.empty()) continue;
    sub.cols.push_back(std::move(rs));
    sub.cost.push_back(p.cost[c]);
  }
  Reducer red(sub);
  red.run(limits);
  CoverProblem rest;
  std::vector<int> rowId(sub.rows, -1);
  for (int r = 0; r < sub.rows; ++r)
    if (red.rowLive[r]) rowId[r] = rest.rows++;
  for (size_t c = 0; c < red.colRows.size(); ++c) {
    if (!red.colLive[c]) continue;
    std::vector<int> rs;
    for (int r : red.colRows[c]) rs.push_back(rowId[r]);
    rest.cols.push_back(std::move(rs));
    rest.cost.push_back(sub.cost[c]);
  }
  int bound = static_cast<int>(red.fixed.size());
  if (rest.rows > 0) {
    IpRequest count;
    count.obj.assign(rest.cols.size(), 1.0);
    CoverLimits quiet = limits;
    quiet.progress = nullptr;
    const IpResult r = tt_solveIp(rest, count, quiet);
    const double b = r.finished && r.found ? static_cast<double>(r.chosen.size()) : r.bound;
    bound += std::max(0, static_cast<int>(std::ceil(b - 1e-6)));
  }
  return std::max(bound, disjoint);
}

CoverResult tt_coverSolve(const CoverProblem &p, const CoverLimits &limits) {
  Reducer red(p);
  red.run(limits);

  // What is left, renumbered.
  std::vector<int> rowId(p.rows, -1), colOf;
  CoverProblem rest;
  for (int r = 0; r < p.rows; ++r)
    if (red.rowLive[r]) rowId[r] = rest.rows++;
  for (size_t c = 0; c < red.colRows.size(); ++c) {
    if (!red.colLive[c]) continue;
    std::vector<int> rows;
    for (int r : red.colRows[c]) rows.push_back(rowId[r]);
    rest.cols.push_back(std::move(rows));
    rest.cost.push_back(p.cost[c]);
    colOf.push_back(static_cast<int>(c));
  }

  // The searches below see the remaining problem; whoever follows the
  // progress sees the whole one.
  CoverLimits inner = limits;
  const int fixed = static_cast<int>(red.fixed.size());
  if (limits.progress)
    inner.progress = [&limits, fixed](int lb, int clauses) {
      limits.progress(lb + fixed, clauses + fixed);
    };
  CoverResult sub;
  if (rest.rows > 0) {
    std::vector<int> start = tt_coverGreedy(rest);
    if (limits.progress) limits.progress(fixed, static_cast<int>(start.size()) + fixed);
    CoverLimits::Engine engine = limits.engine;
    if (engine == CoverLimits::Engine::chosen)
      engine = tt_solverAvailable() && rest.rows > 64 ? CoverLimits::Engine::solver
                                                      : CoverLimits::Engine::branch;
    if (engine == CoverLimits::Engine::solver && tt_solverAvailable()) {
      size_t entries = 0;
      for (const auto &c : rest.cols) entries += c.size();
      const bool large = entries > limits.largeEntries;
      const auto now = std::chrono::steady_clock::now();
      const bool timed = limits.deadline != std::chrono::steady_clock::time_point::max();
      // A fixed number of moves keeps an untimed answer the same from run
      // to run; ten per entry, as many as the row weighting took to reach
      // its best covers on the S-boxes' characteristic functions, and ten
      // times that with a deadline, which caps it. A large problem with a
      // deadline searches until its share of the time is up.
      CoverLimits walk = inner;
      int64_t moves = std::clamp<int64_t>(static_cast<int64_t>(entries) * 10, 5000, 1000000);
      if (timed) moves *= 10;
      if (large && timed) {
        walk.deadline = now + (limits.deadline - now) * 3 / 4;
        moves = std::numeric_limits<int64_t>::max();
      }
      start = tt_coverImprove(rest, start, walk, moves);
      if (limits.progress) limits.progress(fixed, static_cast<int>(start.size()) + fixed);
      if (large && timed) {
        // The solver would not get through the relaxation of the whole
        // problem in time: the cover walked to, bounded on a subset of rows.
        sub.chosen = start;
        sub.lowerBound = tt_coverSubsetBound(rest, kCoverSubsetRows, inner);
      } else {
        sub = tt_solveCover(rest, start, inner);
      }
    } else {
      sub = tt_coverBranch(rest, start, inner);
    }
  } else {
    sub.optimal = true;
  }

  CoverResult out;
  out.optimal = sub.optimal;
  if (!sub.optimal)
    sub.lowerBound = std::min(static_cast<int>(sub.chosen.size()),
                              std::max(sub.lowerBound, tt_coverDisjointBound(rest)));
  out.lowerBound = sub.lowerBound + static_cast<int>(red.fixed.size());
  out.chosen = red.fixed;
  for (int c : sub.chosen) out.chosen.push_back(colOf[c]);
  std::sort(out.chosen.begin(), out.chosen.end());
  if (out.optimal) out.lowerBound = static_cast<int>(out.chosen.size());
  return out;
}

// The covering problem handed to CBC (COIN-OR branch and cut) as a 0-1
// integer program: one column per prime implicate, one >= 1 row per cared
// false row.
#include "min/solver.h"

#include <CbcEventHandler.hpp>
#include <CbcModel.hpp>
#include <CbcSolver.hpp>
#include <ClpEventHandler.hpp>
#include <ClpSimplex.hpp>
#include <ClpSolve.hpp>
#include <CoinPackedMatrix.hpp>
#include <OsiClpSolverInterface.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>

namespace {

// What the watchers below share across the copies CBC makes of them (one
// per model it derives, one per thread): the limits, and the bounds last
// seen while the search was still whole.
struct Watch {
  const CoverLimits *limits = nullptr;
  // Progress is told the bound and the best count on the fewest-columns
  // program; the literal program leaves it alone.
  bool report = false;
  int cover = 0;  // the cover in hand, reported until CBC has a better one
  std::mutex lock;
  double bound = 0;  // -inf until the search has one
  std::chrono::steady_clock::time_point lastReport;
};

// Tells CBC to stop when our limits say so, and records the bounds of the
// whole problem before that. Once the limits say stop, the LPs below are cut short, nodes may be
// pruned on abandoned relaxations, and CBC's own bound afterwards means
// nothing: the one recorded last before the stop is what stays.
class StopHandler : public CbcEventHandler {
 public:
  explicit StopHandler(Watch *watch) : watch_(watch) {}
  CbcAction event(CbcEvent) override {
    if (watch_->limits->stopped()) return CbcAction::stop;
    // Heuristics search sub-problems with models of their own (a parent
    // set): their bounds hold for the sub-problem alone.
    if (model_ && !model_->parentModel()) {
      const double bound = model_->getBestPossibleObjValue();
      int clauses = watch_->cover;
      if (model_->getSolutionCount() > 0) {
        const int found = static_cast<int>(std::lround(model_->getObjValue()));
        if (clauses == 0 || found < clauses) clauses = found;
      }
      std::lock_guard<std::mutex> hold(watch_->lock);
      if (!watch_->limits->stopped() && std::isfinite(bound) && bound > watch_->bound) watch_->bound = bound;
      const auto now = std::chrono::steady_clock::now();
      if (watch_->report && clauses > 0 && now - watch_->lastReport > std::chrono::milliseconds(100)) {
        watch_->lastReport = now;
        const int lb = static_cast<int>(std::ceil(std::max(0.0, watch_->bound) - 1e-6));
        watch_->limits->progress(std::min(lb, clauses), clauses);
      }
    }
    return CbcAction::noAction;
  }
  CbcEventHandler *clone() const override { return new StopHandler(*this); }

 private:
  Watch *watch_;
};

// Ends each simplex run at its next iteration once the limits say stop:
// the first relaxation of a large problem takes many seconds on its own,
// and CBC asks its handler nothing until it is through. Clp copies it into
// every model it derives (preprocessing, threads, the crunched LPs).
class LpStopHandler : public ClpEventHandler {
 public:
  explicit LpStopHandler(const CoverLimits *limits) : limits_(limits) {}
  int event(Event which) override { return which == endOfIteration && limits_->stopped() ? 0 : -1; }
  ClpEventHandler *clone() const override { return new LpStopHandler(*this); }

 private:
  const CoverLimits *limits_;
};

// Whether the columns cover every row: what CBC hands back after a stop
// is checked before it is taken.
bool tt_covers(const CoverProblem &p, const std::vector<int> &chosen) {
  std::vector<char> hit(p.rows, 0);
  int left = p.rows;
  for (int c : chosen)
    for (int r : p.cols[c])
      if (!hit[r]) {
        hit[r] = 1;
        --left;
      }
  return left == 0;
}

// Above a whole-number cutoff by more than the solver's tolerances, far
// below the next whole number.
constexpr double kIpSlack = 1e-3;

std::string tt_number(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

IpResult tt_solveIpInside(const CoverProblem &p, const IpRequest &request, const CoverLimits &limits) {
  IpResult out;
  const int ncols = static_cast<int>(p.cols.size());
  const int nrows = p.rows + (request.most > 0 ? 1 : 0);
  std::vector<CoinBigIndex> colStart(ncols + 1, 0);
  std::vector<int> index;
  for (int c = 0; c < ncols; ++c) {
    index.insert(index.end(), p.cols[c].begin(), p.cols[c].end());
    if (request.most > 0) index.push_back(p.rows);
    colStart[c + 1] = static_cast<CoinBigIndex>(index.size());
  }
  std::vector<double> value(index.size(), 1.0), colLo(ncols, 0.0), colHi(ncols, 1.0),
      rowLo(nrows, 1.0), rowHi(nrows, COIN_DBL_MAX);
  if (request.most > 0) {
    rowLo[p.rows] = request.most;
    rowHi[p.rows] = request.most;
  }

  OsiClpSolverInterface solver;
  solver.messageHandler()->setLogLevel(0);
  solver.loadProblem(ncols, nrows, colStart.data(), index.data(), value.data(), colLo.data(),
                     colHi.data(), request.obj.data(), rowLo.data(), rowHi.data());
  for (int c = 0; c < ncols; ++c) solver.setInteger(c);
  // Clp's first solve would put its own SIGINT handler in place of the
  // program's (or Python's) for as long as it runs, and a Ctrl-C then
  // reaches nobody who stops the search: its interrupt handling stays off.
  ClpSolve lpOptions;
  lpOptions.setSpecialOption(2, 1);
  solver.setSolveOptions(lpOptions);
  LpStopHandler lpStop(&limits);
  solver.getModelPtr()->passInEventHandler(&lpStop);

  // CBC's command-line driver keeps its reader's state in globals: two
  // solves at once (the outputs of a PLA file side by side) misread their
  // arguments and print the complaints. One solve at a time, then.
  static std::mutex driver;
  std::lock_guard<std::mutex> hold(driver);
  // Before the model: its copies of the handler point at the watch.
  Watch watch;
  watch.limits = &limits;
  watch.report = request.most == 0 && limits.progress != nullptr;
  watch.cover = request.cover;
  watch.bound = -std::numeric_limits<double>::infinity();
  StopHandler handler(&watch);
  CbcModel model(solver);
  // CBC's own signal handler and printing stay off: the program owns both.
  CbcSolverUsefulData data;
  data.noPrinting_ = true;
  data.useSignalHandler_ = false;
  CbcMain0(model, data);
  model.passInEventHandler(&handler);
  model.messageHandler()->setLogLevel(0);

  std::vector<std::string> args = {"morvel-min", "-log", "0", "-threads",
                                   std::to_string(std::max(1, limits.threads))};
  if (limits.deadline != std::chrono::steady_clock::time_point::max()) {
    const double left =
        std::chrono::duration<double>(limits.deadline - std::chrono::steady_clock::now()).count();
    // Seconds on the clock: CBC's own default counts the processor time of
    // all its threads, which ended a 60-second limit on 4 threads after 15.
    args.push_back("-timeMode");
    args.push_back("elapsed");
    args.push_back("-sec");
    args.push_back(tt_number(std::max(0.01, left)));
  }
  if (std::isfinite(request.cutoff)) {
    args.push_back("-cutoff");
    args.push_back(tt_number(request.cutoff));
  }
  if (request.tuned) {
    for (const char *a : {"-cuts", "off", "-strong", "0", "-heuristics", "off"}) args.push_back(a);
  }
  args.push_back("-solve");
  args.push_back("-quit");
  std::vector<const char *> argv;
  for (const auto &a : args) argv.push_back(a.c_str());
  CbcMain1(static_cast<int>(argv.size()), argv.data(), model, nullptr, data);

  const double *best = model.bestSolution();
  if (best) {
    double cost = 0;
    for (int c = 0; c < ncols; ++c)
      if (best[c] > 0.5) {
        out.chosen.push_back(c);
        cost += request.obj[c];
      }
    out.found = cost < request.cutoff && tt_covers(p, out.chosen) &&
                (request.most == 0 || static_cast<int>(out.chosen.size()) == request.most);
    if (!out.found) out.chosen.clear();
  }
  const bool stopped = limits.stopped();
  out.finished = model.status() == 0 && !model.isSecondsLimitReached() && !stopped &&
                 (model.isProvenOptimal() || model.isProvenInfeasible());
  if (!stopped) {
    out.bound = model.getBestPossibleObjValue();
  } else {
    std::lock_guard<std::mutex> hold(watch.lock);
    out.bound = std::isfinite(watch.bound) ? watch.bound : 0;
  }
  return out;
}

}  // namespace

bool tt_solverAvailable() { return true; }

IpResult tt_solveIp(const CoverProblem &p, const IpRequest &request, const CoverLimits &limits) {
  if (limits.stopped()) return IpResult{};
  if (limits.phase) limits.phase("CBC");
  // Left on every path out, an exception's too.
  struct Leave {
    const CoverLimits &limits;
    ~Leave() {
      if (limits.phase) limits.phase(nullptr);
    }
  } leave{limits};
  return tt_solveIpInside(p, request, limits);
}

CoverResult tt_solveCover(const CoverProblem &p, const std::vector<int> &start,
                          const CoverLimits &limits) {
  const int ncols = static_cast<int>(p.cols.size());
  CoverResult out;
  out.chosen = start;
  // The fewest columns. Objective values are whole numbers, so a cover that
  // beats the start's count is at most one below it: a cutoff just above
  // that prunes every node whose relaxation lies above it, where one half
  // below the start's count left the nodes between to be searched (on the
  // 4-bit S-boxes' characteristic functions, some nine tenths of the tree
  // when the start was already the minimum).
  IpRequest count;
  count.obj.assign(ncols, 1.0);
  if (!start.empty()) count.cutoff = static_cast<double>(start.size()) - 1 + kIpSlack;
  count.cover = static_cast<int>(start.size());
  const IpResult first = tt_solveIp(p, count, limits);
  if (first.found) out.chosen = first.chosen;
  if (!first.finished) {
    const int bound = static_cast<int>(std::ceil(first.bound - 1e-6));
    out.lowerBound = std::clamp(bound, 0, static_cast<int>(out.chosen.size()));
    return out;
  }
  out.lowerBound = static_cast<int>(out.chosen.size());
  if (limits.progress) limits.progress(out.lowerBound, out.lowerBound);

  // Then the fewest literals among covers of that many columns.
  IpRequest lits;
  lits.most = static_cast<int>(out.chosen.size());
  lits.obj.resize(ncols);
  double have = 0;
  for (int c = 0; c < ncols; ++c) lits.obj[c] = p.cost[c];
  for (int c : out.chosen) have += p.cost[c];
  lits.cutoff = have - 1 + kIpSlack;
  const IpResult second = tt_solveIp(p, lits, limits);
  if (second.found && second.chosen.size() == out.chosen.size()) out.chosen = second.chosen;
  out.optimal = second.finished;
  return out;
}

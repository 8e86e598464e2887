// The covering problem handed to CBC (COIN-OR branch and cut) as a 0-1
// integer program: one column per prime implicate, one >= 1 row per cared
// false row.
#include "min/solver.h"

#include <CbcEventHandler.hpp>
#include <CbcModel.hpp>
#include <CbcSolver.hpp>
#include <CoinPackedMatrix.hpp>
#include <OsiClpSolverInterface.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sstream>
#include <string>

namespace {

// Tells CBC to stop when our limits say so (the stop flag: CBC's own clock
// sees to the deadline too).
class StopHandler : public CbcEventHandler {
 public:
  explicit StopHandler(const CoverLimits *limits) : limits_(limits) {}
  CbcAction event(CbcEvent) override {
    return limits_->stopped() ? CbcAction::stop : CbcAction::noAction;
  }
  CbcEventHandler *clone() const override { return new StopHandler(*this); }

 private:
  const CoverLimits *limits_;
};

// Above a whole-number cutoff by more than the solver's tolerances, far
// below the next whole number.
constexpr double kIpSlack = 1e-3;

std::string tt_number(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

}  // namespace

bool tt_solverAvailable() { return true; }

IpResult tt_solveIp(const CoverProblem &p, const IpRequest &request, const CoverLimits &limits) {
  IpResult out;
  if (limits.stopped()) return out;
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

  // CBC's command-line driver keeps its reader's state in globals: two
  // solves at once (the outputs of a PLA file side by side) misread their
  // arguments and print the complaints. One solve at a time, then.
  static std::mutex driver;
  std::lock_guard<std::mutex> hold(driver);
  CbcModel model(solver);
  // CBC's own signal handler and printing stay off: the program owns both.
  CbcSolverUsefulData data;
  data.noPrinting_ = true;
  data.useSignalHandler_ = false;
  CbcMain0(model, data);
  StopHandler handler(&limits);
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
    out.found = cost < request.cutoff;
    if (!out.found) out.chosen.clear();
  }
  out.finished = model.status() == 0 && !model.isSecondsLimitReached() && !limits.stopped() &&
                 (model.isProvenOptimal() || model.isProvenInfeasible());
  out.bound = model.getBestPossibleObjValue();
  return out;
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

// morvel-min's library: the prime implicates against a brute-force
// enumeration, minima against an exhaustive search and known counts, every
// exact search path on the same functions, and the checker shown wrong
// formulas.
#include "min/cover.h"
#include "min/min.h"
#include "min/primes.h"
#include "min/solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

namespace {

bool tt_bit(const std::vector<uint64_t> &b, uint32_t r) { return b[r / 64] >> (r % 64) & 1; }
void tt_set(std::vector<uint64_t> &b, uint32_t r) { b[r / 64] |= uint64_t{1} << (r % 64); }

MinFunction tt_blank(int vars) {
  MinFunction f;
  f.vars = vars;
  const size_t words = ((size_t{1} << vars) + 63) / 64;
  f.on.assign(words, 0);
  f.dc.assign(words, 0);
  return f;
}

// A random function: each row on, off or (with `dcShare` of 8) don't-care.
MinFunction tt_random(int vars, std::mt19937 &rng, int dcShare) {
  MinFunction f = tt_blank(vars);
  for (uint32_t r = 0; r < (1u << vars); ++r) {
    const unsigned v = rng() % 8;
    if (static_cast<int>(v) < dcShare)
      tt_set(f.dc, r);
    else if (v % 2)
      tt_set(f.on, r);
  }
  return f;
}

template <class F>
MinFunction tt_from(int vars, F value) {
  MinFunction f = tt_blank(vars);
  for (uint32_t r = 0; r < (1u << vars); ++r)
    if (value(r)) tt_set(f.on, r);
  return f;
}

// An evaluator of its own: a CNF's value on one row, clause by clause.
bool tt_evalCnf(const std::vector<MinClause> &cnf, uint32_t r) {
  for (const auto &c : cnf) {
    bool sat = false;
    for (int lit : c) sat |= ((r >> (std::abs(lit) - 1) & 1) == 1) == (lit > 0);
    if (!sat) return false;
  }
  return true;
}

bool tt_evalDnf(const std::vector<MinClause> &dnf, uint32_t r) {
  for (const auto &t : dnf) {
    bool all = true;
    for (int lit : t) all &= ((r >> (std::abs(lit) - 1) & 1) == 1) == (lit > 0);
    if (all) return true;
  }
  return false;
}

void tt_expectEquals(const MinFunction &f, const MinResult &res, bool dnf) {
  for (uint32_t r = 0; r < (1u << f.vars); ++r) {
    if (tt_bit(f.dc, r)) continue;
    const bool v = dnf ? tt_evalDnf(res.formula, r) : tt_evalCnf(res.formula, r);
    ASSERT_EQ(v, tt_bit(f.on, r)) << f.vars << " variables, row " << r;
  }
}

// Every cube inside the clause-false rows, by brute force over all 3^n.
std::vector<MinCube> tt_allImplicates(const MinFunction &f, int width) {
  std::vector<MinCube> out;
  const uint32_t all = (1u << f.vars) - 1;
  for (uint32_t care = 0; care <= all; ++care) {
    if (__builtin_popcount(care) > width) continue;
    for (uint32_t value = 0; value <= all; ++value) {
      if (value & ~care) continue;
      bool inside = true;
      for (uint32_t r = 0; r <= all && inside; ++r)
        if ((r & care) == value && tt_bit(f.on, r)) inside = false;
      if (inside) out.push_back(MinCube{care, value});
    }
  }
  return out;
}

bool tt_holdsOff(const MinFunction &f, MinCube c) {
  for (uint32_t r = 0; r < (1u << f.vars); ++r)
    if ((r & c.care) == c.value && !tt_bit(f.on, r) && !tt_bit(f.dc, r)) return true;
  return false;
}

std::vector<MinCube> tt_brutePrimes(const MinFunction &f, int width) {
  const std::vector<MinCube> cubes = tt_allImplicates(f, f.vars);
  std::set<std::pair<uint32_t, uint32_t>> inside;
  for (auto c : cubes) inside.insert({c.care, c.value});
  std::vector<MinCube> out;
  for (auto c : cubes) {
    if (__builtin_popcount(c.care) > width || !tt_holdsOff(f, c)) continue;
    bool prime = true;
    for (int j = 0; j < f.vars; ++j)
      if (c.care >> j & 1) prime &= !inside.count({c.care & ~(1u << j), c.value & ~(1u << j)});
    if (prime) out.push_back(c);
  }
  return out;
}

std::set<std::pair<uint32_t, uint32_t>> tt_asSet(const std::vector<MinCube> &v) {
  std::set<std::pair<uint32_t, uint32_t>> s;
  for (auto c : v) s.insert({c.care, c.value});
  return s;
}

std::vector<MinCube> tt_primesOf(const MinFunction &f, int width, int threads) {
  std::vector<uint64_t> zero(f.on.size()), off(f.on.size());
  const uint64_t last = f.vars >= 6 ? ~uint64_t{0} : (uint64_t{1} << (1u << f.vars)) - 1;
  for (size_t i = 0; i < zero.size(); ++i) {
    zero[i] = ~f.on[i] & (i + 1 == zero.size() ? last : ~uint64_t{0});
    off[i] = zero[i] & ~f.dc[i];
  }
  return tt_minPrimes(f.vars, zero, off, width, threads);
}

TEST(MinPrimes, AgreeWithBruteForceOnRandomFunctions) {
  std::mt19937 rng(7);
  for (int vars = 1; vars <= 7; ++vars)
    for (int trial = 0; trial < 12; ++trial) {
      const MinFunction f = tt_random(vars, rng, trial % 4);
      const int width = 1 + trial % vars;
      const auto want = tt_asSet(tt_brutePrimes(f, width));
      EXPECT_EQ(tt_asSet(tt_primesOf(f, width, 1 + trial % 3)), want)
          << vars << " variables, width " << width << ", trial " << trial;
    }
}

// The fewest clauses, then literals, over every set of implicates of at most
// `width` literals: an exhaustive search by growing count.
std::pair<int, int64_t> tt_bruteMinimum(const MinFunction &f, int width) {
  const std::vector<MinCube> cubes = tt_allImplicates(f, width);
  std::vector<uint32_t> offRows;
  for (uint32_t r = 0; r < (1u << f.vars); ++r)
    if (!tt_bit(f.on, r) && !tt_bit(f.dc, r)) offRows.push_back(r);
  std::vector<uint64_t> covers(cubes.size(), 0);
  for (size_t k = 0; k < cubes.size(); ++k)
    for (size_t i = 0; i < offRows.size(); ++i)
      if ((offRows[i] & cubes[k].care) == cubes[k].value) covers[k] |= uint64_t{1} << i;
  const uint64_t full = offRows.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << offRows.size()) - 1;
  for (size_t count = 0; count <= offRows.size(); ++count) {
    int64_t bestLits = -1;
    std::vector<size_t> pick(count);
    // Combinations of `count` cubes in increasing order.
    std::function<void(size_t, size_t, uint64_t, int64_t)> go = [&](size_t at, size_t from,
                                                                     uint64_t got, int64_t lits) {
      if (at == count) {
        if (got == full && (bestLits < 0 || lits < bestLits)) bestLits = lits;
        return;
      }
      for (size_t k = from; k < cubes.size(); ++k)
        go(at + 1, k + 1, got | covers[k], lits + tt_cubeLiterals(cubes[k]));
    };
    go(0, 0, 0, 0);
    if (bestLits >= 0) return {static_cast<int>(count), bestLits};
  }
  return {-1, -1};
}

TEST(MinMinimize, MatchesExhaustiveSearchWithWidthsAndDontCares) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 60; ++trial) {
    const int vars = 2 + trial % 2;
    const MinFunction f = tt_random(vars, rng, trial % 3);
    const int width = 1 + trial % vars;
    MinOptions o;
    o.width = width;
    const MinResult res = tt_minimize(f, o);
    const auto want = tt_bruteMinimum(f, width);
    if (want.first < 0) {
      EXPECT_EQ(res.status, MinStatus::none) << trial;
      continue;
    }
    ASSERT_EQ(res.status, MinStatus::optimal) << trial;
    EXPECT_EQ(res.clauses, want.first) << trial;
    EXPECT_EQ(res.literals, want.second) << trial;
    EXPECT_EQ(res.lowerBound, res.clauses);
    for (const auto &c : res.formula) EXPECT_LE(static_cast<int>(c.size()), width);
    tt_expectEquals(f, res, false);
  }
}

TEST(MinMinimize, FourVariableDistribution) {
  std::vector<int> counts(17, 0);
  MinOptions o;
  o.threads = 1;
  for (uint32_t t = 0; t < 65536; ++t) {
    MinFunction f = tt_blank(4);
    f.on[0] = t;
    const MinResult res = tt_minimize(f, o);
    ASSERT_EQ(res.status, MinStatus::optimal);
    ++counts[res.clauses];
  }
  const std::vector<int> want = {1, 81, 1804, 13472, 28904, 17032, 3704, 512, 26};
  EXPECT_EQ(std::vector<int>(counts.begin(), counts.begin() + 9), want);
}

TEST(MinMinimize, KnownMinima) {
  struct Case {
    const char *name;
    MinFunction f;
    int width;
    MinStatus status;
    int clauses;
    int64_t literals;
  };
  auto parity = [](int n) {
    return tt_from(n, [](uint32_t r) { return __builtin_popcount(r) % 2 == 1; });
  };
  const MinFunction maj7 = tt_from(7, [](uint32_t r) { return __builtin_popcount(r) >= 4; });
  const Case cases[] = {
      {"parity 1", parity(1), 0, MinStatus::optimal, 1, 1},
      {"parity 3", parity(3), 0, MinStatus::optimal, 4, 12},
      {"parity 6", parity(6), 0, MinStatus::optimal, 32, 192},
      {"parity 8", parity(8), 0, MinStatus::optimal, 128, 1024},
      {"parity 4 within 3", parity(4), 3, MinStatus::none, 0, 0},
      {"majority 7", maj7, 0, MinStatus::optimal, 35, 140},
      {"constant false", tt_from(5, [](uint32_t) { return false; }), 0, MinStatus::optimal, 1, 0},
      {"constant true", tt_from(5, [](uint32_t) { return true; }), 1, MinStatus::optimal, 0, 0},
      {"x3", tt_from(6, [](uint32_t r) { return (r >> 3 & 1) == 1; }), 1, MinStatus::optimal, 1, 1},
  };
  for (const Case &c : cases) {
    MinOptions o;
    o.width = c.width;
    const MinResult res = tt_minimize(c.f, o);
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.clauses, c.clauses) << c.name;
    EXPECT_EQ(res.literals, c.literals) << c.name;
    EXPECT_EQ(res.clauses, static_cast<int>(res.formula.size())) << c.name;
    if (c.status != MinStatus::none) tt_expectEquals(c.f, res, false);
  }
}

TEST(MinMinimize, DnfIsTheDualOfTheComplementsCnf) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 20; ++trial) {
    const MinFunction f = tt_random(4 + trial % 3, rng, trial % 3);
    MinFunction g = f;
    for (uint32_t r = 0; r < (1u << f.vars); ++r) {
      const uint64_t m = uint64_t{1} << (r % 64);
      if (!tt_bit(f.dc, r)) g.on[r / 64] ^= m;
    }
    MinOptions cnf, dnf;
    dnf.dnf = true;
    const MinResult a = tt_minimize(f, dnf), b = tt_minimize(g, cnf);
    EXPECT_EQ(a.clauses, b.clauses);
    EXPECT_EQ(a.literals, b.literals);
    tt_expectEquals(f, a, true);
  }
}

// The covering problem of a function's cared false rows by its primes;
// false when some row has no prime within the width.
bool tt_problemOf(const MinFunction &f, int width, CoverProblem &p) {
  const auto primes = tt_primesOf(f, width, 2);
  std::vector<int> rowOf(1u << f.vars, -1);
  p = CoverProblem{};
  for (uint32_t r = 0; r < (1u << f.vars); ++r)
    if (!tt_bit(f.on, r) && !tt_bit(f.dc, r)) rowOf[r] = p.rows++;
  for (auto c : primes) {
    std::vector<int> rows;
    for (uint32_t r = 0; r < (1u << f.vars); ++r)
      if ((r & c.care) == c.value && rowOf[r] >= 0) rows.push_back(rowOf[r]);
    p.cols.push_back(rows);
    p.cost.push_back(tt_cubeLiterals(c));
  }
  std::vector<char> reached(p.rows, 0);
  for (auto &rows : p.cols)
    for (int r : rows) reached[r] = 1;
  return std::count(reached.begin(), reached.end(), 0) == 0;
}

// Columns and literals of a cover; columns 0 when it leaves a row open.
std::pair<size_t, int64_t> tt_coverCost(const CoverProblem &p, const std::vector<int> &cover) {
  int64_t lits = 0;
  std::vector<int> times(p.rows, 0);
  for (int c : cover) {
    lits += p.cost[c];
    for (int q : p.cols[c]) ++times[q];
  }
  if (std::count(times.begin(), times.end(), 0)) return {0, 0};
  return {cover.size(), lits};
}

// Our own search and the solver on the same reduced problems.
TEST(MinCover, EverySearchFindsTheSameMinimum) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 24; ++trial) {
    const MinFunction f = tt_random(5 + trial % 3, rng, trial % 2);
    const int width = trial % 3 == 0 ? 3 : 0;
    CoverProblem p;
    if (!tt_problemOf(f, width ? width : f.vars, p)) continue;
    std::vector<std::pair<size_t, int64_t>> got;
    for (auto engine : {CoverLimits::Engine::branch, CoverLimits::Engine::solver}) {
      CoverLimits l;
      l.engine = engine;
      const CoverResult r = tt_coverSolve(p, l);
      EXPECT_TRUE(r.optimal);
      got.push_back(tt_coverCost(p, r.chosen));
      // The unreduced problem straight to the solver, as the baseline does.
      if (engine == CoverLimits::Engine::solver) {
        const CoverResult raw = tt_solveCover(p, {}, l);
        EXPECT_TRUE(raw.optimal);
        got.push_back(tt_coverCost(p, raw.chosen));
        // Handed the minimum itself, and the minimum with one column more:
        // the solver keeps the one and finds a cover one column smaller
        // than the other, the cutoffs sitting just above the counts sought.
        std::vector<int> more = raw.chosen;
        for (int c = 0; c < static_cast<int>(p.cols.size()) && more.size() == raw.chosen.size(); ++c)
          if (std::find(more.begin(), more.end(), c) == more.end()) more.push_back(c);
        for (const auto &start : {raw.chosen, more}) {
          const CoverResult r = tt_solveCover(p, start, l);
          EXPECT_TRUE(r.optimal);
          got.push_back(tt_coverCost(p, r.chosen));
        }
      }
    }
    EXPECT_NE(got[0].first, 0u);
    for (auto &g : got) EXPECT_EQ(g, got[0]) << trial;
  }
}

// The local search, the bounds and the path large problems take, held to
// the exact minimum of problems small enough to have one.
TEST(MinCover, HeuristicsAndBoundsStayOnTheirSideOfTheMinimum) {
  std::mt19937 rng(13);
  for (int trial = 0; trial < 8; ++trial) {
    const MinFunction f = tt_random(7 + trial % 2, rng, trial % 2);
    CoverProblem p;
    ASSERT_TRUE(tt_problemOf(f, f.vars, p));
    const auto best = tt_coverCost(p, tt_coverSolve(p, CoverLimits{}).chosen);
    const std::vector<int> greedy = tt_coverGreedy(p);
    const auto g = tt_coverCost(p, greedy);
    for (int threads : {1, 3}) {
      CoverLimits l;
      l.threads = threads;
      const auto walked = tt_coverCost(p, tt_coverImprove(p, greedy, l, 300));
      ASSERT_NE(walked.first, 0u) << trial;
      EXPECT_LE(walked, g) << trial;
      EXPECT_GE(walked, best) << trial;
    }
    EXPECT_LE(tt_coverDisjointBound(p), static_cast<int>(best.first));
    for (int rows : {10, p.rows}) {
      const int b = tt_coverSubsetBound(p, rows, CoverLimits{});
      EXPECT_LE(b, static_cast<int>(best.first)) << trial;
      if (rows == p.rows) {
        EXPECT_EQ(b, static_cast<int>(best.first)) << trial;
      }
    }
    // With a deadline and every problem taken as large.
    CoverLimits large;
    large.largeEntries = 0;
    large.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    const CoverResult r = tt_coverSolve(p, large);
    const auto got = tt_coverCost(p, r.chosen);
    ASSERT_NE(got.first, 0u);
    EXPECT_GE(got, best);
    EXPECT_LE(r.lowerBound, static_cast<int>(best.first));
  }
}

// Where the greedy stops some columns above the minimum, the local search
// gets down to it: the characteristic functions of two 4-bit S-boxes (true
// on the rows x | S(x) << 4), whose minima the exact search proves; and a
// problem one column covers whole, which the search must not lose.
TEST(MinCover, LocalSearchReachesMinimaTheGreedyMisses) {
  auto sbox = [](const char *hex) {
    return tt_from(8, [hex](uint32_t r) {
      const uint32_t x = r & 15, y = r >> 4;
      const char d = hex[x];
      return y == static_cast<uint32_t>(d <= '9' ? d - '0' : d - 'A' + 10);
    });
  };
  struct Case {
    const char *name;
    MinFunction f;
    size_t minimum;
  };
  const Case cases[] = {
      {"present", sbox("C56B90AD3EF84712"), 22},
      {"prince", sbox("BF32AC916780E5D4"), 20},
      {"one clause", tt_from(6, [](uint32_t r) { return (r & 5) != 0; }), 1},
  };
  for (const Case &c : cases) {
    CoverProblem p;
    ASSERT_TRUE(tt_problemOf(c.f, c.f.vars, p)) << c.name;
    std::vector<int> start = tt_coverGreedy(p);
    // From the worst start there is: every column.
    if (c.minimum == 1)
      for (int k = 0; k < static_cast<int>(p.cols.size()); ++k) start.push_back(k);
    std::sort(start.begin(), start.end());
    start.erase(std::unique(start.begin(), start.end()), start.end());
    if (c.minimum > 1) {
      EXPECT_GT(start.size(), c.minimum + 1) << c.name;
    }
    for (int threads : {1, 3}) {
      CoverLimits l;
      l.threads = threads;
      const auto got = tt_coverCost(p, tt_coverImprove(p, start, l, 5000));
      EXPECT_EQ(got.first, c.minimum) << c.name << " on " << threads;
    }
  }
}

TEST(MinMinimize, StopGivesACheckedCoverAndABound) {
  std::mt19937 rng(9);
  const MinFunction f = tt_random(9, rng, 0);
  const std::atomic<bool> stop{true};
  MinOptions o;
  o.stop = &stop;
  const MinResult res = tt_minimize(f, o);
  ASSERT_NE(res.status, MinStatus::none);
  EXPECT_LE(res.lowerBound, res.clauses);
  EXPECT_GT(res.clauses, 0);
  tt_expectEquals(f, res, false);
  MinOptions full;
  const MinResult best = tt_minimize(f, full);
  EXPECT_EQ(best.status, MinStatus::optimal);
  EXPECT_LE(best.clauses, res.clauses);
  EXPECT_GE(best.clauses, res.lowerBound);
}

// Stopped inside CBC (on entering it, or at one of its reports from the
// tree), the solver hands back a bound no higher than the minimum and
// only a cover that covers: after the stop its relaxations are cut short,
// and the bound CBC itself ends with then is no bound.
TEST(MinSolver, AStopInsideCbcKeepsItsBoundAndCoverSound) {
  const MinFunction f = tt_from(8, [](uint32_t r) {
    const char *hex = "C56B90AD3EF84712";  // PRESENT's S-box
    const char d = hex[r & 15];
    return r >> 4 == static_cast<uint32_t>(d <= '9' ? d - '0' : d - 'A' + 10);
  });
  CoverProblem p;
  ASSERT_TRUE(tt_problemOf(f, 8, p));
  IpRequest count;
  count.obj.assign(p.cols.size(), 1.0);
  count.cover = static_cast<int>(tt_coverGreedy(p).size());
  // One thread: CBC's threaded tree leaves node records unfreed on this
  // problem, stopped or not, and LeakSanitizer would count them as ours.
  CoverLimits whole;
  whole.threads = 1;
  const IpResult all = tt_solveIp(p, count, whole);
  ASSERT_TRUE(all.finished && all.found);
  const double minimum = static_cast<double>(all.chosen.size());
  for (int at : {0, 1, 3}) {
    std::atomic<bool> stop{false};
    int reports = 0;
    bool entered = false, left = false;
    CoverLimits l;
    l.threads = 1;
    l.stop = &stop;
    l.phase = [&](const char *solver) {
      (solver ? entered : left) = true;
      if (solver && at == 0) stop = true;
    };
    l.progress = [&](int lowerBound, int clauses) {
      EXPECT_LE(lowerBound, clauses);
      if (++reports == at) stop = true;
    };
    const IpResult got = tt_solveIp(p, count, l);
    const std::string name = "stopped at report " + std::to_string(at);
    EXPECT_TRUE(entered && left) << name;
    EXPECT_LE(got.bound, minimum + 1e-6) << name;
    if (stop) {
      EXPECT_FALSE(got.finished) << name;
    }
    if (got.found) {
      EXPECT_GT(tt_coverCost(p, got.chosen).first, 0u) << name;
      EXPECT_GE(static_cast<double>(got.chosen.size()), minimum) << name;
    }
  }
}

TEST(MinCheck, CatchesWrongFormulas) {
  // x0 & (x1 | x2) on three variables, and a don't-care on row 0.
  MinFunction f = tt_from(3, [](uint32_t r) { return (r & 1) && (r & 6); });
  f.dc[0] |= 1;
  const std::vector<MinClause> right = {{1}, {2, 3}};
  EXPECT_TRUE(tt_minCheck(f, right, false));
  const std::vector<std::vector<MinClause>> wrong = {
      {{1}},              // a clause missing
      {{1}, {2, -3}},     // a literal negated
      {{1}, {2}},         // a literal dropped
      {{1}, {2, 3}, {4}}, // a variable the function does not have
      {{1}, {2, 3}, {0}}, // no variable at all
      {{1}, {2, 3}, {}},  // the empty clause: false everywhere
  };
  for (const auto &w : wrong) EXPECT_FALSE(tt_minCheck(f, w, false));
  // The same formula read as a DNF is another function.
  EXPECT_FALSE(tt_minCheck(f, right, true));
  EXPECT_TRUE(tt_minCheck(f, {{1, 2}, {1, 3}}, true));
  // A don't-care row may take either value.
  EXPECT_TRUE(tt_minCheck(f, {{1}, {2, 3}, {-1, 2, 3}}, false));
}

TEST(MinMinimize, RefusesMalformedFunctions) {
  MinFunction f = tt_blank(3);
  f.on[0] = 1;
  f.dc[0] = 1;
  EXPECT_THROW(tt_minimize(f, {}), std::invalid_argument);
  MinFunction beyond = tt_blank(3);
  beyond.on[0] = 0x100;
  EXPECT_THROW(tt_minimize(beyond, {}), std::invalid_argument);
  MinFunction shortOne = tt_blank(7);
  shortOne.on.pop_back();
  EXPECT_THROW(tt_minimize(shortOne, {}), std::invalid_argument);
  for (int vars : {0, 17}) {
    MinFunction bad;
    bad.vars = vars;
    EXPECT_THROW(tt_minimize(bad, {}), std::invalid_argument);
  }
}

}  // namespace

// tt_minimize: the function checked, its prime implicates as the columns of
// a covering problem over its cared false rows, the cover solved and the
// answer checked before it is returned.
#include "min/cover.h"
#include "min/min.h"
#include "min/primes.h"

#include <omp.h>

#include <algorithm>
#include <stdexcept>

namespace {

using Bits = std::vector<uint64_t>;

size_t tt_minWords(int vars) { return ((size_t{1} << vars) + 63) / 64; }

// The rows of a function of `vars` variables, as a mask over the last word.
uint64_t tt_lastWordMask(int vars) {
  return vars >= 6 ? ~uint64_t{0} : (uint64_t{1} << (1u << vars)) - 1;
}

void tt_minValidate(const MinFunction &f) {
  if (f.vars < 1 || f.vars > kMinMaxVars)
    throw std::invalid_argument("the number of variables must be 1 to 16");
  const size_t words = tt_minWords(f.vars);
  if (f.on.size() != words || f.dc.size() != words)
    throw std::invalid_argument("the truth table has the wrong length for its variables");
  const uint64_t last = tt_lastWordMask(f.vars);
  if ((f.on.back() | f.dc.back()) & ~last)
    throw std::invalid_argument("the truth table has rows beyond its variables");
  for (size_t i = 0; i < words; ++i)
    if (f.on[i] & f.dc[i])
      throw std::invalid_argument("the on-set and the don't-care set overlap");
}

// The literals of the clause that is false exactly on the cube.
MinClause tt_cubeClause(const MinCube &c, int vars) {
  MinClause clause;
  for (int j = 0; j < vars; ++j)
    if (c.care >> j & 1) clause.push_back((c.value >> j & 1) ? -(j + 1) : (j + 1));
  return clause;
}

int tt_threads(const MinOptions &o) { return o.threads > 0 ? o.threads : omp_get_max_threads(); }

// The minimum CNF of a valid function, in place.
void tt_minimizeCnf(const MinFunction &f, const MinOptions &options, MinResult &res) {
  const size_t words = tt_minWords(f.vars);
  const uint64_t last = tt_lastWordMask(f.vars);
  Bits zero(words), off(words);
  bool anyOff = false;
  for (size_t i = 0; i < words; ++i) {
    const uint64_t rows = i + 1 == words ? last : ~uint64_t{0};
    zero[i] = ~f.on[i] & rows;
    off[i] = zero[i] & ~f.dc[i];
    anyOff |= off[i] != 0;
  }
  if (!anyOff) {
    res.status = MinStatus::optimal;
    return;
  }
  const int width = options.width > 0 ? std::min(options.width, f.vars) : f.vars;
  const int threads = tt_threads(options);
  // Below ten variables the primes take less time than waking the threads.
  const int primeThreads = f.vars >= 10 ? threads : 1;
  const std::vector<MinCube> primes = tt_minPrimes(f.vars, zero, off, width, primeThreads);

  // Rows of the problem are the cared false rows, numbered in order.
  std::vector<int> rowOf(size_t{1} << f.vars, -1);
  CoverProblem p;
  for (size_t i = 0; i < words; ++i)
    for (uint64_t w = off[i]; w; w &= w - 1) rowOf[i * 64 + __builtin_ctzll(w)] = p.rows++;
  p.cols.resize(primes.size());
  p.cost.resize(primes.size());
  std::vector<char> reached(p.rows, 0);
#pragma omp parallel for schedule(dynamic, 64) num_threads(primeThreads)
  for (size_t k = 0; k < primes.size(); ++k) {
    const MinCube c = primes[k];
    const uint32_t free = ~c.care & ((1u << f.vars) - 1);
    auto &rows = p.cols[k];
    // Every subset of the free variables over the cube's value, ascending.
    uint32_t sub = 0;
    do {
      const int r = rowOf[c.value | sub];
      if (r >= 0) rows.push_back(r);
      sub = (sub - free) & free;
    } while (sub != 0);
    p.cost[k] = tt_cubeLiterals(c);
  }
  for (const auto &rows : p.cols)
    for (int r : rows) reached[r] = 1;
  if (std::find(reached.begin(), reached.end(), 0) != reached.end()) {
    res.status = MinStatus::none;
    return;
  }

  CoverLimits limits;
  if (options.timeLimit > 0)
    limits.deadline = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(options.timeLimit));
  limits.stop = options.stop;
  limits.threads = threads;
  limits.progress = options.progress;
  limits.phase = options.phase;
  const CoverResult cover = tt_coverSolve(p, limits);

  for (int c : cover.chosen) res.formula.push_back(tt_cubeClause(primes[c], f.vars));
  res.status = cover.optimal ? MinStatus::optimal : MinStatus::feasible;
  res.lowerBound = cover.lowerBound;
}

// Shorter clauses first, then by variables and signs, so that the same
// function always reads the same.
bool tt_clauseBefore(const MinClause &a, const MinClause &b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    const int ka = 2 * std::abs(a[i]) + (a[i] < 0), kb = 2 * std::abs(b[i]) + (b[i] < 0);
    if (ka != kb) return ka < kb;
  }
  return false;
}

}  // namespace

MinResult tt_minimize(const MinFunction &f, const MinOptions &options) {
  const auto begin = std::chrono::steady_clock::now();
  tt_minValidate(f);
  MinResult res;
  if (options.dnf) {
    // f's terms are the negated clauses of not-f's CNF.
    MinFunction g = f;
    const uint64_t last = tt_lastWordMask(f.vars);
    for (size_t i = 0; i < g.on.size(); ++i) {
      const uint64_t rows = i + 1 == g.on.size() ? last : ~uint64_t{0};
      g.on[i] = ~f.on[i] & ~f.dc[i] & rows;
    }
    tt_minimizeCnf(g, options, res);
    for (auto &term : res.formula)
      for (int &lit : term) lit = -lit;
  } else {
    tt_minimizeCnf(f, options, res);
  }
  std::sort(res.formula.begin(), res.formula.end(), tt_clauseBefore);
  res.clauses = static_cast<int>(res.formula.size());
  res.literals = 0;
  for (const auto &c : res.formula) res.literals += static_cast<int64_t>(c.size());
  if (res.status == MinStatus::optimal) res.lowerBound = res.clauses;
  if (res.status != MinStatus::none && !tt_minCheck(f, res.formula, options.dnf))
    throw std::logic_error("the minimum found does not equal the function");
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return res;
}

bool tt_minCheck(const MinFunction &f, const std::vector<MinClause> &formula, bool dnf) {
  if (f.vars < 1 || f.vars > kMinMaxVars) return false;
  const size_t words = tt_minWords(f.vars);
  if (f.on.size() != words || f.dc.size() != words) return false;
  // Each clause (term) as the rows where it is false (true): its positive
  // literals' variables all 0 and its negative ones all 1.
  struct Cube {
    uint32_t pos = 0, neg = 0;
  };
  std::vector<Cube> cubes;
  for (const auto &c : formula) {
    Cube q;
    for (int lit : c) {
      if (lit == 0 || std::abs(lit) > f.vars) return false;
      (lit > 0 ? q.pos : q.neg) |= 1u << (std::abs(lit) - 1);
    }
    if (dnf) std::swap(q.pos, q.neg);
    // A clause with a variable both ways is never false (a term never true).
    if (q.pos & q.neg) continue;
    cubes.push_back(q);
  }
  const uint32_t rows = 1u << f.vars;
  for (uint32_t r = 0; r < rows; ++r) {
    const bool dc = f.dc[r / 64] >> (r % 64) & 1;
    if (dc) continue;
    bool hit = false;
    for (const Cube &q : cubes)
      if ((r & q.pos) == 0 && (r & q.neg) == q.neg) {
        hit = true;
        break;
      }
    // A CNF is false where some clause is; a DNF true where some term is.
    const bool value = dnf ? hit : !hit;
    const bool want = f.on[r / 64] >> (r % 64) & 1;
    if (value != want) return false;
  }
  return true;
}

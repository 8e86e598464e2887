// The shortest formula for one truth table: the clauses T implies are the
// candidates, each covering some of T's zero rows, and a smallest set of
// them that covers every zero row is found by exhaustive branch and bound.
#include "query/query.h"

#include <algorithm>
#include <cstring>

namespace {

// Candidates as bitsets: at most 242 clauses.
constexpr int kSetWords = (kMaxClauses + 63) / 64;

struct CoverSearch {
  int count = 0;                  // candidates left after dominance
  uint32_t zero[kMaxClauses];     // the zero rows each covers
  uint8_t clause[kMaxClauses];    // its index in the clause set
  uint64_t covers[kMaxRows][kSetWords];  // per row, the candidates covering it
  uint32_t reach[kMaxRows];       // per row, the rows some candidate covers with it
  uint8_t boundOrder[kMaxRows];   // rows with the fewest neighbours first
  int rows = 0;
  uint32_t zeros = 0;                    // every zero row of T
  const SymmetryGroup *group = nullptr;  // for large searches only
  int widest = 1;                 // most zero rows of one candidate
  int best = kMaxRows + 1;
  uint8_t pick[kMaxRows], bestPick[kMaxRows];
  // A first search without symmetries gives up after this many nodes;
  // the second one starts from its best cover. 0: no limit.
  uint32_t nodes = 0, nodeLimit = 0;
  bool gaveUp = false;
};

inline int tt_popcount(uint32_t x) { return __builtin_popcount(x); }

// Rows no candidate covers together need one clause each; so do the rows
// left over by the widest candidate.
int tt_lowerBound(const CoverSearch &s, uint32_t open) {
  int independent = 0;
  uint32_t rest = open;
  for (int i = 0; i < s.rows && rest; ++i) {
    const int r = s.boundOrder[i];
    if (rest >> r & 1) {
      ++independent;
      rest &= ~s.reach[r];
    }
  }
  const int byWidth = (tt_popcount(open) + s.widest - 1) / s.widest;
  return std::max(independent, byWidth);
}

// The group of the set's variables, built once per process.
const SymmetryGroup &tt_groupOf(int vars) {
  static const SymmetryGroup *groups = [] {
    SymmetryGroup *g = new SymmetryGroup[6];
    for (int v = 1; v <= 5; ++v) tt_buildGroup(v, g[v]);
    return g;
  }();
  return groups[vars];
}

// Searches this large are worth a walk of the group at the first nodes.
constexpr int kSymmetricRows = 12;

// Siblings that a symmetry of the node maps onto one another: a symmetry
// that keeps T's zero rows and the open rows maps every cover holding one
// to a cover of the same size holding the other. first[i] becomes the
// first sibling of i's kind. One walk of the group moves all the zero
// sets at once (a few microseconds per candidate).
void tt_symmetricSiblings(const CoverSearch &s, uint32_t open, const int *cand, const int *kept,
                          int k, int *first) {
  for (int i = 0; i < k; ++i) first[i] = i;
  const SymmetryGroup &g = *s.group;
  // Most nodes have no symmetry but the identity: two words tell.
  int last = -1;
  uint32_t zeros = s.zeros, rest = open;
  for (int m = 0; m < g.moves; ++m) {
    zeros = tt_deltaSwap(zeros, g.mask[m], g.shift[m]);
    rest = tt_deltaSwap(rest, g.mask[m], g.shift[m]);
    if (zeros == s.zeros && rest == open) last = m;
  }
  if (last < 0) return;
  uint32_t image[kMaxClauses + 2];
  image[0] = s.zeros;
  image[1] = open;
  for (int i = 0; i < k; ++i) image[i + 2] = s.zero[cand[kept[i]]];
  int classes = k;
  for (int m = 0; m <= last && classes > 1; ++m) {
    for (int i = 0; i < k + 2; ++i) image[i] = tt_deltaSwap(image[i], g.mask[m], g.shift[m]);
    if (image[0] != s.zeros || image[1] != open) continue;
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < k; ++j)
        if (i != j && image[i + 2] == s.zero[cand[kept[j]]]) {
          int a = i, b = j;
          while (first[a] != a) a = first[a];
          while (first[b] != b) b = first[b];
          if (a != b) {
            first[std::max(a, b)] = std::min(a, b);
            --classes;
          }
          break;
        }
  }
  for (int i = 0; i < k; ++i) {
    int a = i;
    while (first[a] != a) a = first[a];
    first[i] = a;
  }
}

// Branches on the open row with the fewest candidates not yet excluded.
// A candidate tried at a node is excluded in its later branches: every
// cover holding it has been searched. Among the candidates of the row, one
// whose open rows another one's include is left out. Where nothing is
// excluded yet (the first path down), a sibling that a symmetry maps to
// one already tried is passed over and excluded with it.
void tt_search(CoverSearch &s, uint32_t open, int depth, const uint64_t *excludedIn) {
  if (s.nodeLimit && ++s.nodes > s.nodeLimit) {
    s.gaveUp = true;
    return;
  }
  if (open == 0) {
    if (depth < s.best) {
      s.best = depth;
      memcpy(s.bestPick, s.pick, static_cast<size_t>(depth));
    }
    return;
  }
  if (depth + tt_lowerBound(s, open) >= s.best) return;

  int row = -1, fewest = kMaxClauses + 1;
  for (uint32_t rest = open; rest; rest &= rest - 1) {
    const int r = __builtin_ctz(rest);
    int n = 0;
    for (int w = 0; w < kSetWords; ++w) n += __builtin_popcountll(s.covers[r][w] & ~excludedIn[w]);
    if (n < fewest) {
      fewest = n;
      row = r;
      if (n <= 1) break;
    }
  }
  if (fewest == 0) return;

  int cand[kMaxClauses];
  uint32_t gain[kMaxClauses];
  int n = 0;
  for (int w = 0; w < kSetWords; ++w)
    for (uint64_t bits = s.covers[row][w] & ~excludedIn[w]; bits; bits &= bits - 1) {
      const int c = w * 64 + __builtin_ctzll(bits);
      cand[n] = c;
      gain[n] = s.zero[c] & open;
      ++n;
    }
  // Widest first (an insertion sort: a handful of candidates, and equal
  // ones keep their order); a candidate whose gain lies within a kept
  // one's goes.
  int order[kMaxClauses], width[kMaxClauses];
  for (int i = 0; i < n; ++i) {
    const int w = tt_popcount(gain[i]);
    int j = i;
    for (; j > 0 && width[j - 1] < w; --j) {
      order[j] = order[j - 1];
      width[j] = width[j - 1];
    }
    order[j] = i;
    width[j] = w;
  }
  int kept[kMaxClauses], k = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t g = gain[order[i]];
    bool dominated = false;
    for (int j = 0; j < k && !dominated; ++j) dominated = (g & ~gain[kept[j]]) == 0;
    if (!dominated) kept[k++] = order[i];
  }

  int first[kMaxClauses];
  bool symmetric = false;
  if (s.group && tt_popcount(open) >= kSymmetricRows) {
    uint64_t any = 0;
    for (int w = 0; w < kSetWords; ++w) any |= excludedIn[w];
    symmetric = any == 0;
  }
  if (symmetric) tt_symmetricSiblings(s, open, cand, kept, k, first);

  uint64_t excluded[kSetWords];
  memcpy(excluded, excludedIn, sizeof excluded);
  for (int i = 0; i < k; ++i) {
    if (symmetric && first[i] != i) continue;
    const int c = cand[kept[i]];
    s.pick[depth] = static_cast<uint8_t>(c);
    tt_search(s, open & ~s.zero[c], depth + 1, excluded);
    if (s.best <= depth + 1 || s.gaveUp) return;  // nothing shorter below this node
    for (int j = i; j < k; ++j)
      if (j == i || (symmetric && first[j] == i)) {
        const int e = cand[kept[j]];
        excluded[e >> 6] |= uint64_t{1} << (e & 63);
      }
  }
}

}  // namespace

Formula tt_minimalFormula(const QuerySet &qs, uint32_t T, uint32_t plainNodes) {
  Formula f;
  const uint32_t domain = qs.domain;
  const uint32_t open = domain & ~T;
  if (open == 0) {
    f.clauses = 0;
    return f;
  }
  CoverSearch s;
  // Candidates: clauses whose zero rows are all zero rows of T; widest
  // first, so that a clause whose rows another one's include is dropped.
  struct Cand {
    uint32_t zero;
    uint8_t clause;
  };
  Cand all[kMaxClauses];
  int n = 0;
  uint32_t reachable = 0;
  for (int i = 0; i < qs.set->count; ++i) {
    const uint32_t zero = domain & ~qs.set->mask[i];
    if ((zero & ~open) == 0) {
      all[n++] = {zero, static_cast<uint8_t>(i)};
      reachable |= zero;
    }
  }
  if (reachable != open) return f;  // a zero row no clause may cover
  std::stable_sort(all, all + n, [](const Cand &a, const Cand &b) {
    return tt_popcount(a.zero) > tt_popcount(b.zero);
  });
  for (int i = 0; i < n; ++i) {
    bool dominated = false;
    for (int j = 0; j < s.count && !dominated; ++j) dominated = (all[i].zero & ~s.zero[j]) == 0;
    if (dominated) continue;
    s.zero[s.count] = all[i].zero;
    s.clause[s.count] = all[i].clause;
    ++s.count;
  }
  s.widest = tt_popcount(s.zero[0]);

  memset(s.covers, 0, sizeof s.covers);
  memset(s.reach, 0, sizeof s.reach);
  int rowList[kMaxRows];
  for (uint32_t rest = open; rest; rest &= rest - 1) {
    const int r = __builtin_ctz(rest);
    rowList[s.rows++] = r;
    for (int c = 0; c < s.count; ++c)
      if (s.zero[c] >> r & 1) {
        s.covers[r][c >> 6] |= uint64_t{1} << (c & 63);
        s.reach[r] |= s.zero[c];
      }
  }
  std::stable_sort(rowList, rowList + s.rows,
                   [&](int a, int b) { return tt_popcount(s.reach[a]) < tt_popcount(s.reach[b]); });
  for (int i = 0; i < s.rows; ++i) s.boundOrder[i] = static_cast<uint8_t>(rowList[i]);

  s.zeros = open;
  const uint64_t none[kSetWords] = {};
  // Most searches end within a few hundred nodes; the others are worth
  // the symmetries, which cost a walk of the group at the first nodes.
  if (s.rows >= kSymmetricRows && qs.vars >= 3) s.nodeLimit = plainNodes;
  tt_search(s, open, 0, none);
  if (s.gaveUp) {
    s.gaveUp = false;
    s.nodeLimit = 0;
    s.group = &tt_groupOf(qs.vars);
    tt_search(s, open, 0, none);
  }

  f.clauses = s.best;
  for (int i = 0; i < s.best; ++i) f.clause[i] = s.clause[s.bestPick[i]];
  std::sort(f.clause, f.clause + f.clauses);
  return f;
}

uint32_t tt_formulaTruthTable(const QuerySet &qs, const Formula &f) {
  uint32_t T = qs.domain;
  for (int i = 0; i < f.clauses; ++i) T &= qs.set->mask[f.clause[i]];
  return T;
}

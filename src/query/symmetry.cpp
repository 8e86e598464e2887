// The group of permutations and negations of the variables, acting on
// truth tables by delta swaps: negating xj swaps the blocks of rows with
// xj = 0 and xj = 1; exchanging xi and xi+1 swaps the rows with xi = 1,
// xi+1 = 0 and those with xi = 0, xi+1 = 1.
#include "query/query.h"

#include <algorithm>
#include <array>
#include <map>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kVarMask[5] = {0xAAAAAAAAu, 0xCCCCCCCCu, 0xF0F0F0F0u, 0xFF00FF00u,
                                  0xFFFF0000u};

void tt_negation(int j, uint32_t &mask, uint8_t &shift) {
  mask = ~kVarMask[j];
  shift = static_cast<uint8_t>(1u << j);
}

void tt_transposition(int i, uint32_t &mask, uint8_t &shift) {
  mask = kVarMask[i] & ~kVarMask[i + 1];
  shift = static_cast<uint8_t>(1u << i);
}

}  // namespace

// Within each permutation the 2^vars negations follow a Gray code; then
// one adjacent transposition (Steinhaus-Johnson-Trotter) leads to the
// next permutation. A negation conjugated by a permutation is a negation,
// so every walk through the negations covers a new coset of them.
void tt_buildGroup(int vars, SymmetryGroup &g) {
  g.vars = vars;
  g.moves = 0;
  int perm[5], dir[5];
  for (int i = 0; i < vars; ++i) {
    perm[i] = i;
    dir[i] = -1;
  }
  for (;;) {
    for (unsigned c = 1; c < (1u << vars); ++c) tt_negation(__builtin_ctz(c), g.mask[g.moves], g.shift[g.moves]), ++g.moves;
    // The largest mobile element: its neighbour in its direction is smaller.
    int at = -1;
    for (int i = 0; i < vars; ++i) {
      const int to = i + dir[i];
      if (to >= 0 && to < vars && perm[to] < perm[i] && (at < 0 || perm[i] > perm[at])) at = i;
    }
    if (at < 0) break;
    const int to = at + dir[at];
    const int moved = perm[at];
    tt_transposition(at < to ? at : to, g.mask[g.moves], g.shift[g.moves]);
    ++g.moves;
    std::swap(perm[at], perm[to]);
    std::swap(dir[at], dir[to]);
    for (int i = 0; i < vars; ++i)
      if (perm[i] > moved) dir[i] = -dir[i];
  }
  g.order = g.moves + 1;
  g.generators = 0;
  for (int j = 0; j < vars; ++j, ++g.generators) tt_negation(j, g.genMask[g.generators], g.genShift[g.generators]);
  for (int i = 0; i + 1 < vars; ++i, ++g.generators)
    tt_transposition(i, g.genMask[g.generators], g.genShift[g.generators]);
}

// Most truth tables have a smaller image under one generator; the others
// walk the whole group until one turns up.
bool tt_isOrbitMin(const SymmetryGroup &g, uint32_t T) {
  for (int i = 0; i < g.generators; ++i)
    if (tt_deltaSwap(T, g.genMask[i], g.genShift[i]) < T) return false;
  uint32_t image = T;
  for (int i = 0; i < g.moves; ++i) {
    image = tt_deltaSwap(image, g.mask[i], g.shift[i]);
    if (image < T) return false;
  }
  return true;
}

uint32_t tt_orbitMin(const SymmetryGroup &g, uint32_t T) {
  uint32_t least = T, image = T;
  for (int i = 0; i < g.moves; ++i) {
    image = tt_deltaSwap(image, g.mask[i], g.shift[i]);
    if (image < least) least = image;
  }
  return least;
}

// The walk visits every element once: the images equal to T count the
// elements that keep it, the identity (the start) included.
TtClass tt_classOf(const SymmetryGroup &g, uint32_t T) {
  uint32_t least = T, image = T, keep = 1;
  for (int i = 0; i < g.moves; ++i) {
    image = tt_deltaSwap(image, g.mask[i], g.shift[i]);
    if (image < least) least = image;
    keep += image == T;
  }
  return {least, static_cast<uint32_t>(g.order) / keep};
}

// ---------------------------------------------------------------------
// Every class at once.

namespace {

// The group of u <= 4 variables as explicit row permutations, each
// applied to a function of 2^u rows by two byte tables, with every
// function's least image, an element that gives it, and the elements
// that keep each least member.
struct SmallGroup {
  int vars = 0, order = 0;
  std::vector<uint16_t> table;    // element e: table[512e + b] low byte b, [512e + 256 + b] high byte
  std::vector<uint16_t> least;    // per function
  std::vector<uint16_t> toLeast;  // per function: an element e with apply(e, f) = least[f]
  std::vector<uint32_t> stabBegin;  // per function: its keepers in stab[...]; a least member only
  std::vector<uint16_t> stab;

  uint32_t apply(unsigned e, uint32_t f) const {
    const uint16_t *t = &table[512u * e];
    return t[f & 255] | t[256 + (f >> 8)];
  }
  uint32_t keepers(uint32_t f) const { return stabBegin[f + 1] - stabBegin[f]; }
};

void tt_buildSmallGroup(int u, SmallGroup &g) {
  const uint32_t rows = 1u << u, functions = 1u << rows;
  int perm[4] = {0, 1, 2, 3};
  std::vector<std::array<uint8_t, 16>> maps;
  // Identity first: element 0.
  do {
    for (unsigned neg = 0; neg < (1u << u); ++neg) {
      std::array<uint8_t, 16> m{};
      for (uint32_t r = 0; r < rows; ++r) {
        uint32_t to = 0;
        for (int i = 0; i < u; ++i) to |= (((r >> i) & 1u) ^ ((neg >> i) & 1u)) << perm[i];
        m[r] = static_cast<uint8_t>(to);
      }
      maps.push_back(m);
    }
  } while (std::next_permutation(perm, perm + u));
  g.vars = u;
  g.order = static_cast<int>(maps.size());
  g.table.assign(512 * maps.size(), 0);
  std::map<std::array<uint8_t, 16>, uint16_t> index;
  for (size_t e = 0; e < maps.size(); ++e) {
    index[maps[e]] = static_cast<uint16_t>(e);
    for (uint32_t b = 0; b < 256; ++b)
      for (uint32_t r = 0; r < 8; ++r) {
        if (!(b >> r & 1)) continue;
        if (r < rows) g.table[512 * e + b] |= static_cast<uint16_t>(1u << maps[e][r]);
        if (r + 8 < rows) g.table[512 * e + 256 + b] |= static_cast<uint16_t>(1u << maps[e][r + 8]);
      }
  }
  std::vector<uint16_t> inverse(maps.size());
  for (size_t e = 0; e < maps.size(); ++e) {
    std::array<uint8_t, 16> inv{};
    for (uint32_t r = 0; r < rows; ++r) inv[maps[e][r]] = static_cast<uint8_t>(r);
    inverse[e] = index.at(inv);
  }
  g.least.assign(functions, 0);
  g.toLeast.assign(functions, 0);
  g.stabBegin.assign(functions + 1, 0);
  g.stab.clear();
  std::vector<bool> seen(functions, false);
  for (uint32_t f = 0; f < functions; ++f) {
    g.stabBegin[f] = static_cast<uint32_t>(g.stab.size());
    if (seen[f]) continue;
    // The first function of an orbit not yet seen is its least member.
    for (unsigned e = 0; e < maps.size(); ++e) {
      const uint32_t x = g.apply(e, f);
      if (x == f) g.stab.push_back(static_cast<uint16_t>(e));
      if (seen[x]) continue;
      seen[x] = true;
      g.least[x] = static_cast<uint16_t>(f);
      g.toLeast[x] = inverse[e];
    }
  }
  g.stabBegin[functions] = static_cast<uint32_t>(g.stab.size());
}

// Whether T = hi:lo (hi the least of its class under the smaller group)
// is the least of its class, and how many elements keep it. An element of
// the group sends a literal l to the top variable set: the image's upper
// half is h(cofactor at l), its lower half h(cofactor at not l), for h in
// the smaller group. Literals whose cofactor's class lies above hi give no
// smaller image; one below it does; at a tie the images with upper half
// hi are those of the elements keeping hi, applied to the other cofactor.
uint32_t tt_splitKeepers(const SmallGroup &sub, int vars, uint32_t hi, uint32_t lo) {
  const int half = 1 << (vars - 1);
  const uint32_t halfMask = (uint32_t{1} << half) - 1;
  const uint32_t T = hi << half | lo;
  const uint16_t *keep = &sub.stab[sub.stabBegin[hi]];
  const uint32_t keeps = sub.keepers(hi);
  const bool all = keeps == static_cast<uint32_t>(sub.order);
  uint32_t kept = 0;
  for (int j = vars - 1; j >= 0; --j) {
    uint32_t S = T;
    if (j < vars - 1) {
      const uint32_t mask = kVarMask[j] & ~kVarMask[vars - 1] & ((uint32_t{1} << half) - 1);
      S = tt_deltaSwap(T, mask, static_cast<unsigned>(half - (1 << j)));
    }
    const uint32_t cof[2] = {S >> half, S & halfMask};
    for (int c = 0; c < 2; ++c) {
      const uint32_t A = cof[c], B = cof[1 - c];
      const uint32_t m = sub.least[A];
      if (m < hi) return 0;
      if (m > hi) continue;
      const uint32_t b = sub.apply(sub.toLeast[A], B);
      if (all) {
        // Every element keeps hi: the least image of b decides.
        const uint32_t least = sub.least[b];
        if (least < lo) return 0;
        if (least == lo) kept += sub.keepers(lo);
        continue;
      }
      for (uint32_t i = 0; i < keeps; ++i) {
        const uint32_t x = sub.apply(keep[i], b);
        if (x < lo) return 0;
        kept += x == lo;
      }
    }
  }
  return kept;
}

}  // namespace

std::vector<TtClass> tt_classesByWalk(const SymmetryGroup &g) {
  const uint32_t functions = uint32_t{1} << (1u << g.vars);
  std::vector<bool> seen(functions, false);
  std::vector<TtClass> out;
  for (uint32_t T = 0; T < functions; ++T) {
    if (seen[T]) continue;
    uint32_t image = T, keep = 1;
    seen[T] = true;
    for (int i = 0; i < g.moves; ++i) {
      image = tt_deltaSwap(image, g.mask[i], g.shift[i]);
      seen[image] = true;
      keep += image == T;
    }
    out.push_back({T, static_cast<uint32_t>(g.order) / keep});
  }
  return out;
}

std::vector<TtClass> tt_allClasses(int vars, int threads) {
  if (vars < 2) {
    SymmetryGroup g;
    tt_buildGroup(vars, g);
    return tt_classesByWalk(g);
  }
  SmallGroup sub;
  tt_buildSmallGroup(vars - 1, sub);
  const uint32_t order = static_cast<uint32_t>(sub.order) * 2 * static_cast<uint32_t>(vars);
  const uint32_t halves = uint32_t{1} << (1 << (vars - 1));
  // The lower half lo is the cofactor at the top variable's negation: it
  // is no smaller than hi, nor is its class. The cofactors at the next
  // variable set and clear are hi's upper quarter beside lo's upper one
  // and hi's lower quarter beside lo's lower one: a quarter of lo that
  // makes one of them fall into a class below hi rules out every lower
  // half with it, and is passed over before any candidate is tried.
  const int quarter = 1 << (vars - 2);
  const uint32_t quarters = uint32_t{1} << quarter, quarterMask = quarters - 1;
  // Pieces of one upper half and a run of lower halves' upper quarters,
  // each piece's classes in a list of its own.
  constexpr uint32_t kRun = 8;
  std::vector<std::pair<uint32_t, uint32_t>> pieces;
  for (uint32_t hi = 0; hi < halves; ++hi)
    if (sub.least[hi] == hi)
      for (uint32_t up = hi >> quarter; up < quarters; up += kRun) pieces.push_back({hi, up});
  std::vector<std::vector<TtClass>> found(pieces.size());
  bool full = false;
  const int64_t n = static_cast<int64_t>(pieces.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1 && vars == 5)
  for (int64_t p = 0; p < n; ++p) {
    const auto [hi, first] = pieces[static_cast<size_t>(p)];
    uint16_t downs[256];
    uint32_t nDowns = 0;
    for (uint32_t down = 0; down < quarters; ++down)
      if (sub.least[(hi & quarterMask) << quarter | down] >= hi) downs[nDowns++] = static_cast<uint16_t>(down);
    try {
      for (uint32_t up = first; up < std::min(quarters, first + kRun); ++up) {
        if (sub.least[(hi >> quarter) << quarter | up] < hi) continue;
        for (uint32_t i = 0; i < nDowns; ++i) {
          const uint32_t lo = up << quarter | downs[i];
          if (lo < hi || sub.least[lo] < hi) continue;
          const uint32_t kept = tt_splitKeepers(sub, vars, hi, lo);
          if (kept) found[static_cast<size_t>(p)].push_back({hi << (1 << (vars - 1)) | lo, order / kept});
        }
      }
    } catch (const std::bad_alloc &) {
#pragma omp atomic write
      full = true;
    }
  }
  if (full) throw std::bad_alloc();
  size_t total = 0;
  for (const auto &f : found) total += f.size();
  std::vector<TtClass> out;
  out.reserve(total);
  for (const auto &f : found) out.insert(out.end(), f.begin(), f.end());
  return out;
}

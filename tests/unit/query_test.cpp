// morvel-query's library against independent computations: shortest
// formulas against the reference engine's layers for every truth table of
// every set of up to four variables, the formula text read back by a
// parser of its own, class counts against brute-force canonical forms,
// the group walk against the group itself, and the fast layer writer
// against the plain one.
#include "query/query.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr uint32_t kVar[5] = {0xAAAAAAAAu, 0xCCCCCCCCu, 0xF0F0F0F0u, 0xFF00FF00u, 0xFFFF0000u};

QuerySet tt_testSet(int32_t kcnf) {
  QuerySet qs;
  EXPECT_TRUE(tt_querySet(kcnf, qs)) << std::hex << kcnf;
  return qs;
}

std::vector<int32_t> tt_smallSets() {
  std::vector<int32_t> sets;
  for (const SupportedSet &s : kSupportedSets)
    if ((s.kcnf & 0xFF) <= 4) sets.push_back(s.kcnf);
  return sets;
}

// The reference engine's layer of every truth table of the domain (-1:
// never reached), stepping from the constant true as a script would.
std::vector<int> tt_referenceLayers(const QuerySet &qs) {
  TestEngine e(StepPath::Plain);
  std::vector<uint32_t> array(tt_words(qs.domain));
  std::vector<int> layer(qs.domain + 1, -1);
  tt_setTT_c(array.data(), qs.domain);
  layer[qs.domain] = 0;
  for (int s = 1;; ++s) {
    const StepResult r = tt_nextStepPlain_c(e.engine, qs.set->kcnf, qs.domain, TtView(array));
    for (uint32_t T = 0; T <= qs.domain; ++T)
      if (tt_state(array.data(), T) == New) layer[T] = s;
    if (!r.diff) return layer;
  }
}

// Reads "true" or "(x0 | ~x1) & (...)" back into a truth table; the
// number of clauses and the sizes they have. False on any other text.
bool tt_evalFormula(const std::string &text, uint32_t domain, uint32_t &T, int &clauses,
                    std::set<int> &sizes) {
  T = domain;
  clauses = 0;
  if (text == "true") return true;
  size_t i = 0;
  while (i < text.size()) {
    if (clauses > 0) {
      if (text.compare(i, 3, " & ") != 0) return false;
      i += 3;
    }
    if (text[i++] != '(') return false;
    uint32_t clause = 0;
    int literals = 0;
    for (;;) {
      const bool negated = text[i] == '~';
      if (negated) ++i;
      if (text[i] != 'x' || text[i + 1] < '0' || text[i + 1] > '4') return false;
      const uint32_t var = kVar[text[i + 1] - '0'];
      clause |= negated ? ~var : var;
      ++literals;
      i += 2;
      if (text[i] == ')') break;
      if (text.compare(i, 3, " | ") != 0) return false;
      i += 3;
    }
    ++i;
    T &= clause;
    ++clauses;
    sizes.insert(literals);
  }
  T &= domain;
  return true;
}

std::string tt_text(const QuerySet &qs, const Formula &f) {
  char buf[kFormulaChars];
  return std::string(buf, tt_formatFormula(qs, f, buf));
}

// The clause sizes a set allows: k for n up to 5, k-(n-5) to k above.
std::set<int> tt_allowedSizes(int32_t kcnf) {
  const int k = kcnf >> 8 & 0xFF, n = kcnf & 0xFF;
  std::set<int> sizes;
  for (int m = n > 5 ? k - (n - 5) : k; m <= k; ++m) sizes.insert(m);
  return sizes;
}

// Every truth table of every set of up to four variables: the number of
// clauses is its layer, and the formula, as text and as clauses, gives it.
// The plain search alone and the symmetric one from the first node give
// the same numbers.
TEST(QueryFormula, EverySmallSetAgreesWithTheReferenceLayers) {
  for (int32_t kcnf : tt_smallSets()) {
    SCOPED_TRACE(testing::Message() << std::hex << "kcnf 0x" << kcnf);
    const QuerySet qs = tt_testSet(kcnf);
    const std::vector<int> layer = tt_referenceLayers(qs);
    const std::set<int> allowed = tt_allowedSizes(kcnf);
    int wrong = 0;
    for (uint32_t T = 0; T <= qs.domain && wrong < 5; ++T) {
      const Formula f = tt_minimalFormula(qs, T);
      const Formula plain = tt_minimalFormula(qs, T, 0), symmetric = tt_minimalFormula(qs, T, 1);
      EXPECT_EQ(plain.clauses, layer[T]) << std::hex << "plain search, 0x" << T;
      EXPECT_EQ(symmetric.clauses, layer[T]) << std::hex << "symmetric search, 0x" << T;
      if (symmetric.clauses >= 0) {
        EXPECT_EQ(tt_formulaTruthTable(qs, symmetric), T);
      }
      if (f.clauses != layer[T]) {
        ++wrong;
        ADD_FAILURE() << std::hex << "0x" << T << std::dec << ": " << f.clauses << " clauses, layer "
                      << layer[T];
        continue;
      }
      if (f.clauses < 0) {
        EXPECT_EQ(tt_text(qs, f), "");
        continue;
      }
      EXPECT_EQ(tt_formulaTruthTable(qs, f), T);
      for (int i = 1; i < f.clauses; ++i) EXPECT_LT(f.clause[i - 1], f.clause[i]);
      uint32_t back = 0;
      int clauses = 0;
      std::set<int> sizes;
      const std::string text = tt_text(qs, f);
      ASSERT_TRUE(tt_evalFormula(text, qs.domain, back, clauses, sizes)) << text;
      EXPECT_EQ(back, T) << text;
      EXPECT_EQ(clauses, f.clauses) << text;
      for (int size : sizes) EXPECT_TRUE(allowed.count(size)) << text;
      if (HasFailure()) ++wrong;
    }
  }
}

// Sets of five variables with mixed clause sizes, on truth tables of many
// shapes: a formula, where there is one, has the clauses of allowed sizes
// and gives the truth table; no set answers with fewer clauses than a
// larger set whose clauses include its own.
TEST(QueryFormula, FiveVariablesGiveTheirTruthTables) {
  std::mt19937 rng(7);
  const QuerySet all = tt_testSet(0x0509), four = tt_testSet(0x0408), two = tt_testSet(0x0206);
  for (int i = 0; i < 3000; ++i) {
    // Sparse and dense tables alike: AND or OR of a few random words.
    uint32_t T = rng();
    for (int j = i % 4; j > 0; --j) T = i & 4 ? T | rng() : T & rng();
    const Formula fa = tt_minimalFormula(all, T), f4 = tt_minimalFormula(four, T),
                  f2 = tt_minimalFormula(two, T);
    ASSERT_GE(fa.clauses, 0) << std::hex << T;  // every function is a CNF
    EXPECT_EQ(tt_formulaTruthTable(all, fa), T);
    for (const auto &[qs, f] : {std::pair{&four, f4}, std::pair{&two, f2}}) {
      if (f.clauses < 0) continue;
      EXPECT_EQ(tt_formulaTruthTable(*qs, f), T);
      EXPECT_LE(fa.clauses, f.clauses) << std::hex << T;
      uint32_t back;
      int clauses;
      std::set<int> sizes;
      ASSERT_TRUE(tt_evalFormula(tt_text(*qs, f), qs->domain, back, clauses, sizes));
      EXPECT_EQ(back, T);
      for (int size : sizes) EXPECT_TRUE(tt_allowedSizes(qs->set->kcnf).count(size));
    }
    if (f2.clauses >= 0) {
      EXPECT_LE(f4.clauses, f2.clauses);
    }
  }
}

// On five variables the symmetries cut real branches: the search that
// uses them from its first node, and the one that turns to them late,
// find covers exactly as short as the plain search. Truth tables with
// few one rows (conjunctions of many clauses) have the most symmetries.
TEST(QueryFormula, SymmetricSearchMatchesThePlainOne) {
  for (int32_t kcnf : {0x0205, 0x0305, 0x0405, 0x0307}) {
    SCOPED_TRACE(testing::Message() << std::hex << "kcnf 0x" << kcnf);
    const QuerySet qs = tt_testSet(kcnf);
    std::mt19937 rng(static_cast<uint32_t>(kcnf));
    for (int i = 0; i < 120; ++i) {
      uint32_t T = qs.domain;
      for (int c = 4 + i % 20; c > 0; --c) T &= qs.set->mask[rng() % static_cast<unsigned>(qs.set->count)];
      const Formula plain = tt_minimalFormula(qs, T, 0);
      for (uint32_t limit : {1u, 40u, kPlainNodes}) {
        const Formula f = tt_minimalFormula(qs, T, limit);
        ASSERT_EQ(f.clauses, plain.clauses) << std::hex << "0x" << T << std::dec << ", limit " << limit;
        EXPECT_EQ(tt_formulaTruthTable(qs, f), T);
      }
    }
  }
}

TEST(QueryFormula, EdgeCases) {
  const QuerySet qs = tt_testSet(0x0204);
  EXPECT_EQ(tt_text(qs, tt_minimalFormula(qs, 0xFFFF)), "true");
  // x0 alone is no clause of two literals: x0 with some variable, both ways.
  const Formula x0 = tt_minimalFormula(qs, 0xAAAA);
  EXPECT_EQ(x0.clauses, 2);
  EXPECT_EQ(tt_formulaTruthTable(qs, x0), 0xAAAAu);
  const QuerySet five = tt_testSet(0x0105);
  EXPECT_EQ(tt_text(five, tt_minimalFormula(five, 0x0000FFFF)), "(~x4)");
  EXPECT_EQ(tt_minimalFormula(five, 0).clauses, 2);
  const QuerySet full = tt_testSet(0x0505);
  EXPECT_EQ(tt_minimalFormula(full, 0).clauses, 32);  // one clause per row
  EXPECT_EQ(tt_text(full, tt_minimalFormula(full, 0x7FFFFFFF)), "(~x0 | ~x1 | ~x2 | ~x3 | ~x4)");
  const QuerySet one = tt_testSet(0x0101);
  EXPECT_EQ(one.domain, 3u);
  EXPECT_EQ(tt_text(one, tt_minimalFormula(one, 0)), "(~x0) & (x0)");
  EXPECT_EQ(tt_hexDigits(1), 1);
  EXPECT_EQ(tt_hexDigits(4), 4);
  EXPECT_EQ(tt_hexDigits(5), 8);
  QuerySet none;
  for (int32_t bad : {0, 0x0106, 0x0600, 0x0001, -1}) EXPECT_FALSE(tt_querySet(bad, none)) << bad;
}

// ---------------------------------------------------------------- symmetry

// The image of T under a permutation and negation, row by row: row r of
// the image is row p(r) ^ neg of T, where p renames bit j as bit perm[j].
uint32_t tt_bruteImage(uint32_t T, int vars, const int *perm, unsigned neg) {
  uint32_t image = 0;
  for (unsigned r = 0; r < (1u << vars); ++r) {
    unsigned from = 0;
    for (int j = 0; j < vars; ++j) from |= (r >> j & 1u) << perm[j];
    if (T >> (from ^ neg) & 1) image |= 1u << r;
  }
  return image;
}

std::vector<uint32_t> tt_bruteOrbit(uint32_t T, int vars) {
  std::vector<uint32_t> images;
  int perm[5];
  std::iota(perm, perm + vars, 0);
  do
    for (unsigned neg = 0; neg < (1u << vars); ++neg) images.push_back(tt_bruteImage(T, vars, perm, neg));
  while (std::next_permutation(perm, perm + vars));
  std::sort(images.begin(), images.end());
  return images;
}

TEST(QuerySymmetry, TheWalkVisitsEveryElementOfTheGroupOnce) {
  std::mt19937 rng(3);
  for (int vars = 1; vars <= 5; ++vars) {
    SCOPED_TRACE(vars);
    SymmetryGroup g;
    tt_buildGroup(vars, g);
    const int order = std::tgamma(vars + 1) * (1 << vars);
    EXPECT_EQ(g.order, order);
    const uint32_t domain = vars == 5 ? 0xFFFFFFFFu : (1u << (1u << vars)) - 1;
    for (int i = 0; i < 40; ++i) {
      const uint32_t T = rng() & domain;
      std::vector<uint32_t> walk{T};
      uint32_t image = T;
      for (int m = 0; m < g.moves; ++m) walk.push_back(image = tt_deltaSwap(image, g.mask[m], g.shift[m]));
      std::sort(walk.begin(), walk.end());
      const std::vector<uint32_t> brute = tt_bruteOrbit(T, vars);
      ASSERT_EQ(walk, brute) << std::hex << T;
      EXPECT_EQ(tt_orbitMin(g, T), brute.front());
      EXPECT_TRUE(tt_isOrbitMin(g, brute.front()));
      EXPECT_EQ(tt_isOrbitMin(g, T), T == brute.front());
      const TtClass c = tt_classOf(g, T);
      EXPECT_EQ(c.representative, brute.front());
      EXPECT_EQ(c.orbit, std::set<uint32_t>(brute.begin(), brute.end()).size()) << std::hex << T;
    }
  }
}

// The least image of every four-variable truth table, by brute force.
const std::vector<uint32_t> &tt_canonicalFour() {
  static const std::vector<uint32_t> canon = [] {
    std::vector<uint32_t> c(65536);
    for (uint32_t T = 0; T < 65536; ++T) c[T] = tt_bruteOrbit(T, 4).front();
    return c;
  }();
  return canon;
}

std::vector<LayerCount> tt_countWith(int32_t kcnf, int threads, bool plain = false,
                                     std::vector<ClassRow> *rows = nullptr) {
  const QuerySet qs = tt_testSet(kcnf);
  TestEngine e(StepPath::Chosen, threads);
  std::vector<uint32_t> array(tt_words(qs.domain));
  LayerCount counts[kMaxRows + 1];
  const int layers = (plain ? tt_countLayersPlain : tt_countLayers)(e.engine, qs, TtView(array), counts, rows,
                                                                    nullptr);
  return {counts, counts + layers};
}

// Per layer, the functions and the distinct brute-force canonical forms
// among them, and the list of classes (by layer, ascending within one,
// with their orbits' sizes); the fast count and the plain one, on one
// thread and on four.
TEST(QueryClasses, CountsAgreeWithBruteForceCanonicalForms) {
  for (int32_t kcnf : tt_smallSets()) {
    SCOPED_TRACE(testing::Message() << std::hex << "kcnf 0x" << kcnf);
    const QuerySet qs = tt_testSet(kcnf);
    const std::vector<int> layer = tt_referenceLayers(qs);
    const int layers = *std::max_element(layer.begin(), layer.end()) + 1;
    std::vector<uint64_t> functions(layers);
    std::vector<std::set<uint32_t>> classes(layers);
    for (uint32_t T = 0; T <= qs.domain; ++T) {
      if (layer[T] < 0) continue;
      ++functions[layer[T]];
      classes[layer[T]].insert(qs.vars == 4 ? tt_canonicalFour()[T] : tt_bruteOrbit(T, qs.vars).front());
    }
    std::vector<std::tuple<uint32_t, int, uint32_t>> expected;
    for (int s = 0; s < layers; ++s)
      for (uint32_t T : classes[s]) {
        const std::vector<uint32_t> orbit = tt_bruteOrbit(T, qs.vars);
        expected.emplace_back(T, s, std::set<uint32_t>(orbit.begin(), orbit.end()).size());
      }
    for (bool plain : {false, true})
      for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << (plain ? "plain, " : "fast, ") << threads << " threads");
        std::vector<ClassRow> rows;
        const std::vector<LayerCount> got = tt_countWith(kcnf, threads, plain, &rows);
        ASSERT_EQ(static_cast<int>(got.size()), layers);
        for (int s = 0; s < layers; ++s) {
          EXPECT_EQ(got[s].functions, functions[s]) << "layer " << s;
          EXPECT_EQ(got[s].classes, classes[s].size()) << "layer " << s;
        }
        std::vector<std::tuple<uint32_t, int, uint32_t>> listed;
        for (const ClassRow &r : rows) listed.emplace_back(r.representative, r.clauses, r.orbit);
        EXPECT_EQ(listed, expected);
      }
  }
  uint64_t total = 0;
  for (const LayerCount &c : tt_countWith(0x0404, 1)) total += c.classes;
  EXPECT_EQ(total, 402u);  // every function of four variables
}

// Every class at once: against the walk up to four variables (every
// function then), and for five against the classes of random truth
// tables found by walking their orbits, and the known totals.
TEST(QueryClasses, AllClassesAgreeWithTheWalk) {
  for (int vars = 1; vars <= 4; ++vars) {
    SCOPED_TRACE(vars);
    SymmetryGroup g;
    tt_buildGroup(vars, g);
    const std::vector<TtClass> walk = tt_classesByWalk(g), split = tt_allClasses(vars);
    ASSERT_EQ(split.size(), walk.size());
    uint64_t functions = 0;
    for (size_t i = 0; i < walk.size(); ++i) {
      EXPECT_EQ(split[i].representative, walk[i].representative) << i;
      EXPECT_EQ(split[i].orbit, walk[i].orbit) << std::hex << walk[i].representative;
      functions += split[i].orbit;
    }
    EXPECT_EQ(functions, uint64_t{1} << (1u << vars));
  }
  static SymmetryGroup g;
  tt_buildGroup(5, g);
  const std::vector<TtClass> all = tt_allClasses(5, 4);
  EXPECT_EQ(all.size(), 1228158u);
  uint64_t functions = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    functions += all[i].orbit;
    if (i) {
      ASSERT_LT(all[i - 1].representative, all[i].representative) << i;
    }
  }
  EXPECT_EQ(functions, uint64_t{1} << 32);
  const auto find = [&](uint32_t T) {
    const auto at = std::lower_bound(all.begin(), all.end(), T,
                                     [](const TtClass &c, uint32_t t) { return c.representative < t; });
    return at != all.end() && at->representative == T ? at->orbit : 0u;
  };
  std::mt19937 rng(11);
  // Random words, and sparse and dense ones, whose classes keep more.
  for (int i = 0; i < 3000; ++i) {
    uint32_t T = rng();
    if (i % 3 == 1) T &= rng() & rng() & rng();
    if (i % 3 == 2) T |= rng() | rng() | rng();
    const TtClass c = tt_classOf(g, T);
    EXPECT_EQ(find(c.representative), c.orbit) << std::hex << T;
  }
  for (uint32_t T : {0u, 0xFFFFFFFFu, 0x80000000u, 0x96696996u, 0xE8E8E8E8u, 0xFFFF0000u})
    EXPECT_EQ(find(tt_classOf(g, T).representative), tt_classOf(g, T).orbit) << std::hex << T;
}

// ---------------------------------------------------------------- layer rows

std::string tt_fastRows(const QuerySet &qs, const uint32_t *array, int layer, bool formulas,
                        size_t bufferBytes, int threads = 1) {
  MemoryStream out;
  std::vector<char> buffer(bufferBytes);
  OutBuffer b;
  tt_outOpen(b, out.f, buffer.data(), buffer.size());
  tt_writeLayer(b, qs, array, layer, formulas, threads);
  tt_outFlush(b);
  EXPECT_EQ(b.failed, 0);
  return out.text();
}

std::string tt_plainRows(const QuerySet &qs, const uint32_t *array, int layer, bool formulas) {
  MemoryStream out;
  tt_writeLayerPlain(out.f, qs, array, layer, formulas);
  return out.text();
}

// Every layer of every small set, with and without formulas (these on one
// thread and on four), and a buffer small enough to be written out inside
// a word.
TEST(QueryLayerRows, FastWriterGivesThePlainBytes) {
  for (int32_t kcnf : tt_smallSets()) {
    SCOPED_TRACE(testing::Message() << std::hex << "kcnf 0x" << kcnf);
    const QuerySet qs = tt_testSet(kcnf);
    TestEngine e;
    std::vector<uint32_t> array(tt_words(qs.domain));
    for (int s = 0;; ++s) {
      int last = 0;
      if (!tt_reachLayer(e.engine, qs, TtView(array), s, last)) break;
      const std::string plain = tt_plainRows(qs, array.data(), s, false);
      EXPECT_FALSE(plain.empty());
      EXPECT_EQ(tt_fastRows(qs, array.data(), s, false, 1 << 20), plain) << "layer " << s;
      EXPECT_EQ(tt_fastRows(qs, array.data(), s, false, 512), plain) << "layer " << s;
      const std::string withFormulas = tt_plainRows(qs, array.data(), s, true);
      EXPECT_EQ(tt_fastRows(qs, array.data(), s, true, 2048), withFormulas);
      EXPECT_EQ(tt_fastRows(qs, array.data(), s, true, 2048, 4), withFormulas);
    }
  }
  // Eight hex digits: a five-variable set over the first 4096 words only.
  QuerySet wide = tt_testSet(0x0205);
  wide.domain = 0xFFFF;
  std::mt19937 rng(5);
  std::vector<uint32_t> array(tt_words(wide.domain));
  for (uint32_t &w : array) w = rng() & rng();
  EXPECT_EQ(tt_fastRows(wide, array.data(), 7, false, 600), tt_plainRows(wide, array.data(), 7, false));
}

TEST(QueryLayerRows, ReachingAnEmptyLayerNamesTheLast) {
  const QuerySet qs = tt_testSet(0x0204);
  TestEngine e;
  std::vector<uint32_t> array(tt_words(qs.domain));
  const std::vector<int> layer = tt_referenceLayers(qs);
  const int deepest = *std::max_element(layer.begin(), layer.end());
  int last = -1;
  EXPECT_TRUE(tt_reachLayer(e.engine, qs, TtView(array), deepest, last));
  EXPECT_EQ(last, deepest);
  EXPECT_FALSE(tt_reachLayer(e.engine, qs, TtView(array), deepest + 1, last));
  EXPECT_EQ(last, deepest);
}

TEST(QueryLayerRows, AFailedWriteIsKept) {
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  char buffer[64];
  OutBuffer b;
  tt_outOpen(b, full, buffer, sizeof buffer);
  tt_outText(b, "truth_table,clauses,formula\n");
  tt_outFlush(b);
  EXPECT_NE(b.failed, 0);
  const int first = b.failed;
  tt_outText(b, "more than the whole buffer holds, more than the whole buffer holds, more\n");
  tt_outFlush(b);
  EXPECT_EQ(b.failed, first);
  fclose(full);
}

}  // namespace

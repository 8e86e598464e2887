// Questions about the functions of one clause set: a shortest formula for
// any truth table, every truth table of one layer, and how many functions
// and classes under renaming and negating variables each layer holds.
// Builds on the engine (the layers are its breadth-first steps) and the
// platform; nothing of ours depends on it but morvel-query's main and the
// Python module.
#pragma once

#include "engine/engine.h"
#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

// ---------------------------------------------------------------------
// A clause set as the queries see it.

inline constexpr int kMaxRows = 32;  // rows of a five-variable truth table

struct QuerySet {
  const ClauseSet *set = nullptr;
  int vars = 0;         // 1 .. 5: x0 .. x(vars-1)
  uint32_t domain = 0;  // every row of those variables set: the start, 0xFFFF for four
  // The engine's kcnf that steps the set; 0 for the sets of clauses of
  // several sizes below five variables, which the engine has no table
  // for: their layers are stepped here.
  int32_t kcnf = 0;
  int width = 0;       // an at-most set's largest clause; 0 for a kcnf
  char name[40] = {};  // as messages name it: "0x0204", "--vars 4 --width 2"
};

// False when kcnf names no supported clause set.
bool tt_querySet(int32_t kcnf, QuerySet &qs);
// Every clause of 1 to width literals on x0 .. x(vars-1) (vars 1 to 5,
// width 1 to vars), the usual k-CNF: clauses of the widest size first, in
// the engine's order within a size. Five variables take the engine's
// 0x0K0(4+K); fewer, with clauses of one literal only, its 0x010N. False
// outside those ranges.
bool tt_atMostSet(int vars, int width, QuerySet &qs);

// ---------------------------------------------------------------------
// Shortest formulas.

struct Formula {
  int clauses = -1;            // -1: no conjunction of the set's clauses gives the truth table
  uint8_t clause[kMaxRows]{};  // indices into set->mask, ascending
};

// A conjunction of the fewest clauses of the set that is exactly T (T
// within the domain). Exhaustive: the clauses that T implies must cover
// T's zero rows, and a smallest cover is found by branch and bound. A
// search of many zero rows that takes more than plainNodes nodes starts
// again from its best cover, passing over branches that a symmetry of
// the variables maps onto branches already searched; 0 never does. The
// answer is the same either way (tests force each).
inline constexpr uint32_t kPlainNodes = 300;
Formula tt_minimalFormula(const QuerySet &qs, uint32_t T, uint32_t plainNodes = kPlainNodes);
// The literals of clause `index` of the set, by ascending variable, as
// signed variable numbers (x0 is 1, ~x0 is -1); returns how many.
int tt_clauseLiterals(const QuerySet &qs, int index, int (&literals)[5]);
// The truth table of a formula: the AND of its clauses over the domain.
uint32_t tt_formulaTruthTable(const QuerySet &qs, const Formula &f);

// Room for the longest formula text: 32 clauses of five literals.
inline constexpr size_t kFormulaChars = 1100;
// Writes "true", or "(x0 | ~x1) & (...)": clauses in the set's order,
// literals by ascending variable; nothing for no formula. Returns the end.
char *tt_formatFormula(const QuerySet &qs, const Formula &f, char *p);
// Hex digits a truth table of vars variables is written with (1 to 8).
int tt_hexDigits(int vars);
// "0x" and the digits, lowercase, zero-padded. Returns the end.
char *tt_formatHex(char *p, uint32_t T, int digits);

// ---------------------------------------------------------------------
// The group of permutations and negations of the variables (order
// vars! * 2^vars), as a walk of delta swaps that visits every image of a
// truth table once: negations by a Gray code within each permutation, the
// permutations by adjacent transpositions.

inline constexpr int kMaxGroupOrder = 120 * 32;

struct SymmetryGroup {
  int vars = 0;
  int order = 1;
  int moves = 0;  // order - 1
  // Move i: t = (T ^ (T >> shift[i])) & mask[i]; T ^= t | t << shift[i].
  uint32_t mask[kMaxGroupOrder];
  uint8_t shift[kMaxGroupOrder];
  // The single negations and adjacent transpositions, tried first.
  int generators = 0;
  uint32_t genMask[9];
  uint8_t genShift[9];
};

void tt_buildGroup(int vars, SymmetryGroup &g);
inline uint32_t tt_deltaSwap(uint32_t T, uint32_t mask, unsigned shift) {
  const uint32_t t = (T ^ (T >> shift)) & mask;
  return T ^ (t | t << shift);
}
// Whether T is the least truth table of its orbit; stops at the first
// smaller image.
bool tt_isOrbitMin(const SymmetryGroup &g, uint32_t T);
// The least truth table of T's orbit.
uint32_t tt_orbitMin(const SymmetryGroup &g, uint32_t T);
// T's class: its least member and how many truth tables it holds (the
// group's order over the number of its elements that keep T).
struct TtClass {
  uint32_t representative = 0;
  uint32_t orbit = 0;
};
TtClass tt_classOf(const SymmetryGroup &g, uint32_t T);
// Every class of the functions of `vars` variables (1 to 5), ascending by
// its least member: for two variables and more from the classes of the
// upper halves under the group of one variable fewer (on `threads`
// threads for five), some 12.8 million candidates for five instead of 2^32.
std::vector<TtClass> tt_allClasses(int vars, int threads = 1);
// The same by walking the orbit of every function not yet seen, the
// reference (up to four variables: 2^16 functions).
std::vector<TtClass> tt_classesByWalk(const SymmetryGroup &g);

// ---------------------------------------------------------------------
// Layers: the engine's steps from the domain, the constant true.

struct LayerCount {
  uint64_t functions = 0;
  uint64_t classes = 0;
};

// One breadth-first step of the set: the engine's for a kcnf, the
// reference's ascending scan here for the others (4096 words at most).
void tt_stepSet(TtEngine &engine, const QuerySet &qs, TtArray &array, const StepLanding *after,
                StepLanding *landed);

// The set's steps from a cleared array (for the domain), one layer at a
// time: visit(s, landed, count) is called for layer 0 (the start) and
// after each step whose layer is not empty, with where that step's
// results landed (null for layer 0) and, with a group, the layer's
// functions and classes (without one no pass over the array counts them:
// the count is empty past layer 0); the New entries of the array are then
// exactly layer s. Ends at the first empty layer, when visit returns
// false, or between steps once *stop is set (from another thread). With `least`
// (and a group), the layer's class members are in it when visit is
// called, a list per chunk that joined in order ascend. Returns the
// number of layers visited.
using LayerVisit = std::function<bool(int layer, const StepLanding *landed, const LayerCount &count)>;
int tt_forEachLayer(TtEngine &engine, const QuerySet &qs, TtArray &array, const SymmetryGroup *group,
                    const LayerVisit &visit, const std::atomic<bool> *stop = nullptr,
                    std::vector<std::vector<uint32_t>> *least = nullptr);
// Functions and classes of layer 0 (the start) to the last non-empty
// layer, on the engine's threads; returns the number of layers. counts
// must hold kMaxRows + 1 entries. The array (for the domain) is cleared
// first. With `classes`, every class as its least member, its layer and
// its orbit size, by layer and ascending within one. Stops between steps
// once *stop is set.
struct ClassRow {
  uint32_t representative = 0;
  int clauses = 0;
  uint32_t orbit = 0;
};
// Every class is listed first (tt_allClasses); after each step only the
// classes' least members are looked up in the array.
int tt_countLayers(TtEngine &engine, const QuerySet &qs, TtArray &array, LayerCount *counts,
                   std::vector<ClassRow> *classes = nullptr, const std::atomic<bool> *stop = nullptr);
// The reference, the same answers: after each step a pass over the array
// counts its New entries and tests each for being the least of its orbit.
int tt_countLayersPlain(TtEngine &engine, const QuerySet &qs, TtArray &array, LayerCount *counts,
                        std::vector<ClassRow> *classes = nullptr, const std::atomic<bool> *stop = nullptr);
// Runs steps 1 .. layer from a cleared array; false when a layer up to
// `layer` is empty (then `last` is the last non-empty one) or *stop was
// set. Afterwards the New entries of the array are exactly the layer.
bool tt_reachLayer(TtEngine &engine, const QuerySet &qs, TtArray &array, int layer, int &last,
                   const std::atomic<bool> *stop = nullptr);
// The New entries of the array, ascending: counted first on the engine's
// threads, then written to place(count) (nothing when it gives null).
// `landed`, when known, is where the step of the layer put its results.
// Returns the count.
uint64_t tt_layerMembers(TtEngine &engine, const QuerySet &qs, TtArray &array, const StepLanding *landed,
                         const std::function<uint32_t *(uint64_t count)> &place);

// Output through a large buffer, every write checked: after the first
// failure nothing more is written and `failed` holds the error number.
struct OutBuffer {
  FILE *out = nullptr;
  char *data = nullptr;
  size_t size = 0, used = 0;
  int failed = 0;
};
void tt_outOpen(OutBuffer &b, FILE *out, char *data, size_t size);
void tt_outFlush(OutBuffer &b);  // writes what is held and flushes the stream
inline char *tt_outReserve(OutBuffer &b, size_t bytes) {
  if (b.size - b.used < bytes) tt_outFlush(b);
  return b.data + b.used;
}
inline void tt_outCommit(OutBuffer &b, char *end) { b.used = static_cast<size_t>(end - b.data); }
void tt_outText(OutBuffer &b, const char *text);

// The rows of the New entries, ascending: "0x...,layer," and, when
// formulas is set, a shortest formula (searched on `threads` threads).
// The fast writer formats into the buffer a word at a time; the plain one
// with printf, the reference.
void tt_writeLayer(OutBuffer &b, const QuerySet &qs, const uint32_t *array, int layer, bool formulas,
                   int threads = 1);
void tt_writeLayerPlain(FILE *out, const QuerySet &qs, const uint32_t *array, int layer, bool formulas);

// ---------------------------------------------------------------------
// The morvel-query program: returns the exit code, 0, or 1 when any input
// was bad or the output could not be written.
int tt_queryMain(int argc, char **argv, FILE *in, FILE *out, FILE *err);

// Layers of a clause set: the engine's steps from the constant true, each
// step's New entries counted as functions and as classes, or written out
// as rows through a checked buffer.
#include "query/query.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

namespace {

int tt_threadsFor(const TtEngine &engine, uint64_t words) {
  return words > kChunkWords && engine.threads > 1 ? engine.threads : 1;
}

// Whether chunk c can hold New entries: after a step that recorded where
// its results landed, only the chunks it marked can.
inline bool tt_mayHoldNew(const StepLanding *landed, uint64_t c) {
  return !landed || !landed->known || tt_chunkMarked(landed->chunks, c);
}

// Functions (and, with a group, the classes: the New entries that are the
// least of their orbits) of the current layer. Reads each word once; the
// orbit test runs on New entries only. With `least`, each chunk's class
// members go into its own list, so that joined in chunk order they ascend.
LayerCount tt_countLayer(TtEngine &engine, const QuerySet &qs, TtArray &of,
                         const StepLanding *landed, const SymmetryGroup *group,
                         std::vector<std::vector<uint32_t>> *least = nullptr) {
  const uint64_t words = tt_words(qs.domain);
  // Pages never touched are not read: a read would map pages that the
  // next step's marks then pay for on every thread.
  const uint64_t *untouched = tt_arrayUntouched(engine, of);
  const uint32_t *array = of.words;
  const uint64_t chunks = (words + kChunkWords - 1) / kChunkWords;
  if (least) least->assign(chunks, {});
  uint64_t functions = 0, classes = 0;
  // An exception may not leave a parallel region: a list that cannot
  // grow is told after it.
  bool full = false;
#pragma omp parallel for schedule(dynamic, 1) num_threads(tt_threadsFor(engine, words)) \
    reduction(+ : functions, classes)
  for (uint64_t c = 0; c < chunks; ++c) {
    if (!tt_mayHoldNew(landed, c)) continue;
    const uint64_t end = std::min(words, (c + 1) * kChunkWords);
    tt_forTouchedWords(untouched, c * kChunkWords, end, [&](uint64_t w0, uint64_t w1) {
      for (uint64_t w = w0; w < w1; ++w) {
        uint32_t news = tt_newMask(array[w]);
        if (!news) continue;
        functions += static_cast<uint64_t>(__builtin_popcount(news));
        if (!group) continue;
        for (; news; news &= news - 1) {
          const uint32_t T = static_cast<uint32_t>(w * 16 + (__builtin_ctz(news) >> 1));
          if (!tt_isOrbitMin(*group, T)) continue;
          ++classes;
          if (!least) continue;
          try {
            (*least)[c].push_back(T);
          } catch (const std::bad_alloc &) {
#pragma omp atomic write
            full = true;
          }
        }
      }
    });
  }
  if (full) throw std::bad_alloc();
  return {functions, classes};
}

// Whether the array holds a New entry: each chunk's scan stops at the
// first, and no chunk is begun once one has been found.
bool tt_anyNew(TtEngine &engine, const QuerySet &qs, TtArray &of, const StepLanding *landed) {
  const uint64_t words = tt_words(qs.domain);
  const uint64_t *untouched = tt_arrayUntouched(engine, of);
  const uint32_t *array = of.words;
  const uint64_t chunks = (words + kChunkWords - 1) / kChunkWords;
  std::atomic<bool> found{false};
#pragma omp parallel for schedule(dynamic, 1) num_threads(tt_threadsFor(engine, words))
  for (uint64_t c = 0; c < chunks; ++c) {
    if (found.load(std::memory_order_relaxed) || !tt_mayHoldNew(landed, c)) continue;
    const uint64_t end = std::min(words, (c + 1) * kChunkWords);
    tt_forTouchedWords(untouched, c * kChunkWords, end, [&](uint64_t w0, uint64_t w1) {
      for (uint64_t w = w0; w < w1; ++w)
        if (tt_newMask(array[w])) {
          found.store(true, std::memory_order_relaxed);
          return;
        }
    });
  }
  return found.load();
}

void tt_startLayers(TtEngine &engine, const QuerySet &qs, TtArray &array) {
  tt_clearTT(engine, array);
  tt_setTT_c(array.words, qs.domain);
}

}  // namespace

void tt_stepSet(TtEngine &engine, const QuerySet &qs, TtArray &of, const StepLanding *after,
                StepLanding *landed) {
  if (qs.kcnf) {
    tt_nextStep_c(engine, qs.kcnf, qs.domain, of, after, landed);
    return;
  }
  uint32_t *array = of.words;
  if (landed) landed->known = false;
  // Every result is a proper subset of its truth table, so smaller: the
  // ascending scan has passed it, and it waits as New for the next step.
  for (uint32_t T = 0; T <= qs.domain; ++T) {
    if (tt_state(array, T) != New) continue;
    array[T >> 4] = tt_newToSeen(array[T >> 4], 1u << (2 * (T & 15)));
    for (int i = 0; i < qs.set->count; ++i) {
      const uint32_t result = T & qs.set->mask[i];
      if (result != T) tt_setTT_c(array, result);
    }
  }
}

int tt_forEachLayer(TtEngine &engine, const QuerySet &qs, TtArray &array, const SymmetryGroup *group,
                    const LayerVisit &visit, const std::atomic<bool> *stop,
                    std::vector<std::vector<uint32_t>> *least) {
  tt_startLayers(engine, qs, array);
  if (least) least->assign(1, {qs.domain});
  // The constant true is its own class.
  if (!visit(0, nullptr, LayerCount{1, 1})) return 1;
  StepLanding landings[2];
  const StepLanding *previous = nullptr;
  int layers = 1;
  for (int s = 1; s <= kMaxRows; ++s) {
    if (stop && stop->load(std::memory_order_relaxed)) break;
    StepLanding *landed = &landings[s & 1];
    tt_stepSet(engine, qs, array, previous, landed);
    previous = landed;
    // Without a group nothing is counted: the first New entry shows the
    // layer is not empty.
    const LayerCount count = group ? tt_countLayer(engine, qs, array, landed, group, least) : LayerCount{};
    if (group ? count.functions == 0 : !tt_anyNew(engine, qs, array, landed)) break;
    ++layers;
    if (!visit(s, landed, count)) break;
  }
  return layers;
}

bool tt_reachLayer(TtEngine &engine, const QuerySet &qs, TtArray &array, int layer, int &last,
                   const std::atomic<bool> *stop) {
  last = 0;
  tt_forEachLayer(
      engine, qs, array, nullptr,
      [&](int s, const StepLanding *, const LayerCount &) {
        last = s;
        return s < layer;
      },
      stop);
  return last == layer;
}

int tt_countLayersPlain(TtEngine &engine, const QuerySet &qs, TtArray &array, LayerCount *counts,
                        std::vector<ClassRow> *classes, const std::atomic<bool> *stop) {
  std::unique_ptr<SymmetryGroup> group(new SymmetryGroup);
  tt_buildGroup(qs.vars, *group);
  if (classes) classes->clear();
  std::vector<std::vector<uint32_t>> least;
  return tt_forEachLayer(
      engine, qs, array, group.get(),
      [&](int s, const StepLanding *, const LayerCount &count) {
        counts[s] = count;
        if (!classes) return true;
        const size_t first = classes->size();
        for (const std::vector<uint32_t> &chunk : least)
          for (uint32_t T : chunk) classes->push_back({T, s, 0});
        // The orbit walks (a few microseconds each) on the threads.
        const int64_t n = static_cast<int64_t>(classes->size() - first);
#pragma omp parallel for schedule(dynamic, 256) num_threads(engine.threads) if (engine.threads > 1 && n > 256)
        for (int64_t i = 0; i < n; ++i) {
          ClassRow &row = (*classes)[first + static_cast<size_t>(i)];
          row.orbit = tt_classOf(*group, row.representative).orbit;
        }
        return true;
      },
      stop, classes ? &least : nullptr);
}

namespace {

// After step s: the classes whose least member is New now are layer s's,
// each with its whole orbit (a layer is a union of orbits: the group maps
// the clause set onto itself). Only the least members are read, some 6 MiB
// of a five-variable array, not the whole array: on one thread, some 3 ms
// a layer, less than waking the team costs on a busy machine (measured 10
// to 60 ms a layer there on 15 threads).
// `pending` holds the classes (indices into all, ascending) not yet found
// in a layer; those found now move to `found`, in the same order.
LayerCount tt_classesOfLayer(TtEngine &engine, TtArray &of, const StepLanding *landed,
                             const std::vector<TtClass> &all, std::vector<uint32_t> &pending,
                             std::vector<uint32_t> &found) {
  const uint64_t *untouched = tt_arrayUntouched(engine, of);
  const uint32_t *array = of.words;
  uint64_t functions = 0;
  found.clear();
  size_t kept = 0;
  for (const uint32_t i : pending) {
    const TtClass &k = all[i];
    const uint64_t w = k.representative >> 4;
    if (tt_mayHoldNew(landed, w / kChunkWords) && !tt_pageUntouched(untouched, w / kPageWords) &&
        tt_state(array, k.representative) == New) {
      found.push_back(i);
      functions += k.orbit;
    } else {
      pending[kept++] = i;
    }
  }
  pending.resize(kept);
  return {functions, found.size()};
}

}  // namespace

int tt_countLayers(TtEngine &engine, const QuerySet &qs, TtArray &array, LayerCount *counts,
                   std::vector<ClassRow> *classes, const std::atomic<bool> *stop) {
  const std::vector<TtClass> all = tt_allClasses(qs.vars, engine.threads);
  std::vector<uint32_t> pending(all.size()), found;
  std::iota(pending.begin(), pending.end(), 0u);
  found.reserve(all.size());
  if (classes) classes->clear();
  tt_startLayers(engine, qs, array);
  StepLanding landings[2];
  const StepLanding *previous = nullptr;
  int layers = 0;
  for (int s = 0; s <= kMaxRows; ++s) {
    if (s > 0) {
      if (stop && stop->load(std::memory_order_relaxed)) break;
      StepLanding *landed = &landings[s & 1];
      tt_stepSet(engine, qs, array, previous, landed);
      previous = landed;
    }
    const LayerCount count = tt_classesOfLayer(engine, array, previous, all, pending, found);
    if (count.functions == 0) break;
    counts[s] = count;
    ++layers;
    if (classes)
      for (const uint32_t i : found) classes->push_back({all[i].representative, s, all[i].orbit});
  }
  return layers;
}

uint64_t tt_layerMembers(TtEngine &engine, const QuerySet &qs, TtArray &of, const StepLanding *landed,
                         const std::function<uint32_t *(uint64_t)> &place) {
  const uint64_t words = tt_words(qs.domain);
  const uint32_t *array = of.words;
  const uint64_t *untouched = tt_arrayUntouched(engine, of);
  const uint64_t chunks = (words + kChunkWords - 1) / kChunkWords;
  const int threads = tt_threadsFor(engine, words);
  // Each chunk's members are counted first, so that every chunk then
  // writes its own stretch of the output, in ascending order, at once.
  std::vector<uint64_t> offset(chunks + 1, 0);
  auto walk = [&](uint64_t c, auto &&member) {
    if (!tt_mayHoldNew(landed, c)) return;
    const uint64_t end = std::min(words, (c + 1) * kChunkWords);
    tt_forTouchedWords(untouched, c * kChunkWords, end, [&](uint64_t w0, uint64_t w1) {
      for (uint64_t w = w0; w < w1; ++w) member(w, tt_newMask(array[w]));
    });
  };
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (uint64_t c = 0; c < chunks; ++c) {
    uint64_t n = 0;
    walk(c, [&](uint64_t, uint32_t news) { n += static_cast<uint64_t>(__builtin_popcount(news)); });
    offset[c + 1] = n;
  }
  for (uint64_t c = 0; c < chunks; ++c) offset[c + 1] += offset[c];
  const uint64_t total = offset[chunks];
  uint32_t *out = place(total);
  if (!out || total == 0) return total;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (uint64_t c = 0; c < chunks; ++c) {
    uint32_t *p = out + offset[c];
    walk(c, [&](uint64_t w, uint32_t news) {
      for (; news; news &= news - 1) *p++ = static_cast<uint32_t>(w * 16 + (__builtin_ctz(news) >> 1));
    });
  }
  return total;
}

// ---------------------------------------------------------------------
// Checked output.

void tt_outOpen(OutBuffer &b, FILE *out, char *data, size_t size) {
  b.out = out;
  b.data = data;
  b.size = size;
  b.used = 0;
  b.failed = 0;
}

void tt_outFlush(OutBuffer &b) {
  if (!b.failed) {
    errno = 0;
    if (b.used && fwrite(b.data, 1, b.used, b.out) != b.used) b.failed = errno ? errno : EIO;
    if (!b.failed && (fflush(b.out) != 0 || ferror(b.out))) b.failed = errno ? errno : EIO;
  }
  b.used = 0;
}

void tt_outText(OutBuffer &b, const char *text) {
  const size_t n = strlen(text);
  char *p = tt_outReserve(b, n);
  if (n > b.size - b.used) {  // longer than the whole buffer: past it
    tt_outFlush(b);
    if (!b.failed && fwrite(text, 1, n, b.out) != n) b.failed = errno ? errno : EIO;
    return;
  }
  memcpy(p, text, n);
  tt_outCommit(b, p + n);
}

// ---------------------------------------------------------------------
// Layer rows.

namespace {

struct HexPairs {
  char pair[256][2];
  HexPairs() {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
      pair[i][0] = kDigits[i >> 4];
      pair[i][1] = kDigits[i & 15];
    }
  }
};

// "0x", the digits two at a time from a table, and the row's constant
// tail: some 16 bytes stored per truth table, no division.
template <int Digits>
inline char *tt_fastRow(char *p, uint32_t T, const char *tail, size_t tailLength,
                        const HexPairs &hex) {
  p[0] = '0';
  p[1] = 'x';
  p += 2;
  if constexpr (Digits == 1) {
    *p++ = hex.pair[T & 15][1];
  } else {
    for (int i = Digits / 2 - 1; i >= 0; --i) {
      memcpy(p, hex.pair[(T >> (8 * i)) & 0xFF], 2);
      p += 2;
    }
  }
  memcpy(p, tail, tailLength);
  return p + tailLength;
}

template <int Digits>
void tt_writeLayerRows(OutBuffer &b, const QuerySet &qs, const uint32_t *array, int layer) {
  static const HexPairs hex;
  char tail[16];
  const int tailLength = snprintf(tail, sizeof tail, ",%d,\n", layer);
  const uint64_t words = tt_words(qs.domain);
  constexpr size_t kRowMax = 2 + 8 + 16;
  for (uint64_t w = 0; w < words && !b.failed; ++w) {
    uint32_t news = tt_newMask(array[w]);
    if (!news) continue;
    char *p = tt_outReserve(b, 16 * kRowMax);
    for (; news; news &= news - 1) {
      const uint32_t T = static_cast<uint32_t>(w * 16 + (__builtin_ctz(news) >> 1));
      p = tt_fastRow<Digits>(p, T, tail, static_cast<size_t>(tailLength), hex);
    }
    tt_outCommit(b, p);
  }
}

// With formulas every row costs a search: the truth tables are taken in
// blocks, searched on the threads and written in their order.
void tt_writeLayerFormulas(OutBuffer &b, const QuerySet &qs, const uint32_t *array, int layer,
                           int threads) {
  constexpr int kBlock = 4096;
  std::vector<uint32_t> block;
  std::vector<Formula> found(kBlock);
  block.reserve(kBlock);
  const uint64_t words = tt_words(qs.domain);
  const int digits = tt_hexDigits(qs.vars);
  uint64_t w = 0;
  while (w < words && !b.failed) {
    block.clear();
    for (; w < words && block.size() + 16 <= kBlock; ++w)
      for (uint32_t news = tt_newMask(array[w]); news; news &= news - 1)
        block.push_back(static_cast<uint32_t>(w * 16 + (__builtin_ctz(news) >> 1)));
    const int n = static_cast<int>(block.size());
#pragma omp parallel for schedule(dynamic, 8) num_threads(threads) if (threads > 1 && n > 8)
    for (int i = 0; i < n; ++i) found[static_cast<size_t>(i)] = tt_minimalFormula(qs, block[static_cast<size_t>(i)]);
    for (int i = 0; i < n; ++i) {
      char *p = tt_outReserve(b, kFormulaChars + 32);
      p = tt_formatHex(p, block[static_cast<size_t>(i)], digits);
      p += snprintf(p, 16, ",%d,", layer);
      p = tt_formatFormula(qs, found[static_cast<size_t>(i)], p);
      *p++ = '\n';
      tt_outCommit(b, p);
    }
  }
}

}  // namespace

void tt_writeLayer(OutBuffer &b, const QuerySet &qs, const uint32_t *array, int layer, bool formulas,
                   int threads) {
  if (formulas) return tt_writeLayerFormulas(b, qs, array, layer, threads);
  switch (tt_hexDigits(qs.vars)) {
    case 1: return tt_writeLayerRows<1>(b, qs, array, layer);
    case 2: return tt_writeLayerRows<2>(b, qs, array, layer);
    case 4: return tt_writeLayerRows<4>(b, qs, array, layer);
    default: return tt_writeLayerRows<8>(b, qs, array, layer);
  }
}

void tt_writeLayerPlain(FILE *out, const QuerySet &qs, const uint32_t *array, int layer, bool formulas) {
  const int digits = tt_hexDigits(qs.vars);
  char formula[kFormulaChars];
  for (uint64_t T = 0; T <= qs.domain; ++T) {
    if (tt_state(array, static_cast<uint32_t>(T)) != New) continue;
    char *end = formula;
    if (formulas) end = tt_formatFormula(qs, tt_minimalFormula(qs, static_cast<uint32_t>(T)), formula);
    *end = '\0';
    fprintf(out, "0x%0*x,%d,%s\n", digits, static_cast<unsigned>(T), layer, formula);
  }
}

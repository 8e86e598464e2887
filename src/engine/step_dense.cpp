// The dense step: one step computed over a bitset of the New truth tables
// instead of truth table by truth table, for steps in which many are New.
//
// Seen as rows of 2^16 truth tables (row = the upper 16 bits), every
// clause either holds x4 (its zero rows lie in rows 0..15: it maps each row
// into itself), or not-x4 (zero rows in 16..31: it maps whole rows onto
// lower rows), or neither (the same zero rows in both halves: both at
// once). The changed results of a clause with zero rows Z are the T' that
// avoid Z and have some T' + S New for a nonempty S inside Z: shifted ORs
// of the bitset, per row in cache, whole rows across rows.
#include "engine/step_fast.h"

#include "platform/platform.h"
#include "run/run.h"
#include "script/script.h"

#include <algorithm>
#include <immintrin.h>
#include <memory>
#include <mutex>
#include <new>
#include <omp.h>
#include <vector>

namespace {

constexpr uint32_t kRowWords = 1024;         // bitset words per row
constexpr uint64_t kRowArrayWords = 4096;    // array words per row
constexpr uint32_t kRowPad = 8;              // the vector loads may run 6 words past a row
constexpr int kMaxSources = 3;               // rows a row kernel reads in place

// One clause's zero rows inside a row.
struct InRow {
  uint32_t zw;           // rows 6..15 as word-offset bits 0..9
  uint64_t keep;         // the in-word positions that avoid rows 0..5 of the clause
  uint32_t shifts[6];    // 2^r for each of its rows r below 6
  int shiftCount;
  uint32_t offsetBegin;  // its nonempty word offsets, in DensePlan::offsets
  uint32_t offsetCount;
};

struct BothHalves {
  uint32_t z4;  // the zero rows, the same in rows 0..15 and 16..31
  InRow in;
};

// Per clause set: the clauses by kind and the tables of the same-count,
// Σ over New T of the clauses that leave T unchanged (T avoids Z). That
// count splits as A(lower half) + A'(upper half) + B(lower | upper) by the
// three kinds; A and B go into bit planes over the 64 truth tables of a
// bitset word so that a word costs a few popcounts.
struct DensePlan {
  bool usable = false;
  std::vector<InRow> inRow;           // x4: within a row
  std::vector<uint32_t> rowLevel;     // not-x4: zero rows 16..31, as row bits
  uint32_t rowSources = 0;            // at most this many whole rows map onto one row
  std::vector<BothHalves> both;       // neither
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> zeros;        // every clause's zero rows, for nonSat
  std::vector<uint8_t> rowSame;       // A' per row
  int planesA = 0, planesB = 0;
  std::unique_ptr<TtBlock> blockA, blockB;
  uint64_t *planeA = nullptr;         // [1024 words][planesA]
  uint64_t *planeB = nullptr;         // [64 low bits of the row][1024][planesB]
  double wordCost = 0;                // ns per array word on one thread
};

struct RowCounts {
  uint64_t news = 0;
  uint64_t same = 0;
};

InRow tt_inRow(uint32_t z, std::vector<uint32_t> &offsets) {
  InRow c{};
  const uint32_t zp = z & 63;
  c.zw = (z >> 6) & 0x3FF;
  for (uint32_t p = 0; p < 64; ++p)
    if (!(p & zp)) c.keep |= uint64_t{1} << p;
  for (uint32_t r = 0; r < 6; ++r)
    if (zp >> r & 1) c.shifts[c.shiftCount++] = 1u << r;
  c.offsetBegin = static_cast<uint32_t>(offsets.size());
  for (uint32_t s = (0u - c.zw) & c.zw; s != 0; s = (s - c.zw) & c.zw) offsets.push_back(s);
  c.offsetCount = static_cast<uint32_t>(offsets.size()) - c.offsetBegin;
  return c;
}

// count[x] = clauses of the list whose zero rows avoid x: the subset sums
// of the zero-row histogram, read at the complement.
std::vector<uint8_t> tt_avoidCounts(const std::vector<uint32_t> &zeros) {
  std::vector<uint16_t> sums(1u << 16);
  for (uint32_t z : zeros) ++sums[z];
  for (uint32_t b = 0; b < 16; ++b)
    for (uint32_t m = 0; m < (1u << 16); ++m)
      if (m >> b & 1) sums[m] = static_cast<uint16_t>(sums[m] + sums[m ^ (1u << b)]);
  std::vector<uint8_t> count(1u << 16);
  for (uint32_t x = 0; x < (1u << 16); ++x) count[x] = static_cast<uint8_t>(sums[~x & 0xFFFFu]);
  return count;
}

int tt_planes(const std::vector<uint8_t> &count) {
  int top = *std::max_element(count.begin(), count.end());
  int planes = 0;
  while (top >> planes) ++planes;
  return planes;
}

// Calls f with each nonempty subset of z, in ascending order.
template <class F>
void tt_eachSubset(uint32_t z, F f) {
  for (uint32_t s = (0u - z) & z; s != 0; s = (s - z) & z) f(s);
}

// Nanoseconds per array word on one thread, beyond building and merging
// the bitset, of a step in which every row has New truth tables: the
// in-row operations per bitset word (a clause visits the words that avoid
// its rows 6..15) and the whole rows ORed in per row, counted without
// repeats over a sample of rows; the weights are measured on five-variable
// runs of 0x0305 and 0x0405.
double tt_planCost(const DensePlan &plan) {
  auto visited = [](uint32_t zw) { return 1.0 / (1u << __builtin_popcount(zw)); };
  double inRow = 0;
  for (const InRow &c : plan.inRow) inRow += visited(c.zw) * (2 + c.offsetCount + 2 * c.shiftCount);
  double rows = 0;
  std::vector<uint32_t> seen;
  const uint32_t kSampleRows = 256;
  for (uint32_t k = 0; k < kSampleRows; ++k) {
    const uint32_t r = (k * 0x9E3Bu + 0x1234u) & 0xFFFFu;  // spread over the row numbers
    seen.clear();
    for (uint32_t zh : plan.rowLevel)
      if (!(zh & r)) tt_eachSubset(zh, [&](uint32_t s) { seen.push_back(s); });
    for (const BothHalves &b : plan.both)
      if (!(b.z4 & r)) {
        tt_eachSubset(b.z4, [&](uint32_t s) { seen.push_back(s); });
        inRow += visited(b.in.zw) * (3 + 2 * b.in.offsetCount + 2 * b.in.shiftCount) / kSampleRows;
      }
    std::sort(seen.begin(), seen.end());
    rows += static_cast<double>(std::unique(seen.begin(), seen.end()) - seen.begin()) / kSampleRows;
  }
  return 0.05 * inRow + 0.03 * rows;
}

void tt_buildPlan(RunContext &ctx, const ClauseSet &set, DensePlan &plan) {
  std::vector<uint32_t> zA, zAh, zB;
  for (int i = 0; i < set.count; ++i) {
    const uint32_t z = ~set.mask[i], lo = z & 0xFFFF, hi = z >> 16;
    plan.zeros.push_back(z);
    if (hi == 0) {
      zA.push_back(lo);
      plan.inRow.push_back(tt_inRow(lo, plan.offsets));
    } else if (lo == 0) {
      zAh.push_back(hi);
      plan.rowLevel.push_back(hi);
      plan.rowSources += (1u << __builtin_popcount(hi)) - 1;
    } else if (lo == hi) {
      zB.push_back(lo);
      plan.both.push_back({lo, tt_inRow(lo, plan.offsets)});
    } else {
      return;  // not a clause over x0..x4: leave the plan unusable
    }
  }
  const std::vector<uint8_t> countA = tt_avoidCounts(zA), countB = tt_avoidCounts(zB);
  plan.rowSame = tt_avoidCounts(zAh);
  plan.planesA = tt_planes(countA);
  plan.planesB = tt_planes(countB);

  plan.blockA = std::make_unique<TtBlock>(ctx, 8 * kRowWords * std::max(plan.planesA, 1));
  plan.blockB = std::make_unique<TtBlock>(ctx, 8 * 64 * kRowWords * std::max(plan.planesB, 1));
  if (!*plan.blockA || !*plan.blockB) return;
  plan.planeA = plan.blockA->as<uint64_t>();
  plan.planeB = plan.blockB->as<uint64_t>();
  for (uint32_t i = 0; i < kRowWords; ++i)
    for (uint32_t p = 0; p < 64; ++p)
      for (int j = 0; j < plan.planesA; ++j)
        plan.planeA[i * plan.planesA + j] |= uint64_t{countA[(i << 6) | p] >> j & 1u} << p;
  // Truth table (i, p) of a row whose number has low bits c and high bits
  // h: B at (i | h, p | c). Bit p of plane word (c, q) is bit p | c of
  // word (0, q), so each c follows from c without its lowest bit b by
  // moving every bit p + b without b in p down to p.
  uint64_t above[6];  // positions p that hold bit b, for b = 1, 2, .. 32
  for (uint32_t k = 0; k < 6; ++k) {
    above[k] = 0;
    for (uint32_t p = 0; p < 64; ++p)
      if (p >> k & 1) above[k] |= uint64_t{1} << p;
  }
  for (uint32_t q = 0; q < kRowWords; ++q) {
    uint64_t *first = plan.planeB + uint64_t{q} * plan.planesB;
    for (uint32_t p = 0; p < 64; ++p)
      for (int j = 0; j < plan.planesB; ++j) first[j] |= uint64_t{countB[(q << 6) | p] >> j & 1u} << p;
    for (uint32_t c = 1; c < 64; ++c) {
      const uint32_t k = static_cast<uint32_t>(__builtin_ctz(c));
      const uint64_t *from = plan.planeB + (uint64_t{c & (c - 1)} * kRowWords + q) * plan.planesB;
      uint64_t *planes = plan.planeB + (uint64_t{c} * kRowWords + q) * plan.planesB;
      for (int j = 0; j < plan.planesB; ++j)
        planes[j] = (from[j] & above[k]) | ((from[j] >> (1u << k)) & ~above[k]);
    }
  }
  plan.wordCost = tt_planCost(plan);
  plan.usable = true;
}

std::mutex planLock;
std::unique_ptr<DensePlan> plans[25];

std::unique_ptr<DensePlan> &tt_planSlot(const ClauseSet &set) {
  const int k = (set.kcnf >> 8) & 0xFF, n = set.kcnf & 0xFF;
  return plans[(k - 1) * 5 + n - k];
}

// Built once per clause set, on first use, and kept for the process; null
// when the memory for it cannot be had, and then tried again next time.
const DensePlan *tt_densePlan(RunContext &ctx, const ClauseSet &set) {
  std::lock_guard<std::mutex> guard(planLock);
  std::unique_ptr<DensePlan> &slot = tt_planSlot(set);
  if (!slot) {
    try {
      auto plan = std::make_unique<DensePlan>();
      tt_buildPlan(ctx, set, *plan);
      if (!plan->usable) return nullptr;
      slot = std::move(plan);
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
  }
  return slot.get();
}

// One 64-bit word per lane, for any x86-64 and other processors.
struct Lane1 {
  using V = uint64_t;
  static constexpr uint32_t kWidth = 1;
  static V load(const uint64_t *p) { return *p; }
  static void store(uint64_t *p, V v) { *p = v; }
  static V bcast(uint64_t x) { return x; }
  static V orv(V a, V b) { return a | b; }
  static V andv(V a, V b) { return a & b; }
  static V shr(V a, uint32_t s) { return a >> s; }
  static V lanes(uint32_t) { return ~uint64_t{0}; }
  static void stream(uint64_t *p, V v) { *p = v; }
  static void fence() {}
  // The even bits of a word to 16 bits, and back.
  static uint32_t pack(uint32_t x) {
    x &= 0x55555555u;
    x = (x | x >> 1) & 0x33333333u;
    x = (x | x >> 2) & 0x0F0F0F0Fu;
    x = (x | x >> 4) & 0x00FF00FFu;
    return (x | x >> 8) & 0xFFFFu;
  }
  static uint32_t spread(uint32_t x) {
    x = (x | x << 8) & 0x00FF00FFu;
    x = (x | x << 4) & 0x0F0F0F0Fu;
    x = (x | x << 2) & 0x33333333u;
    return (x | x << 1) & 0x55555555u;
  }
  // Four array words: their New entries into one bitset word.
  static constexpr uint64_t kPackWords = 4;
  static void packNew(const uint32_t *words, uint64_t *bits) {
    uint64_t x = 0;
    for (int q = 0; q < 4; ++q) x |= uint64_t{pack(tt_newMask(words[q]))} << (16 * q);
    *bits = x;
  }
  // Four array words: New becomes Seen, the bitset word's results reached.
  static void merge(uint32_t *words, const uint64_t *acc) {
    for (int q = 0; q < 4; ++q) {
      uint32_t news = tt_newMask(words[q]);
      words[q] = (words[q] ^ (news | news << 1)) | spread(static_cast<uint32_t>(*acc >> (16 * q)) & 0xFFFFu);
    }
  }
};

#define TT_LANE_TARGET
namespace portable {
using Lane = Lane1;
#include "engine/step_dense_row.inc"
}  // namespace portable
#undef TT_LANE_TARGET

#define TT_LANE_TARGET __attribute__((target("avx2,bmi2,popcnt")))
// Four words per lane: word i + k of the row in lane k.
struct Lane4 {
  using V = __m256i;
  static constexpr uint32_t kWidth = 4;
  TT_LANE_TARGET static V load(const uint64_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  }
  TT_LANE_TARGET static void store(uint64_t *p, V v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
  }
  // p is 16-byte aligned: the bitset's rows lie 8 KiB apart from the
  // block's start, which the heap aligns so or a mapping to a page.
  TT_LANE_TARGET static void stream(uint64_t *p, V v) {
    _mm_stream_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(v));
    _mm_stream_si128(reinterpret_cast<__m128i *>(p + 2), _mm256_extracti128_si256(v, 1));
  }
  // Streaming stores are seen by the other threads after this.
  TT_LANE_TARGET static void fence() { _mm_sfence(); }
  TT_LANE_TARGET static V bcast(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
  TT_LANE_TARGET static V orv(V a, V b) { return _mm256_or_si256(a, b); }
  TT_LANE_TARGET static V andv(V a, V b) { return _mm256_and_si256(a, b); }
  TT_LANE_TARGET static V shr(V a, uint32_t s) { return _mm256_srl_epi64(a, _mm_cvtsi32_si128(static_cast<int>(s))); }
  // All ones in the lanes k that avoid the word-offset rows `low` (bits 0, 1).
  TT_LANE_TARGET static V lanes(uint32_t low) {
    auto lane = [low](uint32_t k) -> long long { return k & low ? 0 : -1; };
    return _mm256_set_epi64x(lane(3), lane(2), lane(1), lane(0));
  }
  // Eight array words at a time, two bitset words; the entries of a word
  // are the 16 bits of the bitset that it owns, in order.
  static constexpr uint64_t kPackWords = 8;
  TT_LANE_TARGET static V newMask(V w) {
    return _mm256_and_si256(_mm256_andnot_si256(_mm256_srli_epi32(w, 1), w),
                            _mm256_set1_epi32(0x55555555));
  }
  TT_LANE_TARGET static void packNew(const uint32_t *words, uint64_t *bits) {
    V x = newMask(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(words)));
    if (_mm256_testz_si256(x, x)) {  // most words of most steps
      _mm_storeu_si128(reinterpret_cast<__m128i *>(bits), _mm_setzero_si128());
      return;
    }
    x = _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi32(x, 1)), _mm256_set1_epi32(0x33333333));
    x = _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi32(x, 2)), _mm256_set1_epi32(0x0F0F0F0F));
    x = _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi32(x, 4)), _mm256_set1_epi32(0x00FF00FF));
    x = _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi32(x, 8)), _mm256_set1_epi32(0x0000FFFF));
    // 32-bit lanes to 16 bits; packus works per 128-bit half, so the
    // halves' results are brought together after.
    x = _mm256_permute4x64_epi64(_mm256_packus_epi32(x, x), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bits), _mm256_castsi256_si128(x));
  }
  TT_LANE_TARGET static void merge(uint32_t *words, const uint64_t *acc) {
    V w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words));
    V news = newMask(w);
    w = _mm256_xor_si256(w, _mm256_or_si256(news, _mm256_slli_epi32(news, 1)));
    V m = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(acc)));
    m = _mm256_and_si256(_mm256_or_si256(m, _mm256_slli_epi32(m, 8)), _mm256_set1_epi32(0x00FF00FF));
    m = _mm256_and_si256(_mm256_or_si256(m, _mm256_slli_epi32(m, 4)), _mm256_set1_epi32(0x0F0F0F0F));
    m = _mm256_and_si256(_mm256_or_si256(m, _mm256_slli_epi32(m, 2)), _mm256_set1_epi32(0x33333333));
    m = _mm256_and_si256(_mm256_or_si256(m, _mm256_slli_epi32(m, 1)), _mm256_set1_epi32(0x55555555));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(words), _mm256_or_si256(w, m));
  }
};
namespace avx2 {
using Lane = Lane4;
#include "engine/step_dense_row.inc"
}  // namespace avx2
#undef TT_LANE_TARGET

struct RowKernels {
  decltype(&portable::tt_inRowClause_c) inRowClause;
  decltype(&portable::tt_orRows_c) orRows;
  decltype(&portable::tt_buildRow_c) buildRow;
  decltype(&portable::tt_mergeRow_c) mergeRow;
};

constexpr RowKernels kPortableKernels{portable::tt_inRowClause_c, portable::tt_orRows_c,
                                      portable::tt_buildRow_c, portable::tt_mergeRow_c};
constexpr RowKernels kAvx2Kernels{avx2::tt_inRowClause_c, avx2::tt_orRows_c,
                                  avx2::tt_buildRow_c, avx2::tt_mergeRow_c};

// nonSat: the New truth tables that a clause turns into 0 are the nonempty
// ones inside its zero rows; few, whatever the density.
// Only the rows with New entries hold this step's bits.
uint64_t tt_denseNonSat(const DensePlan &plan, const uint64_t *bits, const uint32_t *rowNews,
                        uint64_t limit) {
  uint64_t n = 0;
  for (uint32_t z : plan.zeros)
    tt_eachSubset(z, [&](uint32_t T) {
      if (T < limit && rowNews[T >> 16]) n += bits[T >> 6] >> (T & 63) & 1;
    });
  return n;
}

// All the results that land in row r, into acc; false when nothing could.
// sources has room for plan.rowSources numbers and as many pointers.
bool tt_denseRow(const RowKernels &kernels, const DensePlan &plan, const uint64_t *bits,
                 const uint32_t *rowNews, uint64_t rows, uint64_t r, uint64_t *acc, uint64_t *x,
                 uint32_t *sources) {
  // A row without New entries was not written this step.
  alignas(64) static const uint64_t kNoRow[kRowWords + kRowPad] = {};
  const bool hasOwn = rowNews[r] != 0;
  const uint64_t *own = hasOwn ? bits + r * kRowWords : kNoRow;
  bool touched = hasOwn;
  std::fill(acc, acc + kRowWords, 0);
  const uint32_t *offsets = plan.offsets.data();
  if (hasOwn)
    for (const InRow &c : plan.inRow) kernels.inRowClause(acc, own, nullptr, 0, c, offsets);

  auto rowOf = [&](uint32_t s) -> const uint64_t * {
    const uint64_t row = r | s;
    return row < rows && rowNews[row] ? bits + row * kRowWords : nullptr;
  };

  // Whole rows: several clauses name the same source row, so each is
  // ORed in once.
  uint32_t n = 0;
  for (uint32_t zh : plan.rowLevel) {
    if (zh & r) continue;
    tt_eachSubset(zh, [&](uint32_t s) {
      if (rowOf(s)) sources[n++] = s;
    });
  }
  std::sort(sources, sources + n);
  n = static_cast<uint32_t>(std::unique(sources, sources + n) - sources);
  const uint64_t **rowsOf = reinterpret_cast<const uint64_t **>(sources + (plan.rowSources | 1) + 1);
  for (uint32_t k = 0; k < n; ++k) rowsOf[k] = rowOf(sources[k]);
  kernels.orRows(acc, rowsOf, n);
  touched |= n != 0;

  for (const BothHalves &b : plan.both) {
    if (b.z4 & r) continue;
    // The rows above that map onto this one: up to three are read where
    // they lie, more are ORed into x first.
    const uint64_t *xs[kMaxSources];
    int nx = 0;
    tt_eachSubset(b.z4, [&](uint32_t s) {
      const uint64_t *src = rowOf(s);
      if (!src) return;
      if (nx < kMaxSources) {
        xs[nx++] = src;
        return;
      }
      if (xs[0] != x) {
        std::copy(xs[0], xs[0] + kRowWords, x);
        kernels.orRows(x, xs + 1, static_cast<uint32_t>(nx - 1));
        xs[0] = x;
        nx = 1;
      }
      kernels.orRows(x, &src, 1);
    });
    if (nx || hasOwn) kernels.inRowClause(acc, own, xs, nx, b.in, offsets);
    touched |= nx != 0;
  }
  return touched;
}

}  // namespace

bool tt_densePlanBuilt(const ClauseSet &set) {
  std::lock_guard<std::mutex> guard(planLock);
  return tt_planSlot(set) != nullptr;
}

void tt_nextStepDense_c(RunContext &ctx, CnfTask &task, uint32_t *array) {
  tt_forgetStepRecord();
  const ClauseSet *set = task.kcnf != 0 ? tt_clauseSet(task.kcnf) : nullptr;
  // kcnf 0 and the unsupported sets keep the reference's exact behaviour.
  if (!set) return tt_nextStepPlain_c(ctx, task, array);
  tt_startTeam(ctx);
  tt_denseStep(ctx, task, array, *set, /*choose=*/false);
}

bool tt_denseStep(RunContext &ctx, CnfTask &task, uint32_t *array, const ClauseSet &clauses,
                  bool choose, const uint64_t *only, uint64_t *landed) {
  const ClauseSet *set = &clauses;
  const DensePlan *planned = tt_densePlan(ctx, *set);
  if (!planned) {
    tt_nextStepSparse_c(ctx, task, array);
    return false;
  }
  const DensePlan &plan = *planned;
  const RowKernels &kernels = tt_portableKernels() || !tt_cpuHasAvx2() ? kPortableKernels : kAvx2Kernels;

  const int threads = tt_engineThreads(ctx);
  const uint32_t last = task.startTT >> 4;
  const uint64_t words = uint64_t{last} + 1;
  const uint64_t rows = (words + kRowArrayWords - 1) / kRowArrayWords;
  const uint64_t bitsBytes = 8 * (rows * kRowWords + kRowPad);
  const uint64_t chunks = last / kChunkWords + 1;
  // Per thread: acc, x, the source rows' numbers and their pointers.
  const uint64_t perThread = 2 * (kRowWords + kRowPad) + plan.rowSources / 2 + 1 + plan.rowSources;
  StepScratch block = tt_stepScratch(ctx, bitsBytes);
  TtBlock rowBlock(ctx, 4 * rows);
  TtBlock countBlock(ctx, 4 * chunks);
  TtBlock threadBlock(ctx, 8 * threads * perThread);
  if (!block.data || !rowBlock || !countBlock || !threadBlock) {
    block.guard.unlock();
    tt_nextStepPlain_c(ctx, task, array);
    return false;
  }
  uint64_t *bits = static_cast<uint64_t *>(block.data);
  uint32_t *rowNews = rowBlock.as<uint32_t>();
  uint32_t *counts = countBlock.as<uint32_t>();
  uint64_t *scratch = threadBlock.as<uint64_t>();

  uint64_t news = 0, same = 0, rowsWithNews = 0;
#pragma omp parallel num_threads(threads) reduction(+ : news, same, rowsWithNews) if (rows > 1)
  {
    uint64_t *local = scratch + static_cast<uint64_t>(omp_get_thread_num()) * perThread;
#pragma omp for schedule(dynamic, 4)
    for (uint64_t r = 0; r < rows; ++r) {
      if (only && !tt_chunkMarked(only, r / 4)) {
        rowNews[r] = 0;  // no New entry can be there: nothing to read
        continue;
      }
      RowCounts c = kernels.buildRow(array, words, r, bits + r * kRowWords, local, plan);
      rowNews[r] = static_cast<uint32_t>(c.news);
      news += c.news;
      same += c.same;
      rowsWithNews += c.news != 0;
    }
  }
  if (news == 0) return true;

  // A chunk of the scans is four rows.
  static_assert(kChunkWords == 4 * kRowArrayWords);
  for (uint64_t c = 0; c < chunks; ++c) {
    counts[c] = 0;
    for (uint64_t r = 4 * c; r < std::min(rows, 4 * c + 4); ++r) counts[c] += rowNews[r];
  }
  if (choose && !tt_preferDense(*set, plan.wordCost, news, rowsWithNews, rows)) {
    block.guard.unlock();  // the sparse step takes the block for its list
    return tt_sparseStep(ctx, task, array, *set, counts, news, landed);
  }
  uint32_t maxActive = task.maxActive;
  // The walk reads the array: rows without New entries are not written
  // to the bitset and hold what an earlier step left there.
  ActiveWalk walk =
      tt_maxActiveWalk_c(*set, array, last, nullptr, counts, tt_walkBudget(words), maxActive);
  if (walk == ActiveWalk::OutOfBudget) {
    tt_nextStepPlain_c(ctx, task, array);
    return false;
  }
  const uint64_t nonSat = tt_denseNonSat(plan, bits, rowNews, words * 16);

  // Rows are independent: each reads the bitset only and writes its own
  // part of the array. Top rows first, so that the rows they read are
  // still in cache when the rows below, which read them too, come.
#pragma omp parallel num_threads(threads) if (rows > 1)
  {
    uint64_t *acc = scratch + static_cast<uint64_t>(omp_get_thread_num()) * perThread;
    uint64_t *x = acc + kRowWords + kRowPad;
    uint32_t *sources = reinterpret_cast<uint32_t *>(x + kRowWords + kRowPad);
#pragma omp for schedule(dynamic, 1)
    for (uint64_t k = 0; k < rows; ++k) {
      const uint64_t r = rows - 1 - k;
      if (tt_denseRow(kernels, plan, bits, rowNews, rows, r, acc, x, sources)) {
        const uint64_t base = r * kRowArrayWords;
        kernels.mergeRow(array, base, std::min(kRowArrayWords, words - base), acc);
        if (landed) {
          const uint64_t chunk = r / 4;
          __atomic_fetch_or(&landed[chunk >> 6], uint64_t{1} << (chunk & 63), __ATOMIC_RELAXED);
        }
      }
    }
  }

  if (walk == ActiveWalk::Found) task.maxActive = maxActive;
  task.totSame += same;
  if (ctx.task) ctx.task->nonSat += static_cast<uint32_t>(nonSat);
  return true;
}

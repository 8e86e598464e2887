// Totals without buckets: the three planes' bits summed per byte, then
// widened into per-word lanes, on several threads.
#include "stats/statistics_fast.h"

#include <immintrin.h>

namespace {

// Totals: per block, the three planes' bits summed per byte (at most 4 per
// block, so 63 blocks fit), then widened into per-word lanes.
// Adds to `bytes` the bits of v (at even positions only) per byte.
TT_INLINE void tt_addByteBits(V8 &bytes, const V32 &v) {
  V32 c = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  c = (c + (c >> 4)) & 0x0F0F0F0Fu;
  bytes += reinterpret_cast<V8 &>(c);
}

// Adds to `lanes` the bytes of each word's lane summed.
TT_INLINE void tt_addWidened(V32 &lanes, const V8 &bytes) {
  const V32 &v = reinterpret_cast<const V32 &>(bytes);
  V32 pairs = (v & 0x00FF00FFu) + ((v >> 8) & 0x00FF00FFu);
  lanes += (pairs & 0xFFFFu) + (pairs >> 16);
}

TT_INLINE void tt_totalsRun(const uint32_t *words, uint32_t blocks, uint64_t *sum) {
  V32 lanes[3] = {};
  V8 bytes[3] = {};
  unsigned n = 0;
  for (uint32_t i = 0; i < blocks; ++i, words += kBlockWords) {
    V32 x;
    memcpy(&x, words, sizeof x);
    V32 reached = x & kEvenBits, expanded = (x >> 1) & kEvenBits;
    V32 both = reached & expanded;
    tt_addByteBits(bytes[0], reached);
    tt_addByteBits(bytes[1], expanded);
    tt_addByteBits(bytes[2], both);
    if (++n == 63 || i + 1 == blocks) {
      for (int p = 0; p < 3; ++p) {
        tt_addWidened(lanes[p], bytes[p]);
        bytes[p] = V8{};
      }
      n = 0;
    }
  }
  for (int p = 0; p < 3; ++p)
    for (int l = 0; l < 8; ++l) sum[p] += lanes[p][l];
}

}  // namespace

void tt_statsTotalsPortable(const uint32_t *words, uint32_t blocks, uint64_t *sum) {
  tt_totalsRun(words, blocks, sum);
}

// AVX2: the bits of each nibble looked up in a table per byte, two entries
// at a time, for a third of the portable kernel's operations: how many are
// set (reached and expanded together), and packed in one table the
// reached bits (low four bits) and the entries both reached and expanded
// (high four). Per byte a block adds at most 8 set bits and 4 of each
// packed count: the packed bytes are split every 3 blocks, and all are
// summed into 64-bit lanes every 30.
namespace {

TT_INLINE TT_TARGET_AVX2 __m256i tt_nibbleTable(const uint8_t (&t)[16]) {
  const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
  return _mm256_broadcastsi128_si256(half);
}

constexpr uint8_t tt_packedOfNibble(unsigned n) {
  const unsigned reached = (n & 1u) + ((n >> 2) & 1u), both = (n & (n >> 1) & 1u) + ((n >> 2) & (n >> 3) & 1u);
  return static_cast<uint8_t>(reached | both << 4);
}

}  // namespace

TT_TARGET_AVX2 void tt_statsTotalsAvx2(const uint32_t *words, uint32_t blocks, uint64_t *sum) {
  static constexpr uint8_t kSet[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  static constexpr uint8_t kPacked[16] = {
      tt_packedOfNibble(0),  tt_packedOfNibble(1),  tt_packedOfNibble(2),  tt_packedOfNibble(3),
      tt_packedOfNibble(4),  tt_packedOfNibble(5),  tt_packedOfNibble(6),  tt_packedOfNibble(7),
      tt_packedOfNibble(8),  tt_packedOfNibble(9),  tt_packedOfNibble(10), tt_packedOfNibble(11),
      tt_packedOfNibble(12), tt_packedOfNibble(13), tt_packedOfNibble(14), tt_packedOfNibble(15)};
  const __m256i set = tt_nibbleTable(kSet), packed = tt_nibbleTable(kPacked);
  const __m256i low = _mm256_set1_epi8(0x0F), zero = _mm256_setzero_si256();
  __m256i setSum = zero, reachedSum = zero, bothSum = zero;  // 64-bit lanes
  for (uint32_t i = 0; i < blocks;) {
    const uint32_t chunkEnd = std::min(blocks, i + 30);
    __m256i setBytes = zero, reachedBytes = zero, bothBytes = zero;
    while (i < chunkEnd) {
      const uint32_t threeEnd = std::min(chunkEnd, i + 3);
      __m256i pack = zero;
      for (; i < threeEnd; ++i) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words + kBlockWords * i));
        const __m256i lo = _mm256_and_si256(x, low), hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), low);
        setBytes = _mm256_add_epi8(setBytes, _mm256_add_epi8(_mm256_shuffle_epi8(set, lo), _mm256_shuffle_epi8(set, hi)));
        pack = _mm256_add_epi8(pack, _mm256_add_epi8(_mm256_shuffle_epi8(packed, lo), _mm256_shuffle_epi8(packed, hi)));
      }
      reachedBytes = _mm256_add_epi8(reachedBytes, _mm256_and_si256(pack, low));
      bothBytes = _mm256_add_epi8(bothBytes, _mm256_and_si256(_mm256_srli_epi16(pack, 4), low));
    }
    setSum = _mm256_add_epi64(setSum, _mm256_sad_epu8(setBytes, zero));
    reachedSum = _mm256_add_epi64(reachedSum, _mm256_sad_epu8(reachedBytes, zero));
    bothSum = _mm256_add_epi64(bothSum, _mm256_sad_epu8(bothBytes, zero));
  }
  uint64_t s[4], r[4], b[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(s), setSum);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(r), reachedSum);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(b), bothSum);
  for (int l = 0; l < 4; ++l) {
    sum[0] += r[l];
    sum[1] += s[l] - r[l];
    sum[2] += b[l];
  }
}

// AVX-512: a 64-bit popcount per lane of each plane, two blocks per
// vector, with nothing to widen. The vector operations are the compiler's
// own, the popcount alone an intrinsic.
namespace {

typedef uint64_t V64 __attribute__((vector_size(64)));

TT_INLINE TT_TARGET_AVX512 V64 tt_popcount512(V64 v) {
  return reinterpret_cast<V64>(_mm512_popcnt_epi64(reinterpret_cast<__m512i>(v)));
}

TT_INLINE TT_TARGET_AVX512 void tt_addPlanes512(V64 x, V64 &r, V64 &e, V64 &b) {
  const V64 even = V64{} + (uint64_t{kEvenBits} << 32 | kEvenBits), high = x >> 1;
  r += tt_popcount512(x & even);
  e += tt_popcount512(high & even);
  b += tt_popcount512(x & high & even);
}

}  // namespace

TT_TARGET_AVX512 void tt_statsTotalsAvx512(const uint32_t *words, uint32_t blocks, uint64_t *sum) {
  V64 r = {}, e = {}, b = {};
  uint32_t i = 0;
  for (; i + 2 <= blocks; i += 2) {
    V64 x;
    memcpy(&x, words + kBlockWords * i, sizeof x);
    tt_addPlanes512(x, r, e, b);
  }
  if (i < blocks) {
    V64 x = {};
    memcpy(&x, words + kBlockWords * i, 4 * kBlockWords);
    tt_addPlanes512(x, r, e, b);
  }
  for (int l = 0; l < 8; ++l) {
    sum[0] += r[l];
    sum[1] += e[l];
    sum[2] += b[l];
  }
}

void tt_statisticsTotals(const CnfTask &task, const uint32_t *array, TaskStatistics &stats,
                         int threads, const TtKernelTable &kernels, const uint64_t *untouched) {
  const auto totals = kernels.statsTotals.run;
  // Whole words below the word of startTT, then that word's entries up to startTT.
  const uint32_t last = task.startTT >> 4;
  const uint32_t blocks = last >> kBlockShift;
  const int parts = tt_threadsFor(last, threads);
  const int pieces = parts > 1 ? parts * kPiecesPerThread : 1;
  uint64_t reached = 0, expanded = 0, both = 0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(parts) if (parts > 1) \
    reduction(+ : reached, expanded, both)
  for (int i = 0; i < pieces; ++i) {
    uint64_t from, to, sum[3] = {};
    tt_piece(0, blocks, pieces, i, from, to);
    // Untouched pages hold nothing to count.
    tt_forUnits(array, 0, untouched, from, to, kBlockShift, [&](uint64_t u0, uint64_t u1, const uint32_t *at) {
      if (at != kZeroPage) totals(at, static_cast<uint32_t>(u1 - u0), sum);
    });
    reached += sum[0];
    expanded += sum[1];
    both += sum[2];
  }
  const uint32_t entriesInLast = (task.startTT & 15u) + 1;
  const uint32_t lastMask = entriesInLast == 16 ? ~0u : (1u << (2 * entriesInLast)) - 1;
  for (uint32_t w = blocks << kBlockShift; w <= last; ++w) {
    if (tt_pageUntouched(untouched, w / kPageWords)) continue;
    uint32_t x = array[w] & (w == last ? lastMask : ~0u);
    uint32_t r = x & kEvenBits, e = (x >> 1) & kEvenBits;
    reached += tt_popcount(r);
    expanded += tt_popcount(e);
    both += tt_popcount(r & e);
  }
  const uint64_t represented = reached + expanded - both;
  stats.totTT += represented;
  stats.totNew += reached - both;
  stats.totNoTT += uint64_t{task.startTT} + 1 - represented;
}
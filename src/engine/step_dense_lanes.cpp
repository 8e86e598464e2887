// The dense step's row kernels built for each kernel level: one 64-bit
// word per lane for any processor, four for AVX2. step_dense_row.inc holds
// the kernels, written once against the lane's operations.
#include "engine/step_dense.h"

#include <algorithm>
#include <immintrin.h>

namespace {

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
      words[q] = tt_newToSeen(words[q], news) | spread(static_cast<uint32_t>(*acc >> (16 * q)) & 0xFFFFu);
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

constexpr RowKernels kLevelKernels[kKernelLevels] = {
    {portable::tt_inRowClause_c, portable::tt_orRows_c, portable::tt_buildRow_c, portable::tt_mergeRow_c},
    {avx2::tt_inRowClause_c, avx2::tt_orRows_c, avx2::tt_buildRow_c, avx2::tt_mergeRow_c},
};

}  // namespace

const RowKernels &tt_rowKernels(TtKernels level) { return kLevelKernels[static_cast<int>(level)]; }

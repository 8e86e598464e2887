// The dense step's row kernels built for each kernel level: one 64-bit
// word per lane for any processor, four for AVX2, eight for AVX-512. step_dense_row.inc holds
// the kernels, written once against the lane's operations.
#include "engine/step_dense.h"

#include <algorithm>
#include <immintrin.h>

namespace {

// One 64-bit word per lane, for any x86-64 and other processors.
struct Lane1 {
  using V = uint64_t;
  static constexpr uint32_t kWidth = 1;
  static constexpr bool kVectorSums = false;  // the plane sums a word at a time
  // A word at a time the visits step from one index to the next, which
  // measured faster here than a count spread anew for each word.
  static constexpr bool kStepVisits = true;
  // The bits of k spread over the set bits of `free`, lowest first: a
  // zero inserted at each of the row's word bits that free lacks, from
  // the lowest up. No bit-deposit instruction: not every x86-64 has one,
  // and some run it in microcode.
  static uint32_t deposit(uint32_t k, uint32_t free) {
    for (uint32_t gaps = ~free & (kRowWords - 1); gaps; gaps &= gaps - 1) k += k & (0u - (gaps & (0u - gaps)));
    return k;
  }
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
  // made counts the entries that were NoTT and are New now.
  using Made = uint64_t;
  static Made noneMade() { return 0; }
  static uint64_t total(Made made) { return made; }
  // With Pack the entries that went from NoTT to New go into *next as well.
  template <bool Pack>
  static void merge(uint32_t *words, const uint64_t *acc, Made &made, uint64_t *next) {
    uint64_t fresh = 0;
    for (int q = 0; q < 4; ++q) {
      const uint32_t w = words[q], news = tt_newMask(w);
      const uint32_t reached = spread(static_cast<uint32_t>(*acc >> (16 * q)) & 0xFFFFu);
      if constexpr (Pack)
        fresh |= uint64_t{pack(reached & ~(w | w >> 1))} << (16 * q);
      else
        made += static_cast<uint64_t>(__builtin_popcount(reached & ~(w | w >> 1)));
      words[q] = tt_newToSeen(w, news) | reached;
    }
    if constexpr (Pack) {
      *next = fresh;
      made += static_cast<uint64_t>(__builtin_popcountll(fresh));
    }
  }
};

#define TT_LANE_TARGET
namespace portable {
using Lane = Lane1;
#include "engine/step_dense_row.inc"
}  // namespace portable
#undef TT_LANE_TARGET

#define TT_LANE_TARGET TT_TARGET_AVX2
// Four words per lane: word i + k of the row in lane k.
struct Lane4 {
  using V = __m256i;
  static constexpr uint32_t kWidth = 4;
  static constexpr bool kVectorSums = false;
  static constexpr bool kStepVisits = false;
  // Processors with AVX2 alone may run a bit deposit in microcode.
  static uint32_t deposit(uint32_t k, uint32_t free) { return Lane1::deposit(k, free); }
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
    packMask(newMask(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(words))), bits);
  }
  // Eight words' even bits (one per entry) into two bitset words.
  TT_LANE_TARGET static void packMask(V x, uint64_t *bits) {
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
  using Made = uint64_t;
  static Made noneMade() { return 0; }
  static uint64_t total(Made made) { return made; }
  template <bool Pack>
  TT_LANE_TARGET static void merge(uint32_t *words, const uint64_t *acc, Made &made, uint64_t *next) {
    V w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words));
    V news = newMask(w);
    const V noTT = _mm256_andnot_si256(_mm256_or_si256(w, _mm256_srli_epi32(w, 1)), _mm256_set1_epi32(0x55555555));
    w = _mm256_xor_si256(w, _mm256_or_si256(news, _mm256_slli_epi32(news, 1)));
    V m = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(acc)));
    m = _mm256_and_si256(_mm256_or_si256(m, _mm256_slli_epi32(m, 8)), _mm256_set1_epi32(0x00FF00FF));
    m = _mm256_and_si256(_mm256_or_si256(m, _mm256_slli_epi32(m, 4)), _mm256_set1_epi32(0x0F0F0F0F));
    m = _mm256_and_si256(_mm256_or_si256(m, _mm256_slli_epi32(m, 2)), _mm256_set1_epi32(0x33333333));
    m = _mm256_and_si256(_mm256_or_si256(m, _mm256_slli_epi32(m, 1)), _mm256_set1_epi32(0x55555555));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(words), _mm256_or_si256(w, m));
    const V fresh = _mm256_and_si256(m, noTT);
    if constexpr (Pack) {
      // The entries that went from NoTT to New, packed as the next step's bits.
      packMask(fresh, next);
      made += static_cast<uint64_t>(__builtin_popcountll(next[0]) + __builtin_popcountll(next[1]));
    } else if (!_mm256_testz_si256(fresh, fresh)) {
      // The lane index of an extract must be a constant for every compiler.
      made += static_cast<uint64_t>(__builtin_popcountll(static_cast<uint64_t>(_mm256_extract_epi64(fresh, 0))) +
                                    __builtin_popcountll(static_cast<uint64_t>(_mm256_extract_epi64(fresh, 1))) +
                                    __builtin_popcountll(static_cast<uint64_t>(_mm256_extract_epi64(fresh, 2))) +
                                    __builtin_popcountll(static_cast<uint64_t>(_mm256_extract_epi64(fresh, 3))));
    }
  }
};
namespace avx2 {
using Lane = Lane4;
#include "engine/step_dense_row.inc"
}  // namespace avx2
#undef TT_LANE_TARGET

#define TT_LANE_TARGET TT_TARGET_AVX512
// Eight words per lane: word i + k of the row in lane k. Three-input logic
// (vpternlog) and the 16-to-8-bit narrowing take the place of several
// AVX2 steps in the packing; the plane sums count all planes of a word at
// once.
// g++ 12's intrinsics that leave masked-off lanes undefined warn under
// -Wall; the zero-masking forms with every lane on are the same instructions.
struct Lane8 {
  using V = __m512i;
  TT_LANE_TARGET static V srli32(V a, unsigned s) { return _mm512_maskz_srli_epi32(0xFFFF, a, s); }
  TT_LANE_TARGET static V slli32(V a, unsigned s) { return _mm512_maskz_slli_epi32(0xFFFF, a, s); }
  TT_LANE_TARGET static __m128i part(V a, int k) {
    switch (k) {
      case 0: return _mm512_maskz_extracti32x4_epi32(0xF, a, 0);
      case 1: return _mm512_maskz_extracti32x4_epi32(0xF, a, 1);
      case 2: return _mm512_maskz_extracti32x4_epi32(0xF, a, 2);
      default: return _mm512_maskz_extracti32x4_epi32(0xF, a, 3);
    }
  }
  // The sum of the eight 64-bit lanes.
  TT_LANE_TARGET static uint64_t sum(V a) {
    const __m256i s = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, a, 0), _mm512_maskz_extracti64x4_epi64(0xF, a, 1));
    const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(t) + _mm_extract_epi64(t, 1));
  }
  static constexpr uint32_t kWidth = 8;
  static constexpr bool kVectorSums = true;
  static constexpr bool kStepVisits = false;
  // Every processor with AVX-512 has a fast bit deposit.
  TT_LANE_TARGET static uint32_t deposit(uint32_t k, uint32_t free) { return _pdep_u32(k, free); }
  TT_LANE_TARGET static V load(const uint64_t *p) { return _mm512_loadu_si512(p); }
  TT_LANE_TARGET static void store(uint64_t *p, V v) { _mm512_storeu_si512(p, v); }
  // A row in the bitset starts where the block does, modulo 8 KiB: one
  // 64-byte store per row when the block is aligned to 64 bytes, four
  // 16-byte ones otherwise (the heap aligns to 16 at least).
  TT_LANE_TARGET static void stream(uint64_t *p, V v) {
    if ((reinterpret_cast<uintptr_t>(p) & 63) == 0) {
      _mm512_stream_si512(reinterpret_cast<__m512i *>(p), v);
      return;
    }
    _mm_stream_si128(reinterpret_cast<__m128i *>(p), part(v, 0));
    _mm_stream_si128(reinterpret_cast<__m128i *>(p + 2), part(v, 1));
    _mm_stream_si128(reinterpret_cast<__m128i *>(p + 4), part(v, 2));
    _mm_stream_si128(reinterpret_cast<__m128i *>(p + 6), part(v, 3));
  }
  TT_LANE_TARGET static void fence() { _mm_sfence(); }
  TT_LANE_TARGET static V bcast(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
  TT_LANE_TARGET static V orv(V a, V b) { return _mm512_or_si512(a, b); }
  TT_LANE_TARGET static V andv(V a, V b) { return _mm512_and_si512(a, b); }
  TT_LANE_TARGET static V shr(V a, uint32_t s) {
    return _mm512_maskz_srl_epi64(0xFF, a, _mm_cvtsi32_si128(static_cast<int>(s)));
  }
  // All ones in the lanes k that avoid the word-offset rows `low` (bits 0..2).
  TT_LANE_TARGET static V lanes(uint32_t low) {
    __mmask8 m = 0;
    for (uint32_t k = 0; k < 8; ++k)
      if (!(k & low)) m = static_cast<__mmask8>(m | 1u << k);
    return _mm512_maskz_set1_epi64(m, -1);
  }
  // (a | b) & c, and a & ~b & c, as one instruction each.
  TT_LANE_TARGET static V orAnd(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0xA8); }
  TT_LANE_TARGET static V newMask(V w) {
    return _mm512_ternarylogic_epi32(w, srli32(w, 1), _mm512_set1_epi32(0x55555555), 0x20);
  }
  // Sixteen array words at a time, four bitset words.
  static constexpr uint64_t kPackWords = 16;
  TT_LANE_TARGET static void packNew(const uint32_t *words, uint64_t *bits) {
    packMask(newMask(_mm512_loadu_si512(words)), bits);
  }
  // Sixteen words' even bits (one per entry) into four bitset words.
  TT_LANE_TARGET static void packMask(V x, uint64_t *bits) {
    if (_mm512_test_epi32_mask(x, x) == 0) {  // most words of most steps
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(bits), _mm256_setzero_si256());
      return;
    }
    x = orAnd(x, srli32(x, 1), _mm512_set1_epi32(0x33333333));
    x = orAnd(x, srli32(x, 2), _mm512_set1_epi32(0x0F0F0F0F));
    x = orAnd(x, srli32(x, 4), _mm512_set1_epi32(0x00FF00FF));
    // Each 16-bit lane holds its 8 entries in its low byte.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(bits), _mm512_maskz_cvtepi16_epi8(0xFFFFFFFF, x));
  }
  using Made = V;
  TT_LANE_TARGET static Made noneMade() { return _mm512_setzero_si512(); }
  TT_LANE_TARGET static uint64_t total(Made made) { return sum(made); }
  template <bool Pack>
  TT_LANE_TARGET static void merge(uint32_t *words, const uint64_t *acc, Made &made, uint64_t *next) {
    V w = _mm512_loadu_si512(words);
    V news = newMask(w);
    const V old = w;
    w = _mm512_ternarylogic_epi32(w, news, slli32(news, 1), 0x1E);  // w ^ (news | news << 1)
    V m = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(acc)));
    m = orAnd(m, slli32(m, 4), _mm512_set1_epi32(0x0F0F0F0F));
    m = orAnd(m, slli32(m, 2), _mm512_set1_epi32(0x33333333));
    m = orAnd(m, slli32(m, 1), _mm512_set1_epi32(0x55555555));
    _mm512_storeu_si512(words, _mm512_or_si512(w, m));
    // m & ~old & ~(old >> 1): reached now, NoTT before; packed as the
    // next step's bits.
    const V fresh = _mm512_ternarylogic_epi32(m, old, srli32(old, 1), 0x10);
    made = _mm512_add_epi64(made, _mm512_popcnt_epi64(fresh));
    if constexpr (Pack) packMask(fresh, next);
  }
  // The set bits of a row's 1024 words.
  TT_LANE_TARGET static uint64_t countBits(const uint64_t *x) {
    V n = _mm512_setzero_si512();
    for (uint32_t i = 0; i < kRowWords; i += 8) n = _mm512_add_epi64(n, _mm512_popcnt_epi64(load(x + i)));
    return sum(n);
  }
  // Σ_j 2^j · popcount(x[i] & a[j * 1024 + i]) + the same of b[j * 1024 +
  // (i | h)], eight words at a time: per plane one load, AND, popcount and
  // add. Words i0 + k of an aligned eight take b's words (i0 | h) + (k | h)
  // of the aligned eight at i0 | h, hence one permutation per B plane.
  static constexpr uint64_t kVectorSumBits = 128;  // fewer: words without New bits are skipped
  template <int PA, int PB>
  TT_LANE_TARGET static uint64_t planeSums(const uint64_t *x, const uint64_t *a, const uint64_t *b, uint32_t h) {
    static_assert(PA <= 8 && PB <= 8);
    V sa[PA > 0 ? PA : 1], sb[PB > 0 ? PB : 1];
    for (int j = 0; j < PA; ++j) sa[j] = _mm512_setzero_si512();
    for (int j = 0; j < PB; ++j) sb[j] = _mm512_setzero_si512();
    const V lanes = _mm512_or_si512(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), bcast(h & 7));
    const uint32_t high = h & ~7u;
    for (uint32_t i = 0; i < kRowWords; i += 8) {
      const V w = load(x + i);
      for (int j = 0; j < PA; ++j)
        sa[j] = _mm512_add_epi64(sa[j], _mm512_popcnt_epi64(_mm512_and_si512(w, load(a + j * kRowWords + i))));
      const uint64_t *q = b + (i | high);
      for (int j = 0; j < PB; ++j) {
        const V p = _mm512_maskz_permutexvar_epi64(0xFF, lanes, load(q + j * kRowWords));
        sb[j] = _mm512_add_epi64(sb[j], _mm512_popcnt_epi64(_mm512_and_si512(w, p)));
      }
    }
    uint64_t total = 0;
    for (int j = 0; j < PA; ++j) total += sum(sa[j]) << j;
    for (int j = 0; j < PB; ++j) total += sum(sb[j]) << j;
    return total;
  }
};
namespace avx512 {
using Lane = Lane8;
#include "engine/step_dense_row.inc"
}  // namespace avx512
#undef TT_LANE_TARGET

}  // namespace

const RowKernels kRowKernelsPortable = {portable::tt_inRowClause_c, portable::tt_inRowRun_c, portable::tt_orRows_c,
                                        portable::tt_wholeRow_c,    portable::tt_buildRow_c, portable::tt_mergeRow_c,
                                        portable::tt_keepRow_c};
const RowKernels kRowKernelsAvx2 = {avx2::tt_inRowClause_c, avx2::tt_inRowRun_c, avx2::tt_orRows_c,
                                    avx2::tt_wholeRow_c,    avx2::tt_buildRow_c, avx2::tt_mergeRow_c,
                                    avx2::tt_keepRow_c};
const RowKernels kRowKernelsAvx512 = {avx512::tt_inRowClause_c, avx512::tt_inRowRun_c, avx512::tt_orRows_c,
                                      avx512::tt_wholeRow_c,    avx512::tt_buildRow_c, avx512::tt_mergeRow_c,
                                      avx512::tt_keepRow_c};

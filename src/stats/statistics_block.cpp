// The block kernel of the fast statistics: a window's blocks grouped by
// key, each key's blocks summed in the entries' own 2-bit fields and then
// in byte counters; every bucket type.
#include "stats/statistics_keys.h"

#include <immintrin.h>

#include <cstring>
#include <new>
#include <type_traits>

namespace {

// ---------------------------------------------------------------------
// Block kernel state, one per thread. Per key, byte counters per position
// of a block for the three planes (reached bit, expanded bit, both),
// widened before they can pass 255, and the number of blocks counted. The
// byte counters, which every group of blocks adds to, lie apart from the
// rest: close together in the cache, and a key's memory is touched only
// once a block has that key (lownibble2 has a thousand and more).
struct alignas(32) KeyBytes {
  V8 bytes[3][4];  // [plane][j & 3], byte 4r + (j >> 2)
  // The 4-bit counters of the one-block-per-vector kernels, kept between
  // a key's groups: a group of 16 blocks
  // (nibble 7 to 11, or a window of one key) would otherwise add its 16th
  // block alone into the bytes. [plane][h]: byte 4r + (j >> 2) holds
  // j & 3 = h in its low nibble, h + 2 in its high.
  V32 nibbles[3][2];
};
struct KeyWide {
  uint32_t wide[3][4][32];  // the bytes widened; no position exceeds 2^25
};
struct KeyCount {
  uint32_t inBytes;  // blocks in `bytes` since they were last widened
  uint32_t inNibbles;  // blocks in `nibbles`, not yet in `bytes`
  uint32_t blocks;   // blocks with this key
  uint32_t sample;   // one block with this key: its buckets are all keys'
  bool used = false;
  bool widened;  // `wide` holds counts (most keys of a rule with many never fill their bytes)
};

TT_INLINE void tt_widen(KeyBytes &k, KeyWide &w, KeyCount &c) {
  if (!c.widened) {
    memset(&w, 0, sizeof w);
    c.widened = true;
  }
  for (int p = 0; p < 3; ++p)
    for (int t = 0; t < 4; ++t) {
      uint8_t b[32];
      memcpy(b, &k.bytes[p][t], sizeof b);
      for (int n = 0; n < 32; ++n) w.wide[p][t][n] += b[n];
      k.bytes[p][t] = V8{};
    }
  c.inBytes = 0;
}

// The AVX2 build's: eight bytes zero-extended straight from memory per
// vector of counts. The loop above, built for AVX2, read the bytes back in
// lanes from a copy whose stores it waited on (a tenth of the kernel); the
// AVX-512 build's own code for it measured faster than any other tried.
[[gnu::noinline]] TT_TARGET_AVX2 void tt_widenAvx2(KeyBytes &k, KeyWide &w, KeyCount &c) {
  if (!c.widened) {
    memset(&w, 0, sizeof w);
    c.widened = true;
  }
  for (int p = 0; p < 3; ++p)
    for (int t = 0; t < 4; ++t) {
      const uint8_t *b = reinterpret_cast<const uint8_t *>(&k.bytes[p][t]);
      for (int i = 0; i < 4; ++i) {
        __m256i *at = reinterpret_cast<__m256i *>(&w.wide[p][t][8 * i]);
        const __m256i add = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + 8 * i)));
        _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), add));
      }
      k.bytes[p][t] = V8{};
    }
  c.inBytes = 0;
}

// The 4-bit counters c added into the byte counters, widened first when
// the bytes could pass 255; `held` blocks are in c.
template <bool kAvx2>
TT_INLINE void tt_nibblesToBytes(KeyBytes &k, KeyWide &w, KeyCount &kc, const V32 (&c)[3][2],
                                 unsigned held) {
  if (kc.inBytes + held > 255) {
    if constexpr (kAvx2)
      tt_widenAvx2(k, w, kc);
    else
      tt_widen(k, w, kc);
  }
  kc.inBytes += held;
  const V32 nibble = V32{} + 0x0F0F0F0Fu;
  for (int p = 0; p < 3; ++p)
    for (int h = 0; h < 2; ++h) {
      const V32 lo = c[p][h] & nibble, hi = (c[p][h] >> 4) & nibble;
      k.bytes[p][h] += reinterpret_cast<const V8 &>(lo);
      k.bytes[p][h + 2] += reinterpret_cast<const V8 &>(hi);
    }
}

// Blocks are taken a window at a time and grouped by key, so that the
// counters of one key stay in registers while its blocks are counted:
// per block one 32-byte read and a dozen register operations, and per 15
// blocks of a key one addition into its byte counters.
// True when the words [0, n) hold no entry: read in the build's widest
// vectors W, in two chains (one would wait on each OR in turn).
template <class W>
TT_INLINE bool tt_noneIn(const uint32_t *words, unsigned n) {
  constexpr unsigned kLanes = sizeof(W) / sizeof(uint32_t);
  // In stretches of 256 words, left at the first with an entry: the window
  // is then counted block by block, and its lines come in while the
  // counting works, not all in a row here. The AVX-512 build reads the
  // whole window: there leaving early measured no faster, and on a run's
  // array with keys that change every few blocks it was slower in one
  // sitting, which the whole read never was.
  constexpr unsigned kStretch = 256;
  unsigned i = 0;
  if constexpr (kLanes != 16)
    for (; i + kStretch <= n; i += kStretch) {
      W a = {}, b = {};
      for (unsigned j = i; j < i + kStretch; j += 2 * kLanes) {
        W x, y;
        memcpy(&x, words + j, sizeof x);
        memcpy(&y, words + j + kLanes, sizeof y);
        a |= x;
        b |= y;
      }
      a |= b;
      uint32_t r = 0;
      for (unsigned l = 0; l < kLanes; ++l) r |= a[l];
      if (r) return false;
    }
  W a = {}, b = {};
  for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
    W x, y;
    memcpy(&x, words + i, sizeof x);
    memcpy(&y, words + i + kLanes, sizeof y);
    a |= x;
    b |= y;
  }
  a |= b;
  uint32_t r = 0;
  for (unsigned l = 0; l < kLanes; ++l) r |= a[l];
  for (; i < n; ++i) r |= words[i];
  return r == 0;
}

constexpr unsigned kNibbleBlocks = 15;  // what a 4-bit counter holds: five sums of three

// The lines of a window further on, fetched as blocks are counted, one
// line per two blocks: a whole window's lines fetched at once stall on
// those already in flight, as would the counting of a window with one
// key, a window's blocks all in one group.
struct Ahead {
  const uint32_t *next;
  unsigned fetched, fetch;  // blocks of `next` fetched, and to fetch
  TT_INLINE void line() {
    if (fetched < fetch) {
      __builtin_prefetch(next + kBlockWords * fetched);
      fetched += 2;
    }
  }
  // Three blocks counted: two lines, a little ahead of the count, without
  // a loop to the count's own line.
  TT_INLINE void afterThree() {
    if (fetched < fetch) {
      __builtin_prefetch(next + kBlockWords * fetched);
      if (fetched + 2 < fetch) __builtin_prefetch(next + kBlockWords * (fetched + 2));
      fetched += 4;
    }
  }
};

// The blocks words + 8 * order[i], i < n, all with key k. An entry's plane
// bits are summed where they lie, in its 2-bit field, three blocks at a
// time, then into 4-bit counters (five such sums): j & 3 = 0 and 2 from
// the bits 0..1 and 4..5 of each byte, 1 and 3 from the bits 2..3 and 6..7.
template <bool kThree>
TT_INLINE void tt_blockFields(const uint32_t *words, const uint16_t *order, unsigned count,
                              V32 (&c)[3][2], Ahead &ahead) {
  const V32 even = V32{} + 0x55555555u, pairs = V32{} + 0x33333333u;
  V32 f[3] = {};
  // Otherwise a tail of one or two blocks, counted as two: a loop to the
  // count cost small groups (numbit, lownibble2) more than the block it spares.
  for (unsigned e = 0; e < (kThree ? 3u : 2u); ++e) {
    V32 x = {};
    if (kThree || e < count) memcpy(&x, words + kBlockWords * order[e], sizeof x);
    const V32 reached = x & even, expanded = (x >> 1) & even;
    f[0] += reached;
    f[1] += expanded;
    f[2] += reached & expanded;
  }
  if constexpr (kThree)
    ahead.afterThree();
  else
    ahead.line();
  for (int p = 0; p < 3; ++p) {
    c[p][0] += f[p] & pairs;
    c[p][1] += (f[p] >> 2) & pairs;
  }
}

template <bool kAvx2>
TT_INLINE void tt_blockGroup(KeyBytes &k, KeyWide &w, KeyCount &kc, const uint32_t *words,
                             const uint16_t *order, unsigned n, Ahead &ahead) {
  unsigned held = kc.inNibbles;
  for (unsigned s = 0; s < n;) {
    const unsigned m = std::min(kNibbleBlocks - held, n - s);
    V32 c[3][2];
    for (int p = 0; p < 3; ++p)
      for (int h = 0; h < 2; ++h) c[p][h] = k.nibbles[p][h];
    unsigned i = s;
    for (; i + 3 <= s + m; i += 3) tt_blockFields<true>(words, order + i, 3, c, ahead);
    if (i < s + m) tt_blockFields<false>(words, order + i, s + m - i, c, ahead);
    s += m;
    held += m;
    const bool full = held == kNibbleBlocks;
    if (full) {
      tt_nibblesToBytes<kAvx2>(k, w, kc, c, held);
      held = 0;
    }
    for (int p = 0; p < 3; ++p)
      for (int h = 0; h < 2; ++h) k.nibbles[p][h] = full ? V32{} : c[p][h];
  }
  kc.inNibbles = held;
}

// The AVX-512 build counts two blocks in one vector, the second block's
// fields in the upper half: half the operations per block. Each half sums
// at most three blocks per 2-bit field and fifteen per 4-bit counter, as
// above, and the halves' bytes are added when they are widened.
constexpr unsigned kPairBlocks = 2 * kNibbleBlocks;

TT_INLINE void tt_pairFields(const uint32_t *words, const uint16_t *order, unsigned count,
                             V16 (&c)[3][2], Ahead &ahead) {
  const V16 even = V16{} + 0x55555555u, pairs = V16{} + 0x33333333u;
  V16 f[3] = {};
  for (unsigned e = 0; e < count; e += 2) {
    V32 a, b;
    memcpy(&a, words + kBlockWords * order[e], sizeof a);
    memcpy(&b, e + 1 < count ? words + kBlockWords * order[e + 1] : kZeroPage, sizeof b);
    const V16 x = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const V16 reached = x & even, expanded = (x >> 1) & even;
    f[0] += reached;
    f[1] += expanded;
    f[2] += reached & expanded;
    ahead.line();
  }
  for (int p = 0; p < 3; ++p) {
    c[p][0] += f[p] & pairs;
    c[p][1] += (f[p] >> 2) & pairs;
  }
}

TT_INLINE void tt_pairGroup(KeyBytes &k, KeyWide &w, KeyCount &kc, const uint32_t *words,
                            const uint16_t *order, unsigned n, Ahead &ahead) {
  for (unsigned s = 0; s < n; s += kPairBlocks) {
    const unsigned m = std::min(kPairBlocks, n - s);
    V16 c[3][2] = {};
    unsigned i = s;
    for (; i + 6 <= s + m; i += 6) tt_pairFields(words, order + i, 6, c, ahead);
    if (i < s + m) tt_pairFields(words, order + i, s + m - i, c, ahead);
    if (kc.inBytes + m > 255) tt_widen(k, w, kc);
    kc.inBytes += m;
    const V16 nibble = V16{} + 0x0F0F0F0Fu;
    for (int p = 0; p < 3; ++p)
      for (int h = 0; h < 2; ++h) {
        const V16 lo = c[p][h] & nibble, hi = (c[p][h] >> 4) & nibble;
        // No byte passes 30: the halves add without carries.
        const V32 l = __builtin_shufflevector(lo, lo, 0, 1, 2, 3, 4, 5, 6, 7) +
                      __builtin_shufflevector(lo, lo, 8, 9, 10, 11, 12, 13, 14, 15);
        const V32 u = __builtin_shufflevector(hi, hi, 0, 1, 2, 3, 4, 5, 6, 7) +
                      __builtin_shufflevector(hi, hi, 8, 9, 10, 11, 12, 13, 14, 15);
        k.bytes[p][h] += reinterpret_cast<const V8 &>(l);
        k.bytes[p][h + 2] += reinterpret_cast<const V8 &>(u);
      }
  }
}

// The blocks of one window in key order, and where each key's run begins.
// Aligned windows of most rules split into the same groups, only under
// other keys (numbit: the popcount of the window's upper bits is added to
// every key), so a layout serves every window whose keys are its own
// shifted together. A few are kept: windows of two or three shapes
// alternate (highlow: with bit 8 of the block index, one in three windows
// with a high nibble above).
struct WindowLayout {
  unsigned n = 0;
  bool aligned = false;  // built from a whole window that starts at a multiple of its size
  uint16_t keys[kWindowBlocks] = {};
  uint16_t order[kWindowBlocks];
  uint16_t groupKey[kWindowBlocks];
  uint16_t groupFirst[kWindowBlocks + 1];
  unsigned groups = 0;
};
constexpr unsigned kLayouts = 4;

// Which keys the window being laid out has met (stamp == epoch), and their groups.
struct LayoutScratch {
  uint32_t epoch = 0;
  uint32_t stamp[kBlockKeys] = {};
  uint16_t slot[kBlockKeys];
};

TT_INLINE bool tt_sameLayout(const WindowLayout &w, const uint16_t *keys, unsigned n) {
  if (n != w.n) return false;
  const uint16_t shift = static_cast<uint16_t>(keys[0] - w.keys[0]);
  uint16_t diff = 0;
  for (unsigned i = 0; i < n; ++i) diff |= static_cast<uint16_t>(keys[i] - w.keys[i] - shift);
  return diff == 0;
}

// Groups in the order their keys first appear (any order serves), so that
// the layout costs the window's blocks, not the number of keys.
TT_INLINE void tt_buildLayout(WindowLayout &w, LayoutScratch &m, const uint16_t *keys, unsigned n) {
  const uint32_t epoch = ++m.epoch;
  uint16_t at[kWindowBlocks];
  unsigned groups = 0;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned k = keys[i];
    if (m.stamp[k] != epoch) {
      m.stamp[k] = epoch;
      m.slot[k] = static_cast<uint16_t>(groups);
      w.groupKey[groups] = static_cast<uint16_t>(k);
      at[groups++] = 0;
    }
    ++at[m.slot[k]];
  }
  unsigned first = 0;
  for (unsigned g = 0; g < groups; ++g) {
    const unsigned size = at[g];
    w.groupFirst[g] = static_cast<uint16_t>(first);
    at[g] = static_cast<uint16_t>(first);
    first += size;
  }
  w.groupFirst[groups] = static_cast<uint16_t>(first);
  w.groups = groups;
  for (unsigned i = 0; i < n; ++i) w.order[at[m.slot[keys[i]]]++] = static_cast<uint16_t>(i);
  memcpy(w.keys, keys, n * sizeof *keys);
  w.n = n;
}

}  // namespace

struct BlockState {
  KeyCount count[kBlockKeys];
  KeyBytes bytes[kBlockKeys];
  KeyWide wide[kBlockKeys];
  WindowLayout layouts[kLayouts];
  WindowLayout shapes[kWindowContexts];  // by context, for keys that name one; n = 0 until laid out
  unsigned last = 0;  // the layout of the latest window
  unsigned built = 0;  // layouts built, the oldest replaced first
  LayoutScratch scratch;
};

namespace {

// The keys of the blocks q .. q + n - 1 of one aligned window, a vector
// of lanes W (eight, or sixteen in the AVX-512 build) at a time.
template <class W, class Key>
TT_INLINE void tt_windowKeys(const Key key, uint32_t q, unsigned n, uint16_t *keys) {
  constexpr unsigned kLanes = sizeof(W) / sizeof(uint32_t);
  W lane;
  for (unsigned l = 0; l < kLanes; ++l) lane[l] = l;
  unsigned i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    W k;
    key.of(lane + (q + i), k);
    for (unsigned l = 0; l < kLanes; ++l) keys[i + l] = static_cast<uint16_t>(k[l]);
  }
  for (; i < n; ++i) keys[i] = static_cast<uint16_t>(key(q + i));
}
// highlowbit: above the first window, every block's highest set bit lies
// in the bits its window shares, which is what its lanes take.
template <class W>
TT_INLINE void tt_windowKeys(const HighlowbitKey key, uint32_t q, unsigned n, uint16_t *keys) {
  if (q < kWindowBlocks) {
    for (unsigned i = 0; i < n; ++i) keys[i] = static_cast<uint16_t>(key(q + i));
    return;
  }
  tt_windowKeys<W, HighlowbitKey>(key, q, n, keys);
}

// Wide: the widest vector of the build (see tt_noneIn).
template <bool kPairs, class Wide, class Key>
TT_INLINE void tt_blockRun(const Key key, const uint32_t *words, uint32_t q0, uint32_t q1,
                           BlockState &st) {
  uint16_t keys[kWindowBlocks];
  for (uint32_t q = q0; q < q1;) {
    const unsigned n = std::min<uint32_t>(kWindowBlocks - (q & (kWindowBlocks - 1)), q1 - q);
    const bool whole = n == kWindowBlocks;  // then q is aligned
    uint16_t by;
    const WindowLayout *shape = nullptr;
    if constexpr (Key::kContexts > 0) {
      static_assert(Key::kContexts <= kWindowContexts);
      if (whole) {
        WindowLayout &s = st.shapes[key.context(q)];
        if (s.n == 0) {
          tt_windowKeys<std::conditional_t<kPairs, V16, V32>>(key, q, n, keys);
          tt_buildLayout(s, st.scratch, keys, n);
        }
        shape = &s;
        by = static_cast<uint16_t>(key(q) - s.keys[0]);
      }
    }
    if (shape) {
    } else if (!(Key::kAligned && whole && st.layouts[st.last].aligned)) {
      tt_windowKeys<std::conditional_t<kPairs, V16, V32>>(key, q, n, keys);
      unsigned l = st.last, tried = 0;
      while (tried < kLayouts && !tt_sameLayout(st.layouts[l], keys, n)) l = (st.last + ++tried) % kLayouts;
      if (tried == kLayouts) {
        l = st.built++ % kLayouts;
        tt_buildLayout(st.layouts[l], st.scratch, keys, n);
        st.layouts[l].aligned = whole;
      }
      st.last = l;
      by = static_cast<uint16_t>(keys[0] - st.layouts[l].keys[0]);
    } else {
      by = static_cast<uint16_t>(key(q) - st.layouts[st.last].keys[0]);
    }
    const WindowLayout &layout = shape ? *shape : st.layouts[st.last];
    // An untouched window (most of a sparse array) is only counted.
    // The window after next is fetched while this one is counted: its
    // first read would otherwise wait for memory while the counting waits
    // for it. Only blocks of the range are fetched: an address past its
    // end may lie past the array's.
    const uint64_t left = q1 - q, distance = 2 * kWindowBlocks;
    Ahead ahead{words + kBlockWords * distance, 0,
                left > distance ? static_cast<unsigned>(std::min<uint64_t>(n, left - distance)) : 0};
    const bool empty = tt_noneIn<Wide>(words, kBlockWords * n);
    for (unsigned g = 0; g < layout.groups; ++g) {
      const unsigned first = layout.groupFirst[g], count = layout.groupFirst[g + 1] - first;
      const unsigned k = static_cast<uint16_t>(layout.groupKey[g] + by);
      KeyCount &c = st.count[k];
      if (!c.used) {
        c.used = true;
        c.sample = q + layout.order[first];
        memset(&st.bytes[k], 0, sizeof st.bytes[k]);
        c.widened = false;
        c.inBytes = 0;
        c.inNibbles = 0;
        c.blocks = 0;
      }
      c.blocks += count;
      if constexpr (kPairs) {
        if (!empty) tt_pairGroup(st.bytes[k], st.wide[k], c, words, layout.order + first, count, ahead);
      } else {
        if (!empty)
          tt_blockGroup<std::is_same_v<Wide, V32>>(st.bytes[k], st.wide[k], c, words, layout.order + first,
                                                   count, ahead);
      }
    }
    while (ahead.fetched < ahead.fetch) ahead.line();
    q += n;
    words += kBlockWords * n;
  }
}

template <bool kPairs, class Wide>
TT_INLINE void tt_blockAny(const BlockPlan &plan, const uint32_t *words, uint32_t q0, uint32_t q1,
                           BlockState &st) {
  tt_withKey(plan, [&](auto key) __attribute__((always_inline)) {
    tt_blockRun<kPairs, Wide>(key, words, q0, q1, st);
  });
}

}  // namespace

void tt_statsBlocksPortable(const BlockPlan &plan, const uint32_t *words, uint32_t q0, uint32_t q1,
                            BlockState &st) {
  tt_blockAny<false, V4>(plan, words, q0, q1, st);
}
TT_TARGET_AVX2 void tt_statsBlocksAvx2(const BlockPlan &plan, const uint32_t *words, uint32_t q0,
                                       uint32_t q1, BlockState &st) {
  tt_blockAny<false, V32>(plan, words, q0, q1, st);
}
TT_TARGET_AVX512 void tt_statsBlocksAvx512(const BlockPlan &plan, const uint32_t *words, uint32_t q0,
                                           uint32_t q1, BlockState &st) {
  tt_blockAny<true, V16>(plan, words, q0, q1, st);
}

BlockState *tt_newBlockStates(int n) { return new (std::nothrow) BlockState[static_cast<size_t>(n)]; }
void tt_deleteBlockStates(BlockState *states) { delete[] states; }
BlockState &tt_blockStateAt(BlockState *states, int i) { return states[i]; }

// Turns the position counts of every state into bucket counts, for the
// keys part, part + parts, ...: the buckets of a key's sample block are
// those of every block with that key, in every state, so a key's counts
// are summed over the states first and classified once. The states are
// only read.
void tt_blockFinish(const CnfTask &task, const BlockState *states, int n, int part, int parts,
                    Counts &counts) {
  for (unsigned k = static_cast<unsigned>(part); k < kBlockKeys; k += static_cast<unsigned>(parts)) {
    // No position passes 2^25, the blocks of all 2^32 truth tables.
    uint32_t sum[3][4][32] = {};
    uint64_t blocks = 0;
    uint32_t sample = 0;
    bool found = false;
    for (int s = 0; s < n; ++s) {
      const BlockState &st = states[s];
      const KeyCount &c = st.count[k];
      if (!c.used) continue;
      found = true;
      sample = c.sample;
      blocks += c.blocks;
      for (int p = 0; p < 3; ++p)
        for (int t = 0; t < 4; ++t) {
          uint8_t b[32];
          memcpy(b, &st.bytes[k].bytes[p][t], sizeof b);
          for (int pos = 0; pos < 32; ++pos) sum[p][t][pos] += b[pos];
          uint8_t nib[32];
          memcpy(nib, &st.bytes[k].nibbles[p][t & 1], sizeof nib);
          for (int pos = 0; pos < 32; ++pos) sum[p][t][pos] += t < 2 ? nib[pos] & 15u : nib[pos] >> 4;
          if (c.widened)
            for (int pos = 0; pos < 32; ++pos) sum[p][t][pos] += st.wide[k].wide[p][t][pos];
        }
    }
    if (!found) continue;
    for (uint32_t t = 0; t < 4; ++t)
      for (uint32_t pos = 0; pos < 32; ++pos) {
        // Position pos of lane t is word r = pos / 4, entry j = 4 (pos & 3) + t.
        const uint32_t at = (pos >> 2) << 4 | (pos & 3) << 2 | t;
        const unsigned bk = tt_clamp(tt_bucket_c(task, sample << 7 | at));
        const uint64_t reached = sum[0][t][pos], expanded = sum[1][t][pos], both = sum[2][t][pos];
        counts.n[New][bk] += reached - both;
        counts.n[Seen][bk] += expanded - both;
        counts.n[Twice][bk] += both;
        counts.n[NoTT][bk] += blocks - reached - expanded + both;
      }
  }
}

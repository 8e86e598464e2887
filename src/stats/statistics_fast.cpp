// The fast counts: the same numbers as the per-entry reference, taken from
// the two bit planes of whole words, on several threads. Each kernel is
// written once and built twice, for AVX2 and for any x86-64, and the pair
// to use is chosen once from what the processor supports.
#include "stats/stats.h"

#include "engine/engine.h"
#include "platform/platform.h"
#include "script/script.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <omp.h>

namespace {

// Eight words: the unit of the block kernels, 128 truth tables that share
// their upper 25 bits (T = q << 7 | r << 4 | j for block q, word r, entry j).
typedef uint32_t V32 __attribute__((vector_size(32)));
typedef uint8_t V8 __attribute__((vector_size(32)));
constexpr unsigned kBlockWords = 8;
constexpr unsigned kBlockShift = 3;

// Below this many words per thread the threads cost more than they save.
constexpr uint64_t kMinWordsPerThread = uint64_t{1} << 16;

constexpr uint32_t kEvenBits = kReachedBits;

struct Counts {
  uint64_t n[4][kBuckets];  // [state][bucket]
};

inline unsigned tt_clamp(unsigned b) { return b < kBuckets ? b : kBuckets - 1; }

#define TT_INLINE [[gnu::always_inline]] inline

// ---------------------------------------------------------------------
// What a block's or a word's buckets depend on. Every rule's bucket is a
// function of the low bits that vary inside the unit and of a few facts
// about the bits the unit's truth tables share; a key names those facts,
// so that units with the same key have the same bucket at every position.

// Bit 4i of nonzero / high is set when nibble i of v is non-zero / high
// (6, 9, or three bits set); for one value or for eight lanes at once.
template <class U>
TT_INLINE void tt_nibbleMasksOf(const U &v, U &nonzero, U &high) {
  const uint32_t m = 0x11111111u;
  U a = v & m, b = (v >> 1) & m, c = (v >> 2) & m, d = (v >> 3) & m;
  U bits = a + b + c + d;  // 0..4 per nibble
  U three = bits & (bits >> 1) & ~(bits >> 2) & m;
  U sixOrNine = (a ^ b) & ~(b ^ c) & (c ^ d);
  nonzero = a | b | c | d;
  high = three | sixOrNine;
}

struct NibbleMasks {
  uint32_t nonzero;
  uint32_t high;
};

TT_INLINE NibbleMasks tt_nibbleMasks(uint32_t v) {
  NibbleMasks n;
  tt_nibbleMasksOf(v, n.nonzero, n.high);
  return n;
}

// 1 where v is non-zero, else 0.
TT_INLINE void tt_anySet(const uint32_t &v, uint32_t &r) { r = v != 0; }
TT_INLINE void tt_anySet(const V32 &v, V32 &r) { r = reinterpret_cast<V32>(v != 0) & 1u; }

TT_INLINE unsigned tt_popcount(uint32_t v) { return static_cast<unsigned>(__builtin_popcount(v)); }

// Block keys, for the block index q. Nibble 0 of T is the entry j, nibble 1
// is the word r with bit 0 of q above it, nibbles 2..7 are those of q >> 1.

// nibble N: the bits N..N+3 of T that lie in q.
struct NibbleKey {
  static constexpr bool kAligned = false;
  unsigned shift, mask;
  TT_INLINE unsigned operator()(uint32_t q) const { return (q >> shift) & mask; }
};
// Over an aligned window of blocks, key(q + i) = key(q) + popcount(i): all
// such windows share one layout.
struct NumbitKey {
  static constexpr bool kAligned = true;
  TT_INLINE unsigned operator()(uint32_t q) const { return tt_popcount(q); }
};
// The high flags of nibbles 2..4, or 8 when one of nibbles 5..7 is high and
// every bucket is 31; and bit 0 of q, the top bit of nibble 1.
struct HighlowKey {
  static constexpr bool kAligned = false;
  TT_INLINE unsigned operator()(uint32_t q) const {
    uint32_t h = tt_nibbleMasks(q >> 1).high;
    unsigned pattern = (h & 0x111000u) ? 8u : (h & 1u) | ((h >> 3) & 2u) | ((h >> 6) & 4u);
    return (q & 1u) | pattern << 1;
  }
};
// 0 when nibbles 2..7 hold a high one (all 31), else bit 0 of q and the
// bit length of q, which places the highest set bit.
struct HighlowbitKey {
  static constexpr bool kAligned = false;
  TT_INLINE unsigned operator()(uint32_t q) const {
    if (tt_nibbleMasks(q >> 1).high) return 0;
    unsigned length = q ? 32u - static_cast<unsigned>(__builtin_clz(q)) : 0u;
    return 1u + (q & 1u) + 2u * length;
  }
};
// 0 when nibbles 2..7 hold a high one, else bit 0 of q and how many of
// nibbles 2..7 are non-zero.
struct LownibbleKey {
  static constexpr bool kAligned = false;
  TT_INLINE unsigned operator()(uint32_t q) const {
    NibbleMasks n = tt_nibbleMasks(q >> 1);
    if (n.high) return 0;
    return 1u + (q & 1u) + 2u * tt_popcount(n.nonzero);
  }
};

enum class BlockRule { nibble, numbit, highlow, highlowbit, lownibble };
struct BlockPlan {
  BlockRule rule;
  NibbleKey nibble;  // for BlockRule::nibble
};
constexpr unsigned kBlockKeys = 53;  // the most any block rule uses (highlowbit)

// lownibble2 looks at T rotated right by one bit as well, so a block key
// would have to tell apart a thousand and more cases; it keys single words
// (w = T >> 4) instead. Of T: bit 0 of w (in nibble 0 of the rotation), the
// nibbles 1..7 (high, or how many are non-zero); of the rotation: nibbles
// 1..6 likewise, and bits 25..27 of w, which nibble 7 shares with entry j.
constexpr unsigned kWordKeys = 2 * 9 * 8 * 8;

// How many nibbles of v are non-zero (the nibble flags summed into the top
// nibble of a product), or `highValue` when one is high.
template <class U>
TT_INLINE void tt_nibbleClass(const U &v, uint32_t highValue, U &part) {
  U nonzero, high, isHigh;
  tt_nibbleMasksOf(v, nonzero, high);
  tt_anySet(high, isHigh);
  U count = (nonzero * 0x11111111u) >> 28;
  part = count + isHigh * (highValue - count);
}

template <class U>
TT_INLINE void tt_lownibble2Keys(const U &w, U &key) {
  U tq, rq;
  tt_nibbleClass(w & 0x0FFFFFFFu, 8, tq);
  tt_nibbleClass((w >> 1) & 0x00FFFFFFu, 7, rq);
  key = (w & 1u) + 2u * (tq + 9u * (rq + 8u * ((w >> 25) & 7u)));
}

TT_INLINE unsigned tt_lownibble2Key(uint32_t w) {
  uint32_t key;
  tt_lownibble2Keys(w, key);
  return key;
}

// ---------------------------------------------------------------------
// Block kernel state, one per thread. Per key, byte counters per position
// of a block for the three planes (reached bit, expanded bit, both),
// widened before they can pass 255, and the number of blocks counted.
struct alignas(32) BlockColumns {
  V8 bytes[3][4];           // [plane][j & 3], byte 4r + (j >> 2)
  uint32_t wide[3][4][32];  // the same, widened; no position exceeds 2^25
  uint32_t inBytes;         // blocks in `bytes` since they were last widened
  uint32_t blocks;          // blocks with this key
  uint32_t sample;          // one block with this key: its buckets are all keys'
  bool used = false;
};


TT_INLINE void tt_widen(BlockColumns &k) {
  for (int p = 0; p < 3; ++p)
    for (int t = 0; t < 4; ++t) {
      uint8_t b[32];
      memcpy(b, &k.bytes[p][t], sizeof b);
      for (int n = 0; n < 32; ++n) k.wide[p][t][n] += b[n];
      k.bytes[p][t] = V8{};
    }
  k.inBytes = 0;
}

// Blocks are taken a window at a time and grouped by key, so that the
// counters of one key stay in registers while its blocks are counted:
// per block one 32-byte read and a dozen register operations, and per 15
// blocks of a key one addition into its byte counters.
constexpr unsigned kWindowBlocks = 256;
constexpr unsigned kNibbleBlocks = 15;  // what a 4-bit counter holds: five sums of three

// The blocks words + 8 * order[i], i < n, all with key k. An entry's plane
// bits are summed where they lie, in its 2-bit field, three blocks at a
// time, then into 4-bit counters (five such sums): j & 3 = 0 and 2 from
// the bits 0..1 and 4..5 of each byte, 1 and 3 from the bits 2..3 and 6..7.
TT_INLINE void tt_blockFields(const uint32_t *words, const uint16_t *order, unsigned count,
                              V32 (&c)[3][2]) {
  const V32 even = V32{} + 0x55555555u, pairs = V32{} + 0x33333333u;
  V32 f[3] = {};
  for (unsigned e = 0; e < count; ++e) {
    V32 x;
    memcpy(&x, words + kBlockWords * order[e], sizeof x);
    const V32 reached = x & even, expanded = (x >> 1) & even;
    f[0] += reached;
    f[1] += expanded;
    f[2] += reached & expanded;
  }
  for (int p = 0; p < 3; ++p) {
    c[p][0] += f[p] & pairs;
    c[p][1] += (f[p] >> 2) & pairs;
  }
}

TT_INLINE void tt_blockGroup(BlockColumns &k, const uint32_t *words, const uint16_t *order,
                             unsigned n) {
  for (unsigned s = 0; s < n; s += kNibbleBlocks) {
    const unsigned m = std::min(kNibbleBlocks, n - s);
    V32 c[3][2] = {};
    unsigned i = s;
    for (; i + 3 <= s + m; i += 3) tt_blockFields(words, order + i, 3, c);
    if (i < s + m) tt_blockFields(words, order + i, s + m - i, c);
    if (k.inBytes + m > 255) tt_widen(k);
    k.inBytes += m;
    const V32 nibble = V32{} + 0x0F0F0F0Fu;
    for (int p = 0; p < 3; ++p)
      for (int h = 0; h < 2; ++h) {
        const V32 lo = c[p][h] & nibble, hi = (c[p][h] >> 4) & nibble;
        k.bytes[p][h] += reinterpret_cast<const V8 &>(lo);
        k.bytes[p][h + 2] += reinterpret_cast<const V8 &>(hi);
      }
  }
}

// The blocks of one window in key order, and where each key's run begins.
// Aligned windows of most rules split into the same groups, only under
// other keys (numbit: the popcount of the window's upper bits is added to
// every key), so a layout is kept while the keys shift together.
struct WindowLayout {
  unsigned n = 0;
  bool aligned = false;  // built from a whole window that starts at a multiple of its size
  uint8_t keys[kWindowBlocks] = {};
  uint16_t order[kWindowBlocks];
  uint8_t groupKey[kWindowBlocks];
  uint16_t groupFirst[kWindowBlocks + 1];
  unsigned groups = 0;
};

TT_INLINE bool tt_sameLayout(const WindowLayout &w, const uint8_t *keys, unsigned n) {
  if (n != w.n) return false;
  const uint8_t shift = static_cast<uint8_t>(keys[0] - w.keys[0]);
  uint8_t diff = 0;
  for (unsigned i = 0; i < n; ++i) diff |= static_cast<uint8_t>(keys[i] - w.keys[i] - shift);
  return diff == 0;
}

TT_INLINE void tt_buildLayout(WindowLayout &w, const uint8_t *keys, unsigned n) {
  uint16_t count[kBlockKeys] = {}, start[kBlockKeys];
  for (unsigned i = 0; i < n; ++i) ++count[keys[i]];
  unsigned at = 0;
  w.groups = 0;
  for (unsigned k = 0; k < kBlockKeys; ++k) {
    start[k] = static_cast<uint16_t>(at);
    if (count[k]) {
      w.groupKey[w.groups] = static_cast<uint8_t>(k);
      w.groupFirst[w.groups++] = static_cast<uint16_t>(at);
    }
    at += count[k];
  }
  w.groupFirst[w.groups] = static_cast<uint16_t>(at);
  for (unsigned i = 0; i < n; ++i) w.order[start[keys[i]]++] = static_cast<uint16_t>(i);
  memcpy(w.keys, keys, n);
  w.n = n;
}

struct BlockState {
  BlockColumns keys[kBlockKeys];
  WindowLayout layout;
};

template <class Key>
TT_INLINE void tt_blockRun(const Key key, const uint32_t *words, uint32_t q0, uint32_t q1,
                           BlockState &st) {
  WindowLayout &layout = st.layout;
  uint8_t keys[kWindowBlocks];
  for (uint32_t q = q0; q < q1;) {
    const unsigned n = std::min<uint32_t>(kWindowBlocks - (q & (kWindowBlocks - 1)), q1 - q);
    const bool whole = n == kWindowBlocks;  // then q is aligned
    uint8_t by;
    if (Key::kAligned && whole && layout.aligned) {
      by = static_cast<uint8_t>(key(q) - layout.keys[0]);
    } else {
      for (unsigned i = 0; i < n; ++i) keys[i] = static_cast<uint8_t>(key(q + i));
      if (!tt_sameLayout(layout, keys, n)) {
        tt_buildLayout(layout, keys, n);
        layout.aligned = whole;
      }
      by = static_cast<uint8_t>(keys[0] - layout.keys[0]);
    }
    // An untouched window (most of a sparse array) is only counted.
    // The window after next is fetched while this one is counted: its first
    // read would otherwise wait for memory while the counting waits for it.
    V32 any = {};
    for (unsigned i = 0; i < n; ++i) {
      V32 x;
      memcpy(&x, words + kBlockWords * i, sizeof x);
      any |= x;
      if (i % 2 == 0) __builtin_prefetch(words + kBlockWords * (i + 2 * kWindowBlocks));
    }
    const bool empty = ((any[0] | any[1] | any[2] | any[3]) | (any[4] | any[5] | any[6] | any[7])) == 0;
    for (unsigned g = 0; g < layout.groups; ++g) {
      const unsigned first = layout.groupFirst[g], count = layout.groupFirst[g + 1] - first;
      BlockColumns &c = st.keys[static_cast<uint8_t>(layout.groupKey[g] + by)];
      if (!c.used) {
        c.used = true;
        c.sample = q + layout.order[first];
        memset(c.bytes, 0, sizeof c.bytes);
        memset(c.wide, 0, sizeof c.wide);
        c.inBytes = 0;
        c.blocks = 0;
      }
      c.blocks += count;
      if (!empty) tt_blockGroup(c, words, layout.order + first, count);
    }
    q += n;
    words += kBlockWords * n;
  }
}

// Calls f with the key of the plan's rule; the kernels are built per key.
template <class F>
TT_INLINE void tt_withKey(const BlockPlan &plan, F &&f) {
  switch (plan.rule) {
    case BlockRule::nibble: f(plan.nibble); break;
    case BlockRule::numbit: f(NumbitKey{}); break;
    case BlockRule::highlow: f(HighlowKey{}); break;
    case BlockRule::highlowbit: f(HighlowbitKey{}); break;
    case BlockRule::lownibble: f(LownibbleKey{}); break;
  }
}

TT_INLINE void tt_blockAny(const BlockPlan &plan, const uint32_t *words, uint32_t q0, uint32_t q1,
                           BlockState &st) {
  tt_withKey(plan, [&](auto key) __attribute__((always_inline)) {
    tt_blockRun(key, words, q0, q1, st);
  });
}

// Turns the position counts into bucket counts: the buckets of a key's
// sample block are those of every block with that key.
void tt_blockFinish(const CnfTask &task, BlockState &st, Counts &counts) {
  for (BlockColumns &k : st.keys) {
    if (!k.used) continue;
    tt_widen(k);
    const uint64_t blocks = k.blocks;
    for (uint32_t r = 0; r < kBlockWords; ++r)
      for (uint32_t j = 0; j < 16; ++j) {
        unsigned b = tt_clamp(tt_bucket_c(task, k.sample << 7 | r << 4 | j));
        unsigned pos = 4 * r + (j >> 2), t = j & 3;
        uint64_t reached = k.wide[0][t][pos], expanded = k.wide[1][t][pos],
                 both = k.wide[2][t][pos];
        counts.n[New][b] += reached - both;
        counts.n[Seen][b] += expanded - both;
        counts.n[Twice][b] += both;
        counts.n[NoTT][b] += blocks - reached - expanded + both;
      }
  }
}

// ---------------------------------------------------------------------
// Word kernel state (lownibble2), one per thread: per word key, the groups
// of entries that share a bucket, built from the first word with that key.
struct WordGroups {
  uint8_t count;
  uint8_t bucket[16];
  uint32_t mask[16];    // the entries' bit 0
  uint32_t uniform[4];  // words with this key all in state s, only counted
};

struct WordState {
  WordGroups groups[kWordKeys];
  bool built[kWordKeys] = {};
  // Per bucket, packed: reached | expanded << 16 | both << 32 | entries << 48;
  // a word adds at most 16 to a field, so they are unpacked every 4095 words.
  uint64_t packed[kBuckets] = {};
  unsigned period = 0;
  Counts counts = {};
};

[[gnu::noinline]] void tt_buildGroups(const CnfTask &task, uint32_t w, WordGroups &g) {
  g.count = 0;
  memset(g.uniform, 0, sizeof g.uniform);
  for (uint32_t j = 0; j < 16; ++j) {
    uint8_t b = static_cast<uint8_t>(tt_clamp(tt_bucket_c(task, w << 4 | j)));
    unsigned i = 0;
    while (i < g.count && g.bucket[i] != b) ++i;
    if (i == g.count) {
      g.bucket[i] = b;
      g.mask[i] = 0;
      ++g.count;
    }
    g.mask[i] |= 1u << (2 * j);
  }
}

// The uniform words per key, spread over the key's groups.
void tt_wordFinish(WordState &st) {
  for (unsigned key = 0; key < kWordKeys; ++key) {
    if (!st.built[key]) continue;
    const WordGroups &g = st.groups[key];
    for (unsigned i = 0; i < g.count; ++i) {
      uint64_t size = tt_popcount(g.mask[i]);
      for (int s = 0; s < 4; ++s) st.counts.n[s][g.bucket[i]] += size * g.uniform[s];
    }
  }
}

TT_INLINE void tt_wordUnpack(WordState &st) {
  for (int b = 0; b < kBuckets; ++b) {
    uint64_t p = st.packed[b];
    uint64_t reached = p & 0xFFFF, expanded = (p >> 16) & 0xFFFF, both = (p >> 32) & 0xFFFF,
             entries = p >> 48;
    st.counts.n[New][b] += reached - both;
    st.counts.n[Seen][b] += expanded - both;
    st.counts.n[Twice][b] += both;
    st.counts.n[NoTT][b] += entries - reached - expanded + both;
    st.packed[b] = 0;
  }
  st.period = 0;
}

// Per word: its key; a word all in one state adds 1 to a counter, any other
// gets three popcounts per group of entries that share a bucket (one to
// five groups), added as one packed value per group.
TT_INLINE void tt_wordOne(const CnfTask &task, uint32_t w, uint32_t key, uint32_t x,
                          WordState &st) {
  if (!st.built[key]) {
    tt_buildGroups(task, w, st.groups[key]);
    st.built[key] = true;
  }
  WordGroups &g = st.groups[key];
  if (x == (x & 3u) * kEvenBits) {
    ++g.uniform[x & 3u];
    return;
  }
  uint32_t reached = x & kEvenBits, expanded = (x >> 1) & kEvenBits, both = reached & expanded;
  for (unsigned i = 0; i < g.count; ++i) {
    uint32_t m = g.mask[i];
    st.packed[g.bucket[i]] += tt_popcount(reached & m) |
                              uint64_t{tt_popcount(expanded & m)} << 16 |
                              uint64_t{tt_popcount(both & m)} << 32 |
                              uint64_t{tt_popcount(m)} << 48;
  }
  if (++st.period == 4095) tt_wordUnpack(st);
}

// The keys are computed eight words at a time.
TT_INLINE void tt_wordRun(const CnfTask &task, const uint32_t *words, uint32_t w0, uint32_t w1,
                          WordState &st) {
  const V32 lane = {0, 1, 2, 3, 4, 5, 6, 7};
  uint32_t w = w0;
  for (; w1 - w >= kBlockWords; w += kBlockWords, words += kBlockWords) {
    V32 keys;
    tt_lownibble2Keys(lane + w, keys);
    for (unsigned i = 0; i < kBlockWords; ++i) tt_wordOne(task, w + i, keys[i], words[i], st);
  }
  for (; w < w1; ++w, ++words) tt_wordOne(task, w, tt_lownibble2Key(w), *words, st);
}

// ---------------------------------------------------------------------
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

// ---------------------------------------------------------------------
// The two builds of each kernel, and the choice between them.
#define TT_AVX2 [[gnu::target("avx2,bmi2")]]

using BlockFn = void (*)(const BlockPlan &, const uint32_t *, uint32_t, uint32_t, BlockState &);
using WordFn = void (*)(const CnfTask &, const uint32_t *, uint32_t, uint32_t, WordState &);
using TotalsFn = void (*)(const uint32_t *, uint32_t, uint64_t *);

TT_AVX2 void tt_blockAvx2_c(const BlockPlan &plan, const uint32_t *words, uint32_t q0, uint32_t q1,
                            BlockState &st) {
  tt_blockAny(plan, words, q0, q1, st);
}
void tt_blockPortable_c(const BlockPlan &plan, const uint32_t *words, uint32_t q0, uint32_t q1,
                        BlockState &st) {
  tt_blockAny(plan, words, q0, q1, st);
}
TT_AVX2 void tt_wordAvx2_c(const CnfTask &task, const uint32_t *words, uint32_t w0, uint32_t w1,
                           WordState &st) {
  tt_wordRun(task, words, w0, w1, st);
}
void tt_wordPortable_c(const CnfTask &task, const uint32_t *words, uint32_t w0, uint32_t w1,
                       WordState &st) {
  tt_wordRun(task, words, w0, w1, st);
}
TT_AVX2 void tt_totalsAvx2_c(const uint32_t *words, uint32_t blocks, uint64_t *sum) {
  tt_totalsRun(words, blocks, sum);
}
void tt_totalsPortable_c(const uint32_t *words, uint32_t blocks, uint64_t *sum) {
  tt_totalsRun(words, blocks, sum);
}

struct KernelSet {
  BlockFn block;
  WordFn word;
  TotalsFn totals;
};

const KernelSet &tt_kernels(StatsKernels which) {
  static const KernelSet avx2{tt_blockAvx2_c, tt_wordAvx2_c, tt_totalsAvx2_c};
  static const KernelSet portable{tt_blockPortable_c, tt_wordPortable_c, tt_totalsPortable_c};
  static const bool hasAvx2 = tt_cpuHasAvx2();
  return which == StatsKernels::best && hasAvx2 ? avx2 : portable;
}

// ---------------------------------------------------------------------

// The reference classification for the words [w0, w1) of a block kernel's
// range that do not fill a block.
void tt_countEntries(const CnfTask &task, const uint32_t *words, uint32_t firstWord, uint64_t w0,
                     uint64_t w1, Counts &counts) {
  for (uint64_t w = w0; w < w1; ++w) {
    uint32_t x = words[w - firstWord];
    for (uint32_t j = 0; j < 16; ++j, x >>= 2)
      ++counts.n[x & 3u][tt_clamp(tt_bucket_c(task, static_cast<uint32_t>(w) << 4 | j))];
  }
}

BlockPlan tt_blockPlan(unsigned code) {
  BlockPlan plan{BlockRule::nibble, {0, 0}};
  if (code <= kMaxNibble) {
    if (code >= 7)
      plan.nibble = {code - 7, 15};
    else if (code >= 4)
      plan.nibble = {0, (1u << (code - 3)) - 1};
    return plan;
  }
  switch (code) {
    case numbit: plan.rule = BlockRule::numbit; break;
    case highlow: plan.rule = BlockRule::highlow; break;
    case highlowbit: plan.rule = BlockRule::highlowbit; break;
    case lownibble: plan.rule = BlockRule::lownibble; break;
    default: break;  // every truth table in bucket 0: one key
  }
  return plan;
}

// Pieces of a range handed out to the threads as they come free, several
// per thread, so that a thread that shares its core with another program
// holds up the others by a piece at most.
constexpr int kPiecesPerThread = 8;

void tt_piece(uint64_t begin, uint64_t end, int pieces, int i, uint64_t &from, uint64_t &to) {
  uint64_t n = end - begin;
  from = begin + n * static_cast<uint64_t>(i) / static_cast<uint64_t>(pieces);
  to = begin + n * static_cast<uint64_t>(i + 1) / static_cast<uint64_t>(pieces);
}

int tt_threadsFor(uint64_t words, int threads) {
  uint64_t most = std::max<uint64_t>(1, words / kMinWordsPerThread);
  return static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(std::max(threads, 1)), most));
}

void tt_addCounts(const Counts &counts, TaskStatistics &stats) {
  uint32_t *byState[4] = {stats.noTT, stats.newTT, stats.seenTT, stats.twiceTT};
  for (int s = 0; s < 4; ++s)
    for (int b = 0; b < kBuckets; ++b) byState[s][b] += static_cast<uint32_t>(counts.n[s][b]);
}

}  // namespace

void tt_statisticsWords(const CnfTask &task, const uint32_t *words, uint32_t firstWord,
                        uint32_t count, TaskStatistics &stats, int threads, StatsKernels which) {
  const KernelSet &kernels = tt_kernels(which);
  const uint64_t begin = firstWord, end = begin + count;
  const unsigned code = static_cast<uint32_t>(task.bucketType) & 0xFFFFu;
  const int parts = tt_threadsFor(count, threads);

  const int pieces = parts > 1 ? parts * kPiecesPerThread : 1;

  // Each thread counts its pieces into its own state; the numbers do not
  // depend on which thread took which piece.
  if (code == lownibble2) {
    std::unique_ptr<WordState[]> states(new WordState[parts]);
#pragma omp parallel num_threads(parts) if (parts > 1)
    {
      WordState &st = states[omp_get_thread_num()];
#pragma omp for schedule(dynamic, 1)
      for (int i = 0; i < pieces; ++i) {
        uint64_t from, to;
        tt_piece(begin, end, pieces, i, from, to);
        kernels.word(task, words + (from - begin), static_cast<uint32_t>(from),
                     static_cast<uint32_t>(to), st);
      }
      tt_wordUnpack(st);
      tt_wordFinish(st);
    }
    for (int i = 0; i < parts; ++i) tt_addCounts(states[i].counts, stats);
    return;
  }

  // Whole blocks go to the block kernel, the words before the first and
  // after the last to the reference classification.
  const uint64_t q0 = (begin + kBlockWords - 1) >> kBlockShift;
  const uint64_t q1 = std::max(q0, end >> kBlockShift);
  const BlockPlan plan = tt_blockPlan(code);
  std::unique_ptr<BlockState[]> states(new BlockState[parts]);
  std::vector<Counts> counts(static_cast<size_t>(parts));
#pragma omp parallel num_threads(parts) if (parts > 1)
  {
    const int t = omp_get_thread_num();
#pragma omp for schedule(dynamic, 1)
    for (int i = 0; i < pieces; ++i) {
      uint64_t from, to;
      tt_piece(q0, q1, pieces, i, from, to);
      kernels.block(plan, words + ((from << kBlockShift) - begin), static_cast<uint32_t>(from),
                    static_cast<uint32_t>(to), states[t]);
    }
    tt_blockFinish(task, states[t], counts[static_cast<size_t>(t)]);
  }
  tt_countEntries(task, words, firstWord, begin, std::min(end, q0 << kBlockShift), counts[0]);
  tt_countEntries(task, words, firstWord, std::max(begin, q1 << kBlockShift), end, counts[0]);
  for (const Counts &c : counts) tt_addCounts(c, stats);
}

StatsKey tt_statisticsKey(const CnfTask &task, uint32_t unit) {
  const unsigned code = static_cast<uint32_t>(task.bucketType) & 0xFFFFu;
  if (code == lownibble2) return {tt_lownibble2Key(unit), kWordKeys, 4};
  const BlockPlan plan = tt_blockPlan(code);
  unsigned key = 0;
  tt_withKey(plan, [&](auto k) { key = k(unit); });
  return {key, kBlockKeys, kBlockShift + 4};
}

void tt_statisticsFast(CnfTask &task, const uint32_t *array, TaskStatistics &stats, int threads) {
  tt_statisticsWords(task, array, 0, tt_words(task.startTT), stats, threads, StatsKernels::best);
}

void tt_statisticsTotals(const CnfTask &task, const uint32_t *array, TaskStatistics &stats,
                         int threads, StatsKernels which) {
  const KernelSet &kernels = tt_kernels(which);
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
    kernels.totals(array + (from << kBlockShift), static_cast<uint32_t>(to - from), sum);
    reached += sum[0];
    expanded += sum[1];
    both += sum[2];
  }
  const uint32_t entriesInLast = (task.startTT & 15u) + 1;
  const uint32_t lastMask = entriesInLast == 16 ? ~0u : (1u << (2 * entriesInLast)) - 1;
  for (uint32_t w = blocks << kBlockShift; w <= last; ++w) {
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

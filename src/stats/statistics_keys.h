// The window keys of the fast statistics: what a block's or a word's
// buckets depend on. Private to src/stats/.
#pragma once

#include "stats/statistics_fast.h"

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
TT_INLINE void tt_anySet(const V16 &v, V16 &r) { r = reinterpret_cast<V16>(v != 0) & 1u; }

// All ones where v is non-zero, else 0.
TT_INLINE void tt_ifSet(const uint32_t &v, uint32_t &r) { r = v ? ~0u : 0u; }
TT_INLINE void tt_ifSet(const V32 &v, V32 &r) { r = reinterpret_cast<V32>(v != 0); }
TT_INLINE void tt_ifSet(const V16 &v, V16 &r) { r = reinterpret_cast<V16>(v != 0); }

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


// The block kernel takes blocks a window at a time: 256 blocks, the bits
// 0..7 of q.
inline constexpr unsigned kWindowBlocks = 256;
inline constexpr unsigned kWindowShift = 8;

// The class of the nibbles of v: `highValue` when one is high, else how
// many are non-zero.
TT_INLINE unsigned tt_classAbove(uint32_t v, unsigned highValue) {
  const NibbleMasks m = tt_nibbleMasks(v);
  return m.high ? highValue : tt_popcount(m.nonzero);
}

// Block keys, for the block index q. Nibble 0 of T is the entry j, nibble 1
// is the word r with bit 0 of q above it, nibbles 2..7 are those of q >> 1.
// Each key is computed for one block, or for eight blocks at once (the
// eight lanes of a vector of block indices), with the same result.

// Vector values are passed by reference and results given back through
// one: a vector by value would change the portable build's calling
// convention, inlined or not. `of` computes a key; the call one block's.
//
// A key with kContexts > 0 also names the shape of an aligned window: of
// two windows with one `context(q)` (q the first block, a multiple of
// kWindowBlocks), the keys of the one are those of the other plus one
// number, block by block. The block kernel then lays out each shape once,
// and a window costs no keys but its first block's. The context reads only
// the bits above the window's, the few facts about them that the keys
// inside the window depend on beyond a shift.
template <class Key>
struct KeyCall {
  TT_INLINE unsigned operator()(uint32_t q) const {
    uint32_t k;
    static_cast<const Key *>(this)->of(q, k);
    return k;
  }
};

// nibble N: the bits N..N+3 of T that lie in q.
// Windows: from the bit 8 of q up one key throughout (context 0); below, the
// key's bits above the window's, which are those of q >> shift (mask + 1
// is a power of two).
struct NibbleKey : KeyCall<NibbleKey> {
  static constexpr bool kAligned = false;
  static constexpr unsigned kContexts = 16;
  unsigned shift, mask;
  NibbleKey(unsigned s = 0, unsigned m = 0) : shift(s), mask(m) {}
  template <class U>
  TT_INLINE void of(const U &q, U &k) const { k = (q >> shift) & mask; }
  TT_INLINE unsigned context(uint32_t q) const { return shift < kWindowShift ? (q >> shift) & mask : 0u; }
};
// Over an aligned window of blocks, key(q + i) = key(q) + popcount(i): all
// such windows share one layout.
struct NumbitKey : KeyCall<NumbitKey> {
  static constexpr bool kAligned = true;
  static constexpr unsigned kContexts = 0;
  template <class U>
  TT_INLINE void of(const U &q, U &k) const {
    U c = q - ((q >> 1) & 0x55555555u);
    c = (c & 0x33333333u) + ((c >> 2) & 0x33333333u);
    c = (c + (c >> 4)) & 0x0F0F0F0Fu;
    k = (c * 0x01010101u) >> 24;
  }
};
// The high flags of nibbles 2..4, or 8 when one of nibbles 5..7 is high and
// every bucket is 31; and bit 0 of q, the top bit of nibble 1.
// Windows: bit 8 of q, the top bit of nibble 3, and whether one of nibbles
// 5..7 is high; nibble 4's flag, from the bits above, shifts every key.
struct HighlowKey : KeyCall<HighlowKey> {
  static constexpr bool kAligned = false;
  static constexpr unsigned kContexts = 4;
  TT_INLINE unsigned context(uint32_t q) const {
    return ((q >> 8) & 1u) | (tt_nibbleMasks(q >> 13).high ? 2u : 0u);
  }
  template <class U>
  TT_INLINE void of(const U &q, U &k) const {
    U nonzero, h, above;
    tt_nibbleMasksOf<U>(q >> 1, nonzero, h);
    tt_ifSet(h & 0x111000u, above);
    const U pattern = (above & 8u) | (~above & ((h & 1u) | ((h >> 3) & 2u) | ((h >> 6) & 4u)));
    k = (q & 1u) | pattern << 1;
  }
};
// 0 when nibbles 2..7 hold a high one (all 31), else bit 0 of q and the
// bit length of q, which places the highest set bit.
// Windows: whether nibbles 4..7 hold a high one (then every key is 0), else
// bit 8 of q and the bit length of q, the same throughout a window above
// the first.
struct HighlowbitKey : KeyCall<HighlowbitKey> {
  static constexpr bool kAligned = false;
  static constexpr unsigned kContexts = 2 + 2 * 26;
  TT_INLINE unsigned context(uint32_t q) const {
    if (tt_nibbleMasks((q >> 9) & 0xFFFFu).high) return (q >> 8) & 1u;
    const unsigned length = q ? 32u - static_cast<unsigned>(__builtin_clz(q)) : 0u;
    return 2u + ((q >> 8) & 1u) + 2u * length;
  }
  TT_INLINE void of(const uint32_t &q, uint32_t &k) const {
    const unsigned length = q ? 32u - static_cast<unsigned>(__builtin_clz(q)) : 0u;
    k = tt_nibbleMasks(q >> 1).high ? 0u : 1u + (q & 1u) + 2u * length;
  }
  // The lanes' bit length is that of their first: the caller's lanes lie
  // in one aligned window above the first (see tt_windowKeys).
  template <class U>
  TT_INLINE void of(const U &q, U &k) const {
    U nonzero, high;
    tt_nibbleMasksOf<U>(q >> 1, nonzero, high);
    const uint32_t length = 32u - static_cast<uint32_t>(__builtin_clz(q[0]));
    k = reinterpret_cast<U>(high == 0) & (1u + (q & 1u) + 2u * length);
  }
};
// 0 when nibbles 2..7 hold a high one, else bit 0 of q and how many of
// nibbles 2..7 are non-zero.
// Windows: bit 8 of q, the top bit of nibble 3, and the class of nibbles
// 4..7 (high, or how many are non-zero), which lie above the window.
struct LownibbleKey : KeyCall<LownibbleKey> {
  static constexpr bool kAligned = false;
  static constexpr unsigned kContexts = 2 * 6;
  TT_INLINE unsigned context(uint32_t q) const {
    return ((q >> 8) & 1u) + 2u * tt_classAbove((q >> 9) & 0xFFFFu, 5);
  }
  template <class U>
  TT_INLINE void of(const U &q, U &k) const {
    U count, low;
    tt_nibbleClass<U>(q >> 1, 0xFFFFFFFFu, count);  // high: count + 1 is 0
    tt_ifSet(count + 1u, low);
    k = low & (1u + (q & 1u) + 2u * count);
  }
};
// lownibble2 looks at R, T rotated right by one bit, as well. Of R: nibble
// 0 is bits 1..4 of T, nibble 1 holds bits 1 and 2 of r and bits 0 and 1 of
// q, nibbles 2..6 are those of q >> 2, and nibble 7 is bits 22..24 of q with
// bit 0 of j below them. The key: bits 0 and 1 of q, the class (high, or how
// many non-zero) of T's nibbles 2..7 and of R's nibbles 2..6, and bits
// 22..24 of q.
// Windows: bits 8 and 9 of q, which lie in T's nibble 3 and R's, and the
// classes of T's nibbles 4..7 and R's nibbles 4..6, above the window; bits
// 22..24 shift every key.
struct Lownibble2Key : KeyCall<Lownibble2Key> {
  static constexpr bool kAligned = false;
  static constexpr unsigned kContexts = 4 * 6 * 5;
  TT_INLINE unsigned context(uint32_t q) const {
    return ((q >> 8) & 3u) + 4u * (tt_classAbove((q >> 9) & 0xFFFFu, 5) + 6u * tt_classAbove((q >> 10) & 0xFFFu, 4));
  }
  template <class U>
  TT_INLINE void of(const U &q, U &k) const {
    U upper, rotated;
    tt_nibbleClass<U>((q >> 1) & 0x00FFFFFFu, 7, upper);
    tt_nibbleClass<U>((q >> 2) & 0x000FFFFFu, 6, rotated);
    k = (q & 3u) + 4u * (upper + 8u * (rotated + 7u * ((q >> 22) & 7u)));
  }
};

enum class BlockRule { nibble, numbit, highlow, highlowbit, lownibble, lownibble2 };
struct BlockPlan {
  BlockRule rule;
  NibbleKey nibble;  // for BlockRule::nibble
};
inline constexpr unsigned kBlockKeys = 4 * 8 * 7 * 8;  // the most any block rule uses (lownibble2)
inline constexpr unsigned kWindowContexts = Lownibble2Key::kContexts;  // the most any rule names

// Calls f with the key of the plan's rule; the kernels are built per key.
template <class F>
TT_INLINE void tt_withKey(const BlockPlan &plan, F &&f) {
  switch (plan.rule) {
    case BlockRule::nibble: f(plan.nibble); break;
    case BlockRule::numbit: f(NumbitKey{}); break;
    case BlockRule::highlow: f(HighlowKey{}); break;
    case BlockRule::highlowbit: f(HighlowbitKey{}); break;
    case BlockRule::lownibble: f(LownibbleKey{}); break;
    case BlockRule::lownibble2: f(Lownibble2Key{}); break;
  }
}

// The plan of a bucket type's code.
BlockPlan tt_blockPlan(unsigned code);

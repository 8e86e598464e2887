// Bucket classifiers: which of 32 buckets a truth table belongs to.
#include "stats/stats.h"

#include "script/script.h"

namespace {

// Nibble values 6, 9 and those with three bits set are high.
constexpr uint16_t kHighNibbles = (1u << 6) | (1u << 9) | (1u << 7) | (1u << 11) | (1u << 13) |
                                  (1u << 14);

inline bool tt_isHigh(uint32_t nibble) { return (kHighNibbles >> nibble) & 1u; }

}  // namespace

LowNibbles tt_lowNibbles_c(uint32_t T) {
  unsigned count = 0;
  for (int i = 0; i < 8; ++i) {
    uint32_t v = (T >> (4 * i)) & 15u;
    if (v == 0) continue;
    ++count;
    if (tt_isHigh(v)) return {count, true};
  }
  return {count, false};
}

unsigned tt_bitCount_c(uint32_t T) { return static_cast<unsigned>(__builtin_popcount(T)); }

unsigned tt_bucket_c(const CnfTask &task, uint32_t T) {
  unsigned c = static_cast<uint32_t>(task.bucketType) & 0xFFFFu;
  if (c <= kMaxNibble) return (T >> c) & 15u;
  switch (c) {
    case highlow: {
      unsigned r = 0;
      for (int i = 0; i < 8; ++i)
        if (tt_isHigh((T >> (4 * i)) & 15u)) r |= 1u << i;
      return r;
    }
    case highlowbit:
      if (tt_lowNibbles_c(T).high) return 31;
      return T ? 31u - static_cast<unsigned>(__builtin_clz(T)) : 0u;
    case lownibble: {
      LowNibbles l = tt_lowNibbles_c(T);
      return l.high ? 31u : l.count;
    }
    case lownibble2: {
      LowNibbles a = tt_lowNibbles_c(T);
      LowNibbles b = tt_lowNibbles_c((T >> 1) | (T << 31));
      if (a.high && b.high) return 31;
      if (a.high) return b.count;
      if (b.high) return a.count;
      return a.count < b.count ? a.count : b.count;
    }
    case numbit:
      return tt_bitCount_c(T);
    default:
      return 0;
  }
}

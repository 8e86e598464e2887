// The dense step's plan of one clause set: its clauses by kind, the
// same-count's bit planes and the plan's cost, built once per engine.
#include "engine/step_dense.h"

#include "engine/cost_model.h"

#include <algorithm>
#include <new>

namespace {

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
  return kInRowOpNs * inRow + kRowOrNs * rows;
}

void tt_buildPlan(TtEngine &engine, const ClauseSet &set, DensePlan &plan) {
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
      InRow in = tt_inRow(lo, plan.offsets);
      plan.both.push_back({lo, in, in.zw == 0 && __builtin_popcount(lo) == 1});
    } else {
      return;  // not a clause over x0..x4: leave the plan unusable
    }
  }
  std::vector<uint32_t> subsets;
  for (uint32_t zh : plan.rowLevel) tt_eachSubset(zh, [&](uint32_t s) { subsets.push_back(s); });
  std::sort(subsets.begin(), subsets.end());
  subsets.erase(std::unique(subsets.begin(), subsets.end()), subsets.end());
  for (uint32_t s : subsets) {
    DensePlan::RowSource source{s, static_cast<uint32_t>(plan.rowRests.size()), 0};
    for (uint32_t zh : plan.rowLevel) {
      if ((zh & s) != s) continue;
      const uint32_t rest = zh & ~s;
      // A clause of no other rows takes the row whenever s avoids it.
      if (rest == 0) plan.rowRests.resize(source.restBegin);
      const auto begin = plan.rowRests.begin() + source.restBegin;
      if (rest == 0 || std::find(begin, plan.rowRests.end(), rest) == plan.rowRests.end())
        plan.rowRests.push_back(rest);
      if (rest == 0) break;
    }
    source.restCount = static_cast<uint32_t>(plan.rowRests.size()) - source.restBegin;
    plan.rowSourceList.push_back(source);
  }
  // Clauses that visit the same words and shift as often share a pass
  // (the five-variable sets have runs of up to 7).
  std::stable_sort(plan.inRow.begin(), plan.inRow.end(), [](const InRow &a, const InRow &b) {
    return a.zw != b.zw ? a.zw < b.zw : a.shiftCount < b.shiftCount;
  });
  for (uint32_t i = 0; i < plan.inRow.size(); ++i)
    if (i == 0 || plan.inRow[i].zw != plan.inRow[i - 1].zw ||
        plan.inRow[i].shiftCount != plan.inRow[i - 1].shiftCount || i - plan.inRowRuns.back() == kRunClauses)
      plan.inRowRuns.push_back(i);
  plan.inRowRuns.push_back(static_cast<uint32_t>(plan.inRow.size()));
  // The clauses without word-offset rows sort first. Per word a term
  // costs a shift and an AND-OR, a fold an AND, a shift and an OR per row
  // and an AND-OR.
  uint64_t masks[64] = {};
  uint32_t foldOps = 0;
  while (plan.wholeRuns + 1 < plan.inRowRuns.size() && plan.inRow[plan.inRowRuns[plan.wholeRuns]].zw == 0) {
    for (uint32_t i = plan.inRowRuns[plan.wholeRuns]; i < plan.inRowRuns[plan.wholeRuns + 1]; ++i) {
      const InRow &c = plan.inRow[i];
      foldOps += 2 + 2 * static_cast<uint32_t>(c.shiftCount);
      for (uint32_t subset = 1; subset < (1u << c.shiftCount); ++subset) {
        uint32_t shift = 0;
        for (int k = 0; k < c.shiftCount; ++k)
          if (subset >> k & 1) shift += c.shifts[k];
        masks[shift] |= c.keep;
      }
    }
    plan.wholeFolds = plan.inRowRuns[++plan.wholeRuns];
  }
  for (uint32_t shift = 1; shift < 64; ++shift)
    if (masks[shift]) plan.wholeTerms.push_back({shift, masks[shift]});
  if (2 * plan.wholeTerms.size() < foldOps)
    plan.wholeFolds = 0;
  else
    plan.wholeTerms.clear();
  plan.wholePass = !plan.wholeTerms.empty() ||
                   std::any_of(plan.both.begin(), plan.both.end(), [](const BothHalves &b) { return b.whole; });
  if (!plan.wholePass) plan.wholeFolds = plan.wholeRuns = 0;
  plan.runBoth.assign(plan.inRowRuns.size() - 1, -1);
  for (size_t k = plan.wholeRuns; k + 1 < plan.inRowRuns.size(); ++k) {
    const uint32_t zw = plan.inRow[plan.inRowRuns[k]].zw;
    for (size_t j = 0; j < plan.both.size() && zw != 0; ++j) {
      BothHalves &b = plan.both[j];
      if (b.inRun || b.whole || b.in.zw != zw || b.in.shiftCount != 0 || __builtin_popcount(b.z4) != 1) continue;
      b.inRun = true;
      plan.runBoth[k] = static_cast<int>(j);
      break;
    }
  }
  const std::vector<uint8_t> countA = tt_avoidCounts(zA), countB = tt_avoidCounts(zB);
  plan.rowSame = tt_avoidCounts(zAh);
  plan.planesA = tt_planes(countA);
  plan.planesB = tt_planes(countB);

  plan.blockA = std::make_unique<TtBlock>(engine, 8 * kRowWords * std::max(plan.planesA, 1));
  plan.blockB = std::make_unique<TtBlock>(engine, 8 * 64 * kRowWords * std::max(plan.planesB, 1));
  if (!*plan.blockA || !*plan.blockB) return;
  plan.planeA = plan.blockA->as<uint64_t>();
  plan.planeB = plan.blockB->as<uint64_t>();
  for (uint32_t i = 0; i < kRowWords; ++i)
    for (uint32_t p = 0; p < 64; ++p)
      for (int j = 0; j < plan.planesA; ++j)
        plan.planeA[static_cast<uint64_t>(j) * kRowWords + i] |= uint64_t{countA[(i << 6) | p] >> j & 1u} << p;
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
    uint64_t *first = plan.planeB + q;
    for (uint32_t p = 0; p < 64; ++p)
      for (int j = 0; j < plan.planesB; ++j)
        first[static_cast<uint64_t>(j) * kRowWords] |= uint64_t{countB[(q << 6) | p] >> j & 1u} << p;
    for (uint32_t c = 1; c < 64; ++c) {
      const uint32_t k = static_cast<uint32_t>(__builtin_ctz(c));
      const uint64_t *from = plan.planeB + uint64_t{c & (c - 1)} * kRowWords * plan.planesB + q;
      uint64_t *planes = plan.planeB + uint64_t{c} * kRowWords * plan.planesB + q;
      for (int j = 0; j < plan.planesB; ++j) {
        const uint64_t f = from[static_cast<uint64_t>(j) * kRowWords];
        planes[static_cast<uint64_t>(j) * kRowWords] = (f & above[k]) | ((f >> (1u << k)) & ~above[k]);
      }
    }
  }
  plan.wordCost = tt_planCost(plan);
  plan.usable = true;
}

}  // namespace

const DensePlan *tt_densePlan(TtEngine &engine, const ClauseSet &set) {
  DensePlan *&slot = engine.plans[set.index];
  if (!slot) {
    try {
      auto plan = std::make_unique<DensePlan>();
      tt_buildPlan(engine, set, *plan);
      if (!plan->usable) return nullptr;
      slot = plan.release();
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
  }
  return slot;
}

bool tt_densePlanBuilt(const TtEngine &engine, const ClauseSet &set) {
  return engine.plans[set.index] != nullptr;
}

void tt_releasePlans(TtEngine &engine) {
  for (DensePlan *&plan : engine.plans) {
    delete plan;
    plan = nullptr;
  }
}

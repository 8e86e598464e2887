// The fast step paths against the reference: random states of every mix,
// frontiers of real runs, every supported clause set, cut-offs inside a
// word, one and several threads. The whole array, totSame, nonSat,
// maxActive and the count of expanded New entries must come out as the
// reference gives them.
#include "engine/engine.h"
#include "script/script.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

struct Outcome {
  std::vector<uint32_t> array;
  StepResult result;
};

// The kernels a case runs with: the process's own or a level by name.
enum class Kernels { best, portable, avx2, avx512 };

TtKernels tt_levelOf(Kernels k) {
  switch (k) {
    case Kernels::portable: return TtKernels::portable;
    case Kernels::avx2: return TtKernels::avx2;
    case Kernels::avx512: return TtKernels::avx512;
    case Kernels::best: break;
  }
  return tt_kernelLevel();
}

// One step of `path` on a copy of `state`, on an engine of its own.
Outcome tt_stepOn(StepPath path, int threads, int32_t kcnf, uint32_t startTT,
                  const std::vector<uint32_t> &state, Kernels kernels = Kernels::best) {
  TestEngine e(path, threads, tt_levelOf(kernels));
  Outcome o{state, {}};
  o.result = path == StepPath::Plain ? tt_nextStepPlain_c(e.engine, kcnf, startTT, TtView(o.array))
                                     : tt_nextStep_c(e.engine, kcnf, startTT, TtView(o.array));
  return o;
}

// The first differing word, or -1.
int64_t tt_firstDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  for (size_t w = 0; w < a.size(); ++w)
    if (a[w] != b[w]) return static_cast<int64_t>(w);
  return -1;
}

void tt_expectSameStep(const Outcome &want, const Outcome &got) {
  int64_t w = tt_firstDifference(want.array, got.array);
  EXPECT_EQ(w, -1) << std::hex << "word 0x" << w << ": reference 0x"
                   << (w >= 0 ? want.array[w] : 0) << ", fast 0x" << (w >= 0 ? got.array[w] : 0);
  EXPECT_EQ(got.result.maxActive, want.result.maxActive) << std::hex;
  EXPECT_EQ(got.result.diff, want.result.diff);
  EXPECT_EQ(got.result.nonSat, want.result.nonSat);
  EXPECT_EQ(got.result.same, want.result.same);
  EXPECT_EQ(got.result.news, want.result.news);
}

// Per entry New, Seen and Twice with the given chances, NoTT otherwise.
struct Mix {
  double pNew, pSeen, pTwice;
};

std::vector<uint32_t> tt_randomState(uint32_t words, Mix mix, std::mt19937_64 &rng) {
  std::vector<uint32_t> state(words);
  std::uniform_real_distribution<double> u(0, 1);
  for (uint32_t &word : state)
    for (int j = 0; j < 16; ++j) {
      double x = u(rng);
      uint32_t s = x < mix.pNew ? New : x < mix.pNew + mix.pSeen ? Seen
                                  : x < mix.pNew + mix.pSeen + mix.pTwice ? Twice : NoTT;
      word |= s << (2 * j);
    }
  return state;
}

// The state after `steps` reference steps of a run from one start truth
// table: a frontier of New truth tables as real runs have them.
std::vector<uint32_t> tt_frontier(int32_t kcnf, uint32_t start, uint32_t words, int steps) {
  TestEngine e;
  std::vector<uint32_t> state(words);
  tt_setTT_c(state.data(), start);
  for (int s = 0; s < steps; ++s) tt_nextStepPlain_c(e.engine, kcnf, start, TtView(state));
  return state;
}

struct RandomCase {
  const char *name;
  Mix mix;
  uint32_t words;  // array words; the step's cut-off lies below the end
};

const RandomCase kRandomCases[] = {
    {"sparse", {0.002, 0.05, 0.02}, 1u << 12},
    {"dense", {0.35, 0.2, 0.1}, 1u << 12},
    {"mostly-new", {0.9, 0.03, 0.03}, 1u << 10},
    {"twice-heavy", {0.1, 0.1, 0.6}, 1u << 12},
    {"wide-sparse", {0.0005, 0.01, 0.01}, 1u << 17},
};

struct PathCase {
  StepPath path;
  Kernels kernels;
  const char *name;
};

class FastStep : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    const TtKernels level = tt_levelOf(GetParam().kernels);
    if (!tt_kernelsRun(level)) GTEST_SKIP() << "this processor cannot run the " << tt_kernelName(level) << " kernels";
  }
  StepPath path() const { return GetParam().path; }
  Outcome fast(int threads, int32_t kcnf, uint32_t startTT, const std::vector<uint32_t> &state) {
    return tt_stepOn(path(), threads, kcnf, startTT, state, GetParam().kernels);
  }
};

TEST_P(FastStep, RandomStatesOfEverySet) {
  std::mt19937_64 rng(0x5eed + static_cast<int>(path()));
  for (const RandomCase &c : kRandomCases)
    for (const SupportedSet &set : kSupportedSets) {
      const int32_t kcnf = set.kcnf;
      SCOPED_TRACE(std::string(c.name) + " kcnf " + std::to_string(kcnf));
      std::vector<uint32_t> state = tt_randomState(c.words, c.mix, rng);
      // A cut-off inside a word, a few words below the end of the array.
      uint32_t startTT = (c.words - 3) * 16 + static_cast<uint32_t>(rng() % 15) + 1 -
                         static_cast<uint32_t>(rng() % (c.words / 2)) * 16;
      Outcome want = tt_stepOn(StepPath::Plain, 1, kcnf, startTT, state);
      for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        tt_expectSameStep(want, fast(threads, kcnf, startTT, state));
      }
    }
}

// Frontiers of five-variable sets over truth tables below 2^22, so rows up
// to 21 meet the high-row handling; every step of the first few.
TEST_P(FastStep, FrontiersOfRealRuns) {
  const struct {
    int32_t kcnf;
    uint32_t start;
    int steps;
  } runs[] = {{0x0405, 0x3FFFFF, 4}, {0x0305, 0x3FFFFF, 3}, {0x0505, 0x3FFFFF, 5},
              {0x0205, 0x3FFFFF, 3}, {0x0509, 0x3BFFFF, 2}, {0x0304, 0x3FFFFF, 3},
              {0x0406, 0x2FFFFF, 3}, {0x00010405, 0x3FFFFF, 3}};  // bits 16-31 are not decoded
  for (const auto &r : runs) {
    std::vector<uint32_t> state = tt_frontier(r.kcnf, r.start, (r.start >> 4) + 1, 0);
    for (int s = 0; s < r.steps; ++s) {
      SCOPED_TRACE("kcnf " + std::to_string(r.kcnf) + " step " + std::to_string(s + 1));
      Outcome want = tt_stepOn(StepPath::Plain, 1, r.kcnf, r.start, state);
      tt_expectSameStep(want, fast(3, r.kcnf, r.start, state));
      state = want.array;
    }
  }
}

// Whole runs of steps as the runner drives them, each step told where the
// last one's results landed: a dense step then takes the bitset, the New
// entries per row and the same-count that the step before it wrote as it
// merged, on one thread as on several. Every step as the reference gives it.
TEST_P(FastStep, StepsToldOfTheLastLanding) {
  const struct {
    int32_t kcnf;
    uint32_t start;
  } runs[] = {{0x0405, 0x3FFFFF}, {0x0305, 0x3FFFFF}, {0x0505, 0x3BFFFF}};
  for (const auto &run : runs)
    for (int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(run.kcnf) + " on " + std::to_string(threads));
    TestEngine e(path(), threads, tt_levelOf(GetParam().kernels)), plain;
    std::vector<uint32_t> a = tt_frontier(run.kcnf, run.start, (run.start >> 4) + 1, 0), b = a;
    StepLanding landings[2];
    const StepLanding *previous = nullptr;
    StepResult want;
    int step = 0, carried = 0;
    do {
      ++step;
      SCOPED_TRACE("step " + std::to_string(step));
      carried += e.engine.carry.valid;
      StepLanding *landed = &landings[step & 1];
      const StepResult got = tt_nextStep_c(e.engine, run.kcnf, run.start, TtView(a), previous, landed);
      previous = landed;
      want = tt_nextStepPlain_c(plain.engine, run.kcnf, run.start, TtView(b));
      ASSERT_EQ(tt_firstDifference(a, b), -1);
      ASSERT_EQ(got.maxActive, want.maxActive);
      ASSERT_EQ(got.same, want.same);
      ASSERT_EQ(got.nonSat, want.nonSat);
    } while (want.maxActive != 0);
    // The dense path forced, every step after the first is told the
    // New entries per row.
    if (path() == StepPath::Dense) {
      EXPECT_EQ(carried, step - 1);
    }
  }
}

// Dense steps that take the last one's bits, and steps between them that
// break the carry: the dense step after a sparse or a reference step, or
// after one told no landing, builds its bitset afresh. The rows pass goes
// in blocks of rows and writes the next bits into the slots that the
// blocks done give up; New entries in a few blocks only leave the others
// without any, and a block's rows read rows of the blocks above it. Every
// step on 1 and 4 threads as the reference gives it.
struct CarryCase {
  const char *name;
  int32_t kcnf;
  bool placed;        // New entries in a few rows, else a run's frontier
  const char *steps;  // per step: D dense told the last landing, d dense told none, S sparse, P the reference
};
const CarryCase kCarryCases[] = {
    {"carried throughout", 0x0405, false, "DDDDDDDD"},
    {"sparse between", 0x0405, false, "DDSDSSDD"},
    {"reference and no landing between", 0x0305, false, "DDPDdDD"},
    {"few blocks with New entries", 0x0405, true, "DDSDD"},
};
constexpr uint32_t kCarryRows = 64;  // of 2^16 truth tables
constexpr uint32_t kCarryStartTT = kCarryRows * 4096 * 16 - 1;

// Per case, the reference's states before each step and its results.
struct CarryReference {
  std::vector<std::vector<uint32_t>> states;
  std::vector<StepResult> results;
};
const std::vector<CarryReference> &tt_carryReferences() {
  static const std::vector<CarryReference> refs = [] {
    std::vector<CarryReference> v;
    std::mt19937_64 rng(0xb10c);
    // New entries in the top block's rows and in one row of the lowest.
    std::vector<uint32_t> placed(kCarryRows * 4096);
    for (uint32_t r : {0x3Du, 0x3Fu, 0x02u}) {
      const std::vector<uint32_t> row = tt_randomState(4096, {0.2, 0.2, 0.1}, rng);
      std::copy(row.begin(), row.end(), placed.begin() + r * 4096);
    }
    TestEngine plain;
    for (const CarryCase &c : kCarryCases) {
      CarryReference ref;
      std::vector<uint32_t> state = c.placed ? placed : tt_frontier(c.kcnf, kCarryStartTT, kCarryRows * 4096, 0);
      for (int step = 0; c.steps[step]; ++step) {
        ref.states.push_back(state);
        ref.results.push_back(tt_nextStepPlain_c(plain.engine, c.kcnf, kCarryStartTT, TtView(state)));
      }
      ref.states.push_back(state);
      v.push_back(std::move(ref));
    }
    return v;
  }();
  return refs;
}

// Dense steps that take the last one's bits, and steps between them that
// break the carry: the dense step after a sparse or a reference step, or
// after one told no landing, builds its bitset afresh. The rows pass goes
// in blocks of rows and writes the next bits into the slots that the
// blocks done give up; New entries in a few blocks only leave the others
// without any, and a block's rows read rows of the blocks above it. Every
// step on 1 and 4 threads as the reference gives it.
class DenseCarry : public ::testing::TestWithParam<Kernels> {};

TEST_P(DenseCarry, CarriedAndBrokenCarries) {
  const TtKernels level = tt_levelOf(GetParam());
  if (!tt_kernelsRun(level)) GTEST_SKIP() << "this processor cannot run the " << tt_kernelName(level) << " kernels";
  const std::vector<CarryReference> &refs = tt_carryReferences();
  for (size_t i = 0; i < std::size(kCarryCases); ++i)
    for (int threads : {1, 4}) {
      const CarryCase &c = kCarryCases[i];
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads));
      TestEngine e(StepPath::Dense, threads, level);
      std::vector<uint32_t> a = refs[i].states[0];
      StepLanding landings[2];
      const StepLanding *previous = nullptr;
      for (int step = 0; c.steps[step]; ++step) {
        const char kind = c.steps[step];
        SCOPED_TRACE("step " + std::to_string(step + 1) + " " + kind);
        StepLanding *landed = &landings[step & 1];
        e.engine.path = kind == 'S' ? StepPath::Sparse : kind == 'P' ? StepPath::Plain : StepPath::Dense;
        const StepResult got =
            tt_nextStep_c(e.engine, c.kcnf, kCarryStartTT, TtView(a), kind == 'd' ? nullptr : previous, landed);
        previous = landed;
        const StepResult &want = refs[i].results[step];
        ASSERT_EQ(tt_firstDifference(a, refs[i].states[step + 1]), -1);
        ASSERT_EQ(got.maxActive, want.maxActive);
        ASSERT_EQ(got.same, want.same);
        ASSERT_EQ(got.nonSat, want.nonSat);
        ASSERT_EQ(got.news, want.news);
        // Every dense step leaves its carry; no other step does.
        EXPECT_EQ(e.engine.carry.valid, kind == 'D' || kind == 'd');
      }
    }
}

// On several threads the rows pass hands out a few rows at a time, top
// down in each block; the last block of an array whose row count is no
// power of two ends short, and the indices past its last row stand for no
// row. New entries in that block and on either side of the grabs' edges:
// the step and the carried step after it as the reference gives them, and
// each step's landing marks every chunk it changed.
TEST(DenseStep, RowsHandedOutInGrabsUpToAShortLastBlock) {
  constexpr uint32_t kRows = 1000, kRowWords = 4096;
  constexpr uint32_t kChunkWords = 4 * kRowWords;
  const uint32_t startTT = kRows * kRowWords * 16 - 5;
  std::mt19937_64 rng(0x6ab);
  std::vector<uint32_t> start(kRows * kRowWords);
  for (uint32_t r : {999u, 996u, 992u, 991u, 976u, 975u, 512u, 31u, 0u}) {
    const std::vector<uint32_t> row = tt_randomState(kRowWords, {0.01, 0.05, 0.02}, rng);
    std::copy(row.begin(), row.end(), start.begin() + r * kRowWords);
  }
  for (int32_t kcnf : {0x0405, 0x0305}) {
    for (int threads : {3, 4}) {
      SCOPED_TRACE(std::to_string(kcnf) + " on " + std::to_string(threads));
      TestEngine fast(StepPath::Dense, threads), plain;
      std::vector<uint32_t> a = start, b = start;
      StepLanding landings[2];
      const StepLanding *previous = nullptr;
      for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE("step " + std::to_string(step + 1));
        const std::vector<uint32_t> before = a;
        StepLanding *landed = &landings[step & 1];
        const StepResult got = tt_nextStep_c(fast.engine, kcnf, startTT, TtView(a), previous, landed);
        previous = landed;
        const StepResult want = tt_nextStepPlain_c(plain.engine, kcnf, startTT, TtView(b));
        ASSERT_EQ(tt_firstDifference(a, b), -1);
        ASSERT_EQ(got.maxActive, want.maxActive);
        ASSERT_EQ(got.same, want.same);
        ASSERT_EQ(got.nonSat, want.nonSat);
        ASSERT_EQ(got.news, want.news);
        ASSERT_TRUE(landed->known);
        for (uint32_t c = 0; c < kRows / 4; ++c) {
          const bool changed = !std::equal(a.begin() + c * kChunkWords, a.begin() + (c + 1) * kChunkWords,
                                           before.begin() + c * kChunkWords);
          EXPECT_TRUE(!changed || tt_chunkMarked(landed->chunks, c)) << "chunk " << c;
        }
      }
      EXPECT_TRUE(fast.engine.carry.valid);
    }
  }
}

std::string tt_levelCaseName(const ::testing::TestParamInfo<Kernels> &info) {
  static const char *const names[] = {"Best", "Portable", "Avx2", "Avx512"};
  return names[static_cast<int>(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Levels, DenseCarry,
                         ::testing::Values(Kernels::best, Kernels::portable, Kernels::avx2, Kernels::avx512),
                         tt_levelCaseName);

// Rows of 2^16 truth tables from 64 up, where the same-count's tables
// depend on the row's high bits too: dense random rows among empty ones,
// some one row bit apart so that rows also map onto rows.
TEST_P(FastStep, DenseRowsAboveTheFirstSixtyFour) {
  constexpr uint32_t kRowWords = 4096, kRows = 512;
  std::mt19937_64 rng(0x64);
  std::vector<uint32_t> state(kRows * kRowWords);
  for (uint32_t r : {0x041u, 0x0C5u, 0x0C7u, 0x0CDu, 0x0E5u, 0x1BEu, 0x1FEu, 0x1FFu}) {
    const std::vector<uint32_t> row = tt_randomState(kRowWords, {0.3, 0.2, 0.1}, rng);
    std::copy(row.begin(), row.end(), state.begin() + r * kRowWords);
  }
  const uint32_t startTT = kRows * kRowWords * 16 - 1;
  for (int32_t kcnf : {0x0405, 0x0305, 0x0505}) {
    SCOPED_TRACE(kcnf);
    tt_expectSameStep(tt_stepOn(StepPath::Plain, 1, kcnf, startTT, state), fast(4, kcnf, startTT, state));
  }
}

// A step whose expansions change nothing reports no difference and
// maxActive 0 on every path.
// A clause without x4 that maps row r | 2^a onto row r reaches truth
// tables there that no clause with ~x4 does when r holds the row bits of
// a's four neighbours: for a = 8 (bits 0, 9, 10 and 12), rows 0x1601 and
// 0x1701, its row offset of four words (bits 8 and 24 of the truth table).
TEST_P(FastStep, RowsAboveReachedByTheBothHalvesClausesAlone) {
  constexpr uint32_t kRowWords = 4096, kLow = 0x1601, kHigh = 0x1701;
  std::mt19937_64 rng(0x1701);
  std::vector<uint32_t> state((kHigh + 1) * kRowWords);
  for (uint32_t r : {kLow, kHigh}) {
    const std::vector<uint32_t> row = tt_randomState(kRowWords, {0.05, 0.2, 0.1}, rng);
    std::copy(row.begin(), row.end(), state.begin() + r * kRowWords);
  }
  const uint32_t startTT = (kHigh + 1) * kRowWords * 16 - 1;
  tt_expectSameStep(tt_stepOn(StepPath::Plain, 1, 0x0405, startTT, state), fast(1, 0x0405, startTT, state));
}

TEST_P(FastStep, NoDifferenceIsMaxActiveZero) {
  // Only truth table 0 is New: it is expanded, changes nothing.
  std::vector<uint32_t> state(1u << 12);
  state[0] = New;
  state[5] = 0xAAAAAAAA;
  Outcome want = tt_stepOn(StepPath::Plain, 1, 0x0405, 0xFFFF, state);
  EXPECT_EQ(want.result.maxActive, 0u);
  EXPECT_FALSE(want.result.diff);
  EXPECT_EQ(want.result.same, 80u);
  tt_expectSameStep(want, fast(4, 0x0405, 0xFFFF, state));
}

// kcnf 0 only turns New entries Seen; an unsupported kcnf is the
// reference's fatal error, and only when some New entry is scanned.
TEST_P(FastStep, ZeroAndUnsupportedSets) {
  std::mt19937_64 rng(11);
  std::vector<uint32_t> state = tt_randomState(1u << 12, {0.1, 0.1, 0.1}, rng);
  tt_expectSameStep(tt_stepOn(StepPath::Plain, 1, 0, 0xFFFF, state), fast(4, 0, 0xFFFF, state));

  for (int32_t kcnf : {0x0106, 0x0600, 0x10000}) {
    TestEngine e(path(), 4, tt_levelOf(GetParam().kernels));
    std::vector<uint32_t> array = state;
    // The engine writes nothing: the error is a value with its code and message.
    try {
      tt_nextStep_c(e.engine, kcnf, 0xFFFF, TtView(array));
      ADD_FAILURE() << "no error for " << kcnf;
    } catch (const TtFatal &fatal) {
      EXPECT_EQ(fatal.code, 2);
      EXPECT_EQ(std::string(fatal.message),
                "tt_setAllClause_c (002252h): cnf " + std::to_string(kcnf) + " is not supported.");
    }

    // Nothing New in the scanned words: no error, nothing changes.
    std::vector<uint32_t> quiet(1u << 12, 0xAAAAAAAAu);
    quiet[0xFFF] = 0x55555555u;  // New, but beyond the cut-off
    Outcome o = fast(4, kcnf, 0xFFEF, quiet);
    EXPECT_EQ(tt_firstDifference(o.array, quiet), -1);
  }
}

// The keep conversion of words 0..last, as the runner applies it between
// two runs over the same array.
void tt_keepWords(std::vector<uint32_t> &a, uint32_t last) {
  for (uint32_t w = 0; w <= last; ++w) a[w] = tt_keepWord(a[w]);
}

// The runner's way: steps 1, 2, ... of a run through tt_nextStep_c, each
// step's choice of path free and the next step told where the last one's
// results landed; then a second run over the same array after a keep,
// whose first step is told nothing. Every step as the reference gives it,
// on one thread too, where the choice weighs the dense rows otherwise.
TEST(ChosenSteps, RunsAsTheRunnerDrivesThem) {
  const uint32_t startTT = 0x3FFFFF;
  for (int threads : {4, 1})
    for (int32_t kcnf : {0x0405, 0x0305, 0x0205}) {
      SCOPED_TRACE(kcnf);
      SCOPED_TRACE(threads);
      TestEngine fast(StepPath::Chosen, threads), plain;
      // With the dense tables built, no step is sent to the reference for
      // being too small to pay for them.
      std::vector<uint32_t> a((startTT >> 4) + 1), b(a.size());
      fast.engine.path = StepPath::Dense;
      tt_nextStep_c(fast.engine, kcnf, startTT, TtView(a));
      fast.engine.path = StepPath::Chosen;
      tt_setTT_c(a.data(), startTT);
      tt_setTT_c(b.data(), startTT);
      StepLanding landings[2];
      for (int run = 1; run <= 2; ++run) {
        const StepLanding *previous = nullptr;
        StepResult want;
        int step = 0;
        do {
          ++step;
          SCOPED_TRACE("run " + std::to_string(run) + " step " + std::to_string(step));
          StepLanding *landed = &landings[step & 1];
          StepResult got = tt_nextStep_c(fast.engine, kcnf, startTT, TtView(a), previous, landed);
          previous = landed;
          // Counted here, independently of every path.
          uint64_t news = 0;
          for (uint32_t w = 0; w <= startTT >> 4; ++w)
            news += static_cast<uint64_t>(__builtin_popcount(tt_newMask(b[w])));
          want = tt_nextStepPlain_c(plain.engine, kcnf, startTT, TtView(b));
          ASSERT_EQ(tt_firstDifference(a, b), -1);
          ASSERT_EQ(got.maxActive, want.maxActive);
          ASSERT_EQ(got.same, want.same);
          ASSERT_EQ(got.nonSat, want.nonSat);
          ASSERT_EQ(want.news, news);
          ASSERT_EQ(got.news, news);
        } while (want.maxActive != 0);
        tt_keepWords(a, startTT >> 4);
        tt_keepWords(b, startTT >> 4);
      }
    }
}

// A landing describes one array at one moment: a caller that writes the
// array between two steps passes none, and every New entry is expanded,
// also one seeded where the last step's results did not land.
TEST(ChosenSteps, WritesBetweenStepsNeedNoLanding) {
  const uint32_t startTT = 0x3FFFFF;
  for (StepPath path : {StepPath::Sparse, StepPath::Dense}) {
    SCOPED_TRACE(static_cast<int>(path));
    TestEngine fast(path, 4), plain;
    std::vector<uint32_t> a((startTT >> 4) + 1), b(a.size());
    tt_setTT_c(a.data(), startTT);
    tt_setTT_c(b.data(), startTT);
    StepLanding landed;
    tt_nextStep_c(fast.engine, 0x0305, startTT, TtView(a), nullptr, &landed);
    tt_nextStepPlain_c(plain.engine, 0x0305, startTT, TtView(b));
    EXPECT_TRUE(landed.known);
    // A seed in a chunk where no result of the step landed.
    uint64_t chunk = 0;
    while (chunk <= (startTT >> 4) / kChunkWords && tt_chunkMarked(landed.chunks, chunk)) ++chunk;
    ASSERT_LE(chunk, (startTT >> 4) / kChunkWords);
    const uint32_t seed = static_cast<uint32_t>(chunk * kChunkWords * 16 + 0x1234);
    for (std::vector<uint32_t> *v : {&a, &b}) tt_setTT_c(v->data(), seed);
    StepResult got = tt_nextStep_c(fast.engine, 0x0305, startTT, TtView(a));
    StepResult want = tt_nextStepPlain_c(plain.engine, 0x0305, startTT, TtView(b));
    EXPECT_EQ(tt_firstDifference(a, b), -1);
    EXPECT_EQ(got.maxActive, want.maxActive);
    EXPECT_EQ(got.same, want.same);
    EXPECT_EQ(tt_state(a.data(), seed), unsigned{Seen});
  }
}

// The reference's states after each of the first five steps of a run of
// 0x0305 from three start truth tables below 2^26, computed once.
const std::vector<std::vector<uint32_t>> &tt_sparseRunStates() {
  static const std::vector<std::vector<uint32_t>> states = [] {
    TestEngine plain;
    std::vector<std::vector<uint32_t>> v(6, std::vector<uint32_t>(tt_words((1u << 26) - 1)));
    for (uint32_t T : {0x3FFFFFFu, 0x2FFFFFFu, 0x13FFFFFu}) tt_setTT_c(v[0].data(), T);
    for (size_t s = 1; s < v.size(); ++s) {
      v[s] = v[s - 1];
      tt_nextStepPlain_c(plain.engine, 0x0305, (1u << 26) - 1, TtView(v[s]));
    }
    return v;
  }();
  return states;
}

// On the engine's own array (tt_allocTT, 16 MiB) the passes skip the pages
// never touched, until a step with enough New entries moves the array onto
// huge pages (here the fourth; the fifth then runs on huge pages, where the
// dense build takes its slots in blocks). Every step gives the reference's array, and
// before the move, on the sparse and the chosen paths, every page the
// reference leaves zero is still untouched: no pass read it. The comparison reads touched pages
// only; an untouched one reads as zero.
TEST_P(FastStep, OnTheEnginesOwnArray) {
  const uint32_t startTT = (1u << 26) - 1;
  const auto &want = tt_sparseRunStates();
  TestEngine e(path(), 3, tt_levelOf(GetParam().kernels));
  TtArray &owned = *tt_allocTT(e.engine, startTT);
  uint32_t *array = owned.words;
  ASSERT_EQ(owned.bytes, 4 * want[0].size());
  for (uint32_t T : {0x3FFFFFFu, 0x2FFFFFFu, 0x13FFFFFu}) tt_setTT_c(array, T);
  ASSERT_NE(tt_arrayUntouched(e.engine, owned), nullptr) << "the map of untouched pages is not in use";
  const uint64_t pages = want[0].size() / kPageWords;
  std::vector<uint64_t> untouched(pages / 64);
  for (size_t s = 1; s < want.size(); ++s) {
    SCOPED_TRACE("step " + std::to_string(s));
    tt_nextStep_c(e.engine, 0x0305, startTT, owned);
    ASSERT_TRUE(tt_untouchedPages(array, 0, pages, untouched.data()));
    uint64_t differ = 0, read = 0;
    for (uint64_t p = 0; p < pages; ++p) {
      const uint32_t *ref = want[s].data() + p * kPageWords;
      const bool zero = std::all_of(ref, ref + kPageWords, [](uint32_t w) { return w == 0; });
      if (tt_pageUntouched(untouched.data(), p)) {
        differ += !zero;
      } else {
        differ += !std::equal(ref, ref + kPageWords, array + p * kPageWords);
        read += zero;
      }
    }
    EXPECT_EQ(differ, 0u) << "pages unlike the reference's";
    // The move faults in every page.
    if (!owned.huge && path() != StepPath::Dense) {
      EXPECT_EQ(read, 0u) << "zero pages mapped by a read";
    }
  }
  EXPECT_TRUE(owned.huge) << "the fourth step did not move the array onto huge pages";
  EXPECT_TRUE(tt_freeTT(e.engine, &owned));
}

// The dense step's bitset holds the rows with New entries and no others:
// New entries in rows far apart take a few pages of the scratch block,
// not a huge page each where their rows would lie in the block. The
// arrays are resident before the step, so what it adds is its own.
TEST(DenseStep, BitsetTakesThePagesOfItsRowsOnly) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const uint32_t startTT = (1u << 28) - 1;  // 64 MiB, 4096 rows: 32 MiB of bitset
  TestEngine fast(StepPath::Dense, 4), plain;
  {
    // The tables first, on an array of their own.
    std::vector<uint32_t> small(1u << 16);
    tt_nextStep_c(fast.engine, 0x0305, (1u << 20) - 1, TtView(small));
  }
  std::vector<uint32_t> a(tt_words(startTT)), b(a.size());
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t T = (k * 256) << 16 | 0xFFFF;
    tt_setTT_c(a.data(), T);
    tt_setTT_c(b.data(), T);
  }
  const uint64_t before = tt_residentBytes();
  StepResult got = tt_nextStep_c(fast.engine, 0x0305, startTT, TtView(a));
  const uint64_t after = tt_residentBytes();
  StepResult want = tt_nextStepPlain_c(plain.engine, 0x0305, startTT, TtView(b));
  EXPECT_EQ(tt_firstDifference(a, b), -1);
  EXPECT_EQ(got.maxActive, want.maxActive);
  EXPECT_EQ(got.same, want.same);
  EXPECT_EQ(got.nonSat, want.nonSat);
  if (before != 0) {
    EXPECT_LT(after, before + 16 * kMiB);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FastStep,
                         ::testing::Values(PathCase{StepPath::Sparse, Kernels::best, "Sparse"},
                                           PathCase{StepPath::Sparse, Kernels::portable, "SparsePortable"},
                                           PathCase{StepPath::Chosen, Kernels::best, "Chosen"},
                                           PathCase{StepPath::Dense, Kernels::best, "Dense"},
                                           PathCase{StepPath::Dense, Kernels::portable, "DensePortable"},
                                           PathCase{StepPath::Sparse, Kernels::avx512, "SparseAvx512"},
                                           PathCase{StepPath::Dense, Kernels::avx2, "DenseAvx2"},
                                           PathCase{StepPath::Dense, Kernels::avx512, "DenseAvx512"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

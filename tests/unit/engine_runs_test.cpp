// Whole programs on four variables: for every supported kcnf the report
// with each engine path, pinned for every step or chosen per step, must be
// byte for byte the report of the plain engine (times and date aside).
#include "engine/engine.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A run from the constant-true table with a row per step, the same
// truth tables carried over and run again, then a range seed below a
// cut-off that is not a word boundary.
std::string tt_script(int32_t kcnf) {
  char text[300];
  snprintf(text, sizeof text,
           "start 0xFFFF kcnf 0x%04x numbit steps\n"
           "keep kcnf 0x%04x highlow\n"
           "from 3 to 0xFFF6 by 7 kcnf 0x%04x lownibble steps\n",
           kcnf, kcnf, kcnf);
  return text;
}

TEST(EngineRuns, EveryPathReportsAsThePlainEngine) {
  const std::vector<ForcedEngine> engines = tt_forcedEngines();
  for (const SupportedSet &set : kSupportedSets) {
    const int32_t kcnf = set.kcnf;
    SCOPED_TRACE(kcnf);
    const std::string script = tt_script(kcnf);
    ProgramResult plain = tt_testRun(script, {.plain = true});
    ASSERT_EQ(plain.code, 0) << plain.err;
    const std::string want = tt_testNormalise(plain.out);
    for (const ForcedEngine &e : engines) {
      SCOPED_TRACE(e.name);
      ProgramResult fast = tt_testRun(script, {.engine = e.options});
      EXPECT_EQ(fast.code, 0);
      EXPECT_EQ(fast.err, "");
      EXPECT_EQ(tt_testNormalise(fast.out), want);
    }
  }
}

// The unsupported-kcnf error comes from the first New entry of a step on
// every path, with what the report held before it.
TEST(EngineRuns, UnsupportedSetFailsAsThePlainEngine) {
  const std::string script = "start 0xFFFF kcnf 0x0106 numbit steps\n";
  ProgramResult plain = tt_testRun(script, {.plain = true});
  EXPECT_EQ(plain.code, 2);
  for (const ForcedEngine &e : tt_forcedEngines()) {
    SCOPED_TRACE(e.name);
    ProgramResult fast = tt_testRun(script, {.engine = e.options});
    EXPECT_EQ(fast.code, plain.code);
    EXPECT_EQ(fast.err, plain.err);
    EXPECT_EQ(tt_testNormalise(fast.out), tt_testNormalise(plain.out));
  }
}

}  // namespace

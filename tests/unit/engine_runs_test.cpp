// Whole programs on four variables: for every supported kcnf the report
// with each engine path, pinned for every step or chosen per step, must be
// byte for byte the report of the plain engine (times and date aside).
#include "engine/engine.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

constexpr int32_t kAllSets[] = {0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0202, 0x0203,
                                0x0204, 0x0205, 0x0206, 0x0303, 0x0304, 0x0305, 0x0306,
                                0x0307, 0x0404, 0x0405, 0x0406, 0x0407, 0x0408, 0x0505,
                                0x0506, 0x0507, 0x0508, 0x0509};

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
  for (int32_t kcnf : kAllSets) {
    SCOPED_TRACE(kcnf);
    const std::string script = tt_script(kcnf);
    ProgramResult plain = tt_testRun(script, {}, tt_plainOptions());
    ASSERT_EQ(plain.code, 0) << plain.err;
    const std::string want = tt_testNormalise(plain.out);
    for (const ForcedEngine &e : engines) {
      SCOPED_TRACE(e.name);
      ProgramResult fast = tt_testRun(script, {}, e.options);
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
  ProgramResult plain = tt_testRun(script, {}, tt_plainOptions());
  EXPECT_EQ(plain.code, 2);
  for (const ForcedEngine &e : tt_forcedEngines()) {
    SCOPED_TRACE(e.name);
    ProgramResult fast = tt_testRun(script, {}, e.options);
    EXPECT_EQ(fast.code, plain.code);
    EXPECT_EQ(fast.err, plain.err);
    EXPECT_EQ(tt_testNormalise(fast.out), tt_testNormalise(plain.out));
  }
}

}  // namespace

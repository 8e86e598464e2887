// The text of the progress line: each figure beside the step it belongs
// to, and a long scan's share and time left.
#include "run/run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
  const char *name;
  TtProgressFigures figures;
  const char *text;
};

// Figures: run, step, running, countedStep, reached, fresh, elapsed,
// scanDone, scanTotal, stepElapsed.
const TextCase kCases[] = {
    {"first step under way", {1, 1, true, 0, 0, 0, 0, 0, 4096, 0},
     "morvel: run 1, step 1 running; 0:00:00"},
    {"a step counted", {1, 3, false, 3, 4011, 114, 75, 0, 4096, 0},
     "morvel: run 1, step 3: 4011 reached, 114 new; 0:01:15"},
    {"the next step under way beside the last one counted",
     {2, 4, true, 3, 4011, 114, 3725, 0, 4096, 2},
     "morvel: run 2, step 3: 4011 reached, 114 new; step 4 running; 1:02:05"},
    // A quarter of 2^28 words in 100 s leaves 300 s.
    {"a long scan a quarter done", {1, 5, true, 4, 10, 5, 4000, 1u << 26, 1u << 28, 100},
     "morvel: run 1, step 4: 10 reached, 5 new; step 5 running, 25%, 0:05:00 left; 1:06:40"},
    {"a scan that reports more than it has", {1, 2, true, 1, 7, 6, 9, 1u << 29, 1u << 28, 9},
     "morvel: run 1, step 1: 7 reached, 6 new; step 2 running, 100%, 0:00:00 left; 0:00:09"},
    {"a short scan shows no share", {1, 2, true, 1, 7, 6, 9, 1u << 16, 1u << 19, 9},
     "morvel: run 1, step 1: 7 reached, 6 new; step 2 running; 0:00:09"},
    {"nothing scanned yet", {1, 2, true, 1, 7, 6, 9, 0, 1u << 28, 0},
     "morvel: run 1, step 1: 7 reached, 6 new; step 2 running; 0:00:09"},
    {"all 2^32 truth tables reached", {1, 7, false, 7, 1ull << 32, 0, 0, 0, 1u << 28, 0},
     "morvel: run 1, step 7: 4294967296 reached, 0 new; 0:00:00"},
};

TEST(ProgressText, FiguresStandBesideTheirStep) {
  for (const TextCase &c : kCases) {
    char line[kProgressLine];
    tt_progressText(c.figures, line);
    EXPECT_EQ(std::string(line), c.text) << c.name;
  }
}

}  // namespace

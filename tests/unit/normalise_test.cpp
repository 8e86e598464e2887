// tt_testNormalise against normalise_cases.txt, the cases the Python
// normaliser is held to as well: the two must hide the same clock fields
// and nothing else.
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct NormaliseCase {
  std::string name, in, out;
};

std::string tt_unescape(const std::string &value) {
  std::string s;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      ++i;
      s += value[i] == 'n' ? '\n' : value[i];
    } else {
      s += value[i];
    }
  }
  return s;
}

std::vector<NormaliseCase> tt_loadCases() {
  std::ifstream file(MORVEL_TEST_SUPPORT_DIR "/normalise_cases.txt", std::ios::binary);
  std::vector<NormaliseCase> cases;
  std::vector<bool> hasOut;
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("== ", 0) == 0) {
      cases.push_back({line.substr(3), "", ""});
      hasOut.push_back(false);
    } else if (line.rfind("in: ", 0) == 0) {
      cases.back().in = tt_unescape(line.substr(4));
    } else if (line.rfind("out: ", 0) == 0) {
      cases.back().out = tt_unescape(line.substr(5));
      hasOut.back() = true;
    }
  }
  for (size_t i = 0; i < cases.size(); ++i)
    if (!hasOut[i]) cases[i].out = cases[i].in;
  return cases;
}

TEST(Normalise, SharedCases) {
  std::vector<NormaliseCase> cases = tt_loadCases();
  ASSERT_FALSE(cases.empty());
  for (const NormaliseCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tt_testNormalise(c.in), c.out);
  }
}

// A real report against itself with the clock moved: only the clock goes.
TEST(Normalise, ReportsOfOneScriptMatch) {
  ProgramResult r = tt_testRun("start 0xFF kcnf 0x0202 numbit steps\n");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string moved = r.out;
  size_t date = moved.find("on ") + 3;
  moved.replace(date, 16, "1999/12/31 23:59");
  size_t row = moved.find("\n1,1,");
  ASSERT_NE(row, std::string::npos);
  size_t clock = row;
  for (int comma = 0; comma < 5; ++comma) clock = moved.find(',', clock + 1);
  moved.replace(clock + 1, 3, "7,9");  // "0,0" as a quick run writes it
  EXPECT_NE(moved, r.out);
  EXPECT_EQ(tt_testNormalise(moved), tt_testNormalise(r.out));
  // A changed count (the row's Tot New) is not the clock.
  moved[moved.find('\n', row + 1) - 1] ^= 1;
  EXPECT_NE(tt_testNormalise(moved), tt_testNormalise(r.out));
}

}  // namespace

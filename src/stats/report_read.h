// Reading back a report that morvel wrote: its data rows with their bucket
// rows, each checked against the script line echoed above it, so that a
// damaged or foreign file is refused at the first line that is wrong.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr int kReportBuckets = 32;

// One data row. Counts are kept as the decimal text the report holds, so
// that nothing is lost on the way through (Tot Same may exceed 64 bits).
struct TtReportRow {
  int line = 0;             // 1-based line of the data row
  int32_t run = 0;
  int32_t step = 0;
  std::string kcnf;         // as printed: "0x0202", "0000"
  std::string nonSat, totTT, totNoTT, totSame, totNew;
  bool buckets = false;     // the 32 NoTT columns are there
  bool bucketRows = false;  // the new, seen and twice rows followed it
  std::string noTT[kReportBuckets];
  std::string newTT[kReportBuckets];
  std::string seenTT[kReportBuckets];
  std::string twiceTT[kReportBuckets];
};

struct TtReport {
  std::vector<TtReportRow> rows;
  bool complete = false;  // the trailer and usage text closed it
};

// Reads a whole report (LF or CRLF line ends). On a text that is no report
// of this morvel it returns false, with the 1-based line at fault and what
// is wrong with it.
bool tt_readReport(const std::string &text, TtReport &report, int &errorLine,
                   std::string &error);

// The morvel-tidy program: reads the report named by its one argument ("-"
// for standard input) and writes it in long format on out, one line per
// run, step, state and bucket. Returns the exit code: 0, 1 for a report
// refused or unreadable, 2 for a wrong command line.
int tt_tidyMain(int argc, char **argv, FILE *in, FILE *out, FILE *err);

// morvel-tidy: a report in long format, one count per line, for tools that
// want tidy data (a data frame, a spreadsheet's pivot table).
#include "stats/report_read.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr const char *kProg = "morvel-tidy";

void tt_tidyLine(FILE *out, const TtReportRow &r, const char *state, const char *bucket,
                 const std::string &count) {
  fprintf(out, "%d,%d,%s,%s,%s,%s\n", r.run, r.step, r.kcnf.c_str(), state, bucket, count.c_str());
}

void tt_tidyBuckets(FILE *out, const TtReportRow &r, const char *state,
                    const std::string (&counts)[kReportBuckets]) {
  for (int b = 0; b < kReportBuckets; ++b)
    tt_tidyLine(out, r, state, std::to_string(b).c_str(), counts[b]);
}

bool tt_slurp(FILE *in, std::string &text) {
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  return !ferror(in);
}

}  // namespace

int tt_tidyMain(int argc, char **argv, FILE *in, FILE *out, FILE *err) {
  if (argc != 2 || (argv[1][0] == '-' && argv[1][1] != '\0')) {
    fprintf(err, "usage: %s REPORT.csv   (- reads standard input)\n", kProg);
    return 2;
  }
  const char *name = argv[1];
  const bool piped = strcmp(name, "-") == 0;
  std::string text;
  FILE *f = piped ? in : fopen(name, "rb");
  if (!f || !tt_slurp(f, text)) {
    fprintf(err, "%s: cannot read '%s': %s\n", kProg, name, strerror(errno));
    if (f && !piped) fclose(f);
    return 1;
  }
  if (!piped) fclose(f);

  TtReport report;
  int line = 0;
  std::string error;
  if (!tt_readReport(text, report, line, error)) {
    fprintf(err, "%s: %s:%d: %s\n", kProg, piped ? "standard input" : name, line, error.c_str());
    return 1;
  }

  fputs("run,step,kcnf,state,bucket,count\n", out);
  for (const TtReportRow &r : report.rows) {
    tt_tidyLine(out, r, "reached", "all", r.totTT);
    tt_tidyLine(out, r, "notts", "all", r.totNoTT);
    tt_tidyLine(out, r, "same", "all", r.totSame);
    tt_tidyLine(out, r, "new", "all", r.totNew);
    tt_tidyLine(out, r, "nonsat", "all", r.nonSat);
    if (r.buckets) tt_tidyBuckets(out, r, "notts", r.noTT);
    if (r.bucketRows) {
      tt_tidyBuckets(out, r, "new", r.newTT);
      tt_tidyBuckets(out, r, "seen", r.seenTT);
      tt_tidyBuckets(out, r, "twice", r.twiceTT);
    }
  }
  if (fflush(out) != 0 || ferror(out)) {
    fprintf(err, "%s: cannot write the output: %s\n", kProg, strerror(errno));
    return 1;
  }
  return 0;
}

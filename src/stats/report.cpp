// The report rows: the header row and each task's block of data rows.
#include "stats/stats.h"

#include "run/run.h"
#include "script/script.h"

#include <cinttypes>
#include <ctime>

namespace {

void tt_printCounts(FILE *out, const uint32_t (&counts)[kBuckets]) {
  for (uint32_t n : counts) fprintf(out, ",%u", n);
}

}  // namespace

void tt_printStatistics(RunContext &ctx, CnfTask *task) {
  tt_progressClear(ctx);
  FILE *out = ctx.out;
  if (!task) {
    fputs("Run,Step,kCNF,StartTT,MaxActive,Seconds,Stat Time,Non-SAT,Tot TT,Tot NoTT,Tot Same,"
          "Tot New",
          out);
    if (ctx.flags & bucketsUsed)
      for (int b = 0; b < kBuckets; ++b) fprintf(out, ",NoTT-%d", b);
    fputc('\n', out);
    tt_checkReport(ctx);
    return;
  }

  time_t now = time(nullptr);
  const TaskStatistics *stats = task->stats;
  if (!stats) return;
  double statTime = difftime(now, ctx.statStart);
  ctx.totStatTime += statTime;

  // "%#.4x" and "%#.8x" print no 0x for a zero value, as the report wants.
  fprintf(out, "%d,%d,%#.4x,%#.8x,%#.8x", task->run, task->step,
          static_cast<unsigned>(task->kcnf), task->startTT, task->maxActive);
  fprintf(out, ",%0.0f,%0.0f", difftime(now, ctx.startTime), statTime);
  fprintf(out, ",%u,%" PRIu64 ",%" PRIu64 ",%0.0f,%" PRIu64, task->nonSat, stats->totTT,
          stats->totNoTT, static_cast<double>(task->totSame), stats->totNew);
  if (task->bucketType != nobuckets) {
    tt_printCounts(out, stats->noTT);
    if (task->flags & (taskSteps | taskKeep)) {
      fputs("\n,,,,,,,,,,,new", out);
      tt_printCounts(out, stats->newTT);
      fputs("\n,,,,,,,,,,,seen", out);
      tt_printCounts(out, stats->seenTT);
      fputs("\n,,,,,,,,,,,twice", out);
      tt_printCounts(out, stats->twiceTT);
    }
  }
  fputc('\n', out);
  tt_checkReport(ctx);
}

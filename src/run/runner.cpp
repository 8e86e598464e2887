// The task runner: walks the task list once, keeping or clearing the array,
// seeding, echoing, stepping and reporting each task.
#include "run/run.h"

#include "engine/engine.h"
#include "report/report.h"
#include "script/script.h"
#include "stats/stats.h"

#include <ctime>

namespace {

constexpr int kMaxSteps = 200;

void tt_seedTask(RunContext &ctx, CnfTask &task) {
  if (task.startTT == 0) return;
  if (task.startList) {
    TtCursor cur{task.startList, task.text + task.textLen};
    while (cur.pos < cur.end && tt_isDigit(*cur.pos))
      tt_setTT_c(ctx.ttArray->words, tt_readUnsigned(cur, "start"));
  }
  if (task.to != 0 && task.from <= task.to) {
    if (ctx.plainEngine)
      tt_setRangePlain_c(ctx.ttArray->words, task.from, task.to, task.by);
    else
      tt_setRange_c(ctx.engine, *ctx.ttArray, task.from, task.to, task.by);
  }
}

// Counts the array for the task, timed for the report's Stat Time.
void tt_countTask(RunContext &ctx, CnfTask &task) {
  ctx.statStart = time(nullptr);
  tt_statistics(ctx.engine, ctx.plainEngine, task, *ctx.ttArray);
}

// The engine tells the observer of a step while it is set, and of no other.
struct TtObserving {
  TtEngine &engine;
  TtObserving(TtEngine &e, TtStepObserver *observer) : engine(e) { engine.observer = observer; }
  ~TtObserving() { engine.observer = nullptr; }
  TtObserving(const TtObserving &) = delete;
  TtObserving &operator=(const TtObserving &) = delete;
};

void tt_runTask(RunContext &ctx, CnfTask &task) {
  ctx.task = &task;
  ctx.resetPending = 1;
  task.step = 0;
  // Each step hands the next one where its results landed; nothing else
  // writes the array between two steps of the run.
  StepLanding landings[2];
  const StepLanding *previous = nullptr;
  // With a row per step, each step after the first is counted from the
  // counts after the one before and what the step changed, where the
  // engine tells it; the reference engine's steps are counted afresh.
  TtStepCounts stepCounts;
  bool counted = false;  // task.stats counts the array as it is now
  do {
    ++task.step;
    task.maxActive = 0;
    if (task.step > kMaxSteps) tt_errexit(ctx, 2, "More than %d steps.  Infinite loop?", kMaxSteps);
    if (task.maxstep != 0 && task.step > task.maxstep) break;
    if (ctx.stop && ctx.stop->load(std::memory_order_relaxed)) tt_errexit(ctx, 1, "Stopped on request.");
    tt_progressStep(ctx, task);
    bool told = false;
    if (task.kcnf != 0) {
      StepLanding *landed = &landings[task.step & 1];
      told = (task.flags & taskSteps) && counted && !ctx.plainEngine && stepCounts.begin(ctx.engine, task);
      TtObserving observing(ctx.engine, told ? &stepCounts : nullptr);
      StepResult r = tt_nextStep_c(ctx.engine, task.kcnf, task.startTT, *ctx.ttArray, previous, landed);
      previous = landed;
      task.maxActive = r.maxActive;
      task.totSame += r.same;
      task.nonSat += static_cast<uint32_t>(r.nonSat);
      // The progress line takes its figures from what the steps and the
      // report count anyway, never from a pass of its own.
      if (!(task.flags & taskSteps)) tt_progressExpanded(ctx, task, r.news);
    }
    if (task.flags & taskSteps) {
      ctx.statStart = time(nullptr);
      if (!told || !stepCounts.finish(task)) tt_countTask(ctx, task);
      counted = true;
      tt_progressCounts(ctx, task, task.step);
      tt_printStatistics(ctx, &task);
      task.totSame = 0;
    }
  } while (task.maxActive != 0);
  if (!(task.flags & taskSteps)) {
    tt_countTask(ctx, task);
    // A run stopped by maxstep has counted one step past the last it took.
    tt_progressCounts(ctx, task, task.maxstep != 0 && task.step > task.maxstep ? task.maxstep : task.step);
    tt_printStatistics(ctx, &task);
  }
}

}  // namespace

void tt_printStatistics(RunContext &ctx, CnfTask *task) {
  tt_progressClear(ctx);
  if (!task) {
    tt_printHeader(ctx.out, ctx.flags & bucketsUsed);
    tt_checkReport(ctx);
    return;
  }
  if (!task->stats) return;
  time_t now = time(nullptr);
  double statTime = difftime(now, ctx.statStart);
  ctx.totStatTime += statTime;
  tt_printRows(ctx.out, *task, difftime(now, ctx.startTime), statTime);
  tt_checkReport(ctx);
}

void tt_runTasks(RunContext &ctx) {
  ctx.startTime = time(nullptr);
  tt_progressBegin(ctx);
  tt_printPreamble(ctx.out, ctx.startTime);
  tt_printStatistics(ctx, nullptr);
  fputc('\n', ctx.out);

  for (CnfTask *task = ctx.taskHead; task; task = task->next) {
    tt_progressClear(ctx);
    if (ctx.resetPending) {
      ctx.resetPending = 0;
      fputc('\n', ctx.out);
      if (task->flags & taskKeep)
        tt_keepTT(ctx.engine, *ctx.ttArray, task->startTT);
      else
        tt_clearTT(ctx.engine, *ctx.ttArray);
    }
    tt_seedTask(ctx, *task);
    tt_printEcho(ctx.out, *task);
    if (task->kcnf != -1) tt_runTask(ctx, *task);
  }

  tt_progressEnd(ctx);
  tt_printTrailer(ctx.out, ctx.totStatTime);
  tt_checkReport(ctx);
}

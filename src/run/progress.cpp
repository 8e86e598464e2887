// Progress on a terminal: a ticker thread redraws one line on standard
// error at every step and twice a second with the run, the step, the counts after the last
// step, the elapsed time and how far the current scan has come.
#include "run/run.h"

#include "engine/engine.h"
#include "platform/platform.h"
#include "script/script.h"
#include "stats/stats.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

struct TtProgress {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
  int run = 0, step = 0;
  uint64_t reached = 0, fresh = 0;
  bool counted = false;
  uint64_t scanTotal = 0;
  std::thread ticker;
};

namespace {

constexpr auto kTick = std::chrono::milliseconds(500);

void tt_progressDraw(RunContext &ctx, TtProgress &p) {
  if (p.run == 0) return;
  long secs = static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - p.begin)
          .count());
  char line[160];
  int n = snprintf(line, sizeof line, "\rmorvel: run %d, step %d", p.run, p.step);
  if (p.counted)
    n += snprintf(line + n, sizeof line - n, ", %llu reached, %llu new in the last step",
                  static_cast<unsigned long long>(p.reached),
                  static_cast<unsigned long long>(p.fresh));
  n += snprintf(line + n, sizeof line - n, ", %ld:%02ld:%02ld", secs / 3600, secs / 60 % 60,
                secs % 60);
  // The scan share is worth showing only where a step takes a while, and
  // only the plain scan, which runs for minutes, reports it; the fast steps
  // take seconds.
  uint64_t done = ctx.engine.scanWords.load(std::memory_order_relaxed);
  if (p.scanTotal >= (1u << 20) && done > 0) {
    if (done > p.scanTotal) done = p.scanTotal;
    snprintf(line + n, sizeof line - n, ", scan %llu%%",
             static_cast<unsigned long long>(100 * done / p.scanTotal));
  }
  fputs(line, ctx.err);
  fputs("\x1b[K", ctx.err);
  fflush(ctx.err);
}

}  // namespace

void tt_progressBegin(RunContext &ctx) {
  if (ctx.progress || !tt_isTerminal(ctx.err)) return;
  // The display is a courtesy: without the memory or the thread for it
  // the run goes on without one.
  TtProgress *p = new (std::nothrow) TtProgress;
  if (!p) return;
  try {
    p->ticker = std::thread([&ctx, p] {
      std::unique_lock<std::mutex> hold(p->lock);
      while (!p->wake.wait_for(hold, kTick, [p] { return p->stop; })) tt_progressDraw(ctx, *p);
    });
  } catch (const std::system_error &) {
    delete p;
    return;
  }
  ctx.progress = p;
}

void tt_progressStep(RunContext &ctx, const CnfTask &task) {
  if (!ctx.progress) return;
  std::lock_guard<std::mutex> hold(ctx.progress->lock);
  ctx.progress->run = task.run;
  ctx.progress->step = task.step;
  ctx.progress->scanTotal = tt_words(task.startTT);
  ctx.engine.scanWords.store(0, std::memory_order_relaxed);
  tt_progressDraw(ctx, *ctx.progress);  // every step shows, however short
}

void tt_progressCounts(RunContext &ctx, const CnfTask &task) {
  if (!ctx.progress) return;
  TaskStatistics totals{};
  tt_statisticsTotals(task, ctx.ttArray, totals, ctx.engine.threads, ctx.engine.kernels);
  std::lock_guard<std::mutex> hold(ctx.progress->lock);
  ctx.progress->reached = totals.totTT;
  ctx.progress->fresh = totals.totNew;
  ctx.progress->counted = true;
}

void tt_progressEnd(RunContext &ctx) {
  TtProgress *p = ctx.progress;
  if (!p) return;
  {
    std::lock_guard<std::mutex> hold(p->lock);
    p->stop = true;
  }
  p->wake.notify_all();
  p->ticker.join();
  if (p->run != 0) {
    fputs("\r\x1b[K", ctx.err);
    fflush(ctx.err);
  }
  ctx.progress = nullptr;
  delete p;
}

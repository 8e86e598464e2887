// Progress on a terminal: a ticker thread redraws one line on standard
// error at every step and twice a second: the run, the figures after the
// last counted step with that step's number, the step under way with how
// far its scan has come and the time it has left, and the elapsed time.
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
#include <string>
#include <thread>

struct TtProgress {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point stepBegin = begin;
  TtProgressFigures figures{};
  // Between the counts of the report: the step under way counts the New
  // entries it expands, which are the truth tables the step before reached
  // first, so that step's figures follow from the one before it. `outside`
  // is how many of those entries the report does not count (nobuckets: past
  // startTT in its word); `lastStep` and `lastReached` the step known last.
  uint64_t outside = 0;
  int lastStep = 0;
  uint64_t lastReached = 0;
  // The report goes to the same terminal: the line is cleared before each
  // write of the report and stays away until the next step begins.
  bool shared = false;
  bool held = false;
  bool drawn = false;
  std::thread ticker;
};

namespace {

constexpr auto kTick = std::chrono::milliseconds(500);
// Only a step this long (over a million words, a five-variable array)
// shows how far it has come; the engine counts the words it is done with.
constexpr uint64_t kLongScanWords = 1u << 20;

long tt_secondsSince(std::chrono::steady_clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t).count());
}

std::string tt_clock(long secs) {
  if (secs < 0) secs = 0;
  char buf[32];
  snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", secs / 3600, secs / 60 % 60, secs % 60);
  return buf;
}

void tt_progressDraw(RunContext &ctx, TtProgress &p) {
  if (p.figures.run == 0 || p.held) return;
  p.figures.elapsed = tt_secondsSince(p.begin);
  p.figures.stepElapsed = tt_secondsSince(p.stepBegin);
  p.figures.scanDone = ctx.engine.scanWords.load(std::memory_order_relaxed);
  char line[kProgressLine];
  tt_progressText(p.figures, line);
  fputc('\r', ctx.err);
  fputs(line, ctx.err);
  fputs("\x1b[K", ctx.err);
  fflush(ctx.err);
  p.drawn = true;
}

// The New entries of the scanned words that the report's Tot New leaves
// out: without buckets it counts up to startTT, not to the end of its word.
uint64_t tt_outsideNews(const RunContext &ctx, const CnfTask &task) {
  const uint32_t entries = (task.startTT & 15u) + 1;
  if (task.bucketType != nobuckets || entries == 16 || !ctx.ttArray) return 0;
  const uint32_t word = ctx.ttArray->words[task.startTT >> 4];
  return static_cast<uint64_t>(__builtin_popcount(tt_newMask(word) & ~((1u << (2 * entries)) - 1)));
}

}  // namespace

void tt_progressText(const TtProgressFigures &f, char (&line)[kProgressLine]) {
  std::string text = "morvel: run " + std::to_string(f.run);
  if (f.countedStep > 0)
    text += ", step " + std::to_string(f.countedStep) + ": " + std::to_string(f.reached) +
            " reached, " + std::to_string(f.fresh) + " new";
  if (f.running) {
    text += (f.countedStep > 0 ? "; step " : ", step ") + std::to_string(f.step) + " running";
    uint64_t done = f.scanDone < f.scanTotal ? f.scanDone : f.scanTotal;
    if (f.scanTotal >= kLongScanWords && done > 0) {
      text += ", " + std::to_string(100 * done / f.scanTotal) + "%";
      // The rest of the scan at the pace of what is done so far.
      double left = static_cast<double>(f.stepElapsed) * static_cast<double>(f.scanTotal - done) /
                    static_cast<double>(done);
      text += ", " + tt_clock(static_cast<long>(left)) + " left";
    }
  }
  text += "; " + tt_clock(f.elapsed);
  snprintf(line, sizeof line, "%s", text.c_str());
}

void tt_progressBegin(RunContext &ctx) {
  if (ctx.progress || !tt_isTerminal(ctx.err)) return;
  // The display is a courtesy: without the memory or the thread for it
  // the run goes on without one.
  TtProgress *p = new (std::nothrow) TtProgress;
  if (!p) return;
  // Both streams on terminals: taken to be the same one, the usual case.
  p->shared = tt_isTerminal(ctx.out);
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
  TtProgress &p = *ctx.progress;
  std::lock_guard<std::mutex> hold(p.lock);
  // The figures of a run's steps belong to that run alone.
  if (task.run != p.figures.run) p.figures.countedStep = p.lastStep = 0;
  p.figures.run = task.run;
  p.figures.step = task.step;
  p.figures.running = true;
  p.figures.scanTotal = tt_words(task.startTT);
  p.outside = tt_outsideNews(ctx, task);
  p.stepBegin = std::chrono::steady_clock::now();
  ctx.engine.scanWords.store(0, std::memory_order_relaxed);
  p.held = false;
  tt_progressDraw(ctx, p);  // every step shows, however short
}

void tt_progressExpanded(RunContext &ctx, const CnfTask &task, uint64_t news) {
  if (!ctx.progress) return;
  TtProgress &p = *ctx.progress;
  std::lock_guard<std::mutex> hold(p.lock);
  p.figures.running = false;
  // Step 1 expands the seeds: all that step 0 reached is New then.
  const int before = task.step - 1;
  const uint64_t fresh = news - p.outside;
  if (before == 0) {
    p.lastReached = fresh;
  } else if (p.lastStep == before - 1) {
    p.lastReached += fresh;
    p.figures.countedStep = before;
    p.figures.reached = p.lastReached;
    p.figures.fresh = fresh;
  } else {
    return;  // the figures before are not known: nothing to add to
  }
  p.lastStep = before;
  p.held = false;
  tt_progressDraw(ctx, p);
}

void tt_progressCounts(RunContext &ctx, const CnfTask &task, int step) {
  if (!ctx.progress || !task.stats) return;
  TtProgress &p = *ctx.progress;
  std::lock_guard<std::mutex> hold(p.lock);
  p.figures.countedStep = p.lastStep = step;
  p.figures.reached = p.lastReached = task.stats->totTT;
  p.figures.fresh = task.stats->totNew;
  p.figures.running = false;
  p.held = false;
  tt_progressDraw(ctx, p);  // the step's own figures, at once
}

void tt_progressClear(RunContext &ctx) {
  TtProgress *p = ctx.progress;
  if (!p || !p->shared) return;
  std::lock_guard<std::mutex> hold(p->lock);
  if (p->drawn) {
    fputs("\r\x1b[K", ctx.err);
    fflush(ctx.err);
    p->drawn = false;
  }
  p->held = true;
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
  if (p->drawn) {
    fputs("\r\x1b[K", ctx.err);
    fflush(ctx.err);
  }
  ctx.progress = nullptr;
  delete p;
}

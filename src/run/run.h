// Run control: the one run context, fatal and input errors with a single
// recovery point, the program entry and the task runner.
#pragma once

#include "engine/engine.h"
#include "platform/platform.h"
#include "report/report.h"
#include "script/script.h"
#include "stats/stats.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct CnfTask;
struct TtProgress;

// Bits of RunContext::flags.
enum : uint32_t {
  exitAtOnce = 1,    // a fatal error ends the process at once with code 1
  largePages = 2,    // large blocks are requested with huge pages (-M): engine.memory.largePages
  inputErrors = 4,   // some input error was reported while reading
  bucketsUsed = 8,   // some line names a bucket type other than nobuckets
};

struct RunContext {
  CnfTask *task = nullptr;  // the task whose steps are running
  int32_t ttSize = 0;        // byte size of ttArray
  TtArray *ttArray = nullptr;  // the engine's, while a run holds it
  CnfTask *taskHead = nullptr;
  CnfTask *taskTail = nullptr;
  int32_t runCount = 0;
  uint32_t maxStartTT = 0;
  uint32_t prevStartTT = 0;
  uint32_t resetPending = 0;
  uint32_t flags = 0;
  time_t startTime = 0;
  time_t statStart = 0;
  double totStatTime = 0.0;

  // Streams of the run. The program uses the standard streams; tests and
  // fuzz targets put memory streams here.
  FILE *in = stdin;
  FILE *out = stdout;
  FILE *err = stderr;
  // The engine of the run's steps: its memory, threads (the cores the
  // process may use, set by the entry; also the statistics' threads),
  // path, kernel level and scratch.
  TtEngine engine;
  // Forces the plain single-threaded engine and statistics, the reference
  // that every fast path must match byte for byte (the morvel-plain build).
  bool plainEngine = false;

  // Progress of a long run on a terminal; null when standard error is no
  // terminal. The engine counts the words it has scanned in engine.scanWords.
  TtProgress *progress = nullptr;

  // Set from another thread to end the run between steps, as a fatal
  // error of code 1; null for the program.
  const std::atomic<bool> *stop = nullptr;
};

// A fatal error: thrown as a TtFatal value, like every layer's, to the
// entry's recovery point, which prints it (tt_reportFatal).
[[noreturn]] void tt_errexit(RunContext &ctx, int code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// An input error: printed at once as "Error morvel: " and the message on
// ctx.err; reading goes on.
void tt_inputError(RunContext &ctx, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// What the entry does with a fatal error that reached it: clears the
// progress line, prints "Error morvel: " and the message on ctx.err, and
// gives the exit code (1 while exitAtOnce is set).
int tt_reportFatal(RunContext &ctx, const TtFatal &fatal);

// Ends through tt_errexit when the report stream has failed (a full disk).
void tt_checkReport(RunContext &ctx);

// A zero-filled run context on the given streams; null when memory is short.
RunContext *tt_newContext(FILE *in, FILE *out, FILE *err);

void tt_readArguments(RunContext &ctx, int argc, char **argv);

// The script phase: reads the whole script from ctx.in into the task list,
// echoing its leading comment lines; input errors are printed as they come
// and end the reading with one fatal error after the last line. The result
// is the highest truth table any line names.
uint32_t tt_readInput(RunContext &ctx);
// A new zero-filled task, appended to the list.
CnfTask *tt_newTask(RunContext &ctx);
// The grammar on one task line with the context's reading state; its
// input errors are morvel's, its fatal ones (TtFatal) pass through.
void tt_readKeywords(RunContext &ctx, CnfTask &task);
// Releases everything the context owns, and the context; false when some
// block could not be given back (reported on ctx.err).
bool tt_freeAll(RunContext *&ctx);

// A one-line progress display on standard error, rewritten in place, only
// when standard error is a terminal; the report is never touched.
void tt_progressBegin(RunContext &ctx);
void tt_progressStep(RunContext &ctx, const CnfTask &task);
// After a step without a count of its own: the New entries it expanded
// give the figures of the step before it.
void tt_progressExpanded(RunContext &ctx, const CnfTask &task, uint64_t news);
// After the task's statistics were counted: the report's figures, those
// of the array after step `step`.
void tt_progressCounts(RunContext &ctx, const CnfTask &task, int step);
void tt_progressEnd(RunContext &ctx);
// Clears the line before a write of the report when both share a terminal.
void tt_progressClear(RunContext &ctx);

// What the progress line shows, and its text (for the tests).
inline constexpr int kProgressLine = 200;
struct TtProgressFigures {
  int run, step;       // the run, and its latest step begun
  bool running;        // that step is under way
  int countedStep;     // the step that reached and fresh belong to; 0: none yet
  uint64_t reached, fresh;
  long elapsed;        // seconds since the runner began
  uint64_t scanDone, scanTotal;  // words of the step's scan
  long stepElapsed;    // seconds since the step began
};
void tt_progressText(const TtProgressFigures &figures, char (&line)[kProgressLine]);
void tt_runTasks(RunContext &ctx);
// The header row with no task, a task's data rows otherwise (none while
// it has no statistics), each followed by a check of the report stream.
void tt_printStatistics(RunContext &ctx, CnfTask *task);

// How the entry sets up the engine. The program takes the defaults (the
// morvel-plain build takes plainEngine); tests and benchmarks force the
// path, the threads, the kernel level and the size threshold to reach
// every path on small scripts.
struct TtRunOptions {
  bool plainEngine = false;  // the reference engine and statistics on one thread
  StepPath path = StepPath::Chosen;
  int threads = 0;           // 0: the cores the process may use
  int kernels = -1;          // a TtKernels level; -1: the process's own
  int64_t tinyWords = -1;    // -1: the engine's own
  const std::atomic<bool> *stop = nullptr;  // RunContext::stop
};

// The whole program: arguments and the three streams in, exit code out.
int tt_main(int argc, char **argv, FILE *in, FILE *out, FILE *err, const TtRunOptions &options = {});

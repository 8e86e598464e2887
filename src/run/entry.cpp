// Program entry: usage screen or run, the command line, the recovery point
// for fatal errors, the three phases and the teardown.
#include "run/run.h"

#include "engine/engine.h"
#include "platform/platform.h"
#include "script/script.h"
#include "stats/stats.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

void tt_vmessage(FILE *err, const char *format, va_list args) {
  fputs("Error morvel: ", err);
  vfprintf(err, format, args);
  fputc('\n', err);
}

}  // namespace

void tt_errexit(RunContext &ctx, int code, const char *format, ...) {
  tt_progressEnd(ctx);  // the message must not land inside the progress line
  va_list args;
  va_start(args, format);
  tt_vmessage(ctx.err, format, args);
  va_end(args);
  // Before the recovery point exists, and during teardown, every fatal
  // error ends with code 1; the entry turns this into the process's end.
  if (ctx.flags & exitAtOnce) code = 1;
  throw TtFatal{code};
}

void tt_inputError(RunContext &ctx, const char *format, ...) {
  ctx.flags |= inputErrors;
  va_list args;
  va_start(args, format);
  tt_vmessage(ctx.err, format, args);
  va_end(args);
}

void tt_checkReport(RunContext &ctx) {
  errno = 0;
  bool failed = fflush(ctx.out) != 0;
  int error = errno;
  if (!failed && !ferror(ctx.out)) return;
  if (error == 0) error = EIO;
  clearerr(ctx.out);
  char text[kErrorTextSize];
  tt_systemErrorText(error, text);
  tt_errexit(ctx, 1, "Cannot write the report.  Error %d, %s", error, text);
}

void tt_readArguments(RunContext &ctx, int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-M") == 0) {
      tt_enablePrivilege(ctx, "SeLockMemoryPrivilege");
      ctx.flags |= largePages;
    } else {
      tt_errexit(ctx, 1, "Unknown input argument '%s'.  Run mor_vel without args", argv[i]);
    }
  }
}

void tt_freeAll(RunContext *&ctx) {
  if (!ctx) return;
  tt_progressEnd(*ctx);
  if (ctx->ttArray) tt_free(ctx->ttArray, ctx->ttSize);
  for (CnfTask *task = ctx->taskHead; task;) {
    CnfTask *next = task->next;
    free(task->stats);
    free(task);
    task = next;
  }
  delete ctx;
  ctx = nullptr;
}

void tt_printUsage(FILE *out) {
  fprintf(out,
          "\n"
          "morvel - compute CNF expressions of 1 to 5 variables\n"
          "    %s  %s\n"
          "\n"
          "Command line options:\n"
          "-M  Use MEM_LARGE_PAGES on Windows (1/3 slower in practice)\n"
          "\n"
          "Input options (stdin with one line per run):\n"
          "    # comment to end of line\n"
          "    kcnf 0x0405 -- run 4-CNF on 5 variables.  Use 'kcnf 0' for bucket size\n"
          "    steps -- show each step after adding one clause to the expression\n"
          "    maxstep n -- stop after step n\n"
          "\n"
          "Options to set initial truth tables -- may be on multiple lines\n"
          "    keep -- keep previous truth tables\n"
          "    start N N N ... -- set initial truth table (e.g. start 0xFFFF)\n"
          "    from N to N by N -- initialize range of truth tables \n",
          kHomePage, kVersion);
  fputs("\n"
        "Options to assign truth tables to one of 32 buckets\n"
        "    highlow -- record high-low for each nibble  (e.g. 0x1F is all high).\n"
        "       A high nibble is 6 9 or it has three bits\n"
        "    highlowbit -- record high bit for highlow==0\n"
        "    lownibble -- count non-zero low nibbles; exclude if high\n"
        "    lownibble2 -- count non-zero low nibbles; exclude if high;\n"
        "                  and test nibbles of rotated truth tables\n"
        "    nibble N -- nibble ending at bit N\n"
        "    nobuckets -- do not count buckets\n"
        "    numbit -- count number of 1 bits in truth table\n"
        "\n"
        "Output as comma-separated file on stdout\n"
        "    Run -- a run is initiated by kcnf N\n"
        "    Step -- a step corresponds to adding one clause to a k-CNF expression\n"
        "    kCNF -- the size of a clause (k) and number of variables (n) as bytes\n"
        "       If n > 5 then a clause may be fewer than k variables\n"
        "       For example 'kcnf 0x0406' is all clauses of 3 and 4 variables\n"
        "    StartTT -- highest truth table set by 'start N' or other options\n"
        "    MaxActive -- highest truth table that was new in the previous step, and made a "
        "difference\n"
        "    Seconds -- seconds since the start of the program\n"
        "    Stat Time -- seconds to compute the bucket statistics\n"
        "    Non-SAT -- total number of k-CNF expressions with truth table == 0\n"
        "    Tot TT -- total number of truth tables\n"
        "    Tot NoTT -- total number of unrepresented truth tables\n"
        "    Tot New -- total number of newly represented truth tables\n"
        "    NoTT-N -- bucket N as defined by the options\n"
        "       For 'nibble 0' NoTT-0 is all truth tables with low-order nibble == 0\n"
        "       number of unrepresented truth tables\n"
        "       new -- newly represented truth tables\n"
        "       seen -- previously represented truth tables\n"
        "       twice -- truth tables generated by two or more different lengths\n"
        "\n",
        out);
}

RunContext *tt_newContext(FILE *in, FILE *out, FILE *err) {
  RunContext *ctx = new (std::nothrow) RunContext;
  if (!ctx) return nullptr;
  ctx->in = in;
  ctx->out = out;
  ctx->err = err;
  return ctx;
}

int tt_main(int argc, char **argv, FILE *in, FILE *out, FILE *err, bool plainEngine) {
  if (argc <= 1 && tt_isTerminal(in)) {
    tt_printUsage(out);
    return 0;
  }
  RunContext *ctx = tt_newContext(in, out, err);
  if (!ctx) {
    fputs("No memory available to run program.\n", err);
    return 1;
  }
  ctx->plainEngine = plainEngine;
  ctx->threads = plainEngine ? 1 : tt_availableCores();
  ctx->totStatTime = 0.0;
  ctx->flags |= exitAtOnce;
  int code = 0;
  try {
    tt_readArguments(*ctx, argc, argv);
  } catch (const TtFatal &) {
    // A fatal error before the recovery point ends at once with code 1;
    // nothing but the context exists yet.
    tt_freeAll(ctx);
    return 1;
  }

  // The recovery point: a fatal error in any phase abandons the rest.
  ctx->flags &= ~exitAtOnce;
  try {
    tt_readInput(*ctx);
    tt_allocTT(*ctx);
    // A small array is done before more threads pay off. Under an
    // address-space limit a large one may leave no room for a stack per
    // core: run on the threads that fit instead of failing.
    if (ctx->ttSize < kLargeBlockBytes)
      ctx->threads = 1;
    else if (ctx->threads > 1)
      ctx->threads = tt_threadsThatFit(ctx->threads);
    tt_runTasks(*ctx);
  } catch (const TtFatal &fatal) {
    code = fatal.code;
  }
  ctx->flags |= exitAtOnce;
  tt_freeAll(ctx);
  return code;
}

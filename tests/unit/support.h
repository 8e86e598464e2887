// Test support: run the whole program on memory streams, and build a
// run context for calling the readers and the engine directly.
#pragma once

#include "run/run.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

struct ProgramResult {
  std::string out;
  std::string err;
  int code;
};

// Reads everything a memory stream received.
inline std::string tt_testDrain(FILE *f) {
  std::string s;
  fflush(f);
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

inline ProgramResult tt_testRun(const std::string &script, std::vector<std::string> args = {},
                                const TtRunOptions &options = {}) {
  FILE *in = tmpfile();
  fwrite(script.data(), 1, script.size(), in);
  rewind(in);
  FILE *out = tmpfile();
  FILE *err = tmpfile();
  std::vector<char *> argv{const_cast<char *>("morvel")};
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int code = tt_main(static_cast<int>(argv.size() - 1), argv.data(), in, out, err, options);
  ProgramResult r{tt_testDrain(out), tt_testDrain(err), code};
  fclose(in);
  fclose(out);
  fclose(err);
  return r;
}

// The report without what depends on the clock: the preamble's date, the
// Seconds and Stat Time columns and the total statistics time.
inline std::string tt_testNormalise(const std::string &report) {
  static const std::regex date(R"(# Results of 'morvel' on [0-9/]+ [0-9:]+\. )");
  static const std::regex times(
      R"((^|\n)(-?\d+,-?\d+,[0-9a-fx]+,[0-9a-fx]+,[0-9a-fx]+),\d+,\d+,)");
  static const std::regex total(R"(Total Statistics Time = \d+ seconds)");
  std::string s = std::regex_replace(report, date, "# Results of 'morvel' on DATE. ");
  s = std::regex_replace(s, times, "$1$2,0,0,");
  return std::regex_replace(s, total, "Total Statistics Time = 0 seconds");
}

inline TtRunOptions tt_plainOptions() {
  TtRunOptions o;
  o.plainEngine = true;
  return o;
}

// A run context with an in-memory script, as the entry sets it up after
// the recovery point; released like the entry releases it.
struct TestContext {
  FILE *in;
  RunContext *ctx;
  explicit TestContext(const std::string &script = "") {
    in = tmpfile();
    fwrite(script.data(), 1, script.size(), in);
    rewind(in);
    ctx = tt_newContext(in, tmpfile(), tmpfile());
  }
  ~TestContext() {
    FILE *out = ctx->out, *err = ctx->err;
    tt_freeAll(ctx);
    fclose(in);
    fclose(out);
    fclose(err);
  }
  TestContext(const TestContext &) = delete;
  TestContext &operator=(const TestContext &) = delete;
  RunContext &operator*() { return *ctx; }
  RunContext *operator->() { return ctx; }
  std::string out() { return tt_testDrain(ctx->out); }
  std::string err() { return tt_testDrain(ctx->err); }
};

// The engine configurations that the whole-program tests run besides the
// plain one: each fast path pinned for every step, on one and on four
// threads, with the process's kernels and the portable ones, and the
// per-step choice with small arrays let through to the fast paths.
struct ForcedEngine {
  std::string name;
  TtRunOptions options;
};

inline std::vector<ForcedEngine> tt_forcedEngines() {
  std::vector<ForcedEngine> all;
  for (StepPath path : {StepPath::Sparse, StepPath::Dense})
    for (int threads : {1, 4})
      for (int kernels : {-1, static_cast<int>(TtKernels::portable)}) {
        TtRunOptions o;
        o.path = path;
        o.threads = threads;
        o.kernels = kernels;
        o.tinyWords = 0;
        all.push_back({std::string(path == StepPath::Sparse ? "sparse" : "dense") + "-" +
                           std::to_string(threads) + (kernels < 0 ? "-best" : "-portable"),
                       o});
      }
  TtRunOptions chosen;
  chosen.threads = 4;
  chosen.tinyWords = 0;
  all.push_back({"chosen-4", chosen});
  return all;
}

// An engine on its own, as a second client would hold one: errors go to
// a memory stream.
struct TestEngine {
  FILE *errFile = tmpfile();
  TtErrorSink sink{errFile, nullptr, nullptr};
  TtEngine engine;
  TestEngine(StepPath path = StepPath::Chosen, int threads = 1,
             TtKernels kernels = tt_kernelLevel(TtErrorSink{})) {
    tt_engineInit(engine, sink);
    engine.path = path;
    engine.threads = threads;
    engine.tinyWords = 0;
    tt_engineUseKernels(engine, kernels);
  }
  ~TestEngine() {
    tt_engineRelease(engine);
    fclose(errFile);
  }
  TestEngine(const TestEngine &) = delete;
  TestEngine &operator=(const TestEngine &) = delete;
  std::string err() { return tt_testDrain(errFile); }
};

// morvel-min's command line, its messages, the progress line on a
// terminal, and the walk over the functions: each one minimised, its
// answer written and flushed before the next begins.
#include "apps/min/app.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char *kProg = "morvel-min";

constexpr const char *kUsage =
    "usage: morvel-min --vars N --tt HEX [--dc HEX] [OPTION ...]\n"
    "       morvel-min --pla FILE [OPTION ...]          (- reads standard input)\n"
    "       morvel-min --sbox HEX [--out-bits P] [OPTION ...]\n"
    "The minimum CNF of a function of 1 to 16 variables: fewest clauses, then fewest literals.\n"
    "  --tt HEX          truth table of 2^N bits, most significant digit first: bit r is row r,\n"
    "                    and variable xj is bit j of r\n"
    "  --dc HEX          the rows whose value does not matter, in the same form\n"
    "  --pla FILE        every output of a PLA file (.i .o .ilb .ob .p .type f|fd|fr|fdr .e)\n"
    "  --sbox HEX        the characteristic function of an S-box, S(0) first: true on x | S(x) << m\n"
    "  --out-bits P      the S-box's output bits (default: as many as its input bits)\n"
    "  --width K         clauses of at most K literals (default: no bound)\n"
    "  --dnf             the minimum DNF instead\n"
    "  --time-limit S    stop after S seconds with the best formula found and a lower bound\n"
    "  --threads N       search on N threads (default: every core)\n"
    "  --format F        dimacs (default), text or csv\n"
    "  --help            this text\n"
    "Exit codes: 0 done, 1 bad input or a failed write, 2 a wrong command line,\n"
    "130 or 143 stopped by SIGINT or SIGTERM after the best formulas found were written.\n";

// A decimal number from lo to hi, or -1.
long tt_decimal(const char *s, long lo, long hi) {
  const size_t n = strlen(s);
  if (n == 0 || n > 9) return -1;
  long v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v >= lo && v <= hi ? v : -1;
}

struct Args {
  const char *vars = nullptr, *tt = nullptr, *dc = nullptr, *pla = nullptr, *sbox = nullptr;
  const char *outBits = nullptr, *width = nullptr, *timeLimit = nullptr, *threads = nullptr;
  const char *format = nullptr;
  bool dnf = false, help = false;
};

// The command line's shape; its values are read afterwards. Returns the
// message for a wrong command line, empty when it is right.
std::string tt_parseArgs(int argc, char **argv, Args &a) {
  struct Valued {
    const char *name;
    const char *Args::*field;
  };
  static constexpr Valued kValued[] = {
      {"--vars", &Args::vars},       {"--tt", &Args::tt},
      {"--dc", &Args::dc},           {"--pla", &Args::pla},
      {"--sbox", &Args::sbox},       {"--out-bits", &Args::outBits},
      {"--width", &Args::width},     {"--time-limit", &Args::timeLimit},
      {"--threads", &Args::threads}, {"--format", &Args::format},
  };
  // --help anywhere asks for the usage alone.
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) a.help = true;
  if (a.help) return "";
  for (int i = 1; i < argc; ++i) {
    const char *w = argv[i];
    if (strcmp(w, "--dnf") == 0) {
      a.dnf = true;
      continue;
    }
    const Valued *v = nullptr;
    for (const Valued &k : kValued)
      if (strcmp(w, k.name) == 0) v = &k;
    if (!v) {
      std::string what(1, '\'');
      what += tt_shownWord(w);
      return what += "' is no option";
    }
    if (i + 1 >= argc) return std::string(w) + " needs a value after it";
    if (a.*(v->field)) return std::string(w) + " is given twice";
    a.*(v->field) = argv[++i];
  }
  const int inputs = (a.tt != nullptr) + (a.pla != nullptr) + (a.sbox != nullptr);
  if (inputs == 0) return "no function given: --tt (with --vars), --pla or --sbox";
  if (inputs > 1) return "--tt, --pla and --sbox each give the functions: take one of them";
  if (a.tt && !a.vars) return "--tt needs --vars N, the number of variables";
  if (!a.tt && (a.vars || a.dc)) return std::string(a.vars ? "--vars" : "--dc") + " goes with --tt";
  if (!a.sbox && a.outBits) return "--out-bits goes with --sbox";
  return "";
}

struct Call {
  FILE *in = nullptr, *out = nullptr, *err = nullptr;
  bool bad = false;
  std::vector<MinFunction> functions;
  MinOptions options;
  MinFormat format = MinFormat::dimacs;
};

void tt_complain(Call &c, const std::string &what) {
  fprintf(c.err, "%s: %s\n", kProg, what.c_str());
  c.bad = true;
}

// The values of the options; a bad one is named and the call ends with 1.
bool tt_readOptions(Call &c, const Args &a) {
  if (a.width) {
    const long k = tt_decimal(a.width, 0, 999999999);
    if (k == 0)
      tt_complain(c, "--width 0: a clause has at least one literal (leave --width out for no bound)");
    else if (k < 0)
      tt_complain(c, "--width '" + tt_shownWord(a.width) + "' is no width: a number of literals from 1 on");
    else
      c.options.width = static_cast<int>(k);
  }
  if (a.threads) {
    const long t = tt_decimal(a.threads, 1, 1024);
    if (t < 0)
      tt_complain(c, "--threads '" + tt_shownWord(a.threads) + "' is no thread count: 1 to 1024");
    else
      c.options.threads = static_cast<int>(t);
  }
  if (a.timeLimit) {
    // Digits with at most one point: no signs, exponents or hex.
    const char *t = a.timeLimit;
    const size_t n = strlen(t);
    const bool plain = n > 0 && n < 16 && strspn(t, "0123456789.") == n && strchr(t, '.') == strrchr(t, '.') &&
                       strcmp(t, ".") != 0;
    const double s = plain ? strtod(t, nullptr) : 0;
    if (!plain || !std::isfinite(s) || s <= 0 || s > 1e9)
      tt_complain(c, "--time-limit '" + tt_shownWord(a.timeLimit) + "' is no time: seconds above 0, such as 60 or 0.5");
    else
      c.options.timeLimit = s;
  }
  if (a.format) {
    if (strcmp(a.format, "dimacs") == 0)
      c.format = MinFormat::dimacs;
    else if (strcmp(a.format, "text") == 0)
      c.format = MinFormat::text;
    else if (strcmp(a.format, "csv") == 0)
      c.format = MinFormat::csv;
    else
      tt_complain(c, "--format '" + tt_shownWord(a.format) + "' is no format: dimacs, text or csv");
  }
  c.options.dnf = a.dnf;
  return !c.bad;
}

bool tt_readFile(Call &c, const char *name, std::string &text) {
  const bool piped = strcmp(name, "-") == 0;
  FILE *f = piped ? c.in : fopen(name, "rb");
  if (!f) {
    char why[kErrorTextSize];
    tt_systemErrorText(tt_lastError(), why);
    tt_complain(c, "cannot read '" + tt_shownWord(name) + "': " + why);
    return false;
  }
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  const bool failed = ferror(f) != 0;
  const int error = tt_lastError();
  if (!piped) fclose(f);
  if (failed) {
    char why[kErrorTextSize];
    tt_systemErrorText(error, why);
    tt_complain(c, "cannot read '" + std::string(piped ? "standard input" : tt_shownWord(name)) + "': " + why);
    return false;
  }
  return true;
}

// The functions the input options give; false when none can be answered.
bool tt_readFunctions(Call &c, const Args &a) {
  std::string why;
  if (a.tt) {
    MinFunction f;
    f.name = "tt";
    const long n = tt_decimal(a.vars, 0, 999999999);
    if (n < 1 || n > kMinMaxVars) {
      tt_complain(c, "--vars '" + tt_shownWord(a.vars) + "' is no number of variables from 1 to 16");
      return false;
    }
    f.vars = static_cast<int>(n);
    if (!tt_minReadHex(a.tt, f.vars, f.on, why)) {
      tt_complain(c, "--tt '" + tt_shownWord(a.tt) + "' " + why);
      return false;
    }
    if (a.dc) {
      if (!tt_minReadHex(a.dc, f.vars, f.dc, why)) {
        tt_complain(c, "--dc '" + tt_shownWord(a.dc) + "' " + why);
        return false;
      }
      // A don't-care row is one whatever the table says there.
      for (size_t i = 0; i < f.on.size(); ++i) f.on[i] &= ~f.dc[i];
    } else {
      f.dc.assign(f.on.size(), 0);
    }
    c.functions.push_back(std::move(f));
    return true;
  }
  if (a.sbox) {
    long p = 0;
    if (a.outBits && (p = tt_decimal(a.outBits, 1, kMinMaxVars - 1)) < 0) {
      tt_complain(c, "--out-bits '" + tt_shownWord(a.outBits) + "' is outside 1 to 15");
      return false;
    }
    MinFunction f;
    f.name = "sbox";
    if (!tt_minSboxFunction(a.sbox, static_cast<int>(p), f, why)) {
      tt_complain(c, "--sbox '" + tt_shownWord(a.sbox) + "' " + why);
      return false;
    }
    c.functions.push_back(std::move(f));
    return true;
  }
  std::string text;
  if (!tt_readFile(c, a.pla, text)) return false;
  PlaRead read = tt_minReadPla(text);
  const std::string file = strcmp(a.pla, "-") == 0 ? "standard input" : tt_shownWord(a.pla);
  for (const PlaError &e : read.errors) {
    if (e.line > 0)
      tt_complain(c, file + ":" + std::to_string(e.line) + ": " + e.what);
    else
      tt_complain(c, file + ": " + e.what);
  }
  if (!read.dropped.empty()) {
    std::string names;
    for (size_t i = 0; i < read.dropped.size(); ++i) names += (i ? ", '" : "'") + read.dropped[i] + "'";
    tt_complain(c, file + ": " + (read.dropped.size() == 1 ? "output " : "outputs ") + names +
                       " not answered for the errors above");
  }
  c.functions = std::move(read.functions);
  return !c.functions.empty() || read.errors.empty();
}

// The progress line: how many functions are done, the bounds of the
// first one under way, the solver library it is in, and the time, redrawn by the searches' reports and
// by a ticker between them, cleared before answers are written to the
// same terminal and at the end.
struct Progress {
  FILE *err = nullptr;
  bool on = false;
  std::mutex lock;
  std::condition_variable wake;
  bool done = false, shown = false;
  size_t index = 0;
  const std::vector<MinFunction> *functions = nullptr;
  std::vector<std::pair<int, int>> bounds;  // lower bound and best cover per function, -1 unknown
  const char *solver = nullptr;              // the library the function under way is in
  std::chrono::steady_clock::time_point start, lastDraw;
  std::thread ticker;

  void drawLocked() {
    if (index >= bounds.size()) return;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto [lowerBound, clauses] = bounds[index];
    std::string boundsText;
    if (clauses >= 0)
      boundsText = ": " + std::to_string(lowerBound) + " to " + std::to_string(clauses) + " clauses";
    else if (lowerBound > 0)
      boundsText = ": at least " + std::to_string(lowerBound) + " clauses";
    if (solver) boundsText += std::string(", in ") + solver;
    fprintf(err, "\r%s: %zu of %zu done, %s%s, %.1f s\x1b[K", kProg, index, bounds.size(),
            tt_shownWord((*functions)[index].name).c_str(), boundsText.c_str(), s);
    fflush(err);
    shown = true;
    lastDraw = std::chrono::steady_clock::now();
  }
  void clearLocked() {
    if (!shown) return;
    fputs("\r\x1b[K", err);
    fflush(err);
    shown = false;
  }
  void begin(FILE *stream, const std::vector<MinFunction> &all) {
    err = stream;
    on = tt_isTerminal(stream);
    functions = &all;
    bounds.assign(all.size(), {-1, -1});
    start = std::chrono::steady_clock::now();
    if (!on) return;
    ticker = std::thread([this] {
      std::unique_lock<std::mutex> hold(lock);
      while (!done) {
        wake.wait_for(hold, std::chrono::milliseconds(500));
        if (!done) drawLocked();
      }
    });
  }
  void next(size_t i) {
    if (!on) return;
    std::lock_guard<std::mutex> hold(lock);
    index = i;
    solver = nullptr;
    drawLocked();
  }
  void report(size_t i, int lb, int c) {
    if (!on) return;
    std::lock_guard<std::mutex> hold(lock);
    bounds[i] = {lb, c};
    if (i == index && std::chrono::steady_clock::now() - lastDraw > std::chrono::milliseconds(100)) drawLocked();
  }
  // Drawn at once: whoever watches the line learns the moment the search
  // goes into the solver.
  void inSolver(size_t i, const char *name) {
    if (!on) return;
    std::lock_guard<std::mutex> hold(lock);
    if (i != index) return;
    solver = name;
    drawLocked();
  }
  void clear() {
    if (!on) return;
    std::lock_guard<std::mutex> hold(lock);
    clearLocked();
  }
  void end() {
    if (!on) return;
    {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
      clearLocked();
    }
    wake.notify_all();
    ticker.join();
  }
};

// 0, or the system's error number of a failed write.
int tt_write(Call &c, const std::string &text) {
  if (fwrite(text.data(), 1, text.size(), c.out) != text.size() || fflush(c.out) != 0) {
    const int error = tt_lastError();
    return error ? error : EIO;
  }
  return 0;
}

int tt_writeFailed(FILE *err, int error) {
  char why[kErrorTextSize];
  tt_systemErrorText(error, why);
  fprintf(err, "%s: cannot write the output: %s\n", kProg, why);
  return 1;
}

// The functions one after another, each on every thread. Side by side,
// each on its share of the threads, the six 4-bit S-boxes as one PLA file
// ran 0.69x as fast: the solver's runs go one at a time in a process.
int tt_run(Call &c) {
  std::atomic<bool> stop{false};
  c.options.stop = &stop;
  const size_t n = c.functions.size();
  Progress progress;
  progress.begin(c.err, c.functions);
  tt_catchStopSignals(&stop);
  int writeError = 0;
  size_t reached = 0;
  const bool outOnTerminal = tt_isTerminal(c.out);
  if (c.format == MinFormat::csv) writeError = tt_write(c, tt_minCsvHeader());
  for (; !writeError && reached < n && !stop.load(); ++reached) {
    const MinFunction &f = c.functions[reached];
    progress.next(reached);
    MinOptions options = c.options;
    options.progress = [&progress, reached](int lb, int clauses) { progress.report(reached, lb, clauses); };
    options.phase = [&progress, reached](const char *solver) { progress.inSolver(reached, solver); };
    MinResult r;
    std::string error;
    try {
      r = tt_minimize(f, options);
      if (r.status != MinStatus::none && !tt_minCheck(f, r.formula, options.dnf))
        error = "the formula found does not give the function; nothing is written for it";
    } catch (const std::bad_alloc &) {
      error = "not enough memory for the search";
    } catch (const std::exception &e) {
      error = e.what();
    }
    if (!error.empty()) {
      progress.clear();
      tt_complain(c, f.name + ": " + error);
      continue;
    }
    tt_minCanonical(r.formula);
    const std::string text = tt_minAnswer(c.format, f, c.options, r);
    if (outOnTerminal) progress.clear();
    writeError = tt_write(c, text);
  }
  progress.end();
  tt_releaseStopSignals();
  if (writeError) return tt_writeFailed(c.err, writeError);
  if (const int code = tt_stopExitCode()) {
    const size_t left = n - reached;
    if (left > 0)
      fprintf(c.err, "%s: stopped by %s: %zu function%s not answered\n", kProg, tt_stopSignalName(), left,
              left == 1 ? "" : "s");
    return code;
  }
  return c.bad ? 1 : 0;
}

}  // namespace

int tt_minMain(int argc, char **argv, FILE *in, FILE *out, FILE *err) {
  Args a;
  const std::string wrong = tt_parseArgs(argc, argv, a);
  if (a.help) {
    Call c;
    c.out = out;
    if (const int error = tt_write(c, kUsage)) return tt_writeFailed(err, error);
    return 0;
  }
  if (!wrong.empty()) {
    fprintf(err, "%s: %s; --help lists the options\n", kProg, wrong.c_str());
    return 2;
  }
  Call c;
  c.in = in, c.out = out, c.err = err;
  if (!tt_readOptions(c, a)) return 1;
  if (!tt_readFunctions(c, a)) return 1;
  return tt_run(c);
}

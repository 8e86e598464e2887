// Fuzzes whole runs: a script through the entry, the runner, the engine,
// the statistics and the report, all on memory streams. Each input runs
// twice, with a fast engine and with the plain reference, and both must
// give the same exit code, messages and report (bar the clock columns).
// The fast engine's path, threads and kernel level follow from the input,
// small arrays let through, so that every fast path meets the fuzzer.
// Inputs whose runs would be large are skipped, so one run stays well
// inside the fuzzer's time limit.
#include "fuzz_support.h"

#include "engine/engine.h"
#include "script/script.h"

#include <vector>

namespace {

// Largest array a run may use, in truth tables, and the most work a script
// may ask for, counted in truth tables visited (see taskWork).
constexpr uint32_t kMaxStartTT = 0xFFFFF;
constexpr uint64_t kMaxWork = uint64_t{1} << 23;

// A bound on what a task costs: seeding or keeping its truth tables, every
// clause applied to each of them once, and a statistics pass after each of
// up to 34 steps (a step halves nothing, but every reached truth table has
// fewer one bits than the one it came from).
uint64_t taskWork(const CnfTask &task) {
  uint64_t tables = uint64_t{task.startTT} + 1;
  if (task.kcnf == -1) return tables;
  const ClauseSet *set = task.kcnf > 0 ? tt_clauseSet(task.kcnf) : nullptr;
  uint64_t clauses = set ? static_cast<uint64_t>(set->count) : 0;
  uint64_t passes = (task.flags & taskSteps) ? 34 : 1;
  return tables * (1 + clauses + passes);
}

struct PreScan {
  bool readOk = false;
  bool small = true;
  int code = 0;
  std::string out, err;
};

// Reads the script alone, as the entry would, to learn how large its runs are.
PreScan preScan(const uint8_t *data, size_t size) {
  PreScan scan;
  FILE *in = fuzz_openScript(data, size);
  FuzzSink out, err;
  RunContext *ctx = tt_newContext(in, out.f, err.f);
  try {
    tt_readInput(*ctx);
    scan.readOk = true;
    uint64_t work = 0;
    for (CnfTask *task = ctx->taskHead; task; task = task->next) work += taskWork(*task);
    scan.small = ctx->maxStartTT <= kMaxStartTT && work <= kMaxWork;
  } catch (const TtFatal &fatal) {
    scan.code = fatal.code;
  }
  ctx->flags |= exitAtOnce;
  tt_freeAll(ctx);
  fclose(in);
  scan.out = out.text();
  scan.err = err.text();
  return scan;
}

struct Result {
  int code;
  std::string out, err;
};

Result runProgram(const uint8_t *data, size_t size, const TtRunOptions &options) {
  FILE *in = fuzz_openScript(data, size);
  FuzzSink out, err;
  char name[] = "morvel";
  char *argv[] = {name, nullptr};
  int code = tt_main(1, argv, in, out.f, err.f, options);
  fclose(in);
  return {code, out.text(), err.text()};
}

// Sparse or dense pinned, or chosen per step; one or three threads; the
// process's kernels or the portable ones.
TtRunOptions fastOptions(const uint8_t *data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  TtRunOptions o;
  const StepPath paths[] = {StepPath::Sparse, StepPath::Dense, StepPath::Chosen};
  o.path = paths[h % 3];
  o.threads = (h >> 2) & 1 ? 3 : 1;
  o.kernels = (h >> 3) & 1 ? static_cast<int>(TtKernels::portable) : -1;
  o.tinyWords = 0;
  return o;
}

bool isDecimal(const std::string &s) {
  size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool isHex(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == 'x')) return false;
  return true;
}

// The Seconds and Stat Time columns of a data row blanked. The row may
// follow the echo of a last script line that had no newline, so it is
// looked for at every position from which the rest of the line could be a
// row; the clock columns are the same commas on from any such position.
bool normaliseRow(std::string &line, size_t from) {
  std::vector<std::string> fields;
  size_t f = from;
  while (fields.size() < 7) {
    size_t comma = line.find(',', f);
    if (comma == std::string::npos) return false;
    fields.push_back(line.substr(f, comma - f));
    f = comma + 1;
  }
  if (!(isDecimal(fields[0]) && isDecimal(fields[1]) && isHex(fields[2]) && isHex(fields[3]) &&
        isHex(fields[4]) && isDecimal(fields[5]) && isDecimal(fields[6])))
    return false;
  std::string normal = line.substr(0, from);
  for (int i = 0; i < 5; ++i) normal += fields[i] + ",";
  line = normal + "S,T," + line.substr(f);
  return true;
}

// The report with the clock taken out: the preamble's date, the clock
// columns of data rows, and the total statistics time.
std::string withoutClock(const std::string &report) {
  std::string result;
  size_t at = 0;
  while (at < report.size()) {
    size_t nl = report.find('\n', at);
    size_t end = nl == std::string::npos ? report.size() : nl + 1;
    std::string line = report.substr(at, end - at);
    at = end;
    if (line.rfind("# Results of 'morvel' on ", 0) == 0) {
      line = "# Results of 'morvel' on DATE\n";
    } else if (line.rfind("Total Statistics Time = ", 0) == 0) {
      line = "Total Statistics Time = T\n";
    } else {
      size_t rowChars = line.size();  // where the row's characters begin at the latest
      while (rowChars > 0 && strchr("0123456789abcdefx,-\n", line[rowChars - 1])) --rowChars;
      for (size_t from = rowChars; from < line.size(); ++from)
        if (normaliseRow(line, from)) break;
    }
    result += line;
  }
  return result;
}

bool endsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const std::string kUsageTail =
    "       twice -- truth tables generated by two or more different lengths\n\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PreScan scan = preScan(data, size);
  if (!scan.small) return -1;  // not added to the corpus

  Result fast = runProgram(data, size, fastOptions(data, size));
  FUZZ_CHECK(fast.code == 0 || fast.code == 1 || fast.code == 2);
  if (!scan.readOk) {
    // The run stops in its reading phase, exactly as the script alone did.
    FUZZ_CHECK(fast.code == scan.code);
    FUZZ_CHECK(fast.err == scan.err);
    FUZZ_CHECK(fast.out == scan.out);
    return 0;
  }
  FUZZ_CHECK(fast.code != 1);
  if (fast.code == 0) {
    fuzz_checkMessages(fast.err, false);
    FUZZ_CHECK(endsWith(fast.out, kUsageTail));
  } else {
    fuzz_checkMessages(fast.err, true);
    size_t text = fast.err.rfind(std::string("\n") + kPrefix);
    text = (text == std::string::npos ? 0 : text + 1) + strlen(kPrefix);
    FUZZ_CHECK(fast.err.compare(text, 3, "tt_") == 0 ||
               fast.err.compare(text, 10, "More than ") == 0);
    FUZZ_CHECK(!endsWith(fast.out, kUsageTail));
  }

  TtRunOptions reference;
  reference.plainEngine = true;
  Result plain = runProgram(data, size, reference);
  FUZZ_CHECK(plain.code == fast.code);
  FUZZ_CHECK(plain.err == fast.err);
  std::string plainReport = withoutClock(plain.out), fastReport = withoutClock(fast.out);
  if (plainReport != fastReport) {
    // Show where they part, for the log of a failed run.
    size_t at = 0;
    while (at < plainReport.size() && at < fastReport.size() && plainReport[at] == fastReport[at])
      ++at;
    size_t line = plainReport.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    fprintf(stderr, "plain: %s\nfast:  %s\n", plainReport.substr(line, 300).c_str(),
            fastReport.substr(line, 300).c_str());
  }
  FUZZ_CHECK(plainReport == fastReport);
  return 0;
}

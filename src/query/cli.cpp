// morvel-query's command line, its input of truth tables, its messages and
// its three kinds of output: formulas, one layer, the class counts.
#include "query/query.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kProg = "morvel-query";
constexpr size_t kOutBytes = size_t{1} << 20;
// Truth tables answered together on the threads; from a terminal one at a
// time, so that each answer follows its line.
constexpr size_t kBatch = 4096;

constexpr const char *kUsage =
    "usage: morvel-query KCNF [TT ...]                 a shortest formula for each TT\n"
    "                                                  (one per line from standard input when none is given)\n"
    "       morvel-query KCNF --layer S [--formulas]   every truth table that needs exactly S clauses\n"
    "       morvel-query KCNF --classes                functions and classes per number of clauses\n"
    "KCNF is a clause set as in morvel's scripts (0x0204: clauses of two literals on four variables);\n"
    "numbers are decimal or 0x hex. --threads N runs on N threads (default: every core). --help shows this.\n";

struct QueryCall {
  FILE *in, *err;
  OutBuffer out;
  bool bad = false;
  QuerySet qs;
  int threads = 1;
};

// The word as the message shows it: printable bytes as they are, others
// escaped, long words cut.
std::string tt_shown(const char *word, size_t length) {
  std::string s;
  const size_t shown = std::min<size_t>(length, 40);
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(word[i]);
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  if (length > shown) s += "...";
  return s;
}

void tt_complain(QueryCall &call, const char *where, const char *word, size_t length, const char *what) {
  fprintf(call.err, "%s: %s'%s' %s\n", kProg, where, tt_shown(word, length).c_str(), what);
  call.bad = true;
}

// Decimal, or hex after 0x, up to 32 bits; nothing else.
bool tt_parseNumber(const char *s, size_t length, uint32_t &value) {
  uint64_t v = 0;
  size_t i = 0;
  const bool hex = length > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) i = 2;
  if (i >= length) return false;
  for (; i < length; ++i) {
    const char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    v = v * (hex ? 16 : 10) + d;
    if (v > 0xFFFFFFFFu) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

// A truth table of the set's variables, or a message naming the word.
bool tt_readTruthTable(QueryCall &call, const char *where, const char *word, size_t length, uint32_t &T) {
  if (!tt_parseNumber(word, length, T)) {
    tt_complain(call, where, word, length, "is no truth table: not a number");
    return false;
  }
  if (T & ~call.qs.domain) {
    char what[120];
    snprintf(what, sizeof what, "has bits beyond the %d variable%s of 0x%04x: the largest truth table is 0x%x",
             call.qs.vars, call.qs.vars == 1 ? "" : "s", static_cast<unsigned>(call.qs.set->kcnf),
             static_cast<unsigned>(call.qs.domain));
    tt_complain(call, where, word, length, what);
    return false;
  }
  return true;
}

// Answers a batch in input order; the searches run on the threads.
void tt_answer(QueryCall &call, const std::vector<uint32_t> &batch) {
  const int n = static_cast<int>(batch.size());
  std::vector<Formula> found(batch.size());
#pragma omp parallel for schedule(dynamic, 8) num_threads(call.threads) if (call.threads > 1 && n > 8)
  for (int i = 0; i < n; ++i) found[static_cast<size_t>(i)] = tt_minimalFormula(call.qs, batch[static_cast<size_t>(i)]);
  const int digits = tt_hexDigits(call.qs.vars);
  for (int i = 0; i < n; ++i) {
    const Formula &f = found[static_cast<size_t>(i)];
    char *p = tt_outReserve(call.out, kFormulaChars + 32);
    p = tt_formatHex(p, batch[static_cast<size_t>(i)], digits);
    if (f.clauses < 0) {
      memcpy(p, ",none,", 6);
      p += 6;
    } else {
      p += snprintf(p, 16, ",%d,", f.clauses);
      p = tt_formatFormula(call.qs, f, p);
    }
    *p++ = '\n';
    tt_outCommit(call.out, p);
  }
}

void tt_answerStream(QueryCall &call) {
  const size_t batchSize = tt_isTerminal(call.in) ? 1 : kBatch;
  std::vector<uint32_t> batch;
  char *line = nullptr;
  size_t capacity = 0;
  long number = 0;
  ssize_t got;
  while ((got = getline(&line, &capacity, call.in)) >= 0) {
    ++number;
    size_t begin = 0, end = static_cast<size_t>(got);
    while (begin < end && strchr(" \t\r\n\v\f", line[begin]) && line[begin]) ++begin;
    while (end > begin && strchr(" \t\r\n\v\f", line[end - 1]) && line[end - 1]) --end;
    if (begin == end) continue;
    char where[48];
    snprintf(where, sizeof where, "standard input line %ld: ", number);
    uint32_t T;
    if (tt_readTruthTable(call, where, line + begin, end - begin, T)) batch.push_back(T);
    if (batch.size() >= batchSize) {
      tt_answer(call, batch);
      batch.clear();
      if (batchSize == 1) tt_outFlush(call.out);
      if (call.out.failed) break;
    }
  }
  free(line);
  if (ferror(call.in)) {
    fprintf(call.err, "%s: cannot read standard input\n", kProg);
    call.bad = true;
  }
  tt_answer(call, batch);
}

int tt_finish(QueryCall &call) {
  tt_outFlush(call.out);
  if (call.out.failed) {
    char text[kErrorTextSize];
    tt_systemErrorText(call.out.failed, text);
    fprintf(call.err, "%s: cannot write the output: %s\n", kProg, text);
    return 1;
  }
  return call.bad ? 1 : 0;
}

// The engine's array for the layers: the caller's fatal errors (no
// memory) end the call with code 1.
struct LayerRun {
  TtErrorSink sink;
  TtEngine engine;
  uint32_t *array = nullptr;
  int32_t bytes = 0;
  explicit LayerRun(QueryCall &call) {
    sink.err = call.err;
    tt_engineInit(engine, sink);
    engine.threads = call.threads;
    array = tt_allocTT(engine, call.qs.domain, bytes);
    if (engine.threads > 1) engine.threads = tt_threadsThatFit(engine.threads);
  }
  ~LayerRun() { tt_freeTT(engine, array, static_cast<uint64_t>(bytes)); }
};

void tt_layerOutput(QueryCall &call, const char *layerWord, bool formulas) {
  tt_outText(call.out, "truth_table,clauses,formula\n");
  uint32_t layer;
  if (!tt_parseNumber(layerWord, strlen(layerWord), layer)) {
    tt_complain(call, "", layerWord, strlen(layerWord), "is no layer: not a number");
    return;
  }
  const uint32_t most = 1u << call.qs.vars;  // every row a zero row
  LayerRun run(call);
  int last = 0;
  if (layer > most || !tt_reachLayer(run.engine, call.qs, run.array, static_cast<int>(layer), last)) {
    if (layer > most) tt_reachLayer(run.engine, call.qs, run.array, static_cast<int>(most), last);
    char what[96];
    snprintf(what, sizeof what, "is out of range: the layers of 0x%04x are 0 to %d",
             static_cast<unsigned>(call.qs.set->kcnf), last);
    tt_complain(call, "layer ", layerWord, strlen(layerWord), what);
    return;
  }
  tt_writeLayer(call.out, call.qs, run.array, static_cast<int>(layer), formulas, call.threads);
}

void tt_classesOutput(QueryCall &call) {
  LayerRun run(call);
  LayerCount counts[kMaxRows + 1];
  const int layers = tt_countLayers(run.engine, call.qs, run.array, counts);
  tt_outText(call.out, "clauses,functions,classes\n");
  LayerCount total;
  for (int s = 0; s < layers; ++s) {
    char row[80];
    snprintf(row, sizeof row, "%d,%llu,%llu\n", s, static_cast<unsigned long long>(counts[s].functions),
             static_cast<unsigned long long>(counts[s].classes));
    tt_outText(call.out, row);
    total.functions += counts[s].functions;
    total.classes += counts[s].classes;
  }
  char row[80];
  snprintf(row, sizeof row, "total,%llu,%llu\n", static_cast<unsigned long long>(total.functions),
           static_cast<unsigned long long>(total.classes));
  tt_outText(call.out, row);
}

}  // namespace

int tt_queryMain(int argc, char **argv, FILE *in, FILE *out, FILE *err) {
  std::vector<char> buffer(kOutBytes);
  QueryCall call{in, err, {}, false, {}, 1};
  tt_outOpen(call.out, out, buffer.data(), buffer.size());

  const char *kcnfWord = nullptr, *layerWord = nullptr;
  bool classes = false, formulas = false;
  std::vector<const char *> words;
  int threads = 0;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      fputs(kUsage, out);
      return fflush(out) == 0 && !ferror(out) ? 0 : 1;
    }
    const bool takesValue = strcmp(a, "--layer") == 0 || strcmp(a, "--threads") == 0;
    if (takesValue && i + 1 >= argc) {
      fprintf(err, "%s: '%s' needs a number after it\n", kProg, a);
      call.bad = true;
    } else if (strcmp(a, "--layer") == 0) {
      layerWord = argv[++i];
    } else if (strcmp(a, "--threads") == 0) {
      uint32_t t;
      const char *v = argv[++i];
      if (!tt_parseNumber(v, strlen(v), t) || t < 1 || t > 1024)
        tt_complain(call, "", v, strlen(v), "is no thread count: 1 to 1024");
      else
        threads = static_cast<int>(t);
    } else if (strcmp(a, "--classes") == 0) {
      classes = true;
    } else if (strcmp(a, "--formulas") == 0) {
      formulas = true;
    } else if (a[0] == '-' && a[1] != '\0') {
      tt_complain(call, "", a, strlen(a), "is no option; --help lists them");
    } else if (!kcnfWord) {
      kcnfWord = a;
    } else {
      words.push_back(a);
    }
  }
  if (!kcnfWord) {
    fprintf(err, "%s: no clause set given\n%s", kProg, kUsage);
    return 1;
  }
  uint32_t kcnf;
  if (!tt_parseNumber(kcnfWord, strlen(kcnfWord), kcnf)) {
    tt_complain(call, "", kcnfWord, strlen(kcnfWord), "is no clause set: not a number");
    return 1;
  }
  if (!tt_querySet(static_cast<int32_t>(kcnf), call.qs)) {
    tt_complain(call, "clause set ", kcnfWord, strlen(kcnfWord),
                "is not supported: k = 1 to 5 in the high byte, n = k to k + 4 in the low byte");
    return 1;
  }
  call.threads = threads > 0 ? threads : tt_availableCores();
  if (layerWord && classes) {
    fprintf(err, "%s: --layer and --classes ask for different outputs; give one\n", kProg);
    return 1;
  }
  if (formulas && !layerWord) {
    fprintf(err, "%s: --formulas goes with --layer\n", kProg);
    call.bad = true;
  }

  try {
    if (layerWord || classes) {
      for (const char *w : words)
        tt_complain(call, "", w, strlen(w), "is not taken: --layer and --classes read no truth tables");
      if (layerWord)
        tt_layerOutput(call, layerWord, formulas);
      else
        tt_classesOutput(call);
    } else {
      tt_outText(call.out, "truth_table,clauses,formula\n");
      if (words.empty()) {
        tt_answerStream(call);
      } else {
        std::vector<uint32_t> batch;
        for (const char *w : words) {
          uint32_t T;
          if (tt_readTruthTable(call, "", w, strlen(w), T)) batch.push_back(T);
        }
        tt_answer(call, batch);
      }
    }
  } catch (const TtFatal &) {
    tt_finish(call);
    return 1;
  }
  return tt_finish(call);
}

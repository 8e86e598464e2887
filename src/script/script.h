// Task script: the task record, the script reader and the keyword grammar
// with its number readers.
#pragma once

#include <cstdint>

struct RunContext;
struct TaskStatistics;

// Bits of CnfTask::flags.
enum : uint32_t {
  taskSteps = 1,  // a report row after every step
  taskKeep = 2,   // carry the previous run's truth tables over
};

inline constexpr int kTextSize = 256;   // line buffer, terminator included
inline constexpr int kPieceMax = 255;   // a piece of this length is over-long
inline constexpr int kLineMax = 253;    // characters allowed before the newline

struct CnfTask {
  int32_t kcnf = -1;
  uint32_t startTT = 0;
  uint32_t nonSat = 0;
  uint32_t maxActive = 0;
  uint64_t totSame = 0;
  int32_t bucketType = -1;
  TaskStatistics *stats = nullptr;
  char text[kTextSize] = {};
  int32_t textLen = 0;            // bytes in text; a NUL byte may sit inside
  const char *startList = nullptr;
  int32_t lineNumber = 0;
  int32_t step = 0;
  int32_t run = 0;
  int32_t maxstep = 0;
  uint32_t flags = 0;
  uint32_t from = 0;
  uint32_t to = 0;
  uint32_t by = 0;
  CnfTask *next = nullptr;
};

// A position in a task's text; end is one past the last byte read.
struct TtCursor {
  const char *pos;
  const char *end;
};

uint32_t tt_readInput(RunContext &ctx);
CnfTask *tt_newTask(RunContext &ctx);
void tt_readKeywords(RunContext &ctx, CnfTask &task);

int tt_matchKeyword(TtCursor &cur, const char *keyword);
void tt_skipToken(TtCursor &cur);
int32_t tt_readInt(RunContext &ctx, TtCursor &cur, const char *name);
uint32_t tt_readUnsigned(RunContext &ctx, TtCursor &cur, const char *name);

// Character classes of the grammar (the C locale's, by byte).
inline bool tt_isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool tt_isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool tt_isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool tt_isAlnum(char c) { return tt_isDigit(c) || tt_isLetter(c); }

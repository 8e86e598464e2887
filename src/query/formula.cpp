// A clause set's variables and domain, and the text of truth tables and
// formulas as morvel-query writes them.
#include "query/query.h"

#include <cstring>

namespace {

constexpr uint32_t kVarMask[5] = {0xAAAAAAAAu, 0xCCCCCCCCu, 0xF0F0F0F0u, 0xFF00FF00u,
                                  0xFFFF0000u};

}  // namespace

bool tt_querySet(int32_t kcnf, QuerySet &qs) {
  const ClauseSet *set = kcnf == 0 ? nullptr : tt_clauseSet(kcnf);
  if (!set) return false;
  const int n = set->kcnf & 0xFF;
  qs.set = set;
  qs.vars = n > 5 ? 5 : n;
  const unsigned rows = 1u << qs.vars;
  qs.domain = rows == 32 ? 0xFFFFFFFFu : (1u << rows) - 1;
  return true;
}

int tt_hexDigits(int vars) { return vars <= 2 ? 1 : 1 << (vars - 2); }

char *tt_formatHex(char *p, uint32_t T, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  *p++ = '0';
  *p++ = 'x';
  for (int i = digits - 1; i >= 0; --i) *p++ = kDigits[(T >> (4 * i)) & 15];
  return p;
}

// A clause is false exactly on its zero rows: xj is a literal when they
// all have xj = 0, ~xj when they all have xj = 1.
char *tt_formatFormula(const QuerySet &qs, const Formula &f, char *p) {
  if (f.clauses < 0) return p;
  if (f.clauses == 0) {
    memcpy(p, "true", 4);
    return p + 4;
  }
  for (int i = 0; i < f.clauses; ++i) {
    if (i > 0) {
      memcpy(p, " & ", 3);
      p += 3;
    }
    const uint32_t zero = qs.domain & ~qs.set->mask[f.clause[i]];
    *p++ = '(';
    bool first = true;
    for (int j = 0; j < qs.vars; ++j) {
      const bool positive = (zero & kVarMask[j]) == 0;
      const bool negative = (zero & ~kVarMask[j]) == 0;
      if (!positive && !negative) continue;
      if (!first) {
        memcpy(p, " | ", 3);
        p += 3;
      }
      first = false;
      if (negative) *p++ = '~';
      *p++ = 'x';
      *p++ = static_cast<char>('0' + j);
    }
    *p++ = ')';
  }
  return p;
}

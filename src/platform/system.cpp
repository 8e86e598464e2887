// Error numbers and texts, the privilege for large pages, terminals, cores.
#include "platform/platform.h"
#include "run/run.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <unistd.h>

int tt_lastError() { return errno; }

void tt_systemErrorText(int error, char (&text)[kErrorTextSize]) {
  const char *desc = strerrordesc_np(error);
  if (!desc) desc = "Unknown system error.";
  snprintf(text, sizeof text, "%s", desc);
}

// Linux needs no privilege to map huge pages: whether they can be had is
// decided by the pages the administrator reserved, and a refusal shows up
// as the mapping's own error. So enabling succeeds without a system call.
void tt_enablePrivilege(RunContext &, const char *) {}

bool tt_isTerminal(FILE *stream) { return isatty(fileno(stream)) == 1; }

int tt_availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

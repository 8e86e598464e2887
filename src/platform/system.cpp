// Error numbers and texts, the privilege for large pages, terminals, cores.
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>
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
void tt_enablePrivilege(TtMemory &, const char *) {}

bool tt_isTerminal(FILE *stream) { return isatty(fileno(stream)) == 1; }

void tt_yieldCore() { sched_yield(); }

int tt_availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

// Starts up to wanted - 1 threads of the default stack size, all alive at
// once as a parallel region's team is, and counts how many could be had.
// The OpenMP runtime ends the process with its own message when it cannot
// start a thread, so the engine asks for no more than this.
int tt_threadsThatFit(int wanted) {
  // Without an address-space limit every stack fits; the probe would only
  // leave its threads' heap arenas behind.
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  std::mutex lock;
  std::condition_variable release;
  bool done = false;
  std::vector<std::thread> team;
  try {
    team.reserve(static_cast<size_t>(wanted));
  } catch (const std::bad_alloc &) {
    return 1;  // not even the list of threads fits: run on this one
  }
  for (int i = 1; i < wanted; ++i) {
    try {
      team.emplace_back([&] {
        std::unique_lock<std::mutex> hold(lock);
        release.wait(hold, [&] { return done; });
      });
    } catch (const std::system_error &) {
      break;
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  release.notify_all();
  for (std::thread &t : team) t.join();
  return static_cast<int>(team.size()) + 1;
}

// Spinning threads keep their cores busy between passes: with a core shared
// with another process the pass's last piece waits behind that process, and
// no core falls idle that could take it over; on a busy machine every short
// pass pays for the spinning of the others. libgomp spins only briefly (100
// turns) where it runs more threads than the CPUs it found as it loaded, so
// it is shown one CPU while it loads, and the program's own mask is given
// back before anything else reads it. Left alone where the environment says
// how the threads wait or where they run, or asks the runtime to show its
// settings (which would show the one CPU).
namespace {
cpu_set_t tt_loadMask;
bool tt_loadMaskNarrowed = false;
}  // namespace

// The environment is read from envp: this early the C library's own view
// of it may not be set up yet.
void tt_preferSleepingWaits(int, char **, char **envp) {
  for (char **e = envp; e && *e; ++e)
    for (const char *name : {"OMP_WAIT_POLICY=", "GOMP_SPINCOUNT=", "OMP_PROC_BIND=", "OMP_PLACES=",
                             "GOMP_CPU_AFFINITY=", "OMP_DISPLAY_ENV=", "OMP_DISPLAY_AFFINITY="})
      if (strncmp(*e, name, strlen(name)) == 0) return;
  CPU_ZERO(&tt_loadMask);
  if (sched_getaffinity(0, sizeof tt_loadMask, &tt_loadMask) != 0 || CPU_COUNT(&tt_loadMask) < 2) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &tt_loadMask)) {
      CPU_SET(c, &one);
      break;
    }
  tt_loadMaskNarrowed = sched_setaffinity(0, sizeof one, &one) == 0;
}

void tt_restoreLoadMask() {
  if (tt_loadMaskNarrowed) sched_setaffinity(0, sizeof tt_loadMask, &tt_loadMask);
  tt_loadMaskNarrowed = false;
}

// Error numbers and texts, the privilege for large pages, terminals, cores.
#include "platform/platform.h"

#include <cerrno>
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

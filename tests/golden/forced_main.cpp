// morvel with its engine forced, for running the golden cases through
// every fast path: MORVEL_TEST_ENGINE holds "PATH,THREADS,KERNELS" (path
// sparse, dense or chosen; kernels best or portable), and small arrays
// take the fast paths too. The expected output is the plain engine's.
#include "run/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  TtRunOptions options;
  options.tinyWords = 0;
  const char *named = getenv("MORVEL_TEST_ENGINE");
  char path[16] = "", kernels[16] = "";
  int threads = 0;
  if (!named || sscanf(named, "%15[a-z],%d,%15[a-z]", path, &threads, kernels) != 3 || threads < 1) {
    fprintf(stderr, "morvel-forced: MORVEL_TEST_ENGINE must be PATH,THREADS,KERNELS\n");
    return 3;
  }
  options.path = strcmp(path, "sparse") == 0  ? StepPath::Sparse
                 : strcmp(path, "dense") == 0 ? StepPath::Dense
                                              : StepPath::Chosen;
  options.threads = threads;
  options.kernels = strcmp(kernels, "portable") == 0 ? static_cast<int>(TtKernels::portable) : -1;
  return tt_main(argc, argv, stdin, stdout, stderr, options);
}

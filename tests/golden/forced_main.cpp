// morvel with its engine forced, for running the golden cases through
// every fast path: MORVEL_TEST_ENGINE holds "PATH,THREADS,KERNELS" (path
// sparse, dense or chosen; kernels best or a level's name), and small
// arrays take the fast paths too. The expected output is the plain
// engine's. With the one argument --engine-runs it only says whether this
// processor runs the engine: 0, or 77 (skip) with the reason.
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
  if (!named || sscanf(named, "%15[a-z],%d,%15[a-z0-9]", path, &threads, kernels) != 3 || threads < 1) {
    fprintf(stderr, "morvel-forced: MORVEL_TEST_ENGINE must be PATH,THREADS,KERNELS\n");
    return 3;
  }
  options.path = strcmp(path, "sparse") == 0  ? StepPath::Sparse
                 : strcmp(path, "dense") == 0 ? StepPath::Dense
                                              : StepPath::Chosen;
  options.threads = threads;
  options.kernels = -1;
  if (strcmp(kernels, "best") != 0) {
    for (int l = 0; l < kKernelLevels; ++l)
      if (strcmp(kernels, tt_kernelName(static_cast<TtKernels>(l))) == 0) options.kernels = l;
    if (options.kernels < 0) {
      fprintf(stderr, "morvel-forced: no kernel level is named '%s'\n", kernels);
      return 3;
    }
  }
  if (argc == 2 && strcmp(argv[1], "--engine-runs") == 0) {
    if (options.kernels < 0 || tt_kernelsRun(static_cast<TtKernels>(options.kernels))) return 0;
    printf("this processor cannot run the %s kernels\n", kernels);
    return 77;
  }
  return tt_main(argc, argv, stdin, stdout, stderr, options);
}

// The same program with the plain reference engine forced: the baseline
// that benchmarks compare against and that checks the fast paths whole.
#include "run/run.h"

int main(int argc, char **argv) {
  TtRunOptions options;
  options.plainEngine = true;
  return tt_main(argc, argv, stdin, stdout, stderr, options);
}

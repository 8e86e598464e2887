// The program only hands its arguments and the standard streams to the entry.
#include "run/run.h"

int main(int argc, char **argv) { return tt_main(argc, argv, stdin, stdout, stderr); }

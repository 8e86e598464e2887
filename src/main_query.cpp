// morvel-query hands its arguments and the standard streams to its entry.
#include "query/query.h"

int main(int argc, char **argv) { return tt_queryMain(argc, argv, stdin, stdout, stderr); }

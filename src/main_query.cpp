// morvel-query hands its arguments and the standard streams to its entry.
// Its threads wait between passes as morvel's do: the same steps, the
// same passes.
#include "platform/platform.h"
#include "query/query.h"

// Runs before any library's constructor, the OpenMP runtime's among them.
[[gnu::section(".preinit_array"), gnu::used]] static void (*tt_preinitWaits)(int, char **, char **) =
    tt_preferSleepingWaits;

int main(int argc, char **argv) {
  tt_restoreLoadMask();
  return tt_queryMain(argc, argv, stdin, stdout, stderr);
}

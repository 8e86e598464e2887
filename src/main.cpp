// The program only hands its arguments and the standard streams to the entry.
#include "platform/platform.h"
#include "run/run.h"

// Runs before any library's constructor, the OpenMP runtime's among them.
[[gnu::section(".preinit_array"), gnu::used]] static void (*tt_preinitWaits)(int, char **, char **) =
    tt_preferSleepingWaits;

int main(int argc, char **argv) {
  tt_restoreLoadMask();
  return tt_main(argc, argv, stdin, stdout, stderr);
}

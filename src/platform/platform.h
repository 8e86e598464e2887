// Platform services: zero-filled memory with a large-block policy, the
// privilege for large pages, the system's error text, terminals and cores.
// The only place that calls the operating system directly.
#pragma once

#include <cstdio>

struct RunContext;

inline constexpr int kLargeBlockBytes = 0x400000;  // 4 MiB
inline constexpr int kErrorTextSize = 100;

// A zero-filled block; never returns on failure.
void *tt_malloc(RunContext &ctx, const char *label, int bytes);
// The same block, or null when it cannot be had (errno tells why), for
// memory that only speeds things up.
void *tt_tryMalloc(RunContext &ctx, int bytes);
// Gives a tt_malloc block back by the same size rule.
void tt_free(void *block, int bytes);
void tt_enablePrivilege(RunContext &ctx, const char *name);

// The error number of the system call that just failed, and its text.
int tt_lastError();
void tt_systemErrorText(int error, char (&text)[kErrorTextSize]);

bool tt_isTerminal(FILE *stream);
// Cores this process may run on (its affinity mask), at least 1.
int tt_availableCores();
// How many threads, up to wanted, can run at once in the memory left.
int tt_threadsThatFit(int wanted);
// Whether the processor runs AVX2 and BMI2 code (the 256-bit kernels).
bool tt_cpuHasAvx2();

// Platform services: fatal errors as values, zero-filled memory with a
// large-block policy, the privilege for large pages, the system's error
// text, terminals, cores and the processor's kernel levels. The only place that calls the operating system directly;
// it knows nothing of the layers above.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------
// Fatal errors are values: the layers throw them and a program's entry
// (or a module boundary that can go on) catches them, names the program
// in front of the message and decides the exit code. Nothing here writes
// a message.

// Its exit code and its message, without any program's prefix or line end.
inline constexpr int kMessageSize = 1024;
struct TtFatal {
  int code;
  char message[kMessageSize];
};

// Throws TtFatal with the code and the formatted message (cut to fit).
[[noreturn]] void tt_fatal(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The same value without throwing it, for callers that hold a va_list and
// must end it before they throw.
TtFatal tt_fatalValue(int code, const char *format, va_list args);

// The text as a message may show it on a terminal: printable ASCII, tab,
// carriage return and newline as they are, every other byte as \xHH, so
// that bytes from the input can neither garble nor drive the terminal.
std::string tt_printable(std::string_view text);
// One word of the input as a message quotes it: printable ASCII as it is,
// every other byte (white space too) as \xHH, and cut after 40 bytes
// with "...".
std::string tt_shownWord(std::string_view word);

// ---------------------------------------------------------------------
// Memory.
inline constexpr uint64_t kLargeBlockBytes = 0x400000;  // 4 MiB
inline constexpr int kErrorTextSize = 100;

// How blocks are had and given back; one per run context.
struct TtMemory {
  bool largePages = false;  // tt_malloc's large blocks as huge pages (-M)
  int releaseFailures = 0;  // blocks the system would not take back
  int releaseError = 0;     // the system's error number for the first of them
  // Refusals the tests ask for, to reach the paths a full or unwilling
  // system takes: the next this many large tt_tryMalloc blocks, and every
  // tt_moveBlock.
  int refuseBlocks = 0;
  bool refuseMoves = false;
};

// The truth-table array's block, zero-filled, under the large-block policy:
// from the heap below 4 MiB, else one mapping, from the reserved huge pages
// under largePages (-M); a block that cannot be had is a fatal error
// (code 1). Given back with tt_freeMalloc.
void *tt_malloc(TtMemory &mem, const char *label, uint64_t bytes);
bool tt_freeMalloc(TtMemory &mem, void *block, uint64_t bytes);
// Any other block, zero-filled, on ordinary pages whatever -M says (the
// reserve is sized for the array alone), or null when it cannot be had
// (errno tells why), for memory that only speeds things up.
void *tt_tryMalloc(TtMemory &mem, uint64_t bytes);
// A zero-filled heap record (tasks, statistics), released with free();
// null when it cannot be had with room still left for the threads' runtime.
void *tt_heapRecord(uint64_t bytes);
// Gives a tt_tryMalloc block back by the same size rule; false (and
// counted in mem.releaseFailures) when the system refuses it, and so does
// tt_freeMalloc.
bool tt_free(TtMemory &mem, void *block, uint64_t bytes);
// The length a large block is mapped and unmapped with: whole pages of the
// kind it is mapped with (huge pages where hugeTlb).
uint64_t tt_mappedLength(uint64_t bytes, bool hugeTlb);

// Asks the system to back a large block with transparent huge pages from
// the next first touch on: fewer TLB misses and one fault per 2 MiB, at
// the price that any write there makes the whole huge page resident.
void tt_adviseHugePages(const TtMemory &mem, void *block, uint64_t bytes);
// The opposite: small pages only, so that a block written sparsely holds
// only the 4 KiB pages written, even where the system would give huge
// pages unasked.
void tt_adviseSmallPages(const TtMemory &mem, void *block, uint64_t bytes);
// The size of a transparent huge page (2 MiB on x86-64); large blocks
// start on a multiple of it.
uint64_t tt_hugeRegionBytes();
// Faults in the pages of [block, block + bytes) for writing now, keeping
// their contents; false where the system cannot (they then come at their
// first touch). Disjoint ranges may be populated by several threads.
bool tt_populatePages(const TtMemory &mem, void *block, uint64_t bytes);
// Gives back the pages of [block, block + bytes) (page-aligned, within a
// large block): they read as zero again, and cost nothing until written.
void tt_discardPages(const TtMemory &mem, void *block, uint64_t bytes);
// Moves the large block `fresh` onto the addresses of `block` (both from
// tt_tryMalloc with this size): block's pages are given back, and its
// addresses now hold fresh's contents and pages. False, with nothing
// changed, where the system refuses; fresh is then still the caller's.
bool tt_moveBlock(TtMemory &mem, void *fresh, void *block, uint64_t bytes);

// The system's page size.
uint64_t tt_pageBytes();
// Sets bit p of bits (for pages firstPage .. firstPage + pages - 1 from
// block on; firstPage a multiple of 64) where page p was never touched:
// neither in memory nor swapped out, so that it reads as zero. Reading it
// would map the system's zero page there, and replacing that at the first
// write costs every thread a TLB flush. False where the system cannot tell.
// Threads may fill disjoint ranges at once.
bool tt_untouchedPages(const void *block, uint64_t firstPage, uint64_t pages, uint64_t *bits);

// The process's resident memory now, in bytes (pages mapped from the
// system's zero page do not count); 0 where the system does not say.
uint64_t tt_residentBytes();

void tt_enablePrivilege(TtMemory &mem, const char *name);

// The error number of the system call that just failed, and its text.
int tt_lastError();
void tt_systemErrorText(int error, char (&text)[kErrorTextSize]);

// ---------------------------------------------------------------------
// Terminals and cores.
bool tt_isTerminal(FILE *stream);
// Cores this process may run on (its affinity mask), at least 1.
int tt_availableCores();
// How many threads, up to wanted, can run at once in the memory left.
int tt_threadsThatFit(int wanted);
// Hands the calling thread's core to another thread that is ready to run
// there, if any: for a thread that waits for another without blocking.
void tt_yieldCore();
// A program's own default for how its OpenMP threads wait between passes:
// briefly spinning, then asleep, unless the environment says how they wait
// or where they run. The runtime takes its settings as it is loaded, so the
// first runs before that, from the program's .preinit_array, and the second
// first thing in main.
void tt_preferSleepingWaits(int argc, char **argv, char **envp);
void tt_restoreLoadMask();

// ---------------------------------------------------------------------
// Kernel levels: every vector kernel is built once per level; an engine
// takes the widest the processor runs unless it is told another one that
// runs. A program's entry may take the level from a name (morvel's read
// MORVEL_KERNELS, for tests and benchmarks).
enum class TtKernels : int {
  portable = 0,  // any x86-64 or other processor
  avx2 = 1,      // AVX2, BMI2 and POPCNT
  avx512 = 2,    // AVX-512 F, BW, VL and VPOPCNTDQ, with the above
};
inline constexpr int kKernelLevels = 3;

const char *tt_kernelName(TtKernels level);
// Whether this processor runs the level's kernels.
bool tt_kernelsRun(TtKernels level);
// The widest level this processor runs.
TtKernels tt_kernelLevel();
// The level a MORVEL_KERNELS value names: the widest for none (null or
// empty). A name of no level, or of one this processor cannot run, is a
// fatal error (code 1) whose message names the variable and the accepted
// values.
TtKernels tt_kernelsNamed(const char *value);
// Whether the processor runs AVX2 and BMI2 code (the 256-bit kernels).
bool tt_cpuHasAvx2();
// Whether it runs the 512-bit kernels' instructions, and the AVX2 ones.
bool tt_cpuHasAvx512();

// ---------------------------------------------------------------------
// Stop requests. From tt_catchStopSignals on, SIGINT or SIGTERM sets
// *stop instead of ending the process (a second one ends it), until
// tt_releaseStopSignals. The exit code the signal asks for (128 + its
// number; 0 while none came) and its name ("SIGINT", "SIGTERM", or "").
void tt_catchStopSignals(std::atomic<bool> *stop);
void tt_releaseStopSignals();
int tt_stopExitCode();
const char *tt_stopSignalName();

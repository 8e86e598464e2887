// Zero-filled memory: small blocks from the heap, large blocks (4 MiB and
// more) as one anonymous private mapping, with huge pages under -M.
#include "platform/platform.h"
#include "run/run.h"

#include <cerrno>
#include <cstdlib>
#include <sys/mman.h>

void *tt_tryMalloc(RunContext &ctx, int bytes) {
  if (bytes < kLargeBlockBytes) return calloc(static_cast<size_t>(bytes), 1);
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (ctx.flags & largePages) flags |= MAP_HUGETLB;
  void *block = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, flags, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // Transparent huge pages cut TLB misses of the scattered marks; the
  // kernel may ignore the advice, which costs nothing.
  if (!(ctx.flags & largePages)) madvise(block, static_cast<size_t>(bytes), MADV_HUGEPAGE);
  return block;
}

void *tt_malloc(RunContext &ctx, const char *label, int bytes) {
  void *block = tt_tryMalloc(ctx, bytes);
  if (block) return block;
  if (bytes < kLargeBlockBytes)
    tt_errexit(ctx, 1, "Insufficient memory to allocate %s of %d bytes", label, bytes);
  int error = tt_lastError();
  char text[kErrorTextSize];
  tt_systemErrorText(error, text);
  tt_errexit(ctx, 1, "Insufficient memory to allocate %s of %d bytes.  Error %d, %s", label,
             bytes, error, text);
}

void tt_free(void *block, int bytes) {
  if (!block) return;
  if (bytes >= kLargeBlockBytes)
    munmap(block, static_cast<size_t>(bytes));
  else
    free(block);
}

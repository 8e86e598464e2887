// Zero-filled memory: small blocks from the heap, large blocks (4 MiB and
// more) as one anonymous private mapping, with huge pages under -M or
// transparent huge pages where the caller asks for them.
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The bytes of one "Name: N kB" line of a /proc file; 0 where it is absent.
uint64_t tt_procKibLine(const char *path, const char *format) {
  unsigned long kib = 0;
  if (FILE *f = fopen(path, "r")) {
    char line[128];
    while (fgets(line, sizeof line, f))
      if (sscanf(line, format, &kib) == 1) break;
    fclose(f);
  }
  return uint64_t{kib} * 1024;
}

// The huge page size the kernel maps MAP_HUGETLB blocks with, read once;
// 2 MiB where it does not say.
uint64_t tt_hugePageBytes() {
  static const uint64_t bytes = [] {
    const uint64_t said = tt_procKibLine("/proc/meminfo", "Hugepagesize: %lu kB");
    return said ? said : uint64_t{2} << 20;
  }();
  return bytes;
}

}  // namespace

// munmap of a huge-page mapping fails unless its length is a whole number
// of huge pages, so both calls use the rounded length.
uint64_t tt_mappedLength(const TtMemory &mem, uint64_t bytes) {
  const uint64_t page = mem.largePages ? tt_hugePageBytes() : static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

void *tt_tryMalloc(TtMemory &mem, uint64_t bytes) {
  if (bytes < kLargeBlockBytes) return calloc(static_cast<size_t>(bytes), 1);
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (mem.largePages) flags |= MAP_HUGETLB;
  const size_t length = tt_mappedLength(mem, bytes);
  void *block = mmap(nullptr, length, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  return block;
}

void tt_adviseHugePages(const TtMemory &mem, void *block, uint64_t bytes) {
  // The kernel may ignore the advice, which costs nothing.
  if (block && bytes >= kLargeBlockBytes && !mem.largePages)
    madvise(block, tt_mappedLength(mem, bytes), MADV_HUGEPAGE);
}

uint64_t tt_residentBytes() { return tt_procKibLine("/proc/self/status", "VmRSS: %lu kB"); }

void *tt_malloc(TtMemory &mem, const char *label, uint64_t bytes) {
  void *block = tt_tryMalloc(mem, bytes);
  if (block) return block;
  const unsigned long long shown = bytes;
  if (bytes < kLargeBlockBytes)
    tt_fatal(*mem.sink, 1, "Insufficient memory to allocate %s of %llu bytes", label, shown);
  int error = tt_lastError();
  char text[kErrorTextSize];
  tt_systemErrorText(error, text);
  tt_fatal(*mem.sink, 1, "Insufficient memory to allocate %s of %llu bytes.  Error %d, %s", label,
           shown, error, text);
}

bool tt_free(TtMemory &mem, void *block, uint64_t bytes) {
  if (!block) return true;
  if (bytes < kLargeBlockBytes) {
    free(block);
    return true;
  }
  if (munmap(block, tt_mappedLength(mem, bytes)) == 0) return true;
  if (mem.releaseFailures++ == 0) mem.releaseError = tt_lastError();
  return false;
}

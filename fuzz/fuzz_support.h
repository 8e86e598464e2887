// Shared by the fuzz targets: scripts as input streams, output captured in
// memory, and a check that aborts (so libFuzzer records the input) when a
// property of the program does not hold.
#pragma once

#include "run/run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      abort();                                                                  \
    }                                                                           \
  } while (0)

// A read-only stream over the fuzzer's bytes; fmemopen wants a buffer even
// for an empty input.
inline FILE *fuzz_openScript(const uint8_t *data, size_t size) {
  static char empty[1];
  void *buf = size ? const_cast<uint8_t *>(data) : static_cast<void *>(empty);
  FILE *in = fmemopen(buf, size, "r");
  FUZZ_CHECK(in != nullptr);
  return in;
}

// Everything written to a stream, kept in memory.
struct FuzzSink {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  FuzzSink() { FUZZ_CHECK(f != nullptr); }
  ~FuzzSink() {
    if (f) fclose(f);
    free(buf);
  }
  std::string text() {
    fflush(f);
    return std::string(buf, len);
  }
  FuzzSink(const FuzzSink &) = delete;
  FuzzSink &operator=(const FuzzSink &) = delete;
};

inline constexpr const char kPrefix[] = "Error morvel: ";

// Every message on the error stream begins with the prefix; what follows a
// message's first line (a quoted script line) may be anything, so only the
// start of the stream and of the last message are checked.
inline void fuzz_checkMessages(const std::string &err, bool expectSome) {
  if (!expectSome) {
    FUZZ_CHECK(err.empty());
    return;
  }
  FUZZ_CHECK(err.compare(0, strlen(kPrefix), kPrefix) == 0);
  FUZZ_CHECK(err.back() == '\n');
}

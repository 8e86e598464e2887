// Shared by the fuzz targets, beside the tests' own support (memory
// streams, the runner, the normaliser): a check that aborts (so libFuzzer
// records the input) when a property of the program does not hold.
#pragma once

#include "support.h"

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

// The fuzzer's bytes as a script.
inline std::string_view fuzz_script(const uint8_t *data, size_t size) {
  return {reinterpret_cast<const char *>(data), size};
}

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

#!/usr/bin/env bash
# The test suite, all but the slow part, built with AddressSanitizer and
# UndefinedBehaviorSanitizer beside the Release build. Any sanitizer report
# fails its test (UBSan does not recover; ASan and LSan stop the process).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${SANITIZE_BUILD:-build-sanitize}
JOBS=${JOBS:-$(nproc)}
start=$SECONDS

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEL_SANITIZE=ON &&
       cmake --build "$BUILD" -j "$JOBS"; } >"$log" 2>&1; then
  grep -E 'error|Error' "$log" | head -n 40
  echo "sanitize: the build failed"
  exit 1
fi
built=$SECONDS

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
# Leaks that belong to the solver library are listed, with why, in the file.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
junit="$(cd "$BUILD" && pwd)/ctest-junit.xml"
(cd "$BUILD" && ctest -LE slow --output-on-failure -j "$JOBS" --output-junit "$junit")
python3 .ci/skipped.py "$junit" "$BUILD"

echo "sanitize: build $((built - start)) s, tests $((SECONDS - built)) s"

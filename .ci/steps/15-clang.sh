#!/usr/bin/env bash
# The program and the quick tests built with clang as well, warnings as
# errors: the code must not lean on one compiler.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${CLANG_BUILD:-build-clang}
JOBS=${JOBS:-$(nproc)}
start=$SECONDS
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S . -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Release \
         -DMORVEL_WERROR=ON && cmake --build "$BUILD" -j "$JOBS"; } >"$log" 2>&1; then
  grep -E 'error|warning' "$log" | head -n 40
  echo "clang: the build failed"
  exit 1
fi
if ! (cd "$BUILD" && ctest -L quick -j "$JOBS" --output-on-failure) >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "clang: quick tests failed"
  exit 1
fi
echo "clang: build and quick tests $((SECONDS - start)) s"

#!/usr/bin/env bash
# Valgrind memcheck over a handful of small scripts with the Release
# binary: golden scripts whose numbers stay within 0xFFFF, the examples of
# that size, and scripts that end in each kind of error. Any memcheck error
# or definite or indirect leak fails the step, and so does an exit code
# other than the one the same script gives without valgrind.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc)}
MAX_SCRIPTS=${VALGRIND_SCRIPTS:-10}
start=$SECONDS

if [ ! -x "$BUILD/morvel" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j "$JOBS" --target morvel >/dev/null
fi

# A script is small when no number in it exceeds 0xFFFF.
small() {
  python3 - "$1" <<'PY'
import re, sys
text = open(sys.argv[1], 'rb').read().decode('latin-1')
numbers = re.findall(r'(?<![0-9A-Za-z_])(0[xX][0-9A-Fa-f]+|[0-9]+)', text)
sys.exit(0 if all(int(n, 0) <= 0xFFFF if not n.isdigit() else int(n) <= 0xFFFF for n in numbers) else 1)
PY
}

# Runs first: the examples, then golden scripts that step, keep or seed
# ranges, where the runner does the most.
scripts=()
for s in examples/*.txt tests/golden/cases/*/script; do
  [ -f "$s" ] || continue
  [ -f "$(dirname "$s")/tty" ] && continue  # needs a terminal
  case "$s" in examples/*) ;; *) grep -qE 'steps|keep|from' "$s" || continue ;; esac
  grep -q kcnf "$s" && small "$s" && scripts+=("$s")
done
scripts=("${scripts[@]:0:$MAX_SCRIPTS}")
# The error paths: input errors, a fatal number, an internal error (code 2).
for s in fuzz/corpus/read/input-errors fuzz/corpus/read/invalid-signed \
         fuzz/corpus/run/golden-unsupported_kcnf_0601 fuzz/corpus/read/nul-in-line; do
  [ -f "$s" ] && scripts+=("$s")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for s in "${scripts[@]}"; do
  set +e
  "$BUILD/morvel" <"$s" >/dev/null 2>&1
  expected=$?
  # 97: the program's own codes are 0, 1 and 2.
  valgrind --tool=memcheck --error-exitcode=97 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --log-file="$work/vg.log" \
    "$BUILD/morvel" <"$s" >/dev/null 2>&1
  got=$?
  set -e
  if [ "$got" -ne "$expected" ] || ! grep -q 'ERROR SUMMARY: 0 errors' "$work/vg.log"; then
    status=1
    echo "valgrind FAILED on $s (exit $got, $expected without valgrind):"
    cat "$work/vg.log"
  else
    echo "valgrind clean: $s (exit $got)"
  fi
done
# morvel-query on four variables: answers from the arguments and from
# standard input with bad lines among them, a layer, the class counts.
if [ ! -x "$BUILD/morvel-query" ]; then
  cmake --build "$BUILD" -j "$JOBS" --target morvel-query >/dev/null
fi
queries=0
for args in "0x0204 0xFFFF 0x8000 0x1234 x" "0x0304" "0x0304 --layer 5 --formulas" "0x0404 --classes"; do
  set +e
  printf '0x8000\nhello\n0x10000\n7\n' | valgrind --tool=memcheck --error-exitcode=97 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --log-file="$work/vg.log" \
    "$BUILD/morvel-query" $args >/dev/null 2>&1
  got=$?
  set -e
  queries=$((queries + 1))
  if [ "$got" -eq 97 ] || ! grep -q 'ERROR SUMMARY: 0 errors' "$work/vg.log"; then
    status=1
    echo "valgrind FAILED on morvel-query $args (exit $got):"
    cat "$work/vg.log"
  else
    echo "valgrind clean: morvel-query $args (exit $got)"
  fi
done
echo "valgrind: ${#scripts[@]} scripts and $queries morvel-query calls in $((SECONDS - start)) s"
exit $status

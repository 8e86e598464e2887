#!/usr/bin/env bash
# morvel-query's speed, as whole-process runs timed by /usr/bin/time:
#   1. 10^5 truth tables from standard input on one core (taskset, --threads 1),
#      random ones and conjunctions of 1 to 24 random clauses of the set;
#   2. --classes 0x0405 on every core with its peak memory, beside morvel's
#      own run of the same steps (the engine's share);
#   3. --layer 12 of 0x0405 (172,606,840 rows) into a pipe, beside the same
#      call into a full device, which stops at its first write: the output
#      rate is the rows' bytes over the difference.
# The one-query medians come from morvel_bench (BM_QueryFiveVars).
#   bench/query.sh [BUILD] [CORE]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
CORE=${2:-2}
Q=$BUILD/morvel-query
M=$BUILD/morvel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $(nproc) cores, kernel $(uname -r)"

# Truth tables for a clause set: random words, or conjunctions of clauses.
inputs() {
  python3 - "$1" "$2" <<'EOF'
import itertools, random, sys
kcnf, kind = int(sys.argv[1], 0), sys.argv[2]
k, n = kcnf >> 8 & 0xFF, kcnf & 0xFF
v = min(n, 5)
var = [0xAAAAAAAA, 0xCCCCCCCC, 0xF0F0F0F0, 0xFF00FF00, 0xFFFF0000]
dom = (1 << (1 << v)) - 1
clauses = []
for m in range(k - (n - 5) if n > 5 else k, k + 1):
    for combo in itertools.combinations(range(v), m):
        for signs in range(1 << m):
            c = 0
            for j, x in enumerate(combo):
                c |= (var[x] ^ 0xFFFFFFFF) if signs >> j & 1 else var[x]
            clauses.append(c & dom)
rng = random.Random(kcnf)
out = []
for i in range(100000):
    if kind == "random":
        out.append(rng.getrandbits(32) & dom)
    else:
        t = dom
        for _ in range(1 + i % 24):
            t &= rng.choice(clauses)
        out.append(t)
print("\n".join(f"0x{t:08x}" for t in out))
EOF
}

timed() {  # label, then the command; prints wall seconds and peak memory
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@"
  read -r wall kb <"$work/time"
  printf '%-58s %8.2f s %8d MiB\n' "$label" "$wall" $((kb / 1024))
}

echo "== 10^5 truth tables from standard input, one core (core $CORE)"
for kcnf in 0x0205 0x0305 0x0405 0x0505 0x0307 0x0509; do
  for kind in random clauses; do
    inputs $kcnf $kind >"$work/in.txt"
    timed "$kcnf $kind" sh -c "taskset -c $CORE $Q $kcnf --threads 1 < $work/in.txt > /dev/null"
  done
done

echo "== --classes 0x0405, every core"
timed "morvel-query 0x0405 --classes" sh -c "$Q 0x0405 --classes > $work/classes.csv"
timed "morvel, the same steps (start 0xFFFFFFFF kcnf 0x0405)" \
  sh -c "echo 'start 0xFFFFFFFF kcnf 0x0405 nobuckets' | $M > /dev/null"
tail -n 1 "$work/classes.csv"

echo "== --layer 12 of 0x0405 into a pipe, every core"
timed "morvel-query 0x0405 --layer 12 | wc -c" sh -c "$Q 0x0405 --layer 12 | wc -c > $work/bytes"
# Into a full device the first write of the buffer fails and the program
# stops: the same steps with next to no output.
timed "morvel-query 0x0405 --layer 12 > /dev/full (the steps)" sh -c "$Q 0x0405 --layer 12 > /dev/full 2>/dev/null || true"
echo "bytes: $(cat "$work/bytes")"

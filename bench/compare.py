#!/usr/bin/python3
"""Whole runs side by side: morvel on all cores, two cores and one core
against morvel-plain, the same program with the reference engine forced.
Prints wall time, the ratio to plain, peak resident memory and whether the
report is the same as plain's (clock columns aside).

Each run is also set against its memory floor, measured in the same sitting
on the same cores by morvel_floor: one first touch of the array's fresh
memory (huge pages advised, written once on all the cores), one
read-modify-write pass over the array per step, plus one read pass for the
counts of each bucketed run without `steps`. A `steps` run pays no read
pass: each step's counts can be gathered from the words the step writes
(morvel gathers them so). The header names the processor, the kernel level
and the Linux kernel, so that figures can be measured again elsewhere.

With --full it ends with bench/shared_runs.py's ratios: the 0x0405 run on
every core with one kept busy beside the run on the others alone, and with
standard error on a pseudo-terminal beside a pipe.

Quick mode (the default) runs four-variable scripts; --full runs the
standard five-variable scripts, where each plain run takes ten minutes and
more: --skip-plain leaves them out, and plain timings are kept in a cache
file (--plain-cache) so later comparisons can reuse them. It also sets
morvel-query 0x0405 --classes beside morvel's run of the same steps, on
all cores and on one, the fastest of a few pairs taken in turn, and
`start 0xFFFFFFFF kcnf 0x0305 numbit` with `steps` beside the same run
without, likewise.
"""

import argparse
import hashlib
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
from morvel_report import normalise  # noqa: E402
import shared_runs  # noqa: E402  (beside this script)

QUICK = [
    "start 0xFFFF kcnf 0 numbit",
    "start 0xFFFF kcnf 0x0404 nobuckets",
    "start 0xFFFF kcnf 0x0304 numbit steps",
    "start 0xFFFF kcnf 0x0204 lownibble2 steps",
]
FULL = [
    "start 0xFFFFFFFF kcnf 0 numbit",
    # Small five-variable runs, for their resident memory.
    "start 0xFFFFFFFF kcnf 0x0405 maxstep 7 nobuckets",
    "start 0xFFFFFFFF kcnf 0x0205 nobuckets",
    "start 0xFFFFFFFF kcnf 0x0405 nobuckets",
    "start 0xFFFFFFFF kcnf 0x0405 numbit steps",
    "start 0xFFFFFFFF kcnf 0x0305 numbit steps",
]

SMALLEST_FLOOR_BYTES = 4 << 20


def normalised_digest(report):
    """The report without what depends on the clock, as a digest."""
    return hashlib.sha256(normalise(report)).hexdigest()


def other_big_runs():
    """How many other morvel processes run now (each may hold 1 GiB)."""
    n = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if os.path.basename(argv0) in ("morvel", "morvel-plain"):
            n += 1
    return n


def idlest_cpus(cpus, n):
    """The n CPUs of `cpus` that were least busy over a short look, so that
    one- and two-core runs on a shared machine do not land on busy ones."""
    def snapshot():
        busy = {}
        with open("/proc/stat") as f:
            for line in f:
                name, *fields = line.split()
                if name.startswith("cpu") and name[3:].isdigit():
                    v = [int(x) for x in fields]
                    busy[int(name[3:])] = (sum(v), v[3] + v[4])
        return busy
    a = snapshot()
    time.sleep(0.3)
    b = snapshot()
    def load(c):
        total = b[c][0] - a[c][0]
        return 1 - (b[c][1] - a[c][1]) / total if total else 0
    return sorted(sorted(cpus, key=load)[:n])


def floor_passes(report):
    """Steps and read passes of a report's floor: the Step column of each
    run's last row summed, and one read pass per bucketed run without
    `steps`, whose counts after its last step take a pass over the array.
    A `steps` run pays none: each step's counts can be gathered from the
    words the step writes anyway (morvel counts all but the first so; the
    first step leaves an array it has barely touched)."""
    passes, last = 0, {}
    bucketed = stepped = False
    counted = set()
    for line in report.decode(errors="replace").splitlines():
        fields = line.split(",")
        if fields[0] == "Run":
            bucketed = "NoTT-0" in fields
        elif fields[0].isdigit() and len(fields) > 1 and fields[1].isdigit():
            last[fields[0]] = int(fields[1])
            # A nobuckets row beside bucketed ones has the totals alone.
            if bucketed and len(fields) > 12 and not stepped and fields[0] not in counted:
                counted.add(fields[0])
                passes += 1
        elif line and not line.startswith(("#", ",")):
            # The echo of the task line whose rows follow.
            stepped = "steps" in line.split("#")[0].split()
    return sum(last.values()), passes


FLOOR_NOTE = ("floor s: one first touch of the array, one read-modify-write pass per step, and one read "
              "pass per bucketed run without steps (a steps run's counts come from what its steps write)")


def array_bytes(script):
    """Bytes of the state array a script allocates: two bits per truth
    table up to its highest start."""
    highest = max((int(m, 0) for m in re.findall(r"\b(0x[0-9A-Fa-f]+|\d+)\b",
                                                 script.split("kcnf")[0])), default=0)
    return 4 * ((highest >> 4) + 1)


def memory_floor(build, script, cpus):
    """Seconds of one read-modify-write and one read pass over the script's
    array on these cores, and the kernel level the process would choose."""
    cmd = ["taskset", "-c", ",".join(str(c) for c in cpus),
           os.path.join(build, "bench", "morvel_floor"), "--bytes", str(array_bytes(script))]
    return json.loads(subprocess.run(cmd, capture_output=True, check=True, text=True).stdout)


def run_once(binary, script, cpus, wait):
    """Wall seconds, peak RSS in KiB, report digest and floor passes of one run."""
    while wait and other_big_runs() >= 2:
        time.sleep(10)
    # Every run goes through taskset, plain too, so that all pay its exec.
    cmd = ["/usr/bin/time", "-v", "taskset", "-c", ",".join(str(c) for c in cpus), binary]
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        subprocess.run(cmd, input=(script + "\n").encode(), stdout=out, stderr=err, check=True)
        wall = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        report = out.read()
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", err.read().decode())
    return wall, int(m.group(1)) if m else 0, normalised_digest(report), floor_passes(report)


def measure(binary, script, cpus, repeat, wait):
    """Median wall time over `repeat` runs, with the largest peak RSS."""
    runs = [run_once(binary, script, cpus, wait) for _ in range(repeat)]
    digests = {r[2] for r in runs}
    return {
        "wall": statistics.median(r[0] for r in runs),
        "rss": max(r[1] for r in runs),
        "digest": digests.pop() if len(digests) == 1 else "varies",
        "passes": runs[0][3],
    }


def classes_beside_morvel(build, kcnf, cpus, pairs, wait):
    """Fastest wall seconds of morvel-query KCNF --classes and of morvel's
    run of the same steps, in `pairs` pairs taken in turn on these cores,
    and whether the query wrote its table in doc/tables."""
    taskset = ["taskset", "-c", ",".join(str(c) for c in cpus)]
    script = f"start 0xFFFFFFFF kcnf {kcnf} nobuckets\n".encode()
    table = Path(__file__).resolve().parent.parent / "doc" / "tables" / f"kcnf-{kcnf}.csv"
    query_s, morvel_s, same = [], [], True
    for _ in range(pairs):
        while wait and other_big_runs() >= 2:
            time.sleep(10)
        start = time.perf_counter()
        out = subprocess.run(taskset + [os.path.join(build, "morvel-query"), kcnf, "--classes"],
                             capture_output=True, check=True).stdout
        query_s.append(time.perf_counter() - start)
        same = same and table.exists() and out == table.read_bytes()
        start = time.perf_counter()
        subprocess.run(taskset + [os.path.join(build, "morvel")], input=script,
                       stdout=subprocess.DEVNULL, check=True)
        morvel_s.append(time.perf_counter() - start)
    return min(query_s), min(morvel_s), same


def steps_beside_without(build, script, cpus, pairs, wait):
    """Wall seconds of morvel's run of `script` with and without `steps`,
    in `pairs` pairs taken in turn on these cores: two lists."""
    taskset = ["taskset", "-c", ",".join(str(c) for c in cpus), os.path.join(build, "morvel")]
    times = {True: [], False: []}
    for _ in range(pairs):
        for steps in (False, True):
            while wait and other_big_runs() >= 2:
                time.sleep(10)
            text = (script + (" steps" if steps else "") + "\n").encode()
            start = time.perf_counter()
            subprocess.run(taskset, input=text, stdout=subprocess.DEVNULL, check=True)
            times[steps].append(time.perf_counter() - start)
    return times[True], times[False]


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-bench", help="build folder with the two programs")
    ap.add_argument("--full", action="store_true", help="the five-variable scripts")
    ap.add_argument("--skip-plain", action="store_true", help="no plain runs (ratios from the cache, if any)")
    ap.add_argument("--plain-cache", default=None,
                    help="JSON file of plain timings, read and updated (default: BUILD/plain-times.json)")
    ap.add_argument("--refresh-plain", action="store_true", help="run plain even when cached")
    ap.add_argument("--only", action="append", default=None, metavar="TEXT",
                    help="only the scripts that contain TEXT (may be repeated)")
    ap.add_argument("--repeat", type=int, default=None,
                    help="runs per measurement, median taken (default 5 quick, 1 full)")
    args = ap.parse_args()

    morvel = os.path.join(args.build, "morvel")
    plain = os.path.join(args.build, "morvel-plain")
    scripts = FULL if args.full else QUICK
    if args.only:
        scripts = [s for s in scripts if any(t in s for t in args.only)]
    repeat = args.repeat or (1 if args.full else 5)
    cache_path = args.plain_cache or os.path.join(args.build, "plain-times.json")
    try:
        with open(cache_path) as f:
            cache = json.load(f)
    except (OSError, ValueError):
        cache = {}
    host = socket.gethostname()

    cpus = sorted(os.sched_getaffinity(0))
    counts = [len(cpus)] + [n for n in (2, 1) if n < len(cpus)]

    model = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                  if l.startswith("model name")), "unknown processor")
    level = memory_floor(args.build, "start 0", cpus[:1])["kernels"]
    print(f"# {model}, {len(cpus)} cores, kernel level {level}, Linux {os.uname().release}")
    print(f"# {FLOOR_NOTE}")
    print(f"{'script':50} {'engine':12} {'cores':>5} {'wall s':>9} {'x plain':>8} "
          f"{'floor s':>8} {'x floor':>8} {'peak MiB':>9}  same as plain")
    for script in scripts:
        key = f"{host}: {script}"
        base = None
        if not args.skip_plain and (args.refresh_plain or key not in cache):
            base = measure(plain, script, idlest_cpus(cpus, 1), repeat, args.full)
            cache[key] = base
            with open(cache_path, "w") as f:
                json.dump(cache, f, indent=1, sort_keys=True)
            source = "plain"
        elif key in cache:
            base = cache[key]
            source = "plain cached"
        if base:
            print(f"{script:50} {source:12} {1:5} {base['wall']:9.3f} {1.0:8.1f} "
                  f"{'':8} {'':8} {base['rss'] / 1024:9.0f}")
            script_shown = ""
        else:
            script_shown = script
        for count in counts:
            chosen = idlest_cpus(cpus, count)
            r = measure(morvel, script, chosen, repeat, args.full)
            # A small array's passes take microseconds against the
            # milliseconds of starting a process: no floor is shown.
            floor_s = 0
            if array_bytes(script) >= SMALLEST_FLOOR_BYTES:
                floor = memory_floor(args.build, script, chosen)
                steps, passes = r["passes"]
                floor_s = floor["touch"] + steps * floor["rmw"] + passes * floor["read"]
            ratio = f"{base['wall'] / r['wall']:8.1f}" if base else f"{'-':>8}"
            to_floor = f"{r['wall'] / floor_s:8.1f}" if floor_s > 0 else f"{'-':>8}"
            same = ("yes" if r["digest"] == base["digest"] else "NO") if base else "-"
            floor_shown = f"{floor_s:8.3f}" if floor_s > 0 else f"{'-':>8}"
            print(f"{script_shown:50} {'morvel':12} {count:5} {r['wall']:9.3f} {ratio} "
                  f"{floor_shown} {to_floor} {r['rss'] / 1024:9.0f}  {same}")
            script_shown = ""
        sys.stdout.flush()
    # A report row per step against one row per run: the counts of each
    # step gathered as the step writes the array. Fastest of a few pairs in
    # turn, with the spread of each side (slowest over fastest) as its noise.
    if args.full and (not args.only or any(t in "steps beside one row" for t in args.only)):
        pairs = max(3, repeat)
        script = "start 0xFFFFFFFF kcnf 0x0305 numbit"
        print(f"\n{script + ' steps (fastest of ' + str(pairs) + ' pairs)':50} {'cores':>5} {'steps s':>9} "
              f"{'without':>9} {'x without':>9} {'noise':>11}")
        for count in counts[:1] + [1]:
            with_steps, without = steps_beside_without(args.build, script, idlest_cpus(cpus, count), pairs, True)
            noise = f"{max(with_steps) / min(with_steps):.2f}/{max(without) / min(without):.2f}"
            print(f"{'':50} {count:5} {min(with_steps):9.3f} {min(without):9.3f} "
                  f"{min(with_steps) / min(without):9.3f} {noise:>11}")
            sys.stdout.flush()
    # The class counts: the same steps as morvel's run, the classes looked
    # up after each; fastest of a few pairs in turn, all cores and one.
    if args.full and (not args.only or any(t in "morvel-query 0x0405 --classes" for t in args.only)):
        pairs = max(3, repeat)
        print(f"\n{'call (fastest of ' + str(pairs) + ' pairs in turn)':50} {'cores':>5} {'query s':>9} "
              f"{'morvel s':>9} {'x morvel':>8}  same as doc/tables")
        for count in counts[:1] + [1]:
            q, m, same = classes_beside_morvel(args.build, "0x0405", idlest_cpus(cpus, count), pairs, True)
            print(f"{'morvel-query 0x0405 --classes':50} {count:5} {q:9.3f} {m:9.3f} {q / m:8.2f}  "
                  f"{'yes' if same else 'NO'}")
            sys.stdout.flush()
    # A shared machine and a terminal: the run on every core with one kept
    # busy beside the run on the others alone, and standard error on a
    # pseudo-terminal beside a pipe, all cores and one.
    if args.full and (not args.only or any(t in shared_runs.SCRIPT for t in args.only)):
        print()
        shared_runs.report(morvel, shared_runs.SCRIPT, max(3, repeat), level)
    return 0


if __name__ == "__main__":
    sys.exit(main())

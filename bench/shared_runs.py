#!/usr/bin/python3
"""Two whole-run ratios, each measured side by side in alternating pairs,
the fastest of each side taken:

- busy core: a run on every core while one of them is kept busy by another
  process (a shell loop this script starts and ends), against the same run
  on the other cores alone;
- terminal: a run with standard error on a pseudo-terminal (the progress
  line drawn), against the same run with standard error on a pipe, on all
  cores and on one.

Run alone (`bench/shared_runs.py --build build`) or from compare.py --full.
"""

import argparse
import os
import pty
import signal
import subprocess
import sys
import threading
import time

SCRIPT = "start 0xFFFFFFFF kcnf 0x0405 nobuckets"


def cpu_list(cpus):
    return ",".join(str(c) for c in cpus)


def drain(fd):
    """Reads a terminal's master side until the child closes it."""
    while True:
        try:
            if not os.read(fd, 65536):
                break
        except OSError:
            break


def run_once(binary, script, cpus, terminal=False, env=None, cpu=None, user=None):
    """Wall seconds of one run on `cpus`; standard error on a fresh
    pseudo-terminal when `terminal`, else on a pipe. The run's CPU seconds
    (user and system, its threads' together) are appended to `cpu`, its
    user seconds alone to `user`."""
    cmd = ["taskset", "-c", cpu_list(cpus), binary]
    master = slave = None
    if terminal:
        master, slave = pty.openpty()
        reader = threading.Thread(target=drain, args=(master,))
        reader.start()
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=slave if terminal else subprocess.PIPE, env=env)
    if terminal:
        os.close(slave)
    proc.stdin.write((script + "\n").encode())
    proc.stdin.close()
    err = proc.stderr.read() if not terminal else b""
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if cpu is not None:
        cpu.append(usage.ru_utime + usage.ru_stime)
    if user is not None:
        user.append(usage.ru_utime)
    if terminal:
        reader.join()
        os.close(master)
    if proc.returncode != 0:
        raise RuntimeError(f"{binary} failed ({proc.returncode}): {err!r}")
    return wall


def pairs(first, second, repeat):
    """Alternates the two measurements `repeat` times; the fastest of each."""
    a, b = [], []
    for i in range(repeat):
        # Half the pairs start with the other side, so neither always runs
        # on a machine the other has just warmed or loaded.
        if i % 2 == 0:
            a.append(first())
            b.append(second())
        else:
            b.append(second())
            a.append(first())
    return min(a), min(b)


def busy_core(binary, script, cpus, repeat):
    """(all cores with one busy, the others alone): the busy one is the last."""
    busy, rest = cpus[-1], cpus[:-1]
    loop = subprocess.Popen(["taskset", "-c", str(busy), "sh", "-c", "while :; do :; done"])
    try:
        time.sleep(0.5)
        return pairs(lambda: run_once(binary, script, cpus), lambda: run_once(binary, script, rest), repeat)
    finally:
        loop.kill()
        loop.wait()


def header():
    model = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                  if l.startswith("model name")), "unknown processor")
    return model


def report(binary, script, repeat, level, out=sys.stdout):
    cpus = sorted(os.sched_getaffinity(0))
    print(f"# {header()}, {len(cpus)} cores, kernel level {level}, Linux {os.uname().release}; "
          f"fastest of {repeat} alternating pairs", file=out)
    print(f"{'script':42} {'measure':34} {'s':>8} {'beside':>8} {'ratio':>6}", file=out)
    if len(cpus) > 1:
        a, b = busy_core(binary, script, cpus, repeat)
        print(f"{script:42} {f'{len(cpus)} cores, 1 busy / {len(cpus) - 1} alone':34} "
              f"{a:8.3f} {b:8.3f} {a / b:6.3f}", file=out)
    # The progress line's own cost shows in the CPU time too, which a
    # loaded machine disturbs less than the wall time; the user time alone
    # leaves out the system time of the array's first touch, which varies
    # from run to run with how the system finds fresh pages (on a virtual
    # machine by seconds), whatever the run writes to a terminal.
    for count in ([len(cpus), 1] if len(cpus) > 1 else [1]):
        chosen = cpus[-count:]
        ca, cb, ua, ub = [], [], [], []
        a, b = pairs(lambda: run_once(binary, script, chosen, terminal=True, cpu=ca, user=ua),
                     lambda: run_once(binary, script, chosen, cpu=cb, user=ub), repeat)
        print(f"{script:42} {f'{count} cores, terminal / pipe':34} {a:8.3f} {b:8.3f} {a / b:6.3f}",
              file=out)
        print(f"{'':42} {f'{count} cores, terminal / pipe, CPU s':34} {min(ca):8.3f} {min(cb):8.3f} "
              f"{min(ca) / min(cb):6.3f}", file=out)
        print(f"{'':42} {f'{count} cores, terminal / pipe, user s':34} {min(ua):8.3f} {min(ub):8.3f} "
              f"{min(ua) / min(ub):6.3f}", file=out)
    out.flush()


def main():
    # A stop by signal still ends the busy loop (the `finally` above).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-bench", help="build folder with morvel")
    ap.add_argument("--repeat", type=int, default=5, help="pairs per ratio")
    ap.add_argument("--script", default=SCRIPT)
    ap.add_argument("--level", default="(the processor's)", help="kernel level shown in the header")
    args = ap.parse_args()
    report(os.path.join(args.build, "morvel"), args.script, args.repeat, args.level)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Lists every test CTest skipped in a build, with its reason, and fails
when one was skipped that this host could have run: a kernel level the
processor has, a system facility that is there, a package that is
installed. A reason not known here fails too, so that a new skip has to
say which host it is meant for.

Usage: skipped.py JUNIT_XML BUILD_DIR"""
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET


def cpu_flags():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


FLAGS = cpu_flags()
# What each kernel level needs of the processor, as the platform layer asks.
LEVELS = {
    "portable": set(),
    "avx2": {"avx2", "bmi2", "popcnt"},
    "avx512": {"avx2", "bmi2", "popcnt", "avx512f", "avx512bw", "avx512vl", "avx512_vpopcntdq"},
}


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def hugepages_free():
    m = re.search(r"HugePages_Free:\s+(\d+)", read("/proc/meminfo"))
    return int(m.group(1)) if m else 0


def sanitized(build):
    return re.search(r"^MORVEL_SANITIZE:BOOL=ON$", read(os.path.join(build, "CMakeCache.txt")), re.M)


def python_has(module):
    return subprocess.run(["/usr/bin/python3", "-c", f"import {module}"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def verdict(reason, build):
    """None where the skip is right on this host, else why it is not."""
    m = re.search(r"cannot run the (\w+) kernels", reason)
    if m:
        level = m.group(1)
        if level in LEVELS and LEVELS[level] <= FLAGS:
            return f"this processor has the {level} flags"
        return None
    if "no huge pages reserved" in reason:
        # Runs again in the huge-page step, with pages reserved.
        return "huge pages are free here" if hugepages_free() > 0 else None
    if "has huge pages to give" in reason:
        return None if read("/proc/sys/vm/nr_hugepages").strip() not in ("", "0") or \
            read("/proc/sys/vm/nr_overcommit_hugepages").strip() not in ("", "0") else \
            "no huge pages are reserved here"
    if "how much memory is resident" in reason:
        return "/proc/self/statm is there" if os.path.exists("/proc/self/statm") else None
    if "which pages were touched" in reason:
        return "/proc/self/pagemap is readable" if os.access("/proc/self/pagemap", os.R_OK) else None
    if "sanitizer" in reason:
        return None if sanitized(build) else "this build has no sanitizer"
    if "matplotlib is not installed" in reason:
        return "matplotlib is installed" if python_has("matplotlib") else None
    if "may run on one CPU only" in reason:
        return f"{len(os.sched_getaffinity(0))} CPUs here" if len(os.sched_getaffinity(0)) > 1 else None
    if "groff not installed" in reason:
        return "groff is installed" if shutil.which("groff") else None
    return "no host is known to lack what it needs"


def reason_of(output):
    # GoogleTest: "file:line: Skipped" then the message; exit-77 tests say it last.
    m = re.search(r": Skipped\n(.*?)\n\[  SKIPPED \]", output, re.S)
    if m:
        return " ".join(m.group(1).split())
    lines = [l for l in output.strip().splitlines() if l.strip()]
    return lines[-1].strip() if lines else "(no reason given)"


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = ET.parse(sys.argv[1]).getroot()
    skipped = [(tc.get("name"), reason_of(tc.findtext("system-out") or ""))
               for tc in root.iter("testcase") if tc.find("skipped") is not None]
    wrong = 0
    print(f"skipped tests in {sys.argv[2]}: {len(skipped)}")
    for name, reason in skipped:
        why = verdict(reason, sys.argv[2])
        print(f"  {name}: {reason}" + (f"  <-- runnable here: {why}" if why else ""))
        wrong += why is not None
    if wrong:
        print(f"{wrong} test(s) skipped that this host could run")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())

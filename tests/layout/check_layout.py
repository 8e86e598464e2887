#!/usr/bin/env python3
"""The dependency rule of src/: the platform layer includes no other folder,
the engine only the platform layer, so that neither knows the runner; the
query library builds on the engine and the platform alone, and no folder
depends on it; only src/platform/ includes the operating system's own
headers. Prints every breach; exit 1 when there is one."""
import re
import sys
from pathlib import Path

SRC = Path(__file__).resolve().parents[2] / "src"

# What each folder may include besides itself.
ALLOWED = {
    "platform": set(),
    "engine": {"platform"},
    "script": {"platform", "engine", "stats", "run"},
    "stats": {"platform", "engine", "script", "run"},
    "run": {"platform", "engine", "script", "stats"},
    "query": {"platform", "engine"},
}
# System headers that only the platform layer may use.
SYSTEM = re.compile(r"#include <(sys/[^>]+|unistd\.h|fcntl\.h|sched\.h|pty\.h|pthread\.h|dlfcn\.h)>")
LOCAL = re.compile(r'#include "([a-z]+)/[^"]+"')


def breaches():
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in {".h", ".cpp", ".inc"} or path.parent == SRC:
            continue
        folder = path.relative_to(SRC).parts[0]
        for number, line in enumerate(path.read_text().splitlines(), 1):
            where = f"{path.relative_to(SRC.parent)}:{number}"
            m = LOCAL.match(line.strip())
            if m and m.group(1) != folder and m.group(1) not in ALLOWED.get(folder, set()):
                yield f"{where}: src/{folder}/ includes src/{m.group(1)}/"
            if folder != "platform" and SYSTEM.match(line.strip()):
                yield f"{where}: an operating-system header outside src/platform/"


def main():
    found = list(breaches())
    for b in found:
        print(b)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

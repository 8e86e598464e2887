#!/usr/bin/env python3
"""Runs one case of cases.table: the script through morvel, and checks the
last data row's Tot TT or the whole report against morvel-plain."""
import argparse
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from morvel_report import normalise  # noqa: E402

HEX = rb"(?:0x[0-9a-f]+|0+)"
# A data row, for finding the last one: Run, Step, kCNF, StartTT, MaxActive,
# then the Seconds and Stat Time columns.
ROW = re.compile(rb"^(-?\d+,-?\d+," + HEX + rb"," + HEX + rb"," + HEX + rb"),\d+,\d+(?=,|$)")


def run(program: str, script: bytes) -> bytes:
    done = subprocess.run([program], input=script, capture_output=True, timeout=600)
    if done.returncode != 0 or done.stderr:
        sys.exit(f"{program} ended with {done.returncode}: {done.stderr.decode(errors='replace')}")
    return done.stdout


def case(name: str):
    for line in (Path(__file__).parent / "cases.table").read_text().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        fields = [f.strip() for f in line.split("|")]
        if fields[0] == name:
            return fields[1].replace("\\n", "\n") + "\n", fields[2]
    sys.exit(f"no case {name}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--plain", required=True)
    ap.add_argument("name")
    args = ap.parse_args()
    script, check = case(args.name)
    report = run(args.program, script.encode())
    if check == "plain":
        want = normalise(run(args.plain, script.encode()))
        if normalise(report) != want:
            sys.stdout.buffer.write(b"morvel:\n" + normalise(report) + b"\nmorvel-plain:\n" + want)
            sys.exit("the reports differ")
        return
    total = int(check.split()[1])
    rows = [r for r in report.split(b"\n") if ROW.match(r)]
    got = int(rows[-1].split(b",")[8])
    if got != total:
        sys.exit(f"Tot TT {got}, published {total}")


if __name__ == "__main__":
    main()

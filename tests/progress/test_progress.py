#!/usr/bin/python3
"""Progress goes to standard error only when it is a terminal, and never
changes the report: the same run with standard error on a pseudo-terminal
and on a pipe must write the same report."""
import os
import pty
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from morvel_report import normalise  # noqa: E402

SCRIPT = b"start 0xFFFF kcnf 0x0304 highlow steps\nkeep kcnf 0x0104 numbit\n"


def run_on_terminal(binary):
    master, slave = pty.openpty()
    proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    out, _ = proc.communicate(SCRIPT, timeout=60)
    err = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal closed with the child
            break
        if not chunk:
            break
        err += chunk
    os.close(master)
    return proc.returncode, out, err


def main(binary):
    piped = subprocess.run([binary], input=SCRIPT, capture_output=True, timeout=60)
    assert piped.returncode == 0, piped.stderr
    assert piped.stderr == b"", f"progress on a pipe: {piped.stderr!r}"

    code, out, err = run_on_terminal(binary)
    assert code == 0, err
    assert normalise(out) == normalise(piped.stdout), "the report changed with a terminal"
    # One line rewritten in place: every draw begins with a carriage return
    # and clears the rest of the line; the last one leaves it empty.
    draws = err.split(b"\r")[1:]
    assert draws, f"no progress on a terminal: {err!r}"
    assert b"\n" not in err, f"progress broke the line: {err!r}"
    assert all(d.endswith(b"\x1b[K") for d in draws), err
    assert draws[-1] == b"\x1b[K", "the line was not cleared at the end"
    text = b"".join(draws).decode()
    for step in range(1, 11):
        assert f"morvel: run 1, step {step}," in text, (step, text)
    assert "morvel: run 2, step 1," in text, text
    assert re.search(r"step 2, 33 reached, 32 new in the last step, \d+:\d\d:\d\d", text), text
    print("progress: 1 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1])

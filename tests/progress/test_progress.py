#!/usr/bin/python3
"""Progress goes to standard error only when it is a terminal, tells the
truth about the step it names, and never changes or garbles the report:

- standard error on a pseudo-terminal, standard output on a pipe: the same
  report as with both on pipes, and every figure shown beside "step N" is
  the report's Tot TT and Tot New of step N;
- both on one pseudo-terminal: what the terminal shows at the end, line by
  line, is exactly the report;
- without `steps` the line still shows every step's figures, and each is
  the Tot TT and Tot New that the same script with `steps` reports.
"""
import os
import pty
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from morvel_report import normalise  # noqa: E402
from terminal import screen  # noqa: E402

SCRIPT = b"start 0xFFFF kcnf 0x0304 highlow steps\nkeep kcnf 0x0104 numbit\n"
FIGURES = re.compile(r"morvel: run (\d+), step (\d+): (\d+) reached, (\d+) new")


def read_all(master):
    data = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal closed with the child
            break
        if not chunk:
            break
        data += chunk
    os.close(master)
    return data


# Scripts without `steps` whose every step the line must show right: the
# steps' own counts stand in for a count of the array there. The first
# seeds an entry past the line's startTT in the same word, which the step
# expands and Tot New does not count; the second keeps a run stopped early
# and counts its buckets.
UNSTEPPED = [
    b"start 0x123F\nstart 0x1234 kcnf 0x0204 nobuckets\n",
    b"start 0xFFFF kcnf 0x0304 maxstep 2 nobuckets\nkeep kcnf 0x0204 numbit\nstart 0xFF kcnf 0x0103 nobuckets\n",
]


def run_on_terminal(binary, shared, script=SCRIPT):
    master, slave = pty.openpty()
    out = slave if shared else subprocess.PIPE
    proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=out, stderr=slave)
    os.close(slave)
    proc.stdin.write(script)
    proc.stdin.close()
    # Read while the child runs, so that a full terminal buffer cannot stall it.
    seen = read_all(master)
    piped = proc.stdout.read() if not shared else b""
    proc.wait(timeout=60)
    return proc.returncode, piped, seen


def report_figures(report):
    """(run, step) -> (Tot TT, Tot New) of every data row."""
    figures = {}
    for line in report.decode().splitlines():
        cols = line.split(",")
        if len(cols) >= 12 and cols[0].isdigit():
            figures[(int(cols[0]), int(cols[1]))] = (int(cols[8]), int(cols[11]))
    return figures


def check_separate(binary, piped):
    code, out, err = run_on_terminal(binary, shared=False)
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
        assert f"morvel: run 1, step {step}: " in text or f"step {step} running" in text, (step, text)
    # Every figure is the report's for the step it names; run 2 has one
    # row, for its last step.
    rows = report_figures(piped.stdout)
    shown = {(int(r), int(s)): (int(t), int(n)) for r, s, t, n in FIGURES.findall(text)}
    assert shown, text
    for (run, step), figures in shown.items():
        if (run, step) in rows:
            assert figures == rows[(run, step)], (run, step, figures, rows[(run, step)])
    assert all(key in shown for key in rows), (sorted(rows), sorted(shown))
    assert re.search(r"run 1, step 1: 33 reached, 32 new; step 2 running; \d+:\d\d:\d\d", text), text


def check_unstepped(binary, piped):
    for script in UNSTEPPED:
        stepped = re.sub(rb"(kcnf \S+)", rb"\1 steps", script)
        want = subprocess.run([binary], input=stepped, capture_output=True, timeout=60)
        assert want.returncode == 0, want.stderr
        rows = report_figures(want.stdout)
        code, _, err = run_on_terminal(binary, shared=False, script=script)
        assert code == 0, err
        shown = {}
        for r, s, t, n in FIGURES.findall(err.decode()):
            shown.setdefault((int(r), int(s)), set()).add((int(t), int(n)))
        # With maxstep the run's one row is numbered one past its last
        # step; the line names the step itself, as the row with steps does.
        for key, figures in sorted(rows.items()):
            assert shown.get(key) == {figures}, (script, key, shown.get(key), figures)
        assert set(shown) == set(rows), (script, sorted(set(shown) ^ set(rows)))


def check_shared(binary, piped):
    code, _, seen = run_on_terminal(binary, shared=True)
    assert code == 0, seen
    assert b"morvel: run 1" in seen, "no progress on a terminal"
    lines, last = screen(seen.replace(b"\r\n", b"\n"))
    want = normalise(piped.stdout).split(b"\n")
    assert want[-1] == b"" and last == b"", (last, want[-1])
    got = [normalise(line) for line in lines]
    for n, (g, w) in enumerate(zip(got, want[:-1]), 1):
        assert g == w, f"line {n} on the terminal:\n{g!r}\nin the report:\n{w!r}"
    assert len(got) == len(want) - 1, (len(got), len(want) - 1)


def main(binary):
    piped = subprocess.run([binary], input=SCRIPT, capture_output=True, timeout=60)
    assert piped.returncode == 0, piped.stderr
    assert piped.stderr == b"", f"progress on a pipe: {piped.stderr!r}"
    failed = 0
    for check in (check_separate, check_unstepped, check_shared):
        try:
            check(binary, piped)
            print(f"ok {check.__name__}")
        except AssertionError as e:
            failed += 1
            print(f"FAIL {check.__name__}: {e}")
    print(f"progress: {3 - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/python3
"""Tests of morvel-query as a program.

    test_query.py MORVEL_QUERY GROUP

answers: formulas for truth tables from the arguments and from standard
         input, read back by a parser of this file: each gives its truth
         table with as many clauses of the set's size as the row says.
layers:  the rows of --layer S for every S are exactly the truth tables
         whose answer has S clauses; --formulas adds those answers.
classes: known counts; the same bytes on one thread and on four.
errors:  bad input is named on standard error, every valid truth table of
         the call is still answered, and the exit code is 1.
cli:     --help, a failed write, and bytes that are no text at all.
"""

import random
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from checks import Failures  # noqa: E402

HEADER = "truth_table,clauses,formula"
VARS = [0xAAAAAAAA, 0xCCCCCCCC, 0xF0F0F0F0, 0xFF00FF00, 0xFFFF0000]


def run(program, *args, stdin=b"", stdout=subprocess.PIPE):
    return subprocess.run([program, *args], input=stdin, stdout=stdout, stderr=subprocess.PIPE,
                          timeout=240)


def domain(kcnf):
    n = min(kcnf & 0xFF, 5)
    return (1 << (1 << n)) - 1


def evaluate(formula, dom):
    """(truth table, clause sizes) of a formula's text; None when the text
    is not a formula."""
    if formula == "true":
        return dom, []
    tt, sizes = dom, []
    for clause in formula.split(" & "):
        m = re.fullmatch(r"\((.*)\)", clause)
        if not m:
            return None
        mask = 0
        literals = m.group(1).split(" | ")
        for lit in literals:
            lm = re.fullmatch(r"(~?)x([0-4])", lit)
            if not lm:
                return None
            v = VARS[int(lm.group(2))]
            mask |= (~v & 0xFFFFFFFF) if lm.group(1) else v
        tt &= mask
        sizes.append(len(literals))
    return tt & dom, sizes


def allowed_sizes(kcnf):
    k, n = kcnf >> 8 & 0xFF, kcnf & 0xFF
    return set(range(k - (n - 5) if n > 5 else k, k + 1))


def rows(text):
    lines = text.decode().splitlines()
    assert lines[0] == HEADER, lines[:1]
    return [line.split(",", 2) for line in lines[1:]]


def check_answers(out, kcnf, asked, result, name):
    """Every row answers the truth table asked, in order, and its formula
    gives it with that many clauses of allowed sizes."""
    got = rows(result.stdout)
    out.check(len(got) == len(asked), name, f"{len(got)} rows for {len(asked)} truth tables")
    digits = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8}[min(kcnf & 0xFF, 5)]
    for (tt, clauses, formula), want in zip(got, asked):
        if tt != f"0x{want:0{digits}x}":
            out.check(False, name, f"row {tt} for 0x{want:x}")
            return
        if clauses == "none":
            out.check(formula == "", name, f"{tt}: none with formula {formula!r}")
            continue
        back = evaluate(formula, domain(kcnf))
        ok = (back is not None and back[0] == want and len(back[1]) == int(clauses) and
              set(back[1]) <= allowed_sizes(kcnf) and (int(clauses) == 0) == (formula == "true"))
        if not ok:
            out.check(False, name, f"{tt},{clauses},{formula} reads back as {back}")
            return
    out.check(True, name)


def group_answers(program, out):
    rng = random.Random(11)
    for kcnf in (0x0102, 0x0203, 0x0204, 0x0304, 0x0404, 0x0205, 0x0405, 0x0206, 0x0307, 0x0509):
        dom = domain(kcnf)
        asked = [dom, 0, dom & 0xAAAAAAAA] + [rng.getrandbits(32) & dom for _ in range(300)]
        asked += [rng.getrandbits(32) & rng.getrandbits(32) & dom for _ in range(100)]
        name = f"0x{kcnf:04x}"
        res = run(program, f"0x{kcnf:04x}", *[hex(t) for t in asked[:50]])
        check_answers(out, kcnf, asked[:50], res, name + " arguments")
        out.check(res.returncode == 0 and res.stderr == b"", name + " arguments exit", res.stderr)
        res = run(program, name, stdin="".join(f"{t}\n" for t in asked).encode())
        check_answers(out, kcnf, asked, res, name + " standard input")
        out.check(res.returncode == 0 and res.stderr == b"", name + " stdin exit", res.stderr)
        # One thread answers with the same bytes as all.
        one = run(program, name, "--threads", "1", stdin="".join(f"{t}\n" for t in asked).encode())
        out.check(one.stdout == res.stdout, name + " one thread")
    # Decimal, upper-case hex, spaces, CRLF and empty lines read alike.
    res = run(program, "0x0204", stdin=b"  65535 \r\n\n0XFFFF\t\n0x00aa\n\n")
    out.check(res.stdout.decode() == HEADER + "\n0xffff,0,true\n0xffff,0,true\n" +
              res.stdout.decode().splitlines()[3] + "\n" and res.returncode == 0,
              "number forms", res.stdout)
    out.check(res.stdout.decode().splitlines()[3].startswith("0x00aa,"), "0xaa row", res.stdout)
    # A kcnf above 0xFFFF as scripts read it: only its two low bytes count.
    res = run(program, "0x00010204", "0xFFFF")
    out.check(res.stdout.decode() == HEADER + "\n0xffff,0,true\n", "high kcnf bits", res.stdout)


def layer_rows(program, kcnf, s, *more):
    return run(program, f"0x{kcnf:04x}", "--layer", str(s), *more)


def group_layers(program, out):
    for kcnf in (0x0103, 0x0204, 0x0304, 0x0404):
        dom = domain(kcnf)
        answers = run(program, f"0x{kcnf:04x}", stdin="".join(f"{t}\n" for t in range(dom + 1)).encode())
        want = {}
        for tt, clauses, formula in rows(answers.stdout):
            if clauses != "none":
                want.setdefault(int(clauses), []).append((tt, formula))
        name = f"0x{kcnf:04x}"
        for s in range(max(want) + 1):
            res = layer_rows(program, kcnf, s)
            got = rows(res.stdout)
            out.check(res.returncode == 0 and [r[0] for r in got] == [t for t, _ in want[s]] and
                      all(r[1] == str(s) and r[2] == "" for r in got), f"{name} layer {s}",
                      f"exit {res.returncode}, {len(got)} rows, {len(want[s])} wanted")
            res = layer_rows(program, kcnf, s, "--formulas")
            out.check([(r[0], r[2]) for r in rows(res.stdout)] == want[s], f"{name} layer {s} formulas")
        res = layer_rows(program, kcnf, max(want) + 1)
        out.check(res.returncode == 1 and rows(res.stdout) == [] and
                  f"the layers of {name} are 0 to {max(want)}" in res.stderr.decode(),
                  f"{name} beyond the last layer", res.stderr)
    a = layer_rows(program, 0x0304, 5, "--threads", "1")
    b = layer_rows(program, 0x0304, 5, "--threads", "4")
    out.check(a.stdout == b.stdout and a.returncode == b.returncode == 0, "layer on 1 and 4 threads")


def group_classes(program, out):
    res = run(program, "0x0404", "--classes")
    lines = res.stdout.decode().splitlines()
    out.check(lines[0] == "clauses,functions,classes" and lines[-1] == "total,65536,402" and
              len(lines) == 19 and lines[1] == "0,1,1" and lines[2] == "1,16,1", "0x0404", lines)
    res = run(program, "0x0203", "--classes")
    # 2-CNF on three variables, by hand: 1; the 12 clauses in one class.
    lines = res.stdout.decode().splitlines()
    out.check(lines[1:3] == ["0,1,1", "1,12,1"], "0x0203 first layers", lines)
    for kcnf in ("0x0204", "0x0304", "0x0104"):
        one = run(program, kcnf, "--classes", "--threads", "1")
        four = run(program, kcnf, "--classes", "--threads", "4")
        out.check(one.stdout == four.stdout and one.returncode == 0, f"{kcnf} on 1 and 4 threads")
        total = one.stdout.decode().splitlines()[-1].split(",")
        summed = [sum(int(l.split(",")[i]) for l in one.stdout.decode().splitlines()[1:-1]) for i in (1, 2)]
        out.check(total[0] == "total" and [int(total[1]), int(total[2])] == summed, f"{kcnf} total row")


# args, standard input, truth tables still answered, words the messages must hold.
ERRORS = [
    (["0x0204", "12x", "0xFFFF"], b"", ["0xffff"], ["'12x' is no truth table"]),
    (["0x0204", "0x10000", "1"], b"", ["0x0001"], ["'0x10000' has bits beyond the 4 variables"]),
    (["0x0203", "0x100"], b"", [], ["beyond the 3 variables of 0x0203", "0xff"]),
    (["0x0204"], b"0xFFFF\nhello\n0x1FFFF\n7\n", ["0xffff", "0x0007"],
     ["standard input line 2: 'hello'", "standard input line 3: '0x1FFFF' has bits beyond"]),
    (["0x0204", "4294967296"], b"", [], ["'4294967296' is no truth table"]),
    (["0x0204", "0x"], b"", [], ["'0x' is no truth table"]),
    (["0x0204", "--frobnicate", "0xFFFF"], b"", ["0xffff"], ["'--frobnicate' is no option"]),
    (["0x0204", "-1"], b"", [], ["'-1' is no option"]),
    (["0x0204", "--formulas", "3"], b"", ["0x0003"], ["--formulas goes with --layer"]),
    (["0x0204", "--threads", "0", "3"], b"", ["0x0003"], ["'0' is no thread count"]),
    (["0x0606", "1"], None, None, ["clause set '0x0606' is not supported"]),
    (["0", "1"], None, None, ["clause set '0' is not supported"]),
    (["kcnf", "1"], None, None, ["'kcnf' is no clause set"]),
    ([], None, None, ["no clause set given", "usage:"]),
    (["0x0204", "--layer", "x"], b"", [], ["'x' is no layer"]),
    (["0x0204", "--layer", "17"], b"", [], ["layer '17' is out of range: the layers of 0x0204 are 0 to"]),
    (["0x0204", "--layer"], b"", None, ["'--layer' needs a number"]),
    (["0x0204", "--layer", "2", "0xFFFF"], b"", None, ["'0xFFFF' is not taken"]),
    (["0x0204", "--layer", "2", "--classes"], None, None, ["give one"]),
]


def group_errors(program, out):
    for args, stdin, answered, words in ERRORS:
        name = " ".join(args) or "no arguments"
        res = run(program, *args, stdin=stdin or b"")
        err = res.stderr.decode()
        ok = res.returncode == 1 and all(w in err for w in words) and err.startswith("morvel-query: ")
        if answered is not None:
            ok = ok and res.stdout.startswith(HEADER.encode()) and [r[0] for r in rows(res.stdout)] == answered
        out.check(ok, name, f"exit {res.returncode}, stderr {err!r}, stdout {res.stdout[:200]!r}")


def group_cli(program, out):
    for flag in ("--help", "-h"):
        res = run(program, flag)
        out.check(res.returncode == 0 and b"usage: morvel-query KCNF" in res.stdout and
                  b"--layer S" in res.stdout and b"--classes" in res.stdout and not res.stderr, flag)
    with open("/dev/full", "wb") as full:
        for args in (["0x0204", "0xFFFF"], ["0x0304", "--layer", "6"], ["0x0204", "--classes"]):
            res = run(program, *args, stdout=full)
            out.check(res.returncode == 1 and b"morvel-query: cannot write the output" in res.stderr,
                      "write to a full device: " + " ".join(args), res.stderr)
    # Any bytes on standard input: answers for the lines that are truth
    # tables, a message for every other line, no crash.
    rng = random.Random(5)
    for i in range(20):
        junk = bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 3000)))
        junk += b"\n0x1234\n" + bytes([0]) + b"5\n77\x00\n"
        res = run(program, "0x0304", stdin=junk)
        lines = [l for l in res.stdout.decode().splitlines()]
        out.check(res.returncode == 1 and lines[0] == HEADER and "\n0x1234," in res.stdout.decode()
                  and res.stderr.count(b"\n") >= 2, f"junk {i}", res.stderr[-300:])


GROUPS = {"answers": group_answers, "layers": group_layers, "classes": group_classes,
          "errors": group_errors, "cli": group_cli}


def main():
    program, group = sys.argv[1], sys.argv[2]
    out = Failures()
    GROUPS[group](program, out)
    print(f"query {group}: {out.passed} passed, {out.failed} failed")
    return 1 if out.failed else 0


if __name__ == "__main__":
    sys.exit(main())

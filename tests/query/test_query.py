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
         the call is still answered, and the exit code is 1; a command line
         that is no call is refused before any output with code 2.
cli:     --help, a failed write, and bytes that are no text at all.
members: --class and --classes --list against orbits found row by row.
sets:    --vars N --width K against the engine's sets of the same clauses.
memory:  address-space limits: the threads that fit, messages, no abort.
"""

import itertools
import random
import resource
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


class Set:
    """A clause set as the command line names it: a kcnf, or --vars N
    --width K; its variables and the clause sizes its formulas may use."""

    def __init__(self, kcnf=None, vars=None, width=None):
        if kcnf is not None:
            k, n = kcnf >> 8 & 0xFF, kcnf & 0xFF
            self.args, self.name = [f"0x{kcnf:04x}"], f"0x{kcnf:04x}"
            self.vars, self.sizes = min(n, 5), set(range(k - (n - 5) if n > 5 else k, k + 1))
        else:
            self.args = ["--vars", str(vars), "--width", str(width)]
            self.name = f"--vars {vars} --width {width}"
            self.vars, self.sizes = vars, set(range(1, width + 1))
        self.domain = (1 << (1 << self.vars)) - 1
        self.digits = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8}[self.vars]

    def hex(self, tt):
        return f"0x{tt:0{self.digits}x}"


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


def rows(text, header=HEADER):
    lines = text.decode().splitlines()
    assert lines[:1] == [header], lines[:1]
    return [line.split(",", 2) for line in lines[1:]]


def check_answers(out, qset, asked, result, name):
    """Every row answers the truth table asked, in order, and its formula
    gives it with that many clauses of allowed sizes."""
    got = rows(result.stdout)
    out.check(len(got) == len(asked), name, f"{len(got)} rows for {len(asked)} truth tables")
    for (tt, clauses, formula), want in zip(got, asked):
        if tt != qset.hex(want):
            out.check(False, name, f"row {tt} for 0x{want:x}")
            return
        if clauses == "none":
            out.check(formula == "", name, f"{tt}: none with formula {formula!r}")
            continue
        back = evaluate(formula, qset.domain)
        ok = (back is not None and back[0] == want and len(back[1]) == int(clauses) and
              set(back[1]) <= qset.sizes and (int(clauses) == 0) == (formula == "true"))
        if not ok:
            out.check(False, name, f"{tt},{clauses},{formula} reads back as {back}")
            return
    out.check(True, name)


SETS = [Set(kcnf) for kcnf in (0x0102, 0x0203, 0x0204, 0x0304, 0x0404, 0x0205, 0x0405, 0x0206, 0x0307,
                               0x0509)] + [Set(vars=n, width=k) for n, k in ((2, 2), (3, 2), (4, 3), (5, 2))]


def group_answers(program, out):
    rng = random.Random(11)
    for qset in SETS:
        dom = qset.domain
        asked = [dom, 0, dom & 0xAAAAAAAA] + [rng.getrandbits(32) & dom for _ in range(300)]
        asked += [rng.getrandbits(32) & rng.getrandbits(32) & dom for _ in range(100)]
        name = qset.name
        res = run(program, *qset.args, *[hex(t) for t in asked[:50]])
        check_answers(out, qset, asked[:50], res, name + " arguments")
        out.check(res.returncode == 0 and res.stderr == b"", name + " arguments exit", res.stderr)
        res = run(program, *qset.args, stdin="".join(f"{t}\n" for t in asked).encode())
        check_answers(out, qset, asked, res, name + " standard input")
        out.check(res.returncode == 0 and res.stderr == b"", name + " stdin exit", res.stderr)
        # One thread answers with the same bytes as all.
        one = run(program, *qset.args, "--threads", "1", stdin="".join(f"{t}\n" for t in asked).encode())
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


def group_layers(program, out):
    sets = [Set(kcnf) for kcnf in (0x0103, 0x0204, 0x0304, 0x0404)]
    sets += [Set(vars=n, width=k) for n in range(1, 5) for k in range(1, n + 1)]
    for qset in sets:
        answers = run(program, *qset.args, stdin="".join(f"{t}\n" for t in range(qset.domain + 1)).encode())
        want = {}
        for tt, clauses, formula in rows(answers.stdout):
            if clauses != "none":
                want.setdefault(int(clauses), []).append((tt, formula))
        name = qset.name
        for s in range(max(want) + 1):
            res = run(program, *qset.args, "--layer", str(s))
            got = rows(res.stdout)
            out.check(res.returncode == 0 and [r[0] for r in got] == [t for t, _ in want[s]] and
                      all(r[1] == str(s) and r[2] == "" for r in got), f"{name} layer {s}",
                      f"exit {res.returncode}, {len(got)} rows, {len(want[s])} wanted")
            res = run(program, *qset.args, "--layer", str(s), "--formulas")
            out.check([(r[0], r[2]) for r in rows(res.stdout)] == want[s], f"{name} layer {s} formulas")
        res = run(program, *qset.args, "--layer", str(max(want) + 1))
        out.check(res.returncode == 1 and res.stdout == b"" and
                  f"the layers of {name} are 0 to {max(want)}" in res.stderr.decode(),
                  f"{name} beyond the last layer", res.stderr)
    a = run(program, "0x0304", "--layer", "5", "--threads", "1")
    b = run(program, "0x0304", "--layer", "5", "--threads", "4")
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


def counts(program, *args):
    """{clauses: (functions, classes)} and the total row of --classes."""
    res = run(program, *args, "--classes")
    lines = res.stdout.decode().splitlines()
    assert res.returncode == 0 and lines[0] == "clauses,functions,classes", (args, res.stderr)
    table = {int(c): (int(f), int(k)) for c, f, k in (line.split(",") for line in lines[1:-1])}
    return table, lines[-1]


def group_sets(program, out, five_vars=False):
    """--vars N --width K: clauses of 1 to K literals on N variables; with
    five_vars, the five-variable sets' layers and counts too (1 GiB arrays)."""
    # At most three clauses of 2-CNF on four variables, the usual meaning:
    # 2182 functions; the set of clauses of exactly two literals, 1621.
    layer = [len(rows(run(program, "--vars", "4", "--width", "2", "--layer", str(s)).stdout))
             for s in range(4)]
    exact = [len(rows(run(program, "0x0204", "--layer", str(s)).stdout)) for s in range(4)]
    out.check(sum(layer) == 2182 and sum(exact) == 1621, "at most three clauses of 2-CNF", (layer, exact))
    res = run(program, "--vars", "4", "--width", "2", "--layer", "3")
    out.check(len(res.stdout.decode().splitlines()) == 1 + layer[3] == 1 + 1776, "layer 3 lines",
              len(res.stdout.decode().splitlines()))
    # Below five variables, against the engine's five-variable sets of the
    # same widths: a function of x0 .. x(N-1), as a truth table of five
    # variables, needs as many clauses (a clause with x4 in it helps no
    # function that x4 leaves alone).
    for n in range(1, 5):
        for k in range(1, n + 1):
            rep = 32 >> n
            tts = list(range(1 << (1 << n)))
            wide = [sum(t << (i << n) for i in range(rep)) for t in tts]
            small = rows(run(program, "--vars", str(n), "--width", str(k),
                             stdin="".join(f"{t}\n" for t in tts).encode()).stdout)
            five = rows(run(program, f"0x{k:02x}{4 + k:02x}", stdin="".join(f"{t}\n" for t in wide).encode()).stdout)
            out.check([r[1] for r in small] == [r[1] for r in five] and len(small) == len(tts),
                      f"--vars {n} --width {k} against 0x{k:02x}{4 + k:02x}")
    # One literal per clause is the engine's 0x010N, and five variables are
    # its 0x0K0(4+K): byte for byte the same answers, layers and counts.
    rng = random.Random(3)
    for n, kcnf in [(n, 0x0100 | n) for n in range(1, 5)] + [(5, k << 8 | (4 + k)) for k in range(1, 6)]:
        if five_vars and n == 5 and kcnf not in (0x0105, 0x0206):
            continue  # the sparse ones: no more than 100 MiB of the array
        k = 1 if n < 5 else kcnf >> 8
        at_most = ["--vars", str(n), "--width", str(k)]
        dom = (1 << (1 << n)) - 1
        tts = "".join(f"{rng.getrandbits(32) & rng.getrandbits(32) & dom}\n" for _ in range(200)).encode()
        a, b = run(program, *at_most, stdin=tts), run(program, f"0x{kcnf:04x}", stdin=tts)
        out.check(a.stdout == b.stdout and a.returncode == 0, f"{' '.join(at_most)} answers as 0x{kcnf:04x}")
        if n < 5 or five_vars:
            out.check(counts(program, *at_most) == counts(program, f"0x{kcnf:04x}"),
                      f"{' '.join(at_most)} counts as 0x{kcnf:04x}")
            a = run(program, *at_most, "--layer", "2")
            b = run(program, f"0x{kcnf:04x}", "--layer", "2")
            out.check(a.stdout == b.stdout and a.returncode == 0, f"{' '.join(at_most)} layer 2")
    # Shorter clauses only add: no function needs more clauses of at most
    # K literals than of exactly K.
    for n in range(2, 5):
        for k in range(2, n + 1):
            tts = "".join(f"{t}\n" for t in range(1 << (1 << n))).encode()
            a = rows(run(program, "--vars", str(n), "--width", str(k), stdin=tts).stdout)
            b = rows(run(program, f"0x{k:02x}{n:02x}", stdin=tts).stdout)
            out.check(all(int(x[1]) <= int(y[1]) for x, y in zip(a, b) if y[1] != "none") and
                      all(x[1] != "none" for x, y in zip(a, b) if y[1] != "none"),
                      f"--vars {n} --width {k} against 0x{k:02x}{n:02x}")


def orbit(tt, n):
    """Every image of tt under permuting and negating n variables, row by row."""
    images = set()
    for perm in itertools.permutations(range(n)):
        for neg in range(1 << n):
            image = 0
            for r in range(1 << n):
                src = sum(((r >> j) & 1) << perm[j] for j in range(n)) ^ neg
                image |= ((tt >> src) & 1) << r
            images.add(image)
    return images


def group_class_members(program, out):
    """--class against orbits found row by row; --classes --list against
    --classes, --class and the formulas."""
    rng = random.Random(17)
    for qset in (Set(0x0102), Set(0x0203), Set(0x0404), Set(vars=4, width=2), Set(0x0205)):
        asked = [qset.domain, 0, 1] + [rng.getrandbits(32) & qset.domain for _ in range(40 if qset.vars < 5 else 6)]
        res = run(program, *qset.args, "--class", hex(asked[0]), *[hex(t) for t in asked[1:]])
        got = rows(res.stdout, "truth_table,representative,orbit_size")
        want = [[qset.hex(t), qset.hex(min(o)), str(len(o))] for t in asked for o in [orbit(t, qset.vars)]]
        out.check(res.returncode == 0 and got == want, f"{qset.name} --class", (got[:3], want[:3]))
    for qset in (Set(0x0203), Set(0x0304), Set(vars=4, width=3), Set(vars=3, width=2)):
        table, _ = counts(program, *qset.args)
        res = run(program, *qset.args, "--classes", "--list")
        listed = rows(res.stdout, "representative,clauses,orbit_size")
        by_layer = {}
        for rep, clauses, size in listed:
            by_layer.setdefault(int(clauses), []).append((int(rep, 16), int(size)))
        out.check(res.returncode == 0 and sorted(by_layer) == sorted(table) and
                  all(len(by_layer[c]) == table[c][1] and sum(z for _, z in by_layer[c]) == table[c][0] and
                      [r for r, _ in by_layer[c]] == sorted(r for r, _ in by_layer[c]) for c in table) and
                  [int(c) for _, c, _ in listed] == sorted(int(c) for _, c, _ in listed),
                  f"{qset.name} --classes --list against --classes")
        reps = [r for r, _, _ in listed]
        cls = rows(run(program, *qset.args, "--class", *reps).stdout, "truth_table,representative,orbit_size")
        ans = rows(run(program, *qset.args, *reps).stdout)
        out.check([[r, r, z] for r, _, z in listed] == cls and [c for _, c, _ in listed] == [a[1] for a in ans],
                  f"{qset.name} listed classes against --class and the formulas")
    one = run(program, "0x0404", "--classes", "--list", "--threads", "1")
    four = run(program, "0x0404", "--classes", "--list", "--threads", "4")
    out.check(one.stdout == four.stdout and len(one.stdout.splitlines()) == 403, "0x0404 list on 1 and 4 threads")


# args, standard input, exit code, the truth tables still answered (None:
# nothing at all on standard output, not even the header), words the
# message must hold. Code 1 is bad input, 2 a command line that is no call.
ERRORS = [
    (["0x0204", "12x", "0xFFFF"], b"", 1, ["0xffff"], ["'12x' is no truth table"]),
    (["0x0204", "0x10000", "1"], b"", 1, ["0x0001"], ["'0x10000' has bits beyond the 4 variables"]),
    (["0x0203", "0x100"], b"", 1, [], ["beyond the 3 variables of 0x0203", "0xff"]),
    (["0x0204"], b"0xFFFF\nhello\n0x1FFFF\n7\n", 1, ["0xffff", "0x0007"],
     ["standard input line 2: 'hello'", "standard input line 3: '0x1FFFF' has bits beyond"]),
    (["0x0204", "4294967296"], b"", 1, [], ["'4294967296' is no truth table"]),
    (["0x0204", "0x"], b"", 1, [], ["'0x' is no truth table"]),
    (["--vars", "2", "--width", "2", "0x10", "0x3"], b"", 1, ["0x3"],
     ["'0x10' has bits beyond the 2 variables of --vars 2 --width 2: the largest truth table is 0xf"]),
    (["0x0606", "1"], None, 1, None, ["clause set '0x0606' is not supported"]),
    (["0", "1"], None, 1, None, ["clause set '0' is not supported"]),
    (["kcnf", "1"], None, 1, None, ["'kcnf' is no clause set"]),
    # A refused layer writes no header.
    (["0x0204", "--layer", "x"], b"", 1, None, ["'x' is no layer: not a number"]),
    (["0x0204", "--layer", "17"], b"", 1, None,
     ["layer '17' is out of range: the layers of 0x0204 are 0 to 6"]),
    (["0x0204", "--layer", "-1"], b"", 1, None,
     ["layer '-1' is out of range: the layers of 0x0204 are 0 to 6"]),
    (["0x0204", "--layer", "99999999999"], b"", 1, None, ["layer '99999999999' is out of range"]),
    (["--vars", "4", "--width", "2", "--layer", "7"], b"", 1, None,
     ["layer '7' is out of range: the layers of --vars 4 --width 2 are 0 to 6"]),
    (["0x0204", "--class", "0x10000", "0x8000"], b"", 1, ["0x8000"], ["'0x10000' has bits beyond"]),
    # The command line: refused before any output.
    (["0x0204", "--frobnicate", "0xFFFF"], b"", 2, None, ["'--frobnicate' is no option"]),
    (["0x0204", "--lyer", "3"], b"", 2, None, ["'--lyer' is no option; --help lists them"]),
    (["0x0204", "-1"], b"", 2, None, ["'-1' is no option"]),
    (["0x0204", "--formulas", "3"], b"", 2, None, ["--formulas goes with --layer"]),
    (["0x0204", "--list", "3"], b"", 2, None, ["--list goes with --classes"]),
    (["0x0204", "--threads", "0", "3"], b"", 2, None, ["--threads '0' is no thread count: 1 to 1024"]),
    (["0x0204", "--threads", "1025", "3"], b"", 2, None, ["--threads '1025' is no thread count"]),
    ([], None, 2, None, ["no clause set given", "usage:"]),
    (["0x0204", "--layer"], b"", 2, None, ["'--layer' needs a number"]),
    (["0x0204", "--class"], b"", 2, None, ["'--class' needs a number"]),
    (["0x0204", "--layer", "2", "0xFFFF"], b"", 2, None, ["'0xFFFF' is not taken"]),
    (["0x0204", "--classes", "0xFFFF"], b"", 2, None, ["'0xFFFF' is not taken"]),
    (["0x0204", "--layer", "2", "--classes"], None, 2, None, ["give one"]),
    (["0x0204", "--class", "3", "--classes"], None, 2, None, ["give one"]),
    (["--vars", "4", "0xFFFF"], b"", 2, None, ["--vars and --width go together"]),
    (["--width", "2", "--classes"], b"", 2, None, ["--vars and --width go together"]),
    (["--vars", "6", "--width", "2"], b"", 2, None, ["--vars '6' is no number of variables: 1 to 5"]),
    (["--vars", "0", "--width", "1"], b"", 2, None, ["--vars '0' is no number of variables"]),
    (["--vars", "3", "--width", "4", "0xFF"], b"", 2, None, ["--width 4 is more than --vars 3"]),
    (["--vars", "3", "--width", "x"], b"", 2, None, ["--width 'x' is no clause width"]),
]


def group_errors(program, out):
    for args, stdin, code, answered, words in ERRORS:
        name = " ".join(args) or "no arguments"
        res = run(program, *args, stdin=stdin or b"")
        err = res.stderr.decode()
        ok = (res.returncode == code and all(w in err for w in words) and err.startswith("morvel-query: ")
              and "Error morvel" not in err)
        if answered is None:
            ok = ok and res.stdout == b""
        else:
            lines = res.stdout.decode().splitlines()
            header = "truth_table,representative,orbit_size" if "--class" in args else HEADER
            ok = ok and lines[:1] == [header] and [line.split(",")[0] for line in lines[1:]] == answered
        out.check(ok, name, f"exit {res.returncode}, stderr {err!r}, stdout {res.stdout[:200]!r}")


def group_cli(program, out):
    for args in (["--help"], ["-h"], ["0x0204", "--lyer", "--help"]):
        res = run(program, *args)
        text = res.stdout.decode()
        out.check(res.returncode == 0 and not res.stderr and all(w in text for w in (
            "usage: morvel-query KCNF", "--layer S", "--classes [--list]", "--class TT", "--vars N --width K",
            "exactly k literals", "0x0204: every clause has two", "0x0K06 to 0x0K09", "turns a CNF into a DNF",
            "Exit codes: 0 success, 1 bad input or a failed write, 2 a wrong command line")),
            " ".join(args), text)
    with open("/dev/full", "wb") as full:
        for args in (["0x0204", "0xFFFF"], ["0x0304", "--layer", "6"], ["0x0204", "--classes"],
                     ["0x0404", "--classes", "--list"], ["0x0404", "--class", "3"],
                     ["--vars", "4", "--width", "2", "--layer", "3"], ["--help"]):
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


def limited(kib):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
    return apply


def group_memory(program, out):
    """Under an address-space limit: the threads that fit, the array that
    cannot be had named, and memory running out anywhere a message and
    exit code 1, never an abort. Skipped (77) where the sanitizers refuse
    to run under a limit."""
    probe = subprocess.run([program, "0x0204", "1"], capture_output=True, preexec_fn=limited(256 << 10))
    if b"Sanitizer" in probe.stderr:
        print("SKIP query memory: the sanitizers cannot run under an address-space limit")
        return 77
    tts = [str(t) for t in range(0, 1 << 32, 0x1234567)]
    calls = [["0x0405", *tts], ["0x0304", "--layer", "5", "--formulas"], ["0x0404", "--classes", "--list"],
             ["--vars", "4", "--width", "3", "--classes"]]
    # LLVM's OpenMP runtime (clang builds) takes more room per thread than
    # the count of threads that fit measures, and ends the process when it
    # cannot start one: those builds are held to the rest.
    ldd = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    libomp = "libomp" in ldd
    if libomp:
        print("NOTE query memory: LLVM's OpenMP runtime, the threads that fit are not checked")
        calls = []
    for args in calls:
        want = run(program, *args, "--threads", "1")
        got = subprocess.run([program, *args, "--threads", "1024"], capture_output=True,
                             preexec_fn=limited(64 << 10))
        out.check(got.returncode == 0 and got.stdout == want.stdout and got.stderr == b"",
                  "1024 threads asked for in 64 MiB: " + " ".join(args[:4]), got.stderr[-300:])
    res = subprocess.run([program, "0x0205", "--layer", "3"], capture_output=True, preexec_fn=limited(256 << 10))
    out.check(res.returncode == 1 and res.stdout == b"" and res.stderr.startswith(
        b"morvel-query: Insufficient memory to allocate truthtables of 1073741824 bytes"),
        "no room for the array", res.stderr)
    # From where the program's libraries no longer load up to where every
    # call has room: each limit gives the full answer or a message.
    calls = [["0x0205", "0", "1", "2"], ["0x0304", "--layer", "5"], ["0x0304", "--layer", "5", "--formulas"],
             ["0x0304", "--classes", "--list"], ["0x0304", "--class", "0x1234"], ["0x0205", "--layer", "3"]]
    full = {tuple(a): run(program, *a).stdout for a in calls}
    messages = 0
    runtime_ends = []
    started = False
    for kib in range(2048, 12288, 256):
        # Below what the loader and the libraries' start-up take, before
        # any code of ours runs, not even --help works; at the first limit
        # where it does, the start-up may still have gone without its
        # spare memory (the C++ runtime's reserve for exceptions).
        if subprocess.run([program, "--help"], capture_output=True, preexec_fn=limited(kib)).returncode != 0:
            continue
        if not started:
            started = True
            continue
        for args in calls:
            res = subprocess.run([program, *args, "--threads", "64"], stdin=subprocess.DEVNULL, capture_output=True,
                                 preexec_fn=limited(kib))
            err = res.stderr.decode(errors="replace")
            ok = (res.returncode == 0 and res.stdout == full[tuple(args)] and err == "") or (
                res.returncode == 1 and err.startswith("morvel-query: ") and err.count("\n") == 1 and
                full[tuple(args)].startswith(res.stdout))
            messages += res.returncode == 1
            # LLVM's runtime also ends the process when it finds no heap
            # left for its own start-up, which no caller can answer: at a
            # limit in a window narrower than these steps, wherever our
            # own use of memory puts that edge.
            if not ok and libomp and res.returncode == -6 and err == "OMP: Error #101: Out of heap memory.\n":
                runtime_ends.append(f"{kib} KiB: {' '.join(args)}")
                continue
            out.check(ok, f"{kib} KiB: {' '.join(args)}", f"exit {res.returncode}, {err[-300:]!r}")
    out.check(messages > 0, "some limit runs out of memory")
    if runtime_ends:
        print("NOTE query memory: LLVM's OpenMP runtime ended these for want of heap:", "; ".join(runtime_ends))
    return None


GROUPS = {"answers": group_answers, "layers": group_layers, "classes": group_classes, "sets": group_sets, "members": group_class_members,
          "memory": group_memory,
          "sets5": lambda program, out: group_sets(program, out, five_vars=True),
          "errors": group_errors, "cli": group_cli}


def main():
    program, group = sys.argv[1], sys.argv[2]
    out = Failures()
    if GROUPS[group](program, out) == 77:
        return 77
    print(f"query {group}: {out.passed} passed, {out.failed} failed")
    return 1 if out.failed else 0


if __name__ == "__main__":
    sys.exit(main())

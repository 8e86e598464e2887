#!/usr/bin/python3
"""Tests of morvel-min as a program, its answers read back here:

    test_program.py MORVEL_MIN GROUP

formulas: random functions with don't-cares, widths and --dnf; the DIMACS,
          text and csv answers each evaluated on every row by the readers
          below, their counts recounted, a `none` proved by a search for
          the row no short clause covers.
pla:      random PLA files of every type and don't-care form, read by a
          model of the format written here: every output gives the same
          answer as its table through --tt and --dc, on every thread or
          on one; an output on and off on one row is named and
          left out, the others answered.
terminal: a progress line on standard error when it is a terminal, cleared
          at the end; the answers the same bytes as without one; with both
          streams on one terminal the screen shows exactly the answers.
signals:  SIGINT and SIGTERM while the search is inside CBC: within
          seconds its best formula is written, marked feasible with its
          bound, exit 130 and 143.
limit:    --time-limit on a long search: a feasible answer with its bound
          in the text and csv forms, read back, given not before the limit.
full:     a failed write (/dev/full) is named, exit 1, in every format.
covers:   the S-box covers kept in doc/min/ (morvel-min's program is not
          run): each is the characteristic function of its S-box, read back
          cube by cube, and its counts, bound and status are the README's.
"""
import os
import pty
import random
import re
import select
import signal
import subprocess
import sys
import time
from itertools import combinations
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from checks import Failures  # noqa: E402
from terminal import screen as terminal_screen  # noqa: E402

SECONDS = re.compile(rb"\b\d+\.\d{3}\b")
SBOXES = Path(__file__).resolve().parents[3] / "shared" / "data" / "sboxes.txt"


def run(program, *args, stdin=None, stdout=subprocess.PIPE):
    return subprocess.run([program, *args], input=stdin, stdout=stdout, stderr=subprocess.PIPE, timeout=240,
                          stdin=None if stdin is not None else subprocess.DEVNULL)


def to_hex(bits, n):
    """A table of 2^n rows (a list of 0/1) in the program's hex."""
    value = sum(b << r for r, b in enumerate(bits))
    digits = max(1, (1 << n) // 4)
    return f"{value:0{digits}x}"


# ---------------------------------------------------------------------
# The readers of the answers.

def value_of(formula, dnf, r):
    """A CNF (or DNF) as lists of signed variable numbers, on row r."""
    lit = lambda v: ((r >> (abs(v) - 1)) & 1) == (v > 0)  # noqa: E731
    if dnf:
        return any(all(lit(v) for v in term) for term in formula)
    return all(any(lit(v) for v in clause) for clause in formula)


def read_dimacs(text):
    """The blocks of a DIMACS answer: comments as a dict, the formula."""
    blocks = []
    for line in text.splitlines():
        if line.startswith("c function "):
            blocks.append({"comments": {}, "formula": None, "header": None})
        block = blocks[-1]
        if line.startswith("c "):
            key, _, value = line[2:].partition(" ")
            block["comments"][key] = value
        elif line.startswith("p "):
            block["header"] = line.split()
            block["formula"] = []
        else:
            words = [int(w) for w in line.split()]
            assert words and words[-1] == 0 and 0 not in words[:-1], line
            block["formula"].append(words[:-1])
    return blocks


def read_text_formula(text, dnf):
    """morvel-query's formula text back into lists of literals."""
    if text in ("true", "false"):
        return [[]] if (text == "false") != dnf else []
    within, between = (" & ", " | ") if dnf else (" | ", " & ")
    formula = []
    for part in text.split(between):
        m = re.fullmatch(r"\((.*)\)", part)
        assert m, part
        clause = []
        for lit in m.group(1).split(within):
            lm = re.fullmatch(r"(~?)x(\d+)", lit)
            assert lm, lit
            clause.append(-(int(lm.group(2)) + 1) if lm.group(1) else int(lm.group(2)) + 1)
        formula.append(clause)
    return formula


def gives(formula, dnf, n, on, dc):
    return all(value_of(formula, dnf, r) == bool(on[r]) for r in range(1 << n) if not dc[r])


def none_is_right(n, on, dc, width, dnf):
    """Some row the formula must make false (true, for a DNF) lies in no
    cube of width literals free of rows it must make true."""
    must_false = [r for r in range(1 << n) if not dc[r] and bool(on[r]) == dnf]
    must_true = [r for r in range(1 << n) if not dc[r] and bool(on[r]) != dnf]
    k = min(width, n)
    for r in must_false:
        covered = False
        for vars_ in combinations(range(n), k):
            mask = sum(1 << v for v in vars_)
            if all((t & mask) != (r & mask) for t in must_true):
                covered = True
                break
        if not covered:
            return True
    return False


# ---------------------------------------------------------------------
# Groups.

def check_formulas(out, program):
    rng = random.Random(22)
    for case in range(70):
        n = rng.randint(1, 6)
        rows = 1 << n
        density = rng.choice([0.1, 0.5, 0.9])
        on = [int(rng.random() < density) for _ in range(rows)]
        dc = [int(rng.random() < 0.2) for _ in range(rows)] if case % 2 else [0] * rows
        on = [o & (1 - d) for o, d in zip(on, dc)]
        width = rng.choice([None, 1, 2, 3, n])
        dnf = case % 3 == 0
        args = ["--vars", str(n), "--tt", to_hex(on, n)]
        if any(dc) or case % 4 == 1:
            args += ["--dc", to_hex(dc, n)]
        if width:
            args += ["--width", str(width)]
        if dnf:
            args += ["--dnf"]
        name = " ".join(args)
        answers = {}
        for fmt in ("dimacs", "text", "csv"):
            r = run(program, *args, "--format", fmt)
            out.check(r.returncode == 0 and r.stderr == b"", name, f"{fmt}: exit {r.returncode} {r.stderr!r}")
            answers[fmt] = r.stdout.decode()
        (block,) = read_dimacs(answers["dimacs"])
        c = block["comments"]
        parts = "terms" if dnf else "clauses"
        out.check(c["vars"] == str(n) and c["width"] == (str(width) if width else "any"), name, str(c))
        text_line = answers["text"].rstrip("\n")
        csv_rows = answers["csv"].splitlines()
        out.check(csv_rows[0] == "name,vars,width,status,clauses,literals,lower_bound,seconds,formula", name,
                  csv_rows[0])
        fields = csv_rows[1].split(",")
        if c["status"] == "none":
            out.check(width is not None and none_is_right(n, on, dc, width, dnf), name, "none, but one exists")
            out.check(block["formula"] is None and text_line == "tt: none", name, answers["text"])
            out.check(fields[3:7] == ["none", "", "", ""] and fields[8] == "", name, csv_rows[1])
            continue
        formula = block["formula"]
        out.check(c["status"] == "optimal" and c["lower_bound"] == c[parts], name, str(c))
        out.check(block["header"] == ["p", "dnf" if dnf else "cnf", str(n), str(len(formula))], name,
                  str(block["header"]))
        out.check(int(c[parts]) == len(formula) and int(c["literals"]) == sum(map(len, formula)), name, str(c))
        out.check(all(len(cl) <= (width or n) for cl in formula), name, f"a clause wider than {width}")
        out.check(all(len({abs(v) for v in cl}) == len(cl) for cl in formula), name, "a variable twice")
        out.check(gives(formula, dnf, n, on, dc), name, f"the DIMACS formula {formula} is not the function")
        m = re.fullmatch(r"tt: (.*)", text_line)
        text_formula = read_text_formula(m.group(1), dnf) if m else None
        out.check(text_formula is not None and sorted(map(sorted, text_formula)) == sorted(map(sorted, formula)),
                  name, f"text {answers['text']!r} is not the DIMACS formula")
        out.check(fields[:7] == ["tt", str(n), str(width or ""), "optimal", c[parts], c["literals"],
                                 c["lower_bound"]], name, csv_rows[1])
        csv_formula = read_text_formula(fields[8], dnf)
        out.check(gives(csv_formula, dnf, n, on, dc), name, f"the csv formula {fields[8]} is not the function")


PLA_TYPES = {"f": "1~0", "fd": "1~0-", "fr": "1~0", "fdr": "1~0-"}


def pla_model(n, m, kind, cubes):
    """What the format says each output is: (on, dc) lists, or None for
    an output that is on and off on one row."""
    result = []
    for j in range(m):
        on, off, dc = set(), set(), set()
        bad = False
        for ins, outs in cubes:
            rows = {r for r in range(1 << n)
                    if all(ch == "-" or ((r >> i) & 1) == int(ch) for i, ch in enumerate(ins))}
            ch = outs[j]
            if ch == "1":
                bad |= bool(rows & off)
                on |= rows
            elif ch == "0" and kind in ("fr", "fdr"):
                bad |= bool(rows & on)
                off |= rows
            elif ch == "-":
                dc |= rows
        if bad:
            result.append(None)
            continue
        if kind in ("fr", "fdr"):
            dc |= set(range(1 << n)) - on - off
        result.append(([int(r in on and r not in dc) for r in range(1 << n)],
                       [int(r in dc) for r in range(1 << n)]))
    return result


def check_pla(out, program, tmp):
    rng = random.Random(7)
    for case in range(40):
        n, m = rng.randint(1, 5), rng.randint(1, 3)
        kind = rng.choice(["f", "fd", "fr", "fdr", None])
        chars = PLA_TYPES[kind or "fd"]
        cubes = []
        for _ in range(rng.randint(0, 6)):
            ins = "".join(rng.choice("01--") for _ in range(n))
            cubes.append((ins, "".join(rng.choice(chars) for _ in range(m))))
        names = [f"y{j}" for j in range(m)] if case % 2 else [f"f{j}" for j in range(m)]
        lines = [f"# case {case}", f".i {n}", f".o {m}"]
        if case % 2:
            lines.append(".ob " + " ".join(names))
        if case % 3 == 0:
            lines.append(".ilb " + " ".join(f"in{i}" for i in range(n)))
        if kind:
            lines.append(f".type {kind}")
        if case % 4 == 0:
            lines.append(f".p {len(cubes)}")
        lines += [f"{ins} {outs}" if case % 5 else ins + outs for ins, outs in cubes]
        if case % 3:
            lines.append(".e")
        path = tmp / f"case{case}.pla"
        path.write_text("\n".join(lines) + "\n")
        name = f"pla case {case} ({kind}, {n} in, {m} out)"
        model = pla_model(n, m, kind or "fd", cubes)
        got = run(program, "--pla", str(path), "--format", "csv", "--width", str(n))
        rows = got.stdout.decode().splitlines()[1:]
        want_rows = []
        for j, expect in enumerate(model):
            if expect is None:
                continue
            on, dc = expect
            r = run(program, "--vars", str(n), "--tt", to_hex(on, n), "--dc", to_hex(dc, n), "--format", "csv",
                    "--width", str(n))
            want_rows.append(names[j] + r.stdout.decode().splitlines()[1][2:])
        strip = lambda row: SECONDS.sub(b"T", row.encode())  # noqa: E731
        out.check(list(map(strip, rows)) == list(map(strip, want_rows)), name,
                  f"\n{path.read_text()}got  {rows}\nwant {want_rows}")
        # One thread for the search: the same answers.
        single = run(program, "--pla", str(path), "--format", "csv", "--width", str(n), "--threads", "1")
        out.check(SECONDS.sub(b"T", single.stdout) == SECONDS.sub(b"T", got.stdout) and single.stderr == got.stderr,
                  name, "one thread answers otherwise")
        dropped = [names[j] for j, e in enumerate(model) if e is None]
        out.check(got.returncode == (1 if dropped else 0), name, f"exit {got.returncode}: {got.stderr!r}")
        for d in dropped:
            out.check(f"'{d}'".encode() in got.stderr and re.search(rb"is (on|off) here", got.stderr)
                      and f"{path}:".encode() in got.stderr, name, got.stderr.decode())


def read_all(master, proc, limit=120):
    data = b""
    end = time.time() + limit
    while time.time() < end:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        elif proc.poll() is not None:
            break
    return data


def screen(data):
    """The lines a terminal shows after data, the unfinished last one too."""
    lines, last = terminal_screen(data)
    return lines + [last] if last else lines


def on_terminal(program, args, shared):
    master, slave = pty.openpty()
    proc = subprocess.Popen([program, *args], stdin=subprocess.DEVNULL,
                            stdout=slave if shared else subprocess.PIPE, stderr=slave)
    os.close(slave)
    if shared:
        seen = read_all(master, proc)
        piped = b""
    else:
        piped = proc.stdout.read()
        seen = read_all(master, proc)
    proc.wait(timeout=120)
    os.close(master)
    return proc.returncode, piped, seen


def check_terminal(out, program, tmp):
    pla = tmp / "three.pla"
    pla.write_text(".i 4\n.o 3\n.ob a b c\n11-- 100\n--11 010\n1--1 001\n0000 111\n")
    args = ["--pla", str(pla), "--format", "text"]
    plain = run(program, *args)
    code, piped, seen = on_terminal(program, args, shared=False)
    out.check(code == 0 and piped == plain.stdout, "terminal: stderr", f"exit {code}, {piped!r} vs {plain.stdout!r}")
    shown = seen.decode(errors="replace")
    for done in range(3):
        out.check(f"morvel-min: {done} of 3 done, {'abc'[done]}" in shown, "terminal: progress", shown)
    out.check(seen.endswith(b"\r\x1b[K") and screen(seen) in ([], [b""]), "terminal: cleared at the end",
              repr(seen[-60:]))
    code, _, seen = on_terminal(program, args, shared=True)
    want = [line.encode() for line in plain.stdout.decode().splitlines()]
    got = [line for line in screen(seen.replace(b"\r\n", b"\n")) if line]
    out.check(code == 0 and got == want, "terminal: one terminal for both", f"{got} vs {want}")
    # No progress line where standard error is no terminal.
    out.check(plain.stderr == b"", "terminal: none on a pipe", repr(plain.stderr))


def long_search():
    for line in SBOXES.read_text().splitlines():
        if line.startswith("des-s1 "):
            return ["--sbox", line.split()[3], "--out-bits", "4"]
    raise SystemExit("no des-s1 in " + str(SBOXES))


def check_signals(out, program):
    # A signal the moment the progress line says the search went into CBC,
    # one a fifth of a second later (inside its first relaxation, some
    # half a second here, where Clp once took SIGINT for itself and the
    # search went on for minutes), and one deep in its tree.
    for sig, code, settle in ((signal.SIGTERM, 143, 0.0), (signal.SIGINT, 130, 0.2), (signal.SIGINT, 130, 1.5)):
        name = f"signals: {sig.name} {settle} s into CBC"
        master, slave = pty.openpty()
        proc = subprocess.Popen([program, *long_search(), "--threads", "2"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        seen, end = b"", time.time() + 120
        while time.time() < end and b", in CBC, " not in seen and proc.poll() is None:
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    seen += os.read(master, 4096)
                except OSError:
                    break
        time.sleep(settle)
        while select.select([master], [], [], 0)[0]:
            seen += os.read(master, 4096)
        # Still inside: the line last drawn names CBC.
        out.check(b", in CBC, " in (screen(seen) or [b""])[-1] and proc.poll() is None, name, repr(seen[-120:]))
        sent = time.monotonic()
        proc.send_signal(sig)
        try:
            answer = proc.communicate(timeout=60)[0].decode()
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            os.close(master)
            out.check(False, name, "still searching a minute after the signal")
            continue
        took = time.monotonic() - sent
        seen += read_all(master, proc, limit=2)
        os.close(master)
        # A bound on responsiveness, not a measure: well under 0.1 s idle.
        out.check(took < 5.0, name, f"stopped {took:.1f} s after the signal")
        # What the terminal showed last says why, when the exit code is off.
        out.check(proc.returncode == code, name,
                  f"exit {proc.returncode}, want {code}; the terminal ended: {screen(seen)[-8:]!r}")
        blocks = read_dimacs(answer)
        out.check(len(blocks) == 1, name, answer)
        if len(blocks) != 1:
            continue
        c, formula = blocks[0]["comments"], blocks[0]["formula"]
        out.check(c.get("status") == "feasible" and int(c["lower_bound"]) <= int(c["clauses"]), name, str(c))
        on = des_s1()
        out.check(formula is not None and gives(formula, False, 10, on, [0] * 1024), name,
                  "the formula written is not the S-box's function")


def des_s1():
    """The rows on which the characteristic function of DES S1 is true."""
    table = long_search()[1]
    on = [0] * 1024
    for x in range(64):
        on[x | int(table[x], 16) << 6] = 1
    return on


def check_limit(out, program):
    on = des_s1()
    args = [*long_search(), "--time-limit", "1", "--threads", "2"]
    text = run(program, *args, "--format", "text")
    m = re.fullmatch(r"sbox \(feasible, at least (\d+) clauses\): (.*)\n", text.stdout.decode())
    out.check(text.returncode == 0 and m is not None, "limit: text", text.stdout[:200])
    if m:
        formula = read_text_formula(m.group(2), False)
        out.check(int(m.group(1)) <= len(formula) and gives(formula, False, 10, on, [0] * 1024), "limit: text",
                  "the formula is not the S-box's function or beats its bound")
    # Long enough for CBC's tree, where its threads count double.
    csv = run(program, *long_search(), "--time-limit", "3", "--threads", "2", "--format", "csv")
    fields = csv.stdout.decode().splitlines()[1].split(",")
    out.check(csv.returncode == 0 and fields[3] == "feasible" and int(fields[6]) <= int(fields[4]), "limit: csv",
              str(fields[:8]))
    # The limit is time on the clock: CBC counting its threads' processor
    # time ended this search after 1.9 s.
    out.check(float(fields[7]) >= 3.0, "limit: not before the limit", f"stopped after {fields[7]} s")
    formula = read_text_formula(fields[8], False)
    out.check(len(formula) == int(fields[4]) and sum(map(len, formula)) == int(fields[5])
              and gives(formula, False, 10, on, [0] * 1024), "limit: csv", "counts or formula wrong")


def check_full(out, program):
    for fmt in ("dimacs", "text", "csv"):
        with open("/dev/full", "wb") as full:
            r = run(program, "--vars", "3", "--tt", "e8", "--format", fmt, stdout=full)
        out.check(r.returncode == 1 and r.stderr == b"morvel-min: cannot write the output: No space left on device\n",
                  f"full: {fmt}", f"exit {r.returncode}, {r.stderr!r}")
    with open("/dev/full", "wb") as full:
        r = run(program, "--help", stdout=full)
    out.check(r.returncode == 1 and r.stderr == b"morvel-min: cannot write the output: No space left on device\n",
              "full: --help", f"exit {r.returncode}, {r.stderr!r}")


def sbox_tables():
    """name -> (input bits, output bits, [S(x)]) from the shared tables."""
    tables = {}
    for line in SBOXES.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        name, m, p, hexes = line.split()
        m, p = int(m), int(p)
        digits = (p + 3) // 4
        tables[name] = (m, p, [int(hexes[i:i + digits], 16) for i in range(0, len(hexes), digits)])
    return tables


def check_covers(out):
    root = Path(__file__).resolve().parents[2]
    readme = {}
    for line in (root / "README.md").read_text().splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) >= 6 and cells[1].isdigit() and cells[2].isdigit():
            readme[cells[0]] = cells
    tables = sbox_tables()
    files = sorted((root / "doc" / "min").glob("*.cnf"))
    out.check(len(files) == 9, "covers", f"{len(files)} files in doc/min")
    for path in files:
        name = path.stem
        m, p, table = tables[name]
        n = m + p
        lines = path.read_text().splitlines()
        head = re.fullmatch(rf"c {name} characteristic function, (optimal|feasible), lower bound (\d+)", lines[0])
        header = lines[1].split()
        clauses = [[int(w) for w in line.split()][:-1] for line in lines[2:]]
        out.check(head is not None and header == ["p", "cnf", str(n), str(len(clauses))]
                  and all(line.split()[-1] == "0" for line in lines[2:]), name, lines[0] + " / " + lines[1])
        # The rows each clause is false on form a cube: the CNF is false
        # exactly on their union, which must be every row off the graph.
        false = bytearray(1 << n)
        for clause in clauses:
            fixed = sum(1 << (abs(v) - 1) for v in clause)
            value = sum(1 << (abs(v) - 1) for v in clause if v < 0)
            free = [j for j in range(n) if not fixed >> j & 1]
            for k in range(1 << len(free)):
                false[value | sum(1 << free[i] for i in range(len(free)) if k >> i & 1)] = 1
        on = set(x | table[x] << m for x in range(1 << m))
        out.check(all(false[r] != (r in on) for r in range(1 << n)), name, "not the S-box's characteristic function")
        row = readme.get(name)
        literals = sum(map(len, clauses))
        out.check(row is not None and head is not None
                  and row[1:6] == [str(n), str(len(clauses)), str(literals), head.group(2), head.group(1)],
                  name, f"README row {row} against {len(clauses)} clauses, {literals} literals, {lines[0]}")


def main():
    program, group = sys.argv[1], sys.argv[2]
    out = Failures()
    tmp = Path(os.environ.get("TMPDIR", "/tmp")) / f"morvel-min-test-{os.getpid()}"
    tmp.mkdir(parents=True, exist_ok=True)
    try:
        if group == "formulas":
            check_formulas(out, program)
        elif group == "pla":
            check_pla(out, program, tmp)
        elif group == "terminal":
            check_terminal(out, program, tmp)
        elif group == "signals":
            check_signals(out, program)
        elif group == "limit":
            check_limit(out, program)
        elif group == "full":
            check_full(out, program)
        elif group == "covers":
            check_covers(out)
        else:
            raise SystemExit(f"no group {group}")
    finally:
        for p in tmp.iterdir():
            p.unlink()
        tmp.rmdir()
    print(f"{group}: {out.passed} passed, {out.failed} failed")
    return 1 if out.failed or not out.passed else 0


if __name__ == "__main__":
    sys.exit(main())

"""The Python module against the programs: the same answers as morvel-query
and morvel on the same inputs, numpy arrays of the right type and length,
every error as a Python exception, and Ctrl-C during a long call.

CTest runs it with PYTHONPATH at the built module and MORVEL, MORVEL_QUERY
and MORVEL_TIDY naming the programs."""

import itertools
import os
import random
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import morvel

MORVEL = os.environ.get("MORVEL", "build/morvel")
QUERY = os.environ.get("MORVEL_QUERY", "build/morvel-query")
TIDY = os.environ.get("MORVEL_TIDY", "build/morvel-tidy")
MIN = os.environ.get("MORVEL_MIN", "build/morvel-min")


def program(*argv, stdin=None):
    done = subprocess.run(argv, input=stdin, capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    return done.stdout


def query_rows(*argv):
    """morvel-query's rows after the header, split in their three columns."""
    lines = program(QUERY, *argv).splitlines()
    assert lines[0] == "truth_table,clauses,formula"
    return [line.split(",", 2) for line in lines[1:]]


def literals_of(text):
    """'(x0 | ~x1) & (x2)' as signed variable numbers, [[1, -2], [3]]."""
    if text in ("", "true"):
        return []
    return [[-(int(lit[2:]) + 1) if lit.startswith("~") else int(lit[1:]) + 1
             for lit in clause.strip("()").split(" | ")]
            for clause in text.split(" & ")]


def set_args(kcnf):
    """morvel-query's words for a clause set: a kcnf, or (vars, width)."""
    if isinstance(kcnf, tuple):
        return ["--vars", str(kcnf[0]), "--width", str(kcnf[1])]
    return [hex(kcnf)]


def vars_of(kcnf):
    return kcnf[0] if isinstance(kcnf, tuple) else min(kcnf & 0xFF, 5)


def domain_of(vars_):
    return (1 << (1 << vars_)) - 1


def formula_table(formula, vars_):
    """The truth table of a CNF given as signed variable numbers."""
    table = 0
    for row in range(1 << vars_):
        if all(any((row >> (abs(l) - 1) & 1) == (l > 0) for l in clause) for clause in formula):
            table |= 1 << row
    return table


# ---------------------------------------------------------------------
# Formulas.

@pytest.mark.parametrize("kcnf,tables", [
    (0x0204, [0xFFFF, 0xAAAA, 0x1234, 0x0000, 0x8000, 0x7FFF, 0x0F0F]),
    (0x0303, list(range(256))),
    (0x0206, [0xFFFFFFFF, 0xAAAAAAAA, 0x12345678, 0x80000000, 0x88888888, 0]),
    (0x0102, [0xF, 0x1, 0x8, 0x6]),
    ((4, 2), [0xFFFF, 0xAAAA, 0x1234, 0x8000, 0x0F0F, 0]),
    ((3, 3), list(range(256))),
])
def test_query_matches_the_program(kcnf, tables):
    answers = morvel.query(kcnf, tables)
    rows = query_rows(*set_args(kcnf), *map(hex, tables))
    assert len(answers) == len(rows) == len(tables)
    for t, a, (_, clauses, formula) in zip(tables, answers, rows):
        assert a.truth_table == t
        if clauses == "none":
            assert a.clauses is None and a.formula == []
            continue
        assert a.clauses == int(clauses)
        assert a.formula == literals_of(formula)
        assert len(a.formula) == a.clauses
        assert formula_table(a.formula, vars_of(kcnf)) == t


def test_query_takes_numpy_integers_and_iterables():
    tables = np.array([0xFFFF, 0xAAAA], dtype=np.uint32)
    got = [(a.truth_table, a.clauses, a.formula) for a in morvel.query(0x0204, tables)]
    assert got == [(a.truth_table, a.clauses, a.formula) for a in morvel.query(0x0204, iter([0xFFFF, 0xAAAA]))]
    assert morvel.query(0x0204, []) == []


# ---------------------------------------------------------------------
# Layers and classes.

@pytest.mark.parametrize("kcnf", [0x0204, 0x0304, 0x0103, 0x0203, (4, 2), (3, 2), (2, 1)])
def test_layers_match_the_program(kcnf):
    layers = morvel.layers(kcnf)
    for s, layer in enumerate(layers):
        assert layer.dtype == np.uint32 and layer.ndim == 1
        rows = query_rows(*set_args(kcnf), "--layer", str(s))
        assert layer.tolist() == [int(t, 16) for t, _, _ in rows]
        assert np.array_equal(layer, morvel.layer(kcnf, s))
    assert layers[0].tolist() == [domain_of(vars_of(kcnf))]
    counts = program(QUERY, *set_args(kcnf), "--classes").splitlines()[1:-1]
    assert [layer.size for layer in layers] == [int(c.split(",")[1]) for c in counts]


def test_layer_of_five_variables():
    layer = morvel.layer(0x0205, 3)
    assert layer.size == 7920 and layer.dtype == np.uint32
    assert layer.flags["C_CONTIGUOUS"] and layer.flags["OWNDATA"] is False
    assert np.all(np.diff(layer.astype(np.int64)) > 0)
    assert layer.tolist() == [int(t, 16) for t, _, _ in query_rows("0x0205", "--layer", "3")]


@pytest.mark.parametrize("kcnf", [0x0204, 0x0404, 0x0303, 0x0102, (4, 3)])
def test_classes_match_the_program(kcnf):
    lines = program(QUERY, *set_args(kcnf), "--classes").splitlines()
    expected = [tuple(int(x) for x in line.split(",")) for line in lines[1:-1]]
    got = morvel.classes(kcnf)
    assert [(c.clauses, c.functions, c.classes) for c in got] == expected
    assert all(c.representatives is None and c.orbit_sizes is None for c in got)
    if kcnf == 0x0404:
        assert sum(c.classes for c in got) == 402


@pytest.mark.parametrize("kcnf", [0x0204, 0x0303, (4, 2)])
def test_representatives_are_the_least_of_their_classes(kcnf):
    n = vars_of(kcnf)
    layers = morvel.layers(kcnf)
    listed = [line.split(",") for line in program(QUERY, *set_args(kcnf), "--classes", "--list").splitlines()[1:]]
    for c, layer in zip(morvel.classes(kcnf, representatives=True), layers):
        reps, sizes = c.representatives, c.orbit_sizes
        assert reps.dtype == sizes.dtype == np.uint32
        assert reps.size == sizes.size == c.classes
        assert np.all(np.diff(reps.astype(np.int64)) > 0)
        assert [morvel.canonical(int(r), n) for r in reps] == list(zip(reps.tolist(), sizes.tolist()))
        # The classes partition the layer: every member's class is one of them.
        assert int(sizes.sum()) == c.functions == layer.size
        assert {morvel.canonical(int(t), n)[0] for t in layer} == set(reps.tolist())
    got = [(int(r), c.clauses, int(z)) for c in morvel.classes(kcnf, representatives=True)
           for r, z in zip(c.representatives, c.orbit_sizes)]
    assert got == [(int(r, 16), int(s), int(z)) for r, s, z in listed]


def orbit(table, n):
    """Every image of a truth table under permuting and negating the variables."""
    images = set()
    for perm in itertools.permutations(range(n)):
        for flips in range(1 << n):
            image = 0
            for row in range(1 << n):
                if table >> row & 1:
                    moved = sum(((row >> i & 1) ^ (flips >> i & 1)) << perm[i] for i in range(n))
                    image |= 1 << moved
            images.add(image)
    return images


@pytest.mark.parametrize("table,n", [(0x6, 2), (0x1, 1), (0x2, 1), (0x96, 3), (0x17, 3), (0xE8, 3),
                                     (0x1234, 4), (0x8000, 4), (0x6996, 4), (0xFFFF, 4), (0, 4),
                                     (0x12345678, 5), (0x80000001, 5)])
def test_canonical_against_every_image(table, n):
    images = orbit(table, n)
    assert morvel.canonical(table, n) == (min(images), len(images))


# ---------------------------------------------------------------------
# Exact minima.

def min_program(tt, n, width=None, dont_care=0, dnf=False):
    """morvel-min's answer in DIMACS: its status, lower bound and formula."""
    digits = max(1, (1 << n) // 4)
    argv = [MIN, "--vars", str(n), "--tt", format(tt, f"0{digits}x"), "--threads", "2"]
    if dont_care:
        argv += ["--dc", format(dont_care, f"0{digits}x")]
    if width:
        argv += ["--width", str(width)]
    if dnf:
        argv.append("--dnf")
    comments, formula = {}, []
    for line in program(*argv).splitlines():
        if line.startswith("c "):
            key, _, value = line[2:].partition(" ")
            comments[key] = value
        elif line and not line.startswith("p "):
            formula.append([int(w) for w in line.split()[:-1]])
    return comments["status"], int(comments.get("lower_bound") or 0), formula


@pytest.mark.parametrize("tt,n,width,dont_care,dnf", [
    (0x1234, 4, None, 0, False), (0x6996, 4, None, 0, False), (0x6996, 4, 2, 0, False),
    (0x96, 3, None, 0x01, True), (0x8, 2, None, 0, True), (0x0, 3, None, 0, False), (0xFF, 3, None, 0, False),
    (0xE8, 3, 2, 0, False), (0x12345678, 5, 3, 0x00C00000, False), (0xDEADBEEFCAFEF00D, 6, None, 0, False),
])
def test_minimize_matches_the_program(tt, n, width, dont_care, dnf):
    r = morvel.minimize(tt, n, width=width, dont_care=dont_care, dnf=dnf)
    status, lower, formula = min_program(tt, n, width, dont_care, dnf)
    assert r.status == status
    assert sorted(map(sorted, r.clauses)) == sorted(map(sorted, formula))
    if status != "none":
        assert r.lower_bound == lower == len(r.clauses)
        assert r.literals == sum(map(len, r.clauses))


def test_minimize_agrees_with_the_layers_of_every_clause():
    """Four variables, no width bound: the minimum is the layer of the set of
    every clause, but for the constant false, one empty clause."""
    layers = morvel.layers((4, 4))
    for s, layer in enumerate(layers):
        for t in layer[:: max(1, layer.size // 40)]:
            if t:
                assert len(morvel.minimize(int(t), 4).clauses) == s
    assert morvel.minimize(0, 4).clauses == [[]]


# ---------------------------------------------------------------------
# Whole runs.

def normalised(report):
    """The report without its clock: the preamble date, the Seconds and Stat
    Time columns of the data rows and the total statistics time."""
    out = []
    for line in report.splitlines():
        line = re.sub(r"^# Results of 'morvel' on .*", "# Results", line)
        line = re.sub(r"^Total Statistics Time = \d+ seconds", "Total Statistics Time", line)
        fields = line.split(",")
        if len(fields) > 7 and fields[0].isdigit():
            fields[5] = fields[6] = "t"
            line = ",".join(fields)
        out.append(line)
    return out


SCRIPTS = {
    "steps": "start 0xF kcnf 0x0202 numbit steps\n",
    "keep": "# two runs\nstart 0xFF kcnf 0x0103 highlow steps\nkeep kcnf 0x0203 lownibble\n",
    "plain": "start 0xFFFF kcnf 0x0304 nobuckets\nfrom 1 to 0xFF by 3 kcnf 0x0204 nibble 2\n",
}


@pytest.mark.parametrize("name", sorted(SCRIPTS))
def test_run_matches_the_program(name):
    script = SCRIPTS[name]
    report = morvel.run(script)
    text = program(MORVEL, stdin=script)
    assert normalised(report.text) == normalised(text)
    tidy = program(TIDY, "-", stdin=text)
    long = report.to_pandas()
    assert list(long.columns) == ["run", "step", "kcnf", "state", "bucket", "count"]
    assert long.to_csv(index=False) == tidy
    # The records carry what the long table does.
    for row in report.rows:
        mine = long[(long.run == row["run"]) & (long.step == row["step"])]
        every = mine[mine.bucket.isna()].set_index("state")["count"].to_dict()
        assert every == {"reached": row["tot_tt"], "notts": row["tot_nott"], "same": row["tot_same"],
                         "new": row["tot_new"], "nonsat": row["non_sat"]}
        for state, key in (("notts", "nott"), ("new", "new"), ("seen", "seen"), ("twice", "twice")):
            per = mine[(mine.state == state) & mine.bucket.notna()]["count"].tolist()
            assert per == (row[key] or [])


def test_run_rows_are_records():
    rows = morvel.run(SCRIPTS["steps"]).rows
    assert [r["step"] for r in rows] == [1, 2, 3, 4, 5]
    assert rows[-1]["tot_tt"] + rows[-1]["tot_nott"] == 16
    assert all(len(r["nott"]) == 32 for r in rows)
    assert morvel.run("start 0xFFFF kcnf 0x0204 nobuckets\n").rows[0]["nott"] is None


# ---------------------------------------------------------------------
# Errors.

@pytest.mark.parametrize("call,kind,message", [
    (lambda: morvel.query(0x0606, [1]), ValueError, "clause set 1542 is not supported"),
    (lambda: morvel.query(0, [1]), ValueError, "clause set 0 is not supported"),
    (lambda: morvel.query(-1, [1]), ValueError, "clause set -1 is not supported"),
    (lambda: morvel.query(2 ** 70, [1]), ValueError, "is not supported"),
    (lambda: morvel.query(0x0204, [0x10000]), ValueError, "truth table 65536 is no truth table of 4 variables"),
    (lambda: morvel.query(0x0204, [-1]), ValueError, "truth table -1 is no truth table"),
    (lambda: morvel.query(0x0204, [2 ** 64]), ValueError, "is no truth table"),
    (lambda: morvel.query(0x0204, ["0xFF"]), TypeError, ""),
    (lambda: morvel.query(0x0204, 5), TypeError, ""),
    (lambda: morvel.layer(0x0204, 7), ValueError, "layer 7 is out of range: the layers of 0x0204 are 0 to 6"),
    (lambda: morvel.layer(0x0204, -1), ValueError, "layer -1 is out of range: the layers of 0x0204 are 0 to 6"),
    (lambda: morvel.layer(0x0204, 2 ** 80), ValueError, "are 0 to 6"),
    (lambda: morvel.layer(0x0705, 1), ValueError, "is not supported"),
    (lambda: morvel.layer(0x0204, 1.0), TypeError, ""),
    (lambda: morvel.layers(0x0100), ValueError, "is not supported"),
    (lambda: morvel.classes(0x0510), ValueError, "is not supported"),
    (lambda: morvel.canonical(1, 0), ValueError, "n is the number of variables, 1 to 5; got 0"),
    (lambda: morvel.canonical(1, 6), ValueError, "got 6"),
    (lambda: morvel.canonical(0x10, 2), ValueError, "truth table 16 is no truth table of 2 variables: 0 to 0xf"),
    (lambda: morvel.canonical(-2, 3), ValueError, "is no truth table"),
    (lambda: morvel.run("start 0xF kcnf 0x0202\n"), ValueError, "Error morvel:"),
    (lambda: morvel.run("start 0xF kcnf 0x0202 numbit bogus\n"), ValueError, "Error morvel:"),
    (lambda: morvel.run(""), ValueError, "No 'start N' values defined"),
    (lambda: morvel.run("start 0xF kcnf 0x0707 numbit\n"), RuntimeError, "is not supported"),
    (lambda: morvel.layer((4, 5), 1), ValueError, "clause set (4, 5) is not supported: (vars, width)"),
    (lambda: morvel.layer((0, 1), 1), ValueError, "is not supported"),
    (lambda: morvel.layer((4,), 1), ValueError, "is not supported"),
    (lambda: morvel.query((4, 2), [0x10000]), ValueError, "is no truth table of 4 variables"),
    (lambda: morvel.minimize(1, 0), ValueError, "n is the number of variables, 1 to 16; got 0"),
    (lambda: morvel.minimize(1, 17), ValueError, "got 17"),
    (lambda: morvel.minimize(0x100, 3), ValueError, "the truth table has rows beyond the 8 rows of 3 variables"),
    (lambda: morvel.minimize(-1, 3), ValueError, "rows beyond"),
    (lambda: morvel.minimize(1, 3, dont_care=0x1FF), ValueError, "dont_care has rows beyond"),
    (lambda: morvel.minimize(3, 3, dont_care=2), ValueError, "the truth table and dont_care share rows"),
    (lambda: morvel.minimize(3, 3, width=0), ValueError, "width is the most literals in a clause"),
    (lambda: morvel.minimize(3, 3, time_limit=0), ValueError, "time_limit is seconds"),
    (lambda: morvel.minimize("3", 3), TypeError, ""),
])
def test_errors_raise(call, kind, message):
    with pytest.raises(kind) as raised:
        call()
    assert message in str(raised.value)


@pytest.mark.parametrize("call", [lambda: morvel.layer(0x0204, 1), lambda: morvel.classes(0x0204),
                                  lambda: morvel.run("start 0xF kcnf 0x0202 numbit")], ids=["layer", "classes", "run"])
def test_kernel_level_that_names_none_is_refused(call, monkeypatch):
    monkeypatch.setenv("MORVEL_KERNELS", "bogus")
    with pytest.raises(ValueError, match="MORVEL_KERNELS is 'bogus', which names no kernel level"):
        call()


def test_errors_match_the_program_messages():
    script = "start 0xF kcnf 0x0202 numbit bogus\nstart 0x1FFFF kcnf 0x0204 numbit\n"
    done = subprocess.run([MORVEL], input=script, capture_output=True, text=True, check=False)
    with pytest.raises(ValueError) as raised:
        morvel.run(script)
    assert done.returncode == 1
    assert str(raised.value) == done.stderr.rstrip("\n")


# Memory that cannot be had: the interpreter lives on under an address-space
# limit too small for the five-variable array (1 GiB).
@pytest.mark.skipif(os.environ.get("MORVEL_SANITIZED") == "1",
                    reason="the sanitizer maps its own memory outside the limit's room")
def test_memory_errors_raise_memory_error():
    child = textwrap.dedent("""
        import resource, morvel
        resource.setrlimit(resource.RLIMIT_AS, (768 << 20, 768 << 20))
        for call in (lambda: morvel.layer(0x0205, 1), lambda: morvel.run("start 0xFFFFFFFF kcnf 0x0205 nobuckets")):
            try:
                call()
                print("no error")
            except MemoryError as e:
                print("MemoryError", str(e).split(" of ")[0])
        print(morvel.layer(0x0204, 1).size)
    """)
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, check=False,
                          env=dict(os.environ, OMP_NUM_THREADS="2"))
    assert done.returncode == 0, done.stderr
    # The library's message alone; a run's as morvel writes it.
    assert done.stdout.splitlines() == ["MemoryError Insufficient memory to allocate truthtables",
                                        "MemoryError Error morvel: Insufficient memory to allocate truthtables",
                                        "24"]


# ---------------------------------------------------------------------
# Ctrl-C and the GIL.

@pytest.mark.parametrize("call", [
    lambda: morvel.layers(0x0405),
    lambda: morvel.run("start 0xFFFFFFFF kcnf 0x0405 nobuckets\n"),
], ids=["layers", "run"])
def test_ctrl_c_stops_a_long_call(call):
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.3, interrupt)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        call()
    stopped = time.monotonic()
    timer.join()
    # A bound on responsiveness, not a measure of speed: the calls run for
    # many seconds when they are not stopped, and stop between two steps
    # of the engine (some 0.3 to 1.4 s on a machine loaded eightfold).
    assert sent and stopped - sent[0] < 3.0
    assert morvel.layer(0x0203, 1).size == 12


@pytest.mark.parametrize("delay", [0.6, 0.9, 1.1])
def test_ctrl_c_stops_minimize_inside_the_solver(delay):
    """The characteristic function of DES S1 (ten variables) runs for
    minutes. From some 0.6 s to 1.2 s into the call CBC solves its first
    relaxations, and while Clp did so a Ctrl-C went to Clp's own handler
    instead of Python's and was lost: the signals come there on this
    machine, deep in CBC's tree on a faster one."""
    table = "E04FD7142EF2BD813AA66CCB599503784F1CE882D46921B7F5CB937E3AA0560D"
    tt = sum(1 << (x | int(table[x], 16) << 6) for x in range(64))
    sent, returned = [], threading.Event()

    def interrupt():
        # Again after a while when the first one was lost: the test then
        # fails at once instead of waiting for the whole search.
        while True:
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)
            if returned.wait(5.0):
                return

    timer = threading.Timer(delay, interrupt)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        try:
            morvel.minimize(tt, 10)
        finally:
            returned.set()
    stopped = time.monotonic()
    timer.join()
    # A bound on responsiveness, not a measure: well under 0.1 s idle.
    assert len(sent) == 1 and stopped - sent[0] < 5.0


def test_other_threads_run_during_a_call():
    started, done = threading.Event(), threading.Event()
    result = []

    def work():
        started.set()
        result.append(morvel.layer(0x0205, 3))
        done.set()

    worker = threading.Thread(target=work)
    worker.start()
    started.wait()
    # Held the GIL for the whole call, this loop would get no turn until
    # the call had returned.
    turns = 0
    while not done.is_set():
        turns += 1
        time.sleep(0.001)
    worker.join()
    assert result[0].size == 7920
    assert turns > 10

"""Tests of tools/morvel-plot: report parsing, the chart it builds, the CLI.

Run one group as `python3 test_morvel_plot.py GROUP`; the groups that draw
exit with 77 (CTest's skip code) when matplotlib is missing. The environment
variable MORVEL gives the program for the group that plots a fresh report.
"""

import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TOOL = os.path.join(ROOT, "tools", "morvel-plot")
FIXTURES = os.path.join(HERE, "fixtures")
SKIP = 77


def load_tool():
    loader = importlib.machinery.SourceFileLoader("morvel_plot", TOOL)
    found = importlib.util.spec_from_loader("morvel_plot", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


mp = load_tool()


def fixture(name):
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
        return f.read()


def has_matplotlib():
    return importlib.util.find_spec("matplotlib") is not None


def row(run, step, kcnf="0x0202", max_active="00000000", tot=(0, 16, 0, 32, 0), nott=None):
    cols = [str(run), str(step), kcnf, "0x0000000f", max_active, "0", "0"]
    cols += [str(v) for v in tot]
    if nott is not None:
        cols += [str(v) for v in nott]
    return ",".join(cols)


BUCKETS_0 = [0] * 32

# Per fixture: (run, kCNF, steps, Tot TT, Tot New, bucket columns?, script line)
GOLDEN = {
    "numbit-steps.csv": [
        (1, 0x0202, [1, 2, 3, 4, 5], [5, 11, 15, 16, 16], [4, 6, 4, 1, 0], True,
         "start 0xF kcnf 0x0202 numbit steps"),
    ],
    "nobuckets.csv": [
        (1, 0x0202, [5], [16], [0], False, "start 0xF kcnf 0x0202 nobuckets"),
    ],
    "two-runs.csv": [
        (1, 0x0202, [1, 2, 3, 4, 5], [5, 11, 15, 16, 16], [4, 6, 4, 1, 0], True,
         "start 0xF kcnf 0x0202 numbit steps"),
        (2, 0x0102, [3], [14], [0], False, "from 1 to 0xF by 2 kcnf 0x0102 nobuckets"),
    ],
}


def summary(report):
    return [(r.run, r.kcnf, [x.step for x in r.rows], [x.tot_tt for x in r.rows],
             [x.tot_new for x in r.rows], r.has_buckets, r.script_line) for r in report.runs]


class ParseTests(unittest.TestCase):
    def test_golden_reports(self):
        for name, expected in GOLDEN.items():
            with self.subTest(name):
                report = mp.parse_report(fixture(name))
                self.assertEqual(summary(report), expected)
                self.assertEqual(report.started, "2024/05/17 09:30")

    def test_all_columns_of_a_bucketed_step(self):
        first = mp.parse_report(fixture("numbit-steps.csv")).runs[0].rows[0]
        self.assertEqual(
            (first.start_tt, first.max_active, first.non_sat, first.tot_nott, first.tot_same),
            (0xF, 0xF, 0, 11, 0))
        self.assertEqual(first.nott, [1, 4, 6] + [0] * 29)
        self.assertEqual(first.buckets["new"], [0, 0, 0, 4] + [0] * 28)
        self.assertEqual(first.buckets["seen"], [0, 0, 0, 0, 1] + [0] * 27)
        self.assertEqual(first.buckets["twice"], BUCKETS_0)

    def test_hex_columns_without_prefix_for_zero(self):
        last = mp.parse_report(fixture("numbit-steps.csv")).runs[0].rows[-1]
        self.assertEqual(last.max_active, 0)
        r = mp.parse_report(row(3, 1, kcnf="0000")).rows[0]
        self.assertEqual((r.kcnf, r.max_active), (0, 0))
        # A kcnf above 16 bits, and a negative one, which prints as unsigned.
        self.assertEqual(mp.parse_report(row(1, 1, kcnf="0x10405")).rows[0].kcnf, 0x10405)
        self.assertEqual(mp.parse_report(row(1, 1, kcnf="0xfffffffb")).rows[0].kcnf, 0xFFFFFFFB)

    def test_bucket_type_is_the_last_one_named_before_a_comment(self):
        cases = [
            ("start 0xF kcnf 0x0202 numbit steps", "numbit"),
            ("kcnf 0x0203 nibble  12 keep", "nibble 12"),
            ("kcnf 0x0203 highlowbit", "highlowbit"),
            ("kcnf 0x0203 lownibble2 # not highlow", "lownibble2"),
            ("kcnf 0x0203 numbit nobuckets", "nobuckets"),
        ]
        for line, kind in cases:
            with self.subTest(line):
                report = mp.parse_report(line + "\n" + row(1, 1, nott=BUCKETS_0))
                self.assertEqual(report.runs[0].bucket_type, kind)

    def test_lines_that_are_not_rows(self):
        # Each text stands where an echoed script line, comment, trailer or
        # damaged row could; none of them may become a data or bucket row.
        cases = [
            "# 1,2,0x0202,0x0000000f,0x0000000f,0,0,0,5,11,0,4",
            "start 1, 2",
            "Total Statistics Time = 0 seconds",
            "1,2,0x0202,0x0000000f",                                    # cut off
            row(1, 1) + ",5",                                           # 13 columns
            row(1, 1, nott=[0] * 31),                                   # 43 columns
            "1,x,0x0202,0x0000000f,00000000,0,0,0,16,0,32,0",
            ",,,,,,,,,,,new,0,0",
            ",,,,,,,,,,new," + ",".join(["0"] * 32),                     # ten commas
        ]
        for text in cases:
            with self.subTest(text):
                report = mp.parse_report(row(1, 1, nott=BUCKETS_0) + "\n" + text + "\n")
                self.assertEqual(len(report.rows), 1)
                self.assertEqual(report.rows[0].buckets, {})

    def test_bucket_rows_belong_to_the_row_just_above(self):
        counts = ",".join(str(i) for i in range(32))
        text = "\n".join([
            ",,,,,,,,,,,new," + counts,              # no data row yet
            "kcnf 0x0202 numbit keep",
            row(1, 1, nott=BUCKETS_0),
            ",,,,,,,,,,,seen," + counts,
            "",
            "next line",
            ",,,,,,,,,,,twice," + counts,            # separated by other lines
        ])
        rows = mp.parse_report(text).rows
        self.assertEqual(len(rows), 1)
        self.assertEqual(rows[0].buckets, {"seen": list(range(32))})

    def test_crlf_line_ends(self):
        text = fixture("two-runs.csv").replace("\n", "\r\n")
        self.assertEqual(summary(mp.parse_report(text)), GOLDEN["two-runs.csv"])

    def test_runs_split_on_run_number_step_order_and_new_header(self):
        header = "Run,Step,kCNF,StartTT,MaxActive,Seconds,Stat Time,Non-SAT,Tot TT,Tot NoTT,Tot Same,Tot New"
        cases = [
            ("run number changes", [row(1, 1), row(1, 2), row(2, 1)], [(1, [1, 2]), (2, [1])]),
            ("step does not grow", [row(1, 1), row(1, 2), row(1, 1)], [(1, [1, 2]), (1, [1])]),
            ("two reports in a row", [header, row(1, 1), header, row(1, 2)], [(1, [1]), (1, [2])]),
        ]
        for name, lines, expected in cases:
            with self.subTest(name):
                runs = mp.parse_report("\n".join(lines)).runs
                self.assertEqual([(r.run, [x.step for x in r.rows]) for r in runs], expected)

    def test_row_glued_to_a_last_line_without_newline(self):
        # The echo of a script's last line has no line end of its own, so
        # its first data row follows on the same line.
        cases = [
            ("echo ends in a letter",
             [row(1, 1), "kcnf 0x0102 nobuckets" + row(2, 3)],
             [(1, [1], ""), (2, [3], "kcnf 0x0102 nobuckets")]),
            ("echo ends in a digit",
             [row(1, 1), "keep kcnf 0 nobuckets maxstep 3" + row(2, 4)],
             [(1, [1], ""), (2, [4], "keep kcnf 0 nobuckets maxstep 3")]),
            ("the run's next row settles the run number",
             [row(1, 1), "kcnf 0x0202 steps nobuckets maxstep 1" + row(13, 1), row(13, 2)],
             [(1, [1], ""), (13, [1, 2], "kcnf 0x0202 steps nobuckets maxstep 1")]),
            ("first row of the report",
             ["start 0xF kcnf 0x0202 nobuckets" + row(1, 5)],
             [(1, [5], "start 0xF kcnf 0x0202 nobuckets")]),
        ]
        for name, lines, expected in cases:
            with self.subTest(name):
                runs = mp.parse_report("\n".join(lines) + "\n").runs
                self.assertEqual([(r.run, [x.step for x in r.rows], r.script_line)
                                  for r in runs], expected)


class ErrorTests(unittest.TestCase):
    """Failures that are found before anything is drawn."""

    def run_tool(self, *args, stdin=""):
        return subprocess.run(["/usr/bin/python3", TOOL, *args], input=stdin,
                              capture_output=True, text=True, timeout=120)

    def test_unusable_input_exits_2_with_a_message(self):
        with tempfile.TemporaryDirectory() as tmp:
            def write(name, text):
                path = os.path.join(tmp, name)
                with open(path, "w") as f:
                    f.write(text)
                return path

            usage_only = fixture("nobuckets.csv").replace(
                "1,5,0x0202,0x0000000f,00000000,0,0,4,16,0,32,0\n", "")
            cases = [
                ("missing file", [os.path.join(tmp, "absent.csv")], "", "absent.csv"),
                ("empty file", [write("empty.csv", "")], "", "no data rows"),
                ("report without rows", [write("usage.csv", usage_only)], "", "no data rows"),
                ("not a report", [write("script.txt", "start 0xFFFF kcnf 0x0204 numbit\n")],
                 "", "no data rows"),
                ("empty standard input", ["-"], "", "standard input"),
                ("a directory", [tmp], "", tmp),
            ]
            for name, args, stdin, needle in cases:
                with self.subTest(name):
                    out = os.path.join(tmp, "chart.svg")
                    res = self.run_tool(*args, "-o", out, stdin=stdin)
                    self.assertEqual(res.returncode, 2, res.stderr)
                    self.assertTrue(res.stderr.startswith("morvel-plot: "), res.stderr)
                    self.assertIn(needle, res.stderr)
                    self.assertNotIn("Traceback", res.stderr)
                    self.assertFalse(os.path.exists(out))

    def test_bad_format_is_a_usage_error(self):
        res = self.run_tool(os.path.join(FIXTURES, "nobuckets.csv"), "--format", "gif")
        self.assertEqual(res.returncode, 2)
        self.assertIn("usage:", res.stderr)


class ChartTests(unittest.TestCase):
    needs_matplotlib = True

    def figure(self, name, **kw):
        return mp.build_figure(mp.parse_report(fixture(name)), **kw)

    @staticmethod
    def by_gid(fig):
        found = {}
        for ax in fig.axes:
            for artist in ax.get_children():
                if artist.get_gid():
                    found[artist.get_gid()] = artist
        return found

    def test_runs_with_steps_are_lines_from_step_0(self):
        # Step 0 is the seeds: Tot TT of step 1 less what step 1 reached.
        for name, runs in GOLDEN.items():
            with self.subTest(name):
                artists = self.by_gid(self.figure(name))
                for i, (run, _, steps, tot_tt, tot_new, _, line) in enumerate(runs, 1):
                    if "steps" not in line:
                        self.assertNotIn(f"run{i}-tot-tt", artists)
                        continue
                    tt, new = artists[f"run{i}-tot-tt"], artists[f"run{i}-tot-new"]
                    seeds = tot_tt[0] - tot_new[0]
                    self.assertEqual(list(tt.get_xdata()), [0] + steps)
                    self.assertEqual(list(tt.get_ydata()), [seeds] + tot_tt)
                    self.assertEqual(list(new.get_ydata()), [seeds] + tot_new)
                    self.assertLessEqual(tt.axes.get_xlim()[0], 0)

    def test_runs_without_steps_are_one_bar_each(self):
        cases = [("nobuckets.csv", {1: (16, 0)}), ("two-runs.csv", {2: (14, 0)})]
        for name, bars in cases:
            with self.subTest(name):
                artists = self.by_gid(self.figure(name))
                got = {i: (artists[f"run{i}-bar-tot-tt"].get_height(),
                           artists[f"run{i}-bar-tot-new"].get_height()) for i in bars}
                self.assertEqual(got, bars)
                self.assertFalse([g for g in artists if g.endswith("-tot-tt") and "bar" not in g
                                  and int(g[3:g.index("-")]) in bars])

    def test_heat_map_shows_new_truth_tables_by_default(self):
        # numbit on 2-CNF of two variables: step s reaches the C(4, 4 - s)
        # truth tables of 4 - s one bits; step 0 is the seed 0xF alone.
        artists = self.by_gid(self.figure("numbit-steps.csv"))
        cells = artists["run1-heatmap"].get_array().reshape(6, 32)
        expected = {0: {4: 1}, 1: {3: 4}, 2: {2: 6}, 3: {1: 4}, 4: {0: 1}, 5: {}}
        for step, filled in expected.items():
            row = cells[step]
            self.assertEqual({b: int(row[b]) for b in range(32) if not row.mask[b]}, filled, step)

    def test_heat_map_of_other_states_on_request(self):
        cases = [
            ("nott", 0, {0: 1, 1: 4, 2: 6, 3: 4}),   # before step 1: all but the seed
            ("nott", 1, {0: 1, 1: 4, 2: 6}),
            ("seen", 5, {0: 1, 1: 4, 2: 6, 3: 4, 4: 1}),
            ("twice", 5, {}),
        ]
        for heat, step, filled in cases:
            with self.subTest(heat=heat, step=step):
                artists = self.by_gid(self.figure("numbit-steps.csv", heat=heat))
                row = artists["run1-heatmap"].get_array().reshape(6, 32)[step]
                self.assertEqual({b: int(row[b]) for b in range(32) if not row.mask[b]}, filled)

    def test_a_run_without_the_rows_asked_for_has_no_heat_map(self):
        # Run 2 has no buckets; run 1 of nobuckets.csv neither.
        for name, heat, maps in [("two-runs.csv", "new", {"run1-heatmap"}),
                                 ("two-runs.csv", "nott", {"run1-heatmap"}),
                                 ("nobuckets.csv", "new", set())]:
            with self.subTest(name=name, heat=heat):
                found = {g for g in self.by_gid(self.figure(name, heat=heat)) if "heatmap" in g}
                self.assertEqual(found, maps)

    def test_legend_names_each_run_once(self):
        fig = self.figure("two-runs.csv")
        texts = [t.get_text() for t in fig.axes[0].get_legend().get_texts()]
        self.assertEqual(texts, ["Run 1, kCNF 0x0202", "Tot TT (represented)",
                                 "Tot New (new in the step)"])

    def test_labels_name_run_and_kcnf(self):
        fig = self.figure("numbit-steps.csv")
        ax = fig.axes[0]
        self.assertIn("Run 1", ax.get_title())
        self.assertIn("kCNF 0x0202", ax.get_title())
        self.assertIn("2-CNF on 2 variables", ax.get_title())
        self.assertTrue(ax.get_xlabel() and ax.get_ylabel())
        heat = fig.axes[1]
        self.assertIn("kCNF 0x0202", heat.get_title())
        self.assertIn("new truth tables", heat.get_title())
        self.assertEqual(heat.get_xlabel(), "bucket (numbit)")
        titled = self.figure("two-runs.csv", title="my title").axes[0].get_title()
        self.assertEqual(titled, "my title")


class CliTests(unittest.TestCase):
    needs_matplotlib = True

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def run_tool(self, *args, stdin=None):
        res = subprocess.run(["/usr/bin/python3", TOOL, *args], input=stdin,
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(res.stderr, "")
        return res

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_svg_has_one_group_per_series_and_heat_map(self):
        for name, runs in GOLDEN.items():
            with self.subTest(name):
                out = self.path(name + ".svg")
                self.run_tool(os.path.join(FIXTURES, name), "-o", out)
                ids = [el.get("id") for el in ET.parse(out).iter() if el.get("id")]
                series = sorted(i for i in ids if i.startswith("run"))
                expected = []
                for n, r in enumerate(runs, 1):
                    if "steps" in r[6]:
                        expected += [f"run{n}-tot-new", f"run{n}-tot-tt", f"run{n}-heatmap"]
                    else:
                        expected += [f"run{n}-bar-tot-new", f"run{n}-bar-tot-tt"]
                self.assertEqual(series, sorted(expected))

    def test_format_from_name_or_option(self):
        report = os.path.join(FIXTURES, "two-runs.csv")
        cases = [
            (["-o", self.path("a.png")], "a.png", b"\x89PNG"),
            (["-o", self.path("b.PNG")], "b.PNG", b"\x89PNG"),
            (["-o", self.path("c.img"), "--format", "png"], "c.img", b"\x89PNG"),
            (["-o", self.path("d.pdf")], "d.pdf", b"%PDF"),
            (["-o", self.path("e")], "e", b"<?xml"),
            (["-o", self.path("f.jpg"), "-f", "svg"], "f.jpg", b"<?xml"),
        ]
        for args, name, magic in cases:
            with self.subTest(name):
                self.run_tool(report, *args)
                with open(self.path(name), "rb") as f:
                    self.assertEqual(f.read(len(magic)), magic)

    def test_an_extension_it_cannot_write_is_refused(self):
        for name in ("chart.jpg", "chart.JPEG", "chart.gif", "chart.out"):
            with self.subTest(name):
                res = subprocess.run(["/usr/bin/python3", TOOL, os.path.join(FIXTURES, "two-runs.csv"),
                                      "-o", self.path(name)], capture_output=True, text=True, timeout=120)
                self.assertEqual(res.returncode, 2)
                self.assertIn(f"cannot write '{self.path(name)}'", res.stderr)
                self.assertIn("--format", res.stderr)
                self.assertFalse(os.path.exists(self.path(name)))

    def test_default_output_name_and_standard_input(self):
        report = self.path("mine.csv")
        with open(report, "w") as f:
            f.write(fixture("nobuckets.csv"))
        self.run_tool(report, "--format", "png")
        self.assertTrue(os.path.exists(self.path("mine.png")))
        out = self.path("piped.svg")
        self.run_tool("-", "-o", out, stdin=fixture("numbit-steps.csv"))
        self.assertIn('id="run1-heatmap"', open(out).read())


class MorvelReportTests(unittest.TestCase):
    """The golden reports are what the program writes for their scripts."""

    needs_matplotlib = False
    needs_morvel = True

    def test_program_output_matches_the_golden_reports(self):
        scripts = {
            "numbit-steps.csv": "# 2-CNF on two variables\nstart 0xF kcnf 0x0202 numbit steps\n",
            "nobuckets.csv": "# 2-CNF on two variables\nstart 0xF kcnf 0x0202 nobuckets\n",
            "two-runs.csv": ("# Two runs: 2-CNF with numbit buckets, then 1-CNF on a range seed\n"
                             "start 0xF kcnf 0x0202 numbit steps\n"
                             "from 1 to 0xF by 2 kcnf 0x0102 nobuckets\n"),
        }
        for name, script in scripts.items():
            with self.subTest(name):
                res = subprocess.run([os.environ["MORVEL"]], input=script, capture_output=True,
                                     text=True, timeout=120)
                self.assertEqual(res.returncode, 0, res.stderr)
                got, want = mp.parse_report(res.stdout), mp.parse_report(fixture(name))
                # The clock columns and the preamble's time differ from run to run.
                for rows in (got.rows, want.rows):
                    for r in rows:
                        r.seconds = r.stat_time = r.line = 0
                self.assertEqual(got.runs, want.runs)
                self.assertEqual(res.stdout.count("\n"), fixture(name).count("\n"))


def main():
    groups = {"parse": ParseTests, "errors": ErrorTests, "chart": ChartTests,
              "cli": CliTests, "morvel": MorvelReportTests}
    names = sys.argv[1:] or list(groups)
    for name in names:
        cls = groups[name]
        if getattr(cls, "needs_matplotlib", False) and not has_matplotlib():
            print(f"skipped {name}: matplotlib is not installed for {sys.executable}")
            sys.exit(SKIP)
        if getattr(cls, "needs_morvel", False) and not os.environ.get("MORVEL"):
            print(f"skipped {name}: MORVEL names no program")
            sys.exit(SKIP)
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(groups[n])
                               for n in names)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()

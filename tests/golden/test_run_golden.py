#!/usr/bin/env python3
"""The golden runner itself: a stream a case does not give means the same
in a case directory and in a table row (expected empty), so a program that
writes a stray report fails either way."""
import contextlib
import io
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_golden  # noqa: E402


class MissingStreams(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = Path(self.tmp.name)
        self.dir = self.root / "echo_case"
        self.dir.mkdir()
        (self.dir / "args").write_text("hello\n")
        table = self.root / "t.table"
        table.write_text("== echo_row\nargs: hello\ncode: 0\n")
        self.row = run_golden.load_table(table)[0]
        self.case = run_golden.load_dir(self.dir)

    def tearDown(self):
        self.tmp.cleanup()

    def test_directory_and_table_expect_the_same(self):
        for c in (self.case, self.row):
            with self.subTest(c.name):
                self.assertEqual(c.stdout, b"")
                self.assertEqual(c.stderr, b"")

    def test_unexpected_output_fails_in_both(self):
        for c in (self.case, self.row):
            with self.subTest(c.name), contextlib.redirect_stdout(io.StringIO()) as log:
                self.assertIs(run_golden.check("/bin/echo", c), False)
                self.assertIn("expected stdout", log.getvalue())


class EngineProbe(unittest.TestCase):
    """--skip-unless-runs: a program that says its engine cannot run here
    skips every case with its reason; one that runs it is checked as usual."""

    def run_main(self, probe_code):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            program = root / "program"
            program.write_text('#!/bin/sh\nif [ "$1" = --engine-runs ]; then\n'
                               '  echo "no such kernels here"; exit %d\nfi\nexit 0\n' % probe_code)
            program.chmod(0o755)
            table = root / "t.table"
            table.write_text("== quiet_row\ncode: 0\n")
            argv = ["run_golden.py", "--program", str(program), "--skip-unless-runs",
                    "--table", str(table)]
            with unittest.mock.patch.object(sys, "argv", argv), \
                    contextlib.redirect_stdout(io.StringIO()) as log:
                return run_golden.main(), log.getvalue()

    def test_an_engine_that_cannot_run_skips_with_its_reason(self):
        code, log = self.run_main(77)
        self.assertEqual(code, run_golden.SKIP)
        self.assertIn("no such kernels here", log)

    def test_an_engine_that_runs_is_checked(self):
        code, _ = self.run_main(0)
        self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()

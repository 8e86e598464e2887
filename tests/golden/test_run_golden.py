#!/usr/bin/env python3
"""The golden runner itself: a stream a case does not give means the same
in a case directory and in a table row (expected empty), so a program that
writes a stray report fails either way."""
import contextlib
import io
import sys
import tempfile
import unittest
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


if __name__ == "__main__":
    unittest.main()

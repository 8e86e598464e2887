#!/usr/bin/env python3
"""morvel_report.normalise against normalise_cases.txt, the cases the C++
normaliser is held to as well."""
import re
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import morvel_report  # noqa: E402


def load_cases():
    """(name, input, expected) for each case; the escapes are \\n and \\\\."""
    def unescape(value):
        return re.sub(rb"\\(.)", lambda m: {b"n": b"\n", b"\\": b"\\"}[m.group(1)], value)
    cases, case = [], None
    for line in (HERE / "normalise_cases.txt").read_bytes().split(b"\n"):
        if line.startswith(b"== "):
            case = [line[3:].decode(), None, None]
            cases.append(case)
        elif line.startswith(b"in: "):
            case[1] = unescape(line[4:])
        elif line.startswith(b"out: "):
            case[2] = unescape(line[5:])
    return [(n, i, i if o is None else o) for n, i, o in cases]


class Normalise(unittest.TestCase):
    def test_cases(self):
        cases = load_cases()
        self.assertGreater(len(cases), 0)
        for name, given, want in cases:
            with self.subTest(name):
                self.assertEqual(morvel_report.normalise(given), want)

    def test_reports_that_differ_only_in_the_clock(self):
        a = (b"# Results of 'morvel' on 2005/04/03 00:00. \n\n"
             b"1,1,0000,0x0000000f,00000000,0,0,0,1,15,0,1\n\n"
             b"Total Statistics Time = 0 seconds\n")
        b = (b"# Results of 'morvel' on 2031/12/31 23:59. \n\n"
             b"1,1,0000,0x0000000f,00000000,61,60,0,1,15,0,1\n\n"
             b"Total Statistics Time = 60 seconds\n")
        self.assertEqual(morvel_report.normalise(a), morvel_report.normalise(b))
        self.assertNotEqual(morvel_report.normalise(a),
                            morvel_report.normalise(b.replace(b",0,1,15,", b",0,1,14,")))


if __name__ == "__main__":
    unittest.main()

"""The report without what depends on the clock, for the Python tests and
tools: the preamble's date, the Seconds and Stat Time columns of data rows
and the total statistics time. Everything else stays byte for byte; the
C++ tests do the same with tt_testNormalise (support.h), and both are held
to normalise_cases.txt.

Scripts elsewhere import it by path:
    sys.path.insert(0, str(<repo>/"tests"/"support")); import morvel_report
"""

import re

_PREAMBLE = re.compile(rb"^(# Results of 'morvel' on )\d{4}/\d\d/\d\d \d\d:\d\d(?=\. )", re.M)
_HEX = rb"(?:0x[0-9a-f]+|0+)"
# A data row: Run, Step, kCNF, StartTT, MaxActive, then the two clock
# columns, and the rest of the row to the end of the line. The row may
# follow the echo of a last script line that had no newline, which may hold
# anything: the first position from which the rest of the line is a row.
_ROW = re.compile(rb"^(.*?-?\d+,-?\d+," + _HEX + rb"," + _HEX + rb"," + _HEX +
                  rb"),\d+,\d+(?=,[0-9a-fx,-]*$)", re.M)
_TOTAL = re.compile(rb"^Total Statistics Time = \d+ seconds$", re.M)


def normalise(report: bytes) -> bytes:
    report = _PREAMBLE.sub(rb"\1YYYY/MM/DD HH:MM", report)
    report = _ROW.sub(rb"\1,0,0", report)
    return _TOTAL.sub(b"Total Statistics Time = 0 seconds", report)

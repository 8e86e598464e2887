"""The pass/fail tally of the Python test scripts: each check prints what
failed and counts; the script exits non-zero when any failed.

Scripts import it by path:
    sys.path.insert(0, str(<repo>/"tests"/"support")); from checks import Failures
"""


class Failures:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, name, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {name}: {detail}")

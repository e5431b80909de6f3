#!/usr/bin/python3
"""Checks that a reference script's printed numbers are the ones a test quotes.

    /usr/bin/python3 compare_with_test.py SCRIPT.py TEST.cpp [TOLERANCE]

Runs SCRIPT.py and reports every number it prints that does not appear in
TEST.cpp: with the same digits, or within TOLERANCE (absolute) where the
reference comes from a library whose last bits depend on the machine (LAPACK
behind numpy's SVD). Exit status 0 when all do.
"""
import bisect
import re
import subprocess
import sys

NUMBER = re.compile(r"-?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?")


def numbers(text):
    return [float(x) for x in NUMBER.findall(text)]


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    tolerance = float(sys.argv[3]) if len(sys.argv) == 4 else 0.0
    printed = subprocess.run([sys.executable, sys.argv[1]], check=True, capture_output=True, text=True).stdout
    with open(sys.argv[2]) as f:
        quoted = sorted(set(numbers(f.read())))
    values = numbers(printed)

    def is_quoted(v):
        i = bisect.bisect_left(quoted, v - tolerance)
        return i < len(quoted) and quoted[i] <= v + tolerance

    missing = [v for v in values if not is_quoted(v)]
    for v in missing:
        print("not in %s: %r" % (sys.argv[2], v))
    print("%s: %d values, %d not quoted by the test" % (sys.argv[1], len(values), len(missing)))
    sys.exit(1 if missing or not values else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Checks that a reference script's printed values are the ones a test asserts.

    /usr/bin/python3 compare_with_test.py SCRIPT.py TEST.cpp [TOLERANCE] [-- ARGS...]

Runs SCRIPT.py (with ARGS) and checks every line it prints against the code
of TEST.cpp (its comments taken out): the numbers of the line, in their
order, must stand one after the other in the test's code, each with the same
digits or within TOLERANCE (absolute) where the reference comes from a
library whose last bits depend on the machine (LAPACK behind numpy's SVD).
So a printed table row must be a row of the test's table, with its values
side by side and in the same order, not numbers met anywhere in the file.
Lines the script prints as comments ("// ...") carry labels and counts, not
asserted values: each of their numbers need only occur somewhere in the test
(comments included). Exit status 0 when every line matches.
"""
import re
import subprocess
import sys

# A number that is not part of a name (k7840Reference, x2) and not a
# C++ suffix or hex literal; a trailing f of a float literal is allowed.
NUMBER = re.compile(r"(?<![A-Za-z_0-9.])-?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?")
COMMENTS = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRINGS = re.compile(r'"(?:\\.|[^"\\])*"')


def numbers(text):
    return [float(x) for x in NUMBER.findall(text)]


def code_numbers(source):
    """The numbers of a C++ source in order, without comments and strings."""
    return numbers(STRINGS.sub(" ", COMMENTS.sub(" ", source)))


def find_run(row, stream, tolerance):
    """Index of the first place where row stands in stream one value after the other."""
    n = len(row)
    first = row[0]
    for i in range(len(stream) - n + 1):
        if abs(stream[i] - first) > tolerance:
            continue
        if all(abs(stream[i + j] - row[j]) <= tolerance for j in range(1, n)):
            return i
    return -1


def main():
    args = sys.argv[1:]
    extra = []
    if "--" in args:
        extra = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    if len(args) not in (2, 3):
        sys.exit(__doc__)
    script, test = args[0], args[1]
    tolerance = float(args[2]) if len(args) == 3 else 0.0
    printed = subprocess.run([sys.executable, script] + extra, check=True, capture_output=True,
                             text=True).stdout
    with open(test) as f:
        source = f.read()
    stream = code_numbers(source)
    text_stream = numbers(source)

    rows = 0
    values = 0
    missing = []
    for line in printed.splitlines():
        comment = line.lstrip().startswith("//")
        row = numbers(line)
        if not row:
            continue
        rows += 1
        values += len(row)
        if comment:
            found = all(find_run([v], text_stream, tolerance) >= 0 for v in row)
        else:
            found = find_run(row, stream, tolerance) >= 0
        if not found:
            missing.append(line.strip())
    for line in missing:
        print("not asserted in %s as printed: %s" % (test, line))
    print("%s: %d rows (%d values), %d not asserted by the test" % (script, rows, values, len(missing)))
    sys.exit(1 if missing or not rows else 0)


if __name__ == "__main__":
    main()

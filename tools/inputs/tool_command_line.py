"""What the Python tools of tools/inputs share on their command line: -h or
--help, a day given as an MJD or as a calendar date, and an end in one line
(no traceback) when a file cannot be read or written or a module is missing.

Standard library only.
"""

import datetime
import math
import sys

# MJD 0 is 1858-11-17 (0h UTC).
MJD_ZERO = datetime.date(1858, 11, 17)


def answer_help(usage):
    """-h or --help among the arguments: `usage` (the tool's description,
    its command lines included) on standard output and exit code 0, before
    any module beyond the standard library is imported and before any file
    is read or written. Called first thing by every tool."""
    if any(argument in ("-h", "--help") for argument in sys.argv[1:]):
        sys.stdout.write(usage.strip("\n") + "\n")
        sys.stdout.flush()
        sys.exit(0)


def day_of(text, what, program):
    """The MJD of `text`: a number (an MJD, whole or not) or a calendar date
    YYYY-MM-DD (its MJD at 0h: 1995-03-01 is 49777). Anything else ends the
    run with one line naming `what`."""
    try:
        value = float(text)
        if math.isfinite(value):
            return value
    except ValueError:
        pass
    try:
        date = datetime.date.fromisoformat(text) if len(text) == 10 else None
    except ValueError:
        date = None
    if date is None:
        sys.exit("%s: %s %r is neither an MJD nor a date YYYY-MM-DD" % (program, what, text))
    return float((date - MJD_ZERO).days)


def run(main, program):
    """Runs main(); a file that cannot be opened, read or written ends the
    run with one line naming it (exit code 1)."""
    try:
        main()
    except OSError as failure:
        name = failure.filename if failure.filename is not None else "a file"
        sys.exit("%s: %s: %s" % (program, name, failure.strerror or failure))


def missing_modules(program, failure, install):
    """The one line for a Python module the tool needs and cannot import."""
    sys.exit("%s: needs the Python module %s (%s)" % (program, failure.name or failure, install))

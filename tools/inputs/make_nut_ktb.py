#!/usr/bin/python3
"""nut.ktb, the IAU 1980 nutation series that lusfit reads, from the
published table in shared/data.

Run with Debian's interpreter /usr/bin/python3 (standard library only):

    /usr/bin/python3 make_nut_ktb.py DATA_DIR OUT_DIR

DATA_DIR  folder holding iau1980_nutation_tab5.1.txt (IERS Conventions 1996,
          Table 5.1: multipliers of l, l', F, D, Omega, the period in days
          and the coefficients A, A', B, B' in 0.0001 arcsec and 0.0001
          arcsec per Julian century)
OUT_DIR   receives nut.ktb

nut.ktb: a title line, then the 106 terms in the order of the table, one
per line: the multipliers of Omega, l, l', F, D (Omega first, as lusfit
reads them), the sine amplitude in longitude and its rate per century, the
cosine amplitude in obliquity and its rate per century, all in arcseconds,
and the period in days as a tenth number (lusfit reads nine numbers per line
and ignores the rest). The values are the published ones scaled by 1e-4,
printed with all their digits: nothing is fitted or rounded.

Deterministic; lines end in CR LF like the suite's other text files.
"""

import os
import sys

import tool_command_line

if __name__ == "__main__":
    # -h / --help before the modules a missing install would stop at.
    tool_command_line.answer_help(__doc__)

SOURCE_NAME = "iau1980_nutation_tab5.1.txt"
TERMS = 106


def read_terms(path):
    """The term rows of the table: ten numbers per row."""
    terms = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            items = line.split()
            if len(items) != 10:
                continue
            try:
                mult = [int(v) for v in items[:5]]
                period = float(items[5])
                coef = [float(v) for v in items[6:]]
            except ValueError:
                continue
            terms.append((mult, period, coef))
    if len(terms) != TERMS:
        sys.exit("%s: %d term rows found, %d expected" % (path, len(terms), TERMS))
    return terms


def arcsec(value_in_units_of_1e4):
    """A table value in 0.0001 arcsec, printed in arcsec without rounding."""
    text = "%.5f" % (value_in_units_of_1e4 * 1e-4)
    # The table has at most one decimal, so five decimals of the scaled
    # value are exact; check it.
    assert abs(float(text) - value_in_units_of_1e4 * 1e-4) < 1e-12
    return text


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data_dir, out_dir = sys.argv[1], sys.argv[2]
    terms = read_terms(os.path.join(data_dir, SOURCE_NAME))
    lines = ["IAU 1980 nutation: Om l l' F D, dpsi sin amp., rate/cy, deps cos amp.,"
             " rate/cy (arcsec), period (d)"]
    for (l, lp, F, D, om), period, (A, At, B, Bt) in terms:
        lines.append("%3d%4d%4d%4d%4d %13s %10s %13s %10s %10.1f" % (
            om, l, lp, F, D, arcsec(A), arcsec(At), arcsec(B), arcsec(Bt), period))
    with open(os.path.join(out_dir, "nut.ktb"), "wb") as f:
        f.write("".join(s + "\r\n" for s in lines).encode("ascii"))


if __name__ == "__main__":
    tool_command_line.run(main, "make_nut_ktb")

#!/usr/bin/python3
"""ERP.KTB of the example working directory from the IERS finals series.

    /usr/bin/python3 tools/inputs/make_erp_ktb.py [FINALS [OUT [FIRST_MJD LAST_MJD]]]

FINALS defaults to ../shared/data/finals2000A.all beside the repository
(or $SLR_SHARED_DATA/finals2000A.all), OUT to examples/lageos/ERP.KTB, the
span to the example's (below). FIRST_MJD and LAST_MJD are whole MJDs
or dates YYYY-MM-DD (1995-03-01 is MJD 49777). For other data give the span: every interval
epoch of globsol, and every epoch of ZEKLQAW.ERS, must lie inside it, and
every day of it must have final or rapid pole and UT1 values in FINALS.
Standard library only; deterministic (a second run gives the same bytes).

ERP.KTB is the IERS Earth rotation series as globsol reads it: 23 header
lines, then one record of two lines per day, epochs increasing, lines
ending in CR LF:

    line 1: columns  1-5  year                        I5 (not read by globsol)
                     6-15 MJD                         F10.3
                    16-25 Xpol (arcsec)               F10.6
                    26-35 Ypol (arcsec)               F10.6
                    36-46 UT1-UTC (s)                 F11.7
                    47-57 LOD (s)                     F11.7
    line 2: columns  1-15 the text "  sigma"          (not read by globsol)
                    16-25 sigma Xpol (arcsec)         F10.6
                    26-35 sigma Ypol (arcsec)         F10.6
                    36-46 sigma UT1-UTC (s)           F11.7
                    47-57 sigma LOD (s)               F11.7

Values: the IERS Rapid Service (Bulletin A) columns of finals2000A.all -
pole x in columns 19-27 and its error in 28-36, pole y in 38-46 and 47-55,
UT1-UTC in 59-68 and 69-78, LOD in 80-86 and its error in 87-93 (both in
milliseconds, written here in seconds; a blank LOD column gives 0). These
are the values the example's ranging data were simulated with
(real_data_tables.py), so the interval results of the orbit improvement
compare with the series without a systematic offset of the example's own
making.

Span: 1995-01-01 (MJD 49718) to 1996-01-31 (MJD 50113): the example's data
(March 1995) with a margin on both sides, and the leap second of
1995-12-31 (UT1-UTC rises by about one second between MJD 50082 and 50083).
"""

import math
import os
import sys

import tool_command_line

if __name__ == "__main__":
    # -h / --help before the modules a missing install would stop at.
    tool_command_line.answer_help(__doc__)

FIRST_MJD = 49718
LAST_MJD = 50113


def field(line, first, last):
    """Columns first..last (1-based, inclusive) as a float; blank -> None."""
    text = line[first - 1:last].strip()
    return float(text) if text else None


def records(finals_path, first_mjd=FIRST_MJD, last_mjd=LAST_MJD):
    out = []
    with open(finals_path, "r", encoding="ascii") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if len(line) < 78:
                continue
            mjd = field(line, 8, 15)
            if mjd is None or not (first_mjd <= mjd <= last_mjd):
                continue
            x, sx = field(line, 19, 27), field(line, 28, 36)
            y, sy = field(line, 38, 46), field(line, 47, 55)
            ut1, sut1 = field(line, 59, 68), field(line, 69, 78)
            lod, slod = field(line, 80, 86), field(line, 87, 93)
            if None in (x, sx, y, sy, ut1, sut1):
                raise SystemExit("%s: MJD %.2f has no pole or UT1 value" % (finals_path, mjd))
            year = 1900 + int(line[0:2]) if int(line[0:2]) >= 50 else 2000 + int(line[0:2])
            out.append((year, mjd, x, y, ut1, (lod or 0.0) / 1000.0, sx, sy, sut1, (slod or 0.0) / 1000.0))
    if not out or out[0][1] != first_mjd or out[-1][1] != last_mjd or len(out) != last_mjd - first_mjd + 1:
        raise SystemExit("%s: not every day of MJD %d-%d is there" % (finals_path, first_mjd, last_mjd))
    return out


def header_lines(first_mjd=FIRST_MJD, last_mjd=LAST_MJD):
    text = [
        " ERP.KTB  -  Earth rotation parameters for globsol",
        "",
        " Source: IERS Rapid Service/Prediction Center, finals2000A.all",
        "         (IERS Bulletin A columns; final values for these epochs).",
        " Epochs: MJD %d to %d, daily, %d records." % (first_mjd, last_mjd, last_mjd - first_mjd + 1),
        "",
        " Each record has two lines:",
        "   line 1: year (cols 1-5), MJD (6-15), Xpol (16-25), Ypol (26-35),",
        "           UT1-UTC (36-46), LOD (47-57)",
        "   line 2: text (cols 1-15), sigma Xpol (16-25), sigma Ypol (26-35),",
        "           sigma UT1-UTC (36-46), sigma LOD (47-57)",
        " Units: pole coordinates in arcseconds, UT1-UTC and LOD in seconds.",
        " UT1-UTC rises by one second at each leap second of UTC.",
        "",
        " Made by tools/inputs/make_erp_ktb.py.",
        "",
        "",
        "",
        "",
        "",
        "",
        "  year       MJD      Xpol      Ypol    UT1-UTC        LOD",
        "  sigma                 sX        sY     sUT1-UTC       sLOD",
    ]
    assert len(text) == 23
    return text


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    shared = os.environ.get("SLR_SHARED_DATA", os.path.join(root, "..", "shared", "data"))
    finals = sys.argv[1] if len(sys.argv) > 1 else os.path.join(shared, "finals2000A.all")
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "examples", "lageos", "ERP.KTB")
    first, last = FIRST_MJD, LAST_MJD
    if len(sys.argv) > 4:
        first, last = (tool_command_line.day_of(sys.argv[k], what, "make_erp_ktb")
                       for k, what in ((3, "FIRST_MJD"), (4, "LAST_MJD")))
        if first != math.floor(first) or last != math.floor(last):
            raise SystemExit("make_erp_ktb: FIRST_MJD and LAST_MJD must be whole days, not %s %s"
                             % (sys.argv[3], sys.argv[4]))
        first, last = int(first), int(last)
    if not first <= last:
        raise SystemExit("make_erp_ktb: FIRST_MJD %d is after LAST_MJD %d" % (first, last))
    lines = header_lines(first, last)
    for year, mjd, x, y, ut1, lod, sx, sy, sut1, slod in records(finals, first, last):
        lines.append("%5d%10.3f%10.6f%10.6f%11.7f%11.7f" % (year, mjd, x, y, ut1, lod))
        lines.append("%-15s%10.6f%10.6f%11.7f%11.7f" % ("  sigma", sx, sy, sut1, slod))
    with open(out, "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("ascii"))
    print("%s: %d epochs, MJD %d-%d" % (out, (len(lines) - 23) // 2, first, last))


if __name__ == "__main__":
    tool_command_line.run(main, "make_erp_ktb")

#!/usr/bin/python3
"""Reference values of improvement/tests/zeklqaw_example_test.cpp.

Interval means of the IERS series the example's ranging data were simulated
with: pole x, y (arcsec) and LOD (s) from a straight line (numpy.polyfit)
through the daily Bulletin A values of finals2000A.all over the five days of
each interval [c - 2.5, c + 2.5], taken at the centre c; LOD is minus the
slope of UT1 - UTC (no leap second falls in these intervals).

    /usr/bin/python3 example_erp_intervals.py [DATA_DIR]

DATA_DIR holds finals2000A.all (default: the shared data folder beside the
project).
"""
import os
import sys

import numpy

CENTRES = [49779.0, 49784.0, 49789.0, 49794.0, 49799.0, 49804.0]


def read_finals(path):
    """MJD -> (pole x, pole y, UT1 - UTC) from the fixed Bulletin A columns."""
    series = {}
    with open(path) as f:
        for line in f:
            if len(line) < 68 or not line[58:68].strip():
                continue
            series[float(line[7:15])] = (float(line[18:27]), float(line[37:46]), float(line[58:68]))
    return series


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "..", "shared", "data")
    series = read_finals(os.path.join(data_dir, "finals2000A.all"))
    for c in CENTRES:
        days = [t for t in sorted(series) if c - 2.5 <= t <= c + 2.5]
        t = numpy.array(days) - c
        values = numpy.array([series[d] for d in days])
        xpol = numpy.polyval(numpy.polyfit(t, values[:, 0], 1), 0.0)
        ypol = numpy.polyval(numpy.polyfit(t, values[:, 1], 1), 0.0)
        lod = -numpy.polyfit(t, values[:, 2], 1)[0]
        print("    {%.1f, %.7f, %.7f, %.8f}," % (c, xpol, ypol, lod))


if __name__ == "__main__":
    main()

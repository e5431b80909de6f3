#!/usr/bin/python3
"""Reference values of obsprep/tests/preprocessing_run_test.cpp.

- TT - UTC on 1995-03-01: TAI - UTC from erfa.dat plus 32.184 s.
- One-way ranges of MERIT two-way flight times: whole micrometres,
  round(T[ps] * 5e-13 * 299792458 * 1e6), exact in rational arithmetic,
  printed as the test's rows: microseconds, picoseconds, kilometres, metres,
  micrometres.
"""
from fractions import Fraction

import erfa

# Flight times (microseconds, picoseconds) of the test's MERIT pairs.
FLIGHT_TIMES = [(40000, 123456), (45123, 987654), (52035, 998000), (38001, 1)]


def main():
    tai_utc = erfa.dat(1995, 3, 1, 0.0)
    print("// TT - UTC on 1995-03-01: %r s + 32.184 s = %r s" % (tai_utc, tai_utc + 32.184))
    for us, ps in FLIGHT_TIMES:
        picoseconds = Fraction(us) * 1000000 + ps
        micrometres = round(picoseconds * Fraction(5, 10**13) * 299792458 * 10**6)
        km, rest = divmod(micrometres, 10**9)
        m, um = divmod(rest, 10**6)
        print("    {%d, %d, %d, %d, %d}," % (us, ps, km, m, um))


if __name__ == "__main__":
    main()

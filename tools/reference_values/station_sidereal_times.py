#!/usr/bin/python3
"""Reference values of improvement/tests/range_and_partials_test.cpp.

Greenwich mean sidereal time (IAU 1982, ERFA) at the UT1 epoch of an
observation: t - (TT - UTC) + dUT1, every value in days, dUT1 the 32-bit
value of the correction widened to double as the program widens it.
Prints the test's initializer rows.
"""
import numpy
import erfa

# Observation epoch (MJD, TT), TT - UTC (days; an input of the routine, taken
# as the test gives it, not looked up) and dUT1 (days, 32-bit).
CASES = [
    (49123.345678899997, (28 + 32.184) / 86400.0, -3.4e-06),
    (44239.900000000001, (19 + 32.184) / 86400.0, 0.0),
    (50500.0, (30 + 32.184) / 86400.0, 1e-05),
    (48000.75, (25 + 32.184) / 86400.0, -2.5e-06),
]


def main():
    for t, tt_minus_utc, dut1 in CASES:
        widened = float(numpy.float32(dut1))
        ut1 = t - tt_minus_utc + widened
        print("    {%r, %r, %rf, %r}," % (t, tt_minus_utc, dut1, erfa.gmst82(2400000.5, ut1)))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Reference values of orbit_core/tests/time_scales_test.cpp.

Greenwich mean sidereal time (IAU 1982) from ERFA at UT1 epochs 1975-2020,
and the five lunisolar mean arguments (Moon's mean longitude L, Moon's mean
anomaly l, Sun's mean anomaly l', Moon's argument of latitude F, elongation
D) from the arcsecond polynomials in T, Julian centuries from JD 2415020.0,
evaluated exactly in rational arithmetic, reduced modulo 1296000" with the
sign of the dividend and multiplied by the double 4.848136995860841e-06
rad/arcsec. Prints the test's initializer rows.
"""
from fractions import Fraction

import erfa

GMST_EPOCHS = [
    42413.0, 44239.0, 46000.5, 49000.75, 49700.3, 50083.999, 51544.0, 51544.5,
    51544.999999, 51805.0, 53736.0, 55000.125, 56109.6, 57754.0, 58849.9,
    47735.839156, 44892.507872, 53112.409933, 43603.635244, 51221.292505,
    48423.828727, 43366.328327, 50753.721146, 43029.316138, 49540.834102,
]

# Arcsecond polynomials c0 + c1 T + c2 T^2 + c3 T^3.
MOON = ("973563.693", "1732564379.31", "-4.08", "0.0068")
MOON_PERIGEE = ("1203586.75", "14648522.52", "-37.17", "-0.045")
MOON_NODE = ("933059.79", "-6962911.23", "7.48", "0.008")
SUN = ("1006908.04", "129602768.13", "1.089", "0.0")
SUN_PERIGEE = ("1012395.0", "6189.03", "1.63", "0.012")
ARGUMENT_EPOCHS = [15019.5, 0.0, 33282.25, 44239.0, 51544.5, 58849.875, 80000.0]


def cubic(c, T):
    c = [Fraction(x) for x in c]
    return c[0] + T * (c[1] + T * (c[2] + T * c[3]))


def to_rad(arcsec):
    circle = Fraction(1296000)
    q = arcsec / circle
    whole = q.numerator // q.denominator if q >= 0 else -((-q.numerator) // q.denominator)
    return float((arcsec - whole * circle) * Fraction(4.848136995860841e-06))


def main():
    print("// kErfaGmst82")
    for mjd in GMST_EPOCHS:
        print("    {%r, %r}," % (mjd, erfa.gmst82(2400000.5, mjd)))
    print("// erfa_1995 = %r" % erfa.gmst82(2400000.5, 49800.25))
    print("// kLunisolar")
    for mjd in ARGUMENT_EPOCHS:
        T = (Fraction(mjd) + Fraction("2400000.5") - 2415020) / 36525
        moon, perigee = cubic(MOON, T), cubic(MOON_PERIGEE, T)
        node, sun, sun_perigee = cubic(MOON_NODE, T), cubic(SUN, T), cubic(SUN_PERIGEE, T)
        args = [to_rad(moon), to_rad(moon - perigee), to_rad(sun - sun_perigee),
                to_rad(moon - node), to_rad(moon - sun)]
        print("    {%r, {%s}}," % (mjd, ", ".join(repr(a) for a in args)))


if __name__ == "__main__":
    main()

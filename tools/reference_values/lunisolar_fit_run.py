#!/usr/bin/python3
"""Reference values of lunisolar_fit/tests/lusfit_run_test.cpp.

The test's run of lusfit: one interval [49780, 49782.13] with 32 nodes
0.0665625 day apart from its start; a still Moon (384400 km, RA 40 deg,
Dec 18 deg) and Sun (1.4959787e8 km, RA 330 deg, Dec -11 deg) on the
J2000.0 equator, turned to the mean equator of date by erfa.pmat76 (the
test's nutation table has all amplitudes zero). At each node, summed over
both bodies,

    A + iB = 1e12 F R GM m (d^M P_N / dz^M)(u_z) (u_x + i u_y)^M / rho^(N+1)

(R = 6378.137 km, GM = 398600.448 km^3/s^2, m the body's mass in Earth
masses, rho its distance in Earth radii, F = 2 (N-M)!/(N+M)! for M > 0,
1 for M = 0, the derivative from numpy.polynomial.legendre); the Lus.Ktb
series of the test taken off: (2,0) 1e13, (2,1) 1.5e13 sin L in A and
0.5e13 cos L in B, L the Moon's mean longitude from its polynomial; then
numpy.linalg.lstsq on the powers 0..5 of tau = (t - centre) * 2 / 2.13,
times 1e-12. Prints the test's reference rows.
"""
import math

import erfa
import numpy
from numpy.polynomial import legendre

START_MJD, STEP_DAYS, NODES = 49780.0, 2.13, 32
NODE_SPACING_DAYS = 0.0665625
EARTH_RADIUS_KM, EARTH_GM = 6378.137, 398600.448
MASSES = {"moon": 0.012300034, "sun": 332946.038}   # Earth masses
ENTRIES = [(2, 0), (2, 1), (2, 2), (3, 0), (3, 1), (3, 2), (3, 3)]


def fixed_position(r, alpha_deg, delta_deg):
    a, d = math.radians(alpha_deg), math.radians(delta_deg)
    return numpy.array([r * math.cos(d) * math.cos(a), r * math.cos(d) * math.sin(a), r * math.sin(d)])


BODIES = {"moon": fixed_position(384400.0, 40.0, 18.0), "sun": fixed_position(1.4959787e8, 330.0, -11.0)}


def moon_mean_longitude(t_mjd):
    T = (t_mjd - 51544.5) / 36525.0
    return math.radians(218.3164325 + T * (481267.8812772222 + T * (-0.00161167 + T * 5.28e-6)))


def series(n, m, t):
    """The test table's series values (A, B) of entry (N, M) at t."""
    if (n, m) == (2, 0):
        return 1e13, 0.0
    if (n, m) == (2, 1):
        L = moon_mean_longitude(t)
        return 1.5e13 * math.sin(L), 0.5e13 * math.cos(L)
    return 0.0, 0.0


def exact(n, m, t):
    P = erfa.pmat76(2400000.5, t)
    F = 1.0 if m == 0 else 2.0 * math.factorial(n - m) / math.factorial(n + m)
    derivative = legendre.legder([0] * n + [1], m)
    total = 0j
    for body, position in BODIES.items():
        r = P @ position
        rho = numpy.linalg.norm(r) / EARTH_RADIUS_KM
        u = r / numpy.linalg.norm(r)
        total += (1e12 * F * EARTH_RADIUS_KM * EARTH_GM * MASSES[body] * legendre.legval(u[2], derivative) *
                  complex(u[0], u[1]) ** m / rho ** (n + 1))
    return total.real, total.imag


def main():
    centre = START_MJD + STEP_DAYS / 2
    t = numpy.array([START_MJD + k * NODE_SPACING_DAYS for k in range(NODES)])
    tau = (t - centre) * 2 / STEP_DAYS
    G = numpy.vander(tau, 6, increasing=True)
    for n, m in ENTRIES:
        ya, yb = [], []
        for tk in t:
            ea, eb = exact(n, m, tk)
            sa, sb = series(n, m, tk)
            ya.append(ea - sa)
            yb.append(eb - sb)
        a = 1e-12 * numpy.linalg.lstsq(G, numpy.array(ya), rcond=None)[0]
        b = 1e-12 * numpy.linalg.lstsq(G, numpy.array(yb), rcond=None)[0] if m else numpy.zeros(6)
        print("    {%d, %d, {%s}, {%s}}," % (n, m, ", ".join("%.16e" % x for x in a),
                                             ", ".join("%.16e" % x if x else "0" for x in b)))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The lunisolar perturbation of the example's orbit by numerical
integration: the reference table of theory_tables/tests/lunisolar_physics_test.cpp
(kept in theory_tables/tests/lunisolar_perturbation_reference.hpp).

    /usr/bin/python3 lunisolar_perturbation.py

Prints the table rows: epoch (MJD TT), then the perturbation of the
position by the degree-2 tide of the Sun and the Moon and by their degree-3
tide (metres, x y z of the theory's frame), every 0.02 day from MJD 49780.0
to 49783.98; then the check positions of the unperturbed orbit (km). A
summary goes to stderr (not quoted by the test).

The orbit. The state at MJD 49780.0 TT is the one the suite's intermediate
orbit gives for the example's ZEKINIT.DAT at that epoch (the start of the
first fitting interval of the test's prediction file; position from
satellite_state_from_cubics, velocity by a five-point difference of it):
it is taken as given here, and the test checks that the fixture still
starts there. The central body is the potential of the intermediate orbit
itself, the generalised problem of two fixed centres,

    U = mu Re[(1 + i sigma) / r1],  r1 = sqrt(x^2 + y^2 + (z - c (sigma + i))^2)

(mu = 398600.4418 km^3/s^2, c = 209.8617 km = R sqrt(J2), sigma = -0.0355491:
J2 and J3 of the Earth, and J4 = -J2^2 and so on), so that without the Sun
and the Moon the integrated orbit is the intermediate orbit (the check
positions). Frame: the theory's, the true equator of date with the x axis
at the mean equinox of date, taken as inertial over the four days (the Sun
and the Moon are put into it at each epoch, as lusfit does).

The tide. The Sun and the Moon from ERFA as the example's ephemeris takes
them (make_ephemeris.py): erfa.moon98 and the geocentric Sun from
erfa.epv00, the frame bias erfa.bp00, then erfa.pnm80 (IAU 1976 precession,
IAU 1980 nutation) and the equation of the equinoxes dpsi cos(eps)
(erfa.nut80, erfa.obl80), the frame lusfit forms from nut.ktb; TT is taken
for TDB. Masses as lusfit takes them: GM = 398600.448 km^3/s^2 times
332946.038 (Sun) and 0.012300034 (Moon). The degree-n tidal acceleration of
a body of mass GM_b at d, on the satellite at r (s = cos of the angle
between them):

    a_n = GM_b r^(n-1) / d^(n+1) [(n P_n(s) - s P_n'(s)) r/|r| + P_n'(s) d/|d|]

the gradient of GM_b r^n P_n(s) / d^(n+1); a_2 = GM_b / d^3 (3 (r.d^) d^ - r).
Three orbits are integrated from the same state with the same steps: the
unperturbed one, with the degree-2 tide, and with degrees 2 and 3; the
table's degree-2 column is the second minus the first, its degree-3 column
the third minus the second. The full point-mass tide (what degrees 4 and up
add, 1e-3 of degree 2) is integrated too and reported on stderr.

Integration: the classical fourth-order Runge-Kutta step of 0.0002 day
(17.28 s, 780 steps per revolution).
"""

import sys

import erfa
import numpy as np

MU = 398600.44179999997          # km^3/s^2, X(1) of the example's ZEKINIT.DAT
C = 209.86171145073124           # km, X(3)
SIGMA = -0.035549066030898267    # X(4)
START = 49780.0                  # MJD TT
STATE = np.array([11551.625383329032, 4128.3401050871444, 808.24065797086928,
                  0.33858699141194182, -1.9334632528731803, 5.3400960810325655])  # km, km/s
GM_EARTH = 398600.448            # lusfit's constants
GM_BODIES = (GM_EARTH * 332946.038, GM_EARTH * 0.012300034)  # Sun, Moon
STEP = 0.0002                    # day
DAYS = 4.0
TABLE_STEP = 100                 # integration steps per table row (0.02 day)
CHECK_EPOCHS = (49781.0, 49782.0, 49783.0, 49783.98)


def bodies(mjd):
    """Geocentric Sun and Moon (km), arrays (n, 3), in the theory's frame."""
    d1 = np.full_like(mjd, 2400000.5)
    rb, _, _ = erfa.bp00(2451545.0, 0.0)
    au_km = erfa.DAU / 1000.0
    moon = erfa.moon98(d1, mjd)['p'] * au_km
    pvh, _ = erfa.epv00(d1, mjd)
    sun = -pvh['p'] * au_km
    npm = erfa.pnm80(d1, mjd)
    dpsi, _ = erfa.nut80(d1, mjd)
    e = dpsi * np.cos(erfa.obl80(d1, mjd))
    ce, se = np.cos(e), np.sin(e)
    out = []
    for r0 in (sun, moon):
        r = np.einsum('nij,nj->ni', npm, r0 @ rb.T)
        out.append(np.stack([ce * r[:, 0] + se * r[:, 1], ce * r[:, 1] - se * r[:, 0], r[:, 2]], axis=1))
    return out


def central(r):
    """Acceleration of the two-centre potential, r of shape (k, 3)."""
    zeta = C * (SIGMA + 1j)
    dz = r[:, 2] - zeta
    r1 = np.sqrt(r[:, 0] ** 2 + r[:, 1] ** 2 + dz ** 2)
    f = (1.0 + 1j * SIGMA) / r1 ** 3
    return -MU * np.stack([(f * r[:, 0]).real, (f * r[:, 1]).real, (f * dz).real], axis=1)


LEGENDRE = {n: (np.polynomial.legendre.Legendre.basis(n), np.polynomial.legendre.Legendre.basis(n).deriv())
            for n in (2, 3)}


def legendre(n, s):
    """P_n(s) and P_n'(s)."""
    p, dp = LEGENDRE[n]
    return p(s), dp(s)


def tide(r, d, gm, degree):
    """Degree-n tidal acceleration of a body at d (3,) on satellites r (k, 3)."""
    rn = np.linalg.norm(r, axis=1)
    dn = np.linalg.norm(d)
    dh = d / dn
    s = r @ dh / rn
    p, dp = legendre(degree, s)
    radial = (degree * p - s * dp) / rn
    return (gm * rn ** (degree - 1) / dn ** (degree + 1))[:, None] * (radial[:, None] * r + dp[:, None] * dh)


def point_mass_tide(r, d, gm):
    return gm * ((d - r) / np.linalg.norm(d - r, axis=1)[:, None] ** 3 - d / np.linalg.norm(d) ** 3)


# The orbits integrated side by side: unperturbed, degree 2, degrees 2 and 3,
# the full point-mass tide.
def acceleration(r, sun, moon):
    a = central(r)
    for d, gm in zip((sun, moon), GM_BODIES):
        a[1] += tide(r[1:2], d, gm, 2)[0]
        a[2] += tide(r[2:3], d, gm, 2)[0] + tide(r[2:3], d, gm, 3)[0]
        a[3] += point_mass_tide(r[3:4], d, gm)[0]
    return a


def main():
    steps = int(round(DAYS / STEP))
    half = START + 0.5 * STEP * np.arange(2 * steps + 1)   # epochs of the steps and their midpoints
    sun, moon = bodies(half)
    y = np.tile(STATE, (4, 1))
    rows = []
    checks = []

    def derivative(state, k):
        return np.hstack([state[:, 3:], acceleration(state[:, :3], sun[k], moon[k])])

    h = STEP * 86400.0
    for i in range(steps + 1):
        t = START + i * STEP
        if i % TABLE_STEP == 0:
            rows.append((t, 1000.0 * (y[1, :3] - y[0, :3]), 1000.0 * (y[2, :3] - y[1, :3]),
                         1000.0 * (y[3, :3] - y[2, :3])))
        if any(abs(t - c) < 1e-9 for c in CHECK_EPOCHS):
            checks.append((t, y[0, :3].copy()))
        if i == steps or t > CHECK_EPOCHS[-1] + 1e-9:
            break
        k1 = derivative(y, 2 * i)
        k2 = derivative(y + 0.5 * h * k1, 2 * i + 1)
        k3 = derivative(y + 0.5 * h * k2, 2 * i + 1)
        k4 = derivative(y + h * k3, 2 * i + 2)
        y = y + h / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4)
    for t, d2, d3, _ in rows:
        print('    {%.2f, {%.4f, %.4f, %.4f}, {%.4f, %.4f, %.4f}},' % ((t,) + tuple(d2) + tuple(d3)))
    for t, p in checks:
        print('    {%.2f, {%.4f, %.4f, %.4f}},' % ((t,) + tuple(p)))
    d2 = np.array([r[1] for r in rows])
    d3 = np.array([r[2] for r in rows])
    rest = np.array([r[3] for r in rows])
    rms = lambda v: np.sqrt(np.mean(np.sum(v * v, axis=1)))
    print('rows %d; rms degree 2 %.1f m, degree 3 %.2f m, degrees 4 and up %.3f m' % (
        len(rows), rms(d2), rms(d3), rms(rest)), file=sys.stderr)


if __name__ == '__main__':
    main()

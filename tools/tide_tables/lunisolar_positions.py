"""Geocentric Moon and Sun from ERFA in the frame of the ZEKL tide model.

Shared by the table fit (fit_lunisolar_tables.py) and the independent solid
tide reference (solid_tide_reference.py).

Frame: the mean equator and equinox of date (GCRS turned by the IAU 2006
bias-precession matrix). The "ecliptic" of the series is that equator turned
about x by the fixed obliquity that ZEKL uses for all epochs, so that the
series' longitude and latitude map back to the equator of date exactly as the
program maps them.

Epochs are MJD in TT. Positions are geometric (no light time, no aberration).
Lengths in metres; ERFA's astronomical unit is 149597870700 m.
"""
import math

import erfa
import numpy as np

MJD_ZERO_JD = 2400000.5
ERFA_AU_M = 149597870700.0

# Fixed obliquity of the series frame, radians.
OBLIQUITY_RAD = (23.43929111111111 + 0.002080800657950652) * math.pi / 180.0

# Reference distances of the series (the program's constants).
MOON_REFERENCE_DISTANCE_M = 384370763.2327856   # Earth radius / mean parallax
MOON_MEAN_PARALLAX_ARCSEC = 3422.7
SUN_REFERENCE_DISTANCE_M = 149597870660.0      # AU of the program


def equator_of_date(mjd_tt):
    """Moon and Sun geocentric positions (N x 3, metres) on the mean equator of date."""
    mjd = np.atleast_1d(np.asarray(mjd_tt, dtype=float))
    jd0 = np.full(mjd.shape, MJD_ZERO_JD)
    moon_gcrs = erfa.moon98(jd0, mjd)["p"] * ERFA_AU_M
    pvh, _ = erfa.epv00(jd0, mjd)
    sun_gcrs = -pvh["p"] * ERFA_AU_M         # Sun seen from the Earth
    rbp = erfa.pmat06(jd0, mjd)                   # GCRS -> mean of date
    moon = np.einsum("nij,nj->ni", rbp, moon_gcrs)
    sun = np.einsum("nij,nj->ni", rbp, sun_gcrs)
    return moon, sun


def series_ecliptic(pos):
    """Longitude, latitude (radians) and distance (m) in the series frame."""
    c, s = math.cos(OBLIQUITY_RAD), math.sin(OBLIQUITY_RAD)
    x = pos[:, 0]
    y = pos[:, 1] * c + pos[:, 2] * s
    z = -pos[:, 1] * s + pos[:, 2] * c
    r = np.sqrt(x * x + y * y + z * z)
    return np.arctan2(y, x), np.arcsin(z / r), r


def tide_model_arguments(mjd_tt):
    """L, l, l', F, D in radians: the IAU 1980 expressions of the tide model (T from J2000)."""
    t = (np.asarray(mjd_tt, dtype=float) - 51544.5) / 36525.0
    def poly(c0, c1, c2, c3):
        return np.radians(np.fmod(c0 + t * (c1 + t * (c2 + t * c3)), 360.0))
    L = poly(218.3164325, 481267.8812772222, -0.00161167, 5.28e-6)
    l = poly(134.96298139, 477198.8673980556, 0.00869722, 1.778e-5)
    lp = poly(357.52772333, 35999.05034, -0.00016028, -3.33e-6)
    F = poly(93.27191028, 483202.0175380555, -0.0036825, 3.06e-6)
    D = poly(297.85036306, 445267.11148, -0.00191417, 5.28e-6)
    return L, l, lp, F, D

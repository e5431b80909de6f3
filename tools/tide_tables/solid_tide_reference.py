#!/usr/bin/python3
"""Independent solid Earth tide displacements for the unit tests.

    /usr/bin/python3 tools/tide_tables/solid_tide_reference.py

Computes the degree-2 solid tide of a station from the ERFA Moon (moon98)
and Sun (epv00) on the mean equator of date, with the program's Love and
Shida numbers and mass ratios, plus the diurnal radial correction
-0.0253 m * (y/r) * (z/r) along the radius. No lunar or solar series is used,
so the values check the program's tables and its evaluation together.
Prints C++ table rows {mjd_tt, x, y, z, dx, dy, dz} in metres.
"""
import math

import numpy as np

import lunisolar_positions as lsp

H2, L2 = 0.609, 0.0852
MU_MOON, MU_SUN = 0.012300034, 332942.038
DIURNAL_M = 0.0253


def displacement(mjd_tt, station):
    moon, sun = lsp.equator_of_date([mjd_tt])
    r = np.linalg.norm(station)
    rhat = station / r
    total = np.zeros(3)
    for mu, body in ((MU_MOON, moon[0]), (MU_SUN, sun[0])):
        d = np.linalg.norm(body)
        u = body / d
        c = float(u @ rhat)
        f = mu * r ** 4 / d ** 3
        total += f * (3 * L2 * (c * u - c * c * rhat) + H2 * (1.5 * c * c - 0.5) * rhat)
    total += -DIURNAL_M * (station[1] / r) * (station[2] / r) * rhat
    return total


# Stations given by geocentric latitude, longitude in the equatorial frame of
# date (degrees) and radius (m); epochs MJD TT between 1980 and 2004.
CASES = [
    (44400.125, 47.07, 15.49, 6366980.0),
    (46000.7, 39.02, -76.83, 6370030.0),
    (47892.33, -29.05, 115.35, 6373720.0),
    (48804.9, -16.47, -71.49, 6377890.0),
    (49534.5, 49.14, 12.88, 6366710.0),
    (50083.0625, 0.0, 200.0, 6378137.0),
    (51544.5, 89.0, 30.0, 6356800.0),
    (52000.41, 35.33, 136.77, 6371250.0),
    (53000.99, -66.0, 300.0, 6361000.0),
]

if __name__ == "__main__":
    for mjd, lat, lon, radius in CASES:
        la, lo = math.radians(lat), math.radians(lon)
        st = radius * np.array([math.cos(la) * math.cos(lo), math.cos(la) * math.sin(lo), math.sin(la)])
        d = displacement(mjd, st)
        print(f"    {{{mjd!r}, {st[0]:.3f}, {st[1]:.3f}, {st[2]:.3f}, "
              f"{d[0]:.7f}, {d[1]:.7f}, {d[2]:.7f}}},")

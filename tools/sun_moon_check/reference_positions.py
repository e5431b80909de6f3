#!/usr/bin/python3
"""Reference directions and distances of the Moon and the Sun for the unit
tests of the Sun and Moon position series
(prediction/tests/sun_moon_series_test.cpp).

The series evaluate each body at the epoch retarded by the light time over
its reference distance, so the references are taken there:
  Moon  erfa.moon98 at t - 1.483938493731103e-05 d
  Sun   minus the heliocentric Earth of erfa.epv00 at t - 0.005775518329892718 d
both turned with erfa.pmat76 from the GCRS/BCRS axes into the mean equator and
equinox of date (the frame of the series with the IAU 1976 obliquity).

Run with Debian's interpreter: /usr/bin/python3 reference_positions.py
Prints one C++ initialiser line per epoch:
  {MJD TT, {Moon unit vector}, Moon distance (m), {Sun unit vector}, Sun distance (m)},
"""
import erfa
import numpy as np

MOON_TAU_D = 1.483938493731103e-05
SUN_TAU_D = 0.005775518329892718

# Epochs (MJD TT) spread over 1980-2012 and over the year.
EPOCHS = [44239.37, 44785.9, 45330.12, 46127.81, 46901.44, 47592.25, 48150.6, 48709.6,
          49425.02, 49791.91, 50083.5, 50561.73, 50884.07, 51213.33, 51544.5, 51991.66,
          52440.2, 52918.75, 53346.4, 53846.2, 55293.9, 56100.3]


def mean_of_date(t_mjd, v):
    return erfa.pmat76(2400000.5, t_mjd) @ v


def main():
    for t in EPOCHS:
        tm = t - MOON_TAU_D
        moon = mean_of_date(tm, erfa.moon98(2400000.5, tm)["p"] * erfa.DAU)
        ts = t - SUN_TAU_D
        pvh, _ = erfa.epv00(2400000.5, ts)
        sun = mean_of_date(ts, -pvh["p"] * erfa.DAU)
        rm, rs = np.linalg.norm(moon), np.linalg.norm(sun)
        um, us = moon / rm, sun / rs
        print("    {%.2f, {%.12f, %.12f, %.12f}, %.1f, {%.12f, %.12f, %.12f}, %.1f},"
              % (t, um[0], um[1], um[2], rm, us[0], us[1], us[2], rs))


if __name__ == "__main__":
    main()

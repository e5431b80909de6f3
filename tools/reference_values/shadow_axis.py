#!/usr/bin/python3
"""Reference values of prediction/tests/eclipse_search_test.cpp.

The total solar eclipse of 1995-10-24: the Moon (erfa.moon98) and the Sun
(minus the Earth's heliocentric position of erfa.epv00), geocentric, turned
to the mean equator and equinox of date by erfa.pmat06; the axis of the
Moon's shadow runs from the Sun's centre through the Moon's. Prints the
axis' least distance from the Earth's centre (km) and the point of the axis
on the Moon's side of the Earth 12270 km from the centre (km) at the test's
epoch, MJD 50014.19038481481 (TT).
"""
import math

import erfa
import numpy

AU_KM = 149597870.7
EPOCH_TT_MJD = 50014.19038481481
POINT_RADIUS_KM = 12270.0


def main():
    date1, date2 = 2400000.5, EPOCH_TT_MJD
    to_date = erfa.pmat06(date1, date2)
    moon = to_date @ (erfa.moon98(date1, date2)[0] * AU_KM)
    heliocentric_earth, _ = erfa.epv00(date1, date2)
    sun = to_date @ (-heliocentric_earth[0] * AU_KM)
    axis = (moon - sun) / numpy.linalg.norm(moon - sun)
    # Earth centre's foot on the axis, then the point at POINT_RADIUS_KM on the Moon's side.
    s = -(sun @ axis)
    foot = sun + s * axis
    miss = numpy.linalg.norm(foot)
    back = math.sqrt(POINT_RADIUS_KM**2 - miss**2)
    point = foot - back * axis
    print("// least distance of the axis from the Earth's centre: %.0f km" % miss)
    print("constexpr double kShadowAxisPoint[3] = {%.8f, %.8f, %.8f};" % tuple(point))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Reference values of improvement/tests/improvement_inputs_test.cpp.

Geodetic latitude and height of station positions (m) on the ellipsoid of
equatorial radius 6378144.11 m and flattening 1/298.257 (erfa.gc2gde), as
cos phi, sin phi, cos 2 phi and h (m). Prints the test's initializer rows.
"""
import math

import erfa

EQUATORIAL_RADIUS_M = 6378144.11
FLATTENING = 0.0033528131778969143
POSITIONS_M = [
    (4033463.7, 23662.4, 4924305.0),
    (-1330021.0, -5328401.8, 3236480.8),
    (1130686.0, -4830851.0, 3994116.0),
    (4581691.0, 556159.0, 4389359.0),
    (0.0, 0.0, 6356000.0),
    (0.0, 0.0, -6356000.0),
]


def main():
    for xyz in POSITIONS_M:
        _, phi, h = erfa.gc2gde(EQUATORIAL_RADIUS_M, FLATTENING, xyz)
        # On the polar axis cos phi is pi/2's rounding, 6e-17: quoted as 0.
        cos_phi = math.cos(phi) if abs(math.cos(phi)) > 1e-15 else 0.0
        print("    {%r, %r, %r, %r, %r, %r, %r}," % (xyz + (cos_phi, math.sin(phi), math.cos(2 * phi), h)))


if __name__ == "__main__":
    main()

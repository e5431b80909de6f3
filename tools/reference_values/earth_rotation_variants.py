#!/usr/bin/python3
"""Reference values of improvement/tests/earth_rotation_parameters_test.cpp.

The test's synthetic pass of 60 points over [T0, T0 + 5] centred on
t_ref = 50004: partials from fixed trigonometric formulas, range residuals
built from known parameters (the design rows of variant 5 times the scaled
values below) with 0.05 sin(2.7 i + 0.2) m of noise at point i and a 1.5 m
outlier at point 17; the test keeps the residuals. For the five variants:
numpy.linalg.lstsq on the design rows of the parameters of the variant,
after the editing of variant 1 (points at or beyond 5 sigma cleared and the
solution repeated); sigma = sqrt(sum (R - mean)^2 / (m - rank)); pole
corrections in arcseconds, LOD in seconds; parameter sigmas from the
diagonal of inv(A^T A) times the scale and sigma. Prints the test's
reference rows and the corrections of variant 5 in parameter units; then
the hand values of the ERP block's lines: the seconds of LOD per unit of the
rotation-rate correction and the calendar date of the epoch (erfa.jd2cal).
"""
import math

import erfa
import numpy

from design_rows import adjusted_scales, design_row

POINTS = 60
T_REF = 50004.0
T0 = T_REF - 2.5
EDIT_LIMIT_SIGMAS = 5.0
ARCSEC_PER_RAD = 206264.8062470936
EARTH_ROTATION_RATE = 7.292115e-5       # rad/s
ROTATION_ANGLE_PER_DAY = 6.30038736     # rad
LOD_PER_RATE = 2 * math.pi / EARTH_ROTATION_RATE / ROTATION_ANGLE_PER_DAY

# Known parameters in scaled units (parameter number: value), the noise
# 0.05 sin(2.7 i + 0.2) m of point i and the outlier added to point 17 (m).
TRUE_PARAMETERS = {1: 0.3, 2: -0.2, 3: 0.1, 4: 0.25, 5: -0.15, 6: 0.05, 7: 0.4, 8: 0.2, 9: 0.5, 10: 0.3,
                   13: -0.4, 14: 0.2, 17: 0.35, 18: 0.1}
OUTLIER_POINT, OUTLIER_M = 17, 1.5


def pass_points():
    """Epochs (MJD), partials and range residuals (m) of the pass."""
    EP, P = [], []
    for i in range(1, POINTS + 1):
        EP.append(T0 + 5.0 * (i - 0.5) / POINTS)
        P.append([math.sin(0.9 * i), math.cos(1.3 * i), math.sin(0.5 * i + 1), math.cos(0.7 * i + 0.3),
                  math.sin(1.1 * i + 2), math.cos(0.35 * i), 0.8 * math.cos(0.21 * i),
                  0.8 * math.sin(0.33 * i + 0.5), 0.6 * math.sin(0.17 * i) + 0.3, math.cos(2.1 * i + 0.4)])
    adjusted = adjusted_scales(5)
    OC = []
    for i, (t, p) in enumerate(zip(EP, P), start=1):
        row = design_row(p, t, adjusted, T0, T_REF)
        oc = sum(row[j - 1] * value for j, value in TRUE_PARAMETERS.items()) + 0.05 * math.sin(2.7 * i + 0.2)
        OC.append(oc + (OUTLIER_M if i == OUTLIER_POINT else 0.0))
    return EP, P, OC


def solve(EP, P, OC, adjusted):
    taken = [j for j in range(20) if adjusted[j] != 0.0]
    A = numpy.array([[design_row(p, t, adjusted, T0, T_REF)[j] for j in taken] for p, t in zip(P, EP)])
    oc = numpy.array(OC)
    x, *_ = numpy.linalg.lstsq(A, oc, rcond=None)
    rank = numpy.linalg.matrix_rank(A)
    R = oc - A @ x
    sigma = math.sqrt(numpy.sum((R - R.mean()) ** 2) / (POINTS - rank))
    diagonal = numpy.diag(numpy.linalg.inv(A.T @ A))
    correction, sigma_of = [0.0] * 20, [0.0] * 20
    for k, j in enumerate(taken):
        correction[j] = adjusted[j] * x[k]
        sigma_of[j] = adjusted[j] * math.sqrt(diagonal[k]) * sigma
    return rank, R, sigma, correction, sigma_of


def main():
    EP, P, OC = pass_points()
    print("// kRangeResiduals")
    for i in range(0, POINTS, 4):
        print("    %s," % ", ".join(repr(v) for v in OC[i:i + 4]))
    for v in range(1, 6):
        adjusted = adjusted_scales(v)
        while True:
            rank, R, sigma, correction, sigma_of = solve(EP, P, OC, adjusted)
            limit = EDIT_LIMIT_SIGMAS * sigma
            if v != 1 or abs(R.min()) < limit and abs(R.max()) < limit:
                break
            for i in range(POINTS):
                if abs(R[i]) >= limit:
                    print("// variant 1 clears point %d" % (i + 1))
                    OC[i] = 0.0
                    P[i] = [0.0] * 10
        print("    {%d, %d, %r, %r, %r, %r,\n     %r, %r, %r}," % (
            v, rank, sigma, correction[8] * ARCSEC_PER_RAD, correction[12] * ARCSEC_PER_RAD,
            -correction[16] * LOD_PER_RATE, sigma_of[8] * ARCSEC_PER_RAD, sigma_of[12] * ARCSEC_PER_RAD,
            sigma_of[16] * LOD_PER_RATE))
    print("// kVariant5Corrections")
    print("    %s" % ", ".join(repr(float(c)) for c in correction))
    year, month, day, _ = erfa.jd2cal(2400000.5, T_REF)
    print("// K = %.4f s; MJD %d is %d %s %d" % (LOD_PER_RATE, T_REF, day, ["January", "February", "March", "April",
          "May", "June", "July", "August", "September", "October", "November", "December"][month - 1], year))


if __name__ == "__main__":
    main()

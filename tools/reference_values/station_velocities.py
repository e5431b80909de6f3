#!/usr/bin/python3
"""Reference values of global_solution/tests/station_velocities_test.cpp.

Station position at the reference epoch and velocity from the positions of
several runs: numpy.linalg.lstsq on the design matrix (1, dt), dt in years
from the reference epoch, with the mean taken off the positions first;
s = sqrt(sum r^2 / (n - 2)) and the sigmas from the covariance
s^2 (A^T A)^-1. With one term (too few runs for a velocity): the mean and
std(ddof = 1) / (n - 1). Prints the test's reference rows (m, m/year); the
sigmas of 7840, from residuals of positions of 4e6 m, agree with the quoted
ones to 2e-10 m.
"""
import math

import numpy

# Station 7840 in five runs (mean epochs, MJD), reference epoch 50165.
EPOCHS = [49800, 49830, 49860, 50300, 50530]
S7840 = [[4033463.700, 4033463.712, 4033463.709, 4033463.690, 4033463.676],
         [23662.440, 23662.455, 23662.449, 23662.462, 23662.471],
         [4924305.150, 4924305.148, 4924305.160, 4924305.165, 4924305.180]]
# Station 7810 in three runs: the mean only.
S7810 = [[4331283.520, 4331283.531, 4331283.515],
         [567549.685, 567549.690, 567549.672],
         [4633140.057, 4633140.049, 4633140.066]]


def two_term_fit(dt, positions):
    dt = numpy.asarray(dt, dtype=float)
    p = numpy.asarray(positions, dtype=float)
    mean = p.mean()
    A = numpy.column_stack([numpy.ones_like(dt), dt])
    coefficients, *_ = numpy.linalg.lstsq(A, p - mean, rcond=None)
    r = p - mean - A @ coefficients
    s = math.sqrt((r @ r) / (len(p) - 2))
    covariance = s * s * numpy.linalg.inv(A.T @ A)
    return (mean + coefficients[0], coefficients[1], math.sqrt(covariance[0, 0]), math.sqrt(covariance[1, 1]))


def big_positions(n):
    dt = [(j - 75) / 50.0 for j in range(1, n + 1)]
    x = [1000.0 + 0.013 * t + 0.002 * math.sin(j) for j, t in zip(range(1, n + 1), dt)]
    y = [-2000.0 - 0.021 * t + 0.003 * math.cos(j) for j, t in zip(range(1, n + 1), dt)]
    z = [3000.0 + 0.001 * math.sin(2 * j) for j in range(1, n + 1)]
    return dt, (x, y, z)


def print_fit(fit):
    print("    {%.16g, %.12f, %.12f, %.12f}," % fit)


def main():
    print("// k7840Reference")
    dt = [(e - 50165) / 365.25 for e in EPOCHS]
    for c in S7840:
        print_fit(two_term_fit(dt, c))
    print("// k7810Mean, then k7810Sigma")
    points = [numpy.asarray(c) for c in S7810]
    print("    {%s}" % ", ".join("%.9f" % p.mean() for p in points))
    print("    {%s}" % ", ".join("%.9f" % (p.std(ddof=1) / (len(p) - 1)) for p in points))
    print("// kBigReference")
    dt, xyz = big_positions(150)
    for c in xyz:
        print_fit(two_term_fit(dt, c))
    print("// k139Reference")
    dt, xyz = big_positions(139)
    print_fit(two_term_fit(dt, xyz[0]))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Reference values of improvement/tests/station_adjustment_test.cpp.

Synthetic station residuals built from a known coordinate correction
(0.12, -0.35, 0.08) m: record i (1-based) has the unit partial vector
(cos a cos b, sin a cos b, sin b), a = 0.37 i, b = -0.6 + 0.05 i, and the
range residual partial . correction + 0.002 sin(1.7 i) m. The correction is
numpy.linalg.lstsq over the records the adjustment keeps; the standard
deviation sqrt(sum (v - mean v)^2 / (n - 3)) of the post-fit residuals v,
the correction sigmas sqrt(diag((A^T A)^-1)) times it. Prints, per case,
dX dY dZ, sigma, their sigmas, least and largest residual (m).
"""
import math

import numpy

CORRECTION_M = (0.12, -0.35, 0.08)


def records(n, added=None):
    """Partials and residuals of n records, with residual errors added
    (record number: metres)."""
    A, r = [], []
    for i in range(1, n + 1):
        a, b = 0.37 * i, -0.6 + 0.05 * i
        row = [math.cos(a) * math.cos(b), math.sin(a) * math.cos(b), math.sin(b)]
        A.append(row)
        r.append(sum(p * d for p, d in zip(row, CORRECTION_M)) + 0.002 * math.sin(1.7 * i))
    for i, extra in (added or {}).items():
        r[i - 1] += extra
    return A, r


def solve(A, r, rejected=()):
    keep = [i for i in range(len(r)) if i + 1 not in rejected]
    A = numpy.array([A[i] for i in keep])
    r = numpy.array([r[i] for i in keep])
    d, *_ = numpy.linalg.lstsq(A, r, rcond=None)
    v = r - A @ d
    sigma = math.sqrt(numpy.sum((v - v.mean()) ** 2) / (len(v) - 3))
    sigma_d = numpy.sqrt(numpy.diag(numpy.linalg.inv(A.T @ A))) * sigma
    print("    {{%r, %r, %r},\n     %r,\n     {%r, %r, %r},\n     %r,\n     %r}" % (
        tuple(float(x) for x in d) + (sigma,) + tuple(float(x) for x in sigma_d) + (float(v.min()), float(v.max()))))


def main():
    print("// 24 clean records")
    solve(*records(24))
    print("// 40 records, 0.25 m added to record 7, which the first solution rejects")
    solve(*records(40, {7: 0.25}), rejected=(7,))
    print("// 40 records, 0.02, 0.03, 0.005 m added to records three, twelve and twenty-one; three and twelve rejected")
    solve(*records(40, {3: 0.02, 12: 0.03, 21: 0.005}), rejected=(3, 12))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Reference values of improvement/tests/element_corrections_test.cpp.

The test's synthetic pass: 40 normal points 0.11 day apart with smooth
partials (element range changes of metres to tens of metres, scaled Earth
rotation partials below a metre, scale partial of centimetres) and range
residuals OC (m). The 40 x N design matrix is built from the partials as
ZEKLQAW builds its rows (elements, Ct through the first angle, scale, pole x,
pole y and rotation angle with their dt, dt^2, dt^3 terms scaled by the
parameter scales), columns of parameters that do not take part in the
adjustment variant set to zero. Then x = pinv(A, rcond=1e-12) @ OC, the
corrections are scale * x, the residuals OC - A x, and the variance
sum (r - mean)^2 / (m - rank) with rank = matrix_rank(A).

Prints, per case: the corrections, then variance, minimum and maximum
residual, first and last residual (m).
"""
import math

import numpy

from design_rows import adjusted_scales, design_row

POINTS = 40
T0, T_REF = 49099.5, 49102.5
# (data, adjustment variant, number of parameters N)
CASES = [("base", 5, 20), ("base", 1, 20), ("base", 0, 6), ("zero rotation partial", 1, 20),
         ("dependent pole", 1, 20)]


def partials(data):
    """Epochs (MJD), partials P[i][k] (k = 1..10 in columns 0..9) and OC (m)."""
    amp = [40, 25, 15, 60, 10, 5]
    EP, P, OC = [], [], []
    for i in range(1, POINTS + 1):
        t = 49100.2 + 0.11 * i
        p = [amp[k - 1] * math.sin(0.37 * i * k + 0.5 * k) + 0.3 * amp[k - 1] * math.cos(0.13 * i + k)
             for k in range(1, 7)]
        p += [0.5 * math.cos(0.21 * i + 0.3), 0.4 * math.sin(0.17 * i + 1.1),
              0.3 * math.sin(0.29 * i + 0.7) * (t - T_REF), 0.05 * math.cos(0.41 * i)]
        if data == "zero rotation partial":
            p[8] = 0.0
        if data == "dependent pole":
            p[7] = 2.0 * p[6]
        EP.append(t)
        P.append(p)
        OC.append(0.8 * math.sin(0.23 * i) + 0.3 * math.cos(0.71 * i) + 0.02 * i)
    return EP, P, OC


def main():
    for data, variant, N in CASES:
        EP, P, OC = partials(data)
        adjusted = adjusted_scales(variant)
        A = numpy.array([design_row(p, t, adjusted, T0, T_REF)[:N] for p, t in zip(P, EP)])
        OC = numpy.array(OC)
        x = numpy.linalg.pinv(A, rcond=1e-12) @ OC
        rank = numpy.linalg.matrix_rank(A)
        correction = [adjusted[j] * x[j] for j in range(N)]
        r = OC - A @ x
        variance = numpy.sum((r - r.mean()) ** 2) / (POINTS - rank)
        print("// %s, variant %d, N %d: rank %d" % (data, variant, N, rank))
        print("    {%s}," % ", ".join(repr(float(c)) if c != 0.0 else "0" for c in correction))
        print("    %r, %r, %r, %r, %r," % (float(variance), float(r.min()), float(r.max()), float(r[0]),
                                          float(r[-1])))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Reference values of global_solution/tests/global_adjustment_test.cpp.

The test's two five-day intervals of synthetic normal points, built by the
same closed forms as its generator (partials and O-C from the running point
number q): stations 7090 and 7105 adjusted, 7839 held fixed by its file
status, 8834 with status 0; three passes of 12 points per station and
interval; O-C = g . y_true + 3 mm sin(1.7 q + 0.3); one 25 m outlier per
interval, outside the +-10 m window. Parameters: six elements per interval
(1-12), the coordinates of 7090, 7105, 7839 (13-21, the fixed station's
columns empty), Ct (22) and Cr (23).

y = numpy.linalg.lstsq(G, r) (minimum norm), sigma0 the root mean square of
r - G y about its mean, the square roots of diag(pinv(G^T G)), diag(G^T G)
and G^T r; then the mean and the root mean square about it of the residuals
before the fit. The fixed station's columns come out at 1e-17 and are
printed as the 0 they are.
"""
import math

import numpy

PARAMETERS = 23
WINDOW_M = 10.0
CT, CR = 22, 23


def true_parameters():
    y = [0.0] * PARAMETERS
    for k in range(1, 13):
        y[k - 1] = 0.05 * math.sin(k)
    y[12:18] = [0.031, -0.022, 0.017, -0.012, 0.026, -0.035]
    y[CT - 1], y[CR - 1] = 0.5, 0.2
    return y


def points():
    """Design rows and O-C of the points the adjustment takes, in file order."""
    y = true_parameters()
    rows, oc = [], []
    q = 0
    # (station index, coordinate base in the file's parameter layout, 0: none, takes part)
    stations = [(0, 12, True), (1, 15, True), (2, 0, True), (3, 0, False)]
    coordinate_columns = {0: 12, 1: 15, 2: 18}
    for j in (1, 2):
        start = 49800.0 + 5.0 * (j - 1)
        t0 = start + 0.5
        for index, base, takes_part in stations:
            for p in range(3):
                for k in range(12):
                    epoch = start + 0.2 + 1.3 * p + 0.37 * index + k * (2.0 / 1440.0)
                    P = [math.cos(q * (0.11 + 0.173 * i) + 0.5 * i + j) for i in range(10)]
                    az, el = 0.05 * q + index, 0.3 + 0.4 * math.sin(0.021 * q)
                    S = [math.cos(el) * math.cos(az), math.cos(el) * math.sin(az), math.sin(el)]
                    value = sum(P[i - 1] * y[6 * (j - 1) + i - 1] for i in range(1, 7))
                    if base > 0:
                        value += sum(S[i - 1] * y[base + i - 1] for i in range(1, 4))
                    dt = epoch - t0
                    ct_partial = P[3] * 2.0 * 3.141592653589793 * 1e-3 * dt * dt
                    value += ct_partial * y[CT - 1] + P[9] * y[CR - 1]
                    value += 0.003 * math.sin(1.7 * q + 0.3)
                    q += 1
                    if not takes_part or abs(value) > WINDOW_M:
                        continue
                    g = [0.0] * PARAMETERS
                    g[6 * (j - 1):6 * j] = P[0:6]
                    if index != 2:  # the fixed station has no coordinate entries
                        c = coordinate_columns[index]
                        g[c:c + 3] = S
                    g[CT - 1], g[CR - 1] = ct_partial, P[9]
                    rows.append(g)
                    oc.append(value)
        # The outlier (25 m) lies outside the window: no row.
    return numpy.array(rows), numpy.array(oc)


def main():
    G, r = points()
    y, *_ = numpy.linalg.lstsq(G, r, rcond=None)
    N = G.T @ G
    rank = numpy.linalg.matrix_rank(N)
    v = r - G @ y
    sigma0 = math.sqrt(numpy.mean((v - v.mean()) ** 2))
    def columns(values):
        values = [0.0 if abs(x) < 1e-15 else x for x in values]
        return ",\n    ".join(", ".join("%.15e" % x for x in values[i:i + 4]) for i in range(0, PARAMETERS, 4))

    print("// %d points, rank %d" % (len(r), rank))
    print("numpy_y:\n    " + columns(y))
    print("numpy_sqrt_diag:\n    " + columns(numpy.sqrt(numpy.abs(numpy.diag(numpy.linalg.pinv(N))))))
    print("numpy_N_diag:\n    " + columns(numpy.diag(N)))
    print("numpy_b:\n    " + columns(G.T @ r))
    print("numpy_sigma0 = %.15e" % sigma0)
    print("// before the fit: mean, then sigma")
    print("    %.15e\n    %.15e" % (r.mean(), r.std()))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Reference values of prediction/tests/chebyshev_series_test.cpp.

Chebyshev polynomials T0..T12 (numpy chebvander) and the series sums of the
two coefficient pairs (numpy chebval) with the test's rational coefficient
formulas, x formed from t in double precision as the routines form it.
Prints the test's initializer rows.
"""
from numpy.polynomial import chebyshev

POLYNOMIAL_POINTS = [-1.0, -0.73, 0.0, 0.31, 0.5, 0.97, 1.0, 1.3, -2.2, 3.0]


def A3(j, k): return (j + 2 * k) / (7.0 + j * k) * (1 if k % 2 else -1)
def B3(j, k): return (3 * j - k) / (5.0 + k * k)
def A4(j, k): return (j * k + 1) / (11.0 + 2 * k) * (1 if (j + k) % 2 == 0 else -1)
def B4(j, k): return (k - 2 * j) / (3.0 + j + k)


def series(f, rows, n, x):
    return [float(chebyshev.chebval(x, [f(j, k) for k in range(1, n + 1)])) for j in range(1, rows + 1)]


def row(values):
    return "{" + ", ".join(repr(v) for v in values) + "}"


def main():
    print("// kPolynomialCases")
    for x in POLYNOMIAL_POINTS:
        print("    {%r, %s}," % (x, row(float(v) for v in chebyshev.chebvander(x, 12).ravel())))
    print("// kPair3Cases: interval [50123.25, 50126.75]")
    ta, tb = 50123.25, 50126.75
    for n in (13, 7):
        for t in (50123.25, 50124.1, 50125.0, 50126.3, 50126.75, 50127.9):
            x = (t - (ta + tb) * 0.5) / ((tb - ta) * 0.5)
            print("    {%d, %r, %s, %s}," % (n, t, row(series(A3, 3, n, x)), row(series(B3, 3, n, x))))
    print("// kPair4Cases: centre 50200.5, half-length 1.75")
    centre, half_length = 50200.5, 1.75
    for n in (13, 9):
        for t in (50198.75, 50199.9, 50200.5, 50201.6, 50202.25, 50203.0):
            x = (t - centre) / half_length
            print("    {%d, %r, %s, %s}," % (n, t, row(series(A4, 4, n, x)), row(series(B4, 4, n, x))))


if __name__ == "__main__":
    main()

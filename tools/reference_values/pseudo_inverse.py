#!/usr/bin/python3
"""Reference values of orbit_core/tests/pseudo_inverse_test.cpp.

Moore-Penrose pseudo-inverses and ranks of three rank-deficient matrices
(zero, repeated and dependent columns) from numpy.linalg.pinv and
numpy.linalg.matrix_rank. Entries that are zero in exact arithmetic come
out at 1e-17 and differ in their last bits between LAPACK builds; compare
with a tolerance of 1e-15.
"""
import numpy

# Each matrix as its list of columns, as the test gives it.
MATRICES = [
    ("5x4, zero column 2, column 4 repeats column 1",
     [[1, 2, 0, 1, 3], [0, 0, 0, 0, 0], [2, -1, 1, 0, 1], [1, 2, 0, 1, 3]]),
    ("6x5, zero first column, column 4 = column 2 + 2 column 3",
     [[0, 0, 0, 0, 0, 0], [1, 1, 1, 1, 1, 1], [0, 1, 2, 3, 4, 5], [1, 3, 5, 7, 9, 11], [1, 0, 0, 0, 0, -1]]),
    ("3x4, column 3 = column 1 + column 2, column 4 repeats column 2",
     [[1, 0, 2], [0, 1, 1], [1, 1, 3], [0, 1, 1]]),
]


def main():
    for name, columns in MATRICES:
        M = numpy.array(columns, dtype=float).T
        print("// %s: rank %d" % (name, numpy.linalg.matrix_rank(M)))
        for row in numpy.linalg.pinv(M):
            print("    {%s}," % ", ".join(repr(float(v)) for v in row))


if __name__ == "__main__":
    main()

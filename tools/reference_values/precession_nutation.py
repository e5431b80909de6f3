#!/usr/bin/python3
"""Reference values of lunisolar_fit/tests/precession_nutation_test.cpp.

IAU 1980 nutation in longitude and obliquity (rad), mean obliquity (rad),
IAU 1976 precession matrix from J2000.0 and the precession-nutation matrix,
all from ERFA at TT epochs (MJD), matrices row by row; then the precession
matrix between two epochs neither of which is J2000.0, from the IAU 1976
angles (zeta, z, theta) as R3(-z) R2(theta) R3(-zeta).
"""
import erfa
import numpy

EPOCHS = [33282.0, 46895.0, 49680.0, 49790.123, 51544.5, 53736.0, 60000.3]
EPOCH_PAIRS = [(49680.0, 49790.5), (33282.0, 60000.3), (60000.3, 46895.0)]


def flat(matrix):
    return "{" + ", ".join(repr(float(v)) for v in numpy.asarray(matrix).ravel()) + "}"


def main():
    print("// kErfa: t, dpsi, deps, eps, P, NP")
    for t in EPOCHS:
        dpsi, deps = erfa.nut80(2400000.5, t)
        eps = erfa.obl80(2400000.5, t)
        print("    {%r, %r, %r, %r,\n     %s,\n     %s}," % (t, dpsi, deps, eps, flat(erfa.pmat76(2400000.5, t)),
                                                       flat(erfa.pnm80(2400000.5, t))))
    print("// between arbitrary epochs: t1, t2, P")
    for t1, t2 in EPOCH_PAIRS:
        zeta, z, theta = erfa.prec76(2400000.5, t1, 2400000.5, t2)
        P = erfa.rz(-zeta, numpy.identity(3))
        P = erfa.ry(theta, P)
        P = erfa.rz(-z, P)
        print("    {%r, %r, %s}," % (t1, t2, flat(P)))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Reference values of orbit_core/tests/tropospheric_correction_test.cpp.

The Marini-Murray (1973) range correction as given in the IERS Conventions,
evaluated independently of the program's routine, in double precision.
Inputs in the units of the observation records: wavelength in 0.1 nm,
pressure in 0.1 mbar, relative humidity in %, temperature in 0.1 K; then
cos 2 phi of the station's geodetic latitude, its height (m) and the sine of
the elevation. Prints the test's case rows; the correction is in metres.
"""
import math

CASES = [
    (5320, 10000, 50, 2930, 1, 0, 1),
    (6943, 10132, 0, 2881, -0.029199522301288815, 100, 1),
    (5320, 8500, 30, 2700, 0.36235775447667362, 1500, 0.5),
    (5320, 10250, 80, 3030, -0.14401078255225222, 360, 0.34202014332566871),
    (6943, 9600, 65, 2840, 0.37784078681846728, 50, 0.17364817766693033),
    (4230, 10050, 40, 2955, 0.46947156278589086, 2100, 0.087155742747658166),
    (10640, 10130, 100, 3100, -0.5, 0, 0.70710678118654746),
]


def marini_murray(wavelength, pressure, humidity, temperature, cos_2phi, height_m, sin_e):
    lam = wavelength * 1e-4                    # micrometres
    P = pressure * 0.1                         # mbar
    T = temperature * 0.1                      # K
    tc = T - 273.15                            # degrees Celsius
    f_lambda = 0.965 + 0.0164 / lam**2 + 0.000228 / lam**4
    f_site = 1 - 0.0026 * cos_2phi - 3.1e-7 * height_m
    e = humidity * 0.0611 * 10 ** (7.5 * tc / (tc + 237.3))   # water vapour pressure, mbar
    K = 1.163 - 0.00968 * cos_2phi - 0.00104 * T + 1.435e-5 * P
    A = 0.002357 * P + 0.000141 * e
    B = 4.734e-8 * P**2 * (2 / (3 - 1 / K)) / T + 1.084e-8 * P * T * K
    return f_lambda / f_site * (A + B) / (sin_e + (B / (A + B)) / (sin_e + 0.01))


def main():
    for c in CASES:
        print("    {%d, %d, %d, %d, %r, %r, %r, %r}," % (c + (marini_murray(*c),)))


if __name__ == "__main__":
    main()

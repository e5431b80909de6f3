#!/usr/bin/python3
"""Reference values of lunisolar_fit/tests/polynomial_fit_test.cpp.

Least-squares fit of a degree-5 polynomial to y = exp(tau) sin(3 tau) +
0.1 cos(7 tau) at the 32 nodes tau = -1 + k/16, k = 0..31: numpy.linalg.lstsq
on numpy.vander(tau, 6, increasing=True) (numpy.polyfit agrees to 3e-14);
then the root mean square of y and of the residuals, sqrt(sum v^2 / n).
"""
import numpy

tau = -1.0 + numpy.arange(32) / 16.0
y = numpy.exp(tau) * numpy.sin(3 * tau) + 0.1 * numpy.cos(7 * tau)
A = numpy.vander(tau, 6, increasing=True)
coefficients, *_ = numpy.linalg.lstsq(A, y, rcond=None)
residuals = y - A @ coefficients
print("// coefficients of tau^0 .. tau^5")
print("    {%s}" % ", ".join(repr(float(c)) for c in coefficients))
print("// rms of y, then rms of the residuals")
print("    %r" % float(numpy.sqrt(numpy.mean(y * y))))
print("    %r" % float(numpy.sqrt(numpy.mean(residuals * residuals))))

// Chebyshev polynomials and sums of Chebyshev series over an interval.
//
// Polynomials are numbered from 1: T(1) = 1, T(2) = x, T(k) = 2x T(k-1) - T(k-2),
// so T(k) is the Chebyshev polynomial of degree k - 1. A series has at most
// 13 coefficients (degree 12). The same routines serve the approximation pass
// of ZEKL, the Chebyshev blocks of zekchap.dat (written by obsprep) and the
// Chebyshev spans of the nominal orbit in ZEKLQAW.
#pragma once

#include <cstdint>

namespace slr {

// Most coefficients per series (polynomials T(1) ... T(13)).
constexpr int kMaxChebyshevCoefficients = 13;

// Coefficients of M series, coefficient by coefficient: (j, k) is the
// coefficient of T(k) in series j, j = 1..M, k = 1..13. The M values of one
// polynomial number are adjacent in memory (value[k-1][0..M-1]).
template <int M>
struct ChebyshevCoefficients {
  double value[kMaxChebyshevCoefficients][M] = {};

  double& operator()(int j, int k) { return value[k - 1][j - 1]; }
  double operator()(int j, int k) const { return value[k - 1][j - 1]; }
};

// Three series: three angles (radians) or three actions.
using ChebyshevCoefficients3 = ChebyshevCoefficients<3>;
// Four series: the four coefficient components of a term (constant and the
// factors of the three action deviations).
using ChebyshevCoefficients4 = ChebyshevCoefficients<4>;

// Values T(1) ... T(13) at one argument; T[k-1] holds T(k).
using ChebyshevValues = double[kMaxChebyshevCoefficients];

// T(1) = 1 and T(2) = x always, then T(k) for k = 3..n (nothing more when
// n < 3). n above 13 throws std::out_of_range.
void chebyshev_polynomials(std::int16_t n, double x, ChebyshevValues& T);

// Two 3-component series with n coefficients each over [ta, tb] (days), at
// time t: a(j) = sum over k of A(j, k) T(k, x), b likewise from B, with
// x = (t - c)/h, c = (ta + tb)/2, h = (tb - ta)/2. No check that t lies in the
// interval: outside it the series are extrapolated. n < 1 gives zeros; n above
// 13 throws std::out_of_range. ta = tb is not a valid interval.
void evaluate_chebyshev_pair3(std::int16_t n, double ta, double tb, const ChebyshevCoefficients3& A,
                              const ChebyshevCoefficients3& B, double t, double (&a)[3], double (&b)[3]);

// Two 4-component series with n coefficients each over
// [centre - half_length, centre + half_length] (days), at time t; as above
// with x = (t - centre)/half_length.
void evaluate_chebyshev_pair4(std::int16_t n, double centre, double half_length, const ChebyshevCoefficients4& A,
                              const ChebyshevCoefficients4& B, double t, double (&a)[4], double (&b)[4]);

}  // namespace slr

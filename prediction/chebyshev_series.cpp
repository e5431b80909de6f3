/*
 * Builds Chebyshev polynomial values by their recurrence and sums pairs of 3- or 4-component
 * series at a time mapped onto x in [-1, 1]. Each evaluator checks the coefficient count, fills
 * T(1)..T(n) through chebyshev_polynomials, then accumulates both series with sum_pair.
 */
#include "prediction/chebyshev_series.hpp"

#include <stdexcept>
#include <string>

namespace slr {

namespace {

void require_at_most_13(std::int16_t n, const char* routine) {
  // Checked before any array is filled, so a count above 13 never indexes past the 13 slots.
  if (n > kMaxChebyshevCoefficients) {
    throw std::out_of_range(std::string(routine) + ": " + std::to_string(n) +
                            " Chebyshev coefficients requested, at most 13 are held");
  }
}

// a(j) = sum of A(j, k) T(k), b(j) = sum of B(j, k) T(k), k = 1..n in
// increasing order.
template <int M>
void sum_pair(std::int16_t n, const ChebyshevValues& T, const ChebyshevCoefficients<M>& A,
              const ChebyshevCoefficients<M>& B, double (&a)[M], double (&b)[M]) {
  // Zeroing first is what makes n < 1 return zeros.
  for (int j = 0; j < M; ++j) {
    a[j] = 0.0;
    b[j] = 0.0;
  }
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < M; ++j) {
      a[j] += A.value[k][j] * T[k];
      b[j] += B.value[k][j] * T[k];
    }
  }
}

}  // namespace

void chebyshev_polynomials(std::int16_t n, double x, ChebyshevValues& T) {
  require_at_most_13(n, "chebyshev_polynomials");
  T[0] = 1.0;
  T[1] = x;
  const double two_x = 2.0 * x;
  // Worked: x = 0.5 gives T[2] = 2(0.5)(0.5) - 1 = -0.5.
  for (int k = 2; k < n; ++k) T[k] = two_x * T[k - 1] - T[k - 2];
}

void evaluate_chebyshev_pair3(std::int16_t n, double ta, double tb, const ChebyshevCoefficients3& A,
                              const ChebyshevCoefficients3& B, double t, double (&a)[3], double (&b)[3]) {
  require_at_most_13(n, "evaluate_chebyshev_pair3");
  // Example: ta = 0, tb = 2, t = 1.5 gives centre 1, half_length 1, x = 0.5.
  const double centre = (ta + tb) * 0.5;
  const double half_length = (tb - ta) * 0.5;
  ChebyshevValues T;
  chebyshev_polynomials(n, (t - centre) / half_length, T);
  sum_pair<3>(n, T, A, B, a, b);
}

void evaluate_chebyshev_pair4(std::int16_t n, double centre, double half_length, const ChebyshevCoefficients4& A,
                              const ChebyshevCoefficients4& B, double t, double (&a)[4], double (&b)[4]) {
  require_at_most_13(n, "evaluate_chebyshev_pair4");
  ChebyshevValues T;
  // Unlike the pair3 form, the interval arrives already as centre and half-length.
  chebyshev_polynomials(n, (t - centre) / half_length, T);
  sum_pair<4>(n, T, A, B, a, b);
}

}  // namespace slr

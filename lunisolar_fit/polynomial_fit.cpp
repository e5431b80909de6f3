#include "lunisolar_fit/polynomial_fit.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "orbit_core/pseudo_inverse.hpp"

namespace slr {
namespace {

void check_size(int n, int m) {
  if (n < 1 || n > kFitMaxRows || m < 1 || m > kFitMaxColumns) {
    throw std::invalid_argument("polynomial fit of " + std::to_string(n) + " samples and " + std::to_string(m) +
                                " coefficients: at most 32 and 6");
  }
}

}  // namespace

NormalisedTime normalised_time_for(double start_mjd, double end_mjd) {
  NormalisedTime time;
  time.centre = (start_mjd + end_mjd) / 2.0;
  time.scale = 2.0 / (end_mjd - start_mjd);
  return time;
}

void fill_design_row(const NormalisedTime& time, double t_mjd, int k, int m, FitDesignMatrix& xa,
                     FitDesignMatrix& xb) {
  check_size(k, m);
  const double tau = time.tau(t_mjd);
  double p = 1.0;
  for (int j = 1; j <= m; ++j) {
    xa.X(k, j) = p;
    xb.X(k, j) = p;
    p *= tau;
  }
}

void orthogonalise_columns(const FitDesignMatrix& X, int n, int m, double tolerance, FitColumnOrder& columns,
                           FitPseudoInverse& Q) {
  check_size(n, m);
  // The orbit core's recursion works on matrices stored column by column
  // with a leading dimension; here 32, so that the 32 x 6 design matrix and
  // its 6 x 32 inverse both fit. It counts a squared norm equal to its
  // tolerance as negligible, while a fit accepts it: the largest double
  // below the tolerance makes "s <= t'" the same test as "s < tolerance".
  constexpr int kLd = kFitMaxRows;
  double a[kLd * kFitMaxColumns] = {};
  double b[kLd * kLd] = {};
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= n; ++i) a[(j - 1) * kLd + (i - 1)] = X.X(i, j);
  const double limit = std::nextafter(tolerance, -HUGE_VAL);
  greville_pseudo_inverse(a, static_cast<std::int16_t>(n), static_cast<std::int16_t>(m), limit, columns.rank,
                          columns.order, b, kLd);
  // Element (j, i) of the m x n inverse sits at (i - 1) * ld + (j - 1).
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= n; ++i) Q.Q(j, i) = b[(i - 1) * kLd + (j - 1)];
}

void fit_coefficients(int n, int m, const FitPseudoInverse& Q, const double* y, double* coefficients) {
  check_size(n, m);
  for (int i = 1; i <= m; ++i) {
    double sum = 0.0;
    for (int j = 1; j <= n; ++j) sum += Q.Q(i, j) * y[j - 1];
    coefficients[i - 1] = sum;
  }
}

void fit_residuals(int n, int m, const double* coefficients, const FitDesignMatrix& X, const double* y,
                   double* residuals) {
  check_size(n, m);
  for (int i = 1; i <= n; ++i) {
    double sum = 0.0;
    for (int j = 1; j <= m; ++j) sum += X.X(i, j) * coefficients[j - 1];
    residuals[i - 1] = y[i - 1] - sum;
  }
}

double rms_of_vector(int n, const double* v) {
  if (n < 1) throw std::invalid_argument("rms of an empty vector");
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += v[i] * v[i];
  return std::sqrt(sum / n);
}

}  // namespace slr

#include "lunisolar_fit/polynomial_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace slr {
namespace {

// The 32 nodes of a fit interval: start a, spacing (b - a) / 32, so that
// tau_k = -1 + k / 16, k = 0 .. 31 (the end b is not a node). The interval
// starts at 0 so that the node times carry no rounding of a large MJD.
constexpr double kStart = 0.0;
constexpr double kEnd = 2.13;

struct Fit {
  FitDesignMatrix xa, xb;
  FitPseudoInverse q;
  FitColumnOrder columns;
  double y[kFitMaxRows] = {};
  double coefficients[kFitMaxColumns] = {};
  double residuals[kFitMaxRows] = {};
};

void fill_nodes(Fit& fit) {
  const NormalisedTime time = normalised_time_for(kStart, kEnd);
  for (int k = 1; k <= 32; ++k) fill_design_row(time, kStart + (k - 1) * 0.0665625, k, 6, fit.xa, fit.xb);
}

TEST(PolynomialFit, DesignRowsArePowersOfTheNormalisedTime) {
  Fit fit;
  fill_nodes(fit);
  for (int k = 1; k <= 32; ++k) {
    const double tau = -1.0 + (k - 1) / 16.0;
    for (int j = 1; j <= 6; ++j) {
      EXPECT_NEAR(fit.xa.X(k, j), std::pow(tau, j - 1), 1e-14) << k << " " << j;
      EXPECT_EQ(fit.xa.X(k, j), fit.xb.X(k, j));
    }
  }
}

// Least-squares fit of y = exp(tau) sin(3 tau) + 0.1 cos(7 tau) at the 32
// nodes. Reference: numpy 1.24 (Debian python3-numpy), np.linalg.lstsq on
// np.vander(tau, 6, increasing=True); np.polyfit(tau, y, 5) agrees to 3e-14
// (tools/reference_values/polynomial_fit.py).
TEST(PolynomialFit, MatchesNumpyLeastSquares) {
  Fit fit;
  fill_nodes(fit);
  for (int k = 0; k < 32; ++k) {
    const double tau = -1.0 + k / 16.0;
    fit.y[k] = std::exp(tau) * std::sin(3 * tau) + 0.1 * std::cos(7 * tau);
  }
  orthogonalise_columns(fit.xa, 32, 6, 1e-10, fit.columns, fit.q);
  EXPECT_EQ(fit.columns.rank, 6);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(fit.columns.order[j], j + 1);
  fit_coefficients(32, 6, fit.q, fit.y, fit.coefficients);
  const double numpy[6] = {0.04485998085016641, 3.0425748449359054, 2.1371347071234585,
                           -3.330778773588754,  -1.8816746044336787, 0.53373073114068181};
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(fit.coefficients[j], numpy[j], 1e-12) << j;
  fit_residuals(32, 6, fit.coefficients, fit.xa, fit.y, fit.residuals);
  EXPECT_NEAR(rms_of_vector(32, fit.y), 0.94713732379809601, 1e-14);
  EXPECT_NEAR(rms_of_vector(32, fit.residuals), 0.033927512283818274, 1e-12);

  // The pseudo-inverse is a left inverse of the design matrix.
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= 32; ++k) sum += fit.q.Q(i, k) * fit.xa.X(k, j);
      EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12) << i << " " << j;
    }
}

// Polynomials of power up to 5 come back exactly, constants included.
TEST(PolynomialFit, ReproducesPolynomialsOfItsPower) {
  const double cases[][6] = {
      {7.25, 0, 0, 0, 0, 0},
      {1.5, -2.0, 0.75, 3.0, -1.25, 0.5},
      {-4e5, 3e4, 0, 0, 2e3, -7e2},
      {0, 0, 0, 0, 0, 1e-3},
  };
  for (const auto& c : cases) {
    Fit fit;
    fill_nodes(fit);
    for (int k = 0; k < 32; ++k) {
      const double tau = -1.0 + k / 16.0;
      double v = 0.0;
      for (int j = 5; j >= 0; --j) v = v * tau + c[j];
      fit.y[k] = v;
    }
    orthogonalise_columns(fit.xa, 32, 6, 1e-10, fit.columns, fit.q);
    fit_coefficients(32, 6, fit.q, fit.y, fit.coefficients);
    fit_residuals(32, 6, fit.coefficients, fit.xa, fit.y, fit.residuals);
    const double size = std::fabs(c[0]) + std::fabs(c[1]) + std::fabs(c[2]) + std::fabs(c[3]) +
                        std::fabs(c[4]) + std::fabs(c[5]);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(fit.coefficients[j], c[j], 1e-12 * size) << j;
    EXPECT_LT(rms_of_vector(32, fit.residuals), 1e-13 * size);
  }
}

// A zero column is negligible: it goes to the end of the column order and
// gets a zero row; the others are fitted as without it.
TEST(PolynomialFit, ZeroColumnIsRecordedLastWithAZeroRow) {
  Fit fit;
  fill_nodes(fit);
  for (int k = 1; k <= 32; ++k) fit.xa.X(k, 3) = 0.0;
  for (int k = 0; k < 32; ++k) {
    const double tau = -1.0 + k / 16.0;
    fit.y[k] = 2.0 - tau + 0.5 * tau * tau * tau;  // no tau^2 term
  }
  orthogonalise_columns(fit.xa, 32, 6, 1e-10, fit.columns, fit.q);
  EXPECT_EQ(fit.columns.rank, 5);
  const std::int16_t expected[6] = {1, 2, 4, 5, 6, 3};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(fit.columns.order[j], expected[j]);
  for (int k = 1; k <= 32; ++k) EXPECT_EQ(fit.q.Q(3, k), 0.0);
  fit_coefficients(32, 6, fit.q, fit.y, fit.coefficients);
  const double c[6] = {2.0, -1.0, 0.0, 0.5, 0.0, 0.0};
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(fit.coefficients[j], c[j], 1e-12) << j;
}

// A dependent column (column 4 equal to column 2): the recursion gives the
// Moore-Penrose inverse. Reference: numpy.linalg.pinv of the same matrix,
// rows 2 and 4 at columns 1, 17, 32, and pinv(X) y for the samples of
// MatchesNumpyLeastSquares.
TEST(PolynomialFit, DependentColumnGivesTheMoorePenroseInverse) {
  Fit fit;
  fill_nodes(fit);
  for (int k = 1; k <= 32; ++k) fit.xa.X(k, 4) = fit.xa.X(k, 2);
  for (int k = 0; k < 32; ++k) {
    const double tau = -1.0 + k / 16.0;
    fit.y[k] = std::exp(tau) * std::sin(3 * tau) + 0.1 * std::cos(7 * tau);
  }
  orthogonalise_columns(fit.xa, 32, 6, 1e-10, fit.columns, fit.q);
  EXPECT_EQ(fit.columns.rank, 5);
  const std::int16_t expected[6] = {1, 2, 3, 5, 6, 4};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(fit.columns.order[j], expected[j]);
  const double pinv_row[3] = {0.051782289901214716, -0.0048959895902154996, -0.060646799941777976};
  const int cols[3] = {1, 17, 32};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(fit.q.Q(2, cols[i]), pinv_row[i], 1e-12);
    EXPECT_NEAR(fit.q.Q(4, cols[i]), pinv_row[i], 1e-12);
  }
  fit_coefficients(32, 6, fit.q, fit.y, fit.coefficients);
  const double numpy[6] = {0.027590863414510683, 1.1367643693200384, 2.3812951962529243,
                           1.1367643693200289,   -2.2515271796830443, -2.3536094523507973};
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(fit.coefficients[j], numpy[j], 1e-11) << j;
}

// A squared norm below the tolerance is negligible; one equal to it is not.
TEST(PolynomialFit, ToleranceIsAStrictLimit) {
  for (const double norm2 : {0.25, 0.2499999}) {
    FitDesignMatrix x;
    FitPseudoInverse q;
    FitColumnOrder columns;
    x.X(1, 1) = 1.0;
    x.X(2, 2) = std::sqrt(norm2);
    orthogonalise_columns(x, 2, 2, 0.25, columns, q);
    EXPECT_EQ(columns.rank, norm2 < 0.25 ? 1 : 2) << norm2;
  }
}

TEST(PolynomialFit, RmsOfEqualValuesIsTheirMagnitude) {
  double v[32];
  for (double& x : v) x = -3.5;
  EXPECT_DOUBLE_EQ(rms_of_vector(32, v), 3.5);
  const double w[4] = {3, 4, 0, 0};
  EXPECT_DOUBLE_EQ(rms_of_vector(4, w), 2.5);
}

TEST(PolynomialFit, SizesBeyondTheFixedArraysAreRefused) {
  Fit fit;
  EXPECT_THROW(orthogonalise_columns(fit.xa, 33, 6, 1e-10, fit.columns, fit.q), std::invalid_argument);
  EXPECT_THROW(fit_coefficients(32, 7, fit.q, fit.y, fit.coefficients), std::invalid_argument);
  EXPECT_THROW(fill_design_row(NormalisedTime{}, 0.0, 0, 6, fit.xa, fit.xb), std::invalid_argument);
}

}  // namespace
}  // namespace slr

// The intermediate-orbit record, its position filling and the truncated
// power-series product.
#include "orbit_core/intermediate_orbit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/tests/intermediate_orbit_fixtures.hpp"

namespace slr {
namespace {

using testing::kMu;
using testing::kPi;

// Kepler limit: with c = 0 the iteration reproduces the two-body orbit of
// the elements: R(8) = a, R(9) = e, R(10) = R(12) = sin i, R(31) = e (the
// coefficient of Kepler's equation), R(41) = R(42) = n, no periodic terms.
TEST(SolveIntermediateOrbit, KeplerLimitGivesTwoBodyElements) {
  struct Case {
    double a, e, incl_deg;
  };
  const std::vector<Case> cases = {{7000.0, 0.01, 50.0}, {12270.0, 0.0045, 109.8}, {25500.0, 0.02, 64.8}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.a);
    const double incl = k.incl_deg * kPi / 180.0;
    const double E = -kMu / k.a;
    const double G = -kMu * k.a * (1.0 - k.e * k.e);
    const double H = std::sqrt(kMu * k.a * (1.0 - k.e * k.e)) * std::cos(incl);
    IntermediateOrbitRecord rec = testing::position_record(0.0, 0.0, E, G, H);

    EXPECT_NEAR(rec.R(8), k.a, 1e-9);
    EXPECT_NEAR(rec.R(9), k.e, 1e-12);
    EXPECT_NEAR(rec.R(12), std::sin(incl), 1e-13);
    EXPECT_EQ(rec.R(10), rec.R(12));
    EXPECT_NEAR(rec.R(11), std::cos(incl), 1e-13);
    EXPECT_NEAR(rec.R(13), -std::sin(incl), 1e-13);  // q2 = h/(a0*w)
    EXPECT_NEAR(rec.R(31), k.e, 1e-12);
    const double n = std::sqrt(kMu / (k.a * k.a * k.a));
    EXPECT_NEAR(rec.R(41) / n, 1.0, 1e-14);
    EXPECT_EQ(rec.R(42), rec.R(41));
    EXPECT_EQ(rec.R(43), 0.0);
    EXPECT_EQ(rec.R(44), 0.0);
    EXPECT_EQ(rec.R(19), 1.0);
    EXPECT_EQ(rec.R(14), rec.R(9));
    for (int j : {15, 16, 20, 21, 22, 23, 24, 25, 28, 29, 30, 32, 33, 34, 35, 36, 37, 38, 39, 40}) {
      EXPECT_EQ(rec.R(j), 0.0) << "R(" << j << ")";
    }
  }
}

// The eccentricity of the equation of the anomalies R(14) is not the size
// eccentricity R(9) once c != 0: e' = e (1 + K W (1 - 2 s^2 + K (3 - 2 v^2
// e^2 - 16 s^2 + 14 s^4))), K = (c / (a (1 - e^2)))^2, W = 1 - e^2,
// s = R(10), v = 1 - s^2. For LAGEOS (c = 210 km) they differ by 2e-4 of e,
// which the readers of the record (positions, periodic perturbations) must
// not confuse.
TEST(IntermediateOrbitCoefficients, AnomalyEccentricityIsNotTheSizeEccentricity) {
  const double a = 12270.0, e = 0.0045, incl = 109.84 * kPi / 180.0, c = 210.0;
  const double E = -kMu / a;
  const double G = -kMu * a * (1.0 - e * e);
  const double H = std::sqrt(kMu * a * (1.0 - e * e)) * std::cos(incl);
  const IntermediateOrbitRecord rec = testing::position_record(c, -0.035, E, G, H);
  const double size_e = rec.R(IntermediateOrbitRecord::kEccentricity);
  const double s2 = rec.R(10) * rec.R(10), v = 1.0 - s2, W = 1.0 - size_e * size_e;
  const double K = std::pow(c / (rec.R(IntermediateOrbitRecord::kSemiMajorAxis) * W), 2);
  const double expected =
      size_e * (1.0 + K * W * (1.0 - 2.0 * s2 + K * (3.0 - 2.0 * v * v * size_e * size_e - 16.0 * s2 + 14.0 * s2 * s2)));
  EXPECT_NEAR(rec.R(IntermediateOrbitRecord::kAnomalyEccentricity), expected, 1e-17);
  EXPECT_GT(std::fabs(rec.R(14) - rec.R(9)), 1e-4 * size_e);
}

// H < 0 (retrograde orbit) flips the cosine of the inclination and every
// coefficient proportional to it, and nothing else.
TEST(IntermediateOrbitCoefficients, NegativeHFlipsTheCosineTermsOnly) {
  const double E = -kMu / 7200.0;
  const double G = -kMu * 7200.0 * (1.0 - 0.01 * 0.01);
  const double H = std::sqrt(-G) * std::cos(50.0 * kPi / 180.0);
  const IntermediateOrbitRecord pro = testing::position_record(testing::kC, 0.035, E, G, H);
  const IntermediateOrbitRecord retro = testing::position_record(testing::kC, 0.035, E, G, -H);

  for (int j : {11, 20, 21, 22, 23, 24, 25, 28, 29, 30, 44, 46}) {
    EXPECT_EQ(retro.R(j), -pro.R(j)) << "R(" << j << ")";
    EXPECT_NE(pro.R(j), 0.0) << "R(" << j << ")";
  }
  EXPECT_GT(pro.R(11), 0.0);
  for (int j : {8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 26, 27, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
                45, 47, 48, 49, 50}) {
    EXPECT_EQ(retro.R(j), pro.R(j)) << "R(" << j << ")";
  }
}

// Entries outside the position filling keep what the caller put there.
TEST(IntermediateOrbitCoefficients, LeavesEntriesOutsideThePositionFilling) {
  IntermediateOrbitRecord rec;
  for (int k = 1; k <= 90; ++k) rec.R(k) = 1000.0 + k;
  rec.R(1) = kMu;
  rec.R(3) = testing::kC;
  rec.R(4) = -0.035;
  rec.R(5) = -kMu / 7000.0;
  rec.R(6) = -kMu * 7000.0 * 0.9999;
  rec.R(7) = 0.6 * std::sqrt(kMu * 7000.0 * 0.9999);
  const IntermediateOrbitRecord before = rec;
  solve_intermediate_orbit(rec);
  intermediate_orbit_coefficients(rec);
  for (int k = 1; k <= 7; ++k) EXPECT_EQ(rec.R(k), before.R(k));
  for (int k = 51; k <= 90; ++k) EXPECT_EQ(rec.R(k), before.R(k));
  for (int k = 8; k <= 50; ++k) EXPECT_NE(rec.R(k), before.R(k)) << "R(" << k << ")";
}

// Circular orbits (e = 0), where e^2 = 1 - w often rounds to a tiny negative
// value: its square root is 0, not NaN. (Without the guard about a quarter of
// these cases gave NaN in every position.)
TEST(SolveIntermediateOrbit, CircularOrbitHasZeroEccentricity) {
  int cases = 0;
  for (double a = 7000.0; a <= 25500.0; a += 137.0) {
    for (double c : {0.0, testing::kC}) {
      double E = -kMu / a;
      double G = -kMu * a;
      double H = 0.5 * std::sqrt(kMu * a);
      if (c > 0.0) intermediate_orbit_from_elements(kMu, c, 0.0, std::sqrt(kMu / (a * a * a)), 0.0, 60.0, E, G, H);
      const IntermediateOrbitRecord rec = testing::position_record(c, 0.0, E, G, H);
      ASSERT_FALSE(std::isnan(rec.R(9))) << "a = " << a;
      EXPECT_LT(rec.R(9), 1e-7);
      for (int k = 8; k <= 50; ++k) ASSERT_FALSE(std::isnan(rec.R(k))) << "a = " << a << " R(" << k << ")";
      ++cases;
    }
  }
  EXPECT_GT(cases, 200);
}

TEST(ZeroIfRoundingNegative, OnlyRoundingSizedValuesAreZeroed) {
  EXPECT_EQ(zero_if_rounding_negative(-2.2e-16), 0.0);
  EXPECT_EQ(zero_if_rounding_negative(-1e-12), 0.0);
  EXPECT_EQ(zero_if_rounding_negative(0.25), 0.25);
  EXPECT_EQ(zero_if_rounding_negative(-1e-6), -1e-6);  // outside the domain: left to give NaN
}

// Products of series with known closed forms.
TEST(TruncatedSeriesProduct, ClosedFormProducts) {
  std::vector<double> ones(11, 1.0);
  double c[11];

  // (1 + x + x^2)^2 truncated after x^2.
  truncated_series_product(ones.data(), ones.data(), c, 3, 3, 3);
  const double expected_3[11] = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int k = 0; k < 11; ++k) EXPECT_EQ(c[k], expected_3[k]) << k;

  // 1/(1 - x)^2 = sum (k + 1) x^k.
  truncated_series_product(ones.data(), ones.data(), c, 11, 11, 11);
  for (int k = 0; k < 11; ++k) EXPECT_EQ(c[k], k + 1.0) << k;

  // (1 + x)^5 by four products with (1 + x): binomial coefficients; the
  // series of the running product is longer than nb = 2.
  double p[11] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const double one_plus_x[11] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int m = 2; m <= 5; ++m) {
    double q[11];
    truncated_series_product(p, one_plus_x, q, 11, 2, 11);
    for (int k = 0; k < 11; ++k) p[k] = q[k];
  }
  const double binom5[11] = {1, 5, 10, 10, 5, 1, 0, 0, 0, 0, 0};
  for (int k = 0; k < 11; ++k) EXPECT_EQ(p[k], binom5[k]) << k;

  // cos-series: (1 - x^2/2)(1 + x^2/2) = 1 - x^4/4, kept to x^3 only.
  const double a[3] = {1, 0, -0.5};
  const double b[3] = {1, 0, 0.5};
  truncated_series_product(a, b, c, 3, 3, 4);
  const double expected_cos[11] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int k = 0; k < 11; ++k) EXPECT_EQ(c[k], expected_cos[k]) << k;
}

// Only the first na and nb coefficients are read, and all eleven results are
// written, whatever nc is.
TEST(TruncatedSeriesProduct, CountsLimitWhatIsReadAndWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double a[4] = {2, 3, nan, nan};
  const double b[3] = {5, 7, nan};
  double c[11];
  for (double& x : c) x = nan;
  truncated_series_product(a, b, c, 2, 2, 4);
  const double expected[11] = {10, 29, 21, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int k = 0; k < 11; ++k) EXPECT_EQ(c[k], expected[k]) << k;

  for (double& x : c) x = nan;
  truncated_series_product(a, b, c, 2, 2, 0);
  for (int k = 0; k < 11; ++k) EXPECT_EQ(c[k], 0.0) << k;

  EXPECT_THROW(truncated_series_product(a, b, c, 2, 2, 12), std::invalid_argument);
}

}  // namespace
}  // namespace slr

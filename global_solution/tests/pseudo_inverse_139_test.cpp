// The pseudo-inverse on matrices of leading dimension 139.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "global_solution/pseudo_inverse_139.hpp"

namespace {

using slr::Matrix139;

struct Work {
  std::unique_ptr<Matrix139> A = std::make_unique<Matrix139>();
  std::unique_ptr<Matrix139> B = std::make_unique<Matrix139>();
  std::int16_t order[139] = {};
  std::int16_t rank = -1;
};

TEST(PseudoInverse139, IdentityOfFullSize) {
  Work w;
  for (int i = 1; i <= 139; ++i) (*w.A)(i, i) = 1.0;
  slr::greville_pseudo_inverse_139(*w.A, 139, 139, 1e-8, w.rank, w.order, *w.B);
  EXPECT_EQ(w.rank, 139);
  for (int k = 0; k < 139; ++k) EXPECT_EQ(w.order[k], k + 1);
  for (int i = 1; i <= 139; ++i)
    for (int k = 1; k <= 139; ++k) ASSERT_EQ((*w.B)(i, k), i == k ? 1.0 : 0.0) << i << " " << k;
}

// A normal matrix G^T G of 60 parameters whose last three are never
// observed (a fixed station): rank n - 3, the order list ends n, n-1, n-2,
// and B satisfies the four Moore-Penrose conditions.
TEST(PseudoInverse139, NormalMatrixWithAFixedStationSatisfiesMoorePenrose) {
  Work w;
  const int n = 60, rows = 200;
  for (int r = 0; r < rows; ++r) {
    double g[60] = {};
    for (int k = 0; k < n - 3; ++k) g[k] = std::cos(r * (0.07 + 0.031 * k) + 0.4 * k);
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= n; ++k) (*w.A)(i, k) += g[i - 1] * g[k - 1];
  }
  (*w.B)(n + 1, 1) = 42.0;  // outside rows 1..n: must stay
  slr::greville_pseudo_inverse_139(*w.A, n, n, 1e-8, w.rank, w.order, *w.B);
  EXPECT_EQ(w.rank, n - 3);
  EXPECT_EQ(w.order[n - 1], n - 2);
  EXPECT_EQ(w.order[n - 2], n - 1);
  EXPECT_EQ(w.order[n - 3], n);
  for (int k = 0; k < n - 3; ++k) EXPECT_EQ(w.order[k], k + 1);
  EXPECT_EQ((*w.B)(n + 1, 1), 42.0);

  const Matrix139& A = *w.A;
  const Matrix139& B = *w.B;
  auto product = [n](const Matrix139& X, const Matrix139& Y, Matrix139& Z) {
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= n; ++k) {
        double s = 0.0;
        for (int j = 1; j <= n; ++j) s += X(i, j) * Y(j, k);
        Z(i, k) = s;
      }
  };
  auto AB = std::make_unique<Matrix139>(), BA = std::make_unique<Matrix139>(), ABA = std::make_unique<Matrix139>(),
       BAB = std::make_unique<Matrix139>();
  product(A, B, *AB);
  product(B, A, *BA);
  product(*AB, A, *ABA);
  product(*BA, B, *BAB);
  double a_scale = 0.0, b_scale = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= n; ++k) {
      a_scale = std::max(a_scale, std::fabs(A(i, k)));
      b_scale = std::max(b_scale, std::fabs(B(i, k)));
    }
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= n; ++k) {
      ASSERT_NEAR((*ABA)(i, k), A(i, k), 1e-9 * a_scale) << i << " " << k;
      ASSERT_NEAR((*BAB)(i, k), B(i, k), 1e-9 * b_scale) << i << " " << k;
      ASSERT_NEAR((*AB)(i, k), (*AB)(k, i), 1e-9) << i << " " << k;
      ASSERT_NEAR((*BA)(i, k), (*BA)(k, i), 1e-9) << i << " " << k;
    }
  for (int k = n - 2; k <= n; ++k)
    for (int i = 1; i <= n; ++i) EXPECT_EQ(B(k, i), 0.0) << "row of a zero column";
}

// A station fit: design rows (1, dt). With distinct dt the inverse gives
// the straight-line fit in closed form; with all dt equal the rank is 1.
TEST(PseudoInverse139, StationFitDesignMatrices) {
  Work w;
  const int m = 139;
  double s1 = m, s2 = 0, s3 = 0;
  for (int i = 1; i <= m; ++i) {
    const double dt = -1.0 + 2.0 * (i - 1) / (m - 1) + 0.01 * std::sin(i);
    (*w.A)(i, 1) = 1.0;
    (*w.A)(i, 2) = dt;
    s2 += dt;
    s3 += dt * dt;
  }
  slr::greville_pseudo_inverse_139(*w.A, m, 2, 1e-6, w.rank, w.order, *w.B);
  EXPECT_EQ(w.rank, 2);
  // B = (A^T A)^-1 A^T: row 2 (the velocity) = (S1 dt_i - S2) / det.
  const double det = s1 * s3 - s2 * s2;
  for (int i = 1; i <= m; ++i) {
    const double dt = (*w.A)(i, 2);
    EXPECT_NEAR((*w.B)(1, i), (s3 - s2 * dt) / det, 1e-13) << i;
    EXPECT_NEAR((*w.B)(2, i), (s1 * dt - s2) / det, 1e-13) << i;
  }

  for (int i = 1; i <= 5; ++i) (*w.A)(i, 2) = 0.7;
  slr::greville_pseudo_inverse_139(*w.A, 5, 2, 1e-6, w.rank, w.order, *w.B);
  EXPECT_EQ(w.rank, 1);
  EXPECT_EQ(w.order[0], 1);
  EXPECT_EQ(w.order[1], 2);
}

TEST(PseudoInverse139, SizesBeyondTheLeadingDimensionAreRefused) {
  Work w;
  EXPECT_THROW(slr::greville_pseudo_inverse_139(*w.A, 140, 2, 1e-6, w.rank, w.order, *w.B), std::invalid_argument);
  EXPECT_THROW(slr::greville_pseudo_inverse_139(*w.A, 2, 140, 1e-6, w.rank, w.order, *w.B), std::invalid_argument);
}

}  // namespace

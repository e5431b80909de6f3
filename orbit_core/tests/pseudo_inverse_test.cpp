// Greville pseudo-inverse: true inverse of a regular matrix, reference
// pseudo-inverses and ranks of rank-deficient ones, the Penrose conditions,
// and the column order.
#include "orbit_core/pseudo_inverse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace slr {
namespace {

// Column-major matrix of m rows and n columns with leading dimension ld,
// indices 1-based.
struct Dense {
  int ld, m, n;
  std::vector<double> v;
  Dense(int ld_, int m_, int n_) : ld(ld_), m(m_), n(n_), v(static_cast<size_t>(ld_) * ld_, 0.0) {}
  double& operator()(int i, int k) { return v[(k - 1) * ld + (i - 1)]; }
  double operator()(int i, int k) const { return v[(k - 1) * ld + (i - 1)]; }
};

Dense from_columns(int ld, const std::vector<std::vector<double>>& columns) {
  Dense a(ld, static_cast<int>(columns[0].size()), static_cast<int>(columns.size()));
  for (int k = 1; k <= a.n; ++k) {
    for (int i = 1; i <= a.m; ++i) a(i, k) = columns[k - 1][i - 1];
  }
  return a;
}

struct Result {
  Dense B;
  std::int16_t rank;
  std::vector<std::int16_t> order;
};

Result pinv(const Dense& A, double tolerance) {
  Result r{Dense(A.ld, A.n, A.m), -1, std::vector<std::int16_t>(A.n, 0)};
  greville_pseudo_inverse(A.v.data(), static_cast<std::int16_t>(A.m), static_cast<std::int16_t>(A.n), tolerance,
                          r.rank, r.order.data(), r.B.v.data(), A.ld);
  return r;
}

// max |X Y Z - W| over an m x n result, X (m x p), Y (p x q), Z (q x n).
double product3_error(const Dense& X, const Dense& Y, const Dense& Z, const Dense& W, int m, int p, int q, int n) {
  double worst = 0.0;
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int k = 1; k <= p; ++k) {
        for (int l = 1; l <= q; ++l) s += X(i, k) * Y(k, l) * Z(l, j);
      }
      worst = std::max(worst, std::fabs(s - W(i, j)));
    }
  }
  return worst;
}

// max |(XY) - (XY)^T| for X (m x p), Y (p x m).
double product_asymmetry(const Dense& X, const Dense& Y, int m, int p) {
  double worst = 0.0;
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= m; ++j) {
      double sij = 0.0, sji = 0.0;
      for (int k = 1; k <= p; ++k) {
        sij += X(i, k) * Y(k, j);
        sji += X(j, k) * Y(k, i);
      }
      worst = std::max(worst, std::fabs(sij - sji));
    }
  }
  return worst;
}

// The four Penrose conditions define the pseudo-inverse uniquely.
void expect_penrose(const Dense& A, const Dense& B, double tol) {
  const int m = A.m, n = A.n;
  EXPECT_LT(product3_error(A, B, A, A, m, n, m, n), tol) << "A B A = A";
  EXPECT_LT(product3_error(B, A, B, B, n, m, n, m), tol) << "B A B = B";
  EXPECT_LT(product_asymmetry(A, B, m, n), tol) << "A B symmetric";
  EXPECT_LT(product_asymmetry(B, A, n, m), tol) << "B A symmetric";
}

// The 4 x 4 matrix of powers (1, t, t^2, t^3) at t = 0, 1, 2, 3 (rows) and
// its exact inverse.
TEST(GrevillePseudoInverse, NodeMatrixGivesTheTrueInverse) {
  WorkMatrix A;
  for (int row = 1; row <= 4; ++row) {
    const double t = row - 1;
    for (int k = 1; k <= 4; ++k) A(row, k) = std::pow(t, k - 1);
  }
  WorkMatrix B;
  std::int16_t rank = -1;
  std::int16_t order[4] = {0, 0, 0, 0};
  greville_pseudo_inverse(A, 4, 4, 1e-10, rank, order, B);
  EXPECT_EQ(rank, 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(order[k], k + 1);
  const double inverse[4][4] = {{1.0, 0.0, 0.0, 0.0},
                                {-11.0 / 6.0, 3.0, -1.5, 1.0 / 3.0},
                                {1.0, -2.5, 2.0, -0.5},
                                {-1.0 / 6.0, 0.5, -0.5, 1.0 / 6.0}};
  for (int i = 1; i <= 4; ++i) {
    for (int k = 1; k <= 4; ++k) EXPECT_NEAR(B(i, k), inverse[i - 1][k - 1], 1e-12) << i << "," << k;
  }
}

// Rank-deficient matrices with zero, repeated and dependent columns against
// numpy 1.24.2: numpy.linalg.pinv and numpy.linalg.matrix_rank, computed once
// with /usr/bin/python3 (rows of pinv(M), 17 significant digits;
// tools/reference_values/pseudo_inverse.py).
struct ReferenceCase {
  const char* name;
  std::vector<std::vector<double>> columns;
  std::vector<std::vector<double>> numpy_pinv;  // n rows of m values
  int numpy_rank;
  std::vector<std::int16_t> order;  // independent columns first, then the others, the first found last
};

const std::vector<ReferenceCase>& reference_cases() {
  static const std::vector<ReferenceCase> cases = {
      {"5x4, zero column 2, column 4 repeats column 1",
       {{1, 2, 0, 1, 3}, {0, 0, 0, 0, 0}, {2, -1, 1, 0, 1}, {1, 2, 0, 1, 3}},
       {{0.0052083333333333565, 0.0885416666666667, -0.01562500000000001, 0.036458333333333356,
         0.09375000000000006},
        {7.648741797318035e-18, -6.5879574136254184e-18, 4.377088201652298e-18, -1.1054346059865618e-18,
         1.0607843836926129e-18},
        {0.2812500000000001, -0.21874999999999997, 0.15625000000000003, -0.03125000000000002, 0.0625},
        {0.005208333333333377, 0.08854166666666671, -0.015625000000000007, 0.03645833333333336,
         0.09375000000000008}},
       2,
       {1, 3, 4, 2}},
      {"6x5, zero first column, column 4 = column 2 + 2 column 3",
       {{0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5}, {1, 3, 5, 7, 9, 11}, {1, 0, 0, 0, 0, -1}},
       {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
        {0.13888888888888865, 0.863888888888889, 0.38055555555555537, -0.10277777777777805, -0.5861111111111107,
         0.1388888888888888},
        {-0.0555555555555559, -0.40555555555555317, -0.17222222222222117, 0.06111111111111072, 0.2944444444444423,
         -0.05555555555555464},
        {0.027777777777777804, 0.05277777777777668, 0.036111111111110636, 0.019444444444444618,
         0.002777777777778632, 0.02777777777777746},
        {0.5, -0.7499999999999991, -0.24999999999999947, 0.2499999999999999, 0.7499999999999988,
         -0.49999999999999944}},
       3,
       {2, 3, 5, 4, 1}},
      {"3x4, column 3 = column 1 + column 2, column 4 repeats column 2",
       {{1, 0, 2}, {0, 1, 1}, {1, 1, 3}, {0, 1, 1}},
       {{0.2666666666666665, -0.3666666666666666, 0.16666666666666663},
        {-0.19999999999999996, 0.4000000000000001, 6.938893903907228e-17},
        {0.06666666666666667, 0.03333333333333335, 0.1666666666666667},
        {-0.19999999999999996, 0.4000000000000001, 5.551115123125783e-17}},
       2,
       {1, 2, 4, 3}},
  };
  return cases;
}

TEST(GrevillePseudoInverse, MatchesNumpyOnRankDeficientMatrices) {
  for (const ReferenceCase& rc : reference_cases()) {
    SCOPED_TRACE(rc.name);
    const Dense A = from_columns(kWorkMatrixRows, rc.columns);
    const Result r = pinv(A, 1e-10);
    EXPECT_EQ(r.rank, rc.numpy_rank);
    EXPECT_EQ(r.order, rc.order);
    for (int k = 1; k <= A.n; ++k) {
      for (int i = 1; i <= A.m; ++i) EXPECT_NEAR(r.B(k, i), rc.numpy_pinv[k - 1][i - 1], 1e-12) << k << "," << i;
    }
    expect_penrose(A, r.B, 1e-12);
  }
}

// Two equal columns share the inverse of the one column: both rows are
// a/(2 sum a^2).
TEST(GrevillePseudoInverse, EqualColumnsShareTheRow) {
  const std::vector<double> a = {3, -1, 2};
  const Dense A = from_columns(kWorkMatrixRows, {a, a});
  const Result r = pinv(A, 1e-10);
  EXPECT_EQ(r.rank, 1);
  EXPECT_EQ(r.order, (std::vector<std::int16_t>{1, 2}));
  for (int k = 1; k <= 2; ++k) {
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(r.B(k, i), a[i - 1] / 28.0, 1e-15);
  }
}

// The zero test is "squared norm <= tolerance": a column of squared norm 4
// is zero for a tolerance of 4 and independent for a smaller one.
TEST(GrevillePseudoInverse, ColumnAtTheToleranceCountsAsZero) {
  const Dense A = from_columns(kWorkMatrixRows, {{3, 0, 0}, {0, 2, 0}});
  const Result at = pinv(A, 4.0);
  EXPECT_EQ(at.rank, 1);
  EXPECT_EQ(at.order, (std::vector<std::int16_t>{1, 2}));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(at.B(2, i), 0.0);
  const Result below = pinv(A, 3.999);
  EXPECT_EQ(below.rank, 2);
  EXPECT_EQ(below.B(2, 2), 0.5);
}

// With the leading dimension of the global solution: the 139 x 139 identity
// and a normal matrix whose last three rows and columns are zero (a fixed
// station). Rows and columns of B outside the result keep their values.
TEST(GrevillePseudoInverse, LeadingDimension139) {
  const int ld = kMaxPseudoInverseDimension;
  Dense I(ld, ld, ld);
  for (int k = 1; k <= ld; ++k) I(k, k) = 1.0;
  const Result r = pinv(I, 1e-8);
  EXPECT_EQ(r.rank, 139);
  for (int k = 1; k <= ld; ++k) {
    ASSERT_EQ(r.order[k - 1], k);
    for (int i = 1; i <= ld; ++i) ASSERT_EQ(r.B(k, i), i == k ? 1.0 : 0.0) << k << "," << i;
  }

  const int n = 10;
  Dense N(ld, n, n);
  for (int i = 1; i <= n - 3; ++i) {
    for (int k = 1; k <= n - 3; ++k) N(i, k) = 1.0 / (i + k - 1) + (i == k ? 1.0 : 0.0);
  }
  Dense B(ld, n, n);
  const double sentinel = -7.25;
  for (double& x : B.v) x = sentinel;
  std::int16_t rank = -1;
  std::vector<std::int16_t> order(n, 0);
  greville_pseudo_inverse(N.v.data(), n, n, 1e-8, rank, order.data(), B.v.data(), ld);
  EXPECT_EQ(rank, n - 3);
  EXPECT_EQ(order[n - 3], n);
  EXPECT_EQ(order[n - 2], n - 1);
  EXPECT_EQ(order[n - 1], n - 2);
  expect_penrose(N, B, 1e-12);
  for (int k = 1; k <= ld; ++k) {
    for (int i = 1; i <= ld; ++i) {
      if (k > n || i > n) {
        ASSERT_EQ(B(k, i), sentinel) << k << "," << i;
      }
    }
  }
}

TEST(GrevillePseudoInverse, RefusesMatricesBeyondTheLeadingDimension) {
  std::vector<double> A(400, 1.0), B(400, 0.0);
  std::int16_t rank = 0;
  std::int16_t order[21] = {};
  EXPECT_THROW(greville_pseudo_inverse(A.data(), 21, 2, 1e-10, rank, order, B.data()), std::invalid_argument);
  EXPECT_THROW(greville_pseudo_inverse(A.data(), 2, 21, 1e-10, rank, order, B.data()), std::invalid_argument);
}

}  // namespace
}  // namespace slr

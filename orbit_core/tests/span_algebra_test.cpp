// Cubic blocks of a tabulated orbit span from four node states, and their
// evaluation.
#include "orbit_core/span_algebra.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace slr {
namespace {

// Known cubics for three angles (rad) and three actions, in dt (days).
constexpr double kAngleCoef[3][4] = {{0.25, 93.1, 1.5e-6, -2.0e-8}, {-1.0, 0.052, -3e-7, 4e-9}, {2.0, -0.07, 0.0, 1e-9}};
constexpr double kActionCoef[3][4] = {{52825.2, 1e-3, -2e-5, 3e-7}, {52822.6, -4e-4, 1e-6, 0.0}, {33949.1, 0.0, 0.0, 0.0}};

double cubic(const double c[4], double dt) { return c[0] + dt * (c[1] + dt * (c[2] + dt * c[3])); }

// Inverse of the node matrix (rows 1, t, t^2, t^3 at t = 0, 1, 2, 3) as the
// span tabulation forms it; the rest of the work matrix is NaN, so any use
// beyond the leading 4 x 4 block would show.
WorkMatrix node_inverse() {
  WorkMatrix A;
  for (int row = 1; row <= 4; ++row) {
    for (int k = 1; k <= 4; ++k) A(row, k) = std::pow(row - 1.0, k - 1);
  }
  WorkMatrix P;
  for (double& x : P.v) x = std::numeric_limits<double>::quiet_NaN();
  std::int16_t rank = 0;
  std::int16_t order[4];
  greville_pseudo_inverse(A, 4, 4, 1e-10, rank, order, P);
  return P;
}

TEST(BlockProduct4x4, RecoversTheCubicFromFourNodes) {
  const WorkMatrix P = node_inverse();
  double angles[4][3], actions[4][3];
  for (int node = 0; node < 4; ++node) {
    for (int i = 0; i < 3; ++i) {
      angles[node][i] = cubic(kAngleCoef[i], node);
      actions[node][i] = cubic(kActionCoef[i], node);
    }
  }
  CubicBlock L, R;
  block_product_4x4(P, angles[0], angles[1], angles[2], angles[3], actions[0], actions[1], actions[2], actions[3], L,
                    R);
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 4; ++j) {
      EXPECT_NEAR(L(i, j), kAngleCoef[i - 1][j - 1], 1e-12 * (1.0 + std::fabs(angles[3][i - 1]))) << i << "," << j;
      EXPECT_NEAR(R(i, j), kActionCoef[i - 1][j - 1], 1e-12 * actions[3][i - 1]) << i << "," << j;
    }
  }
  // Column j of the block is stored after columns 1..j-1 (3 values each).
  EXPECT_EQ(&L(2, 3), &L.v[7]);
}

TEST(EvaluateCubicPair, AtTheSpanStartAndInside) {
  CubicBlock CA, CB;
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 4; ++j) {
      CA(i, j) = kAngleCoef[i - 1][j - 1];
      CB(i, j) = kActionCoef[i - 1][j - 1];
    }
  }
  const double t0 = 51544.5;  // MJD
  double A[3], B[3];
  evaluate_cubic_pair(t0, CA, CB, t0, A, B);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(A[i - 1], CA(i, 1));
    EXPECT_EQ(B[i - 1], CB(i, 1));
  }
  for (double dt : {0.5, 1.75, 3.0, -0.25}) {
    evaluate_cubic_pair(t0, CA, CB, t0 + dt, A, B);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(A[i], cubic(kAngleCoef[i], dt), 1e-12 * (1.0 + std::fabs(A[i])));
      EXPECT_NEAR(B[i], cubic(kActionCoef[i], dt), 1e-12 * B[i]);
    }
  }
}

}  // namespace
}  // namespace slr

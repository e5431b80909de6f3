/*
 * Builds cubic coefficient blocks for angles and actions by weighting four node vectors with rows
 * of a given inverse power matrix, then evaluates two such blocks at an epoch from powers of its
 * offset from the span start.
 */
#include "orbit_core/span_algebra.hpp"

namespace slr {

void block_product_4x4(const WorkMatrix& P, const double a[3], const double b[3], const double c[3], const double d[3],
                       const double e[3], const double f[3], const double g[3], const double h[3], CubicBlock& L,
                       CubicBlock& R) {
  for (int i = 1; i <= 3; ++i) {
    for (int n = 1; n <= 4; ++n) {
      // Row n of P gives the node weights for the dt^(n-1) coefficient, so it fills column n of L
      // and R.
      L(i, n) = P(n, 1) * a[i - 1] + P(n, 2) * b[i - 1] + P(n, 3) * c[i - 1] + P(n, 4) * d[i - 1];
      R(i, n) = P(n, 1) * e[i - 1] + P(n, 2) * f[i - 1] + P(n, 3) * g[i - 1] + P(n, 4) * h[i - 1];
    }
  }
}

void evaluate_cubic_pair(double t0, const CubicBlock& CA, const CubicBlock& CB, double t, double A[3], double B[3]) {
  const double dt = t - t0;
  const double dt2 = dt * dt;
  const double dt3 = dt2 * dt;
  for (int i = 1; i <= 3; ++i) {
    A[i - 1] = CA(i, 1) + CA(i, 2) * dt + CA(i, 3) * dt2 + CA(i, 4) * dt3;
    B[i - 1] = CB(i, 1) + CB(i, 2) * dt + CB(i, 3) * dt2 + CB(i, 4) * dt3;
  }
}

}  // namespace slr

// Cubic polynomials of a tabulated orbit span: coefficients from four node
// states, and their evaluation at an epoch.
#pragma once

#include <array>

#include "orbit_core/pseudo_inverse.hpp"

namespace slr {

// A 3 x 4 block of cubic coefficients, column by column: column j (1-based)
// holds the coefficients of dt^(j-1) of the three components, element (i, j)
// at position 3*(j - 1) + i. Angles in rad, actions in their own units,
// dt in days.
struct CubicBlock {
  std::array<double, 12> v{};
  double& operator()(int i, int j) { return v[(j - 1) * 3 + (i - 1)]; }
  double operator()(int i, int j) const { return v[(j - 1) * 3 + (i - 1)]; }
};

// With P the inverse of the 4 x 4 matrix of powers (1, t, t^2, t^3) of the
// node times (leading 4 x 4 block of the work matrix), turns the angle
// vectors a, b, c, d and the action vectors e, f, g, h at the four nodes into
// the cubic blocks L (angles) and R (actions):
// L(i, n) = P(n,1)*a_i + P(n,2)*b_i + P(n,3)*c_i + P(n,4)*d_i, likewise R.
void block_product_4x4(const WorkMatrix& P, const double a[3], const double b[3], const double c[3], const double d[3],
                       const double e[3], const double f[3], const double g[3], const double h[3], CubicBlock& L,
                       CubicBlock& R);

// Evaluates the two cubic blocks at epoch t (days) of a span beginning at t0:
// A_i = CA(i,1) + CA(i,2)*dt + CA(i,3)*dt^2 + CA(i,4)*dt^3 with dt = t - t0,
// and B likewise from CB.
void evaluate_cubic_pair(double t0, const CubicBlock& CA, const CubicBlock& CB, double t, double A[3], double B[3]);

}  // namespace slr

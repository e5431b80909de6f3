#include "orbit_core/pseudo_inverse.hpp"

#include <stdexcept>
#include <string>

namespace slr {

void greville_pseudo_inverse(const double* A, std::int16_t m, std::int16_t n, double tolerance, std::int16_t& rank,
                             std::int16_t* order, double* B, int leading_dimension) {
  const int ld = leading_dimension;
  if (m < 0 || n < 0 || m > ld || n > ld || m > kMaxPseudoInverseDimension || n > kMaxPseudoInverseDimension) {
    throw std::invalid_argument("greville_pseudo_inverse: matrix of " + std::to_string(m) + " x " +
                                std::to_string(n) + " exceeds the leading dimension " + std::to_string(ld));
  }
  auto a_at = [A, ld](int i, int k) { return A[(k - 1) * ld + (i - 1)]; };
  auto b_at = [B, ld](int j, int i) -> double& { return B[(i - 1) * ld + (j - 1)]; };

  // Working vectors: current column a, residual c (or e for a dependent
  // column), coefficients d on the earlier columns, and the new row b.
  double a[kMaxPseudoInverseDimension];
  double c[kMaxPseudoInverseDimension];
  double d[kMaxPseudoInverseDimension];
  double b[kMaxPseudoInverseDimension];

  rank = 0;
  int back = n;  // next free place for a zero or dependent column

  for (int k = 1; k <= n; ++k) {
    double s = 0.0;
    for (int i = 1; i <= m; ++i) {
      a[i - 1] = a_at(i, k);
      s += a[i - 1] * a[i - 1];
    }

    if (s <= tolerance) {
      // Zero column: its row of B is zero, the others do not change.
      for (int i = 1; i <= m; ++i) b_at(k, i) = 0.0;
      order[back - 1] = static_cast<std::int16_t>(k);
      --back;
      continue;
    }

    if (rank == 0) {
      for (int i = 1; i <= m; ++i) b_at(k, i) = a[i - 1] / s;
      order[0] = static_cast<std::int16_t>(k);
      rank = 1;
      continue;
    }

    // d = (rows 1..k-1 of B) * a; c = a - (columns 1..k-1 of A) * d.
    for (int j = 1; j < k; ++j) {
      double sum = 0.0;
      for (int i = 1; i <= m; ++i) sum += b_at(j, i) * a[i - 1];
      d[j - 1] = sum;
    }
    double r = 0.0;
    for (int i = 1; i <= m; ++i) {
      double ci = a[i - 1];
      for (int j = 1; j < k; ++j) ci -= d[j - 1] * a_at(i, j);
      c[i - 1] = ci;
      r += ci * ci;
    }

    if (r > tolerance) {
      ++rank;
      order[rank - 1] = static_cast<std::int16_t>(k);
      double t = 0.0;
      for (int i = 1; i <= m; ++i) t += a[i - 1] * c[i - 1];
      for (int i = 1; i <= m; ++i) b[i - 1] = c[i - 1] / t;
    } else {
      order[back - 1] = static_cast<std::int16_t>(k);
      --back;
      // e = (rows 1..k-1 of B)^T * d, kept in c.
      for (int i = 1; i <= m; ++i) {
        double sum = 0.0;
        for (int j = 1; j < k; ++j) sum += b_at(j, i) * d[j - 1];
        c[i - 1] = sum;
      }
      double t = 0.0;
      for (int i = 1; i <= m; ++i) t += a[i - 1] * c[i - 1];
      for (int i = 1; i <= m; ++i) b[i - 1] = c[i - 1] / (1.0 + t);
    }

    for (int j = 1; j < k; ++j) {
      for (int i = 1; i <= m; ++i) b_at(j, i) -= d[j - 1] * b[i - 1];
    }
    for (int i = 1; i <= m; ++i) b_at(k, i) = b[i - 1];
  }
}

}  // namespace slr

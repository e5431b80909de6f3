// Generalised (Moore-Penrose) inverse by Greville's column recursion, with
// the rank and the order of the independent columns.
#pragma once

#include <array>
#include <cstdint>

namespace slr {

// Leading dimension of the small work matrices of the orbit core.
constexpr int kWorkMatrixRows = 20;
// Largest row or column count the recursion handles (the global solution's
// 139 parameters).
constexpr int kMaxPseudoInverseDimension = 139;

// A 20-row work matrix: doubles column by column, element (i, k) (1-based)
// at position 20*(k - 1) + i; at most 20 rows and 20 columns in use.
struct WorkMatrix {
  std::array<double, kWorkMatrixRows * kWorkMatrixRows> v{};
  double& operator()(int i, int k) { return v[(k - 1) * kWorkMatrixRows + (i - 1)]; }
  double operator()(int i, int k) const { return v[(k - 1) * kWorkMatrixRows + (i - 1)]; }
  double* data() { return v.data(); }
  const double* data() const { return v.data(); }
};

// Pseudo-inverse B (n rows, m columns) of the m x n matrix A, both stored
// column by column with the given leading dimension. Columns whose squared
// norm (zero test) or whose squared residual against the earlier columns
// (dependence test) is <= tolerance count as zero or dependent.
// On return order[0..rank-1] lists the independent columns (1-based) in
// increasing order and order[rank..n-1] the zero and dependent ones, the
// first found last. Rows 1..n, columns 1..m of B are written; the rest of B
// and all of A are left as they are. B must not alias A.
// Throws std::invalid_argument when m or n is negative, exceeds the leading
// dimension or exceeds kMaxPseudoInverseDimension.
void greville_pseudo_inverse(const double* A, std::int16_t m, std::int16_t n, double tolerance, std::int16_t& rank,
                             std::int16_t* order, double* B, int leading_dimension = kWorkMatrixRows);

inline void greville_pseudo_inverse(const WorkMatrix& A, std::int16_t m, std::int16_t n, double tolerance,
                                    std::int16_t& rank, std::int16_t* order, WorkMatrix& B) {
  greville_pseudo_inverse(A.data(), m, n, tolerance, rank, order, B.data(), kWorkMatrixRows);
}

}  // namespace slr

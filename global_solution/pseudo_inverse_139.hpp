// Pseudo-inverse of the global solution's large matrices: the normal matrix
// of the global adjustment (up to 139 x 139) and the design matrices of the
// station position and velocity fits (up to 139 rows, 1 or 2 columns).
// The column recursion, tolerance test, rank and column order are those of
// the orbit core's greville_pseudo_inverse; only the storage differs: every
// matrix has the leading dimension 139, whatever the number of rows in use.
#pragma once

#include <array>
#include <cstdint>

#include "orbit_core/pseudo_inverse.hpp"

namespace slr {

// Capacity of the global solution: at most 139 adjusted parameters (six
// orbit elements of at most 22 intervals, the coordinates of the adjusted
// stations, Ct and Cr), the order of its normal matrix and the leading
// dimension of the matrices that hold it.
constexpr int kGlobalMatrixOrder = 139;
static_assert(kGlobalMatrixOrder <= kMaxPseudoInverseDimension, "the recursion must reach 139 columns");

// A matrix of doubles stored column by column with leading dimension 139:
// element (i, k) (1-based) at position 139*(k - 1) + i. 151 KiB: allocate
// it once (statically or on the heap), not on the stack of a routine.
struct Matrix139 {
  std::array<double, kGlobalMatrixOrder * kGlobalMatrixOrder> v{};
  double& operator()(int i, int k) { return v[static_cast<std::size_t>((k - 1) * kGlobalMatrixOrder + (i - 1))]; }
  double operator()(int i, int k) const {
    return v[static_cast<std::size_t>((k - 1) * kGlobalMatrixOrder + (i - 1))];
  }
  double* data() { return v.data(); }
  const double* data() const { return v.data(); }
  void clear() { v.fill(0.0); }
};

// Pseudo-inverse B (n rows, m columns) of the m x n matrix A, both with
// leading dimension 139; rank and order as greville_pseudo_inverse gives
// them (order[0..rank-1] the independent columns in increasing order, then
// the zero and dependent ones, the first found last). Rows 1..n, columns
// 1..m of B are written, the rest of B and all of A are left as they are.
// m or n outside 0..139 throws std::invalid_argument.
void greville_pseudo_inverse_139(const Matrix139& A, std::int16_t m, std::int16_t n, double tolerance,
                                 std::int16_t& rank, std::int16_t* order, Matrix139& B);

}  // namespace slr

/*
 * Hands both matrices' storage to greville_pseudo_inverse, with kGlobalMatrixOrder as the leading
 * dimension of A and B.
 */
#include "global_solution/pseudo_inverse_139.hpp"

namespace slr {

void greville_pseudo_inverse_139(const Matrix139& A, std::int16_t m, std::int16_t n, double tolerance,
                                 std::int16_t& rank, std::int16_t* order, Matrix139& B) {
  greville_pseudo_inverse(A.data(), m, n, tolerance, rank, order, B.data(), kGlobalMatrixOrder);
}

}  // namespace slr

// Least-squares corrections of the orbital elements (and, at the full
// parameter level, of Ct, the scale p and the Earth rotation coefficients)
// from the range residuals and partials of a pass, and the residuals and
// their standard deviation after the solution.
//
// The normal equations are formed in units of the parameter scales (see
// adjustment_parameters.hpp): design row j is the range change of a point
// for a change of scale(j) in parameter j, every point has the weight 1,
// and the solution is turned back into parameter units by the scales. They
// are solved by the Greville pseudo-inverse with its rank, so parameters
// that do not take part (zero columns) and dependent columns get the
// correction 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "improvement/adjustment_parameters.hpp"
#include "orbit_core/pseudo_inverse.hpp"
#include "record_files/console.hpp"

namespace slr {

// Adjusted-parameter record of an adjustment variant v: entries 1-6 (the
// elements) always; v >= 1 adds 9, 13, 17 (pole x, pole y constants, rotation
// angle rate); v >= 2 adds 10, 14 (pole rates); v >= 3 adds 7 (Ct); v >= 4
// adds 8 (scale p); v >= 5 adds 18 (rotation angle dt^2). Each entry takes
// its value from the scale table, all others are 0.0. ratio = entry 7 /
// entry 4 (0.0 unless Ct takes part).
void select_parameters_for_variant(const std::int16_t& variant, const AdjustmentVector& table,
                                   AdjustmentVector& adjusted, double& ratio);

// Design row of one point at epoch t (MJD) from its ten partials:
//   1-6   partials 1-6
//   7     partial 4 * full_turn * ratio * (t - T0)^2
//   8     partial 10
//   9     partial 7;  10-12  partial 7 * dt^k * scale(9+k) / table(9)
//   13    partial 8;  14-16  partial 8 * dt^k * scale(13+k) / table(13)
//   17    partial 9;  18-20  partial 9 * dt^k * scale(17+k) / table(17)
// with dt = t - t_ref, k = 1..3, scale = the adjusted-parameter record,
// table = the parameter scale table. When exclude_idle is set, every entry
// whose parameter does not take part (scale 0.0) is 0.0, as the normal
// equations need it; otherwise the row is as above.
void build_design_row(const PointPartials& partials, const double& t, const AdjustmentVector& table,
                      const AdjustmentVector& adjusted, const double& T0, const double& t_ref, const double& ratio,
                      const double& full_turn, bool exclude_idle, AdjustmentVector& row);

// Normal equations of the m points: b(j) = sum row(j) OC(i), M(j, l) = sum
// row(j) row(l) accumulated on the upper triangle (l >= j) of all 20
// columns, then the upper triangle of the leading N x N block mirrored into
// its lower triangle. b and M are cleared first. Parameters with scale 0.0
// have zero rows and columns.
void form_normal_equations(const std::int16_t& m, const double* EP, const double* OC, const PartialsTable& P,
                           const AdjustmentVector& table, const AdjustmentVector& adjusted, const std::int16_t& N,
                           const double& T0, const double& t_ref, const double& ratio, const double& full_turn,
                           AdjustmentVector& b, WorkMatrix& M);

// correction(j) = scale(j) * sum_{l=1..N} B(j, l) b(l) for j = 1..N, and
// 0.0 for j = N+1..20 (parameters outside the system get no correction).
void scaled_corrections(const WorkMatrix& B, const AdjustmentVector& b, const AdjustmentVector& adjusted,
                        const std::int16_t& N, AdjustmentVector& correction);

// The four lines (carriage control first) that report a solution:
//   " Rank of Matrix =" rank (I5) "  Vectors  --> " order(1..6) (6I5)
//   "  Corrections to orbital Elements :"
//   "  <  n  e  i  > :" corrections 1-3 (1P3E15.3)
//   "  <  l  g  h  > :" corrections 4-6 (1P3E15.3)
std::vector<std::string> element_correction_lines(const std::int16_t& rank, const std::int16_t order[],
                                                  const AdjustmentVector& correction);

// Solution of a pass: the adjusted-parameter record and ratio for the
// adjustment variant, the normal equations of the m points (EP epochs MJD,
// OC range residuals m, P partials), B = pseudo-inverse of the leading
// N x N block of M (N = 6 or 20) with the tolerance (the program passes
// 1e-8), its rank and column order (N entries), and the correction vector
// (parameter units; entries N+1..20 are 0.0). The report lines go to the
// console, and also to the listing when the run variant is negative.
// N outside 1..20 throws std::invalid_argument.
void solve_element_corrections(const std::int16_t& m, const double* EP, const double* OC, const PartialsTable& P,
                               const AdjustmentVector& table, AdjustmentVector& adjusted, AdjustmentVector& b,
                               WorkMatrix& M, WorkMatrix& B, AdjustmentVector& correction, std::int16_t order[],
                               const double& tolerance, const std::int16_t& N, std::int16_t& rank,
                               const std::int16_t& adjustment_variant, const double& T0, const double& t_ref,
                               double& ratio, const double& full_turn, const std::int16_t& run_variant,
                               Console& console, ListingFile& listing);

// Residuals after a solution: R(i) = OC(i) - sum over j = 1..N with
// scale(j) >= 1e-20 of row(j) correction(j) / scale(j) (design row as in
// the solution, partial 10 kept), their minimum and maximum, variance =
// sum (R(i) - mean)^2 / (m - rank) and standard deviation = sqrt(variance).
// m <= rank leaves no degree of freedom for the variance: it throws
// std::invalid_argument (the interval loop solves only with at least 25
// points).
void residual_statistics(const std::int16_t& m, const double* EP, const double* OC, double* R,
                         const PartialsTable& P, const AdjustmentVector& correction, const AdjustmentVector& table,
                         const AdjustmentVector& adjusted, const std::int16_t& N, const std::int16_t& rank,
                         double& variance, double& standard_deviation, double& minimum, double& maximum,
                         const double& T0, const double& t_ref, const double& ratio, const double& full_turn);

// Number of distinct station numbers among stations[0..n-1] (0 for n <= 0).
void count_distinct_stations(const std::int16_t& n, const std::int16_t* stations, std::int16_t& count);

// 1-based index of the smallest of values[0..n-1]; ties go to the later
// entry. n <= 0 gives 0 (no entry).
void index_of_minimum(const std::int16_t& n, const double* values, std::int16_t& index);

}  // namespace slr

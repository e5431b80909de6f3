// Least-squares polynomial fit of sampled values over one interval: the
// design matrix of powers of the normalised time, its pseudo-inverse by the
// column recursion with rank and column order, the coefficients, the
// residuals and the root mean square of a vector.
//
// The normalised time of an interval [start, end] is
// tau = (t - centre) * 2 / (end - start), centre = (start + end) / 2, so the
// interval maps onto [-1, 1]. Sizes are fixed: at most 32 samples (rows) and
// 6 coefficients (columns, powers 0 .. 5); all work is done in the caller's
// fixed arrays.
#pragma once

#include <cstdint>

namespace slr {

constexpr int kFitMaxRows = 32;
constexpr int kFitMaxColumns = 6;

// Normalised time of the current interval.
struct NormalisedTime {
  double centre = 0.0;  // MJD of the interval's centre
  double scale = 1.0;   // 2 / (end - start), per day
  double tau(double t_mjd) const { return (t_mjd - centre) * scale; }
};

// Centre (start + end) / 2 and scale 2 / (end - start) of [start, end] (MJD).
NormalisedTime normalised_time_for(double start_mjd, double end_mjd);

// Design matrix, row by row: row k holds tau_k^0 .. tau_k^(m-1).
struct FitDesignMatrix {
  double x[kFitMaxRows][kFitMaxColumns] = {};
  double& X(int k, int j) { return x[k - 1][j - 1]; }  // 1-based row k, column j
  double X(int k, int j) const { return x[k - 1][j - 1]; }
};

// Pseudo-inverse of a design matrix: row j belongs to column j of X.
struct FitPseudoInverse {
  double q[kFitMaxColumns][kFitMaxRows] = {};
  double& Q(int j, int i) { return q[j - 1][i - 1]; }  // 1-based
  double Q(int j, int i) const { return q[j - 1][i - 1]; }
};

// Rank and column order of an orthogonalisation: order[0 .. rank-1] the
// accepted columns (1-based) in the order met, the rejected ones from
// order[m-1] downward.
struct FitColumnOrder {
  std::int16_t rank = 0;
  std::int16_t order[kFitMaxColumns] = {};
};

// Row k (1-based) of both design matrices (those of A and of B) set to the
// powers 1, tau, tau^2, ..., tau^(m-1) of the normalised time of t (MJD),
// built by repeated multiplication.
void fill_design_row(const NormalisedTime& time, double t_mjd, int k, int m, FitDesignMatrix& xa,
                     FitDesignMatrix& xb);

// Pseudo-inverse Q of the n x m design matrix X by Greville's column
// recursion. A column whose squared norm is below the tolerance is
// negligible (zero row of Q); a column whose squared residual against the
// earlier columns is below it is dependent; both go to the end of the
// column order. With independent columns Q is the least-squares inverse.
void orthogonalise_columns(const FitDesignMatrix& X, int n, int m, double tolerance, FitColumnOrder& columns,
                           FitPseudoInverse& Q);

// coefficients[i] = sum over j of Q(i+1, j+1) y[j], i < m, j < n.
void fit_coefficients(int n, int m, const FitPseudoInverse& Q, const double* y, double* coefficients);

// residuals[i] = y[i] - sum over j of X(i+1, j+1) coefficients[j], i < n, j < m.
void fit_residuals(int n, int m, const double* coefficients, const FitDesignMatrix& X, const double* y,
                   double* residuals);

// sqrt(sum of v[i]^2 / n), i < n.
double rms_of_vector(int n, const double* v);

}  // namespace slr

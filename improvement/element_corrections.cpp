/*
 * Selects the parameters that take part for an adjustment variant and builds one design row per
 * point in units of the parameter scales. It accumulates the normal equations, solves them with
 * the Greville pseudo-inverse and turns the solution back into parameter units. It then reports
 * the result and computes the residuals that remain. solve_element_corrections runs these steps in
 * that order: select, form, pseudo-invert, scale. residual_statistics must get the same table,
 * adjusted record, ratio and correction so that it rebuilds the same rows. A zero entry in the
 * adjusted record marks a parameter as idle throughout.
 */
#include "improvement/element_corrections.hpp"

#include <cmath>
#include <stdexcept>

#include "record_files/fortran_format.hpp"

namespace slr {

namespace {

// Scales below this count as "parameter does not take part".
constexpr double kIdleScale = 1e-20;

}  // namespace

void select_parameters_for_variant(const std::int16_t& variant, const AdjustmentVector& table,
                                   AdjustmentVector& adjusted, double& ratio) {
  // Cleared first so that every entry the variant does not take stays 0.0, which is what marks it
  // idle for build_design_row and residual_statistics.
  adjusted = AdjustmentVector{};
  auto take = [&](int j) { adjusted(j) = table(j); };
  for (int j = 1; j <= 6; ++j) take(j);
  if (variant >= 1) {
    take(9);
    take(13);
    take(17);
  }
  if (variant >= 2) {
    take(10);
    take(14);
  }
  if (variant >= 3) take(7);
  if (variant >= 4) take(8);
  if (variant >= 5) take(18);
  // Entry 4 is taken for every variant, so the divisor is the first angle's scale; entry 7 is 0.0
  // until variant 3, which gives ratio 0.0 and a zero Ct column.
  ratio = adjusted(7) / adjusted(4);
}

void build_design_row(const PointPartials& partials, const double& t, const AdjustmentVector& table,
                      const AdjustmentVector& adjusted, const double& T0, const double& t_ref, const double& ratio,
                      const double& full_turn, bool exclude_idle, AdjustmentVector& row) {
  // The polynomial terms use t - t_ref while Ct uses t - T0; for t - t_ref = 0.5 day the powers
  // are 0.5, 0.25 and 0.125.
  const double dt = t - t_ref;
  const double dt_powers[3] = {dt, dt * dt, dt * dt * dt};
  const double since_epoch = t - T0;

  for (int j = 1; j <= 6; ++j) row(j) = partials.P(j);
  // Ct drives the first angle by full_turn * Ct * (t - T0)^2: the range
  // change per scale(7) of Ct follows from the range change per increment
  // scale(4) of that angle.
  row(7) = partials.P(4) * full_turn * ratio * since_epoch * since_epoch;
  row(8) = partials.P(10);
  row(9) = partials.P(7);
  row(13) = partials.P(8);
  row(17) = partials.P(9);
  for (int k = 1; k <= 3; ++k) {
    // Each polynomial term is the base partial times its power of dt, rescaled from the base scale
    // to the term's own scale; for k = 2 and dt = 0.5 this gives P(7) * 0.25 * adjusted(11) /
    // table(9).
    row(9 + k) = partials.P(7) * dt_powers[k - 1] * adjusted(9 + k) / table(9);
    row(13 + k) = partials.P(8) * dt_powers[k - 1] * adjusted(13 + k) / table(13);
    row(17 + k) = partials.P(9) * dt_powers[k - 1] * adjusted(17 + k) / table(17);
  }
  // Only the normal equations set this, so idle columns add nothing to b or M; residual_statistics
  // keeps the full row and skips idle entries by their scale instead.
  if (exclude_idle) {
    for (int j = 1; j <= kAdjustableParameters; ++j) {
      if (adjusted(j) == 0.0) row(j) = 0.0;
    }
  }
}

void form_normal_equations(const std::int16_t& m, const double* EP, const double* OC, const PartialsTable& P,
                           const AdjustmentVector& table, const AdjustmentVector& adjusted, const std::int16_t& N,
                           const double& T0, const double& t_ref, const double& ratio, const double& full_turn,
                           AdjustmentVector& b, WorkMatrix& M) {
  // Both are cleared because the loop only adds into them.
  b = AdjustmentVector{};
  M = WorkMatrix{};
  AdjustmentVector row;
  for (int i = 1; i <= m; ++i) {
    build_design_row(P.point(i), EP[i - 1], table, adjusted, T0, t_ref, ratio, full_turn, true, row);
    for (int j = 1; j <= kAdjustableParameters; ++j) {
      b(j) += row(j) * OC[i - 1];
      // Only the upper triangle (l >= j) is accumulated here; the mirror below fills the rest.
      for (int l = j; l <= kAdjustableParameters; ++l) M(j, l) += row(j) * row(l);
    }
  }
  // The mirror covers only the leading N x N block, which is the part the pseudo-inverse reads.
  for (int j = 1; j <= N; ++j) {
    for (int l = j + 1; l <= N; ++l) M(l, j) = M(j, l);
  }
}

void scaled_corrections(const WorkMatrix& B, const AdjustmentVector& b, const AdjustmentVector& adjusted,
                        const std::int16_t& N, AdjustmentVector& correction) {
  for (int j = 1; j <= kAdjustableParameters; ++j) {
    if (j > N) {
      correction(j) = 0.0;
      continue;
    }
    double sum = 0.0;
    for (int l = 1; l <= N; ++l) sum += B(j, l) * b(l);
    // B solves in units of the scales, so multiplying by scale(j) gives parameter units; an idle
    // parameter has scale 0.0 and gets 0.0.
    correction(j) = adjusted(j) * sum;
  }
}

std::vector<std::string> element_correction_lines(const std::int16_t& rank, const std::int16_t order[],
                                                  const AdjustmentVector& correction) {
  std::vector<std::string> lines;
  lines.push_back(format_line("(1X,'Rank of Matrix =',I5,'  Vectors  --> ',6I5)",
                              {rank, order[0], order[1], order[2], order[3], order[4], order[5]}));
  lines.push_back(format_line("(1X,A)", {" Corrections to orbital Elements :"}));
  lines.push_back(
      format_line("(1X,A,1P3E15.3)", {" <  n  e  i  > :", correction(1), correction(2), correction(3)}));
  lines.push_back(
      format_line("(1X,A,1P3E15.3)", {" <  l  g  h  > :", correction(4), correction(5), correction(6)}));
  return lines;
}

void solve_element_corrections(const std::int16_t& m, const double* EP, const double* OC, const PartialsTable& P,
                               const AdjustmentVector& table, AdjustmentVector& adjusted, AdjustmentVector& b,
                               WorkMatrix& M, WorkMatrix& B, AdjustmentVector& correction, std::int16_t order[],
                               const double& tolerance, const std::int16_t& N, std::int16_t& rank,
                               const std::int16_t& adjustment_variant, const double& T0, const double& t_ref,
                               double& ratio, const double& full_turn, const std::int16_t& run_variant,
                               Console& console, ListingFile& listing) {
  // Checked before any output is changed, so a bad N leaves every argument untouched.
  if (N < 1 || N > kAdjustableParameters) {
    throw std::invalid_argument("solve_element_corrections: " + std::to_string(N) +
                                " parameters in the system, 1 to 20 are possible");
  }
  select_parameters_for_variant(adjustment_variant, table, adjusted, ratio);
  B = WorkMatrix{};
  form_normal_equations(m, EP, OC, P, table, adjusted, N, T0, t_ref, ratio, full_turn, b, M);
  // Only the leading N x N block of M is inverted; rank and order come back from the same call.
  greville_pseudo_inverse(M, N, N, tolerance, rank, order, B);
  scaled_corrections(B, b, adjusted, N, correction);

  // The column order has N entries; the report shows six.
  std::int16_t shown[6] = {0, 0, 0, 0, 0, 0};
  // When N < 6 the remaining report columns show 0.
  for (int j = 0; j < 6 && j < N; ++j) shown[j] = order[j];
  for (const std::string& line : element_correction_lines(rank, shown, correction)) {
    console.line(line);
    if (run_variant < 0) listing.line(line);
  }
}

void residual_statistics(const std::int16_t& m, const double* EP, const double* OC, double* R,
                         const PartialsTable& P, const AdjustmentVector& correction, const AdjustmentVector& table,
                         const AdjustmentVector& adjusted, const std::int16_t& N, const std::int16_t& rank,
                         double& variance, double& standard_deviation, double& minimum, double& maximum,
                         const double& T0, const double& t_ref, const double& ratio, const double& full_turn) {
  // Guards the division by m - rank below.
  if (m <= rank) {
    throw std::invalid_argument("residual_statistics: " + std::to_string(m) + " points for a solution of rank " +
                                std::to_string(rank) + " leave no degree of freedom");
  }
  minimum = 1e6;
  maximum = -1e6;
  double sum = 0.0;
  AdjustmentVector row;
  for (int i = 1; i <= m; ++i) {
    R[i - 1] = OC[i - 1];
    build_design_row(P.point(i), EP[i - 1], table, adjusted, T0, t_ref, ratio, full_turn, false, row);
    double r = OC[i - 1];
    for (int j = 1; j <= N; ++j) {
      // row(j) is the range change per scale(j), and correction(j) / scale(j) counts scales; with
      // scale 1e-6 and correction 3e-6, r loses 3 * row(j).
      if (adjusted(j) >= kIdleScale) r -= row(j) * correction(j) / adjusted(j);
    }
    R[i - 1] = r;
    sum += r;
    if (r < minimum) minimum = r;
    if (r > maximum) maximum = r;
  }
  const double mean = sum / m;
  double squares = 0.0;
  for (int i = 0; i < m; ++i) squares += (R[i] - mean) * (R[i] - mean);
  // The divisor is the degrees of freedom; 30 points at rank 6 divide by 24.
  variance = squares / (m - rank);
  standard_deviation = std::sqrt(variance);
}

// A linear scan over the numbers already seen, which is quadratic in n.
void count_distinct_stations(const std::int16_t& n, const std::int16_t* stations, std::int16_t& count) {
  std::vector<std::int16_t> seen;
  for (int i = 0; i < n; ++i) {
    bool known = false;
    for (std::int16_t s : seen) {
      if (s == stations[i]) {
        known = true;
        break;
      }
    }
    if (!known) seen.push_back(stations[i]);
  }
  count = static_cast<std::int16_t>(seen.size());
}

void index_of_minimum(const std::int16_t& n, const double* values, std::int16_t& index) {
  if (n < 1) {
    index = 0;
    return;
  }
  index = 1;
  double minimum = values[0];
  for (int i = 2; i <= n; ++i) {
    // The test uses <=, so ties move the index later; values {2, 1, 1} give index 3.
    if (values[i - 1] <= minimum) {
      index = static_cast<std::int16_t>(i);
      minimum = values[i - 1];
    }
  }
}

}  // namespace slr

#include "improvement/middle_elements.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "orbit_core/intermediate_orbit_setup.hpp"
#include "record_files/fortran_format.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

namespace {


// The part of the parameter vector that is also the first 50 entries of an
// intermediate-orbit record.
constexpr int kRecordEntriesInVector = 50;

}  // namespace

void middle_elements(const double& dt, const double& E, const double& G, const double& H, const double& theta1,
                     const double& theta2, const double& theta3, const double& Ct, ParameterVector& position_record,
                     IntermediateOrbitRecord& setup_record, const double constant_sums[4],
                     const double& degrees_per_radian, const double& full_turn, const double& quarter_turn,
                     MiddleElements& out) {
  // Position filling of the parameter vector: the filling reaches entry 50
  // and nothing beyond, so the vector is the whole record it needs.
  IntermediateOrbitRecord position;
  for (int k = 1; k <= kRecordEntriesInVector; ++k) position.R(k) = position_record[static_cast<std::size_t>(k - 1)];
  position.set_constants_of_motion(E, G, H);
  solve_intermediate_orbit(position);
  intermediate_orbit_coefficients(position);
  for (int k = 5; k <= kRecordEntriesInVector; ++k) position_record[static_cast<std::size_t>(k - 1)] = position.R(k);

  // Set-up filling and the actions.
  init_intermediate_orbit(setup_record, E, G, H, out.actions[0], out.actions[1], out.actions[2]);
  const IntermediateOrbitRecord& R = setup_record;

  out.eccentricity = R.eccentricity();
  double s = std::sqrt(zero_if_rounding_negative(1.0 - R.sine_of_inclination() * R.sine_of_inclination()));
  if (R.signed_cosine_of_inclination() < 0.0) s = -s;
  out.inclination = degrees_per_radian * std::atan2(R.sine_of_inclination(), s);

  // Mean rates: the frequencies of the intermediate orbit less the constant
  // terms of the series (rad/s).
  const double f1 = R.setup_angle_rate(1) - constant_sums[1];
  const double f2 = R.setup_angle_rate(2) - constant_sums[2];
  const double f3 = R.setup_angle_rate(3) - constant_sums[3];

  // Angles; the empirical along-track term goes into theta1.
  out.lambda[0] = std::fmod(theta1 + full_turn * Ct * dt * dt, full_turn);
  out.lambda[1] = std::fmod(theta2 - quarter_turn, full_turn);
  out.lambda[2] = std::fmod(theta3 + quarter_turn, full_turn);

  const double D = degrees_per_radian;
  out.mean_anomaly = out.lambda[0] * D / 360.0;
  out.perigee = out.lambda[1] * D;
  out.node = out.lambda[2] * D;
  out.mean_motion = f1 * D * kSecondsPerDay / 360.0;
  out.perigee_rate = f2 * D * kSecondsPerDay;
  out.node_rate = f3 * D * kSecondsPerDay;
  out.unperturbed_mean_motion = R.setup_angle_rate(1) * D * kSecondsPerDay / 360.0;
}

void plot_residuals_console(std::int16_t& count, const double& value, ResidualPlotBuffer& buffer, Console& console) {
  if (count < 0 || count > kResidualPlotColumns)
    throw std::invalid_argument("plot_residuals_console: count " + std::to_string(count) +
                                " lies outside 0..70");
  if (count != kResidualPlotColumns) {
    ++count;
    buffer[static_cast<std::size_t>(count - 1)] = value;
    return;
  }

  // Scale of the batch (values that are not finite numbers left out).
  double minimum = 1e5;
  double maximum = -1e5;
  for (double v : buffer) {
    if (!std::isfinite(v)) continue;
    if (v < minimum) minimum = v;
    if (v > maximum) maximum = v;
  }
  const double A = std::max(std::fabs(maximum), std::fabs(minimum));
  const double s = A / 30.0;
  const double o = 0.8999999761581421 * s;

  // Levels 1..61; level 31 is the zero level.
  int level[kResidualPlotColumns];
  for (int j = 0; j < kResidualPlotColumns; ++j) {
    const double v = buffer[static_cast<std::size_t>(j)];
    double q = (v + o) / s;
    if (!std::isfinite(v) || !(s > 0.0) || std::isnan(q)) q = 0.0;
    q = std::min(30.0, std::max(-30.0, q));
    level[j] = static_cast<int>(q) + 31;
  }

  // Canvas rows 1..22 (row 22 on top), axis in row 12.
  std::string canvas[kResidualPlotRows];
  for (int r = 0; r < kResidualPlotRows; ++r) canvas[r] = std::string(kResidualPlotColumns, ' ');
  canvas[11] = std::string(kResidualPlotColumns, '_');
  const char marks[3] = {'_', '-', '^'};
  for (int j = 0; j < kResidualPlotColumns; ++j) {
    const int q = level[j] / 3;
    const int r = level[j] - 3 * q;
    const int row = std::min(q + 1, kResidualPlotRows);
    canvas[row - 1][static_cast<std::size_t>(j)] = marks[r];
  }

  console.line("+" + fmt_x(74));
  const double labels[3] = {A, 0.0, 0.0 - A};
  for (int k = 1; k <= kResidualPlotRows; ++k) {
    const std::string& row = canvas[kResidualPlotRows + 1 - k - 1];
    if (k == 1 || k == 11 || k == 22) {
      const double label = k == 1 ? labels[0] : (k == 11 ? labels[1] : labels[2]);
      console.line(format_line("(1X,F6.2,1X,'!',A)", {label, row}));
    } else {
      console.line(format_line("(1X,7X,'!',A)", {row}));
    }
  }
  for (const std::string& line : format_lines("(1X,/)", {})) console.line(line);

  // A new batch begins with this call's value.
  count = 0;
  buffer.fill(0.0);
  ++count;
  buffer[0] = value;
}

}  // namespace slr

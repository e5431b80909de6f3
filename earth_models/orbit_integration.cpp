#include "earth_models/orbit_integration.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "earth_models/term_files.hpp"
#include "orbit_core/integration_steps.hpp"
#include "orbit_core/intermediate_orbit_setup.hpp"
#include "orbit_core/pseudo_inverse.hpp"
#include "record_files/console.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

namespace {

// pi/2 as the position routine of the intermediate orbit takes it, so that
// the angle offsets put on here come off there exactly.
constexpr double kHalfPi = 1.570796326794896;

constexpr double kStepToStartDays = 6.0;     // steps from the epoch to the interval start
constexpr double kTabulationStepDays = 1.0;  // steps inside a span
constexpr int kStepsPerSpan = 3;
constexpr double kNodeTolerance = 1e-10;      // pseudo-inverse of the node matrix
constexpr double kLongestDistanceDays = 10000.0;
constexpr double kSmallestNominalScale = 1e-9;

const char kProgressText[] = "+please wait, numeric Integration for T=";

void progress_line(const double& t, bool trailing_blanks) {
  std::string line(kProgressText);
  line += fmt_f(t, 10, 2);
  if (trailing_blanks) line += fmt_x(19);
  screen().line(line);
}

void blank_progress_line() { screen().line("+" + fmt_x(69)); }

std::string span_label(const std::string& detail, int span_number) {
  if (span_number <= 0) return detail;
  return detail + " (span " + std::to_string(span_number) + ")";
}

void read_block(SequentialRecordFile& file, CubicBlock& block, int span_number) {
  if (!file.read_at_least(kSpanBlockRecordBytes))
    throw_file_error("read", file.name(), span_label("file ends inside an orbit span", span_number));
  RecordCursor cursor = file.cursor();
  for (double& v : block.v) v = cursor.f64();
}

}  // namespace

void write_orbit_span(SequentialRecordFile& file, const OrbitSpan& span) {
  RecordBuilder record;
  record.f64(span.begin).f64(span.end);
  file.write(record);
  record.clear();
  for (double v : span.CA.v) record.f64(v);
  file.write(record);
  record.clear();
  for (double v : span.CB.v) record.f64(v);
  file.write(record);
}

bool read_orbit_span(SequentialRecordFile& file, OrbitSpan& span, int span_number) {
  if (!file.read_at_least(kSpanTimeRecordBytes)) return false;
  RecordCursor cursor = file.cursor();
  span.begin = cursor.f64();
  span.end = cursor.f64();
  read_block(file, span.CA, span_number);
  read_block(file, span.CB, span_number);
  return true;
}

OrbitTabulation integrate_and_tabulate_orbit(OrbitIntegrationState& state, const double& T0, const double& alpha2,
                                             const double& alpha3, const double& alpha1, const double& Ct,
                                             const ParameterVector& Xu, const ParameterVector& Xn,
                                             IntermediateOrbitRecord& R, const ElementTable& Y,
                                             std::array<double, 3>& p_ref, AffineMap3x4& Mc, AffineMap3x4& M,
                                             CubicBlock& CA, CubicBlock& CB, PerturbationSeries& series,
                                             const double& p0, const double& p, const double& ts, const double& te) {
  // A span file left by an earlier or crashed run must never be read as this
  // run's, whatever way this run ends.
  delete_file_nocase(kOrbitSpanFileName);

  const auto X = [](const ParameterVector& v, int k) { return v[static_cast<std::size_t>(k - 1)]; };
  const auto Yk = [&Y](int k, int j) { return Y[static_cast<std::size_t>((j - 1) * 30 + (k - 1))]; };
  const auto at = [](AffineMap3x4& m, int i, int j) -> double& {
    return m[static_cast<std::size_t>((j - 1) * 3 + (i - 1))];
  };

  // Model constants mu, (carried), c, sigma.
  for (int k = 1; k <= 4; ++k) R.R(k) = X(Xn, k);

  // Reference actions: those of the nominal orbit.
  init_intermediate_orbit(R, X(Xn, 5), X(Xn, 6), X(Xn, 7), p_ref[0], p_ref[1], p_ref[2]);

  // Map from (1, dp) to E, G, H.
  for (int i = 1; i <= 3; ++i) at(Mc, i, 1) = X(Xn, 4 + i);
  for (int j = 1; j <= 3; ++j) {
    at(Mc, 1, j + 1) = 2.0 * Yk(1, j);
    at(Mc, 2, j + 1) = -Yk(2, j);
    at(Mc, 3, j + 1) = j == 3 ? 1.0 : 0.0;
  }

  // Rate matrix (rad/s) at dp = 0 and its derivatives with respect to dp.
  for (int i = 1; i <= 3; ++i) at(M, i, 1) = X(Xn, 41 + i);
  for (int j = 1; j <= 3; ++j) {
    at(M, 1, j + 1) = (Yk(28, j) * X(Xn, 42) + Yk(22, j)) / (1.0 - X(Xn, 40));
    at(M, 2, j + 1) = Yk(23, j) * X(Xn, 42) + at(M, 1, j + 1) * X(Xn, 45);
    at(M, 3, j + 1) = Yk(24, j) * X(Xn, 42) + at(M, 1, j + 1) * X(Xn, 46);
  }

  // Inverse of the matrix of powers (1, tau, tau^2, tau^3) of the node
  // times tau = 0, 1, 2, 3 days: turns four node states into a cubic.
  WorkMatrix nodes;
  WorkMatrix P;
  for (int row = 1; row <= 4; ++row) {
    const double tau = row - 1;
    double power = 1.0;
    for (int col = 1; col <= 4; ++col) {
      nodes(row, col) = power;
      power *= tau;
    }
  }
  std::int16_t rank = 0;
  std::int16_t order[4] = {0, 0, 0, 0};
  greville_pseudo_inverse(nodes, 4, 4, kNodeTolerance, rank, order, P);

  // Initial state at the epoch of the elements; the whole MJD goes into the
  // day part, day 0.
  const std::int32_t day = 0;
  double actions[3];
  init_intermediate_orbit(R, X(Xu, 5), X(Xu, 6), X(Xu, 7), actions[0], actions[1], actions[2]);
  double angles[3] = {alpha1, alpha2 + kHalfPi, alpha3 - kHalfPi};
  double t = T0;

  // The perturbation series, the radiation-pressure terms scaled by p/p0.
  double nominal_scale = p0;
  if (!(p0 >= kSmallestNominalScale)) {
    screen().say("orbit integration: nominal scale p0 = " + value_text(p0) + " is below 1e-9, taken as 1.0");
    nominal_scale = 1.0;
  }
  read_series_seq_files(p / nominal_scale, series);
  if (series.n == 0) return OrbitTabulation::kNoSeries;
  const SeriesView terms = series.view();

  if (!std::isfinite(T0) || !std::isfinite(ts) || !std::isfinite(te))
    stop_program("orbit integration: the element epoch or the interval bounds are not finite numbers");
  const double distance = ts - T0;
  if (std::fabs(distance) > kLongestDistanceDays) stop_program("too long Interval for Korvane");

  double time_prev = 0.0;
  double angles_prev[3];
  double actions_prev[3];
  const double* const rates = M.data();
  // A state that stopped being a number (a series or element set out of
  // all physical size) ends the run before anything is tabulated from it.
  auto require_finite_state = [&]() {
    for (int i = 0; i < 3; ++i) {
      if (!std::isfinite(angles[i]) || !std::isfinite(actions[i])) {
        char text[96];
        std::snprintf(text, sizeof text, "%.5f", static_cast<double>(day) + t);
        stop_program(std::string("orbit integration: the mean-element state is not a finite number at MJD ") + text);
      }
    }
  };

  // To the interval start in steps of 6 days, then one step landing on it.
  const double h = distance < 0.0 ? -kStepToStartDays : kStepToStartDays;
  while (ts - t < 0.0 || ts - t > kStepToStartDays) {
    progress_line(t, true);
    rk4_mean_element_step(day, time_prev, angles_prev, actions_prev, p_ref.data(), h, t, angles, actions, rates,
                          terms);
    require_finite_state();
  }
  const double last_step = ts - t;
  rk4_mean_element_step(day, time_prev, angles_prev, actions_prev, p_ref.data(), last_step, t, angles, actions,
                        rates, terms);
  require_finite_state();
  blank_progress_line();

  // Angles into [0, 2pi) at the start of the tabulation; theta1 takes the
  // empirical along-track term.
  const double elapsed = t - T0;
  angles[0] = std::fmod(angles[0], kTwoPi) + kTwoPi * Ct * elapsed * elapsed;
  angles[1] = std::fmod(angles[1], kTwoPi);
  angles[2] = std::fmod(angles[2], kTwoPi);
  for (double& a : angles)
    if (a < 0.0) a += kTwoPi;

  SequentialRecordFile file;
  file.create(kOrbitSpanFileName, WriteMode::kReplace);

  double node_angles[kStepsPerSpan + 1][3];
  double node_actions[kStepsPerSpan + 1][3];
  OrbitSpan span;
  do {
    span.begin = t;
    for (int step = 0; step < kStepsPerSpan; ++step) {
      for (int i = 0; i < 3; ++i) {
        node_angles[step][i] = angles[i];
        node_actions[step][i] = actions[i];
      }
      const bool shortened = step == 0 && !state.first_span_started;
      if (shortened) state.first_span_started = true;
      progress_line(t, !shortened);
      rk4_mean_element_step(day, time_prev, angles_prev, actions_prev, p_ref.data(), kTabulationStepDays, t,
                            angles, actions, rates, terms);
      require_finite_state();
    }
    for (int i = 0; i < 3; ++i) {
      node_angles[kStepsPerSpan][i] = angles[i];
      node_actions[kStepsPerSpan][i] = actions[i];
    }
    span.end = t;
    block_product_4x4(P, node_angles[0], node_angles[1], node_angles[2], node_angles[3], node_actions[0],
                      node_actions[1], node_actions[2], node_actions[3], span.CA, span.CB);
    write_orbit_span(file, span);
  } while (t < te);

  blank_progress_line();
  // The complete file takes the name ZEKL.TUV only here.
  file.close();
  CA = span.CA;
  CB = span.CB;
  return OrbitTabulation::kSpansWritten;
}

}  // namespace slr

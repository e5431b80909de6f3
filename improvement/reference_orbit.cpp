/*
 * Builds and advances the numerically integrated mean-element orbit that serves as reference for
 * the improvement, and the varied orbits whose differences give the partials.
 * setup_equation_constants fills the element map and the rate matrix that every later integration
 * takes. integrate_interval carries the state to the element epoch. integrate_to_epoch then refits
 * Chebyshev spans forward until one covers the epoch of a point. start_varied_orbits seeds a
 * VariationalSet that integrate_variational_set advances in fixed steps and interpolates linearly.
 * integrate_with_partials_saved keeps the partials table in a scratch file while a callback
 * integrates again.
 */
#include "improvement/reference_orbit.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "orbit_core/integration_steps.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/intermediate_orbit_setup.hpp"
#include "orbit_core/mean_element_rates.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/sequential_record_file.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

namespace {


constexpr double kShortestDistanceDays = 1e-6;    // below it the long integration takes no step
constexpr double kLongestDistanceDays = 10000.0;  // the longest integration the theory is used for
// Shared by integrate_interval, integrate_to_epoch and integrate_variational_set when the distance
// to cover exceeds kLongestDistanceDays.
const char kTooLongMessage[] = "too long Interval for Korvane";

const char kProgressText[] = "please wait, numeric Integration for T=";

// "+please wait, numeric Integration for T=" with the time and 19 blanks:
// overwrites the current screen line.
void progress_line(Console& console, const double& time) {
  console.line(std::string("+") + kProgressText + fmt_f(time, 10, 2) + fmt_x(19));
}

// Element (i, j), 1-based, of a 3 x 4 map stored column by column; for example (2, 3) is index
// (3-1)*3 + (2-1) = 7.
double& at(AffineMap3x4& m, int i, int j) { return m[static_cast<std::size_t>((j - 1) * 3 + (i - 1))]; }

// Remainder of angle / turn with the sign of the angle, moved into [0, turn).
double reduce_to_turn(double angle, double turn) {
  double r = std::fmod(angle, turn);
  // Example: angle -1 with turn 2*pi gives fmod -1, then 2*pi - 1.
  if (r < 0.0) r += turn;
  return r;
}

// Copies the view, so it keeps the same coefficient pointer, and clamps the term count to [0,
// series.n]; asking for 50 terms of a 30-term series gives 30, and a negative count gives 0.
SeriesView with_terms(const SeriesView& series, std::int16_t terms) {
  SeriesView v = series;
  v.n = std::max<int>(0, std::min<int>(terms, series.n));
  return v;
}

}  // namespace

// Entries 1-4 of X go to x1..x4 and to the record. Entries 5-7 are the nominal constants that also
// fill column 1 of the element map. Entries 42-44 fill column 1 of the rate matrix. Columns 2-4 of
// both maps hold the derivatives with respect to the three action deviations.
void setup_equation_constants(double& x1, double& x2, double& x3, double& x4, const ParameterVector& X,
                              const ElementTable& Y, IntermediateOrbitRecord& record, double reference_actions[3],
                              AffineMap3x4& element_map, AffineMap3x4& rate_matrix) {
  const auto Xk = [&X](int k) { return X[static_cast<std::size_t>(k - 1)]; };
  // Y is stored column by column with 30 rows per column.
  const auto Yk = [&Y](int k, int j) { return Y[static_cast<std::size_t>((j - 1) * 30 + (k - 1))]; };

  x1 = Xk(1);
  x2 = Xk(2);
  x3 = Xk(3);
  x4 = Xk(4);
  for (int k = 1; k <= 4; ++k) record.R(k) = Xk(k);

  // The reference actions belong to the nominal constants of motion.
  init_intermediate_orbit(record, Xk(5), Xk(6), Xk(7), reference_actions[0], reference_actions[1],
                          reference_actions[2]);

  // (1, dp) -> E, G, H.
  for (int i = 1; i <= 3; ++i) at(element_map, i, 1) = Xk(4 + i);
  for (int j = 1; j <= 3; ++j) {
    at(element_map, 1, j + 1) = 2.0 * Yk(1, j);
    at(element_map, 2, j + 1) = -Yk(2, j);
    // Row 3 of columns 2-4 is the unit vector on the third action, so H moves one for one with dp3
    // and not at all with dp1 or dp2.
    at(element_map, 3, j + 1) = j == 3 ? 1.0 : 0.0;
  }

  // Angle rates (rad/s) at dp = 0 and their derivatives with respect to dp.
  for (int i = 1; i <= 3; ++i) at(rate_matrix, i, 1) = Xk(41 + i);
  const double q = 1.0 / (1.0 - Xk(40));
  for (int j = 1; j <= 3; ++j) {
    at(rate_matrix, 1, j + 1) = (Yk(28, j) * Xk(42) + Yk(22, j)) * q;
    // Rows 2 and 3 of each column reuse row 1 of the same column, so row 1 must be written first
    // in each pass of j.
    at(rate_matrix, 2, j + 1) = at(rate_matrix, 1, j + 1) * Xk(45) + Yk(23, j) * Xk(42);
    at(rate_matrix, 3, j + 1) = Yk(24, j) * Xk(42) + at(rate_matrix, 1, j + 1) * Xk(46);
  }
}

void build_reference_series(const double& T0, const ParameterVector& Z, IntermediateOrbitRecord& record,
                            const double& c1, const double& c2, const double& c3, double& time, double angles[3],
                            double actions[3], const double& quarter_turn) {
  // The base orbit takes its constants from Z entries 5-7 (0-based 4-6); the actions are outputs
  // of the setup, and the angles start from c3, c1 and c2 with quarter-turn offsets.
  init_intermediate_orbit(record, Z[4], Z[5], Z[6], actions[0], actions[1], actions[2]);
  time = T0;
  angles[0] = c3;
  angles[1] = c1 + quarter_turn;
  angles[2] = c2 - quarter_turn;
}

namespace {

// A state that stopped being a number ends the run, naming the epoch.
void require_finite_state(const double angles[3], const double actions[3], double epoch_mjd) {
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(angles[i]) || !std::isfinite(actions[i])) {
      stop_program("numeric Integration: the mean-element state is not a finite number at MJD" +
                   fmt_f(epoch_mjd, 12, 5));
    }
  }
}

}  // namespace

void integrate_interval(double& T0, double angles[3], double actions[3], const double reference_actions[3],
                        const double& target, const double& comparison_step, const double& integration_step,
                        const double rate_matrix[12], const SeriesView& series, const double& full_turn,
                        Console& console) {
  // A NaN comparison step also fails here, because !(NaN >= x) is true.
  if (!(integration_step > 0.0) || !std::isfinite(integration_step) || !(comparison_step >= integration_step))
    throw std::invalid_argument("integrate_interval: the integration step must be positive and not longer than "
                                "the comparison step");
  if (!std::isfinite(T0) || !std::isfinite(target))
    stop_program("numeric Integration: the element epoch or the target epoch is not a finite number");
  double d = target - T0;
  if (std::fabs(d) > kLongestDistanceDays) stop_program(kTooLongMessage);

  // Below 1e-6 days no step is taken and T0 keeps its value, but the angles are still reduced at
  // the end.
  if (std::fabs(d) >= kShortestDistanceDays) {
    // With day 0, the times passed to the step are full MJDs.
    const std::int32_t day = 0;  // whole MJDs in the time
    double time = T0;
    double time_prev = T0;
    double angles_prev[3], actions_prev[3];
    double step = 0.0;
    // A backward target always takes fixed backward steps. These overshoot and leave 0 <= d <=
    // comparison_step. Example: d = -0.8 with steps of 0.5 gives d = -0.3 and then 0.2, so the
    // last step is +0.2.
    if (d < 0.0) {
      step = -integration_step;
    } else if (d > comparison_step) {
      step = integration_step;
    }
    if (step != 0.0) {
      do {
        progress_line(console, time);
        rk4_mean_element_step(day, time_prev, angles_prev, actions_prev, reference_actions, step, time, angles,
                              actions, rate_matrix, series);
        d = target - time;
      } while (d < 0.0 || d > comparison_step);
    }
    // The last step, of length d, ends at the target, whichever way the fixed steps went.
    progress_line(console, time);
    rk4_mean_element_step(day, time_prev, angles_prev, actions_prev, reference_actions, d, time, angles, actions,
                          rate_matrix, series);
    require_finite_state(angles, actions, time);
    T0 = time;
  }
  // The leading "+" with 69 blanks overwrites the progress line before a new line starts.
  console.line("+" + fmt_x(69));
  console.line(" ");
  // The angles are reduced into [0, full_turn) on every call, even when no step was taken.
  for (int m = 0; m < 3; ++m) angles[m] = reduce_to_turn(angles[m], full_turn);
}

// Prepares the n + 1 nodes x_i = cos((m - i) * pi / n), rising from -1 at i = 1 to 1 at i = m,
// with the values of the first n Chebyshev polynomials at each node; for n = 2 the nodes are -1, 0
// and 1.
void prepare_chebyshev_nodes(const std::int16_t& n, ChebyshevNodeTable& nodes) {
  if (n < 1 || n > kMaxChebyshevCoefficients)
    throw std::invalid_argument("prepare_chebyshev_nodes: " + std::to_string(n) +
                                " coefficients requested, 1 to 13 are possible");
  // Resets every entry, so a table prepared earlier for a larger n keeps no stale values.
  nodes = ChebyshevNodeTable{};
  nodes.n = n;
  nodes.m = static_cast<std::int16_t>(n + 1);
  nodes.f = 1.0 / n;
  for (int i = 1; i <= nodes.m; ++i) {
    nodes.x[i - 1] = std::cos((nodes.m - i) * kPi / n);
    chebyshev_polynomials(n, nodes.x[i - 1], nodes.T[i - 1]);
  }
}

bool span_covers(const ChebyshevSpan& span, const double& t) {
  // A span with Ta >= Tb, such as a zero-initialised one, never covers, which forces the first
  // fit.
  return span.Ta < span.Tb && span.Ta <= t && t <= span.Tb;
}

void integrate_to_epoch(const std::int32_t& day, const double& T, double& time_prev, double& time,
                        double angles[3], double actions[3], ChebyshevSpan& span, const double reference_actions[3],
                        const double& span_length, const double rate_matrix[12], const SeriesView& series,
                        const ChebyshevNodeTable& nodes, std::int16_t& first_call_flag, Console& console) {
  // Returns at once, without integrating, when the current span already covers T.
  if (span_covers(span, T)) return;

  if (!(span_length > 0.0) || !std::isfinite(span_length))
    throw std::invalid_argument("integrate_to_epoch: the span length must be a positive number of days");
  if (nodes.n < 1 || nodes.n > kMaxChebyshevCoefficients || nodes.m != nodes.n + 1)
    throw std::invalid_argument("integrate_to_epoch: the Chebyshev node table is not prepared");
  if (!std::isfinite(T)) stop_program("numeric Integration: the epoch of a point is not a finite number");
  // Only the forward distance is checked: spans are always built forward from the current time.
  if (T - time > kLongestDistanceDays) stop_program(kTooLongMessage);

  // The caller's flag makes the header line appear once; the later progress lines overwrite it.
  if (first_call_flag == 0) {
    console.line(std::string(" ") + kProgressText + fmt_f(time, 10, 2));
    first_call_flag = 1;
  }

  const int n = nodes.n;
  const int m = nodes.m;
  double angles_prev[3], actions_prev[3];
  // Each pass fits one span [time, time + span_length]. The nodes are visited in rising order.
  // Node 1 lies at the current time, which gives a zero step, and node m at the span's end, so the
  // next pass starts where this one ended. The loop ends once time >= T, so the spans abut.
  do {
    // The coefficients are accumulated with +=, so they are cleared for each new span.
    span.CA = ChebyshevCoefficients3{};
    span.CB = ChebyshevCoefficients3{};
    span.Ta = time;
    span.Tb = time + span_length;
    const double centre = time + span_length / 2.0;
    const double half = span_length / 2.0;
    for (int i = 1; i <= m; ++i) {
      const double ti = half * nodes.x[i - 1] + centre;
      progress_line(console, time);
      const double h = ti - time;
      rk4_mean_element_step(day, time_prev, angles_prev, actions_prev, reference_actions, h, time, angles, actions,
                            rate_matrix, series);
      // day + time is the absolute epoch reported if the state breaks.
      require_finite_state(angles, actions, day + time);
      // The end nodes get weight 1 and the inner nodes weight 2, and the sums are then scaled by
      // f/2 for k = 1 and by f otherwise. Example: n = 2 with a constant value y gives a first
      // coefficient of (y + 2y + y) * 0.25 = y.
      const double w = (i == 1 || i == m) ? 1.0 : 2.0;
      for (int k = 1; k <= n; ++k) {
        const double wT = w * nodes.T[i - 1][k - 1];
        for (int j = 1; j <= 3; ++j) {
          span.CA(j, k) += wT * angles[j - 1];
          span.CB(j, k) += wT * actions[j - 1];
        }
      }
    }
    for (int k = 1; k <= n; ++k) {
      const double scale = k == 1 ? nodes.f / 2.0 : nodes.f;
      for (int j = 1; j <= 3; ++j) {
        span.CA(j, k) *= scale;
        span.CB(j, k) *= scale;
      }
    }
  } while (T > time);
}

// The first three values pass unchanged, and the three angles are moved into [0, 2*pi).
void unpack_elements(const double v[6], double& e1, double& e2, double& e3, double& a1, double& a2, double& a3) {
  e1 = v[0];
  e2 = v[1];
  e3 = v[2];
  a1 = reduce_to_turn(v[3], kTwoPi);
  a2 = reduce_to_turn(v[4], kTwoPi);
  a3 = reduce_to_turn(v[5], kTwoPi);
}

void elements_of_state(IntermediateOrbitRecord& record, const double angles[3], const double actions[3],
                       const double reference_actions[3], const AffineMap3x4& element_map, double elements[6],
                       const double& degrees_per_radian) {
  double dp[3], v[4], w[3];
  for (int m = 0; m < 3; ++m) dp[m] = actions[m] - reference_actions[m];
  // (1, dp) through the element map gives E, G and H of the state's orbit, which then refresh the
  // record.
  augment_with_one(dp, v);
  affine_map_3x4(v, element_map.data(), w);
  double unused[3];
  init_intermediate_orbit(record, w[0], w[1], w[2], unused[0], unused[1], unused[2]);

  // The sign of the record's cosine of inclination is put back on the root, so atan2 gives 0-180
  // degrees; sin 0.5 with a negative cosine gives 150.
  double s = std::sqrt(
      zero_if_rounding_negative(1.0 - record.sine_of_inclination() * record.sine_of_inclination()));
  if (record.signed_cosine_of_inclination() < 0.0) s = -s;
  elements[0] = record.setup_mean_motion();
  elements[1] = record.eccentricity();
  elements[2] = degrees_per_radian * std::atan2(record.sine_of_inclination(), s);
  // The angles are copied as they are, without reduction.
  elements[3] = angles[0];
  elements[4] = angles[1];
  elements[5] = angles[2];
}

// All nine orbits start from the given state. Sets 1-6 then get one element raised by its
// increment, with new actions from the varied elements, while set 7 stays nominal. The record ends
// up holding the orbit of set 6.
void start_varied_orbits(const double& x1, const double& x3, const double& x4, IntermediateOrbitRecord& record,
                         const double angles[3], const double actions[3], const double reference_actions[3],
                         const AffineMap3x4& element_map, const double increments[6], double elements[6],
                         double work[6], VariationalSet& set, const double& start_time,
                         const double& degrees_per_radian) {
  // The orbit of the given state refreshes the record.
  elements_of_state(record, angles, actions, reference_actions, element_map, elements, degrees_per_radian);

  // Every orbit starts from the given state; the previous slots too, so
  // that an epoch at the start reads the start state.
  set.time_prev = start_time;
  set.time = start_time;
  for (int m = 0; m < 3; ++m) {
    set.base_angles[m] = set.base_angles_prev[m] = angles[m];
    set.base_actions[m] = set.base_actions_prev[m] = actions[m];
    set.scaled_angles[m] = set.scaled_angles_prev[m] = angles[m];
    set.scaled_actions[m] = set.scaled_actions_prev[m] = actions[m];
  }
  for (int k = 0; k < 7; ++k) {
    for (int m = 0; m < 3; ++m) {
      set.set_angles[3 * k + m] = set.set_angles_prev[3 * k + m] = angles[m];
      set.set_actions[3 * k + m] = set.set_actions_prev[3 * k + m] = actions[m];
    }
  }

  // Sets 1..6: one element increased each.
  for (int k = 0; k < 6; ++k) {
    for (int i = 0; i < 6; ++i) work[i] = elements[i];
    work[k] += increments[k];
    double e1, e2, e3, a[3];
    unpack_elements(work, e1, e2, e3, a[0], a[1], a[2]);
    double E, G, H;
    intermediate_orbit_from_elements(x1, x3, x4, e1, e2, e3, E, G, H);
    double p[3];
    init_intermediate_orbit(record, E, G, H, p[0], p[1], p[2]);
    for (int m = 0; m < 3; ++m) {
      // The previous slots equal the current ones, so interpolation at the start time returns the
      // varied start state.
      set.set_angles[3 * k + m] = set.set_angles_prev[3 * k + m] = a[m];
      set.set_actions[3 * k + m] = set.set_actions_prev[3 * k + m] = p[m];
    }
  }
}

// Advances seven variational sets by Euler steps with variational_terms, and the base and scaled
// orbits by RK4 steps with active_terms, all with the same step h. It then interpolates all of
// them linearly to T.
void integrate_variational_set(const std::int32_t& day, const double& T, VariationalSet& set,
                               const double reference_actions[3], const double rate_matrix[12], const double& h,
                               const double& h_inverse, VariationalOutputs& out, const SeriesView& series,
                               const std::int16_t& variational_terms, const std::int16_t& active_terms,
                               const double& p0, const double& c, const char* source_marks) {
  if (!(h > 0.0) || !std::isfinite(h))
    throw std::invalid_argument("integrate_variational_set: the step must be a positive number of days");
  if (!std::isfinite(T)) stop_program("numeric Integration: the epoch of a point is not a finite number");
  if (T - set.time > kLongestDistanceDays) stop_program(kTooLongMessage);

  if (T > set.time) {
    const SeriesView varied = with_terms(series, variational_terms);
    const SeriesView active = with_terms(series, active_terms);
    SeriesView scaled = active;
    // With c = 0 the scaled orbit uses the same table as the base orbit; otherwise the terms
    // marked 'P' are multiplied by 1 + c/p0 in a copy.
    if (c != 0.0 && active.n > 0) {
      // Radiation-pressure terms times (1 + c/p0), in a copy of the table.
      const double factor = 1.0 + c / p0;
      // When p0 is 0 and c is not, the factor is not finite and the run stops.
      if (!std::isfinite(factor))
        stop_program("nominal scale p0 = 0: the radiation-pressure terms cannot be varied");
      const std::size_t cap = static_cast<std::size_t>(series.capacity);
      // The copy only grows and is kept in the set for later calls; it holds 4 rows of `capacity`
      // entries, like the source table.
      if (set.scaled_coef.size() < 4 * cap) set.scaled_coef.assign(4 * cap, 0.0);
      for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(active.n); ++i) {
          const double value = series.coef[k * cap + i];
          set.scaled_coef[k * cap + i] = source_marks[i] == 'P' ? value * factor : value;
        }
      }
      scaled.coef = set.scaled_coef.data();
    }

    do {
      double time_prev = set.time_prev;
      // Each integrator works on local copies of the times, so all three start from the same step;
      // set.time advances only after all three.
      double time = set.time;
      euler_step_seven_states(day, time_prev, set.set_angles_prev, set.set_actions_prev, reference_actions, h, time,
                              set.set_angles, set.set_actions, rate_matrix, varied);
      time_prev = set.time_prev;
      time = set.time;
      rk4_mean_element_step(day, time_prev, set.base_angles_prev, set.base_actions_prev, reference_actions, h, time,
                            set.base_angles, set.base_actions, rate_matrix, active);
      time_prev = set.time_prev;
      time = set.time;
      rk4_mean_element_step(day, time_prev, set.scaled_angles_prev, set.scaled_actions_prev, reference_actions, h,
                            time, set.scaled_angles, set.scaled_actions, rate_matrix, scaled);
      set.time_prev = set.time;
      set.time = set.time + h;
    } while (set.time < T);
  }

  // frac is in [0, 1] when T lies between the last two step times; with h = 0.5, time_prev 10.0
  // and T 10.2 it is 0.4. h_inverse must match h.
  const double frac = (T - set.time_prev) * h_inverse;
  const auto interpolate = [frac](const double* prev, const double* now, double* result, int count) {
    for (int i = 0; i < count; ++i) result[i] = prev[i] + (now[i] - prev[i]) * frac;
  };
  interpolate(set.set_angles_prev, set.set_angles, out.set_angles, 21);
  interpolate(set.set_actions_prev, set.set_actions, out.set_actions, 21);
  interpolate(set.scaled_angles_prev, set.scaled_angles, out.scaled_angles, 3);
  interpolate(set.scaled_actions_prev, set.scaled_actions, out.scaled_actions, 3);
  interpolate(set.base_angles_prev, set.base_angles, out.base_angles, 3);
  interpolate(set.base_actions_prev, set.base_actions, out.base_actions, 3);
}

// Rows are (1, t, t^2, t^3) at t = 0, h, 2h and 3h, so B maps four equally spaced values to cubic
// coefficients; with h = 1 the last row is (1, 3, 9, 27).
void fit_polynomial_pseudo_inverse(const double& h, WorkMatrix& A, WorkMatrix& B) {
  for (int row = 1; row <= 4; ++row) {
    const double t = (row - 1) * h;
    double power = 1.0;
    for (int col = 1; col <= 4; ++col) {
      A(row, col) = power;
      power *= t;
    }
  }
  std::int16_t rank = 0;
  std::int16_t order[4] = {0, 0, 0, 0};
  greville_pseudo_inverse(A, 4, 4, 1e-10, rank, order, B);
}

// True when the Chebyshev span misses t or t falls outside the last step of the varied orbits,
// where interpolation would extrapolate.
bool orbits_need_extension(const double& t, const ChebyshevSpan& span, const VariationalSet& set) {
  return !span_covers(span, t) || t < set.time_prev || t > set.time;
}

// Writes the first point_count rows of the partials table (kPartialsPerPoint columns, leading
// dimension leading_dimension) to a scratch file, runs the callback, and then reads the rows back.
// Partials that the callback overwrites are therefore restored.
void integrate_with_partials_saved(std::int16_t& save_count, double* partials, const int& leading_dimension,
                                   const int& point_count, const std::function<void()>& reload_and_integrate,
                                   Console& console) {
  if (point_count < 0 || point_count > leading_dimension)
    throw std::invalid_argument("integrate_with_partials_saved: " + std::to_string(point_count) +
                                " points do not fit a table of " + std::to_string(leading_dimension));
  const std::size_t ld = static_cast<std::size_t>(leading_dimension);
  const std::size_t points = static_cast<std::size_t>(point_count);

  ++save_count;
  console.say(std::string("temporary file  DIF.TMP has been opened ") + std::to_string(save_count));

  ScratchFiles scratch;  // DIF.TMP goes, however this ends
  scratch.add(kPartialsScratchFileName);
  {
    SequentialRecordFile file;
    file.create(kPartialsScratchFileName);
    RecordBuilder record;
    for (std::size_t i = 0; i < points; ++i) {
      record.clear();
      // Entry j of point i sits at j * ld + i: one record per point.
      for (std::size_t j = 0; j < kPartialsPerPoint; ++j) record.f64(partials[j * ld + i]);
      file.write(record);
    }
    file.close();
  }

  reload_and_integrate();

  SequentialRecordFile file;
  if (!file.open_existing(kPartialsScratchFileName))
    throw_file_error("open", kPartialsScratchFileName, "the saved partials are missing");
  for (std::size_t i = 0; i < points; ++i) {
    // A file that is short or was truncated during the callback stops the reading with the count
    // of points already restored.
    if (!file.read_at_least(kPartialsPerPoint * sizeof(double)))
      throw_file_error("read", kPartialsScratchFileName,
                       "holds " + std::to_string(i) + " of the " + std::to_string(points) + " saved points");
    RecordCursor cursor = file.cursor();
    for (std::size_t j = 0; j < kPartialsPerPoint; ++j) partials[j * ld + i] = cursor.f64();
  }
  file.close(false);
}

}  // namespace slr

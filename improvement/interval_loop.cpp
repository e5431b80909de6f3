#include "improvement/interval_loop.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>

#include "improvement/element_corrections.hpp"
#include "improvement/range_and_partials.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/time_scales.hpp"
#include "record_files/errors.hpp"
#include "prediction/chebyshev_series.hpp"
#include "prediction/output_pass.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

// ---------------------------------------------------------------------------
// Stage bookkeeping

void stage_at_pass_start(const std::int16_t& run_variant, const std::int16_t& level, const double& sigma_m,
                         double& sigma_w_m, std::int16_t& stage) {
  if (run_variant >= 0 && level > kElementLevel) sigma_w_m = sigma_m;
  if (sigma_w_m > kStageRestartSigma_m) stage = 0;
}

PassEnd pass_end(const std::int16_t& iteration, const std::int16_t& stage, const double& sigma_m) {
  // A sigma that is not a number has not converged either.
  const bool converged = sigma_m <= kConvergedSigma_m;
  if ((iteration == 3 && !converged) || (iteration >= 4 && stage < 2)) return PassEnd::kFitFailed;
  // The last pass of an interval is judged against 1 m whatever its
  // number: an interval done after its second pass at 1.1 m has not
  // reached the fit any more than one whose third pass ends there.
  if (iteration >= 4 || stage >= 2) return converged ? PassEnd::kIntervalDone : PassEnd::kFitFailed;
  return PassEnd::kNextPass;
}

std::string fit_failure_reason(const std::int16_t& iteration, const std::int16_t& stage, const double& sigma_m) {
  if (iteration >= 4 && stage < 2) {
    return format_line("(1X,'standard deviation',F12.3,' m in pass',I2,', still in the first iteration: the fit needs',"
                       "F6.3,' m or less before a pass for the second')",
                       {sigma_m, static_cast<std::int32_t>(iteration), kStageRestartSigma_m});
  }
  if (iteration != 3 && stage >= 2) {
    return format_line("(1X,'standard deviation',F12.3,' m in pass',I2,', the last of the interval: the fit needs',"
                       "F6.3,' m or less')",
                       {sigma_m, static_cast<std::int32_t>(iteration), kConvergedSigma_m});
  }
  return format_line("(1X,'standard deviation',F12.3,' m in pass',I2,': the fit needs',F6.3,' m or less by pass 3')",
                     {sigma_m, static_cast<std::int32_t>(iteration), kConvergedSigma_m});
}

bool pass_without_solution(const std::int16_t& stations, const std::int16_t& points) {
  return stations <= kMaxPassStations || points < kMinPassPoints;
}

std::string unsolved_pass_reason(const std::int16_t& iteration, const std::int16_t& stations,
                                 const std::int16_t& points) {
  std::string lacks;
  if (stations <= kMaxPassStations) {
    lacks = format_line("(I4,' stations, at least',I2,' needed')",
                        {static_cast<std::int32_t>(stations), kMaxPassStations + 1});
  } else {
    lacks = format_line("(I6,' normal points accepted, at least',I3,' needed')",
                        {static_cast<std::int32_t>(points), kMinPassPoints});
  }
  return format_line("(1X,'pass',I2,' has no solution after the pass before it had one:')",
                     {static_cast<std::int32_t>(iteration)}) +
         lacks;
}

std::string fit_minimum_line(const double& sigma_m, const double& last_change_rms_m) {
  // A change that is not a number tells nothing about a minimum.
  if (!(last_change_rms_m <= kNegligibleChangeOfSigma * sigma_m)) return "";
  return format_line("(1X,'the fit reached its minimum: its last solution changed the computed ranges by',1PE9.1,"
                     "' m (rms); a rerun on the same inputs gives the same result: the force model (the term files',"
                     "' ZEKTH.SEQ, ZEKPR.SEQ) or the data must change')",
                     {last_change_rms_m});
}

std::string unsolved_interval_line(const UnsolvedInterval& interval) {
  std::string line = format_line("(1X,'interval',F10.2,' -',F10.2,'  in MJD :')", {interval.start, interval.end});
  std::string lacks;
  if (interval.stations <= kMaxPassStations) {
    lacks += format_line("(I4,' stations, at least',I2,' needed')",
                         {static_cast<std::int32_t>(interval.stations), kMaxPassStations + 1});
  }
  if (interval.points < kMinPassPoints) {
    lacks += std::string(lacks.empty() ? "" : ";") +
             format_line("(I6,' normal points, at least',I3,' needed')",
                         {static_cast<std::int32_t>(interval.points), kMinPassPoints});
  }
  return line + (lacks.empty() ? std::string(" no solution") : lacks);
}

std::int16_t interval_adjustment_variant(const std::int16_t& chosen, const std::int16_t& best_sigma,
                                         const std::int16_t& cap) {
  std::int16_t v = chosen;
  if (v == 1 && best_sigma > 2) v = 2;
  return std::min(v, cap);
}

std::int16_t pass_solution_variant(const std::int16_t& stage, const std::int16_t& adjustment_variant) {
  if (stage == 1) return adjustment_variant > 1 ? std::int16_t{2} : std::int16_t{1};
  return adjustment_variant;
}

// ---------------------------------------------------------------------------
// Eclipses

namespace {

constexpr double kHalfSecondsPerDay = 43200.0;  // trapezoid: half of 86400

// r = M(:, 2:4) v: the change of the angle rates (rad/s) for an action change v.
void angle_rate_change(const AffineMap3x4& M, const double v[3], double r[3]) {
  for (int i = 0; i < 3; ++i) {
    r[i] = 0.0;
    for (int j = 1; j <= 3; ++j) r[i] += M[static_cast<std::size_t>(3 * j + i)] * v[j - 1];
  }
}

void say_shadow_error(Console& console, std::int64_t expected, std::int64_t actual) {
  console.say("error in shadow record" + fmt_i(expected, 7) + fmt_i(actual, 7));
}

}  // namespace

void EclipseState::clear(double interval_start) {
  *this = EclipseState{};
  last_event = interval_start;
}

void eclipse_ingress(EclipseState& s, const std::int32_t& record_number, const std::int16_t& ingress_field,
                     const std::int16_t& egress_field, const double& entry, const double& exit,
                     const double& duration, const double angle_rates_entry[3], const double action_rates_entry[3],
                     const double angle_rates_exit[3], const double action_rates_exit[3], Console& console) {
  if (record_number != ingress_field) say_shadow_error(console, ingress_field, record_number);
  s.egress_record = egress_field;
  s.ingress_record = ingress_field;
  s.entry = entry;
  s.exit = exit;
  s.duration = duration;
  for (int i = 0; i < 3; ++i) s.q[i] += s.r[i] * (entry - s.last_event) * kSecondsPerDay;
  s.last_event = entry;
  // The shadow series carries p/p0 in its coefficients already (it is
  // loaded so), so the changes are not scaled again here.
  for (int i = 0; i < 3; ++i) {
    s.dA[i] = (angle_rates_entry[i] + angle_rates_exit[i]) * duration * kHalfSecondsPerDay;
    s.dB[i] = (action_rates_entry[i] + action_rates_exit[i]) * duration * kHalfSecondsPerDay;
  }
}

void eclipse_egress(EclipseState& s, const std::int32_t& record_number, const double& exit,
                    const AffineMap3x4& rate_matrix, Console& console) {
  if (record_number != s.egress_record) say_shadow_error(console, s.egress_record, record_number);
  for (int i = 0; i < 3; ++i) {
    s.sA[i] += s.dA[i];
    s.sB[i] += s.dB[i];
    s.eA[i] = s.cA[i] = s.sA[i];
    s.eB[i] = s.cB[i] = s.sB[i];
  }
  double r_before[3] = {s.r[0], s.r[1], s.r[2]};
  angle_rate_change(rate_matrix, s.sB, s.r);
  for (int i = 0; i < 3; ++i) s.q[i] += (r_before[i] + s.r[i]) * (exit - s.last_event) * kHalfSecondsPerDay;
  s.last_event = exit;
}

void eclipse_normal_point(EclipseState& s, const std::int32_t& record_number, const double& epoch,
                          const AffineMap3x4& rate_matrix) {
  if (!s.eclipse_known()) return;
  if (s.ingress_record < record_number && record_number < s.egress_record) {
    // Inside the umbra: the part of the umbra's changes made so far. An
    // umbra without duration (a damaged record) has made none.
    const double f = s.duration > 0.0 ? (epoch - s.entry) / s.duration : 0.0;
    for (int i = 0; i < 3; ++i) {
      s.eA[i] = s.sA[i] + f * s.dA[i];
      s.eB[i] = s.sB[i] + f * s.dB[i];
      s.cA[i] = s.eA[i];
      s.cB[i] = s.eB[i];
    }
    double r_before[3] = {s.r[0], s.r[1], s.r[2]};
    angle_rate_change(rate_matrix, s.eB, s.r);
    for (int i = 0; i < 3; ++i) s.q[i] += (r_before[i] + s.r[i]) * (epoch - s.last_event) * kHalfSecondsPerDay;
  } else {
    for (int i = 0; i < 3; ++i) {
      s.q[i] += s.r[i] * (epoch - s.last_event) * kSecondsPerDay;
      s.cA[i] = s.sA[i];
    }
  }
  s.last_event = epoch;
  for (int i = 0; i < 3; ++i) s.cA[i] += s.q[i];
}

// ---------------------------------------------------------------------------
// Orbit helpers

namespace {

// Angle reduced to [0, 2 pi): remainder (sign of the dividend), plus a full
// turn when negative.
double reduced_angle(double a) {
  double r = std::fmod(a, kFullTurn);
  if (r < 0.0) r += kFullTurn;
  return r;
}

}  // namespace

void constants_of_motion(const ImprovementRun& run, const double actions[3], double egh[3]) {
  const AffineMap3x4& E = run.element_map;
  for (int i = 0; i < 3; ++i) {
    egh[i] = E[static_cast<std::size_t>(i)];
    for (int j = 1; j <= 3; ++j)
      egh[i] += E[static_cast<std::size_t>(3 * j + i)] * (actions[j - 1] - run.reference_actions[j - 1]);
  }
}

void run_middle_elements(ImprovementRun& run, const double& dt, const double egh[3], const double angles[3],
                         ParameterVector& z, MiddleElements& out) {
  middle_elements(dt, egh[0], egh[1], egh[2], angles[0], angles[1], angles[2], run.ct, z, run.setup_record,
                  run.constant_sums.data(), kDegreesPerRadian, kFullTurn, kQuarterTurn, out);
}

void span_state(const ImprovementRun& run, const double& t, double angles[3], double actions[3]) {
  double a[3], b[3];
  evaluate_chebyshev_pair3(run.nodes.n, run.span.Ta, run.span.Tb, run.span.CA, run.span.CB, t, a, b);
  for (int i = 0; i < 3; ++i) {
    angles[i] = a[i];
    actions[i] = b[i];
  }
}

// ---------------------------------------------------------------------------
// Interval start

void start_interval(ImprovementRun& run) {
  if (!run.tt_minus_utc_known) {
    tt_minus_utc_days(run.interval.centre, run.tt_minus_utc);
    run.tt_minus_utc_known = true;
  }
  ++run.interval_index;
  for (int i = 0; i < 4; ++i) run.xpol[i] = run.ypol[i] = run.rot[i] = 0.0;
  run.level = kElementLevel;
  run.adjustment_variant = 0;
  run.point_flags.assign(static_cast<std::size_t>(std::max<std::int32_t>(run.scan.end_record, 1)), kPointInUse);
  run.sigma = run.sigma_w = kStartSigma_m;
  run.stage = 0;
  run.iteration = 0;
  run.first_record = std::max<std::int32_t>(1, run.next_record - kRecordsReadAgain);
  run.ct = 0.0;
  run.interval_stations = 0;
  run.interval_solved = false;
  if (run.residual_file.is_open()) run.residual_file.start_interval();
}

// ---------------------------------------------------------------------------
// The pass

namespace {

bool minus_variant(const ImprovementRun& run) { return run.run_variant < 0; }

// A line to the screen, and to the listing in the minus variant.
void report(const ImprovementRun& run, Console& console, ListingFile& listing, const std::string& cc_line) {
  console.line(cc_line);
  if (minus_variant(run)) listing.line(cc_line);
}

char& point_flag(ImprovementRun& run, std::int32_t record) {
  return run.point_flags[static_cast<std::size_t>(record - 1)];
}

// Pass start: counters, eclipse state, stage, rejection limit, adjusted
// parameters, series, reference orbit and varied orbits.
double start_pass(ImprovementRun& run, Console& console) {
  run.points.m = 0;
  run.points_read = 0;
  run.points_used = 0;
  run.excluded = 0;
  run.points.partials = PartialsTable{};
  run.eclipse.clear(run.interval.start);
  run.min_residual = 1.0e6;
  run.max_residual = -1.0e6;
  run.last_computed = NormalPointRecord{};

  stage_at_pass_start(run.run_variant, run.level, run.sigma, run.sigma_w, run.stage);
  const double limit = run.rejection_factor * run.sigma_w;
  select_adjusted_parameters(run.adjusted, run.scale_table);

  limit_series_terms(run.series, run.constant_sums, run.marks, run.variational_terms, run.active_terms, run.p,
                     run.p0, run.scale_increment);
  double time_mjd = 0.0;
  build_reference_series(run.T0, run.Z, run.setup_record, run.c1, run.c2, run.c3, time_mjd, run.angles,
                         run.actions, kFullTurn * 0.25);

  if (run.stage == 0) {
    const bool span_at_start = span_reaches(run.span, run.interval.start - run.day);
    if (run.interval_index == 1 || (run.iteration == 0 && !span_at_start)) {
      // From the element epoch to the start of the first interval; also
      // across a data gap, when no span of an interval with a solution
      // reaches this interval's start (the state at T0 is that of the
      // elements in use).
      integrate_interval(run.T0, run.angles, run.actions, run.reference_actions, run.interval.start,
                         kLongIntegrationStep, kLongIntegrationStep, run.rate_matrix.data(), run.series.view(),
                         kFullTurn, console);
    } else if (run.iteration == 0) {
      // A new interval continues the orbit of the last span at its start.
      double angles[3], actions[3];
      span_state(run, run.interval.start - run.day, angles, actions);
      for (int i = 0; i < 3; ++i) {
        run.angles[i] = reduced_angle(angles[i]);
        run.actions[i] = actions[i];
      }
      run.T0 = run.interval.start;
    }
    // A restart later in an interval sets the orbit up from the elements
    // improved by the pass before, already at the interval start (as the
    // first interval does): the span of that pass still holds the orbit
    // before its corrections.
  }

  run.day = static_cast<std::int32_t>(std::trunc(run.T0 + 1e-10));
  const double start_time = run.T0 - run.day;
  run.time_prev = run.time = start_time;
  run.span = ChebyshevSpan{};
  run.span.Ta = run.span.Tb = start_time;
  start_varied_orbits(run.x1, run.x3, run.x4, run.setup_record, run.angles, run.actions, run.reference_actions,
                      run.element_map, run.adjusted.v.data(), run.elements_at_start, run.work, run.varied, start_time,
                      kDegreesPerRadian);
  if (run.iteration == 0) std::copy(run.elements_at_start, run.elements_at_start + 6, run.interval_elements_read);
  ++run.stage;
  ++run.iteration;
  run.first_call_flag = 0;
  if (run.stage == 2 && run.residual_file.is_open()) run.residual_file.drop_points();
  return limit;
}

}  // namespace

RunOrbitState save_run_orbit(const ImprovementRun& run) {
  RunOrbitState s;
  s.T0 = run.T0;
  s.day = run.day;
  s.span = run.span;
  s.time_prev = run.time_prev;
  s.time = run.time;
  s.ct = run.ct;
  std::copy(run.angles, run.angles + 3, s.angles);
  std::copy(run.actions, run.actions + 3, s.actions);
  return s;
}

void restore_run_orbit(ImprovementRun& run, const RunOrbitState& s) {
  run.T0 = s.T0;
  run.day = s.day;
  run.span = s.span;
  run.time_prev = s.time_prev;
  run.time = s.time;
  run.ct = s.ct;
  std::copy(s.angles, s.angles + 3, run.angles);
  std::copy(s.actions, s.actions + 3, run.actions);
}

bool span_reaches(const ChebyshevSpan& span, const double& t) {
  constexpr double kSpanEdge = 1e-6;  // days
  return span.Tb > span.Ta && t >= span.Ta - kSpanEdge && t <= span.Tb + kSpanEdge;
}

namespace {

// Carries the nominal and the varied orbits to t, keeping the partials of
// the points already taken in DIF.TMP while the series is reloaded.
void extend_orbits(ImprovementRun& run, const double& t, Console& console) {
  auto integrate = [&run, &t, &console]() {
    integrate_to_epoch(run.day, t, run.time_prev, run.time, run.angles, run.actions, run.span, run.reference_actions,
                       kChebyshevSpanLength, run.rate_matrix.data(), run.series.view(), run.nodes,
                       run.first_call_flag, console);
    integrate_variational_set(run.day, t, run.varied, run.reference_actions, run.rate_matrix.data(),
                              kVariationalStep, kVariationalStepInverse, run.varied_out, run.series.view(),
                              run.variational_terms, run.active_terms, run.p0, run.scale_increment,
                              run.marks.data());
  };
  if (run.points.m > 0 && orbits_need_extension(t, run.span, run.varied)) {
    integrate_with_partials_saved(
        run.partial_saves, run.points.partials.v.data(), kPassPointCapacity, run.points.m,
        [&run, &integrate]() {
          limit_series_terms(run.series, run.constant_sums, run.marks, run.variational_terms, run.active_terms,
                             run.p, run.p0, run.scale_increment);
          integrate();
        },
        console);
  } else {
    integrate();
  }
}

// Ingress record: the umbra's changes from the shadow-series rates at its
// entry and exit.
void take_ingress(ImprovementRun& run, const ShadowRecord& shadow, std::int32_t record, double entry, double exit,
                  Console& console) {
  extend_orbits(run, entry - run.day, console);
  double angles_in[3], actions_in[3], angles_out[3], actions_out[3];
  span_state(run, entry - run.day, angles_in, actions_in);
  span_state(run, exit - run.day, angles_out, actions_out);
  const SeriesView shadow_view = run.shadow.view();
  double ar_in[3], br_in[3], ar_out[3], br_out[3];
  shadow_series_rates(run.day, entry - run.day, angles_in, actions_in, run.reference_actions, shadow_view, ar_in,
                      br_in);
  shadow_series_rates(run.day, exit - run.day, angles_out, actions_out, run.reference_actions, shadow_view, ar_out,
                      br_out);
  eclipse_ingress(run.eclipse, record, shadow.ingress_record, shadow.egress_record, entry, exit,
                  shadow.umbral_duration_days, ar_in, br_in, ar_out, br_out, console);
}

// The computed range of a normal point, its residual and partials.
struct PointResult {
  double residual = 0.0;
  PointPartials partials;
  std::array<double, 3> station_partials{};
};

PointResult compute_point(ImprovementRun& run, const PredictionRecord& pr, double epoch, double t) {
  PointResult out;
  double position[3];
  const double dt2 = (epoch - run.T0) * (epoch - run.T0);
  satellite_state_from_series(run.span.Ta, run.span.Tb, run.nodes.n, run.span.CA, run.span.CB,
                              pr.action_correction.data(), pr.angle_correction.data(), run.reference_actions,
                              run.eclipse.cA, run.eclipse.cB, run.element_map, run.position_record, run.ct, dt2,
                              kFullTurn, t, position);

  std::int16_t index = 0;
  double X = 0.0, Y = 0.0, Z = 0.0, x = 0.0, y = 0.0, z = 0.0, sin_theta = 0.0, cos_theta = 0.0;
  ImprovementStationTable& st = run.stations;
  station_inertial_position(pr.station, st.numbers.data(), st.x_m.data(), st.y_m.data(), st.z_m.data(), index, X, Y,
                            Z, run.tt_minus_utc, pr.dut1_days, pr.displacement_m[0], pr.displacement_m[1],
                            pr.displacement_m[2], run.xpol, run.ypol, run.rot, run.interval.centre, epoch, x, y, z,
                            sin_theta, cos_theta);
  const double dx = 1000.0 * position[0] - x;
  const double dy = 1000.0 * position[1] - y;
  const double dz = 1000.0 * position[2] - z;
  const double rho = std::sqrt(dx * dx + dy * dy + dz * dz);

  double troposphere = 0.0;
  std::int16_t wavelength = pr.wavelength_angstrom;
  if (pr.refraction_indicator != 0 && (pr.pressure_dmbar <= 0 || pr.temperature_dK <= 0)) {
    ++run.points_without_weather;  // the formula has no delay for them
  }
  computed_range(x, y, dx, dy, dz, rho, index, st.cos_phi.data(), st.sin_phi.data(), st.cos_2phi.data(),
                 st.height_m.data(), st.laser_type_flags.data(), wavelength, pr.pressure_dmbar, pr.humidity_percent,
                 pr.temperature_dK, pr.refraction_indicator, troposphere);
  out.residual = pr.range_m - rho - troposphere;

  double element_partials[6];
  double scale_partial = 0.0;
  const VariationalOutputs& v = run.varied_out;
  range_and_partials(run.position_record, run.element_map, v.set_actions, v.set_angles, v.scaled_actions,
                     v.scaled_angles, v.base_actions, v.base_angles, run.reference_actions, x, y, z, element_partials,
                     run.scale_increment, run.p0, run.eclipse.eA, run.eclipse.eB, scale_partial);
  for (int k = 1; k <= 6; ++k) out.partials.P(k) = element_partials[k - 1];
  out.partials.P(10) = scale_partial;
  station_and_rotation_partials(epoch, run.interval.centre, sin_theta, cos_theta, x, y, dx, dy, dz, rho, X, Y, Z,
                                out.station_partials.data(), run.adjusted, out.partials);
  return out;
}

bool point_is_finite(const PointResult& point) {
  if (!std::isfinite(point.residual)) return false;
  for (double v : point.partials.v)
    if (!std::isfinite(v)) return false;
  for (double v : point.station_partials)
    if (!std::isfinite(v)) return false;
  return true;
}

// Marks a rejected point inside ZEKL.DAT: station field -10000 - station,
// every other byte as it was; the run remembers the mark (it stands only
// when the run completes).
void mark_rejected(ImprovementRun& run, std::int32_t record, PredictionRecordBytes& bytes, std::int16_t station) {
  run.rejection_marks.mark(run.prediction, record, bytes, station);
}

// The minus variant's progress line of an accepted point.
std::string progress_line(std::int16_t n, std::int16_t station, double mjd_day, double day_fraction,
                          double residual) {
  double seconds = day_fraction * 86400.0;
  const int hour = static_cast<int>(seconds / 3600.0);
  seconds -= 3600.0 * hour;
  const int minute = static_cast<int>(seconds / 60.0);
  seconds -= 60.0 * minute;
  return "+" + fmt_i(n, 4) + fmt_i(station, 8) + " " + fmt_i(static_cast<std::int64_t>(mjd_day), 10) + " " +
         fmt_i(hour, 4) + fmt_i(minute, 4) + fmt_f(seconds, 7, 2) + fmt_f(residual, 15, 3);
}

// The record loop of a pass.
void read_pass(ImprovementRun& run, double limit, Console& console) {
  const double start = run.interval.start;
  const double end = run.interval.end;
  PassPoints& pts = run.points;
  bool first_point = true;
  PredictionRecordBytes bytes;
  std::int32_t record = run.first_record;
  for (;; ++record) {
    if (!read_prediction_file_record(run.prediction, record, bytes)) {
      run.next_record = record;
      break;
    }
    const std::int16_t station = station_field(bytes);
    if (station < -10000) continue;  // rejected earlier
    if (run.scan.skipped_records.count(record) != 0) continue;  // damaged, reported by the scan

    if (station == kShadowRecordMarker) {
      const ShadowRecord shadow = unpack_shadow_record(bytes);
      double entry = 0.0, exit = 0.0;
      if (shadow.boundary == 1) {
        entry = shadow.time;
        exit = shadow.other_time;
      } else if (shadow.boundary == 2) {
        entry = shadow.other_time;
        exit = shadow.time;
      } else {
        continue;  // neither ingress nor egress: not an eclipse boundary
      }
      if (exit < start) continue;
      if (entry > end) {
        run.next_record = record + 1;
        break;
      }
      if (shadow.boundary == 1) {
        take_ingress(run, shadow, record, entry, exit, console);
      } else {
        eclipse_egress(run.eclipse, record, exit, run.rate_matrix, console);
      }
      continue;
    }

    PredictionRecord pr = unpack_prediction_record(bytes);
    const double epoch = pr.epoch();
    if (epoch < start) continue;
    if (epoch > end) {
      run.next_record = record + 1;
      break;
    }
    const double t = (pr.mjd_day - run.day) + pr.day_fraction;
    extend_orbits(run, t, console);
    eclipse_normal_point(run.eclipse, record, epoch, run.rate_matrix);

    ++run.points_read;
    if (static_cast<std::size_t>(record) <= run.record_read.size()) {
      run.record_read[static_cast<std::size_t>(record - 1)] = 1;
    }
    if (point_flag(run, record) == kPointExcluded) continue;
    if (first_point) {
      run.first_epoch = epoch - kEpochMargin;
      first_point = false;
    }
    run.last_epoch = epoch;
    run.first_call_flag = 1;

    const PointResult point = compute_point(run, pr, epoch, t);
    if (!point_is_finite(point)) {
      // One damaged value must not poison the normal equations: the point
      // is rejected (|NaN| > limit would be false).
      ++run.non_finite_points;
      mark_rejected(run, record, bytes, station);
      continue;
    }
    run.last_computed.point_number = run.points_read;
    run.last_computed.station = station;
    run.last_computed.epoch = epoch;
    run.last_computed.residual_m = point.residual;
    run.last_computed.partials = point.partials.v;

    if (run.run_variant == 0) {
      char answer = '0';
      station_adjust_flag(station, run.observed, answer, console);
      if (answer == 'Y') {
        // Its coordinates are adjusted from these residuals; the point
        // stays out of the orbit fit.
        if (run.stage == 2) {
          StationResidualRecord residual;
          residual.station = station;
          residual.epoch_mjd = epoch;
          residual.range_residual_m = point.residual;
          residual.partials = point.station_partials;
          if (station_residual_damage(residual) == nullptr) {
            append_station_residual(run.staging, run.station_record_count, station, epoch, point.residual,
                                    point.station_partials);
          } else {
            // It would stay in ZEKLcoor.qaw and move the station in every
            // later run.
            ++run.station_residuals_left_out;
          }
        }
        continue;
      }
    }

    if (std::fabs(point.residual) > limit) {
      mark_rejected(run, record, bytes, station);
      continue;
    }

    // The extremes of the residuals accepted: the first sets both (the
    // start values of +-1e6 m stand only in a pass without a point).
    if (pts.m == 0 || point.residual < run.min_residual) run.min_residual = point.residual;
    if (pts.m == 0 || point.residual > run.max_residual) run.max_residual = point.residual;
    const int i = ++pts.m;
    const std::size_t at = static_cast<std::size_t>(i - 1);
    pts.station[at] = station;
    pts.epoch[at] = epoch;
    pts.residual[at] = point.residual;
    pts.post_fit[at] = 0.0;
    pts.partials.set_point(i, point.partials);
    pts.number_in_pass[at] = run.points_read;
    pts.record[at] = static_cast<std::int16_t>(record);

    if (run.stage == 2 && run.residual_file.is_open()) {
      NormalPointRecord held;
      held.point_number = run.points_read;
      held.station = station;
      held.epoch = epoch;
      held.residual_m = point.residual;
      held.partials = point.partials.v;
      held.station_partials = point.station_partials;
      run.residual_file.hold_point(held);
    }
    plot_residuals_console(run.plot_count, point.residual, run.plot, console);
    if (minus_variant(run)) {
      console.line(progress_line(run.points_read, station, pr.mjd_day, pr.day_fraction, point.residual));
    }
    if (pts.m >= kPassPointCapacity) {
      run.next_record = record + 1;
      break;
    }
  }
  if (first_point) run.first_epoch = run.last_epoch = start;  // no point in the pass
  run.last_epoch += kEpochMargin;
}

// Lines of the post-fit statistics (also the last lines of ZEK.SAT).
std::vector<std::string> statistics_lines(std::int16_t iteration, std::int16_t used, std::int16_t read,
                                          double minimum, double maximum, double sigma) {
  return {format_line("(1X,'         Iteration Number',I4)", {iteration}),
          format_line("(1X,'with the Use of ',I5,' from',I5,'  laser Observ.')", {used, read}),
          " the Values for resulting Residuals in Metr :",
          format_line("(16X,'minimum  delta(RO)   -',F15.3,'  Metr')", {minimum}),
          format_line("(16X,'maximum  delta(RO)   -',F15.3,'  Metr')", {maximum}),
          format_line("(16X,'standard deviation   -',F15.3,'  Metr')", {sigma}),
          " "};
}

}  // namespace

namespace {

// Where the interval's row of the protocol tables is, if it has one.
ProtocolIntervalRow* interval_row(ImprovementRun& run) {
  if (run.interval_index < 1 || run.interval_index > kIntervalTableRows) return nullptr;
  return &run.rows[static_cast<std::size_t>(run.interval_index - 1)];
}

// The pass statistics on the screen; false when the pass cannot be solved
// (two stations or fewer, fewer than 25 points): the interval ends here.
bool pass_statistics(ImprovementRun& run, Console& console, ListingFile& listing) {
  PassPoints& pts = run.points;
  const std::int16_t m = pts.m;
  if (run.iteration == 1) count_distinct_stations(m, pts.station.data(), run.interval_stations);
  console.line(format_line("(1X,'in File ZEKL.DAT in Interval',F10.3,' - ',F10.3)", {run.first_epoch, run.last_epoch}));
  console.line(format_line("(1X,' are',I7,'  Observations (Normal Point),')", {m}));
  console.line(format_line("(1X,'obtaining on a set of',I5,'  Stations')", {run.interval_stations}));
  console.line(format_line("(1X,'Residuals in Metr : ','  delta(Ro) ',F12.3,' : ',F12.3)",
                           {run.min_residual, run.max_residual}));
  run.points_used = m;
  if (!pass_without_solution(run.interval_stations, m)) return true;
  if (run.interval_stations > kMaxPassStations) console.say("    too few Oservations");
  if (!run.interval_solved && run.points_read > 0 && run.interval_stations <= kMaxPassStations) {
    // Passed over for too few stations: one line says so (a later pass
    // without them is a failed fit, said at the interval's end).
    const std::string line =
        format_line("(1X,'the interval',F10.2,' -',F10.2,'  in MJD is passed over: its first pass has',I4,"
                    "' stations, at least',I2,' needed')",
                    {run.interval.start, run.interval.end, static_cast<std::int32_t>(run.interval_stations),
                     kMaxPassStations + 1});
    console.line(line);
    listing.line(line);
  }
  if (run.points_read == 0) {
    // A data gap: nothing to fit; the orbit is carried across it.
    const std::string line =
        format_line("(1X,'no normal points in the interval',F10.2,' -',F10.2,'  in MJD: it is passed over')",
                    {run.interval.start, run.interval.end});
    console.line(line);
    listing.line(line);
  }
  if (run.residual_file.is_open()) run.residual_file.drop_points();
  if (!run.interval_solved) run.unsolved.push_back({run.interval.start, run.interval.end, run.interval_stations, m});
  return false;
}

// Mean and RMS of the range residuals before the solution (sigma_w); an
// RMS below 19 m admits the Earth rotation and empirical parameters.
void pre_fit_statistics(ImprovementRun& run, Console& console, ListingFile& listing) {
  const PassPoints& pts = run.points;
  const std::int16_t m = pts.m;
  double sum = 0.0;
  for (int i = 0; i < m; ++i) sum += pts.residual[static_cast<std::size_t>(i)];
  const double mean = sum / m;
  report(run, console, listing,
         format_line("(1X,'  Mean value of  Residuals  for  ',I5,'  Points is  ',F15.3,'  Metr')", {m, mean}));
  double squares = 0.0;
  for (int i = 0; i < m; ++i) {
    const double d = pts.residual[static_cast<std::size_t>(i)] - mean;
    squares += d * d;
  }
  run.sigma_w = std::sqrt(squares / (m - 1));
  report(run, console, listing,
         format_line("(1X,'  Root Mean Square in total for  ',I5,'  Points is  ',F15.3,'  Metr')", {m, run.sigma_w}));
  if (run.sigma_w < kFullLevelSigma_m) run.level = kFullLevel;
}

// The first pass of an interval at parameter level 20: the interval's row,
// its listing lines and the adjustment variant of the interval.
void choose_adjustment_variant(ImprovementRun& run, Console& console, ListingFile& listing) {
  PassPoints& pts = run.points;
  const std::int16_t m = pts.m;
  if (ProtocolIntervalRow* row = interval_row(run)) {
    row->stations = run.interval_stations;
    row->points_read = run.points_read;
    row->first_epoch = run.first_epoch;
    row->last_epoch = run.last_epoch;
  }
  listing.line(" ");
  listing.line(format_line("(1X,'interval number',I5,' :  ','    from',F10.2,'  to',F10.2,'  in MJD')",
                           {run.interval_index, run.first_epoch, run.last_epoch}));
  listing.line(format_line("(1X,'number of stations is',I5,' ,','number of  normal points  is',I8)",
                           {run.interval_stations, run.points_read}));
  listing.line(" ");
  if (minus_variant(run)) {
    // The minus variant adjusts the initial elements only: the Earth
    // rotation and empirical parameters stay out of its solutions (their
    // corrections would be discarded while the element corrections solved
    // jointly with them were applied).
    run.adjustment_variant = 0;
    return;
  }
  std::int16_t chosen = 0, best_sigma = 0;
  adjust_erp_variants(m, run.observed, run.excluded, run.rejection_factor, pts.station.data(), pts.epoch.data(),
                      pts.residual.data(), pts.post_fit.data(), pts.partials, run.scale_table, run.adjusted, run.b,
                      run.M, run.B, run.correction, run.order, kSolutionTolerance, kFullLevel, run.rank, chosen,
                      best_sigma, run.T0, run.interval.centre, run.ratio, kFullTurn, console, listing);
  run.points_used = static_cast<std::int16_t>(m - run.excluded);
  if (chosen == 0) console.say("strange case in adjust process");
  run.adjustment_variant = interval_adjustment_variant(chosen, best_sigma, run.adjustment_cap);
}

// The solution of the pass, screened by whole station passes in stage 1
// (at most three solutions).
void solve_pass(ImprovementRun& run, Console& console, ListingFile& listing, double& variance) {
  PassPoints& pts = run.points;
  const std::int16_t m = pts.m;
  const std::int16_t variant =
      minus_variant(run) ? std::int16_t{0} : pass_solution_variant(run.stage, run.adjustment_variant);
  const std::int16_t N = run.level;
  for (int solutions = 1;; ++solutions) {
    solve_element_corrections(m, pts.epoch.data(), pts.residual.data(), pts.partials, run.scale_table, run.adjusted,
                              run.b, run.M, run.B, run.correction, run.order, kSolutionTolerance, N, run.rank,
                              variant, run.T0, run.interval.centre, run.ratio, kFullTurn, run.run_variant, console,
                              listing);
    if (run.stage != 1) break;
    residual_statistics(m, pts.epoch.data(), pts.residual.data(), pts.post_fit.data(), pts.partials,
                        run.correction, run.scale_table, run.adjusted, N, run.rank, variance, run.sigma,
                        run.post_fit_min, run.post_fit_max, run.T0, run.interval.centre, run.ratio, kFullTurn);
    if (run.sigma > kPassScreeningSigma_m || solutions >= kMaxSolutionsPerPass) break;
    std::int16_t passes = 0, excluded_points = 0;
    screen_passes_by_sigma(m, pts.station.data(), pts.epoch.data(), pts.residual.data(), pts.post_fit.data(),
                           pts.partials, run.n_rev_per_day, run.observed, passes, excluded_points, pts.record.data(),
                           run.point_flags.data(), console, listing);
    if (excluded_points == 0) break;
    run.points_used = static_cast<std::int16_t>(run.points_used - excluded_points);
    run.excluded = static_cast<std::int16_t>(run.excluded + excluded_points);
  }
}

// The corrections applied: the interval's elements (and the moved set of
// the first interval with a solution), Ct, the printed Ct and Cr.
void apply_corrections(ImprovementRun& run, ListingFile& listing) {
  for (int i = 0; i < 6; ++i) run.interval_elements[i] = run.elements_at_start[i] + run.correction(i + 1);
  std::copy(run.interval_elements_read, run.interval_elements_read + 6, run.solved_elements_read);
  if (run.moved_set_interval == 0 || run.moved_set_interval == run.interval_index) {
    // The first interval with a solution gives the moved set (its final
    // elements, at its start, which is T0 from its first pass on).
    run.moved_set_interval = run.interval_index;
    std::copy(run.interval_elements, run.interval_elements + 6, run.first_interval_elements);
    std::copy(run.interval_elements_read, run.interval_elements_read + 6, run.first_interval_elements_read);
    run.first_interval_elements_set = true;
    run.first_interval_start_tt = run.T0;
  }
  if (!run.interval_solved) ++run.solved_intervals;
  run.interval_solved = true;
  run.ct += run.correction(kParameterCt);
  run.printed_ct = -run.correction(kParameterCt) * run.ct_factor_inverse;
  run.printed_cr = run.area_mass_factor * (run.p + run.correction(kParameterScale));
  if (run.stage != 1) {
    listing.line(format_line("(1X,' Empiric value  Ct  and  Cr =',2F15.4)", {run.printed_ct, run.printed_cr}));
  }
}

// Stage 2: the middle elements of the interval at the start of the span,
// into the elements table.
void store_interval_middle_elements(ImprovementRun& run) {
  if (run.stage != 2 || interval_row(run) == nullptr) return;
  double angles[3], actions[3], egh[3];
  span_state(run, run.span.Ta, angles, actions);
  constants_of_motion(run, actions, egh);
  const double epoch_tt = run.day + run.span.Ta;
  double difference = 0.0;
  tt_minus_utc_days(epoch_tt, difference);
  ParameterVector scratch = run.Z;
  MiddleElements mid;
  run_middle_elements(run, epoch_tt - run.T0, egh, angles, scratch, mid);
  ProtocolElementsRow& row = run.element_rows[static_cast<std::size_t>(run.interval_index - 1)];
  row.epoch = epoch_tt - difference;
  row.arg_perigee_deg = mid.perigee;
  row.node_deg = mid.node;
  row.inclination_deg = mid.inclination;
  row.eccentricity = mid.eccentricity;
  row.mean_anomaly_rev = mid.mean_anomaly;
  row.mean_motion_rev_per_day = mid.mean_motion;
}

// Every pass: the improved elements become the elements in use.
void take_improved_elements(ImprovementRun& run) {
  double e1 = 0.0, e2 = 0.0, e3 = 0.0, a[3];
  unpack_elements(run.interval_elements, e1, e2, e3, a[0], a[1], a[2]);
  double egh[3];
  intermediate_orbit_from_elements(run.x1, run.x3, run.x4, e1, e2, e3, egh[0], egh[1], egh[2]);
  run_middle_elements(run, 0.0, egh, a, run.Z, run.middle);
  run.n_rev_per_day = run.middle.mean_motion;
  run.c3 = run.middle.lambda[0];
  run.c1 = run.middle.lambda[1];
  run.c2 = run.middle.lambda[2];
}

// The pass's results outside the minus variant: the listing lines and the
// interval's row, the Earth rotation coefficients and results, and the
// blocks of the residual and partials file.
void record_pass_results(ImprovementRun& run, Console& console, ListingFile& listing) {
  PassPoints& pts = run.points;
  const std::int16_t m = pts.m;
  const std::int16_t n = run.points_read;
  ProtocolIntervalRow* row = interval_row(run);
  if (run.stage == 1) {
    listing.line(format_line("(1X,'on the  first iteration',I6,' laser observations are selected')", {m}));
    listing.line(format_line("(1X,' but',I6,'    normal  points   are excluded')", {run.excluded}));
  } else {
    if (row != nullptr) {
      row->points_used = run.points_used;
      row->rank = run.rank;
      row->min_residual_m = run.post_fit_min;
      row->max_residual_m = run.post_fit_max;
      row->printed_ct = run.printed_ct;
      row->printed_cr = run.printed_cr;
    }
    listing.line(
        format_line("(1X,'on the second iteration',I6,' laser observations are selected')", {run.points_used}));
    listing.line(format_line("(1X,F10.3,' < d(RO) <',F10.3,' standard deviation is',F10.3,'   in metr')",
                             {run.post_fit_min, run.post_fit_max, run.sigma}));
    print_station_pass_stats(m, pts.epoch.data(), pts.post_fit.data(), pts.station.data(), listing);
  }

  if (run.level == kFullLevel) {
    for (int j = 0; j < 4; ++j) run.xpol[j] += run.correction(kParameterPoleX + j);
    run.ypol[0] += run.correction(kParameterPoleY);
    run.ypol[1] += run.correction(kParameterPoleY + 1);
    run.ypol[3] += run.correction(kParameterPoleY + 3);
    for (int j = 1; j <= 3; ++j) run.rot[j] += run.correction(kParameterRotationRate - 1 + j);
    store_erp_results(run.stage, run.interval.centre, run.xpol[0], run.xpol[1], run.ypol[0], run.ypol[1],
                      run.rot[1], run.rot[2], run.sigma, run.B, run.adjusted, run.interval_index, run.rows.data(),
                      kIntervalTableRows, kArcsecondsPerRadian, kFullTurn / kEarthRotationRate, kEarthRotationRate,
                      console, listing);
  }

  if (!run.residual_file.is_open()) return;
  if (run.stage == 1) {
    run.residual_file.hold_header(interval_header(n, run.interval_stations, run.first_epoch, run.last_epoch, run.T0,
                                                  run.post_fit_min, run.post_fit_max, run.sigma));
    return;
  }
  IntervalResultsRecord results;
  results.centre = run.interval.centre;
  if (row != nullptr) {
    results.xpol_arcsec = row->xpol_arcsec;
    results.sigma_xpol_arcsec = row->sigma_xpol_arcsec;
    results.ypol_arcsec = row->ypol_arcsec;
    results.sigma_ypol_arcsec = row->sigma_ypol_arcsec;
    results.lod_s = row->lod_s;
    results.sigma_lod_s = row->sigma_lod_s;
  }
  run.residual_file.append_block(point_terminator(n, run.last_computed.epoch, run.last_computed.residual_m,
                                                  run.last_computed.partials, run.post_fit_min, run.post_fit_max,
                                                  run.sigma),
                                 results);
}

}  // namespace

PassEnd run_pass(ImprovementRun& run, Console& console, ListingFile& listing) {
  const double limit = start_pass(run, console);
  read_pass(run, limit, console);
  if (!pass_statistics(run, console, listing)) {
    // A pass after one that reached a solution ends the interval without
    // one (its points rejected or not computable about the corrected
    // orbit): the fit has failed, like one that does not converge. An
    // interval whose first pass has too few points is passed over.
    return run.interval_solved ? PassEnd::kFitFailed : PassEnd::kIntervalDone;
  }
  pre_fit_statistics(run, console, listing);
  if (run.level == kFullLevel && run.stage == 1) choose_adjustment_variant(run, console, listing);

  double variance = 0.0;
  solve_pass(run, console, listing, variance);
  apply_corrections(run, listing);
  store_interval_middle_elements(run);
  take_improved_elements(run);

  // Post-fit statistics of the pass.
  PassPoints& pts = run.points;
  residual_statistics(pts.m, pts.epoch.data(), pts.residual.data(), pts.post_fit.data(), pts.partials,
                      run.correction, run.scale_table, run.adjusted, run.level, run.rank, variance, run.sigma,
                      run.post_fit_min, run.post_fit_max, run.T0, run.interval.centre, run.ratio, kFullTurn);
  double change_squares = 0.0;
  for (int i = 0; i < pts.m; ++i) {
    const double change = pts.residual[static_cast<std::size_t>(i)] - pts.post_fit[static_cast<std::size_t>(i)];
    change_squares += change * change;
  }
  run.last_change_rms_m = pts.m > 0 ? std::sqrt(change_squares / pts.m) : 0.0;
  for (const std::string& line :
       statistics_lines(run.iteration, run.points_used, run.points_read, run.post_fit_min, run.post_fit_max,
                        run.sigma)) {
    report(run, console, listing, line);
  }
  if (!minus_variant(run)) record_pass_results(run, console, listing);

  // Pass end.
  if (run.sigma < kFullLevelPostFitSigma_m) run.level = kFullLevel;
  return pass_end(run.iteration, run.stage, run.sigma);
}

namespace {

void both_lines(Console& console, ListingFile& listing, const std::string& line) {
  console.line(line);
  listing.line(line);
}

// Normal points of ZEKL.DAT the run did not use, and their first and last
// epochs (MJD).
struct UnusedPoints {
  std::int32_t count = 0;
  double first = 0.0, last = 0.0;
  void add(double epoch) {
    if (count == 0 || epoch < first) first = epoch;
    if (count == 0 || epoch > last) last = epoch;
    ++count;
  }
};

// Lines for the normal points the run did not use or could not compute.
// After a failed fit the points from the end of the failed interval on lie
// in intervals the run never reached, not outside the intervals.
void report_points_not_used(ImprovementRun& run, Console& console, ListingFile& listing) {
  const bool failed = run.run_variant == kFailedFitVariant;
  UnusedPoints outside, not_reached;
  PredictionRecordBytes bytes;
  for (std::int32_t record = 1; read_prediction_file_record(run.prediction, record, bytes); ++record) {
    const std::int16_t station = station_field(bytes);
    if (station < -10000 || station == kShadowRecordMarker) continue;
    if (static_cast<std::size_t>(record) <= run.record_read.size() &&
        run.record_read[static_cast<std::size_t>(record - 1)] != 0) {
      continue;
    }
    if (run.scan.skipped_records.count(record) != 0) continue;  // reported by the scan
    const double epoch = unpack_prediction_record(bytes).epoch();
    if (failed && epoch >= run.interval.end) {
      not_reached.add(epoch);
    } else {
      outside.add(epoch);
    }
  }
  if (outside.count > 0) {
    both_lines(console, listing,
               format_line("(1X,I6,' normal points of ZEKL.DAT lie outside the fitting intervals',"
                           "' and were not used:',F10.3,' -',F10.3,'  in MJD')",
                           {outside.count, outside.first, outside.last}));
  }
  if (not_reached.count > 0) {
    both_lines(console, listing,
               format_line("(1X,I6,' normal points of ZEKL.DAT lie in intervals after the failed one, which',"
                           "' the run did not reach:',F10.3,' -',F10.3,'  in MJD')",
                           {not_reached.count, not_reached.first, not_reached.last}));
  }
  if (run.non_finite_points > 0) {
    both_lines(console, listing,
               format_line("(1X,I6,' normal points were rejected: their computed range or partials',"
                           "' were not numbers')",
                           {run.non_finite_points}));
  }
  if (run.station_residuals_left_out > 0) {
    both_lines(console, listing,
               format_line("(1X,I6,' station residuals beyond 100 km are not kept for the station adjustment')",
                           {run.station_residuals_left_out}));
  }
  if (run.points_without_weather > 0) {
    both_lines(console, listing,
               format_line("(1X,'warning:',I7,' normal point computations asked for the tropospheric correction',"
                           "' without positive pressure and temperature: no correction applied')",
                           {run.points_without_weather}));
  }
}

void run_intervals(ImprovementRun& run, Console& console, ListingFile& listing);

}  // namespace

void run_interval_loop(ImprovementRun& run, Console& console, ListingFile& listing) {
  if (run.record_read.empty()) {
    run.record_read.assign(static_cast<std::size_t>(std::max<std::int32_t>(run.scan.end_record, 1)), 0);
  }
  run_intervals(run, console, listing);
  report_points_not_used(run, console, listing);
}

namespace {

// An MJD with two decimals, for the label of an interval fit.
std::string mjd_text(double mjd) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", mjd);
  return text;
}

void run_intervals(ImprovementRun& run, Console& console, ListingFile& listing) {
  for (;;) {
    if (run.interval_index >= kIntervalTableRows) {
      const std::string line = " the interval tables hold " + std::to_string(kIntervalTableRows) +
                               " intervals: data after MJD" + fmt_f(run.interval.start, 10, 2) + " are not used";
      console.line(line);
      listing.line(line);
      return;
    }
    const ComputingStage stage("fitting the interval MJD " + mjd_text(run.interval.start) + " to " +
                               mjd_text(run.interval.end));
    const RunOrbitState before = save_run_orbit(run);
    start_interval(run);
    PassEnd end = PassEnd::kNextPass;
    while (end == PassEnd::kNextPass) end = run_pass(run, console, listing);
    // An interval without a solution leaves the orbit of the run as it was
    // (its elements still belong to their epoch).
    if (end == PassEnd::kIntervalDone && !run.interval_solved) restore_run_orbit(run, before);
    if (end == PassEnd::kFitFailed) {
      // Said on the screen and in the listing: the run still writes its
      // elements back and ends with its closing message.
      // They explain the stop that ends the run: standard error gets them too.
      explain_stop(console, listing,
                   format_line("(1X,'the orbit fit does not converge in the interval',F10.2,' -',F10.2,'  in MJD')",
                               {run.interval.start, run.interval.end}));
      if (pass_without_solution(run.interval_stations, run.points.m)) {
        explain_stop(console, listing, unsolved_pass_reason(run.iteration, run.interval_stations, run.points.m));
      } else {
        explain_stop(console, listing, fit_failure_reason(run.iteration, run.stage, run.sigma));
        const std::string minimum = fit_minimum_line(run.sigma, run.last_change_rms_m);
        if (!minimum.empty()) explain_stop(console, listing, minimum);
        run.fit_at_minimum = !minimum.empty();
      }
      // Far from the fit the two differ widely: the elements written back
      // give the measured value, not the linearised one.
      both_lines(console, listing,
                 " the standard deviation after a pass's solution is the linearised post-fit value (the residuals"
                 " less the changes the solution computes); the measured rest of the corrected orbit is the next"
                 " pass's 'Root Mean Square in total'");
      if (run.staging.is_open()) run.staging.close(false);
      delete_file_nocase(kStationResidualStagingName);
      if (run.residual_file.is_open()) run.residual_file.discard();
      run.run_variant = kFailedFitVariant;
      return;
    }
    advance_fitting_interval(run.interval);
    if (!another_fitting_interval(run.interval, run.scan.last_day, run.scan.end_record, run.next_record)) return;
  }
}

}  // namespace

}  // namespace slr

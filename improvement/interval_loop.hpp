// The interval and pass loop of the orbit improvement: for every fitting
// interval two to four passes over the normal points of ZEKL.DAT.
//
// A pass carries the reference orbit to the epoch of each normal point,
// accounts for the eclipses met on the way, computes the range residual
// (observed minus computed, m) and its partials, rejects a point whose
// |residual| exceeds k times the working standard deviation by marking it
// inside ZEKL.DAT (station field -10000 - station, so that no later pass or
// run uses it), and solves for corrections of the six elements and, once the
// residuals are below 19 m (parameter level 20), of the Earth rotation and
// empirical parameters. The stage counter S decides whether the next pass
// continues from the improved orbit (stage 2, the second iteration) or sets
// the reference orbit up again (stage 1):
//
//   at pass start: sigma_w = post-fit sigma (level 20, run variant >= 0);
//                  sigma_w > 1.9 m restarts at stage 1;
//   at pass end:   N = 3 with sigma > 1.0 m, or N = 4 before stage 2: the
//                  fit has failed; stage 2 (or N = 4): the interval is done
//                  when sigma <= 1.0 m, else the fit has failed (the last
//                  pass of every interval is judged against 1 m).
//
// Times: epochs are MJD (TT); inside a pass every time is relative to the
// day number d = trunc(T0 + 1e-10) of the element epoch T0 (the interval
// start). Eclipse sums are radians (angles) and km^2/s (actions); rates per
// second.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "earth_models/orbit_integration.hpp"
#include "improvement/adjustment_parameters.hpp"
#include "improvement/earth_rotation_parameters.hpp"
#include "improvement/improvement_inputs.hpp"
#include "improvement/improvement_outputs.hpp"
#include "improvement/improvement_run.hpp"
#include "improvement/middle_elements.hpp"
#include "improvement/observed_stations.hpp"
#include "improvement/rejection_marks.hpp"
#include "improvement/reference_orbit.hpp"
#include "improvement/series_terms.hpp"
#include "improvement/station_adjustment.hpp"
#include "orbit_core/intermediate_orbit.hpp"
#include "orbit_core/perturbation_series.hpp"
#include "orbit_core/pseudo_inverse.hpp"
#include "prediction/initial_elements_file.hpp"
#include "record_files/console.hpp"
#include "record_files/direct_record_file.hpp"
#include "record_files/sequential_record_file.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

// ---------------------------------------------------------------------------
// Constants of the loop

constexpr double kStartSigma_m = 1.0e6;         // sigma and sigma_w at an interval start
constexpr double kStageRestartSigma_m = 1.9;    // sigma_w above: the stage restarts at 1
constexpr double kFullLevelSigma_m = 19.0;      // pre-fit RMS below: parameter level 20
constexpr double kFullLevelPostFitSigma_m = 9.0;  // post-fit sigma below: level 20
constexpr double kConvergedSigma_m = 1.0;       // post-fit sigma of a third pass at most
constexpr double kPassScreeningSigma_m = 0.51;  // stage-1 sigma up to which passes are screened
constexpr std::int16_t kElementLevel = 6;       // parameter level: the orbit only
constexpr std::int16_t kFullLevel = 20;         // with Earth rotation and empirical parameters
constexpr int kMinPassPoints = 25;              // accepted points a solution needs
constexpr int kMaxPassStations = 2;             // this many stations or fewer: no solution
constexpr int kMaxSolutionsPerPass = 3;
constexpr double kSolutionTolerance = 1e-8;     // of the pseudo-inverse
constexpr std::int32_t kRecordsReadAgain = 29;  // an interval starts reading this far back
constexpr double kEpochMargin = 1e-8;           // days around the first and last epoch of a pass
constexpr double kChebyshevSpanLength = 5.0;    // days
constexpr double kVariationalStep = 5.0;        // h, days
constexpr double kVariationalStepInverse = 0.2;
constexpr double kLongIntegrationStep = 6.0;    // days, comparison and integration step
constexpr std::int16_t kChebyshevCoefficients = 13;
constexpr double kFullTurn = 6.283185307179586;
constexpr char kPointInUse = 'o';
constexpr char kPointExcluded = 'D';

// ---------------------------------------------------------------------------
// Stage bookkeeping

// Pass start: for run variants >= 0 at level 20, sigma_w becomes the
// post-fit sigma of the last solution; a sigma_w above 1.9 m sets the stage
// back to 0, so that the pass sets the reference orbit up again.
void stage_at_pass_start(const std::int16_t& run_variant, const std::int16_t& level, const double& sigma_m,
                         double& sigma_w_m, std::int16_t& stage);

enum class PassEnd { kNextPass, kIntervalDone, kFitFailed };

// Pass end, after the level rule (post-fit sigma < 9 m gives level 20):
// iteration 3 with sigma > 1.0 m, or iteration 4 before stage 2, fails the
// fit; stage 2 (or iteration 4) ends the interval when its sigma is at most
// 1.0 m and fails the fit otherwise (the last pass of every interval is
// judged, be it the second, third or fourth); else another pass.
PassEnd pass_end(const std::int16_t& iteration, const std::int16_t& stage, const double& sigma_m);

// The line after "the orbit fit does not converge ...": the standard
// deviation the failed pass reached against what the fit needs (at most
// 1.0 m after the third pass and after the last pass of an interval; a
// second iteration, which needs at most 1.9 m before a pass, by the
// fourth).
std::string fit_failure_reason(const std::int16_t& iteration, const std::int16_t& stage, const double& sigma_m);

// The last solution of a failed fit changed the computed ranges by less
// than this fraction of the standard deviation it left (rms over the
// points): the fit has reached its minimum for these inputs.
constexpr double kNegligibleChangeOfSigma = 1e-3;

// Whether a pass ends without a solution: two stations or fewer, or fewer
// than 25 accepted points.
bool pass_without_solution(const std::int16_t& stations, const std::int16_t& points);
// The reason line of a fit that failed because a pass after one with a
// solution has none, e.g.
//   " pass 2 has no solution after the pass before it had one:     0 normal
//    points accepted, at least 25 needed"
std::string unsolved_pass_reason(const std::int16_t& iteration, const std::int16_t& stations,
                                 const std::int16_t& points);

// The line after the failure reason when the fit reached its minimum (its
// last solution changed the computed ranges by last_change_rms_m, at most a
// thousandth of sigma_m): a rerun on the same inputs ends the same way, the
// force model or the data must change. Empty when the fit was still moving.
std::string fit_minimum_line(const double& sigma_m, const double& last_change_rms_m);

// An interval that ended without a solution: its bounds (MJD) and what its
// pass had (stations of the accepted points, accepted points).
struct UnsolvedInterval {
  double start = 0.0, end = 0.0;
  std::int16_t stations = 0;
  std::int16_t points = 0;
};

// The line naming what such an interval lacked against the minimum of a
// solution (more than 2 stations, at least 25 points).
std::string unsolved_interval_line(const UnsolvedInterval& interval);

// The adjustment variant of an interval from what adjust_erp_variants chose
// (chosen, best-sigma variant): a chosen 1 with a best sigma above variant 2
// is raised to 2; the cap (5, 1 in the minus variant) applies last.
std::int16_t interval_adjustment_variant(const std::int16_t& chosen, const std::int16_t& best_sigma,
                                         const std::int16_t& cap);

// The variant a pass solves with: stage 1 adjusts the Earth rotation
// constants (1), or also the pole rates when the interval's variant is above
// 1 (2), but never Ct or the scale; stage 2 the interval's variant.
std::int16_t pass_solution_variant(const std::int16_t& stage, const std::int16_t& adjustment_variant);

// ---------------------------------------------------------------------------
// Eclipses met in a pass

// Umbral phases of the eclipses between the records of a pass. The orbit is
// integrated with the radiation-pressure terms all the time; inside the
// umbra they are switched off, so the changes they would have made there
// are taken off the state: the angle and action changes of each umbra,
// their sums, and the drift of the angles that the changed actions cause
// through the rate matrix.
struct EclipseState {
  std::int32_t ingress_record = 0;  // record numbers of the current eclipse, 0 = none met yet
  std::int32_t egress_record = 0;
  double last_event = 0.0;          // Tl, MJD
  double entry = 0.0;               // umbra entry and exit, MJD
  double exit = 0.0;
  double duration = 0.0;            // umbral duration, days
  double dA[3] = {}, dB[3] = {};    // angle and action change over the current umbra
  double sA[3] = {}, sB[3] = {};    // sums over the completed umbrae of the pass
  double r[3] = {};                 // change of the angle rates (rad/s)
  double q[3] = {};                 // accumulated angle drift (rad)
  double cA[3] = {}, cB[3] = {};    // corrections of the positions (with drift)
  double eA[3] = {}, eB[3] = {};    // corrections of the varied orbits (without drift)

  // Pass start: nothing met, Tl = the interval start.
  void clear(double interval_start);
  bool eclipse_known() const { return ingress_record != 0 && egress_record != 0; }
};

// Ingress record `record_number` (its own ingress-record field, its egress
// field): the drift runs on to the umbra entry, and the changes over the
// umbra are the mean of the shadow-series rates at entry and exit times
// the duration (dA = (rates at entry + rates at exit) duration 43200 s).
// The shadow series is loaded with its coefficients already scaled by p/p0.
// A record number other than its ingress field gives the screen line
// "error in shadow record" with both numbers; the record is used anyway.
void eclipse_ingress(EclipseState& state, const std::int32_t& record_number, const std::int16_t& ingress_field,
                     const std::int16_t& egress_field, const double& entry, const double& exit,
                     const double& duration, const double angle_rates_entry[3], const double action_rates_entry[3],
                     const double angle_rates_exit[3], const double action_rates_exit[3], Console& console);

// Egress record: the umbra's changes join the sums, the angle rates change
// by M(:,2:4) sB and the drift runs on (trapezoid) to the umbra exit. A
// record number other than the egress number of the ingress gives "error in
// shadow record" with both numbers.
void eclipse_egress(EclipseState& state, const std::int32_t& record_number, const double& exit,
                    const AffineMap3x4& rate_matrix, Console& console);

// A normal point (epoch MJD) once an eclipse is known: inside the umbra
// (record number strictly between the pair) the changes grow with the
// fraction of the umbra passed; after it the sums stand and the drift runs
// on. cA gets the drift added. Without a known eclipse nothing changes.
void eclipse_normal_point(EclipseState& state, const std::int32_t& record_number, const double& epoch,
                          const AffineMap3x4& rate_matrix);

// ---------------------------------------------------------------------------
// The run's tables

// Points accepted in a pass (1-based i = 1..m, capacity 1579).
struct PassPoints {
  std::int16_t m = 0;
  std::array<std::int16_t, kPassPointCapacity> station{};
  std::array<double, kPassPointCapacity> epoch{};     // MJD
  std::array<double, kPassPointCapacity> residual{};  // range residual OC, m
  std::array<double, kPassPointCapacity> post_fit{};  // R, m
  PartialsTable partials;
  std::array<std::int16_t, kPassPointCapacity> number_in_pass{};  // n of the point
  // Record number in ZEKL.DAT: keys the point flags, so that a pass's
  // exclusions find the same points in the next pass even when points
  // rejected in between shift the numbering n.
  std::array<std::int16_t, kPassPointCapacity> record{};
};

// Everything a run keeps between its steps, owned by zeklqaw_main
// (allocated once: the series and the partials are large).
struct ImprovementRun {
  // Inputs.
  std::string title;
  ImprovementStationTable stations;
  std::int16_t elements_calls = 0;
  InitialElements elements;  // X, Y, p0, p, M, A, Cr as read
  ParameterVector X{};       // nominal parameter vector
  ParameterVector Z{};       // parameter vector in use
  ElementTable Y{};
  double T0 = 0.0;           // element epoch, MJD (TT once the run starts)
  double n_rev_per_day = 0.0;
  double c1 = 0.0, c2 = 0.0, c3 = 0.0;  // orbit constants: perigee, node, mean anomaly angles
  double p0 = 1.0, p = 1.0;  // nominal scale and scale in use

  // Derived satellite constants.
  double semi_major_axis_m = 0.0;
  double ct_factor = 0.0;          // K = 1.5e-12/a 86400^2/(2 pi)
  double ct_factor_inverse = 0.0;  // 1/K: Ct correction to printed Ct
  double area_mass_factor = 0.0;   // M 0.001/A: scale to printed Cr

  // Theory.
  double x1 = 0.0, x2 = 0.0, x3 = 0.0, x4 = 0.0;
  IntermediateOrbitRecord setup_record;
  IntermediateOrbitRecord position_record;  // entries 1-4: the model constants
  double reference_actions[3] = {};
  AffineMap3x4 element_map{};
  AffineMap3x4 rate_matrix{};
  PerturbationSeries series;
  ConstantTermSums constant_sums{};
  TermSourceMarks marks{};
  std::int16_t variational_terms = 0;
  std::int16_t active_terms = 0;
  double scale_increment = 0.0;  // c: increment of the scale p for its partial
  ShadowSeries shadow;
  ChebyshevNodeTable nodes;

  // Data and variant.
  DirectRecordFile prediction;
  RejectionMarks rejection_marks;  // the marks this run set in ZEKL.DAT
  ObservedStationList observed;
  ObservationScan scan;
  std::int16_t minus_flag = 0;
  std::int16_t run_variant = 0;
  double rejection_factor = kRejectionFactor;
  std::int16_t adjustment_cap = kAdjustmentVariantCap;
  AdjustmentVector scale_table = parameter_scale_table();

  // Files of the run.
  ResidualPartialsFile residual_file;  // ZEKLQAW.DAT, run variants 0 and 1
  SequentialRecordFile staging;        // ZEKLQAW.TMP, run variant 0
  StationResidualTable station_residuals;
  std::int32_t station_record_count = 0;

  // Intervals.
  FittingInterval interval;
  bool tt_minus_utc_known = false;
  double tt_minus_utc = 0.0;  // days, at the centre of the first interval
  std::int16_t interval_index = 0;  // k, intervals entered
  std::int32_t next_record = 1;     // record after the one that ended the last reading
  std::array<ProtocolIntervalRow, kIntervalTableRows> rows{};
  std::array<ProtocolElementsRow, kIntervalTableRows> element_rows{};
  // The moved set of ZEKINIT.DAT: the final elements of the first interval
  // that reached a solution, at that interval's start.
  bool first_interval_elements_set = false;
  std::int16_t moved_set_interval = 0;  // its interval index k, 0 = none yet
  double first_interval_elements[6] = {};
  // The elements of that interval at its start before its first solution
  // (carried from the elements of ZEKINIT.DAT): what the run moved.
  double first_interval_elements_read[6] = {};
  double first_interval_start_tt = 0.0;
  std::int16_t solved_intervals = 0;    // intervals whose passes reached a solution
  // Normal points of ZEKL.DAT that some pass read (by record number), for
  // the count of the points the run did not use.
  std::vector<char> record_read;
  // Points whose residual or partials were not finite numbers (rejected),
  // and points that asked for the tropospheric correction without positive
  // pressure and temperature (no correction), over the whole run.
  std::int32_t non_finite_points = 0;
  // Residuals of status-0 stations beyond 100 km (station_residual_damage):
  // kept out of ZEKLcoor.qaw.
  std::int32_t station_residuals_left_out = 0;
  std::int32_t points_without_weather = 0;
  bool interval_solved = false;         // a pass of the current interval solved
  // A failed fit whose last solution no longer moved the ranges (its
  // minimum for these inputs: fit_minimum_line).
  bool fit_at_minimum = false;
  // What the last line of a failed fit says to do next.
  FailedFitNextStep next_step = FailedFitNextStep::kRerun;
  // Intervals that ended without a solution, for the message of a run in
  // which none reached one.
  std::vector<UnsolvedInterval> unsolved;

  // Orbit of the pass.
  std::int32_t day = 0;  // d
  double time_prev = 0.0, time = 0.0;
  double angles[3] = {}, actions[3] = {};
  ChebyshevSpan span;
  VariationalSet varied;
  VariationalOutputs varied_out;
  double elements_at_start[6] = {};  // n (rad/s), e, i (deg), three angles: of the pass start
  double interval_elements[6] = {};  // the same with the corrections of the pass
  double interval_elements_read[6] = {};  // those of the interval's first pass start
  double solved_elements_read[6] = {};    // the same of the last interval with a solution
  double work[6] = {};
  std::int16_t first_call_flag = 0;
  std::int16_t partial_saves = 0;  // DIF.TMP saves of the run

  // Interval state.
  std::int32_t first_record = 1;
  std::int16_t stage = 0, iteration = 0, level = kElementLevel;
  double sigma_w = kStartSigma_m, sigma = kStartSigma_m;
  double ct = 0.0;
  double xpol[4] = {}, ypol[4] = {}, rot[4] = {};  // a0..a3, b0..b3, c0..c3 (rad; dt in days)
  std::int16_t adjustment_variant = 0;
  std::int16_t interval_stations = 0;
  std::vector<char> point_flags;  // by record number (1-based at index - 1)

  // Pass state.
  PassPoints points;
  std::int16_t points_read = 0;  // n
  std::int16_t points_used = 0;
  std::int16_t excluded = 0;
  double min_residual = 0.0, max_residual = 0.0;  // accepted range residuals
  double first_epoch = 0.0, last_epoch = 0.0;
  EclipseState eclipse;
  NormalPointRecord last_computed;  // the last normal point computed in the pass
  double post_fit_min = 0.0, post_fit_max = 0.0;
  // Rms over the pass's points of the change of the computed range by the
  // pass's last solution (m).
  double last_change_rms_m = 0.0;
  double printed_ct = 0.0, printed_cr = 0.0;

  // Solution.
  AdjustmentVector adjusted, b, correction;
  WorkMatrix M, B;
  std::int16_t order[kAdjustableParameters] = {};
  std::int16_t rank = 0;
  double ratio = 0.0;

  // Middle elements of the last call and the plot of the residuals.
  MiddleElements middle;
  ResidualPlotBuffer plot{};
  std::int16_t plot_count = 0;
};

// Runs the intervals from run.interval on until the grid or the data end,
// or a fit fails (run.run_variant becomes -10, ZEKLQAW.DAT and ZEKLQAW.TMP
// are deleted). An interval without a solution (a data gap, too few points
// or stations) leaves the run's orbit as it was; the next interval carries
// it across. At the end the screen and the listing get a line for the
// normal points the intervals did not reach (with their span), for points
// rejected because a computed value was not a number, and for points
// without meteorological values. The interval tables, the elements and the statistics of the
// last pass stay in `run` for the end processing.
void run_interval_loop(ImprovementRun& run, Console& console, ListingFile& listing);

// One pass over the current interval; returns how it ended. (The loop's
// step, for callers that drive intervals themselves.)
PassEnd run_pass(ImprovementRun& run, Console& console, ListingFile& listing);

// Interval start: TT - UTC at the first interval's centre (once), the Earth
// rotation coefficients cleared, level 6, variant 0, point flags "o",
// sigma = sigma_w = 1e6 m, stage and iteration 0, Ct = 0, and the first
// record max(1, next record - 29).
void start_interval(ImprovementRun& run);

// The orbit of the run as the last interval with a solution left it: the
// element epoch T0 (MJD, TT) that the parameter vector in use belongs to,
// the day number, the last Chebyshev span and the integration state at its
// end, and the empirical coefficient Ct accumulated with those elements. An interval that ends without a solution (no normal point, too few
// points or stations) gives it back unchanged, so that the elements stay
// consistent with their epoch and the next interval carries the orbit
// across the gap.
struct RunOrbitState {
  double T0 = 0.0;
  std::int32_t day = 0;
  ChebyshevSpan span;
  double time_prev = 0.0, time = 0.0;
  double angles[3] = {}, actions[3] = {};
  double ct = 0.0;
};
RunOrbitState save_run_orbit(const ImprovementRun& run);
void restore_run_orbit(ImprovementRun& run, const RunOrbitState& state);

// True when the span holds coefficients and reaches the day fraction t
// (within 1e-6 day at either end: an interval start equals the end of the
// span before it up to rounding).
bool span_reaches(const ChebyshevSpan& span, const double& t);

// Mean elements (angles, actions) of the current Chebyshev span at the day
// fraction t of the day in force.
void span_state(const ImprovementRun& run, const double& t, double angles[3], double actions[3]);

// Constants of motion E, G, H of a state's actions (the element map applied
// to (1, actions - reference actions)).
void constants_of_motion(const ImprovementRun& run, const double actions[3], double egh[3]);

// middle_elements with the run's constants, Ct and constant-term sums, dt
// days after the element epoch; z takes the position filling of E, G, H
// (the run passes its parameter vector in use, or a copy), the run's set-up
// record the set-up filling.
void run_middle_elements(ImprovementRun& run, const double& dt, const double egh[3], const double angles[3],
                         ParameterVector& z, MiddleElements& out);

}  // namespace slr

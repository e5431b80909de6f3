// Reference orbit of the orbit improvement and its integration over a
// fitting interval.
//
// The mean-element state (three angles theta1..theta3 in radians, three
// actions in km^2/s) of the reference orbit is carried
//   - from the element epoch to the start of the first interval by a long
//     Runge-Kutta integration in steps of a few days (integrate_interval);
//   - across the interval as the nominal orbit, tabulated span by span as
//     Chebyshev series of the angles and actions (integrate_to_epoch), so
//     that every normal point of a span is one series evaluation;
//   - together with a set of varied orbits for the partial derivatives of
//     the range: six state sets each with one orbital element increased by
//     a small increment, the nominal set, a base orbit and an orbit with the
//     radiation-pressure terms scaled (integrate_variational_set). These take
//     fixed steps of h days and are interpolated linearly to the epoch.
//
// Inside an interval all times are day fractions relative to the
// interval's day number (MJD TT = day + time); integrate_interval works on
// whole MJDs with day number 0. Rates are per second, steps in days.
//
// Matrices of 3 x 4 (rate matrix, element map) are stored column by
// column: element (i, j) at 3(j - 1) + i - 1, acting on (1, dp1, dp2, dp3)
// with dp = actions - reference actions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "earth_models/orbit_integration.hpp"
#include "orbit_core/intermediate_orbit.hpp"
#include "orbit_core/perturbation_series.hpp"
#include "orbit_core/pseudo_inverse.hpp"
#include "prediction/chebyshev_series.hpp"
#include "record_files/console.hpp"

namespace slr {

// ---------------------------------------------------------------------------
// Constants of the equations of motion

// From the nominal parameter vector X(1..50) and the table Y(30,3) of the
// initial-elements file:
//   x1..x4 = X(1..4) (mu in km^3/s^2, a carried model constant, c in km,
//   sigma), also written to entries 1-4 of the intermediate-orbit record;
//   the reference actions = the actions of the intermediate orbit of the
//   constants of motion X(5), X(6), X(7) (the record keeps that set-up
//   filling);
//   the element map E: column 1 = (X(5), X(6), X(7)), column j + 1 =
//   (2 Y(1,j), -Y(2,j), 0 0 1 for j = 1, 2, 3), the linear map from
//   (1, dp) to the constants of motion E, G, H;
//   the rate matrix M (rad/s): column 1 = (X(42), X(43), X(44)); with
//   q = 1/(1 - X(40)): M(1,j+1) = (Y(28,j) X(42) + Y(22,j)) q,
//   M(2,j+1) = M(1,j+1) X(45) + Y(23,j) X(42),
//   M(3,j+1) = Y(24,j) X(42) + M(1,j+1) X(46).
void setup_equation_constants(double& x1, double& x2, double& x3, double& x4, const ParameterVector& X,
                              const ElementTable& Y, IntermediateOrbitRecord& record, double reference_actions[3],
                              AffineMap3x4& element_map, AffineMap3x4& rate_matrix);

// Initial state of a pass at the element epoch T0 (MJD): time = T0; the
// actions of the intermediate orbit of Z(5), Z(6), Z(7) (set-up filling of
// the record, whose entries 1-4 must hold the model constants); angles =
// (c3, c1 + quarter turn, c2 - quarter turn). The caller passes 2 pi * 0.25.
void build_reference_series(const double& T0, const ParameterVector& Z, IntermediateOrbitRecord& record,
                            const double& c1, const double& c2, const double& c3, double& time, double angles[3],
                            double actions[3], const double& quarter_turn);

// ---------------------------------------------------------------------------
// Long integration from the element epoch to a target epoch

// Carries the state (whole MJDs, day number 0) from T0 to the target with
// Runge-Kutta steps of the full series: steps of -integration_step while
// the target lies behind, steps of +integration_step while it lies more
// than comparison_step ahead, then one last step of exactly the remaining
// distance. Backward integration so overshoots by less than one step and
// comes back with one short forward step. A distance below 1e-6 day takes
// no step and leaves T0 as it is; otherwise T0 becomes the target. Each
// angle is then reduced to [0, full turn) (remainder, plus the full turn
// when negative). The caller passes 6.0 days for both steps and 2 pi.
//
// Progress lines on the console: before each step "+please wait, numeric
// Integration for T=" with the time before the step (F10.2) and 19 blanks;
// at the end "+" and 69 blanks, then an empty line.
//
// Stops the run with "too long Interval for Korvane" when the target lies
// more than 10000 days from T0 (10000 days exactly are integrated), and
// with a one-line message when T0 or the target is not a finite number.
// An integration step that is not positive, or a comparison step shorter
// than the integration step (both would never end the loop), throws
// std::invalid_argument.
void integrate_interval(double& T0, double angles[3], double actions[3], const double reference_actions[3],
                        const double& target, const double& comparison_step, const double& integration_step,
                        const double rate_matrix[12], const SeriesView& series, const double& full_turn,
                        Console& console = screen());

// ---------------------------------------------------------------------------
// Nominal orbit as Chebyshev spans

// Nodes and polynomial values of the Chebyshev fit of a span: n
// coefficients (T_1 = 1, T_2 = x, ... T_n), m = n + 1 nodes
// x_i = cos((m - i) pi / n) increasing from -1 to +1, the values
// T[i-1][k-1] = T_k(x_i), and the normalising factor f = 1/n.
struct ChebyshevNodeTable {
  std::int16_t n = 0;
  std::int16_t m = 0;
  double f = 0.0;
  double x[kMaxChebyshevCoefficients + 1] = {};
  ChebyshevValues T[kMaxChebyshevCoefficients + 1] = {};
};

// Prepares the node table for n coefficients (the program uses 13).
// n outside 1..13 throws std::invalid_argument.
void prepare_chebyshev_nodes(const std::int16_t& n, ChebyshevNodeTable& nodes);

// One span of the nominal orbit over [Ta, Tb] (day fractions): CA(j, k)
// and CB(j, k) are the coefficients of T_k for angle j (rad, not reduced:
// a span holds a smoothly growing angle) and action j. A span with
// Ta = Tb is empty (the state of an interval start before the first span
// is built) and covers no epoch. Evaluate with evaluate_chebyshev_pair3.
struct ChebyshevSpan {
  double Ta = 0.0;
  double Tb = 0.0;
  ChebyshevCoefficients3 CA;
  ChebyshevCoefficients3 CB;
};

// True when the span holds coefficients and Ta <= t <= Tb.
bool span_covers(const ChebyshevSpan& span, const double& t);

// Makes sure the nominal span covers the epoch T (day fraction). When the
// current span already covers T, nothing is done. Otherwise spans of
// span_length days are built forward from the state's current time, one
// after the other, until the span just built ends at or after T; the state
// (time_prev, time, angles, actions) is left at the end of the last span.
// A span is built from the 14 node states reached by Runge-Kutta steps of
// the full series from node to node (the first node is the span start:
// a step of 0), summed with weights 1 at the two end nodes and 2 between,
// column 1 scaled by f/2 and the others by f.
//
// Screen: when first_call_flag is 0 the line " please wait, numeric
// Integration for T=" with the current time (F10.2) opens, and the flag
// becomes 1; every node step writes the progress line "+please wait,
// numeric Integration for T=" with the time and 19 blanks.
//
// A target before Ta is not reached backward: one span is built forward
// from the current time and the routine returns. A target that is not a
// finite number, or more than 10000 days ahead of the current time, stops
// the run ("too long Interval for Korvane" for the latter); a span length
// that is not positive, or a node table without nodes, throws
// std::invalid_argument.
void integrate_to_epoch(const std::int32_t& day, const double& T, double& time_prev, double& time,
                        double angles[3], double actions[3], ChebyshevSpan& span, const double reference_actions[3],
                        const double& span_length, const double rate_matrix[12], const SeriesView& series,
                        const ChebyshevNodeTable& nodes, std::int16_t& first_call_flag,
                        Console& console = screen());

// ---------------------------------------------------------------------------
// Varied orbits for the partial derivatives

// The state sets that are integrated together with fixed steps of h days
// (one time pair shared by all). Sets 1..6 (3 x 7 tables, set by set: the
// three values of set k at 3(k - 1)) are the state with orbital element k
// increased by its increment, set 7 the nominal state; the base orbit and
// the scale-varied orbit carry the nominal state under the active terms,
// the latter with the radiation-pressure terms scaled by (1 + c/p0).
struct VariationalSet {
  double time_prev = 0.0;
  double time = 0.0;
  double set_angles_prev[21] = {};
  double set_actions_prev[21] = {};
  double set_angles[21] = {};
  double set_actions[21] = {};
  double scaled_angles_prev[3] = {};
  double scaled_actions_prev[3] = {};
  double scaled_angles[3] = {};
  double scaled_actions[3] = {};
  double base_angles_prev[3] = {};
  double base_actions_prev[3] = {};
  double base_angles[3] = {};
  double base_actions[3] = {};
  // Work: the coefficient table with the radiation-pressure terms scaled,
  // filled at every step that needs it (the series itself is never
  // changed).
  std::vector<double> scaled_coef;
};

// The varied orbits interpolated to an epoch.
struct VariationalOutputs {
  double set_angles[21] = {};
  double set_actions[21] = {};
  double scaled_angles[3] = {};
  double scaled_actions[3] = {};
  double base_angles[3] = {};
  double base_actions[3] = {};
};

// The elements of a state (steps 1 and 2 of start_varied_orbits below):
// the constants of motion E (1, actions - reference actions) through the
// element map refresh the record's set-up filling (entries 1, 3, 4 must
// hold mu, c, sigma), and elements = (mean motion R(27) in rad/s,
// eccentricity, inclination in degrees, the three angles as given). A run
// starts its first pass from the elements of its initial state so.
void elements_of_state(IntermediateOrbitRecord& record, const double angles[3], const double actions[3],
                       const double reference_actions[3], const AffineMap3x4& element_map, double elements[6],
                       const double& degrees_per_radian);

// Starts the varied orbits at an interval start from the nominal state
// (angles, actions) at the day fraction start_time:
//   1. the constants of motion w = E (1, actions - reference actions) refresh
//      the record's set-up filling (init_intermediate_orbit; x1, x3, x4 are
//      mu, c, sigma and must also stand in entries 1, 3, 4 of the record);
//   2. elements = (mean motion R(27) in rad/s, eccentricity R(9),
//      inclination in degrees from R(10) and the sign of R(11), and the
//      three angles as given);
//   3. base, scale-varied and all seven sets = the given state, their
//      previous slots too, and time_prev = time = start_time;
//   4. for k = 1..6: work = elements with increment k added to element k;
//      unpack_elements gives three element values and three angles reduced
//      to [0, 2 pi); intermediate_orbit_from_elements(x1, x3, x4, ...) and
//      init_intermediate_orbit give the actions of set k, and the reduced
//      angles are its angles (set 7 keeps the given state).
// The caller passes the first six entries of its adjusted-parameter record
// as increments (1e-11 rad/s, 1e-5, 0.002 deg, 1e-5 rad x 3) and
// 360/(2 pi) as degrees per radian. On return work holds the elements with
// increment 6 applied, and the record the set-up filling of set 6.
void start_varied_orbits(const double& x1, const double& x3, const double& x4, IntermediateOrbitRecord& record,
                         const double angles[3], const double actions[3], const double reference_actions[3],
                         const AffineMap3x4& element_map, const double increments[6], double elements[6],
                         double work[6], VariationalSet& set, const double& start_time,
                         const double& degrees_per_radian);

// Advances the varied orbits until their time reaches T (day fraction),
// then interpolates every value linearly between its last two nodes:
// y(T) = y_prev + (y - y_prev) (T - time_prev) (1/h). Each step of h days:
// an Euler step of the seven sets under the first variational_terms terms
// of the series (the largest, the table being ordered), then Runge-Kutta
// steps of the base orbit under the first active_terms terms and of the
// scale-varied orbit under the same terms with the coefficients of the
// radiation-pressure terms (source mark 'P') multiplied by (1 + c/p0);
// all three start from the same time pair. T <= time takes no step.
//
// The series is read only: the scaled coefficients are a copy kept in the
// set's work table. A scale increment c of 0.0 makes the two orbits
// identical. c != 0 with a nominal scale p0 of 0 (no finite factor) stops
// the run with a one-line message. T not a finite number, or more than
// 10000 days ahead of the set's time, stops the run; an h that is not
// positive throws std::invalid_argument.
void integrate_variational_set(const std::int32_t& day, const double& T, VariationalSet& set,
                               const double reference_actions[3], const double rate_matrix[12], const double& h,
                               const double& h_inverse, VariationalOutputs& out, const SeriesView& series,
                               const std::int16_t& variational_terms, const std::int16_t& active_terms,
                               const double& p0, const double& c, const char* source_marks);

// e1..e3 = v(1..3); a1..a3 = v(4..6) reduced to [0, 2 pi) (remainder of
// the division by 2 pi, plus 2 pi when negative).
void unpack_elements(const double v[6], double& e1, double& e2, double& e3, double& a1, double& a2, double& a3);

// The 4 x 4 matrix A of rows (1, t, t^2, t^3) at t = 0, h, 2h, 3h, and its
// inverse B by the pseudo-inverse (tolerance 1e-10): the coefficients of
// the cubic through four values equally spaced by h are B * values.
void fit_polynomial_pseudo_inverse(const double& h, WorkMatrix& A, WorkMatrix& B);

// ---------------------------------------------------------------------------
// Partials kept across a reload of the series (scratch file DIF.TMP)

constexpr const char* kPartialsScratchFileName = "DIF.TMP";
constexpr int kPartialsPerPoint = 10;

// True when the epoch t (day fraction) lies outside the nominal span (an
// empty span covers nothing) or outside [time_prev, time] of the varied
// orbits, i.e. when the orbits must be integrated further before the
// point can be computed.
bool orbits_need_extension(const double& t, const ChebyshevSpan& span, const VariationalSet& set);

// Keeps the partials of the points collected so far in the pass on disk
// while the series is reloaded and the orbits integrated further:
//   1. save_count + 1 and the screen line "temporary file  DIF.TMP has been
//      opened" followed by the count;
//   2. DIF.TMP (sequential record file) gets one record of the ten partials
//      of each point 1..point_count, and is closed;
//   3. reload_and_integrate() runs (the caller reloads the series with
//      limit_series_terms and calls integrate_to_epoch and
//      integrate_variational_set);
//   4. the records are read back into the table and DIF.TMP is deleted.
// The table holds partial j of point i at (j - 1) * leading_dimension +
// (i - 1). DIF.TMP is deleted also when step 3 stops the run or a file
// error occurs; a DIF.TMP that comes back shorter than it was written is a
// FileError naming the file. point_count must lie in 0..leading_dimension
// (std::invalid_argument otherwise).
void integrate_with_partials_saved(std::int16_t& save_count, double* partials, const int& leading_dimension,
                                   const int& point_count, const std::function<void()>& reload_and_integrate,
                                   Console& console = screen());

}  // namespace slr

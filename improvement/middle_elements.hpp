// Middle elements of the reference orbit, and the console plot of the
// range residuals of a pass.
//
// The middle elements are what the orbit improvement prints, tabulates per
// interval and writes back: mean anomaly, argument of perigee and ascending
// node with their rates, inclination, eccentricity and mean motion, taken
// from the intermediate orbit of the mean-element state (constants of
// motion E, G, H and the three angles). The mean rates are the frequencies
// of the intermediate orbit less the constant terms of the perturbation
// series. (The rates that the shadow series gives the mean elements at an
// eclipse boundary are shadow_series_rates of prediction/output_pass.hpp.)
#pragma once

#include <array>
#include <cstdint>

#include "earth_models/orbit_integration.hpp"
#include "orbit_core/intermediate_orbit.hpp"
#include "record_files/console.hpp"

namespace slr {

// What middle_elements returns besides the two records.
struct MiddleElements {
  double actions[3] = {};             // actions of the intermediate orbit of E, G, H (km^2/s)
  double lambda[3] = {};              // reduced angles, rad (see middle_elements)
  double mean_motion = 0.0;           // rev/day: middle rate of theta1 (the routine's two
                                      // mean-motion outputs, which are equal)
  double unperturbed_mean_motion = 0.0;  // rev/day: rate of theta1 of the intermediate orbit
  double eccentricity = 0.0;
  double inclination = 0.0;           // deg
  double mean_anomaly = 0.0;          // revolutions
  double perigee = 0.0;               // argument of perigee, deg
  double node = 0.0;                  // ascending node, deg
  double perigee_rate = 0.0;          // deg/day
  double node_rate = 0.0;             // deg/day
};

// Middle elements of the state (E, G, H; theta1..theta3), dt days after the
// element epoch:
//   1. entries 5-7 of the position record = E, G, H, and its position
//      filling (solve_intermediate_orbit, intermediate_orbit_coefficients)
//      into entries 8-50; entries 1-4 (mu, carried constant, c, sigma) come
//      from the caller. The program passes its 50-value parameter vector,
//      which the call so updates;
//   2. the set-up record (entries 1, 3, 4 from the caller) gets the set-up
//      filling of E, G, H, and its actions are returned;
//   3. eccentricity = R(9); inclination = D atan2(R(10), s) with
//      s = sqrt(1 - R(10)^2) negated when R(11) < 0 (R the set-up record,
//      D degrees per radian);
//   4. middle frequencies (rad/s) f1..f3 = R(24..26) - sums(2..4) of the
//      constant terms of the series;
//   5. lambda1 = theta1 + full turn * Ct * dt^2 (Ct in rev/day^2),
//      lambda2 = theta2 - quarter turn, lambda3 = theta3 + quarter turn, each
//      reduced by the remainder of the division by the full turn (the sign
//      kept);
//   6. mean anomaly = lambda1 D/360, perigee = lambda2 D, node = lambda3 D,
//      mean motion = f1 D 86400/360, perigee rate = f2 D 86400, node rate =
//      f3 D 86400, unperturbed mean motion = R(24) D 86400/360.
// The caller passes 360/(2 pi), 2 pi and pi/2.
void middle_elements(const double& dt, const double& E, const double& G, const double& H, const double& theta1,
                     const double& theta2, const double& theta3, const double& Ct, ParameterVector& position_record,
                     IntermediateOrbitRecord& setup_record, const double constant_sums[4],
                     const double& degrees_per_radian, const double& full_turn, const double& quarter_turn,
                     MiddleElements& out);

// ---------------------------------------------------------------------------
// Residual plot

constexpr int kResidualPlotColumns = 70;
constexpr int kResidualPlotRows = 22;
using ResidualPlotBuffer = std::array<double, kResidualPlotColumns>;

// Collects the range residuals (m) of a pass and draws every batch of 70 on
// the console. Count and buffer belong to the caller (count 0 and the
// buffer cleared at the start of a run).
//
// A call with count below 70 only stores the value. A call with count 70
// draws the 70 stored values and then stores its own value as the first of
// the next batch (count 1). The drawing: A = the largest |value| of the
// batch, s = A/30; value v gets the level trunc((v + 0.9 s)/s) limited to
// -30..30, plus 31; level L is drawn in column j at row L div 3 + 1 as "_",
// "-" or "^" for L mod 3 = 0, 1, 2, over an axis of "_" in row 12. The
// console gets "+" with 74 blanks (clearing a progress line), the 22 rows
// from the top (1X,F6.2,1X,"!",70 characters with the labels A, 0.0 and -A
// on lines 1, 11 and 22; 1X,7X,"!",70 characters on the others), then the
// layout (1X,/).
//
// A batch of 70 zeros (A = 0) is drawn on the zero level, as "-" just
// below the axis, with all three labels 0.00. A value that is not a finite
// number is drawn on the zero level. A count outside 0..70 throws
// std::invalid_argument.
void plot_residuals_console(std::int16_t& count, const double& value, ResidualPlotBuffer& buffer,
                            Console& console = screen());

}  // namespace slr

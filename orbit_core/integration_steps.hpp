// Single integration steps of the mean-element state under the equations of
// motion (mean_element_rates): a classical fourth-order Runge-Kutta step and
// an explicit Euler step of seven state sets at once (a nominal set and six
// varied sets). The step h is in days; the rates are per second, so a step
// advances the state by 86400 h seconds' worth of rate. Both steps first copy
// the state they start from into the caller's previous slots.
#pragma once

#include <cstdint>

#include "orbit_core/perturbation_series.hpp"

namespace slr {

// One Runge-Kutta step from (time, angles, actions) over h days; time is the
// day part of the TT epoch day + time. When |h| < 1e-12 day nothing is
// evaluated: the state stays as it is and the previous slots hold a copy.
// A negative h steps backward (stages at time - |h|/2 and time - |h|).
void rk4_mean_element_step(const std::int32_t& day, double& time_prev, double angles_prev[3],
                           double actions_prev[3], const double reference_actions[3], const double& h,
                           double& time, double angles[3], double actions[3], const double rate_matrix[12],
                           const SeriesView& series);

// One Euler step of seven state sets over h days (any h, 0 included). The
// angle and action tables are 3 x 7, set by set (set k at 3(k-1)..3(k-1)+2);
// every set takes its rates at the starting time.
void euler_step_seven_states(const std::int32_t& day, double& time_prev, double angles_prev[21],
                             double actions_prev[21], const double reference_actions[3], const double& h,
                             double& time, double angles[21], double actions[21], const double rate_matrix[12],
                             const SeriesView& series);

}  // namespace slr

/*
 * Advances the mean-element state (three angles, three actions) by one step of h days, with
 * mean_element_rates giving per-second rates from day, time, the state, reference_actions,
 * rate_matrix and series. rk4_mean_element_step takes four rate evaluations and blends them, while
 * euler_step_seven_states updates seven state sets in place from one evaluation each. Both copy
 * the starting time and state into the previous slots before anything else, so callers can always
 * read where the step began.
 */
#include "orbit_core/integration_steps.hpp"

#include <cmath>

#include "orbit_core/mean_element_rates.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

namespace {

// Number of state sets the Euler step walks, each three angles and three actions wide, hence the
// 21-entry tables.
constexpr int kStateSets = 7;

}  // namespace

void rk4_mean_element_step(const std::int32_t& day, double& time_prev, double angles_prev[3],
                           double actions_prev[3], const double reference_actions[3], const double& h,
                           double& time, double angles[3], double actions[3], const double rate_matrix[12],
                           const SeriesView& series) {
  // Rates are per second and h is in days: h = 0.25 gives hs = 21600 s.
  const double hs = kSecondsPerDay * h;  // step in seconds
  time_prev = time;
  for (int m = 0; m < 3; ++m) {
    angles_prev[m] = angles[m];
    actions_prev[m] = actions[m];
  }
  // Placed after the copy, so a vanishing step still leaves the previous slots equal to the
  // current state.
  if (std::fabs(h) < 1e-12) return;

  const double t0 = time_prev;
  time = t0 + h;
  const double tm = t0 + h / 2.0;
  const double* th0 = angles_prev;
  const double* p0 = actions_prev;

  // Stage rates k1..k4 (angles a, actions b) and the stage states.
  double ka1[3], kb1[3], ka2[3], kb2[3], ka3[3], kb3[3], ka4[3], kb4[3];
  double th[3], p[3];

  mean_element_rates(day, t0, th0, p0, reference_actions, rate_matrix, series, ka1, kb1);
  for (int m = 0; m < 3; ++m) {
    th[m] = th0[m] + (hs / 2.0) * ka1[m];
    p[m] = p0[m] + (hs / 2.0) * kb1[m];
  }
  mean_element_rates(day, tm, th, p, reference_actions, rate_matrix, series, ka2, kb2);
  for (int m = 0; m < 3; ++m) {
    th[m] = th0[m] + (hs / 2.0) * ka2[m];
    p[m] = p0[m] + (hs / 2.0) * kb2[m];
  }
  mean_element_rates(day, tm, th, p, reference_actions, rate_matrix, series, ka3, kb3);
  for (int m = 0; m < 3; ++m) {
    th[m] = th0[m] + hs * ka3[m];
    p[m] = p0[m] + hs * kb3[m];
  }
  mean_element_rates(day, time, th, p, reference_actions, rate_matrix, series, ka4, kb4);

  const double one_sixth = 0.1666666666666667;
  for (int m = 0; m < 3; ++m) {
    // Classical weights 1, 2, 2, 1 over 6 on the stage rates.
    angles[m] = th0[m] + hs * ((2.0 * (ka2[m] + ka3[m]) + ka1[m] + ka4[m]) * one_sixth);
    actions[m] = p0[m] + hs * ((2.0 * (kb2[m] + kb3[m]) + kb1[m] + kb4[m]) * one_sixth);
  }
}

void euler_step_seven_states(const std::int32_t& day, double& time_prev, double angles_prev[21],
                             double actions_prev[21], const double reference_actions[3], const double& h,
                             double& time, double angles[21], double actions[21], const double rate_matrix[12],
                             const SeriesView& series) {
  const double hs = kSecondsPerDay * h;  // step in seconds
  time_prev = time;
  time = time_prev + h;
  for (int k = 0; k < kStateSets; ++k) {
    double* th = angles + 3 * k;
    double* p = actions + 3 * k;
    for (int m = 0; m < 3; ++m) {
      angles_prev[3 * k + m] = th[m];
      actions_prev[3 * k + m] = p[m];
    }
    double angle_rates[3], action_rates[3];
    // Each set takes rates from its own copied start state at time_prev, so the sets do not affect
    // one another.
    mean_element_rates(day, time_prev, angles_prev + 3 * k, actions_prev + 3 * k, reference_actions, rate_matrix,
                       series, angle_rates, action_rates);
    for (int m = 0; m < 3; ++m) {
      th[m] += hs * angle_rates[m];
      p[m] += hs * action_rates[m];
    }
  }
}

}  // namespace slr

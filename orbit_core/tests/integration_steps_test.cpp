#include "orbit_core/integration_steps.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "orbit_core/mean_element_rates.hpp"
#include "orbit_core/time_scales.hpp"

namespace slr {
namespace {

constexpr double kPi = 3.141592653589793;

// A series of one term: multipliers k (nine angles), coefficients c1..c4.
std::unique_ptr<PerturbationSeries> one_term(std::initializer_list<int> k, std::initializer_list<double> c,
                                             char kind) {
  auto s = std::make_unique<PerturbationSeries>();
  s->n = 1;
  int j = 1;
  for (int kj : k) {
    s->MULT(1, j) = static_cast<std::int16_t>(kj);
    s->NMAX(j) = static_cast<std::int16_t>(std::abs(kj));
    ++j;
  }
  int i = 1;
  for (double ci : c) s->COEF(1, i++) = ci;
  s->KIND(1) = kind;
  return s;
}

// Pendulum-like test problem with a closed-form solution. One 'C' term in
// theta1 with amplitude A = c1 + c2 dp1, so W = A cos theta1 and
//   dtheta1/dt = w1 - c2 cos theta1,  dp1/dt = -A sin theta1,
// theta2 and theta3 advance at w2 and w3, p2 and p3 stay. With
// rho = sqrt((w1 - c2)/(w1 + c2)) and beta = sqrt(w1^2 - c2^2),
//   tan(theta1/2) = rho tan(psi/2),  psi = psi0 + beta t,
// and H = w1 dp1 - A cos theta1 is conserved, which gives dp1.
struct Pendulum {
  double w1 = 3e-5, w2 = 1e-6, w3 = -2e-6;  // rad/s
  double c1 = 2e-3, c2 = 1e-5;
  double pref[3] = {1.0, 2.0, 3.0};
  double theta0[3] = {0.4, -1.0, 2.0};
  double p0[3] = {1.05, 2.0, 3.0};

  void rate_matrix(double m[12]) const {
    for (int e = 0; e < 12; ++e) m[e] = 0.0;
    m[0] = w1;
    m[1] = w2;
    m[2] = w3;
  }
  // State after `seconds`.
  void solution(double seconds, double theta[3], double p[3]) const {
    const double rho = std::sqrt((w1 - c2) / (w1 + c2));
    const double beta = std::sqrt(w1 * w1 - c2 * c2);
    const double psi0 = 2.0 * std::atan2(std::sin(theta0[0] / 2), rho * std::cos(theta0[0] / 2));
    const double psi = psi0 + beta * seconds;
    const double principal = 2.0 * std::atan2(rho * std::sin(psi / 2), std::cos(psi / 2));
    // theta1 and psi pass the odd multiples of pi together.
    theta[0] = psi + std::remainder(principal - psi, 2 * kPi);
    theta[1] = theta0[1] + w2 * seconds;
    theta[2] = theta0[2] + w3 * seconds;
    const double dp0 = p0[0] - pref[0];
    const double H = w1 * dp0 - (c1 + c2 * dp0) * std::cos(theta0[0]);
    p[0] = pref[0] + (H + c1 * std::cos(theta[0])) / (w1 - c2 * std::cos(theta[0]));
    p[1] = p0[1];
    p[2] = p0[2];
  }
};

// Largest error after integrating `days` in steps of h days.
double pendulum_error(const Pendulum& pd, double h, double days) {
  auto s = one_term({1, 0, 0, 0, 0, 0, 0, 0, 0}, {pd.c1, pd.c2, 0, 0}, 'C');
  double m[12];
  pd.rate_matrix(m);
  const std::int32_t day = 50000;
  double time = 0.3, time_prev = 0;
  double th[3] = {pd.theta0[0], pd.theta0[1], pd.theta0[2]};
  double p[3] = {pd.p0[0], pd.p0[1], pd.p0[2]};
  double th_prev[3], p_prev[3];
  const int steps = static_cast<int>(std::lround(days / h));
  double worst = 0.0;
  for (int n = 1; n <= steps; ++n) {
    rk4_mean_element_step(day, time_prev, th_prev, p_prev, pd.pref, h, time, th, p, m, s->view());
    double th_x[3], p_x[3];
    pd.solution(n * h * 86400.0, th_x, p_x);
    for (int e = 0; e < 3; ++e) {
      worst = std::max(worst, std::fabs(th[e] - th_x[e]));
      worst = std::max(worst, std::fabs(p[e] - p_x[e]));
    }
  }
  EXPECT_NEAR(time, 0.3 + days, 1e-9);
  return worst;
}

TEST(Rk4MeanElementStep, ConvergesToTheClosedFormAsHToTheFourth) {
  Pendulum pd;
  const double e1 = pendulum_error(pd, 0.1, 6.0);
  const double e2 = pendulum_error(pd, 0.05, 6.0);
  const double e3 = pendulum_error(pd, 0.025, 6.0);
  // Over six days theta1 turns about 2.5 times round and p1 swings by
  // about 20 about its mean: the solution is far from linear.
  EXPECT_GT(e1, 1e-5);
  // Observed order of convergence (the largest error over the run is taken
  // at different points for different h, so allow a little spread).
  EXPECT_NEAR(std::log2(e1 / e2), 4.0, 0.3);
  EXPECT_NEAR(std::log2(e2 / e3), 4.0, 0.3);
  EXPECT_LT(e3, 1e-5);
}

TEST(Rk4MeanElementStep, StepsBackwardWithNegativeH) {
  // dtheta1/dt = w1 - B cos(GMST): the rate depends on time only, so the
  // step integrates it by Simpson's rule over [t0 - |h|, t0]; stages taken
  // on the wrong side of t0 would miss the integral by far more.
  const double w1 = 2e-5, B = 1e-4;
  auto s = one_term({0, 0, 0, 1, 0, 0, 0, 0, 0}, {0.0, B, 0, 0}, 'C');
  double m[12] = {w1, 0, 0};
  const double pref[3] = {0, 0, 0};
  const std::int32_t day = 0;
  const double t0 = 50000.6, h = -0.05;
  double time = t0, time_prev = 0;
  double th[3] = {1.0, 2.0, 3.0}, p[3] = {0.1, 0.2, 0.3};
  double th_prev[3], p_prev[3];
  rk4_mean_element_step(day, time_prev, th_prev, p_prev, pref, h, time, th, p, m, s->view());

  EXPECT_EQ(time_prev, t0);
  EXPECT_EQ(time, t0 + h);
  EXPECT_EQ(th_prev[0], 1.0);
  EXPECT_EQ(p_prev[2], 0.3);
  // GMST runs at r 2pi rad per UT day; integral of cos over the step.
  double dt;
  tt_minus_utc_days(t0, dt);
  const double g0 = greenwich_mean_sidereal_time(t0 - dt);
  const double g1 = greenwich_mean_sidereal_time(t0 + h - dt);
  const double omega = 1.002737909350795 * 2 * kPi / 86400.0;  // rad/s
  const double seconds = h * 86400.0;
  const double expected = 1.0 + w1 * seconds - B * (std::sin(g1) - std::sin(g0)) / omega;
  EXPECT_NEAR(th[0], expected, 1e-5);
  EXPECT_GT(std::fabs(expected - (1.0 + w1 * seconds)), 1e-2);  // the term matters
  EXPECT_EQ(th[1], 2.0);
  EXPECT_EQ(p[0], 0.1);
}

TEST(Rk4MeanElementStep, TinyStepsEvaluateNothing) {
  // A NaN coefficient would turn the state into NaN if the rates were
  // evaluated at all.
  auto s = one_term({1, 0, 0, 0, 0, 0, 0, 0, 0}, {std::numeric_limits<double>::quiet_NaN(), 1, 1, 1}, 'S');
  double m[12] = {1e-3, 1e-3, 1e-3};
  const double pref[3] = {0, 0, 0};
  for (double h : {0.0, 5e-13, -5e-13, 2e-12}) {
    SCOPED_TRACE(h);
    double time = 51000.25, time_prev = -1;
    double th[3] = {1, 2, 3}, p[3] = {4, 5, 6};
    double th_prev[3] = {0, 0, 0}, p_prev[3] = {0, 0, 0};
    rk4_mean_element_step(0, time_prev, th_prev, p_prev, pref, h, time, th, p, m, s->view());
    EXPECT_EQ(time_prev, 51000.25);
    for (int e = 0; e < 3; ++e) {
      EXPECT_EQ(th_prev[e], e + 1.0);
      EXPECT_EQ(p_prev[e], e + 4.0);
    }
    if (h == 2e-12) {  // above the threshold: the step is taken
      EXPECT_TRUE(std::isnan(th[0]));
      EXPECT_EQ(time, 51000.25 + 2e-12);
    } else {
      EXPECT_EQ(time, 51000.25);
      for (int e = 0; e < 3; ++e) {
        EXPECT_EQ(th[e], e + 1.0);
        EXPECT_EQ(p[e], e + 4.0);
      }
    }
  }
}

TEST(Rk4MeanElementStep, EmptySeriesOnlyAdvancesTime) {
  PerturbationSeries s;
  double m[12] = {1e-3, 2e-3, 3e-3, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const double pref[3] = {0, 0, 0};
  double time = 100.0, time_prev = 0;
  double th[3] = {1, 2, 3}, p[3] = {4, 5, 6}, th_prev[3], p_prev[3];
  rk4_mean_element_step(51000, time_prev, th_prev, p_prev, pref, 1.0, time, th, p, m, s.view());
  EXPECT_EQ(time, 101.0);
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ(th[e], e + 1.0);
    EXPECT_EQ(p[e], e + 4.0);
  }
}

struct SevenSets {
  double th[21], p[21], th_prev[21], p_prev[21];
  SevenSets() {
    for (int e = 0; e < 21; ++e) {
      th[e] = 0.1 * e - 1.0;
      p[e] = 1.0 + 0.01 * e;
      th_prev[e] = p_prev[e] = -99.0;
    }
  }
};

TEST(EulerStepSevenStates, EachSetTakesItsOwnRatesAtTheStartingTime) {
  // A time-dependent term (GMST) coupled to the satellite angles, so the
  // rates differ between sets and between start and end of the step.
  auto s = one_term({1, -2, 1, 1, 0, 0, 0, 0, 1}, {2e-4, 3e-5, -4e-5, 5e-5}, 'S');
  double m[12] = {1e-3, -2e-4, 5e-5, 1e-5, 0, 0, 0, 2e-5, 0, 0, 0, 3e-5};
  const double pref[3] = {1.0, 1.05, 1.1};
  SevenSets sets;
  const SevenSets start = sets;
  const std::int32_t day = 50000;
  double time = 0.25, time_prev = 0;
  const double h = 0.01;
  euler_step_seven_states(day, time_prev, sets.th_prev, sets.p_prev, pref, h, time, sets.th, sets.p, m, s->view());
  EXPECT_EQ(time_prev, 0.25);
  EXPECT_EQ(time, 0.25 + h);
  for (int k = 0; k < 7; ++k) {
    SCOPED_TRACE(k);
    double dth[3], dp[3];
    mean_element_rates(day, 0.25, start.th + 3 * k, start.p + 3 * k, pref, m, s->view(), dth, dp);
    double dth_end[3], dp_end[3];
    mean_element_rates(day, 0.25 + h, start.th + 3 * k, start.p + 3 * k, pref, m, s->view(), dth_end, dp_end);
    EXPECT_NE(dth[0], dth_end[0]);  // the starting time is what matters
    for (int e = 0; e < 3; ++e) {
      EXPECT_EQ(sets.th_prev[3 * k + e], start.th[3 * k + e]);
      EXPECT_EQ(sets.p_prev[3 * k + e], start.p[3 * k + e]);
      EXPECT_EQ(sets.th[3 * k + e], start.th[3 * k + e] + 86400.0 * h * dth[e]);
      EXPECT_EQ(sets.p[3 * k + e], start.p[3 * k + e] + 86400.0 * h * dp[e]);
    }
  }
}

TEST(EulerStepSevenStates, ZeroStepKeepsTheStates) {
  auto s = one_term({1, 0, 0, 0, 0, 0, 0, 0, 0}, {2e-4, 3e-5, -4e-5, 5e-5}, 'C');
  double m[12] = {1e-3, -2e-4, 5e-5};
  const double pref[3] = {1, 1, 1};
  SevenSets sets;
  const SevenSets start = sets;
  double time = 51234.5, time_prev = 0;
  euler_step_seven_states(0, time_prev, sets.th_prev, sets.p_prev, pref, 0.0, time, sets.th, sets.p, m, s->view());
  EXPECT_EQ(time_prev, 51234.5);
  EXPECT_EQ(time, 51234.5);
  for (int e = 0; e < 21; ++e) {
    EXPECT_EQ(sets.th[e], start.th[e]);
    EXPECT_EQ(sets.p[e], start.p[e]);
    EXPECT_EQ(sets.th_prev[e], start.th[e]);
    EXPECT_EQ(sets.p_prev[e], start.p[e]);
  }
}

}  // namespace
}  // namespace slr

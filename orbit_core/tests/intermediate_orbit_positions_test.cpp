// Positions from the intermediate orbit against the two-body problem and
// against the integrals of the two-fixed-centre problem; constants of
// motion from classical elements.
#include "orbit_core/intermediate_orbit_positions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "orbit_core/tests/intermediate_orbit_fixtures.hpp"

namespace slr {
namespace {

using testing::kC;
using testing::kMu;
using testing::kPi;
using testing::OrbitCase;

// Two-body position from classical elements (angles in radians), with its
// own Newton solution of Kepler's equation.
void kepler_position(double a, double e, double incl, double node, double perigee, double mean_anomaly,
                     double p[3]) {
  double ecc_anomaly = mean_anomaly;
  for (int k = 0; k < 50; ++k) {
    const double step =
        (ecc_anomaly - e * std::sin(ecc_anomaly) - mean_anomaly) / (1.0 - e * std::cos(ecc_anomaly));
    ecc_anomaly -= step;
    if (std::fabs(step) < 1e-15) break;
  }
  const double r = a * (1.0 - e * std::cos(ecc_anomaly));
  const double true_anomaly = 2.0 * std::atan2(std::sqrt(1.0 + e) * std::sin(ecc_anomaly / 2.0),
                                               std::sqrt(1.0 - e) * std::cos(ecc_anomaly / 2.0));
  const double u = perigee + true_anomaly;
  p[0] = r * (std::cos(node) * std::cos(u) - std::sin(node) * std::sin(u) * std::cos(incl));
  p[1] = r * (std::sin(node) * std::cos(u) + std::cos(node) * std::sin(u) * std::cos(incl));
  p[2] = r * std::sin(u) * std::sin(incl);
}

// With c = 0 and sigma = 0 the intermediate orbit is the Kepler ellipse:
// theta1 = mean anomaly, theta2 = argument of perigee + pi/2,
// theta3 = node - pi/2.
TEST(PositionFromIntermediateOrbit, KeplerLimitEqualsTwoBodyPosition) {
  int checked = 0;
  for (double a : {7000.0, 9000.0, 12270.0, 19100.0, 25500.0}) {
    // e = 0 itself is left out: e = sqrt(1 - w) carries an error of about
    // sqrt(2e-16) = 1.5e-8 there, a*1.5e-8 > 1e-6 km.
    for (double e : {1e-4, 0.0007, 0.005, 0.02}) {
      for (double incl_deg : {0.1, 50.0, 90.0, 98.0, 130.0, 179.9}) {
        const double incl = incl_deg * kPi / 180.0;
        const double E = -kMu / a;
        const double G = -kMu * a * (1.0 - e * e);
        const double H = std::sqrt(kMu * a * (1.0 - e * e)) * std::cos(incl);
        const IntermediateOrbitRecord rec = testing::position_record(0.0, 0.0, E, G, H);
        for (int k = 0; k < 24; ++k) {
          const double M = -kPi + 0.37 * k;  // crosses perigee and apogee
          const double perigee = 0.5 + 0.61 * k;
          const double node = -1.0 + 0.29 * k;
          double expected[3];
          kepler_position(a, e, incl, node, perigee, M, expected);
          double p[3];
          position_from_intermediate_orbit(rec, M, perigee + kPi / 2.0, node - kPi / 2.0, p);
          for (int i = 0; i < 3; ++i) {
            ASSERT_NEAR(p[i], expected[i], 1e-6)
                << "a " << a << " e " << e << " i " << incl_deg << " M " << M << " component " << i;
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 5 * 4 * 6 * 24);
}

// The integrals of the two-fixed-centre problem along the intermediate orbit:
// angles advanced linearly with the rates R(42)-R(44), velocities by central
// differences of the positions. v^2 - 2U equals E (E is twice the energy:
// E = -mu/a in the Kepler limit) and x*vy - y*vx equals H, to 1e-7 relative
// over a whole revolution. Every coefficient of the record that moves the
// position by more than about 1e-7 of the radius enters these two checks.
TEST(PositionFromIntermediateOrbit, ConservesEnergyAndPolarAngularMomentum) {
  const std::vector<OrbitCase> cases = {
      {7000.0, 0.01, 50.0, 0.035},      {7000.0, 0.02, 98.0, -0.035},   {7500.0, 0.0, 64.8, 0.035},
      {12270.0, 0.0045, 109.8, -0.035}, {19100.0, 0.001, 64.8, 0.035},  {25500.0, 0.0007, 64.8, -0.035},
      {7000.0, 0.005, 90.0, 0.035},     {7200.0, 0.015, 40.0, 0.0},      {9000.0, 0.0, 130.0, -0.035},
  };
  const double h = 0.5;  // s, step of the five-point central difference
  for (const OrbitCase& oc : cases) {
    SCOPED_TRACE(::testing::Message() << "a " << oc.a_km << " e " << oc.e << " i " << oc.incl_deg << " sigma "
                                      << oc.sigma);
    const double n = std::sqrt(kMu / (oc.a_km * oc.a_km * oc.a_km));
    double E, G, H;
    intermediate_orbit_from_elements(kMu, kC, oc.sigma, n, oc.e, oc.incl_deg, E, G, H);
    const IntermediateOrbitRecord rec = testing::position_record(kC, oc.sigma, E, G, H);
    // Polar orbits have H = 0: measure against the total angular momentum.
    const double h_scale = std::max(std::fabs(H), 0.1 * std::sqrt(-G));

    const double period = 2.0 * kPi / rec.R(42);
    double worst_energy = 0.0;
    double worst_momentum = 0.0;
    for (int k = 0; k <= 100; ++k) {
      const double t = period * k / 100.0;
      double p[5][3];
      for (int m = -2; m <= 2; ++m) {
        const double tm = t + m * h;
        // theta1 starts at perigee, where the anomaly needs no iteration.
        position_from_intermediate_orbit(rec, rec.R(42) * tm, 1.1 + rec.R(43) * tm, 2.0 + rec.R(44) * tm, p[m + 2]);
      }
      double v[3];
      for (int i = 0; i < 3; ++i) v[i] = (p[0][i] - 8.0 * p[1][i] + 8.0 * p[3][i] - p[4][i]) / (12.0 * h);
      const double energy = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - 2.0 * testing::two_centre_potential(kC, oc.sigma, p[2]);
      const double momentum = p[2][0] * v[1] - p[2][1] * v[0];
      worst_energy = std::max(worst_energy, std::fabs(energy / E - 1.0));
      worst_momentum = std::max(worst_momentum, std::fabs(momentum - H) / h_scale);
    }
    EXPECT_LT(worst_energy, 1e-7);
    EXPECT_LT(worst_momentum, 1e-7);
  }
}

// The latitude argument is iterated together with the anomaly: at perigee
// the anomaly needs no iteration, and the position must still be the limit
// of its neighbours (an exit on the anomaly alone put it about a kilometre
// off).
TEST(PositionFromIntermediateOrbit, ContinuousThroughPerigeeAndApogee) {
  double E, G, H;
  intermediate_orbit_from_elements(kMu, kC, 0.035, std::sqrt(kMu / (7000.0 * 7000.0 * 7000.0)), 0.01, 64.8, E, G, H);
  const IntermediateOrbitRecord rec = testing::position_record(kC, 0.035, E, G, H);
  for (double theta1 : {0.0, kPi, -kPi, 2.0 * kPi}) {
    double at[3], before[3], after[3];
    const double d = 1e-7;  // rad: the satellite moves about 7e-4 km
    position_from_intermediate_orbit(rec, theta1, 0.7, 1.3, at);
    position_from_intermediate_orbit(rec, theta1 - d, 0.7, 1.3, before);
    position_from_intermediate_orbit(rec, theta1 + d, 0.7, 1.3, after);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(at[i], 0.5 * (before[i] + after[i]), 1e-6) << theta1 << " " << i;
  }
}

// c = 0: closed forms E = -(n mu)^(2/3), G = -mu a0 (1 - e^2),
// H = sqrt(mu a0 (1 - e^2)) cos i, negative above 90 degrees.
TEST(IntermediateOrbitFromElements, KeplerLimitClosedForms) {
  for (double a : {7000.0, 12270.0, 25500.0}) {
    for (double e : {0.0, 0.01}) {
      for (double incl_deg : {30.0, 90.0, 109.8, 150.0}) {
        const double n = std::sqrt(kMu / (a * a * a));
        double E, G, H;
        intermediate_orbit_from_elements(kMu, 0.0, 0.0, n, e, incl_deg, E, G, H);
        const double a0 = -kMu / E;
        EXPECT_NEAR(a0 / a, 1.0, 1e-14);
        EXPECT_NEAR(G / (-kMu * a0 * (1.0 - e * e)), 1.0, 1e-14);
        const double l = std::sqrt(kMu * a0 * (1.0 - e * e));
        EXPECT_NEAR(H / l, std::cos(incl_deg * kPi / 180.0), 1e-14);
        if (incl_deg > 90.0) {
          EXPECT_LT(H, 0.0);
        }
      }
    }
  }
}

// The constants from the elements, put through the independent iteration of
// solve_intermediate_orbit, give back the eccentricity and mean motion, and
// the sign of cos i, for c = 210 km and either sign of sigma (a polar and a
// circular orbit included).
TEST(IntermediateOrbitFromElements, RoundTripThroughSolve) {
  const std::vector<OrbitCase> cases = {
      {7000.0, 0.01, 50.0, 0.035},  {7000.0, 0.02, 98.0, -0.035},  {12270.0, 0.0045, 109.8, 0.035},
      {25500.0, 0.0007, 64.8, -0.035}, {7500.0, 0.003, 90.0, -0.035}, {9000.0, 0.0, 45.0, 0.035},
  };
  for (const OrbitCase& oc : cases) {
    SCOPED_TRACE(oc.a_km);
    const double n = std::sqrt(kMu / (oc.a_km * oc.a_km * oc.a_km));
    double E, G, H;
    intermediate_orbit_from_elements(kMu, kC, oc.sigma, n, oc.e, oc.incl_deg, E, G, H);
    ASSERT_TRUE(std::isfinite(H));
    const IntermediateOrbitRecord rec = testing::position_record(kC, oc.sigma, E, G, H);
    EXPECT_NEAR(rec.R(9), oc.e, 1e-9);
    EXPECT_NEAR(rec.R(41) / n, 1.0, 1e-13);
    const double ci = std::cos(oc.incl_deg * kPi / 180.0);
    if (std::fabs(ci) > 1e-9) {
      EXPECT_EQ(H < 0.0, ci < 0.0);
      EXPECT_EQ(rec.R(11) < 0.0, ci < 0.0);
    } else {
      EXPECT_NEAR(H, 0.0, 1e-6 * std::sqrt(-G));
    }
  }
}

}  // namespace
}  // namespace slr

// Set-up of the intermediate orbit: actions, angle rates and the set-up
// filling of the record.
#include "orbit_core/intermediate_orbit_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/tests/intermediate_orbit_fixtures.hpp"

namespace slr {
namespace {

using testing::kC;
using testing::kMu;
using testing::OrbitCase;

struct SetUpFilling {
  IntermediateOrbitRecord rec;
  double p[3];
};

SetUpFilling set_up(double c, double sigma, double E, double G, double H) {
  SetUpFilling s;
  s.rec.R(1) = kMu;
  s.rec.R(3) = c;
  s.rec.R(4) = sigma;
  init_intermediate_orbit(s.rec, E, G, H, s.p[0], s.p[1], s.p[2]);
  return s;
}

void elements_to_constants(const OrbitCase& oc, double& E, double& G, double& H) {
  const double n = std::sqrt(kMu / (oc.a_km * oc.a_km * oc.a_km));
  intermediate_orbit_from_elements(kMu, kC, oc.sigma, n, oc.e, oc.incl_deg, E, G, H);
}

const std::vector<OrbitCase>& orbit_cases() {
  static const std::vector<OrbitCase> cases = {
      {7000.0, 0.01, 50.0, 0.035},     {7000.0, 0.02, 98.0, -0.035},     {7500.0, 0.005, 64.8, 0.0},
      {12270.0, 0.0045, 109.8, 0.035}, {19100.0, 0.01, 64.8, -0.035},    {25500.0, 0.0071, 64.8, 0.035},
      {7200.0, 0.012, 140.0, -0.035},  {8000.0, 0.006, 90.0, 0.035},
  };
  return cases;
}

// The two fillings are independent expansions of the same orbit: the rates
// R(24)-R(26) of the set-up filling agree with the rates R(42)-R(44) of the
// position filling to 1e-8 of the mean motion.
TEST(InitIntermediateOrbit, RatesAgreeWithThePositionFilling) {
  for (const OrbitCase& oc : orbit_cases()) {
    SCOPED_TRACE(::testing::Message() << "a " << oc.a_km << " i " << oc.incl_deg << " sigma " << oc.sigma);
    double E, G, H;
    elements_to_constants(oc, E, G, H);
    const IntermediateOrbitRecord pos = testing::position_record(kC, oc.sigma, E, G, H);
    const SetUpFilling s = set_up(kC, oc.sigma, E, G, H);
    const double n = pos.R(42);
    EXPECT_NEAR(s.rec.R(24), pos.R(42), 1e-8 * n);
    EXPECT_NEAR(s.rec.R(25), pos.R(43), 1e-8 * n);
    EXPECT_NEAR(s.rec.R(26), pos.R(44), 1e-8 * n);
    EXPECT_NE(s.rec.R(25), 0.0);
  }
}

// The Fourier series of the set-up filling and the closed-form coefficients
// of the position filling expand the same periodic terms: W2(1..2), W1(1..2),
// Z1, Z2, Z4 and Z3 are the coefficients of sin 2phi, sin 4phi, sin 2v,
// sin 4v in phi, of the lambda terms, and of the phi and v terms of the
// anomaly. They agree to the order of the terms the expansions drop (about
// c^2/a^2 = 1e-3 relative for the first-order terms, more for the tiny
// high-order ones); the limits are a few times the largest difference over
// the table of orbits, and a wrong term moves an entry by its own size.
TEST(InitIntermediateOrbit, SeriesAgreeWithThePositionCoefficients) {
  struct Pair {
    int setup;
    int position;
    double sign;
    double rel_tol;
  };
  const Pair pairs[] = {
      {14, 16, 1, 1e-5},  {16, 17, 1, 2e-8},  {17, 18, 1, 2e-8},  {20, 31, 1, 1e-11}, {21, 19, 1, 3e-8},
      {22, 46, 1, 5e-3},  {23, 40, 1, 2e-2},  {28, 45, 1, 1e-4},  {29, 28, 1, 5e-3},  {30, 35, 1, 1e-5},
      {31, 21, 1, 5e-3},  {32, 32, 1, 3e-5},  {41, 47, -1, 2e-5}, {42, 48, 1, 5e-3},  {46, 49, 1, 2e-5},
      {47, 50, 1, 4e-5},  {51, 29, 1, 1.5e-2}, {52, 30, -1, 5e-2}, {61, 22, 1, 5e-3}, {62, 23, 1, 5e-3},
      {63, 24, 1, 2e-2},  {64, 25, 1, 5e-2},  {71, 36, 1, 1.5e-3}, {72, 37, -1, 1e-5}, {73, 38, -1, 1.5e-3},
      {74, 39, 1, 4e-2},  {81, 33, 1, 8e-2},  {82, 34, 1, 5e-2},
  };
  for (const OrbitCase& oc : orbit_cases()) {
    SCOPED_TRACE(::testing::Message() << "a " << oc.a_km << " i " << oc.incl_deg << " sigma " << oc.sigma);
    double E, G, H;
    elements_to_constants(oc, E, G, H);
    const IntermediateOrbitRecord pos = testing::position_record(kC, oc.sigma, E, G, H);
    const SetUpFilling s = set_up(kC, oc.sigma, E, G, H);
    for (const Pair& pr : pairs) {
      const double expected = pr.sign * pos.R(pr.position);
      EXPECT_NEAR(s.rec.R(pr.setup), expected, pr.rel_tol * std::fabs(expected))
          << "set-up R(" << pr.setup << ") against position R(" << pr.position << ")";
    }
  }
}

// The actions are canonical conjugates of the angles, with Hamiltonian E/2
// (the orbital energy): dE/2 = sum_m rate_m * dp_m. Hence
// sum_m rate_m * dp_m/dE = 1/2 and sum_m rate_m * dp_m/dG = sum_m rate_m *
// dp_m/dH = 0. Derivatives by central differences of init_intermediate_orbit.
TEST(InitIntermediateOrbit, ActionsAreConjugateToTheRates) {
  for (const OrbitCase& oc : orbit_cases()) {
    SCOPED_TRACE(::testing::Message() << "a " << oc.a_km << " i " << oc.incl_deg << " sigma " << oc.sigma);
    double x[3];
    elements_to_constants(oc, x[0], x[1], x[2]);
    const SetUpFilling base = set_up(kC, oc.sigma, x[0], x[1], x[2]);
    const double rates[3] = {base.rec.R(24), base.rec.R(25), base.rec.R(26)};
    // Scale of each constant (H of a polar orbit is 0: use the total
    // angular momentum there).
    const double scale[3] = {std::fabs(x[0]), std::fabs(x[1]), std::max(std::fabs(x[2]), 0.1 * std::sqrt(-x[1]))};
    for (int k = 0; k < 3; ++k) {
      const double step = 1e-6 * scale[k];
      double plus[3] = {x[0], x[1], x[2]};
      double minus[3] = {x[0], x[1], x[2]};
      plus[k] += step;
      minus[k] -= step;
      const SetUpFilling sp = set_up(kC, oc.sigma, plus[0], plus[1], plus[2]);
      const SetUpFilling sm = set_up(kC, oc.sigma, minus[0], minus[1], minus[2]);
      double dot = 0.0;
      for (int m = 0; m < 3; ++m) dot += rates[m] * (sp.p[m] - sm.p[m]) / (2.0 * step);
      if (k == 0) {
        EXPECT_NEAR(dot, 0.5, 1e-8);
      } else {
        // Relative to the change of E/2 of a like relative step.
        EXPECT_NEAR(dot * scale[k] / scale[0], 0.0, 1e-8) << "constant " << k + 1;
      }
    }
  }
}

// As c -> 0 the actions become the Delaunay actions L = sqrt(mu a),
// G = L sqrt(1 - e^2), H and the rates the Kepler mean motion (error of
// order c^2).
TEST(InitIntermediateOrbit, DelaunayLimitForSmallC) {
  for (double incl_deg : {50.0, 110.0}) {
    const double a = 12270.0;
    const double e = 0.0045;
    const double c = 0.01;  // km
    const double ci = std::cos(incl_deg * testing::kPi / 180.0);
    const double E = -kMu / a;
    const double G = -kMu * a * (1.0 - e * e);
    const double H = std::sqrt(kMu * a * (1.0 - e * e)) * ci;
    const SetUpFilling s = set_up(c, 0.0, E, G, H);
    const double L = std::sqrt(kMu * a);
    const double n = std::sqrt(kMu / (a * a * a));
    EXPECT_NEAR(s.p[0] / L, 1.0, 1e-11);
    EXPECT_NEAR(s.p[1] / (L * std::sqrt(1.0 - e * e)), 1.0, 1e-11);
    EXPECT_EQ(s.p[2], H);
    EXPECT_NEAR(s.rec.R(24) / n, 1.0, 1e-12);
    EXPECT_NEAR(s.rec.R(25) / n, 0.0, 1e-11);
    EXPECT_NEAR(s.rec.R(26) / n, 0.0, 1e-11);
    EXPECT_NEAR(s.rec.R(8) / a, 1.0, 1e-12);
    EXPECT_NEAR(s.rec.R(9), e, 1e-9);
    EXPECT_NEAR(s.rec.R(27) / n, 1.0, 1e-14);
  }
}

// Entries 5-7 hold the inputs, action3 is H, R(2) and R(40) keep what the
// caller put there; everything else of 5..90 is written.
TEST(InitIntermediateOrbit, FillsTheSetUpEntriesOnly) {
  double E, G, H;
  elements_to_constants(orbit_cases()[0], E, G, H);
  IntermediateOrbitRecord rec;
  for (int k = 1; k <= 90; ++k) rec.R(k) = 1000.0 + k;
  rec.R(1) = kMu;
  rec.R(3) = kC;
  rec.R(4) = 0.035;
  double p1, p2, p3;
  init_intermediate_orbit(rec, E, G, H, p1, p2, p3);
  EXPECT_EQ(rec.R(5), E);
  EXPECT_EQ(rec.R(6), G);
  EXPECT_EQ(rec.R(7), H);
  EXPECT_EQ(p3, H);
  EXPECT_EQ(rec.R(2), 1002.0);
  EXPECT_EQ(rec.R(40), 1040.0);
  for (int k = 8; k <= 90; ++k) {
    if (k == 40) continue;
    EXPECT_NE(rec.R(k), 1000.0 + k) << "R(" << k << ")";
    EXPECT_TRUE(std::isfinite(rec.R(k))) << "R(" << k << ")";
  }
}

// No state survives a call: the same inputs give the same bits after a call
// with other inputs.
TEST(InitIntermediateOrbit, RepeatedCallsGiveIdenticalResults) {
  double E1, G1, H1, E2, G2, H2;
  elements_to_constants(orbit_cases()[0], E1, G1, H1);
  elements_to_constants(orbit_cases()[3], E2, G2, H2);
  const SetUpFilling first = set_up(kC, 0.035, E1, G1, H1);
  const SetUpFilling other = set_up(kC, -0.035, E2, G2, H2);
  const SetUpFilling again = set_up(kC, 0.035, E1, G1, H1);
  for (int k = 1; k <= 90; ++k) EXPECT_EQ(again.rec.R(k), first.rec.R(k)) << "R(" << k << ")";
  for (int m = 0; m < 3; ++m) EXPECT_EQ(again.p[m], first.p[m]);
  EXPECT_NE(other.rec.R(24), first.rec.R(24));
}

// H < 0 changes the sign of R(11), R(15), R(36), R(37) and leaves the orbit
// parameters and moduli as they are.
TEST(InitIntermediateOrbit, NegativeHFlipsTheSecondModulusTerms) {
  double E, G, H;
  elements_to_constants(orbit_cases()[0], E, G, H);
  const SetUpFilling pro = set_up(kC, 0.035, E, G, H);
  const SetUpFilling retro = set_up(kC, 0.035, E, G, -H);
  for (int k : {11, 15, 36, 37}) {
    EXPECT_EQ(retro.rec.R(k), -pro.rec.R(k)) << "R(" << k << ")";
    EXPECT_NE(pro.rec.R(k), 0.0) << "R(" << k << ")";
  }
  for (int k : {8, 9, 10, 12, 13, 14, 16, 17, 18, 19, 20, 21, 27, 28, 35}) {
    EXPECT_EQ(retro.rec.R(k), pro.rec.R(k)) << "R(" << k << ")";
  }
  EXPECT_EQ(retro.p[2], -H);
}

// Circular (e = 0) and polar (i = 90 deg) orbits lie inside the domain, but
// rounding makes e^2 or cos^2 i slightly negative in about a quarter of the
// cases of this grid; every constant, record entry, position and action must
// still be finite.
TEST(InitIntermediateOrbit, CircularAndPolarOrbitsGiveFiniteNumbers) {
  int cases = 0;
  for (double a = 7000.0; a <= 25500.0; a += 137.3) {
    for (double sigma : {0.035, -0.035}) {
      for (const OrbitCase& oc : {OrbitCase{a, 0.0, 60.0, sigma}, OrbitCase{a, 0.01, 90.0, sigma}}) {
        SCOPED_TRACE(::testing::Message() << "a " << a << " e " << oc.e << " i " << oc.incl_deg << " sigma " << sigma);
        double E, G, H;
        elements_to_constants(oc, E, G, H);
        ASSERT_TRUE(std::isfinite(H));
        const IntermediateOrbitRecord pos = testing::position_record(kC, sigma, E, G, H);
        for (int k = 8; k <= 50; ++k) ASSERT_TRUE(std::isfinite(pos.R(k))) << "R(" << k << ")";
        double x[3];
        position_from_intermediate_orbit(pos, 0.4, 1.2, -0.3, x);
        for (double xi : x) ASSERT_TRUE(std::isfinite(xi));
        const SetUpFilling s = set_up(kC, sigma, E, G, H);
        for (int k = 5; k <= 90; ++k) {
          if (k == 40) continue;
          ASSERT_TRUE(std::isfinite(s.rec.R(k))) << "R(" << k << ")";
        }
        for (double p : s.p) ASSERT_TRUE(std::isfinite(p));
        ++cases;
      }
    }
  }
  EXPECT_EQ(cases, 135 * 4);
}

}  // namespace
}  // namespace slr

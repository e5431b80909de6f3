// Middle elements of the reference orbit and the console plot of the
// range residuals.
#include "improvement/middle_elements.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/captured_console.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/intermediate_orbit_setup.hpp"

namespace slr {
namespace {

using testing::CapturedConsole;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kQuarterTurn = 1.570796326794896;
constexpr double kMu = 398600.4418;  // km^3/s^2
constexpr double kDegreesPerRadian = 360.0 / kTwoPi;
constexpr double kEarthRadius = 6378.137;  // km
constexpr double kJ2 = 1.0826267e-3;

// An orbit given by classical elements and the records the program would
// pass for it.
struct Case {
  double a = 12270.0, e = 0.0045, incl_deg = 109.84;
  double c = 1e-3;  // km: the Kepler limit unless set otherwise
  double n() const { return std::sqrt(kMu / (a * a * a)); }

  ParameterVector vector{};
  IntermediateOrbitRecord setup;
  double E = 0, G = 0, H = 0;
  double sums[4] = {0.0, 0.0, 0.0, 0.0};

  void prepare() {
    vector[0] = kMu;
    vector[1] = 2.5;  // carried constant
    vector[2] = c;
    vector[3] = 0.0;
    for (int k = 5; k <= 50; ++k) vector[static_cast<std::size_t>(k - 1)] = -1.0;  // stale values
    setup.R(1) = kMu;
    setup.R(3) = c;
    setup.R(4) = 0.0;
    intermediate_orbit_from_elements(kMu, c, 0.0, n(), e, incl_deg, E, G, H);
  }
  MiddleElements run(double theta1, double theta2, double theta3, double Ct = 0.0, double dt = 0.0) {
    MiddleElements out;
    middle_elements(dt, E, G, H, theta1, theta2, theta3, Ct, vector, setup, sums, kDegreesPerRadian, kTwoPi,
                    kQuarterTurn, out);
    return out;
  }
};

TEST(MiddleElements, KeplerLimitGivesTheClassicalElements) {
  Case k;
  k.e = 0.1;
  k.prepare();
  const MiddleElements m = k.run(1.0, 2.5, 0.3);

  EXPECT_NEAR(m.eccentricity, 0.1, 1e-10);
  EXPECT_NEAR(m.inclination, 109.84, 1e-8);
  const double n_rev_per_day = k.n() * 86400.0 / kTwoPi;
  EXPECT_NEAR(m.unperturbed_mean_motion, n_rev_per_day, 1e-12 * n_rev_per_day);
  EXPECT_EQ(m.mean_motion, m.unperturbed_mean_motion);  // no constant terms
  EXPECT_NEAR(m.mean_anomaly, 1.0 / kTwoPi, 1e-15);
  EXPECT_NEAR(m.perigee, (2.5 - kQuarterTurn) * kDegreesPerRadian, 1e-12);
  EXPECT_NEAR(m.node, (0.3 + kQuarterTurn) * kDegreesPerRadian, 1e-12);
  EXPECT_NEAR(m.perigee_rate, 0.0, 1e-9);
  EXPECT_NEAR(m.node_rate, 0.0, 1e-9);

  // The actions are Delaunay's L, G, H.
  const double L = std::sqrt(kMu * k.a);
  const double Gd = L * std::sqrt(1.0 - 0.01);
  EXPECT_NEAR(m.actions[0], L, 1e-9 * L);
  EXPECT_NEAR(m.actions[1], Gd, 1e-9 * L);
  EXPECT_NEAR(m.actions[2], Gd * std::cos(109.84 / kDegreesPerRadian), 1e-9 * L);
  EXPECT_EQ(m.actions[2], k.H);
}

TEST(MiddleElements, PositionFillingOfTheParameterVectorGivesKeplersRadius) {
  Case k;
  k.e = 0.1;
  k.prepare();
  k.run(1.0, 2.5, 0.3);

  // Entries 1-4 stay, 5-7 are E, G, H, and the rest is a working position
  // filling: the radius at mean anomaly M is a(1 - e cos u), u - e sin u = M.
  EXPECT_EQ(k.vector[0], kMu);
  EXPECT_EQ(k.vector[1], 2.5);
  EXPECT_EQ(k.vector[2], 1e-3);
  EXPECT_EQ(k.vector[4], k.E);
  EXPECT_EQ(k.vector[5], k.G);
  EXPECT_EQ(k.vector[6], k.H);
  IntermediateOrbitRecord rec;
  for (int i = 1; i <= 50; ++i) rec.R(i) = k.vector[static_cast<std::size_t>(i - 1)];
  for (double M : {0.0, 1.0, 2.5, 4.0}) {
    double u = M;
    for (int it = 0; it < 50; ++it) u = M + 0.1 * std::sin(u);
    double pos[3];
    position_from_intermediate_orbit(rec, M, 2.5, 0.3, pos);
    const double r = std::sqrt(pos[0] * pos[0] + pos[1] * pos[1] + pos[2] * pos[2]);
    EXPECT_NEAR(r, k.a * (1.0 - 0.1 * std::cos(u)), 1e-6) << M;
  }
}

TEST(MiddleElements, RatesOfPerigeeAndNodeAgreeWithTheSecularJ2Rates) {
  // With c = R sqrt(J2) the intermediate orbit carries the secular J2
  // motion: dw/dt = 3/4 n J2 (R/p)^2 (5 cos^2 i - 1), dO/dt = -3/2 n J2
  // (R/p)^2 cos i, to first order in J2.
  struct Orbit {
    double a, e, incl;
  } orbits[] = {{12270.0, 0.0045, 109.84}, {7000.0, 0.01, 50.0}, {7200.0, 0.001, 98.0}};
  for (const Orbit& o : orbits) {
    SCOPED_TRACE(o.incl);
    Case k;
    k.a = o.a;
    k.e = o.e;
    k.incl_deg = o.incl;
    k.c = kEarthRadius * std::sqrt(kJ2);
    k.prepare();
    const MiddleElements m = k.run(0.5, 0.5, 0.5);
    const double p = o.a * (1.0 - o.e * o.e);
    const double f = k.n() * kJ2 * (kEarthRadius / p) * (kEarthRadius / p) * kDegreesPerRadian * 86400.0;
    const double ci = std::cos(o.incl / kDegreesPerRadian);
    const double perigee_rate = 0.75 * f * (5.0 * ci * ci - 1.0);
    const double node_rate = -1.5 * f * ci;
    EXPECT_NEAR(m.perigee_rate, perigee_rate, 5e-3 * std::fabs(perigee_rate));
    EXPECT_NEAR(m.node_rate, node_rate, 5e-3 * std::fabs(node_rate));
    EXPECT_NEAR(m.eccentricity, o.e, 1e-9);
    EXPECT_NEAR(m.inclination, o.incl, 1e-7);
  }
}

TEST(MiddleElements, ConstantTermsComeOffTheRatesAndCtGoesIntoTheMeanAnomaly) {
  Case k;
  k.prepare();
  const MiddleElements plain = k.run(1.0, 2.5, 0.3);
  k.sums[0] = 9.0;  // not used
  k.sums[1] = 1e-9;
  k.sums[2] = -2e-10;
  k.sums[3] = 3e-10;
  const double Ct = 1e-6, dt = 100.0;  // rev/day^2, days: a 0.01-revolution drift
  const MiddleElements m = k.run(1.0, 2.5, 0.3, Ct, dt);
  const double D = kDegreesPerRadian;
  EXPECT_NEAR(m.unperturbed_mean_motion - m.mean_motion, 1e-9 * D * 86400.0 / 360.0, 1e-15);
  EXPECT_EQ(m.unperturbed_mean_motion, plain.unperturbed_mean_motion);
  EXPECT_NEAR(plain.perigee_rate - m.perigee_rate, -2e-10 * D * 86400.0, 1e-12);
  EXPECT_NEAR(plain.node_rate - m.node_rate, 3e-10 * D * 86400.0, 1e-12);
  EXPECT_NEAR(m.mean_anomaly - plain.mean_anomaly, 0.01, 1e-12);
}

TEST(MiddleElements, AnglesKeepTheSignOfTheirRemainder) {
  Case k;
  k.prepare();
  // theta2 below the quarter turn: a negative argument of perigee.
  MiddleElements m = k.run(1.0, 1.0, 0.3);
  EXPECT_NEAR(m.lambda[1], 1.0 - kQuarterTurn, 1e-15);
  EXPECT_LT(m.perigee, 0.0);
  // Angles beyond a turn are reduced, negative ones stay negative.
  m = k.run(kTwoPi + 1.0, -7.0, 3.0 * kTwoPi);
  EXPECT_NEAR(m.lambda[0], 1.0, 1e-14);
  EXPECT_NEAR(m.lambda[1], std::fmod(-7.0 - kQuarterTurn, kTwoPi), 1e-14);
  EXPECT_LT(m.lambda[1], 0.0);
  EXPECT_NEAR(m.lambda[2], std::fmod(3.0 * kTwoPi + kQuarterTurn, kTwoPi), 1e-14);
  EXPECT_NEAR(m.mean_anomaly, 1.0 / kTwoPi, 1e-14);
}

// ---------------------------------------------------------------------------
// Residual plot

struct Plot {
  std::int16_t count = 0;
  ResidualPlotBuffer buffer{};
  CapturedConsole out;
  void add(double v) { plot_residuals_console(count, v, buffer, out.console()); }
};

// The screen text of a drawing whose rows (row 22 first) are given.
std::string drawn(const std::vector<std::string>& rows_top_down, const std::string& labels_top_mid_bottom_joined) {
  std::string text(74, ' ');  // "+" and 74 blanks on a fresh screen
  for (int k = 1; k <= 22; ++k) {
    text += "\n";
    if (k == 1) text += labels_top_mid_bottom_joined.substr(0, 6) + " !";
    else if (k == 11) text += labels_top_mid_bottom_joined.substr(6, 6) + " !";
    else if (k == 22) text += labels_top_mid_bottom_joined.substr(12, 6) + " !";
    else text += "       !";
    text += rows_top_down[static_cast<std::size_t>(k - 1)];
  }
  text += "\n\n\n";  // the two records of (1X,/), the last line ended
  return text;
}

TEST(PlotResidualsConsole, HandMadeBatchIsDrawnByteForByte) {
  // A = 30, s = 1: level = trunc(v + 0.9) + 31, row = level div 3 + 1,
  // mark "_-^"[level mod 3]; line k shows row 23 - k.
  std::vector<double> values(70, 0.0);
  values[0] = 30.0;   // level 61: row 21 "-" (line 2)
  values[1] = -30.0;  // trunc(-29.1) = -29, level 2: row 1 "^" (line 22)
  values[3] = 1.0;    // level 32: row 11 "^" (line 12)
  values[4] = 2.0;    // level 33: row 12 "_" (on the axis, line 11)
  values[5] = 3.0;    // level 34: row 12 "-" (line 11)
  values[6] = -1.0;   // trunc(-0.1) = 0, level 31: row 11 "-" like zero
  values[7] = -2.0;   // trunc(-1.1) = -1, level 30: row 11 "_"
  values[8] = 15.0;   // level 46: row 16 "-" (line 7)
  values[9] = -15.0;  // trunc(-14.1) = -14, level 17: row 6 "^" (line 17)

  std::vector<std::string> lines(22, std::string(70, ' '));
  std::string& line11 = lines[10];
  line11 = std::string(70, '_');
  std::string& line12 = lines[11];
  line12 = std::string(70, '-');  // every zero sits just below the axis
  lines[1][0] = '-';
  line12[0] = ' ';
  lines[21][1] = '^';
  line12[1] = ' ';
  line12[3] = '^';
  line11[4] = '_';
  line12[4] = ' ';
  line11[5] = '-';
  line12[5] = ' ';
  line12[7] = '_';
  lines[6][8] = '-';
  line12[8] = ' ';
  lines[16][9] = '^';
  line12[9] = ' ';

  Plot p;
  for (double v : values) p.add(v);
  EXPECT_EQ(p.count, 70);
  p.add(5.0);  // the 71st value draws the batch and starts the next
  EXPECT_EQ(p.out.text(), drawn(lines, " 30.00  0.00-30.00"));
  EXPECT_EQ(p.count, 1);
  EXPECT_EQ(p.buffer[0], 5.0);
  for (int j = 1; j < 70; ++j) EXPECT_EQ(p.buffer[static_cast<std::size_t>(j)], 0.0);
}

TEST(PlotResidualsConsole, SeventiethCallOnlyStoresAndLineOneStaysEmpty) {
  Plot p;
  for (int j = 0; j < 70; ++j) p.add(j % 2 ? 1.25 : -0.5);
  EXPECT_EQ(p.out.text(), "");
  p.add(0.0);
  const std::string text = p.out.text();
  // Labels A = 1.25, 0.00 and -1.25; line 1 has no point.
  EXPECT_NE(text.find("\n  1.25 !" + std::string(70, ' ') + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  0.00 !"), std::string::npos);
  EXPECT_NE(text.find("\n -1.25 !"), std::string::npos);
}

TEST(PlotResidualsConsole, BatchOfZerosIsDrawnOnTheZeroLevel) {
  Plot p;
  for (int j = 0; j < 71; ++j) p.add(0.0);
  std::vector<std::string> lines(22, std::string(70, ' '));
  lines[10] = std::string(70, '_');
  lines[11] = std::string(70, '-');
  EXPECT_EQ(p.out.text(), drawn(lines, "  0.00  0.00  0.00"));
}

TEST(PlotResidualsConsole, CountOutsideTheBufferIsRefused) {
  Plot p;
  p.count = 71;
  EXPECT_THROW(p.add(1.0), std::invalid_argument);
  p.count = -1;
  EXPECT_THROW(p.add(1.0), std::invalid_argument);
}

}  // namespace
}  // namespace slr

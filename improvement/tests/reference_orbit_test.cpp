// Reference orbit of the orbit improvement: equation constants, the long
// integration, the nominal orbit as Chebyshev spans, the varied orbits and
// the scratch file of the partials.
#include "improvement/reference_orbit.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing/captured_console.hpp"
#include "orbit_core/integration_steps.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/intermediate_orbit_setup.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/sequential_record_file.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::CapturedConsole;
using testing::count_of;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kMu = 398600.4418;  // km^3/s^2
constexpr double kDegreesPerRadian = 360.0 / kTwoPi;

const std::string kProgress = "please wait, numeric Integration for T=";

// Difference of two angles brought into (-pi, pi].
double angle_difference(double a, double b) { return std::remainder(a - b, kTwoPi); }

std::unique_ptr<PerturbationSeries> empty_series() { return std::make_unique<PerturbationSeries>(); }

void add_term(PerturbationSeries& s, const std::array<int, 9>& k, const std::array<double, 4>& c, char kind) {
  ++s.n;
  const int i = s.n;
  for (int j = 1; j <= 9; ++j) {
    s.MULT(i, j) = static_cast<std::int16_t>(k[j - 1]);
    s.NMAX(j) = std::max<std::int16_t>(s.NMAX(j), static_cast<std::int16_t>(std::abs(k[j - 1])));
  }
  for (int m = 1; m <= 4; ++m) s.COEF(i, m) = c[m - 1];
  s.KIND(i) = kind;
}

// One term with every multiplier and coefficient zero: the rates are those
// of the rate matrix alone, so the angles grow linearly and the actions stay.
std::unique_ptr<PerturbationSeries> one_zero_term() {
  auto s = empty_series();
  add_term(*s, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0.0, 0.0, 0.0, 0.0}, 'C');
  return s;
}

// A small series of slow terms: the perigee, the node with the Moon's
// elongation D (about 30 days) and twice the perigee with 2F (about 14
// days): smooth over a 5-day span.
std::unique_ptr<PerturbationSeries> slow_series() {
  auto s = empty_series();
  add_term(*s, {0, 1, 0, 0, 0, 0, 0, 0, 0}, {2e-6, 1e-11, 0.0, 0.0}, 'C');
  add_term(*s, {0, 0, 1, 0, 0, 0, 0, 0, 1}, {1e-6, 0.0, 2e-11, 0.0}, 'S');
  add_term(*s, {0, 2, 0, 0, 0, 0, 0, 2, 0}, {3e-7, 0.0, 0.0, 5e-12}, 'S');
  return s;
}

// Terms in the perigee and the node alone (periods of years): the long
// integration's 6-day steps resolve them to rounding.
std::unique_ptr<PerturbationSeries> secular_series() {
  auto s = empty_series();
  add_term(*s, {0, 1, 0, 0, 0, 0, 0, 0, 0}, {2e-6, 1e-11, 0.0, 0.0}, 'C');
  add_term(*s, {0, 0, 1, 0, 0, 0, 0, 0, 0}, {1e-6, 0.0, 2e-11, 0.0}, 'S');
  add_term(*s, {0, 1, -1, 0, 0, 0, 0, 0, 0}, {5e-7, 0.0, 0.0, 3e-12}, 'C');
  return s;
}

// A LAGEOS-like rate matrix (rad/s, column by column) and reference actions.
struct Motion {
  double M[12] = {4.645e-4, -4.32e-8, 6.91e-8,     // rates at dp = 0
                  -2.0e-8,  1.0e-9,   -1.5e-9,     // d rates / d p1
                  1.0e-9,   -3.0e-9,  2.0e-9,      // d rates / d p2
                  -1.5e-9,  2.0e-9,   -4.0e-9};    // d rates / d p3
  double p_ref[3] = {69934.45, 69933.74, -23735.14};
};

// Angle rates of the rate matrix at the actions p.
void linear_rates(const Motion& mo, const double p[3], double w[3]) {
  for (int i = 0; i < 3; ++i) {
    w[i] = mo.M[i];
    for (int j = 0; j < 3; ++j) w[i] += mo.M[3 * (j + 1) + i] * (p[j] - mo.p_ref[j]);
  }
}

// ---------------------------------------------------------------------------
// Equation constants and reference state

// The Kepler limit (c -> 0, sigma = 0): the actions of the intermediate
// orbit are Delaunay's L = sqrt(mu a), G = L sqrt(1 - e^2), H = G cos i.
struct KeplerOrbit {
  double a = 12270.0, e = 0.1, incl_deg = 109.84;
  double n() const { return std::sqrt(kMu / (a * a * a)); }
  double L() const { return std::sqrt(kMu * a); }
  double G() const { return L() * std::sqrt(1.0 - e * e); }
  double H() const { return G() * std::cos(incl_deg / kDegreesPerRadian); }
  void constants(double c, double& E, double& Gc, double& Hc) const {
    intermediate_orbit_from_elements(kMu, c, 0.0, n(), e, incl_deg, E, Gc, Hc);
  }
};

TEST(SetupEquationConstants, MapsRatesAndReferenceActionsFromTheVectorAndTable) {
  KeplerOrbit orbit;
  ParameterVector X{};
  ElementTable Y{};
  X[0] = kMu;
  X[1] = 1.5;   // carried constant
  X[2] = 1e-3;  // c, km: the Kepler limit
  X[3] = 0.0;   // sigma
  orbit.constants(X[2], X[4], X[5], X[6]);
  X[39] = 0.5;  // X(40): q = 2
  X[41] = 2.0;  // X(42)
  X[42] = -3.0;
  X[43] = 4.0;
  X[44] = 3.0;  // X(45)
  X[45] = 0.5;  // X(46)
  const auto Ys = [&Y](int k, int j, double v) { Y[static_cast<std::size_t>((j - 1) * 30 + k - 1)] = v; };
  for (int j = 1; j <= 3; ++j) {
    Ys(1, j, 0.25 * j);
    Ys(2, j, 7.0 * j);
    Ys(22, j, 10.0 * j);
    Ys(23, j, 100.0 * j);
    Ys(24, j, 1000.0 * j);
    Ys(28, j, 1.0 * j);
  }

  double x1, x2, x3, x4, p_ref[3];
  IntermediateOrbitRecord record;
  AffineMap3x4 E{}, M{};
  setup_equation_constants(x1, x2, x3, x4, X, Y, record, p_ref, E, M);

  EXPECT_EQ(x1, kMu);
  EXPECT_EQ(x2, 1.5);
  EXPECT_EQ(x3, 1e-3);
  EXPECT_EQ(x4, 0.0);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(record.R(k), X[static_cast<std::size_t>(k - 1)]);
  EXPECT_NEAR(p_ref[0], orbit.L(), 1e-9 * orbit.L());
  EXPECT_NEAR(p_ref[1], orbit.G(), 1e-9 * orbit.L());
  EXPECT_NEAR(p_ref[2], orbit.H(), 1e-9 * orbit.L());

  // By hand: E columns (X5..7), (2 Y(1,j), -Y(2,j), delta_j3).
  const double expected_E[12] = {X[4], X[5], X[6], 0.5, -7.0, 0.0, 1.0, -14.0, 0.0, 1.5, -21.0, 1.0};
  // M(1,j+1) = (j*2 + 10j)*2 = 24j; M(2,j+1) = 24j*3 + 100j*2 = 272j;
  // M(3,j+1) = 1000j*2 + 24j*0.5 = 2012j.
  const double expected_M[12] = {2.0, -3.0, 4.0, 24.0, 272.0, 2012.0, 48.0, 544.0, 4024.0, 72.0, 816.0, 6036.0};
  for (int i = 0; i < 12; ++i) {
    EXPECT_DOUBLE_EQ(E[static_cast<std::size_t>(i)], expected_E[i]) << i;
    EXPECT_DOUBLE_EQ(M[static_cast<std::size_t>(i)], expected_M[i]) << i;
  }
}

TEST(BuildReferenceSeries, StateAtTheEpochFromTheVectorInUse) {
  KeplerOrbit orbit;
  orbit.a = 7000.0;
  orbit.e = 0.02;
  orbit.incl_deg = 50.0;
  ParameterVector Z{};
  Z[0] = kMu;
  Z[2] = 1e-3;
  orbit.constants(Z[2], Z[4], Z[5], Z[6]);
  IntermediateOrbitRecord record;
  for (int k = 1; k <= 4; ++k) record.R(k) = Z[static_cast<std::size_t>(k - 1)];

  double time = 0.0, angles[3], actions[3];
  const double quarter = kTwoPi * 0.25;
  build_reference_series(50123.5, Z, record, 0.1, 0.2, 0.3, time, angles, actions, quarter);
  EXPECT_EQ(time, 50123.5);
  EXPECT_EQ(angles[0], 0.3);
  EXPECT_EQ(angles[1], 0.1 + quarter);
  EXPECT_EQ(angles[2], 0.2 - quarter);
  EXPECT_NEAR(actions[0], orbit.L(), 1e-9 * orbit.L());
  EXPECT_NEAR(actions[1], orbit.G(), 1e-9 * orbit.L());
  EXPECT_NEAR(actions[2], orbit.H(), 1e-9 * orbit.L());
}

TEST(UnpackElements, ElementsPassAndAnglesAreReducedIntoOneTurn) {
  struct Case {
    double in, out;
  } cases[] = {{-0.5, kTwoPi - 0.5}, {7.0 * kPi, kPi}, {3.0 * kTwoPi + 0.25, 0.25}, {0.0, 0.0}, {1.0, 1.0}};
  for (const Case& c : cases) {
    const double v[6] = {4.6e-4, 0.01, 109.8, c.in, c.in, c.in};
    double e1, e2, e3, a1, a2, a3;
    unpack_elements(v, e1, e2, e3, a1, a2, a3);
    EXPECT_EQ(e1, 4.6e-4);
    EXPECT_EQ(e2, 0.01);
    EXPECT_EQ(e3, 109.8);
    for (double a : {a1, a2, a3}) {
      EXPECT_NEAR(a, c.out, 1e-12) << c.in;
      EXPECT_GE(a, 0.0);
      EXPECT_LT(a, kTwoPi);
    }
  }
}

TEST(FitPolynomialPseudoInverse, CubicThroughFourEquallySpacedValues) {
  const double h = 1.5;
  WorkMatrix A, B;
  fit_polynomial_pseudo_inverse(h, A, B);
  const double coef[4] = {1.0, 2.0, -1.0, 0.5};
  double values[4];
  for (int i = 0; i < 4; ++i) {
    const double t = i * h;
    values[i] = coef[0] + coef[1] * t + coef[2] * t * t + coef[3] * t * t * t;
    EXPECT_DOUBLE_EQ(A(i + 1, 3), t * t);
  }
  for (int r = 1; r <= 4; ++r) {
    double fitted = 0.0;
    for (int k = 1; k <= 4; ++k) fitted += B(r, k) * values[k - 1];
    EXPECT_NEAR(fitted, coef[r - 1], 1e-11) << r;
  }
}

// ---------------------------------------------------------------------------
// Long integration

struct LongRun {
  std::string screen;
  double T0;
  double angles[3];
  double actions[3];
};

LongRun run_long(const PerturbationSeries& series, double T0, double target, const double angles[3],
                 const double actions[3], const Motion& mo = Motion{}) {
  CapturedConsole out;
  LongRun r;
  r.T0 = T0;
  for (int m = 0; m < 3; ++m) {
    r.angles[m] = angles[m];
    r.actions[m] = actions[m];
  }
  integrate_interval(r.T0, r.angles, r.actions, mo.p_ref, target, 6.0, 6.0, mo.M, series.view(), kTwoPi,
                     out.console());
  r.screen = out.text();
  return r;
}

TEST(IntegrateInterval, StepPatternAndLinearGrowthUnderTheRateMatrix) {
  const auto series = one_zero_term();
  const Motion mo;
  const double T0 = 50000.25;
  const double angles[3] = {1.0, 2.0, 3.0};
  const double actions[3] = {mo.p_ref[0] + 0.3, mo.p_ref[1] - 0.2, mo.p_ref[2] + 0.1};
  double w[3];
  linear_rates(mo, actions, w);

  struct Case {
    double distance;
    std::vector<double> progress_times;  // time before each step
  } cases[] = {
      {5.0, {T0}},                        // one step of exactly 5 days
      {13.0, {T0, T0 + 6, T0 + 12}},      // 6, 6, 1
      {-7.0, {T0, T0 - 6, T0 - 12}},      // -6, -6, +5
      {6.0, {T0}},                        // the comparison step itself: one step
      {-12.0, {T0, T0 - 6, T0 - 12}},     // -6, -6 and a step of 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    const LongRun r = run_long(*series, T0, T0 + c.distance, angles, actions);
    EXPECT_EQ(r.T0, T0 + c.distance);
    EXPECT_EQ(count_of(r.screen, kProgress), static_cast<int>(c.progress_times.size())) << r.screen;
    for (double t : c.progress_times) EXPECT_EQ(count_of(r.screen, kProgress + fmt_f(t, 10, 2) + fmt_x(19)), 1) << t;
    for (int m = 0; m < 3; ++m) {
      EXPECT_EQ(r.actions[m], actions[m]);
      EXPECT_GE(r.angles[m], 0.0);
      EXPECT_LT(r.angles[m], kTwoPi);
      EXPECT_NEAR(angle_difference(r.angles[m], angles[m] + w[m] * 86400.0 * c.distance), 0.0, 1e-9);
    }
    // The last progress line is blanked and an empty line follows.
    EXPECT_NE(r.screen.find(fmt_x(69) + "\n\n"), std::string::npos);
  }
}

TEST(IntegrateInterval, ShortDistanceTakesNoStepButReducesTheAngles) {
  const auto series = one_zero_term();
  const double angles[3] = {-1.0, 7.0, 2.0};
  const double actions[3] = {69934.45, 69933.74, -23735.14};
  const LongRun r = run_long(*series, 50000.25, 50000.25 + 9e-7, angles, actions);
  EXPECT_EQ(r.T0, 50000.25);
  EXPECT_EQ(count_of(r.screen, kProgress), 0);
  EXPECT_NEAR(r.angles[0], kTwoPi - 1.0, 1e-15);
  EXPECT_NEAR(r.angles[1], 7.0 - kTwoPi, 1e-15);
  EXPECT_EQ(r.angles[2], 2.0);
  for (int m = 0; m < 3; ++m) EXPECT_EQ(r.actions[m], actions[m]);
}

TEST(IntegrateInterval, ForwardAndBackAgainReturnsToTheStartUnderAFullSeries) {
  const auto series = secular_series();
  const Motion mo;
  const double angles[3] = {1.0, 2.0, 3.0};
  const double actions[3] = {mo.p_ref[0] + 0.3, mo.p_ref[1] - 0.2, mo.p_ref[2] + 0.1};
  const LongRun there = run_long(*series, 49990.0, 50003.0, angles, actions);
  const LongRun back = run_long(*series, there.T0, 49990.0, there.angles, there.actions);
  EXPECT_EQ(back.T0, 49990.0);
  for (int m = 0; m < 3; ++m) {
    EXPECT_NEAR(angle_difference(back.angles[m], angles[m]), 0.0, 1e-9);
    EXPECT_NEAR(back.actions[m], actions[m], 1e-8);
  }
  // The series does move the actions on the way.
  EXPECT_GT(std::fabs(there.actions[1] - actions[1]), 1e-3);
}

TEST(IntegrateInterval, TenThousandDaysAreIntegratedOneThousandthMoreStops) {
  const auto series = one_zero_term();
  const double angles[3] = {1.0, 2.0, 3.0};
  const double actions[3] = {69934.45, 69933.74, -23735.14};
  const LongRun r = run_long(*series, 40000.0, 50000.0, angles, actions);
  EXPECT_EQ(r.T0, 50000.0);
  for (double distance : {10000.001, -10000.001}) {
    try {
      run_long(*series, 40000.0, 40000.0 + distance, angles, actions);
      ADD_FAILURE() << "no stop for " << distance;
    } catch (const ProgramStop& stop) {
      EXPECT_EQ(stop.message(), "too long Interval for Korvane");
    }
  }
}

TEST(IntegrateInterval, StepsThatWouldNeverEndAndNonFiniteEpochsAreRefused) {
  const auto series = one_zero_term();
  const Motion mo;
  double T0 = 50000.0, angles[3] = {1.0, 2.0, 3.0}, actions[3] = {69934.45, 69933.74, -23735.14};
  CapturedConsole out;
  // A comparison step shorter than the integration step would step past a
  // target 5.5 days ahead and then away from it for ever.
  EXPECT_THROW(integrate_interval(T0, angles, actions, mo.p_ref, 50005.5, 1.0, 6.0, mo.M, series->view(), kTwoPi,
                                  out.console()),
               std::invalid_argument);
  EXPECT_THROW(integrate_interval(T0, angles, actions, mo.p_ref, 50005.5, 6.0, 0.0, mo.M, series->view(), kTwoPi,
                                  out.console()),
               std::invalid_argument);
  EXPECT_THROW(integrate_interval(T0, angles, actions, mo.p_ref, std::nan(""), 6.0, 6.0, mo.M, series->view(),
                                  kTwoPi, out.console()),
               ProgramStop);
  EXPECT_EQ(T0, 50000.0);
}

// ---------------------------------------------------------------------------
// Nominal orbit as Chebyshev spans

TEST(PrepareChebyshevNodes, NodesAndPolynomialValues) {
  ChebyshevNodeTable nodes;
  prepare_chebyshev_nodes(13, nodes);
  EXPECT_EQ(nodes.n, 13);
  EXPECT_EQ(nodes.m, 14);
  EXPECT_DOUBLE_EQ(nodes.f, 1.0 / 13.0);
  EXPECT_NEAR(nodes.x[0], -1.0, 1e-15);
  EXPECT_NEAR(nodes.x[13], 1.0, 1e-15);
  for (int i = 1; i <= 14; ++i) {
    // x_i = cos(phi_i), and T_k(cos phi) = cos((k - 1) phi).
    const double phi = (14 - i) * kPi / 13.0;
    if (i > 1) {
      EXPECT_GT(nodes.x[i - 1], nodes.x[i - 2]);
    }
    for (int k = 1; k <= 13; ++k) EXPECT_NEAR(nodes.T[i - 1][k - 1], std::cos((k - 1) * phi), 1e-13) << i << " " << k;
  }
  EXPECT_THROW(prepare_chebyshev_nodes(14, nodes), std::invalid_argument);
  EXPECT_THROW(prepare_chebyshev_nodes(0, nodes), std::invalid_argument);
}

struct Nominal {
  std::int32_t day = 50000;
  double time_prev = 0.0, time = 0.0;
  double angles[3] = {1.0, 2.0, 3.0};
  double actions[3] = {69934.45 + 0.3, 69933.74 - 0.2, -23735.14 + 0.1};
  ChebyshevSpan span;
  std::int16_t flag = 0;
  ChebyshevNodeTable nodes;
  Motion mo;
  Nominal() { prepare_chebyshev_nodes(13, nodes); }
  std::string to(const PerturbationSeries& series, double T) {
    CapturedConsole out;
    integrate_to_epoch(day, T, time_prev, time, angles, actions, span, mo.p_ref, 5.0, mo.M, series.view(), nodes,
                       flag, out.console());
    return out.text();
  }
  void evaluate(double t, double (&a)[3], double (&b)[3]) const {
    evaluate_chebyshev_pair3(nodes.n, span.Ta, span.Tb, span.CA, span.CB, t, a, b);
  }
};

TEST(IntegrateToEpoch, SpansReproduceLinearGrowthEverywhere) {
  const auto series = one_zero_term();
  Nominal nom;
  const double a0[3] = {nom.angles[0], nom.angles[1], nom.angles[2]};
  const double p0[3] = {nom.actions[0], nom.actions[1], nom.actions[2]};
  double w[3];
  linear_rates(nom.mo, p0, w);

  // The interval start: an empty span at fraction 0.
  const std::string first = nom.to(*series, 1.3);
  EXPECT_EQ(nom.span.Ta, 0.0);
  EXPECT_EQ(nom.span.Tb, 5.0);
  EXPECT_NEAR(nom.time, 5.0, 1e-14);
  EXPECT_EQ(nom.flag, 1);
  EXPECT_EQ(first.rfind(kProgress + fmt_f(0.0, 10, 2), 0), 0u) << first;
  EXPECT_EQ(count_of(first, kProgress), 1 + 14);

  for (double t : {0.0, 0.7, 1.3, 2.5, 4.999, 5.0}) {
    double a[3], b[3];
    nom.evaluate(t, a, b);
    for (int m = 0; m < 3; ++m) {
      EXPECT_NEAR(a[m], a0[m] + w[m] * 86400.0 * t, 1e-10) << t;
      EXPECT_NEAR(b[m], p0[m], 1e-9) << t;
    }
  }

  // T exactly at Tb: nothing to do, nothing on the screen.
  EXPECT_EQ(nom.to(*series, 5.0), "");
  EXPECT_EQ(nom.span.Ta, 0.0);
  // Just above: the next span, no opening line any more.
  const std::string next = nom.to(*series, 5.0 + 1e-9);
  EXPECT_EQ(count_of(next, kProgress), 14);
  EXPECT_NEAR(nom.span.Ta, 5.0, 1e-14);
  EXPECT_NEAR(nom.span.Tb, 10.0, 1e-14);
  // Far ahead: spans are built one after the other up to the target.
  nom.to(*series, 17.2);
  EXPECT_NEAR(nom.span.Ta, 15.0, 1e-13);
  double a[3], b[3];
  nom.evaluate(17.2, a, b);
  for (int m = 0; m < 3; ++m) EXPECT_NEAR(a[m], a0[m] + w[m] * 86400.0 * 17.2, 1e-9);
}

TEST(IntegrateToEpoch, SpanReproducesTheIntegratedOrbitAtTheNodesAndBetween) {
  const auto series = slow_series();
  Nominal nom;
  Nominal ref;  // the same start, integrated here step by step
  nom.to(*series, 2.0);
  ASSERT_EQ(nom.span.Ta, 0.0);

  double tp = 0.0, ap[3], pp[3];
  for (int i = 1; i <= 14; ++i) {
    const double ti = 2.5 * nom.nodes.x[i - 1] + 2.5;
    const double h = ti - ref.time;
    rk4_mean_element_step(ref.day, tp, ap, pp, ref.mo.p_ref, h, ref.time, ref.angles, ref.actions, ref.mo.M,
                          series->view());
    double a[3], b[3];
    nom.evaluate(ti, a, b);
    for (int m = 0; m < 3; ++m) {
      EXPECT_NEAR(a[m], ref.angles[m], 1e-11) << "node " << i;
      EXPECT_NEAR(b[m], ref.actions[m], 1e-9) << "node " << i;
    }
  }

  // Between the nodes against an integration of 0.05-day steps: what is
  // left is the error of the Runge-Kutta steps from node to node (up to
  // 0.6 day), well below the change that the series makes (the actions
  // move by tenths).
  Nominal fine;
  double t_next = 0.0;
  for (double t : {0.37, 1.91, 3.33, 4.6}) {
    while (t_next + 0.05 <= t) {
      rk4_mean_element_step(fine.day, tp, ap, pp, fine.mo.p_ref, 0.05, fine.time, fine.angles, fine.actions,
                            fine.mo.M, series->view());
      t_next += 0.05;
    }
    double ang[3] = {fine.angles[0], fine.angles[1], fine.angles[2]};
    double act[3] = {fine.actions[0], fine.actions[1], fine.actions[2]};
    double tt = fine.time;
    rk4_mean_element_step(fine.day, tp, ap, pp, fine.mo.p_ref, t - tt, tt, ang, act, fine.mo.M, series->view());
    double a[3], b[3];
    nom.evaluate(t, a, b);
    for (int m = 0; m < 3; ++m) {
      EXPECT_NEAR(a[m], ang[m], 2e-9) << t;
      EXPECT_NEAR(b[m], act[m], 1e-6) << t;
    }
  }
  EXPECT_GT(std::fabs(fine.actions[1] - Nominal().actions[1]), 0.1);
}

TEST(IntegrateToEpoch, PointAtTheIntervalStartGetsABuiltSpan) {
  // At the interval start the span is empty (Ta = Tb = 0). A point exactly
  // there must not be taken as covered: the empty span would give 0/0 in
  // the Chebyshev argument.
  const auto series = one_zero_term();
  Nominal nom;
  nom.to(*series, 0.0);
  EXPECT_EQ(nom.span.Ta, 0.0);
  EXPECT_EQ(nom.span.Tb, 5.0);
  double a[3], b[3];
  nom.evaluate(0.0, a, b);
  for (int m = 0; m < 3; ++m) {
    EXPECT_NEAR(a[m], Nominal().angles[m], 1e-12);
    EXPECT_NEAR(b[m], Nominal().actions[m], 1e-9);
  }
}

TEST(IntegrateToEpoch, RefusesTargetsItCouldNeverReach) {
  const auto series = one_zero_term();
  Nominal nom;
  EXPECT_THROW(nom.to(*series, std::nan("")), ProgramStop);
  EXPECT_THROW(nom.to(*series, 1.0 / 0.0), ProgramStop);
  try {
    nom.to(*series, 10000.5);
    ADD_FAILURE() << "no stop";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.message(), "too long Interval for Korvane");
  }
  CapturedConsole out;
  EXPECT_THROW(integrate_to_epoch(nom.day, 1.0, nom.time_prev, nom.time, nom.angles, nom.actions, nom.span,
                                  nom.mo.p_ref, 0.0, nom.mo.M, series->view(), nom.nodes, nom.flag, out.console()),
               std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Varied orbits

// The near-Kepler orbit of the varied-orbit tests, its record and the
// varied sets started from the reference state.
struct Varied {
  KeplerOrbit orbit;
  double c = 1e-3;
  IntermediateOrbitRecord record;
  AffineMap3x4 E{};
  double p_ref[3];
  double angles[3] = {1.0, 2.0, 3.0};
  double increments[6] = {1e-11, 1e-5, 0.002, 1e-5, 1e-5, 1e-5};
  double elements[6], work[6];
  VariationalSet set;
  Motion mo;

  Varied() {
    record.R(1) = kMu;
    record.R(3) = c;
    record.R(4) = 0.0;
    orbit.constants(c, E[0], E[1], E[2]);
    init_intermediate_orbit(record, E[0], E[1], E[2], p_ref[0], p_ref[1], p_ref[2]);
    for (int m = 0; m < 3; ++m) mo.p_ref[m] = p_ref[m];
    // Columns 2-4: dE/dp etc. do not enter (the state sits on p_ref).
    for (int i = 3; i < 12; ++i) E[static_cast<std::size_t>(i)] = 1.0e-3 * i;
  }
  void start(double start_time) {
    start_varied_orbits(kMu, c, 0.0, record, angles, p_ref, p_ref, E, increments, elements, work, set, start_time,
                        kDegreesPerRadian);
  }
  // Rounding of the actions (1e-12 of L) seen in a difference divided by
  // increment k.
  double action_noise(int k) const { return 1e-12 * orbit.L() / increments[k - 1]; }
  // Rounding of angles of a few hundred radians, likewise.
  double angle_noise(int k) const { return 1e-13 * 300.0 / increments[k - 1]; }
  // Difference quotients (X(element k + increment k) - X) / increment k of
  // Delaunay's actions L = mu^(2/3) n^(-1/3), G = L sqrt(1 - e^2),
  // H = G cos i (per unit of the element as incremented: rad/s, 1, degree).
  static void delaunay(double n, double e, double incl_deg, double x[3]) {
    x[0] = std::cbrt(kMu * kMu / n);
    x[1] = x[0] * std::sqrt(1.0 - e * e);
    x[2] = x[1] * std::cos(incl_deg / kDegreesPerRadian);
  }
  void action_partials(int k, double d[3]) const {
    double el[3] = {orbit.n(), orbit.e, orbit.incl_deg};
    double x0[3], x1[3];
    delaunay(el[0], el[1], el[2], x0);
    if (k <= 3) el[k - 1] += increments[k - 1];
    delaunay(el[0], el[1], el[2], x1);
    for (int m = 0; m < 3; ++m) d[m] = (x1[m] - x0[m]) / increments[k - 1];
  }
};

TEST(StartVariedOrbits, ElementsAndVariedActionsMatchDelaunaysPartials) {
  Varied v;
  // Whatever an earlier interval left in the set is replaced.
  for (double& x : v.set.set_angles_prev) x = 99.0;
  for (double& x : v.set.base_actions_prev) x = -5.0;
  v.start(0.25);

  EXPECT_NEAR(v.elements[0], v.orbit.n(), 1e-12 * v.orbit.n());
  EXPECT_NEAR(v.elements[1], v.orbit.e, 1e-10);
  EXPECT_NEAR(v.elements[2], v.orbit.incl_deg, 1e-8);
  for (int m = 0; m < 3; ++m) EXPECT_EQ(v.elements[3 + m], v.angles[m]);
  EXPECT_EQ(v.set.time, 0.25);
  EXPECT_EQ(v.set.time_prev, 0.25);

  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    double d[3];
    v.action_partials(k, d);
    for (int m = 0; m < 3; ++m) {
      const double dp = (v.set.set_actions[3 * (k - 1) + m] - v.p_ref[m]) / v.increments[k - 1];
      EXPECT_NEAR(dp, d[m], 1e-7 * std::fabs(d[m]) + v.action_noise(k)) << m;
      const double expected_angle = v.angles[m] + (k == 4 + m ? v.increments[k - 1] : 0.0);
      EXPECT_NEAR(v.set.set_angles[3 * (k - 1) + m], expected_angle, 1e-14);
    }
  }
  // The nominal set, base and scale-varied orbits hold the given state, and
  // every previous slot equals its current value.
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(v.set.set_angles[18 + m], v.angles[m]);
    EXPECT_EQ(v.set.set_actions[18 + m], v.p_ref[m]);
    EXPECT_EQ(v.set.base_angles[m], v.angles[m]);
    EXPECT_EQ(v.set.scaled_actions[m], v.p_ref[m]);
  }
  for (int i = 0; i < 21; ++i) {
    EXPECT_EQ(v.set.set_angles_prev[i], v.set.set_angles[i]);
    EXPECT_EQ(v.set.set_actions_prev[i], v.set.set_actions[i]);
  }
  for (int m = 0; m < 3; ++m) EXPECT_EQ(v.set.base_actions_prev[m], v.p_ref[m]);
  // The work vector holds the last varied element set.
  EXPECT_EQ(v.work[5], v.elements[5] + v.increments[5]);
  EXPECT_EQ(v.work[0], v.elements[0]);
}

void advance(Varied& v, const PerturbationSeries& series, double T, std::int16_t variational, std::int16_t active,
             double c, const char* marks, VariationalOutputs& out) {
  integrate_variational_set(50000, T, v.set, v.p_ref, v.mo.M, 5.0, 0.2, out, series.view(), variational, active,
                            1.13, c, marks);
}

TEST(IntegrateVariationalSet, DifferencesOverIncrementsFollowTheClosedFormPartials) {
  // Under the rate matrix alone theta_k(t) = theta_k(0) + w(p_k) 86400 (t - t0),
  // so d theta/d element = d theta0/d element + M(:,2:4) dp/d element 86400 (t - t0).
  const auto series = one_zero_term();
  const std::vector<char> marks(kSeriesCapacity, 'Q');
  Varied v;
  v.start(0.25);
  VariationalOutputs out;
  const double T = 7.55;
  advance(v, *series, T, 1, 1, 0.0, marks.data(), out);
  EXPECT_EQ(v.set.time, 10.25);
  EXPECT_EQ(v.set.time_prev, 5.25);

  const double seconds = 86400.0 * (T - 0.25);
  double w7[3];
  linear_rates(v.mo, v.p_ref, w7);
  for (int m = 0; m < 3; ++m) {
    EXPECT_NEAR(out.set_angles[18 + m], v.angles[m] + w7[m] * seconds, 1e-10);
    EXPECT_NEAR(out.base_angles[m], out.set_angles[18 + m], 1e-12);
    EXPECT_EQ(out.scaled_angles[m], out.base_angles[m]);
  }
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    double dp[3];
    v.action_partials(k, dp);
    for (int m = 0; m < 3; ++m) {
      double expected = k == 4 + m ? 1.0 : 0.0;
      for (int j = 0; j < 3; ++j) expected += v.mo.M[3 * (j + 1) + m] * dp[j] * seconds;
      const double got = (out.set_angles[3 * (k - 1) + m] - out.set_angles[18 + m]) / v.increments[k - 1];
      EXPECT_NEAR(got, expected, 1e-7 * std::fabs(expected) + v.angle_noise(k)) << m;
      const double got_action = (out.set_actions[3 * (k - 1) + m] - out.set_actions[18 + m]) / v.increments[k - 1];
      EXPECT_NEAR(got_action, dp[m], 1e-7 * std::fabs(dp[m]) + v.action_noise(k)) << m;
    }
  }
}

TEST(IntegrateVariationalSet, EulerSetsUseTheVariationalTermsAndTheOrbitsTheActiveTerms) {
  // Term 1 zero, term 2 a strong perigee term: with one variational term
  // the seven sets move under the rate matrix alone, the base orbit feels
  // both terms.
  auto series = one_zero_term();
  add_term(*series, {0, 1, 0, 0, 0, 0, 0, 0, 0}, {5e-4, 0.0, 0.0, 0.0}, 'C');
  const std::vector<char> marks(kSeriesCapacity, 'Q');
  Varied v;
  v.start(0.0);
  VariationalOutputs out;
  advance(v, *series, 3.0, 1, 2, 0.0, marks.data(), out);
  double w7[3];
  linear_rates(v.mo, v.p_ref, w7);
  for (int m = 0; m < 3; ++m) {
    EXPECT_NEAR(out.set_angles[18 + m], v.angles[m] + w7[m] * 86400.0 * 3.0, 1e-10);
    EXPECT_EQ(out.set_actions[18 + m], v.p_ref[m]);
  }
  EXPECT_GT(std::fabs(out.base_actions[1] - v.p_ref[1]), 1.0);
}

TEST(IntegrateVariationalSet, ScaleVariedOrbitScalesTheRadiationTermsWithoutChangingTheSeries) {
  auto series = slow_series();
  std::vector<char> marks(kSeriesCapacity, 'Q');
  marks[0] = 'P';  // the perigee term stands for a radiation-pressure term
  marks[2] = 'P';
  const std::vector<double> coef_before(series->coef.begin(), series->coef.end());
  const double c = 0.1, p0 = 1.13;

  Varied v;
  v.start(0.0);
  VariationalOutputs out;
  advance(v, *series, 12.0, 4, 4, c, marks.data(), out);
  EXPECT_EQ(std::memcmp(coef_before.data(), series->coef.data(), coef_before.size() * sizeof(double)), 0);

  // The same steps of the base state under a series whose 'P' terms are
  // multiplied by 1 + c/p0.
  auto scaled = slow_series();
  for (int i : {1, 3})
    for (int k = 1; k <= 4; ++k) scaled->COEF(i, k) *= 1.0 + c / p0;
  double time = 0.0, tp, ap[3], pp[3];
  double ang[3] = {v.angles[0], v.angles[1], v.angles[2]};
  double act[3] = {v.p_ref[0], v.p_ref[1], v.p_ref[2]};
  double prev_ang[3], prev_act[3];
  for (int step = 0; step < 3; ++step) {
    for (int m = 0; m < 3; ++m) {
      prev_ang[m] = ang[m];
      prev_act[m] = act[m];
    }
    rk4_mean_element_step(50000, tp, ap, pp, v.p_ref, 5.0, time, ang, act, v.mo.M, scaled->view());
  }
  const double frac = (12.0 - 10.0) * 0.2;
  for (int m = 0; m < 3; ++m) {
    EXPECT_DOUBLE_EQ(out.scaled_angles[m], prev_ang[m] + (ang[m] - prev_ang[m]) * frac);
    EXPECT_DOUBLE_EQ(out.scaled_actions[m], prev_act[m] + (act[m] - prev_act[m]) * frac);
  }
  EXPECT_GT(std::fabs(out.scaled_actions[1] - out.base_actions[1]), 1e-3);

  // Scale increment 0: the two orbits are one.
  Varied w;
  w.start(0.0);
  advance(w, *series, 12.0, 4, 4, 0.0, marks.data(), out);
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(out.scaled_angles[m], out.base_angles[m]);
    EXPECT_EQ(out.scaled_actions[m], out.base_actions[m]);
  }
  EXPECT_EQ(std::memcmp(coef_before.data(), series->coef.data(), coef_before.size() * sizeof(double)), 0);

  // Without a scale increment a nominal scale of 0 does no harm (no 0/0
  // factor on the radiation-pressure terms) ...
  Varied y;
  y.start(0.0);
  integrate_variational_set(50000, 12.0, y.set, y.p_ref, y.mo.M, 5.0, 0.2, out, series->view(), 4, 1, 0.0, 0.0,
                            marks.data());
  for (int m = 0; m < 3; ++m) {
    EXPECT_TRUE(std::isfinite(out.scaled_actions[m]));
    EXPECT_EQ(out.scaled_actions[m], out.base_actions[m]);
  }
  // ... but a scale increment with a nominal scale of 0 cannot be formed.
  Varied z;
  z.start(0.0);
  EXPECT_THROW(integrate_variational_set(50000, 1.0, z.set, z.p_ref, z.mo.M, 5.0, 0.2, out, series->view(), 4, 4,
                                         0.0, c, marks.data()),
               ProgramStop);
}

TEST(IntegrateVariationalSet, EpochsOnAndBetweenTheNodes) {
  const auto series = slow_series();
  const std::vector<char> marks(kSeriesCapacity, 'Q');
  Varied v;
  v.start(0.5);
  VariationalOutputs out;

  // At the start itself: no step, the start state.
  advance(v, *series, 0.5, 4, 4, 0.0, marks.data(), out);
  EXPECT_EQ(v.set.time, 0.5);
  for (int i = 0; i < 21; ++i) {
    EXPECT_EQ(out.set_angles[i], v.set.set_angles[i]);
    EXPECT_EQ(out.set_actions[i], v.set.set_actions[i]);
  }
  for (int m = 0; m < 3; ++m) EXPECT_EQ(out.base_actions[m], v.p_ref[m]);

  // Exactly one step ahead: one step, frac = 1, the new node.
  advance(v, *series, 5.5, 4, 4, 0.0, marks.data(), out);
  EXPECT_EQ(v.set.time, 5.5);
  for (int i = 0; i < 21; ++i) {
    EXPECT_DOUBLE_EQ(out.set_angles[i], v.set.set_angles[i]);
    EXPECT_DOUBLE_EQ(out.set_actions[i], v.set.set_actions[i]);
  }
  for (int m = 0; m < 3; ++m) EXPECT_DOUBLE_EQ(out.base_angles[m], v.set.base_angles[m]);

  // An earlier epoch takes no step and is read between the last two nodes.
  advance(v, *series, 3.0, 4, 4, 0.0, marks.data(), out);
  EXPECT_EQ(v.set.time, 5.5);
  for (int i = 0; i < 21; ++i) {
    const double expected = v.set.set_angles_prev[i] + (v.set.set_angles[i] - v.set.set_angles_prev[i]) * 0.5;
    EXPECT_DOUBLE_EQ(out.set_angles[i], expected);
  }
  // A step that is not positive would never end the loop.
  EXPECT_THROW(integrate_variational_set(50000, 9.0, v.set, v.p_ref, v.mo.M, 0.0, 0.2, out, series->view(), 4, 4,
                                         1.13, 0.0, marks.data()),
               std::invalid_argument);
  EXPECT_THROW(advance(v, *series, std::nan(""), 4, 4, 0.0, marks.data(), out), ProgramStop);
}

// ---------------------------------------------------------------------------
// Extension test and DIF.TMP

TEST(OrbitsNeedExtension, OutsideEitherSpan) {
  ChebyshevSpan span;
  VariationalSet set;
  set.time_prev = 0.0;
  set.time = 5.0;
  EXPECT_TRUE(orbits_need_extension(0.0, span, set));  // an empty span covers nothing
  span.Ta = 0.0;
  span.Tb = 5.0;
  struct Case {
    double t, prev, time;
    bool needed;
  } cases[] = {{0.0, 0.0, 5.0, false}, {5.0, 0.0, 5.0, false}, {2.0, 0.0, 5.0, false}, {5.01, 0.0, 5.01, true},
               {3.0, 0.0, 2.0, true},  {-0.1, -1.0, 5.0, true}, {1.0, 1.5, 6.5, true}};
  for (const Case& c : cases) {
    set.time_prev = c.prev;
    set.time = c.time;
    EXPECT_EQ(orbits_need_extension(c.t, span, set), c.needed) << c.t << " " << c.prev << " " << c.time;
  }
}

struct PartialsTable {
  static constexpr int kPoints = 1579;
  std::vector<double> v = std::vector<double>(static_cast<std::size_t>(kPoints) * 10, 0.0);
  double& at(int i, int j) { return v[static_cast<std::size_t>((j - 1) * kPoints + (i - 1))]; }
};

TEST(IntegrateWithPartialsSaved, PartialsComeBackBitForBitAndTheFileGoes) {
  slr::testing::TempDirectory dir;
  PartialsTable table;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 10; ++j) table.at(i, j) = (i * 10 + j) * (j % 2 ? -1.0 : 1.0) / 3.0 + 1e-300 * j;
  table.at(4, 1) = 42.0;  // beyond the points collected: not saved
  const std::vector<double> before = table.v;

  CapturedConsole out;
  std::int16_t saves = 0;
  int records_seen = 0;
  integrate_with_partials_saved(
      saves, table.v.data(), PartialsTable::kPoints, 3,
      [&] {
        // While the series is reloaded the file holds one record per point.
        SequentialRecordFile f;
        ASSERT_TRUE(f.open_existing("DIF.TMP"));
        while (f.read_at_least(80)) {
          EXPECT_EQ(f.record_size(), 80u);
          ++records_seen;
        }
        std::fill(table.v.begin(), table.v.end(), -7.0);  // the table is overwritten meanwhile
      },
      out.console());
  EXPECT_EQ(records_seen, 3);
  EXPECT_EQ(saves, 1);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 10; ++j)
      EXPECT_EQ(table.at(i, j), before[static_cast<std::size_t>((j - 1) * PartialsTable::kPoints + (i - 1))]);
  EXPECT_EQ(table.at(4, 1), -7.0);
  EXPECT_FALSE(file_exists_nocase("DIF.TMP"));

  integrate_with_partials_saved(saves, table.v.data(), PartialsTable::kPoints, 0, [] {}, out.console());
  EXPECT_EQ(saves, 2);
  const std::string shown = out.text();
  EXPECT_NE(shown.find("temporary file  DIF.TMP has been opened 1\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("temporary file  DIF.TMP has been opened 2"), std::string::npos) << shown;
}

TEST(IntegrateWithPartialsSaved, FileIsDeletedOnAStopAndAShortFileIsAnError) {
  slr::testing::TempDirectory dir;
  PartialsTable table;
  CapturedConsole out;
  std::int16_t saves = 0;
  EXPECT_THROW(integrate_with_partials_saved(
                   saves, table.v.data(), PartialsTable::kPoints, 5,
                   [] { stop_program("too long Interval for Korvane"); }, out.console()),
               ProgramStop);
  EXPECT_FALSE(file_exists_nocase("DIF.TMP"));

  EXPECT_THROW(integrate_with_partials_saved(
                   saves, table.v.data(), PartialsTable::kPoints, 5,
                   [] {
                     SequentialRecordFile f;
                     f.create("DIF.TMP");
                     RecordBuilder r;
                     for (int j = 0; j < 10; ++j) r.f64(1.0);
                     f.write(r);
                     f.close();
                   },
                   out.console()),
               FileError);
  EXPECT_FALSE(file_exists_nocase("DIF.TMP"));
  EXPECT_THROW(integrate_with_partials_saved(saves, table.v.data(), PartialsTable::kPoints, 1580, [] {},
                                             out.console()),
               std::invalid_argument);
}

}  // namespace
}  // namespace slr

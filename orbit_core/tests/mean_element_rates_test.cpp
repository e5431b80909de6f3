/*
 * Checks mean_element_rates against the canonical equations of a generating function built from a
 * series of periodic terms. make_series packs hand-made Term lists into a PerturbationSeries.
 * series_angles fixes the nine angles at one epoch, and generating_function and direct_rates
 * evaluate the same series independently in long double. unperturbed supplies the linear rate part
 * from kM. Every test calls mean_element_rates through rates with the same epoch, reference
 * actions and rate matrix, so only the series and the state vary.
 */
#include "orbit_core/mean_element_rates.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "orbit_core/time_scales.hpp"

namespace slr {
namespace {

// One series term. k holds the multipliers of the nine angles, in the order of series_angles. c
// holds the amplitude at the reference actions, then its derivatives along the three actions. kind
// selects cosine ('C') or sine ('S'); any other kind adds nothing in the local evaluators.
struct Term {
  int k[9];
  double c[4];
  char kind;
};

// Series rows and columns are 1-based, so term t goes to row t + 1 and multiplier k[j - 1] to
// column j.
std::unique_ptr<PerturbationSeries> make_series(const std::vector<Term>& terms) {
  auto s = std::make_unique<PerturbationSeries>();
  s->n = static_cast<std::int16_t>(terms.size());
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const int i = static_cast<int>(t) + 1;
    for (int j = 1; j <= 9; ++j) {
      s->MULT(i, j) = static_cast<std::int16_t>(terms[t].k[j - 1]);
      // NMAX(j) is raised to at least the largest |multiplier| on angle j, so it equals the true
      // maximum when it starts from zero. int16_t limits multipliers to -32768..32767.
      s->NMAX(j) = std::max<std::int16_t>(s->NMAX(j), static_cast<std::int16_t>(std::abs(terms[t].k[j - 1])));
    }
    for (int c = 1; c <= 4; ++c) s->COEF(i, c) = terms[t].c[c - 1];
    s->KIND(i) = terms[t].kind;
  }
  return s;
}

// A fixed state used by several tests.
constexpr std::int32_t kDay = 50000;
constexpr double kT = 0.37;
const double kAngles[3] = {0.7, -1.9, 2.6};
const double kActions[3] = {1.02, 0.49, -0.31};
const double kPref[3] = {1.0, 0.5, -0.3};
// Column by column: column 1 = w at dp = 0, columns 2-4 = d w / d dp.
const double kM[12] = {1.1e-3, -2.0e-4, 3.0e-5, 4e-4, 5e-5, -6e-6, 7e-5, 8e-4, 9e-6, -1e-5, 2e-6, 3e-4};

// The nine angles of the series at the fixed epoch, as the theory defines
// them: GMST at UTC, lunisolar arguments at TT.
void series_angles(const double theta[3], double a[9]) {
  // dt shifts the TT epoch tt back to the UTC epoch at which GMST is taken; the five lunisolar
  // arguments stay at tt.
  const double tt = kDay + kT;
  double dt;
  tt_minus_utc_days(tt, dt);
  a[0] = theta[0];
  a[1] = theta[1];
  a[2] = theta[2];
  a[3] = greenwich_mean_sidereal_time(tt - dt);
  lunisolar_mean_arguments(tt, a[4], a[5], a[6], a[7], a[8]);
}

// Generating function W = sum_i A_i(p) cos|sin(sum_j k_ij a_j), evaluated
// directly (one cosine or sine per term, in long double).
long double generating_function(const std::vector<Term>& terms, const double theta[3], const double p[3]) {
  double a[9];
  series_angles(theta, a);
  long double w = 0.0L;
  for (const Term& t : terms) {
    long double arg = 0.0L;
    for (int j = 0; j < 9; ++j) arg += static_cast<long double>(t.k[j]) * a[j];
    // The amplitude is linear in the actions: c[0] at p = kPref plus c[1..3] times the offsets.
    // Hence dW/dp_m of a term is c[m+1] times its cosine or sine.
    const long double amp = t.c[0] + t.c[1] * static_cast<long double>(p[0] - kPref[0]) +
                            t.c[2] * static_cast<long double>(p[1] - kPref[1]) +
                            t.c[3] * static_cast<long double>(p[2] - kPref[2]);
    // Two separate tests of kind, so a kind other than 'C' or 'S' adds nothing, as in
    // direct_rates.
    if (t.kind == 'C') w += amp * std::cos(arg);
    if (t.kind == 'S') w += amp * std::sin(arg);
  }
  return w;
}

// Epoch, reference actions and rate matrix are fixed; between calls only the series, angles and
// actions change.
void rates(const PerturbationSeries& s, const double theta[3], const double p[3], double dth[3], double dp[3]) {
  mean_element_rates(kDay, kT, theta, p, kPref, kM, s.view(), dth, dp);
}

// w = M(:,1) + M(:,2:4) dp, written out independently of affine_map_3x4.
void unperturbed(const double p[3], double w[3]) {
  // Computes w_i = M(i,1) + sum_j M(i,j+1)(p_j - pref_j), with M stored column by column, so
  // M(i,j+1) sits at index 3(j+1)+i. Example at kActions, where dp = (0.02, -0.01, -0.01): w_0 =
  // 1.1e-3 + 8e-6 - 7e-7 + 1e-7 = 1.1074e-3.
  for (int i = 0; i < 3; ++i) {
    w[i] = kM[i];
    for (int j = 0; j < 3; ++j) w[i] += kM[3 * (j + 1) + i] * (p[j] - kPref[j]);
  }
}

TEST(MeanElementRates, AreTheHamiltonianFlowOfTheGeneratingFunction) {
  // Random multi-term series over all nine angles, with multipliers beyond
  // the 13-row tables on several angles.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> mult(-13, 13);
  std::uniform_real_distribution<double> coef(-1e-4, 1e-4);
  std::vector<Term> terms;
  for (int t = 0; t < 60; ++t) {
    Term term{};
    // About a third of the multipliers are drawn non-zero, so most terms mix only a few angles.
    for (int j = 0; j < 9; ++j) term.k[j] = (rng() % 3 == 0) ? mult(rng) : 0;
    for (double& c : term.c) c = coef(rng);
    term.kind = (rng() % 2) ? 'C' : 'S';
    terms.push_back(term);
  }
  // These three terms carry multipliers 15, -27 and 40, beyond the ±13 the random draws reach.
  terms.push_back({{15, 0, 0, 0, 0, 0, 0, 0, 0}, {3e-4, 2e-4, -1e-4, 5e-5}, 'C'});
  terms.push_back({{-1, 15, 2, 0, 0, 0, 0, 0, 0}, {-2e-4, 1e-4, 3e-4, -2e-5}, 'S'});
  terms.push_back({{2, 0, -27, 40, 0, -14, 0, 0, 1}, {1e-4, -3e-5, 2e-4, 1e-4}, 'C'});
  auto s = make_series(terms);

  double dth[3], dpdt[3];
  rates(*s, kAngles, kActions, dth, dpdt);
  double w[3];
  unperturbed(kActions, w);

  // The same step serves both angles and actions; each derivative is a central difference of the
  // long double W.
  const double h = 1e-6;
  for (int m = 0; m < 3; ++m) {
    double th_plus[3] = {kAngles[0], kAngles[1], kAngles[2]};
    double th_minus[3] = {kAngles[0], kAngles[1], kAngles[2]};
    th_plus[m] += h;
    th_minus[m] -= h;
    const long double dW_dtheta =
        (generating_function(terms, th_plus, kActions) - generating_function(terms, th_minus, kActions)) / (2 * h);
    double p_plus[3] = {kActions[0], kActions[1], kActions[2]};
    double p_minus[3] = {kActions[0], kActions[1], kActions[2]};
    p_plus[m] += h;
    p_minus[m] -= h;
    const long double dW_dp =
        (generating_function(terms, kAngles, p_plus) - generating_function(terms, kAngles, p_minus)) / (2 * h);
    SCOPED_TRACE(m);
    // Canonical equations: the action rate is dW/dtheta_m, and the angle rate is the unperturbed
    // w_m minus dW/dp_m.
    EXPECT_NEAR(dpdt[m], static_cast<double>(dW_dtheta), 1e-12);
    EXPECT_NEAR(dth[m], w[m] - static_cast<double>(dW_dp), 1e-12);
  }
  // The check is not empty: the series moves every rate well beyond the
  // tolerance.
  for (int m = 0; m < 3; ++m) {
    EXPECT_GT(std::fabs(dpdt[m]), 1e-5);
    EXPECT_GT(std::fabs(dth[m] - w[m]), 1e-6);
  }
}

// The rates summed term by term with one cosine and one sine each (long
// double), from the closed form dtheta/dt = w - dW/dp, dp/dt = dW/dtheta.
void direct_rates(const std::vector<Term>& terms, const double theta[3], const double p[3], double dth[3],
                  double dp[3]) {
  double a[9];
  series_angles(theta, a);
  long double sum_th[3] = {0, 0, 0}, sum_p[3] = {0, 0, 0};
  for (const Term& t : terms) {
    long double arg = 0.0L;
    for (int j = 0; j < 9; ++j) arg += static_cast<long double>(t.k[j]) * a[j];
    const long double amp = t.c[0] + t.c[1] * static_cast<long double>(p[0] - kPref[0]) +
                            t.c[2] * static_cast<long double>(p[1] - kPref[1]) +
                            t.c[3] * static_cast<long double>(p[2] - kPref[2]);
    // dW_dA is the derivative of the term by its amplitude and dW_darg by its argument; both stay
    // zero for an unknown kind.
    long double dW_dA = 0, dW_darg = 0;
    if (t.kind == 'C') {
      dW_dA = std::cos(arg);
      dW_darg = -amp * std::sin(arg);
    } else if (t.kind == 'S') {
      dW_dA = std::sin(arg);
      dW_darg = amp * std::cos(arg);
    }
    for (int m = 0; m < 3; ++m) {
      // The amplitude depends on p_m only through c[m+1], which gives -dW/dp_m. The argument
      // depends on theta_m only through k[m], which gives dW/dtheta_m. Multipliers of angles 4-9
      // change the argument but give no rate of their own.
      sum_th[m] -= t.c[m + 1] * dW_dA;
      sum_p[m] += t.k[m] * dW_darg;
    }
  }
  double w[3];
  unperturbed(p, w);
  for (int m = 0; m < 3; ++m) {
    dth[m] = static_cast<double>(sum_th[m] + w[m]);
    dp[m] = static_cast<double>(sum_p[m]);
  }
}

TEST(MeanElementRates, MatchDirectEvaluationWhateverNmaxDeclares) {
  // 3000 terms over all nine angles (most multipliers within +-13, a few
  // beyond, some unknown kinds), summed against the direct evaluation while
  // NMAX declares the true maxima, all 13, too little or nothing.
  std::mt19937 rng(777);
  std::uniform_int_distribution<int> mult(-13, 13);
  std::uniform_real_distribution<double> coef(-1e-4, 1e-4);
  std::vector<Term> terms;
  for (int t = 0; t < 3000; ++t) {
    Term term{};
    for (int j = 0; j < 9; ++j) term.k[j] = mult(rng);
    for (double& c : term.c) c = coef(rng);
    // One pick in 50 gives the unknown kind 'x'. The other picks give C when odd and S when even.
    const unsigned pick = rng() % 50;
    term.kind = pick == 0 ? 'x' : (pick % 2 ? 'C' : 'S');
    // Two terms leave the ±13 range: 15 on the first angle and -200 on the last, so on those two
    // angles the true maxima differ from 13.
    if (t == 1234) term.k[0] = 15;
    if (t == 2900) term.k[8] = -200;
    terms.push_back(term);
  }
  auto s = make_series(terms);
  double expected_th[3], expected_p[3];
  direct_rates(terms, kAngles, kActions, expected_th, expected_p);

  // Copy of the maxima that make_series recorded, used as the first case.
  const std::array<std::int16_t, 9> declared_true = s->nmax;
  struct Declared {
    const char* what;
    std::array<std::int16_t, 9> nmax;
  } cases[] = {
      {"true maxima", declared_true},
      {"all 13", {13, 13, 13, 13, 13, 13, 13, 13, 13}},
      {"too small", {13, 2, 13, 0, 13, 5, 13, 13, 1}},
      {"nothing", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"negative", {-1, -1, -1, -1, -1, -1, -1, -1, -1}},
  };
  for (const Declared& d : cases) {
    SCOPED_TRACE(d.what);
    // Only the declared maxima change; terms and coefficients stay the same, so the rates must
    // come out alike for every nmax, zero and negative ones included.
    s->nmax = d.nmax;
    double dth[3], dpdt[3];
    rates(*s, kAngles, kActions, dth, dpdt);
    for (int m = 0; m < 3; ++m) {
      // The tolerance is tighter than in the flow test because both sides sum the same closed-form
      // terms, with no finite differences.
      EXPECT_NEAR(dth[m], expected_th[m], 1e-14) << m;
      EXPECT_NEAR(dpdt[m], expected_p[m], 1e-13) << m;
    }
  }
  // Sizes of the sums, for scale.
  EXPECT_GT(std::fabs(expected_p[0]), 1e-4);
}

TEST(MeanElementRates, SingleTermClosedForms) {
  const double A = 2e-4, g[3] = {3e-5, -4e-5, 5e-6};
  double a[9];
  series_angles(kAngles, a);
  double w[3];
  unperturbed(kActions, w);
  double dp[3];
  // Offsets from the reference actions are (0.02, -0.01, -0.01). The next line then gives amp =
  // 2e-4 + 6e-7 + 4e-7 - 5e-8 = 2.0095e-4.
  for (int m = 0; m < 3; ++m) dp[m] = kActions[m] - kPref[m];
  const double amp = A + g[0] * dp[0] + g[1] * dp[1] + g[2] * dp[2];

  struct Case {
    const char* what;
    Term term;
    double cos_arg, sin_arg;  // cos and sin of the term's argument
  } cases[] = {
      {"C, all multipliers zero", {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {A, g[0], g[1], g[2]}, 'C'}, 1.0, 0.0},
      {"S, all multipliers zero", {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {A, g[0], g[1], g[2]}, 'S'}, 1.0, 0.0},
      {"C, -2 theta1", {{-2, 0, 0, 0, 0, 0, 0, 0, 0}, {A, g[0], g[1], g[2]}, 'C'}, std::cos(2 * a[0]),
       -std::sin(2 * a[0])},
      {"S, GMST only", {{0, 0, 0, 1, 0, 0, 0, 0, 0}, {A, g[0], g[1], g[2]}, 'S'}, std::cos(a[3]), std::sin(a[3])},
      {"C, 3 theta2 - D", {{0, 3, 0, 0, 0, 0, 0, 0, -1}, {A, g[0], g[1], g[2]}, 'C'}, std::cos(3 * a[1] - a[8]),
       std::sin(3 * a[1] - a[8])},
      {"S, 15 theta3", {{0, 0, 15, 0, 0, 0, 0, 0, 0}, {A, g[0], g[1], g[2]}, 'S'}, std::cos(15 * a[2]),
       std::sin(15 * a[2])},
      {"C, -300 l'", {{0, 0, 0, 0, 0, 0, -300, 0, 0}, {A, g[0], g[1], g[2]}, 'C'}, std::cos(300 * a[6]),
       -std::sin(300 * a[6])},
      {"S, -32768 theta1", {{-32768, 0, 0, 0, 0, 0, 0, 0, 0}, {A, g[0], g[1], g[2]}, 'S'}, std::cos(32768 * a[0]),
       -std::sin(32768 * a[0])},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = make_series({c.term});
    double dth[3], dpdt[3];
    rates(*s, kAngles, kActions, dth, dpdt);
    // C: W = A cos; S: W = A sin.
    const double u = c.term.kind == 'C' ? c.cos_arg : c.sin_arg;           // dW/dA
    // A cosine term has dW/dA = cos and dW/darg = -amp sin; a sine term has sin and amp cos. The
    // case table already folds a negative multiplier in, as sin(-x) = -sin x.
    const double q = c.term.kind == 'C' ? -amp * c.sin_arg : amp * c.cos_arg;  // dW/d(argument)
    // Error in the argument's phase: a few ulps per multiple.
    int kmax = 0;
    for (int k : c.term.k) kmax = std::max(kmax, std::abs(k));
    // The phase error grows with the multiplier. Example: for -32768 on the first angle, phase_tol
    // = 1e-14 + 3.2768e-11 ≈ 3.28e-11.
    const double phase_tol = 1e-14 + 1e-15 * kmax;
    for (int m = 0; m < 3; ++m) {
      EXPECT_NEAR(dth[m], w[m] - g[m] * u, 1e-18 + std::abs(g[m]) * phase_tol) << m;
      // An action whose angle has multiplier zero must have a rate within 1e-20 of zero. The
      // all-zero and GMST-only terms therefore leave all three action rates at zero.
      EXPECT_NEAR(dpdt[m], c.term.k[m] * q, 1e-20 + std::abs(c.term.k[m] * amp) * phase_tol) << m;
    }
  }
}

// A default series has no terms; both rates must then be exactly zero, not the unperturbed w that
// kM would give.
TEST(MeanElementRates, EmptySeriesGivesZeroRatesEvenWithARateMatrix) {
  PerturbationSeries s;
  double dth[3] = {9, 9, 9}, dpdt[3] = {9, 9, 9};
  rates(s, kAngles, kActions, dth, dpdt);
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(dth[m], 0.0);
    EXPECT_EQ(dpdt[m], 0.0);
  }
}

TEST(MeanElementRates, TermOfUnknownKindContributesNothing) {
  const Term known = {{1, -2, 0, 1, 0, 3, 0, 0, 0}, {1e-4, 2e-5, 3e-5, -4e-5}, 'C'};
  // 'X' and ' ' are neither known kind. Placing them before and after the known term, with results
  // compared bit for bit, checks that neither alters its contribution.
  const Term other = {{2, 1, 0, 0, 1, 0, 0, 0, 0}, {5e-4, 6e-5, -7e-5, 8e-5}, 'X'};
  const Term blank = {{0, 0, 3, 0, 0, 0, 0, 0, 0}, {5e-4, 6e-5, -7e-5, 8e-5}, ' '};
  auto alone = make_series({known});
  auto mixed = make_series({other, known, blank});
  double dth1[3], dp1[3], dth2[3], dp2[3];
  rates(*alone, kAngles, kActions, dth1, dp1);
  rates(*mixed, kAngles, kActions, dth2, dp2);
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(dth1[m], dth2[m]);
    EXPECT_EQ(dp1[m], dp2[m]);
  }
}

TEST(SmallVectorOperations, AugmentAffineMapAndLinearForm) {
  const double x[3] = {0.5, -2.0, 4.0};
  double v[4];
  // augment_with_one puts 1 in front, so v = (1, x) meets the first matrix column as the constant
  // part.
  augment_with_one(x, v);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[1], 0.5);
  EXPECT_EQ(v[2], -2.0);
  EXPECT_EQ(v[3], 4.0);

  // M(i,j) = 10 i + j, column by column.
  double m[12];
  for (int j = 1; j <= 4; ++j)
    for (int i = 1; i <= 3; ++i) m[3 * (j - 1) + (i - 1)] = 10 * i + j;
  double out[3] = {7, 7, 7};
  // Worked row i = 1: 11 + 12*0.5 + 13*(-2) + 14*4 = 47.
  affine_map_3x4(v, m, out);
  for (int i = 1; i <= 3; ++i) {
    const double expected = (10 * i + 1) + (10 * i + 2) * 0.5 + (10 * i + 3) * -2.0 + (10 * i + 4) * 4.0;
    EXPECT_EQ(out[i - 1], expected) << i;
  }

  const double c[4] = {3.0, 5.0, 7.0, 11.0};
  // v[0] holds 1e300, which would swamp the value if it were read. The form takes c[0] as the
  // constant and pairs c[1..3] with v[1..3].
  double first_entry_ignored[4] = {1e300, 0.5, -2.0, 4.0};
  double value = 0.0, grad[3] = {0, 0, 0};
  linear_form_with_gradient(first_entry_ignored, c, value, grad);
  // 3 + 5*0.5 + 7*(-2) + 11*4 = 35.5, and the gradient is c[1..3].
  EXPECT_EQ(value, 3.0 + 2.5 - 14.0 + 44.0);
  EXPECT_EQ(grad[0], 5.0);
  EXPECT_EQ(grad[1], 7.0);
  EXPECT_EQ(grad[2], 11.0);
}

}  // namespace
}  // namespace slr

// Periodic perturbation evaluation checked against the generating function.
//
// The corrections are dtheta_j = -dS/dp_j and dp_j = dS/d(l, g, h)_j, where
// S is the sum of the terms as a function of the actions and the mean
// angles through x, v and H. The tests build S independently - Kepler's
// equation solved by Newton's method, or the implicit equations of the
// intermediate orbit solved by plain fixed-point iteration to machine
// precision, multiple angles by direct sine and cosine calls, Chebyshev
// polynomials as cos(k acos x) - and differentiate it by fourth-order
// central differences.
//
// Action derivatives are exact in the Kepler limit (c = 0, sigma = 0),
// where the only action dependence of x and v is through the eccentricity:
// rows 8 and 21 of Y then hold de/dp_k, computed in closed form from
// e^2 = 1 - G E / mu^2 and the map Mc. Angle derivatives are exact for any
// orbit and are checked on a LAGEOS-like orbit of the full model.
#include "prediction/perturbation_evaluation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/time_scales.hpp"

namespace slr {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
// Serves both as Z(1) of every model and as mu in e^2 = 1 - G E / mu^2, so the tests' eccentricity
// and the model's constants stay consistent.
constexpr double kMu = 398600.4418;

// One series term: k holds nine integer multipliers, of x, v, H and then of the six fixed angles
// in the order term_sum reads them; c is the constant amplitude followed by its coefficients on
// the three action offsets; kind 'C' gives a cosine term.
struct Term {
  std::array<std::int16_t, 9> k;
  std::array<double, 4> c;
  char kind;
};

// A model: constants Z(1..4), the map Mc, reference actions, table Y.
struct Model {
  ParameterVector Z{};
  ElementTable Y{};
  AffineMap3x4 Mc{};
  // Reference actions: every amplitude and every entry of egh is a function of actions minus
  // these.
  double ref[3] = {0.0, 0.0, 0.0};
};

// Y is stored column by column with 30 rows and 1-based indices, so Yat(Y, 8, 2) is element (2 -
// 1) * 30 + 7 = 37.
double& Yat(ElementTable& Y, int k, int j) { return Y[static_cast<std::size_t>((j - 1) * 30 + (k - 1))]; }
double Yat(const ElementTable& Y, int k, int j) { return Y[static_cast<std::size_t>((j - 1) * 30 + (k - 1))]; }

// egh[i] = Mc[i] + sum over j of Mc[3 (j + 1) + i] * (actions[j] - ref[j]): the first three
// entries of Mc are the values at the reference, and each later group of three is the derivative
// with respect to one action.
void constants_of_motion(const Model& m, const double actions[3], double egh[3]) {
  for (int i = 0; i < 3; ++i) {
    egh[i] = m.Mc[static_cast<std::size_t>(i)];
    for (int j = 0; j < 3; ++j)
      egh[i] += m.Mc[static_cast<std::size_t>(3 * (j + 1) + i)] * (actions[j] - m.ref[j]);
  }
}

// Kepler model with Delaunay-like actions (L, G, H) about a = 12270 km.
Model kepler_model(double e, double inclination_deg, const double actions[3]) {
  Model m;
  m.Z[0] = kMu;
  // L0 = sqrt(mu a), G0 = L0 sqrt(1 - e^2) and H0 = G0 cos i set the reference actions for the
  // requested orbit; only these depend on e and the inclination, not on the actions argument.
  const double L0 = std::sqrt(kMu * 12270.0);
  const double G0 = L0 * std::sqrt(1.0 - e * e);
  const double H0 = G0 * std::cos(inclination_deg * kPi / 180.0);
  m.ref[0] = L0;
  m.ref[1] = G0;
  m.ref[2] = H0;
  // E = -mu^2/L^2, G = -Gd^2, H = Hd linearised, with small cross terms.
  const double dE_dL = 2.0 * kMu * kMu / (L0 * L0 * L0);
  // Groups of three, for E, G and H in turn: values at the reference, then the derivatives with
  // respect to L, G and H. The 0.05 and 0.02 entries give E a G dependence and G an L dependence,
  // so each action reaches the eccentricity.
  m.Mc = {-kMu * kMu / (L0 * L0), -G0 * G0, H0,
          dE_dL, 0.05 * 2.0 * G0, 0.0,
          0.02 * dE_dL, -2.0 * G0, 0.0,
          0.0, 0.0, 1.0};
  // de/dp_k at the given actions, for rows 8 and 21 of Y.
  double egh[3];
  constants_of_motion(m, actions, egh);
  // At the reference the product is (-G0^2)(-mu^2 / L0^2), so ecc = sqrt(1 - G0^2 / L0^2), which
  // is the e passed in; away from it ecc follows the linearised map.
  const double ecc = std::sqrt(1.0 - egh[1] * egh[0] / (kMu * kMu));
  for (int k = 1; k <= 3; ++k) {
    const double dE = m.Mc[static_cast<std::size_t>(3 * k)];
    const double dG = m.Mc[static_cast<std::size_t>(3 * k + 1)];
    // Differentiating e^2 = 1 - G E / mu^2 gives 2 e de = -(E dG + G dE) / mu^2; dE and dG are the
    // Mc entries for action k. Rows 8 and 21 both get this value.
    const double de = -(egh[1] * dE + egh[0] * dG) / (2.0 * ecc * kMu * kMu);
    Yat(m.Y, 8, k) = de;
    Yat(m.Y, 21, k) = de;
  }
  return m;
}

// Series angles GMST, L, l, l', F, D at t.
void fixed_angles(double t, std::int16_t light_time_flag, double a[6]) {
  double d = 0.0;
  tt_minus_utc_days(t, d);
  a[0] = greenwich_mean_sidereal_time(t - d);
  // With flag 1 the lunisolar arguments are taken at t shifted back by a fixed number of days;
  // GMST is always taken at t minus the TT - UTC difference.
  const double ts = light_time_flag == 1 ? t - 0.005775518329892718 : t;
  lunisolar_mean_arguments(ts, a[1], a[2], a[3], a[4], a[5]);
}

// Sum of the terms for given x, v, H and amplitudes at dp.
double term_sum(const std::vector<Term>& terms, double x, double v, double H, const double fixed[6],
                const double dp[3]) {
  double S = 0.0;
  for (const Term& term : terms) {
    // The multipliers in k[0..2] act on x, v, H and k[3..8] on the six fixed angles, matching the
    // column order of MULT built by Series.
    double psi = term.k[0] * x + term.k[1] * v + term.k[2] * H;
    for (int j = 0; j < 6; ++j) psi += term.k[static_cast<std::size_t>(j + 3)] * fixed[j];
    // The amplitude is linear in the action offsets, so its action derivative is exact and only
    // the x, v dependence on e needs numerical care.
    const double A = term.c[0] + term.c[1] * dp[0] + term.c[2] * dp[1] + term.c[3] * dp[2];
    S += term.kind == 'C' ? A * std::cos(psi) : A * std::sin(psi);
  }
  return S;
}

// x, v, H of the Kepler orbit.
void kepler_angles(double e, const double angles[3], double& x, double& v, double& H) {
  // fmod keeps the sign of a negative angle; that is harmless because every angle ends up only
  // inside sines and cosines of integer multiples.
  const double l = std::fmod(angles[0], kTwoPi);
  double E = l;
  // Newton's method from E = l, run a fixed 50 times rather than to a tolerance, so every call of
  // S does the same work and S stays smooth for the central differences.
  for (int i = 0; i < 50; ++i) E -= (E - e * std::sin(E) - l) / (1.0 - e * std::cos(E));
  // The half-angle form with atan2 gives v in the right quadrant for any E; the result may differ
  // by 2 pi from other conventions, which the trigonometric sums ignore.
  v = 2.0 * std::atan2(std::sqrt(1.0 + e) * std::sin(E / 2.0), std::sqrt(1.0 - e) * std::cos(E / 2.0));
  x = v + std::fmod(angles[1], kTwoPi);
  H = std::fmod(angles[2], kTwoPi);
}

// Fourth-order central difference of f at x with step h.
double derivative(const std::function<double(double)>& f, double x, double h) {
  // Truncation error is of order h^4; the weights 1, -8, 8, -1 over 12 h cancel the h^2 term of
  // the plain central difference.
  return (-f(x + 2 * h) + 8 * f(x + h) - 8 * f(x - h) + f(x - 2 * h)) / (12 * h);
}

struct Series {
  PerturbationSeries s;
  // Copies the terms into the 1-based MULT, COEF and KIND arrays of PerturbationSeries; n is the
  // term count.
  explicit Series(const std::vector<Term>& terms) {
    s.n = static_cast<std::int16_t>(terms.size());
    for (std::size_t m = 0; m < terms.size(); ++m) {
      const int i = static_cast<int>(m) + 1;
      for (int j = 1; j <= 9; ++j) {
        s.MULT(i, j) = terms[m].k[static_cast<std::size_t>(j - 1)];
        // NMAX(j) ends as the largest absolute multiplier in column j over all terms; with
        // kDirectTerms that is 16 in columns 1, 2 and 9.
        s.NMAX(j) = std::max<std::int16_t>(s.NMAX(j), static_cast<std::int16_t>(std::abs(s.MULT(i, j))));
      }
      for (int c = 1; c <= 4; ++c) s.COEF(i, c) = terms[m].c[static_cast<std::size_t>(c - 1)];
      s.KIND(i) = terms[m].kind;
    }
  }
};

// Covers cosine and sine terms, negative multipliers, fixed-angle multipliers and the multiplier
// 16, which the evaluation accepts while 17 is refused further down.
const std::vector<Term> kDirectTerms = {
    {{1, 0, 0, 0, 0, 0, 0, 0, 0}, {1.2, 3e-4, -2e-4, 1e-4}, 'C'},
    {{0, 2, 0, 0, 0, 0, 0, 0, 0}, {-0.8, 1e-4, 2e-4, 0.0}, 'S'},
    {{-3, 1, 2, 0, 0, 0, 0, 0, 0}, {0.5, 0.0, -1e-4, 3e-4}, 'C'},
    {{2, -1, 0, 1, 0, 0, 0, 0, 0}, {0.7, -2e-4, 0.0, 1e-4}, 'S'},
    {{1, 0, -1, 0, 0, 2, 0, -1, 0}, {0.9, 1e-4, 1e-4, -1e-4}, 'C'},
    {{16, 0, 0, 0, 0, 0, 0, 0, 0}, {0.05, 0.0, 1e-5, 0.0}, 'S'},
    {{0, -16, 1, 0, 3, 0, -2, 0, 16}, {0.04, 2e-5, 0.0, 0.0}, 'C'},
    {{0, 0, 0, 0, 1, 0, 0, 0, 0}, {0.3, 1e-4, 2e-4, 3e-4}, 'S'},
    {{1, 1, 1, -2, 0, 0, 1, 0, 0}, {0.6, 0.0, 0.0, 2e-4}, 'X'},  // other kinds act as sine terms
};

double vector_norm(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

struct KeplerCase {
  double e;
  double inclination;
  std::int16_t light_time_flag;
  double angles[3];
  double offset[3];  // actions - reference actions
};

// Lets gtest name a failing case by its orbit instead of raw bytes.
void PrintTo(const KeplerCase& c, std::ostream* os) {
  *os << "e = " << c.e << ", i = " << c.inclination << " deg, light time " << c.light_time_flag;
}

class KeplerDirect : public ::testing::TestWithParam<KeplerCase> {};

TEST_P(KeplerDirect, CorrectionsAreDerivativesOfTheGeneratingFunction) {
  const KeplerCase& c = GetParam();
  const double t = 50123.37;
  // Only probe.ref is used: the reference actions do not depend on the actions argument, so this
  // first build just supplies the base for actions = ref + offset.
  Model probe = kepler_model(c.e, c.inclination, c.offset);
  double actions[3];
  for (int j = 0; j < 3; ++j) actions[j] = probe.ref[j] + c.offset[j];
  // Built a second time so that rows 8 and 21 of Y hold de/dp at the actual actions rather than at
  // the offsets.
  const Model m = kepler_model(c.e, c.inclination, actions);
  double fixed[6];
  fixed_angles(t, c.light_time_flag, fixed);

  // Independent generating function: actions go through constants_of_motion to the eccentricity,
  // angles through Kepler's equation to x, v, H, and the action offsets enter the amplitudes
  // directly.
  auto S = [&](const double ang[3], const double act[3]) {
    double egh[3];
    constants_of_motion(m, act, egh);
    const double e = std::sqrt(1.0 - egh[1] * egh[0] / (kMu * kMu));
    double x, v, H;
    kepler_angles(e, ang, x, v, H);
    const double dp[3] = {act[0] - m.ref[0], act[1] - m.ref[1], act[2] - m.ref[2]};
    return term_sum(kDirectTerms, x, v, H, fixed, dp);
  };

  Series series(kDirectTerms);
  PeriodicPerturbationWork work;
  double dtheta[3], dp[3];
  // The same model, series and angles go to the code under test; the Chebyshev block view is empty
  // because only direct terms are evaluated here.
  evaluate_periodic_perturbations(work, c.light_time_flag, m.Z, m.Y, m.Mc, PerturbationTerms::kDirect,
                                  ChebyshevBlockView{}, series.s.view(), t, c.angles, actions, m.ref, dtheta, dp);

  double num_dtheta[3], num_dp[3];
  for (int j = 0; j < 3; ++j) {
    const double de = Yat(m.Y, 8, j + 1);
    // The step is scaled so that one step changes the eccentricity by about 1e-4; where the action
    // does not reach e at all, S is linear in it and a step of 1 is exact.
    const double step = de != 0.0 ? 1e-4 / std::fabs(de) : 1.0;
    num_dtheta[j] = -derivative(
        [&](double pj) {
          double act[3] = {actions[0], actions[1], actions[2]};
          act[j] = pj;
          return S(c.angles, act);
        },
        actions[j], step);
    num_dp[j] = derivative(
        [&](double aj) {
          double ang[3] = {c.angles[0], c.angles[1], c.angles[2]};
          ang[j] = aj;
          return S(ang, actions);
        },
        c.angles[j], 1e-3);
  }
  // Tolerances are relative to the norm of each numerical vector, so a component near zero is not
  // held to an impossible relative accuracy.
  const double scale_theta = vector_norm(num_dtheta), scale_p = vector_norm(num_dp);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(dtheta[j], num_dtheta[j], 1e-7 * scale_theta) << "angle " << j + 1;
    EXPECT_NEAR(dp[j], num_dp[j], 1e-7 * scale_p) << "action " << j + 1;
  }
  // Guards against a vacuous pass where every correction and every numerical derivative is zero.
  EXPECT_GT(scale_theta, 0.0);
  EXPECT_GT(scale_p, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Orbits, KeplerDirect,
    ::testing::Values(KeplerCase{0.05, 109.84, 0, {0.7, 2.1, -1.3}, {3.0, -2.0, 5.0}},
                      KeplerCase{0.3, 52.0, 1, {-2.5, 0.4, 4.0}, {-4.0, 6.0, -1.0}},
                      KeplerCase{0.12, 98.7, 1, {13.9, -7.7, 20.1}, {0.0, 0.0, 0.0}}));

// Chebyshev block: rows with multipliers of x, v, H, GMST and series
// coefficients from fixed formulas.
struct BlockFixture {
  std::vector<IndexRow> idx;
  std::vector<ChebyshevRowSeries> rows;
  double centre = 50123.0, half_length = 1.75;
  // The view covers rows 1 to idx.size(), and nmax gets the largest absolute multiplier of each of
  // the four index columns, as Series does for direct terms.
  ChebyshevBlockView view() const {
    ChebyshevBlockView v;
    v.first_row = 1;
    v.last_row = static_cast<int>(idx.size());
    v.idx = idx.data();
    v.series = rows.data();
    v.centre = centre;
    v.half_length = half_length;
    for (const IndexRow& r : idx)
      for (int j = 0; j < 4; ++j)
        v.nmax[static_cast<std::size_t>(j)] = std::max<std::int16_t>(
            v.nmax[static_cast<std::size_t>(j)], static_cast<std::int16_t>(std::abs(r[static_cast<std::size_t>(j)])));
    return v;
  }
};

BlockFixture block_fixture() {
  BlockFixture f;
  f.idx = {{1, 0, 0, 0}, {2, 1, 0, 0}, {-1, 3, 2, 0}, {0, 2, -1, 1}, {16, 0, 0, -2}};
  f.rows.resize(f.idx.size());
  for (std::size_t r = 0; r < f.rows.size(); ++r) {
    for (int c = 1; c <= 13; ++c) {
      for (int j = 1; j <= 4; ++j) {
        const double scale = j == 1 ? 1.0 : 1e-4;
        // Coefficients fall off as 1 / c^2 so the 13-term series converges; column 1 is the
        // constant amplitude and columns 2 to 4, scaled by 1e-4, multiply the three action
        // offsets.
        f.rows[r].A(j, c) = scale * std::sin(1.3 * c + 0.7 * j + static_cast<double>(r)) / (c * c);
        f.rows[r].B(j, c) = scale * std::cos(0.9 * c - 0.4 * j + 2.0 * static_cast<double>(r)) / (c * c);
      }
    }
  }
  return f;
}

// Row series at t: sum of coefficient times cos((c - 1) acos x).
void row_series(const ChebyshevRowSeries& s, const BlockFixture& f, double t, double a[4], double b[4]) {
  // The time is mapped to tau = (t - centre) / half_length, which must lie in [-1, 1]; for t =
  // 50123.9, tau = 0.9 / 1.75, about 0.514.
  const double theta = std::acos((t - f.centre) / f.half_length);
  for (int j = 1; j <= 4; ++j) {
    a[j - 1] = b[j - 1] = 0.0;
    for (int c = 1; c <= 13; ++c) {
      // cos((c - 1) acos tau) is the Chebyshev polynomial T_(c-1)(tau), evaluated directly instead
      // of by recurrence.
      a[j - 1] += s.A(j, c) * std::cos((c - 1) * theta);
      b[j - 1] += s.B(j, c) * std::cos((c - 1) * theta);
    }
  }
}

TEST(PeriodicPerturbationBlocks, CorrectionsAreDerivativesOfTheBlockSum) {
  const double e = 0.08, t = 50123.9;
  const double offset[3] = {2.0, -3.0, 1.0};
  Model probe = kepler_model(e, 63.4, offset);
  double actions[3];
  for (int j = 0; j < 3; ++j) actions[j] = probe.ref[j] + offset[j];
  const Model m = kepler_model(e, 63.4, actions);
  const double angles[3] = {1.9, -0.6, 2.8};
  const BlockFixture f = block_fixture();
  double fixed[6];
  fixed_angles(t, 0, fixed);

  auto S = [&](const double ang[3], const double act[3]) {
    double egh[3];
    constants_of_motion(m, act, egh);
    const double ecc = std::sqrt(1.0 - egh[1] * egh[0] / (kMu * kMu));
    double x, v, H;
    kepler_angles(ecc, ang, x, v, H);
    const double dp[3] = {act[0] - m.ref[0], act[1] - m.ref[1], act[2] - m.ref[2]};
    double sum = 0.0;
    for (std::size_t r = 0; r < f.idx.size(); ++r) {
      double a[4], b[4];
      row_series(f.rows[r], f, t, a, b);
      const double Aa = a[0] + a[1] * dp[0] + a[2] * dp[1] + a[3] * dp[2];
      const double Ab = b[0] + b[1] * dp[0] + b[2] * dp[1] + b[3] * dp[2];
      // Block rows have only four multipliers: x, v, H and GMST (fixed[0]); the A series scales
      // the cosine and the B series the sine of the same argument.
      const double psi = f.idx[r][0] * x + f.idx[r][1] * v + f.idx[r][2] * H + f.idx[r][3] * fixed[0];
      sum += Aa * std::cos(psi) + Ab * std::sin(psi);
    }
    return sum;
  };

  // A series with no terms, so only the Chebyshev block contributes to the corrections.
  PerturbationSeries empty;
  PeriodicPerturbationWork work;
  double dtheta[3], dp[3];
  evaluate_periodic_perturbations(work, 0, m.Z, m.Y, m.Mc, PerturbationTerms::kChebyshevBlocks, f.view(),
                                  empty.view(), t, angles, actions, m.ref, dtheta, dp);
  double num_dtheta[3], num_dp[3];
  for (int j = 0; j < 3; ++j) {
    const double de = Yat(m.Y, 8, j + 1);
    const double step = de != 0.0 ? 1e-4 / std::fabs(de) : 1.0;
    num_dtheta[j] = -derivative(
        [&](double pj) {
          double act[3] = {actions[0], actions[1], actions[2]};
          act[j] = pj;
          return S(angles, act);
        },
        actions[j], step);
    num_dp[j] = derivative(
        [&](double aj) {
          double ang[3] = {angles[0], angles[1], angles[2]};
          ang[j] = aj;
          return S(ang, actions);
        },
        angles[j], 1e-3);
  }
  const double scale_theta = vector_norm(num_dtheta), scale_p = vector_norm(num_dp);
  ASSERT_GT(scale_theta, 0.0);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(dtheta[j], num_dtheta[j], 1e-7 * scale_theta) << "angle " << j + 1;
    EXPECT_NEAR(dp[j], num_dp[j], 1e-7 * scale_p) << "action " << j + 1;
  }
}

// x, v, H of the full intermediate orbit by fixed-point iteration.
void intermediate_angles(const IntermediateOrbitRecord& R, const double angles[3], double& x, double& v,
                         double& H) {
  // R(14) is used as e in the half-angle formula; all other R entries enter only as the
  // coefficients of the implicit equations.
  const double e = R.R(14);
  const double l = std::fmod(angles[0], kTwoPi), g = std::fmod(angles[1], kTwoPi),
               h = std::fmod(angles[2], kTwoPi);
  double E = l;
  x = l + g;
  v = l;
  double w = 0.0;
  for (int outer = 0; outer < 200; ++outer) {
    double tv = 2.0 * std::atan2(std::sqrt(1.0 + e) * std::sin(E / 2.0), std::sqrt(1.0 - e) * std::cos(E / 2.0));
    // v is kept within pi of E, so w = v - l does not jump by 2 pi between iterations and the
    // secular terms in w stay continuous.
    v = E + std::remainder(tv - E, kTwoPi);
    w = v - l;
    // x appears on both sides, so it is relaxed by a fixed 100 plain substitutions for the current
    // v before E is updated.
    for (int inner = 0; inner < 100; ++inner) {
      x = v + g + R.R(45) * w + R.R(49) * std::sin(2 * v) + R.R(50) * std::sin(4 * v) - R.R(47) * std::sin(2 * x) +
          R.R(48) * std::sin(4 * x);
    }
    const double next = l + R.R(31) * std::sin(E) + R.R(40) * w - R.R(33) * std::sin(v) -
                        R.R(34) * std::sin(2 * v) - R.R(36) * std::sin(x) + R.R(37) * std::sin(2 * x) +
                        R.R(38) * std::sin(3 * x) - R.R(39) * std::sin(4 * x);
    // The outer loop stops once E changes by less than 1e-15, i.e. at machine precision, or after
    // 200 rounds.
    if (std::fabs(next - E) < 1e-15) break;
    E = next;
  }
  // H is computed once, from the converged v, w and x.
  H = h + R.R(46) * w + R.R(22) * std::sin(v) + R.R(23) * std::sin(2 * v) + R.R(24) * std::sin(3 * v) +
      R.R(25) * std::sin(4 * v) + R.R(29) * std::sin(x) - R.R(30) * std::sin(2 * x);
}

struct GeneralCase {
  double e;
  double inclination;
  double angles[3];
};

void PrintTo(const GeneralCase& c, std::ostream* os) { *os << "e = " << c.e << ", i = " << c.inclination << " deg"; }

class GeneralOrbit : public ::testing::TestWithParam<GeneralCase> {};

// On the full model the action corrections are the angle derivatives; with
// a map Mc that does not depend on the actions (orbit fixed) and Y = 0 the
// angle corrections are the amplitude derivatives alone.
TEST_P(GeneralOrbit, ActionCorrectionsAreAngleDerivatives) {
  const GeneralCase& c = GetParam();
  const double c_model = 209.7, sigma = 0.0355, a = 12270.0;
  double E, G, H;
  intermediate_orbit_from_elements(kMu, c_model, sigma, std::sqrt(kMu / (a * a * a)), c.e, c.inclination, E, G, H);
  Model m;
  m.Z[0] = kMu;
  m.Z[2] = c_model;
  m.Z[3] = sigma;
  // Only the constant part of Mc is set, so the constants of motion do not change with the actions
  // and the eccentricity stays fixed.
  m.Mc = {E, G, H, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  m.ref[0] = 1.0;
  m.ref[1] = 2.0;
  m.ref[2] = 3.0;
  // The action offsets are 0.5, -1.0 and 0.25 from the reference 1, 2, 3.
  const double actions[3] = {1.5, 1.0, 3.25};
  IntermediateOrbitRecord R;
  R.R(1) = kMu;
  R.R(3) = c_model;
  R.R(4) = sigma;
  R.R(5) = E;
  R.R(6) = G;
  R.R(7) = H;
  // The record is solved first and then given its coefficients; intermediate_angles reads the
  // entries these two calls fill.
  solve_intermediate_orbit(R);
  intermediate_orbit_coefficients(R);
  const double t = 49876.25;
  double fixed[6];
  fixed_angles(t, 0, fixed);
  auto S = [&](const double ang[3], const double act[3]) {
    double x, v, Hn;
    intermediate_angles(R, ang, x, v, Hn);
    const double dp[3] = {act[0] - m.ref[0], act[1] - m.ref[1], act[2] - m.ref[2]};
    return term_sum(kDirectTerms, x, v, Hn, fixed, dp);
  };
  Series series(kDirectTerms);
  PeriodicPerturbationWork work;
  double dtheta[3], dp[3];
  evaluate_periodic_perturbations(work, 0, m.Z, m.Y, m.Mc, PerturbationTerms::kDirect, ChebyshevBlockView{},
                                  series.s.view(), t, c.angles, actions, m.ref, dtheta, dp);
  double num_dtheta[3], num_dp[3];
  for (int j = 0; j < 3; ++j) {
    num_dp[j] = derivative(
        [&](double aj) {
          double ang[3] = {c.angles[0], c.angles[1], c.angles[2]};
          ang[j] = aj;
          return S(ang, actions);
        },
        c.angles[j], 1e-3);
    num_dtheta[j] = -derivative(
        [&](double pj) {
          double act[3] = {actions[0], actions[1], actions[2]};
          act[j] = pj;
          return S(c.angles, act);
        },
        actions[j], 1.0);
  }
  const double scale_theta = vector_norm(num_dtheta), scale_p = vector_norm(num_dp);
  ASSERT_GT(scale_p, 0.0);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(dp[j], num_dp[j], 1e-7 * scale_p) << "action " << j + 1;
    EXPECT_NEAR(dtheta[j], num_dtheta[j], 1e-7 * scale_theta) << "angle " << j + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Orbits, GeneralOrbit,
                         ::testing::Values(GeneralCase{0.0045, 109.84, {0.3, 1.1, -0.7}},
                                           GeneralCase{0.15, 63.0, {-4.0, 2.5, 9.0}},
                                           GeneralCase{0.02, 98.0, {2.9, -6.1, 0.4}}));

TEST(PeriodicPerturbationEvaluation, EmptySeriesAndEmptyBlockLeaveOutputsUntouched) {
  const double offset[3] = {0.0, 0.0, 0.0};
  const Model m = kepler_model(0.1, 50.0, offset);
  PerturbationSeries empty;
  PeriodicPerturbationWork work;
  const double angles[3] = {0.1, 0.2, 0.3};
  // Sentinel values show whether the call writes the outputs at all.
  double dtheta[3] = {7.0, 8.0, 9.0}, dp[3] = {-1.0, -2.0, -3.0};
  // Called once with an empty series and once with an empty block view; neither call may change
  // dtheta or dp.
  evaluate_periodic_perturbations(work, 0, m.Z, m.Y, m.Mc, PerturbationTerms::kDirect, ChebyshevBlockView{},
                                  empty.view(), 50000.0, angles, m.ref, m.ref, dtheta, dp);
  evaluate_periodic_perturbations(work, 0, m.Z, m.Y, m.Mc, PerturbationTerms::kChebyshevBlocks,
                                  ChebyshevBlockView{}, empty.view(), 50000.0, angles, m.ref, m.ref, dtheta, dp);
  EXPECT_EQ(dtheta[0], 7.0);
  EXPECT_EQ(dtheta[2], 9.0);
  EXPECT_EQ(dp[1], -2.0);
}

TEST(PeriodicPerturbationEvaluation, BlockWithoutDirectTermsIsStillEvaluated) {
  const double offset[3] = {0.0, 0.0, 0.0};
  const Model m = kepler_model(0.1, 50.0, offset);
  const BlockFixture f = block_fixture();
  PerturbationSeries empty;  // no direct term: n = 0
  PeriodicPerturbationWork work;
  const double angles[3] = {0.1, 0.2, 0.3};
  double dtheta[3] = {0, 0, 0}, dp[3] = {0, 0, 0};
  evaluate_periodic_perturbations(work, 0, m.Z, m.Y, m.Mc, PerturbationTerms::kChebyshevBlocks, f.view(),
                                  empty.view(), 50123.0, angles, m.ref, m.ref, dtheta, dp);
  // The block alone must produce nonzero corrections even though the series has n = 0; at t =
  // 50123.0, tau is exactly 0.
  EXPECT_GT(vector_norm(dp), 0.0);
  EXPECT_GT(vector_norm(dtheta), 0.0);
}

TEST(PeriodicPerturbationEvaluation, MultiplierBoundBeyondTablesIsRefused) {
  const double offset[3] = {0.0, 0.0, 0.0};
  const Model m = kepler_model(0.1, 50.0, offset);
  // A multiplier of 17 exceeds the 16 that kDirectTerms uses and that the evaluation accepts.
  Series series({{{17, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0}, 'C'}});
  PeriodicPerturbationWork work;
  const double angles[3] = {0.1, 0.2, 0.3};
  double dtheta[3], dp[3];
  // Refused with std::invalid_argument rather than evaluated.
  EXPECT_THROW(evaluate_periodic_perturbations(work, 0, m.Z, m.Y, m.Mc, PerturbationTerms::kDirect,
                                               ChebyshevBlockView{}, series.s.view(), 50000.0, angles, m.ref, m.ref,
                                               dtheta, dp),
               std::invalid_argument);
}

}  // namespace
}  // namespace slr

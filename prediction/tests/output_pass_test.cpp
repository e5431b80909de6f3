// Output pass: penumbral losses in closed form, shadow-series rates of
// single terms, the shadow series loader, and whole passes over synthetic
// ZEKL.TMP / SHAD.MOM files read back from the byte table of ZEKL.DAT.
#include "prediction/output_pass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "earth_models/observation_preparation.hpp"
#include "earth_models/term_files.hpp"
#include "testing/captured_console.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/intermediate_orbit_setup.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/tests/prediction_file_reader.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using slr::testing::CapturedConsole;
using slr::testing::TempDirectory;
using slr::testing::ZeklRecord;

constexpr double kMu = 398600.4418;  // km^3/s^2

void expect_close(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, 1e-12 * std::fabs(expected) + 1e-300) << what;
}

// ---------------------------------------------------------------------------
// Losses over one phase.

std::array<double, kPhaseSamples> linear_fractions(double first, double last) {
  std::array<double, kPhaseSamples> f{};
  for (int k = 0; k < kPhaseSamples; ++k) f[static_cast<std::size_t>(k)] = first + (last - first) * k / 10.0;
  return f;
}

// With P(k) = c (k - 1) and the disc covered linearly (f from 1 to 0) the
// step weights are 1 - (f(j-1) + f(j))/2 = (2j - 3)/20, so
// lost(k) = c (k - 1)^2 / 20; uncovering (f from 0 to 1) gives
// lost(k) = c ((k - 1) - (k - 1)^2 / 20). A disc that stays whole loses
// nothing, one that stays covered loses everything: lost(k) = P(k) - P(1).
TEST(PenumbralLosses, LinearChangeUnderLinearCoverIsQuadratic) {
  const double c[3] = {2.5e-7, -1.0e-9, 4.0};
  PhaseTable P{};
  for (int k = 1; k <= kPhaseSamples; ++k)
    for (int i = 0; i < 3; ++i)
      P[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(i)] =
          c[i] * (7.0 + (k - 1));  // an offset the losses must not see

  struct Case {
    const char* name;
    std::array<double, kPhaseSamples> f;
    double (*weight)(int km1);  // lost(k) / c as a function of k - 1
    double sum;                 // trapezoid sum of the fractions
  };
  const Case cases[] = {
      {"covering", linear_fractions(1.0, 0.0), [](int m) { return m * m / 20.0; }, 5.0},
      {"uncovering", linear_fractions(0.0, 1.0), [](int m) { return m - m * m / 20.0; }, 5.0},
      {"whole disc", linear_fractions(1.0, 1.0), [](int) { return 0.0; }, 10.0},
      {"covered disc", linear_fractions(0.0, 0.0), [](int m) { return static_cast<double>(m); }, 0.0},
  };
  for (const Case& tc : cases) {
    PhaseTable lost{};
    penumbral_losses(P, tc.f, lost);
    EXPECT_NEAR(visible_fraction_sum(tc.f), tc.sum, 1e-15) << tc.name;
    for (int k = 1; k <= kPhaseSamples; ++k)
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(lost[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(i)], c[i] * tc.weight(k - 1),
                    1e-14 * 20.0 * std::fabs(c[i]))
            << tc.name << " k=" << k << " component " << i;
  }
}

// ---------------------------------------------------------------------------
// Shadow-series rates of single terms, from the generating function
// W = A cos psi ('C') or A sin psi ('S'), A = c1 + c2 dp1 + c3 dp2 + c4 dp3:
// action rate m = dW/dtheta_m, angle rate m = -dW/dp_m.

TEST(ShadowSeriesRates, SingleTermsFollowTheirGeneratingFunction) {
  const double angles[3] = {0.4, -1.3, 2.2};
  const double reference[3] = {5.0, -3.0, 1.5};
  const double actions[3] = {5.5, -3.25, 1.5};
  const double dp[3] = {0.5, -0.25, 0.0};
  const double c[4] = {2.0e-9, 4.0e-12, -6.0e-12, 1.0e-12};
  const double A = c[0] + c[1] * dp[0] + c[2] * dp[1] + c[3] * dp[2];

  struct Case {
    char kind;
    std::int16_t k1, k2, k3;
  };
  const Case cases[] = {{'S', 0, 0, 1}, {'C', 2, 0, 0}, {'C', 1, -3, 1}, {'S', 0, 2, -1}};
  for (const Case& tc : cases) {
    auto shadow = std::make_unique<ShadowSeries>();
    shadow->n = 1;
    shadow->MULT(1, 1) = tc.k1;
    shadow->MULT(1, 2) = tc.k2;
    shadow->MULT(1, 3) = tc.k3;
    for (int i = 1; i <= 4; ++i) shadow->COEF(1, i) = c[i - 1];
    shadow->KIND(1) = tc.kind;
    for (int j = 1; j <= 3; ++j) shadow->NMAX(j) = static_cast<std::int16_t>(std::abs(shadow->MULT(1, j)));

    double angle_rates[3], action_rates[3];
    shadow_series_rates(0, 50001.3, angles, actions, reference, shadow->view(), angle_rates, action_rates);

    const double psi = tc.k1 * angles[0] + tc.k2 * angles[1] + tc.k3 * angles[2];
    const double k[3] = {static_cast<double>(tc.k1), static_cast<double>(tc.k2), static_cast<double>(tc.k3)};
    for (int m = 0; m < 3; ++m) {
      const double dW_dtheta = tc.kind == 'C' ? -A * std::sin(psi) * k[m] : A * std::cos(psi) * k[m];
      const double dW_dp = tc.kind == 'C' ? c[m + 1] * std::cos(psi) : c[m + 1] * std::sin(psi);
      EXPECT_NEAR(action_rates[m], dW_dtheta, 1e-13 * std::fabs(A) * 3) << tc.kind << " action " << m;
      EXPECT_NEAR(angle_rates[m], -dW_dp, 1e-13 * std::fabs(c[m + 1])) << tc.kind << " angle " << m;
    }
  }
}

// A term with lunisolar multipliers: its arguments are those of one light
// time over 1 AU (0.005775518329892718 d) before the epoch; at the epoch
// itself the rate of psi = theta1 + 2D + L would differ by about 1e-3 of the
// term (D moves 12.19 deg a day).
TEST(ShadowSeriesRates, LunisolarArgumentsOneLightTimeEarlier) {
  const double angles[3] = {0.4, -1.3, 2.2};
  const double reference[3] = {5.0, -3.0, 1.5};
  const double c[4] = {2.0e-9, 0.0, 0.0, 0.0};
  auto shadow = std::make_unique<ShadowSeries>();
  shadow->n = 1;
  shadow->MULT(1, 1) = 1;
  shadow->MULT(1, 5) = 1;  // L
  shadow->MULT(1, 9) = 2;  // D
  for (int i = 1; i <= 4; ++i) shadow->COEF(1, i) = c[i - 1];
  shadow->KIND(1) = 'C';
  shadow->NMAX(1) = 1;
  shadow->NMAX(5) = 1;
  shadow->NMAX(9) = 2;
  for (const double t : {50001.3, 49800.75, 51544.5}) {
    double angle_rates[3], action_rates[3];
    shadow_series_rates(0, t, angles, reference, reference, shadow->view(), angle_rates, action_rates);
    double L, l, lp, F, D;
    lunisolar_mean_arguments(t - 0.005775518329892718, L, l, lp, F, D);
    const double retarded = -c[0] * std::sin(angles[0] + L + 2.0 * D);
    lunisolar_mean_arguments(t, L, l, lp, F, D);
    const double instant = -c[0] * std::sin(angles[0] + L + 2.0 * D);
    EXPECT_NEAR(action_rates[0], retarded, 1e-15 * c[0]) << t;
    EXPECT_GT(std::fabs(action_rates[0] - instant), 1e-4 * c[0]) << "the two epochs are told apart at " << t;
    EXPECT_EQ(action_rates[1], 0.0);
  }
}

TEST(ShadowSeriesRates, EmptySeriesGivesZeroRates) {
  auto shadow = std::make_unique<ShadowSeries>();
  const double angles[3] = {1, 2, 3}, actions[3] = {4, 5, 6}, reference[3] = {0, 0, 0};
  double angle_rates[3] = {9, 9, 9}, action_rates[3] = {9, 9, 9};
  shadow_series_rates(0, 50000.0, angles, actions, reference, shadow->view(), angle_rates, action_rates);
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(angle_rates[m], 0.0);
    EXPECT_EQ(action_rates[m], 0.0);
  }
}

// ---------------------------------------------------------------------------
// Shadow series loader.

TermRecord term(char kind, std::vector<std::int16_t> k, std::array<double, 4> c) {
  TermRecord t;
  t.kind = kind;
  for (std::size_t j = 0; j < k.size(); ++j) t.mult[j] = k[j];
  t.coef = c;
  return t;
}

void write_terms(const std::string& name, const std::vector<TermRecord>& terms) {
  SequentialRecordFile file;
  file.create(name);
  for (const TermRecord& t : terms) write_term_record(file, t);
  file.close();
}

TEST(ShadowSeriesLoader, ScalesKeepsTheFirst193AndRefusesMultipliersBeyond13) {
  TempDirectory dir;
  std::vector<TermRecord> terms;
  for (int m = 1; m <= 196; ++m)
    terms.push_back(term(m % 2 ? 'C' : 'S',
                         {static_cast<std::int16_t>(m % 5), 0, static_cast<std::int16_t>(-(m % 3)), 0, 0, 0, 0, 0,
                          static_cast<std::int16_t>(m == 194 ? 15 : 0)},
                         {1.0 * m, 2.0, -3.0, 0.5}));
  terms[9].mult[7] = -14;           // beyond the multiple-angle tables: refused
  write_terms("zekpr.seq", terms);  // names match without regard to case

  auto shadow = std::make_unique<ShadowSeries>();
  CapturedConsole screen_out;
  load_shadow_series(0.5, *shadow, screen_out.console());
  EXPECT_EQ(shadow->n, 193);
  EXPECT_EQ(slr::testing::count_of(screen_out.text(), "number of Terms >193"), 1);
  EXPECT_EQ(slr::testing::count_of(screen_out.text(), "2 term(s) with a multiplier beyond 13 refused"), 1)
      << screen_out.text();
  // Terms 10 (-14) and 194 (15) are refused: term 11 is stored tenth and
  // term 195 fills the last place.
  EXPECT_EQ(shadow->COEF(193, 1), 0.5 * 195);
  EXPECT_EQ(shadow->COEF(10, 1), 0.5 * 11);
  EXPECT_EQ(shadow->COEF(7, 3), -1.5);
  EXPECT_EQ(shadow->KIND(2), 'S');
  EXPECT_EQ(shadow->MULT(10, 8), 0);
  EXPECT_EQ(shadow->NMAX(1), 4);
  EXPECT_EQ(shadow->NMAX(3), 2);
  EXPECT_EQ(shadow->NMAX(8), 0);
  EXPECT_EQ(shadow->NMAX(9), 0);

  // Reloading from a missing file empties the series.
  ASSERT_TRUE(delete_file_nocase("ZEKPR.SEQ"));
  load_shadow_series(1.0, *shadow, screen_out.console());
  EXPECT_EQ(shadow->n, 0);
  EXPECT_EQ(shadow->NMAX(1), 0);
  EXPECT_EQ(shadow->COEF(1, 1), 0.0);
}

TEST(ShadowSeriesLoader, ShortTermRecordIsAFileErrorNamingTheFile) {
  TempDirectory dir;
  {
    SequentialRecordFile file;
    file.create("ZEKPR.SEQ");
    RecordBuilder b;
    b.i16(1).i16(0).f64(1.0);
    file.write(b);
    file.close();
  }
  auto shadow = std::make_unique<ShadowSeries>();
  CapturedConsole screen_out;
  try {
    load_shadow_series(1.0, *shadow, screen_out.console());
    FAIL() << "a short term record was accepted";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("ZEKPR.SEQ"), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------------------
// Whole passes.

// A LAGEOS-like intermediate orbit: Z(1..7), the reference actions of Z(5..7)
// and the map Mc whose first column is Z(5..7).
struct Orbit {
  ParameterVector Z{};
  ElementTable Y{};
  std::array<double, 3> p_ref{};
  AffineMap3x4 Mc{};
  OrbitSpans spans;
};

// Spans from MJD 50000 to 50012 holding the angles and the reference actions
// constant, so that the shadow-series rates are the same at every epoch.
Orbit constant_orbit(const double angles[3]) {
  Orbit o;
  double E, G, H;
  intermediate_orbit_from_elements(kMu, 210.0, -0.035, std::sqrt(kMu / std::pow(12270.0, 3)), 0.0045, 109.84, E, G, H);
  o.Z[0] = kMu;
  o.Z[1] = 6378.137;
  o.Z[2] = 210.0;
  o.Z[3] = -0.035;
  o.Z[4] = E;
  o.Z[5] = G;
  o.Z[6] = H;
  IntermediateOrbitRecord R;
  for (int k = 1; k <= 4; ++k) R.R(k) = o.Z[static_cast<std::size_t>(k - 1)];
  init_intermediate_orbit(R, E, G, H, o.p_ref[0], o.p_ref[1], o.p_ref[2]);
  o.Mc[0] = E;
  o.Mc[1] = G;
  o.Mc[2] = H;
  o.Mc[11] = 1.0;  // Mc(3,4)
  for (int s = 0; s < 4; ++s) {
    OrbitSpan span;
    span.begin = 50000.0 + 3 * s;
    span.end = span.begin + 3.0;
    for (int i = 1; i <= 3; ++i) {
      span.CA(i, 1) = angles[i - 1];
      span.CB(i, 1) = o.p_ref[static_cast<std::size_t>(i - 1)];
    }
    o.spans.append(span);
  }
  return o;
}

PreparedObservationRecord observation(double day, double fraction, std::int16_t station, int n) {
  PreparedObservationRecord r;
  r.mjd_day = day;
  r.day_fraction = fraction;
  r.range_m = 6.0e6 + 1000.0 * n;
  r.dut1_days = static_cast<float>(-1.0e-7 * n);
  r.displacement_m[0] = 0.01f * n;
  r.displacement_m[1] = -0.02f * n;
  r.displacement_m[2] = 0.125f;
  r.station = station;
  r.wavelength_angstrom = 5320;
  r.refraction_indicator = 1;
  r.pressure_0p1mbar = static_cast<std::int16_t>(10000 + n);
  r.humidity_percent = static_cast<std::int16_t>(40 + n);
  r.temperature_0p1k = static_cast<std::int16_t>(2900 + n);
  return r;
}

void write_prepared(const std::vector<PreparedObservationRecord>& records) {
  SequentialRecordFile file;
  file.create(kPreparedObservationFileName);
  for (const auto& r : records) file.write(encode_prepared_observation_record(r));
  file.close();
}

ShadowEvent eclipse(double day, int pen_in, int umb_in, int umb_out, int pen_out,
                    std::array<double, kPhaseSamples> f_in, std::array<double, kPhaseSamples> f_out) {
  // Contacts in 1/256 day: exact in the list's 8 decimals and in binary.
  ShadowEvent e;
  e.t_pen_in = day + pen_in / 256.0;
  e.t_umb_in = day + umb_in / 256.0;
  e.t_umb_out = day + umb_out / 256.0;
  e.t_pen_out = day + pen_out / 256.0;
  e.f_in = f_in;
  e.f_out = f_out;
  return e;
}

void write_merged_list(const std::vector<ShadowEvent>& events) {
  TextWriter list;
  list.open(kMergedShadowListName);
  int serial = 0;
  for (const ShadowEvent& e : events) write_shadow_event(list, ++serial, e);
  list.close();
}

struct PassResult {
  OutputPassSummary summary;
  std::string console_text;
  std::vector<ZeklRecord> records;
};

PassResult run_pass(const Orbit& o, std::int32_t eclipse_total, double p0, double p,
                    std::unique_ptr<ShadowSeries>& shadow) {
  PassResult out;
  auto series = std::make_unique<PerturbationSeries>();
  CapturedConsole screen_out;
  ListingFile listing;
  out.summary = write_prediction_file(o.Z, o.Y, o.p_ref, o.Mc, o.spans, *series, eclipse_total, *shadow, p0, p, 9,
                                      screen_out.console(), listing);
  out.console_text = screen_out.text();
  out.records = slr::testing::read_zekl_file("ZEKL.DAT");
  return out;
}

// Three eclipses against ten observations, with a one-term shadow series
// whose rates are constant: r_L = (0, 0, s c1 cos theta3),
// r_A = -s (c2, c3, c4) sin theta3 (an 'S' term in theta3, dp = 0). A phase
// of length L then changes by P(k) = r (k - 1) (L/10) 86400, and with the
// linear fractions of the list the losses are lost_in(k) = c (k-1)^2/20 and
// lost_out(k) = c ((k-1) - (k-1)^2/20), c = r L 8640; the whole loss of a
// phase is r E 86400 with E the effective occulted length.
TEST(OutputPass, OneTermShadowSeriesGivesClosedFormLossesAndShadowRecords) {
  TempDirectory dir;
  const double angles[3] = {1.1, -0.3, 0.7};
  const Orbit o = constant_orbit(angles);
  const double s = 2.0;  // p/p0
  const double c1 = 3.0e-9, g[3] = {2.0e-12, -5.0e-12, 7.0e-13};
  write_terms("ZEKPR.SEQ", {term('S', {0, 0, 1}, {c1, g[0], g[1], g[2]})});
  const double r_L[3] = {0.0, 0.0, s * c1 * std::cos(angles[2])};
  const double r_A[3] = {-s * g[0] * std::sin(angles[2]), -s * g[1] * std::sin(angles[2]),
                         -s * g[2] * std::sin(angles[2])};

  const auto cover = linear_fractions(1.0, 0.0), uncover = linear_fractions(0.0, 1.0);
  // Eclipse 2: a deeper, uneven exit phase, to check lost(11) = r E 86400.
  std::array<double, kPhaseSamples> uneven{};
  for (int k = 0; k < kPhaseSamples; ++k) uneven[static_cast<std::size_t>(k)] = std::pow(k / 10.0, 2);
  const std::vector<ShadowEvent> events = {
      eclipse(50003.0, 24, 25, 31, 32, cover, uncover),
      eclipse(50005.0, 100, 102, 110, 111, cover, uneven),
      eclipse(50007.0, 10, 12, 40, 41, cover, uncover),
  };
  write_merged_list(events);

  const double L1 = 1.0 / 256.0;
  const double T_pi = events[0].t_pen_in, T_uo = events[0].t_umb_out;
  std::vector<PreparedObservationRecord> obs = {
      observation(50003.0, 0.05, 7080, 1),                    // before the first eclipse
      observation(50003.0, 24 / 256.0 + 0.05 * L1, 7080, 2),  // entry sample 1
      observation(50003.0, 24 / 256.0 + 0.95 * L1, 1863, 3),  // entry sample 10
      observation(50003.0, 25 / 256.0, 1863, 4),              // exactly at umbra entry
      observation(50003.0, 28 / 256.0, 7080, 5),              // umbra
      observation(50003.0, 31 / 256.0, 7080, 6),              // exactly at umbra exit
      observation(50003.0, 31 / 256.0 + 0.35 * L1, 7080, 7),  // exit sample 4
      observation(50003.0, 32 / 256.0, 7080, 8),              // exactly at penumbra exit
      observation(50006.0, 0.5, 7839, 9),                     // after eclipse 2
      observation(50007.0, 20 / 256.0, 7839, 10),             // last point, inside umbra 3
  };
  write_prepared(obs);
  ASSERT_EQ(obs[1].mjd_day + obs[1].day_fraction >= T_pi, true);
  ASSERT_EQ(obs[5].mjd_day + obs[5].day_fraction, T_uo);

  auto shadow = std::make_unique<ShadowSeries>();
  const PassResult run = run_pass(o, 3, 0.5, 1.0, shadow);
  const auto& f = run.records;
  ASSERT_EQ(f.size(), 15u);
  slr::testing::expect_prediction_file_invariants(f);
  EXPECT_EQ(run.summary.records, 15);
  EXPECT_EQ(run.summary.normal_points, 10);
  EXPECT_EQ(run.summary.shadow_records, 5);
  EXPECT_EQ(run.summary.eclipses_read, 3);
  EXPECT_EQ(shadow->n, 1);
  EXPECT_FALSE(file_exists_nocase(kPreparedObservationFileName));
  EXPECT_TRUE(file_exists_nocase(kMergedShadowListName));
  // ZEKPR.DAT is loaded for the eclipses (none here: 0 terms).
  EXPECT_NE(run.console_text.find("number of terms is     0"), std::string::npos) << run.console_text;

  // Record layout: 1-3 points, 4 ingress 1, 5-7 umbra points, 8 egress 1,
  // 9-10 exit points, 11-12 eclipse 2, 13 point, 14 ingress 3, 15 point.
  const int kind[15] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 1, 2, 0, 1, 0};
  for (int n = 1; n <= 15; ++n) {
    const ZeklRecord& r = f[static_cast<std::size_t>(n - 1)];
    EXPECT_EQ(r.shadow(), kind[n - 1] != 0) << "record " << n;
    if (r.shadow()) {
      EXPECT_EQ(r.f11, kind[n - 1]) << "record " << n;
    }
  }

  // Loss tables of the two phase shapes, per unit c.
  auto in_loss = [](int k) { return (k - 1) * (k - 1) / 20.0; };
  auto out_loss = [](int k) { return (k - 1) - (k - 1) * (k - 1) / 20.0; };
  auto phase_c = [&](const double r[3], double L, int i) { return r[i] * L * 8640.0; };
  auto phase_total = [&](const double r[3], double L, double S, int i) { return r[i] * (1.0 - 0.1 * S) * L * 86400.0; };
  const double L2_in = 2 / 256.0, L2_out = 1 / 256.0, L3_in = 2 / 256.0;
  const double S_uneven = visible_fraction_sum(uneven);

  // Expected fields 4 (actions) and 5 (angles) of the normal points.
  auto expected = [&](int record, const double r[3], int i) -> double {
    const double e1 = phase_c(r, L1, i) * 5.0;  // whole loss of a linear phase: 5c
    switch (record) {
      case 1:
      case 2:
        return 0.0;
      case 3:
        return -phase_c(r, L1, i) * in_loss(10);
      case 5:
      case 6:
      case 7:
        return -e1;
      case 9:
        return -e1 - phase_c(r, L1, i) * out_loss(4);
      case 10:
        return -e1 - phase_c(r, L1, i) * out_loss(11);
      case 13:
        return -2 * e1 - phase_c(r, L2_in, i) * 5.0 - phase_total(r, L2_out, S_uneven, i);
      case 15:
        return -2 * e1 - phase_c(r, L2_in, i) * 5.0 - phase_total(r, L2_out, S_uneven, i) - phase_c(r, L3_in, i) * 5.0;
    }
    return NAN;
  };
  const int points[] = {1, 2, 3, 5, 6, 7, 9, 10, 13, 15};
  for (int idx = 0; idx < 10; ++idx) {
    const int n = points[idx];
    const ZeklRecord& r = f[static_cast<std::size_t>(n - 1)];
    const PreparedObservationRecord& o_in = obs[static_cast<std::size_t>(idx)];
    for (int i = 0; i < 3; ++i) {
      expect_close(r.f4[i], expected(n, r_L, i), "actions of record " + std::to_string(n));
      expect_close(r.f5[i], expected(n, r_A, i), "angles of record " + std::to_string(n));
    }
    // The rest is the prepared observation, unchanged.
    EXPECT_EQ(r.f1, o_in.mjd_day);
    EXPECT_EQ(r.f2, o_in.day_fraction);
    EXPECT_EQ(r.f3, o_in.range_m);
    EXPECT_EQ(r.f6, o_in.dut1_days);
    EXPECT_EQ(r.f7, o_in.displacement_m[0]);
    EXPECT_EQ(r.f8, o_in.displacement_m[1]);
    EXPECT_EQ(r.f9, o_in.displacement_m[2]);
    EXPECT_EQ(r.f10, o_in.station);
    EXPECT_EQ(r.f11, 5320);
    EXPECT_EQ(r.f12, 1);
    EXPECT_EQ(r.f13, o_in.pressure_0p1mbar);
    EXPECT_EQ(r.f14, o_in.humidity_percent);
    EXPECT_EQ(r.f15, o_in.temperature_0p1k);
  }
  // No loss at all before the first eclipse: the negated zero accumulation.
  EXPECT_TRUE(std::signbit(f[0].f4[0]));
  EXPECT_TRUE(std::signbit(f[0].f5[2]));

  // Ingress of eclipse 1 (record 4): umbral change = rates x umbral seconds.
  const ZeklRecord& in1 = f[3];
  const double umbra1_s = 6 / 256.0 * 86400.0;
  EXPECT_EQ(in1.f1, events[0].t_umb_in);
  EXPECT_EQ(in1.f2, events[0].t_umb_out);
  for (int i = 0; i < 3; ++i) {
    expect_close(in1.f4[i], r_L[i] * umbra1_s, "ingress actions");
    expect_close(in1.f5[i], r_A[i] * umbra1_s, "ingress angles");
  }
  EXPECT_FLOAT_EQ(in1.f6, static_cast<float>(L1));
  EXPECT_FLOAT_EQ(in1.f7, 5.0f);
  EXPECT_FLOAT_EQ(in1.f8, static_cast<float>(0.5 * L1));
  EXPECT_EQ(in1.f9, 2.0f);  // two points in the entry phase
  EXPECT_EQ(in1.f12, 4);
  EXPECT_EQ(in1.f13, 8);
  EXPECT_EQ(in1.f14, 3);
  EXPECT_EQ(in1.f15, 1);
  // Egress of eclipse 1 (record 8): G = P'(1) - P(11) = -r L_in 86400.
  const ZeklRecord& out1 = f[7];
  for (int i = 0; i < 3; ++i) {
    expect_close(out1.f4[i], -r_L[i] * L1 * 86400.0, "egress actions");
    expect_close(out1.f5[i], -r_A[i] * L1 * 86400.0, "egress angles");
  }
  EXPECT_FLOAT_EQ(out1.f6, static_cast<float>(L1));
  EXPECT_FLOAT_EQ(out1.f7, 5.0f);
  // Eclipse 2 passed without a point inside: ingress and egress side by side.
  EXPECT_EQ(f[10].f13, 12);
  EXPECT_EQ(f[10].f14, 0);
  EXPECT_EQ(f[10].f9, 0.0f);
  EXPECT_EQ(f[11].f15, 2);
  EXPECT_FLOAT_EQ(f[11].f7, static_cast<float>(S_uneven));
  EXPECT_FLOAT_EQ(f[11].f8, static_cast<float>((1.0 - 0.1 * S_uneven) * L2_out));
  // Eclipse 3 ends the file inside its umbra: no egress, first values kept.
  EXPECT_EQ(f[13].f12, 14);
  EXPECT_EQ(f[13].f13, 15);
  EXPECT_EQ(f[13].f14, 0);
  EXPECT_EQ(f[13].f15, 3);
}

// The radiation-pressure terms of ZEKPR.DAT enter the phase changes with
// their periodic part, scaled by p/p0 and with the lunisolar arguments one
// light time earlier. A 'C' term in GMST alone or in D alone changes only
// the angles: dtheta = -s (c2, c3, c4) cos(argument). With the disc wholly
// covered over the entry phase the loss is P(k) - P(1); with it whole over
// the exit phase nothing is lost.
TEST(OutputPass, RadiationPressureTermsEnterThePhaseChanges) {
  TempDirectory dir;
  const double angles[3] = {0.2, 1.9, -2.4};
  const Orbit o = constant_orbit(angles);
  const double s = 4.0;  // p/p0
  const double h[3] = {1.0e-7, -2.0e-7, 3.0e-7}, d[3] = {-4.0e-7, 5.0e-8, 6.0e-7};
  write_terms("ZEKPR.DAT", {term('C', {0, 0, 0, 1}, {1.0, h[0], h[1], h[2]}),
                            term('C', {0, 0, 0, 0, 0, 0, 0, 0, 1}, {2.0, d[0], d[1], d[2]})});
  auto a = [&](double t, int i) {
    double dt;
    tt_minus_utc_days(t, dt);
    double L, l, lp, F, D;
    lunisolar_mean_arguments(t - 0.005775518329892718, L, l, lp, F, D);
    return -s * (h[i] * std::cos(greenwich_mean_sidereal_time(t - dt)) + d[i] * std::cos(D));
  };

  const ShadowEvent ev = eclipse(50004.0, 64, 96, 100, 110, linear_fractions(0.0, 0.0), linear_fractions(1.0, 1.0));
  write_merged_list({ev});
  const double L_in = 32 / 256.0;
  write_prepared({observation(50004.0, 64 / 256.0 + 0.65 * L_in, 7080, 1),  // entry sample 7
                  observation(50004.0, 0.9, 7080, 2)});

  auto shadow = std::make_unique<ShadowSeries>();  // no ZEKPR.SEQ: no shadow rates
  const PassResult run = run_pass(o, 1, 0.25, 1.0, shadow);
  const auto& f = run.records;
  ASSERT_EQ(f.size(), 4u);
  slr::testing::expect_prediction_file_invariants(f);
  EXPECT_NE(run.console_text.find("number of terms is     2  when variant of calculations is  9"), std::string::npos)
      << run.console_text;
  const double t1 = ev.t_pen_in, t7 = ev.t_pen_in + 6 * L_in / 10.0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(f[0].f5[i], -(a(t7, i) - a(t1, i)), 1e-15) << i;
    EXPECT_EQ(f[0].f4[i], -0.0) << i;
    // Ingress: no shadow series, no umbral change. Egress: G = a(T_uo) - a(T_ui).
    EXPECT_EQ(f[1].f5[i], 0.0);
    EXPECT_NEAR(f[2].f5[i], a(ev.t_umb_out, i) - a(ev.t_umb_in, i), 1e-15) << i;
    EXPECT_EQ(f[2].f4[i], 0.0);
    // After the eclipse: the whole entry loss, nothing from the exit phase.
    EXPECT_NEAR(f[3].f5[i], -(a(ev.t_umb_in, i) - a(t1, i)), 1e-15) << i;
  }
}

TEST(OutputPass, WithoutEclipsesEveryObservationIsCopiedWithNegatedZeroCorrections) {
  TempDirectory dir;
  const double angles[3] = {0.0, 0.0, 0.0};
  const Orbit o = constant_orbit(angles);
  // A list of an earlier run and a ZEKL.DAT of an earlier run: the list is
  // not read when the searches found nothing, the old file is replaced.
  write_merged_list({eclipse(50004.0, 1, 2, 3, 4, linear_fractions(1, 0), linear_fractions(0, 1))});
  testing::write_bytes("ZEKL.DAT", std::vector<unsigned char>(1000, 0x55));
  std::vector<PreparedObservationRecord> obs;
  for (int n = 1; n <= 7; ++n) obs.push_back(observation(50004.0, n / 64.0, 7080, n));
  write_prepared(obs);

  auto shadow = std::make_unique<ShadowSeries>();
  ::testing::internal::CaptureStdout();
  const PassResult run = run_pass(o, 0, 1.0, 1.0, shadow);
  screen().finish();
  const std::string stdout_text = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(stdout_text.find("  old file  ZEKL.DAT  is erased"), std::string::npos);
  EXPECT_EQ(run.console_text.find("number of terms"), std::string::npos);  // ZEKPR.DAT not loaded
  ASSERT_EQ(run.records.size(), 7u);
  slr::testing::expect_prediction_file_invariants(run.records);
  for (const ZeklRecord& r : run.records) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r.f4[i], 0.0);
      EXPECT_TRUE(std::signbit(r.f4[i]));
      EXPECT_TRUE(std::signbit(r.f5[i]));
    }
  }
}

TEST(OutputPass, TwoEclipsesBeforeTheFirstObservationComeFirstInListOrder) {
  TempDirectory dir;
  const double angles[3] = {0.5, 0.5, 0.5};
  const Orbit o = constant_orbit(angles);
  const auto cover = linear_fractions(1, 0), uncover = linear_fractions(0, 1);
  write_merged_list(
      {eclipse(50003.0, 10, 11, 20, 21, cover, uncover), eclipse(50003.0, 60, 61, 70, 71, cover, uncover)});
  write_prepared({observation(50004.0, 0.0, 7080, 1), observation(50004.0, 0.5, 7080, 2)});
  auto shadow = std::make_unique<ShadowSeries>();
  const PassResult run = run_pass(o, 2, 1.0, 1.0, shadow);
  ASSERT_EQ(run.records.size(), 6u);
  slr::testing::expect_prediction_file_invariants(run.records);
  const int marker[6][2] = {{11, 1}, {11, 2}, {11, 1}, {11, 2}, {7080, 5320}, {7080, 5320}};
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(run.records[static_cast<std::size_t>(n)].f10, marker[n][0]) << n;
    EXPECT_EQ(run.records[static_cast<std::size_t>(n)].f11, marker[n][1]) << n;
  }
  EXPECT_EQ(run.records[2].f15, 2);
}

// Bad input and limits: each stops the pass without leaving a ZEKL.DAT.
TEST(OutputPass, StopsLeaveNoPredictionFile) {
  const double angles[3] = {0.5, 0.5, 0.5};
  struct Case {
    const char* name;
    void (*prepare)();
    std::int32_t eclipse_total;
    const char* message;
  };
  const Case cases[] = {
      {"observations out of time order",
       [] {
         write_prepared({observation(50004.0, 0.5, 7080, 1), observation(50004.0, 0.25, 7080, 2)});
       },
       0, "must be in time order"},
      {"eclipse outside the orbit spans",
       [] {
         write_merged_list({eclipse(50020.0, 10, 11, 20, 21, linear_fractions(1, 0), linear_fractions(0, 1))});
         write_prepared({observation(50021.0, 0.5, 7080, 1)});
       },
       1, "outside the orbit spans"},
      {"contacts out of order",
       [] {
         write_merged_list({eclipse(50004.0, 12, 11, 20, 21, linear_fractions(1, 0), linear_fractions(0, 1))});
         write_prepared({observation(50004.0, 0.5, 7080, 1)});
       },
       1, "SHAD.MOM"},
      {"more than 32767 records",
       [] {
         std::vector<PreparedObservationRecord> obs(32768, observation(50004.0, 0.5, 7080, 1));
         write_prepared(obs);
       },
       0, "32767"},
  };
  for (const Case& tc : cases) {
    TempDirectory dir;
    const Orbit o = constant_orbit(angles);
    tc.prepare();
    auto shadow = std::make_unique<ShadowSeries>();
    auto series = std::make_unique<PerturbationSeries>();
    CapturedConsole screen_out;
    ListingFile listing;
    std::string message;
    try {
      write_prediction_file(o.Z, o.Y, o.p_ref, o.Mc, o.spans, *series, tc.eclipse_total, *shadow, 1.0, 1.0, 9,
                            screen_out.console(), listing);
    } catch (const ProgramStop& stop) {
      message = stop.message();
    } catch (const FileError& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(tc.message), std::string::npos) << tc.name << ": " << message;
    EXPECT_FALSE(file_exists_nocase("ZEKL.DAT")) << tc.name;
  }
}

TEST(OutputPass, MissingPreparedObservationsIsAFileErrorAndEmptySpansAStop) {
  TempDirectory dir;
  const double angles[3] = {0.5, 0.5, 0.5};
  const Orbit o = constant_orbit(angles);
  auto shadow = std::make_unique<ShadowSeries>();
  auto series = std::make_unique<PerturbationSeries>();
  CapturedConsole screen_out;
  ListingFile listing;
  EXPECT_THROW(write_prediction_file(o.Z, o.Y, o.p_ref, o.Mc, o.spans, *series, 0, *shadow, 1.0, 1.0, 9,
                                     screen_out.console(), listing),
               FileError);
  write_prepared({observation(50004.0, 0.5, 7080, 1)});
  const OrbitSpans none;
  EXPECT_THROW(write_prediction_file(o.Z, o.Y, o.p_ref, o.Mc, none, *series, 0, *shadow, 1.0, 1.0, 9,
                                     screen_out.console(), listing),
               ProgramStop);
  EXPECT_FALSE(file_exists_nocase("ZEKL.DAT"));
  EXPECT_TRUE(file_exists_nocase(kPreparedObservationFileName));
}

}  // namespace
}  // namespace slr

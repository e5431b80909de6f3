// The approximation pass: class tables, fit windows, the 14-node fit, and
// whole passes over prediction files of a LAGEOS-like orbit.
//
// The whole-pass checks are metamorphic: a dense file (windows fitted) and
// a thinned copy (every window of 13 points or fewer, so computed point by
// point) agree at the shared points within the fit error; a run with a
// Chebyshev block file written from the same terms agrees with the class
// algorithm within the fit errors. The fit error of the fastest term is
// bounded by the truncation of its Chebyshev expansion, 2 (w h / 2)^13 / 13!
// of its amplitude for phase rate w over a half-window h: for the fixture
// terms at most 2 (2.51 / 2)^13 / 13! = 6.4e-9 (the 4n term over the 0.2
// revolution window of a block class), so the runs must agree to 1e-7 of
// the largest correction.
#include "prediction/approximation_pass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "prediction/tests/approximation_pass_fixture.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "testing/temp_directory.hpp"
#include "testing/captured_console.hpp"

namespace slr {
namespace {

using testing::FixtureBlockFile;
using testing::FixtureRecord;
using testing::PassSetup;
using testing::RecordCorrections;

using testing::CapturedConsole;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------- tables

TEST(FrequencyClassTable, TableByMeanMotion) {
  const double z41 = 2.0e-4;
  const FrequencyClassTable b = frequency_class_table(5.0, z41);
  EXPECT_EQ(b.V, 12);
  EXPECT_DOUBLE_EQ(b.threshold[0], z41 * 4.002);
  EXPECT_DOUBLE_EQ(b.threshold[11], z41 * 0.001);
  EXPECT_DOUBLE_EQ(b.window[0], 0.1 / 5.0);
  EXPECT_DOUBLE_EQ(b.window[8], 0.9 / 5.0);
  for (double n : {1.5, 6.0, 0.9}) {
    const FrequencyClassTable a = frequency_class_table(n, z41);
    EXPECT_EQ(a.V, 8) << n;
    EXPECT_DOUBLE_EQ(a.threshold[3], z41 * 0.97);
    EXPECT_DOUBLE_EQ(a.window[4], 0.6 / n);
  }
  EXPECT_EQ(frequency_class_table(1.5000001, z41).V, 12);
}

TEST(SeriesAngleRates, RatesOfTheNineAngles) {
  ParameterVector Z{};
  Z[41] = 1.4e-4;
  Z[42] = -2.0e-8;
  Z[43] = 3.0e-8;
  const AngleRates w = series_angle_rates(Z);
  EXPECT_DOUBLE_EQ(w[0], 1.4e-4 - 2.0e-8);
  EXPECT_DOUBLE_EQ(w[1], 1.4e-4);
  EXPECT_DOUBLE_EQ(w[2], 3.0e-8);
  EXPECT_DOUBLE_EQ(w[3], 7.292115e-05);
  // Mean motion of the Moon's mean longitude, 13.176396 deg/day (481267.881
  // deg per Julian century, Meeus, Astronomical Algorithms, ch. 47).
  EXPECT_NEAR(w[4] * 86400.0 * 180.0 / testing::kFixturePi, 13.176396, 1e-6);
}

TEST(NextFitWindow, WindowsBySizeAndLength) {
  // 13 points within S: computed one by one; 14: fitted; a point at
  // t_first + S exactly belongs to the window.
  std::vector<double> T;
  for (int i = 0; i < 13; ++i) T.push_back(100.0 + 0.01 * i);
  FitWindow w;
  next_fit_window(0, 13, 13, 0.5, T, w);
  EXPECT_EQ(w.flag, -1);
  EXPECT_EQ(w.first, 1);
  EXPECT_EQ(w.last, 13);
  T.push_back(100.0 + 0.5);
  next_fit_window(0, 14, 13, 0.5, T, w);
  EXPECT_EQ(w.flag, 0);
  EXPECT_EQ(w.last, 14);
  EXPECT_EQ(w.t_end, 100.5);
  T.push_back(100.5 + 1e-9);
  next_fit_window(0, 15, 13, 0.5, T, w);
  EXPECT_EQ(w.last, 14);
  next_fit_window(14, 15, 13, 0.5, T, w);
  EXPECT_EQ(w.first, 15);
  EXPECT_EQ(w.last, 15);
  EXPECT_EQ(w.flag, -1);
  // Fourteen equal epochs: no interval to fit over.
  const std::vector<double> same(20, 50001.3);
  next_fit_window(0, 20, 13, 0.1, same, w);
  EXPECT_EQ(w.last, 20);
  EXPECT_EQ(w.flag, -1);
}

// ------------------------------------------------------------ window fit

double t_polynomial(const std::vector<double>& coefficients, double x) {
  double y = 0.0;
  for (std::size_t i = coefficients.size(); i-- > 0;) y = y * x + coefficients[i];
  return y;
}

// Window times near zero, so that the node epochs carry no rounding beyond
// that of the transform itself (at MJD 50000 an epoch is only good to 7e-12
// day, 1e-10 of this window).
TEST(FitChebyshevWindow, ReproducesDegreeTwelveAndDropsTheThirteenthDegree) {
  const double ta = 0.25, tb = 0.43;
  const double c = (ta + tb) / 2, h = (tb - ta) / 2;
  // Six polynomials of x = (t - c)/h: degree 12 for the angles, degree 13
  // for the actions.
  std::vector<std::vector<double>> polys(6);
  for (int j = 0; j < 6; ++j) {
    const int degree = j < 3 ? 12 : 13;
    for (int i = 0; i <= degree; ++i) polys[static_cast<std::size_t>(j)].push_back(std::sin(1.7 * i + j) * (1.0 + j));
  }
  std::vector<double> node_times;
  auto f = [&](double t, double dtheta[3], double dp[3]) {
    node_times.push_back(t);
    const double x = (t - c) / h;
    for (int j = 0; j < 3; ++j) {
      dtheta[j] = t_polynomial(polys[static_cast<std::size_t>(j)], x);
      dp[j] = t_polynomial(polys[static_cast<std::size_t>(j + 3)], x);
    }
  };
  ChebyshevCoefficients3 A, B;
  fit_chebyshev_window(ta, tb, f, A, B);
  ASSERT_EQ(node_times.size(), 14u);
  EXPECT_NEAR(node_times.front(), ta, 1e-15);
  EXPECT_NEAR(node_times.back(), tb, 1e-15);
  for (std::size_t i = 1; i < node_times.size(); ++i) EXPECT_GT(node_times[i], node_times[i - 1]);

  for (int i = 0; i <= 40; ++i) {
    const double x = -1.0 + i / 20.0;
    const double t = c + h * x;
    double a[3], b[3];
    evaluate_chebyshev_pair3(13, ta, tb, A, B, t, a, b);
    const double xt = (t - c) / h;
    for (int j = 0; j < 3; ++j) {
      const auto& p = polys[static_cast<std::size_t>(j)];
      double scale = 0.0;
      for (double q : p) scale += std::fabs(q);
      EXPECT_NEAR(a[j], t_polynomial(p, xt), 1e-13 * scale) << "degree 12, x = " << x;
      // x^13 = T(14)/2^12 + lower degrees: the fit keeps all but the T(14) part.
      const auto& p13 = polys[static_cast<std::size_t>(j + 3)];
      double scale13 = 0.0;
      for (double q : p13) scale13 += std::fabs(q);
      const double dropped = p13[13] * std::cos(13.0 * std::acos(std::max(-1.0, std::min(1.0, xt)))) / 4096.0;
      EXPECT_NEAR(b[j], t_polynomial(p13, xt) - dropped, 1e-13 * scale13) << "degree 13, x = " << x;
    }
  }
}

// ------------------------------------------------------------ whole pass

struct PassResult {
  RecordCorrections corrections;
  std::string screen;
  std::string listing;
  bool block_file_used = false;
  bool block_file_opened = false;
  int eclipses = 0;
  std::int16_t classes = 0;
  bool spans_left = false;
  bool block_file_left = false;
};

struct PassInput {
  std::vector<FixtureRecord> records;
  std::vector<TermRecord> theory;
  std::vector<TermRecord> radiation;
  const FixtureBlockFile* blocks = nullptr;
  std::int16_t variant = 0;
  double p = 1.0;
};

std::vector<FixtureRecord> normal_points(const std::vector<double>& epochs) {
  std::vector<FixtureRecord> out;
  for (double t : epochs) {
    FixtureRecord r;
    r.t = t;
    out.push_back(r);
  }
  return out;
}

void write_inputs(const PassSetup& s, const PassInput& in) {
  testing::write_fixture_prediction_file(in.records);
  double first = 1e9, last = -1e9;
  for (const FixtureRecord& r : in.records) {
    first = std::min(first, r.t);
    last = std::max(last, std::max(r.t, r.other));
  }
  testing::write_fixture_spans(s, std::floor(first) - 3.0, std::floor(last) + 4.0);
  if (!in.theory.empty()) testing::write_term_file("ZEKTH.DAT", in.theory);
  if (!in.radiation.empty()) testing::write_term_file("ZEKPR.DAT", in.radiation);
  if (in.blocks != nullptr) testing::write_fixture_block_file(*in.blocks);
}

PassResult run_pass(const PassSetup& s, const PassInput& in) {
  testing::TempDirectory dir;
  write_inputs(s, in);
  auto series = std::make_unique<PerturbationSeries>();
  auto work = std::make_unique<ApproximationPassWork>();
  CapturedConsole screen;
  PassResult out;
  {
    ListingFile listing;
    listing.open("ZEKL.PRT");
    perturb_orbit_at_observations(s.n_rev_day, s.Z, s.Y, s.reference_actions, s.Mc, *series, s.p0, in.p, in.variant,
                                  *work, screen.console(), listing);
    listing.close();
  }
  out.corrections = testing::read_corrections();
  out.screen = screen.text();
  out.listing = testing::read_text("ZEKL.PRT");
  out.block_file_used = work->block_file_used;
  out.block_file_opened = work->block_file_opened;
  out.eclipses = work->eclipses;
  out.classes = work->classes;
  out.spans_left = file_exists_nocase("ZEKL.TUV");
  out.block_file_left = file_exists_nocase("zekchap.dat");
  return out;
}

// Largest |correction| over the normal points, per field.
double largest(const RecordCorrections& c, bool actions) {
  double m = 0.0;
  for (std::size_t i = 0; i < c.epoch.size(); ++i) {
    if (c.shadow[i]) continue;
    for (int j = 0; j < 3; ++j) m = std::max(m, std::fabs((actions ? c.action[i] : c.angle[i])[static_cast<std::size_t>(j)]));
  }
  return m;
}

// Every normal point of `sparse` against the point of `dense` at the same epoch.
void expect_agree(const RecordCorrections& dense, const RecordCorrections& sparse, double relative,
                  const std::string& what) {
  const double scale_action = largest(sparse, true), scale_angle = largest(sparse, false);
  ASSERT_GT(scale_action, 0.0) << what;
  ASSERT_GT(scale_angle, 0.0) << what;
  std::size_t d = 0, matched = 0;
  for (std::size_t i = 0; i < sparse.epoch.size(); ++i) {
    if (sparse.shadow[i]) continue;
    while (d < dense.epoch.size() && (dense.shadow[d] || dense.epoch[d] < sparse.epoch[i])) ++d;
    ASSERT_LT(d, dense.epoch.size()) << what;
    ASSERT_EQ(dense.epoch[d], sparse.epoch[i]) << what;
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_NEAR(dense.action[d][j], sparse.action[i][j], relative * scale_action) << what << " epoch " << sparse.epoch[i];
      EXPECT_NEAR(dense.angle[d][j], sparse.angle[i][j], relative * scale_angle) << what << " epoch " << sparse.epoch[i];
    }
    ++matched;
  }
  EXPECT_GT(matched, 0u) << what;
}

// Passes of 60 points 30 s apart (30 minutes), four a day for three days.
std::vector<double> dense_epochs() {
  std::vector<double> starts;
  for (int day = 0; day < 3; ++day)
    for (int k = 0; k < 4; ++k) starts.push_back(50000.05 + day + 0.25 * k + 0.013 * day);
  return testing::pass_epochs(starts, 60, 30.0 / 86400.0);
}

TEST(ApproximationPass, DenseAndThinnedFilesAgreeAtSharedPoints) {
  const PassSetup s = testing::lageos_like_setup();
  const std::vector<double> dense = dense_epochs();
  std::vector<double> thinned;
  for (std::size_t i = 0; i < dense.size(); i += 5) thinned.push_back(dense[i]);  // 12 points a pass

  PassInput in;
  in.theory = testing::fixture_theory_terms();
  in.records = normal_points(dense);
  const PassResult fitted = run_pass(s, in);
  in.records = normal_points(thinned);
  const PassResult direct = run_pass(s, in);

  EXPECT_EQ(fitted.classes, 8);
  // Progress every 100 points on the screen, the last point of each class
  // pass that has terms (classes 1-5 of the fixture terms) in the listing.
  EXPECT_NE(fitted.screen.find("\r" + format_line("(I4,F12.4)", {100, fitted.corrections.epoch[99]})),
            std::string::npos);
  EXPECT_EQ(count_of(fitted.listing, format_line("(1X,I4,F12.4)", {720, fitted.corrections.epoch.back()})), 5u);
  EXPECT_NE(fitted.screen.find("  step is"), std::string::npos);    // windows were fitted
  EXPECT_EQ(direct.screen.find("  step is"), std::string::npos);    // none in the thinned file
  expect_agree(fitted.corrections, direct.corrections, 1e-7, "dense vs thinned");
  EXPECT_FALSE(fitted.spans_left);
}

// Terms, rows and intervals for the block-file runs: the first fitted
// window of every class straddles the interval boundary at 50003.5, the
// data end two intervals before the last one, and the rows fill two
// groups (149 empty rows first).
struct BlockScenario {
  std::vector<double> epochs;
  std::vector<TermRecord> theory;
  FixtureBlockFile blocks;
};

BlockScenario block_scenario(bool two_groups) {
  BlockScenario b;
  for (double t : {50000.1, 50000.7, 50001.4, 50002.2, 50002.9}) b.epochs.push_back(t);
  const std::vector<double> dense =
      testing::pass_epochs({50003.5 - 15.0 / 1440.0, 50004.2, 50004.45, 50005.1, 50006.3}, 60, 30.0 / 86400.0);
  b.epochs.insert(b.epochs.end(), dense.begin(), dense.end());
  b.theory = testing::fixture_theory_terms();
  const double last = b.epochs.back();
  b.blocks = testing::split_into_blocks(
      b.theory, testing::block_intervals(std::floor(b.epochs.front()), std::floor(last) + 5.0, 3.5));
  if (two_groups) {
    // 149 empty rows first: group 1 holds them and the first real row,
    // group 2 the other real rows.
    b.blocks.row_keys.insert(b.blocks.row_keys.begin(), 149, std::array<std::int16_t, 4>{1, 0, 0, 0});
    b.blocks.row_terms.insert(b.blocks.row_terms.begin(), 149, std::vector<TermRecord>{});
  }
  return b;
}

// Values of the test table lines (m, x, then six differences).
std::vector<std::vector<double>> test_table_rows(const std::string& listing) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(listing);
  std::string line;
  int pending = 0;
  while (std::getline(in, line)) {
    if (line.find("  test   ") != std::string::npos) {
      pending = 4;
      continue;
    }
    if (pending > 0) {
      std::istringstream values(line);
      std::vector<double> row;
      for (double v; values >> v;) row.push_back(v);
      rows.push_back(row);
      --pending;
    }
  }
  return rows;
}

TEST(ApproximationPass, BlockFileAgreesWithTheClassAlgorithm) {
  const PassSetup s = testing::lageos_like_setup();
  for (bool two_groups : {false, true}) {
    const BlockScenario b = block_scenario(two_groups);
    PassInput in;
    in.records = normal_points(b.epochs);
    in.theory = b.theory;
    const PassResult classes = run_pass(s, in);
    in.blocks = &b.blocks;
    const PassResult quick = run_pass(s, in);

    const std::string what = two_groups ? "two groups" : "one group";
    EXPECT_FALSE(classes.block_file_used);
    EXPECT_TRUE(quick.block_file_used) << what << "\n" << quick.screen;
    EXPECT_EQ(quick.classes, two_groups ? 3 : 2) << what;
    EXPECT_EQ(count_of(quick.screen, "a try to use quick Algorithm of global Chebyshev approximation"),
              two_groups ? 2u : 1u);
    EXPECT_NE(quick.screen.find("presented by doctor Verhol ,  when variant of calculations is  2"),
              std::string::npos);
    EXPECT_FALSE(quick.block_file_left);
    expect_agree(quick.corrections, classes.corrections, 1e-7, what);

    // The test points before the boundary were evaluated in their own
    // block: the table shows only fit errors.
    const auto rows = test_table_rows(quick.listing);
    ASSERT_EQ(rows.size(), two_groups ? 12u : 8u) << quick.listing;
    const double scale_action = largest(classes.corrections, true);
    const double scale_angle = largest(classes.corrections, false) * 360.0 / (2.0 * testing::kFixturePi);
    for (const auto& row : rows) {
      ASSERT_EQ(row.size(), 8u);
      for (int j = 2; j < 5; ++j) EXPECT_LE(std::fabs(row[static_cast<std::size_t>(j)]), 1e-7 * scale_action);
      for (int j = 5; j < 8; ++j) EXPECT_LE(std::fabs(row[static_cast<std::size_t>(j)]), 1e-7 * scale_angle);
    }
  }
}

TEST(ApproximationPass, BlockFileWithoutDirectTermsStillAppliesItsBlocks) {
  const PassSetup s = testing::lageos_like_setup();
  BlockScenario b = block_scenario(false);
  std::vector<TermRecord> row_terms;
  for (const TermRecord& t : b.theory)
    if (t.mult[3] == 0) row_terms.push_back(t);
  b.blocks.direct.clear();
  PassInput in;
  in.records = normal_points(b.epochs);
  in.theory = row_terms;
  const PassResult classes = run_pass(s, in);
  in.blocks = &b.blocks;
  const PassResult quick = run_pass(s, in);
  EXPECT_TRUE(quick.block_file_used);
  EXPECT_NE(quick.screen.find("number of terms is     0  when variant of calculations is  1"), std::string::npos);
  expect_agree(quick.corrections, classes.corrections, 1e-7, "no direct terms");
}

TEST(ApproximationPass, UnusableBlockFileIsIgnoredWithAWarning) {
  const PassSetup s = testing::lageos_like_setup();
  const BlockScenario b = block_scenario(false);
  PassInput in;
  in.records = normal_points(b.epochs);
  in.theory = b.theory;
  const PassResult classes = run_pass(s, in);

  struct Case {
    const char* what;
    void (*change)(FixtureBlockFile&);
  };
  const Case cases[] = {
      {"intervals end before the last normal point", [](FixtureBlockFile& f) { f.intervals.resize(1); }},
      {"intervals start after the first normal point",
       [](FixtureBlockFile& f) { f.intervals.erase(f.intervals.begin()); }},
      {"row groups miscounted", [](FixtureBlockFile& f) { f.m3_override = 2; }},
      {"multiplier beyond 16", [](FixtureBlockFile& f) { f.row_keys[0][1] = 17; }},
      {"more than 29 intervals",
       [](FixtureBlockFile& f) {
         f.intervals = testing::block_intervals(f.intervals.front().first - f.intervals.front().second,
                                                f.intervals.front().first + 30.0, 1.0);
       }},
  };
  for (const Case& c : cases) {
    FixtureBlockFile blocks = b.blocks;
    c.change(blocks);
    in.blocks = &blocks;
    const PassResult ignored = run_pass(s, in);
    EXPECT_TRUE(ignored.block_file_opened) << c.what;
    EXPECT_FALSE(ignored.block_file_used) << c.what;
    EXPECT_NE(ignored.screen.find("zekchap.dat ignored ("), std::string::npos) << c.what;
    EXPECT_NE(ignored.listing.find("zekchap.dat ignored ("), std::string::npos) << c.what;
    EXPECT_FALSE(ignored.block_file_left) << c.what;
    EXPECT_EQ(ignored.corrections.action, classes.corrections.action) << c.what;
    EXPECT_EQ(ignored.corrections.angle, classes.corrections.angle) << c.what;
  }
}

TEST(ApproximationPass, WindowOfEqualEpochsIsComputedPointByPoint) {
  const PassSetup s = testing::lageos_like_setup();
  std::vector<double> epochs = {50000.2};
  for (int i = 0; i < 20; ++i) epochs.push_back(50001.3);
  epochs.push_back(50002.6);
  PassInput in;
  in.theory = testing::fixture_theory_terms();
  in.records = normal_points(epochs);
  const PassResult same = run_pass(s, in);
  in.records = normal_points({50000.2, 50001.3, 50002.6});
  const PassResult single = run_pass(s, in);
  for (std::size_t i = 1; i <= 20; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_TRUE(std::isfinite(same.corrections.action[i][j]));
      EXPECT_EQ(same.corrections.action[i][j], single.corrections.action[1][j]);
      EXPECT_EQ(same.corrections.angle[i][j], single.corrections.angle[1][j]);
    }
  }
}

TEST(ApproximationPass, EveryNormalPointOfALongFileIsCorrected) {
  const PassSetup s = testing::lageos_like_setup();
  std::vector<double> epochs;
  for (int i = 0; i < 12300; ++i) epochs.push_back(50000.01 + i / 1440.0);
  PassInput in;
  in.theory = {testing::fixture_theory_terms()[0], testing::fixture_theory_terms()[3]};
  in.records = normal_points(epochs);
  const PassResult dense = run_pass(s, in);
  in.records = normal_points({epochs[0], epochs[12218], epochs[12219], epochs.back()});
  const PassResult direct = run_pass(s, in);
  ASSERT_EQ(dense.corrections.epoch.size(), 12300u);
  expect_agree(dense.corrections, direct.corrections, 1e-7, "long file");
  EXPECT_NE(dense.corrections.action.back()[0], 0.0);
}

// Radiation-pressure terms evaluated directly (light time on) on the mean
// state of the same orbit spans, for the expected values of the final pass.
struct Radiation {
  PassSetup s;
  OrbitSpans spans;
  std::unique_ptr<PerturbationSeries> series = std::make_unique<PerturbationSeries>();
  PeriodicPerturbationWork work;
  Radiation(const PassSetup& setup, const std::vector<TermRecord>& terms, double scale) : s(setup) {
    EXPECT_TRUE(spans.load());
    series->n = static_cast<std::int16_t>(terms.size());
    for (std::size_t m = 0; m < terms.size(); ++m) {
      const int i = static_cast<int>(m) + 1;
      for (int j = 1; j <= 9; ++j) {
        series->MULT(i, j) = terms[m].K(j);
        series->NMAX(j) = std::max<std::int16_t>(series->NMAX(j), static_cast<std::int16_t>(std::abs(terms[m].K(j))));
      }
      for (int c = 1; c <= 4; ++c) series->COEF(i, c) = scale * terms[m].C(c);
      series->KIND(i) = terms[m].kind;
    }
  }
  void at(double t, double dtheta[3], double dp[3]) {
    double angles[3], actions[3];
    spans.evaluate(t, angles, actions);
    for (int j = 0; j < 3; ++j) dtheta[j] = dp[j] = 0.0;
    evaluate_periodic_perturbations(work, 1, s.Z, s.Y, s.Mc, PerturbationTerms::kDirect, ChebyshevBlockView{},
                                    series->view(), t, angles, actions, s.reference_actions.data(), dtheta, dp);
  }
};

std::vector<TermRecord> radiation_terms() {
  return {
      testing::term({1, 0, 0, 0, 1, 0, 0, 0, 0}, {2.0e-3, 1e-4, 0.0, 0.0}, 'C'),
      testing::term({0, 1, 1, 0, 0, 0, 0, 0, 0}, {-1.0e-3, 0.0, 2e-4, 0.0}, 'S'),
      testing::term({2, 0, 0, 0, 0, 0, 0, 0, 0}, {5.0e-4, 0.0, 0.0, 1e-4}, 'C'),
  };
}

FixtureRecord shadow(double t, double other, std::int16_t boundary, std::int16_t ingress, std::int16_t egress) {
  FixtureRecord r;
  r.shadow = true;
  r.t = t;
  r.other = other;
  r.boundary = boundary;
  r.ingress = ingress;
  r.egress = egress;
  return r;
}

float spare_real(const std::string& file, std::int32_t record, int k) {
  DirectRecordFile f;
  EXPECT_TRUE(f.open_existing(file, kPredictionRecordLength));
  PredictionRecordBytes bytes;
  EXPECT_TRUE(read_prediction_file_record(f, record, bytes));
  return get_f32(bytes.data(), 76 + 4 * static_cast<std::size_t>(k));
}

TEST(ApproximationPass, FinalPassFreezesTheRadiationTermsInTheUmbra) {
  PassSetup s = testing::lageos_like_setup();
  s.p0 = 2.0;
  const double p = 3.0;  // coefficients x 1.5
  const double ui1 = 50001.40, uo1 = 50001.43, ui2 = 50002.10, uo2 = 50002.13;
  std::vector<FixtureRecord> records;
  auto point = [](double t) {
    FixtureRecord r;
    r.t = t;
    return r;
  };
  records.push_back(point(50001.1));               // 1
  records.push_back(shadow(ui1, uo1, 1, 2, 5));    // 2 ingress
  records.push_back(point(50001.41));              // 3 in the umbra
  records.push_back(point(50001.42));              // 4 in the umbra
  records.push_back(shadow(uo1, ui1, 2, 2, 5));    // 5 egress
  records.push_back(point(50001.8));               // 6
  records.push_back(shadow(ui2, uo2, 1, 7, 8));    // 7 ingress, no point inside
  records.push_back(shadow(uo2, ui2, 2, 7, 8));    // 8 egress
  records.push_back(point(50002.5));               // 9
  PassInput in;
  in.records = records;
  in.radiation = radiation_terms();
  in.p = p;

  testing::TempDirectory dir;
  write_inputs(s, in);
  Radiation rad(s, radiation_terms(), 1.5);
  auto series = std::make_unique<PerturbationSeries>();
  auto work = std::make_unique<ApproximationPassWork>();
  CapturedConsole screen;
  ListingFile listing;
  listing.open("ZEKL.PRT");
  perturb_orbit_at_observations(s.n_rev_day, s.Z, s.Y, s.reference_actions, s.Mc, *series, s.p0, p, 0, *work,
                                screen.console(), listing);
  listing.close();
  const RecordCorrections c = testing::read_corrections();
  EXPECT_EQ(work->eclipses, 2);

  double a1[3], l1[3], ai[3], li[3], ao[3], lo[3], a6[3], l6[3], ai2[3], li2[3], ao2[3], lo2[3], a9[3], l9[3];
  rad.at(c.epoch[0], a1, l1);
  rad.at(ui1, ai, li);
  rad.at(uo1, ao, lo);
  rad.at(c.epoch[5], a6, l6);
  rad.at(ui2, ai2, li2);
  rad.at(uo2, ao2, lo2);
  rad.at(c.epoch[8], a9, l9);
  for (std::size_t j = 0; j < 3; ++j) {
    const double dA1 = ao[j] - ai[j], dL1 = lo[j] - li[j];
    const double dA2 = ao2[j] - ai2[j], dL2 = lo2[j] - li2[j];
    EXPECT_EQ(c.angle[0][j], a1[j]);
    EXPECT_EQ(c.action[0][j], l1[j]);
    EXPECT_EQ(c.action[1][j], 0.0);  // the ingress record keeps fields 4 and 5
    EXPECT_EQ(c.angle[2][j], ai[j]);  // frozen at umbra entry
    EXPECT_EQ(c.action[3][j], li[j]);
    EXPECT_EQ(c.action[4][j], dL1);  // egress: the suppressed change
    EXPECT_EQ(c.angle[4][j], dA1);
    EXPECT_EQ(c.angle[5][j], a6[j] - dA1);
    EXPECT_EQ(c.action[5][j], l6[j] - dL1);
    EXPECT_EQ(c.action[7][j], dL2);
    EXPECT_EQ(c.angle[8][j], a9[j] - (dA1 + dA2));
    EXPECT_EQ(c.action[8][j], l9[j] - (dL1 + dL2));
    EXPECT_EQ(spare_real("ZEKL.DAT", 2, static_cast<int>(j)), static_cast<float>(li[j]));
    EXPECT_EQ(spare_real("ZEKL.DAT", 5, static_cast<int>(j)), static_cast<float>(ai[j]));
    EXPECT_EQ(spare_real("ZEKL.DAT", 8, static_cast<int>(j)), static_cast<float>(ai2[j]));
    const float displacement[3] = {0.01f, -0.02f, 0.03f};  // fields 7-9 of a normal point stay
    EXPECT_EQ(spare_real("ZEKL.DAT", 1, static_cast<int>(j)), displacement[j]);
  }
  const std::string shown = screen.text();
  EXPECT_EQ(shown.find("no equal in the second moment"), std::string::npos);
  EXPECT_NE(shown.find("number of terms is     3  when variant of calculations is  9"), std::string::npos);
  // The listing line of the final pass: eclipse count, the epoch last
  // evaluated (point 9) and the change of the last eclipse.
  const std::string last_line = format_line("(1X,I4,F12.4,1P6E10.2)",
                                            {2, c.epoch[8], lo2[0] - li2[0], lo2[1] - li2[1], lo2[2] - li2[2],
                                             (ao2[0] - ai2[0]) * 360.0 / (2.0 * testing::kFixturePi),
                                             (ao2[1] - ai2[1]) * 360.0 / (2.0 * testing::kFixturePi),
                                             (ao2[2] - ai2[2]) * 360.0 / (2.0 * testing::kFixturePi)});
  EXPECT_NE(testing::read_text("ZEKL.PRT").find(last_line + "\r\n"), std::string::npos);
}

TEST(ApproximationPass, LastPointInsideAnUmbraKeepsTheEntryValues) {
  const PassSetup s = testing::lageos_like_setup();
  FixtureRecord first, inside;
  first.t = 50001.1;
  inside.t = 50001.41;
  PassInput in;
  in.records = {first, shadow(50001.40, 50001.43, 1, 2, 3), inside};  // no egress record follows
  in.radiation = radiation_terms();
  const PassResult r = run_pass(s, in);
  EXPECT_EQ(r.eclipses, 1);
  // The point inside gets the values at umbra entry; the listing counts the
  // eclipse, with the umbra exit as the epoch last evaluated.
  PassInput entry_only;
  FixtureRecord at_entry;
  at_entry.t = 50001.40;
  entry_only.records = {at_entry};
  entry_only.radiation = radiation_terms();
  const PassResult e = run_pass(s, entry_only);
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(r.corrections.action[2][j], e.corrections.action[0][j]);
    EXPECT_EQ(r.corrections.angle[2][j], e.corrections.angle[0][j]);
  }
  EXPECT_NE(r.listing.find(format_line("(1X,I4,F12.4)", {1, 50001.43})), std::string::npos) << r.listing;
}

TEST(ApproximationPass, EgressCrossReferenceMismatches) {
  const PassSetup s = testing::lageos_like_setup();
  auto point = [](double t) {
    FixtureRecord r;
    r.t = t;
    return r;
  };
  std::vector<FixtureRecord> records = {
      point(50001.1),
      shadow(50001.40, 50001.43, 1, 2, 5),  // 2: claims its egress at 5
      point(50001.41),
      shadow(50001.43, 50001.40, 2, 2, 4),  // 4: the egress, numbered 4
      point(50001.6),
      shadow(50001.80, 50001.83, 1, 6, 8),  // 6: an umbra entry ...
      point(50001.81),
      shadow(50001.90, 50001.93, 1, 8, 9),  // 8: ... followed by another umbra entry
      point(50002.0),
  };
  PassInput in;
  in.records = records;
  in.radiation = radiation_terms();
  const PassResult r = run_pass(s, in);
  EXPECT_NE(r.screen.find("no equal in the second moment 4 5"), std::string::npos) << r.screen;
  EXPECT_EQ(count_of(r.screen, "no equal in the second moment 4 5"), 2u);
  EXPECT_NE(r.screen.find("no equal in the second moment 8 8"), std::string::npos) << r.screen;
  EXPECT_EQ(r.eclipses, 3);
  // The second umbra entry keeps its fields 4 and 5.
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(r.corrections.action[7][j], 0.0);
    EXPECT_EQ(r.corrections.angle[7][j], 0.0);
    EXPECT_NE(r.corrections.action[3][j], 0.0);  // the egress record got its change
  }
}

TEST(ApproximationPass, VariantOneWithUnchangedScaleChangesNothing) {
  const PassSetup s = testing::lageos_like_setup();
  PassInput in;
  in.records = normal_points(dense_epochs());
  in.theory = testing::fixture_theory_terms();
  in.radiation = radiation_terms();
  in.variant = 1;
  in.p = s.p0;
  const PassResult r = run_pass(s, in);
  EXPECT_EQ(r.screen.find("  step is"), std::string::npos);  // no class pass
  EXPECT_NE(r.screen.find("number of terms is     3  when variant of calculations is  9"), std::string::npos);
  for (std::size_t i = 0; i < r.corrections.epoch.size(); ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(r.corrections.action[i][j], 0.0);
      EXPECT_EQ(r.corrections.angle[i][j], 0.0);
    }
}

TEST(ApproximationPass, EpochsOutsideTheOrbitSpans) {
  const PassSetup s = testing::lageos_like_setup();
  PassInput in;
  in.theory = testing::fixture_theory_terms();
  in.records = normal_points({50001.0, 50001.5});
  {
    testing::TempDirectory dir;
    write_inputs(s, in);
    testing::write_fixture_spans(s, 50001.2, 50004.0);  // begins after the first point
    const auto before = testing::read_bytes("ZEKL.DAT");
    auto series = std::make_unique<PerturbationSeries>();
    auto work = std::make_unique<ApproximationPassWork>();
    CapturedConsole screen;
    ListingFile listing;
    try {
      perturb_orbit_at_observations(s.n_rev_day, s.Z, s.Y, s.reference_actions, s.Mc, *series, s.p0, s.p, 0, *work,
                                    screen.console(), listing);
      ADD_FAILURE() << "no stop";
    } catch (const ProgramStop& stop) {
      EXPECT_EQ(stop.message(), " T < TN");
    }
    EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), before);  // the output pass values stay
    EXPECT_TRUE(file_exists_nocase("ZEKL.TUV"));
  }
  {
    testing::TempDirectory dir;
    write_inputs(s, in);
    testing::write_fixture_spans(s, 49998.0, 50001.0);  // ends before the second point
    auto series = std::make_unique<PerturbationSeries>();
    auto work = std::make_unique<ApproximationPassWork>();
    CapturedConsole screen;
    ListingFile listing;
    EXPECT_THROW(perturb_orbit_at_observations(s.n_rev_day, s.Z, s.Y, s.reference_actions, s.Mc, *series, s.p0, s.p,
                                               0, *work, screen.console(), listing),
                 FileError);
  }
  {
    testing::TempDirectory dir;
    write_inputs(s, in);
    delete_file_nocase("ZEKL.TUV");
    auto series = std::make_unique<PerturbationSeries>();
    auto work = std::make_unique<ApproximationPassWork>();
    CapturedConsole screen;
    ListingFile listing;
    EXPECT_THROW(perturb_orbit_at_observations(s.n_rev_day, s.Z, s.Y, s.reference_actions, s.Mc, *series, s.p0, s.p,
                                               0, *work, screen.console(), listing),
                 FileError);
  }
}

}  // namespace
}  // namespace slr

#include "theory_tables/prediction_correction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "earth_models/orbit_integration.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/sequential_record_file.hpp"
#include "testing/temp_directory.hpp"
#include "theory_tables/tests/correction_model.hpp"

namespace slr {
namespace {

using testing::ModelInterval;
using testing::ModelTerm;
using testing::RawRecord;
using testing::make_zekl_dat;

// ---------------------------------------------------------------------------
// Independent model of the correction terms: each term is a piece of a
// generating function F(theta, dJ) = (c1 + c2 dJ1 + c3 dJ2 + c4 dJ3) x^k4
// cos phi ('C') or sin phi ('S'), phi = k1 th1 + k2 th2 + k3 th3. The action
// corrections are dF/dtheta and the angle corrections -dF/d(dJ).

double generating_function(const std::vector<ModelTerm>& terms, double x, const double theta[3],
                           const double dJ[3]) {
  double F = 0.0;
  for (const ModelTerm& t : terms) {
    const double phi = t.k[0] * theta[0] + t.k[1] * theta[1] + t.k[2] * theta[2];
    const double amplitude = t.c[0] + t.c[1] * dJ[0] + t.c[2] * dJ[1] + t.c[3] * dJ[2];
    const double trig = t.kind == 'C' ? std::cos(phi) : (t.kind == 'S' ? std::sin(phi) : 0.0);
    F += amplitude * std::pow(x, t.power) * trig;
  }
  return F;
}

// Corrections by central differences of the generating function.
void corrections_by_differences(const std::vector<ModelTerm>& terms, double x, const double theta[3], double dA[3],
                                double dJ[3]) {
  const double step = 1e-6;
  const double zero[3] = {0, 0, 0};
  for (int j = 0; j < 3; ++j) {
    double tp[3] = {theta[0], theta[1], theta[2]}, tm[3] = {theta[0], theta[1], theta[2]};
    tp[j] += step;
    tm[j] -= step;
    dJ[j] = (generating_function(terms, x, tp, zero) - generating_function(terms, x, tm, zero)) / (2 * step);
    double jp[3] = {0, 0, 0}, jm[3] = {0, 0, 0};
    jp[j] = step;
    jm[j] = -step;
    dA[j] = -(generating_function(terms, x, theta, jp) - generating_function(terms, x, theta, jm)) / (2 * step);
  }
}

void load(const std::vector<ModelTerm>& terms, PerturbationSeries& series) {
  series.n = 0;
  for (const ModelTerm& t : terms) {
    const int i = ++series.n;
    for (int j = 1; j <= 9; ++j) series.MULT(i, j) = 0;
    for (int j = 0; j < 3; ++j) series.MULT(i, j + 1) = static_cast<std::int16_t>(t.k[j]);
    series.MULT(i, 4) = static_cast<std::int16_t>(t.power);
    for (int c = 0; c < 4; ++c) series.COEF(i, c + 1) = t.c[c];
    series.KIND(i) = t.kind;
  }
}

const std::vector<ModelTerm>& sample_terms() {
  static const std::vector<ModelTerm> terms = {
      {{1, 0, 2}, 0, {3.0e-6, 2.0e-7, -1.0e-7, 5.0e-8}, 'C'},
      {{1, 0, 2}, 3, {-1.5e-6, 1.0e-7, 4.0e-8, -2.0e-8}, 'S'},
      {{2, -1, 0}, 1, {2.5e-6, -3.0e-7, 1.0e-7, 0.0}, 'C'},
      {{0, 1, -2}, 6, {7.0e-7, 0.0, 2.0e-7, 1.0e-7}, 'S'},
      {{0, 0, 0}, 2, {4.0e-6, 1.0e-7, 3.0e-7, -2.0e-7}, 'C'},  // contributes to the angles only
      {{0, 0, 0}, 5, {1.0e-6, 2.0e-7, -1.0e-7, 3.0e-7}, 'S'},
      {{3, 2, 1}, 4, {9.0e-6, 9.0e-7, 9.0e-7, 9.0e-7}, 'X'},  // unknown kind: ignored
  };
  return terms;
}

TEST(EvaluateTermTable, CorrectionsAreTheGradientOfTheGeneratingFunction) {
  auto series = std::make_unique<PerturbationSeries>();
  load(sample_terms(), *series);
  const double h = 1.0625, mid = 49801.0625;
  const double epochs[] = {49800.0, 49800.7, 49801.0625, 49802.125};
  const double theta[3] = {1.3, -0.4, 2.9};
  for (double t : epochs) {
    SCOPED_TRACE(t);
    double dA[3], dJ[3], eA[3], eJ[3];
    evaluate_term_table(h, mid, series->n, *series, t, theta, dA, dJ);
    corrections_by_differences(sample_terms(), (t - mid) / h, theta, eA, eJ);
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(dA[j], eA[j], 1e-14) << "angle " << j + 1;
      EXPECT_NEAR(dJ[j], eJ[j], 1e-13) << "action " << j + 1;
    }
  }
}

TEST(EvaluateTermTable, ZeroMultipliersGiveNoActionCorrection) {
  auto series = std::make_unique<PerturbationSeries>();
  load({{{0, 0, 0}, 1, {5e-6, 1e-6, 2e-6, 3e-6}, 'S'}}, *series);
  const double theta[3] = {0.5, 0.6, 0.7};
  double dA[3], dJ[3];
  // x = 0.5: P = 0.5, sin 0 = 0 -> the 'S' term gives nothing; as 'C' the
  // angles get -c_(j+1) * 0.5 and the actions nothing.
  evaluate_term_table(2.0, 10.0, series->n, *series, 11.0, theta, dA, dJ);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(dA[j], 0.0);
  series->KIND(1) = 'C';
  evaluate_term_table(2.0, 10.0, series->n, *series, 11.0, theta, dA, dJ);
  EXPECT_DOUBLE_EQ(dA[0], -0.5e-6);
  EXPECT_DOUBLE_EQ(dA[1], -1.0e-6);
  EXPECT_DOUBLE_EQ(dA[2], -1.5e-6);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(dJ[j], 0.0);
}

// ---------------------------------------------------------------------------
// A whole pass over files.

// The orbit of the fixture: theta_i(t) = a_i + b_i (t - T) + q_i (t - T)^2,
// tabulated in spans of three days from span_start.
constexpr double kOrbitEpoch = 49800.0;
const double kA[3] = {0.7, 2.1, -1.2};
const double kB[3] = {40.2, 0.35, -0.12};  // rad/day
const double kQ[3] = {1e-3, -2e-4, 5e-5};

void orbit_angles(double t, double theta[3]) {
  const double d = t - kOrbitEpoch;
  for (int i = 0; i < 3; ++i) theta[i] = kA[i] + kB[i] * d + kQ[i] * d * d;
}

void write_orbit(double first_begin, int spans) {
  SequentialRecordFile file;
  file.create("ZEKL.TUV");
  for (int s = 0; s < spans; ++s) {
    OrbitSpan span;
    span.begin = first_begin + 3.0 * s;
    span.end = span.begin + 3.0;
    const double D = span.begin - kOrbitEpoch;
    for (int i = 1; i <= 3; ++i) {
      span.CA(i, 1) = kA[i - 1] + kB[i - 1] * D + kQ[i - 1] * D * D;
      span.CA(i, 2) = kB[i - 1] + 2 * kQ[i - 1] * D;
      span.CA(i, 3) = kQ[i - 1];
      span.CB(i, 1) = 1.0 + i;  // actions: not used by the pass
    }
    write_orbit_span(file, span);
  }
  file.close();
}

// ZEKlAdTh.Dat written record by record with its byte layout.
void write_corrections(const std::vector<ModelInterval>& intervals, double step) {
  SequentialRecordFile file;
  file.create("ZEKlAdTh.Dat");
  RecordBuilder r;
  r.i16(static_cast<std::int16_t>(intervals.size())).f64(step).f64(step / 2);
  file.write(r);
  for (const ModelInterval& iv : intervals) {
    r.clear();
    r.f64(iv.start).f64(iv.end);
    file.write(r);
    int mc = 0;
    for (const ModelTerm& t : iv.terms) mc = std::max(mc, std::abs(t.k[2]));
    r.clear();
    r.i16(static_cast<std::int16_t>(mc));
    file.write(r);
    for (int m = 0; m <= mc; ++m) {
      std::vector<const ModelTerm*> cls;
      for (const ModelTerm& t : iv.terms)
        if (std::abs(t.k[2]) == m) cls.push_back(&t);
      r.clear();
      r.i16(static_cast<std::int16_t>(cls.size()));
      file.write(r);
      for (const ModelTerm* t : cls) {
        r.clear();
        r.i16(static_cast<std::int16_t>(t->k[0])).i16(static_cast<std::int16_t>(t->k[1]));
        r.i16(static_cast<std::int16_t>(t->k[2])).i16(static_cast<std::int16_t>(t->power));
        for (int z = 0; z < 5; ++z) r.i16(0);
        for (double c : t->c) r.f64(c);
        r.chars(std::string(1, t->kind));
        file.write(r);
      }
    }
  }
  file.close();
}

// A rate matrix without partials with respect to the actions: the pass
// adds no drift to the angles.
const AffineMap3x4 kNoDrift = {7.3e-4, 2.0e-5, -1.0e-5, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// One pass over ZEKL.DAT and ZEKlAdTh.Dat of the working directory, its
// screen lines to screen_file.
PredictionCorrectionSummary run_correction_pass(const AffineMap3x4& rate_matrix, std::FILE* screen_file) {
  PredictionCorrectionSummary summary;
  Console console(screen_file);
  DirectRecordFile zekl;
  EXPECT_TRUE(zekl.open_existing("ZEKL.DAT", 100));
  SequentialRecordFile corrections;
  EXPECT_TRUE(corrections.open_existing("ZEKlAdTh.Dat"));
  auto terms = std::make_unique<PerturbationSeries>();
  summary = update_zekl_dat_records(zekl, corrections, *terms, rate_matrix, console);
  zekl.close();
  console.finish();
  return summary;
}

class CorrectionPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dyadic interval limits, so that day + fraction hits a boundary exactly.
    const std::vector<ModelTerm>& base = sample_terms();
    intervals_ = {
        {49800.0, 49802.125, {base[0], base[1], base[2], base[4]}},
        {49802.125, 49804.25, {base[1], base[3], base[5]}},
        {49804.25, 49806.375, {base[0], base[2], base[3], base[4], base[5], base[6]}},
    };
    records_ = {
        {49799.0, 0.5, -17839},   // 1 rejected, before the first interval: kept
        {49800.0, 0.0, 7839},     // 2 at the start of the first interval: zero correction
        {49800.0, 0.7, 11},       // 3 shadow record
        {49801.0, 0.3, 7840},     // 4
        {HUGE_VAL, 0.0, 7840},    // 5 epoch not finite: named and kept, the pass goes on
        {1e300, 0.0, 7840},       // 6 epoch absurd: named and kept; it closes no interval
        {49802.0, 0.125, 7839},   // 7 on the boundary: interval 1
        {49802.0, 0.125000001, 7839},  // 8 just after it: interval 2
        {49830.0, 0.0, 7839},     // 9 out of time order: named and kept; it closes no interval
        {49803.0, 0.0, -17840},   // 10 rejected point: corrected
        {49805.0, 0.5, 7841},     // 11 interval 3 (interval 2 closed on the way)
        {49806.0, 0.0, 11},       // 12 shadow record
        {49807.0, 0.0, 7839},     // 13 after the last interval: kept
        {49807.0, 0.5, 7839},     // 14 kept
    };
  }
  double h() const { return 2.125 / 2; }
  std::vector<ModelInterval> intervals_;
  std::vector<RawRecord> records_;
};

TEST_F(CorrectionPassTest, AddsTheAccumulatedCorrectionsToFieldsFourAndFive) {
  testing::TempDirectory dir;
  testing::write_bytes("ZEKL.DAT", make_zekl_dat(records_));
  const std::vector<unsigned char> before = testing::read_bytes("ZEKL.DAT");
  write_orbit(49800.0, 4);
  write_corrections(intervals_, 2.125);

  std::FILE* screen_file = std::tmpfile();
  ASSERT_NE(screen_file, nullptr);
  const PredictionCorrectionSummary summary = run_correction_pass(kNoDrift, screen_file);
  EXPECT_TRUE(summary.orbit_found);
  EXPECT_EQ(summary.corrected, 6);
  EXPECT_EQ(summary.shadow_records, 2);
  EXPECT_EQ(summary.outside, 3);
  EXPECT_EQ(summary.damaged, 3);
  EXPECT_EQ(summary.intervals, 3);
  EXPECT_FALSE(file_exists_nocase("ZEKL.TUV"));
  EXPECT_FALSE(file_exists_nocase("Zekl.Tab"));

  const std::vector<unsigned char> after = testing::read_bytes("ZEKL.DAT");
  ASSERT_EQ(after.size(), before.size());
  for (int r = 1; r <= static_cast<int>(records_.size()); ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    const RawRecord& rec = records_[static_cast<std::size_t>(r - 1)];
    const std::size_t at = 100 * static_cast<std::size_t>(r - 1);
    // Bytes outside fields 4 and 5 (offsets 24..71) never change.
    for (std::size_t i = 0; i < 100; ++i) {
      if (i >= 24 && i < 72) continue;
      ASSERT_EQ(after[at + i], before[at + i]) << "byte " << i;
    }
    double A[3], J[3];
    const bool inside = rec.station != 11 &&
                        testing::accumulated_corrections(intervals_, h(), orbit_angles, rec.day + rec.fraction, A, J);
    for (int j = 0; j < 3; ++j) {
      const double action_before = testing::record_double(before, r, 24 + 8 * j), action_after = testing::record_double(after, r, 24 + 8 * j);
      const double angle_before = testing::record_double(before, r, 48 + 8 * j), angle_after = testing::record_double(after, r, 48 + 8 * j);
      if (!inside) {
        EXPECT_EQ(action_after, action_before);
        EXPECT_EQ(angle_after, angle_before);
      } else {
        EXPECT_NEAR(action_after - action_before, J[j], 1e-15 + 1e-10 * std::fabs(J[j])) << "action " << j + 1;
        EXPECT_NEAR(angle_after - angle_before, A[j], 1e-15 + 1e-10 * std::fabs(A[j])) << "angle " << j + 1;
      }
    }
    if (rec.station == 11) {
      EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(at), before.begin() + static_cast<long>(at + 100),
                             after.begin() + static_cast<long>(at)));
    }
  }
  // Record 2 lies at the start of the first interval: nothing added.
  for (int j = 0; j < 6; ++j) EXPECT_EQ(testing::record_double(after, 2, 24 + 8 * j), testing::record_double(before, 2, 24 + 8 * j));
  // Records 7 and 8 straddle a boundary 1e-9 d apart: the corrections agree
  // to the change of the orbit over that time.
  for (int j = 0; j < 6; ++j) {
    const double on_boundary = testing::record_double(after, 7, 24 + 8 * j) - testing::record_double(before, 7, 24 + 8 * j);
    const double just_after = testing::record_double(after, 8, 24 + 8 * j) - testing::record_double(before, 8, 24 + 8 * j);
    EXPECT_NEAR(on_boundary, just_after, 1e-12) << "field value " << j + 1;
    EXPECT_NE(on_boundary, 0.0);
  }
  // The progress line of the first corrected record (record 2, all zero).
  std::rewind(screen_file);
  char text[4096] = {0};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, screen_file);
  std::fclose(screen_file);
  EXPECT_NE(std::string(text, got).find("   1  49800.0000  0.00E+00  0.00E+00  0.00E+00  0.00E+00  0.00E+00  0.00E+00"),
            std::string::npos)
      << std::string(text, got);
  // The damaged records are named.
  EXPECT_NE(std::string(text, got).find("record     5 of ZEKL.DAT: the epoch    Infinity is not a plausible MJD:"
                                        " the record is skipped"),
            std::string::npos)
      << std::string(text, got);
  EXPECT_NE(std::string(text, got).find("record     6 of ZEKL.DAT: the epoch  1.0000+300 is not a plausible MJD:"
                                        " the record is skipped"),
            std::string::npos)
      << std::string(text, got);
  EXPECT_NE(std::string(text, got).find("record     9 of ZEKL.DAT: the epoch  4.9830E+04 is out of time order:"
                                        " the record is skipped"),
            std::string::npos)
      << std::string(text, got);
}

// The constant part J0 of the action corrections (their start value, then
// the jump at the boundary) is a change of the mean actions: the angles get
// the change of the mean motion it carries, W J0 (W the partials of the
// angle rates, rad/s, by action), integrated from the first start. One term
// per interval, k = (1, 2, 0) and only c1: the angle corrections of the
// terms themselves are zero and J0 = k s with
//   s1 = c sin phi(t0)                                 (interval 1, 'C')
//   s2 = s1 - c sin phi(tb) - c' cos phi(tb)           (interval 2, 'S'),
// so the angle corrections are 86400 (W k) [s1 (t - t0)] in interval 1 and
// 86400 (W k) [s1 (tb - t0) + s2 (t - tb)] in interval 2.
TEST(CorrectionPassDrift, AnglesTakeTheMeanMotionOfTheActionOffsetAcrossAnIntervalJump) {
  testing::TempDirectory dir;
  const double t0 = 49800.0, tb = 49802.125, te = 49804.25;
  const double c = 0.02, c_prime = -0.013;  // action units (c1 of the terms)
  const std::vector<ModelInterval> intervals = {
      {t0, tb, {{{1, 2, 0}, 0, {c, 0.0, 0.0, 0.0}, 'C'}}},
      {tb, te, {{{1, 2, 0}, 0, {c_prime, 0.0, 0.0, 0.0}, 'S'}}},
  };
  const std::vector<RawRecord> records = {
      {49800.0, 0.0, 7839}, {49801.0, 0.5, 7839}, {49802.0, 0.125, 7839},
      {49802.0, 0.125000001, 7839}, {49803.0, 0.5, -17839}, {49804.0, 0.25, 7839},
  };
  // Column 1 (the rates at the reference actions) must not matter.
  const AffineMap3x4 W = {7.3e-4, 2.0e-5, -1.0e-5, 3.1e-9, -4.0e-10, 2.2e-10,
                          -1.7e-9, 5.0e-10, -3.0e-10, 9.0e-10, 1.1e-10, 6.0e-10};
  testing::write_bytes("ZEKL.DAT", make_zekl_dat(records));
  const std::vector<unsigned char> before = testing::read_bytes("ZEKL.DAT");
  write_orbit(49800.0, 4);
  write_corrections(intervals, 2.125);
  std::FILE* screen_file = std::tmpfile();
  ASSERT_NE(screen_file, nullptr);
  EXPECT_EQ(run_correction_pass(W, screen_file).corrected, 6);
  std::fclose(screen_file);
  const std::vector<unsigned char> after = testing::read_bytes("ZEKL.DAT");

  auto phi = [](double t) {
    double theta[3];
    orbit_angles(t, theta);
    return theta[0] + 2.0 * theta[1];
  };
  const int k[3] = {1, 2, 0};
  const double s1 = c * std::sin(phi(t0));
  const double s2 = s1 - c * std::sin(phi(tb)) - c_prime * std::cos(phi(tb));
  double Wk[3];  // rad/s per unit of s
  for (int i = 0; i < 3; ++i) {
    Wk[i] = 0.0;
    for (int j = 0; j < 3; ++j) Wk[i] += W[static_cast<std::size_t>(3 * (j + 1) + i)] * k[j];
  }
  for (int r = 1; r <= static_cast<int>(records.size()); ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    const double t = records[static_cast<std::size_t>(r - 1)].day + records[static_cast<std::size_t>(r - 1)].fraction;
    const bool first = t <= tb;
    const double integral_days = first ? s1 * (t - t0) : s1 * (tb - t0) + s2 * (t - tb);
    const double action_term = first ? -c * std::sin(phi(t)) : c_prime * std::cos(phi(t));
    for (int j = 0; j < 3; ++j) {
      const double dA = testing::record_double(after, r, 48 + 8 * j) - testing::record_double(before, r, 48 + 8 * j);
      const double dJ = testing::record_double(after, r, 24 + 8 * j) - testing::record_double(before, r, 24 + 8 * j);
      const double expected_angle = 86400.0 * Wk[j] * integral_days;
      const double expected_action = k[j] * ((first ? s1 : s2) + action_term);
      EXPECT_NEAR(dA, expected_angle, 1e-18 + 1e-10 * std::fabs(expected_angle)) << "angle " << j + 1;
      EXPECT_NEAR(dJ, expected_action, 1e-16) << "action " << j + 1;
    }
  }
  // The drift is there (tens of microradians at the end), and zero at the start.
  EXPECT_GT(std::fabs(testing::record_double(after, 6, 48) - testing::record_double(before, 6, 48)), 1e-6);
  for (int j = 0; j < 6; ++j)
    EXPECT_EQ(testing::record_double(after, 1, 24 + 8 * j), testing::record_double(before, 1, 24 + 8 * j));
}

TEST_F(CorrectionPassTest, WithoutAnOrbitNothingChanges) {
  testing::TempDirectory dir;
  testing::write_bytes("ZEKL.DAT", make_zekl_dat(records_));
  const std::vector<unsigned char> before = testing::read_bytes("ZEKL.DAT");
  write_corrections(intervals_, 2.125);
  std::FILE* screen_file = std::tmpfile();
  const PredictionCorrectionSummary summary = run_correction_pass(kNoDrift, screen_file);
  EXPECT_FALSE(summary.orbit_found);
  EXPECT_EQ(summary.corrected, 0);
  EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), before);
  std::fclose(screen_file);
}

TEST_F(CorrectionPassTest, AnIntervalPastTheTableCapacityStopsWithTheFileUnchanged) {
  testing::TempDirectory dir;
  testing::write_bytes("ZEKL.DAT", make_zekl_dat(records_));
  const std::vector<unsigned char> before = testing::read_bytes("ZEKL.DAT");
  write_orbit(49800.0, 4);
  // The second interval holds 3932 terms in its classes together.
  std::vector<ModelTerm> many;
  for (int i = 0; i < 3932; ++i) many.push_back({{i % 50, i / 50, i % 3}, 0, {1e-9, 0, 0, 0}, 'C'});
  std::vector<ModelInterval> intervals = intervals_;
  intervals[1].terms = many;
  write_corrections(intervals, 2.125);
  std::FILE* screen_file = std::tmpfile();
  EXPECT_THROW(run_correction_pass(kNoDrift, screen_file), ProgramStop);
  std::fclose(screen_file);
  // Records of the first interval were not written before the stop.
  EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), before);
}

}  // namespace
}  // namespace slr

#include "earth_models/orbit_integration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "earth_models/orbit_spans.hpp"
#include "earth_models/term_files.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/intermediate_orbit_setup.hpp"
#include "orbit_core/time_scales.hpp"
#include "record_files/console.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using slr::testing::TempDirectory;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.570796326794896;
constexpr double kMu = 398600.4418;  // km^3/s^2

// ---------------------------------------------------------------------------
// Inputs of a run: a LAGEOS-like orbit (a = 12270 km, e = 0.0045,
// i = 109.84 deg, c = 210 km about R sqrt(J2)); the set in use differs a
// little from the nominal one, so that initial and reference actions differ.

struct RunInputs {
  ParameterVector Xn{};
  ParameterVector Xu{};
  ElementTable Y{};
  double T0 = 50000.25;  // MJD TT
  double alpha1 = -2.5;  // rad: negative, so the reduction at the interval start adds 2pi
  double alpha2 = 1.0;
  double alpha3 = 4.0;
  double Ct = 0.0;
  double p0 = 1.0;
  double p = 1.0;
  double X(int k) const { return Xn[static_cast<std::size_t>(k - 1)]; }
};

RunInputs lageos_like_inputs() {
  RunInputs in;
  const double c = 210.0;
  const double sigma = -0.035;
  const double n = std::sqrt(kMu / std::pow(12270.0, 3));  // rad/s
  double E = 0.0, G = 0.0, H = 0.0;
  intermediate_orbit_from_elements(kMu, c, sigma, n, 0.0045, 109.84, E, G, H);
  in.Xn[0] = kMu;
  in.Xn[1] = 6378.137;
  in.Xn[2] = c;
  in.Xn[3] = sigma;
  in.Xn[4] = E;
  in.Xn[5] = G;
  in.Xn[6] = H;
  in.Xu = in.Xn;
  intermediate_orbit_from_elements(kMu, c, sigma, n * (1.0 + 3e-6), 0.0046, 109.83, E, G, H);
  in.Xu[4] = E;
  in.Xu[5] = G;
  in.Xu[6] = H;
  // Angle rates X(42..44), rad/s: the mean motion and two slow angles.
  in.Xn[41] = n;
  in.Xn[42] = 3.0e-6;
  in.Xn[43] = -5.0e-7;
  return in;
}

void write_terms(const std::string& name, const std::vector<TermRecord>& terms) {
  SequentialRecordFile file;
  file.create(name);
  for (const TermRecord& term : terms) write_term_record(file, term);
  file.close();
}

TermRecord zero_term() {
  TermRecord term;
  term.kind = 'C';
  return term;
}

// A sequential record file holding a few records that are not orbit spans.
void write_stale_span_file(const std::string& name) {
  SequentialRecordFile file;
  file.create(name);
  RecordBuilder record;
  record.f64(1.0).f64(4.0);
  file.write(record);
  file.close();
}

struct RunResult {
  OrbitTabulation outcome = OrbitTabulation::kNoSeries;
  IntermediateOrbitRecord R;
  std::array<double, 3> p_ref{};
  AffineMap3x4 Mc{};
  AffineMap3x4 M{};
  CubicBlock CA;
  CubicBlock CB;
  std::unique_ptr<PerturbationSeries> series = std::make_unique<PerturbationSeries>();
  std::string screen_text;
};

// Runs the driver with the screen captured; a stop is rethrown after the
// capture has ended.
void run_driver(OrbitIntegrationState& state, const RunInputs& in, double ts, double te, RunResult& out) {
  screen().finish();
  screen().set_overprint(true);  // the progress lines as a terminal shows them
  ::testing::internal::CaptureStdout();
  try {
    out.outcome = integrate_and_tabulate_orbit(state, in.T0, in.alpha2, in.alpha3, in.alpha1, in.Ct, in.Xu, in.Xn,
                                               out.R, in.Y, out.p_ref, out.Mc, out.M, out.CA, out.CB, *out.series,
                                               in.p0, in.p, ts, te);
  } catch (...) {
    screen().finish();
    out.screen_text = ::testing::internal::GetCapturedStdout();
    throw;
  }
  screen().finish();
  out.screen_text = ::testing::internal::GetCapturedStdout();
}

// What the screen shows for a sequence of lines under carriage control.
std::string rendered(const std::vector<std::string>& cc_lines) {
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* stream = open_memstream(&buffer, &length);
  {
    Console console(stream);
    for (const std::string& line : cc_lines) console.line(line);
  }
  std::fclose(stream);
  std::string text(buffer, length);
  std::free(buffer);
  return text;
}

std::string progress(double t, bool trailing_blanks) {
  return "+please wait, numeric Integration for T=" + fmt_f(t, 10, 2) + (trailing_blanks ? fmt_x(19) : "");
}

const std::string kBlankProgress = "+" + std::string(69, ' ');

// Actions of the intermediate orbit of a parameter vector (action3 = H).
std::array<double, 3> actions_of(const ParameterVector& X) {
  IntermediateOrbitRecord rec;
  for (int k = 1; k <= 4; ++k) rec.R(k) = X[static_cast<std::size_t>(k - 1)];
  std::array<double, 3> p{};
  init_intermediate_orbit(rec, X[4], X[5], X[6], p[0], p[1], p[2]);
  return p;
}

// ---------------------------------------------------------------------------
// The span record codec.

TEST(OrbitSpanFile, RecordsAreTimesThenAngleBlockThenActionBlock) {
  TempDirectory dir;
  OrbitSpan span;
  span.begin = 50001.0;
  span.end = 50004.0;
  for (int k = 0; k < 12; ++k) {
    span.CA.v[static_cast<std::size_t>(k)] = 1.0 + k;
    span.CB.v[static_cast<std::size_t>(k)] = -100.0 - k;
  }
  {
    SequentialRecordFile file;
    file.create(kOrbitSpanFileName);
    write_orbit_span(file, span);
    file.close();
  }
  SequentialRecordFile file;
  ASSERT_TRUE(file.open_existing(kOrbitSpanFileName));
  std::vector<std::uint8_t> record;
  ASSERT_TRUE(file.read(record));
  ASSERT_EQ(record.size(), 16u);
  double v[12];
  std::memcpy(v, record.data(), 16);
  EXPECT_EQ(v[0], 50001.0);
  EXPECT_EQ(v[1], 50004.0);
  ASSERT_TRUE(file.read(record));
  ASSERT_EQ(record.size(), 96u);
  std::memcpy(v, record.data(), 96);
  EXPECT_EQ(v[0], 1.0);   // CA(1,1)
  EXPECT_EQ(v[4], 5.0);   // CA(2,2): column by column
  EXPECT_EQ(v[11], 12.0);  // CA(3,4)
  ASSERT_TRUE(file.read(record));
  ASSERT_EQ(record.size(), 96u);
  std::memcpy(v, record.data(), 96);
  EXPECT_EQ(v[3], -103.0);  // CB(1,2)
  EXPECT_FALSE(file.read(record));

  file.rewind();
  OrbitSpan back;
  ASSERT_TRUE(read_orbit_span(file, back));
  EXPECT_EQ(back.begin, span.begin);
  EXPECT_EQ(back.end, span.end);
  EXPECT_EQ(back.CA.v, span.CA.v);
  EXPECT_EQ(back.CB.v, span.CB.v);
  EXPECT_FALSE(read_orbit_span(file, back));
}

TEST(OrbitSpanFile, TruncatedSpansAreFileErrorsNamingFileAndSpan) {
  TempDirectory dir;
  OrbitSpan span;
  span.begin = 1.0;
  span.end = 4.0;
  {
    // One complete span, then the time record of a second one only.
    SequentialRecordFile file;
    file.create(kOrbitSpanFileName);
    write_orbit_span(file, span);
    RecordBuilder times;
    times.f64(4.0).f64(7.0);
    file.write(times);
    file.close();
  }
  OrbitSpans spans;
  try {
    spans.load();
    FAIL() << "no error for a span cut after its time record";
  } catch (const FileError& e) {
    EXPECT_EQ(e.file(), kOrbitSpanFileName);
    EXPECT_NE(e.detail().find("span 2"), std::string::npos) << e.detail();
  }
  EXPECT_TRUE(spans.empty());

  {
    // An angle block one byte short.
    SequentialRecordFile file;
    file.create(kOrbitSpanFileName);
    RecordBuilder record;
    record.f64(1.0).f64(4.0);
    file.write(record);
    record.clear();
    for (int k = 0; k < 11; ++k) record.f64(0.0);
    for (int k = 0; k < 7; ++k) record.byte(0);
    file.write(record);
    file.close();
  }
  EXPECT_THROW(spans.load(), FileError);
}

// ---------------------------------------------------------------------------
// Spans held in memory.

// Three spans of hand-made cubics, deliberately discontinuous so that the
// span an epoch is evaluated in shows in the value.
std::vector<OrbitSpan> hand_spans() {
  std::vector<OrbitSpan> spans(3);
  for (int k = 0; k < 3; ++k) {
    OrbitSpan& s = spans[static_cast<std::size_t>(k)];
    s.begin = 100.0 + 3.0 * k;
    s.end = s.begin + 3.0;
    for (int i = 1; i <= 3; ++i) {
      // angle i: (10k + i) + 2 d + 0.5 d^2 + 0.25 d^3; action i: -(10k + i) + d^3
      s.CA(i, 1) = 10.0 * k + i;
      s.CA(i, 2) = 2.0;
      s.CA(i, 3) = 0.5;
      s.CA(i, 4) = 0.25;
      s.CB(i, 1) = -(10.0 * k + i);
      s.CB(i, 4) = 1.0;
    }
  }
  return spans;
}

TEST(OrbitSpans, EvaluatesInTheContainingSpanAndClampsOutside) {
  TempDirectory dir;
  {
    SequentialRecordFile file;
    file.create(kOrbitSpanFileName);
    for (const OrbitSpan& s : hand_spans()) write_orbit_span(file, s);
    file.close();
  }
  OrbitSpans spans;
  ASSERT_TRUE(spans.load());
  ASSERT_EQ(spans.size(), 3);
  EXPECT_EQ(spans.first_begin(), 100.0);
  EXPECT_EQ(spans.last_end(), 109.0);

  struct Case {
    double t;
    int span;
    double epoch;      // epoch evaluated
    double angle1;     // first angle there, by hand
    double action3;    // third action there, by hand
  };
  // d = 1.5: 2*1.5 + 0.5*2.25 + 0.25*3.375 = 4.96875; d = 3: 6 + 4.5 + 6.75 = 17.25.
  const Case cases[] = {
      {101.5, 1, 101.5, 1.0 + 4.96875, -3.0 + 3.375},
      {103.0, 1, 103.0, 1.0 + 17.25, -3.0 + 27.0},     // boundary: the earlier span
      {104.5, 2, 104.5, 11.0 + 4.96875, -13.0 + 3.375},
      {106.0, 2, 106.0, 11.0 + 17.25, -13.0 + 27.0},
      {100.0, 1, 100.0, 1.0, -3.0},
      {99.0, 1, 100.0, 1.0, -3.0},                      // before the first span: its begin
      {-5.0e4, 1, 100.0, 1.0, -3.0},
      {109.0, 3, 109.0, 21.0 + 17.25, -23.0 + 27.0},
      {250.0, 3, 109.0, 21.0 + 17.25, -23.0 + 27.0},   // after the last span: its end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(spans.span_for(c.t), c.span);
    double angles[3];
    double actions[3];
    EXPECT_EQ(spans.evaluate(c.t, angles, actions), c.epoch);
    EXPECT_DOUBLE_EQ(angles[0], c.angle1);
    EXPECT_DOUBLE_EQ(angles[1], c.angle1 + 1.0);
    EXPECT_DOUBLE_EQ(actions[2], c.action3);
  }
}

TEST(OrbitSpans, MissingEmptyAndDisorderedFiles) {
  TempDirectory dir;
  OrbitSpans spans;
  EXPECT_FALSE(spans.load());
  EXPECT_TRUE(spans.empty());
  double a[3];
  double b[3];
  EXPECT_THROW(spans.evaluate(100.0, a, b), std::logic_error);

  {
    SequentialRecordFile file;  // file mark and end mark only
    file.create("zekl.tuv");
    file.close();
  }
  EXPECT_TRUE(spans.load());  // found without regard to case
  EXPECT_TRUE(spans.empty());

  std::vector<OrbitSpan> disordered = hand_spans();
  std::swap(disordered[1], disordered[2]);
  {
    SequentialRecordFile file;
    file.create(kOrbitSpanFileName);
    for (const OrbitSpan& s : disordered) write_orbit_span(file, s);
    file.close();
  }
  try {
    spans.load();
    FAIL() << "spans out of time order accepted";
  } catch (const FileError& e) {
    EXPECT_NE(e.detail().find("orbit span 3"), std::string::npos) << e.detail();
  }
  EXPECT_TRUE(spans.empty());

  OrbitSpans table;
  table.append(hand_spans()[0]);
  EXPECT_THROW(table.append(hand_spans()[0]), std::invalid_argument);
  OrbitSpan reversed = hand_spans()[1];
  std::swap(reversed.begin, reversed.end);
  EXPECT_THROW(table.append(reversed), std::invalid_argument);
  table.append(hand_spans()[1]);
  EXPECT_EQ(table.size(), 2);
}

// ---------------------------------------------------------------------------
// The driver with a series of one zero term and Y = 0: the angles grow
// exactly linearly at X(42..44) rad/s and the actions stay those of the
// intermediate orbit of Xu.

struct LinearCase {
  const char* name;
  double start_offset;   // ts - T0, days
  double length;         // te - ts, days
  double Ct;             // rev/day^2
  int six_day_steps;     // progress lines before the landing step
  double six_day_step;   // their step, days
  int spans;
};

class DriverLinearModel : public ::testing::TestWithParam<LinearCase> {};

TEST_P(DriverLinearModel, SpansFollowTheClosedForm) {
  const LinearCase& c = GetParam();
  TempDirectory dir;
  write_terms("ZEKTH.SEQ", {zero_term()});
  write_stale_span_file("zekl.tuv");

  RunInputs in = lageos_like_inputs();
  in.Ct = c.Ct;
  const double ts = in.T0 + c.start_offset;
  const double te = ts + c.length;
  OrbitIntegrationState state;
  RunResult run;
  run_driver(state, in, ts, te, run);
  ASSERT_EQ(run.outcome, OrbitTabulation::kSpansWritten);
  EXPECT_TRUE(state.first_span_started);

  // Screen: the 6-day steps, the landing step without a line, the blank
  // line, three lines per span (the very first without its trailing
  // blanks), the blank line.
  std::vector<std::string> lines;
  for (int k = 0; k < c.six_day_steps; ++k) lines.push_back(progress(in.T0 + k * c.six_day_step, true));
  lines.push_back(kBlankProgress);
  for (int k = 0; k < 3 * c.spans; ++k) lines.push_back(progress(ts + k, k != 0));
  lines.push_back(kBlankProgress);
  EXPECT_EQ(run.screen_text, rendered(lines));

  // The new file replaced the stale one, and no temporary file is left.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2);  // ZEKTH.SEQ and the span file
  OrbitSpans spans;
  ASSERT_TRUE(spans.load());
  ASSERT_EQ(spans.size(), c.spans);

  const std::array<double, 3> p = actions_of(in.Xu);
  const double d = c.start_offset;
  const int steps_to_start = c.six_day_steps + 1;
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const double rate = 86400.0 * in.X(41 + i);  // rad/day
    const double start_value = (i == 1 ? in.alpha1 : i == 2 ? in.alpha2 + kHalfPi : in.alpha3 - kHalfPi);
    const double unreduced = start_value + rate * d;
    double expected = std::fmod(unreduced, kTwoPi);
    if (i == 1) expected += kTwoPi * c.Ct * d * d;
    if (expected < 0.0) expected += kTwoPi;
    if (c.Ct == 0.0) {
      EXPECT_GE(spans.span(1).CA(i, 1), 0.0);
      EXPECT_LT(spans.span(1).CA(i, 1), kTwoPi);
    }
    // Rounding of the sums of the steps grows with the angle covered.
    const double tolerance = 1e-10 + 4e-16 * std::fabs(unreduced) * steps_to_start;
    for (int k = 1; k <= c.spans; ++k) {
      SCOPED_TRACE(k);
      const OrbitSpan& s = spans.span(k);
      EXPECT_NEAR(s.begin, ts + 3.0 * (k - 1), 1e-9);
      EXPECT_NEAR(s.end, s.begin + 3.0, 1e-9);
      EXPECT_NEAR(s.CA(i, 1), expected + rate * 3.0 * (k - 1), tolerance + 1e-14 * rate * 3.0 * k);
      EXPECT_NEAR(s.CA(i, 2), rate, 1e-12 * std::fabs(rate) + 1e-13);
      EXPECT_NEAR(s.CA(i, 3), 0.0, 1e-11);
      EXPECT_NEAR(s.CA(i, 4), 0.0, 1e-11);
      EXPECT_NEAR(s.CB(i, 1), p[static_cast<std::size_t>(i - 1)], 1e-14 * std::fabs(p[static_cast<std::size_t>(i - 1)]));
      for (int j = 2; j <= 4; ++j) EXPECT_NEAR(s.CB(i, j), 0.0, 1e-14 * std::fabs(p[static_cast<std::size_t>(i - 1)]));
    }
  }
  // The blocks returned are those of the last span.
  EXPECT_EQ(run.CA.v, spans.span(c.spans).CA.v);
  EXPECT_EQ(run.CB.v, spans.span(c.spans).CB.v);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, DriverLinearModel,
    ::testing::Values(
        // Start 4 days after the epoch: one step of 4 days; a 10-day interval gives four spans.
        LinearCase{"Forward4", 4.0, 10.0, 0.0, 0, 6.0, 4},
        // 15 days before: T0-6, T0-12, T0-18 by steps of -6, then +3 lands on ts.
        LinearCase{"Backward15", -15.0, 10.0, 0.0, 3, -6.0, 4},
        // Start at the epoch: a zero step; an interval of 0 days still gets one span.
        LinearCase{"AtEpoch", 0.0, 0.0, 0.0, 0, 6.0, 1},
        LinearCase{"ExactlySixDays", 6.0, 3.0, 0.0, 0, 6.0, 1},
        LinearCase{"Forward100WithCt", 100.25, 3.5, 2.5e-7, 16, 6.0, 2},
        LinearCase{"BackwardWithNegativeCt", -40.5, 6.0, -1.0e-6, 7, -6.0, 2},
        // The longest distance allowed.
        LinearCase{"Backward10000", -10000.0, 1.0, 0.0, 1667, -6.0, 1}),
    [](const ::testing::TestParamInfo<LinearCase>& info) { return std::string(info.param.name); });

TEST(Driver, FirstTabulationLineIsShortenedOncePerProgramRun) {
  TempDirectory dir;
  write_terms("ZEKTH.SEQ", {zero_term()});
  const RunInputs in = lageos_like_inputs();
  OrbitIntegrationState state;
  RunResult first;
  run_driver(state, in, in.T0, in.T0 + 1.0, first);
  RunResult second;
  run_driver(state, in, in.T0, in.T0 + 1.0, second);
  const std::vector<std::string> full = {kBlankProgress, progress(in.T0, true), progress(in.T0 + 1, true),
                                         progress(in.T0 + 2, true), kBlankProgress};
  std::vector<std::string> shortened = full;
  shortened[1] = progress(in.T0, false);
  EXPECT_EQ(first.screen_text, rendered(shortened));
  EXPECT_EQ(second.screen_text, rendered(full));
}

// ---------------------------------------------------------------------------
// The driver against an independent solution of the equations of motion.
//
// Term 1, kind S, argument D (the Moon's elongation), amplitude gradient
// (g1, g2, 0): the actions do not move, and theta_m' = X(41+m) - g_m sin D(t),
// integrated here by Simpson's rule on a fine grid. Term 2, kind C,
// argument 2 theta3, amplitude c: theta3 moves at X(44) only, and
// p3' = -2 c sin(2 theta3), so p3 = p3(T0) + (c / X(44)) (cos 2theta3 - cos 2theta3(T0)).

double sin_elongation(double t_tt) {
  double L, l, lp, F, D;
  lunisolar_mean_arguments(t_tt, L, l, lp, F, D);
  return std::sin(D);
}

// Integral of sin D over [a, b] (days), composite Simpson, steps <= 0.005 day.
double integral_of_sin_elongation(double a, double b) {
  if (a == b) return 0.0;
  int n = static_cast<int>(std::ceil(std::fabs(b - a) / 0.005));
  if (n % 2 == 1) ++n;
  const double h = (b - a) / n;
  double sum = sin_elongation(a) + sin_elongation(b);
  for (int k = 1; k < n; ++k) sum += (k % 2 == 1 ? 4.0 : 2.0) * sin_elongation(a + k * h);
  return sum * h / 3.0;
}

struct ClosedFormCase {
  const char* name;
  double start_offset;  // ts - T0, days
  double length;        // te - ts, days
  double Ct;
};

class DriverClosedForm : public ::testing::TestWithParam<ClosedFormCase> {};

TEST_P(DriverClosedForm, SpansMatchTheAnalyticSolution) {
  const ClosedFormCase& c = GetParam();
  TempDirectory dir;
  const double g1 = 2.0e-9;
  const double g2 = -1.5e-9;
  const double amp = 1.0e-5;
  TermRecord elongation;
  elongation.kind = 'S';
  elongation.K(9) = 1;
  elongation.C(2) = g1;
  elongation.C(3) = g2;
  TermRecord node;
  node.kind = 'C';
  node.K(3) = 2;
  node.C(1) = amp;
  write_terms("ZEKTH.SEQ", {elongation, node});

  RunInputs in = lageos_like_inputs();
  in.Ct = c.Ct;
  const double ts = in.T0 + c.start_offset;
  const double te = ts + c.length;
  OrbitIntegrationState state;
  RunResult run;
  run_driver(state, in, ts, te, run);
  ASSERT_EQ(run.outcome, OrbitTabulation::kSpansWritten);
  OrbitSpans spans;
  ASSERT_TRUE(spans.load());
  ASSERT_GE(spans.size(), 1);

  const std::array<double, 3> p0 = actions_of(in.Xu);
  const double theta0[3] = {in.alpha1, in.alpha2 + kHalfPi, in.alpha3 - kHalfPi};
  const double g[3] = {g1, g2, 0.0};
  const double w3 = in.X(44);
  // Unreduced closed-form angles and the third action at epoch t.
  const auto exact = [&](double t, double angles[3], double& p3) {
    const double I = integral_of_sin_elongation(in.T0, t);
    for (int m = 0; m < 3; ++m) angles[m] = theta0[m] + 86400.0 * (in.X(42 + m) * (t - in.T0) - g[m] * I);
    p3 = p0[2] + (amp / w3) * (std::cos(2.0 * angles[2]) - std::cos(2.0 * theta0[2]));
  };
  double at_start[3];
  double p3_start;
  exact(ts, at_start, p3_start);
  const double d = ts - in.T0;
  double shift[3];  // what the reduction and Ct change at the interval start
  for (int m = 0; m < 3; ++m) {
    double a = std::fmod(at_start[m], kTwoPi) + (m == 0 ? kTwoPi * c.Ct * d * d : 0.0);
    if (a < 0.0) a += kTwoPi;
    shift[m] = a - at_start[m];
  }

  double worst_angle = 0.0;
  double worst_action = 0.0;
  for (double t = ts; t <= spans.last_end(); t += 0.25) {
    double angles[3];
    double actions[3];
    spans.evaluate(t, angles, actions);
    double expected[3];
    double p3;
    exact(t, expected, p3);
    for (int m = 0; m < 3; ++m) worst_angle = std::max(worst_angle, std::fabs(angles[m] - (expected[m] + shift[m])));
    worst_action = std::max(worst_action, std::fabs(actions[0] - p0[0]) / std::fabs(p0[0]));
    worst_action = std::max(worst_action, std::fabs(actions[1] - p0[1]) / std::fabs(p0[1]));
    // The third action swings by up to 2 amp / |w3| = 40 units.
    EXPECT_NEAR(actions[2], p3, 2e-3) << "t = " << t;
  }
  // The elongation term moves the angles by up to about 1.6e-3 rad.
  EXPECT_LT(worst_angle, 2e-5);
  EXPECT_LT(worst_action, 1e-13);

  // Continuity: span k at its end equals span k + 1 at its begin.
  for (int k = 1; k < spans.size(); ++k) {
    const OrbitSpan& a = spans.span(k);
    const OrbitSpan& b = spans.span(k + 1);
    EXPECT_EQ(a.end, b.begin);
    double angles_a[3], actions_a[3], angles_b[3], actions_b[3];
    evaluate_cubic_pair(a.begin, a.CA, a.CB, a.end, angles_a, actions_a);
    evaluate_cubic_pair(b.begin, b.CA, b.CB, b.begin, angles_b, actions_b);
    for (int m = 0; m < 3; ++m) {
      EXPECT_NEAR(angles_a[m], angles_b[m], 1e-12 * std::max(1.0, std::fabs(angles_b[m])));
      EXPECT_NEAR(actions_a[m], actions_b[m], 1e-14 * std::fabs(actions_b[m]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Intervals, DriverClosedForm,
                         ::testing::Values(ClosedFormCase{"Backward15", -15.0, 10.0, 0.0},
                                           ClosedFormCase{"Forward4", 4.0, 10.0, 0.0},
                                           ClosedFormCase{"Forward40WithCt", 40.0, 20.0, 3.0e-7},
                                           ClosedFormCase{"AtEpoch", 0.0, 30.0, 0.0}),
                         [](const ::testing::TestParamInfo<ClosedFormCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Set-up, the empty series and the stops.

TEST(Driver, EmptySeriesSetsUpButWritesNoSpanFile) {
  TempDirectory dir;
  RunInputs in = lageos_like_inputs();
  // Y(k, j) = k + j/10 and simple rate constants, to follow each entry.
  for (int k = 1; k <= 30; ++k)
    for (int j = 1; j <= 3; ++j) in.Y[static_cast<std::size_t>((j - 1) * 30 + (k - 1))] = k + 0.1 * j;
  in.Xn[39] = 0.5;  // X(40)
  in.Xn[41] = 2.0;  // X(42)
  in.Xn[42] = 7.0;  // X(43)
  in.Xn[43] = 8.0;  // X(44)
  in.Xn[44] = 3.0;  // X(45)
  in.Xn[45] = 4.0;  // X(46)

  for (const bool file_present : {false, true}) {
    SCOPED_TRACE(file_present);
    if (file_present) write_terms("ZEKTH.SEQ", {});  // no terms
    write_stale_span_file(kOrbitSpanFileName);
    OrbitIntegrationState state;
    RunResult run;
    run.CA.v.fill(-7.0);
    run.CB.v.fill(-8.0);
    // A distance beyond the limit does not matter: nothing is integrated.
    run_driver(state, in, in.T0 + 20000.0, in.T0 + 20010.0, run);
    EXPECT_EQ(run.outcome, OrbitTabulation::kNoSeries);
    EXPECT_FALSE(file_exists_nocase(kOrbitSpanFileName));
    EXPECT_EQ(run.screen_text, "");
    EXPECT_FALSE(state.first_span_started);
    EXPECT_EQ(run.series->n, 0);
    for (double v : run.CA.v) EXPECT_EQ(v, -7.0);
    for (double v : run.CB.v) EXPECT_EQ(v, -8.0);

    // Mc, by hand: column 1 = (E, G, H); row 1 = 2 Y(1, j) = 2.2, 2.4, 2.6;
    // row 2 = -Y(2, j); row 3 = (0, 0, 1).
    const AffineMap3x4 Mc = {in.X(5), in.X(6), in.X(7), 2.2, -2.1, 0.0, 2.4, -2.2, 0.0, 2.6, -2.3, 1.0};
    for (int k = 0; k < 12; ++k) EXPECT_DOUBLE_EQ(run.Mc[static_cast<std::size_t>(k)], Mc[static_cast<std::size_t>(k)]) << k;
    // M, by hand: row 1 = (2 Y(28, j) + Y(22, j)) / 0.5 = 156.6, 157.2, 157.8;
    // row 2 = 2 Y(23, j) + 3 M(1, j+1) = 516, 518, 520;
    // row 3 = 2 Y(24, j) + 4 M(1, j+1) = 674.6, 677.2, 679.8.
    const AffineMap3x4 M = {2.0, 7.0, 8.0, 156.6, 516.0, 674.6, 157.2, 518.0, 677.2, 157.8, 520.0, 679.8};
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(run.M[static_cast<std::size_t>(k)], M[static_cast<std::size_t>(k)], 1e-12) << k;

    // Reference actions from Xn, the record left with the set-up of Xu.
    const std::array<double, 3> p_ref = actions_of(in.Xn);
    EXPECT_EQ(run.p_ref, p_ref);
    EXPECT_EQ(run.p_ref[2], in.X(7));
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(run.R.R(k), in.X(k));
    for (int k = 5; k <= 7; ++k) EXPECT_EQ(run.R.R(k), in.Xu[static_cast<std::size_t>(k - 1)]);
  }
}

TEST(Driver, TooLongDistanceStopsAndLeavesNoSpanFile) {
  TempDirectory dir;
  write_terms("ZEKTH.SEQ", {zero_term()});
  const RunInputs in = lageos_like_inputs();
  for (const double offset : {10000.5, -10000.5}) {
    SCOPED_TRACE(offset);
    write_stale_span_file(kOrbitSpanFileName);
    OrbitIntegrationState state;
    RunResult run;
    try {
      run_driver(state, in, in.T0 + offset, in.T0 + offset + 10.0, run);
      FAIL() << "no stop";
    } catch (const ProgramStop& stop) {
      EXPECT_EQ(stop.message(), "too long Interval for Korvane");
      EXPECT_EQ(stop.exit_code(), 2);
    }
    EXPECT_FALSE(file_exists_nocase(kOrbitSpanFileName));
  }
  for (const double bad : {std::nan(""), HUGE_VAL}) {
    OrbitIntegrationState state;
    RunResult run;
    EXPECT_THROW(run_driver(state, in, in.T0, bad, run), ProgramStop);
    EXPECT_THROW(run_driver(state, in, bad, in.T0, run), ProgramStop);
    EXPECT_FALSE(file_exists_nocase(kOrbitSpanFileName));
  }
}

// A series whose rates make the state overflow (coefficients within the
// readers' bound, absurd for an orbit) stops the run naming the epoch,
// before any span is tabulated: no prediction file full of NaN.
TEST(Driver, StateThatStopsBeingANumberStopsTheRun) {
  TempDirectory dir;
  TermRecord wild;
  wild.kind = 'C';
  wild.K(1) = 1;
  wild.C(1) = 1e19;
  wild.C(2) = 1e19;
  write_terms("ZEKTH.SEQ", {wild});
  const RunInputs in = lageos_like_inputs();
  OrbitIntegrationState state;
  RunResult run;
  try {
    run_driver(state, in, in.T0 + 30.0, in.T0 + 40.0, run);
    FAIL() << "no stop";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.message().rfind("orbit integration: the mean-element state is not a finite number at MJD ", 0), 0u)
        << stop.message();
    EXPECT_EQ(stop.exit_code(), 2);
  }
  EXPECT_FALSE(file_exists_nocase(kOrbitSpanFileName));
}

TEST(Driver, RadiationPressureTermsScaledByPOverP0) {
  struct Case {
    double p0;
    double p;
    double scale;
    bool warning;
  };
  const Case cases[] = {
      {2.0, 3.0, 1.5, false},
      {1e-9, 3.0, 3.0e9, false},  // at the limit: used as it is
      {0.0, 3.0, 3.0, true},      // would give infinite coefficients: taken as 1.0
      {-1.0, 3.0, 3.0, true},
      {std::nan(""), 3.0, 3.0, true},
  };
  TempDirectory dir;
  write_terms("ZEKTH.SEQ", {zero_term()});
  TermRecord pressure;
  pressure.kind = 'S';
  pressure.K(8) = 1;
  for (int k = 1; k <= 4; ++k) pressure.C(k) = 1e-15 * k;
  write_terms("ZEKPR.SEQ", {pressure});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p0);
    RunInputs in = lageos_like_inputs();
    in.p0 = c.p0;
    in.p = c.p;
    OrbitIntegrationState state;
    RunResult run;
    run_driver(state, in, in.T0, in.T0, run);
    ASSERT_EQ(run.outcome, OrbitTabulation::kSpansWritten);
    ASSERT_EQ(run.series->n, 2);
    for (int k = 1; k <= 4; ++k) EXPECT_DOUBLE_EQ(run.series->COEF(2, k), c.scale * 1e-15 * k);
    EXPECT_EQ(run.series->COEF(1, 1), 0.0);
    const bool warned = run.screen_text.find("is below 1e-9, taken as 1.0") != std::string::npos;
    EXPECT_EQ(warned, c.warning) << run.screen_text;
  }
}

}  // namespace
}  // namespace slr

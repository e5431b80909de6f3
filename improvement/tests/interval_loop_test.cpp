// The interval and pass loop: the stage bookkeeping of the passes and the
// eclipse corrections of the normal points.
#include "improvement/interval_loop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "testing/captured_console.hpp"

namespace slr {
namespace {

using testing::CapturedConsole;
using testing::count_of;

// ---------------------------------------------------------------------------
// Stages

TEST(PassStages, WorkingSigmaAndStageAtThePassStart) {
  struct Case {
    std::int16_t run_variant, level;
    double sigma, sigma_w;
    std::int16_t stage;
    double expected_sigma_w;
    std::int16_t expected_stage;
  };
  const Case cases[] = {
      // First pass of an interval: sigma_w = 1e6 m restarts at stage 0.
      {0, 6, 1.0e6, 1.0e6, 0, 1.0e6, 0},
      // Level 20: sigma_w becomes the post-fit sigma; 1.9 m exactly goes on.
      {0, 20, 1.9, 6.8, 1, 1.9, 1},
      {1, 20, 1.9000001, 6.8, 1, 1.9000001, 0},
      {2, 20, 0.26, 6.8, 1, 0.26, 1},
      // Level 6: sigma_w stays the RMS before the solution.
      {0, 6, 0.26, 6.8, 1, 6.8, 0},
      {0, 6, 9.0, 1.5, 1, 1.5, 1},
      // Minus variant: never the post-fit sigma.
      {-1, 20, 0.3, 6.9, 1, 6.9, 0},
      {-1, 20, 10.0, 1.2, 1, 1.2, 1},
  };
  for (const Case& c : cases) {
    double sigma_w = c.sigma_w;
    std::int16_t stage = c.stage;
    stage_at_pass_start(c.run_variant, c.level, c.sigma, sigma_w, stage);
    EXPECT_EQ(sigma_w, c.expected_sigma_w) << c.run_variant << " " << c.level << " " << c.sigma;
    EXPECT_EQ(stage, c.expected_stage) << c.run_variant << " " << c.level << " " << c.sigma;
  }
}

TEST(PassStages, PassEndFollowsTheTableOfIterationsAndStages) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::int16_t iteration, stage;
    double sigma;
    PassEnd end;
  };
  const Case cases[] = {
      {1, 1, 50.0, PassEnd::kNextPass},     {2, 1, 0.3, PassEnd::kNextPass},
      {2, 2, 0.3, PassEnd::kIntervalDone},  {2, 2, 5.0, PassEnd::kFitFailed},
      {2, 2, 1.0, PassEnd::kIntervalDone},  {2, 2, 1.131, PassEnd::kFitFailed},
      {3, 1, 1.0, PassEnd::kNextPass},      {3, 1, 1.01, PassEnd::kFitFailed},
      {3, 2, 1.0, PassEnd::kIntervalDone},  {3, 2, 1.01, PassEnd::kFitFailed},
      {4, 1, 0.2, PassEnd::kFitFailed},     {4, 2, 0.2, PassEnd::kIntervalDone},
      {4, 2, 7.0, PassEnd::kFitFailed},     {3, 2, nan, PassEnd::kFitFailed},
      {2, 2, nan, PassEnd::kFitFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pass_end(c.iteration, c.stage, c.sigma), c.end)
        << "N " << c.iteration << " S " << c.stage << " sigma " << c.sigma;
  }
  // An interval needs two to four passes: walk the stages as the loop does
  // for a pass sequence whose sigma_w is always small (continuing) and one
  // whose sigma_w stays large (restarting every pass).
  for (bool restarting : {false, true}) {
    std::int16_t stage = 0, iteration = 0;
    PassEnd end = PassEnd::kNextPass;
    while (end == PassEnd::kNextPass) {
      double sigma_w = restarting ? 5.0 : 0.3;
      stage_at_pass_start(0, 20, sigma_w, sigma_w, stage);
      ++stage;
      ++iteration;
      end = pass_end(iteration, stage, 0.3);
    }
    EXPECT_EQ(end, restarting ? PassEnd::kFitFailed : PassEnd::kIntervalDone);
    EXPECT_EQ(iteration, restarting ? 4 : 2);
  }
}

// A failed fit says what it reached against what it needs; an interval
// without a solution says what it lacked against the minimum.
TEST(PassStages, FailureLinesSetWhatWasReachedAgainstWhatIsNeeded) {
  struct FitCase {
    std::int16_t iteration, stage;
    double sigma_m;
    const char* line;
  };
  const FitCase fits[] = {
      {3, 1, 24.5, " standard deviation      24.500 m in pass 3: the fit needs 1.000 m or less by pass 3"},
      {3, 2, 1.0000001, " standard deviation       1.000 m in pass 3: the fit needs 1.000 m or less by pass 3"},
      {4, 1, 0.8, " standard deviation       0.800 m in pass 4, still in the first iteration: the fit needs 1.900 m "
                  "or less before a pass for the second"},
      {2, 2, 1.131, " standard deviation       1.131 m in pass 2, the last of the interval: the fit needs 1.000 m or "
                    "less"},
      {4, 2, 7.0, " standard deviation       7.000 m in pass 4, the last of the interval: the fit needs 1.000 m or "
                  "less"},
  };
  for (const FitCase& c : fits) {
    EXPECT_EQ(pass_end(c.iteration, c.stage, c.sigma_m), PassEnd::kFitFailed) << c.line;
    EXPECT_EQ(fit_failure_reason(c.iteration, c.stage, c.sigma_m), c.line);
  }
  // A fit whose last solution no longer moves the ranges has reached its
  // minimum for its inputs: the line says so. One still moving says nothing.
  struct MinimumCase {
    double sigma_m, change_m;
    bool at_minimum;
  };
  const MinimumCase minima[] = {
      {22.539, 1.9e-5, true}, {6.922, 2.5e-4, true}, {2.0, 2.0e-3, true},  {2.0, 2.1e-3, false},
      {1.5, 0.01, false},     {24.5, 3.0, false},    {1.2, std::nan(""), false},
  };
  for (const MinimumCase& c : minima) {
    const std::string line = fit_minimum_line(c.sigma_m, c.change_m);
    EXPECT_EQ(!line.empty(), c.at_minimum) << c.sigma_m << " " << c.change_m;
  }
  EXPECT_EQ(fit_minimum_line(22.539, 1.9e-5),
            " the fit reached its minimum: its last solution changed the computed ranges by  1.9E-05 m (rms); a rerun "
            "on the same inputs gives the same result: the force model (the term files ZEKTH.SEQ, ZEKPR.SEQ) or the "
            "data must change");
  struct IntervalCase {
    UnsolvedInterval interval;
    const char* line;
  };
  const IntervalCase intervals[] = {
      {{49776.5, 49781.5, 2, 140}, " interval  49776.50 -  49781.50  in MJD :   2 stations, at least 3 needed"},
      {{49781.5, 49786.5, 4, 24}, " interval  49781.50 -  49786.50  in MJD :    24 normal points, at least 25 needed"},
      {{49786.5, 49791.5, 0, 0},
       " interval  49786.50 -  49791.50  in MJD :   0 stations, at least 3 needed;     0 normal points, at least 25 "
       "needed"},
  };
  for (const IntervalCase& c : intervals) EXPECT_EQ(unsolved_interval_line(c.interval), c.line);
}

TEST(PassStages, AdjustmentVariantOfTheIntervalAndOfEachSolution) {
  struct Case {
    std::int16_t chosen, best_sigma, cap, expected;
  };
  const Case cases[] = {
      {1, 3, 5, 2}, {1, 2, 5, 1}, {1, 1, 5, 1}, {4, 1, 5, 4}, {5, 5, 5, 5}, {0, 0, 5, 0},
      // The minus variant's cap of 1 holds also when the best sigma would
      // raise a chosen 1 to 2.
      {1, 4, 1, 1}, {3, 2, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interval_adjustment_variant(c.chosen, c.best_sigma, c.cap), c.expected)
        << c.chosen << " " << c.best_sigma << " " << c.cap;
  }
  // Stage 1 never adjusts Ct (variant 3) or the scale (4): at most the pole
  // rates; stage 2 the interval's variant.
  for (std::int16_t v = 0; v <= 5; ++v) {
    EXPECT_EQ(pass_solution_variant(1, v), v > 1 ? 2 : 1) << v;
    EXPECT_EQ(pass_solution_variant(2, v), v) << v;
  }
}

// ---------------------------------------------------------------------------
// Eclipses

// A rate matrix with distinct entries; M(i, j) at 3(j - 1) + i - 1.
AffineMap3x4 rate_matrix() {
  AffineMap3x4 m{};
  for (int k = 0; k < 12; ++k) m[static_cast<std::size_t>(k)] = 1e-9 * (k + 1) * (k % 2 == 0 ? 1.0 : -0.7);
  return m;
}

// M(:, 2:4) v, written out.
void rates_of(const AffineMap3x4& m, const double v[3], double r[3]) {
  for (int i = 0; i < 3; ++i)
    r[i] = m[static_cast<std::size_t>(3 + i)] * v[0] + m[static_cast<std::size_t>(6 + i)] * v[1] +
           m[static_cast<std::size_t>(9 + i)] * v[2];
}

struct Umbra {
  double entry, exit;
  double a_in[3], b_in[3], a_out[3], b_out[3];
};

TEST(EclipseCorrections, DriftIsTheIntegralOfTheRateChangeOverAndAfterTheUmbra) {
  const AffineMap3x4 M = rate_matrix();
  CapturedConsole console;
  EclipseState s;
  const double start = 50000.0;
  s.clear(start);

  // A point before any eclipse: nothing changes.
  eclipse_normal_point(s, 3, 50000.1, M);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.cA[i], 0.0);

  const Umbra u{50000.20, 50000.225, {1e-6, 2e-6, -3e-6}, {4e-3, -5e-3, 6e-3},
                {2e-6, 1e-6, -1e-6}, {6e-3, -3e-3, 2e-3}};
  const double duration = u.exit - u.entry;
  eclipse_ingress(s, 10, 10, 14, u.entry, u.exit, duration, u.a_in, u.b_in, u.a_out, u.b_out, console.console());
  double dA[3], dB[3];
  for (int i = 0; i < 3; ++i) {
    dA[i] = 0.5 * (u.a_in[i] + u.a_out[i]) * duration * 86400.0;  // mean rate times the umbra
    dB[i] = 0.5 * (u.b_in[i] + u.b_out[i]) * duration * 86400.0;
    EXPECT_NEAR(s.dA[i], dA[i], 1e-15);
    EXPECT_NEAR(s.dB[i], dB[i], 1e-12);
  }

  // Inside the umbra the action change grows linearly, B(t) = dB (t - entry)
  // / duration, so the angle drift is the integral of M B: M dB (t -
  // entry)^2 / (2 duration) seconds' worth.
  const double inside = 50000.21;
  eclipse_normal_point(s, 12, inside, M);
  const double f = (inside - u.entry) / duration;
  double MdB[3];
  rates_of(M, dB, MdB);
  for (int i = 0; i < 3; ++i) {
    const double drift = MdB[i] * (inside - u.entry) * (inside - u.entry) / (2.0 * duration) * 86400.0;
    EXPECT_NEAR(s.eA[i], f * dA[i], 1e-18);
    EXPECT_NEAR(s.eB[i], f * dB[i], 1e-15);
    EXPECT_NEAR(s.cB[i], f * dB[i], 1e-15);
    EXPECT_NEAR(s.cA[i], f * dA[i] + drift, 1e-15 + 1e-9 * std::fabs(drift));
  }

  // Egress, then a point after it: the whole umbra's changes stand and the
  // drift grows by M dB for every second since the exit.
  eclipse_egress(s, 14, u.exit, M, console.console());
  const double after = 50000.5;
  eclipse_normal_point(s, 15, after, M);
  for (int i = 0; i < 3; ++i) {
    const double drift = MdB[i] * (duration / 2.0 + (after - u.exit)) * 86400.0;
    EXPECT_NEAR(s.eA[i], dA[i], 1e-18);
    EXPECT_NEAR(s.eB[i], dB[i], 1e-15);
    EXPECT_NEAR(s.cA[i], dA[i] + drift, 1e-9 * std::fabs(drift));
  }

  // A second eclipse adds its changes to the sums, and the drift rate is
  // that of both.
  const Umbra v{50000.90, 50000.93, {3e-6, 0.0, 1e-6}, {1e-3, 2e-3, -4e-3},
                {1e-6, -2e-6, 1e-6}, {3e-3, 1e-3, -2e-3}};
  const double d2 = v.exit - v.entry;
  eclipse_ingress(s, 20, 20, 23, v.entry, v.exit, d2, v.a_in, v.b_in, v.a_out, v.b_out, console.console());
  eclipse_egress(s, 23, v.exit, M, console.console());
  const double later = 50001.4;
  eclipse_normal_point(s, 24, later, M);
  double dA2[3], dB2[3], MdB2[3];
  for (int i = 0; i < 3; ++i) {
    dA2[i] = 0.5 * (v.a_in[i] + v.a_out[i]) * d2 * 86400.0;
    dB2[i] = 0.5 * (v.b_in[i] + v.b_out[i]) * d2 * 86400.0;
  }
  rates_of(M, dB2, MdB2);
  for (int i = 0; i < 3; ++i) {
    const double drift = MdB[i] * (duration / 2.0 + (later - u.exit)) * 86400.0 +
                         MdB2[i] * (d2 / 2.0 + (later - v.exit)) * 86400.0;
    EXPECT_NEAR(s.sA[i], dA[i] + dA2[i], 1e-18);
    EXPECT_NEAR(s.sB[i], dB[i] + dB2[i], 1e-15);
    EXPECT_NEAR(s.cA[i], dA[i] + dA2[i] + drift, 1e-9 * std::fabs(drift));
  }
  EXPECT_EQ(count_of(console.text(), "error in shadow record"), 0);
}

TEST(EclipseCorrections, MismatchedShadowRecordNumbersAreReportedAndUsed) {
  const AffineMap3x4 M = rate_matrix();
  CapturedConsole console;
  EclipseState s;
  s.clear(50000.0);
  const double a[3] = {1e-6, 1e-6, 1e-6}, b[3] = {1e-3, 1e-3, 1e-3};
  // The ingress record stands at record 11 but says 10.
  eclipse_ingress(s, 11, 10, 14, 50000.2, 50000.22, 0.02, a, b, a, b, console.console());
  EXPECT_NE(console.text().find("error in shadow record     10     11"), std::string::npos) << console.text();
  EXPECT_NEAR(s.dA[0], 1e-6 * 0.02 * 86400.0, 1e-15);
  // The egress comes at record 15 where 14 was announced.
  eclipse_egress(s, 15, 50000.22, M, console.console());
  EXPECT_NE(console.text().find("error in shadow record     14     15"), std::string::npos) << console.text();
  EXPECT_NEAR(s.sA[0], 1e-6 * 0.02 * 86400.0, 1e-15);
}

TEST(EclipseCorrections, UmbraWithoutDurationAddsNothingInside) {
  const AffineMap3x4 M = rate_matrix();
  CapturedConsole console;
  EclipseState s;
  s.clear(50000.0);
  const double a[3] = {1e-6, 1e-6, 1e-6}, b[3] = {1e-3, 1e-3, 1e-3};
  eclipse_ingress(s, 10, 10, 13, 50000.2, 50000.2, 0.0, a, b, a, b, console.console());
  eclipse_normal_point(s, 11, 50000.2, M);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isfinite(s.cA[i]));
    EXPECT_EQ(s.cA[i], 0.0);
    EXPECT_EQ(s.cB[i], 0.0);
  }
}

}  // namespace
}  // namespace slr

/*
 * Tests how lunisolar term corrections are built from fitted functions. fit_term_corrections turns
 * one lunisolar term and one fitted function into correction terms, and the tests check those
 * terms against the fitted integrand by finite differences in the normalised time and in the
 * actions. merge_fit_corrections reads the fits from Approx.Dif and the term tables from
 * ZeklAdTh.Tmp, and writes ZEKlAdTh.Dat. The tests read that file back at its byte layout through
 * read_correction_file. write_term_tables and write_approx_dif must list the same functions in the
 * same order, and each merge test works inside its own TempDirectory.
 */
#include "theory_tables/fit_correction_merge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lunisolar_fit/approx_dif.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "testing/temp_directory.hpp"
#include "theory_tables/tests/correction_model.hpp"
#include "theory_tables/lunisolar_terms.hpp"

namespace slr {
namespace {

// A fit rate matrix of a LAGEOS-like orbit: theta1 fast (about 6.4
// revolutions a day), theta2 and theta3 slow; columns 2-4 invented but of a
// plausible size.
FitRateMatrix sample_rates() {
  // Column 1 holds the angle rates in rad/s: 4.65e-4 x 86400 = 40.18 rad/day, about 6.39
  // revolutions. Columns 2-4 hold the rates' derivatives with respect to the three actions, and
  // the derivative test moves each rate along them. Indices run from 1.
  FitRateMatrix M;
  const double rates[3] = {4.65e-4, 1.2e-6, -4.7e-7};
  const double derivatives[3][3] = {{-2.1e-3, 3.0e-5, 1.0e-6}, {4.0e-6, -7.0e-6, 2.0e-6}, {-1.0e-6, 3.0e-6, 5.0e-6}};
  for (int i = 1; i <= 3; ++i) {
    M.M(i, 1) = rates[i - 1];
    for (int j = 2; j <= 4; ++j) M.M(i, j) = derivatives[i - 1][j - 2];
  }
  return M;
}

// Fills the first `pairs` coefficients. a[r] and b[r] are the coefficients of x^r, as polynomial
// reads them. For seed 1.7 and r = 1, a = 1.7 x 0.58 = 0.986. With m = 0 every b is zero, so the
// fit has no sine part.
ApproxDifFunction sample_fit(int n, int m, int pairs, double seed) {
  ApproxDifFunction f;
  f.n = n;
  f.m = m;
  f.coefficient_count = pairs;
  for (int r = 0; r < pairs; ++r) {
    f.a[static_cast<std::size_t>(r)] = seed * (0.9 - 0.37 * r + 0.05 * r * r);
    f.b[static_cast<std::size_t>(r)] = m == 0 ? 0.0 : seed * (-0.4 + 0.21 * r);
  }
  return f;
}

// Sum of the correction terms of one lunisolar term at normalised time x,
// value component: the angle advances by W per unit of x from phi0 (W = 0:
// the angle is held).
double correction_value(const TermCorrections& out, double x, double W, double phi0) {
  // Only the value component C(1) is summed, each term as C(1) x^K(4) times cos or sin. All terms
  // of one lunisolar term share a single angle, so the terms' own multipliers are not read here.
  double F = 0.0;
  const double phi = phi0 + W * x;
  for (int i = 0; i < out.count; ++i) {
    const TermRecord& t = out.terms[static_cast<std::size_t>(i)];
    const double trig = t.kind == 'C' ? std::cos(phi) : std::sin(phi);
    F += t.C(1) * std::pow(x, t.K(4)) * trig;
  }
  return F;
}

double polynomial(const std::array<double, 6>& c, int pairs, double x) {
  double v = 0.0;
  // Horner's rule, giving sum c[r] x^r over r < pairs. For c = {1, 2, 3}, pairs = 3 and x = 2:
  // ((3·2)+2)·2+1 = 17 = 1 + 4 + 12.
  for (int r = pairs - 1; r >= 0; --r) v = v * x + c[static_cast<std::size_t>(r)];
  return v;
}

TEST(FitTermCorrections, FastTermsIntegrateTheFittedFunction) {
  // d/dx of the correction terms equals H c [A(x) cos phi + sign(k3) B(x) sin phi]
  // at every normalised time, for every number of coefficient pairs.
  const FitRateMatrix M = sample_rates();
  // Half of the 2.13-day step in seconds, 92016 s. One unit of normalised time x spans H seconds,
  // so d/dx of the time integral is H times the integrand.
  const double H = 43200.0 * 2.13;
  const CoefficientJet c{{2.0e-9, 1.0e-8, -3.0e-9, 4.0e-10}};
  struct Case {
    std::int16_t k1, k2, k3;
    int fit_m;
  };
  const Case cases[] = {{1, 0, 1, 1}, {1, -2, -1, 1}, {2, 1, 0, 0}, {1, 3, 2, 2}, {3, 0, -3, 3}};
  for (const Case& cs : cases) {
    for (int pairs = 1; pairs <= 6; ++pairs) {
      SCOPED_TRACE(std::to_string(cs.k1) + "," + std::to_string(cs.k2) + "," + std::to_string(cs.k3) + " pairs " +
                   std::to_string(pairs));
      const ApproxDifFunction fit = sample_fit(2, cs.fit_m, pairs, 1.7);
      TermCorrections out;
      fit_term_corrections(M, H, cs.k1, cs.k2, cs.k3, c, fit, out);
      // Both with and without a sine part (the case k3 = 0, m = 0), the result has two terms for
      // each coefficient pair.
      ASSERT_EQ(out.count, 2 * pairs);
      const double omega = cs.k1 * M.M(1, 1) + cs.k2 * M.M(2, 1) + cs.k3 * M.M(3, 1);
      const double W = H * omega;
      // The sign of k3 multiplies the sine part, and k3 = 0 removes it.
      const double s = cs.k3 > 0 ? 1.0 : (cs.k3 < 0 ? -1.0 : 0.0);
      for (double x : {-1.0, -0.55, 0.0, 0.3, 1.0}) {
        const double dx = 1e-6;
        const double derivative =
            (correction_value(out, x + dx, W, 0.4) - correction_value(out, x - dx, W, 0.4)) / (2 * dx);
        const double phi = 0.4 + W * x;
        const double integrand =
            H * c.C(1) * (polynomial(fit.a, pairs, x) * std::cos(phi) + s * polynomial(fit.b, pairs, x) * std::sin(phi));
        // A central difference with step 1e-6 leaves an error far below the tolerance of 1e-7 x
        // 3|H c1|.
        EXPECT_NEAR(derivative, integrand, 1e-7 * (std::fabs(H * c.C(1)) * 3.0)) << "x = " << x;
      }
      for (int i = 0; i < out.count; ++i) {
        const TermRecord& t = out.terms[static_cast<std::size_t>(i)];
        EXPECT_EQ(t.K(1), cs.k1);
        EXPECT_EQ(t.K(3), cs.k3);
        // The first and third multipliers are copied unchanged, and fields 5-9 of each record stay
        // zero.
        for (int j = 5; j <= 9; ++j) EXPECT_EQ(t.K(j), 0);
      }
    }
  }
}

// For k1 = 0 the rate is 1.2e-6 + 4.7e-7 = 1.67e-6 rad/s, under the slow limit; for k1 = 1 it is
// fast. This covers both integration paths.
TEST(FitTermCorrections, DerivativeComponentsFollowTheActions) {
  // The jet components are the derivatives of the value with respect to the
  // actions: c and the rate move with the actions as their jets say.
  const FitRateMatrix M = sample_rates();
  const double H = 43200.0 * 2.13;
  const CoefficientJet c{{2.0e-9, 1.0e-8, -3.0e-9, 4.0e-10}};
  const ApproxDifFunction fit = sample_fit(3, 1, 6, -0.8);
  for (std::int16_t k1 : {std::int16_t{1}, std::int16_t{0}}) {
    const std::int16_t k2 = 1, k3 = -1;
    TermCorrections out;
    fit_term_corrections(M, H, k1, k2, k3, c, fit, out);
    for (int j = 2; j <= 4; ++j) {
      const double step = 1e-5;
      auto value_at = [&](double dJ) {
        FitRateMatrix Mj;
        for (int i = 1; i <= 3; ++i) {
          // The rates are shifted along column j, and both the derivative columns and the
          // derivative components of the jet are zeroed. The rebuilt terms therefore carry only
          // their value, which is then differenced.
          Mj.M(i, 1) = M.M(i, 1) + dJ * M.M(i, j);
          for (int l = 2; l <= 4; ++l) Mj.M(i, l) = 0.0;
        }
        const CoefficientJet cj{{c.C(1) + dJ * c.C(j), 0.0, 0.0, 0.0}};
        TermCorrections o;
        fit_term_corrections(Mj, H, k1, k2, k3, cj, fit, o);
        return o;
      };
      const TermCorrections plus = value_at(step), minus = value_at(-step);
      ASSERT_EQ(plus.count, out.count);
      for (int i = 0; i < out.count; ++i) {
        const std::size_t u = static_cast<std::size_t>(i);
        const double fd = (plus.terms[u].C(1) - minus.terms[u].C(1)) / (2 * step);
        // The absolute 1e-18 covers derivatives that are zero, where a purely relative bound would
        // fail.
        EXPECT_NEAR(out.terms[u].C(j), fd, 1e-6 * std::fabs(fd) + 1e-18) << "k1 " << k1 << " term " << i << " action " << j - 1;
      }
    }
  }
}

TEST(FitTermCorrections, SlowTermsIntegrateThePolynomialsAlone) {
  // A rate of exactly 7.2e-5 rad/s is slow: terms of power r with G A(r)/r
  // ('C') and sign(k3) G B(r)/r ('S'); without the sine part when M = 0.
  FitRateMatrix M;
  // The slow limit is inclusive. A rate equal to 7.2e-5 takes the slow path, as is_slow below also
  // assumes.
  M.M(3, 1) = 7.2e-5;
  M.M(3, 2) = 1e-3;  // derivatives play no part in the slow path
  const double H = 43200.0 * 2.13;
  const CoefficientJet c{{3.0e-9, 1.0e-9, 2.0e-9, -1.0e-9}};
  for (int m : {0, 2}) {
    const ApproxDifFunction fit = sample_fit(2, m, 6, 1.3);
    TermCorrections out;
    fit_term_corrections(M, H, 0, 0, -1, c, fit, out);
    // The cosine terms come first and the sine terms after them, six of each, one for each power.
    ASSERT_EQ(out.count, m == 0 ? 6 : 12);
    for (int i = 0; i < out.count; ++i) {
      const TermRecord& t = out.terms[static_cast<std::size_t>(i)];
      // For i = 0 the power is 6 and for i = 5 it is 1: x^(r-1) integrates to x^r/r. The sine
      // coefficient is -b/r because k3 = -1.
      const int r = 6 - (i % 6);  // powers P1 down to 1
      EXPECT_EQ(t.K(4), r);
      EXPECT_EQ(t.kind, i < 6 ? 'C' : 'S');
      const double f = i < 6 ? fit.a[static_cast<std::size_t>(r - 1)] / r : -fit.b[static_cast<std::size_t>(r - 1)] / r;
      for (int k = 1; k <= 4; ++k) EXPECT_DOUBLE_EQ(t.C(k), H * c.C(k) * f);
    }
  }
  // Just above the limit the term is integrated by parts (powers from 0).
  M.M(3, 1) = 7.2000001e-5;
  TermCorrections out;
  fit_term_corrections(M, H, 0, 0, 1, c, sample_fit(2, 1, 6, 1.3), out);
  // The sixth term now has power 0, which the slow path never produces.
  EXPECT_EQ(out.terms[5].K(4), 0);
}

// ---------------------------------------------------------------------------
// The merge over files.

struct FixtureTerm {
  std::int16_t k1, k2, k3;
  double c1;
};
struct FixtureFunction {
  std::int16_t N, M;
  std::vector<FixtureTerm> terms;
};

// The third function repeats two multiplier sets of the first, so the merge has equal correction
// terms to add together. The fourth has k3 = 3 but a coefficient of 1e-30, so its class exists
// while every term of it is dropped.
std::vector<FixtureFunction> sample_functions() {
  return {
      {2, 0, {{1, 0, 0, 2e-9}, {0, 1, 0, 3e-9}, {2, 1, 0, -1e-9}, {0, 0, 0, 5e-9}}},
      {2, 1, {{1, 0, 1, 1.5e-9}, {1, 0, -1, -2e-9}, {0, 1, 1, 1e-9}, {0, 0, 1, 4e-9}}},
      {3, 0, {{1, 0, 0, 1e-9}, {2, 1, 0, 2e-9}}},  // the same multipliers as N=2, M=0
      {3, 3, {{1, 1, 3, 1e-30}}},                   // too small: class 3 stays empty
  };
}

// The derivative components are fixed multiples of c1: 0.1, -0.2 and 0.05.
void write_term_tables(const std::vector<FixtureFunction>& functions, const char* name = "ZeklAdTh.Tmp") {
  SequentialRecordFile file;
  file.create(name);
  for (const FixtureFunction& f : functions) {
    write_lunisolar_term_table_header(file, LunisolarTermTableHeader{f.N, f.M, static_cast<std::int16_t>(f.terms.size())});
    for (const FixtureTerm& t : f.terms) {
      LunisolarTerm term;
      term.k1 = t.k1;
      term.k2 = t.k2;
      term.k3 = t.k3;
      term.c = CoefficientJet{{t.c1, 0.1 * t.c1, -0.2 * t.c1, 0.05 * t.c1}};
      write_lunisolar_term(file, term);
    }
  }
  file.close();
}

struct FixtureInterval {
  double start, end;
};

// Writes the four header lines, with step 2.13 days and max power 5, giving six coefficients. Each
// interval then gets the same functions, each with seed 0.5 + 0.3 f - 0.2 i, where f counts from 1
// and i from 0. The main test recomputes these seeds, so both places must change together.
void write_approx_dif(const std::vector<FixtureFunction>& functions, const std::vector<FixtureInterval>& intervals) {
  ApproxDifWriter w;
  w.open("Approx.Dif");
  ApproxDifHeader h;
  h.max_power = 5;
  h.step_days = 2.13;
  h.interval_count = static_cast<std::int32_t>(intervals.size());
  h.function_count = static_cast<std::int32_t>(functions.size());
  for (int l = 1; l <= 4; ++l) w.header_line(l, h);
  int i = 0;
  for (const FixtureInterval& iv : intervals) {
    w.interval(iv.start, iv.end);
    int f = 0;
    for (const FixtureFunction& fn : functions) w.function(sample_fit(fn.N, fn.M, 6, 0.5 + 0.3 * (++f) - 0.2 * i));
    ++i;
  }
  w.close();
}

struct MergeRun {
  FitMergeStatus status = FitMergeStatus::kComplete;
  double t_start = 0.0, t_end = 0.0;
  FitMergeMismatch mismatch;
  std::string screen;
};

// The console writes into a temporary file. The inner block closes the corrections file and
// finishes the console before the screen text is read back.
MergeRun run_merge(const FitRateMatrix& M) {
  MergeRun result;
  auto series = std::make_unique<PerturbationSeries>();
  std::FILE* screen_file = std::tmpfile();
  {
    Console console(screen_file);
    ApproxDifReader approx;
    EXPECT_TRUE(approx.open("Approx.Dif"));
    SequentialRecordFile tables, corrections;
    EXPECT_TRUE(tables.open_existing("ZEKlAdTh.Tmp"));  // written as ZeklAdTh.Tmp: the same file
    corrections.create("ZEKlAdTh.Dat");
    merge_fit_corrections(M, *series, result.status, result.t_start, result.t_end, approx, tables, corrections,
                          console, &result.mismatch);
    corrections.close();
    console.finish();
  }
  // The stream stands at its end after writing, so it is rewound before reading.
  std::rewind(screen_file);
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, screen_file)) > 0) result.screen.append(buf, got);
  std::fclose(screen_file);
  return result;
}

// Two adjacent intervals, each one 2.13-day step long, so the second starts where the first ends.
const std::vector<FixtureInterval> kIntervals = {{49800.00, 49802.13}, {49802.13, 49804.26}};

TEST(MergeFitCorrections, WritesTheIntegratedCorrectionsByClass) {
  testing::TempDirectory dir;
  const std::vector<FixtureFunction> functions = sample_functions();
  write_term_tables(functions);
  write_approx_dif(functions, kIntervals);
  const FitRateMatrix M = sample_rates();
  const MergeRun run = run_merge(M);
  EXPECT_EQ(run.status, FitMergeStatus::kComplete);
  EXPECT_DOUBLE_EQ(run.t_start, 49800.00);
  EXPECT_DOUBLE_EQ(run.t_end, 49804.26);
  // The merge leaves no adt.tmp behind.
  EXPECT_FALSE(file_exists_nocase("adt.tmp"));

  const testing::CorrectionFile file = testing::read_correction_file();
  EXPECT_EQ(file.intervals, 2);
  EXPECT_DOUBLE_EQ(file.step, 2.13);
  // The half step is 2.13 / 2.
  EXPECT_DOUBLE_EQ(file.half_step, 1.065);
  ASSERT_EQ(file.blocks.size(), 2u);
  const double H = 43200.0 * 2.13;
  for (std::size_t i = 0; i < file.blocks.size(); ++i) {
    SCOPED_TRACE("interval " + std::to_string(i + 1));
    const testing::ModelInterval& iv = file.blocks[i];
    EXPECT_DOUBLE_EQ(iv.start, kIntervals[i].start);
    EXPECT_DOUBLE_EQ(iv.end, kIntervals[i].end);
    // The largest |k3| is 3, from a term whose corrections are all dropped.
    ASSERT_EQ(file.class_limits[i], 3);
    EXPECT_EQ(file.class_counts[i][3], 0);
    for (const testing::ModelTerm& t : iv.terms) {
      EXPECT_GE(std::fabs(t.c[0]), 1e-11);
      EXPECT_TRUE(t.kind == 'C' || t.kind == 'S');
      EXPECT_GE(t.power, 0);
      EXPECT_LE(t.power, 6);
    }
    // Equal correction terms of different functions are added: no two terms
    // have the same multipliers, power and kind.
    for (std::size_t a = 0; a < iv.terms.size(); ++a)
      for (std::size_t b = a + 1; b < iv.terms.size(); ++b) {
        const testing::ModelTerm &u = iv.terms[a], &v = iv.terms[b];
        const bool same = u.kind == v.kind && u.power == v.power && u.k[0] == v.k[0] && u.k[1] == v.k[1] &&
                          u.k[2] == v.k[2];
        EXPECT_FALSE(same) << a << " " << b;
      }

    // The terms of the interval, summed, are an integral over time of the
    // fitted functions: d/dx of their sum equals sum of H c [A cos + s B sin]
    // over the lunisolar terms (slow terms with the angle held).
    const double theta0[3] = {0.3, 1.1, -0.7};
    // Fast terms advance by H x rate per unit of x from the arbitrary angles theta0. Slow terms
    // keep their angle fixed, matching how they were integrated.
    auto angle = [&](const auto* k, double x, bool slow) {
      double phi = 0.0;
      for (int j = 0; j < 3; ++j) phi += k[j] * (theta0[j] + (slow ? 0.0 : H * M.M(j + 1, 1) * x));
      return phi;
    };
    auto is_slow = [&](int k1, int k2, int k3) {
      return std::fabs(k1 * M.M(1, 1) + k2 * M.M(2, 1) + k3 * M.M(3, 1)) <= 7.2e-5;
    };
    auto total = [&](double x) {
      double F = 0.0;
      for (const testing::ModelTerm& t : iv.terms) {
        const double phi = angle(t.k, x, is_slow(t.k[0], t.k[1], t.k[2]));
        F += t.c[0] * std::pow(x, t.power) * (t.kind == 'C' ? std::cos(phi) : std::sin(phi));
      }
      return F;
    };
    int f = 0;
    std::vector<ApproxDifFunction> fits;
    // These are the same seeds that write_approx_dif used for interval i.
    for (const FixtureFunction& fn : functions) fits.push_back(sample_fit(fn.N, fn.M, 6, 0.5 + 0.3 * (++f) - 0.2 * static_cast<double>(i)));
    for (double x : {-0.9, -0.2, 0.45, 1.0}) {
      double integrand = 0.0;
      for (std::size_t fi = 0; fi < functions.size(); ++fi) {
        for (const FixtureTerm& t : functions[fi].terms) {
          const std::int16_t k[3] = {t.k1, t.k2, t.k3};
          const double phi = angle(k, x, is_slow(t.k1, t.k2, t.k3));
          const double s = t.k3 > 0 ? 1.0 : (t.k3 < 0 ? -1.0 : 0.0);
          integrand += H * t.c1 *
                       (polynomial(fits[fi].a, 6, x) * std::cos(phi) + s * polynomial(fits[fi].b, 6, x) * std::sin(phi));
        }
      }
      const double dx = 1e-5;
      EXPECT_NEAR((total(x + dx) - total(x - dx)) / (2 * dx), integrand, 2e-9) << "x = " << x;
    }
  }
  // Screen lines of the merge.
  EXPECT_NE(run.screen.find(" interval number  1"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("for m=3   there are    0   terms"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("  number of terms is"), std::string::npos) << run.screen;
}

TEST(MergeFitCorrections, WithoutIntervalsOnlyTheHeaderIsWritten) {
  testing::TempDirectory dir;
  const std::vector<FixtureFunction> functions = sample_functions();
  write_term_tables(functions);
  write_approx_dif(functions, {});
  const MergeRun run = run_merge(sample_rates());
  EXPECT_EQ(run.status, FitMergeStatus::kComplete);
  // With no interval read, the start and end come back as 1e6 and -1e6.
  EXPECT_EQ(run.t_start, 1e6);
  EXPECT_EQ(run.t_end, -1e6);
  const testing::CorrectionFile file = testing::read_correction_file();
  EXPECT_EQ(file.intervals, 0);
  EXPECT_TRUE(file.blocks.empty());
}

TEST(MergeFitCorrections, ATermTableOfAnotherFunctionReturnsStatusOne) {
  testing::TempDirectory dir;
  std::vector<FixtureFunction> functions = sample_functions();
  write_approx_dif(functions, kIntervals);
  // The tables are written after Approx.Dif, so the fits keep (3, 0) while the third table says
  // (3, 1).
  functions[2].M = 1;  // the third table is (3, 1) where the fits have (3, 0)
  write_term_tables(functions);
  const MergeRun run = run_merge(sample_rates());
  EXPECT_EQ(run.status, FitMergeStatus::kTableMismatch);
  // Interval and function numbers are counted from 1.
  EXPECT_EQ(run.mismatch.interval, 1);
  EXPECT_EQ(run.mismatch.function, 3);
  EXPECT_EQ(run.mismatch.fit_M, 0);
  EXPECT_EQ(run.mismatch.table_M, 1);
  EXPECT_FALSE(file_exists_nocase("adt.tmp"));
  // Header and the interrupted interval's record.
  const testing::CorrectionFile file = testing::read_correction_file();
  ASSERT_EQ(file.blocks.size(), 1u);
  // The file holds the header and the first interval's epoch record, but no class limit.
  EXPECT_TRUE(file.ended_inside);
}

TEST(MergeFitCorrections, MissingTermTablesAreAFileErrorNamingTheFile) {
  testing::TempDirectory dir;
  const std::vector<FixtureFunction> functions = sample_functions();
  write_approx_dif(functions, kIntervals);
  // The error names the first function without a table. The file name is compared through a
  // case-insensitive lookup.
  write_term_tables({functions[0], functions[1]});  // two tables for four functions
  try {
    run_merge(sample_rates());
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(find_file_nocase(e.file()), std::optional<std::string>("ZeklAdTh.Tmp"));
    EXPECT_NE(e.detail().find("function 3 (N=3, M=0)"), std::string::npos) << e.detail();
  }
}

TEST(MergeFitCorrections, AStepThatIsNotPositiveIsRefused) {
  // A zero step would divide the corrections by a zero time scale.
  testing::TempDirectory dir;
  const std::vector<FixtureFunction> functions = sample_functions();
  write_term_tables(functions);
  write_approx_dif(functions, kIntervals);
  std::string text = testing::read_text("Approx.Dif");
  text.replace(text.find("      2.13"), 10, "      0.00");
  testing::write_text("Approx.Dif", text);
  try {
    run_merge(sample_rates());
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.file(), "Approx.Dif");
    EXPECT_NE(e.detail().find("line 2"), std::string::npos) << e.detail();
  }
}

}  // namespace
}  // namespace slr

// Normal equations, their pseudo-inverse solution and the post-fit
// statistics against NumPy's SVD pseudo-inverse of the design matrix.
#include "improvement/element_corrections.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "testing/captured_console.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kPoints = 40;
constexpr double kT0 = 49099.5;
constexpr double kTref = 49102.5;
constexpr double kTolerance = 1e-8;

enum class Data { kBase, kZeroRotationPartial, kDependentPole };

// Synthetic pass: 40 points 0.11 day apart with smooth, independent
// partials of realistic sizes (element range changes of metres to tens of
// metres, scaled Earth rotation partials below a metre, scale partial of
// centimetres). The same formulas generate the NumPy reference below.
struct Pass {
  double EP[kPoints], OC[kPoints], R[kPoints];
  std::unique_ptr<PartialsTable> P = std::make_unique<PartialsTable>();

  explicit Pass(Data data) {
    const double amp[6] = {40, 25, 15, 60, 10, 5};
    for (int i = 1; i <= kPoints; ++i) {
      const double t = 49100.2 + 0.11 * i;
      EP[i - 1] = t;
      PartialsTable& p = *P;
      for (int k = 1; k <= 6; ++k) {
        p(i, k) = amp[k - 1] * std::sin(0.37 * i * k + 0.5 * k) + 0.3 * amp[k - 1] * std::cos(0.13 * i + k);
      }
      p(i, 7) = 0.5 * std::cos(0.21 * i + 0.3);
      p(i, 8) = 0.4 * std::sin(0.17 * i + 1.1);
      p(i, 9) = 0.3 * std::sin(0.29 * i + 0.7) * (t - kTref);
      p(i, 10) = 0.05 * std::cos(0.41 * i);
      if (data == Data::kZeroRotationPartial) p(i, 9) = 0.0;
      if (data == Data::kDependentPole) p(i, 8) = 2.0 * p(i, 7);
      OC[i - 1] = 0.8 * std::sin(0.23 * i) + 0.3 * std::cos(0.71 * i) + 0.02 * i;
    }
  }
};

struct Solution {
  AdjustmentVector adjusted, b, correction;
  WorkMatrix M, B;
  std::int16_t order[20] = {};
  std::int16_t rank = -1;
  double ratio = -1.0;
};

Solution solve(Pass& pass, std::int16_t variant, std::int16_t N, const AdjustmentVector& table,
               std::int16_t run_variant = 1, Console* console = nullptr, ListingFile* listing = nullptr) {
  Solution s;
  for (int j = 1; j <= 20; ++j) s.correction(j) = 99.0;  // stale values of an earlier solution
  testing::CapturedConsole quiet;
  ListingFile none;
  solve_element_corrections(kPoints, pass.EP, pass.OC, *pass.P, table, s.adjusted, s.b, s.M, s.B, s.correction,
                            s.order, kTolerance, N, s.rank, variant, kT0, kTref, s.ratio, kTwoPi, run_variant,
                            console ? *console : quiet.console(), listing ? *listing : none);
  return s;
}

struct Statistics {
  double variance, sd, minimum, maximum;
};

Statistics statistics(Pass& pass, const Solution& s, std::int16_t N, const AdjustmentVector& table) {
  Statistics st{};
  residual_statistics(kPoints, pass.EP, pass.OC, pass.R, *pass.P, s.correction, table, s.adjusted, N, s.rank,
                      st.variance, st.sd, st.minimum, st.maximum, kT0, kTref, s.ratio, kTwoPi);
  return st;
}

// Reference: the 40 x N design matrix A built from the same formulas in
// Python, x = numpy.linalg.pinv(A, rcond=1e-12) @ OC, corrections =
// scale * x, residuals OC - A x, variance = sum (r - mean)^2 / (m - rank)
// with rank = numpy.linalg.matrix_rank(A); computed once with
// /usr/bin/python3 (NumPy; tools/reference_values/element_corrections.py).
//
// Tolerances: the column recursion on the normal matrix loses digits with
// its condition (the square of the design matrix's). For condition numbers
// of the design matrix up to about 650 the solution agrees to 1e-8; the
// variant-5 case (condition 1.1e4, normal matrix 1.2e8) agrees to 1e-4 in
// the parameters and to 1e-5 m in the residuals -- the same recursion
// written in Python on the same normal matrix scatters by as much.
struct Reference {
  Data data;
  std::int16_t variant, N, rank;
  double correction[20];
  double variance, minimum, maximum, r_first, r_last;
  double parameter_tolerance, residual_tolerance;
};

const Reference kReferences[] = {
    {Data::kBase, 5, 20, 14,
     {-4.0662788928391394e-13, 1.2031424356054783e-07, 1.5099528828980776e-06, -3.5373120758435028e-09,
      -1.4557904266251855e-08, -2.5627247598089859e-08, 2.9291643170203974e-11, -0.84171504658411789,
      -6.9570571747013709e-08, 9.9675729252867044e-08, 0, 0, -9.7507975205877053e-08, 2.2290460205702303e-07, 0, 0,
      -6.7576571896726133e-07, 1.287651296681661e-07, 0, 0},
     0.011083899906044593, -0.1663121508742007, 0.21980553275488457, 0.21980553275488457, 0.025108445158083303,
     1e-4, 1e-5},
    {Data::kBase, 1, 20, 9,
     {-3.3832426523362892e-13, 1.261480013058618e-07, 1.8140144473094877e-05, -1.945349129170113e-09,
      -6.4324278643364567e-08, -1.6795861373559631e-07, 0, 0, -1.0116005384943458e-07, 0, 0, 0,
      -7.9388962237606206e-08, 0, 0, 0, -5.6290015481120639e-07, 0, 0, 0},
     0.19523447768090638, -1.1050693313520759, 0.7739682179437386, -1.1050693313520759, 0.66521885726747765,
     1e-8, 1e-9},
    {Data::kBase, 0, 6, 6,
     {2.4601342306261942e-14, 1.0959632822814004e-07, -1.7135976368310605e-06, -1.5494209633597962e-08,
      -6.6672917131466747e-08, -5.3752587940109418e-09},
     0.3855730261063639, -0.46407873634856039, 1.362300050361974, 0.016283621743922894, 0.6962061528599639,
     1e-8, 1e-9},
    // Rotation partial identically zero: column 17 is zero.
    {Data::kZeroRotationPartial, 1, 20, 8,
     {-4.5071008573557975e-14, 1.3062628310059929e-07, 1.5986424449833596e-05, 1.2878105311507887e-08,
      -3.8496850611608659e-08, -2.0076294598660444e-07, 0, 0, 1.8451299088083307e-08, 0, 0, 0,
      2.1135810716121835e-07, 0, 0, 0, 0, 0, 0, 0},
     0.13337221001959731, -0.64283801301203602, 1.2008516215675802, -0.64283801301203602, 0.17606778992322047,
     1e-8, 1e-9},
    // Pole y partial = 2 x pole x partial: columns 9 and 13 dependent; the
    // minimum-norm solution shares the correction between them (1 : 2).
    {Data::kDependentPole, 1, 20, 8,
     {-2.8757329906816775e-13, 1.2993144748621725e-07, 1.9557278305280818e-05, 3.8356098833319931e-09,
      -5.7738789129126799e-08, -1.9628330643587975e-07, 0, 0, -1.5493718969685842e-08, 0, 0, 0,
      -3.0987437939371683e-08, 0, 0, 0, -4.5179399938770757e-07, 0, 0, 0},
     0.17512815502417303, -1.0782243195256074, 0.79401739261951731, -1.0782243195256074, 0.50806248552874933,
     1e-8, 1e-9},
};

TEST(SolveElementCorrections, MatchesNumpyPseudoInverseSolution) {
  const AdjustmentVector table = parameter_scale_table();
  for (const Reference& ref : kReferences) {
    Pass pass(ref.data);
    const Solution s = solve(pass, ref.variant, ref.N, table);
    SCOPED_TRACE("variant " + std::to_string(ref.variant) + " N " + std::to_string(ref.N));
    EXPECT_EQ(s.rank, ref.rank);
    for (int j = 1; j <= ref.N; ++j) {
      const double expected = ref.correction[j - 1];
      if (expected == 0.0) {
        EXPECT_EQ(s.correction(j), 0.0) << "parameter " << j;
      } else {
        EXPECT_NEAR(s.correction(j), expected, ref.parameter_tolerance * std::fabs(expected)) << "parameter " << j;
      }
    }
    const Statistics st = statistics(pass, s, ref.N, table);
    const double tol = ref.residual_tolerance;
    EXPECT_NEAR(st.variance, ref.variance, 2.0 * tol * std::sqrt(ref.variance));
    EXPECT_NEAR(st.sd, std::sqrt(ref.variance), tol);
    EXPECT_NEAR(st.minimum, ref.minimum, tol);
    EXPECT_NEAR(st.maximum, ref.maximum, tol);
    EXPECT_NEAR(pass.R[0], ref.r_first, tol);
    EXPECT_NEAR(pass.R[kPoints - 1], ref.r_last, tol);
  }
}

// The adjusted-parameter record and the ratio follow the adjustment variant.
TEST(SolveElementCorrections, AdjustedParametersOfEachVariant) {
  const AdjustmentVector table = parameter_scale_table();
  const int selected[6][20] = {
      {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
      {1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0},
      {1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0},
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0},
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0},
  };
  for (std::int16_t v = 0; v <= 5; ++v) {
    AdjustmentVector adjusted;
    double ratio = -1.0;
    select_parameters_for_variant(v, table, adjusted, ratio);
    for (int j = 1; j <= 20; ++j) EXPECT_EQ(adjusted(j), selected[v][j - 1] ? table(j) : 0.0) << v << " " << j;
    EXPECT_EQ(ratio, v >= 3 ? 1e-8 / 1e-5 : 0.0);
  }
  // A negative variant keeps the elements only.
  AdjustmentVector adjusted;
  double ratio;
  select_parameters_for_variant(-1, table, adjusted, ratio);
  EXPECT_EQ(adjusted(9), 0.0);
  EXPECT_EQ(adjusted(6), 1e-5);
}

// Adjustment variant 0 at the full level: the pole and rotation partials
// that the pass carries (scaled with the pass-start record) must not enter
// the system when those parameters do not take part. Only the element
// columns are non-zero, the rank is 6 and the solution is the elements-only
// solution; corrections 7-20 are 0. Were columns 9, 13 and 17 left in the
// system, the rank would be 9 and the element corrections those of a joint
// solution whose Earth rotation corrections are then thrown away.
TEST(SolveElementCorrections, VariantZeroAtFullLevelSolvesTheElementsOnly) {
  const AdjustmentVector table = parameter_scale_table();
  Pass pass(Data::kBase);
  const Solution full = solve(pass, 0, 20, table);
  const Solution six = solve(pass, 0, 6, table);
  EXPECT_EQ(full.rank, 6);
  for (int j = 1; j <= 6; ++j) {
    EXPECT_EQ(full.order[j - 1], j);
    EXPECT_NEAR(full.correction(j), six.correction(j), 1e-9 * std::fabs(six.correction(j)));
    EXPECT_NEAR(full.correction(j), kReferences[2].correction[j - 1], 1e-8 * std::fabs(six.correction(j)));
  }
  for (int j = 7; j <= 20; ++j) {
    EXPECT_EQ(full.correction(j), 0.0) << j;
    for (int l = 1; l <= 20; ++l) EXPECT_EQ(full.M(j, l), 0.0);
  }
  const Statistics a = statistics(pass, full, 20, table);
  EXPECT_NEAR(a.variance, kReferences[2].variance, 1e-9 * a.variance);
}

// A solution with N = 6 leaves no stale correction of an earlier full
// solution in entries 7-20 (the interval loop adds correction 7 to Ct at
// either level).
TEST(SolveElementCorrections, EntriesOutsideTheSystemAreZero) {
  const AdjustmentVector table = parameter_scale_table();
  Pass pass(Data::kBase);
  const Solution six = solve(pass, 5, 6, table);  // starts from 99.0 everywhere
  EXPECT_EQ(six.rank, 6);
  for (int j = 7; j <= 20; ++j) EXPECT_EQ(six.correction(j), 0.0) << j;
}

// A zero design column is reported as dependent (last in the column order)
// and gets the correction 0.
TEST(SolveElementCorrections, ZeroColumnIsDependent) {
  const AdjustmentVector table = parameter_scale_table();
  Pass pass(Data::kZeroRotationPartial);
  const Solution s = solve(pass, 1, 20, table);
  EXPECT_EQ(s.rank, 8);
  const std::int16_t independent[8] = {1, 2, 3, 4, 5, 6, 9, 13};
  for (int j = 0; j < 8; ++j) EXPECT_EQ(s.order[j], independent[j]);
  EXPECT_EQ(s.correction(17), 0.0);
  bool listed_last = false;
  for (int j = 8; j < 20; ++j) listed_last |= (s.order[j] == 17);
  EXPECT_TRUE(listed_last);
}

// Scale entry 8 = 0.0 removes partial 10 from the normal equations and from
// the residuals: variant 4 then solves exactly as variant 3.
TEST(SolveElementCorrections, ZeroScaleOfPRemovesTheScalePartial) {
  AdjustmentVector table = parameter_scale_table();
  Pass pass(Data::kBase);
  const Solution v3 = solve(pass, 3, 20, table);
  const Statistics s3 = statistics(pass, v3, 20, table);
  const Solution v4 = solve(pass, 4, 20, table);
  EXPECT_EQ(v4.rank, v3.rank + 1);
  table(8) = 0.0;
  const Solution v4_without = solve(pass, 4, 20, table);
  EXPECT_EQ(v4_without.rank, v3.rank);
  for (int j = 1; j <= 20; ++j) EXPECT_EQ(v4_without.correction(j), v3.correction(j)) << j;
  const Statistics s4 = statistics(pass, v4_without, 20, table);
  EXPECT_EQ(s4.variance, s3.variance);
}

// The report: four lines on the console, also in the listing for a
// negative run variant.
TEST(SolveElementCorrections, ReportLines) {
  AdjustmentVector correction;
  correction(1) = 1.5e-11;
  correction(2) = -2.25e-6;
  correction(3) = 0.0123;
  correction(4) = -7.0e-9;
  correction(5) = 0.0;
  correction(6) = 123456.0;
  const std::int16_t order[6] = {1, 2, 3, 4, 5, 6};
  const std::vector<std::string> lines = element_correction_lines(14, order, correction);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], " Rank of Matrix =   14  Vectors  -->     1    2    3    4    5    6");
  EXPECT_EQ(lines[1], "  Corrections to orbital Elements :");
  EXPECT_EQ(lines[2], "  <  n  e  i  > :      1.500E-11     -2.250E-06      1.230E-02");
  EXPECT_EQ(lines[3], "  <  l  g  h  > :     -7.000E-09      0.000E+00      1.235E+05");

  const AdjustmentVector table = parameter_scale_table();
  for (std::int16_t run_variant : {std::int16_t{-1}, std::int16_t{0}}) {
    testing::TempDirectory dir;
    Pass pass(Data::kBase);
    testing::CapturedConsole console;
    ListingFile listing;
    listing.open("ZEKLQAW.PRT");
    const Solution s = solve(pass, 1, 20, table, run_variant, &console.console(), &listing);
    listing.close();
    const std::string screen_text = console.text();
    EXPECT_NE(screen_text.find("Rank of Matrix =    9  Vectors  -->     1    2    3    4    5    6"),
              std::string::npos);
    EXPECT_NE(screen_text.find(" <  l  g  h  > :"), std::string::npos);
    const std::string listed = testing::read_text("ZEKLQAW.PRT");
    if (run_variant < 0) {
      EXPECT_EQ(listed.substr(0, 24), " Rank of Matrix =    9  ");
      EXPECT_EQ(testing::count_of(listed, "\r\n"), 4);
    } else {
      EXPECT_EQ(listed, "");
    }
    EXPECT_EQ(s.rank, 9);
  }
}

TEST(ResidualStatistics, TooFewPointsForTheRankThrow) {
  const AdjustmentVector table = parameter_scale_table();
  Pass pass(Data::kBase);
  const Solution s = solve(pass, 0, 6, table);
  double variance, sd, mn, mx;
  for (std::int16_t m : {std::int16_t{6}, std::int16_t{3}, std::int16_t{0}}) {
    EXPECT_THROW(residual_statistics(m, pass.EP, pass.OC, pass.R, *pass.P, s.correction, table, s.adjusted, 6, s.rank,
                                     variance, sd, mn, mx, kT0, kTref, s.ratio, kTwoPi),
                 std::invalid_argument);
  }
  // Seven points against rank 6: one degree of freedom.
  residual_statistics(7, pass.EP, pass.OC, pass.R, *pass.P, s.correction, table, s.adjusted, 6, s.rank, variance, sd,
                      mn, mx, kT0, kTref, s.ratio, kTwoPi);
  EXPECT_TRUE(std::isfinite(sd));
}

TEST(TableOperations, CountDistinctStations) {
  const std::int16_t stations[7] = {7090, 7840, 7090, 1873, 7840, 7105, 1873};
  std::int16_t count = -1;
  count_distinct_stations(7, stations, count);
  EXPECT_EQ(count, 4);
  count_distinct_stations(2, stations, count);
  EXPECT_EQ(count, 2);
  count_distinct_stations(0, stations, count);
  EXPECT_EQ(count, 0);
}

TEST(TableOperations, IndexOfMinimumTiesGoToTheLaterEntry) {
  struct Case {
    std::int16_t n;
    double values[5];
    std::int16_t expected;
  };
  const Case cases[] = {{4, {3, 1, 2, 1}, 4}, {1, {5}, 1}, {5, {2, 2, 2, 2, 2}, 5}, {3, {-1, 0, 4}, 1},
                        {0, {1}, 0}};
  for (const Case& c : cases) {
    std::int16_t index = -1;
    index_of_minimum(c.n, c.values, index);
    EXPECT_EQ(index, c.expected) << "n " << c.n;
  }
}

}  // namespace
}  // namespace slr

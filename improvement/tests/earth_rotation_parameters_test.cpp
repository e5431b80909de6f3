// Earth rotation and empirical parameters: the adjustment variants, the
// screening of whole passes, the interval results and the station
// statistics of a pass.
#include "improvement/earth_rotation_parameters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "testing/captured_console.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::CapturedConsole;
using testing::TempDirectory;
using testing::count_of;
using testing::read_text;

constexpr double kFullTurn = 6.283185307179586;

// ---------------------------------------------------------------------------
// A synthetic pass of 60 points over the interval [T0, T0 + 5] centred on
// t_ref = 50004: partials from fixed trigonometric formulas, stations 1873,
// 7090, 7840 in runs of seven points, and range residuals built from known
// parameters (scaled units: elements 0.3, -0.2, 0.1, 0.25, -0.15, 0.05; Ct
// 0.4; scale 0.2; pole x 0.5, 0.3; pole y -0.4, 0.2; rotation 0.35, 0.1)
// with 0.05 sin(2.7 i + 0.2) m of noise at point i and a 1.5 m outlier at
// point 17. The residuals were computed once with /usr/bin/python3
// (tools/reference_values/earth_rotation_variants.py, which also computes the
// variant references below) and are kept here.
constexpr int kPoints = 60;
constexpr double kTref = 50004.0;
constexpr double kT0 = kTref - 2.5;

const double kRangeResiduals[kPoints] = {
    0.5077940756569941,   0.7853593291535054,   0.6437188068284447,    -0.5742041577457172,
    -0.720871510955395,   -0.19887699510377413, 0.2691104531194361,    0.8354558171680473,
    0.8219916236374138,   0.14384715146227384,  -0.032918147310706664, 0.22683480306654777,
    -0.1696583684279684,  0.1106571712378186,   0.4705844141686054,    0.25294263841802206,
    1.859466416697473,    -0.010651835071485753, -0.7150931255510729,  -0.7399038026100853,
    -0.3348281015857346,  -0.5487451543117813,  -0.4025684028301222,   -0.09512200256911882,
    -0.23888375058746483, 0.36869811378734973,  0.5441934596792227,    0.1710068617731003,
    0.384696835644053,    0.7614264796495851,   0.5739090549566956,    0.3701103545858908,
    0.21479355971046687,  -0.17220741792743333, 0.6592489764390276,    1.2746821116713223,
    0.676325818083452,    0.08443370134654238,  -0.6129981679803411,   -1.002592584672345,
    -0.5598324062606246,  -0.021166487587820935, -0.2674839296701695,  -0.05399563445118302,
    0.12973750061430078,  -0.40534275473317183, -0.27900751364756293,  -0.2475270730076583,
    -0.16132223177914956, 0.5587273586904339,   0.976514436764499,     0.6260561678757781,
    0.596437205413679,    0.7735239961316837,   0.33597236998149427,   0.4394824070433264,
    0.18788350991361286,  -0.31134776291001676, 0.09681437740088698,   0.27360854509790666,
};

struct SyntheticPass {
  std::int16_t m = kPoints;
  std::vector<std::int16_t> S;
  std::vector<double> EP, OC, R;
  std::unique_ptr<PartialsTable> P = std::make_unique<PartialsTable>();
  ObservedStationList observed;

  SyntheticPass() : S(kPoints), EP(kPoints), OC(kPoints), R(kPoints) {
    const std::int16_t stations[3] = {1873, 7090, 7840};
    for (int i = 1; i <= kPoints; ++i) {
      S[i - 1] = stations[((i - 1) / 7) % 3];
      EP[i - 1] = kT0 + 5.0 * (i - 0.5) / kPoints;
      OC[i - 1] = kRangeResiduals[i - 1];
      const double p[10] = {std::sin(0.9 * i),       std::cos(1.3 * i),        std::sin(0.5 * i + 1),
                            std::cos(0.7 * i + 0.3), std::sin(1.1 * i + 2),    std::cos(0.35 * i),
                            0.8 * std::cos(0.21 * i), 0.8 * std::sin(0.33 * i + 0.5),
                            0.6 * std::sin(0.17 * i) + 0.3, std::cos(2.1 * i + 0.4)};
      for (int k = 1; k <= 10; ++k) (*P)(i, k) = p[k - 1];
    }
    for (std::int16_t s : {std::int16_t{7090}, std::int16_t{1873}, std::int16_t{7840}}) {
      ++observed.count;
      observed.Station(observed.count) = s;
    }
  }
};

struct VariantRun {
  std::int16_t excluded = -1, chosen = -1, best = -1, rank = 0;
  AdjustmentVector adjusted, correction;
  ErpVariantTable table;
  std::string screen, listing;
};

VariantRun run_variants(SyntheticPass& pass) {
  TempDirectory dir;
  VariantRun out;
  CapturedConsole console;
  ListingFile listing;
  listing.open("ZEKLQAW.PRT");
  AdjustmentVector b;
  auto M = std::make_unique<WorkMatrix>();
  auto B = std::make_unique<WorkMatrix>();
  std::int16_t order[20] = {};
  double ratio = 0.0;
  adjust_erp_variants(pass.m, pass.observed, out.excluded, 5.0, pass.S.data(), pass.EP.data(), pass.OC.data(),
                      pass.R.data(), *pass.P, parameter_scale_table(), out.adjusted, b, *M, *B, out.correction,
                      order, 1e-8, 20, out.rank, out.chosen, out.best, kT0, kTref, ratio, kFullTurn,
                      console.console(), listing, &out.table);
  listing.close();
  out.screen = console.text();
  out.listing = read_text("ZEKLQAW.PRT");
  return out;
}

void expect_relative(double actual, double expected, double tolerance, const char* what, int v) {
  EXPECT_NEAR(actual, expected, tolerance * std::abs(expected) + 1e-15) << what << " of variant " << v;
}

// Per variant: rank, sigma (m), Xpol, Ypol (arcsec), LOD (s), their sigmas.
// Reference: numpy.linalg.lstsq of the same scaled design rows (/usr/bin/python3,
// numpy), the point at k sigma of variant 1 cleared before all variants,
// sigma = sqrt(sum (R - mean)^2 / (m - rank)), parameter sigmas from the
// diagonal of inv(A^T A).
struct VariantReference {
  int v, rank;
  double sigma, xpol, ypol, lod, sigma_xpol, sigma_ypol, sigma_lod;
};
const VariantReference kVariantReference[] = {
    {1, 9, 0.16397175235161676, 0.009891659400458084, -0.008573402497028131, -0.0004426136519727346,
     0.0009170122109291167, 0.0007840496178959795, 5.9063491527770214e-05},
    {2, 11, 0.16230983171339675, 0.010064718566525523, -0.008254325355983905, -0.0004648979531446527,
     0.0010060471812751576, 0.0008286585514055715, 6.117827548601904e-05},
    {3, 12, 0.16289654193883535, 0.010180112534301388, -0.00820832456034182, -0.000467526679891193,
     0.0010198049513015838, 0.0008336141339315373, 6.148616415781982e-05},
    {4, 13, 0.040208276091628845, 0.010243244173878646, -0.008348565787225459, -0.0004706406085079444,
     0.0002517324141099754, 0.00020582815210680447, 1.5177258376099921e-05},
    {5, 14, 0.03954920046695253, 0.010329040701383648, -0.008294673335077359, -0.0004767879294786982,
     0.0002532680340516493, 0.00020519914700585694, 1.5408381878166505e-05},
};
// Corrections of variant 5 in parameter units (same computation).
const double kVariant5Corrections[20] = {
    3.0028396676897283e-12, -1.970060423492267e-06, 0.00019883635281328155, 2.474473461383362e-06,
    -1.5105042071258425e-06, 4.943948421103387e-07, 4.0890878305641285e-09, 0.02014053661712684,
    5.007660244768097e-08, 2.6884830144332982e-09, 0.0, 0.0, -4.02137111318002e-08, 2.0388807334736813e-09,
    0.0, 0.0, 3.4863111459108326e-08, 1.0270572780459207e-09, 0.0, 0.0};

TEST(AdjustErpVariants, MatchesIndependentLeastSquaresForEveryVariant) {
  SyntheticPass pass;
  const VariantRun r = run_variants(pass);
  ASSERT_EQ(r.table.passed, 5);
  for (const VariantReference& ref : kVariantReference) {
    const std::size_t x = static_cast<std::size_t>(ref.v - 1);
    EXPECT_EQ(r.table.rank[x], ref.rank) << ref.v;
    expect_relative(r.table.sigma[x], ref.sigma, 1e-9, "sigma", ref.v);
    expect_relative(r.table.xpol_arcsec[x], ref.xpol, 1e-8, "Xpol", ref.v);
    expect_relative(r.table.ypol_arcsec[x], ref.ypol, 1e-8, "Ypol", ref.v);
    expect_relative(r.table.lod_s[x], ref.lod, 1e-8, "LOD", ref.v);
    expect_relative(r.table.sigma_xpol_arcsec[x], ref.sigma_xpol, 1e-8, "sigma Xpol", ref.v);
    expect_relative(r.table.sigma_ypol_arcsec[x], ref.sigma_ypol, 1e-8, "sigma Ypol", ref.v);
    expect_relative(r.table.sigma_lod_s[x], ref.sigma_lod, 1e-8, "sigma LOD", ref.v);
  }
  for (int j = 1; j <= 20; ++j) {
    EXPECT_NEAR(r.correction(j), kVariant5Corrections[j - 1], 1e-8 * std::abs(kVariant5Corrections[j - 1]))
        << "correction " << j;
  }
  // Smallest sigma in variant 5; smallest sigmas of Xpol, Ypol and LOD in
  // variants 4, 5 and 4: the smallest of these is chosen.
  EXPECT_EQ(r.best, 5);
  EXPECT_EQ(r.chosen, 4);
  EXPECT_EQ(r.rank, 14);
  EXPECT_EQ(r.adjusted(18), 1e-8);
  EXPECT_EQ(r.adjusted(11), 0.0);

  // The outlier (point 17, station 7840) was edited in variant 1.
  EXPECT_EQ(r.excluded, 1);
  EXPECT_EQ(pass.OC[16], 0.0);
  for (int k = 1; k <= 10; ++k) EXPECT_EQ((*pass.P)(17, k), 0.0);
  EXPECT_EQ(pass.OC[15], kRangeResiduals[15]);
  // R of the last variant that passed: the edited point keeps residual 0.
  EXPECT_EQ(pass.R[16], 0.0);

  const std::string from = " from     60  observations are exluded   1  points with d(RO) >  1.286\r\n";
  const std::string header =
      " V  R   Sigma     Xpol     Ypol       LOD      SigmaX    SigmaY   SigmaLOD\r\n";
  const std::string row1 = " 1  9   0.164   0.0099  -0.0086  -0.00044     0.00092   0.00078   0.000059\r\n";
  EXPECT_NE(r.listing.find(from + " station  7840 :   are excluded     1 points\r\n" + header + row1),
            std::string::npos)
      << r.listing;
  const std::string line5 = " 5" + std::string(14, ' ') + "0.0006   0.0004  -0.00001" + std::string(7, ' ') +
                            "Emp.   4.09E-09   2.01E-05\r\n";
  const std::string line3 =
      " 3" + std::string(14, ' ') + "0.0009   0.0004" + std::string(17, ' ') + "Emp.   5.94E-09\r\n";
  EXPECT_NE(r.listing.find(line5), std::string::npos) << r.listing;
  EXPECT_NE(r.listing.find(line3), std::string::npos) << r.listing;
  EXPECT_NE(r.listing.find(" Variant   4  may be selected\r\n"), std::string::npos);
  // The screen has the table rows but neither the second lines, the
  // station lines nor the selection.
  EXPECT_EQ(count_of(r.screen, "observations are exluded"), 1);
  EXPECT_NE(r.screen.find("V  R   Sigma"), std::string::npos);
  EXPECT_EQ(r.screen.find("Emp."), std::string::npos);
  EXPECT_EQ(r.screen.find("station  7840"), std::string::npos);
  EXPECT_EQ(r.screen.find("may be selected"), std::string::npos);
}

// Without a scale partial, variant 4 cannot reach rank 13: the sequence
// ends after variant 3 and the choice is made among variants 1-3.
TEST(AdjustErpVariants, StopsAtTheFirstVariantThatMissesItsRank) {
  SyntheticPass pass;
  for (int i = 1; i <= kPoints; ++i) (*pass.P)(i, 10) = 0.0;
  const VariantRun r = run_variants(pass);
  EXPECT_EQ(r.table.passed, 3);
  EXPECT_EQ(r.rank, 12);  // of the failed variant 4
  EXPECT_EQ(r.adjusted(8), 0.1);
  // numpy reference of variants 1-3 (unchanged by the scale partial):
  // smallest sigma in variant 2, smallest sigmas of Xpol, Ypol, LOD all in 1.
  EXPECT_EQ(r.best, 2);
  EXPECT_EQ(r.chosen, 1);
  expect_relative(r.table.sigma[2], kVariantReference[2].sigma, 1e-9, "sigma", 3);
  EXPECT_EQ(r.listing.find("\r\n 4 13"), std::string::npos);
  EXPECT_NE(r.listing.find(" Variant   1  may be selected"), std::string::npos);
}

TEST(AdjustErpVariants, NoVariantPassedChoosesNothing) {
  SyntheticPass pass;
  for (int i = 1; i <= kPoints; ++i) (*pass.P)(i, 7) = 0.0;  // no pole x partial: variant 1 reaches rank 8
  const VariantRun r = run_variants(pass);
  EXPECT_EQ(r.table.passed, 0);
  EXPECT_EQ(r.chosen, 0);
  EXPECT_EQ(r.best, 0);
  EXPECT_EQ(r.excluded, 0);
  EXPECT_TRUE(r.listing.empty()) << r.listing;
}

// An exact fit (every residual 0, sigma 0) edits nothing: its limit of 0
// would otherwise take every point and leave no variant.
TEST(AdjustErpVariants, ExactFitEditsNoPoint) {
  SyntheticPass pass;
  for (double& oc : pass.OC) oc = 0.0;
  const VariantRun r = run_variants(pass);
  EXPECT_EQ(r.excluded, 0);
  EXPECT_EQ(r.table.passed, 5);
  EXPECT_EQ(r.listing.find("exluded"), std::string::npos);
  EXPECT_EQ((*pass.P)(1, 1), std::sin(0.9));
}

TEST(ExpectedErpVariantRank, DropsForParametersWithoutScale) {
  AdjustmentVector adjusted = parameter_scale_table();
  const std::int16_t with_all[5] = {9, 11, 12, 13, 14};
  for (int v = 1; v <= 5; ++v) EXPECT_EQ(expected_erp_variant_rank(v, adjusted, 1e-3), with_all[v - 1]);
  adjusted(8) = 0.0;
  const std::int16_t no_scale_no_ratio[5] = {9, 11, 11, 11, 12};
  for (int v = 1; v <= 5; ++v) EXPECT_EQ(expected_erp_variant_rank(v, adjusted, 0.0), no_scale_no_ratio[v - 1]);
}

// ---------------------------------------------------------------------------

struct StoreRun {
  EarthRotationResults results;
  std::string screen, listing;
};

StoreRun store(std::int16_t stage, std::int16_t k, ProtocolIntervalRow* rows) {
  TempDirectory dir;
  StoreRun out;
  CapturedConsole console;
  ListingFile listing;
  listing.open("ZEKLQAW.PRT");
  auto B = std::make_unique<WorkMatrix>();
  (*B)(9, 9) = 4.0;
  (*B)(13, 13) = 2.25;
  (*B)(17, 17) = 1.0;
  const AdjustmentVector adjusted = parameter_scale_table();
  store_erp_results(stage, kTref, 5e-8, 2e-9, -4e-8, 1e-9, 3.5e-8, 1e-9, 0.04, *B, adjusted, k, rows,
                    kIntervalTableRows, kArcsecondsPerRadian, kFullTurn / kEarthRotationRate, kEarthRotationRate,
                    console.console(), listing, &out.results);
  listing.close();
  out.screen = console.text();
  out.listing = read_text("ZEKLQAW.PRT");
  return out;
}

// Hand values: Xpol = 5e-8 rad = 0.0103132" (rho = 206264.806"); LOD =
// -3.5e-8 K with K = (2 pi/omega)/(omega 86400) = 13676.0005 s; sigma Xpol =
// 1e-7 sqrt(4) 0.04 rho = 0.00165"; MJD 50004 is 14 October 1995 (erfa.jd2cal).
const char* const kErpLines[] = {
    " Epoch :  T0 = 50004.00     :     14   October  1995",
    "  Xpol : 0.0103\"  + 0.00041\" * ( T - T0 )   RMS value : 0.00165\"",
    "  Ypol :-0.0083\"  + 0.00021\" * ( T - T0 )   RMS value : 0.00124\"",
    "   LOD :-0.00048 sec    RMS value : 0.000055 sec",
};

TEST(StoreErpResults, SecondIterationPrintsAndFilesTheResults) {
  std::vector<ProtocolIntervalRow> rows(kIntervalTableRows);
  const StoreRun r = store(2, 3, rows.data());
  std::string listing;
  for (const char* line : kErpLines) listing += std::string(line) + "\r\n";
  EXPECT_EQ(r.listing, listing);
  std::string screen = "the Earths Rotation Parameters :\n";
  for (const char* line : kErpLines) screen += std::string(line + 1) + "\n";
  EXPECT_EQ(r.screen, screen + "\n");

  const ProtocolIntervalRow& row = rows[2];
  EXPECT_EQ(row.epoch, kTref);
  EXPECT_NEAR(row.xpol_arcsec, 0.01031324031235468, 1e-17);
  EXPECT_NEAR(row.ypol_arcsec, -0.008250592249883745, 1e-17);
  EXPECT_NEAR(row.lod_s, -0.0004786600172313263, 1e-18);
  EXPECT_NEAR(row.sigma_xpol_arcsec, 0.001650118449976749, 1e-17);
  EXPECT_NEAR(row.sigma_ypol_arcsec, 0.0012375888374825616, 1e-17);
  EXPECT_NEAR(row.sigma_lod_s, 5.470400196929443e-05, 1e-18);
  EXPECT_EQ(row.sigma_m, 0.04);
  EXPECT_NEAR(row.xpol_rate_arcsec_per_day, 0.0004125296124941872, 1e-18);
  EXPECT_NEAR(row.ypol_rate_arcsec_per_day, 0.0002062648062470936, 1e-18);
  EXPECT_EQ(row.day, 14);
  EXPECT_EQ(row.year, 1995);
  EXPECT_EQ(row.month_name, "   October");
  EXPECT_NEAR(r.results.rotation_dt2_s, -1.3676000492323607e-05, 1e-18);
  EXPECT_TRUE(r.results.stored);
  EXPECT_EQ(rows[1].epoch, 0.0);
  EXPECT_EQ(rows[3].epoch, 0.0);
}

TEST(StoreErpResults, FirstIterationPrintsOnTheScreenOnly) {
  std::vector<ProtocolIntervalRow> rows(kIntervalTableRows);
  const StoreRun r = store(1, 1, rows.data());
  EXPECT_TRUE(r.listing.empty());
  EXPECT_NE(r.screen.find("the Earths Rotation Parameters :"), std::string::npos);
  EXPECT_FALSE(r.results.stored);
  EXPECT_EQ(rows[0].epoch, 0.0);
  EXPECT_TRUE(rows[0].month_name.empty());
}

// The interval table has 33 rows: a 34th interval is not filed past them.
TEST(StoreErpResults, IntervalBeyondTheTableIsNotFiled) {
  std::vector<ProtocolIntervalRow> rows(kIntervalTableRows + 1);
  const StoreRun r = store(2, kIntervalTableRows + 1, rows.data());
  EXPECT_FALSE(r.results.stored);
  EXPECT_EQ(rows[kIntervalTableRows].epoch, 0.0);
  EXPECT_NE(r.screen.find("interval 34 lies beyond the 33 rows"), std::string::npos) << r.screen;
  EXPECT_NE(r.listing.find("interval 34 lies beyond the 33 rows"), std::string::npos);
}

TEST(RightAlignedMonthName, TenCharacters) {
  const char* const expected[] = {"   January", "  February", "     March", "     April",
                                  "       May", "      June", "      July", "    August",
                                  " September", "   October", "  November", "  December"};
  for (int month = 1; month <= 12; ++month) EXPECT_EQ(right_aligned_month_name(month), expected[month - 1]);
}

// ---------------------------------------------------------------------------

TEST(PrintStationPassStats, CountsPassesAndResidualRangePerStation) {
  TempDirectory dir;
  const std::int16_t S[] = {7840, 7840, 1873, 7840, 7840, 1873};
  const double EP[] = {50000.00, 50000.04, 50000.10, 50000.11, 50000.15, 50000.13};
  const double R[] = {0.5, -1.25, 2.0, 0.75, 3.125, -0.5};
  ListingFile listing;
  listing.open("ZEKLQAW.PRT");
  print_station_pass_stats(6, EP, R, S, listing);
  listing.close();
  // 7840: 0.04 d apart stays in the pass, 0.07 d apart opens a second one.
  EXPECT_EQ(read_text("ZEKLQAW.PRT"),
            " Station  7840 :     4  obs. on  2 pass    -1.250   < d(Ro) <    3.125\r\n"
            " Station  1873 :     2  obs. on  1 pass    -0.500   < d(Ro) <    2.000\r\n"
            "\r\n");
}

// ---------------------------------------------------------------------------
// Pass screening. Points are built pass by pass; point numbers in the pass
// run ahead of the point indices (n = i + 3) so that flags are checked at
// the right place.

struct ScreeningPass {
  std::vector<std::int16_t> S;
  std::vector<double> EP, OC, R;
  std::unique_ptr<PartialsTable> P = std::make_unique<PartialsTable>();
  ObservedStationList observed;
  std::vector<std::int16_t> number;
  std::vector<char> flags = std::vector<char>(kPassPointCapacity, 'o');

  // Adds a pass of `count` points of a station, 0.01 day apart from `start`,
  // with residuals given by `residual(j)`, j = 0..count-1.
  template <typename F>
  void add_pass(std::int16_t station, double start, int count, F residual) {
    if (observed.find(station) == 0) {
      ++observed.count;
      observed.Station(observed.count) = station;
    }
    for (int j = 0; j < count; ++j) {
      S.push_back(station);
      EP.push_back(start + 0.01 * j);
      R.push_back(residual(j));
      OC.push_back(1.0 + j);
      const int i = static_cast<int>(S.size());
      for (int k = 1; k <= 10; ++k) (*P)(i, k) = 0.5 * k;
      number.push_back(static_cast<std::int16_t>(i + 3));
    }
  }
  void good_points(std::int16_t station, double start, int passes, int per_pass) {
    for (int p = 0; p < passes; ++p)
      add_pass(station, start + p, per_pass, [](int j) { return j % 2 == 0 ? 0.1 : -0.1; });
  }

  std::int16_t excluded_passes = 0, excluded_points = -1;
  std::string screen, listing;

  void screen_them(double n_rev_per_day = 12.0) {
    TempDirectory dir;
    CapturedConsole console;
    ListingFile file;
    file.open("ZEKLQAW.PRT");
    const std::int16_t m = static_cast<std::int16_t>(S.size());
    screen_passes_by_sigma(m, S.data(), EP.data(), OC.data(), R.data(), *P, n_rev_per_day, observed,
                           excluded_passes, excluded_points, number.data(), flags.data(), console.console(), file);
    file.close();
    screen = console.text();
    listing = read_text("ZEKLQAW.PRT");
  }
  // Points (1-based indices) flagged 'D' at their numbers.
  std::vector<int> flagged() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < S.size(); ++i) {
      if (flags[static_cast<std::size_t>(number[i] - 1)] == 'D') out.push_back(static_cast<int>(i) + 1);
    }
    return out;
  }
  bool cleared(int i) const {
    bool all = OC[static_cast<std::size_t>(i - 1)] == 0.0;
    for (int k = 1; k <= 10; ++k) all = all && (*P)(i, k) == 0.0;
    return all;
  }
};

// The mean test is signed: a pass sitting 6 m low stays, 6 m high goes.
TEST(ScreenPassesBySigma, MeanTestIsSigned) {
  ScreeningPass pass;
  pass.add_pass(1873, 50000.0, 10, [](int j) { return j % 2 == 0 ? 5.0 : 7.0; });    // mean +6, sd 1
  pass.add_pass(7090, 50000.2, 10, [](int j) { return j % 2 == 0 ? -5.0 : -7.0; });  // mean -6, sd 1
  pass.good_points(7840, 50000.5, 12, 20);                                           // 240 points
  pass.screen_them();
  std::vector<int> expected;
  for (int i = 1; i <= 10; ++i) expected.push_back(i);
  EXPECT_EQ(pass.flagged(), expected);
  EXPECT_EQ(pass.excluded_passes, 1);
  EXPECT_EQ(pass.excluded_points, 10);
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(pass.cleared(i)) << i;
  EXPECT_FALSE(pass.cleared(11));
  EXPECT_EQ(pass.R[0], 5.0);  // R is left as it was
  EXPECT_EQ(pass.listing, " for station 1873 -  10 obs. on passage with st.dev. = 1.00 are exluded\r\n");
  EXPECT_NE(pass.screen.find("for station 1873 -  10 obs."), std::string::npos);
}

TEST(ScreenPassesBySigma, SpreadAtTheLimitFails) {
  ScreeningPass pass;
  pass.add_pass(1873, 50000.0, 4, [](int j) { return j % 2 == 0 ? 2.95 : -2.95; });  // sd exactly 2.95
  pass.good_points(7840, 50000.5, 5, 20);
  pass.screen_them();
  EXPECT_EQ(pass.flagged(), (std::vector<int>{1, 2, 3, 4}));
}

// Failing passes holding 10 of 200 points (200 div 10 = 20 < 25): the
// limits grow by half before anything is excluded, so only the pass that
// fails the grown limits (mean 9 m > 8.04 m) goes; the one at 6 m stays.
TEST(ScreenPassesBySigma, TooManyFailingPointsWidenTheLimits) {
  ScreeningPass pass;
  pass.add_pass(1873, 50000.0, 5, [](int) { return 6.0; });
  pass.add_pass(7090, 50000.2, 5, [](int) { return 9.0; });
  pass.good_points(7840, 50000.5, 10, 19);
  ASSERT_EQ(pass.S.size(), 200u);
  pass.screen_them();
  EXPECT_EQ(pass.flagged(), (std::vector<int>{6, 7, 8, 9, 10}));
  EXPECT_EQ(pass.excluded_points, 5);
}

// Two points of a station exactly 0.6/n day apart are two passes here.
TEST(ScreenPassesBySigma, GapOfExactlySixTenthsOfARevolutionSplitsPasses) {
  ScreeningPass pass;
  pass.add_pass(1873, 50000.0, 1, [](int) { return 6.0; });
  pass.add_pass(1873, 50000.125, 1, [](int) { return 6.0; });  // 0.6/4.8 = 0.125 d later
  pass.good_points(7840, 50001.0, 3, 20);
  pass.screen_them(4.8);
  EXPECT_EQ(pass.excluded_passes, 2);
  EXPECT_EQ(count_of(pass.listing, "for station 1873 -   1 obs."), 2);
}

// A long pass is judged on its first 88 points and its last one (89
// places): here its bad stretch (points 89-99) is not seen, so it does not
// fail, and the small failing pass is excluded at the starting limits.
TEST(ScreenPassesBySigma, LongPassIsJudgedOnEightyNinePlaces) {
  ScreeningPass pass;
  pass.add_pass(7840, 50000.0, 100, [](int j) { return j >= 88 && j <= 98 ? 20.0 : (j % 2 ? 0.1 : -0.1); });
  pass.add_pass(1873, 50003.0, 5, [](int) { return 6.0; });
  pass.good_points(7090, 50004.0, 5, 19);
  ASSERT_EQ(pass.S.size(), 200u);
  pass.screen_them();
  EXPECT_EQ(pass.flagged(), (std::vector<int>{101, 102, 103, 104, 105}));
}

TEST(ScreenPassesBySigma, NothingToExclude) {
  ScreeningPass pass;
  pass.good_points(7840, 50000.0, 3, 20);
  pass.screen_them();
  EXPECT_EQ(pass.excluded_points, 0);
  EXPECT_EQ(pass.excluded_passes, 0);
  EXPECT_TRUE(pass.flagged().empty());
  EXPECT_TRUE(pass.listing.empty());
}

// ---------------------------------------------------------------------------

// A pass of 1873 with a 7090 point inside it is marked; a gap of exactly
// 0.6/n day does not split the pass here (the gap must be exceeded).
TEST(SplitStationPasses, MarksPassesInterleavedWithOtherStations) {
  ObservedStationList observed;
  observed.count = 2;
  observed.Station(1) = 1873;
  observed.Station(2) = 7090;
  const std::int16_t S[] = {1873, 7090, 1873, 7090, 7090, 1873, 1873};
  const double EP[] = {50000.0, 50000.06, 50000.125, 50000.5, 50000.51, 50001.0, 50001.01};
  char flags[] = {'o', 'o', 'o', 'o', 'o', 'o', 'o'};
  split_station_passes(4.8, observed, 7, EP, S, flags);
  EXPECT_EQ(std::string(flags, 7), "SSSoooo");
}

}  // namespace
}  // namespace slr

#include "lunisolar_fit/lusfit_run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lunisolar_fit/approx_dif.hpp"
#include "lunisolar_fit/ephemeris.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/console.hpp"
#include "record_files/direct_record_file.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using slr::testing::TempDirectory;
using slr::testing::read_text;
using slr::testing::write_text;

// --- ZEKL.DAT span ---------------------------------------------------------

void write_zekl_dat(const std::vector<std::pair<double, std::int16_t>>& points) {
  DirectRecordFile file;
  file.create(kPredictionFileName, kPredictionRecordLength);
  std::int32_t n = 0;
  for (const auto& [epoch, station] : points) {
    if (station == kShadowRecordMarker) {
      ShadowRecord s;
      s.time = epoch;
      s.other_time = epoch + 0.01;
      write_shadow_record(file, ++n, s);
    } else {
      PredictionRecord r;
      r.mjd_day = std::floor(epoch);
      r.day_fraction = epoch - r.mjd_day;
      r.range_m = 6.0e6;
      r.station = station;
      write_prediction_record(file, ++n, r);
    }
  }
  file.close();
}

TEST(ZeklDatTimeSpan, WholeDaysAroundTheNormalPoints) {
  TempDirectory dir;
  const double d = 49780.0;
  // Shadow records and rejected points outside the normal points' span.
  write_zekl_dat({{d - 5.0, kShadowRecordMarker},
                  {d + 0.3, 7090},
                  {d + 12.5, -17105},
                  {d + 30.7, 7840},
                  {d + 35.0, kShadowRecordMarker},
                  {d + 40.0, -17090}});
  double first = 0, last = 0;
  std::int32_t count = 0;
  zekl_dat_time_span(2.13, first, last, count);
  EXPECT_EQ(first, d);
  EXPECT_EQ(last, d + 31.0);
  EXPECT_EQ(count, 15);  // 31 / 2.13 = 14.55 -> 14, plus 1
  // The last interval starts at d + 14 * 2.13 = d + 29.82 and ends at d + 31.95.
  double a = first;
  for (int i = 2; i <= count; ++i) a += 2.13;
  EXPECT_NEAR(a, d + 29.82, 1e-9);
  EXPECT_NEAR(a + 2.13, d + 31.95, 1e-9);
}

TEST(ZeklDatTimeSpan, NoFileOrNoNormalPointsGivesNoInterval) {
  TempDirectory dir;
  double first = 0, last = 0;
  std::int32_t count = 99;
  EXPECT_THROW(zekl_dat_time_span(2.13, first, last, count), FileError);  // no ZEKL.DAT
  write_zekl_dat({{49780.5, kShadowRecordMarker}, {49781.5, -17090}});
  count = 99;
  zekl_dat_time_span(2.13, first, last, count);
  EXPECT_EQ(first, 1e6);
  EXPECT_LE(count, 0);
}

// A point out of order, or at an end far from its neighbour, takes no part
// in the span (87999.5 at the end would stretch the fits over a century).
TEST(ZeklDatTimeSpan, PointsOutOfTimeOrderTakeNoPart) {
  const double d = 49780.0;
  const std::vector<std::vector<std::pair<double, std::int16_t>>> files = {
      {{d + 0.3, 7090}, {d + 1.0, 7090}, {d + 2.0, 7840}, {87999.5, 7090}},
      {{d - 2000.0, 7090}, {d + 0.3, 7090}, {d + 1.0, 7090}, {d + 2.0, 7840}},
      {{d + 0.3, 7090}, {d + 1.0, 7090}, {d + 40.0, 7840}, {d + 1.5, 7090}, {d + 2.0, 7840}},
  };
  for (const auto& points : files) {
    TempDirectory dir;
    write_zekl_dat(points);
    double first = 0, last = 0;
    std::int32_t count = 0;
    zekl_dat_time_span(2.13, first, last, count);
    EXPECT_EQ(first, d);
    EXPECT_EQ(last, d + 3.0);
    EXPECT_EQ(count, 2);
  }
}

TEST(ZeklDatTimeSpan, PartialRecordIsRefused) {
  TempDirectory dir;
  write_zekl_dat({{49780.5, 7090}});
  std::ofstream("ZEKL.DAT", std::ios::binary | std::ios::app) << "short";
  double first = 0, last = 0;
  std::int32_t count = 0;
  EXPECT_THROW(zekl_dat_time_span(2.13, first, last, count), FileError);
}

// An epoch that is not a plausible MJD is named on the screen and skipped,
// as thgen and ZEKLQAW do: the span comes from the other normal points (one
// damaged record used to refuse the whole file). The damage is tried at
// every position: first, second, last but one and last.
TEST(ZeklDatTimeSpan, ImplausibleEpochIsNamedAndSkipped) {
  const double d = 49780.0;
  for (const double bad : {1e300, -1e300, 1.0e6, 12.0, std::numeric_limits<double>::quiet_NaN()}) {
    for (const int position : {1, 2, 4, 5}) {
      std::vector<std::pair<double, std::int16_t>> points = {
          {d + 0.3, 7090}, {d + 1.0, 7840}, {d + 2.0, 7090}, {d + 3.0, 7840}, {d + 3.7, 7090}};
      points[static_cast<std::size_t>(position - 1)].first = bad;
      TempDirectory dir;
      write_zekl_dat(points);
      double first = 0, last = 0;
      std::int32_t count = 0;
      ::testing::internal::CaptureStdout();
      try {
        zekl_dat_time_span(2.13, first, last, count);
      } catch (...) {
        screen().finish();
        ::testing::internal::GetCapturedStdout();
        ADD_FAILURE() << "refused the file for epoch " << bad << " in record " << position;
        continue;
      }
      screen().finish();
      const std::string shown = ::testing::internal::GetCapturedStdout();
      const std::string named = "record     " + std::to_string(position) + " of ZEKL.DAT: the epoch";
      EXPECT_NE(shown.find(named), std::string::npos) << shown;
      EXPECT_NE(shown.find("is not a plausible MJD: the record is skipped"), std::string::npos) << shown;
      EXPECT_EQ(first, position == 1 ? d + 1.0 : d) << bad << " " << position;
      EXPECT_EQ(last, d + 4.0) << bad << " " << position;  // d + 3.0 or d + 3.7 the latest
      EXPECT_EQ(count, 2) << bad << " " << position;
    }
  }
}

// --- Factorial ratios and Legendre polynomials -----------------------------

TEST(FactorialRatioTable, TwoFactorialRatios) {
  FactorialRatioTable f;
  factorial_ratio_table(8, 8, f);
  auto factorial = [](int n) {
    double p = 1;
    for (int i = 2; i <= n; ++i) p *= i;
    return p;
  };
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(f.F(n, 0), 1.0);
    for (int m = 1; m <= 8; ++m) {
      const double expected = m <= n ? 2.0 * factorial(n - m) / factorial(n + m) : 0.0;
      EXPECT_NEAR(f.F(n, m), expected, 1e-15 * expected) << n << " " << m;
    }
  }
  EXPECT_DOUBLE_EQ(1.0 / f.F(2, 1), 3.0);
  EXPECT_DOUBLE_EQ(1.0 / f.F(2, 2), 12.0);
}

TEST(LegendreState, RecursionAndDerivativesMatchClosedForms) {
  LegendreState s;
  reset_legendre(s);
  for (int n = 2; n <= 8; ++n) advance_legendre(s);
  // P8 = (6435 x^8 - 12012 x^6 + 6930 x^4 - 1260 x^2 + 35) / 128.
  const double p8[9] = {35, 0, -1260, 0, 6930, 0, -12012, 0, 6435};
  for (int j = 0; j <= 8; ++j) EXPECT_NEAR(s.derivative[j], p8[j] / 128.0, 1e-12) << j;
  // P7 stays as the previous polynomial: (429 x^7 - 693 x^5 + 315 x^3 - 35 x) / 16.
  const double p7[8] = {0, -35, 0, 315, 0, -693, 0, 429};
  for (int j = 0; j <= 7; ++j) EXPECT_NEAR(s.previous[j], p7[j] / 16.0, 1e-12) << j;

  reset_legendre(s);
  advance_legendre(s);
  advance_legendre(s);
  advance_legendre(s);  // P4 = (35 x^4 - 30 x^2 + 3) / 8
  differentiate_legendre(s);
  differentiate_legendre(s);  // d2 P4 = (420 x^2 - 60) / 8
  EXPECT_NEAR(s.derivative[0], -7.5, 1e-13);
  EXPECT_NEAR(s.derivative[1], 0.0, 1e-13);
  EXPECT_NEAR(s.derivative[2], 52.5, 1e-13);
  for (int j = 3; j <= 8; ++j) EXPECT_EQ(s.derivative[j], 0.0);
}

// Exact terms against the associated Legendre functions written out:
// P22-part 3 (1 - z^2) cos 2 alpha, P31-part (3/2)(5 z^2 - 1) cos(delta) e^(i alpha).
TEST(ExactLunisolarTerms, ClosedFormsOfDegreesTwoAndThree) {
  const double alpha = 0.7, delta = -0.3, rho = 60.3, factor = 2.5e13;
  const double u[3] = {std::cos(delta) * std::cos(alpha), std::cos(delta) * std::sin(alpha), std::sin(delta)};
  const double z = u[2];
  LegendreState s;
  reset_legendre(s);
  advance_legendre(s);  // P2
  double a = 0, b = 0;
  exact_lunisolar_terms(2, 0, s.derivative, u, rho, factor, a, b);
  EXPECT_NEAR(a, factor * (1.5 * z * z - 0.5) / std::pow(rho, 3), 1e-12 * std::fabs(a));
  EXPECT_EQ(b, 0.0);
  differentiate_legendre(s);
  differentiate_legendre(s);
  exact_lunisolar_terms(2, 2, s.derivative, u, rho, factor, a, b);
  const double c2 = 3.0 * (1 - z * z) / std::pow(rho, 3) * factor;
  EXPECT_NEAR(a, c2 * std::cos(2 * alpha), 1e-12 * c2);
  EXPECT_NEAR(b, c2 * std::sin(2 * alpha), 1e-12 * c2);
  advance_legendre(s);  // P3
  differentiate_legendre(s);
  exact_lunisolar_terms(3, 1, s.derivative, u, rho, factor, a, b);
  const double c31 = 1.5 * (5 * z * z - 1) * std::cos(delta) / std::pow(rho, 4) * factor;
  EXPECT_NEAR(a, c31 * std::cos(alpha), 1e-12 * std::fabs(c31));
  EXPECT_NEAR(b, c31 * std::sin(alpha), 1e-12 * std::fabs(c31));
}

TEST(DirectionAndDistance, EquationOfTheEquinoxesTurnsTheRightAscension) {
  const double r = 384400.0, alpha = 1.1, e = 1e-4;
  const double p[3] = {r * std::cos(alpha), r * std::sin(alpha), 0.0};
  double u[3], rho;
  direction_and_distance(p, e, u, rho);
  EXPECT_NEAR(rho, 384400.0 / 6378.137, 1e-12);
  // First order in e: the right ascension decreases by e.
  EXPECT_NEAR(std::atan2(u[1], u[0]), alpha - e, 1e-8);
}

// --- Lus.Ktb ---------------------------------------------------------------

// The function table of the run test: one series line before the count
// line of (2,0), D exponents in (2,1), a read-over entry with N <= 0 and a
// blank line between entries.
const char* const kLusTable =
    "Lunisolar functions for the test\n"
    "  1  0  2  0 C\n"
    "  2  0    1.000000E+00\n"
    "  1  1\n"
    "  0  0  0  0  0   1.000000E+13   1.000000E+13   0.000000E+00\n"
    "  0  0  2  1 S\n"
    "  1  1\n"
    "  1  0  0  0  0   2.000000D+13   1.000000D+13            0.0\n"
    "  0  0  2  2 C\n"
    "  0  0\n"
    "\n"
    "  0  0 -1  0 C\n"
    "  2  2\n"
    "  9  9  9  9  9        garbage        garbage\n"
    "  9  9  9  9  9        garbage        garbage\n"
    "  0  0  3  0 S\n"
    "  0  0\n"
    "  0  0  3  1 C\n"
    "  0  0\n"
    "  0  0  3  2 S\n"
    "  0  0\n"
    "  0  0  3  3 C\n"
    "  0  0\n"
    "\n";

TEST(LusTable, EntriesAndTermsAreRead) {
  TempDirectory dir;
  write_text("LUS.KTB", kLusTable);  // found without regard to case
  LusTableReader reader;
  ASSERT_TRUE(reader.open());
  auto entry = std::make_unique<LusEntry>();
  EXPECT_EQ(count_lus_entries(reader, *entry), 8);
  reader.rewind();
  ASSERT_TRUE(reader.next_entry(*entry));
  EXPECT_EQ(entry->n, 2);
  EXPECT_EQ(entry->m, 0);
  EXPECT_EQ(entry->kind, 'C');
  EXPECT_EQ(entry->na, 1);
  ASSERT_EQ(entry->term_count, 1);
  EXPECT_EQ(entry->terms[0].ca, 1e13);
  EXPECT_EQ(entry->terms[0].cb, 0.0);
  ASSERT_TRUE(reader.next_entry(*entry));
  EXPECT_EQ(entry->kind, 'S');
  EXPECT_EQ(entry->terms[0].multipliers[0], 1);
  EXPECT_EQ(entry->terms[0].ca, 1.5e13);  // (R1 + R2) / 2 with D exponents
  EXPECT_EQ(entry->terms[0].cb, 0.5e13);  // (R1 - R2) / 2
  ASSERT_TRUE(reader.next_entry(*entry));
  ASSERT_TRUE(reader.next_entry(*entry));  // the read-over entry: its terms are not converted
  EXPECT_EQ(entry->n, -1);
  EXPECT_EQ(entry->term_count, 2);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(reader.next_entry(*entry));
  EXPECT_EQ(entry->n, 3);
  EXPECT_EQ(entry->m, 3);
  EXPECT_FALSE(reader.next_entry(*entry));
}

TEST(LusTable, SeriesValuesByKind) {
  auto entry = std::make_unique<LusEntry>();
  entry->term_count = 2;
  entry->terms[0] = LusTerm{{1, 0, 0, 0, 0}, 3.0, 2.0};
  entry->terms[1] = LusTerm{{0, 1, -2, 0, 1}, -1.0, 0.5};
  const double args[5] = {0.4, 1.3, -0.2, 2.2, 0.9};
  const double phi2 = 1.3 + 0.4 + 0.9;
  double sa = 0, sb = 0;
  entry->kind = 'C';
  lunisolar_series_values(*entry, args, sa, sb);
  EXPECT_NEAR(sa, 3.0 * std::cos(0.4) - std::cos(phi2), 1e-15);
  EXPECT_NEAR(sb, 2.0 * std::sin(0.4) + 0.5 * std::sin(phi2), 1e-15);
  entry->kind = 'S';
  lunisolar_series_values(*entry, args, sa, sb);
  EXPECT_NEAR(sa, 3.0 * std::sin(0.4) - std::sin(phi2), 1e-15);
  EXPECT_NEAR(sb, 2.0 * std::cos(0.4) + 0.5 * std::cos(phi2), 1e-15);
}

// Tables outside the design are refused with the file, the line and the reason.
TEST(LusTable, TablesOutsideTheDesignAreRefused) {
  TempDirectory dir;
  const std::string title = "title\n";
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"  0  0  3  0 C\n  0  0\n", "line 2: entry N=3, M=0 (line 2) out of order: N=2, M=0 expected"},
      {"  0  0  2  0 C\n  0  0\n  0  0  2  2 C\n  0  0\n", "out of order: N=2, M=1 or N=3, M=0 expected"},
      {"  0  0  2  0 C\n  0  0\n  0  0  2  1 C\n  0  0\n  0  0  2  1 C\n  0  0\n", "line 6: entry N=2, M=1"},
      {"  0  0  9  0 C\n  0  0\n", "degree N outside 2 to 8"},
      {"  0  0  2  3 C\n  0  0\n", "order M outside 0 to N"},
      {"  0  0  2  0 C\n  2  3\n", "line 3: entry N=2, M=0 (line 2): term line counts 2 (columns 1-3) and 3"},
      {"  0  0  2  0 C\n -1 -1\n", "negative number of term lines"},
      {"  0  0  2  0 C\n  1  1\n  0  0  0  0  0   1.5E+13xyz\n", "line 4 columns 16-30: not a number"},
      {"  0  0  2  0 C\n  1  1\n  0  0  0  0  0   1.5d+13\n", "line 4 columns 16-30: not a number"},
      {"  0  0  2  0 C\n  1  1\n  0 x0  0  0  0   1.0\n", "line 4 columns 4-6: not a number"},
      {"  2  0  2  0 C\n  1  1  1.0\n", "line 4: end of file where a series line"},
      {"  0  0  2  0 C\n  2  2\n  0  0  0  0  0   1.0\n", "end of file where a term line"},
      {"  0  0  2  0 C\n", "end of file where the count line"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    write_text("Lus.Ktb", title + cases[i].text);
    LusTableReader reader;
    ASSERT_TRUE(reader.open());
    auto entry = std::make_unique<LusEntry>();
    try {
      count_lus_entries(reader, *entry);
      // Reals are converted only when the terms are read.
      reader.rewind();
      while (reader.next_entry(*entry)) {
      }
      ADD_FAILURE() << "no error for case " << i;
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(cases[i].message), std::string::npos) << i << ": " << e.what();
      EXPECT_EQ(e.file(), "Lus.Ktb");
    }
  }
}

// --- The run ---------------------------------------------------------------

// Geocentric positions (km, mean equator and equinox of J2000.0) held fixed
// by the test ephemeris.
void fixed_position(double r, double alpha_deg, double delta_deg, double (&p)[3]) {
  const double a = alpha_deg * M_PI / 180.0, d = delta_deg * M_PI / 180.0;
  p[0] = r * std::cos(d) * std::cos(a);
  p[1] = r * std::cos(d) * std::sin(a);
  p[2] = r * std::sin(d);
}

// EphemAll.jpl of `records` 32-day records from MJD `start`, whose Moon and
// Sun stand still: constant Chebyshev series (degree 0 only); the
// barycentre is put at k Moon so that the geocentric Sun is the Sun.
void write_still_ephemeris(double start_mjd, int records, const double (&moon)[3], const double (&sun)[3]) {
  std::ofstream out("EphemAll.jpl", std::ios::binary);
  const double k = kLusfitMoonEarthMassRatio / (1.0 + kLusfitMoonEarthMassRatio);
  for (int r = 0; r < records; ++r) {
    std::vector<double> d(kEphemerisRecordDoubles, 0.0);
    d[0] = start_mjd + 32.0 * r + 2400000.5;
    auto put = [&](int body, const double (&p)[3], double scale) {
      const EphemerisBodyLayout& b = ephemeris_body_layout(body);
      for (int e = 0; e < b.subintervals; ++e)
        for (int c = 0; c < 3; ++c) d[b.first - 1 + 3 * b.coefficients * e + b.coefficients * c] = scale * p[c];
    };
    put(kMoonGeocentric, moon, 1.0);
    put(kEarthMoonBarycentre, moon, k);
    put(kSun, sun, 1.0);
    out.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(8 * d.size()));
  }
}

// nut.ktb with all amplitudes zero: no nutation, NP = P.
void write_still_nutation() {
  std::string text = "IAU 1980 nutation, amplitudes set to zero\n";
  for (int i = 0; i < 106; ++i) text += "  0  0  0  0  1    0.0    0.0    0.0    0.0\n";
  write_text("nut.ktb", text);
}

struct RunFixture {
  TempDirectory dir;
  RunFixture() {
    write_zekl_dat({{49779.0, kShadowRecordMarker}, {49780.3, 7090}, {49781.6, 7840}});
    write_text("Lus.Ktb", kLusTable);
    write_still_nutation();
    double moon[3], sun[3];
    fixed_position(384400.0, 40.0, 18.0, moon);
    fixed_position(1.4959787e8, 330.0, -11.0, sun);
    write_still_ephemeris(49760.0, 2, moon, sun);
  }
};

std::string run_lusfit_capturing_screen() {
  ::testing::internal::CaptureStdout();
  try {
    lusfit_main();
  } catch (...) {
    screen().finish();
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  screen().finish();
  return ::testing::internal::GetCapturedStdout();
}

// Reference: /usr/bin/python3 with pyerfa 2.0 and numpy 1.24, written apart
// from this code: the same still Moon (384400 km, RA 40 deg, Dec 18 deg) and
// Sun (1.4959787e8 km, RA 330 deg, Dec -11 deg) turned to the mean equator of
// date by erfa.pmat76 at the 32 nodes of [49780, 49782.13]; A + iB summed
// over both bodies as 1e12 F R GM m (d^M P_N/dz^M)(u_z) (u_x + i u_y)^M /
// rho^(N+1) with the derivative from numpy.polynomial.legendre and
// F = 2 (N-M)!/(N+M)!; the series of (2,0) (1e13) and (2,1) (1.5e13 sin L,
// 0.5e13 cos L, L from its polynomial) taken off; np.linalg.lstsq on the
// powers of tau = (t - centre) * 2 / 2.13; times 1e-12
// (tools/reference_values/lunisolar_fit_run.py).
struct ReferenceFit {
  int n, m;
  double a[6], b[6];
};
const ReferenceFit kReference[] = {
    {2, 0, {-9.0210466248590464e+01, 1.8278858971788358e-05, 3.6145009566098449e-12, -1.7858988558873534e-13, -1.1346491053700446e-14, 1.7084195907227694e-13}, {0, 0, 0, 0, 0, 0}},
    {2, 1, {1.5740139176132571e+01, -3.3917324843567429e+00, 1.7287413788463427e-01, 3.3909475693700987e-02, -8.6186935411035153e-04, -1.0179266271936035e-04}, {2.8472490354419790e+01, 4.7058642246714066e-01, 1.3845007688713715e-01, -4.7042483097702982e-03, -6.9024112123110964e-04, 1.3818749167407989e-05}},
    {2, 2, {1.3554826007950561e+01, -2.6653447058459839e-05, -9.2827970199286937e-12, 1.3046124530956149e-13, -4.6348944306373594e-16, -1.3078617351129651e-13}, {1.8103324579514450e+01, 1.2988000688060342e-05, -1.8915790664032101e-11, 4.1563850943930445e-14, 9.0012261644005766e-15, -5.3799098706804212e-14}},
    {-1, 0, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},  // read over: zeros
    {3, 0, {-9.2239517414452699e-01, -3.8552102991465360e-07, 3.6349116294877604e-13, -8.5664503058069386e-16, 9.7731302957981831e-16, 8.4893908933736385e-16}, {0, 0, 0, 0, 0, 0}},
    {3, 1, {-2.2677154472848113e-01, 4.2583457447148158e-07, -1.2648741615703329e-13, -3.3283919765381141e-16, -1.1614573304541409e-16, 3.7658811197616162e-16}, {-1.8914203702650575e-01, 8.3073917611204770e-08, 2.2614318110572641e-13, 1.5788414384587668e-16, -1.5530386008322238e-18, -1.5114491907297632e-16}},
    {3, 2, {2.9054159044819065e-02, -2.1633324796653967e-07, -1.7796400218503550e-13, 3.3030945633072407e-16, -2.3912638425827027e-17, -3.1227474755723958e-16}, {1.6300574502525866e-01, 1.2727673876728809e-07, -1.9217288341314998e-13, 7.9318098687508611e-16, 1.7735879373503850e-16, -8.5206710900820323e-16}},
    {3, 3, {-4.2232370134275422e-02, -1.4815378172855336e-07, 1.1745564860757440e-13, -1.2363025234662928e-17, -3.1865871278569101e-17, 2.0967934688087551e-17}, {7.3638159421793858e-02, -1.0570038328694749e-07, -1.5453477554547134e-13, 5.3273640151019207e-16, 7.1561749791726464e-17, -5.4165874644240824e-16}},
};

TEST(LusfitRun, FitsMatchAnIndependentComputation) {
  RunFixture fixture;
  const std::string shown = run_lusfit_capturing_screen();

  const ApproxDifContents c = read_approx_dif();
  EXPECT_EQ(c.header.max_power, 5);
  EXPECT_EQ(c.header.step_days, 2.13);
  EXPECT_EQ(c.header.interval_count, 1);
  EXPECT_EQ(c.header.function_count, 8);
  ASSERT_EQ(c.intervals.size(), 1u);
  EXPECT_EQ(c.intervals[0].span.start_mjd, 49780.0);
  EXPECT_EQ(c.intervals[0].span.end_mjd, 49782.13);
  ASSERT_EQ(c.intervals[0].functions.size(), 8u);
  for (std::size_t f = 0; f < 8; ++f) {
    const ApproxDifFunction& got = c.intervals[0].functions[f];
    const ReferenceFit& ref = kReference[f];
    EXPECT_EQ(got.n, ref.n);
    EXPECT_EQ(got.m, ref.m);
    double size = 0.0;
    for (int p = 0; p < 6; ++p) size = std::max({size, std::fabs(ref.a[p]), std::fabs(ref.b[p])});
    for (std::size_t p = 0; p < 6; ++p) {
      EXPECT_NEAR(got.a[p], ref.a[p], 1e-11 * size) << ref.n << "," << ref.m << " A" << p;
      EXPECT_NEAR(got.b[p], ref.b[p], 1e-11 * size) << ref.n << "," << ref.m << " B" << p;
    }
  }

  // The file: 4 header lines, the interval line, 8 blocks of 7 lines, CR LF.
  const std::string text = read_text("Approx.Dif");
  std::size_t lines = 0;
  for (std::size_t i = text.find("\r\n"); i != std::string::npos; i = text.find("\r\n", i + 2)) ++lines;
  EXPECT_EQ(lines, 4u + 1u + 8u * 7u);
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  // B of an entry with M = 0 is written as a blank and zero.
  EXPECT_NE(text.find("  2   0       n=2,m=0,       power and coefficients for  Anm,Bnm :\r\n"
                      "  0  -9.0210466248"),
            std::string::npos);
  EXPECT_NE(text.find("   0.000000000000000E+00\r\n  1   "), std::string::npos);

  // The screen: header, progress and, for N = 2 only, the variant and RMS lines.
  EXPECT_NE(shown.find("      5                      maximum power of the polinom"), std::string::npos);
  EXPECT_NE(shown.find("      1           number of intervals for approximation"), std::string::npos);
  EXPECT_NE(shown.find("      8           number of functions for approximation"), std::string::npos);
  EXPECT_NE(shown.find("   number  of  interval  is   1 , current MJD  is  49780.00"), std::string::npos);
  EXPECT_NE(shown.find("variant for N and M  2  0 ,   number of terms     1 ,  coef.            1.0"),
            std::string::npos);
  EXPECT_NE(shown.find("variant for N and M  2  1 ,   number of terms     1 ,  coef.            3.0"),
            std::string::npos);
  EXPECT_NE(shown.find("variant for N and M  2  2 ,   number of terms     0 ,  coef.           12.0"),
            std::string::npos);
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t i = shown.find(what); i != std::string::npos; i = shown.find(what, i + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("variant for N and M"), 3u);
  EXPECT_EQ(count("RMS error  A"), 3u);
  EXPECT_EQ(count(" ,   RMS error B"), 2u);
  // The fit leaves little of the smooth differences: RMS after << before.
  const std::size_t rms = shown.find("RMS error  A");
  ASSERT_NE(rms, std::string::npos);
  const double before = std::stod(shown.substr(rms + 12, 10));
  const double after = std::stod(shown.substr(rms + 22, 10));
  EXPECT_GT(before, 1e4);
  EXPECT_LT(after, 1e-3);
}

// Without ZEKL.DAT the file layer's error (exit 1), with one that holds
// no normal point the program's stop (exit 2): no Approx.Dif either way,
// and an old one (of another prediction file) is gone.
TEST(LusfitRun, WithoutNormalPointsOrWithoutZeklDatNoApproxDif) {
  {
    RunFixture fixture;
    std::remove("ZEKL.DAT");
    write_text("Approx.Dif", "old\r\n");
    EXPECT_EQ(run_program(lusfit_main, "lusfit"), kExitFileError);
    EXPECT_FALSE(file_exists_nocase("Approx.Dif"));
  }
  {
    RunFixture fixture;
    write_zekl_dat({{49780.5, kShadowRecordMarker}, {49781.5, -17090}});
    write_text("Approx.Dif", "old\r\n");
    EXPECT_EQ(run_program(lusfit_main, "lusfit"), kExitStopped);
    EXPECT_FALSE(file_exists_nocase("Approx.Dif"));
  }
}

// A directory or FIFO at Approx.Dif, the one name the run writes, ends it
// with exit code 1 and the line naming it before anything is computed.
TEST(LusfitRun, ApproxDifThatCannotBeWrittenIsRefusedFirst) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    RunFixture fixture;
    ASSERT_EQ(fifo ? ::mkfifo("Approx.Dif", 0644) : ::mkdir("Approx.Dif", 0755), 0);
    try {
      run_lusfit_capturing_screen();
      ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("replace Approx.Dif"), std::string::npos) << e.what();
    }
  }
}

// A run that fails leaves no Approx.Dif behind (an old one is gone too), so
// that thgen cannot take a truncated file for a complete one.
TEST(LusfitRun, FailedRunsLeaveNoApproxDif) {
  struct Case {
    const char* remove;
    const char* file_in_message;
  };
  const Case cases[] = {{"Lus.Ktb", "Lus.Ktb"}, {"EphemAll.jpl", "EphemAll.jpl"}, {"nut.ktb", "nut.ktb"}};
  for (const auto& c : cases) {
    RunFixture fixture;
    write_text("Approx.Dif", "old fits\r\n");
    std::remove(c.remove);
    try {
      run_lusfit_capturing_screen();
      ADD_FAILURE() << "no error without " << c.remove;
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.file_in_message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::ifstream("Approx.Dif").good()) << c.remove;
  }
  // An interval beyond the ephemeris's coverage.
  RunFixture fixture;
  write_zekl_dat({{49830.5, 7090}});
  EXPECT_THROW(run_lusfit_capturing_screen(), FileError);
  EXPECT_FALSE(std::ifstream("Approx.Dif").good());
}

// An ephemeris that puts the Moon at the geocentre makes the exact values
// infinite: the run stops with a message instead of writing them.
TEST(LusfitRun, NonFiniteFitsStopTheRun) {
  RunFixture fixture;
  double moon[3] = {0.0, 0.0, 0.0}, sun[3];
  fixed_position(1.4959787e8, 330.0, -11.0, sun);
  write_still_ephemeris(49760.0, 2, moon, sun);
  try {
    run_lusfit_capturing_screen();
    ADD_FAILURE() << "no stop";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.exit_code(), kExitStopped);
    EXPECT_NE(stop.message().find("n=2,m=0 in the interval from MJD 49780.00 is not a number"), std::string::npos)
        << stop.message();
  }
  EXPECT_FALSE(std::ifstream("Approx.Dif").good());
}

// The example working directory: its Lus.Ktb series, nut.ktb and
// EphemAll.jpl over March 1995. The series leave 0.05-0.5 % of each
// function; the polynomials must take that smooth rest up in every interval.
TEST(LusfitRun, ExampleTablesLeaveASmallSmoothRest) {
  TempDirectory dir;
  const std::string example = std::string(SLR_SOURCE_DIR) + "/examples/lageos/";
  for (const char* name : {"Lus.Ktb", "nut.ktb", "EphemAll.jpl"}) {
    const auto bytes = slr::testing::read_bytes(example + name);
    ASSERT_FALSE(bytes.empty()) << name;
    slr::testing::write_bytes(name, bytes);
  }
  write_zekl_dat({{49777.2, 7090}, {49790.4, kShadowRecordMarker}, {49807.9, 7840}});
  const std::string shown = run_lusfit_capturing_screen();
  const ApproxDifContents c = read_approx_dif();
  EXPECT_EQ(c.header.interval_count, 15);
  EXPECT_EQ(c.header.function_count, 7);
  ASSERT_EQ(c.intervals.size(), 15u);
  EXPECT_EQ(c.intervals[0].span.start_mjd, 49777.0);
  EXPECT_NEAR(c.intervals[14].span.start_mjd, 49777.0 + 14 * 2.13, 1e-6);
  const int nm[7][2] = {{2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};
  for (const auto& interval : c.intervals) {
    ASSERT_EQ(interval.functions.size(), 7u);
    for (int f = 0; f < 7; ++f) {
      EXPECT_EQ(interval.functions[f].n, nm[f][0]);
      EXPECT_EQ(interval.functions[f].m, nm[f][1]);
      for (int p = 0; p < 6; ++p) {
        // Well below the functions (1e2 in these units for N = 2).
        EXPECT_LT(std::fabs(interval.functions[f].a[p]), 2.0);
        EXPECT_LT(std::fabs(interval.functions[f].b[p]), 2.0);
      }
    }
  }
  // RMS before and after the fit of every (2, M) function of every interval.
  std::size_t lines = 0;
  for (std::size_t i = shown.find("RMS error  A"); i != std::string::npos; i = shown.find("RMS error  A", i + 1)) {
    ++lines;
    const double before = std::stod(shown.substr(i + 12, 10));
    const double after = std::stod(shown.substr(i + 22, 10));
    EXPECT_GT(before, 1.0);
    EXPECT_LT(after, 0.05);
  }
  EXPECT_EQ(lines, 15u * 3u);
  // The fitted terms serve the example's epoch: no warning.
  EXPECT_EQ(shown.find("fitted terms"), std::string::npos) << shown;
}

// Lus.Ktb text with the amplitudes R1, R2 of every fitted-term line times
// `factor` (the entries, series lines and counts as they are).
std::string with_fitted_terms_scaled(const std::string& table, double factor) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < table.size();) {
    const std::size_t end = table.find('\n', at);
    lines.push_back(table.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? table.size() : end + 1;
  }
  std::string out = lines[0] + "\n";
  std::size_t i = 1;
  auto take = [&]() {
    out += lines[i] + "\n";
    return lines[i++];
  };
  while (i < lines.size()) {
    if (lines[i].find_first_not_of(" \r") == std::string::npos) {
      take();
      continue;
    }
    const std::string header = take();
    const int series_lines = std::stoi(header.substr(0, 3)) + std::stoi(header.substr(3, 3));
    for (int k = 0; k < series_lines; ++k) take();
    const int terms = std::stoi(take().substr(0, 3));
    for (int k = 0; k < terms; ++k) {
      std::string line = lines[i++];
      char field[40];
      for (const std::size_t col : {std::size_t{15}, std::size_t{30}}) {
        std::snprintf(field, sizeof field, "%15.6E", factor * std::stod(line.substr(col, 15)));
        line.replace(col, 15, field);
      }
      out += line + "\n";
    }
  }
  return out;
}

// Fitted-term lines that do not serve the data (fitted over another span,
// or wrong) leave a rest larger than the function itself, which the
// polynomials fit in place of the function: the run says so once per entry,
// naming the entry and the table without fitted terms, and goes on (the
// fits are written). Amplitudes times 3 and times -1 leave a rest of about
// twice the function.
TEST(LusfitRun, FittedTermsThatDoNotServeTheDataAreSaid) {
  const std::string example = std::string(SLR_SOURCE_DIR) + "/examples/lageos/";
  for (const double factor : {3.0, -1.0}) {
    SCOPED_TRACE(factor);
    TempDirectory dir;
    for (const char* name : {"nut.ktb", "EphemAll.jpl"}) {
      slr::testing::write_bytes(name, slr::testing::read_bytes(example + name));
    }
    write_text("Lus.Ktb", with_fitted_terms_scaled(read_text(example + "Lus.Ktb"), factor));
    write_zekl_dat({{49777.2, 7090}, {49790.4, kShadowRecordMarker}, {49787.9, 7840}});
    std::string shown;
    ASSERT_NO_THROW(shown = run_lusfit_capturing_screen());
    EXPECT_EQ(read_approx_dif().intervals.size(), 6u);
    const int nm[7][2] = {{2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};
    for (const auto& e : nm) {
      const std::string entry = "Lus.Ktb entry N=" + std::to_string(e[0]) + ", M=" + std::to_string(e[1]);
      const std::size_t at = shown.find(entry);
      ASSERT_NE(at, std::string::npos) << entry << "\n" << shown;
      EXPECT_EQ(shown.find(entry, at + 1), std::string::npos) << "said once: " << entry;
      const std::string line = shown.substr(at, shown.find('\n', at) - at);
      EXPECT_NE(line.find("is larger than the function itself"), std::string::npos) << line;
      EXPECT_NE(line.find("tools/inputs/make_lus_ktb.py --no-fitted-terms DIR"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace slr

// Ocean loading: the table of TiOcSt.KTB and the radial displacement of
// one wave at a time against its closed form in Doodson arguments.
#include "earth_models/ocean_loading.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "record_files/errors.hpp"
#include "testing/captured_console.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using slr::testing::CapturedConsole;
using slr::testing::TempDirectory;
using slr::testing::write_text;

// A station record with amplitude (cm) and phase (degrees) on one wave only,
// spread over three lines with blanks and commas.
std::string one_wave_record(int station, int wave, double amplitude_cm, double phase_deg) {
  // The station number takes the first line, and eleven amplitude/phase pairs follow. Every wave
  // except the chosen one gets zeros.
  std::string text = std::to_string(station) + "\n";
  for (int w = 1; w <= kOceanWaveCount; ++w) {
    const bool on = w == wave;
    text += (on ? std::to_string(amplitude_cm) : "0") + ", " + (on ? std::to_string(phase_deg) : "0.0");
    text += (w == 5 || w == 11) ? "\n" : "  ";
  }
  return text;
}

// The expected values are computed in long double, more precisely than the float results they are
// compared with.
constexpr long double kPiL = 3.14159265358979323846264338327950288L;

// IAU 1980 mean arguments (degrees, centuries from J2000), unreduced.
long double argument_rad(long double c0, long double c1, long double c2, long double c3, double t) {
  // T counts Julian centuries from MJD 51544.5, so t = 88069.5 gives T = 1.
  const long double T = (static_cast<long double>(t) - 51544.5L) / 36525.0L;
  // The angle is not reduced modulo 360 degrees, so the cosines below see large unreduced
  // arguments.
  return (c0 + c1 * T + c2 * T * T + c3 * T * T * T) * kPiL / 180.0L;
}

TEST(OceanLoading, EachWaveAloneMatchesItsDoodsonArgument) {
  TempDirectory dir;
  std::string file = "Ocean loading: station, 11 x (amplitude cm, phase deg)\n";
  // Station 7000+w carries only wave w. For example, w = 3 gives 1.8 cm at 35 degrees, so each
  // station isolates one Doodson combination.
  for (int w = 1; w <= kOceanWaveCount; ++w) file += one_wave_record(7000 + w, w, 1.5 + 0.1 * w, 10.0 * w + 5.0);
  write_text("TiOcSt.KTB", file);
  OceanLoadingTable table;
  CapturedConsole out;
  read_ocean_loading_table(table, out.console());
  EXPECT_EQ(out.text(), "");
  // The table count is the number of station records read, one per wave here.
  ASSERT_EQ(table.count, kOceanWaveCount);

  const double X = 4033463.0, Y = 23662.0, Z = 4924305.0;  // a station at about 51 degrees north
  // The expected displacement is the radial one projected on the unit vector (X, Y, Z)/r.
  const double r = std::sqrt(X * X + Y * Y + Z * Z);
  for (double t : {46123.4, 49000.0, 50083.77, 52111.3}) {
    for (double theta : {-2.5, 0.3, 4.0}) {
      const long double s = argument_rad(218.3164325L, 481267.8812772222L, -0.00161167L, 5.28e-6L, t);
      const long double l = argument_rad(134.96298139L, 477198.8673980556L, 0.00869722L, 1.778e-5L, t);
      const long double D = argument_rad(297.85036306L, 445267.11148L, -0.00191417L, 5.28e-6L, t);
      // Because D = s - h and l = s - p, these give the Sun's mean longitude and the lunar
      // perigee. theta enters in radians as the rotation angle, and q is 90 degrees.
      const long double h = s - D, p = s - l, th = theta, q = kPiL / 2;
      // Doodson combinations; diurnal waves carry +-90 degrees.
      const long double chi[kOceanWaveCount] = {
          2 * th - 2 * s, 2 * th - 2 * h,         th - q,  th - 2 * s + q, 2 * th - 3 * s + p, th - 2 * h + q,
          2 * th,         th - 3 * s + p + q,     2 * s,   s - p,          2 * h};
      for (int w = 1; w <= kOceanWaveCount; ++w) {
        const std::int16_t station = static_cast<std::int16_t>(7000 + w);
        // Centimetres become metres, so w = 1 gives 1.6 cm = 0.016 m.
        const long double amplitude_m = (1.5L + 0.1L * w) / 100.0L;
        const long double phase = (10.0L * w + 5.0L) * kPiL / 180.0L;
        // The radial displacement is A cos(chi - phase), with the phase converted to radians on
        // the line above.
        const long double radial = amplitude_m * std::cos(chi[w - 1] - phase);
        float dx, dy, dz;
        ocean_loading_displacement(station, table, t, theta, X, Y, Z, dx, dy, dz);
        EXPECT_NEAR(dx, static_cast<double>(radial * X / r), 2e-8) << "wave " << w << " t " << t;
        EXPECT_NEAR(dy, static_cast<double>(radial * Y / r), 2e-8) << "wave " << w;
        EXPECT_NEAR(dz, static_cast<double>(radial * Z / r), 2e-8) << "wave " << w;
      }
    }
  }
}

TEST(OceanLoading, UnlistedStationOrNoFileGetsExactlyZero) {
  TempDirectory dir;
  OceanLoadingTable table;
  CapturedConsole out;
  read_ocean_loading_table(table, out.console());  // no file: silent, empty
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(table.count, 0);
  // The outputs start at 1, so the exact-zero checks prove the routine overwrote them.
  float dx = 1, dy = 1, dz = 1;
  ocean_loading_displacement(7001, table, 50000.0, 1.0, 6378137.0, 0.0, 0.0, dx, dy, dz);
  EXPECT_EQ(dx, 0.0f);
  EXPECT_EQ(dy, 0.0f);
  EXPECT_EQ(dz, 0.0f);

  // The upper-case name is still read, so the file lookup ignores letter case.
  write_text("TIOCST.KTB", "title\n" + one_wave_record(7001, 1, 3.0, 20.0));
  // Reading into the same table again leaves only the new file's single record.
  read_ocean_loading_table(table, out.console());
  ASSERT_EQ(table.count, 1);
  dx = dy = dz = 1;
  // Station 7002 is absent from the loaded table, so all three outputs must again be exactly zero.
  ocean_loading_displacement(7002, table, 50000.0, 1.0, 6378137.0, 0.0, 0.0, dx, dy, dz);
  EXPECT_EQ(dx, 0.0f);
  EXPECT_EQ(dy, 0.0f);
  EXPECT_EQ(dz, 0.0f);
  ocean_loading_displacement(7001, table, 50000.0, 1.0, 6378137.0, 0.0, 0.0, dx, dy, dz);
  EXPECT_NE(dx, 0.0f);
}

TEST(OceanLoading, StationListedTwiceUsesItsLaterRecord) {
  TempDirectory dir;
  write_text("TiOcSt.KTB", "title\n" + one_wave_record(7090, 7, 2.0, 0.0) + one_wave_record(7091, 7, 9.0, 0.0) +
                               one_wave_record(7090, 7, 4.0, 0.0));
  OceanLoadingTable table;
  CapturedConsole out;
  read_ocean_loading_table(table, out.console());
  // The duplicate still counts as a record, yet the lookup must pick the 4 cm one.
  ASSERT_EQ(table.count, 3);
  // K2 alone with zero phase: 4 cm cos(2 theta) along the radius.
  float dx, dy, dz;
  // At theta = 0, wave 7 has chi = 0 and phase 0. The station sits on the x axis, so all 0.04 m
  // lands in dx.
  ocean_loading_displacement(7090, table, 50000.0, 0.0, 6378137.0, 0.0, 0.0, dx, dy, dz);
  EXPECT_NEAR(dx, 0.04, 1e-8);
  EXPECT_EQ(dy, 0.0f);
}

TEST(OceanLoading, MoreThan119StationsKeepTheFirst119AndWarnOnce) {
  TempDirectory dir;
  std::string file = "title\n";
  // Station i gets 0.01 i cm on wave 2. Four stations beyond capacity test both truncation and a
  // single warning.
  for (int i = 1; i <= 123; ++i) file += one_wave_record(7000 + i, 2, 0.01 * i, 1.0);
  write_text("TiOcSt.KTB", file);
  OceanLoadingTable table;
  CapturedConsole out;
  read_ocean_loading_table(table, out.console());
  EXPECT_EQ(out.text(), " > 119  Stations in TiOcSt.KTB: the first 119 are used\n");
  ASSERT_EQ(table.count, kOceanLoadingStationCapacity);
  for (int i = 1; i <= kOceanLoadingStationCapacity; ++i) {
    EXPECT_EQ(table.station(i), 7000 + i);
    // Amplitudes are stored in metres: for i = 50, 0.5 cm becomes 0.005 m.
    EXPECT_FLOAT_EQ(table.amplitude(i, kS2), static_cast<float>(0.0001 * i));
    EXPECT_EQ(table.amplitude(i, kM2), 0.0f);
  }
}

TEST(OceanLoading, MalformedRecordsNameTheFileAndLine) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"title\n" + one_wave_record(7001, 1, 1.0, 1.0) + "7002 1.0 2.0\n3.0\n", "line 5"},  // cut short
      {"title\n7001.5 " + std::string(22 * 2, ' ') + "\n", "line 2"},                         // not an integer
      {"title\n" + one_wave_record(7001, 1, 1.0, 1.0) + "7003 1.0 x2\n", "line 5"},         // not a number
      // Finite but absurd: a float would hold 1e300 as Inf, and cos(Inf) is NaN.
      {"title\n" + one_wave_record(7001, 3, 1e300, 10.0),
       "line 2: station 7001 wave 3 amplitude = 1e+300 is outside the plausible range |value| <= 100 cm"},
      {"title\n" + one_wave_record(7001, 1, 1.0, 1.0) + one_wave_record(7002, 11, 2.0, -9.9e99),
       "line 5: station 7002 wave 11 phase = -9.9e+99 is outside the plausible range |value| <= 360 degrees"},
      {"title\n" + one_wave_record(7001, 2, 150.0, 10.0), "station 7001 wave 2 amplitude = 150 "},
  };
  for (const Case& c : cases) {
    // A fresh directory per case keeps one case's file from being read by the next.
    TempDirectory dir;
    write_text("TiOcSt.KTB", c.text);
    OceanLoadingTable table;
    CapturedConsole out;
    try {
      read_ocean_loading_table(table, out.console());
      // Reaching this line means the reader accepted a malformed file.
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const FileError& e) {
      // Every error message must name the file as well as the line or the offending value.
      EXPECT_NE(std::string(e.what()).find("TiOcSt.KTB"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace slr

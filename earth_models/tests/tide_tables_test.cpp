// Lunisolar tide tables: loading rules, the zonal tide of UT1 against its
// closed form, and the solid Earth tide against an independent computation
// from accurate Moon and Sun positions.
#include "earth_models/tide_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "record_files/errors.hpp"
#include "record_files/fortran_format.hpp"
#include "testing/captured_console.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using slr::testing::CapturedConsole;
using slr::testing::TempDirectory;
using slr::testing::count_of;
using slr::testing::read_text;
using slr::testing::write_text;

// The same arcseconds-to-radians factor the loader multiplies by, so the stored amplitudes below
// can be compared with EXPECT_EQ rather than to a tolerance.
constexpr double kTideArcsec = 4.84813681109536e-06;

// A console whose output is kept in a temporary file.

// A term line of MOON.KTB / SOON.KTB in the program's columns.
std::string series_line(int code, const std::string& amplitude13, int m1, int m2, int m3, int m4) {
  // Right-justifies the amplitude text in its 13 columns, so the text must be at most 13
  // characters long.
  std::string amp = std::string(13 - amplitude13.size(), ' ') + amplitude13;
  // Code in columns 1-2, amplitude in 3-15 and the multipliers of l, l', F and D in 16-27. That
  // makes 27 characters before the CR LF, the width the realistic-file test checks.
  return fmt_i(code, 2) + amp + fmt_i(m1, 3) + fmt_i(m2, 3) + fmt_i(m3, 3) + fmt_i(m4, 3) + "\r\n";
}

// Covers CR LF and bare LF line ends, a blank line between terms, whole-number amplitudes and a
// lower-case zonal file name, which the loader is still expected to find.
TEST(TideTables, LoadsTermsInTheirStoredUnits) {
  TempDirectory dir;
  write_text("MOON.KTB", "Moon series\r\n" + series_line(10, "3422.7", 0, 0, 0, 0) +
                             series_line(20, "22639.58", 1, 0, 0, 0) + series_line(30, "-1274", 1, 0, 0, -2) +
                             "\r\n" + series_line(10, "-186.5398", -1, 2, -3, 4));
  write_text("SOON.KTB", "Sun series\n" + series_line(10, "1", 0, 0, 0, 0) + series_line(20, "6892.7", 0, 1, 0, 0) +
                             series_line(10, "0.0167", 0, 1, 0, 0));
  write_text("tide.ktb", "zonal tides\r\n  0  0  2  0  2   -826\r\n  1  0  2 -2  1  12.5 \r\n");

  // The table is dirtied before loading to show that loading replaces the whole table and does not
  // merge into it.
  LunisolarTideTables t;
  t.moon.code(109) = 20;  // loading starts from zeroed tables
  t.zonal.amplitude(41) = 1.0;
  CapturedConsole out;
  read_lunisolar_tide_tables(t, out.console());
  // All three files are present and within capacity, so nothing is printed.
  EXPECT_EQ(out.text(), "");

  EXPECT_EQ(t.moon.code(1), kDistanceTerm);
  EXPECT_EQ(t.moon.amplitude(1), 1.0);  // 3422.7" of parallax is the mean parallax exactly
  EXPECT_EQ(t.moon.amplitude(2), 22639.58 * kTideArcsec);
  EXPECT_EQ(t.moon.amplitude(3), -1274.0 * kTideArcsec);  // no decimal point: a whole number
  EXPECT_EQ(t.moon.code(4), kDistanceTerm);              // the blank line is no term
  // The distance factor is a rounded reciprocal of 3422.7, so this case needs a tolerance, unlike
  // term 1.
  EXPECT_DOUBLE_EQ(t.moon.amplitude(4), -186.5398 / 3422.7);
  EXPECT_EQ(t.moon.multiplier(4, 1), -1);
  EXPECT_EQ(t.moon.multiplier(4, 2), 2);
  EXPECT_EQ(t.moon.multiplier(4, 3), -3);
  EXPECT_EQ(t.moon.multiplier(4, 4), 4);
  EXPECT_EQ(t.moon.multiplier(3, 4), -2);
  // Column by column storage, as the position series read it.
  EXPECT_EQ((&t.moon.multipliers[0][0])[3 * kMoonTermCapacity + 3], 4);
  // Only four non-blank term lines were read, so term 5 stays zero.
  EXPECT_EQ(t.moon.code(5), 0);
  EXPECT_EQ(t.moon.code(109), 0);

  EXPECT_EQ(t.sun.amplitude(1), 1.0);
  EXPECT_EQ(t.sun.amplitude(2), 6892.7 * kTideArcsec);
  // Code 10 is the distance term, and the Sun's distance factor is 1.0.
  EXPECT_EQ(t.sun.amplitude(3), 0.0167);  // distance ratio stored as read
  EXPECT_EQ(t.sun.multiplier(2, 2), 1);

  // (l, l', F, D, Omega) = (0, 0, 2, 0, 2) is 2L; -826 has two implied decimals.
  EXPECT_DOUBLE_EQ(t.zonal.amplitude(1), -8.26e-4);
  // L takes Omega's 2, and F becomes 2 - 2 = 0, so only 2L is left.
  const int mf[5] = {2, 0, 0, 0, 0};
  for (int j = 1; j <= 5; ++j) EXPECT_EQ(t.zonal.multiplier(1, j), mf[j - 1]) << j;
  // (1, 0, 2, -2, 1) becomes (L, l, l', F, D) = (1, 1, 0, 1, -2).
  EXPECT_DOUBLE_EQ(t.zonal.amplitude(2), 12.5e-4);
  // L = Omega = 1, l = 1, l' = 0, F = 2 - 1 = 1 and D = -2.
  const int general[5] = {1, 1, 0, 1, -2};
  for (int j = 1; j <= 5; ++j) EXPECT_EQ(t.zonal.multiplier(2, j), general[j - 1]) << j;
  // This was set to 1.0 before loading and is cleared because only two terms were read.
  EXPECT_EQ(t.zonal.amplitude(41), 0.0);
}

// The directory is empty: each loader prints its message in the order Moon, Sun, zonal, and the
// earlier contents are still wiped.
TEST(TideTables, MissingFilesLeaveEmptyTablesAfterTheirMessages) {
  TempDirectory dir;
  LunisolarTideTables t;
  t.moon.code(1) = kDistanceTerm;
  t.moon.amplitude(1) = 1.0;
  t.sun.amplitude(7) = 2.0;
  CapturedConsole out;
  read_lunisolar_tide_tables(t, out.console());
  EXPECT_EQ(out.text(),
            "  whithout Moon Tide on Station Co-ordinate\n"
            "  whithout Sun  Tide on Station Co-ordinate\n"
            "  whithout long periodic zonal Tide\n");
  EXPECT_EQ(t.moon.code(1), 0);
  EXPECT_EQ(t.moon.amplitude(1), 0.0);
  EXPECT_EQ(t.sun.amplitude(7), 0.0);
}

// The inputs are 112 Moon lines against 109 slots, 8 Sun lines against 7 and 43 zonal lines
// against 41. That gives one message per extra line: 3, 1 and 2.
TEST(TideTables, EachLinePastCapacityPrintsItsMessageAndIsNotStored) {
  TempDirectory dir;
  std::string moon = "title\r\n", sun = "title\r\n", tide = "title\r\n";
  for (int k = 1; k <= 112; ++k) moon += series_line(20, std::to_string(k) + ".0", k % 5, 0, 0, 0);
  for (int k = 1; k <= 8; ++k) sun += series_line(10, std::to_string(k) + ".0", 0, k % 3, 0, 0);
  // This writes the amplitude in columns 16-22 with an explicit decimal point, so no implied
  // decimals apply and 41.00 becomes 41e-4 s.
  for (int k = 1; k <= 43; ++k) tide += "  0  0  2  0  2" + fmt_f(k, 7, 2) + "\r\n";
  write_text("MOON.KTB", moon);
  write_text("SOON.KTB", sun);
  write_text("TIDE.KTB", tide);
  LunisolarTideTables t;
  CapturedConsole out;
  read_lunisolar_tide_tables(t, out.console());
  const std::string text = out.text();
  EXPECT_EQ(count_of(text, " > 109  terms\n"), 3);
  EXPECT_EQ(count_of(text, " > 7  terms\n"), 1);
  EXPECT_EQ(count_of(text, " > 41 terms\n"), 2);
  // The last term that fits is stored, and the lines after it are only reported.
  EXPECT_EQ(t.moon.amplitude(109), 109.0 * kTideArcsec);
  EXPECT_EQ(t.sun.amplitude(7), 7.0);
  EXPECT_DOUBLE_EQ(t.zonal.amplitude(41), 41.0e-4);
}

TEST(TideTables, BadFilesNameTheFileAndLine) {
  struct Case {
    const char* file;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"MOON.KTB", "", "MOON.KTB"},
      {"SOON.KTB", "t\r\n" + series_line(10, "1.0", 0, 0, 0, 0) + "10     1.0x      0  0  0  0\r\n", "line 3"},
      {"TIDE.KTB", "t\r\n  0  0  2  0 2a   -826\r\n", "line 2"},
      // Finite but absurd amplitudes.
      {"MOON.KTB", "t\r\n" + series_line(20, "22639.55", 0, 0, 0, 0) + series_line(20, "1D300", 1, 0, 0, 0),
       "line 3: amplitude (columns 3-15) = 1e+300 is outside the plausible range |value| <= 100000 arcseconds"},
      {"SOON.KTB", "t\r\n" + series_line(10, "9.9E+99", 0, 0, 0, 0),
       "line 2: amplitude (columns 3-15) = 9.9e+99 is outside the plausible range"},
      {"TIDE.KTB", "t\r\n  0  0  2  0  21.0D300\r\n",
       "line 2: amplitude (columns 16-22) = 1e+300 is outside the plausible range |value| <= 10000 x 1e-4 s"},
  };
  // Each case gets a fresh directory holding only its own file. The other files are then merely
  // missing and print messages, so the thrown error must come from the file under test.
  for (const Case& c : cases) {
    TempDirectory dir;
    write_text(c.file, c.text);
    LunisolarTideTables t;
    CapturedConsole out;
    try {
      read_lunisolar_tide_tables(t, out.console());
      // This is reached only if loading returned without throwing.
      ADD_FAILURE() << c.file << ": no error";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

// The zonal tide theory's arguments (degrees, centuries from MJD 41000)
// evaluated without reduction in extended precision.
long double zonal_argument(long double c0, long double c1, double t) {
  // Julian centuries from MJD 41000, in long double.
  const long double tau = (static_cast<long double>(t) - 41000.0L) / 36525.0L;
  // There is no modulo-360 reduction here, so the comparison shows how much the loader's fmod
  // reduction in double loses.
  return (c0 + c1 * tau) * 3.14159265358979323846264338327950288L / 180.0L;
}

TEST(ZonalTide, OneTermMatchesItsClosedForm) {
  TempDirectory dir;
  // One term: l + 2F - 2D + Omega, amplitude 12.5e-4 s.
  write_text("TIDE.KTB", "one term\r\n  1  0  2 -2  1  12.5\r\n");
  LunisolarTideTables t;
  CapturedConsole out;
  read_lunisolar_tide_tables(t, out.console());
  for (double epoch : {41000.0, 44300.5, 47000.2, 50083.0, 51544.5, 53000.75}) {
    const long double L = zonal_argument(239.809655L, 481267.883142L, epoch);
    const long double l = zonal_argument(251.151564L, 477198.849108L, epoch);
    const long double F = zonal_argument(276.39473L, 483202.02515L, epoch);
    const long double D = zonal_argument(272.501771L, 445267.114217L, epoch);
    // The loader stores term (1, 0, 2, -2, 1) as L + l + F - 2D. This expected argument, l + 2F -
    // 2D + (L - F), is the same angle.
    const long double node = L - F;
    const double expected = static_cast<double>(12.5e-4L * std::sin(l + 2 * F - 2 * D + node));
    // Preset to 1.0 to show that the result overwrites the value rather than adding to it.
    double dut1 = 1.0;
    zonal_tide_dut1(t.zonal, epoch, dut1);
    EXPECT_NEAR(dut1, expected, 1e-13) << epoch;
  }
  // A default table has all amplitudes zero, so the sum, and hence the result, is exactly 0.
  ZonalTideTable empty;
  double dut1 = 1.0;
  zonal_tide_dut1(empty, 50000.0, dut1);
  EXPECT_EQ(dut1, 0.0);
}

// With zero-filled tables the parallax sum p and the distance sum s are 0. Both body factors
// vanish, leaving -0.0253 (Y/r)(Z/r) along the radius.
TEST(SolidTide, WithoutTablesOnlyTheDiurnalCorrectionRemains) {
  const MoonSeriesTable moon;
  const SunSeriesTable sun;
  // For the first case, (Y/r)(Z/r) = 0.5, so the radial value is -0.0253 * 0.5 = -0.01265 m. A
  // negative Y flips the sign, and a zero Y or Z gives 0.
  const double r = 6378137.0, c45 = std::sqrt(0.5);
  struct Case {
    double x, y, z, expected_radial;
  };
  // theta + lambda = 90 degrees at latitude 45: -0.0253 * 0.5; equator and pole: 0.
  const Case cases[] = {
      {0.0, r * c45, r * c45, -0.01265},
      {0.0, -r * c45, r * c45, 0.01265},
      {r * c45, 0.0, r * c45, 0.0},
      {r, 0.0, 0.0, 0.0},
      {0.0, 0.0, r, 0.0},
  };
  for (const Case& c : cases) {
    double dx, dy, dz;
    solid_tide_displacement(moon, sun, 50000.0, c.x, c.y, c.z, dx, dy, dz);
    // The correction is radial, so each component is the radial value times that coordinate over
    // r.
    EXPECT_NEAR(dx, c.expected_radial * c.x / r, 1e-15);
    EXPECT_NEAR(dy, c.expected_radial * c.y / r, 1e-15);
    EXPECT_NEAR(dz, c.expected_radial * c.z / r, 1e-15);
  }
}

// The fitted tables of the example data (tools/tide_tables/out, 109 Moon and
// 7 Sun terms), loaded from a working directory.
class RealisticTables : public ::testing::Test {
 protected:
  // The tests read plain file names, so the files are copied into the temporary directory, where
  // the loader finds them.
  void SetUp() override {
    const std::filesystem::path out = std::filesystem::path(SLR_SOURCE_DIR) / "tools" / "tide_tables" / "out";
    for (const char* name : {"MOON.KTB", "SOON.KTB"}) {
      std::filesystem::copy_file(out / name, std::filesystem::path(dir_.path()) / name);
    }
    CapturedConsole console;
    read_lunisolar_tide_tables(tables_, console.console());
    // The messages are kept so a test can check that only TIDE.KTB was reported missing.
    messages_ = console.text();
  }
  TempDirectory dir_;
  LunisolarTideTables tables_;
  std::string messages_;
};

// Re-formatting each parsed line with (I2,F13.d,4I3) must reproduce it exactly, with 5 decimals
// for the Moon and 7 for the Sun. Each file must also hold exactly as many terms as its table has
// slots.
TEST_F(RealisticTables, FilesKeepTheTermLineLayout) {
  for (const char* name : {"MOON.KTB", "SOON.KTB"}) {
    const std::string text = read_text(name);
    std::size_t pos = text.find("\r\n");
    ASSERT_NE(pos, std::string::npos);
    EXPECT_LE(pos, 78u) << name << ": title";
    int terms = 0;
    const int decimals = std::string(name) == "MOON.KTB" ? 5 : 7;
    // Each line starts just past the previous CR LF, and the loop ends when that point reaches the
    // end of the text. A final line without CR LF fails the assertion.
    for (std::size_t start = pos + 2; start < text.size(); start = pos + 2) {
      pos = text.find("\r\n", start);
      ASSERT_NE(pos, std::string::npos) << name << ": every line ends in CR LF";
      const std::string line = text.substr(start, pos - start);
      ASSERT_EQ(line.size(), 27u) << line;
      // Zero-based offsets: 0-1 hold the code, 2-14 the amplitude and 15-26 the four 3-wide
      // multipliers.
      const std::vector<FmtArg> values = {std::stoi(line.substr(0, 2)), std::stod(line.substr(2, 13)),
                                          std::stoi(line.substr(15, 3)), std::stoi(line.substr(18, 3)),
                                          std::stoi(line.substr(21, 3)), std::stoi(line.substr(24, 3))};
      EXPECT_EQ(format_line("(I2,F13." + std::to_string(decimals) + ",4I3)", values), line);
      ++terms;
    }
    EXPECT_EQ(terms, std::string(name) == "MOON.KTB" ? kMoonTermCapacity : kSunTermCapacity) << name;
  }
}

// Solid tide from ERFA's Moon (moon98) and Sun (epv00), turned to the mean
// equator of date, with h2 = 0.609, l2 = 0.0852, the same mass ratios and the
// diurnal correction (tools/tide_tables/solid_tide_reference.py). Station in
// the equatorial frame of date, metres.
struct TideReference {
  // The epoch is MJD in TT. Station and displacement are in metres.
  double mjd_tt, x, y, z, dx, dy, dz;
};
// At the 50083.0625 row the station has Z = 0, so the diurnal term is zero there and only the Moon
// and Sun tides remain.
const TideReference kTideReference[] = {
    {44400.125, 4179060.512, 1158170.609, 4661815.998, 0.0628725, 0.0717298, 0.0265979},
    {46000.7, 1127595.377, -4818875.366, 4010517.557, -0.0330266, 0.0573111, -0.0930947},
    {47892.33, -2385582.859, 5035361.776, -3094904.335, -0.0443474, 0.0276161, 0.0334624},
    {48804.9, 1941709.252, -5799793.042, -1808216.443, 0.1173204, -0.2936905, -0.1013946},
    {49534.5, 4060384.316, 928460.582, 4815208.861, 0.0475566, 0.0247223, 0.0051309},
    {50083.0625, -5993488.273, -2181451.331, 0.000, -0.0580034, -0.0589190, -0.0210183},
    {51544.5, 96078.120, 55470.729, 6355831.829, 0.0068167, 0.0253113, -0.1099617},
    {52000.41, -3787233.829, 3560182.795, 3684397.502, -0.0498286, 0.0875441, 0.0468872},
    {53000.99, 1293625.893, -2240625.773, -5811062.656, 0.0361970, -0.0250069, 0.0245294},
};

TEST_F(RealisticTables, SolidTideAgreesWithAccuratePositionsToAMillimetre) {
  EXPECT_EQ(messages_, "  whithout long periodic zonal Tide\n");  // no TIDE.KTB here
  int moon_terms = 0;
  // A zero code falls to the default branch and contributes nothing, so every slot must hold a
  // real term.
  for (int k = 1; k <= kMoonTermCapacity; ++k) moon_terms += tables_.moon.code(k) != 0;
  EXPECT_EQ(moon_terms, kMoonTermCapacity);
  for (const TideReference& ref : kTideReference) {
    double dx, dy, dz;
    solid_tide_displacement(tables_.moon, tables_.sun, ref.mjd_tt, ref.x, ref.y, ref.z, dx, dy, dz);
    // The miss is the three-dimensional distance between the computed and reference displacement
    // vectors, in metres.
    const double miss = std::hypot(dx - ref.dx, dy - ref.dy, dz - ref.dz);
    EXPECT_LT(miss, 1e-3) << "epoch " << ref.mjd_tt << ": " << dx << " " << dy << " " << dz;
  }
}

}  // namespace
}  // namespace slr

/*
 * Tests EopSeries, which reads ERP.KTB and interpolates pole, LOD and sigmas in a two-record
 * window that moves forward and back. Values are checked against real IERS finals lines parsed
 * here by column, and against linear series written by the test helpers. The second half tests
 * compare_intervals_with_iers. It takes interval pole and LOD values set at known offsets from a
 * linear series, prints difference tables and station lines to a listing, and may rewrite
 * STNQAW.KTB. Each test works in its own TempDirectory, so ERP.KTB and STNQAW.KTB are written
 * fresh each time.
 */
#include "global_solution/erp_comparison.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "earth_models/station_file.hpp"
#include "global_solution/tests/globsol_test_files.hpp"
#include "record_files/errors.hpp"

namespace slr {
namespace {

using testing::CapturedConsole;
using testing::crlf_lines;
using testing::ErpLine;
using testing::linear_series;
using testing::read_text;
using testing::TempDirectory;
using testing::write_erp_file;
using testing::write_text;

// Lines copied verbatim from IERS finals2000A.all (columns 1-93).
const char* const kFinalsLines[] = {
    "95 313 49789.00 I -0.026064 0.000243  0.545591 0.000124  I 0.2112374 0.0000110  2.9063 0.0085",
    "95 314 49790.00 I -0.024415 0.000251  0.545717 0.000124  I 0.2082877 0.0000107  2.9916 0.0074",
    "95 315 49791.00 I -0.022327 0.000250  0.545875 0.000126  I 0.2052470 0.0000099  3.0986 0.0086",
    "951230 50081.00 I -0.172561 0.000108  0.186367 0.000088  I-0.4403875 0.0000043  2.3442 0.0056",
    "951231 50082.00 I -0.174400 0.000169  0.189094 0.000146  I-0.4426274 0.0000103  2.1347 0.0044",
    "96 1 1 50083.00 I -0.176030 0.000172  0.191891 0.000177  I 0.5553407 0.0000076  1.9325 0.0065",
    "96 1 2 50084.00 I -0.177299 0.000171  0.194750 0.000187  I 0.5534970 0.0000080  1.7620 0.0050",
    "20 6 5 59005.00 I  0.119612 0.000028  0.440413 0.000032  I-0.2562094 0.0000050 -0.0446 0.0035",
    "20 6 6 59006.00 I  0.121340 0.000028  0.440790 0.000031  I-0.2560540 0.0000052 -0.2674 0.0036",
    "20 6 7 59007.00 I  0.122962 0.000023  0.441324 0.000017  I-0.2556879 0.0000051 -0.4503 0.0038",
    "20 6 8 59008.00 I  0.124202 0.000024  0.441664 0.000015  I-0.2551867 0.0000056 -0.5335 0.0047",
};

// A finals line parsed by the columns of the data README.
struct Finals {
  // Pole and sigmas are in arcseconds, dut and sdut in seconds, and lod_ms in milliseconds, as the
  // conversions in the tests show.
  double mjd, x, sx, y, sy, dut, sdut, lod_ms;
};

// Columns are 1-based and inclusive, as in the README. For example, column(line, 8, 15) takes
// substr(7, 8), which is "49789.00". The end pointer is not checked, so a field with no number
// gives 0.
double column(const std::string& line, int first, int last) {
  return std::strtod(line.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1)).c_str(),
                     nullptr);
}

// Finds a record by exact MJD equality. This works because the callers pass whole days and the
// file holds ".00" MJDs, both exact in double.
Finals finals(double mjd) {
  for (const char* text : kFinalsLines) {
    const std::string line(text);
    if (column(line, 8, 15) != mjd) continue;
    return Finals{column(line, 8, 15), column(line, 19, 27), column(line, 28, 36), column(line, 38, 46),
                  column(line, 47, 55), column(line, 59, 68), column(line, 69, 78), column(line, 80, 86)};
  }
  // Records a failure but returns a zeroed record, so the rest of the test still runs.
  ADD_FAILURE() << "no finals line for " << mjd;
  return Finals{};
}

std::string example_erp() { return std::string(SLR_SOURCE_DIR) + "/examples/lageos/ERP.KTB"; }

// Each case expects plain linear interpolation between the finals record at mjd1 and the one a day
// later.
TEST(EopInterpolation, ExampleSeriesAgreesWithTheFinalsValues) {
  EopSeries erp;
  ASSERT_TRUE(erp.open(example_erp()));
  ASSERT_TRUE(erp.set_up());
  struct Case {
    double epoch, mjd1;
  };
  // Inside a day, a record's own epoch (window starts there), across the
  // leap second of 1996-01-01, and back in time (one rewind).
  const Case cases[] = {{49789.25, 49789.0}, {49790.0, 49790.0}, {49790.7, 49790.0}, {50081.5, 50081.0},
                        {50082.5, 50082.0}, {50083.0, 50083.0}, {49789.9, 49789.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    const Finals a = finals(c.mjd1), b = finals(c.mjd1 + 1.0);
    // The fraction of the day, because records are one day apart. For 49789.25 with mjd1 49789.0,
    // w is 0.25.
    const double w = c.epoch - a.mjd;
    double rise = b.dut - a.dut;
    // Across 1996-01-01, UT1-UTC goes from -0.4426274 to 0.5553407, a rise of 0.9979681. Taking
    // off the second leaves -0.0020319, so the LOD is 0.0020319 s.
    if (rise > 0.5) rise -= 1.0;  // the leap second of UTC
    EopValues v;
    ASSERT_EQ(erp.interpolate(c.epoch, v), EopPlace::kInside);
    EXPECT_NEAR(v.xpol_arcsec, a.x + (b.x - a.x) * w, 1e-12);
    EXPECT_NEAR(v.ypol_arcsec, a.y + (b.y - a.y) * w, 1e-12);
    // LOD is the negative of the one-day change in UT1-UTC.
    EXPECT_NEAR(v.lod_s, -rise, 1e-12);
    // first() is the window's first record, so an epoch equal to a record's epoch must start the
    // window at that record, not the one before.
    EXPECT_EQ(erp.first().mjd, a.mjd);
    // Sigmas come from the window's first record; they are not interpolated.
    EXPECT_DOUBLE_EQ(v.sigma_xpol_arcsec, a.sx);
    EXPECT_DOUBLE_EQ(v.sigma_ypol_arcsec, a.sy);
    // The series' own LOD column (ms) agrees with the derived one.
    EXPECT_NEAR(v.lod_s, 0.5e-3 * (a.lod_ms + b.lod_ms), 2e-4);
  }
  // The leap-second window gives a LOD like its neighbours.
  EopValues before, across, after;
  // The days on each side of the leap second give LODs of about 0.00224 s and 0.00184 s. The
  // corrected 0.00203 s lies within 3e-4 of both.
  ASSERT_EQ(erp.interpolate(50081.5, before), EopPlace::kInside);
  ASSERT_EQ(erp.interpolate(50082.5, across), EopPlace::kInside);
  ASSERT_EQ(erp.interpolate(50083.5, after), EopPlace::kInside);
  EXPECT_NEAR(across.lod_s, before.lod_s, 3e-4);
  EXPECT_NEAR(across.lod_s, after.lod_s, 3e-4);
  EXPECT_GT(across.lod_s, 0.0019);
}

// For 59005 to 59006, UT1-UTC rises by 0.0001554 s, so the expected LOD is -0.0001554 s, a
// negative value.
TEST(EopInterpolation, RisingUt1WithoutLeapSecondKeepsItsSign) {
  // June 2020: the Earth turned faster than 86400 s per day and UT1 - UTC
  // rose by 0.16 to 0.50 ms per day. Only a rise of about a second is a
  // leap second; any rise taken as one gives a LOD of about 1 s/day.
  TempDirectory dir;
  std::vector<ErpLine> records;
  for (double mjd : {59005.0, 59006.0, 59007.0, 59008.0}) {
    const Finals f = finals(mjd);
    // lod_ms * 1e-3 turns the finals LOD into seconds for the ERP.KTB record.
    records.push_back(ErpLine{f.mjd, f.x, f.y, f.dut, f.lod_ms * 1e-3, f.sx, f.sy, f.sdut, 0.0});
  }
  write_erp_file("ERP.KTB", records);
  EopSeries erp;
  ASSERT_TRUE(erp.open());
  ASSERT_TRUE(erp.set_up());
  for (double epoch : {59005.5, 59006.5, 59007.5}) {
    SCOPED_TRACE(epoch);
    // floor gives the record at or before the epoch, which starts the expected window.
    const Finals a = finals(std::floor(epoch)), b = finals(std::floor(epoch) + 1.0);
    EopValues v;
    ASSERT_EQ(erp.interpolate(epoch, v), EopPlace::kInside);
    // With no leap second, the rise is used as it stands, with no second taken off.
    EXPECT_NEAR(v.lod_s, -(b.dut - a.dut), 1e-12);
    EXPECT_LT(v.lod_s, 0.0);
    EXPECT_NEAR(v.lod_s, 0.5e-3 * (a.lod_ms + b.lod_ms), 1e-4);
  }
}

// ERP.KTB is written under a lower-case name, so open also tests the case-blind lookup.
TEST(EopInterpolation, WindowMovesBothWaysAndReportsTheEnds) {
  TempDirectory dir;
  write_erp_file("erp.ktb", linear_series(49770, 49830));
  EopSeries erp;
  ASSERT_TRUE(erp.open("ERP.KTB"));  // found without regard to case
  ASSERT_TRUE(erp.set_up());
  // The x pole of linear_series rises 0.001 arcsec per day from 0.1 at 49770.
  const auto x_at = [](double t) { return 0.1 + 0.001 * (t - 49770.0); };
  struct Case {
    double epoch;
    EopPlace place;
  };
  const Case cases[] = {
      {49800.25, EopPlace::kInside}, {49775.5, EopPlace::kInside},   // earlier: one rewind
      {49770.0, EopPlace::kInside},  {49769.99, EopPlace::kBefore},  // the first record; before it
      {49829.99, EopPlace::kInside}, {49830.0, EopPlace::kBeyond},   // t = T + 1e-5 passes the last record
      {49831.0, EopPlace::kBeyond},  {49790.5, EopPlace::kInside},   // back inside after the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    EopValues v;
    // This sentinel shows that interpolate leaves the output untouched when the epoch is outside
    // the series.
    v.xpol_arcsec = -99.0;
    ASSERT_EQ(erp.interpolate(c.epoch, v), c.place);
    if (c.place == EopPlace::kInside) {
      EXPECT_NEAR(v.xpol_arcsec, x_at(c.epoch), 1e-12);
      // The series has a constant LOD of 0.002 s, whatever the window.
      EXPECT_NEAR(v.lod_s, 0.002, 1e-9);
    } else {
      EXPECT_EQ(v.xpol_arcsec, -99.0);
    }
  }
}

// open fails only when the file is missing; set_up is what rejects series with too few records or
// cut-off records.
TEST(EopInterpolation, ShortOrMissingSeriesIsNotUsable) {
  TempDirectory dir;
  EopSeries erp;
  EXPECT_FALSE(erp.open("ERP.KTB"));
  // linear_series(49770, 49769) gives no record and (49770, 49770) gives one; set_up needs two
  // complete records.
  for (int records : {0, 1}) {
    write_erp_file("ERP.KTB", linear_series(49770, 49770 + records - 1));
    ASSERT_TRUE(erp.open("ERP.KTB"));
    EXPECT_FALSE(erp.set_up()) << records;
    // Closed before the next round, so the same EopSeries can open the rewritten file.
    erp.close();
  }
  // The second record ends after its first line.
  write_erp_file("ERP.KTB", linear_series(49770, 49771));
  std::vector<std::string> lines = crlf_lines(read_text("ERP.KTB"));
  // Dropping the final line leaves the second record incomplete.
  lines.pop_back();
  write_text("ERP.KTB", testing::joined_crlf(lines));
  ASSERT_TRUE(erp.open("ERP.KTB"));
  EXPECT_FALSE(erp.set_up());
  erp.close();
  write_erp_file("ERP.KTB", {}, 20);  // header cut short
  ASSERT_TRUE(erp.open("ERP.KTB"));
  EXPECT_FALSE(erp.set_up());
  erp.close();
  // Two complete records are the least that set_up accepts.
  write_erp_file("ERP.KTB", linear_series(49770, 49771));
  ASSERT_TRUE(erp.open("ERP.KTB"));
  EXPECT_TRUE(erp.set_up());
}

// set_up still succeeds with the bad field. The error comes only from interpolate at 49773.5, when
// the window is moved past the third record. It must name the file and its line.
TEST(EopInterpolation, MalformedFieldNamesFileAndLine) {
  TempDirectory dir;
  write_erp_file("ERP.KTB", linear_series(49770, 49775));
  std::vector<std::string> lines = crlf_lines(read_text("ERP.KTB"));
  lines[23 + 4].replace(17, 3, "x.1");  // line 28: the Xpol field of the third record
  write_text("ERP.KTB", testing::joined_crlf(lines));
  EopSeries erp;
  ASSERT_TRUE(erp.open());
  ASSERT_TRUE(erp.set_up());
  EopValues v;
  try {
    erp.interpolate(49773.5, v);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("ERP.KTB"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("line 28"), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------------------
// The comparison and the station file rewrite

struct ComparisonFixture {
  GlobalStationTable stations;
  GlobalIntervalTable intervals;
  // These digits appear in the S line as 09.03.1995.
  std::int16_t digits[8] = {0, 9, 0, 3, 1, 9, 9, 5};
  // Sized to the table capacity; the comparison fills the first n entries with interval minus IERS
  // values.
  double dX[kIntervalTableCapacity] = {}, dY[kIntervalTableCapacity] = {}, dL[kIntervalTableCapacity] = {};
  // Offsets of the intervals from the linear series.
  const double ox[5] = {0.001, 0.002, 0.003, 0.004, 0.005};
  const double oy[5] = {-0.002, 0.0, -0.001, -0.003, 0.001};
  const double ol[5] = {0.0001, -0.0002, 0.0003, 0.0, 0.0003};

  // Four stations with known coordinates, and five intervals at the linear series plus the offsets
  // above. The expected differences are therefore those offsets.
  ComparisonFixture() {
    const double coords[4][3] = {{-2389006.830, 5043329.318, -3078524.985},
                                 {1130719.662, -4831350.574, 3994106.536},
                                 {-2386278.149, -4802354.193, 3444881.570},
                                 {-5466006.577, -2404427.538, 2242187.694}};
    const std::int16_t numbers[4] = {7090, 7105, 7110, 7210};
    stations.count = 4;
    for (int i = 0; i < 4; ++i) {
      GlobalStationRecord& r = stations.station(i + 1);
      r.number = numbers[i];
      r.x_m = coords[i][0];
      r.y_m = coords[i][1];
      r.z_m = coords[i][2];
      // Station 7210 has laser flag 0. Status and working status run 0 to 3, so status 2 (station
      // 7110) is present for the rewrite rule.
      r.laser_type_flag = static_cast<std::int16_t>(i == 3 ? 0 : 1);
      r.status_flag = static_cast<std::int16_t>(i);
      r.working_status = static_cast<std::int16_t>(i);  // 0, 1, 2, 3
      // The adjusted coordinates differ from the a priori ones, because the rewrite starts from
      // the adjusted values.
      r.adjusted_x_m = r.x_m + 0.010 * (i + 1);
      r.adjusted_y_m = r.y_m - 0.020;
      r.adjusted_z_m = r.z_m + 0.005;
    }
    for (int k = 1; k <= 5; ++k) {
      GlobalIntervalEntry& e = intervals.interval(k);
      // Epochs 49780.5 to 49800.5 lie inside the 49770 to 49830 series written by the tests below.
      e.epoch = 49780.5 + 5.0 * (k - 1);
      const double t = e.epoch - 49770.0;
      e.xpol_arcsec = 0.1 + 0.001 * t + ox[k - 1];
      e.ypol_arcsec = 0.3 - 0.002 * t + oy[k - 1];
      e.lod_s = 0.002 + ol[k - 1];
    }
  }
};

// Matches the fixture's stations, with status 0 to 3 in the column after the laser flag, and names
// after it.
const char* const kStationFileText =
    " S : Epoch 49718 , a title line\r\n"
    "   7090    -2.389006830D+06     5.043329318D+06    -3.078524985D+06 1 0YARRAGADE\r\n"
    "   7105     1.130719662D+06    -4.831350574D+06     3.994106536D+06 1 1GREENBELT\r\n"
    "   7110    -2.386278149D+06    -4.802354193D+06     3.444881570D+06 1 2MONUMENTP\r\n"
    "   7210    -5.466006577D+06    -2.404427538D+06     2.242187694D+06 0 3HALEAKALA\r\n";

TEST(CompareIntervalsWithIers, FiveIntervalsPrintTheTablesAndRewriteTheStationFile) {
  TempDirectory dir;
  write_erp_file("ERP.KTB", linear_series(49770, 49830));
  write_text("STNQAW.KTB", kStationFileText);
  ComparisonFixture f;
  CapturedConsole screen;
  ListingFile prs;
  prs.open("110395.prs");
  EopSeries erp;
  ASSERT_TRUE(erp.open());
  // Mean epoch 49785, with all five intervals compared.
  const IersComparison r = compare_intervals_with_iers(49785, f.digits, f.stations, 5, f.intervals, f.dX, f.dY,
                                                       f.dL, erp, prs, screen.console());
  erp.close();
  prs.close();
  ASSERT_TRUE(r.compared);
  EXPECT_TRUE(r.station_file_rewritten);

  // Differences, means and the error of the mean, computed here.
  double mx = 0, my = 0, ml = 0;
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(f.dX[k], f.ox[k], 1e-12);
    EXPECT_NEAR(f.dY[k], f.oy[k], 1e-12);
    EXPECT_NEAR(f.dL[k], f.ol[k], 1e-12);
    mx += f.ox[k] / 5;
    my += f.oy[k] / 5;
    ml += f.ol[k] / 5;
  }
  // Means of the offsets: x gives 0.015 / 5, y gives -0.005 / 5, and LOD gives 0.0005 / 5.
  EXPECT_NEAR(r.mean_x_arcsec, 0.003, 1e-12);
  EXPECT_NEAR(r.mean_y_arcsec, -0.001, 1e-12);
  EXPECT_NEAR(r.mean_lod_s, 0.0001, 1e-12);
  // The error of the mean is sqrt(sum of squared deviations) / n. For x, the deviations of -2 to 2
  // mas give sqrt(1e-5) / 5, which prints as 0.000632.
  EXPECT_NEAR(r.rms_x_arcsec, std::sqrt(1e-5) / 5, 1e-12);   // deviations -2..2 mas
  EXPECT_NEAR(r.rms_y_arcsec, std::sqrt(1e-5) / 5, 1e-12);   // -1, 1, 0, -2, 2 mas
  EXPECT_NEAR(r.rms_lod_s, std::sqrt(1.8e-7) / 5, 1e-12);  // 0, -3, 2, -1, 2 x 1e-4

  const std::vector<std::string> lines = crlf_lines(read_text("110395.prs"));
  const std::vector<std::string> expected_head = {
      "   5 intervals - comparison with the IERS results",
      "   N        Xpol   -M.Xpol        Ypol   -M.Ypol        LOD    -M.LOD",
      "   1     0.00100  -0.00200    -0.00200  -0.00100     0.00010   0.00000",
      "   2     0.00200  -0.00100     0.00000   0.00100    -0.00020  -0.00030",
      "   3     0.00300   0.00000    -0.00100   0.00000     0.00030   0.00020",
      "   4     0.00400   0.00100    -0.00300  -0.00200     0.00000  -0.00010",
      "   5     0.00500   0.00200     0.00100   0.00200     0.00030   0.00020",
      "   5 intervals - comparison with the IERS results",
      " difference in Xpol    0.003000    RMS value    0.000632",
      " difference in Ypol   -0.001000    RMS value    0.000632",
      " difference in LOD     0.000100    RMS value    0.000085",
      " S : Epoch 49785  09.03.1995  pole corr.  0.003000 -0.001000",
  };
  // The tables and S line are followed by four station lines.
  ASSERT_EQ(lines.size(), expected_head.size() + 4);
  for (std::size_t i = 0; i < expected_head.size(); ++i) {
    // Signs of differences that are zero only to rounding are not compared.
    std::string got = lines[i], want = expected_head[i];
    for (std::string* s : {&got, &want}) {
      for (std::size_t p; (p = s->find("-0.00000")) != std::string::npos;) s->replace(p, 8, " 0.00000");
    }
    EXPECT_EQ(got, want) << "line " << i + 1;
  }
  // The station of status 2 leaves the datum with the rewrite, and the
  // screen says so.
  EXPECT_EQ(screen.text(),
            "S : Epoch 49785  09.03.1995  pole corr.  0.003000 -0.001000\n"
            "STNQAW.KTB: status 2 written as 1 for station 7110: a next solution holds only the station with the "
            "most normal points fixed (status 2 in STNQAW.KTB keeps a station in the datum)\n");

  // Station lines of the print file: working status as it is (0, 1, 2, 3);
  // STNQAW.KTB: the same title and coordinates, 2 written as 1, no names.
  const double pi = 3.14159265358979323846;
  // Pole corrections in radians: arcseconds times pi / 648000.
  const double a = 0.003 * pi / 648000.0, b = -0.001 * pi / 648000.0;
  StationTable written;
  ASSERT_TRUE(read_station_file(written, StationFields::kCoordinatesAndFlags));
  ASSERT_EQ(written.count, 4);
  const std::vector<std::string> file_lines = crlf_lines(read_text("STNQAW.KTB"));
  ASSERT_EQ(file_lines.size(), 5u);
  EXPECT_EQ(file_lines[0], expected_head.back());
  EXPECT_EQ(file_lines[0].substr(10, 6), " 49785");  // the epoch in columns 11-16 for obsprep
  // Status 2 is written as 1 and all other statuses are kept.
  const std::int16_t file_status[4] = {0, 1, 1, 3};
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    const GlobalStationRecord& s = f.stations.station(i);
    const double x = s.adjusted_x_m, y = s.adjusted_y_m, z = s.adjusted_z_m;
    const StationRecord& w = written.station(i);
    EXPECT_EQ(w.number, s.number);
    // The written coordinates are the adjusted ones turned by the small pole rotation: x - a z, y
    // + b z, z + a x - b y.
    EXPECT_NEAR(w.x_m, x - a * z, 1e-3);
    EXPECT_NEAR(w.y_m, y + b * z, 1e-3);
    EXPECT_NEAR(w.z_m, z + a * x - b * y, 1e-3);
    EXPECT_EQ(w.laser_type_flag, s.laser_type_flag);
    EXPECT_EQ(w.status_flag, file_status[i - 1]);
    // At 71 characters, the lines carry no station names.
    EXPECT_EQ(file_lines[static_cast<std::size_t>(i)].size(), 71u);
    const std::string& print_line = lines[expected_head.size() + static_cast<std::size_t>(i) - 1];
    // A print line matches the file line up to the flags, then adds the working status.
    EXPECT_EQ(print_line.substr(0, 69), file_lines[static_cast<std::size_t>(i)].substr(0, 69));
    EXPECT_EQ(print_line.substr(69), " " + std::to_string(i - 1));
  }
}

// With four intervals the tables are still printed, but STNQAW.KTB is not rewritten.
TEST(CompareIntervalsWithIers, FourIntervalsLeaveTheStationFileAsItWas) {
  TempDirectory dir;
  write_erp_file("ERP.KTB", linear_series(49770, 49830));
  write_text("STNQAW.KTB", kStationFileText);
  ComparisonFixture f;
  CapturedConsole screen;
  ListingFile prs;
  prs.open("print.prs");
  EopSeries erp;
  ASSERT_TRUE(erp.open());
  const IersComparison r = compare_intervals_with_iers(49785, f.digits, f.stations, 4, f.intervals, f.dX, f.dY,
                                                       f.dL, erp, prs, screen.console());
  prs.close();
  EXPECT_TRUE(r.compared);
  EXPECT_FALSE(r.station_file_rewritten);
  EXPECT_EQ(read_text("STNQAW.KTB"), kStationFileText);
  const std::vector<std::string> lines = crlf_lines(read_text("print.prs"));
  // The head line and header, four rows, the head line again and three summary lines, the S line,
  // and four station lines.
  ASSERT_EQ(lines.size(), 2u + 4u + 4u + 1u + 4u);  // tables, S line, four station lines
  EXPECT_EQ(lines[0], "   4 intervals - comparison with the IERS results");
  EXPECT_EQ(lines[10].substr(0, 11), " S : Epoch ");
  EXPECT_EQ(lines[14].substr(0, 7), "   7210");
  EXPECT_EQ(lines[14].substr(67), " 0 3");
}

// Interval 4 at 49795.5 falls beyond the last record, so no table, screen line or file change may
// appear. The epochs are checked before anything is written.
TEST(CompareIntervalsWithIers, EpochOutsideTheSeriesWritesNothing) {
  TempDirectory dir;
  write_erp_file("ERP.KTB", linear_series(49770, 49795));  // ends before interval 4
  write_text("STNQAW.KTB", kStationFileText);
  ComparisonFixture f;
  CapturedConsole screen;
  ListingFile prs;
  prs.open("print.prs");
  EopSeries erp;
  ASSERT_TRUE(erp.open());
  const IersComparison r = compare_intervals_with_iers(49785, f.digits, f.stations, 5, f.intervals, f.dX, f.dY,
                                                       f.dL, erp, prs, screen.console());
  prs.close();
  EXPECT_FALSE(r.compared);
  EXPECT_EQ(read_text("print.prs"), "");
  EXPECT_EQ(screen.text(), "");
  EXPECT_EQ(read_text("STNQAW.KTB"), kStationFileText);

  // A series too short to set up: the same.
  write_erp_file("ERP.KTB", linear_series(49770, 49770));
  ASSERT_TRUE(erp.open());
  EXPECT_FALSE(compare_intervals_with_iers(49785, f.digits, f.stations, 5, f.intervals, f.dX, f.dY, f.dL, erp,
                                           prs, screen.console())
                   .compared);
  EXPECT_EQ(read_text("STNQAW.KTB"), kStationFileText);
}

TEST(CompareIntervalsWithIers, StationFileLongerThanTheTableIsNotRewritten) {
  // The run keeps the first 119 stations; rewriting from the table would
  // drop the rest of the file.
  TempDirectory dir;
  write_erp_file("ERP.KTB", linear_series(49770, 49830));
  std::string text = " S : Epoch 49718\r\n";
  // 120 stations, one more than the 119 the run keeps.
  for (int i = 0; i < 120; ++i) {
    char buf[100];
    std::snprintf(buf, sizeof buf, "%7d%20.9E%20.9E%20.9E 1 1\r\n", 1000 + i, 1.0e6 + i, 2.0e6, 3.0e6);
    text += buf;
  }
  write_text("STNQAW.KTB", text);
  ComparisonFixture f;
  CapturedConsole screen;
  ListingFile prs;
  prs.open("print.prs");
  EopSeries erp;
  ASSERT_TRUE(erp.open());
  const IersComparison r = compare_intervals_with_iers(49785, f.digits, f.stations, 5, f.intervals, f.dX, f.dY,
                                                       f.dL, erp, prs, screen.console());
  prs.close();
  EXPECT_TRUE(r.compared);
  EXPECT_FALSE(r.station_file_rewritten);
  // The file keeps its 120 stations, and both the screen and the listing say why.
  EXPECT_EQ(read_text("STNQAW.KTB"), text);
  EXPECT_NE(screen.text().find("STNQAW.KTB  has more than 119 stations : it is not rewritten"), std::string::npos);
  EXPECT_NE(read_text("print.prs").find("has more than 119 stations"), std::string::npos);
}

// The overload takes the count, mean epoch, date digits, stations and intervals from the tables
// and writes the differences into tables.dX.
TEST(CompareIntervalsWithIers, RunTablesOverloadFillsTheirDifferences) {
  TempDirectory dir;
  write_erp_file("ERP.KTB", linear_series(49770, 49830));
  write_text("STNQAW.KTB", kStationFileText);
  ComparisonFixture f;
  GlobalSolutionTables tables;
  tables.station_file = f.stations;
  tables.intervals = f.intervals;
  tables.run.intervals_read = 5;
  tables.run.mean_epoch = 49785;
  for (int k = 0; k < 8; ++k) tables.run.date_digits[k] = f.digits[k];
  CapturedConsole screen;
  ListingFile prs;
  prs.open("print.prs");
  EopSeries erp;
  ASSERT_TRUE(erp.open());
  EXPECT_TRUE(compare_intervals_with_iers(tables, erp, prs, screen.console()).station_file_rewritten);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(tables.dX[k], f.ox[k], 1e-12);
}

}  // namespace
}  // namespace slr

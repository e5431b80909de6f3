// The first steps of a globsol run: satellite constants, station file,
// first pass over ZEKLQAW.DAT, print-file name, station selection and
// parameter layout, and the run listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "global_solution/global_solution_run.hpp"
#include "record_files/errors.hpp"
#include "synthetic_global_inputs.hpp"
#include "testing/captured_console.hpp"
#include "testing/temp_directory.hpp"

namespace {

using slr::testing::SyntheticInterval;
using slr::testing::SyntheticPoint;
using slr::testing::SyntheticStation;
using slr::testing::TempDirectory;

using slr::testing::CapturedConsole;

// `passes` passes of `per_pass` points, 2 minutes apart, passes 0.3 day apart.
void add_passes(SyntheticInterval& in, std::int16_t station, double first, int passes, int per_pass,
                double oc = 0.0) {
  // Each pass starts 0.3 day after the previous one, far past the 0.04-day gap that the first pass
  // still counts as one pass, so each value of p opens a new pass. Inside a pass the points are
  // 2/1440 day apart. Example: first = 49011.0, passes = 2 and per_pass = 2 give epochs 49011.0,
  // 49011.00139, 49011.3 and 49011.30139.
  for (int p = 0; p < passes; ++p)
    for (int k = 0; k < per_pass; ++k) {
      SyntheticPoint point;
      point.station = station;
      point.epoch = first + 0.3 * p + k * (2.0 / 1440.0);
      point.oc = oc;
      in.points.push_back(point);
    }
}

// Makes an empty interval with its element epoch t0 at its start and a header of 3 stations.
// Callers add the points and set the O-C window.
SyntheticInterval interval(double start, double end) {
  SyntheticInterval in;
  in.start = in.t0 = start;
  in.end = end;
  in.stations = 3;
  return in;
}

// Writes ZEKLQAW.DAT into the current directory, so the caller must first enter a TempDirectory.
// Then it runs only the first pass on fresh tables. When screen is non-null it gets the captured
// console text; with null the text is dropped.
std::unique_ptr<slr::GlobalSolutionTables> first_pass(const std::vector<SyntheticInterval>& intervals,
                                                      std::string* screen = nullptr) {
  slr::testing::write_residual_file(intervals);
  auto tables = std::make_unique<slr::GlobalSolutionTables>();
  slr::SequentialRecordFile file;
  // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros only work in functions
  // returning void. A failed open is recorded, but the pass still runs.
  EXPECT_TRUE(file.open_existing("ZEKLQAW.DAT"));
  CapturedConsole console;
  slr::first_pass_over_residuals(file, *tables, console.console());
  if (screen != nullptr) *screen = console.text();
  return tables;
}

// The expected Kt traces the formula 2·pi·a / (1.5e-12 · 86400²) with a = 12270e3 m. The expected
// Mf is M·0.001/A = 407·0.001/0.2827, about 1.4397.
TEST(ReadZekinitDat, DerivesTheConstantsFromTheImprovedSet) {
  TempDirectory dir;
  slr::testing::write_initial_elements();
  double Kt = 0, p = 0, Mf = 0;
  slr::read_zekinit_dat(Kt, p, Mf);
  // a = 12270 km of the improved vector, not the nominal 12000 km.
  EXPECT_NEAR(Kt, 2.0 * 3.141592653589793 * 12270.0e3 / (1.5e-12 * 86400.0 * 86400.0), 1e-3);
  EXPECT_DOUBLE_EQ(p, 1.3);
  EXPECT_DOUBLE_EQ(Mf, 407.0 * 0.001 / 0.2827);
}

// The first call has no ZEKINIT.DAT at all and must throw. The second file has A = 0, so M/A would
// be infinite; the reader has to throw a FileError whose detail names the area.
TEST(ReadZekinitDat, MissingFileOrZeroAreaIsAFileError) {
  TempDirectory dir;
  double Kt = 0, p = 0, Mf = 0;
  EXPECT_THROW(slr::read_zekinit_dat(Kt, p, Mf), slr::FileError);
  slr::InitialElementsContent c;
  c.z[7] = 12270.0;
  c.M = 407.0;
  c.A = 0.0;
  slr::testing::write_text("ZEKINIT.DAT", "");
  slr::write_initial_elements_file(c);
  // Refused where the file is read, for every reader of ZEKINIT.DAT.
  try {
    slr::read_zekinit_dat(Kt, p, Mf);
    FAIL() << "a zero area must not give an infinite Mf";
  } catch (const slr::FileError& e) {
    EXPECT_NE(e.detail().find("A (area, m**2) = 0: must be a positive number"), std::string::npos) << e.what();
  }
}

// Reading before STNQAW.KTB exists throws. After the read, status_flag and working_status both
// hold the file's status, and the adjusted coordinates start equal to the file's coordinates.
TEST(ReadGlobalStationFile, KeepsFlagsAndStartsTheWorkingCopies) {
  TempDirectory dir;
  auto table = std::make_unique<slr::GlobalStationTable>();
  EXPECT_THROW(slr::read_global_station_file(*table), slr::FileError);
  slr::testing::write_station_file_of({{7090, -2389008.2, 5043332.1, -3078526.3, 2}, {7839, 4194426.5, 1162694.0, 4647246.6, 1}});
  slr::read_global_station_file(*table);
  ASSERT_EQ(table->count, 2);
  EXPECT_EQ(table->station(1).number, 7090);
  EXPECT_EQ(table->station(1).status_flag, 2);
  EXPECT_EQ(table->station(1).working_status, 2);
  EXPECT_DOUBLE_EQ(table->station(2).adjusted_z_m, 4647246.6);
  EXPECT_DOUBLE_EQ(table->station(2).z_m, 4647246.6);
  EXPECT_EQ(table->station(2).laser_type_flag, 1);
}

// The fraction of the day is ignored, so 49118.0 and 49118.99 give the same name.
// open_dated_prs_file writes each line with a CRLF ending.
TEST(DatedPrsFileName, DayMonthAndTwoDigitYear) {
  EXPECT_EQ(slr::dated_prs_file_name(49118.0), "110593.prs");  // 11 May 1993
  EXPECT_EQ(slr::dated_prs_file_name(49118.99), "110593.prs");
  EXPECT_EQ(slr::dated_prs_file_name(53006.2), "020104.prs");  // 2 January 2004
  TempDirectory dir;
  slr::ListingFile prs;
  std::string name;
  slr::open_dated_prs_file(49118.4, name, prs);
  prs.line(" x");
  prs.close();
  EXPECT_EQ(name, "110593.prs");
  EXPECT_EQ(slr::testing::read_text("110593.prs"), " x\r\n");
}

// The eight digits are two for the day, two for the month and four for the year, in that order.
TEST(DateDigits, ReadAsDayMonthYear) {
  std::int16_t d[8];
  slr::date_digits_of_mjd(49118.0, d);  // 11.05.1993
  const std::int16_t expected[8] = {1, 1, 0, 5, 1, 9, 9, 3};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d[i], expected[i]) << i;
  slr::date_digits_of_mjd(53006.0, d);  // 02.01.2004
  const std::int16_t later[8] = {0, 2, 0, 1, 2, 0, 0, 4};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d[i], later[i]) << i;
}

TEST(FirstPass, WindowsPassesIntervalTableAndMeanEpoch) {
  TempDirectory dir;
  SyntheticInterval a = interval(49010.9, 49015.9);
  a.min_oc = -0.5;
  a.max_oc = 0.5;
  a.sigma = 0.021;
  a.results = {49013.4, 0.101, 0.001, 0.302, 0.002, 0.0021, 0.0001};
  // 7090: points at both window ends count, one just outside does not.
  add_passes(a, 7090, 49011.0, 1, 1, -0.5);
  add_passes(a, 7090, 49011.0 + 2.0 / 1440.0, 1, 1, 0.5);
  add_passes(a, 7090, 49011.0 + 4.0 / 1440.0, 1, 1, 0.5000001);
  // 7105: 0.04 day after its previous point stays in the pass, a little
  // more opens a new one.
  add_passes(a, 7105, 49012.0, 1, 1);
  add_passes(a, 7105, 49012.04, 1, 1);
  add_passes(a, 7105, 49012.08 + 1e-6, 1, 1);
  // 7839 first appears outside the window: it joins the stations at its
  // first point inside one, after 7105.
  add_passes(a, 7839, 49012.5, 1, 1, 3.0);
  add_passes(a, 7839, 49012.6, 1, 1, 0.1);
  SyntheticInterval b = interval(49036.0, 49041.2);
  b.min_oc = -0.2;
  b.max_oc = 0.2;
  add_passes(b, 7839, 49037.0, 2, 3);
  add_passes(b, 7090, 49037.1, 1, 2);  // > 0.04 day after its last point in the first interval

  const auto t = first_pass({a, b});
  EXPECT_EQ(t->run.intervals_read, 2);
  EXPECT_DOUBLE_EQ(t->run.first_start, 49010.9);
  EXPECT_DOUBLE_EQ(t->run.last_end, 49041.2);
  // The whole days of first_start (49010.9) and last_end (49041.2) are 49010 and 49041. (49010 +
  // 49041) / 2 = 49025.5, stored as 49025.
  EXPECT_EQ(t->run.mean_epoch, (49010 + 49041) / 2) << "whole days halved, truncating";
  EXPECT_EQ(t->run.mean_epoch, 49025);
  ASSERT_EQ(t->considered.count, 3);
  EXPECT_EQ(t->considered.considered(1).number, 7090);
  EXPECT_EQ(t->considered.considered(2).number, 7105);
  EXPECT_EQ(t->considered.considered(3).number, 7839);
  EXPECT_EQ(t->considered.considered(1).normal_points, 4);
  EXPECT_EQ(t->considered.considered(1).passes, 2);
  EXPECT_EQ(t->considered.considered(2).normal_points, 3);
  EXPECT_EQ(t->considered.considered(2).passes, 2);
  EXPECT_EQ(t->considered.considered(3).normal_points, 7);
  EXPECT_EQ(t->considered.considered(3).passes, 3);

  // The epoch, y pole and LOD sigma come from the interval's results. Their positions are the 1st,
  // 4th and last values of a.results. The window and sigma come from its header.
  const slr::GlobalIntervalEntry& e = t->intervals.interval(1);
  EXPECT_DOUBLE_EQ(e.epoch, 49013.4);
  EXPECT_DOUBLE_EQ(e.ypol_arcsec, 0.302);
  EXPECT_DOUBLE_EQ(e.sigma_lod_s, 0.0001);
  EXPECT_DOUBLE_EQ(e.start_mjd, 49010.9);
  EXPECT_DOUBLE_EQ(e.end_mjd, 49015.9);
  EXPECT_EQ(e.stations, 3);
  // Interval a has 3 + 3 + 2 = 8 point records.
  EXPECT_EQ(e.header_points, 8) << "point bound less one";
  EXPECT_EQ(e.points_read, 8) << "every record, inside the window or not";
  EXPECT_DOUBLE_EQ(e.min_oc_m, -0.5);
  EXPECT_DOUBLE_EQ(e.max_oc_m, 0.5);
  EXPECT_DOUBLE_EQ(e.sigma_m, 0.021);
  // Interval b has 2·3 + 2 = 8 records.
  EXPECT_EQ(t->intervals.interval(2).points_read, 8);
}

// The file is read a second time on the same open handle. The counts stay at one interval and 4
// points, not doubled, so the second pass starts from the top and does not add to the first pass's
// counts.
TEST(FirstPass, FileIsRewoundForTheNextPass) {
  TempDirectory dir;
  SyntheticInterval a = interval(49010.0, 49015.0);
  add_passes(a, 7090, 49011.0, 2, 2);
  slr::testing::write_residual_file({a});
  auto t = std::make_unique<slr::GlobalSolutionTables>();
  slr::SequentialRecordFile file;
  ASSERT_TRUE(file.open_existing("ZEKLQAW.DAT"));
  CapturedConsole console;
  slr::first_pass_over_residuals(file, *t, console.console());
  slr::first_pass_over_residuals(file, *t, console.console());
  EXPECT_EQ(t->run.intervals_read, 1);
  EXPECT_EQ(t->considered.considered(1).normal_points, 4);
}

// With 6 orbit parameters per interval, 23 intervals need 23·6 + 2 = 140 parameters, which the run
// refuses with exit code 2. Twenty-two intervals are accepted elsewhere in these tests.
TEST(FirstPass, MoreIntervalsThanTheNormalMatrixHoldsStop) {
  TempDirectory dir;
  std::vector<SyntheticInterval> intervals;
  for (int k = 0; k < 23; ++k) {
    SyntheticInterval in = interval(49000.0 + 5 * k, 49005.0 + 5 * k);
    add_passes(in, 7090, 49001.0 + 5 * k, 1, 1);
    intervals.push_back(in);
  }
  slr::testing::write_residual_file(intervals);
  auto t = std::make_unique<slr::GlobalSolutionTables>();
  slr::SequentialRecordFile file;
  ASSERT_TRUE(file.open_existing("ZEKLQAW.DAT"));
  CapturedConsole console;
  try {
    slr::first_pass_over_residuals(file, *t, console.console());
    FAIL() << "23 intervals need 140 parameters";
  } catch (const slr::ProgramStop& stop) {
    EXPECT_EQ(stop.exit_code(), 2);
    EXPECT_NE(stop.message().find("23 intervals"), std::string::npos) << stop.message();
  }
}

// There are 121 stations, numbered 1000 to 1120, each with one point. The table keeps the first
// 119 (up to 1118). stations_beyond_capacity counts distinct stations left out, so the second
// point of 1120 does not raise it to 3.
TEST(FirstPass, StationsPastTheTableCapacityAreLeftOutWithAWarning) {
  TempDirectory dir;
  SyntheticInterval a = interval(49010.0, 49015.0);
  for (int s = 0; s < 121; ++s) add_passes(a, static_cast<std::int16_t>(1000 + s), 49011.0 + 0.001 * s, 1, 1);
  add_passes(a, 1120, 49014.0, 1, 1);  // the second station left out, again
  std::string screen;
  const auto t = first_pass({a}, &screen);
  EXPECT_EQ(t->considered.count, 119);
  EXPECT_EQ(t->considered.considered(119).number, 1118);
  EXPECT_EQ(t->run.stations_beyond_capacity, 2);
  EXPECT_NE(screen.find("station 1119 is left out"), std::string::npos) << screen;
  EXPECT_NE(screen.find("station 1120 is left out"), std::string::npos) << screen;
}

// Stations in consideration for the selection tests, straight into the tables.
void consider(slr::GlobalSolutionTables& t, std::int16_t number, int points, int passes) {
  // The count is incremented before the index, so entries are 1-based. Each entry is reset to its
  // default first, so no earlier values remain.
  slr::ConsideredStation& s = t.considered.considered(++t.considered.count);
  s = slr::ConsideredStation{};
  s.number = number;
  s.normal_points = points;
  s.passes = passes;
}

// Both status_flag and working_status get the file status, as read_global_station_file sets them.
void file_station(slr::GlobalSolutionTables& t, std::int16_t number, std::int16_t status) {
  slr::GlobalStationRecord& r = t.station_file.station(++t.station_file.count);
  r = slr::GlobalStationRecord{};
  r.number = number;
  r.status_flag = r.working_status = status;
}

// Three intervals give 18 orbit parameters. The first selected station (7090) has index_base 18,
// so its columns are 19-21; the next (7105) has 21, so 22-24. That puts Ct at 25 and Cr at 26 = P.
// In this data 30 points and 3 passes are enough, while 29 points or 2 passes are not.
TEST(StationSelection, CandidatesTakeTheirFileStatusAndIndices) {
  auto t = std::make_unique<slr::GlobalSolutionTables>();
  t->run.intervals_read = 3;
  file_station(*t, 7090, 1);
  file_station(*t, 7105, 2);
  file_station(*t, 7839, 0);
  file_station(*t, 7210, 1);
  file_station(*t, 7941, -1);
  consider(*t, 7090, 40, 3);
  consider(*t, 7839, 90, 9);   // status 0 in the file: not in adjust
  consider(*t, 7210, 29, 5);   // too few points
  consider(*t, 7105, 30, 3);   // held fixed by its file status
  consider(*t, 7941, 100, 9);  // negative file status: not in adjust
  consider(*t, 7210, 200, 2);  // too few passes (a second entry cannot happen, but tests the pass rule)
  consider(*t, 7943, 100, 9);  // not in the station file
  slr::select_stations_and_parameters(*t);
  const auto& c = t->considered;
  EXPECT_EQ(c.considered(1).working_status, 1);
  EXPECT_EQ(c.considered(1).index_base, 18);
  EXPECT_EQ(c.considered(2).working_status, 0);
  EXPECT_EQ(c.considered(3).working_status, 0);
  EXPECT_EQ(c.considered(4).working_status, 2);
  EXPECT_EQ(c.considered(4).index_base, 21);
  EXPECT_EQ(c.considered(5).working_status, 0);
  EXPECT_EQ(c.considered(6).working_status, 0);
  EXPECT_EQ(c.considered(7).working_status, 0);
  EXPECT_EQ(t->run.ct_index, 25);
  EXPECT_EQ(t->run.cr_index, 26);
  EXPECT_EQ(t->run.parameter_count, 26);
  EXPECT_EQ(t->run.stations_in_adjust, 2);
  EXPECT_EQ(t->run.fixed_stations, 1) << "the file's status-2 station is the datum; no other is made fixed";
}

// 7105 and 7839 tie at 55 points. The earlier one in the table is held fixed, even though 7839 has
// more passes. A fixed station keeps its three columns: P = 6 + 3·3 + 2.
TEST(StationSelection, MostPointsHeldFixedFirstOfEquals) {
  auto t = std::make_unique<slr::GlobalSolutionTables>();
  t->run.intervals_read = 1;
  for (std::int16_t n : {7090, 7105, 7839}) file_station(*t, n, 1);
  consider(*t, 7090, 40, 4);
  consider(*t, 7105, 55, 4);
  consider(*t, 7839, 55, 6);
  slr::select_stations_and_parameters(*t);
  EXPECT_EQ(t->considered.considered(1).working_status, 1);
  EXPECT_EQ(t->considered.considered(2).working_status, 2);
  EXPECT_EQ(t->considered.considered(3).working_status, 1);
  EXPECT_EQ(t->run.fixed_stations, 1);
  EXPECT_EQ(t->run.stations_in_adjust, 3);
  EXPECT_EQ(t->run.parameter_count, 6 + 9 + 2);
}

// The only station has 29 points, so none is selected. P is 4·6 + 2 = 26.
TEST(StationSelection, NoCandidateGivesOrbitsAndCoefficientsOnly) {
  auto t = std::make_unique<slr::GlobalSolutionTables>();
  t->run.intervals_read = 4;
  file_station(*t, 7090, 1);
  consider(*t, 7090, 29, 10);
  slr::select_stations_and_parameters(*t);
  EXPECT_EQ(t->considered.considered(1).working_status, 0);
  EXPECT_EQ(t->run.parameter_count, 26);
  EXPECT_EQ(t->run.fixed_stations, 1) << "the rank test then expects P - 3 and fails";
  EXPECT_EQ(t->run.stations_in_adjust, 0);
}

// Twenty-two intervals give 132 orbit parameters. The first station takes columns 133-135, which
// puts the count past 134, so no further station is selected. Ct and Cr then bring P to 137.
TEST(StationSelection, StationsStopOnceTheParameterCountPasses134) {
  auto t = std::make_unique<slr::GlobalSolutionTables>();
  t->run.intervals_read = 22;  // P = 132
  for (std::int16_t n : {7090, 7105, 7839}) {
    file_station(*t, n, 1);
    consider(*t, n, 50, 5);
  }
  slr::select_stations_and_parameters(*t);
  EXPECT_EQ(t->considered.considered(1).index_base, 132);
  EXPECT_EQ(t->considered.considered(1).working_status, 2) << "the only selected station becomes the datum";
  EXPECT_EQ(t->considered.considered(2).working_status, 0);
  EXPECT_EQ(t->considered.considered(3).working_status, 0);
  EXPECT_EQ(t->run.parameter_count, 137);
  EXPECT_LE(t->run.parameter_count, slr::kGlobalParameterCapacity);
}

// 8834 is not in the station file, so it is not in adjust. 7210 has file status 2, so it is in
// adjust with fixed coordinates, making 3 in adjust and 1 fixed. The matrix is 2·6 + 3·3 + 2 = 23
// square.
TEST(RunListing, CountsAndStationLines) {
  TempDirectory dir;
  auto t = std::make_unique<slr::GlobalSolutionTables>();
  t->run.intervals_read = 2;
  t->run.mean_epoch = 49118;
  slr::date_digits_of_mjd(49118.0, t->run.date_digits);
  for (std::int16_t n : {7090, 7105, 7839}) file_station(*t, n, 1);
  file_station(*t, 7210, 2);
  consider(*t, 7090, 140, 12);
  consider(*t, 7105, 150, 14);
  consider(*t, 8834, 77, 5);
  consider(*t, 7210, 60, 4);
  slr::select_stations_and_parameters(*t);
  slr::ListingFile prs;
  prs.open("110593.prs");
  CapturedConsole console;
  slr::write_run_listing(*t, console.console(), prs);
  prs.close();
  const std::string counts =
      "number of intervals                      2\n"
      "number of stations in  STATION file      4\n"
      "number of stations in consideration      4\n"
      "number of orbit parameter in adjust      6\n"
      "number of stations   in  adjust          3\n"
      "number of stations     fixed             1\n"
      "dimensions of matrix to inverse is :  23 *  23\n";
  const std::string stations =
      "station  7090  :     140  observations on  12  passages ,  is in adjust\n"
      "station  7105  :     150  observations on  14  passages ,  is in adjust\n"
      "station  8834  :      77  observations on   5  passages , not in adjust\n"
      "station  7210  :      60  observations on   4  passages , fixed coordinates\n";
  // The console gets the counts, the station lines and a blank line, but not the mean-epoch line.
  EXPECT_EQ(console.text(), counts + stations + "\n");
  std::string file;
  for (const std::string& l : {std::string("mean Epoch for data is equal  49118 in MJD or 11.05.1993\n"), counts,
                               stations}) {
    std::string rest = l;
    // Each block is split at its newlines. Every line is rewritten with a leading space (the
    // control column) and a CRLF ending, which is the print file's form. The console's trailing
    // blank line has no counterpart in the file.
    for (std::size_t at = 0; at < rest.size();) {
      const std::size_t nl = rest.find('\n', at);
      file += " " + rest.substr(at, nl - at) + "\r\n";
      at = nl + 1;
    }
  }
  EXPECT_EQ(slr::testing::read_text("110593.prs"), file);
}

}  // namespace

namespace {

// Whether STNQAW.KTB holds the corrections of an archived set: the title
// of its solution, and its stations at the archived coordinates turned by
// the title's pole corrections, within 2 mm.
TEST(StationFileHoldsSet, TitleAndTurnedCoordinatesOfTheSolution) {
  slr::ErsRecordSet archived;
  archived.mean_epoch = 49812;
  const std::int16_t digits[8] = {0, 5, 0, 4, 1, 9, 9, 5};
  for (int k = 0; k < 8; ++k) archived.date_digits[k] = digits[k];
  archived.station_coordinates = {{7090, -2389008.052, 5043331.969, -3078525.976, 0.01, 0.01, 0.01},
                                  {7105, 1130719.000, -4830825.000, 3994704.000, 0.0, 0.0, 0.0}};
  const double pole_x = 0.003, pole_y = -0.001;
  // The pole angles come from the title's pole values. The test builds the file from the archived
  // coordinates turned by these angles, so a matching file reproduces them.
  const double a = slr::pole_angle_rad(pole_x), b = slr::pole_angle_rad(pole_y);
  struct Case {
    const char* what;
    std::int32_t title_epoch;
    bool obsprep_title;
    double offset_m;       // added to X of 7105
    bool without_7090;
    bool holds;
  };
  const Case cases[] = {
      {"the solution's file", 49812, false, 0.0, false, true},
      {"within the rounding", 49812, false, 0.0015, false, true},
      {"another solution's coordinates", 49812, false, 0.003, false, false},
      {"another epoch", 49813, false, 0.0, false, false},
      {"obsprep's title of the epoch", 49812, true, 0.0, false, false},
      {"a station missing", 49812, false, 0.0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory, so no STNQAW.KTB from an earlier case is left over.
    TempDirectory dir;
    slr::StationTable file;
    file.count = 0;
    for (const slr::ErsStationCoordinatesLine& s : archived.station_coordinates) {
      if (c.without_7090 && s.station == 7090) continue;
      slr::StationRecord& r = file.station(++file.count);
      r.number = static_cast<std::int16_t>(s.station);
      slr::turn_by_pole_corrections(a, b, s.x_m, s.y_m, s.z_m, r.x_m, r.y_m, r.z_m);
      if (s.station == 7105) r.x_m += c.offset_m;
      r.laser_type_flag = 1;
      r.status_flag = 1;
    }
    // Of the shown cases, only a globsol title of the set's own mean epoch, together with all its
    // stations near their turned coordinates, makes the file hold the set. An obsprep title of the
    // same epoch does not.
    const std::string title = c.obsprep_title ? slr::obsprep_station_title(c.title_epoch, 49700)
                                              : slr::globsol_station_title(c.title_epoch, digits, pole_x, pole_y);
    slr::write_station_file(title, file, slr::StationLineForm::kWithoutName, "STNQAW.KTB");
    EXPECT_EQ(slr::station_file_holds_set(archived, "STNQAW.KTB"), c.holds);
  }
  // A fresh empty directory checks the case where no STNQAW.KTB exists.
  TempDirectory empty;
  EXPECT_FALSE(slr::station_file_holds_set(archived, "STNQAW.KTB")) << "no file";
}

// The three answers of a run to its data set: input (solve; the line of a
// set solved again when it is archived), output (only the report, with
// the lines of an archived or no longer archived set), neither (stop with
// the line that nothing is changed and how to solve it again).
TEST(AnswerForDataSet, EachRoadGivesItsAnswerAndItsLines) {
  TempDirectory dir;  // no STNQAW.BAK: the hint names none
  slr::GlobalRunSummary run;
  run.intervals_read = 5;
  run.first_start = 49800.0;
  run.last_end = 49825.0;
  run.mean_epoch = 49812;
  using slr::DataSetAction;
  using slr::SetRoad;
  struct Case {
    SetRoad road;
    bool in_archive;
    DataSetAction action;
    const char* first_line;  // of the lines, or of the solved-again line; empty: none
  };
  const Case cases[] = {
      {SetRoad::kSolve, false, DataSetAction::kSolve, ""},
      {SetRoad::kSolve, true, DataSetAction::kSolve, "does not hold its station corrections: it is solved again"},
      {SetRoad::kSolveAndProveInput, true, DataSetAction::kSolve, "kept only when STNQAW.KTB proves to be the file"},
      {SetRoad::kAlreadySolved, true, DataSetAction::kReportOnly, "is already in ZEKLQAW.ERS"},
      {SetRoad::kAlreadySolved, false, DataSetAction::kReportOnly, "ZEKLQAW.ERS no longer holds the set"},
      {SetRoad::kStationFileUnknown, true, DataSetAction::kStop, "nothing is changed"},
  };
  for (const Case& c : cases) {
    // road·2 + in_archive gives each case its own trace label, as long as the road values are
    // distinct.
    SCOPED_TRACE(static_cast<int>(c.road) * 2 + (c.in_archive ? 1 : 0));
    slr::SetAgainstStationFile set;
    set.road = c.road;
    set.in_archive = c.in_archive;
    const slr::DataSetAnswer answer = slr::answer_for_data_set(set, run);
    EXPECT_EQ(answer.action, c.action);
    // A solve answer has no report lines. Its solved_again text is empty unless the set is already
    // archived.
    if (c.action == DataSetAction::kSolve) {
      EXPECT_TRUE(answer.lines.empty());
      if (*c.first_line == '\0') {
        EXPECT_EQ(answer.solved_again, "");
      } else {
        EXPECT_NE(answer.solved_again.find(c.first_line), std::string::npos) << answer.solved_again;
        // rfind with position 0 is a starts-with test. The text must open with the run's interval
        // count, its first start and last end to two decimals, and its mean epoch.
        EXPECT_EQ(answer.solved_again.rfind("the data set of ZEKLQAW.DAT (5 intervals from MJD 49800.00 to 49825.00, "
                                            "mean epoch 49812)", 0),
                  0u)
            << answer.solved_again;
      }
    } else {
      EXPECT_EQ(answer.solved_again, "");
      // Report-only and stop answers have at least two lines. The last line always gives the hint
      // for solving the set again.
      ASSERT_GE(answer.lines.size(), 2u);
      EXPECT_NE(answer.lines.front().find(c.first_line), std::string::npos) << answer.lines.front();
      EXPECT_EQ(answer.lines.back().rfind("(to solve it again: put back the STNQAW.KTB it was solved from", 0), 0u)
          << answer.lines.back();
    }
  }
}

}  // namespace

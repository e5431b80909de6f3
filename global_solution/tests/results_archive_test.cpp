#include "global_solution/results_archive.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "global_solution/tests/globsol_test_files.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"

namespace slr {
namespace {

using testing::archive_set_49785;
using testing::archive_set_49815;
using testing::CapturedConsole;
using testing::crlf_lines;
using testing::joined_crlf;
using testing::read_text;
using testing::TempDirectory;
using testing::write_text;

// ---------------------------------------------------------------------------
// An archive reader written apart from the library: it walks the lines by
// the counts in kinds 3 and 7 and takes fields by their columns.

struct PlainSet {
  int epoch = 0;
  std::vector<std::string> lines;
};

double num(const std::string& line, int first, int width) {
  return std::strtod(line.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(width)).c_str(), nullptr);
}

std::vector<PlainSet> plain_sets(const std::string& file) {
  const std::vector<std::string> lines = crlf_lines(read_text(file));
  std::vector<PlainSet> sets;
  std::size_t i = 0;
  while (i < lines.size()) {
    PlainSet s;
    s.epoch = std::atoi(lines.at(i).substr(0, 6).c_str());
    const int n = std::atoi(lines.at(i + 2).substr(0, 3).c_str());
    const std::size_t m_line = i + 3 + 2 * static_cast<std::size_t>(n) + 1;
    const int m = std::atoi(lines.at(m_line).substr(0, 3).c_str());
    const std::size_t end = m_line + 1 + 2 * static_cast<std::size_t>(m);
    s.lines.assign(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(end));
    sets.push_back(s);
    i = end;
  }
  return sets;
}

// The set of archive_set_49785() as values.
ErsRecordSet set_49785() {
  ErsRecordSet s;
  s.mean_epoch = 49785;
  const std::int16_t digits[8] = {0, 9, 0, 3, 1, 9, 9, 5};
  for (int k = 0; k < 8; ++k) s.date_digits[k] = digits[k];
  s.first_start = 49777.50;
  s.last_end = 49792.49;
  s.intervals = {{49777.50, 49782.49, 5, 437, 412, -0.125, 0.250, 0.045},
                 {49787.51, 49792.49, 6, 500, 488, -0.200, 0.180, 0.050}};
  s.earth_rotation = {{49780.00, 0.112, 0.278, 0.0021, 0.0003, 0.0004, 0.00001},
                      {49790.00, 0.120, 0.260, 0.0019, 0.00035, 0.00045, 0.000012}};
  s.coefficients = {1.234, 1.130, 900, 3, -0.150, 0.200, 0.048};
  s.station_statistics = {{7090, 12, 150, -0.100, 0.120, 0.040}, {7105, 10, 120, -0.090, 0.110, 0.035}};
  s.station_coordinates = {{7090, -2389006.830, 5043329.318, -3078524.985, 0.005, 0.006, 0.007},
                           {7105, 1130719.662, -4831350.574, 3994106.536, 0.004, 0.005, 0.006}};
  return s;
}

// A set of the given epoch; `tag` marks it (its Ct).
ErsRecordSet tagged_set(std::int32_t epoch, double tag) {
  ErsRecordSet s = set_49785();
  s.mean_epoch = epoch;
  s.coefficients.printed_ct = tag;
  return s;
}

TEST(ResultsArchive, SetLinesMatchTheLayoutsByHand) {
  int saturated = -1;
  EXPECT_EQ(ers_record_set_lines(set_49785(), &saturated), archive_set_49785());
  EXPECT_EQ(saturated, 0);
}

TEST(ResultsArchive, ReaderTakesEveryFieldAndKeepsTheLines) {
  TempDirectory dir;
  std::vector<std::string> lines = archive_set_49785();
  lines.insert(lines.end(), archive_set_49815().begin(), archive_set_49815().end());
  lines.push_back("");  // a blank line at the end is not a set
  write_text("ZEKLQAW.ERS", joined_crlf(lines));
  ErsArchiveReader file;
  ASSERT_TRUE(file.open("zeklqaw.ers"));
  ErsRecordSet a, b, c;
  ASSERT_TRUE(read_ers_record_set(file, a));
  ASSERT_TRUE(read_ers_record_set(file, b));
  EXPECT_FALSE(read_ers_record_set(file, c));
  EXPECT_EQ(a.lines, archive_set_49785());
  EXPECT_EQ(b.lines, archive_set_49815());
  // Values against the independent column reader.
  const ErsRecordSet v = set_49785();
  EXPECT_EQ(a.mean_epoch, 49785);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(a.date_digits[k], v.date_digits[k]);
  ASSERT_EQ(a.intervals.size(), 2u);
  ASSERT_EQ(a.station_coordinates.size(), 2u);
  const std::vector<std::string>& t = archive_set_49785();
  EXPECT_DOUBLE_EQ(a.first_start, num(t[1], 1, 9));
  EXPECT_DOUBLE_EQ(a.last_end, num(t[1], 10, 9));
  EXPECT_EQ(a.intervals[1].stations, 6);
  EXPECT_EQ(a.intervals[1].header_points, 500);
  EXPECT_EQ(a.intervals[1].points_read, 488);
  EXPECT_DOUBLE_EQ(a.intervals[1].min_oc_m, num(t[4], 32, 7));
  EXPECT_DOUBLE_EQ(a.intervals[1].sigma_m, num(t[4], 46, 6));
  EXPECT_DOUBLE_EQ(a.earth_rotation[0].ypol_arcsec, num(t[5], 19, 9));
  EXPECT_DOUBLE_EQ(a.earth_rotation[0].sigma_lod_s, num(t[5], 56, 10));
  EXPECT_DOUBLE_EQ(a.coefficients.printed_cr, num(t[7], 11, 10));
  EXPECT_EQ(a.coefficients.residual_count, 900);
  EXPECT_EQ(a.coefficients.stations_in_adjust, 3);
  EXPECT_DOUBLE_EQ(a.coefficients.sigma_m, num(t[7], 45, 6));
  EXPECT_EQ(a.station_statistics[1].station, 7105);
  EXPECT_EQ(a.station_statistics[1].passes, 10);
  EXPECT_DOUBLE_EQ(a.station_statistics[1].max_m, num(t[10], 22, 7));
  EXPECT_DOUBLE_EQ(a.station_coordinates[0].z_m, num(t[11], 32, 13));
  EXPECT_DOUBLE_EQ(a.station_coordinates[1].sigma_z_m, num(t[12], 57, 6));
  EXPECT_EQ(b.mean_epoch, 49815);
  EXPECT_EQ(b.station_statistics.size(), 1u);
}

TEST(ResultsArchive, ScanGivesThePlaceOfTheEpoch) {
  TempDirectory dir;
  std::string text;
  for (std::int32_t e : {49700, 49800, 49900}) text += joined_crlf(ers_record_set_lines(tagged_set(e, 1.0)));
  write_text("ZEKLQAW.ERS", text);
  write_text("EMPTY.ERS", "");
  struct Case {
    const char* file;
    std::int32_t epoch;
    std::int16_t code;
    std::int32_t count;
  };
  const Case cases[] = {
      {"ZEKLQAW.ERS", 49600, 0, 1}, {"ZEKLQAW.ERS", 49700, 1, 1}, {"ZEKLQAW.ERS", 49800, 1, 2},
      {"ZEKLQAW.ERS", 49850, 2, 3}, {"ZEKLQAW.ERS", 49750, 2, 2}, {"ZEKLQAW.ERS", 49950, 3, 3},
      {"EMPTY.ERS", 49800, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.epoch));
    ErsArchiveReader file;
    ASSERT_TRUE(file.open(c.file));
    std::int16_t code = -9;
    std::int32_t count = -9;
    scan_ers_for_epoch(code, count, c.epoch, file);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(count, c.count);
  }
}

TEST(ResultsArchive, MergeKeepsEpochOrderAndCopiesSetsUnchanged) {
  struct Case {
    std::int32_t epoch;
    std::vector<int> order;  // epochs of the archive after the merge
    int replaced;            // position (0-based) of the run's set
  };
  const Case cases[] = {
      {49600, {49600, 49700, 49800, 49900}, 0},  // before the first set
      {49700, {49700, 49800, 49900}, 0},         // same epoch as the first
      {49800, {49700, 49800, 49900}, 1},         // same epoch as the second
      {49850, {49700, 49800, 49850, 49900}, 2},  // between the second and third
      {49950, {49700, 49800, 49900, 49950}, 3},  // after the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    TempDirectory dir;
    std::string text;
    for (std::int32_t e : {49700, 49800, 49900}) text += joined_crlf(ers_record_set_lines(tagged_set(e, 1.0)));
    write_text("ZEKLQAW.ERS", text);
    const std::vector<PlainSet> before = plain_sets("ZEKLQAW.ERS");
    CapturedConsole screen;
    merge_into_results_archive(tagged_set(c.epoch, 7.5), screen.console());
    EXPECT_FALSE(file_exists_nocase("ZEKLQAWS.TMP"));
    EXPECT_EQ(screen.text(), "");
    const std::vector<PlainSet> after = plain_sets("ZEKLQAW.ERS");
    ASSERT_EQ(after.size(), c.order.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].epoch, c.order[i]) << i;
      const double ct = num(after[i].lines[7], 1, 10);
      if (static_cast<int>(i) == c.replaced) {
        EXPECT_EQ(ct, 7.5);
        EXPECT_EQ(after[i].lines, ers_record_set_lines(tagged_set(c.epoch, 7.5)));
      } else {
        EXPECT_EQ(ct, 1.0);
        // A copied set is identical line by line to the one it came from.
        bool found = false;
        for (const PlainSet& b : before) found = found || (b.epoch == after[i].epoch && b.lines == after[i].lines);
        EXPECT_TRUE(found) << i;
      }
    }
  }
}

TEST(ResultsArchive, EmptyOrMissingArchiveGetsTheRunSetAlone) {
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists);
    TempDirectory dir;
    if (exists) write_text("ZEKLQAW.ERS", "");
    CapturedConsole screen;
    merge_into_results_archive(set_49785(), screen.console());
    EXPECT_EQ(read_text("ZEKLQAW.ERS"), joined_crlf(archive_set_49785()));
    EXPECT_FALSE(file_exists_nocase("ZEKLQAWS.TMP"));
  }
}

TEST(ResultsArchive, DamagedArchiveStopsTheMergeAndStaysAsItWas) {
  struct Case {
    const char* what;
    int line;             // 0-based line of archive_set_49815 to change (-1: cut the set short)
    const char* replace;  // new text of that line
    const char* message;
  };
  const Case cases[] = {
      {"asterisks", 9, " 7090   8  100*******  0.130 0.050", "line 23"},
      {"letter in a count", 2, " 2x", "line 16"},
      {"negative count", 8, " -1", "line 22"},
      {"set cut short", -1, "", "ends inside a result set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    std::vector<std::string> second = archive_set_49815();
    if (c.line >= 0) {
      second[static_cast<std::size_t>(c.line)] = c.replace;
    } else {
      second.pop_back();
    }
    const std::string text = joined_crlf(archive_set_49785()) + joined_crlf(second);
    write_text("ZEKLQAW.ERS", text);
    CapturedConsole screen;
    try {
      merge_into_results_archive(tagged_set(49900, 2.0), screen.console());
      FAIL() << "no error";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("ZEKLQAW.ERS"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_text("ZEKLQAW.ERS"), text);
    EXPECT_FALSE(file_exists_nocase("ZEKLQAWS.TMP"));
    // The check the run makes before it rewrites the station file finds the
    // same damage.
    try {
      check_results_archive();
      FAIL() << "no error from the check";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// A value that the writer never writes (too wide for its field, written in
// exponent form, or a negative standard deviation) is a damaged archive:
// one line naming the file, the line, the columns, the field and the value
// (1E+300 used to be read and printed as asterisks in the report). The
// damage in the first set's second line, in an early line, in the last
// but one and in the last line of the archive.
TEST(ResultsArchive, ValuesOutsideTheirFieldsAreADamagedArchive) {
  struct Case {
    int line;  // 0-based line of the two sets together
    const char* replace;
    const char* message;
  };
  const Case cases[] = {
      {1, " 49777.50 1.00E+30", "line 2: columns 10-18, last end = 1e+30 lies outside its plausible range (it does "
                                "not fit F9.2)"},
      {5, " 49780.00 1.00E+30  0.27800  0.002100 0.000300 0.000400 0.0000100",
       "line 6: columns 10-18, Xpol = 1e+30 lies outside its plausible range (it does not fit F9.5)"},
      {3, " 49777.50 49782.49  5  437  412 -0.125  0.250-0.045",
       "line 4: columns 46-51, sigmaRo = -0.045 lies outside its plausible range (a standard deviation is not "
       "negative)"},
      // Without a decimal point the field's three decimals are implied.
      {22, " 7090   8  100 -0.110  0.130 1E300",
       "line 23: columns 29-34, sigma of the residuals = 1e+297 lies outside its plausible range (it does not fit "
       "F6.3)"},
      {23, " 7090    -1.00D+30  5043329.310 -3078524.990 0.008 0.008 0.009",
       "line 24: columns 6-18, X = -1e+30 lies outside its plausible range (it does not fit F13.3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDirectory dir;
    std::vector<std::string> lines = archive_set_49785();
    for (const std::string& line : archive_set_49815()) lines.push_back(line);
    ASSERT_EQ(lines.size(), 24u);
    lines[static_cast<std::size_t>(c.line)] = c.replace;
    write_text("ZEKLQAW.ERS", joined_crlf(lines));
    try {
      check_results_archive();
      FAIL() << "accepted";
    } catch (const FileError& e) {
      EXPECT_EQ(e.file(), "ZEKLQAW.ERS");
      EXPECT_EQ(e.detail(), c.message) << e.what();
    }
  }
}

TEST(ResultsArchive, CheckCountsTheSetsOfASoundArchive) {
  TempDirectory dir;
  EXPECT_EQ(check_results_archive(), 0) << "no archive";
  const std::string text = joined_crlf(archive_set_49785()) + "\r\n" + joined_crlf(archive_set_49815());
  write_text("zeklqaw.ers", text);
  EXPECT_EQ(check_results_archive(), 2) << "a blank line between sets is passed over; the name matches in any case";
  EXPECT_EQ(read_text("zeklqaw.ers"), text);
  write_text("zeklqaw.ers", "");
  EXPECT_EQ(check_results_archive(), 0) << "an empty archive";
}

TEST(ResultsArchive, EveryWrittenSetReadsBack) {
  // A listed station without post-adjustment statistics keeps +-1e6 in the
  // run; values too wide for their fields and values that are not numbers
  // would make the set unreadable for every later run.
  TempDirectory dir;
  ErsRecordSet s = set_49785();
  s.station_statistics[0].min_m = 0.0;  // as ers_record_set_of_run writes "no statistics"
  s.station_statistics[0].max_m = 0.0;
  s.station_statistics[1].sigma_m = 123.4;                                      // F6.3
  s.coefficients.min_m = -1234.5;                                              // F7.3
  s.coefficients.max_m = std::numeric_limits<double>::quiet_NaN();             // not a number
  s.station_coordinates[1].sigma_x_m = std::numeric_limits<double>::infinity();  // F6.3
  s.intervals[0].header_points = 123456;                                       // I5
  int saturated = 0;
  const std::vector<std::string> lines = ers_record_set_lines(s, &saturated);
  EXPECT_EQ(saturated, 5);
  EXPECT_EQ(lines[3], " 49777.50 49782.49  599999  412 -0.125  0.250 0.045");
  EXPECT_EQ(lines[7], "     1.234     1.130   900   3-99.999  0.000 0.048");
  EXPECT_EQ(lines[9], " 7090  12  150  0.000  0.000 0.040");
  EXPECT_EQ(lines[10], " 7105  10  120 -0.090  0.11099.999");
  EXPECT_EQ(lines[12], " 7105  1130719.662 -4831350.574  3994106.53699.999 0.005 0.006");

  CapturedConsole screen;
  merge_into_results_archive(s, screen.console());
  EXPECT_NE(screen.text().find("ZEKLQAW.ERS : 5 value(s) too wide for their fields"), std::string::npos);
  ErsArchiveReader file;
  ASSERT_TRUE(file.open("ZEKLQAW.ERS"));
  ErsRecordSet back;
  ASSERT_TRUE(read_ers_record_set(file, back));
  EXPECT_EQ(back.lines, lines);
  EXPECT_DOUBLE_EQ(back.station_statistics[1].sigma_m, 99.999);
  EXPECT_DOUBLE_EQ(back.coefficients.min_m, -99.999);
}

TEST(ResultsArchive, RunSetListsAdjustedAndFixedStationsOfTheFile) {
  GlobalSolutionTables t;
  t.run.mean_epoch = 49785;
  const std::int16_t digits[8] = {0, 9, 0, 3, 1, 9, 9, 5};
  for (int k = 0; k < 8; ++k) t.run.date_digits[k] = digits[k];
  t.run.first_start = 49777.5;
  t.run.last_end = 49792.49;
  t.run.intervals_read = 2;
  t.run.stations_in_adjust = 3;
  for (int k = 1; k <= 2; ++k) {
    GlobalIntervalEntry& e = t.intervals.interval(k);
    e.epoch = 49775.0 + 10 * k;
    e.start_mjd = e.epoch - 2.5;
    e.end_mjd = e.epoch + 2.49;
    e.stations = static_cast<std::int16_t>(4 + k);
    e.header_points = 400;
    e.points_read = 390;
    e.min_oc_m = -0.1;
    e.max_oc_m = 0.1;
    e.sigma_m = 0.04;
    e.xpol_arcsec = 0.1 * k;
  }
  t.adjustment.printed_ct = -1.5;
  t.adjustment.printed_cr = 1.13;
  t.adjustment.residual_count = 780;
  t.adjustment.run_post = ResidualStatistics{-0.2, 0.3, 0.0, 0.05};
  // Records: 7090 adjusted (copy 2), 7105 status 1 but not selected (copy 1),
  // 7110 file status 3 but without points in the adjustment, 7210 copy 2
  // but not in consideration, 7090 again (a second record of the station).
  const std::int16_t numbers[5] = {7090, 7105, 7110, 7210, 7090};
  const std::int16_t copies[5] = {2, 1, 3, 2, 2};
  t.station_file.count = 5;
  for (int i = 1; i <= 5; ++i) {
    GlobalStationRecord& r = t.station_file.station(i);
    r.number = numbers[i - 1];
    r.working_status = copies[i - 1];
    r.adjusted_x_m = 1000.0 * i;
    r.adjusted_y_m = 2000.0 * i;
    r.adjusted_z_m = 3000.0 * i;
  }
  t.considered.count = 3;
  const std::int16_t considered[3] = {7110, 7090, 7105};
  for (int j = 1; j <= 3; ++j) {
    ConsideredStation& c = t.considered.considered(j);
    c.number = considered[j - 1];
    c.normal_points = 100 * j;
    c.passes = 5 * j;
    c.sigma_m[0] = 0.001 * j;
  }
  t.considered.considered(2).post = ResidualStatistics{-0.05, 0.06, 0.0, 0.02};

  const ErsRecordSet s = ers_record_set_of_run(t);
  const std::vector<std::string> lines = ers_record_set_lines(s);
  const std::vector<std::string> expected = {
      " 49785 09 03 1995",
      " 49777.50 49792.49",
      "  2",
      " 49782.50 49787.49  5  400  390 -0.100  0.100 0.040",
      " 49792.50 49797.49  6  400  390 -0.100  0.100 0.040",
      " 49785.00  0.10000  0.00000  0.000000 0.000000 0.000000 0.0000000",
      " 49795.00  0.20000  0.00000  0.000000 0.000000 0.000000 0.0000000",
      "    -1.500     1.130   780   3 -0.200  0.300 0.050",
      "  3",
      " 7090  10  200 -0.050  0.060 0.020",
      " 7110   5  100  0.000  0.000 0.000",
      " 7090  10  200 -0.050  0.060 0.020",
      " 7090     1000.000     2000.000     3000.000 0.002 0.000 0.000",
      " 7110     3000.000     6000.000     9000.000 0.001 0.000 0.000",
      " 7090     5000.000    10000.000    15000.000 0.002 0.000 0.000",
  };
  EXPECT_EQ(lines, expected);

  // A failed rank test leaves the run statistics at +-1e6: zeros are archived.
  t.adjustment = GlobalAdjustmentResults{};
  EXPECT_EQ(ers_record_set_lines(ers_record_set_of_run(t))[7], "     0.000     0.000     0   3  0.000  0.000 0.000");
  // More intervals than the table holds: the 30 stored ones are archived.
  t.run.intervals_read = 31;
  EXPECT_EQ(ers_record_set_of_run(t).intervals.size(), 30u);
}

}  // namespace
}  // namespace slr

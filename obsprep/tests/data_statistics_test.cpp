// Data statistics, the dated print file and the summary diagnostic.
#include "obsprep/data_statistics.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using slr::testing::read_text;
using slr::testing::TempDirectory;

constexpr double kMarch1995 = 49777.0;  // 1995-03-01, MJD

// Fills positions 5..9 of the block in the order of the parameters and leaves the others at their
// defaults.
IndicatorBlock indicators(int event, int scale, int refraction, int centre_of_mass, int wavelength) {
  IndicatorBlock b;
  b(5) = event;
  b(6) = scale;
  b(7) = refraction;
  b(8) = centre_of_mass;
  b(9) = wavelength;
  return b;
}

// Splits only at CR LF. Text after the last CR LF, or a file using bare LF, fails the EXPECT
// below.
std::vector<std::string> file_lines(const std::string& name) {
  const std::string text = read_text(name);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, p - start));
    start = p + 2;
  }
  EXPECT_EQ(start, text.size()) << "every line of " << name << " ends in CR LF";
  return lines;
}

// Statistics tables are large; the tests keep them on the heap.
struct StatisticsRun {
  std::unique_ptr<DataStatistics> stats = std::make_unique<DataStatistics>();
  DatedPrintFile print;
  // Serial of the observation, starting at 1. The call with serial 1 names the dated print file
  // and zeroes the tables.
  std::int32_t count = 0;
  void add(double epoch, std::int16_t station, const IndicatorBlock& b) {
    accumulate_statistics(++count, epoch, station, b, *stats, print);
  }
};

TEST(DatedPrintFile, NamedFromTheDateOfTheFirstObservation) {
  // The name is day, month and two-digit year of the first epoch: MJD 51543.99 is 1999-12-31,
  // which gives 311299.prt.
  EXPECT_EQ(dated_prt_file_name(kMarch1995 + 0.5), "010395.prt");
  EXPECT_EQ(dated_prt_file_name(54865.9), "030209.prt");    // 2009-02-03: year modulo 100
  EXPECT_EQ(dated_prt_file_name(51544.0), "010100.prt");    // 2000-01-01
  EXPECT_EQ(dated_prt_file_name(51543.99), "311299.prt");   // 1999-12-31

  TempDirectory dir;
  ::testing::internal::CaptureStdout();
  StatisticsRun run;
  run.add(kMarch1995 + 0.5, 7840, indicators(0, 3, 0, 1, 5320));
  screen().finish();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "name of PrinT file is  010395.prt  \n");
  EXPECT_EQ(run.print.name, "010395.prt");
  run.print.file.close();
  const auto lines = file_lines("010395.prt");
  // The file holds a blank line, the month line and another blank line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "  there are observations for       March   of 1995  year");
  EXPECT_EQ(lines[2], "");
}

TEST(AccumulateStatistics, PassesAndObservationsPerDay) {
  TempDirectory dir;
  ::testing::internal::CaptureStdout();
  StatisticsRun run;
  const IndicatorBlock b = indicators(2, 3, 0, 0, 5320);
  // Station 7840 on 30 March 1995: t, t + 0.03 d and t + 0.09 d are 3
  // observations in 2 passes; then 31 March, 1 and 2 April (columns 31, 1, 2).
  const double t = 49806.2;
  // The gaps of 0.03 d and then 0.06 d give 3 observations in 2 passes on 30 March. t + 2.0 and t
  // + 2.01 make one pass of 2 on 1 April.
  run.add(t, 7840, b);
  run.add(t + 0.03, 7840, b);
  run.add(t + 0.09, 7840, b);
  run.add(t + 1.0, 7840, b);
  run.add(t + 2.0, 7840, b);
  run.add(t + 2.01, 7840, b);
  run.add(t + 3.0, 7840, b);
  // A second station interleaved keeps its own last epoch.
  run.add(t + 0.04, 1873, b);
  run.add(t + 0.05, 1873, b);
  screen().finish();
  ::testing::internal::GetCapturedStdout();
  const DataStatistics& s = *run.stats;
  ASSERT_EQ(s.number_of_stations, 2);
  // Columns are indexed by day of the month, so 1 April sits in column 1 of the same table as
  // March.
  EXPECT_EQ(s.station(1), 7840);
  EXPECT_EQ(s.station(2), 1873);
  EXPECT_EQ(s.observations_per_day(1, 30), 3);
  EXPECT_EQ(s.passes_per_day(1, 30), 2);
  EXPECT_EQ(s.observations_per_day(1, 31), 1);
  EXPECT_EQ(s.observations_per_day(1, 1), 2);
  EXPECT_EQ(s.passes_per_day(1, 1), 1);
  EXPECT_EQ(s.observations_per_day(1, 2), 1);
  EXPECT_EQ(s.observations_per_day(2, 30), 2);
  EXPECT_EQ(s.passes_per_day(2, 30), 1);
  // Counter column 30 totals all observations of the station: 7 and 2.
  EXPECT_EQ(s.counters(1, 30), 7);
  EXPECT_EQ(s.counters(2, 30), 2);
  run.print.file.close();
  EXPECT_EQ(run.print.name, "300395.prt");
}

TEST(AccumulateStatistics, IndicatorColumns) {
  const struct {
    IndicatorBlock block;
    // Column 30 counts every observation. A wavelength of 0 reaches two columns, which is why that
    // case lists six; indicators of -1 reach none besides 30.
    std::vector<int> columns;  // counter columns that receive the observation, besides 30
  } cases[] = {
      {indicators(0, 0, 0, 0, 5320), {2, 5, 8, 13, 24}},
      {indicators(1, 9, 1, 1, 6943), {3, 6, 9, 22, 25}},
      {indicators(2, 10, 2, 2, 0), {4, 7, 10, 23, 26, 27}},
      {indicators(3, 4, 7, 1, 10640), {4, 6, 11, 17, 26}},
      {indicators(4, 3, 0, 0, 4235), {2, 5, 12, 16, 26}},
      {indicators(-1, -1, -1, -1, -1), {}},
  };
  for (const auto& c : cases) {
    TempDirectory dir;
    ::testing::internal::CaptureStdout();
    StatisticsRun run;
    run.add(kMarch1995, 7840, c.block);
    screen().finish();
    ::testing::internal::GetCapturedStdout();
    std::vector<int> got;
    for (int col = 2; col <= 29; ++col) {
      if (run.stats->counters(1, col) != 0) got.push_back(col);
    }
    EXPECT_EQ(got, c.columns);
    EXPECT_EQ(run.stats->counters(1, 30), 1);
    run.print.file.close();
  }
}

TEST(AccumulateStatistics, A120thStationIsLeftOutWithAMessage) {
  TempDirectory dir;
  ::testing::internal::CaptureStdout();
  StatisticsRun run;
  const IndicatorBlock b = indicators(0, 3, 0, 0, 5320);
  // 119 stations fill the table (stations 10, 20, ..., 1190).
  for (int st = 1; st <= 119; ++st) run.add(kMarch1995 + st * 1e-3, static_cast<std::int16_t>(st * 10), b);
  run.add(kMarch1995 + 0.5, 9999, b);
  // Station 50 is the fifth row, so it gets a second observation, while 9999 is not counted
  // anywhere. That gives 119 + 1 = 120 in total.
  run.add(kMarch1995 + 0.6, 50, b);
  screen().finish();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("strange case 9999 119\n"), std::string::npos) << out;
  EXPECT_EQ(run.stats->number_of_stations, 119);
  EXPECT_EQ(run.stats->counters(5, 30), 2);
  std::int32_t total = 0;
  for (int row = 1; row <= 119; ++row) total += run.stats->counters(row, 30);
  EXPECT_EQ(total, 120);
  run.print.file.close();
}

TEST(AccumulateStatistics, FirstObservationZeroesTheTables) {
  TempDirectory dir;
  ::testing::internal::CaptureStdout();
  StatisticsRun run;
  // Leftover values that the first observation must clear, station count included.
  run.stats->number_of_stations = 3;
  run.stats->counters(2, 1) = 1234;
  run.stats->counters(2, 30) = 99;
  run.add(kMarch1995, 7840, indicators(0, 3, 0, 0, 5320));
  screen().finish();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(run.stats->number_of_stations, 1);
  EXPECT_EQ(run.stats->counters(2, 1), 0);
  EXPECT_EQ(run.stats->counters(2, 30), 0);
  run.print.file.close();
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PrintSummaryDiagnostics, LayoutOfTheDiagnostic) {
  TempDirectory dir;
  ::testing::internal::CaptureStdout();
  StatisticsRun run;
  const IndicatorBlock b = indicators(2, 3, 0, 1, 5320);
  run.add(kMarch1995 + 0.2, 7840, b);
  run.add(kMarch1995 + 0.23, 7840, b);
  run.add(kMarch1995 + 0.4, 7840, b);
  // Day 16 is printed in both halves, so 1873 shows at the end of the first and the start of the
  // second.
  run.add(kMarch1995 + 15.5, 1873, indicators(9, 12, 5, 0, 0));  // day 16: in both halves
  screen().finish();
  ::testing::internal::GetCapturedStdout();
  print_summary_diagnostics(*run.stats, run.print.file);
  run.print.file.close();
  auto lines = file_lines("010395.prt");
  ASSERT_GE(lines.size(), 3u);
  // The first three lines are the month header written with the first observation.
  lines.erase(lines.begin(), lines.begin() + 3);  // the month line and its blank lines

  const std::string head1 = "          " "   1   2   3   4   5   6   7   8   9  10  11  12  13  14  15  16";
  const std::string head2 = "          " "  16  17  18  19  20  21  22  23  24  25  26  27  28  29  30  31";
  const std::vector<std::string> expected = {
      "",
      " day by day - number of passage for station",
      "",
      head1,
      "",
      "  7840 :     2" + repeat("   0", 15),
      "  1873 :  " + repeat("   0", 15) + "   1",
      "",
      head2,
      "",
      "  7840 :  " + repeat("   0", 16),
      "  1873 :     1" + repeat("   0", 15),
      "",
      " day by day - number of observation for station",
      "",
      head1,
      "",
      "  7840 :     3" + repeat("   0", 15),
      "  1873 :  " + repeat("   0", 15) + "   1",
      "",
      head2,
      "",
      "  7840 :  " + repeat("   0", 16),
      "  1873 :     1" + repeat("   0", 15),
      "",
      "    Summary Diagnostic of Data :  stations - observations",
      "",
      " tropospheric refraction  :",
      " Yes - data has been corrected using Marini-Murray formula",
      "  No - data has not been corrected",
      "             Yes     No unknown",
      "  7840 :       3      0      0",
      "  1873 :       0      0      1",
      " correction on the center of mass",
      "  Yes - applied, No - not applied",
      "             Yes     No unknown",
      "  7840 :       0      3      0",
      "  1873 :       1      0      0",
      " epoch event : g-Ground,s-Satellite,r-receive,t-transmit",
      "            g.r.   s.t.   g.t.   s.r. unknown",
      "  7840 :       0      0      3      0      0",
      "  1873 :       0      0      0      0      1",
      " epoch time scale",
      "             UT0    UT1  UT2 UTC-USNO    A.1    TAI   A-S UTC-BIH unknwn UTC-SU",
      "  7840 :       0      0      0      3      0      0      0      0      0      0",
      "  1873 :       0      0      0      0      0      0      0      0      0      0",
      " wave length in  Angstrem",
      "            5320   6943  other no value",
      "  7840 :       3      0      0      0",
      "  1873 :       0      0      1      1",
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
}

TEST(PrintSummaryDiagnostics, NothingWithoutStationsAndStarsForWideCounts) {
  TempDirectory dir;
  auto s = std::make_unique<DataStatistics>();
  ListingFile empty;
  empty.open("empty.prt");
  print_summary_diagnostics(*s, empty);
  empty.close();
  EXPECT_EQ(read_text("empty.prt"), "");

  s->number_of_stations = 1;
  s->counters(1, 1) = 7840;
  s->passes_per_day(1, 5) = 10000;
  // Column 24 is printed first in the wavelength table. 12345678 cannot fit its 7-character field
  // and 10000 cannot fit a 4-character day field, so both print as stars of the field's width.
  s->counters(1, 24) = 12345678;
  ListingFile wide;
  wide.open("wide.prt");
  print_summary_diagnostics(*s, wide);
  wide.close();
  const auto lines = file_lines("wide.prt");
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines[5], "  7840 :     0   0   0   0****" + repeat("   0", 11));
  EXPECT_EQ(lines.back(), "  7840 : *******      0      0      0");
}

}  // namespace
}  // namespace slr

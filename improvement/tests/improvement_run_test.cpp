// The orbit improvement run: the scan of the prediction file and the choice
// of the run variant, the adjusted parameters of a pass start and the grid
// of fitting intervals.
#include "improvement/improvement_run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "testing/captured_console.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/errors.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::CapturedConsole;
using testing::TempDirectory;
using testing::count_of;
using testing::read_text;

// ---------------------------------------------------------------------------
// A prediction file built record by record.

class PredictionFileBuilder {
 public:
  // The constructor creates the prediction file and the destructor closes it, so each test builds
  // its records in an inner block and the builder is gone before scan() opens the same file again.
  PredictionFileBuilder() { create_prediction_file(file_); }
  ~PredictionFileBuilder() { file_.close(); }
  // Splits the epoch into a whole day and its fraction: for example, 49777.1 gives mjd_day 49777
  // and day_fraction of about 0.1. Record numbers start at 1 because count_ is incremented before
  // the write. The three angle corrections alternate in sign, so a zero argument makes all three
  // zero.
  void point(std::int16_t station, double epoch, double angle_correction = 1e-6) {
    PredictionRecord r;
    r.mjd_day = std::floor(epoch);
    r.day_fraction = epoch - r.mjd_day;
    r.range_m = 6.0e6;
    r.angle_correction = {angle_correction, -angle_correction, angle_correction};
    r.station = station;
    write_prediction_record(file_, ++count_, r);
  }
  // Marks the point as rejected by storing -10000 - station, so 7090 is written as -17090. Its
  // angle correction of 1.0 is nonzero, which the minus-variant cases rely on.
  void rejected(std::int16_t station, double epoch) { point(static_cast<std::int16_t>(-10000 - station), epoch, 1.0); }
  // Takes a record number as a normal point does. ingress_record equals the number that the
  // following ++count_ assigns, so the record points at itself.
  void shadow(double time) {
    ShadowRecord s;
    s.time = time;
    s.other_time = time + 0.02;
    s.umbral_duration_days = 0.02;
    s.angle_change = {1.0, 1.0, 1.0};
    s.ingress_record = static_cast<std::int16_t>(count_ + 1);
    write_shadow_record(file_, ++count_, s);
  }
  std::int32_t count() const { return count_; }

 private:
  DirectRecordFile file_;
  std::int32_t count_ = 0;
};

// Fills entries from index 0 in the order given and counts them. A caller may append more entries
// to the returned table, as the run-variant test does.
ImprovementStationTable station_table(std::initializer_list<std::pair<int, int>> number_and_status) {
  ImprovementStationTable t;
  for (const auto& [number, status] : number_and_status) {
    t.numbers[static_cast<std::size_t>(t.count)] = static_cast<std::int16_t>(number);
    t.status_flags[static_cast<std::size_t>(t.count)] = static_cast<std::int16_t>(status);
    ++t.count;
  }
  return t;
}

// run_variant starts at 99, which none of the cases expects, so a scan that left it untouched
// fails the checks.
struct ScanResult {
  std::int16_t minus_flag = 0;
  std::int16_t run_variant = 99;
  ObservedStationList observed;
  ObservationScan scan;
  std::string screen;
  std::string listing;
};

// minus_in seeds minus_flag, which scan_observations reads and may overwrite. The listing is
// closed inside the inner scope before read_text reads the file back.
ScanResult scan(const ImprovementStationTable& stations, double n_rev_per_day = 6.0, std::int16_t minus_in = 0) {
  ScanResult out;
  out.minus_flag = minus_in;
  DirectRecordFile file;
  EXPECT_TRUE(file.open_existing(kPredictionFileName, kPredictionRecordLength));
  CapturedConsole console;
  {
    ListingFile listing;
    listing.open("scan.prt");
    scan_observations(out.minus_flag, out.observed, stations, n_rev_per_day, file, out.scan, out.run_variant,
                      console.console(), listing);
    listing.close();
  }
  out.screen = console.text();
  out.listing = read_text("scan.prt");
  return out;
}

// ---------------------------------------------------------------------------
// Run variant

TEST(ScanObservations, RunVariantIsTheSmallestStatusFlagOfTheObservedStations) {
  // Cases 0, 1 and 2 get their own listing lines, and 3 and 6 share the "second variant" line. The
  // {7, 9} case expects 6, not 7, so flags above 6 do not pass through as the raw minimum.
  struct Case {
    std::vector<int> flags;
    int variant;
    const char* line;
  };
  const Case cases[] = {
      {{0, 1, 3}, 0, "it is zerous variant : some station coordinate will be adjusted"},
      {{3, 4}, 3, "it is second variant :   no station coordinate will be adjusted"},
      {{7, 9}, 6, "it is second variant :   no station coordinate will be adjusted"},
      {{2, 1, 2}, 1, "it is first  variant :  all station coordinate will be adjusted"},
      {{2, 2}, 2, "it is second variant :   no station coordinate will be adjusted"},
  };
  // If the unobserved station 7999 (status 0) were counted, every case would give variant 0.
  for (const Case& c : cases) {
    TempDirectory dir;
    // Stations 7001, 7002 ... observed in that order; an unobserved station
    // with status 0 in the table must not count.
    ImprovementStationTable table = station_table({{7999, 0}});
    {
      PredictionFileBuilder b;
      for (std::size_t k = 0; k < c.flags.size(); ++k) {
        const int number = 7001 + static_cast<int>(k);
        table.numbers[static_cast<std::size_t>(table.count)] = static_cast<std::int16_t>(number);
        table.status_flags[static_cast<std::size_t>(table.count)] = static_cast<std::int16_t>(c.flags[k]);
        ++table.count;
        b.point(static_cast<std::int16_t>(number), 49777.1 + 0.01 * static_cast<double>(k));
      }
    }
    const ScanResult r = scan(table);
    EXPECT_EQ(r.run_variant, c.variant);
    EXPECT_EQ(r.minus_flag, 0);
    EXPECT_NE(r.screen.find(c.line), std::string::npos) << r.screen;
    // Listing lines begin with a space and end in CRLF; screen lines are matched without either.
    EXPECT_NE(r.listing.find(std::string(" ") + c.line + "\r\n"), std::string::npos) << r.listing;
    // Status() is indexed from 1, in the order the stations first appear in the file.
    for (std::size_t k = 0; k < c.flags.size(); ++k) EXPECT_EQ(r.observed.Status(static_cast<int>(k) + 1), c.flags[k]);
  }
}

// At 6 rev/day, six tenths of a revolution is 0.1 day. 50000.2999 minus 50000.200 is 0.0999, so
// the pass continues. 50000.4000 minus 50000.2999 is 0.1001, so a new pass opens. The rejected
// point at 50000.31 is not the reference: measured from it, the gap would be only 0.09.
TEST(ScanObservations, StationLinesCountPointsAndPassesWithTheGapOfSixTenthsOfARevolution) {
  TempDirectory dir;
  // n = 6 rev/day: a gap of 0.1 day opens a pass only when exceeded.
  {
    PredictionFileBuilder b;
    b.point(7090, 50000.200);
    b.shadow(50000.250);        // shadow records are no normal points
    b.point(7090, 50000.2999);  // 0.0999 after: same pass
    b.rejected(7090, 50000.31);  // rejected earlier: not counted
    b.point(7110, 50000.35);
    b.point(7090, 50000.4000);  // 0.1001 after: a new pass
    b.point(7090, 50001.9);     // a third pass
    b.point(7110, 50003.05);
  }
  const ScanResult r = scan(station_table({{7110, 1}, {7090, 0}}));
  ASSERT_EQ(r.observed.count, 2);
  // 7090 comes first because its point opens the file, even though the table lists 7110 first.
  EXPECT_EQ(r.observed.Station(1), 7090);
  EXPECT_EQ(r.observed.Observations(1), 4);
  EXPECT_EQ(r.observed.Passes(1), 3);
  EXPECT_EQ(r.observed.Station(2), 7110);
  EXPECT_EQ(r.observed.Observations(2), 2);
  EXPECT_EQ(r.observed.Passes(2), 2);
  // 4 points for 7090 plus 2 for 7110 make 6. first_day and last_day are whole days: 50003.05
  // gives 50003. The 8 records are 6 points, 1 shadow and 1 rejected record.
  EXPECT_EQ(r.scan.valid_points, 6);
  EXPECT_EQ(r.scan.first_day, 50000.0);
  EXPECT_EQ(r.scan.last_day, 50003.0);
  EXPECT_EQ(r.scan.end_record, 9);  // 8 records, the 9th hits the end
  // The variant is 0 because 7090, which has status 0, is observed.
  EXPECT_EQ(r.run_variant, 0);

  // The point an earlier run rejected is counted and said first.
  const std::string expected_lines =
      "      1 normal points of ZEKL.DAT are marked rejected by an earlier run: they are not used\r\n"
      " \r\n"
      " there are observations from    2  stations\r\n"
      " station   7090  :    4 obs.  on    3 pass.- adjust coordinates\r\n"
      " station   7110  :    2 obs.  on    2 pass.-  fixed coordinates\r\n"
      " it is zerous variant : some station coordinate will be adjusted\r\n";
  // Status 0 prints "adjust coordinates" and status 1 prints "fixed coordinates". A line holding a
  // single space separates the rejected-point count from the station lines.
  EXPECT_EQ(r.listing, expected_lines);
}

// ---------------------------------------------------------------------------
// Minus variant

TEST(ScanObservations, FirstTenNormalPointsWithoutAngleCorrectionsGiveTheMinusVariant) {
  struct Case {
    int zero_points;          // leading normal points without corrections
    bool shadow_and_rejected;  // a shadow and a rejected record with corrections among them
    bool minus;
  };
  // 10 and 12 leading points without corrections give the minus variant, but 9 do not. The shadow
  // and rejected records inserted at k = 3 carry corrections, yet the minus variant still holds,
  // so only normal points count toward the ten.
  const Case cases[] = {{10, false, true}, {10, true, true}, {9, false, false}, {12, false, true}};
  for (const Case& c : cases) {
    TempDirectory dir;
    {
      PredictionFileBuilder b;
      // The 14 points lie 0.001 day apart and form one pass. The points from index zero_points on
      // carry 1e-7 corrections.
      for (int k = 0; k < 14; ++k) {
        if (c.shadow_and_rejected && k == 3) {
          b.shadow(49777.1 + 0.001 * k);
          b.rejected(7090, 49777.1 + 0.001 * k);
        }
        b.point(7090, 49777.1 + 0.001 * k, k < c.zero_points ? 0.0 : 1e-7);
      }
    }
    // Every station has status 0: the minus variant wins all the same.
    const ScanResult r = scan(station_table({{7090, 0}}));
    // The minus case sets both the flag and the run variant to -1.
    EXPECT_EQ(r.minus_flag, c.minus ? -1 : 0) << c.zero_points;
    EXPECT_EQ(r.run_variant, c.minus ? -1 : 0) << c.zero_points;
    if (c.minus) {
      EXPECT_NE(r.listing.find(" it is minus variant : only initial elements will be adjusted\r\n"),
                std::string::npos);
    }
  }
}

TEST(ScanObservations, MinusFlagOfTheSeriesAndNegativeStatusFlags) {
  // A series of at most 200 terms sets the minus flag before the scan.
  EXPECT_EQ(series_minus_flag(0), -1);
  EXPECT_EQ(series_minus_flag(200), -1);
  EXPECT_EQ(series_minus_flag(201), 0);
  EXPECT_EQ(series_minus_flag(3931), 0);

  TempDirectory dir;
  {
    PredictionFileBuilder b;
    b.point(7090, 49777.1);
    b.point(7110, 49777.2);
  }
  // Statuses 0 and 1 alone would give variant 0. The incoming -1 forces the minus variant.
  const ScanResult from_series = scan(station_table({{7090, 0}, {7110, 1}}), 6.0, -1);
  EXPECT_EQ(from_series.run_variant, -1);
  EXPECT_EQ(from_series.minus_flag, -1);

  // A negative status flag lowers the variant below 0 and its station line
  // is not written.
  const ScanResult negative = scan(station_table({{7090, -3}, {7110, 1}}));
  EXPECT_EQ(negative.run_variant, -3);
  EXPECT_EQ(count_of(negative.listing, " station   7090"), 0);
  EXPECT_EQ(count_of(negative.listing, " station   7110"), 1);
  EXPECT_NE(negative.listing.find("it is minus variant"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Stops and capacity

TEST(ScanObservations, StationMissingFromTheStationFileStopsTheRun) {
  // Station 7843 has a point in the file but no entry in the table.
  TempDirectory dir;
  {
    PredictionFileBuilder b;
    b.point(7090, 49777.1);
    b.point(7843, 49777.2);
  }
  DirectRecordFile file;
  ASSERT_TRUE(file.open_existing(kPredictionFileName, kPredictionRecordLength));
  CapturedConsole console;
  ListingFile listing;
  listing.open("scan.prt");
  // Both are passed by reference and set by the scan.
  std::int16_t minus = 0, variant = 0;
  ObservedStationList observed;
  ObservationScan s;
  try {
    scan_observations(minus, observed, station_table({{7090, 1}}), 6.0, file, s, variant, console.console(),
                      listing);
    FAIL() << "no stop";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.message(), "strange case with stations");
    EXPECT_EQ(stop.exit_code(), kExitStopped);
  }
  listing.close();
  const std::string line = " in file  STNQAW.KTB  there is no information about Station number  7843\r\n";
  EXPECT_NE(read_text("scan.prt").find(line), std::string::npos) << read_text("scan.prt");
  // The console text is checked without the listing's leading space and trailing CRLF.
  EXPECT_NE(console.text().find(line.substr(1, line.size() - 3)), std::string::npos) << console.text();
}

// Only a shadow record and a rejected record are written, so no normal point exists.
TEST(ScanObservations, FileWithoutNormalPointsStopsTheRun) {
  TempDirectory dir;
  {
    PredictionFileBuilder b;
    b.shadow(49777.1);
    b.rejected(7090, 49777.2);
  }
  EXPECT_THROW(scan(station_table({{7090, 1}})), ProgramStop);
}

TEST(ScanObservations, StationsBeyondTheCapacityTakeOverTheLastEntry) {
  TempDirectory dir;
  {
    PredictionFileBuilder b;
    for (int k = 0; k < 121; ++k) b.point(static_cast<std::int16_t>(1000 + k), 49777.0 + 0.01 * k);
  }
  // Stations 1000-1117 fill entries 1-118; 1118, 1119 and 1120 take entry
  // 119 over in turn, so only 1120 is looked up there.
  ImprovementStationTable table;
  // Entries 0 to 117 hold stations 1000 to 1117. Every remaining entry holds 1120, and all
  // statuses are 1.
  for (int k = 0; k < kStationCapacity; ++k) {
    table.numbers[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(k < 118 ? 1000 + k : 1120);
    table.status_flags[static_cast<std::size_t>(k)] = 1;
  }
  table.count = kStationCapacity;
  const ScanResult r = scan(table);
  EXPECT_EQ(r.observed.count, 119);
  EXPECT_EQ(r.observed.Station(118), 1117);
  EXPECT_EQ(r.observed.Station(119), 1120);
  // The count is 1, not 3: each takeover restarts the counts of entry 119 rather than adding to
  // them.
  EXPECT_EQ(r.observed.Observations(119), 1);
  // All observed stations have status 1, so the variant is 1.
  EXPECT_EQ(r.run_variant, 1);
}

// ---------------------------------------------------------------------------
// Adjusted parameters

TEST(SelectAdjustedParameters, ElementsAndTheEarthRotationConstantsOnly) {
  const AdjustmentVector table = parameter_scale_table();
  AdjustmentVector adjusted;
  // Prefilling with 99 shows that unselected parameters are set to zero, not merely left alone.
  for (int j = 1; j <= kAdjustableParameters; ++j) adjusted(j) = 99.0;  // left from a solution
  select_adjusted_parameters(adjusted, table);
  for (int j = 1; j <= kAdjustableParameters; ++j) {
    // Parameters 1 to 6, 9, 13 and 17 copy the value from the scale table; every other parameter
    // becomes 0.
    const bool selected = j <= 6 || j == 9 || j == 13 || j == 17;
    EXPECT_EQ(adjusted(j), selected ? table(j) : 0.0) << j;
  }
  // The element increments of the varied orbits and the scales of the
  // Earth rotation partials.
  EXPECT_EQ(adjusted(1), 1e-11);
  EXPECT_EQ(adjusted(3), 0.002);
  EXPECT_EQ(adjusted(9), 1e-7);
  EXPECT_EQ(adjusted(13), 1e-7);
  EXPECT_EQ(adjusted(17), 1e-7);
  EXPECT_EQ(adjusted(7), 0.0);
  EXPECT_EQ(adjusted(8), 0.0);
  EXPECT_EQ(adjusted(20), 0.0);
}

// ---------------------------------------------------------------------------
// Interval grid

TEST(FittingIntervals, FiveDayIntervalsOnTheGridOfCentres) {
  // The documented example: D1 = 50000 (remainder 1) gives [50001.5, 50006.5].
  const FittingInterval a = first_fitting_interval(50000.0, 50020.0, 6.4, false);
  // At 6.4 rev/day the interval is 5 days. The centre 50004 lies on the grid, since (50004 -
  // 44009) / 5 = 1199, and the ends sit 2.5 days on either side of it.
  EXPECT_EQ(a.length, 5.0);
  EXPECT_EQ(a.centre, 50004.0);
  EXPECT_EQ(a.start, 50001.5);
  EXPECT_EQ(a.end, 50006.5);

  // Every first day: the centre is the first grid centre 44009 + 5j strictly
  // after it, so the interval begins 1.5 days before to 2.5 days after it.
  for (int d1 = 49770; d1 <= 49790; ++d1) {
    const FittingInterval f = first_fitting_interval(d1, d1 + 30.0, 6.4, false);
    const double j = (f.centre - 44009.0) / 5.0;
    EXPECT_EQ(j, std::floor(j)) << d1;
    EXPECT_GT(f.centre, d1);
    EXPECT_LE(f.centre, d1 + 5.0);
    EXPECT_GE(f.start, d1 - 1.5);
    EXPECT_LE(f.start, d1 + 2.5);
    EXPECT_EQ(f.end - f.start, 5.0);
  }
  // March 1995: the first data day 49777 lies in [49776.5, 49781.5].
  const FittingInterval march = first_fitting_interval(49777.0, 49806.0, 6.3875736851, false);
  // (49779 - 44009) / 5 = 1154. This is the first grid centre after 49777.
  EXPECT_EQ(march.centre, 49779.0);

  // The next intervals follow on the grid.
  FittingInterval next = march;
  // Advancing moves the centre by one grid step of 5 days, and start and end follow it 2.5 days on
  // either side.
  advance_fitting_interval(next);
  EXPECT_EQ(next.centre, 49784.0);
  EXPECT_EQ(next.start, 49781.5);
  EXPECT_EQ(next.end, 49786.5);
}

TEST(FittingIntervals, SlowSatellitesTakeFifteenDaysFromTheFirstDay) {
  // For these rates, all of 5.0 or less, the interval is 15 days from the first day, with its
  // centre 7.5 days in. Just above 5, the 5-day grid applies.
  for (double n : {5.0, 1.0027, 2.0}) {
    const FittingInterval f = first_fitting_interval(50000.0, 50100.0, n, false);
    EXPECT_EQ(f.length, 15.0) << n;
    EXPECT_EQ(f.start, 50000.0) << n;
    EXPECT_EQ(f.end, 50015.0) << n;
    EXPECT_EQ(f.centre, 50007.5) << n;
  }
  EXPECT_EQ(first_fitting_interval(50000.0, 50100.0, 5.0001, false).length, 5.0);
}

TEST(FittingIntervals, MinusVariantTakesOneIntervalOverAllData) {
  // The interval spans from one day before the first day to one day after the last: 49776 to 49807
  // gives 31 days, centred at 49791.5.
  const FittingInterval f = first_fitting_interval(49777.0, 49806.0, 6.4, true);
  EXPECT_EQ(f.start, 49776.0);
  EXPECT_EQ(f.end, 49807.0);
  EXPECT_EQ(f.length, 31.0);
  EXPECT_EQ(f.centre, 49791.5);
  // Also for a slow satellite; and it is the only interval.
  const FittingInterval slow = first_fitting_interval(49777.0, 49806.0, 2.0, true);
  EXPECT_EQ(slow.start, 49776.0);
  EXPECT_EQ(slow.end, 49807.0);
  FittingInterval next = f;
  advance_fitting_interval(next);
  // Even with 5000 and 10 as the record arguments, the advanced interval is refused, so only one
  // interval is fitted.
  EXPECT_FALSE(another_fitting_interval(next, 49806.0, 5000, 10));
}

TEST(FittingIntervals, LoopGoesOnWhileTheCentreIsInTheDataAndRecordsFollow) {
  FittingInterval next;
  next.centre = 49806.0;
  // The centre equals the last day. 1000 - 959 leaves 41 records, which continues the loop, while
  // 1000 - 960 leaves 40, which ends it.
  EXPECT_TRUE(another_fitting_interval(next, 49806.0, 1000, 959));   // 41 records follow
  EXPECT_FALSE(another_fitting_interval(next, 49806.0, 1000, 960));  // 40 records
  next.centre = 49806.5;
  // A centre past the last day ends the loop, even with many records left.
  EXPECT_FALSE(another_fitting_interval(next, 49806.0, 1000, 10));
}

}  // namespace
}  // namespace slr

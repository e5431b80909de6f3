// Station coordinate adjustment: the station residual records, the
// station-residual file ZEKLcoor.qaw and its staging file, and the
// estimation of the station-coordinate corrections.
#include "improvement/station_adjustment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "earth_models/station_file.hpp"
#include "testing/captured_console.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "testing/damaged_inputs.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::CapturedConsole;
using testing::TempDirectory;
using testing::read_bytes;
using testing::read_text;

// ---------------------------------------------------------------------------
// An independent reader of the station-residual file: the sequential record
// framing (0x4B, blocks of length byte / data / length byte, 0x82) and the
// 44-byte layout decoded byte by byte.
struct RawResidual {
  std::int16_t sequence, station;
  double epoch, residual, a[3];
};

std::vector<RawResidual> read_residual_file_raw(const std::string& name, bool* well_formed) {
  const std::vector<unsigned char> b = read_bytes(name);
  std::vector<RawResidual> out;
  *well_formed = false;
  if (b.empty() || b[0] != 0x4B) return out;
  std::size_t p = 1;
  std::vector<unsigned char> rec;
  for (;;) {
    if (p >= b.size()) return out;
    const unsigned lead = b[p];
    if (lead == 0x82 && rec.empty()) {
      *well_formed = p + 1 == b.size();
      return out;
    }
    const std::size_t n = lead == 0x81 ? 128 : lead;
    if (lead > 0x81 || p + 1 + n >= b.size() || b[p + 1 + n] != lead) return out;
    rec.insert(rec.end(), b.begin() + static_cast<long>(p + 1), b.begin() + static_cast<long>(p + 1 + n));
    p += n + 2;
    if (lead == 0x81) continue;
    if (rec.size() != 44) return out;
    RawResidual r;
    std::memcpy(&r.sequence, &rec[0], 2);
    std::memcpy(&r.station, &rec[2], 2);
    std::memcpy(&r.epoch, &rec[4], 8);
    std::memcpy(&r.residual, &rec[12], 8);
    std::memcpy(r.a, &rec[20], 24);
    out.push_back(r);
    rec.clear();
  }
}

// Writes a station-residual file with the given records, as an earlier run
// would have left it.
void write_residual_file(const std::string& name, const std::vector<StationResidualRecord>& records) {
  SequentialRecordFile f;
  f.create(name);
  for (const auto& r : records) write_station_residual_record(f, r);
  f.close();
}

StationResidualRecord record_of(std::int16_t seq, std::int16_t station, double epoch, double residual,
                                std::array<double, 3> a = {0.6, 0.0, 0.8}) {
  StationResidualRecord r;
  r.sequence = seq;
  r.station = station;
  r.epoch_mjd = epoch;
  r.range_residual_m = residual;
  r.partials = a;
  return r;
}

// ---------------------------------------------------------------------------
// Synthetic station residuals built from a known correction (0.12, -0.35,
// 0.08) m: record i (1-based) has the unit partial vector
// (cos a cos b, sin a cos b, sin b), a = 0.37 i, b = -0.6 + 0.05 i, and the
// residual partial . correction + 0.002 sin(1.7 i) m.
struct SyntheticRecord {
  double epoch;
  double residual;
  std::array<double, 3> a;
};

std::vector<SyntheticRecord> synthetic_residuals(int n) {
  const double d[3] = {0.12, -0.35, 0.08};
  std::vector<SyntheticRecord> out;
  for (int i = 1; i <= n; ++i) {
    const double a = 0.37 * i, b = -0.6 + 0.05 * i;
    SyntheticRecord r;
    r.a = {std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b)};
    r.residual = r.a[0] * d[0] + r.a[1] * d[1] + r.a[2] * d[2] + 0.002 * std::sin(1.7 * i);
    r.epoch = 50000.1 + 0.01 * i;
    out.push_back(r);
  }
  return out;
}

ImprovementStationTable station_table() {
  ImprovementStationTable t;
  t.count = 2;
  t.numbers[0] = 7840;
  t.x_m[0] = 4033463.800;
  t.y_m[0] = 23662.400;
  t.z_m[0] = 4924305.200;
  t.laser_type_flags[0] = 1;
  t.numbers[1] = 7105;
  t.x_m[1] = 1130719.700;
  t.y_m[1] = -4831350.600;
  t.z_m[1] = 3994106.400;
  t.laser_type_flags[1] = 0;
  return t;
}

ObservedStationList observed(std::initializer_list<std::array<std::int16_t, 2>> station_status) {
  ObservedStationList list;
  for (const auto& s : station_status) {
    ++list.count;
    list.Station(list.count) = s[0];
    list.Status(list.count) = s[1];
    list.Observations(list.count) = 50;
    list.Passes(list.count) = 3;
  }
  return list;
}

// One variant-0 run over the station-residual file: start-up copy, the
// run's records appended to the staging file, the adjustment at the end.
struct RunResult {
  StationAdjustmentSummary summary;
  std::string screen, listing, protocol;
  int copied = 0;
};

RunResult run_adjustment(const std::vector<std::pair<std::int16_t, SyntheticRecord>>& new_records,
                         const ObservedStationList& list) {
  RunResult out;
  CapturedConsole console;
  auto table = std::make_unique<StationResidualTable>();
  SequentialRecordFile staging;
  copy_residual_file(staging, *table, console.console());
  out.copied = table->count;
  std::int32_t run_count = 0;
  for (const auto& [station, r] : new_records) {
    append_station_residual(staging, run_count, station, r.epoch, r.residual, r.a);
  }
  staging.close();
  ListingFile listing, protocol;
  listing.open("ZEKLQAW.PRT");
  protocol.open("protocol.txt");
  adjust_station_coordinates(staging, list, station_table(), kStationCorrectionScale, run_count, *table,
                             kStationPseudoInverseTolerance, 5.0, console.console(), listing, protocol,
                             &out.summary);
  listing.close();
  protocol.close();
  out.screen = console.text();
  out.listing = read_text("ZEKLQAW.PRT");
  out.protocol = read_text("protocol.txt");
  return out;
}

std::vector<std::pair<std::int16_t, SyntheticRecord>> for_station(std::int16_t station,
                                                                  const std::vector<SyntheticRecord>& records) {
  std::vector<std::pair<std::int16_t, SyntheticRecord>> out;
  for (const auto& r : records) out.emplace_back(station, r);
  return out;
}

// ---------------------------------------------------------------------------

TEST(StationAdjustFlag, AnswerFollowsTheFirstListEntryOfTheStation) {
  const ObservedStationList list = observed({{7840, 0}, {7105, 1}, {7090, 3}, {1873, -1}, {7840, 2}});
  struct Case {
    std::int16_t station;
    char answer;
    bool strange;
  } cases[] = {{7840, 'Y', false}, {7105, 'N', false}, {7090, 'N', false}, {1873, '0', true}, {8834, '0', true}};
  for (const Case& c : cases) {
    CapturedConsole console;
    char answer = 'x';
    station_adjust_flag(c.station, list, answer, console.console());
    EXPECT_EQ(answer, c.answer) << c.station;
    EXPECT_EQ(console.text().find("strange Case 0") != std::string::npos, c.strange) << c.station;
  }
}

TEST(StationResidualFile, StartUpCopyRenumbersTheRecordsOfTheFileIntoTheStagingFile) {
  TempDirectory dir;
  write_residual_file("zeklcoor.qaw", {record_of(17, 7840, 50001.5, 0.25, {0.1, 0.2, 0.3}),
                                       record_of(18, 7105, 50001.6, -0.5), record_of(40, 7840, 50002.0, 1.5)});
  CapturedConsole console;
  StationResidualTable table;
  SequentialRecordFile staging;
  EXPECT_EQ(copy_residual_file(staging, table, console.console()), 0);
  staging.close();
  ASSERT_EQ(table.count, 3);
  EXPECT_EQ(table.entry(1).station, 7840);
  EXPECT_DOUBLE_EQ(table.entry(1).current_residual_m, 0.25);
  EXPECT_DOUBLE_EQ(table.entry(3).epoch_mjd, 50002.0);

  bool ok = false;
  const auto raw = read_residual_file_raw("ZEKLQAW.TMP", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(raw.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(raw[static_cast<std::size_t>(i)].sequence, i + 1);
  EXPECT_EQ(raw[0].station, 7840);
  EXPECT_EQ(raw[0].epoch, 50001.5);
  EXPECT_EQ(raw[0].residual, 0.25);
  EXPECT_EQ(raw[0].a[0], 0.1);
  EXPECT_EQ(raw[0].a[2], 0.3);
  EXPECT_EQ(raw[1].station, 7105);
}

TEST(StationResidualFile, MissingFileStartsWithAnEmptyTableAndAnEmptyStagingFile) {
  TempDirectory dir;
  StationResidualTable table;
  table.count = 5;
  SequentialRecordFile staging;
  CapturedConsole console;
  copy_residual_file(staging, table, console.console());
  staging.close();
  EXPECT_EQ(table.count, 0);
  EXPECT_EQ(read_bytes("ZEKLQAW.TMP"), (std::vector<unsigned char>{0x4B, 0x82}));
}

// Values of ZEKLcoor.qaw that no station residual can hold are named and
// left out at start-up, so that they move no station in this run or any
// later one (a residual of -3945 km stayed in the file for every run).
TEST(StationResidualFile, ImplausibleRecordsAreNamedAndLeftOut) {
  TempDirectory dir;
  struct Case {
    StationResidualRecord record;
    const char* why;
  };
  // The file's writer refuses a NaN: the records that must hold one are
  // written with a finite stand-in, replaced in the file afterwards.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case damaged[] = {
      {record_of(2, 7840, 50001.0, -3.945e6), "the range residual is beyond 100 km"},
      {record_of(3, 7840, 50001.1, testing::kStandIn), "the range residual is beyond 100 km"},
      {record_of(4, 7840, 50001.15, 1.0001e5), "the range residual is beyond 100 km"},
      {record_of(5, 7840, 1e300, 0.5), "the epoch is not a plausible MJD"},
      {record_of(6, 7840, 50001.3, 0.5, {0.6, 2.0, 0.8}), "a range partial lies outside -1..1"},
      {record_of(7, 7840, 50001.4, 0.5, {testing::kStandIn, 0.0, 0.8}), "a range partial lies outside -1..1"},
  };
  std::vector<StationResidualRecord> records = {record_of(1, 7840, 50000.9, 0.25)};
  for (const Case& c : damaged) records.push_back(c.record);
  // A station tens of kilometres off, as a badly known station can be: its
  // residuals are what the adjustment brings it in with.
  records.push_back(record_of(8, 7105, 50001.5, -0.5));
  records.push_back(record_of(9, 8834, 50001.6, -9.9e4));
  write_residual_file("ZEKLcoor.qaw", records);
  testing::replace_stand_in("ZEKLcoor.qaw", nan);

  CapturedConsole console;
  StationResidualTable table;
  SequentialRecordFile staging;
  copy_residual_file(staging, table, console.console());
  staging.close();
  ASSERT_EQ(table.count, 3);
  EXPECT_DOUBLE_EQ(table.entry(1).current_residual_m, 0.25);
  EXPECT_DOUBLE_EQ(table.entry(2).current_residual_m, -0.5);
  EXPECT_DOUBLE_EQ(table.entry(3).current_residual_m, -9.9e4);
  for (std::size_t k = 0; k < std::size(damaged); ++k) {
    const std::string line =
        "record " + std::to_string(k + 2) + " of ZEKLcoor.qaw: " + damaged[k].why + ": the record is left out";
    EXPECT_NE(console.text().find(line), std::string::npos) << line << "\n" << console.text();
  }
  bool ok = false;
  EXPECT_EQ(read_residual_file_raw("ZEKLQAW.TMP", &ok).size(), 3u);
  EXPECT_TRUE(ok);
}

TEST(StationResidualFile, DamagedFileIsAnErrorNamingIt) {
  TempDirectory dir;
  SequentialRecordFile f;
  f.create("ZEKLcoor.qaw");
  RecordBuilder short_record;
  short_record.i16(1).i16(7840).f64(50000.0).f64(1.0).f64(0.5);  // 28 bytes
  f.write(short_record);
  f.close();
  StationResidualTable table;
  SequentialRecordFile staging;
  CapturedConsole console;
  try {
    copy_residual_file(staging, table, console.console());
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.file(), "ZEKLcoor.qaw");
    EXPECT_NE(std::string(e.what()).find("28 bytes"), std::string::npos) << e.what();
  }
}

TEST(StationResidualFile, MergeRoundTripReplacesEqualEpochsAndNumbersTheFileAnew) {
  TempDirectory dir;
  // Earlier runs: one record of 7840 and one of 7105 at the same epoch.
  write_residual_file("ZEKLcoor.qaw",
                      {record_of(5, 7840, 50000.25, 1.0), record_of(9, 7105, 50000.25, 2.0),
                       record_of(12, 7840, 50003.0, 3.0)});
  // This run: 7840 again 0.99e-5 day later (the same observation: it
  // replaces the old record), 2e-5 day later (a new one), 7105 unchanged.
  SyntheticRecord same{50000.25 + 0.99e-5, -1.0, {0.0, 1.0, 0.0}};
  SyntheticRecord later{50000.25 + 2e-5, -2.0, {0.0, 0.0, 1.0}};
  const RunResult r = run_adjustment({{7840, same}, {7840, later}}, observed({{7840, 0}, {7105, 1}}));
  EXPECT_EQ(r.copied, 3);
  EXPECT_EQ(r.summary.merged_records, 4);
  EXPECT_FALSE(file_exists_nocase("ZEKLQAW.TMP"));

  bool ok = false;
  const auto raw = read_residual_file_raw("ZEKLcoor.qaw", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(raw.size(), 4u);
  const double expected_epoch[] = {50000.25 + 0.99e-5, 50000.25, 50003.0, 50000.25 + 2e-5};
  const double expected_residual[] = {-1.0, 2.0, 3.0, -2.0};
  const std::int16_t expected_station[] = {7840, 7105, 7840, 7840};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(raw[i].sequence, static_cast<std::int16_t>(i + 1));
    EXPECT_EQ(raw[i].station, expected_station[i]);
    EXPECT_EQ(raw[i].epoch, expected_epoch[i]);
    EXPECT_EQ(raw[i].residual, expected_residual[i]);
  }
  EXPECT_EQ(raw[0].a[1], 1.0);
  EXPECT_EQ(raw[3].a[2], 1.0);
  // Four merged records: no station is solved, only the opening lines.
  EXPECT_NE(r.screen.find("a try to adjust the Stations coordinates :"), std::string::npos);
  EXPECT_NE(r.screen.find("for this      2  obs. had been written in file ZEKLQAW.TMP"), std::string::npos);
  EXPECT_EQ(r.listing.find("Station  number"), std::string::npos);
  EXPECT_TRUE(r.protocol.empty());
}

TEST(StationResidualFile, RunWithoutRecordsLeavesNoFileAndDeletesTheStagingFile) {
  TempDirectory dir;
  const RunResult r = run_adjustment({}, observed({{7840, 0}}));
  EXPECT_EQ(r.summary.merged_records, 0);
  EXPECT_FALSE(file_exists_nocase("ZEKLcoor.qaw"));
  EXPECT_FALSE(file_exists_nocase("ZEKLQAW.TMP"));
}

TEST(StationResidualFile, NineMergedRecordsAreWrittenButNotSolved) {
  TempDirectory dir;
  const RunResult r = run_adjustment(for_station(7840, synthetic_residuals(9)), observed({{7840, 0}}));
  bool ok = false;
  EXPECT_EQ(read_residual_file_raw("ZEKLcoor.qaw", &ok).size(), 9u);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(r.summary.stations.empty());
  EXPECT_EQ(r.listing.find("Station  number"), std::string::npos);
}

// A full table keeps the newest records: the oldest give way (the file
// never loses the records of the latest runs).
TEST(StationResidualFile, FullTableDropsTheOldestRecords) {
  TempDirectory dir;
  std::vector<StationResidualRecord> old;
  for (int i = 1; i <= kStationResidualCapacity; ++i) old.push_back(record_of(1, 1873, 40000.0 + i, i));
  write_residual_file("ZEKLcoor.qaw", old);
  std::vector<SyntheticRecord> fresh;
  for (int i = 1; i <= 5; ++i) fresh.push_back(SyntheticRecord{60000.0 + i, -1.0 * i, {1.0, 0.0, 0.0}});
  const RunResult r = run_adjustment(for_station(1873, fresh), observed({{1873, 1}}));
  EXPECT_EQ(r.summary.dropped_records, 5);
  EXPECT_NE(r.screen.find("the oldest 5 are left out"), std::string::npos) << r.screen;
  bool ok = false;
  const auto raw = read_residual_file_raw("ZEKLcoor.qaw", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(raw.size(), static_cast<std::size_t>(kStationResidualCapacity));
  EXPECT_EQ(raw.front().epoch, 40006.0);
  EXPECT_EQ(raw[kStationResidualCapacity - 6].epoch, 40000.0 + kStationResidualCapacity);
  EXPECT_EQ(raw.back().epoch, 60005.0);
  EXPECT_EQ(raw.back().sequence, kStationResidualCapacity);

  // A file past the capacity (from elsewhere) keeps its newest 1579 at start-up.
  old.push_back(record_of(1, 1873, 70000.0, 0.0));
  write_residual_file("ZEKLcoor.qaw", old);
  auto table = std::make_unique<StationResidualTable>();
  SequentialRecordFile staging;
  CapturedConsole console;
  EXPECT_EQ(copy_residual_file(staging, *table, console.console()), 1);
  staging.close();
  EXPECT_EQ(table->count, kStationResidualCapacity);
  EXPECT_EQ(table->entry(1).epoch_mjd, 40002.0);
  EXPECT_EQ(table->entry(kStationResidualCapacity).epoch_mjd, 70000.0);
}

// Reference values: numpy.linalg.lstsq on the same synthetic records
// (/usr/bin/python3, numpy; tools/reference_values/station_coordinates.py),
// standard deviation sqrt(sum (v - mean v)^2 /
// (n - 3)) of the post-fit residuals v, sigmas sqrt(diag((A^T A)^-1)) times it.
struct LeastSquaresReference {
  double d[3];
  double sigma;
  double sigma_d[3];
  double vmin, vmax;
};

void expect_solution(const StationSolution& s, const LeastSquaresReference& ref) {
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(s.correction_m[static_cast<std::size_t>(r)], ref.d[r], 1e-12) << r;
    EXPECT_NEAR(s.sigma_m[static_cast<std::size_t>(r)], ref.sigma_d[r], 1e-14) << r;
  }
  EXPECT_NEAR(s.sigma_m_post, ref.sigma, 1e-14);
  EXPECT_NEAR(s.min_residual_m, ref.vmin, 1e-13);
  EXPECT_NEAR(s.max_residual_m, ref.vmax, 1e-13);
}

TEST(StationCoordinateAdjustment, RecoversTheKnownOffsetOfCleanResiduals) {
  TempDirectory dir;
  const RunResult r = run_adjustment(for_station(7840, synthetic_residuals(24)), observed({{7105, 1}, {7840, 0}}));
  ASSERT_EQ(r.summary.stations.size(), 1u);
  const StationSolution& s = r.summary.stations[0];
  EXPECT_TRUE(s.solved);
  EXPECT_EQ(s.solutions, 1);
  EXPECT_EQ(s.rank, 3);
  EXPECT_EQ(s.used, 24);
  // The offset the residuals were built from, within the noise.
  EXPECT_NEAR(s.correction_m[0], 0.12, 1e-4);
  EXPECT_NEAR(s.correction_m[1], -0.35, 1e-4);
  EXPECT_NEAR(s.correction_m[2], 0.08, 1e-4);
  expect_solution(s, {{0.1200065289944374, -0.3499652501694952, 0.08000781479901475},
                      0.0015097496062014492,
                      {0.00047680006964648, 0.0004510489602299, 0.00092461129475844},
                      -0.001916440956211296,
                      0.002034810952510402});

  EXPECT_NE(r.screen.find("Station  number    7840  -     24  observations on   3  pass."), std::string::npos)
      << r.screen;
  EXPECT_NE(r.listing.find(" a try to adjust the Stations coordinates.\r\n"), std::string::npos);
  EXPECT_NE(r.listing.find(" Rank of Matrix =    3  Vectors  -->     1    2    3\r\n"), std::string::npos);
  EXPECT_NE(r.listing.find(" <  dX  dY  dZ  > :       0.120      -0.350       0.080\r\n"), std::string::npos)
      << r.listing;
  EXPECT_NE(r.listing.find(" RMS values for coordinate corrections :     0.000     0.000     0.001\r\n"),
            std::string::npos);
  const std::string coordinate_line = "   7840         4033463.920           23662.050         4924305.280 1 1";
  EXPECT_NE(r.listing.find(" a possible coordinate of this Station\r\n\r\n" + coordinate_line + "\r\n"),
            std::string::npos);
  EXPECT_EQ(r.protocol, coordinate_line + "\r\n" + std::string(7, ' ') + std::string(15, ' ') + "0.000" +
                            std::string(15, ' ') + "0.000" + std::string(15, ' ') + "0.001\r\n");
  // A status-1 station is left alone.
  EXPECT_EQ(r.listing.find("7105"), std::string::npos);

  // The possible coordinate line is a station record of STNQAW.KTB with
  // status flag 1: the station file reader takes it as one.
  testing::write_text("STNQAW.KTB", " S : Epoch 50004\r\n" + coordinate_line + "\r\n");
  StationTable read_back;
  ASSERT_TRUE(read_station_file(read_back, StationFields::kCoordinatesAndFlags));
  ASSERT_EQ(read_back.count, 1);
  EXPECT_EQ(read_back.station(1).number, 7840);
  EXPECT_DOUBLE_EQ(read_back.station(1).x_m, 4033463.920);
  EXPECT_DOUBLE_EQ(read_back.station(1).y_m, 23662.050);
  EXPECT_DOUBLE_EQ(read_back.station(1).z_m, 4924305.280);
  EXPECT_EQ(read_back.station(1).laser_type_flag, 1);
  EXPECT_EQ(read_back.station(1).status_flag, 1);
}

// One outlier: the first solution rejects it and the second solves without
// it. The rejected record takes no part in the second solution at all, so
// the result equals the least-squares solution of the other 39 records.
// Counted as a record of residual 0 (in c, the mean, sigma0 and nu) it
// would bias the statistics: sigma = sqrt(sum v^2 / (40 - 3)) instead of
// / (39 - 3), 1.4 % too small here and more with every rejection, which
// tightens the next editing limit and understates the coordinate sigmas;
// the expected values below tell the two apart (1e-14 against 2e-5 m).
TEST(StationCoordinateAdjustment, RejectedRecordDropsOutOfTheNextSolution) {
  TempDirectory dir;
  auto records = synthetic_residuals(40);
  records[6].residual += 0.25;  // record 7
  const RunResult r = run_adjustment(for_station(7840, records), observed({{7840, 0}}));
  ASSERT_EQ(r.summary.stations.size(), 1u);
  const StationSolution& s = r.summary.stations[0];
  EXPECT_EQ(s.solutions, 2);
  EXPECT_EQ(s.rejected, 1);
  EXPECT_EQ(s.records, 39);
  EXPECT_EQ(s.used, 39);
  expect_solution(s, {{0.1199958915691817, -0.34997308144498607, 0.07985341314017919},
                      0.0014856154457254273,
                      {0.00042856126223527, 0.0004151397110061, 0.0003997657274759},
                      -0.0019354552076242815,
                      0.002095329421077763});
  // One station line, two rounds of statistics.
  EXPECT_EQ(testing::count_of(r.listing, "Station  number"), 1);
  EXPECT_EQ(testing::count_of(r.listing, "Rank of Matrix"), 2);
  // The rejected record stays in the file.
  bool ok = false;
  EXPECT_EQ(read_residual_file_raw("ZEKLcoor.qaw", &ok).size(), 40u);
}

// Outliers that surface one after the other: three solutions.
TEST(StationCoordinateAdjustment, MaskedOutliersTakeThreeSolutions) {
  TempDirectory dir;
  auto records = synthetic_residuals(40);
  records[2].residual += 0.02;
  records[11].residual += 0.03;
  records[20].residual += 0.005;
  const RunResult r = run_adjustment(for_station(7840, records), observed({{7840, 0}}));
  ASSERT_EQ(r.summary.stations.size(), 1u);
  const StationSolution& s = r.summary.stations[0];
  EXPECT_EQ(s.solutions, 3);
  EXPECT_EQ(s.rejected, 2);
  // numpy.linalg.lstsq without records 3 and 12.
  expect_solution(s, {{0.12021282255712484, -0.34932849346053096, 0.08000335991533503},
                      0.001462906195036448,
                      {0.00041387389516721, 0.00042976545231795, 0.00039551276918802},
                      -0.0022221451991701995,
                      0.002560605185201126});
}

TEST(StationCoordinateAdjustment, StationNeedsMoreThanTenRecords) {
  for (int n : {10, 11}) {
    TempDirectory dir;
    const RunResult r = run_adjustment(for_station(7840, synthetic_residuals(n)), observed({{7840, 0}}));
    ASSERT_EQ(r.summary.stations.size(), 1u);
    EXPECT_EQ(r.summary.stations[0].solved, n == 11) << n;
    EXPECT_EQ(r.listing.find("Station  number") != std::string::npos, n == 11) << n;
  }
}

TEST(StationCoordinateAdjustment, PlanarGeometryIsRankDeficient) {
  TempDirectory dir;
  auto records = synthetic_residuals(20);
  for (auto& rec : records) {
    rec.a[2] = 0.0;
    rec.residual = 0.1 * rec.a[0] + 0.001 * std::sin(rec.epoch * 1000.0);
  }
  const RunResult r = run_adjustment(for_station(7840, records), observed({{7840, 0}}));
  ASSERT_EQ(r.summary.stations.size(), 1u);
  EXPECT_FALSE(r.summary.stations[0].solved);
  EXPECT_EQ(r.summary.stations[0].rank, 2);
  EXPECT_NE(r.screen.find("a try is not successful - rank is 2 < 3"), std::string::npos);
  EXPECT_NE(r.listing.find(" a try is not successful - rank is 2 < 3"), std::string::npos);
  EXPECT_TRUE(r.protocol.empty());
}

// A station missing from the station table gets a message and no
// coordinate line; the stations after it are still adjusted.
TEST(StationCoordinateAdjustment, StationMissingFromTheTableDoesNotEndTheAdjustment) {
  TempDirectory dir;
  auto records = for_station(1234, synthetic_residuals(15));
  for (auto& rec : for_station(7840, synthetic_residuals(24))) records.push_back(rec);
  const RunResult r = run_adjustment(records, observed({{1234, 0}, {7840, 0}}));
  ASSERT_EQ(r.summary.stations.size(), 2u);
  EXPECT_FALSE(r.summary.stations[0].solved);
  EXPECT_TRUE(r.summary.stations[1].solved);
  EXPECT_NE(r.screen.find("station 1234 is not in the station table"), std::string::npos);
  EXPECT_EQ(r.protocol.find("   7840         4033463.920"), 0u);
}


// Ranges from a badly known station to a satellite 800 km high (the height
// of Starlette, the lowest satellite of the suite's centre-of-mass table:
// the shortest ranges, where the linearisation of the adjustment is
// weakest): six passes of twelve points between 20 and 80 degrees
// elevation, the ranges computed exactly from the true station position.
struct FarStation {
  std::array<double, 3> apriori, truth;
};
std::vector<std::array<double, 3>> satellite_points(const std::array<double, 3>& station, double height_m) {
  const double r = std::sqrt(station[0] * station[0] + station[1] * station[1] + station[2] * station[2]);
  const std::array<double, 3> up = {station[0] / r, station[1] / r, station[2] / r};
  const double h = std::hypot(station[0], station[1]);
  const std::array<double, 3> east = {-station[1] / h, station[0] / h, 0.0};
  const std::array<double, 3> north = {up[1] * east[2] - up[2] * east[1], up[2] * east[0] - up[0] * east[2],
                                       up[0] * east[1] - up[1] * east[0]};
  std::vector<std::array<double, 3>> out;
  const double degree = std::acos(-1.0) / 180.0;
  for (int pass = 0; pass < 6; ++pass) {
    for (int k = 0; k < 12; ++k) {
      const double azimuth = 0.8 + 1.1 * pass + 0.15 * k;
      const double elevation = (20.0 + 60.0 * std::sin(std::acos(-1.0) * k / 11.0)) * degree;
      std::array<double, 3> v{};
      for (int i = 0; i < 3; ++i) {
        v[i] = std::cos(elevation) * (std::sin(azimuth) * east[i] + std::cos(azimuth) * north[i]) +
               std::sin(elevation) * up[i];
      }
      const double sv = station[0] * v[0] + station[1] * v[1] + station[2] * v[2];
      const double rho = -sv + std::sqrt(sv * sv + (r + height_m) * (r + height_m) - r * r);
      out.push_back({station[0] + rho * v[0], station[1] + rho * v[1], station[2] + rho * v[2]});
    }
  }
  return out;
}

// A status-0 station whose coordinates are off by up to 100 km is brought
// in by the adjustment: each run's residuals against its a-priori position
// (the possible coordinate of the run before) are kept for the station
// adjustment, and three runs leave it within a centimetre.
TEST(StationCoordinateAdjustment, StationFarOffIsBroughtInWithinThreeRuns) {
  const std::array<double, 3> direction = {0.6, -0.64, 0.48};
  for (double error_m : {3.0e4, 1.0e5}) {
    SCOPED_TRACE(error_m);
    TempDirectory dir;
    ImprovementStationTable stations = station_table();
    const std::array<double, 3> truth = {stations.x_m[0] + error_m * direction[0],
                                         stations.y_m[0] + error_m * direction[1],
                                         stations.z_m[0] + error_m * direction[2]};
    const auto satellites = satellite_points(truth, 8.0e5);
    const ObservedStationList list = observed({{7840, 0}});
    double miss_m = error_m;
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE(run);
      const std::array<double, 3> apriori = {stations.x_m[0], stations.y_m[0], stations.z_m[0]};
      CapturedConsole console;
      auto table = std::make_unique<StationResidualTable>();
      SequentialRecordFile staging;
      copy_residual_file(staging, *table, console.console());
      std::int32_t run_count = 0;
      for (std::size_t i = 0; i < satellites.size(); ++i) {
        const auto& s = satellites[i];
        StationResidualRecord record;
        record.station = 7840;
        record.epoch_mjd = 50000.1 + 0.3 * static_cast<double>(i / 12) + 0.001 * static_cast<double>(i % 12);
        double computed = 0.0, observed_range = 0.0;
        for (int k = 0; k < 3; ++k) {
          computed += (s[k] - apriori[k]) * (s[k] - apriori[k]);
          observed_range += (s[k] - truth[k]) * (s[k] - truth[k]);
        }
        computed = std::sqrt(computed);
        record.range_residual_m = std::sqrt(observed_range) - computed;
        for (int k = 0; k < 3; ++k) record.partials[k] = -(s[k] - apriori[k]) / computed;
        // What the pass keeps for the station adjustment.
        ASSERT_EQ(station_residual_damage(record), nullptr) << record.range_residual_m;
        append_station_residual(staging, run_count, record.station, record.epoch_mjd, record.range_residual_m,
                                record.partials);
      }
      staging.close();
      ListingFile listing, protocol;
      StationAdjustmentSummary summary;
      adjust_station_coordinates(staging, list, stations, kStationCorrectionScale, run_count, *table,
                                 kStationPseudoInverseTolerance, 5.0, console.console(), listing, protocol,
                                 &summary);
      ASSERT_EQ(summary.stations.size(), 1u);
      ASSERT_TRUE(summary.stations[0].solved) << console.text();
      stations.x_m[0] = summary.stations[0].coordinates_m[0];
      stations.y_m[0] = summary.stations[0].coordinates_m[1];
      stations.z_m[0] = summary.stations[0].coordinates_m[2];
      const double miss = std::sqrt(std::pow(stations.x_m[0] - truth[0], 2) + std::pow(stations.y_m[0] - truth[1], 2) +
                                    std::pow(stations.z_m[0] - truth[2], 2));
      EXPECT_LT(miss, 0.1 * miss_m) << "each run brings the station in by a factor of ten at least";
      miss_m = miss;
    }
    EXPECT_LT(miss_m, 0.01);
  }
}

}  // namespace
}  // namespace slr

// Observation preparation: record codecs, the run interval, and whole runs
// from ZEKE.DAT and STNQAW.KTB to ZEKL.TMP with their reports.
#include "earth_models/observation_preparation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "earth_models/station_file.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "testing/captured_console.hpp"
#include "testing/damaged_inputs.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using slr::testing::CapturedConsole;
using slr::testing::TempDirectory;
using slr::testing::count_of;
using slr::testing::read_bytes;
using slr::testing::read_text;
using slr::testing::write_text;

// Little-endian bytes of a value as this (little-endian) machine holds it.
template <typename T>
std::vector<std::uint8_t> bytes_of(T value) {
  std::vector<std::uint8_t> b(sizeof(T));
  std::memcpy(b.data(), &value, sizeof(T));
  return b;
}

template <typename T>
void expect_bytes_at(const std::vector<std::uint8_t>& record, std::size_t offset, T value) {
  const std::vector<std::uint8_t> expected = bytes_of(value);
  ASSERT_LE(offset + expected.size(), record.size());
  EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + offset, record.begin() + offset + expected.size()), expected)
      << "offset " << offset;
}

ObservationRecord observation(double epoch, std::int16_t station, double range_m = 6000123.456) {
  ObservationRecord r;
  r.epoch_mjd_tt = epoch;
  r.mjd_day = std::floor(epoch);
  r.day_fraction = epoch - r.mjd_day;
  r.range_m = range_m;
  r.station = station;
  r.wavelength_angstrom = 5320;
  r.refraction_indicator = 1;
  r.pressure_0p1mbar = 9512;
  r.humidity_percent = 67;
  r.temperature_0p1k = 2881;
  return r;
}

TEST(ObservationRecords, FieldsStandAtTheirByteOffsets) {
  ObservationRecord o = observation(49800.30001, 7839, 5987654.321);
  o.refraction_indicator = -3;
  const std::vector<std::uint8_t> bytes = encode_observation_record(o).bytes();
  ASSERT_EQ(bytes.size(), kObservationRecordBytes);
  expect_bytes_at(bytes, 0, o.epoch_mjd_tt);
  expect_bytes_at(bytes, 8, 49800.0);
  expect_bytes_at(bytes, 16, o.day_fraction);
  expect_bytes_at(bytes, 24, 5987654.321);
  const std::int16_t shorts[6] = {7839, 5320, -3, 9512, 67, 2881};
  for (int i = 0; i < 6; ++i) expect_bytes_at(bytes, 32 + 2 * i, shorts[i]);
  RecordCursor cursor(bytes.data(), bytes.size(), "ZEKE.DAT");
  const ObservationRecord back = decode_observation_record(cursor);
  EXPECT_EQ(back.epoch_mjd_tt, o.epoch_mjd_tt);
  EXPECT_EQ(back.range_m, o.range_m);
  EXPECT_EQ(back.refraction_indicator, -3);
  EXPECT_EQ(back.temperature_0p1k, 2881);
  EXPECT_EQ(cursor.remaining(), 0u);

  PreparedObservationRecord p;
  p.mjd_day = 49800.0;
  p.day_fraction = 1.0001;
  p.range_m = 7000000.125;
  p.dut1_days = 2.0e-9f;
  p.displacement_m[0] = -0.0194f;
  p.displacement_m[1] = 0.0268f;
  p.displacement_m[2] = -0.0879f;
  p.station = 7090;
  p.wavelength_angstrom = 6943;
  p.refraction_indicator = 0;
  p.pressure_0p1mbar = 10132;
  p.humidity_percent = 5;
  p.temperature_0p1k = -1;
  const std::vector<std::uint8_t> pbytes = encode_prepared_observation_record(p).bytes();
  ASSERT_EQ(pbytes.size(), kPreparedObservationRecordBytes);
  expect_bytes_at(pbytes, 0, 49800.0);
  expect_bytes_at(pbytes, 8, 1.0001);
  expect_bytes_at(pbytes, 16, 7000000.125);
  expect_bytes_at(pbytes, 24, 2.0e-9f);
  expect_bytes_at(pbytes, 28, -0.0194f);
  expect_bytes_at(pbytes, 32, 0.0268f);
  expect_bytes_at(pbytes, 36, -0.0879f);
  const std::int16_t pshorts[6] = {7090, 6943, 0, 10132, 5, -1};
  for (int i = 0; i < 6; ++i) expect_bytes_at(pbytes, 40 + 2 * i, pshorts[i]);
  RecordCursor pcursor(pbytes.data(), pbytes.size(), "ZEKL.TMP");
  const PreparedObservationRecord pback = decode_prepared_observation_record(pcursor);
  EXPECT_EQ(pback.dut1_days, 2.0e-9f);
  EXPECT_EQ(pback.displacement_m[2], -0.0879f);
  EXPECT_EQ(pback.temperature_0p1k, -1);

  // A short record is a file error naming the file.
  RecordCursor short_cursor(bytes.data(), 40, "ZEKE.DAT");
  EXPECT_THROW(decode_observation_record(short_cursor), FileError);
}

TEST(RunInterval, WholeDaysThreeDaysAroundTheObservations) {
  struct Case {
    double first, last, start, end;
  };
  const Case cases[] = {
      {50000.25, 50004.9, 49997.0, 50007.0},
      {50000.25, 50004.0, 49997.0, 50007.0},
      {50000.0, 50000.0, 49997.0, 50003.0},
      {49999.999, 50004.999, 49996.0, 50007.0},
  };
  for (const Case& c : cases) {
    double start = 0, end = 0;
    run_interval_from_epochs(c.first, c.last, start, end);
    EXPECT_EQ(start, c.start) << c.first;
    EXPECT_EQ(end, c.end) << c.last;
  }
}

// A working directory with STNQAW.KTB and ZEKE.DAT.
class PreparationRun : public ::testing::Test {
 protected:
  void write_station_file_text() {
    StationTable t;
    t.count = 3;
    t.station(1) = StationRecord{7839, 4194426.396, 1162694.037, 4647246.701, 1, 0, "Graz     "};
    t.station(2) = StationRecord{7090, -2389008.0, 5043332.0, -3078526.0, 1, 1, "Yarragade"};
    t.station(3) = StationRecord{850, 1130000.0, -4830000.0, 3994000.0, 0, 2, "Low      "};
    write_station_file(" S : Epoch 49800", t, StationLineForm::kWithName);
  }
  void write_observations(const std::vector<ObservationRecord>& records) {
    SequentialRecordFile f;
    f.create("ZEKE.DAT");
    // As bytes: some fixtures hold epochs that are not numbers.
    for (const ObservationRecord& r : records) testing::write_damaged_record(f, encode_observation_record(r));
    f.close();
  }
  std::vector<PreparedObservationRecord> read_prepared() {
    std::vector<PreparedObservationRecord> out;
    SequentialRecordFile f;
    EXPECT_TRUE(f.open_existing("ZEKL.TMP"));
    std::vector<std::uint8_t> bytes;
    while (f.read(bytes)) {
      EXPECT_EQ(bytes.size(), kPreparedObservationRecordBytes);
      RecordCursor c(bytes.data(), bytes.size(), f.name());
      out.push_back(decode_prepared_observation_record(c));
    }
    return out;
  }
  // Runs the preparation; returns the screen text, fills the listing text.
  std::string run(double& start, double& end) {
    CapturedConsole screen_out;
    ListingFile listing;
    listing.open("ZEKL.PRT");
    try {
      prepare_observations(start, end, tables_, screen_out.console(), listing);
    } catch (...) {
      listing.close();
      listing_ = read_text("ZEKL.PRT");
      screen_ = screen_out.text();
      throw;
    }
    listing.close();
    listing_ = read_text("ZEKL.PRT");
    return screen_ = screen_out.text();
  }

  TempDirectory dir_;
  LunisolarTideTables tables_;
  std::string screen_, listing_;
};

// The test data: a skipped record, four of listed stations, one of a station
// not in STNQAW.KTB, one of a listed station whose number is below 1000,
// then a damaged epoch and a record after it.
std::vector<ObservationRecord> test_observations() {
  std::vector<ObservationRecord> r;
  r.push_back(observation(-1.0, 7839));
  r.push_back(observation(49800.30, 7839));
  r.push_back(observation(49800.3021, 7105));
  r.push_back(observation(49800.45, 7090, 7123456.789));
  r.push_back(observation(49801.125, 850));
  r.push_back(observation(49802.9, 7839));
  r.push_back(observation(49803.61, 7090));
  r.push_back(observation(2000000.0, 7839));
  r.push_back(observation(49804.0, 7839));
  r[3].wavelength_angstrom = 0;
  r[3].day_fraction = 1.0001;  // fractions may pass 1 by TT - UTC: copied as they stand
  return r;
}

// Independent values (tools/tide_tables/prepared_observation_reference.py):
// dUT1 of the one-term zonal table in days; the station displacement from
// ERFA Moon and Sun (moon98, epv00 on the mean equator of date), ERFA gmst82
// at UT1 = TT - 61.184 s + dUT1 and the two ocean waves of Graz; and the
// displacement of a run without tables (diurnal radial correction only).
struct PreparedReference {
  double epoch;
  std::int16_t station;
  double dut1_days, dx, dy, dz, diurnal_dx, diurnal_dy, diurnal_dz;
};
const PreparedReference kPreparedReference[] = {
    {49800.3, 7839, 2.004648120e-09, -0.0194364, 0.0268049, -0.0879561, 0.0040296196, -0.0058560768, 0.0075897694},
    {49800.45, 7090, 2.644275455e-09, -0.0121478, 0.0289813, 0.0402013, -0.0013748960, 0.0091630544, -0.0051114093},
    {49802.9, 7839, 9.432391886e-09, -0.0857471, 0.0487685, 0.0252623, 0.0024007468, -0.0007296362, -0.0026790351},
    {49803.61, 7090, 9.433665419e-09, -0.1358544, 0.0535264, -0.0167230, -0.0031043951, 0.0011762685, -0.0018313602},
};

TEST_F(PreparationRun, WritesPreparedRecordsIntervalAndReports) {
  write_station_file_text();
  const std::vector<ObservationRecord> obs = test_observations();
  write_observations(obs);
  const std::vector<std::uint8_t> zeke_before = read_bytes("ZEKE.DAT");
  // Realistic Moon and Sun tables, one zonal term (2L, -8.26e-4 s), ocean
  // loading of Graz on M2 and O1.
  const std::filesystem::path out = std::filesystem::path(SLR_SOURCE_DIR) / "tools" / "tide_tables" / "out";
  for (const char* name : {"MOON.KTB", "SOON.KTB"}) {
    std::filesystem::copy_file(out / name, std::filesystem::path(dir_.path()) / name);
  }
  write_text("TIDE.KTB", "zonal\r\n  0  0  2  0  2   -826\r\n");
  write_text("TiOcSt.KTB",
             "ocean loading\r\n7839 0.9 65.0  0 0  0 0  0.35 300.0\r\n 0 0 0 0 0 0 0 0 0 0 0 0 0 0\r\n");
  CapturedConsole load_messages;
  read_lunisolar_tide_tables(tables_, load_messages.console());

  double start = 0, end = 0;
  const std::string screen = run(start, end);
  // The damaged epoch 2000000 is skipped: the observation after it counts.
  EXPECT_EQ(start, 49797.0);
  EXPECT_EQ(end, 49807.0);

  const std::vector<PreparedObservationRecord> prepared = read_prepared();
  ASSERT_EQ(prepared.size(), 5u);
  EXPECT_EQ(prepared[4].mjd_day + prepared[4].day_fraction, 49804.0);
  const int source[4] = {1, 3, 5, 6};  // the observations of listed stations
  for (int k = 0; k < 4; ++k) {
    const ObservationRecord& o = obs[source[k]];
    const PreparedObservationRecord& p = prepared[k];
    const PreparedReference& ref = kPreparedReference[k];
    EXPECT_EQ(p.mjd_day, o.mjd_day);
    EXPECT_EQ(p.day_fraction, o.day_fraction);
    EXPECT_EQ(p.range_m, o.range_m);
    EXPECT_FLOAT_EQ(p.dut1_days, static_cast<float>(ref.dut1_days));
    EXPECT_NEAR(p.displacement_m[0], ref.dx, 1e-3) << k;
    EXPECT_NEAR(p.displacement_m[1], ref.dy, 1e-3) << k;
    EXPECT_NEAR(p.displacement_m[2], ref.dz, 1e-3) << k;
    EXPECT_EQ(p.station, ref.station);
    EXPECT_EQ(p.wavelength_angstrom, o.wavelength_angstrom);
    EXPECT_EQ(p.refraction_indicator, o.refraction_indicator);
    EXPECT_EQ(p.pressure_0p1mbar, o.pressure_0p1mbar);
    EXPECT_EQ(p.humidity_percent, o.humidity_percent);
    EXPECT_EQ(p.temperature_0p1k, o.temperature_0p1k);
  }

  // ZEKE.DAT is kept, unchanged, for the rest of the ZEKL run.
  EXPECT_EQ(read_bytes("ZEKE.DAT"), zeke_before);

  const std::string report =
      " record     8 of ZEKE.DAT: the epoch  2.0000E+06 is not a plausible MJD: the observation is skipped\r\n"
      "      1 observations of ZEKE.DAT with a damaged epoch are skipped\r\n"
      " there are      7  Observations in Interval\r\n"
      "               from  49800.30  to  49804.00  in MJD\r\n"
      " There are Observations on   2  Stations\r\n"
      " with the unknown Coordinates  :\r\n"
      " Station  7105   >    1  Observations\r\n"
      " Station   850   >    1  Observations\r\n"
      " station numbers below 1000 are not taken as stations\r\n"
      " There are Observations on   2  Stations\r\n"
      " Station  7839   >    3  Observations\r\n"
      " Station  7090   >    2  Observations\r\n";
  EXPECT_EQ(listing_, report);
  // On the screen the carriage-control column is not shown; the run starts
  // with one blank line.
  std::string shown = "\n";
  for (std::size_t b = 0, e; (e = report.find("\r\n", b)) != std::string::npos; b = e + 2) {
    shown += report.substr(b + 1, e - b - 1) + "\n";
  }
  EXPECT_EQ(screen, shown);
}

// One damaged epoch among regular observations: skipped with its line and
// the count; the run interval stays that of the data (131072 made ZEKL
// integrate without end, 1e7 ended the reading and lost the rest).
TEST_F(PreparationRun, DamagedEpochsAreSkippedAndNeverStretchTheInterval) {
  write_station_file_text();
  const double damaged[] = {131072.0, 1.0e7, std::numeric_limits<double>::quiet_NaN(), 49950.0, 49700.0, 1.0};
  for (const double bad : damaged) {
    SCOPED_TRACE(bad);
    std::vector<ObservationRecord> obs;
    for (int k = 0; k < 40; ++k) obs.push_back(observation(49800.0 + 0.1 * k, k % 2 ? 7839 : 7090));
    obs[17].epoch_mjd_tt = bad;
    write_observations(obs);
    double start = 0, end = 0;
    const std::string screen = run(start, end);
    EXPECT_EQ(start, 49797.0);
    EXPECT_EQ(end, 49806.0);
    EXPECT_EQ(read_prepared().size(), 39u);
    EXPECT_NE(listing_.find(" record    18 of ZEKE.DAT: the epoch"), std::string::npos) << listing_;
    EXPECT_NE(listing_.find("      1 observations of ZEKE.DAT with a damaged epoch are skipped"), std::string::npos);
    EXPECT_NE(screen.find("1 observations of ZEKE.DAT with a damaged epoch are skipped"), std::string::npos);
  }
}

// One damaged epoch at either end of the file, which has one neighbour
// only: named and skipped like an inner one (87999.5 as the last epoch made
// ZEKL run over 38000 days and write a 50 MB SHAD.MOM; 2000 days after the
// others made it run over 2029 days, exit 0, without a word).
TEST_F(PreparationRun, DamagedEpochAtEitherEndIsSkipped) {
  write_station_file_text();
  struct Case {
    int record;  // 1, 2, 39 or 40
    double epoch;
    const char* why;
  };
  const Case cases[] = {
      {40, 87999.5, "lies more than 101.5 days from its neighbour"},
      {40, 49803.9 + 2000.0, "lies more than 101.5 days from its neighbour"},
      {40, 49799.0, "is out of time order"},
      {1, 49800.0 - 2000.0, "lies more than 101.5 days from its neighbour"},
      {1, 36000.5, "lies more than 101.5 days from its neighbour"},
      {1, 49805.0, "is out of time order"},
      // The neighbour of an end damaged: it is named, the good end is kept
      // (record 2 moved 2000 days earlier used to drop record 1 and keep
      // record 2, and ZEKL ran over 2029 days).
      {2, 49800.1 - 2000.0, "is out of time order"},
      {2, 49800.1 + 2000.0, "is out of time order"},
      {39, 49803.8 + 2000.0, "is out of time order"},
      {39, 49803.8 - 2000.0, "is out of time order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.record) + " " + std::to_string(c.epoch));
    std::vector<ObservationRecord> obs;
    for (int k = 0; k < 40; ++k) obs.push_back(observation(49800.0 + 0.1 * k, k % 2 ? 7839 : 7090));
    obs[static_cast<std::size_t>(c.record - 1)] = observation(c.epoch, 7839);
    write_observations(obs);
    double start = 0, end = 0;
    run(start, end);
    // The interval of the 39 sound observations (49800.0/49800.1 .. 49803.8/49803.9).
    EXPECT_EQ(start, 49797.0);
    EXPECT_EQ(end, 49806.0);
    EXPECT_EQ(read_prepared().size(), 39u);
    const std::string named = format_line("(1X,'record',I6,' of ZEKE.DAT: the epoch',1PE12.4,' ',A,"
                                          "': the observation is skipped')",
                                          {static_cast<std::int64_t>(c.record), c.epoch, c.why});
    EXPECT_NE(listing_.find(named), std::string::npos) << listing_;
    EXPECT_NE(listing_.find("      1 observations of ZEKE.DAT with a damaged epoch are skipped"), std::string::npos);
  }
}

// A value of an observation record outside its plausible range: the
// observation is named (record, field, value) and skipped, in the first,
// second, last but one and last record alike, and the interval is that of
// the sound observations. Zero meteorological values (none given) and a
// wavelength of 0 are data.
TEST_F(PreparationRun, DamagedValuesOfAnObservationAreNamedAndSkipped) {
  write_station_file_text();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Damage {
    int field;
    const char* name;
    double value;
    void apply(ObservationRecord& o) const {
      switch (field) {
        case 2: o.mjd_day = value; break;
        case 3: o.day_fraction = value; break;
        case 4: o.range_m = value; break;
        case 6: o.wavelength_angstrom = static_cast<std::int16_t>(value); break;
        case 8: o.pressure_0p1mbar = static_cast<std::int16_t>(value); break;
        case 9: o.humidity_percent = static_cast<std::int16_t>(value); break;
        case 10: o.temperature_0p1k = static_cast<std::int16_t>(value); break;
      }
    }
  };
  const Damage damages[] = {
      {2, "MJD day", 49700.0},          {3, "day fraction", 1.5},   {3, "day fraction", nan},
      {4, "range", nan},                {4, "range", 1e300},        {4, "range", -6000123.456},
      {6, "wavelength", 7},             {8, "pressure", -9512},     {9, "humidity", 250},
      {10, "temperature", 28810},
  };
  for (const int record : {1, 2, 39, 40}) {
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::to_string(record) + " " + d.name);
      std::vector<ObservationRecord> obs;
      for (int k = 0; k < 40; ++k) obs.push_back(observation(49800.0 + 0.1 * k, k % 2 ? 7839 : 7090));
      ObservationRecord& damaged = obs[static_cast<std::size_t>(record - 1)];
      d.apply(damaged);
      write_observations(obs);
      double start = 0, end = 0;
      run(start, end);
      EXPECT_EQ(start, 49797.0);
      EXPECT_EQ(end, 49806.0);
      EXPECT_EQ(read_prepared().size(), 39u);
      const std::string named =
          format_line("(1X,'record',I6,' of ZEKE.DAT: field',I3,' (',A,')',1PE12.4,' lies outside its',"
                      "' plausible range: the observation is skipped')",
                      {static_cast<std::int64_t>(record), d.field, d.name, Reported{d.value}});
      EXPECT_NE(listing_.find(named), std::string::npos) << named << "\n" << listing_;
      EXPECT_NE(listing_.find("      1 observations of ZEKE.DAT with a damaged value are skipped"), std::string::npos);
    }
  }
  // No meteorological values and no wavelength: kept.
  std::vector<ObservationRecord> obs;
  for (int k = 0; k < 40; ++k) {
    ObservationRecord o = observation(49800.0 + 0.1 * k, k % 2 ? 7839 : 7090);
    o.wavelength_angstrom = o.pressure_0p1mbar = o.humidity_percent = o.temperature_0p1k = 0;
    obs.push_back(o);
  }
  write_observations(obs);
  double start = 0, end = 0;
  run(start, end);
  EXPECT_EQ(read_prepared().size(), 40u);
  EXPECT_EQ(listing_.find("skipped"), std::string::npos) << listing_;
}

// The end of a data set that is merely sparse is no damage: points a month
// apart at both ends are kept.
TEST_F(PreparationRun, SparseEndsWithinTheLongestArcAreKept) {
  write_station_file_text();
  std::vector<ObservationRecord> obs;
  obs.push_back(observation(49700.0, 7839));
  for (int k = 0; k < 10; ++k) obs.push_back(observation(49800.0 + 0.1 * k, k % 2 ? 7839 : 7090));
  obs.push_back(observation(49900.5, 7090));
  write_observations(obs);
  double start = 0, end = 0;
  run(start, end);
  EXPECT_EQ(start, 49697.0);
  EXPECT_EQ(end, 49903.0);
  EXPECT_EQ(read_prepared().size(), 12u);
  EXPECT_EQ(listing_.find("skipped"), std::string::npos) << listing_;
}

TEST_F(PreparationRun, WithoutTablesOnlyTheDiurnalCorrectionAtFloatPrecision) {
  write_station_file_text();
  write_observations(test_observations());
  double start = 0, end = 0;
  run(start, end);
  const std::vector<PreparedObservationRecord> prepared = read_prepared();
  ASSERT_EQ(prepared.size(), 5u);
  for (int k = 0; k < 4; ++k) {
    const PreparedReference& ref = kPreparedReference[k];
    EXPECT_EQ(prepared[k].dut1_days, 0.0f);
    EXPECT_NEAR(prepared[k].displacement_m[0], ref.diurnal_dx, 3e-9) << k;
    EXPECT_NEAR(prepared[k].displacement_m[1], ref.diurnal_dy, 3e-9) << k;
    EXPECT_NEAR(prepared[k].displacement_m[2], ref.diurnal_dz, 3e-9) << k;
  }
}

TEST_F(PreparationRun, ProgressLinesCountEveryAcceptedRecord) {
  write_station_file_text();
  std::vector<ObservationRecord> obs;
  for (int i = 1; i <= 250; ++i) obs.push_back(observation(49800.0 + i * 0.001, i == 100 ? 7105 : 7839));
  write_observations(obs);
  double start = 0, end = 0;
  const std::string screen = run(start, end);
  // The 100th record is of an unlisted station: the first line comes with
  // the 101st; the counter then restarts and reaches 100 at record 201.
  EXPECT_EQ(count_of(screen, "\r  101  7839   49800.10100         6000123.456    9512  2881  67    5320"), 1);
  EXPECT_EQ(count_of(screen, "\r  201  7839"), 1);
  EXPECT_EQ(count_of(screen, "\r"), 2);
  EXPECT_EQ(listing_.find("7839   4980"), std::string::npos);  // progress lines are for the screen only
  EXPECT_NE(listing_.find(" Station  7839   >  249  Observations"), std::string::npos);
  EXPECT_EQ(read_prepared().size(), 249u);
}

TEST_F(PreparationRun, CountsPastSixteenBits) {
  write_station_file_text();
  std::vector<ObservationRecord> obs;
  for (int i = 0; i < 40000; ++i) obs.push_back(observation(49800.0 + i * 1e-5, i % 2 ? 7839 : 7090));
  write_observations(obs);
  double start = 0, end = 0;
  run(start, end);
  EXPECT_NE(listing_.find(" there are  40000  Observations in Interval"), std::string::npos) << listing_;
  EXPECT_EQ(read_prepared().size(), 40000u);
}

TEST_F(PreparationRun, OnlyUnlistedStationsStopTheRunAndKeepTheInput) {
  write_station_file_text();
  write_observations({observation(49800.5, 7105), observation(49801.25, 850), observation(49801.5, 7105)});
  double start = 0, end = 0;
  try {
    run(start, end);
    ADD_FAILURE() << "the run went on";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.message(), "  no Observations in this Case");
  }
  EXPECT_EQ(listing_,
            " there are      3  Observations in Interval\r\n"
            "               from  49800.50  to  49801.50  in MJD\r\n"
            " There are Observations on   2  Stations\r\n"
            " with the unknown Coordinates  :\r\n"
            " Station  7105   >    2  Observations\r\n"
            " Station   850   >    1  Observations\r\n"
            " station numbers below 1000 are not taken as stations\r\n");
  EXPECT_TRUE(file_exists_nocase("ZEKE.DAT"));
  EXPECT_FALSE(file_exists_nocase("ZEKL.TMP"));
}

TEST_F(PreparationRun, MissingInputsAndBrokenObservationFile) {
  // No station file: the run's own stop.
  write_observations({observation(49800.5, 7839)});
  double start = 0, end = 0;
  try {
    run(start, end);
    ADD_FAILURE() << "no stop without STNQAW.KTB";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.message(), "no File  STNQAW.KTB  with the Stations Coordinates");
    EXPECT_EQ(stop.hint(), "STNQAW.KTB holds the coordinates and flags of the stations: docs/FILES.md, "
                           "\"STNQAW.KTB, the stations\"");
  }

  // No observation file: a file error.
  write_station_file_text();
  std::filesystem::remove("ZEKE.DAT");
  EXPECT_THROW(run(start, end), FileError);

  // A short record after good ones: a file error naming the file and record,
  // and no partial ZEKL.TMP left behind.
  {
    SequentialRecordFile f;
    f.create("ZEKE.DAT");
    f.write(encode_observation_record(observation(49800.5, 7839)));
    RecordBuilder short_record;
    short_record.f64(49800.6).f64(49800.0);
    f.write(short_record);
    f.close();
  }
  try {
    run(start, end);
    ADD_FAILURE() << "no error for a short record";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("ZEKE.DAT"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("record 2"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(file_exists_nocase("ZEKL.TMP"));
  EXPECT_TRUE(file_exists_nocase("ZEKE.DAT"));
}

}  // namespace
}  // namespace slr

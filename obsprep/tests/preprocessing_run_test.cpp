// The preprocessing run of obsprep: the keyboard dialogue fed from a stream,
// ZEKE.DAT read back with the reader of the test support, the stops, the
// capacity of the observation tables and the station epoch translation.
#include "obsprep/preprocessing_run.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <csignal>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "obsprep/tests/obsprep_test_files.hpp"
#include "record_files/directory_lock.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/interruption.hpp"
#include "testing/directory_state.hpp"
#include "testing/interrupted_run.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::crlf_text;
using testing::file_exists;
using testing::Merit1Fields;
using testing::Merit2Fields;
using testing::read_text;
using testing::read_zeke_dat;
using testing::TempDirectory;
using testing::write_text;
using testing::ZekeRecord;

constexpr double kMarch1995 = 49777.0;  // MJD of 1995-03-01 (day 60 of 1995)
// TT - UTC on 1995-03-01: TAI - UTC = 29 s (erfa.dat(1995, 3, 1, 0)) plus 32.184 s.
constexpr double kTtMinusUtc1995Days = 61.184 / 86400.0;
constexpr double kSpeedOfLightMps = 299792458.0;

struct RunResult {
  int exit_code;
  std::string screen;
};

RunResult run_obsprep(const std::string& keyboard, bool echo = true) {
  std::istringstream in(keyboard);
  ::testing::internal::CaptureStdout();
  const int code = run_program([&] { obsprep_main(in, echo); });
  screen().finish();
  return {code, ::testing::internal::GetCapturedStdout()};
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

const char* const kStationTitle = " S : Epoch 49000  coordinates of the network";

std::string station_file_text() {
  return crlf_text({kStationTitle,
                    testing::station_line(7105, 1130794.735, -4831369.582, 3994132.312, 1, 0, "GREENBELT"),
                    testing::station_line(7090, -2389007.0, 5043329.0, -3078524.0, 1, 1, "YARRAGADE")});
}

// Velocity file lines of one station: free text, I5 and 39 blanks with
// F8.4 x 3, then 44 blanks, three standard deviations and the name.
std::vector<std::string> velocity_lines(int number, double vx, double vy, double vz, const std::string& name) {
  char line2[80];
  std::snprintf(line2, sizeof line2, "%5d%39s%8.4f%8.4f%8.4f", number, "", vx, vy, vz);
  char line3[90];
  std::snprintf(line3, sizeof line3, "%44s%8.4f%8.4f%8.4f%-9s", "", 0.001, 0.001, 0.001, name.c_str());
  return {"station " + std::to_string(number), line2, line3};
}

// An observation as the run must write it, computed from the record fields.
ZekeRecord expected_merit2(const Merit2Fields& f, double centre_of_mass_m) {
  const double tau = 5e-13 * (1e6 * f.flight_microseconds + f.flight_picoseconds);
  double t = f.seconds + 1e-7 * f.tenths_of_microseconds;
  if (f.epoch_event == 2) t += tau;
  if (f.epoch_event == 0) t -= tau;
  ZekeRecord z;
  z.mjd_day = kMarch1995 + (f.day_of_year - 60);
  z.day_fraction = t / 86400.0 + kTtMinusUtc1995Days;
  z.epoch = z.mjd_day + z.day_fraction;
  z.range = tau * kSpeedOfLightMps + (f.centre_of_mass == 1 ? centre_of_mass_m : 0.0);
  z.station = static_cast<std::int16_t>(f.station);
  z.wavelength = static_cast<std::int16_t>(f.wavelength);
  z.refraction = static_cast<std::int16_t>(f.refraction);
  z.pressure = static_cast<std::int16_t>(f.pressure);
  z.humidity = static_cast<std::int16_t>(f.humidity);
  z.temperature = static_cast<std::int16_t>(f.temperature);
  return z;
}

void expect_same_observation(const ZekeRecord& a, const ZekeRecord& b, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(a.epoch, b.epoch, 1e-11);
  EXPECT_EQ(a.mjd_day, b.mjd_day);
  EXPECT_NEAR(a.day_fraction, b.day_fraction, 1e-11);
  EXPECT_NEAR(a.range, b.range, 1e-6);
  EXPECT_EQ(a.station, b.station);
  EXPECT_EQ(a.wavelength, b.wavelength);
  EXPECT_EQ(a.refraction, b.refraction);
  EXPECT_EQ(a.pressure, b.pressure);
  EXPECT_EQ(a.humidity, b.humidity);
  EXPECT_EQ(a.temperature, b.temperature);
}

void write_merit2_file(const std::string& name, const std::vector<Merit2Fields>& records) {
  std::vector<std::string> lines;
  for (const Merit2Fields& f : records) lines.push_back(testing::merit2_line(f));
  write_text(name, crlf_text(lines));
}

// File A: LAGEOS-1 (centre-of-mass correction 0.24 m), four observations of
// station 7105 and one of the unlisted station 1234, not in time order.
std::vector<Merit2Fields> file_a() {
  std::vector<Merit2Fields> r;
  const long seconds[] = {3600, 3000, 4200, 3300, 3900};
  for (int i = 0; i < 5; ++i) {
    Merit2Fields f;
    f.seconds = seconds[i];
    f.tenths_of_microseconds = 1234567 * i;
    f.flight_microseconds = 40000 + 1000 * i;
    f.flight_picoseconds = 123456;
    f.station = i == 4 ? 1234 : 7105;
    f.epoch_event = i % 4;
    r.push_back(f);
  }
  return r;
}

// File B: a satellite that the centre-of-mass table does not list, its
// observations between those of file A, with an equal epoch included.
std::vector<Merit2Fields> file_b() {
  std::vector<Merit2Fields> r;
  const long seconds[] = {3450, 3750, 3000};
  for (int i = 0; i < 3; ++i) {
    Merit2Fields f;
    f.satellite = 9207002;
    f.seconds = seconds[i];
    f.flight_microseconds = 45123;
    f.flight_picoseconds = 987654;
    f.station = 7090;
    f.epoch_event = 1;
    f.centre_of_mass = 1;
    if (i == 2) f.tenths_of_microseconds = 1234567;  // the epoch of file A's second record
    r.push_back(f);
  }
  return r;
}

std::vector<ZekeRecord> expected_records(const std::vector<Merit2Fields>& records, double centre_of_mass_m) {
  std::vector<ZekeRecord> out;
  for (const Merit2Fields& f : records) out.push_back(expected_merit2(f, centre_of_mass_m));
  return out;
}

// Every expected observation occurs exactly once in ZEKE.DAT, which is in
// ascending epoch order and holds nothing else.
void expect_observation_file(const std::vector<ZekeRecord>& expected) {
  ASSERT_TRUE(file_exists("ZEKE.DAT"));
  const std::vector<ZekeRecord> got = read_zeke_dat();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1].epoch, got[i].epoch) << "record " << i + 1;
  std::vector<bool> used(got.size(), false);
  for (const ZekeRecord& e : expected) {
    bool found = false;
    for (std::size_t i = 0; i < got.size() && !found; ++i) {
      if (used[i] || std::fabs(got[i].epoch - e.epoch) > 1e-11 || got[i].station != e.station ||
          std::fabs(got[i].range - e.range) > 1e-6)
        continue;
      expect_same_observation(got[i], e, "epoch " + std::to_string(e.epoch));
      used[i] = true;
      found = true;
    }
    EXPECT_TRUE(found) << "observation at epoch " << e.epoch << " station " << e.station;
  }
}

void expect_no_scratch_files() {
  for (const char* name : {"ZEKE.TMP", "zekthap.tmp", "zekthap.dat"}) EXPECT_FALSE(file_exists(name)) << name;
}

TEST(ObsprepDialogue, TwoFilesThenNo) {
  TempDirectory dir;
  write_text("STNQAW.KTB", station_file_text());
  write_merit2_file("a.m2", file_a());
  write_merit2_file("b.m2", file_b());

  const RunResult r = run_obsprep("a.m2\ny\nb.m2\nN\n");
  EXPECT_EQ(r.exit_code, 0) << r.screen;

  // File B's satellite is not in the table: no correction, never file A's.
  std::vector<ZekeRecord> expected = expected_records(file_a(), static_cast<double>(0.24f));
  for (const ZekeRecord& z : expected_records(file_b(), 0.0)) expected.push_back(z);
  expect_observation_file(expected);
  expect_no_scratch_files();

  // The answers stand behind their prompts on the screen.
  EXPECT_NE(r.screen.find("input , please , a Name of File with the Observations  a.m2\n"), std::string::npos)
      << r.screen;
  EXPECT_NE(r.screen.find("continue ?  Y or N   y\n"), std::string::npos);
  EXPECT_NE(r.screen.find("continue ?  Y or N   N\n"), std::string::npos);
  EXPECT_EQ(count_of(r.screen, "attention"), 2);
  EXPECT_NE(r.screen.find("You make deal with Observations of the Satellite  : 7603901"), std::string::npos);
  EXPECT_NE(r.screen.find("You make deal with Observations of the Satellite  : 9207002"), std::string::npos);
  EXPECT_NE(r.screen.find("Satellite 9207002  is not in the table of centre-of-mass corrections"),
            std::string::npos);
  EXPECT_NE(r.screen.find("there are      8  Observations in Interval"), std::string::npos);
  EXPECT_NE(r.screen.find("Station  1234   >    1  Observations"), std::string::npos);
  EXPECT_NE(r.screen.find("Station  7105   >    4  Observations"), std::string::npos);
  EXPECT_NE(r.screen.find("Station  7090   >    3  Observations"), std::string::npos);

  const std::string print = read_text("010395.prt");
  EXPECT_NE(print.find(" the Name of file with Observations is  a.m2              \r\n"), std::string::npos);
  EXPECT_NE(print.find(" the Name of file with Observations is  b.m2              \r\n"), std::string::npos);
  EXPECT_NE(print.find(" there are      8  Observations in Interval\r\n"), std::string::npos);
  EXPECT_NE(print.find("Summary Diagnostic of Data"), std::string::npos);
  // Without ITRF93RV.KTB the station file is left as it was.
  EXPECT_EQ(read_text("STNQAW.KTB"), station_file_text());
}

TEST(ObsprepDialogue, EndOfInputAtEachPromptCountsAsNo) {
  struct Case {
    const char* keyboard;
    bool has_data;
  };
  const Case cases[] = {
      {"", false},            // at the first name prompt
      {"a.m2\n", true},       // at "continue ?"
      {"a.m2\ny\n", true},    // at the second name prompt
      {"a.m2", true},         // a last line without its line end
      {"a.m2\r\nY\r\n", true},  // CR LF typed lines
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("keyboard '") + c.keyboard + "'");
    TempDirectory dir;
    write_text("STNQAW.KTB", station_file_text());
    write_merit2_file("a.m2", file_a());
    const RunResult r = run_obsprep(c.keyboard);
    expect_no_scratch_files();
    if (c.has_data) {
      EXPECT_EQ(r.exit_code, 0) << r.screen;
      expect_observation_file(expected_records(file_a(), static_cast<double>(0.24f)));
    } else {
      EXPECT_EQ(r.exit_code, kExitStopped);
      EXPECT_NE(r.screen.find("  no Observations in this Case"), std::string::npos) << r.screen;
      EXPECT_FALSE(file_exists("ZEKE.DAT"));
    }
  }
}

// An empty answer or the end of the input ends the list of data files as
// "N" does, but not silently (answers cut after the first file used to give
// a run over half the data with nothing said): one line says where the list
// ended and how many data files were read. An explicit "N" says nothing.
TEST(ObsprepDialogue, ListEndedByNoAnswerOrEndOfInputIsSaid) {
  struct Case {
    const char* keyboard;
    const char* line;  // nullptr: no such line
  };
  const char* const kNoAnswer = "no answer : the list of data files ends here,  1 data file read";
  const char* const kEndOfInput = "end of the input : the list of data files ends here,  1 data file read";
  const Case cases[] = {
      {"a.m2\n\n", kNoAnswer},
      {"a.m2\n   \n", kNoAnswer},
      {"a.m2\r\n\r\n", kNoAnswer},
      {"a.m2\n", kEndOfInput},
      {"a.m2", kEndOfInput},
      {"a.m2\ny\n", kEndOfInput},  // at the next name
      {"a.m2\ny\nmissing.m2\n", kEndOfInput},
      {"a.m2\nN\n", nullptr},
      {"a.m2\nn\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("keyboard '") + c.keyboard + "'");
    TempDirectory dir;
    write_text("STNQAW.KTB", station_file_text());
    write_merit2_file("a.m2", file_a());
    const RunResult r = run_obsprep(c.keyboard);
    EXPECT_EQ(r.exit_code, 0) << r.screen;
    expect_observation_file(expected_records(file_a(), static_cast<double>(0.24f)));
    const std::string print = read_text("010395.prt");
    if (c.line == nullptr) {
      EXPECT_EQ(r.screen.find("the list of data files ends here"), std::string::npos) << r.screen;
      EXPECT_EQ(print.find("the list of data files ends here"), std::string::npos);
    } else {
      EXPECT_EQ(count_of(r.screen, c.line), 1) << r.screen;
      EXPECT_EQ(count_of(r.screen, "the list of data files ends here"), 1) << r.screen;
      EXPECT_NE(print.find(std::string(" ") + c.line + "\r\n"), std::string::npos) << print;
      // Said before the count of the observations.
      EXPECT_LT(r.screen.find(c.line), r.screen.find("Observations in Interval"));
    }
  }
  // Two files read, then the end of the input.
  TempDirectory dir;
  write_text("STNQAW.KTB", station_file_text());
  write_merit2_file("a.m2", file_a());
  write_merit2_file("b.m2", file_b());
  const RunResult r = run_obsprep("a.m2\ny\nb.m2\n");
  EXPECT_EQ(r.exit_code, 0) << r.screen;
  EXPECT_NE(r.screen.find("end of the input : the list of data files ends here,  2 data files read"),
            std::string::npos)
      << r.screen;
}

TEST(ObsprepDialogue, UnusableNamesAreReportedAndEarlierObservationsKept) {
  TempDirectory dir;
  write_text("STNQAW.KTB", station_file_text());
  write_merit2_file("a.m2", file_a());
  write_text("junk.txt", "a header line\r\nanother one\r\n");
  write_text("t.tmp", crlf_text({testing::merit2_line(Merit2Fields{})}));
  write_text("ZEKE.TMP", "left by an earlier run");

  const RunResult r =
      run_obsprep("  a.m2  \ny\njunk.txt\ny\nt.tmp\nY\n./ZEKE.DAT\ny\nmissing.m2\ny\n\ny\nzeke.tmp\nN\n");
  EXPECT_EQ(r.exit_code, 0) << r.screen;
  expect_observation_file(expected_records(file_a(), static_cast<double>(0.24f)));
  expect_no_scratch_files();
  EXPECT_NE(r.screen.find("  old file  ZEKE.TMP  is erased"), std::string::npos);
  EXPECT_NE(r.screen.find("Format of Data is unknown"), std::string::npos);
  EXPECT_NE(r.screen.find("File  junk.txt  is skipped"), std::string::npos);
  EXPECT_NE(r.screen.find("t.tmp  is a file of this run"), std::string::npos);
  EXPECT_NE(r.screen.find("./ZEKE.DAT  is a file of this run"), std::string::npos);
  EXPECT_NE(r.screen.find("zeke.tmp  is a file of this run"), std::string::npos);
  EXPECT_NE(r.screen.find("no File  missing.m2  : it cannot be opened"), std::string::npos);
  EXPECT_NE(r.screen.find("no Name of File is given"), std::string::npos);
  EXPECT_EQ(count_of(r.screen, "attention"), 7);
  // The run's own t.tmp was not taken as data and is left alone.
  EXPECT_TRUE(file_exists("t.tmp"));
}

TEST(ObsprepDialogue, WithoutEchoTheAnswersAreNotRepeated) {
  TempDirectory dir;
  write_text("STNQAW.KTB", station_file_text());
  write_merit2_file("a.m2", file_a());
  const RunResult r = run_obsprep("a.m2\nN\n", false);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.screen.find("a.m2"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("continue ?  Y or N   "), std::string::npos);
}

TEST(ObsprepStops, WithoutStationFileBeforeAnyQuestion) {
  TempDirectory dir;
  write_merit2_file("a.m2", file_a());
  const RunResult r = run_obsprep("a.m2\nN\n");
  EXPECT_EQ(r.exit_code, kExitFileError);
  EXPECT_NE(r.screen.find("no File  STNQAW.KTB  with the Stations Coordinates\n"
                          "STNQAW.KTB holds the coordinates and flags of the stations: docs/FILES.md, "
                          "\"STNQAW.KTB, the stations\""),
            std::string::npos)
      << r.screen;
  EXPECT_EQ(r.screen.find("attention"), std::string::npos);
  expect_no_scratch_files();
}

TEST(ObsprepStops, WithoutObservationsOfListedStations) {
  TempDirectory dir;
  write_text("STNQAW.KTB", station_file_text());
  write_text("ITRF93RV.KTB", crlf_text(velocity_lines(7105, 0.01, 0.01, 0.01, "GRNBLT")));
  std::vector<Merit2Fields> unlisted = file_a();
  for (Merit2Fields& f : unlisted) f.station = 1234;
  unlisted.resize(3);
  write_merit2_file("a.m2", unlisted);

  const RunResult r = run_obsprep("a.m2\nN\n");
  EXPECT_EQ(r.exit_code, kExitStopped);
  EXPECT_NE(r.screen.find("There are Observations on   1  Stations\nwith the unknown Coordinates  :\n"
                          "Station  1234   >    3  Observations"),
            std::string::npos)
      << r.screen;
  EXPECT_NE(r.screen.find("  no Observations in this Case"), std::string::npos);
  expect_no_scratch_files();
  EXPECT_FALSE(file_exists("ZEKE.DAT"));
  EXPECT_EQ(read_text("STNQAW.KTB"), station_file_text());
}

TEST(ObsprepFormats, Merit1AndMerit2OfTheSameObservationsGiveTheSameObservationFile) {
  // Two-way flight times (us, ps) and the one-way ranges in whole
  // micrometres, round(T[ps] * 5e-13 * 299792458 * 1e6), computed exactly
  // with Python fractions (tools/reference_values/flight_times.py).
  struct Pair {
    long us, ps;
    long long km;
    int m;
    long um;
    int event;
    long seconds, microseconds;
  };
  const Pair pairs[] = {
      {40000, 123456, 5995, 867, 665589, 2, 3600, 250000},
      {45123, 987654, 6763, 915, 586777, 0, 7200, 1},
      {52035, 998000, 7799, 999, 872452, 1, 36005, 500000},
      {38001, 1, 5696, 206, 598379, 3, 100, 999999},
  };
  std::vector<std::string> m1;
  std::vector<std::string> m2;
  for (const Pair& p : pairs) {
    Merit1Fields a;
    a.epoch_event = p.event;
    a.seconds = p.seconds;
    a.microseconds = p.microseconds;
    a.kilometres = p.km;
    a.metres = p.m;
    a.micrometres = p.um;
    a.refraction = 3;
    a.pressure_mbar = 987;
    a.temperature_kelvin = 281;
    a.humidity = 77;
    m1.push_back(testing::merit1_line(a));
    Merit2Fields b;
    b.satellite = 7501001;
    b.epoch_event = p.event;
    b.seconds = p.seconds;
    b.tenths_of_microseconds = 10 * p.microseconds;
    b.flight_microseconds = p.us;
    b.flight_picoseconds = p.ps;
    b.wavelength = 0;
    b.refraction = 1;
    b.centre_of_mass = 1;
    b.pressure = 9870;
    b.temperature = 2810;
    b.humidity = 77;
    m2.push_back(testing::merit2_line(b));
  }
  std::vector<ZekeRecord> from_merit1;
  std::vector<ZekeRecord> from_merit2;
  for (int pass = 0; pass < 2; ++pass) {
    TempDirectory dir;
    write_text("STNQAW.KTB", station_file_text());
    write_text("data.txt", crlf_text(pass == 0 ? m1 : m2));
    const RunResult r = run_obsprep("data.txt\nN\n");
    ASSERT_EQ(r.exit_code, 0) << r.screen;
    EXPECT_NE(r.screen.find(pass == 0 ? "Data  format   Merit1" : "Data  format   Merit2"), std::string::npos);
    (pass == 0 ? from_merit1 : from_merit2) = read_zeke_dat();
  }
  ASSERT_EQ(from_merit1.size(), 4u);
  ASSERT_EQ(from_merit2.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) expect_same_observation(from_merit1[i], from_merit2[i], std::to_string(i));
  // Starlette: 0.075 m (as a 32-bit real) added to each one-way range; the
  // first pair is the second observation in time.
  EXPECT_NEAR(from_merit1[1].range, 5995867.665589 + 0.075, 1e-6);
}

TEST(ObsprepCapacity, ObservationsBeyondTheTablesAreCountedAndReportedOnce) {
  TempDirectory dir;
  write_text("STNQAW.KTB", station_file_text());
  constexpr int kRecords = kObservationCapacity + 3;
  std::vector<std::string> lines;
  lines.reserve(kRecords);
  // Read order: epochs descending, so that the records kept (the first
  // 20000 read) are the latest ones.
  for (int i = 0; i < kRecords; ++i) {
    Merit2Fields f;
    f.seconds = 84000 - 4 * i;
    f.epoch_event = 1;
    lines.push_back(testing::merit2_line(f));
  }
  write_text("many.m2", crlf_text(lines));
  const RunResult r = run_obsprep("many.m2\nN\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.screen.find("there are  20003  Observations in Interval"), std::string::npos);
  EXPECT_EQ(count_of(r.screen, "more than 20000 Observations : 3 read after the 20000th are not in ZEKE.DAT"), 1)
      << r.screen.substr(0, 2000);
  EXPECT_NE(r.screen.find("Station  7105   > ****  Observations"), std::string::npos);
  const std::vector<ZekeRecord> got = read_zeke_dat();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kObservationCapacity));
  const double earliest_kept = kMarch1995 + (84000.0 - 4.0 * (kObservationCapacity - 1)) / 86400.0 + kTtMinusUtc1995Days;
  EXPECT_NEAR(got.front().epoch, earliest_kept, 1e-10);
  EXPECT_NEAR(got.back().epoch, kMarch1995 + 84000.0 / 86400.0 + kTtMinusUtc1995Days, 1e-10);
  for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1].epoch, got[i].epoch);
  expect_no_scratch_files();
}

TEST(ShellSortEpochs, SortsAndCarriesTheRecordNumbers) {
  std::mt19937 random(7);
  for (int n : {0, 1, 2, 9, 17, 100, 365, 5000}) {
    SCOPED_TRACE(n);
    std::vector<double> epochs(static_cast<std::size_t>(n));
    std::uniform_int_distribution<int> day(0, n / 3 + 1);  // many equal epochs
    for (double& e : epochs) e = 50000.0 + 0.25 * day(random);
    std::vector<double> original = epochs;
    std::vector<std::int32_t> numbers(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) numbers[static_cast<std::size_t>(i)] = i + 1;
    shell_sort_epochs(n, epochs.data(), numbers.data());
    std::vector<double> sorted = original;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(epochs, sorted);
    std::vector<std::int32_t> seen = numbers;
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(seen[static_cast<std::size_t>(i)], i + 1);
      EXPECT_EQ(original[static_cast<std::size_t>(numbers[static_cast<std::size_t>(i)] - 1)],
                epochs[static_cast<std::size_t>(i)]);
    }
  }
}

TEST(CentreOfMass, TableAndUnlistedSatellites) {
  const struct {
    std::int32_t satellite;
    bool listed;
    float correction;
  } cases[] = {{7603901, true, 0.24f}, {7501001, true, 0.075f}, {8900301, true, 0.558f},
               {8900103, true, 0.558f}, {9207002, false, 0.0f},  {0, false, 0.0f}};
  for (const auto& c : cases) {
    float got = -1.0f;
    EXPECT_EQ(centre_of_mass_correction(c.satellite, got), c.listed) << c.satellite;
    EXPECT_EQ(got, c.correction) << c.satellite;
  }
}

TEST(RunFileNames, OwnFilesInAnyCaseAreRecognised) {
  for (const char* name : {"ZEKE.TMP", "zeke.tmp", "ZEKE.DAT", "Zeke.Dat", "t.tmp", "T.TMP", "./ZEKE.DAT", " t.tmp "})
    EXPECT_TRUE(is_run_file_name(name)) << name;
  for (const char* name : {"ZEKE.DA", "zeke.dat.m2", "data/ZEKE.DAT", "tt.tmp", "a.m2", ""})
    EXPECT_FALSE(is_run_file_name(name)) << name;
}

TEST(DataSpan, WholeDaysAroundTheEpochs) {
  double start = 0.0;
  double end = 0.0;
  data_span_days(50000.3, 50006.9, start, end);
  EXPECT_EQ(start, 50000.0);
  EXPECT_EQ(end, 50007.0);
  data_span_days(50000.0, 50000.0, start, end);
  EXPECT_EQ(start, 50000.0);
  EXPECT_EQ(end, 50001.0);
}

// Station file line fields: X, Y, Z in columns 8-67, the name in 72-80.
struct WrittenStation {
  int number;
  double x, y, z;
  std::string flags, name;
};

std::vector<WrittenStation> written_stations(const std::string& text, std::string& title) {
  std::vector<WrittenStation> out;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  title = line.substr(0, line.size() - 1);
  while (std::getline(in, line)) {
    EXPECT_EQ(line.back(), '\r');
    line.pop_back();
    EXPECT_EQ(line.size(), 80u) << line;
    out.push_back({std::stoi(line.substr(0, 7)), testing::parse_d(line.substr(7, 20)),
                   testing::parse_d(line.substr(27, 20)), testing::parse_d(line.substr(47, 20)), line.substr(67, 4),
                   line.substr(71)});
  }
  return out;
}

TEST(StationTranslation, MovesToTheMiddleEpochAndKeepsNames) {
  TempDirectory dir;
  write_text("STNQAW.KTB", station_file_text());
  std::vector<std::string> v = velocity_lines(7090, 0.0, 0.0, 0.0, "");  // blank name: own name stays
  for (const std::string& l : velocity_lines(7105, -0.0150, -0.0012, 0.0031, "GRNBLT")) v.push_back(l);
  for (const std::string& l : velocity_lines(7105, 9.0, 9.0, 9.0, "SECOND")) v.push_back(l);  // first one counts
  v.push_back("");  // a trailing empty line is no station
  write_text("ITRF93RV.KTB", crlf_text(v));

  ListingFile report;
  ::testing::internal::CaptureStdout();
  const StationTranslation result = translate_station_epoch(50000.0, 50007.0, report);
  screen().finish();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, StationTranslation::kMoved) << out;
  EXPECT_EQ(out.find("ends inside"), std::string::npos) << out;

  std::string title;
  const std::vector<WrittenStation> s = written_stations(read_text("STNQAW.KTB"), title);
  EXPECT_EQ(title, " S : Epoch 50003 , coordinates were translated from 49000");
  ASSERT_EQ(s.size(), 2u);
  const double years = (50003.5 - 49000.0) / 365.25;
  EXPECT_EQ(s[0].number, 7105);
  EXPECT_NEAR(s[0].x, 1130794.735 - 0.0150 * years, 1e-3);
  EXPECT_NEAR(s[0].y, -4831369.582 - 0.0012 * years, 1e-3);
  EXPECT_NEAR(s[0].z, 3994132.312 + 0.0031 * years, 1e-3);
  EXPECT_EQ(s[0].flags, " 1 0");
  EXPECT_EQ(s[0].name, "GRNBLT   ");
  EXPECT_EQ(s[1].number, 7090);
  EXPECT_NEAR(s[1].x, -2389007.0, 1e-3);
  EXPECT_EQ(s[1].flags, " 1 1");
  EXPECT_EQ(s[1].name, "YARRAGADE");
  // The version read stays beside it.
  EXPECT_EQ(read_text("STNQAW.BAK"), station_file_text());
}

TEST(StationTranslation, FileLeftUnchangedWhereItCannotBeMoved) {
  struct Case {
    const char* what;
    std::string title;
    bool velocity_file;
    int stations;
    StationTranslation result;
    const char* warning;
  };
  const Case cases[] = {
      {"no velocity file", kStationTitle, false, 2, StationTranslation::kNoVelocityFile,
       "no File  ITRF93RV.KTB  : the station coordinates of STNQAW.KTB are not moved to the data epoch"},
      {"title without epoch", " S : coordinates of the network", true, 2, StationTranslation::kNoEpoch,
       "not translated"},
      {"epoch not plausible", " S : Epoch    12", true, 2, StationTranslation::kNoEpoch, "is not plausible"},
      {"epoch not a number", " S : Epoch 49O00", true, 2, StationTranslation::kNoEpoch, "not a number"},
      {"more stations than the table", kStationTitle, true, 120, StationTranslation::kTooManyStations,
       "STNQAW.KTB holds 120 stations, more than 119"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    std::vector<std::string> lines{c.title};
    for (int i = 0; i < c.stations; ++i)
      lines.push_back(testing::station_line(7000 + i, 1e6 + i, 2e6, 3e6, 0, 1, "STATION  "));
    const std::string original = crlf_text(lines);
    write_text("STNQAW.KTB", original);
    if (c.velocity_file) write_text("ITRF93RV.KTB", crlf_text(velocity_lines(7000, 0.1, 0.1, 0.1, "X")));
    ListingFile report;
    ::testing::internal::CaptureStdout();
    const StationTranslation result = translate_station_epoch(50000.0, 50007.0, report);
    screen().finish();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(read_text("STNQAW.KTB"), original);
    EXPECT_FALSE(file_exists_nocase("STNQAW.BAK")) << "nothing rewritten, no backup";
    if (c.warning == nullptr) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_NE(out.find(c.warning), std::string::npos) << out;
    }
  }
}

TEST(StationTranslation, MalformedVelocityFileNamesFileAndLine) {
  TempDirectory dir;
  write_text("STNQAW.KTB", station_file_text());
  std::vector<std::string> v = velocity_lines(7105, 0.01, 0.01, 0.01, "A");
  v[1].replace(52, 8, "  0.0x1 ");
  write_text("ITRF93RV.KTB", crlf_text(v));
  ListingFile report;
  try {
    translate_station_epoch(50000.0, 50007.0, report);
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("ITRF93RV.KTB"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("line 2 columns 53-60"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_text("STNQAW.KTB"), station_file_text());
}

TEST(ObsprepRun, TranslatesTheStationsToTheMiddleOfTheData) {
  TempDirectory dir;
  write_text("STNQAW.KTB", station_file_text());
  write_text("ITRF93RV.KTB", crlf_text(velocity_lines(7105, 0.0, 0.0, 0.1, "GRNBLT")));
  // Two observations: 1995-03-01 and 1995-03-08 (days 60 and 67).
  std::vector<Merit2Fields> records(2);
  records[1].day_of_year = 67;
  records[1].seconds = 80000;
  write_merit2_file("a.m2", records);
  const RunResult r = run_obsprep("a.m2\nN\n");
  ASSERT_EQ(r.exit_code, 0) << r.screen;
  // Data span 49777 .. 49785, middle 49781.
  std::string title;
  const std::vector<WrittenStation> s = written_stations(read_text("STNQAW.KTB"), title);
  EXPECT_EQ(title, " S : Epoch 49781 , coordinates were translated from 49000");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NEAR(s[0].z, 3994132.312 + 0.1 * (49781.0 - 49000.0) / 365.25, 1e-3);
  EXPECT_EQ(read_text("STNQAW.BAK"), station_file_text());
  // Sparse data (2 observations in 9 days): no block file.
  EXPECT_EQ(r.screen.find("a try to built Chebyshev approximation"), std::string::npos);
}


// A zekth.dat of 15 terms in three frequency classes, enough for obsprep to
// write Chebyshev blocks (zekchap.dat) over dense data.
void write_block_terms() {
  std::vector<std::vector<std::uint8_t>> terms;
  for (int i = 0; i < 15; ++i) {
    testing::TestTerm t;
    t.k[0] = 1;
    t.k[4] = static_cast<std::int16_t>(i % 3);
    t.c[0] = 1e-6 * (i + 1);
    terms.push_back(testing::term_bytes(t));
  }
  testing::write_record_file("ZEKTH.DAT", terms);
}

TEST(ObsprepRun, BlockFileDecisions) {
  // Dense data (observations per day above 5) over one day.
  std::vector<Merit2Fields> dense(12);
  for (std::size_t i = 0; i < dense.size(); ++i) dense[i].seconds = 3600 + 60 * static_cast<long>(i);
  std::vector<Merit2Fields> sparse(dense.begin(), dense.begin() + 5);

  {
    SCOPED_TRACE("sparse data: an old zekchap.dat is erased");
    TempDirectory dir;
    write_text("STNQAW.KTB", station_file_text());
    write_text("zekchap.dat", "blocks of other data");
    write_merit2_file("a.m2", sparse);
    const RunResult r = run_obsprep("a.m2\nN\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(file_exists("zekchap.dat"));
    EXPECT_NE(r.screen.find("old file  zekchap.dat  is erased"), std::string::npos);
  }
  {
    SCOPED_TRACE("dense data without zekth.dat");
    TempDirectory dir;
    write_text("STNQAW.KTB", station_file_text());
    write_text("ITRF93RV.KTB", crlf_text(velocity_lines(7105, 0.0, 0.0, 0.1, "GRNBLT")));
    write_merit2_file("a.m2", dense);
    const RunResult r = run_obsprep("a.m2\nN\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.screen.find("no File  zekth.dat  with the Terms of the Theory : no Chebyshev approximation, "
                            "zekchap.dat is not written"),
              std::string::npos)
        << r.screen;
    EXPECT_NE(read_text("010395.prt").find("no File  zekth.dat"), std::string::npos);
    EXPECT_FALSE(file_exists("zekchap.dat"));
    // The run goes on to the translation.
    EXPECT_NE(read_text("STNQAW.KTB").find("translated from 49000"), std::string::npos);
    expect_no_scratch_files();
  }
  {
    SCOPED_TRACE("dense data with zekth.dat");
    TempDirectory dir;
    write_text("STNQAW.KTB", station_file_text());
    write_block_terms();
    write_merit2_file("a.m2", dense);
    const RunResult r = run_obsprep("a.m2\nN\n");
    EXPECT_EQ(r.exit_code, 0) << r.screen;
    ASSERT_TRUE(file_exists("zekchap.dat"));
    const auto records = testing::read_record_file("zekchap.dat");
    // N = 0; (1, 1, 1); one index row; one interval of one day: 1 + 13 records.
    ASSERT_EQ(records.size(), 1u + 1u + 1u + 1u + 13u);
    testing::Bytes counts(records[1]);
    EXPECT_EQ(counts.i16(), 1);
    EXPECT_EQ(counts.i16(), 1);
    EXPECT_EQ(counts.i16(), 1);
    testing::Bytes interval(records[3]);
    EXPECT_EQ(interval.f64(), kMarch1995 + 0.5);
    EXPECT_EQ(interval.f64(), 0.5);
    expect_no_scratch_files();
  }
}

// Runs obsprep through the entry of the program in a child process, the
// answers from `keyboard`, whose file layer raises `signal_number` just
// before the `at`-th safe point `operation` of a file whose name holds
// `file` (a result's work file has the name inside its own); the screen
// goes to `out`. The wait status.
int obsprep_interrupted_at(const std::string& keyboard, int signal_number, const char* operation, const char* file,
                           int at, const std::string& out) {
  int seen = 0;
  return testing::run_interrupted(
      signal_number, out,
      [&seen, at, operation, file](std::string_view op, std::string_view name) {
        return op == operation && name.find(file) != std::string_view::npos && ++seen == at;
      },
      [&keyboard] {
        std::istringstream in(keyboard);
        const char* argv[] = {"obsprep", nullptr};
        return run_program(1, argv, kObsprepUsage, [&in] { obsprep_main(in, true); }, "obsprep");
      });
}

// The bytes of the entries of the working directory but the print file of
// the run (it tells what the run did) and the lock file.
std::map<std::string, std::string> files_but_the_print_file() {
  return testing::directory_bytes({"010395.prt", kDirectoryLockFileName});
}

// A folder of an earlier road: ZEKE.DAT, zekchap.dat and STNQAW.KTB of
// other data (STNQAW.BAK too), dense data of March 1995 with the terms and
// velocities that make obsprep write all three anew.
void write_folder_of_an_earlier_road(const std::vector<Merit2Fields>& dense) {
  write_text("STNQAW.KTB", station_file_text());
  write_text("STNQAW.BAK", "the user's coordinates of the road before\r\n");
  write_text("ITRF93RV.KTB", crlf_text(velocity_lines(7105, 0.0, 0.0, 0.1, "GRNBLT")));
  write_text("zekchap.dat", "blocks of other data");
  write_text("ZEKE.DAT", "observations of other data");
  write_block_terms();
  write_merit2_file("a.m2", dense);
}

// A stop signal anywhere before obsprep commits its results leaves the
// files of the run before: ZEKE.DAT, zekchap.dat, STNQAW.KTB and
// STNQAW.BAK byte for byte (a stopped run used to leave the new ZEKE.DAT
// beside the old zekchap.dat and the old STNQAW.KTB, and ZEKL ran on
// them), no scratch or temporary file. The rerun writes all of them anew.
TEST(ObsprepRun, StopSignalsBeforeTheCommitLeaveAllFilesOfTheRunBefore) {
  std::vector<Merit2Fields> dense(12);
  for (std::size_t i = 0; i < dense.size(); ++i) dense[i].seconds = 3600 + 60 * static_cast<long>(i);
  constexpr int kBlockRecords = 17;  // as in BlockFileDecisions
  struct Case {
    int signal_number;
    const char* name;
    const char* operation;
    const char* file;
    int at;
  };
  const Case cases[] = {{SIGINT, "SIGINT", "write", "ZEKE.DAT", 1},
                        {SIGTERM, "SIGTERM", "write", "ZEKE.DAT", 12},
                        {SIGHUP, "SIGHUP", "write", "zekchap.dat", 1},
                        {SIGTERM, "SIGTERM", "write", "zekchap.dat", kBlockRecords},
                        {SIGINT, "SIGINT", "read", "ITRF93RV.KTB", 1},
                        {SIGTERM, "SIGTERM", "write", "STNQAW.KTB", 1},
                        {SIGTERM, "SIGTERM", "write", "STNQAW.KTB", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + c.operation + " " + c.file + " " + std::to_string(c.at));
    TempDirectory outputs;
    TempDirectory dir;
    write_folder_of_an_earlier_road(dense);
    const auto before = files_but_the_print_file();
    const int status =
        obsprep_interrupted_at("a.m2\nN\n", c.signal_number, c.operation, c.file, c.at, outputs.path() + "/out");
    const std::string screen = read_text(outputs.path() + "/out");
    ASSERT_TRUE(WIFEXITED(status)) << screen;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal_number) << screen;
    EXPECT_NE(screen.find(std::string("obsprep interrupted by ") + c.name), std::string::npos) << screen;
    // The print file says the run was stopped: it is no record of a
    // completed run.
    const std::vector<std::string> print = testing::lines_of_text(read_text("010395.prt"));
    ASSERT_FALSE(print.empty());
    EXPECT_EQ(print.back(), std::string(" obsprep interrupted by ") + c.name + ": the run stopped before its end");
    EXPECT_TRUE(files_but_the_print_file() == before) << "a file of the run before was changed";
    expect_no_scratch_files();
    EXPECT_TRUE(testing::temporary_files_here().empty());

    const RunResult rerun = run_obsprep("a.m2\nN\n");
    ASSERT_EQ(rerun.exit_code, 0) << rerun.screen;
    EXPECT_NE(read_text("ZEKE.DAT"), before.at("ZEKE.DAT"));
    EXPECT_NE(read_text("zekchap.dat"), before.at("zekchap.dat"));
    EXPECT_NE(read_text("STNQAW.KTB").find("translated from 49000"), std::string::npos);
    EXPECT_EQ(read_text("STNQAW.BAK"), station_file_text());
  }
}

// A velocity file found damaged when the stations are moved, the last step
// before the commit: the run ends with the file error, leaves the files of
// the run before, and its print file ends with that error (it used to end
// as a complete run's does).
TEST(ObsprepRun, DamagedVelocityFileIsThePrintFilesLastLine) {
  std::vector<Merit2Fields> dense(12);
  for (std::size_t i = 0; i < dense.size(); ++i) dense[i].seconds = 3600 + 60 * static_cast<long>(i);
  TempDirectory dir;
  write_folder_of_an_earlier_road(dense);
  std::vector<std::string> v = velocity_lines(7105, 0.0, 0.0, 0.1, "GRNBLT");
  v[1].replace(52, 8, "  0.0x1 ");
  write_text("ITRF93RV.KTB", crlf_text(v));
  const auto before = files_but_the_print_file();
  const RunResult r = run_obsprep("a.m2\nN\n");
  EXPECT_EQ(r.exit_code, 1) << r.screen;
  const std::vector<std::string> print = testing::lines_of_text(read_text("010395.prt"));
  ASSERT_FALSE(print.empty());
  EXPECT_EQ(print.back().rfind(" file error: read ITRF93RV.KTB", 0), 0u) << print.back();
  EXPECT_TRUE(files_but_the_print_file() == before) << "a file of the run before was changed";
}

// obsprep killed (kill -9) at each step of its commit: the old ZEKE.DAT
// goes first and the new one takes its name last, so the folder holds
// either the files of the run before, all of them, or no ZEKE.DAT at all,
// on which ZEKL refuses to run ("run obsprep first"); the rerun of obsprep
// completes.
TEST(ObsprepRun, KilledInItsCommitObsprepLeavesTheOldFilesOrNoObservationFile) {
  std::vector<Merit2Fields> dense(12);
  for (std::size_t i = 0; i < dense.size(); ++i) dense[i].seconds = 3600 + 60 * static_cast<long>(i);
  struct Step {
    const char* file;
    int at;  // the at-th commit step of that file
  };
  const Step steps[] = {{"ZEKE.DAT", 1}, {"zekchap.dat", 1}, {"STNQAW.KTB", 1}, {"STNQAW.KTB", 2}, {"ZEKE.DAT", 2}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("killed at commit ") + step.file + " " + std::to_string(step.at));
    TempDirectory outputs;
    TempDirectory dir;
    write_folder_of_an_earlier_road(dense);
    const auto before = files_but_the_print_file();
    const int status = obsprep_interrupted_at("a.m2\nN\n", SIGKILL, "commit", step.file, step.at,
                                              outputs.path() + "/out");
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << read_text(outputs.path() + "/out");
    if (file_exists("ZEKE.DAT")) {
      auto after = files_but_the_print_file();
      for (auto it = after.begin(); it != after.end();) {
        it = it->first.find(".part~") != std::string::npos || it->first == "ZEKE.TMP" ? after.erase(it) : ++it;
      }
      EXPECT_TRUE(after == before) << "ZEKE.DAT beside files of another run";
    }
    const RunResult rerun = run_obsprep("a.m2\nN\n");
    ASSERT_EQ(rerun.exit_code, 0) << rerun.screen;
    EXPECT_NE(read_text("ZEKE.DAT"), before.at("ZEKE.DAT"));
    EXPECT_NE(read_text("zekchap.dat"), before.at("zekchap.dat"));
    EXPECT_NE(read_text("STNQAW.KTB").find("translated from"), std::string::npos);
  }
}

// Every name a run writes is tried before its first change: a directory
// or FIFO at one of them ends the run with exit code 1 and a line naming
// it before the first question, and the folder is as it was (no print
// file). A directory at STNQAW.BAK used to stop the run at its end, with
// the new ZEKE.DAT and zekchap.dat beside the old STNQAW.KTB.
TEST(ObsprepStops, EveryOutputNameIsTriedBeforeTheFirstQuestion) {
  std::vector<Merit2Fields> dense(12);
  for (std::size_t i = 0; i < dense.size(); ++i) dense[i].seconds = 3600 + 60 * static_cast<long>(i);
  struct Case {
    const char* name;
    bool fifo;
  };
  const Case cases[] = {{"ZEKE.TMP", false},    {"zekthap.tmp", false},
                        {"zekthap.dat", true},  {"ZEKE.DAT", false},    {"ZEKE.DAT", true},
                        {"zekchap.dat", false}, {"STNQAW.BAK", false}, {"STNQAW.BAK", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.fifo ? " (FIFO)" : " (directory)"));
    TempDirectory dir;
    write_folder_of_an_earlier_road(dense);
    std::remove(c.name);
    const auto before = testing::directory_state();
    ASSERT_EQ(c.fifo ? ::mkfifo(c.name, 0644) : ::mkdir(c.name, 0755), 0);
    const RunResult r = run_obsprep("a.m2\nN\n");
    EXPECT_EQ(r.exit_code, 1) << r.screen;
    const std::size_t at = r.screen.find("file error");
    ASSERT_NE(at, std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find(c.name, at), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("input , please"), std::string::npos) << "the run asked for data";
    ASSERT_EQ(c.fifo ? std::remove(c.name) : ::rmdir(c.name), 0);
    EXPECT_EQ(testing::state_differences(before, testing::directory_state(), kDirectoryLockFileName), "");
  }
}

}  // namespace
}  // namespace slr

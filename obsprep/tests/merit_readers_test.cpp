// MERIT-1 and MERIT-2 readers and format detection.
//
// Independent truths: the published MERIT-2 worked example (2009 day 34,
// time 3600.5 s, two-way flight time 52035 us + 998000 ps: one-way range
// 7799999.872451542 m), a Gregorian calendar stepped day by day in the test
// for the two-digit year rule, and a MERIT-1 / MERIT-2 record pair written by
// hand for the same observation.
#include "obsprep/merit_readers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "record_files/console.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using slr::testing::TempDirectory;
using slr::testing::write_text;

// Writes `value` zero-padded into columns first .. first + width - 1.
void put(std::string& line, int first, int width, std::int64_t value) {
  // Pads on the left with zeros to `width` digits, then overwrites the 1-based columns at string
  // index first - 1. For example, put(s, 8, 2, 9) writes "09" into indices 7 and 8.
  std::string digits = std::to_string(value);
  while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), '0');
  // ASSERT in a void helper only returns from put. A too-wide value records a fatal failure and
  // leaves the line unchanged, and the calling test goes on.
  ASSERT_EQ(static_cast<int>(digits.size()), width) << "value " << value << " too wide";
  line.replace(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(width), digits);
}

// The defaults are the worked example, and each test overrides only the fields it varies. The time
// is day 34 of year 09, 3600 s plus 5000000 tenths of a microsecond (0.5 s). The two-way flight
// time is 52035 us plus 998000 ps.
struct Merit2 {
  std::int64_t satellite = 7603901, year = 9, day = 34, seconds = 3600, tenths_of_us = 5000000;
  std::int64_t station = 7840, microseconds = 52035, picoseconds = 998000;
  std::int64_t wavelength = 5320, pressure = 10132, temperature = 2931, humidity = 45;
  std::int64_t indicator1 = 12345, indicator2 = 123456, indicator3 = 1, indicator4 = 1234;
  std::int64_t event = 1, scale = 3, refraction = 0, centre_of_mass = 0;

  std::string line() const {
    // Starts from 130 '0' characters, so every column that no field writes reads as zero, not
    // blank.
    std::string s(130, '0');
    put(s, 1, 7, satellite);
    put(s, 8, 2, year);
    put(s, 10, 3, day);
    put(s, 13, 5, seconds);
    put(s, 18, 7, tenths_of_us);
    put(s, 25, 4, station);
    // The flight time is split over columns 46-51 (microseconds) and 52-57 (picoseconds). The
    // bad-record test expects an error in the first part to be reported as "columns 46-51".
    put(s, 46, 6, microseconds);
    put(s, 52, 6, picoseconds);
    put(s, 65, 4, wavelength);
    put(s, 69, 5, pressure);
    put(s, 74, 4, temperature);
    put(s, 78, 3, humidity);
    put(s, 81, 5, indicator1);
    put(s, 86, 6, indicator2);
    put(s, 115, 1, indicator3);
    put(s, 116, 4, indicator4);
    put(s, 120, 1, event);
    put(s, 121, 1, scale);
    put(s, 123, 1, refraction);
    put(s, 124, 1, centre_of_mass);
    s[129] = ' ';  // last column blank: the record still ends after column 124
    return s;
  }
};

// Describes the same observation as Merit2. The one-way range is given directly as 7799 km + 850 m
// + 276015 um = 7799850.276015 m. The time is 3600 s plus 500000 us. Pressure is in mbar and
// temperature in K; the tests expect them as 10130 and 2930, i.e. in tenths.
struct Merit1 {
  std::int64_t satellite = 7603901, event = 1, scale = 3, station = 7840, year = 9, day = 34;
  std::int64_t seconds = 3600, microseconds = 500000, refraction = 3;
  std::int64_t kilometres = 7799, metres = 850, micrometres = 276015;
  std::int64_t pressure_mbar = 1013, temperature_k = 293, humidity = 45;

  std::string line() const {
    // 85 columns, so the last non-blank column is 85, which format detection takes as MERIT-1. The
    // reader itself needs only 66 columns, as the short-line test shows.
    std::string s(85, '0');
    put(s, 1, 7, satellite);
    put(s, 10, 1, event);
    put(s, 11, 1, scale);
    put(s, 13, 4, station);
    put(s, 17, 2, year);
    put(s, 19, 3, day);
    put(s, 22, 5, seconds);
    put(s, 27, 6, microseconds);
    put(s, 34, 1, refraction);
    put(s, 36, 10, kilometres);
    put(s, 46, 3, metres);
    put(s, 49, 6, micrometres);
    put(s, 57, 4, pressure_mbar);
    put(s, 61, 3, temperature_k);
    put(s, 64, 3, humidity);
    return s;
  }
};

// Ends every line, the last one too, with LF alone; the CR LF case is built separately in the
// bad-record test.
std::string lines_lf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Reads every record of a file of the given format; returns the observations.
std::vector<MeritObservation> read_all(const std::string& name, MeritFormat format, MeritRecordCounts& counts) {
  TextReader file;
  EXPECT_TRUE(file.open(name));
  std::vector<MeritObservation> out;
  MeritObservation o;
  // The guard caps the loop at 10000 reads, so a reader that never reports end of file cannot hang
  // the test. Rejected records neither stop the loop nor reach `out`.
  for (int guard = 0; guard < 10000; ++guard) {
    const MeritRecordStatus st = read_merit_record(format, file, counts, o);
    if (st == MeritRecordStatus::kEndOfFile) break;
    if (st == MeritRecordStatus::kAccepted) out.push_back(o);
  }
  return out;
}

// Creates the temporary directory first so the file is written inside it. The single record ends
// in CR LF.
MeritObservation read_one(const std::string& line, MeritFormat format) {
  TempDirectory dir;
  write_text("ONE.DAT", line + "\r\n");
  MeritRecordCounts counts;
  const auto obs = read_all("ONE.DAT", format, counts);
  EXPECT_EQ(obs.size(), 1u) << line;
  // Returns a default observation when the count is wrong, so the caller keeps running with the
  // failure already recorded.
  return obs.empty() ? MeritObservation() : obs[0];
}

// Flushes the console before taking what stdout captured. CaptureStdout must already have been
// called, and each capture can be taken only once.
std::string captured_screen() {
  screen().finish();
  return ::testing::internal::GetCapturedStdout();
}

TEST(MeritReaders, Merit2WorkedExample) {
  Merit2 m;
  const MeritObservation o = read_one(m.line(), MeritFormat::kMerit2);
  // The test compares exactly, so the reader's arithmetic for c × (52035.998 us) / 2 must round to
  // this same double.
  EXPECT_EQ(o.range, 7799999.872451542);
  EXPECT_EQ(o.mjd_day, 54865.0);  // 2009-02-03, day 34
  EXPECT_EQ(o.day_fraction, 3600.5 / 86400.0);  // satellite transmit: no flight-time shift
  EXPECT_EQ(o.epoch, 54865.0 + 3600.5 / 86400.0);
  EXPECT_EQ(o.satellite, 7603901);
  EXPECT_EQ(o.station, 7840);
  EXPECT_EQ(o.wavelength, 5320);
  EXPECT_EQ(o.pressure, 10132);
  EXPECT_EQ(o.temperature, 2931);
  EXPECT_EQ(o.humidity, 45);
  EXPECT_EQ(o.time_scale, 3);
  // indicators() is 1-based. Elements 1-4 are the four indicator fields, 5-8 are event, time
  // scale, refraction and centre of mass, and 9 is the wavelength.
  const std::int32_t block[9] = {12345, 123456, 1, 1234, 1, 3, 0, 0, 5320};
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(o.indicators(i), block[i - 1]) << "element " << i;
}

// The time tag moves to the bounce at the satellite: ground receive by minus
// the one-way flight time, ground transmit by plus; satellite tags stay.
TEST(MeritReaders, EpochEventMovesTheTagToTheBounceTime) {
  // The one-way flight time in seconds, about 0.026 s. Event 0 moves the tag back by it, event 2
  // forward, and events 1, 3 and 7 leave it unchanged.
  const double tau = 7799999.872451542 / kSpeedOfLight;
  const struct {
    int event;
    double shift_s;
  } cases[] = {{0, -tau}, {1, 0.0}, {2, tau}, {3, 0.0}, {7, 0.0}};
  for (const auto& c : cases) {
    Merit2 m;
    m.event = c.event;
    const MeritObservation o = read_one(m.line(), MeritFormat::kMerit2);
    EXPECT_NEAR((o.day_fraction * 86400.0 - 3600.5), c.shift_s, 1e-9) << "event " << c.event;
    EXPECT_EQ(o.epoch_event, c.event);
    EXPECT_EQ(o.indicators(5), c.event);
  }
  // A ground-transmit tag 0.01 s before midnight: fraction above 1, epoch
  // still day + fraction; a ground-receive tag just after midnight: below 0.
  Merit2 late;
  // Tag 86399.99 s plus about 0.026 s passes 86400 s. The test expects the day to stay 54865 and
  // the fraction to go above 1 rather than rolling over.
  late.event = 2;
  late.seconds = 86399;
  late.tenths_of_us = 9900000;
  const MeritObservation a = read_one(late.line(), MeritFormat::kMerit2);
  EXPECT_GT(a.day_fraction, 1.0);
  EXPECT_EQ(a.mjd_day, 54865.0);
  EXPECT_EQ(a.epoch, a.mjd_day + a.day_fraction);
  Merit2 early;
  // Tag 0.01 s minus about 0.026 s gives roughly -0.016 s, so the day fraction goes negative on
  // the same day.
  early.event = 0;
  early.seconds = 0;
  early.tenths_of_us = 100000;
  const MeritObservation b = read_one(early.line(), MeritFormat::kMerit2);
  EXPECT_LT(b.day_fraction, 0.0);
  // The tolerance is in seconds. An epoch near MJD 54865 held in days resolves only to about a
  // microsecond.
  EXPECT_NEAR((b.epoch - 54865.0) * 86400.0, 0.01 - tau, 1e-6);
}

// Field values from 1000 to 2999 are read as nanometres and multiplied by 10 into ångström (1064
// becomes 10640). Values below 1000 or from 3000 up pass through unchanged.
TEST(MeritReaders, WavelengthFieldInNanometresForInfrared) {
  const struct {
    int field, angstrom;
  } cases[] = {{0, 0}, {532, 532}, {999, 999}, {1000, 10000}, {1064, 10640}, {2999, 29990}, {3000, 3000},
               {5320, 5320}, {6943, 6943}, {9999, 9999}};
  for (const auto& c : cases) {
    Merit2 m;
    m.wavelength = c.field;
    const MeritObservation o = read_one(m.line(), MeritFormat::kMerit2);
    EXPECT_EQ(o.wavelength, c.angstrom) << c.field;
    EXPECT_EQ(o.indicators(9), c.angstrom) << c.field;
  }
}

// Every day of 1950-2049 against a calendar stepped in the test: years 50-99
// are 1950-1999, 00-49 are 2000-2049.
TEST(MeritReaders, TwoDigitYearsCover1950To2049) {
  // ASSERT stops at the first mismatched day instead of reporting tens of thousands of failures.
  double mjd = 33282.0;  // 1950-01-01
  for (int year = 1950; year <= 2049; ++year) {
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int yy = year % 100;
    EXPECT_EQ(merit_full_year(yy), year);
    for (int day = 1; day <= (leap ? 366 : 365); ++day) {
      ASSERT_EQ(merit_mjd_day(yy, day), mjd) << year << " day " << day;
      mjd += 1.0;
    }
  }
  // 100 years with 25 leap days is 36525 days, and 33282 + 36525 = 69807.
  EXPECT_EQ(mjd, 69807.0);  // 2050-01-01
  EXPECT_EQ(merit_mjd_day(95, 1), 49718.0);  // 1995-01-01
  EXPECT_EQ(merit_mjd_day(0, 1), 51544.0);   // 2000-01-01
}

// The same observation in both formats gives the same observation values:
// range 7799850.276015 m (two-way 52035 us exactly), 3600.5 s, ground
// transmit and ground receive.
TEST(MeritReaders, Merit1AndMerit2PairGiveTheSameObservation) {
  // Events 0 and 2 are the ones that shift the tag by the flight time, so both readers must derive
  // the same flight time. With 52035 us exactly: 299792458 × 0.052035 / 2 ≈ 7799850.276 m.
  for (int event : {0, 2}) {
    Merit1 m1;
    m1.event = event;
    m1.scale = 7;
    // MERIT-1 refraction code 3 reads as refraction indicator 1, per the coding test below.
    // MERIT-2 is therefore given refraction 1 and centre of mass 1, the value every MERIT-1 record
    // gets.
    m1.refraction = 3;
    Merit2 m2;
    m2.event = event;
    m2.scale = 7;
    m2.refraction = 1;
    m2.centre_of_mass = 1;
    m2.microseconds = 52035;
    m2.picoseconds = 0;
    m2.wavelength = 0;
    // These match what a MERIT-1 record yields: 1013 mbar and 293 K in tenths, wavelength 0 and
    // all four indicators 0.
    m2.pressure = 10130;
    m2.temperature = 2930;
    m2.indicator1 = m2.indicator2 = m2.indicator3 = m2.indicator4 = 0;
    const MeritObservation a = read_one(m1.line(), MeritFormat::kMerit1);
    const MeritObservation b = read_one(m2.line(), MeritFormat::kMerit2);
    EXPECT_EQ(a.satellite, b.satellite);
    EXPECT_EQ(a.station, b.station);
    EXPECT_EQ(a.mjd_day, b.mjd_day);
    EXPECT_NEAR(a.day_fraction, b.day_fraction, 1e-15) << "event " << event;
    // The epoch is looser than the day fraction because adding an MJD near 54865 leaves only about
    // 1e-11 day of resolution.
    EXPECT_NEAR(a.epoch, b.epoch, 1e-11) << "event " << event;
    EXPECT_NEAR(a.range, 7799850.276015, 1e-8);
    EXPECT_NEAR(b.range, 7799850.276015, 1e-8);
    EXPECT_EQ(a.epoch_event, b.epoch_event);
    EXPECT_EQ(a.time_scale, b.time_scale);
    EXPECT_EQ(a.refraction_indicator, b.refraction_indicator);
    EXPECT_EQ(a.centre_of_mass_indicator, b.centre_of_mass_indicator);
    EXPECT_EQ(a.wavelength, b.wavelength);
    EXPECT_EQ(a.pressure, b.pressure);
    EXPECT_EQ(a.humidity, b.humidity);
    EXPECT_EQ(a.temperature, b.temperature);
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(a.indicators(i), b.indicators(i)) << "element " << i;
  }
}

TEST(MeritReaders, Merit1CodingOfRefractionAndMeteorology) {
  // Codes 0 and 2 read as refraction 0, while codes 1, 3, 4 and 9 read as 1.
  const int coded[] = {0, 1, 2, 3, 4, 9};
  const int expected[] = {0, 1, 0, 1, 1, 1};
  for (int i = 0; i < 6; ++i) {
    Merit1 m;
    m.refraction = coded[i];
    const MeritObservation o = read_one(m.line(), MeritFormat::kMerit1);
    EXPECT_EQ(o.refraction_indicator, expected[i]) << coded[i];
    EXPECT_EQ(o.indicators(7), expected[i]);
    // These are fixed for every MERIT-1 record whatever its code: meteorology scaled to tenths, no
    // wavelength, centre of mass 1 and indicators 1-4 zero.
    EXPECT_EQ(o.pressure, 10130);
    EXPECT_EQ(o.temperature, 2930);
    EXPECT_EQ(o.wavelength, 0);
    EXPECT_EQ(o.centre_of_mass_indicator, 1);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(o.indicators(k), 0);
  }
}

TEST(DetectDataFormat, RecognisesFromTheLastNonBlankColumn) {
  const std::string record = Merit2().line();  // last non-blank column 129
  std::string col125 = record;
  // Blanks indices 125-129, i.e. columns 126-130, leaving the '0' in column 125 as the last
  // non-blank.
  col125.replace(125, 5, "     ");  // last non-blank 125: still MERIT-2
  std::string col124 = col125;
  // Index 124 is column 125, so the last non-blank column becomes 124.
  col124[124] = ' ';  // last non-blank 124: not recognised, no message
  std::string m1 = Merit1().line();  // last non-blank 85
  const struct {
    std::vector<std::string> lines;
    MeritFormat format;
    int first_line;
    const char* screen;
  } cases[] = {
      {{col125}, MeritFormat::kMerit2, 1, "it is possible   Data  format   Merit2\n"},
      {{col124}, MeritFormat::kUnknown, 0, "Format of Data is unknown\n"},
      {{m1}, MeritFormat::kMerit1, 1, "it is possible   Data  format   Merit1\n"},
      {{std::string(60, 'H'), record},
       MeritFormat::kMerit2,
       2,
       "it is possible   Error  in record  number  1\nit is possible   Data  format   Merit2\n"},
      // A blank line keeps the column of the line before it.
      {{std::string(90, 'x'), ""}, MeritFormat::kMerit1, 1, "it is possible   Data  format   Merit1\n"},
      {{std::string(40, 'H'), "", std::string(80, 'H')},
       MeritFormat::kUnknown,
       0,
       "it is possible   Error  in record  number  1\nit is possible   Error  in record  number  2\n"
       "Format of Data is unknown\n"},
      {{}, MeritFormat::kUnknown, 0, "Format of Data is unknown\n"},
  };
  for (const auto& c : cases) {
    TempDirectory dir;
    write_text("data.mr2", lines_lf(c.lines));
    TextReader file;
    ASSERT_TRUE(file.open("data.mr2"));
    ::testing::internal::CaptureStdout();
    const MeritFormat f = detect_data_format(file);
    EXPECT_EQ(captured_screen(), c.screen);
    EXPECT_EQ(f, c.format);
    // The position is checked only for recognised formats; for unknown ones the test makes no
    // claim about where the file is left.
    if (f != MeritFormat::kUnknown) {
      std::string line;
      ASSERT_TRUE(file.read_line(line));
      EXPECT_EQ(file.line_number(), c.first_line);
      EXPECT_EQ(line, c.lines[static_cast<std::size_t>(c.first_line - 1)]);
    }
  }
}

TEST(DetectDataFormat, OnlyTheFirstTenLinesCount) {
  TempDirectory dir;
  // Ten 78-column lines give no error message here, and the eleventh line, a valid MERIT-2 record,
  // is expected never to be examined.
  std::vector<std::string> lines(10, std::string(78, 'H'));
  lines.push_back(Merit2().line());
  write_text("late.mr2", lines_lf(lines));
  TextReader file;
  ASSERT_TRUE(file.open("late.mr2"));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(detect_data_format(file), MeritFormat::kUnknown);
  EXPECT_EQ(captured_screen(), "Format of Data is unknown\n");
}

// Short lines, columns that are not numbers, missing keys, out-of-range
// values, CR LF line ends and a last line without a line end: every bad
// record is skipped and counted, unreadable ones with a message naming file
// and line, and no observation comes out with a zero range.
TEST(MeritReaders, BadRecordsAreCountedAndSkipped) {
  TempDirectory dir;
  Merit2 good;
  std::string not_number = good.line();
  // Index 47 is column 48, inside the microseconds field, which the expected message reports as
  // columns 46-51.
  not_number.replace(47, 1, "x");
  Merit2 no_flight;
  no_flight.microseconds = 0;
  no_flight.picoseconds = 0;
  Merit2 no_satellite;
  no_satellite.satellite = 0;
  std::string no_year = good.line();
  // Indices 7-8 are the year columns 8-9; blanked, they make the record one without a key.
  no_year.replace(7, 2, "  ");
  Merit2 pressure;
  pressure.pressure = 99999;
  Merit2 bad_day;
  bad_day.day = 0;
  Merit2 year2000;
  year2000.year = 0;
  const std::vector<std::string> lines = {
      good.line(),                     // 1 accepted
      "",                              // 2 blank: no key
      not_number,                      // 3 unreadable
      good.line().substr(0, 100),      // 4 shorter than the format
      no_flight.line(),                // 5 no flight time
      no_satellite.line(),             // 6 no key
      no_year,                         // 7 no key
      pressure.line(),                 // 8 pressure beyond 16 bits
      bad_day.line(),                  // 9 day of the year 0
      year2000.line(),                 // 10 accepted: year 00 is 2000
  };
  std::string text;
  // CR LF goes between lines only, so the last record has no line end at all.
  for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() ? "\r\n" : "");
  write_text("bad.mr2", text);

  ::testing::internal::CaptureStdout();
  MeritRecordCounts counts;
  const auto obs = read_all("bad.mr2", MeritFormat::kMerit2, counts);
  const std::string out = captured_screen();
  ASSERT_EQ(obs.size(), 2u);
  EXPECT_EQ(counts.accepted, 2);
  EXPECT_EQ(counts.unreadable, 5);
  EXPECT_EQ(counts.without_key, 3);
  EXPECT_EQ(obs[0].mjd_day, 54865.0);
  // Day 34 of 2000 is 33 days after 2000-01-01 (MJD 51544).
  EXPECT_EQ(obs[1].mjd_day, 51544.0 + 33);  // 2000, day 34
  for (const auto& o : obs) EXPECT_GT(o.range, 7.7e6);
  for (const char* expected : {"bad.mr2  line 3 columns 46-51", "bad.mr2  line 4: shorter than a MERIT-2 record",
                               "bad.mr2  line 5: no flight time", "bad.mr2  line 8: pressure out of range: 99999",
                               "bad.mr2  line 9: day of the year out of range: 0"}) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }
  EXPECT_EQ(out.find("line 6"), std::string::npos);
  EXPECT_EQ(skipped_records_line(counts),
            " skipped records :       5  unreadable,       3  without satellite, year or station");
}

TEST(MeritReaders, BadMerit1RecordsAreCountedAndSkipped) {
  TempDirectory dir;
  Merit1 good;
  Merit1 zero_range;
  zero_range.kilometres = 0;
  zero_range.metres = 0;
  zero_range.micrometres = 0;
  std::string letters = good.line();
  // Index 20 is column 21, the last digit of the day field (columns 19-21). Columns 22-23 become
  // "34", which leaves the seconds field a valid number.
  letters.replace(20, 3, "A34");
  Merit1 hot;
  hot.pressure_mbar = 9999;  // 99990 in 0.1 mbar does not fit 16 bits
  write_text("bad.mr1", lines_lf({good.line(), zero_range.line(), letters, good.line().substr(0, 60), hot.line(),
                                  good.line()}));
  ::testing::internal::CaptureStdout();
  MeritRecordCounts counts;
  const auto obs = read_all("bad.mr1", MeritFormat::kMerit1, counts);
  const std::string out = captured_screen();
  // Of the six lines, only the two copies of the good record are accepted. The zero range, the
  // letter in the day field, the 60-column line and the pressure overflow are each counted as
  // unreadable.
  EXPECT_EQ(obs.size(), 2u);
  EXPECT_EQ(counts.unreadable, 4);
  EXPECT_NE(out.find("bad.mr1  line 2: no range"), std::string::npos) << out;
  EXPECT_NE(out.find("bad.mr1  line 3 columns 19-21"), std::string::npos) << out;
  EXPECT_NE(out.find("bad.mr1  line 4: shorter than a MERIT-1 record (60 of 66 columns)"), std::string::npos) << out;
}

TEST(MeritReaders, ManyUnreadableRecordsAreListedOnlyUpToTheLimit) {
  TempDirectory dir;
  std::vector<std::string> lines(25, "this is not a record");
  lines.push_back(Merit2().line());
  write_text("noise.mr2", lines_lf(lines));
  ::testing::internal::CaptureStdout();
  MeritRecordCounts counts;
  const auto obs = read_all("noise.mr2", MeritFormat::kMerit2, counts);
  const std::string out = captured_screen();
  EXPECT_EQ(obs.size(), 1u);
  EXPECT_EQ(counts.unreadable, 25);
  std::size_t listed = 0;
  // Counts every occurrence by restarting the search one character past the previous match.
  for (std::size_t p = out.find("record skipped"); p != std::string::npos; p = out.find("record skipped", p + 1))
    ++listed;
  // Only the first kListedUnreadableRecords bad lines get a message. The rest still count towards
  // the total of 25 and are summed up by one closing notice.
  EXPECT_EQ(listed, static_cast<std::size_t>(kListedUnreadableRecords));
  EXPECT_NE(out.find("further unreadable records are counted, not listed"), std::string::npos);
}

TEST(MeritReaders, EndOfFileLeavesTheObservationAlone) {
  TempDirectory dir;
  write_text("empty.mr2", "");
  TextReader file;
  ASSERT_TRUE(file.open("empty.mr2"));
  MeritRecordCounts counts;
  MeritObservation o;
  o.range = 123.0;
  // An empty file gives end of file on the first read from either reader. `o` keeps its sentinel
  // range and no counter moves.
  EXPECT_EQ(read_merit2_record(file, counts, o), MeritRecordStatus::kEndOfFile);
  EXPECT_EQ(read_merit1_record(file, counts, o), MeritRecordStatus::kEndOfFile);
  EXPECT_EQ(o.range, 123.0);
  EXPECT_EQ(counts.accepted + counts.unreadable + counts.without_key, 0);
  // The dispatcher accepts only the two known formats and throws for kUnknown rather than
  // returning a status.
  EXPECT_THROW(read_merit_record(MeritFormat::kUnknown, file, counts, o), std::invalid_argument);
}

}  // namespace
}  // namespace slr

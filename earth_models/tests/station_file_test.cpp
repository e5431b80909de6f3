// The station coordinate file: readers, title epoch, record lines and the
// whole-file rewrite.
#include "earth_models/station_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_files/errors.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using slr::testing::TempDirectory;
using slr::testing::read_text;
using slr::testing::write_text;

// A station line from its fields: number right-aligned in 7 columns, each
// coordinate text right-aligned in 20 columns, then the rest as given.
std::string station_line(int number, const std::string& x, const std::string& y, const std::string& z,
                         const std::string& rest) {
  // Pads on the left only, so each text must fit its width: the count width - text.size() is
  // unsigned, and a text longer than its width would ask std::string for an enormous count.
  auto right = [](const std::string& text, std::size_t width) { return std::string(width - text.size(), ' ') + text; };
  // Gives the columns the readers' error messages quote: number 1-7, X 8-27, Y 28-47, Z 48-67, and
  // the rest from column 68. With rest " 1 0" the laser-type flag sits in 68-69 and the status
  // flag in 70-71.
  return right(std::to_string(number), 7) + right(x, 20) + right(y, 20) + right(z, 20) + rest;
}

// Graz: the same coordinates written three ways in the 20-column fields.
const char* const kTitle = " S : Epoch 49720 , coordinates were translated from 48000";
const std::string kGrazScientific =
    station_line(7839, "4.194426396D+06", "1.162694037D+06", "4.647246701D+06", " 1 0Graz     ");
// The three decimal texts carry different numbers of decimals, so the parse must not depend on a
// fixed count of digits after the point.
const std::string kGrazDecimal = station_line(7839, "4194426.396000", "1162694.037", "4647246.701", " 1 0");
// With no decimal point, "4194426396000000" must read as 4194426.396, which means nine implied
// decimals.
const std::string kGrazImplied =
    station_line(7839, "4194426396000000", "1162694037000000", "4647246701000000", " 1 0");

// The lowercase file name and the mixed CRLF and LF line endings (the third record ends in a bare
// "\n") must both be accepted.
TEST(StationFile, CoordinatesReadAlikeInEveryWrittenForm) {
  TempDirectory dir;
  write_text("stnqaw.ktb", std::string(kTitle) + "\r\n" + kGrazScientific + "\r\n" + kGrazDecimal + "\r\n" +
                               kGrazImplied + "\n" + station_line(7840, "4.1944264E6", "1.1626940e+06", "4647246.7", " 1 2") + "\r\n");
  StationTable table;
  ASSERT_TRUE(read_station_file(table, StationFields::kCoordinatesAndFlags));
  // The title line is not a record, so five lines give four stations.
  ASSERT_EQ(table.count, 4);
  for (int i = 1; i <= 3; ++i) {
    const StationRecord& s = table.station(i);
    EXPECT_EQ(s.number, 7839);
    EXPECT_EQ(s.x_m, 4194426.396) << i;
    // Exact equality, not EXPECT_NEAR: all three spellings must parse to the very same double.
    EXPECT_EQ(s.y_m, 1162694.037) << i;
    EXPECT_EQ(s.z_m, 4647246.701) << i;
    EXPECT_EQ(s.laser_type_flag, 1);
    EXPECT_EQ(s.status_flag, 0);
    EXPECT_EQ(s.name, "         ");  // no reader takes the name
  }
  // A lowercase e exponent and a plain E6 with no sign are both accepted; 4.1944264E6 gives
  // 4194426.4.
  EXPECT_EQ(table.station(4).x_m, 4194426.4);
  EXPECT_EQ(table.station(4).y_m, 1162694.0);
  EXPECT_EQ(table.station(4).status_flag, 2);

  // The coordinate read does not look at the flag columns.
  StationTable coordinates_only;
  // Reads the same file with flags excluded. Station 4's status flag stays 0 even though its line
  // holds 2.
  ASSERT_TRUE(read_station_file(coordinates_only, StationFields::kCoordinates));
  EXPECT_EQ(coordinates_only.count, 4);
  EXPECT_EQ(coordinates_only.station(4).status_flag, 0);
  EXPECT_EQ(coordinates_only.station(4).z_m, 4647246.7);
}

// The first record has no text after Z, a line of two blanks follows, and 120 more records follow
// that: 121 records for a table of kStationCapacity.
TEST(StationFile, ShortLinesBlankFlagsAndCapacity) {
  TempDirectory dir;
  std::string text =
      "title\r\n" + station_line(7080, "-1.330021286D+06", "-5.328401869D+06", "3.236480236D+06", "") + "\r\n  \r\n";
  for (int i = 2; i <= 121; ++i) text += station_line(7000 + i, "1.0", "2.0", "3.0", " 0 3") + "\r\n";
  write_text("STNQAW.KTB", text);
  StationTable table;
  ASSERT_TRUE(read_station_file(table, StationFields::kCoordinatesAndFlags));
  ASSERT_EQ(table.count, kStationCapacity);  // 121 records: the first 119, the blank line is no record
  EXPECT_EQ(table.station(1).number, 7080);
  EXPECT_EQ(table.station(1).x_m, -1330021.286);
  // Flag columns past the end of a short line count as blanks and read as 0, not as an error.
  EXPECT_EQ(table.station(1).laser_type_flag, 0);  // missing columns read as blanks
  EXPECT_EQ(table.station(1).status_flag, 0);
  EXPECT_EQ(table.station(119).number, 7119);
  EXPECT_EQ(table.station(119).status_flag, 3);

  // obsprep's second read takes as many records as its first read found.
  ASSERT_TRUE(read_station_file(table, StationFields::kCoordinatesAndFlags, 5));
  EXPECT_EQ(table.count, 5);
  EXPECT_EQ(table.station(5).number, 7005);
}

// A missing file is a false return, not a FileError. The table count is reset to 0 even then,
// while the epoch reader leaves its output untouched.
TEST(StationFile, MissingFileIsReportedToTheCaller) {
  TempDirectory dir;
  StationTable table;
  table.count = 3;
  EXPECT_FALSE(read_station_file(table, StationFields::kCoordinates));
  EXPECT_EQ(table.count, 0);
  std::int32_t epoch = 7;
  EXPECT_FALSE(read_station_file_epoch(epoch));
  EXPECT_EQ(epoch, 7);
}

// Each malformed file must throw a FileError whose message holds both the file name and the place
// of the fault.
TEST(StationFile, MalformedFilesNameTheFileAndLine) {
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {"", "no title line"},
      {"title\r\n" + kGrazScientific + "\r\n   7840 4.19442639xD+06 1.0 2.0\r\n", "line 3 columns 8-27"},
      {"title\r\n  99999 1.0\r\n", "line 2 columns 1-7"},
      {"title\r\n" + station_line(7839, "1.0", "2.0", "3.0", "x1") + "\r\n", "line 2 columns 68-69"},
      // A record cut short before its Z field (Z would read as 0, and a
      // rewrite would keep it so).
      {"title\r\n" + station_line(7839, "4194426.390", "1162694.520", "4647246.628", " 1 1").substr(0, 47) + "\r\n",
       "line 2: the station record ends at column 47, before its Z coordinate (columns 48-67)"},
      {"title\r\n" + station_line(7839, "4194426.390", "1162694.520", "4647246.628", " 1 1").substr(0, 52) + "\r\n",
       "line 2: the station record ends at column 52"},
      // A coordinate far beyond the Earth's surface.
      {"title\r\n" + kGrazScientific + "\r\n" + station_line(7839, "9.9D+99", "1162694.520", "4647246.628", " 1 1") +
           "\r\n",
       "line 3: station 7839 lies 9.9e+99 m from the geocentre, farther than 10000000 m"},
      // So far that its square overflows: still a distance, not +Inf.
      {"title\r\n" + kGrazScientific + "\r\n" + station_line(7839, "9.9D+200", "1162694.520", "4647246.628", " 1 1") +
           "\r\n",
       "line 3: station 7839 lies 9.9e+200 m from the geocentre, farther than 10000000 m"},
  };
  // Each case gets its own directory, so no earlier file can be read by mistake.
  for (const Case& c : cases) {
    TempDirectory dir;
    write_text("STNQAW.KTB", c.text);
    StationTable table;
    try {
      // The return value is ignored, because returning at all is the failure.
      read_station_file(table, StationFields::kCoordinatesAndFlags);
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("STNQAW.KTB"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

// Both rewriters' title formats put the epoch in columns 11-16, e.g. " S : Epoch 50157" has a
// blank in column 11 and 50157 in columns 12-16.
TEST(StationFile, TitleEpochOfEitherRewriterAndTitleWithoutEpoch) {
  TempDirectory dir;
  const std::int16_t digits[8] = {1, 5, 0, 3, 1, 9, 9, 6};
  const std::string globsol = globsol_station_title(50157, digits, 0.0123456, -0.5);
  const std::string obsprep = obsprep_station_title(50157, 49720);
  for (const std::string& title : {globsol, obsprep}) {
    write_text("STNQAW.KTB", title + "\r\n" + kGrazScientific + "\r\n");
    std::int32_t epoch = 0;
    // The line after the title is a valid record, so the epoch read succeeds whatever follows it.
    ASSERT_TRUE(read_station_file_epoch(epoch));
    EXPECT_EQ(epoch, 50157) << title;
  }

  // A present title without a number in columns 11-16 throws, unlike a missing file, which returns
  // false.
  for (const std::string& title : {std::string("Stations of the network"), std::string(" S : Epoch  50x57")}) {
    write_text("STNQAW.KTB", title + "\r\n" + kGrazScientific + "\r\n");
    std::int32_t epoch = 0;
    try {
      read_station_file_epoch(epoch);
      ADD_FAILURE() << "no error for title: " << title;
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("STNQAW.KTB"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("line 1 columns 11-16"), std::string::npos) << e.what();
    }
  }
}

// Checks that every written field lands in the columns the reader expects.
TEST(StationFile, WrittenLinesKeepTheirColumns) {
  StationRecord s;
  s.number = 7839;
  // 4194426.39551 is written with nine decimals in D form, so it rounds to 4.194426396D+06 (the
  // millimetre). The minus sign of Y uses a column inside the same 20-wide field.
  s.x_m = 4194426.39551;
  s.y_m = -1162694.037;
  s.z_m = 4647246.701;
  s.laser_type_flag = 1;
  s.status_flag = 2;
  s.name = "Graz     ";
  EXPECT_EQ(format_station_record(s, StationLineForm::kWithName),
            "   7839     4.194426396D+06    -1.162694037D+06     4.647246701D+06 1 2Graz     ");
  // kWithoutName stops right after the status flag, with no trailing blanks.
  EXPECT_EQ(format_station_record(s, StationLineForm::kWithoutName),
            "   7839     4.194426396D+06    -1.162694037D+06     4.647246701D+06 1 2");

  // The current epoch comes first, then the epoch the coordinates were translated from.
  EXPECT_EQ(obsprep_station_title(50157, 49720), " S : Epoch 50157 , coordinates were translated from 49720");
  // The eight digits are written in order in dd.mm.yyyy form.
  const std::int16_t digits[8] = {1, 5, 0, 3, 1, 9, 9, 6};
  EXPECT_EQ(globsol_station_title(50157, digits, 0.0123456, -0.5),
            " S : Epoch 50157  15.03.1996  pole corr.  0.012346 -0.500000");

  const std::int16_t status[] = {0, 1, 2, 3};
  const std::int16_t written[] = {0, 1, 1, 3};
  // Only status 2 changes, becoming 1; statuses 0, 1 and 3 are written as they are.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(status_flag_after_global_solution(status[i]), written[i]);
}

TEST(StationFile, RewriteReplacesTheWholeFileAndReadsBackToTheMillimetre) {
  TempDirectory dir;
  // The existing file's mixed-case spelling must be found and overwritten, not joined by a second
  // file in another case.
  write_text("StnQaw.Ktb", "old title\r\n" + kGrazScientific + "\r\n" + kGrazScientific + "\r\n");
  StationTable table;
  // count is set before the records. station() is 1-based.
  table.count = 2;
  table.station(1) = StationRecord{7080, -1330021.2864, -5328401.8693, 3236480.2362, 1, 0, "McDonald "};
  table.station(2) = StationRecord{1873, 2448946.1, 2561102.2, 5688396.3, 0, 3, "Simeiz   "};
  write_station_file(obsprep_station_title(50157, 49720), table, StationLineForm::kWithName);

  // The existing spelling is replaced, not doubled.
  EXPECT_EQ(read_text("StnQaw.Ktb"),
            " S : Epoch 50157 , coordinates were translated from 49720\r\n"
            "   7080    -1.330021286D+06    -5.328401869D+06     3.236480236D+06 1 0McDonald \r\n"
            "   1873     2.448946100D+06     2.561102200D+06     5.688396300D+06 0 3Simeiz   \r\n");
  StationTable back;
  // Nine significant digits cost up to half a millimetre: -1330021.2864 is written as
  // -1.330021286D+06 and reads back 0.0004 m away, inside 5e-4.
  ASSERT_TRUE(read_station_file(back, StationFields::kCoordinatesAndFlags, kStationCapacity, "StnQaw.Ktb"));
  ASSERT_EQ(back.count, 2);
  EXPECT_NEAR(back.station(1).x_m, -1330021.2864, 5e-4);
  EXPECT_NEAR(back.station(1).y_m, -5328401.8693, 5e-4);
  EXPECT_NEAR(back.station(1).z_m, 3236480.2362, 5e-4);
  EXPECT_EQ(back.station(2).status_flag, 3);
}

}  // namespace
}  // namespace slr

// The station velocity file ITRF93RV.KTB: velocities, standard deviations
// and names, the fields each program takes, the end of the file inside a
// station, malformed fields and the capacity of the table.
#include "earth_models/station_velocity_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "testing/captured_console.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using slr::testing::CapturedConsole;
using slr::testing::TempDirectory;
using slr::testing::write_text;

// The three lines of one station: free text; I5, 39 columns of text and
// 3F8.4; 5 columns, 39 columns of text, 3F8.4 and the name.
std::string itrf_station(int number, const double (&v)[3], const double (&s)[3], const char* name) {
  // The 300 bytes hold all three lines with the short names used here; snprintf would cut longer
  // text rather than overrun.
  char buf[300];
  std::snprintf(buf, sizeof buf,
                "%d free text of the first line\r\n%5d%-39s%8.4f%8.4f%8.4f\r\n%5d%-39s%8.4f%8.4f%8.4f%s\r\n", number,
                number, " velocity (m/yr)", v[0], v[1], v[2], number, " standard deviation", s[0], s[1], s[2], name);
  return buf;
}

// The reader prints this warning right after the file name, in the canonical upper-case spelling.
const char* const kCutShortWarning = "  ends inside the three lines of a station : the last station is left out";

// Two whole stations are followed by one that has only two of its three lines.
TEST(StationVelocityFile, TakesVelocitiesSigmasAndName) {
  TempDirectory dir;
  write_text("itrf93rv.ktb", itrf_station(7840, {-0.0117, 0.0162, 0.0090}, {0.0008, 0.0009, 0.0010}, "HERSTMONC") +
                                 itrf_station(7810, {-0.0133, 0.0180, 0.0114}, {0.0011, 0.0012, 0.0013}, "ZIM") +
                                 "7090 a station cut short\r\n 7090\r\n");
  StationVelocityTable t;
  CapturedConsole out;
  ASSERT_TRUE(read_station_velocity_file(t, StationVelocityFields::kVelocitiesAndSigmas, kStationVelocityFileName,
                                         out.console()));
  ASSERT_EQ(t.count, 2);
  EXPECT_EQ(t.station(1).number, 7840);
  EXPECT_DOUBLE_EQ(t.station(1).velocity_m_per_year[1], 0.0162);
  EXPECT_DOUBLE_EQ(t.station(1).sigma_m_per_year[2], 0.0010);
  // The name is taken from the third line and padded or cut to nine characters, so "ZIM" comes
  // back with six trailing blanks.
  EXPECT_EQ(t.station(1).name, "HERSTMONC");
  EXPECT_EQ(t.station(2).number, 7810);
  EXPECT_DOUBLE_EQ(t.station(2).velocity_m_per_year[0], -0.0133);
  EXPECT_DOUBLE_EQ(t.station(2).velocity_m_per_year[2], 0.0114);
  EXPECT_DOUBLE_EQ(t.station(2).sigma_m_per_year[0], 0.0011);
  EXPECT_EQ(t.station(2).name, "ZIM      ");
  // The station cut short is left out with the warning naming the file.
  EXPECT_EQ(out.text(), std::string("ITRF93RV.KTB") + kCutShortWarning + "\n");

  // Without the sigmas (obsprep): the same velocities and names, sigmas 0.
  StationVelocityTable v;
  CapturedConsole quiet;
  ASSERT_TRUE(read_station_velocity_file(v, StationVelocityFields::kVelocities, kStationVelocityFileName,
                                         quiet.console()));
  ASSERT_EQ(v.count, 2);
  EXPECT_DOUBLE_EQ(v.station(1).velocity_m_per_year[1], 0.0162);
  EXPECT_EQ(v.station(1).sigma_m_per_year[2], 0.0);
  EXPECT_EQ(v.station(2).name, "ZIM      ");

  // A missing file is a false return. The count of the table filled above drops to 0, so the
  // reader resets it before opening.
  delete_file_nocase("itrf93rv.ktb");
  EXPECT_FALSE(read_station_velocity_file(t, StationVelocityFields::kVelocitiesAndSigmas));
  EXPECT_EQ(t.count, 0);
}

TEST(StationVelocityFile, FieldsWithoutPointAndShortOrLongNames) {
  // Eight-column fields without a decimal point have four implied decimals;
  // a third line ending before column 69 gives a blank name, a longer name
  // is cut to nine characters.
  TempDirectory dir;
  // Fields with no point carry four implied decimals: "    -150" is -0.0150, "  123456" is 12.3456
  // and "       7" is 0.0007.
  const std::string line2 = std::string(" 7105") + std::string(39, ' ') + "    -150  123456       7";
  // The sigma fields mix an implied-decimal value (0.0008), an explicit point (0.0009) and an
  // exponent (1.0E-3 = 0.001).
  const std::string line3 = std::string(" 7105") + std::string(39, ' ') + "       8  0.0009  1.0E-3";
  // The free-text first line is never used as a name. The first station's third line ends at
  // column 68, giving a blank name; the second station's "YARRAGADEE MOBLAS 5" is cut to nine
  // characters.
  write_text("ITRF93RV.KTB", "GREENBELT\r\n" + line2 + "\r\n" + line3 + "\r\n" + "YARRAGADEE\r\n" + line2 +
                                 "\r\n" + line3 + "YARRAGADEE MOBLAS 5\r\n");
  StationVelocityTable t;
  ASSERT_TRUE(read_station_velocity_file(t, StationVelocityFields::kVelocitiesAndSigmas));
  ASSERT_EQ(t.count, 2);
  EXPECT_EQ(t.station(1).number, 7105);
  EXPECT_DOUBLE_EQ(t.station(1).velocity_m_per_year[0], -0.0150);
  EXPECT_DOUBLE_EQ(t.station(1).velocity_m_per_year[1], 12.3456);
  EXPECT_DOUBLE_EQ(t.station(1).velocity_m_per_year[2], 0.0007);
  EXPECT_DOUBLE_EQ(t.station(1).sigma_m_per_year[0], 0.0008);
  EXPECT_DOUBLE_EQ(t.station(1).sigma_m_per_year[1], 0.0009);
  EXPECT_DOUBLE_EQ(t.station(1).sigma_m_per_year[2], 0.001);
  EXPECT_EQ(t.station(1).name, std::string(9, ' '));
  EXPECT_EQ(t.station(2).name, "YARRAGADE");
}

// Each case adds a tail after one whole station. A single empty or blank last line is ignored, but
// two blank lines, or one or two lines of a new station, count as a cut-short station.
TEST(StationVelocityFile, EndOfFileInsideAStation) {
  const std::string whole = itrf_station(7840, {-0.0117, 0.0162, 0.0090}, {0.0008, 0.0009, 0.0010}, "HERSTMONC");
  struct Case {
    const char* what;
    std::string tail;
    bool warned;
  };
  const Case cases[] = {
      {"the file ends after a whole station", "", false},
      {"a trailing empty line is no station", "\r\n", false},
      {"a trailing blank line is no station", "     \r\n", false},
      {"only the free-text line", "7090 GRASSE\r\n", true},
      {"two lines of three", "7090 GRASSE\r\n 7090\r\n", true},
      {"two blank lines", "\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    write_text("ITRF93RV.KTB", whole + c.tail);
    StationVelocityTable t;
    CapturedConsole out;
    // kVelocities is enough here, since the cases differ only in how the file ends.
    ASSERT_TRUE(read_station_velocity_file(t, StationVelocityFields::kVelocities, kStationVelocityFileName,
                                           out.console()));
    EXPECT_EQ(t.count, 1);
    EXPECT_EQ(t.station(1).number, 7840);
    const std::string text = out.text();
    if (c.warned) {
      EXPECT_EQ(text, std::string("ITRF93RV.KTB") + kCutShortWarning + "\n");
    } else {
      EXPECT_EQ(text, "");
    }
  }
}

// Each case spoils one field of a second copy of a station and checks the FileError points at its
// columns.
TEST(StationVelocityFile, MalformedFieldsNameFileLineAndColumns) {
  const std::string good = itrf_station(7105, {0.01, 0.01, 0.01}, {0.001, 0.001, 0.001}, "GRNBLT");
  struct Case {
    const char* what;
    int line;        // 1-based line of `good` to spoil, after the first station
    int first_col;   // first column of the spoilt field
    const char* field;
    StationVelocityFields fields;
    // With nullptr the spoilt field lies in columns the chosen reading skips.
    const char* message;  // nullptr: the field is not read
  };
  const Case cases[] = {
      {"VY not a number", 2, 53, "  0.0x1 ", StationVelocityFields::kVelocities, "line 5 columns 53-60"},
      {"VZ not a number", 2, 61, "  -0.0.1", StationVelocityFields::kVelocitiesAndSigmas, "line 5 columns 61-68"},
      {"station number not a number", 2, 1, " 71O5", StationVelocityFields::kVelocities, "line 5 columns 1-5"},
      {"station number beyond 16 bits", 2, 1, "99999", StationVelocityFields::kVelocities, "line 5 columns 1-5"},
      {"sigma of VX not a number", 3, 45, "  0.00?1", StationVelocityFields::kVelocitiesAndSigmas,
       "line 6 columns 45-52"},
      {"sigma of VX, sigmas not read", 3, 45, "  0.00?1", StationVelocityFields::kVelocities, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    // The spoilt copy follows an intact station, so the line numbers count
    // from the start of the file.
    std::string lines[3];
    // Splits `good` at each CRLF into its three lines. Adding 2 steps past the "\r\n" to the start
    // of the next line.
    std::size_t from = 0;
    for (std::string& l : lines) {
      const std::size_t end = good.find("\r\n", from);
      l = good.substr(from, end - from);
      from = end + 2;
    }
    // Each replacement text is exactly as long as its field (eight columns, or five for the
    // number), so the other columns do not shift.
    lines[c.line - 1].replace(static_cast<std::size_t>(c.first_col - 1), std::strlen(c.field), c.field);
    write_text("ITRF93RV.KTB", good + lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n");
    StationVelocityTable t;
    if (c.message == nullptr) {
      // A field the reading does not take is never parsed, so its bad text loads without error and
      // the sigma stays 0.
      ASSERT_TRUE(read_station_velocity_file(t, c.fields));
      EXPECT_EQ(t.count, 2);
      EXPECT_EQ(t.station(2).sigma_m_per_year[0], 0.0);
      continue;
    }
    try {
      read_station_velocity_file(t, c.fields);
      ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("ITRF93RV.KTB"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(StationVelocityFile, KeepsTheFirst119Stations) {
  TempDirectory dir;
  std::string text;
  // Writes one more station than the table holds.
  for (int i = 1; i <= kStationCapacity + 1; ++i) {
    const double v = 0.0001 * i;
    text += itrf_station(7000 + i, {v, -v, 2 * v}, {0.001, 0.001, 0.001}, "STATION");
  }
  write_text("ITRF93RV.KTB", text);
  StationVelocityTable t;
  CapturedConsole out;
  ASSERT_TRUE(read_station_velocity_file(t, StationVelocityFields::kVelocitiesAndSigmas, kStationVelocityFileName,
                                         out.console()));
  ASSERT_EQ(t.count, kStationCapacity);
  for (int i = 1; i <= kStationCapacity; ++i) {
    EXPECT_EQ(t.station(i).number, 7000 + i);
    EXPECT_DOUBLE_EQ(t.station(i).velocity_m_per_year[2], 0.0002 * i);
  }
  // Dropping stations past the capacity prints no warning, unlike a station cut short.
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace slr

// Inputs of the orbit improvement: the ZEK.SAT title and echo, the station
// table with its geodetic values, and the two readings of ZEKINIT.DAT.
#include "improvement/improvement_inputs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "improvement/tests/sequential_bytes_fixture.hpp"
#include "record_files/errors.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::Bytes;
using testing::TempDirectory;
using testing::read_text;
using testing::write_text;

// ---------------------------------------------------------------------------
// ZEK.SAT

TEST(SatelliteText, EchoesEveryLineAs72ColumnsAndTakesTheFirstAsTitle) {
  TempDirectory dir;
  const std::string long_line(80, 'x');
  write_text("zek.sat", "LAGEOS 1  7603901\r\n" + long_line + "\r\n\r\nlast line without end");
  ListingFile listing;
  listing.open("ZEKLQAW.PRT");
  std::string title = empty_satellite_title();
  read_satellite_text(title, listing);
  listing.close();

  auto columns = [](std::string s) {
    s.resize(72, ' ');
    return s;
  };
  EXPECT_EQ(title, columns("LAGEOS 1  7603901"));
  const std::string expected = " " + columns("LAGEOS 1  7603901") + "\r\n" + " " + std::string(72, 'x') + "\r\n" +
                               " " + std::string(72, ' ') + "\r\n" + " " + columns("last line without end") + "\r\n";
  EXPECT_EQ(read_text("ZEKLQAW.PRT"), expected);
}

// The title is user text: control bytes (escape sequences, bell, carriage
// return, the formatter's marks) become blanks wherever it is copied; words
// such as "NaN" are text and stay.
TEST(SatelliteText, ControlBytesOfTheTitleBecomeBlanks) {
  struct Case {
    std::string line, title;
  } cases[] = {
      {"LAGEOS\x1B[2J 1\a7603901", "LAGEOS [2J 1 7603901"},
      {"Cr\x1C NaN\tInf\rX\x7F", "Cr  NaN Inf X "},
      {std::string("A\0B", 3) + "\x1D\x1E", "A B  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDirectory dir;
    write_text("ZEK.SAT", c.line + "\r\n");
    ListingFile listing;
    listing.open("ZEKLQAW.PRT");
    std::string title = empty_satellite_title();
    read_satellite_text(title, listing);
    listing.close();
    std::string expected = c.title;
    expected.resize(72, ' ');
    EXPECT_EQ(title, expected);
    EXPECT_EQ(read_text("ZEKLQAW.PRT"), " " + expected + "\r\n");
  }
}

// A missing ZEK.SAT leaves the blank title (never NUL bytes in a text
// file) with a warning; an empty one keeps the title too.
TEST(SatelliteText, MissingOrEmptyFileKeepsTheTitle) {
  TempDirectory dir;
  ListingFile listing;
  listing.open("ZEKLQAW.PRT");
  std::string title = empty_satellite_title();
  read_satellite_text(title, listing);
  EXPECT_EQ(title, std::string(72, ' '));

  write_text("ZEK.SAT", "");
  title = "kept";
  read_satellite_text(title, listing);
  EXPECT_EQ(title, "kept");
  listing.close();
  EXPECT_EQ(read_text("ZEKLQAW.PRT"), " ZEK.SAT is missing: the new ZEK.SAT gets a blank title line\r\n");
}

// ---------------------------------------------------------------------------
// STNQAW.KTB

std::string station_line(int number, double x, double y, double z, const std::string& flags) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%7d%20.4f%20.4f%20.4f", number, x, y, z);
  return std::string(buf) + flags;
}

// Geodetic latitude and height from erfa.gc2gde(6378144.11,
// 0.0033528131778969143, xyz) (python3-erfa,
// tools/reference_values/geodetic_stations.py); the four steps of the
// iteration agree with the converged values to well below a micrometre
// (on the polar axis, where each step gains only a factor e^2, to 2e-6 m).
struct GeodeticCase {
  double x, y, z, cos_phi, sin_phi, cos_2phi, h, h_tolerance = 1e-6;
};
const GeodeticCase kErfaStations[] = {
    {4033463.7, 23662.4, 4924305.0, 0.6311175267370233, 0.7756872226905267, -0.20338133489068544, 68.17869431852874},
    {-1330021.0, -5328401.8, 3236480.8, 0.8600280458955961, 0.5102467640985119, 0.4792964794539951, 1997.136220248428},
    {1130686.0, -4830851.0, 3994116.0, 0.77688806773124, 0.6296387299212306, 0.20711013956635935, -365.8086620625655},
    {4581691.0, 556159.0, 4389359.0, 0.7223073217508709, 0.6915722181703686, 0.043455734109832264, 1314.8943179817663},
    // On the polar axis (the iteration's limit; erfa's cos phi is 6e-17).
    {0.0, 0.0, 6356000.0, 0.0, 1.0, -1.0, -759.3843774665147, 2e-6},
    {0.0, 0.0, -6356000.0, 0.0, -1.0, -1.0, -759.3843774665147, 2e-6},
};

TEST(StationTable, ReadsRecordsFlagsAndGeodeticValues) {
  TempDirectory dir;
  std::string text = " S : Epoch 49800\r\n";
  int number = 7801;
  for (const GeodeticCase& c : kErfaStations) text += station_line(number++, c.x, c.y, c.z, " 1 2HOLDER   ") + "\r\n";
  text += station_line(7900, 6000000.0, 0.0, 0.0, "    ") + "\r\n";  // equator, blank flags
  text += station_line(7901, 0.0, 0.0, 0.0, " 0 1") + "\r\n";        // geocentre placeholder
  write_text("STNQAW.KTB", text);

  ImprovementStationTable table;
  read_station_table(table);
  ASSERT_EQ(table.count, 8);
  for (int i = 1; i <= 6; ++i) {
    const GeodeticCase& c = kErfaStations[i - 1];
    SCOPED_TRACE(i);
    EXPECT_EQ(table.number(i), 7800 + i);
    EXPECT_EQ(table.X(i), c.x);
    EXPECT_EQ(table.Z(i), c.z);
    EXPECT_EQ(table.laser_type_flag(i), 1);
    EXPECT_EQ(table.status_flag(i), 2);
    EXPECT_NEAR(table.cos_latitude(i), c.cos_phi, 1e-12);
    EXPECT_NEAR(table.sin_latitude(i), c.sin_phi, 1e-12);
    EXPECT_NEAR(table.cos_2latitude(i), c.cos_2phi, 1e-12);
    EXPECT_NEAR(table.height(i), c.h, c.h_tolerance);
  }
  // Equator: phi = 0 exactly and h = p - a.
  EXPECT_EQ(table.laser_type_flag(7), 0);
  EXPECT_EQ(table.status_flag(7), 0);
  EXPECT_EQ(table.sin_latitude(7), 0.0);
  EXPECT_EQ(table.cos_latitude(7), 1.0);
  EXPECT_EQ(table.cos_2latitude(7), 1.0);
  EXPECT_NEAR(table.height(7), 6000000.0 - 6378144.11, 1e-8);
  // The geocentre gives finite values, not NaN.
  EXPECT_EQ(table.cos_latitude(8), 1.0);
  EXPECT_EQ(table.height(8), -6378144.11);
  EXPECT_EQ(table.find(7900), 7);
  EXPECT_EQ(table.find(1234), 0);
}

TEST(StationTable, KeepsTheFirst119Records) {
  TempDirectory dir;
  std::string text = "title\r\n";
  for (int i = 1; i <= 121; ++i) text += station_line(1000 + i, 4000000.0 + i, 100.0, 4900000.0, " 0 1") + "\r\n";
  write_text("STNQAW.KTB", text);
  ImprovementStationTable table;
  read_station_table(table);
  EXPECT_EQ(table.count, 119);
  EXPECT_EQ(table.number(119), 1119);
  EXPECT_EQ(table.find(1120), 0);
}

TEST(StationTable, MissingFileStopsAndBadFieldNamesFileAndLine) {
  TempDirectory dir;
  ImprovementStationTable table;
  try {
    read_station_table(table);
    FAIL() << "no stop";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.message(), "no File STNQAW.KTB");
  }

  write_text("STNQAW.KTB", "title\r\n" + station_line(7840, 1.0, 2.0, 3.0, " 0 1") + "\r\n" +
                               "   7841    40334x3.7" + std::string(60, ' ') + "\r\n");
  try {
    read_station_table(table);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("STNQAW.KTB"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------------------
// ZEKINIT.DAT

Bytes doubles(std::initializer_list<double> values) {
  Bytes b;
  std::size_t offset = 0;
  for (double v : values) {
    testing::put_f64(b, offset, v);
    offset += 8;
  }
  return b;
}

// Groups A-E with E = `counter`, then F-H when `with_improved`, then
// `moved` records of group I and group J when `moved` is 50.
void write_initial_elements(std::int16_t counter, double p0, bool with_improved, int moved) {
  std::vector<Bytes> r;
  for (int k = 1; k <= 50; ++k) r.push_back(doubles({1000.0 + k}));
  r.push_back(doubles({49800.0, 12.5, 0.1, 0.2, 0.3, 1e-9}));
  for (int k = 1; k <= 30; ++k) r.push_back(doubles({10.0 * k + 1, 10.0 * k + 2, 10.0 * k + 3}));
  r.push_back(doubles({p0, 450.0, 0.05, 1.13}));
  Bytes e;
  testing::put_i16(e, 0, counter);
  r.push_back(e);
  if (with_improved) {
    for (int k = 1; k <= 50; ++k) r.push_back(doubles({2000.0 + k}));
    r.push_back(doubles({49810.0, 12.6, 1.1, 1.2, 1.3, 0.0}));
    r.push_back(doubles({0.8, 451.0, 0.06, 1.14}));
  }
  for (int k = 1; k <= moved; ++k) r.push_back(doubles({3000.0 + k}));
  if (moved == 50) r.push_back(doubles({49790.0, 12.4, 2.1, 2.2, 2.3, 0.0}));
  testing::write_sequential_file("ZEKINIT.DAT", r);
}

TEST(InitialElements, OnlyTheSecondCallTakesTheMovedSet) {
  TempDirectory dir;
  write_initial_elements(3, 0.75, true, 50);
  std::int16_t calls = 0;
  InitialElements e;
  read_initial_elements(calls, e);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(e.Z(1), 2001.0);
  EXPECT_EQ(e.Z(50), 2050.0);
  EXPECT_EQ(e.X(7), 1007.0);
  EXPECT_EQ(e.Y(30, 3), 303.0);
  EXPECT_EQ(e.scalars.T0, 49810.0);
  EXPECT_EQ(e.p0, 0.75);
  EXPECT_EQ(e.p, 0.8);
  EXPECT_EQ(e.M, 451.0);

  read_initial_elements(calls, e);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(e.Z(1), 3001.0);
  EXPECT_EQ(e.Z(50), 3050.0);
  EXPECT_EQ(e.scalars.T0, 49790.0);
  EXPECT_EQ(e.scalars.c3, 2.3);
  EXPECT_EQ(e.p, 0.8);
}

TEST(InitialElements, ShortMovedSetReplacesOnlyItsRecords) {
  TempDirectory dir;
  write_initial_elements(1, 0.75, true, 20);
  std::int16_t calls = 1;  // a second call
  InitialElements e;
  read_initial_elements(calls, e);
  EXPECT_EQ(e.Z(20), 3020.0);
  EXPECT_EQ(e.Z(21), 2021.0);
  EXPECT_EQ(e.scalars.T0, 49810.0);
  EXPECT_EQ(e.scalars.n, 12.6);
}

TEST(InitialElements, WithoutImprovedSetTheNominalSetIsInUseOnEveryCall) {
  TempDirectory dir;
  write_initial_elements(0, 0.75, true, 50);  // groups present but E = 0
  std::int16_t calls = 1;
  InitialElements e;
  read_initial_elements(calls, e);
  EXPECT_EQ(e.Z(1), 1001.0);
  EXPECT_EQ(e.scalars.T0, 49800.0);
  EXPECT_EQ(e.scalars.Ct, 1e-9);
  EXPECT_EQ(e.p, 0.75);
  EXPECT_EQ(e.p0, 0.75);
}

TEST(InitialElements, UnusableNominalScaleIsTakenAsOneAndReportedInTheListing) {
  TempDirectory dir;
  write_initial_elements(1, 0.0, true, 0);
  ListingFile listing;
  listing.open("ZEKLQAW.PRT");
  std::int16_t calls = 0;
  InitialElements e;
  read_initial_elements(calls, e, &listing);
  listing.close();
  EXPECT_EQ(e.p0, 1.0);
  EXPECT_EQ(e.p, 0.8);
  EXPECT_EQ(read_text("ZEKLQAW.PRT"), " " + p0_replaced_message(0.0) + "\r\n");

  // Without an improved set p = p0: a p0 of 0 would make the ratio p/p0 of
  // the radiation-pressure terms 0/0.
  write_initial_elements(0, 0.0, false, 0);
  read_initial_elements(calls, e);
  EXPECT_EQ(e.p0, 1.0);
  EXPECT_EQ(e.p / e.p0, 1.0);
}

TEST(InitialElements, MissingOrShortFileIsAFileError) {
  TempDirectory dir;
  std::int16_t calls = 0;
  InitialElements e;
  EXPECT_THROW(read_initial_elements(calls, e), FileError);
  EXPECT_EQ(calls, 1);
  testing::write_sequential_file("ZEKINIT.DAT", {doubles({1.0}), doubles({2.0})});
  try {
    read_initial_elements(calls, e);
    FAIL() << "no error";
  } catch (const FileError& err) {
    EXPECT_NE(std::string(err.what()).find("ZEKINIT.DAT"), std::string::npos) << err.what();
  }
}

}  // namespace
}  // namespace slr

/*
 * Tests the rebuild of the technical report KORVANT.TXT from the results archive ZEKLQAW.ERS, the
 * pole series ERP.KTB and the satellite text ZEK.SAT, each case in its own TempDirectory. Most
 * cases run the whole rebuild through rebuild() and read the report back split at CRLF. Two cases
 * write a single section, report_title_block or report_data_processing, to a TextWriter over an
 * opened ErsArchiveReader. Lines are found by their prefix with find_line or by their offset from
 * a section header, so adding or removing a header line shifts every offset check that follows it.
 */
#include "global_solution/technical_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "global_solution/station_velocities.hpp"
#include "global_solution/tests/globsol_test_files.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"

namespace slr {
namespace {

using testing::archive_set_49785;
using testing::archive_set_49815;
using testing::crlf_lines;
using testing::joined_crlf;
using testing::linear_series;
using testing::read_text;
using testing::TempDirectory;
using testing::write_erp_file;
using testing::write_text;

// Stations 7090 and 7105 of the archive and 7110, which it does not list.
GlobalStationTable three_stations() {
  GlobalStationTable t;
  t.count = 3;
  const std::int16_t numbers[3] = {7090, 7105, 7110};
  // station() is indexed from 1, hence numbers[i - 1]; count is set to 3 so that exactly the three
  // filled entries form the table.
  for (int i = 1; i <= 3; ++i) t.station(i).number = numbers[i - 1];
  return t;
}

// The run's working storage for the station fits.
struct FitStorage {
  // Both matrices are held by unique_ptr, so they live on the heap and are freed when rebuild
  // returns.
  std::unique_ptr<Matrix139> design = std::make_unique<Matrix139>();
  std::unique_ptr<Matrix139> inverse = std::make_unique<Matrix139>();
};

// Each call gets fresh fit storage. The tests expect true once the report is written and false
// when there is no archive; a damaged archive makes the call throw FileError instead of returning.
bool rebuild(const GlobalStationTable& stations) {
  FitStorage storage;
  return rebuild_technical_report(stations, *storage.design, *storage.inverse);
}

// Two archive sets (runs 49785 and 49815), a pole series from MJD 49770 to 49830 so that both runs
// lie inside it, and a three-line ZEK.SAT whose first line is longer than sixty columns. The
// expected report shows each ZEK.SAT line indented by six columns and cut or padded to sixty.
void write_small_working_directory() {
  write_text("ZEKLQAW.ERS", joined_crlf(archive_set_49785()) + joined_crlf(archive_set_49815()));
  write_erp_file("ERP.KTB", linear_series(49770, 49830));
  write_text("ZEK.SAT",
             "LAGEOS 1  7603901  satellite description with a title longer than sixty columns\r\n"
             "   49777.00000  epoch\r\n"
             "\r\n");
}

// The description copied from ZEK.SAT is user text: its control bytes
// reach KORVANT.TXT as blanks.
TEST(TechnicalReport, ControlBytesOfTheSatelliteTextBecomeBlanks) {
  TempDirectory dir;
  write_small_working_directory();
  // Replaces the ZEK.SAT of the small directory. ESC, BEL and 0x1C are control bytes, while "[2J"
  // and "NaN" are plain text and must come through as written.
  write_text("ZEK.SAT", "LAGEOS\x1B[2J 1\a7603901 NaN\x1C\r\n");
  ASSERT_TRUE(rebuild(three_stations()));
  const std::vector<std::string> lines = slr::testing::lines_of_file("KORVANT.TXT");
  // Each control byte becomes exactly one blank; the line is then padded to sixty columns and
  // indented by six, like any ZEK.SAT line.
  std::string text = "LAGEOS [2J 1 7603901 NaN ";
  text.resize(60, ' ');
  const std::string expected = "      " + text;
  EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
}

// The whole report of a two-run archive, written by hand from the layouts:
// note 11 before gives 14; span 1 March to 15 April 1995; the pole of each
// run shifted by its mean difference from the linear series (+1/-1 mas and
// +5.5/-6.5 mas); 7090 in both runs, 7105 in the first: first variant only.
TEST(TechnicalReport, SmallArchiveGivesTheReportByteForByte) {
  TempDirectory dir;
  write_small_working_directory();
  // The old note sits in the second line after 59 blanks, in the columns that the note test reads
  // back with substr(59).
  write_text("KORVANT.TXT", " \r\n" + std::string(59, ' ') + "   11\r\nolder text\r\n");
  ASSERT_TRUE(rebuild(three_stations()));
  const std::vector<std::string> expected = {
      " ",
      "           Halmerot   technical                note  number   14",
      "",
      "                            Software  KORVANT .",
      "",
      "                    Satellite Laser Ranging  (SLR) .",
      "                    Data  processing  to  obtain",
      "                    Earths  Rotation   Parameters ,",
      "                    Terrestrial  Reference  Frame",
      "                    and  if  it  possible",
      "                    to  compare  some  quantities",
      "                    with  the    IERS    results .",
      "",
      "            The next  Results have been obtained",
      "            based on  SLR  data made on a set of stations",
      "              from  01.03.1995   or  49777  in  MJD",
      "               to   15.04.1995   or  49822  in  MJD .",
      " ",
      "      LAGEOS 1  7603901  satellite description with a title longer",
      "         49777.00000  epoch                                       ",
      "                                                                  ",
      "",
      "   information about Data processing :",
      "",
      " N.St - number of Stations",
      " N.NP - number of Normal Points",
      " S.NP - number of selected Normal Points",
      "",
      "     Date   from     to         day  N.St  N.NP  S.NP   RoMin RoMax sigmaRo",
      "                                                             in metr",
      " 04.03.1995 49777.50 49782.49  4.99     5   437   412  -0.125 0.250   0.045",
      " 14.03.1995 49787.51 49792.49  4.98     6   500   488  -0.200 0.180   0.050",
      " 03.04.1995 49807.50 49812.49  4.99     4   300   290  -0.300 0.310   0.060",
      " 13.04.1995 49817.50 49822.49  4.99     5   320   300  -0.250 0.240   0.055",
      "",
      "    Epoch      Xpol    Ypol      LOD     sigmaX   sigmaY  sigmaLOD  sigmaRo",
      "      MJD       in Arcsec     in s/d        in Arcsec       in s/d  in metr",
      "",
      " 49780.00   0.11100 0.27900 0.002100   0.000300 0.000400 0.0000100    0.045",
      " 49790.00   0.11900 0.26100 0.001900   0.000350 0.000450 0.0000120    0.050",
      " 49810.00   0.13950 0.22150 0.002000   0.000200 0.000300 0.0000090    0.060",
      " 49820.00   0.15050 0.19850 0.001800   0.000250 0.000350 0.0000110    0.055",
      "",
      "  Differencies between  KORVANT  value for Polar Motion and  IERS  ones :",
      "",
      " Epoch      Differencies        Sigma KORVANT        Sigma  IERS   Sigma Ro",
      "   MJD      Xpol     Ypol       Xpol     Ypol       Xpol     Ypol",
      "              in Arcsec           in Arcsec           in Arcsec     in metr",
      " 49780   0.00100 -0.00100    0.00030  0.00040    0.00020  0.00030     0.045",
      " 49790  -0.00100  0.00100    0.00035  0.00045    0.00020  0.00030     0.050",
      " 49810  -0.00050  0.00150    0.00020  0.00030    0.00020  0.00030     0.060",
      " 49820   0.00050 -0.00150    0.00025  0.00035    0.00020  0.00030     0.055",
      " total   0.00000  0.00000    0.00040  0.00064",
      "",
      " a try to adjust empiric coefficients  Ct  and  Cr  :",
      " N.St - number of Stations",
      " N.NP - number of Normal Points",
      " Epoch       Date         Ct       Cr    N.St   N.NP    RoMin RoMax sigmaRo",
      "                                                             in metr",
      " 49785   09.03.1995     1.234    1.130      3    900   -0.150 0.200   0.048",
      " 49815   08.04.1995     0.987    1.125      2    300   -0.280 0.300   0.059",
      "",
      "   to try for obtain a Global Solution we have received the next Results :",
      "",
      "  as unit for long of arc  -  Y  is Year  and  M  is Month",
      "  N.Ps - total number of passages for station",
      "  N.NP - total number of observations",
      "  s.X , s.Y , s.Z  - RMS value for Sites   X , Y , Z   respectively",
      "",
      " station  long of arc  N.Ps   N.NP   s.X   s.Y   s.Z    RoMin RoMax SigmaRo",
      "             Y     M                     in metr             in metr",
      "    7090    0.12   2     20    250 0.007 0.007 0.008   -0.110 0.130   0.045",
      "    7105    0.04   1     10    120 0.004 0.005 0.006   -0.090 0.110   0.035",
      "",
      "",
      "        Co-ordinates of the set of stations  -  first  variant",
      "",
      " Epoch   Site          X             Y             Z        s.X   s.Y   s.Z",
      "   MJD  Number                    in metr                      in metr",
      " 49799   7090  -2389006.776   5043329.370  -3078524.933   0.007 0.007 0.008",
      " 49784   7105   1130719.643  -4831350.593   3994106.518   0.004 0.005 0.006",
  };
  // The line-by-line comparison comes first so that a failure names the differing line. The
  // whole-text comparison then also catches line endings and anything after the last line.
  EXPECT_EQ(crlf_lines(read_text("KORVANT.TXT")), expected);
  EXPECT_EQ(read_text("KORVANT.TXT"), joined_crlf(expected));
  // The scratch file ZEKLDOUS.TMP must be gone once the report is built.
  EXPECT_FALSE(file_exists_nocase("ZEKLDOUS.TMP"));
  // The archive is only read.
  EXPECT_EQ(read_text("ZEKLQAW.ERS"), joined_crlf(archive_set_49785()) + joined_crlf(archive_set_49815()));
}

TEST(TechnicalReport, NoteNumberFollowsThePreviousReport) {
  struct Case {
    const char* previous;  // KORVANT.TXT before, nullptr: none
    std::int32_t note;
  };
  const std::string pad(59, ' ');
  const std::string six = " \r\n" + pad + "    6\r\n", seven = " \r\n" + pad + "    7\r\n",
                    eleven = " \r\n" + pad + "   11\r\n", word = " \r\n" + pad + "  abc\r\n", one_line = " \r\n",
                    short_second = " \r\n note\r\n";
  // Only a previous seven or eleven changes the note here. No report, a word, a one-line file, a
  // short second line and a six all lead to 11.
  const Case cases[] = {{nullptr, 11},      {six.c_str(), 11},  {seven.c_str(), 10},     {eleven.c_str(), 14},
                        {word.c_str(), 11}, {one_line.c_str(), 11}, {short_second.c_str(), 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.previous == nullptr ? "none" : c.previous);
    TempDirectory dir;
    if (c.previous != nullptr) write_text("korvant.txt", c.previous);
    // One archive set is enough, since only the title block is written.
    write_text("ZEKLQAW.ERS", joined_crlf(archive_set_49785()));
    ErsArchiveReader archive;
    ASSERT_TRUE(archive.open("ZEKLQAW.ERS"));
    TextWriter report;
    report_title_block(archive, report);
    report.close();
    // An old report spelt in lower case is replaced under its own spelling.
    const std::vector<std::string> lines = crlf_lines(read_text(find_file_nocase("KORVANT.TXT").value_or("")));
    ASSERT_GE(lines.size(), 2u);
    char note[8];
    // %5d right-aligns the note in five columns. Comparing it with substr(59) also requires the
    // line to end right after them, at column 64.
    std::snprintf(note, sizeof note, "%5d", static_cast<int>(c.note));
    EXPECT_EQ(lines[1].substr(59), note);
    // read_previous_note_number, run on the report just written, must return the note that report
    // carries.
    EXPECT_EQ(read_previous_note_number(), c.note);
  }
}

TEST(TechnicalReport, IntervalIsDatedByItsMiddlePlusAlmostHalfADay) {
  // 10.3 to 15.3 of a month: the day holding 13.29 (the 13th); 10.0 to 15.0:
  // the day holding 12.99 (the 12th). MJD 49786 is 10 March 1995.
  TempDirectory dir;
  std::vector<std::string> set = archive_set_49785();
  // Entries 3 and 4 of the set are its two interval lines. 49786.30 to 49791.30 has its middle at
  // 49788.80; adding 0.49 gives 49789.29, which is MJD 49789, 13 March. 49786.00 to 49791.00 has
  // its middle at 49788.50; this gives 49788.99, which is 12 March.
  set[3] = " 49786.30 49791.30  5  437  412 -0.125  0.250 0.045";
  set[4] = " 49786.00 49791.00  6  500  488 -0.200  0.180 0.050";
  write_text("ZEKLQAW.ERS", joined_crlf(set));
  ErsArchiveReader archive;
  ASSERT_TRUE(archive.open("ZEKLQAW.ERS"));
  write_text("out.txt", "");
  TextWriter report;
  report.open("out.txt");
  report_data_processing(archive, report);
  report.close();
  const std::vector<std::string> lines = crlf_lines(read_text("out.txt"));
  // Nine lines of section header, then one line per interval of the set.
  ASSERT_EQ(lines.size(), 11u);
  // The day column, 5.00, is end minus start.
  EXPECT_EQ(lines[9], " 13.03.1995 49786.30 49791.30  5.00     5   437   412  -0.125 0.250   0.045");
  EXPECT_EQ(lines[10], " 12.03.1995 49786.00 49791.00  5.00     6   500   488  -0.200 0.180   0.050");
}

// Line of the report that starts with `text`, or -1.
int find_line(const std::vector<std::string>& lines, const std::string& text) {
  // compare() on a line shorter than text compares only the shorter line and fails, so short lines
  // never match. The first matching line wins.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, text.size(), text) == 0) return static_cast<int>(i);
  }
  return -1;
}

TEST(TechnicalReport, WithoutErpKtbTheTableIsUnshiftedAndTheStationSectionsAreLeftOut) {
  TempDirectory dir;
  write_small_working_directory();
  // The series is removed whatever its spelling, so the rebuild finds no ERP.KTB.
  delete_file_nocase("ERP.KTB");
  ASSERT_TRUE(rebuild(three_stations()));
  const std::vector<std::string> lines = crlf_lines(read_text("KORVANT.TXT"));
  const int table = find_line(lines, "    Epoch      Xpol");
  ASSERT_GE(table, 0);
  // Data rows start three lines below the header, after the second header line and a blank line.
  // The unshifted 0.11200/0.27800 against 0.11100/0.27900 in the full report means the first run's
  // shift is -1 mas in X and +1 mas in Y. For 49820, 0.15600 becomes 0.15050 and 0.19200 becomes
  // 0.19850: -5.5 and +6.5 mas.
  EXPECT_EQ(lines[static_cast<std::size_t>(table) + 3],
            " 49780.00   0.11200 0.27800 0.002100   0.000300 0.000400 0.0000100    0.045");
  EXPECT_EQ(lines[static_cast<std::size_t>(table) + 6],
            " 49820.00   0.15600 0.19200 0.001800   0.000250 0.000350 0.0000110    0.055");
  EXPECT_EQ(find_line(lines, "  Differencies"), -1);
  EXPECT_EQ(find_line(lines, "   to try for obtain"), -1);
  // The report ends with the empirical coefficients.
  EXPECT_EQ(lines.back().substr(0, 9), " 49815   ");
  // The 81 lines of the full report, less the 11 of the pole differences, the 12 of the station
  // summary and the 8 of the first variant.
  EXPECT_EQ(lines.size(), 81u - 11u - 12u - 8u);  // no pole section, summary, first variant
}

TEST(TechnicalReport, EpochBeyondTheSeriesEndsTheEarthRotationTables) {
  TempDirectory dir;
  write_small_working_directory();
  // Of the runs 49785 and 49815, only the first lies inside MJD 49770 to 49800.
  write_erp_file("ERP.KTB", linear_series(49770, 49800));  // covers the first run only
  ASSERT_TRUE(rebuild(three_stations()));
  const std::vector<std::string> lines = crlf_lines(read_text("KORVANT.TXT"));
  const int table = find_line(lines, "    Epoch      Xpol");
  ASSERT_GE(table, 0);
  const auto at = [&](int i) { return lines[static_cast<std::size_t>(i)]; };
  EXPECT_EQ(at(table + 3), " 49780.00   0.11100 0.27900 0.002100   0.000300 0.000400 0.0000100    0.045");
  EXPECT_EQ(at(table + 4), " 49790.00   0.11900 0.26100 0.001900   0.000350 0.000450 0.0000120    0.050");
  // Both tables say where they end and why.
  const std::string left_out = " the sets from epoch 49815 on lie outside ERP.KTB and are left out";
  // The note comes right after the two rows of the first run, in place of the rows of the second.
  EXPECT_EQ(at(table + 5), left_out);
  EXPECT_EQ(at(table + 6), "");  // the pole section follows at once
  const int total = find_line(lines, " total");
  ASSERT_GE(total, 0);
  EXPECT_EQ(at(total - 2), " 49790  -0.00100  0.00100    0.00035  0.00045    0.00020  0.00030     0.050");
  EXPECT_EQ(at(total - 1), left_out);
  // The totals cover only the two rows kept. The mean is (0.001 - 0.001)/2 = 0. The sigmas agree
  // with the RMS of the differences over the square root of their count, 0.001/√2 ≈ 0.00071, just
  // as 0.00040 and 0.00064 do for the four rows of the full report.
  EXPECT_EQ(at(total), " total   0.00000  0.00000    0.00071  0.00071");
  // No station summary at all (before: its header with nothing under it),
  // no coordinates; the report ends with the empirical coefficients.
  EXPECT_EQ(find_line(lines, "   to try for obtain"), -1);
  EXPECT_EQ(lines.back().substr(0, 9), " 49815   ");
  EXPECT_FALSE(file_exists_nocase("ZEKLDOUS.TMP"));
}

TEST(TechnicalReport, EmptyArchiveGivesNoSpanLines) {
  // Without a set the span would be dated from the initial values 1e6 and
  // -1e6 (MJD): the lines are left out.
  TempDirectory dir;
  // An archive file holding no set at all; unlike a missing archive, it still yields a report.
  write_text("ZEKLQAW.ERS", "");
  write_erp_file("ERP.KTB", linear_series(49770, 49830));
  ASSERT_TRUE(rebuild(three_stations()));
  const std::vector<std::string> lines = crlf_lines(read_text("KORVANT.TXT"));
  EXPECT_EQ(lines[14], "            based on  SLR  data made on a set of stations");
  EXPECT_EQ(lines[15], "");
  EXPECT_EQ(lines[16], "   information about Data processing :");
  EXPECT_EQ(find_line(lines, "              from"), -1);
  EXPECT_EQ(find_line(lines, "  Differencies"), -1);
  // The report ends with the second header line of the station summary, with no station rows under
  // it.
  EXPECT_EQ(lines.back(), std::string(13, ' ') + "Y     M" + std::string(21, ' ') + "in metr" +
                              std::string(13, ' ') + "in metr");
}

TEST(TechnicalReport, NoArchiveNoReportAndDamagedArchiveKeepsTheOldOne) {
  TempDirectory dir;
  // Without an archive, the rebuild returns false and writes no report at all.
  EXPECT_FALSE(rebuild(three_stations()));
  EXPECT_FALSE(file_exists_nocase("KORVANT.TXT"));

  write_small_working_directory();
  write_text("KORVANT.TXT", "the previous report\r\n");
  std::vector<std::string> damaged = archive_set_49815();
  // Entry 5 of the second set is its 49810 pole line. The x inside the X value makes that line
  // unreadable.
  damaged[5] = " 49810.00  0.1450x  0.21500  0.002000 0.000200 0.000300 0.0000090";
  write_text("ZEKLQAW.ERS", joined_crlf(archive_set_49785()) + joined_crlf(damaged));
  EXPECT_THROW(rebuild(three_stations()), FileError);
  // After the throw, the old report is untouched byte for byte and no scratch file remains.
  EXPECT_EQ(read_text("KORVANT.TXT"), "the previous report\r\n");
  EXPECT_FALSE(file_exists_nocase("ZEKLDOUS.TMP"));
}

}  // namespace
}  // namespace slr

// The whole globsol run in a synthetic working directory: which files it
// writes, replaces and leaves alone on each road through the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "global_solution/global_solution_run.hpp"
#include "global_solution/tests/globsol_test_files.hpp"
#include "record_files/errors.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/interruption.hpp"
#include "synthetic_global_inputs.hpp"
#include "testing/directory_state.hpp"
#include "testing/interrupted_run.hpp"
#include "testing/temp_directory.hpp"

namespace {

using slr::testing::Generator;
using slr::testing::NetworkStation;
using slr::testing::read_text;
using slr::testing::SyntheticInterval;
using slr::testing::SyntheticStation;
using slr::testing::TempDirectory;

bool exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

struct RunResult {
  int exit_code;
  std::string screen;
};

RunResult run_globsol() {
  ::testing::internal::CaptureStdout();
  const int code = slr::run_program(slr::globsol_main);
  return {code, ::testing::internal::GetCapturedStdout()};
}

// Runs globsol through the entry of the program in a child process whose
// file layer raises `signal_number` just before its first `operation`
// ("read", "write") on `file`; the screen goes to `out`. The wait status.
int globsol_interrupted_at(int signal_number, const std::string& operation, const std::string& file,
                           const std::string& out) {
  bool raised = false;
  return slr::testing::run_interrupted(
      signal_number, out,
      [&](std::string_view op, std::string_view name) {
        if (raised || op != operation || name != file) return false;
        raised = true;
        return true;
      },
      [] {
        const char* argv[] = {"globsol", nullptr};
        return slr::run_program(1, argv, slr::kGlobsolUsage, [] { slr::globsol_main(); }, "globsol");
      });
}

// The IERS series of the tests: pole and UT1-UTC linear in time, so that
// interpolation is exact: X = 0.1 + 0.0002 d, Y = 0.3 - 0.0001 d,
// UT1-UTC = 0.2 - 0.002 d (LOD 0.002 s), d = MJD - 49790.
double iers_x(double mjd) { return 0.1 + 0.0002 * (mjd - 49790.0); }
double iers_y(double mjd) { return 0.3 - 0.0001 * (mjd - 49790.0); }

void write_erp_ktb() {
  std::string text;
  for (int k = 0; k < 23; ++k) text += " header line\r\n";
  for (int mjd = 49790; mjd <= 49850; ++mjd) {
    const double d = mjd - 49790.0;
    text += slr::format_line("(5X,F10.3,2F10.6,2F11.7)", {mjd * 1.0, iers_x(mjd), iers_y(mjd), 0.2 - 0.002 * d, 0.002}) +
            "\r\n";
    text += slr::format_line("(15X,2F10.6,2F11.7)", {0.0002, 0.0003, 0.00001, 0.00002}) + "\r\n";
  }
  slr::testing::write_text("ERP.KTB", text);
}

const std::vector<NetworkStation> kNetwork = {{7090, 1, -2389008.0, 5043332.0, -3078526.0},
                                              {7105, 2, 1130719.0, -4830825.0, 3994704.0},
                                              {8834, 0, 4075577.0, 931781.0, 4801570.0}};
const double kOffsets[3] = {0.052, -0.031, 0.024};  // of 7090, metres

// `count` intervals of 5 days from MJD 49800; 7090 adjusted, 7105 held
// fixed, 8834 not in adjust. Interval results: the IERS pole + (3, -1) mas
// and LOD 0.0025 s (Xpol + `x_offset_arcsec`). `passes` below 3 leaves no
// station selected.
// `offset_share`: the share of 7090's coordinate offsets in the residuals
// (0 for a ZEKLQAW run on coordinates a solution has corrected).
void write_working_directory(int count, int passes = 3, double x_offset_arcsec = 0.003,
                             bool without_radiation_pressure = false, double offset_share = 1.0) {
  std::vector<SyntheticStation> file;
  for (const NetworkStation& s : kNetwork)
    file.push_back({s.number, s.x, s.y, s.z, static_cast<std::int16_t>(s.status)});
  slr::testing::write_station_file_of(file);
  if (without_radiation_pressure) {
    slr::testing::write_initial_elements(0.0, 0.0);
  } else {
    slr::testing::write_initial_elements();
  }
  write_erp_ktb();

  Generator gen;
  gen.without_radiation_pressure = without_radiation_pressure;
  const int P = 6 * count + 8;  // 7090: P-7 .. P-5, 7105: P-4 .. P-2, Ct P-1, Cr P
  gen.y_true.assign(static_cast<std::size_t>(P), 0.0);
  for (int k = 1; k <= 6 * count; ++k) gen.y_true[static_cast<std::size_t>(k - 1)] = 0.03 * std::sin(0.7 * k);
  for (int i = 0; i < 3; ++i) gen.y_true[static_cast<std::size_t>(6 * count + i)] = offset_share * kOffsets[i];
  std::vector<SyntheticInterval> intervals;
  for (int j = 1; j <= count; ++j) {
    SyntheticInterval in;
    in.start = 49800.0 + 5.0 * (j - 1);
    in.end = in.start + 5.0;
    in.t0 = in.start + 0.5;
    in.min_oc = -5.0;
    in.max_oc = 5.0;
    in.stations = 3;
    in.results.centre = in.start + 2.5;
    in.results.xpol_arcsec = iers_x(in.results.centre) + x_offset_arcsec;
    in.results.ypol_arcsec = iers_y(in.results.centre) - 0.001;
    in.results.lod_s = 0.0025;
    gen.add(in, j, 0, 7090, passes, 6 * count, P - 1, P);
    gen.add(in, j, 1, 7105, passes, 0, P - 1, P);
    gen.add(in, j, 2, 8834, passes, 0, P - 1, P);
    intervals.push_back(in);
  }
  slr::testing::write_residual_file(intervals);
}

double d_field(const std::string& line, int k) {
  std::string f = line.substr(static_cast<std::size_t>(7 + 20 * k), 20);
  for (char& c : f)
    if (c == 'D') c = 'E';
  return std::atof(f.c_str());
}

TEST(GlobsolRun, FullRunRewritesStationsArchivesAndReports) {
  TempDirectory dir;
  write_working_directory(5);
  const std::string stations_read = read_text("STNQAW.KTB");
  const RunResult run = run_globsol();
  ASSERT_EQ(run.exit_code, 0) << run.screen;

  // Print file of the first start, 24 March 1995 (MJD 49800).
  ASSERT_TRUE(exists("240395.prs")) << run.screen;
  const std::string prs = read_text("240395.prs");
  // Mean epoch (49800 + 49825) / 2 = 49812, 5 April 1995.
  EXPECT_EQ(prs.find(" mean Epoch for data is equal  49812 in MJD or 05.04.1995\r\n"), 0u) << prs;
  EXPECT_NE(prs.find(" rank of matrix waiting value    35\r\n                causing value    35"), std::string::npos)
      << prs;
  EXPECT_NE(prs.find("  5 intervals - comparison with the IERS results"), std::string::npos) << prs;
  EXPECT_NE(run.screen.find("S : Epoch 49812  05.04.1995  pole corr.  0.003000 -0.001000"), std::string::npos)
      << run.screen;

  // STNQAW.KTB: the title of the comparison, every station turned by the
  // mean pole differences (a = 3 mas, b = -1 mas), 7090 with its adjusted
  // coordinates, status 2 written back as 1, no name column.
  const auto stations = slr::testing::lines_of_file("STNQAW.KTB");
  ASSERT_EQ(stations.size(), 4u);
  EXPECT_EQ(stations[0], " S : Epoch 49812  05.04.1995  pole corr.  0.003000 -0.001000");
  const double a = 0.003 * 3.141592653589793 / 648000.0, b = -0.001 * 3.141592653589793 / 648000.0;
  for (int i = 0; i < 3; ++i) {
    const NetworkStation& s = kNetwork[static_cast<std::size_t>(i)];
    const double x = s.x + (i == 0 ? kOffsets[0] : 0.0);
    const double y = s.y + (i == 0 ? kOffsets[1] : 0.0);
    const double z = s.z + (i == 0 ? kOffsets[2] : 0.0);
    const std::string& line = stations[static_cast<std::size_t>(i + 1)];
    ASSERT_EQ(line.size(), 71u) << line;
    EXPECT_EQ(std::atoi(line.substr(0, 7).c_str()), s.number);
    EXPECT_NEAR(d_field(line, 0), x - a * z, 1.5e-3) << line;
    EXPECT_NEAR(d_field(line, 1), y + b * z, 1.5e-3) << line;
    EXPECT_NEAR(d_field(line, 2), z + a * x - b * y, 1.5e-3) << line;
    EXPECT_EQ(line.substr(67), i == 2 ? " 1 0" : " 1 1") << line;
  }

  // Archive: one set with the run's epoch; report with the first number.
  // The version read stays beside it.
  EXPECT_EQ(read_text("STNQAW.BAK"), stations_read);

  const auto archive = slr::testing::lines_of_file("ZEKLQAW.ERS");
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(archive[0], " 49812 05 04 1995");
  EXPECT_EQ(archive[2], "  5");
  const auto report = slr::testing::lines_of_file("KORVANT.TXT");
  ASSERT_GE(report.size(), 2u);
  EXPECT_EQ(report[1].substr(59, 5), "   11") << report[1];
  for (const char* gone : {"ZEKLQAWS.TMP", "ZEKLDOUS.TMP", "t.tmp"}) EXPECT_FALSE(exists(gone)) << gone;
  EXPECT_TRUE(exists("ZEKLQAW.DAT")) << "the residual file is read, not consumed";

  // Without ZEKLQAW.DAT only the report is rebuilt: no print file, the
  // archive as it was, the next note number.
  const std::string archive_bytes = read_text("ZEKLQAW.ERS");
  const std::string stations_bytes = read_text("STNQAW.KTB");
  std::remove("ZEKLQAW.DAT");
  std::remove("240395.prs");
  const RunResult second = run_globsol();
  ASSERT_EQ(second.exit_code, 0) << second.screen;
  EXPECT_FALSE(exists("240395.prs"));
  EXPECT_EQ(read_text("ZEKLQAW.ERS"), archive_bytes);
  EXPECT_EQ(read_text("STNQAW.KTB"), stations_bytes);
  EXPECT_EQ(slr::testing::lines_of_file("KORVANT.TXT")[1].substr(59, 5), "   14");
}

// globsol run again on the same ZEKLQAW.DAT: the data set is in the
// archive, so the run says so, leaves STNQAW.KTB (which already holds its
// corrections, with the flags the first run changed) and the archive byte
// for byte and only rebuilds the report. Another data set is solved as
// before.
TEST(GlobsolRun, SecondRunOnTheSameDataSetLeavesTheStationFileAsItIs) {
  TempDirectory dir;
  write_working_directory(5);
  const std::string stations_read = read_text("STNQAW.KTB");
  ASSERT_EQ(run_globsol().exit_code, 0);
  const std::string stations_after_first = read_text("STNQAW.KTB");
  ASSERT_NE(stations_after_first, stations_read);
  const std::string archive_after_first = read_text("ZEKLQAW.ERS");
  std::remove("240395.prs");

  const RunResult second = run_globsol();
  ASSERT_EQ(second.exit_code, 0) << second.screen;
  EXPECT_NE(second.screen.find("the data set of ZEKLQAW.DAT (5 intervals from MJD 49800.00 to 49825.00, mean epoch "
                               "49812) is already in ZEKLQAW.ERS"),
            std::string::npos)
      << second.screen;
  EXPECT_NE(second.screen.find("STNQAW.KTB and ZEKLQAW.ERS are left as they are and only KORVANT.TXT is rebuilt"),
            std::string::npos)
      << second.screen;
  EXPECT_EQ(read_text("STNQAW.KTB"), stations_after_first);
  EXPECT_EQ(read_text("STNQAW.BAK"), stations_read) << "the backup is of the first run's input";
  EXPECT_EQ(read_text("ZEKLQAW.ERS"), archive_after_first);
  EXPECT_FALSE(exists("240395.prs")) << "no solution, no print file";
  EXPECT_EQ(slr::testing::lines_of_file("KORVANT.TXT")[1].substr(59, 5), "   14") << "the report is rebuilt";

  // Six intervals: another data set, solved and merged.
  write_working_directory(6);
  const RunResult third = run_globsol();
  ASSERT_EQ(third.exit_code, 0) << third.screen;
  EXPECT_EQ(third.screen.find("is already in ZEKLQAW.ERS"), std::string::npos) << third.screen;
  EXPECT_TRUE(exists("240395.prs"));
  EXPECT_NE(read_text("ZEKLQAW.ERS"), archive_after_first);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What STNQAW.KTB holds after one run of globsol that went through on
// `count` intervals of the synthetic directory.
std::string station_file_after_one_full_run(int count, double x_offset_arcsec = 0.003) {
  TempDirectory dir;
  write_working_directory(count, 3, x_offset_arcsec);
  const RunResult run = run_globsol();
  EXPECT_EQ(run.exit_code, 0) << run.screen;
  return read_text("STNQAW.KTB");
}

// A first run that archived the data set without rewriting STNQAW.KTB: no
// ERP.KTB, an ERP.KTB that does not cover the intervals, or a run killed
// between the archive and the station file (at its first line of the new
// STNQAW.KTB). The set is in the archive, but STNQAW.KTB does not hold its station
// corrections: the rerun solves it again and rewrites STNQAW.KTB as one
// whole run would have (it used to say "already solved" and leave it old).
// A third run finds both and leaves everything as it is.
TEST(GlobsolRun, ArchivedSetWhoseCorrectionsNeverReachedTheStationFileIsSolvedAgain) {
  const std::string one_run = station_file_after_one_full_run(5);
  ASSERT_EQ(one_run.rfind(" S : Epoch 49812  05.04.1995  pole corr.", 0), 0u) << one_run;
  enum class FirstRun { kNoSeries, kSeriesTooShort, kStoppedBeforeTheStationFile };
  for (const FirstRun first : {FirstRun::kNoSeries, FirstRun::kSeriesTooShort, FirstRun::kStoppedBeforeTheStationFile}) {
    SCOPED_TRACE(static_cast<int>(first));
    TempDirectory outputs;
    TempDirectory dir;
    write_working_directory(5);
    const std::string stations_read = read_text("STNQAW.KTB");
    if (first == FirstRun::kNoSeries) std::remove("ERP.KTB");
    if (first == FirstRun::kSeriesTooShort) {
      std::string text = read_text("ERP.KTB");
      text.resize(text.find(slr::format_line("(5X,F10.3)", {49810.0})));  // ends before the third interval
      slr::testing::write_text("ERP.KTB", text);
    }
    RunResult run1{0, ""};
    if (first == FirstRun::kStoppedBeforeTheStationFile) {
      const int status = globsol_interrupted_at(SIGKILL, "write", "STNQAW.KTB", outputs.path() + "/screen.txt");
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << read_text(outputs.path() + "/screen.txt");
    } else {
      run1 = run_globsol();
      EXPECT_EQ(run1.exit_code, 0) << run1.screen;
    }
    EXPECT_EQ(read_text("STNQAW.KTB"), stations_read);
    ASSERT_EQ(slr::testing::lines_of_file("ZEKLQAW.ERS").at(0), " 49812 05 04 1995") << "the set is archived";
    if (first == FirstRun::kSeriesTooShort) {
      const std::string line = "ERP.KTB does not cover the intervals of ZEKLQAW.DAT (MJD 49800.00 to 49825.00): "
                               "no comparison with the IERS series, STNQAW.KTB is not rewritten";
      EXPECT_EQ(occurrences(run1.screen, line + "\n"), 1u) << run1.screen;
      EXPECT_EQ(occurrences(read_text("240395.prs"), " " + line + "\r\n"), 1u);
    }

    write_erp_ktb();
    const std::string archive_after_first = read_text("ZEKLQAW.ERS");
    const RunResult run2 = run_globsol();
    ASSERT_EQ(run2.exit_code, 0) << run2.screen;
    EXPECT_NE(run2.screen.find("the data set of ZEKLQAW.DAT (5 intervals from MJD 49800.00 to 49825.00, mean epoch "
                               "49812) is in ZEKLQAW.ERS, but STNQAW.KTB does not hold its station corrections: "
                               "it is solved again"),
              std::string::npos)
        << run2.screen;
    EXPECT_EQ(read_text("STNQAW.KTB"), one_run);
    EXPECT_EQ(read_text("STNQAW.BAK"), stations_read);
    EXPECT_EQ(read_text("ZEKLQAW.ERS"), archive_after_first) << "the same set, replaced by itself";

    const std::string stations_after_second = read_text("STNQAW.KTB");
    const RunResult run3 = run_globsol();
    ASSERT_EQ(run3.exit_code, 0) << run3.screen;
    EXPECT_NE(run3.screen.find("is already in ZEKLQAW.ERS"), std::string::npos) << run3.screen;
    EXPECT_EQ(read_text("STNQAW.KTB"), stations_after_second);
  }
}

// A second solution of the same mean epoch (ZEKLQAW run again after the
// first solution, on the coordinates it left: new residuals, without the
// offsets the first solution corrected) killed between the archive and the
// station file: STNQAW.KTB carries a title of that epoch, but the
// coordinates of the first solution. The archived set's coordinates, turned
// by the title's pole corrections, are not the file's: solved again.
TEST(GlobsolRun, StationFileOfAnEarlierSolutionOfTheSameEpochIsNoProofOfTheLaterOne) {
  TempDirectory outputs;
  TempDirectory dir;
  write_working_directory(5);
  ASSERT_EQ(run_globsol().exit_code, 0);
  const std::string first_solution = read_text("STNQAW.KTB");
  write_working_directory(5, 3, 0.004, false, 0.0);  // other results and residuals of the same intervals
  slr::testing::write_text("STNQAW.KTB", first_solution);
  std::remove("STNQAW.BAK");
  const int status = globsol_interrupted_at(SIGKILL, "write", "STNQAW.KTB", outputs.path() + "/screen.txt");
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << read_text(outputs.path() + "/screen.txt");
  ASSERT_EQ(read_text("STNQAW.KTB"), first_solution);
  const RunResult rerun = run_globsol();
  ASSERT_EQ(rerun.exit_code, 0) << rerun.screen;
  EXPECT_EQ(rerun.screen.find("is already in ZEKLQAW.ERS"), std::string::npos) << rerun.screen;
  const auto stations = slr::testing::lines_of_file("STNQAW.KTB");
  ASSERT_EQ(stations.size(), 4u);
  EXPECT_EQ(stations[0], " S : Epoch 49812  05.04.1995  pole corr.  0.004000 -0.001000");
  EXPECT_EQ(read_text("STNQAW.BAK"), first_solution);
}

// A satellite without radiation pressure (scale p = 0 and Cr = 0 in
// ZEKINIT.DAT): ZEKLQAW writes every Cr partial as 0, so the normal
// equations hold nothing for Cr. The run says that Cr is not adjusted,
// expects the rank one lower and solves the rest (it used to fail the rank
// test and archive nothing); the printed Cr is 0.
TEST(GlobsolRun, WithoutRadiationPressureCrIsNotAdjustedAndTheRestIsSolved) {
  TempDirectory dir;
  write_working_directory(5, 3, 0.003, true);
  const RunResult run = run_globsol();
  ASSERT_EQ(run.exit_code, 0) << run.screen;
  const std::string line = "no normal point carries a partial for Cr (the scale p of ZEKINIT.DAT is 0: no radiation "
                           "pressure): Cr is not adjusted";
  EXPECT_EQ(occurrences(run.screen, line + "\n"), 1u) << run.screen;
  const std::string prs = read_text("240395.prs");
  EXPECT_NE(prs.find(" " + line + "\r\n"), std::string::npos) << prs;
  EXPECT_NE(prs.find(" rank of matrix waiting value    34\r\n                causing value    34"), std::string::npos)
      << prs;
  const auto archive = slr::testing::lines_of_file("ZEKLQAW.ERS");
  ASSERT_GE(archive.size(), 14u);
  EXPECT_EQ(archive[13].substr(10, 10), "     0.000") << archive[13];
  // 7090 with its adjusted coordinates, as with radiation pressure.
  const auto stations = slr::testing::lines_of_file("STNQAW.KTB");
  ASSERT_EQ(stations.size(), 4u);
  const double a = 0.003 * 3.141592653589793 / 648000.0;
  EXPECT_NEAR(d_field(stations[1], 0), kNetwork[0].x + kOffsets[0] - a * (kNetwork[0].z + kOffsets[2]), 1.5e-3);
}

// Fewer than five intervals never rewrite STNQAW.KTB; the run says so
// after the "S : Epoch" line, on the screen and in the print file.
TEST(GlobsolRun, FewerThanFiveIntervalsSayThatTheStationFileIsNotRewritten) {
  TempDirectory dir;
  write_working_directory(4);
  const std::string stations_read = read_text("STNQAW.KTB");
  const std::string line =
      "only 4 intervals compared with the IERS series (5 are needed): STNQAW.KTB is not rewritten";
  for (int run_number = 1; run_number <= 2; ++run_number) {
    const RunResult run = run_globsol();
    ASSERT_EQ(run.exit_code, 0) << run.screen;
    EXPECT_EQ(occurrences(run.screen, line + "\n"), 1u) << run.screen;
    EXPECT_LT(run.screen.find("S : Epoch 49810"), run.screen.find(line)) << run.screen;
    EXPECT_EQ(occurrences(read_text("240395.prs"), " " + line + "\r\n"), 1u);
    EXPECT_EQ(read_text("STNQAW.KTB"), stations_read);
    EXPECT_FALSE(exists("STNQAW.BAK"));
  }
}

// A run whose rank test fails archives nothing: without an archive none is
// created (and no report can be built), an archive of other epochs stays
// byte for byte and the report is rebuilt from it. The run says why on the
// screen and in the print file and ends with exit code 2.
TEST(GlobsolRun, RankFailureMergesNothingAndEndsWithCode2) {
  const std::string message = "rank of matrix not accepted : the result set of epoch 49802 is not merged into ZEKLQAW.ERS";
  for (const bool with_archive : {false, true}) {
    SCOPED_TRACE(with_archive ? "archive of 49785 and 49815" : "no archive");
    TempDirectory dir;
    write_working_directory(1, 1);  // 12 points in one pass per station: none selected
    std::string archive_before;
    if (with_archive) {
      std::vector<std::string> sets = slr::testing::archive_set_49785();
      for (const std::string& line : slr::testing::archive_set_49815()) sets.push_back(line);
      archive_before = slr::testing::joined_crlf(sets);
      slr::testing::write_text("ZEKLQAW.ERS", archive_before);
    }
    const std::string stations_before = read_text("STNQAW.KTB");
    const RunResult run = run_globsol();
    EXPECT_EQ(run.exit_code, 2) << run.screen;
    EXPECT_EQ(occurrences(run.screen, message), 1u) << run.screen;
    const std::string prs = read_text("240395.prs");
    EXPECT_NE(prs.find(" rank of matrix waiting value     5\r\n                causing value     0"), std::string::npos)
        << prs;
    EXPECT_NE(prs.find(" " + message + "\r\n"), std::string::npos) << prs;
    EXPECT_EQ(prs.find("comparison with the IERS"), std::string::npos) << "no comparison after a failed rank test";
    // Why no station could take part is said before the rank test.
    const std::string none = "no station has 3 passes and 30 normal points in the intervals:"
                             " no station coordinates can be adjusted";
    EXPECT_NE(run.screen.find(none), std::string::npos) << run.screen;
    EXPECT_NE(prs.find(" " + none + "\r\n"), std::string::npos);
    EXPECT_EQ(read_text("STNQAW.KTB"), stations_before);
    EXPECT_FALSE(exists("ZEKLQAWS.TMP"));
    if (with_archive) {
      EXPECT_EQ(read_text("ZEKLQAW.ERS"), archive_before);
      ASSERT_TRUE(exists("KORVANT.TXT"));
      EXPECT_EQ(read_text("KORVANT.TXT").find(" 49802 "), std::string::npos) << "no line of the rejected run";
    } else {
      EXPECT_FALSE(exists("ZEKLQAW.ERS"));
      EXPECT_FALSE(exists("KORVANT.TXT")) << "no archive, no report";
    }
  }
}

// A good run, then a run of the same mean epoch whose rank test fails: the
// good set stays in the archive (it used to be replaced by a set of zero
// coefficients and unadjusted coordinates), and the rebuilt report is the
// good run's report under the next note number.
TEST(GlobsolRun, RankFailureKeepsTheGoodSetOfTheSameEpoch) {
  TempDirectory dir;
  write_working_directory(5);
  const RunResult good = run_globsol();
  ASSERT_EQ(good.exit_code, 0) << good.screen;
  const std::string archive_good = read_text("ZEKLQAW.ERS");
  ASSERT_EQ(slr::testing::lines_of_file("ZEKLQAW.ERS")[0], " 49812 05 04 1995");
  std::vector<std::string> report_good = slr::testing::lines_of_file("KORVANT.TXT");
  ASSERT_GE(report_good.size(), 2u);
  ASSERT_EQ(report_good[1].substr(59, 5), "   11");

  // A ZEKLQAW.DAT of the same mean epoch 49812 (another data set: its
  // pole results 1 mas apart) with a station file whose stations are all
  // left to ZEKLQAW (status 0): none is selected, so no point takes part
  // and the rank test fails.
  write_working_directory(5, 3, 0.004);
  std::vector<SyntheticStation> unselected;
  for (const NetworkStation& s : kNetwork) unselected.push_back({s.number, s.x, s.y, s.z, 0});
  slr::testing::write_station_file_of(unselected);
  const std::string stations_before = read_text("STNQAW.KTB");
  const RunResult failed = run_globsol();
  EXPECT_EQ(failed.exit_code, 2) << failed.screen;
  const std::string message = "rank of matrix not accepted : the result set of epoch 49812 is not merged into ZEKLQAW.ERS";
  EXPECT_EQ(occurrences(failed.screen, message), 1u) << failed.screen;
  EXPECT_NE(read_text("240395.prs").find(" " + message + "\r\n"), std::string::npos);
  EXPECT_NE(read_text("240395.prs").find("causing value     0"), std::string::npos);
  EXPECT_EQ(read_text("ZEKLQAW.ERS"), archive_good) << "the good set of 49812 is kept byte for byte";
  EXPECT_EQ(read_text("STNQAW.KTB"), stations_before);
  EXPECT_FALSE(exists("ZEKLQAWS.TMP"));
  EXPECT_FALSE(exists("ZEKLDOUS.TMP"));

  std::vector<std::string> report_after = slr::testing::lines_of_file("KORVANT.TXT");
  ASSERT_EQ(report_after.size(), report_good.size());
  EXPECT_EQ(report_after[1].substr(59, 5), "   14");
  report_good[1].replace(59, 5, "   14");
  for (std::size_t k = 0; k < report_good.size(); ++k) EXPECT_EQ(report_after[k], report_good[k]) << "line " << k + 1;
}

// A damaged archive is found before the comparison rewrites STNQAW.KTB:
// the run ends with the file error and leaves the station file and the
// archive as they were, so that it can be run again on the same data once
// the archive is mended (a station file already holding the adjusted
// coordinates would have the corrections applied twice).
TEST(GlobsolRun, DamagedArchiveEndsTheRunBeforeTheStationFileIsRewritten) {
  TempDirectory dir;
  write_working_directory(5);
  std::vector<std::string> damaged = slr::testing::archive_set_49785();
  damaged[2] = " 2x";  // interval count
  const std::string archive_before = slr::testing::joined_crlf(damaged);
  slr::testing::write_text("ZEKLQAW.ERS", archive_before);
  const std::string stations_before = read_text("STNQAW.KTB");
  const RunResult run = run_globsol();
  EXPECT_EQ(run.exit_code, 1) << run.screen;
  EXPECT_NE(run.screen.find("ZEKLQAW.ERS"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("line 3"), std::string::npos) << run.screen;
  EXPECT_NE(read_text("240395.prs").find("causing value    35"), std::string::npos) << "the rank was accepted";
  EXPECT_EQ(read_text("STNQAW.KTB"), stations_before);
  EXPECT_EQ(read_text("ZEKLQAW.ERS"), archive_before);
  EXPECT_FALSE(exists("ZEKLQAWS.TMP"));
  EXPECT_FALSE(exists("KORVANT.TXT"));
}

TEST(GlobsolRun, EmptyResidualFileIsTreatedAsAbsent) {
  TempDirectory dir;
  write_working_directory(1);
  {
    slr::ResidualPartialsFile empty;
    empty.create();
    empty.close();
  }
  const RunResult run = run_globsol();
  ASSERT_EQ(run.exit_code, 0) << run.screen;
  EXPECT_NE(run.screen.find("ZEKLQAW.DAT holds no interval"), std::string::npos) << run.screen;
  EXPECT_FALSE(exists("ZEKLQAW.ERS")) << "no result set under MJD 0";
  struct stat st;
  for (const char* name : {"240395.prs", "171158.prs"}) EXPECT_NE(::stat(name, &st), 0) << name;
}

TEST(GlobsolRun, MoreIntervalsThanTheAdjustmentHoldsStopBeforeWritingAnything) {
  TempDirectory dir;
  write_working_directory(23, 1);
  const std::string stations_before = read_text("STNQAW.KTB");
  const RunResult run = run_globsol();
  EXPECT_EQ(run.exit_code, 2) << run.screen;
  EXPECT_NE(run.screen.find("23 intervals"), std::string::npos) << run.screen;
  EXPECT_FALSE(exists("240395.prs"));
  EXPECT_FALSE(exists("ZEKLQAW.ERS"));
  EXPECT_FALSE(exists("KORVANT.TXT"));
  EXPECT_EQ(read_text("STNQAW.KTB"), stations_before);
}

// Without ZEKLQAW.DAT the run only rebuilds the report from the archive,
// and says so; with no archive either a required input is missing: a line
// and exit code 1 (it used to end silently with 0).
TEST(GlobsolRun, WithoutResidualFileOnlyTheReportOrAStop) {
  {
    TempDirectory dir;
    write_working_directory(1);
    std::remove("ZEKLQAW.DAT");
    const RunResult run = run_globsol();
    EXPECT_EQ(run.exit_code, 1) << run.screen;
    EXPECT_NE(run.screen.find("no ZEKLQAW.DAT and no ZEKLQAW.ERS: nothing to solve and no report to rebuild"),
              std::string::npos)
        << run.screen;
    EXPECT_FALSE(exists("KORVANT.TXT"));
  }
  {
    TempDirectory dir;
    write_working_directory(1);
    std::remove("ZEKLQAW.DAT");
    slr::testing::write_text("ZEKLQAW.ERS", slr::testing::joined_crlf(slr::testing::archive_set_49815()));
    const std::string stations_before = read_text("STNQAW.KTB");
    const RunResult run = run_globsol();
    EXPECT_EQ(run.exit_code, 0) << run.screen;
    EXPECT_NE(run.screen.find("no ZEKLQAW.DAT: only the report KORVANT.TXT is rebuilt from ZEKLQAW.ERS"),
              std::string::npos);
    EXPECT_TRUE(exists("KORVANT.TXT"));
    EXPECT_EQ(read_text("STNQAW.KTB"), stations_before);
  }
}

// Without ZEKLQAW.DAT and without an archive the run says why there is no
// ZEKLQAW.DAT, from the listing of ZEKLQAW's last run; only without that
// listing does it ask for ZEKLQAW. With an archive the same reason follows
// the line that only the report is rebuilt.
TEST(GlobsolRun, WithoutResidualFileTheReasonComesFromZeklqawsListing) {
  struct Case {
    const char* what;
    std::vector<std::string> listing;  // ZEKLQAW.PRT; empty: none
    const char* reason;
  };
  const std::string head = "             Programm  ZEKLQAW";
  const Case cases[] = {
      {"no listing", {}, "run ZEKLQAW first: it writes ZEKLQAW.DAT"},
      {"a failed fit",
       {head, " it is zerous variant : some station coordinate will be adjusted",
        " the orbit fit does not converge in the interval  49781.50 -  49786.50  in MJD",
        " the orbit fit failed: ZEKINIT.DAT and ZEK.SAT hold the elements of its last pass (the versions read are "
        "kept as ZEKINIT.BAK and ZEK.BAK)"},
       "the last ZEKLQAW run (ZEKLQAW.PRT) did not converge and deleted its ZEKLQAW.DAT: mend the elements or the "
       "data, then run obsprep, ZEKL and ZEKLQAW again"},
      {"the minus variant",
       {head, " it is minus variant : only initial elements will be adjusted", "  1  49780.1"},
       "the last ZEKLQAW run (ZEKLQAW.PRT) was the minus variant (a series of at most 200 terms, or normal points "
       "without angle corrections): it adjusts the initial elements only and writes no ZEKLQAW.DAT"},
      // The minus variant writes no ZEKLQAW.DAT, converged or not; running
      // ZEKLQAW again gives the same fit (the failure used to be told as
      // that of a run that deleted its ZEKLQAW.DAT).
      {"a failed fit of the minus variant",
       {head, " it is minus variant : only initial elements will be adjusted",
        " the orbit fit does not converge in the interval  49779.00 -  49808.00  in MJD",
        " the orbit fit failed: ZEKINIT.DAT and ZEK.SAT hold the elements of its last pass (the versions read are "
        "kept as ZEKINIT.BAK and ZEK.BAK)"},
       "the last ZEKLQAW run (ZEKLQAW.PRT) was the minus variant (a series of at most 200 terms, or normal points "
       "without angle corrections), whose fit did not converge: it adjusts the initial elements only and writes no "
       "ZEKLQAW.DAT, converged or not"},
      {"only fixed stations",
       {head, " it is second variant :   no station coordinate will be adjusted"},
       "the last ZEKLQAW run (ZEKLQAW.PRT) observed stations of status 2 or more only: ZEKLQAW.DAT is written when "
       "a station of status 0 or 1 is observed"},
      {"no interval solved",
       {head, " it is first  variant :  all station coordinate will be adjusted",
        " no interval of the run reached a solution: ZEKINIT.DAT and ZEK.SAT are kept as they are"},
       "the last ZEKLQAW run (ZEKLQAW.PRT) reached a solution in no interval and wrote no ZEKLQAW.DAT"},
      {"a run that stopped",
       {head, " strange case with stations", "   "},
       "the last ZEKLQAW run (ZEKLQAW.PRT) left no ZEKLQAW.DAT here; its listing ends with \"strange case with "
       "stations\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool with_archive : {false, true}) {
      TempDirectory dir;
      write_working_directory(1);
      std::remove("ZEKLQAW.DAT");
      if (!c.listing.empty()) slr::testing::write_text("ZEKLQAW.PRT", slr::testing::joined_crlf(c.listing));
      if (with_archive) {
        slr::testing::write_text("ZEKLQAW.ERS", slr::testing::joined_crlf(slr::testing::archive_set_49815()));
      }
      const RunResult run = run_globsol();
      EXPECT_EQ(run.exit_code, with_archive ? 0 : 1) << run.screen;
      const std::string before = with_archive
                                     ? "no ZEKLQAW.DAT: only the report KORVANT.TXT is rebuilt from ZEKLQAW.ERS\n"
                                     : "no ZEKLQAW.DAT and no ZEKLQAW.ERS: nothing to solve and no report to rebuild\n";
      if (with_archive && c.listing.empty()) {
        EXPECT_NE(run.screen.find(before), std::string::npos) << run.screen;
        EXPECT_EQ(run.screen.find("run ZEKLQAW first"), std::string::npos) << run.screen;
      } else {
        EXPECT_NE(run.screen.find(before + c.reason + "\n"), std::string::npos) << run.screen;
      }
    }
  }
}

// Each optional input missing gets a line saying what the run leaves out,
// on the screen and in the print file; the synthetic directory has ERP.KTB
// but no ITRF93RV.KTB and no ZEK.SAT.
TEST(GlobsolRun, EachMissingOptionalInputIsNamedWithWhatIsLeftOut) {
  TempDirectory dir;
  write_working_directory(5);
  std::remove("ERP.KTB");
  const RunResult run = run_globsol();
  ASSERT_EQ(run.exit_code, 0) << run.screen;
  const std::string prs = read_text("240395.prs");
  for (const char* line :
       {"no File  ERP.KTB  : no comparison with the IERS series: STNQAW.KTB is not rewritten and the report has no "
        "station summary, coordinates or velocities",
        "no File  ITRF93RV.KTB  : the report has no ITRF93 velocity lines",
        "no File  ZEK.SAT  : the report has no satellite description"}) {
    EXPECT_EQ(occurrences(run.screen, std::string(line) + "\n"), 1u) << line;
    EXPECT_EQ(occurrences(prs, std::string(" ") + line + "\r\n"), 1u) << line;
  }
  EXPECT_FALSE(exists("STNQAW.BAK")) << "STNQAW.KTB is not rewritten";
  slr::testing::write_text("ZEK.SAT", "satellite\r\n");
  write_erp_ktb();
  std::remove("ZEKLQAW.DAT");
  const RunResult second = run_globsol();
  EXPECT_EQ(second.screen.find("no File  ERP.KTB"), std::string::npos) << second.screen;
  EXPECT_EQ(second.screen.find("no File  ZEK.SAT"), std::string::npos) << second.screen;
}

// A damaged ITRF93RV.KTB (read by the report at the very end) is found
// before any file is written: the station file, the archive and the report
// stay as they were, so that the run can be repeated once it is mended.
TEST(GlobsolRun, DamagedVelocityFileEndsTheRunBeforeAnythingIsWritten) {
  TempDirectory dir;
  write_working_directory(5);
  slr::testing::write_text("ITRF93RV.KTB",
                           "7090 first line\r\n 7090 velocity (m/yr)                      -0.0x12  0.0162  0.0090\r\n"
                           " 7090 standard deviation                 0.0008  0.0009  0.0010 YARRAGADEE\r\n");
  const std::string stations_before = read_text("STNQAW.KTB");
  const RunResult run = run_globsol();
  EXPECT_EQ(run.exit_code, 1) << run.screen;
  EXPECT_NE(run.screen.find("ITRF93RV.KTB"), std::string::npos) << run.screen;
  EXPECT_EQ(read_text("STNQAW.KTB"), stations_before);
  EXPECT_FALSE(exists("ZEKLQAW.ERS"));
  EXPECT_FALSE(exists("KORVANT.TXT"));
  EXPECT_FALSE(exists("240395.prs"));
}

// An archived set outside ERP.KTB: the report has no station summary at
// all, and the screen and the print file name the sets it left out.
TEST(GlobsolRun, ArchivedEpochsOutsideTheSeriesAreNamed) {
  TempDirectory dir;
  write_working_directory(5);
  slr::testing::write_text("ZEKLQAW.ERS", slr::testing::joined_crlf(slr::testing::archive_set_49785()));
  const RunResult run = run_globsol();
  ASSERT_EQ(run.exit_code, 0) << run.screen;
  const std::string line = "ERP.KTB does not cover the archived sets of epoch 49785: KORVANT.TXT has no station summary";
  EXPECT_NE(run.screen.find(line), std::string::npos) << run.screen;
  EXPECT_NE(read_text("240395.prs").find(" " + line + "\r\n"), std::string::npos);
  const std::string report = read_text("KORVANT.TXT");
  EXPECT_EQ(report.find("to try for obtain"), std::string::npos);
  EXPECT_NE(report.find("the sets from epoch 49785 on lie outside ERP.KTB and are left out"), std::string::npos);
}

// Every name the run writes is tried before its first change and before
// the adjustment: a directory (or a FIFO, or a link where the file is
// written in place) at any of them ends the run with exit code 1 and the
// name, and every file of the folder is left as it was, byte for byte and
// untouched (it used to stop only when it reached the name, after the
// print file, STNQAW.SOL and ZEKLQAW.ERS were written).
TEST(GlobsolRun, ANameTheRunCannotWriteIsRefusedBeforeAnyChange) {
  enum class Entry { kDirectory, kFifo, kLinkToAFile };
  struct Case {
    const char* name;
    Entry entry;
    bool with_archive;      // merged through ZEKLQAWS.TMP
    const char* operation;  // of the writer: "create" written in place, "replace" through a temporary
  };
  const Case cases[] = {
      {"240395.prs", Entry::kDirectory, false, "create"},    {"240395.prs", Entry::kLinkToAFile, false, "create"},
      {"STNQAW.SOL", Entry::kDirectory, false, "replace"},   {"ZEKLQAW.ERS", Entry::kDirectory, false, "replace"},
      {"ZEKLQAWS.TMP", Entry::kDirectory, true, "create"},   {"KORVANT.TXT", Entry::kDirectory, true, "replace"},
      {"KORVANT.TXT", Entry::kFifo, false, "replace"},       {"ZEKLDOUS.TMP", Entry::kDirectory, false, "create"},
      {"STNQAW.BAK", Entry::kDirectory, false, "replace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.entry == Entry::kDirectory ? " a directory"
                                        : c.entry == Entry::kFifo   ? " a FIFO"
                                                                    : " a link"));
    TempDirectory dir;
    write_working_directory(5);
    if (c.with_archive) {
      slr::testing::write_text("ZEKLQAW.ERS", slr::testing::joined_crlf(slr::testing::archive_set_49785()));
    }
    switch (c.entry) {
      case Entry::kDirectory:
        ASSERT_EQ(::mkdir(c.name, 0755), 0);
        break;
      case Entry::kFifo:
        ASSERT_EQ(::mkfifo(c.name, 0644), 0);
        break;
      case Entry::kLinkToAFile:
        slr::testing::write_text("elsewhere.txt", "not a print file\r\n");
        ASSERT_EQ(::symlink("elsewhere.txt", c.name), 0);
        break;
    }
    const auto names_before = slr::testing::directory_entry_names();
    const auto before = slr::testing::directory_state();
    const RunResult run = run_globsol();
    EXPECT_EQ(run.exit_code, 1) << run.screen;
    EXPECT_NE(run.screen.find(std::string("file error: ") + c.operation + " " + c.name + ": "),
              std::string::npos)
        << run.screen;
    EXPECT_EQ(run.screen.find("number of intervals"), std::string::npos) << "refused before the listing";
    EXPECT_EQ(slr::testing::directory_entry_names(), names_before);
    EXPECT_EQ(slr::testing::state_differences(before, slr::testing::directory_state()), "") << "every file as it was";
  }
  // A name the run does not write is not in the way: ZEKLQAWS.TMP without
  // an archive to merge into, STNQAW.BAK without ERP.KTB.
  for (const char* name : {"ZEKLQAWS.TMP", "STNQAW.BAK"}) {
    SCOPED_TRACE(name);
    TempDirectory dir;
    write_working_directory(5);
    if (name[0] == 'S') std::remove("ERP.KTB");
    ASSERT_EQ(::mkdir(name, 0755), 0);
    const RunResult run = run_globsol();
    EXPECT_EQ(run.exit_code, 0) << run.screen;
    EXPECT_TRUE(exists("ZEKLQAW.ERS"));
  }
}

TEST(GlobsolRun, MissingStationFileIsAFileError) {
  TempDirectory dir;
  slr::testing::write_initial_elements();
  const RunResult run = run_globsol();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.screen.find("STNQAW.KTB"), std::string::npos) << run.screen;
}

// A stop signal while globsol reads its data stops the run before any
// file is written; once the accepted adjustment goes into the archive, the
// archive, the report and the station file are completed together (a rerun
// would find the set archived and never apply its station corrections).
TEST(GlobsolRun, StopSignalNeverSplitsTheArchiveFromTheStationFile) {
  TempDirectory reference;
  write_working_directory(5);
  ASSERT_EQ(run_globsol().exit_code, 0);
  const std::string stations_solved = read_text("STNQAW.KTB");
  struct Case {
    int signal_number;
    const char* operation;
    const char* file;
    int exit_code;
    bool written;  // ZEKLQAW.ERS, KORVANT.TXT and STNQAW.KTB complete
  };
  const Case cases[] = {
      {SIGTERM, "read", "ZEKLQAW.DAT", 143, false},
      {SIGINT, "write", "ZEKLQAW.ERS", 0, true},
      {SIGHUP, "write", "KORVANT.TXT", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.file);
    TempDirectory outputs;
    TempDirectory dir;
    write_working_directory(5);
    const std::string stations_read = read_text("STNQAW.KTB");
    const int status = globsol_interrupted_at(c.signal_number, c.operation, c.file, outputs.path() + "/screen.txt");
    const std::string screen = read_text(outputs.path() + "/screen.txt");
    ASSERT_TRUE(WIFEXITED(status)) << screen;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << screen;
    EXPECT_EQ(read_text("STNQAW.KTB"), c.written ? stations_solved : stations_read);
    EXPECT_EQ(exists("ZEKLQAW.ERS"), c.written);
    EXPECT_EQ(exists("KORVANT.TXT"), c.written);
  }
}

// A stop signal while globsol writes its print file: the print file ends
// with the line that says the run was stopped, as the listings of the
// other programs do (it used to end cut short, with no such line).
TEST(GlobsolRun, StopSignalWhileThePrintFileIsWrittenIsItsLastLine) {
  TempDirectory outputs;
  TempDirectory dir;
  write_working_directory(5);
  int writes = 0;
  const int status = slr::testing::run_interrupted(
      SIGTERM, outputs.path() + "/screen.txt",
      [&writes](std::string_view operation, std::string_view file) {
        const bool print_file = file.size() > 4 && file.substr(file.size() - 4) == ".prs";
        return operation == "write" && print_file && ++writes == 5;
      },
      [] {
        const char* argv[] = {"globsol", nullptr};
        return slr::run_program(1, argv, slr::kGlobsolUsage, [] { slr::globsol_main(); }, "globsol");
      });
  const std::string screen = read_text(outputs.path() + "/screen.txt");
  ASSERT_TRUE(WIFEXITED(status)) << screen;
  EXPECT_EQ(WEXITSTATUS(status), 143) << screen;
  std::string print_file;
  for (const std::string& name : slr::testing::directory_entry_names())
    if (name.size() > 4 && name.substr(name.size() - 4) == ".prs") print_file = name;
  ASSERT_FALSE(print_file.empty()) << screen;
  const std::vector<std::string> lines = slr::testing::lines_of_text(read_text(print_file));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), " globsol interrupted by SIGTERM: the run stopped before its end") << read_text(print_file);
}

}  // namespace

namespace {

// One safe point of the file layer: the operation and the file.
struct FileEvent {
  std::string operation, file;
  bool operator==(const FileEvent& o) const { return operation == o.operation && file == o.file; }
};

// Runs globsol through the entry of the program in a child process and
// kills it (SIGKILL: no guard runs, as with kill -9 or a power loss) at
// safe point number `kill_at` (0-based; beyond the run's count it is not
// killed). Without a kill, the safe points of the run go to `events_log`,
// one "operation file" per line. The wait status.
int globsol_killed_at(long kill_at, const std::string& out, const std::string& events_log) {
  long seen = 0;
  std::vector<FileEvent> events;
  return slr::testing::run_interrupted(
      SIGKILL, out,
      [&](std::string_view op, std::string_view name) {
        events.push_back({std::string(op), std::string(name)});
        return seen++ == kill_at;
      },
      [&] {
        const char* argv[] = {"globsol", nullptr};
        const int code = slr::run_program(1, argv, slr::kGlobsolUsage, [] { slr::globsol_main(); }, "globsol");
        std::string log;
        for (const FileEvent& e : events) log += e.operation + " " + e.file + "\n";
        slr::testing::write_text(events_log, log);
        return code;
      });
}

}  // namespace

// A run killed at any point between two of its file operations (before and
// after each rename over ZEKLQAW.ERS, KORVANT.TXT, STNQAW.SOL, STNQAW.BAK and
// STNQAW.KTB, and the deletion of each scratch file), then run again:
// STNQAW.KTB holds the set's station corrections exactly once, byte for byte
// the file of one uninterrupted run, and a third run leaves it so. Without
// an archive (created whole) and with one of two other sets (merged through
// ZEKLQAWS.TMP).
TEST(GlobsolRun, KillAtEveryFileOperationThenRerunAppliesTheCorrectionsOnce) {
  for (const bool with_archive : {false, true}) {
    SCOPED_TRACE(with_archive ? "archive of 49785 and 49815" : "no archive");
    const auto prepare = [with_archive] {
      write_working_directory(5);
      if (with_archive) {
        std::vector<std::string> sets = slr::testing::archive_set_49785();
        for (const std::string& line : slr::testing::archive_set_49815()) sets.push_back(line);
        slr::testing::write_text("ZEKLQAW.ERS", slr::testing::joined_crlf(sets));
      }
    };
    std::string one_run;
    std::vector<FileEvent> events;
    {
      TempDirectory outputs;
      TempDirectory dir;
      prepare();
      const int status = globsol_killed_at(-1, outputs.path() + "/screen.txt", outputs.path() + "/events.txt");
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(outputs.path() + "/screen.txt");
      one_run = read_text("STNQAW.KTB");
      for (const std::string& line : slr::testing::lines_of_file(outputs.path() + "/events.txt")) {
        const std::size_t blank = line.find(' ');
        events.push_back({line.substr(0, blank), line.substr(blank + 1)});
      }
    }
    ASSERT_EQ(one_run.rfind(" S : Epoch 49812  05.04.1995  pole corr.", 0), 0u) << one_run;
    // The kill points: the first and the last safe point of every stretch
    // of one operation on one file (a rename or a deletion lies between two
    // stretches).
    std::vector<long> kill_points;
    for (std::size_t k = 0; k < events.size(); ++k) {
      const bool first = k == 0 || !(events[k - 1] == events[k]);
      const bool last = k + 1 == events.size() || !(events[k + 1] == events[k]);
      if (first || last) kill_points.push_back(static_cast<long>(k));
    }
    std::vector<std::string> files_reached;
    for (const long kill_at : kill_points) {
      const FileEvent& at = events[static_cast<std::size_t>(kill_at)];
      SCOPED_TRACE("killed at safe point " + std::to_string(kill_at) + ": " + at.operation + " " + at.file);
      TempDirectory outputs;
      TempDirectory dir;
      prepare();
      const std::string stations_read = read_text("STNQAW.KTB");
      const int status = globsol_killed_at(kill_at, outputs.path() + "/screen.txt", outputs.path() + "/events.txt");
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << read_text(outputs.path() + "/screen.txt");
      const std::string left = read_text("STNQAW.KTB");
      ASSERT_TRUE(left == stations_read || left == one_run) << "a rename leaves the old file or the new one";
      if (at.operation == "write") files_reached.push_back(at.file);

      const RunResult rerun = run_globsol();
      ASSERT_EQ(rerun.exit_code, 0) << rerun.screen;
      EXPECT_EQ(read_text("STNQAW.KTB"), one_run) << rerun.screen;
      const RunResult third = run_globsol();
      ASSERT_EQ(third.exit_code, 0) << third.screen;
      EXPECT_NE(third.screen.find("is already in ZEKLQAW.ERS"), std::string::npos) << third.screen;
      EXPECT_EQ(read_text("STNQAW.KTB"), one_run);
    }
    std::vector<std::string> wanted = {"STNQAW.SOL", "ZEKLQAW.ERS", "KORVANT.TXT", "STNQAW.KTB"};
    if (with_archive) wanted.push_back("ZEKLQAWS.TMP");
    for (const std::string& file : wanted) {
      EXPECT_NE(std::find(files_reached.begin(), files_reached.end(), file), files_reached.end()) << file;
    }
  }
}

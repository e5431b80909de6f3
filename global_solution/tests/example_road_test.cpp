// The example working directory examples/lageos through the whole road:
// obsprep, ZEKL, ZEKLQAW and globsol on a scratch copy, with the IERS
// series ERP.KTB of the example; and the six programs in the README's order
// with the figures the README and examples/README.md state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "improvement/improvement_outputs.hpp"
#include "record_files/fortran_format.hpp"
#include "testing/directory_state.hpp"
#include "testing/temp_directory.hpp"

namespace {

using slr::testing::read_text;
using slr::testing::TempDirectory;

const std::string kExample = std::string(SLR_SOURCE_DIR) + "/examples/lageos";

bool exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double d_field(const std::string& line, int k) {
  std::string f = line.substr(static_cast<std::size_t>(7 + 20 * k), 20);
  for (char& c : f)
    if (c == 'D') c = 'E';
  return std::atof(f.c_str());
}

// A value the formatter could not write as a number: NaN, Inf, Infinity
// (as whole words; "information" is no such value).
bool has_nan_text(const std::string& text) {
  static const std::regex bad(R"(\b(NaN|nan|-?Inf|-?inf|Infinity)\b)");
  return std::regex_search(text, bad);
}

struct StationLine {
  double x, y, z;
  int status;
};

std::map<int, StationLine> station_lines(const std::string& name) {
  std::map<int, StationLine> out;
  const auto lines = slr::testing::lines_of_file(name);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    if (lines[k].size() < 71) continue;
    out[std::atoi(lines[k].substr(0, 7).c_str())] = {d_field(lines[k], 0), d_field(lines[k], 1), d_field(lines[k], 2),
                                                     std::atoi(lines[k].substr(69, 2).c_str())};
  }
  return out;
}

TEST(ExampleRoad, ObsprepZeklZeklqawGlobsol) {
  const char* build = std::getenv("SLR_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)";
  const std::string bin = std::string(build) + "/bin/";
  for (const char* program : {"obsprep", "ZEKL", "ZEKLQAW", "globsol"})
    ASSERT_TRUE(exists(bin + program)) << bin + program << " (build the programs first)";
  ASSERT_TRUE(exists(kExample + "/ERP.KTB"));

  TempDirectory dir;
  ASSERT_EQ(run("cp -R '" + kExample + "/.' ."), 0);
  ASSERT_EQ(run("printf 'LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n' | '" + bin + "obsprep' > obsprep.out 2>&1"), 0)
      << read_text("obsprep.out");
  ASSERT_EQ(run("'" + bin + "ZEKL' > zekl.out 2>&1"), 0) << read_text("zekl.out");
  ASSERT_EQ(run("'" + bin + "ZEKLQAW' > zeklqaw.out 2>&1"), 0) << read_text("zeklqaw.out");
  ASSERT_TRUE(exists("ZEKLQAW.DAT")) << read_text("zeklqaw.out");
  const auto before = station_lines("STNQAW.KTB");

  // What ZEKLQAW.DAT holds: intervals, their span.
  int intervals = 0;
  double first_start = 0.0, last_end = 0.0;
  {
    slr::SequentialRecordFile file;
    ASSERT_TRUE(file.open_existing("ZEKLQAW.DAT"));
    slr::ResidualIntervalBlock block;
    while (slr::read_residual_interval_block(file, block, intervals + 1)) {
      if (++intervals == 1) first_start = block.header.first_epoch;
      last_end = block.header.last_epoch;
    }
  }
  ASSERT_GE(intervals, 5) << "the station file is rewritten from five intervals on";
  const int mean_epoch = (static_cast<int>(first_start) + static_cast<int>(last_end)) / 2;

  ASSERT_EQ(run("'" + bin + "globsol' > globsol.out 2>&1"), 0) << read_text("globsol.out");
  const std::string screen = read_text("globsol.out");

  // The data begin on 1 March 1995: print file 010395.prs.
  ASSERT_TRUE(exists("010395.prs")) << screen;
  const std::string prs = read_text("010395.prs");
  EXPECT_EQ(prs.find(" mean Epoch for data is equal  " + std::to_string(mean_epoch) + " in MJD"), 0u) << prs;
  EXPECT_NE(prs.find(" number of intervals                " + slr::fmt_i(intervals, 7)), std::string::npos) << prs;
  // The rank is accepted: the obtained value equals the expected one.
  const auto waiting = prs.find("waiting value");
  const auto causing = prs.find("causing value");
  ASSERT_NE(waiting, std::string::npos);
  ASSERT_NE(causing, std::string::npos);
  EXPECT_EQ(prs.substr(waiting + 13, 6), prs.substr(causing + 13, 6)) << prs;
  EXPECT_NE(prs.find("corrections to station coordinates"), std::string::npos);
  EXPECT_NE(prs.find("intervals - comparison with the IERS results"), std::string::npos) << prs;

  // STNQAW.KTB rewritten: the title with the pole corrections, the fixed
  // stations of the example (7090, 7105, 7839: status 2) at their old
  // coordinates turned by those corrections and written back as status 1.
  const auto stations = slr::testing::lines_of_file("STNQAW.KTB");
  ASSERT_FALSE(stations.empty());
  const std::string& title = stations[0];
  ASSERT_EQ(title.substr(0, 16), " S : Epoch " + std::to_string(mean_epoch)) << title;
  ASSERT_EQ(title.substr(30, 10), "pole corr.") << title;
  const double pole_x = std::atof(title.substr(40, 10).c_str()), pole_y = std::atof(title.substr(50, 10).c_str());
  EXPECT_LT(std::fabs(pole_x), 0.01) << "the interval poles agree with the IERS series within 10 mas";
  EXPECT_LT(std::fabs(pole_y), 0.01);
  const double a = pole_x * 3.141592653589793 / 648000.0, b = pole_y * 3.141592653589793 / 648000.0;
  const auto after = station_lines("STNQAW.KTB");
  ASSERT_EQ(after.size(), before.size());
  for (int fixed : {7090, 7105, 7839}) {
    ASSERT_TRUE(before.count(fixed) && after.count(fixed)) << fixed;
    const StationLine& o = before.at(fixed);
    const StationLine& n = after.at(fixed);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(n.status, 1) << fixed;
    // Six decimals of the title's pole corrections: 5e-7" on 6400 km.
    EXPECT_NEAR(n.x, o.x - a * o.z, 2e-3) << fixed;
    EXPECT_NEAR(n.y, o.y + b * o.z, 2e-3) << fixed;
    EXPECT_NEAR(n.z, o.z + a * o.x - b * o.y, 2e-3) << fixed;
  }
  // The rewrite takes the three stations out of the datum, and the screen
  // says so: a second road on these coordinates holds one station fixed.
  EXPECT_NE(screen.find("STNQAW.KTB: status 2 written as 1 for stations 7090 7105 7839: a next solution holds only the station "
                        "with the most normal points fixed"), std::string::npos)
      << screen;
  // Adjusted stations moved by centimetres to decimetres, not metres.
  for (const auto& [number, n] : after) {
    const StationLine& o = before.at(number);
    const double shift = std::hypot(n.x - o.x, n.y - o.y, n.z - o.z);
    EXPECT_LT(shift, 1.0) << number;
  }

  // Archive and report.
  const auto archive = slr::testing::lines_of_file("ZEKLQAW.ERS");
  ASSERT_GE(archive.size(), 3u);
  EXPECT_EQ(archive[0].substr(0, 6), slr::fmt_i(mean_epoch, 6));
  EXPECT_EQ(std::atoi(archive[2].c_str()), intervals);
  const auto report = slr::testing::lines_of_file("KORVANT.TXT");
  ASSERT_GE(report.size(), 2u);
  EXPECT_EQ(report[1].substr(59, 5), "   11");
  for (const char* gone : {"ZEKLQAWS.TMP", "ZEKLDOUS.TMP", "t.tmp"}) EXPECT_FALSE(exists(gone)) << gone;
  for (const char* f : {"010395.prs", "STNQAW.KTB", "ZEKLQAW.ERS", "KORVANT.TXT", "globsol.out"})
    EXPECT_FALSE(has_nan_text(read_text(f))) << f;

  // The same run again replaces its set (same mean epoch): one set still.
  ASSERT_EQ(run("'" + bin + "globsol' > globsol2.out 2>&1"), 0) << read_text("globsol2.out");
  EXPECT_EQ(slr::testing::lines_of_file("ZEKLQAW.ERS").size(), archive.size());
  EXPECT_EQ(slr::testing::lines_of_file("KORVANT.TXT")[1].substr(59, 5), "   14");
}

// After the whole road STNQAW.KTB holds the station corrections of the
// example's data set. globsol run again on the same ZEKLQAW.DAT judges the
// present STNQAW.KTB by the coordinates of the set's stations only (every
// station of the file the set was solved from, within 1 mm): line ends, the
// title line, status flags and stations added since do not count.
//   - the coordinates the solution wrote: "already", only KORVANT.TXT is
//     rebuilt, exit code 0 (an editor's LF line ends, a title of one's own,
//     the datum flags 2 set back as RUNNING.md advises, a station added,
//     obsprep run again, which moves the stations by a day of velocity);
//   - the coordinates it was solved from: solved again, the corrections
//     applied once (STNQAW.BAK put back, or its station lines put back under
//     the written title);
//   - neither (a station of the set moved by 5 cm): nothing is changed,
//     byte for byte, exit code 2 and a line that says so, naming the
//     station.
// A record of an older globsol (no station lines) is judged by the whole
// file's fingerprint; a set archived without any record is solved again
// only when STNQAW.KTB proves to be its input.
// A ZEKLQAW.DAT that holds the set's normal points but is not its file (a
// record deleted or given twice, the last interval left out) carries residuals computed with the
// coordinates the set was solved from: on the coordinates its solution
// wrote nothing is changed, exit code 2; on STNQAW.BAK put back it is solved
// once. ZEKLQAW run again (alone, or after obsprep and ZEKL) computes new
// residuals on the present coordinates: solved, exit code 0.
// A damaged station line of STNQAW.SOL is refused naming the file and the
// line, before anything is changed.
// Every entry of the folder `dir` but the screen files again.out and
// again.err, as testing::directory_state gives it there.
std::map<std::string, slr::testing::FileState> folder_state(const std::string& dir) {
  std::map<std::string, slr::testing::FileState> state;
  const int here = ::open(".", O_RDONLY | O_DIRECTORY);
  if (here < 0) return state;
  if (::chdir(dir.c_str()) == 0) {
    state = slr::testing::directory_state();
    (void)!::fchdir(here);
  }
  ::close(here);
  state.erase("again.out");
  state.erase("again.err");
  return state;
}

// The records of the sequential record file `name`, each whole.
std::vector<std::vector<std::uint8_t>> residual_records(const std::string& name) {
  std::vector<std::vector<std::uint8_t>> records;
  slr::SequentialRecordFile in;
  if (!in.open_existing(name)) return records;
  for (std::vector<std::uint8_t> r; in.read(r);) records.push_back(r);
  return records;
}

// Record `record` (from 1) of the residual file `name` deleted, or written
// twice in a row.
void edit_residual_records(const std::string& name, int record, bool twice) {
  auto records = residual_records(name);
  ASSERT_TRUE(record >= 1 && static_cast<std::size_t>(record) <= records.size()) << name << " " << record;
  // A normal-point record (124 bytes) of a station, not a terminator.
  const auto& r = records[static_cast<std::size_t>(record - 1)];
  ASSERT_EQ(r.size(), 124u);
  ASSERT_NE(r[2] | (r[3] << 8), slr::kPointTerminatorStation);
  const auto at = records.begin() + (record - 1);
  if (twice) {
    records.insert(at, *at);
  } else {
    records.erase(at);
  }
  slr::SequentialRecordFile out;
  out.create(name);
  for (const auto& kept : records) out.write(kept.data(), kept.size());
}

TEST(ExampleRoad, GlobsolNeverAppliesASetsStationCorrectionsTwice) {
  const char* build = std::getenv("SLR_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)";
  const std::string bin = std::string(build) + "/bin/";
  for (const char* program : {"obsprep", "ZEKL", "ZEKLQAW", "globsol"})
    ASSERT_TRUE(exists(bin + program)) << bin + program << " (build the programs first)";
  const std::string obsprep = "printf 'LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n' | '" + bin + "obsprep' > obsprep.out 2>&1";

  TempDirectory dir;
  ASSERT_EQ(run("mkdir road && cp -R '" + kExample + "/.' road/"), 0);
  ASSERT_EQ(run("cd road && " + obsprep), 0) << read_text("road/obsprep.out");
  ASSERT_EQ(run("cd road && '" + bin + "ZEKL' > zekl.out 2>&1"), 0) << read_text("road/zekl.out");
  ASSERT_EQ(run("cd road && '" + bin + "ZEKLQAW' > zeklqaw.out 2>&1"), 0) << read_text("road/zeklqaw.out");
  const std::string stations_read = read_text("road/STNQAW.KTB");
  ASSERT_EQ(run("cd road && '" + bin + "globsol' > globsol.out 2>&1"), 0) << read_text("road/globsol.out");
  const std::string one_run = read_text("road/STNQAW.KTB");
  ASSERT_NE(one_run, stations_read);
  ASSERT_EQ(read_text("road/STNQAW.BAK"), stations_read);
  const std::string moved_7090 = "   7090    -2.389006791D+06";
  ASSERT_NE(one_run.find("   7090    -2.389006841D+06"), std::string::npos) << one_run;
  ASSERT_EQ(slr::testing::lines_of_file("road/KORVANT.TXT").at(1).substr(59, 5), "   11");

  const std::string again = "is in ZEKLQAW.ERS, but STNQAW.KTB does not hold its station corrections: it is solved again";
  const std::string already = "is already in ZEKLQAW.ERS";
  const std::string neither = "was solved from another STNQAW.KTB: the present one is neither that file nor the one its "
                              "solution wrote (edited, or rewritten since), and solving the set again would apply its "
                              "station corrections a second time: nothing is changed";
  // The record names the station that moved.
  const std::string moved = "was solved from another STNQAW.KTB: the present one is neither that file nor the one its "
                            "solution wrote (station 7090 lies 50.1 mm from the coordinates that solution wrote), and "
                            "solving the set again would apply its station corrections a second time: nothing is "
                            "changed";
  const std::string unrecorded = "without a record in STNQAW.SOL of the STNQAW.KTB it was solved from";
  const std::string data_of_the_set = "holds the normal points of the set of mean epoch 49791 that an earlier run "
                                      "solved (";
  const std::string written_file = "its residuals were computed with the coordinates that set was solved from, and "
                                   "STNQAW.KTB is the file that solution wrote: solving it would apply that set's "
                                   "station corrections a second time: nothing is changed";
  enum class Change {
    kNone, kMove7090, kObsprepAgain, kTitle, kLineEnds, kDatumFlags, kStationAdded, kBackupPutBack,
    kStationLinesPutBack, kArchiveRemoved, kZeklqawAgain, kRoadAgain
  };
  enum class Record { kKept, kWithoutStations, kDropped, kStationLineDamaged, kStationGivenTwice };
  enum class Residuals {
    kAsSolved, kPointDeleted, kPointTwice, kFirstPointDeleted, kLastPointTwice, kLastIntervalLeftOut
  };
  enum class After { kReportRebuilt, kOneApplication, kNothingChanged, kSolvedAnew, kRefused };
  struct Case {
    const char* what;
    Record record;
    Change change;
    int exit_code;
    std::string line;
    After after;
    Residuals residuals = Residuals::kAsSolved;
  };
  const Case cases[] = {
      {"nothing changed", Record::kKept, Change::kNone, 0, already, After::kReportRebuilt},
      {"CR LF made LF by an editor", Record::kKept, Change::kLineEnds, 0, already, After::kReportRebuilt},
      {"title edited", Record::kKept, Change::kTitle, 0, already, After::kReportRebuilt},
      {"status 2 given back to the datum stations", Record::kKept, Change::kDatumFlags, 0, already,
       After::kReportRebuilt},
      {"a station added that is not in the set", Record::kKept, Change::kStationAdded, 0, already,
       After::kReportRebuilt},
      {"obsprep again with the same answers", Record::kKept, Change::kObsprepAgain, 0, already,
       After::kReportRebuilt},
      {"7090's X moved by 5 cm by hand", Record::kKept, Change::kMove7090, 2, moved, After::kNothingChanged},
      {"STNQAW.BAK put back", Record::kKept, Change::kBackupPutBack, 0, again, After::kOneApplication},
      {"the stations moved back under the written title", Record::kKept, Change::kStationLinesPutBack, 0, again,
       After::kOneApplication},
      {"ZEKLQAW.ERS removed", Record::kKept, Change::kArchiveRemoved, 0,
       "STNQAW.KTB is the file that solution wrote, but ZEKLQAW.ERS no longer holds the set", After::kReportRebuilt},
      {"older record, nothing changed", Record::kWithoutStations, Change::kNone, 0, already, After::kReportRebuilt},
      {"older record, title edited", Record::kWithoutStations, Change::kTitle, 2, neither, After::kNothingChanged},
      {"older record, STNQAW.BAK put back", Record::kWithoutStations, Change::kBackupPutBack, 0, again,
       After::kOneApplication},
      {"no record, nothing changed", Record::kDropped, Change::kNone, 0, already, After::kReportRebuilt},
      {"no record, 7090's X moved by 5 cm", Record::kDropped, Change::kMove7090, 2,
       "STNQAW.KTB is not the file it was solved from (station 7090 lies", After::kNothingChanged},
      {"no record, STNQAW.BAK put back", Record::kDropped, Change::kBackupPutBack, 0, unrecorded,
       After::kOneApplication},
      {"a normal point of ZEKLQAW.DAT deleted", Record::kKept, Change::kNone, 2, written_file,
       After::kNothingChanged, Residuals::kPointDeleted},
      {"a normal point of ZEKLQAW.DAT given twice", Record::kKept, Change::kNone, 2, written_file,
       After::kNothingChanged, Residuals::kPointTwice},
      {"the first normal point deleted", Record::kKept, Change::kNone, 2, data_of_the_set, After::kNothingChanged,
       Residuals::kFirstPointDeleted},
      {"the last normal point given twice", Record::kKept, Change::kNone, 2, data_of_the_set,
       After::kNothingChanged, Residuals::kLastPointTwice},
      {"the last interval left out (five remain)", Record::kKept, Change::kNone, 2, written_file,
       After::kNothingChanged, Residuals::kLastIntervalLeftOut},
      {"a normal point deleted, 7090 moved by 5 cm", Record::kKept, Change::kMove7090, 2,
       "STNQAW.KTB is not that file (station 7090 lies", After::kNothingChanged, Residuals::kPointDeleted},
      {"a normal point deleted, STNQAW.BAK put back", Record::kKept, Change::kBackupPutBack, 0,
       "number of intervals", After::kSolvedAnew, Residuals::kPointDeleted},
      {"ZEKLQAW again", Record::kKept, Change::kZeklqawAgain, 0, "number of intervals", After::kSolvedAnew},
      {"obsprep, ZEKL and ZEKLQAW again", Record::kKept, Change::kRoadAgain, 0, "number of intervals",
       After::kSolvedAnew},
      {"a station line damaged, STNQAW.BAK put back", Record::kStationLineDamaged, Change::kBackupPutBack, 1,
       "read STNQAW.SOL: line 3 ", After::kRefused},
      {"7105's station line made 7090's", Record::kStationGivenTwice, Change::kNone, 1,
       "read STNQAW.SOL: line 4 gives station 7090 a second time", After::kRefused},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string d = "case" + std::to_string(++n);
    ASSERT_EQ(run("cp -R road " + d), 0);
    if (c.record == Record::kDropped) {
      ASSERT_EQ(std::remove((d + "/STNQAW.SOL").c_str()), 0);
    }
    if (c.record == Record::kWithoutStations) {
      std::string record;
      for (const std::string& line : slr::testing::lines_of_file(d + "/STNQAW.SOL")) {
        if (line.rfind("station ", 0) != 0 && line.rfind("normal points ", 0) != 0) record += line + "\r\n";
      }
      slr::testing::write_text(d + "/STNQAW.SOL", record);
    }
    if (c.record == Record::kStationLineDamaged) {
      // 7090's X, the first station line, made 1e300 m.
      std::string record = read_text(d + "/STNQAW.SOL");
      const std::size_t at = record.find("\r\nstation 7090 read    -2389006.8400 ");
      ASSERT_NE(at, std::string::npos) << record;
      ASSERT_EQ(std::count(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(at), '\n'), 1);
      record.replace(record.find("-2389006.8400", at), 13, " 1.0000E+300");
      slr::testing::write_text(d + "/STNQAW.SOL", record);
    }
    if (c.record == Record::kStationGivenTwice) {
      std::string record = read_text(d + "/STNQAW.SOL");
      const std::size_t at = record.find("\r\nstation 7090 read ");
      ASSERT_EQ(record.find("\r\nstation 7105 read ", at), record.find("\r\n", at + 2)) << record;
      record.replace(record.find("\r\nstation 7105 read ", at), 14, "\r\nstation 7090");
      slr::testing::write_text(d + "/STNQAW.SOL", record);
    }
    {
      // Normal-point records: record 2 is the first of the first interval,
      // the last one stands before the terminator and results of the last.
      const int records = static_cast<int>(residual_records(d + "/ZEKLQAW.DAT").size());
      switch (c.residuals) {
        case Residuals::kAsSolved:
          break;
        case Residuals::kPointDeleted:
          edit_residual_records(d + "/ZEKLQAW.DAT", 10, false);
          break;
        case Residuals::kPointTwice:
          edit_residual_records(d + "/ZEKLQAW.DAT", 10, true);
          break;
        case Residuals::kFirstPointDeleted:
          edit_residual_records(d + "/ZEKLQAW.DAT", 2, false);
          break;
        case Residuals::kLastPointTwice:
          edit_residual_records(d + "/ZEKLQAW.DAT", records - 2, true);
          break;
        case Residuals::kLastIntervalLeftOut: {
          // From the last interval header (52 bytes) on.
          auto all = residual_records(d + "/ZEKLQAW.DAT");
          std::size_t header = all.size();
          while (header > 0 && all[header - 1].size() != 52u) --header;
          ASSERT_GT(header, 1u);
          all.resize(header - 1);
          slr::SequentialRecordFile out;
          out.create(d + "/ZEKLQAW.DAT");
          for (const auto& kept : all) out.write(kept.data(), kept.size());
          break;
        }
      }
    }
    std::string stations = read_text(d + "/STNQAW.KTB");
    switch (c.change) {
      case Change::kNone:
        break;
      case Change::kMove7090:
        stations.replace(stations.find("   7090    -2.389006841D+06"), moved_7090.size(), moved_7090);
        slr::testing::write_text(d + "/STNQAW.KTB", stations);
        break;
      case Change::kObsprepAgain:
        ASSERT_EQ(run("cd " + d + " && " + obsprep), 0) << read_text(d + "/obsprep.out");
        ASSERT_NE(read_text(d + "/STNQAW.KTB").find("coordinates were translated from"), std::string::npos);
        break;
      case Change::kTitle:
        stations.replace(0, stations.find("\r\n"), " S : Epoch 49791  my own stations");
        slr::testing::write_text(d + "/STNQAW.KTB", stations);
        break;
      case Change::kLineEnds:
        for (std::size_t at = stations.find("\r\n"); at != std::string::npos; at = stations.find("\r\n", at)) {
          stations.erase(at, 1);
        }
        slr::testing::write_text(d + "/STNQAW.KTB", stations);
        break;
      case Change::kDatumFlags:
        for (const char* datum : {"\r\n   7090 ", "\r\n   7105 ", "\r\n   7839 "}) {
          const std::size_t line = stations.find(datum) + 2;
          ASSERT_EQ(stations.substr(line + 67, 4), " 1 1");
          stations[line + 70] = '2';
        }
        slr::testing::write_text(d + "/STNQAW.KTB", stations);
        break;
      case Change::kStationAdded:
        stations += "   1234     1.000000000D+06     2.000000000D+06     6.000000000D+06 1 1\r\n";
        slr::testing::write_text(d + "/STNQAW.KTB", stations);
        break;
      case Change::kBackupPutBack:
        slr::testing::write_text(d + "/STNQAW.KTB", read_text(d + "/STNQAW.BAK"));
        break;
      case Change::kStationLinesPutBack: {
        // The written title over the station lines read (columns 1-71).
        const auto read_lines = slr::testing::lines_of_file(d + "/STNQAW.BAK");
        std::string text = slr::testing::lines_of_file(d + "/STNQAW.KTB").at(0) + "\r\n";
        for (std::size_t k = 1; k < read_lines.size(); ++k) text += read_lines[k].substr(0, 71) + "\r\n";
        slr::testing::write_text(d + "/STNQAW.KTB", text);
        break;
      }
      case Change::kArchiveRemoved:
        ASSERT_EQ(std::remove((d + "/ZEKLQAW.ERS").c_str()), 0);
        break;
      case Change::kRoadAgain:
        ASSERT_EQ(run("cd " + d + " && " + obsprep), 0) << read_text(d + "/obsprep.out");
        ASSERT_EQ(run("cd " + d + " && '" + bin + "ZEKL' > zekl.out 2>&1"), 0) << read_text(d + "/zekl.out");
        [[fallthrough]];
      case Change::kZeklqawAgain:
        ASSERT_EQ(run("cd " + d + " && '" + bin + "ZEKLQAW' > zeklqaw.out 2>&1"), 0) << read_text(d + "/zeklqaw.out");
        break;
    }
    const std::string before = read_text(d + "/STNQAW.KTB");
    const std::string archive_before = read_text(d + "/ZEKLQAW.ERS");
    const std::string record_before = read_text(d + "/STNQAW.SOL");
    const std::string report_before = read_text(d + "/KORVANT.TXT");
    const auto folder_before = folder_state(d);
    const int code = run("cd " + d + " && '" + bin + "globsol' > again.out 2> again.err");
    const std::string screen = read_text(d + "/again.out");
    EXPECT_EQ(code, c.exit_code) << screen;
    EXPECT_NE(screen.find(c.line), std::string::npos) << screen;
    switch (c.after) {
      case After::kReportRebuilt:
        // STNQAW.KTB as it was, the archive and the record as they were,
        // the report rebuilt under the next note number.
        EXPECT_EQ(read_text(d + "/STNQAW.KTB"), before);
        EXPECT_EQ(read_text(d + "/ZEKLQAW.ERS"), archive_before);
        EXPECT_EQ(read_text(d + "/STNQAW.SOL"), record_before);
        if (!archive_before.empty()) {
          EXPECT_EQ(slr::testing::lines_of_file(d + "/KORVANT.TXT").at(1).substr(59, 5), "   14");
        }
        break;
      case After::kOneApplication:
        EXPECT_EQ(read_text(d + "/STNQAW.KTB"), one_run);
        break;
      case After::kSolvedAnew: {
        // A set of its own: solved onto the present STNQAW.KTB once, and
        // recorded beside the first.
        EXPECT_NE(read_text(d + "/STNQAW.KTB"), before);
        EXPECT_EQ(read_text(d + "/STNQAW.BAK"), before);
        int sets = 0;
        for (const std::string& line : slr::testing::lines_of_file(d + "/STNQAW.SOL")) {
          sets += line.rfind("ZEKLQAW.DAT ", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(sets, 2);
        EXPECT_EQ(screen.find("nothing is changed"), std::string::npos) << screen;
        EXPECT_EQ(screen.find(already), std::string::npos) << screen;
        break;
      }
      case After::kRefused:
        // A file error before anything is written: the file and the line
        // named on standard error too.
        EXPECT_EQ(slr::testing::state_differences(folder_before, folder_state(d)), "");
        EXPECT_NE(read_text(d + "/again.err").find(c.line), std::string::npos) << read_text(d + "/again.err");
        break;
      case After::kNothingChanged:
        // Stopped: no file is written or touched, the print file neither,
        // and the line is on standard error too.
        EXPECT_EQ(slr::testing::state_differences(folder_before, folder_state(d)), "");
        EXPECT_EQ(read_text(d + "/010395.prs"), folder_before.at("010395.prs").bytes);
        EXPECT_EQ(read_text(d + "/STNQAW.KTB"), before);
        EXPECT_EQ(read_text(d + "/ZEKLQAW.ERS"), archive_before);
        EXPECT_EQ(read_text(d + "/KORVANT.TXT"), report_before);
        EXPECT_EQ(read_text(d + "/STNQAW.SOL"), record_before);
        EXPECT_NE(read_text(d + "/again.err").find(c.line), std::string::npos) << read_text(d + "/again.err");
        EXPECT_NE(screen.find("(to solve it again: put back the STNQAW.KTB it was solved from"), std::string::npos)
            << screen;
        break;
    }
  }
}

// The six programs in the README's order, as tools/run_example.sh runs
// them: obsprep, ZEKL, lusfit and thgen (on a copy of the working
// directory: the example's ranges were simulated from the orbit of its own
// term files, without lunisolar corrections beyond them, so thgen's
// corrections would be a model error for this example), ZEKLQAW, globsol.
// The figures: every interval fits to the simulated noise (1-4 cm by
// station), the pole of each interval lies within 0.5 mas of the IERS
// values the data were simulated with, Ct and Cr lie within 3 sigma of the
// simulated 0 and 1.13, and no adjusted station moves by more than 2 cm.
TEST(ExampleRoad, SixProgramsInTheReadmeOrderRecoverTheSimulatedTruth) {
  const char* build = std::getenv("SLR_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)";
  const std::string bin = std::string(build) + "/bin/";
  for (const char* program : {"obsprep", "ZEKL", "lusfit", "thgen", "ZEKLQAW", "globsol"})
    ASSERT_TRUE(exists(bin + program)) << bin + program << " (build the programs first)";

  TempDirectory dir;
  ASSERT_EQ(run("cp -R '" + kExample + "/.' ."), 0);
  ASSERT_EQ(run("printf 'LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n' | '" + bin + "obsprep' > obsprep.out 2>&1"), 0)
      << read_text("obsprep.out");
  EXPECT_NE(read_text("obsprep.out").find("there are   3537  Observations in Interval"), std::string::npos);
  ASSERT_EQ(run("'" + bin + "ZEKL' > zekl.out 2>&1"), 0) << read_text("zekl.out");

  // lusfit and thgen on a copy.
  ASSERT_EQ(run("mkdir lunisolar && cp -R $(ls -A | grep -v lunisolar) lunisolar/"), 0);
  ASSERT_EQ(run("cd lunisolar && '" + bin + "lusfit' > lusfit.out 2>&1"), 0) << read_text("lunisolar/lusfit.out");
  ASSERT_EQ(run("cd lunisolar && '" + bin + "thgen' > thgen.out 2>&1"), 0) << read_text("lunisolar/thgen.out");
  EXPECT_NE(read_text("lunisolar/thgen.out").find("  3525 records of ZEKL.DAT corrected,     0 outside"),
            std::string::npos)
      << read_text("lunisolar/thgen.out");
  EXPECT_TRUE(exists("lunisolar/ZEKL.THG"));
  EXPECT_FALSE(exists("lunisolar/Approx.Dif"));
  {
    const std::string corrected = read_text("lunisolar/ZEKL.DAT");
    for (std::size_t at = 0; at + 100 <= corrected.size(); at += 100) {
      for (std::size_t k = 24; k < 72; k += 8) {
        double v;
        std::memcpy(&v, corrected.data() + at + k, 8);
        ASSERT_TRUE(std::isfinite(v)) << "record " << at / 100 + 1;
      }
    }
  }

  ASSERT_EQ(run("'" + bin + "ZEKLQAW' > zeklqaw.out 2>&1"), 0) << read_text("zeklqaw.out");
  // Interval pole and post-fit rms from the protocol's first table.
  struct Iers {
    double centre, xpol, ypol;
  };
  // Means of the IERS pole over each interval (finals2000A.all, the
  // series the data were simulated with; see improvement's example test).
  const Iers iers[] = {{49779.0, -0.0532564, 0.5348934}, {49784.0, -0.0372304, 0.5412458},
                       {49789.0, -0.0260090, 0.5454060}, {49794.0, -0.0139968, 0.5480296},
                       {49799.0, -0.0026394, 0.5520464}, {49804.0, 0.0166874, 0.5556756}};
  const auto protocol = slr::testing::lines_of_file("01039530.r05");
  int rows = 0;
  for (const std::string& line : protocol) {
    double epoch, x, y, lod, sx, sy, sl, rms;
    if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf", &epoch, &x, &y, &lod, &sx, &sy, &sl, &rms) != 8)
      continue;
    if (rows >= 6) break;
    const Iers& truth = iers[rows++];
    EXPECT_EQ(epoch, truth.centre);
    EXPECT_LT(rms, 0.020) << epoch << ": the simulated noise is 1-4 cm by station";
    EXPECT_LT(std::fabs(x - truth.xpol), 0.0005) << epoch;
    EXPECT_LT(std::fabs(y - truth.ypol), 0.0005) << epoch;
  }
  EXPECT_EQ(rows, 6);

  ASSERT_EQ(run("'" + bin + "globsol' > globsol.out 2>&1"), 0) << read_text("globsol.out");
  const std::string screen = read_text("globsol.out");
  double ct = 0, cr = 0, sigma_ct = 0, sigma_cr = 0;
  const auto c = screen.find("empiric coefficients :");
  const auto e = screen.find("RMS   error  :");
  ASSERT_NE(c, std::string::npos) << screen;
  ASSERT_NE(e, std::string::npos) << screen;
  ASSERT_EQ(std::sscanf(screen.c_str() + c, "empiric coefficients : Ct = %lf Cr = %lf", &ct, &cr), 2);
  ASSERT_EQ(std::sscanf(screen.c_str() + e, "RMS error : Ct = %lf Cr = %lf", &sigma_ct, &sigma_cr), 2);
  EXPECT_LT(std::fabs(ct - 0.0), 3.0 * sigma_ct) << "no spurious along-track force";
  // The radiation-pressure terms of the simulation were made for Cr 1.13
  // (their scale p0 = Cr*(A/M) / 0.001 m^2/kg in ZEKINIT.DAT).
  const double cr_truth = 1.13;
  // Cr is printed with three decimals: its rounding counts too.
  EXPECT_LT(std::fabs(cr - cr_truth), 3.0 * sigma_cr + 0.0005);
  // Station corrections of the global solution.
  const auto table = screen.find("corrections to station coordinates");
  ASSERT_NE(table, std::string::npos);
  std::size_t at = screen.find('\n', screen.find('\n', table) + 1) + 1;
  int corrected_stations = 0;
  for (;;) {
    int station;
    double dx, dy, dz;
    if (std::sscanf(screen.c_str() + at, "%d %lf %lf %lf", &station, &dx, &dy, &dz) != 4) break;
    EXPECT_LT(std::hypot(dx, dy, dz), 0.02) << station;
    ++corrected_stations;
    at = screen.find('\n', at) + 1;
  }
  EXPECT_GE(corrected_stations, 4);
  for (const char* f : {"010395.prs", "STNQAW.KTB", "ZEKLQAW.ERS", "KORVANT.TXT", "ZEK.SAT", "globsol.out"})
    EXPECT_FALSE(has_nan_text(read_text(f))) << f;
}

}  // namespace

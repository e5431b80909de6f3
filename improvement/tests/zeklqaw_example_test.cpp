// The orbit improvement program on the example working directory
// examples/lageos (LAGEOS, March 1995): obsprep and ZEKL prepare ZEKL.DAT,
// then ZEKLQAW runs on it as a user would run it.
//
// The example's ranges were simulated from an orbit 1.5e-5 rad ahead in
// mean anomaly of the elements of ZEKINIT.DAT, integrated accurately under
// the example's series, with the IERS pole and UT1 of March 1995 and 1-4 cm
// of noise by station (tools/example_data/README.md): the improved orbit
// leaves the noise, station by station, and little else.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "improvement/improvement_outputs.hpp"
#include "improvement/improvement_run.hpp"
#include "improvement/station_adjustment.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "prediction/initial_elements_file.hpp"
#include "record_files/directory_lock.hpp"
#include "record_files/errors.hpp"
#include "record_files/interruption.hpp"
#include "record_files/sequential_record_file.hpp"
#include "testing/captured_console.hpp"
#include "testing/damaged_inputs.hpp"
#include "testing/interrupted_run.hpp"
#include "testing/temp_directory.hpp"

namespace {

using slr::testing::TempDirectory;
using slr::testing::read_bytes;
using slr::testing::read_text;
using slr::testing::write_bytes;
using slr::testing::count_of;

const std::string kExample = std::string(SLR_SOURCE_DIR) + "/examples/lageos";
constexpr double kTtMinusUtc1995 = 61.184 / 86400.0;  // days: 29 leap seconds + 32.184 s
const char* const kFinished = "finish the Process of Orbits Improvement";
const std::string kFitFailed =
    "the orbit fit failed: ZEKINIT.DAT and ZEK.SAT hold the elements of its last pass"
    " (the elements from before the failed fits are kept as ZEKINIT.BAK and ZEK.BAK)";
// The last line of a failed fit ends with the next step: the command it
// printed, a plain rerun, or, at the fit's minimum, other inputs.
const std::string kFitFailedCommand =
    kFitFailed + "; next: run the make_elements command printed above, then obsprep, ZEKL and ZEKLQAW again";
const std::string kFitFailedRerun =
    kFitFailed + "; next: run obsprep, ZEKL and ZEKLQAW again, from the elements written";
const std::string kFitFailedAtMinimum =
    kFitFailed + "; the fit reached its minimum on these inputs and a rerun ends the same way: change the term files"
                 " (ZEKTH.SEQ, ZEKPR.SEQ) or the data, then run obsprep, ZEKL and ZEKLQAW again";

bool file_exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

std::vector<std::string> directory_entries() {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(".")) {
    while (const dirent* e = ::readdir(d)) out.emplace_back(e->d_name);
    ::closedir(d);
  }
  return out;
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The last non-empty line of the screen output.
std::string last_line(const std::string& text) {
  const auto lines = slr::testing::lines_of_text(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string s = *it;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (!s.empty()) return s;
  }
  return "";
}

// ZEKL.DAT decoded byte by byte (station field at 88, range at 16).
struct RawRecord {
  std::size_t offset;
  std::int16_t station;
  double epoch;
};

template <typename T>
T take(const std::vector<unsigned char>& b, std::size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
template <typename T>
void put(std::vector<unsigned char>& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

std::vector<RawRecord> normal_points(const std::vector<unsigned char>& b) {
  std::vector<RawRecord> out;
  for (std::size_t at = 0; at + 100 <= b.size(); at += 100) {
    const auto station = take<std::int16_t>(b, at + 88);
    if (station == 11 || station < -10000) continue;
    out.push_back({at, station, take<double>(b, at) + take<double>(b, at + 8)});
  }
  return out;
}

// Runs obsprep and ZEKL on a copy of the example in the current directory.
class ExampleDirectory {
 public:
  ExampleDirectory() {
    const char* build = std::getenv("SLR_BUILD_DIR");
    if (build == nullptr) return;
    bin_ = std::string(build) + "/bin/";
    for (const char* p : {"obsprep", "ZEKL", "ZEKLQAW"})
      if (!file_exists(bin_ + p)) return;
    if (run("cp -R '" + kExample + "/.' .") != 0) return;
    if (run("printf 'LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n' | '" + bin_ + "obsprep' > obsprep.out 2>&1") != 0) return;
    if (run("'" + bin_ + "ZEKL' > zekl.out 2>&1") != 0) return;
    ready_ = file_exists("ZEKL.DAT");
  }
  bool ready() const { return ready_; }
  // Runs ZEKLQAW; its screen output goes to `out`.
  int zeklqaw(const std::string& out) const { return program("ZEKLQAW", out); }
  // Runs ZEKLQAW with its standard error apart from the screen.
  int zeklqaw_apart(const std::string& out, const std::string& err) const {
    return run("'" + bin_ + "ZEKLQAW' > " + out + " 2> " + err);
  }
  // Runs a command line of a program of the suite (e.g. make_elements with
  // its arguments, as printed), its screen going to `out`.
  int command(const std::string& line, const std::string& out) const {
    return run("PATH='" + bin_ + "':\"$PATH\" " + line + " > " + out + " 2>&1");
  }
  // Runs another program of the suite (lusfit, thgen) the same way.
  int program(const std::string& name, const std::string& out) const {
    return run("'" + bin_ + name + "' > " + out + " 2>&1");
  }
  // obsprep (answered as the example is) and ZEKL again, e.g. after
  // ZEKINIT.DAT changed.
  int predict_again() const {
    if (run("printf 'LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n' | '" + bin_ + "obsprep' > obsprep.out 2>&1") != 0) {
      return -1;
    }
    return run("'" + bin_ + "ZEKL' > zekl.out 2>&1");
  }

 private:
  std::string bin_;
  bool ready_ = false;
};

#define REQUIRE_EXAMPLE(example)                                                         \
  if (std::getenv("SLR_BUILD_DIR") == nullptr) GTEST_SKIP() << "SLR_BUILD_DIR is not set"; \
  ASSERT_TRUE(example.ready()) << "obsprep or ZEKL did not prepare ZEKL.DAT"

std::vector<slr::ResidualIntervalBlock> read_residual_file(const std::string& name) {
  std::vector<slr::ResidualIntervalBlock> blocks;
  slr::SequentialRecordFile file;
  if (!file.open_existing(name)) return blocks;
  slr::ResidualIntervalBlock block;
  while (slr::read_residual_interval_block(file, block, static_cast<int>(blocks.size()) + 1)) blocks.push_back(block);
  return blocks;
}

// Range noise of the simulation by station (m, one standard deviation;
// tools/example_data/real_data_tables.py), for the stations whose points
// enter the fit in variant 0.
struct StationNoise {
  int station;
  double sigma_m;
};
constexpr StationNoise kNoise[] = {{7090, 0.012}, {7105, 0.010}, {7110, 0.012}, {7210, 0.020},
                                   {7403, 0.030}, {7810, 0.025}, {7839, 0.015}, {7840, 0.012}};

// Interval means of the IERS series the data were simulated with: pole x, y
// (arcsec) and LOD (s) from a straight line through the daily values of
// finals2000A.all (shared/data) over the five days of each interval
// [c - 2.5, c + 2.5] (LOD = minus the slope of UT1 - UTC); computed once
// with /usr/bin/python3 and numpy.polyfit
// (tools/reference_values/example_erp_intervals.py).
struct IersInterval {
  double centre, xpol, ypol, lod;
};
constexpr IersInterval kIers[] = {
    {49779.0, -0.0532564, 0.5348934, 0.00303249}, {49784.0, -0.0372304, 0.5412458, 0.00267571},
    {49789.0, -0.0260090, 0.5454060, 0.00290592}, {49794.0, -0.0139968, 0.5480296, 0.00324435},
    {49799.0, -0.0026394, 0.5520464, 0.00255178}, {49804.0, 0.0166874, 0.5556756, 0.00283050},
};

// The rate (s/day) of the zonal-tide UT1 correction of ZEKL.DAT (field 6)
// over an interval: ZEKLQAW adds it to the UT1 it fits, while the IERS UT1
// of the simulation already holds the tides, so the fitted LOD is the IERS
// LOD plus this rate.
double tidal_ut1_rate(const std::vector<unsigned char>& b, double centre) {
  double st = 0, su = 0, stt = 0, stu = 0;
  int n = 0;
  for (const RawRecord& r : normal_points(b)) {
    if (r.epoch < centre - 2.5 || r.epoch > centre + 2.5) continue;
    const double t = r.epoch - centre, u = take<float>(b, r.offset + 72) * 86400.0;
    st += t;
    su += u;
    stt += t * t;
    stu += t * u;
    ++n;
  }
  return (n * stu - st * su) / (n * stt - st * st);
}

// ---------------------------------------------------------------------------

TEST(ZeklqawExample, ImprovesTheOrbitRejectsOutliersAndWritesItsFiles) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);

  // Outliers: three points of fixed stations (status 1 and 2) and one of a
  // station whose coordinates the run adjusts (8834, status 0: its points
  // stay out of the fit and out of the rejection test).
  std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  struct Outlier {
    std::int16_t station;
    double after;  // the first point of the station after this epoch
    double offset_m;
    bool rejected;
    std::size_t offset = 0;
  };
  Outlier outliers[] = {{7090, 49778.0, 6.0, true}, {7105, 49782.0, 4.0, true},
                        {7840, 49792.0, -3.0, true}, {8834, 49783.0, 6.0, false}};
  const auto points = normal_points(zekl);
  for (Outlier& o : outliers) {
    for (const RawRecord& r : points)
      if (r.station == o.station && r.epoch > o.after) {
        o.offset = r.offset;
        break;
      }
    ASSERT_NE(o.offset, 0u) << o.station;
    put<double>(zekl, o.offset + 16, take<double>(zekl, o.offset + 16) + o.offset_m);
  }
  write_bytes("ZEKL.DAT", zekl);
  const std::vector<unsigned char> title = read_bytes("ZEK.SAT");

  ASSERT_EQ(example.zeklqaw("zeklqaw.out"), 0) << read_text("zeklqaw.out");
  const std::string screen = read_text("zeklqaw.out");
  EXPECT_EQ(last_line(screen), kFinished);
  EXPECT_NE(screen.find("it is zerous variant : some station coordinate will be adjusted"), std::string::npos);

  // ZEKL.DAT: the outliers of the fixed stations are marked rejected in
  // place (station -10000 - station), every other byte is as it was.
  const std::vector<unsigned char> after = read_bytes("ZEKL.DAT");
  ASSERT_EQ(after.size(), zekl.size());
  std::set<std::size_t> marked;
  for (std::size_t at = 0; at < after.size(); at += 100) {
    if (std::memcmp(after.data() + at, zekl.data() + at, 100) == 0) continue;
    EXPECT_EQ(std::memcmp(after.data() + at, zekl.data() + at, 88), 0) << "record " << at / 100 + 1;
    EXPECT_EQ(std::memcmp(after.data() + at + 90, zekl.data() + at + 90, 10), 0) << "record " << at / 100 + 1;
    EXPECT_EQ(take<std::int16_t>(after, at + 88), -10000 - take<std::int16_t>(zekl, at + 88));
    marked.insert(at);
  }
  for (const Outlier& o : outliers) EXPECT_EQ(marked.count(o.offset), o.rejected ? 1u : 0u) << o.station;
  EXPECT_LE(marked.size(), 6u) << "only the outliers (and at most a few points at the limit) are rejected";

  // ZEKLQAW.DAT, read as the global solution reads it: one block per
  // 5-day interval of March 1995.
  const auto blocks = read_residual_file("ZEKLQAW.DAT");
  ASSERT_EQ(blocks.size(), 6u);
  double all_squares = 0.0, line_squares = 0.0, worst = 0.0;
  int all_points = 0, line_points = 0;
  std::map<int, double> station_squares;
  std::map<int, int> station_points;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const auto& b = blocks[k];
    const double centre = 49779.0 + 5.0 * static_cast<double>(k);
    SCOPED_TRACE("interval " + std::to_string(k + 1));
    EXPECT_EQ(b.results.centre, centre);
    EXPECT_NEAR(b.header.element_epoch, centre - 2.5, 1e-9);  // the interval start, TT
    EXPECT_GE(b.header.stations, 7);
    EXPECT_GE(b.header.point_bound, static_cast<int>(b.points.size()) + 1);
    EXPECT_GE(b.points.size(), 400u);
    EXPECT_TRUE(b.terminator.is_terminator());
    const double sigma = b.terminator.station_partials[2];
    EXPECT_GT(sigma, 0.0);
    EXPECT_LT(sigma, 0.025);
    for (const auto& p : b.points) {
      EXPECT_NE(p.station, 8834);
      EXPECT_NE(p.station, 7939);
      EXPECT_GE(p.epoch, centre - 2.5);
      EXPECT_LE(p.epoch, centre + 2.5);
      all_squares += p.residual_m * p.residual_m;
      ++all_points;
      station_squares[p.station] += p.residual_m * p.residual_m;
      ++station_points[p.station];
      worst = std::max(worst, std::fabs(p.residual_m) / sigma);
    }
    // Pole and LOD against the IERS values of the simulation: the pole
    // within 0.3 mas of the interval means, the figure examples/README.md
    // quotes (0.29 mas at most, Xpol of the interval at 49799).
    EXPECT_NEAR(b.results.xpol_arcsec, kIers[k].xpol, 0.0003);
    EXPECT_NEAR(b.results.ypol_arcsec, kIers[k].ypol, 0.0003);
    EXPECT_NEAR(b.results.lod_s, kIers[k].lod + tidal_ut1_rate(zekl, centre), 0.00005);
    EXPECT_GT(b.results.sigma_xpol_arcsec, 0.0);
    EXPECT_LT(b.results.sigma_xpol_arcsec, 0.0005);

    // What is left within a pass, after a straight line, is the simulated
    // noise: the residual error of the orbit varies slowly.
    std::map<int, std::vector<std::pair<double, double>>> by_station;
    for (const auto& p : b.points) by_station[p.station].push_back({p.epoch, p.residual_m});
    for (auto& [station, pts] : by_station) {
      std::size_t first = 0;
      for (std::size_t i = 1; i <= pts.size(); ++i) {
        if (i < pts.size() && pts[i].first - pts[i - 1].first <= 0.05) continue;
        const std::size_t n = i - first;
        if (n >= 5) {
          double st = 0, sr = 0, stt = 0, str = 0;
          for (std::size_t j = first; j < i; ++j) {
            const double t = (pts[j].first - pts[first].first) * 1440.0;
            st += t;
            sr += pts[j].second;
            stt += t * t;
            str += t * pts[j].second;
          }
          const double slope = (n * str - st * sr) / (n * stt - st * st);
          const double mean_t = st / n, mean_r = sr / n;
          for (std::size_t j = first; j < i; ++j) {
            const double t = (pts[j].first - pts[first].first) * 1440.0;
            const double r = pts[j].second - mean_r - slope * (t - mean_t);
            line_squares += r * r;
            ++line_points;
          }
        }
        first = i;
      }
    }
  }
  const double rms = std::sqrt(all_squares / all_points);
  const double pass_rms = std::sqrt(line_squares / line_points);
  std::printf("  post-fit range residuals: rms %.3f m over %d points; within passes %.3f m; %zu points rejected\n",
              rms, all_points, pass_rms, marked.size());
  // The simulated noise is 1-3 cm at these stations: the fit leaves it,
  // station by station, and less than a centimetre more.
  EXPECT_LT(rms, 0.025);
  EXPECT_LT(pass_rms, 0.02);
  EXPECT_LT(worst, 6.0) << "no outlier is left in the fit";
  for (const StationNoise& n : kNoise) {
    SCOPED_TRACE("station " + std::to_string(n.station));
    ASSERT_GE(station_points[n.station], 200);
    const double station_rms = std::sqrt(station_squares[n.station] / station_points[n.station]);
    EXPECT_GT(station_rms, 0.8 * n.sigma_m);
    EXPECT_LT(station_rms, 1.15 * std::hypot(n.sigma_m, 0.01));
  }
  EXPECT_EQ(station_points.size(), std::size(kNoise)) << "only these stations enter the fit";

  // ZEKINIT.DAT: the improved set at the end of the data (UTC), and the
  // moved set at the start of the first interval.
  slr::InitialElements improved, moved;
  slr::read_initial_elements_file(slr::kImprovementFirstReading, improved);
  slr::read_initial_elements_file(slr::kImprovementSecondReading, moved);
  EXPECT_GE(improved.improvement_counter, 1);
  EXPECT_LE(improved.improvement_counter, 4);
  EXPECT_NEAR(improved.scalars.T0, 49806.0, 1e-9);
  EXPECT_NEAR(improved.scalars.n, 6.3875736851, 2e-5);
  EXPECT_NEAR(improved.Z(9), 0.0045, 1e-4);
  EXPECT_EQ(moved.moved_vector_records, 50);
  EXPECT_TRUE(moved.moved_scalars_read);
  EXPECT_NEAR(moved.scalars.T0, 49776.5 - kTtMinusUtc1995, 1e-9);
  EXPECT_NEAR(moved.scalars.n, 6.3875736851, 2e-5);

  // ZEK.SAT: 22 lines, the title kept, the new epoch and the last pass.
  const auto sat = slr::testing::lines_of_text(read_text("ZEK.SAT"));
  ASSERT_EQ(sat.size(), 22u);
  EXPECT_EQ(sat[0], slr::testing::lines_of_text(std::string(title.begin(), title.end()))[0]);
  EXPECT_EQ(sat[2], "         Epoch           49806.00000000000");
  EXPECT_NE(sat[9].find("406.965"), std::string::npos);
  EXPECT_NE(sat[11].find("1.130"), std::string::npos);
  const double sat_sigma = std::atof(sat[20].substr(38, 15).c_str());
  EXPECT_GT(sat_sigma, 0.0);
  EXPECT_LT(sat_sigma, 0.025);

  // The protocol of 1-30 March 1995, variant 0, 5-day intervals; the
  // station residuals kept; no scratch file left.
  EXPECT_TRUE(file_exists("01039530.r05"));
  EXPECT_NE(read_text("01039530.r05").find(" 49804.00"), std::string::npos);
  EXPECT_TRUE(file_exists("ZEKLcoor.qaw"));
  for (const char* gone : {"ZEKLQAW.TMP", "FUN.TMP", "DIF.TMP", "t.tmp"}) EXPECT_FALSE(file_exists(gone)) << gone;
  const std::string listing = read_text("ZEKLQAW.PRT");
  EXPECT_EQ(listing.substr(0, 31), "             Programm  ZEKLQAW\r");
  for (const char* f : {"ZEKLQAW.PRT", "01039530.r05", "ZEK.SAT", "zeklqaw.out"}) {
    const std::string text = read_text(f);
    EXPECT_EQ(text.find("NaN"), std::string::npos) << f;
    EXPECT_EQ(text.find("Inf"), std::string::npos) << f;
  }
}

// ZEKL.DAT with a pole error of 2 arcsec in the ranges of the points of
// one interval block of ZEKLQAW.DAT (from their pole partials); `changed`
// counts the points.
std::vector<unsigned char> with_pole_error(const std::vector<unsigned char>& zekl,
                                           const slr::ResidualIntervalBlock& block, int& changed) {
  std::vector<unsigned char> bad = zekl;
  const double scale = 2.0 / 206264.8062470936 / 1e-7;  // partial 7 is per 1e-7 rad
  changed = 0;
  for (const RawRecord& r : normal_points(zekl)) {
    for (const auto& p : block.points) {
      if (p.station == r.station && std::fabs(p.epoch - r.epoch) < 1e-9) {
        put<double>(bad, r.offset + 16, take<double>(zekl, r.offset + 16) + p.P(7) * scale);
        ++changed;
      }
    }
  }
  return bad;
}

// The example's inputs of a failed fit: ZEKL.DAT, ZEKINIT.DAT and ZEK.SAT
// as the example holds them, and `bad`, ZEKL.DAT with the pole error of
// with_pole_error in the points of the second interval (`changed` of them),
// which the elements cannot absorb. A first fit (for the pole partials)
// is run in the example folder on the way, and its outputs stay.
struct FailedFitInputs {
  std::vector<unsigned char> zekl, zekinit, zeksat, bad;
  int changed = 0;
};
void take_failed_fit_inputs(ExampleDirectory& example, FailedFitInputs& in) {
  in.zekl = read_bytes("ZEKL.DAT");
  in.zekinit = read_bytes("ZEKINIT.DAT");
  in.zeksat = read_bytes("ZEK.SAT");
  ASSERT_EQ(example.zeklqaw("first.out"), 0) << read_text("first.out");
  const auto blocks = read_residual_file("ZEKLQAW.DAT");
  ASSERT_GE(blocks.size(), 2u);
  in.bad = with_pole_error(in.zekl, blocks[1], in.changed);
}

TEST(ZeklqawExample, FailedFitRestartsFromImprovedElementsAndDeletesTheResidualFile) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  const std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  const std::vector<unsigned char> zekinit = read_bytes("ZEKINIT.DAT");
  const std::vector<unsigned char> zeksat = read_bytes("ZEK.SAT");

  // A first run gives the pole partials of the points of the second interval.
  ASSERT_EQ(example.zeklqaw("first.out"), 0) << read_text("first.out");
  const auto blocks = read_residual_file("ZEKLQAW.DAT");
  ASSERT_GE(blocks.size(), 2u);
  const std::vector<unsigned char> coordinates = read_bytes("ZEKLcoor.qaw");
  ASSERT_FALSE(coordinates.empty());
  ASSERT_EQ(std::remove("01039530.r05"), 0);

  // The data of the second interval get a pole error of 2 arcsec, which the
  // elements cannot absorb: its first pass (elements only) leaves more
  // than 19 m, so the next pass sets the orbit up again from the interval
  // start, and the third pass still misses; the fit fails.
  int changed = 0;
  const std::vector<unsigned char> bad = with_pole_error(zekl, blocks[1], changed);
  ASSERT_GT(changed, 400);
  write_bytes("ZEKL.DAT", bad);
  write_bytes("ZEKINIT.DAT", zekinit);
  write_bytes("ZEK.SAT", zeksat);

  // A failed fit is not a success: the closing message, then the line
  // saying the fit failed, exit code 2.
  ASSERT_EQ(example.zeklqaw("failed.out"), 2) << read_text("failed.out");
  const std::string screen = read_text("failed.out");
  EXPECT_EQ(last_line(screen), kFitFailedAtMinimum);
  EXPECT_NE(screen.find(kFinished), std::string::npos);
  EXPECT_EQ(last_line(read_text("ZEKLQAW.PRT")), std::string(" ") + kFitFailedAtMinimum);
  // The versions the run read are kept beside the rewritten files.
  EXPECT_EQ(read_bytes("ZEKINIT.BAK"), zekinit);
  EXPECT_EQ(read_bytes("ZEK.BAK"), zeksat);
  // The run did not do its job: ZEKL.DAT is as the run found it.
  EXPECT_EQ(read_bytes("ZEKL.DAT"), bad);
  const std::string failure = "the orbit fit does not converge in the interval  49781.50 -  49786.50  in MJD";
  EXPECT_NE(screen.find(failure), std::string::npos);
  EXPECT_NE(read_text("ZEKLQAW.PRT").find(" " + failure + "\r\n"), std::string::npos);
  // The next line sets the standard deviation reached against the 1 m that
  // the third pass needs.
  const std::size_t reason_at = screen.find('\n', screen.find(failure)) + 1;
  const std::string reason = screen.substr(reason_at, screen.find('\n', reason_at) - reason_at);
  EXPECT_EQ(reason.rfind("standard deviation", 0), 0u) << reason;
  EXPECT_NE(reason.find(" m in pass 3: the fit needs 1.000 m or less by pass 3"), std::string::npos) << reason;
  EXPECT_GT(std::atof(reason.substr(18, 12).c_str()), 1.0) << reason;
  EXPECT_NE(read_text("ZEKLQAW.PRT").find(" " + reason + "\r\n"), std::string::npos);
  // The elements cannot absorb the pole error: the last solution changed
  // the ranges by nothing to speak of, which the line after says.
  const std::size_t minimum_at = reason_at + reason.size() + 1;
  const std::string minimum = screen.substr(minimum_at, screen.find('\n', minimum_at) - minimum_at);
  EXPECT_EQ(minimum.rfind("the fit reached its minimum: its last solution changed the computed ranges by", 0), 0u)
      << minimum;
  EXPECT_NE(minimum.find(" m (rms); a rerun on the same inputs gives the same result: the force model (the term files"
                         " ZEKTH.SEQ, ZEKPR.SEQ) or the data must change"),
            std::string::npos)
      << minimum;
  EXPECT_LT(std::atof(minimum.substr(78, 9).c_str()), 1e-3) << minimum;
  EXPECT_NE(read_text("ZEKLQAW.PRT").find(" " + minimum + "\r\n"), std::string::npos);

  // The residual and partials file and the staging file are gone, the
  // station residuals are as the first run left them, no protocol.
  EXPECT_FALSE(file_exists("ZEKLQAW.DAT"));
  EXPECT_FALSE(file_exists("ZEKLQAW.TMP"));
  EXPECT_EQ(read_bytes("ZEKLcoor.qaw"), coordinates);
  EXPECT_FALSE(file_exists("01039530.r05"));

  // The elements are still written back: at the start of the failed
  // interval (its element epoch in UTC), without a moved set.
  slr::InitialElements e;
  slr::read_initial_elements_file(slr::kImprovementSecondReading, e);
  EXPECT_EQ(e.improvement_counter, 3);
  EXPECT_EQ(e.moved_vector_records, 0);
  EXPECT_NEAR(e.scalars.T0, 49781.5 - kTtMinusUtc1995, 1e-9);
  const auto sat = slr::testing::lines_of_text(read_text("ZEK.SAT"));
  ASSERT_EQ(sat.size(), 22u);
  EXPECT_NEAR(std::atof(sat[2].substr(24).c_str()), 49781.5 - kTtMinusUtc1995, 1e-10) << sat[2];

  // The passes of the failed interval: the second sets the orbit up again
  // from the elements the first improved, so its residuals before the
  // solution are the first pass's residuals after it.
  std::vector<double> rms, sigma;
  for (const std::string& line : slr::testing::lines_of_text(screen)) {
    const auto at = line.find("Points is");
    if (line.find("Root Mean Square in total for") != std::string::npos && at != std::string::npos)
      rms.push_back(std::atof(line.substr(at + 9).c_str()));
    const auto sd = line.find("standard deviation   -");
    if (sd != std::string::npos) sigma.push_back(std::atof(line.substr(sd + 22).c_str()));
  }
  ASSERT_GE(rms.size(), 3u);
  ASSERT_GE(sigma.size(), 3u);
  const double rms1 = rms[rms.size() - 3], rms2 = rms[rms.size() - 2];
  const double sigma1 = sigma[sigma.size() - 3];
  EXPECT_GT(rms1, 19.0);
  EXPECT_NEAR(rms2, sigma1, 0.05 * sigma1);
  EXPECT_LT(rms2, rms1 - 1.0);

  // A rerun from the elements the failed fit wrote back ends the same way,
  // as the line said; the lines that explain the stop go to standard error
  // with it.
  ASSERT_EQ(example.zeklqaw_apart("rerun.out", "rerun.err"), 2) << read_text("rerun.out");
  EXPECT_NE(read_text("rerun.out").find(reason.substr(0, 30)), std::string::npos) << read_text("rerun.out");
  const std::string err = read_text("rerun.err");
  EXPECT_EQ(err, "ZEKLQAW: " + failure + "\n" + "ZEKLQAW: " + reason + "\n" + "ZEKLQAW: " + minimum + "\n" +
                     "ZEKLQAW: " + kFitFailedAtMinimum + "\n");
}

// Retrying is what a user does after a failed fit: a second failed run
// must not lose the elements the user supplied. ZEKINIT.BAK and ZEK.BAK
// keep the elements from before the first failed fit; ZEKINIT.DAT and
// ZEK.SAT hold the last pass of the latest failed fit; a run that completes
// keeps the version it read again and drops the failed fit's copies.
TEST(ZeklqawExample, FailedFitsInARowKeepTheUsersElementsInTheBackup) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  FailedFitInputs in;
  ASSERT_NO_FATAL_FAILURE(take_failed_fit_inputs(example, in));
  const auto& zekinit = in.zekinit;
  const auto& zeksat = in.zeksat;
  std::vector<unsigned char> bad = in.bad;
  // And an outlier of 100 m in the first interval, which the run rejects
  // before it fails in the second.
  const auto points = normal_points(bad);
  const auto outlier = std::find_if(points.begin(), points.end(), [](const RawRecord& r) {
    return r.station == 7090 && r.epoch > 49778.0 && r.epoch < 49780.0;
  });
  ASSERT_NE(outlier, points.end());
  put<double>(bad, outlier->offset + 16, take<double>(bad, outlier->offset + 16) + 100.0);
  write_bytes("ZEKL.DAT", bad);
  write_bytes("ZEKINIT.DAT", zekinit);
  write_bytes("ZEK.SAT", zeksat);
  std::remove("ZEKINIT.BAK");
  std::remove("ZEK.BAK");

  std::vector<unsigned char> failed_elements;
  for (const char* out : {"failed1.out", "failed2.out", "failed3.out"}) {
    SCOPED_TRACE(out);
    ASSERT_EQ(example.zeklqaw(out), 2) << read_text(out);
    EXPECT_EQ(last_line(read_text(out)), kFitFailedAtMinimum);
    // The outlier it rejected is unmarked again: ZEKL.DAT as it was.
    EXPECT_EQ(read_bytes("ZEKL.DAT"), bad);
    EXPECT_NE(read_text(out).find("     1 points this run marked rejected in ZEKL.DAT are unmarked:"
                                  " the run did not complete"),
              std::string::npos);
    EXPECT_EQ(read_bytes("ZEKINIT.BAK"), zekinit);
    EXPECT_EQ(read_bytes("ZEK.BAK"), zeksat);
    // The failed fit's own output is known by its copy.
    EXPECT_EQ(read_bytes("ZEKINIT.FLD"), read_bytes("ZEKINIT.DAT"));
    EXPECT_EQ(read_bytes("ZEK.FLD"), read_bytes("ZEK.SAT"));
    EXPECT_NE(read_bytes("ZEKINIT.DAT"), zekinit);
    failed_elements = read_bytes("ZEKINIT.DAT");
  }

  // Elements the user puts in by hand are no failed fit's output: a failed
  // fit on them keeps them as the backup.
  write_bytes("ZEKINIT.DAT", zekinit);
  ASSERT_EQ(example.zeklqaw("by_hand.out"), 2) << read_text("by_hand.out");
  EXPECT_EQ(read_bytes("ZEKINIT.BAK"), zekinit);

  // A run that completes (on the sound data) keeps the version it read and
  // drops the copies of the failed fit; the elements from before the
  // failed fits, which the backups held, move to numbered names of their
  // own (B01 taken by something else: B02), and the run says so.
  write_bytes("ZEKL.DAT", in.zekl);
  slr::testing::write_text("ZEKINIT.B01", "kept by the user");
  const std::vector<unsigned char> read_by_the_run = read_bytes("ZEKINIT.DAT");
  ASSERT_EQ(example.zeklqaw("sound.out"), 0) << read_text("sound.out");
  EXPECT_EQ(read_bytes("ZEKINIT.BAK"), read_by_the_run);
  EXPECT_EQ(read_text("ZEKINIT.B01"), "kept by the user");
  EXPECT_EQ(read_bytes("ZEKINIT.B02"), zekinit);
  EXPECT_EQ(read_bytes("ZEK.B01"), zeksat);
  const std::string sound = read_text("sound.out");
  EXPECT_NE(sound.find("\nZEKINIT.BAK, the elements from before the failed fits, is kept as ZEKINIT.B02; ZEKINIT.BAK"
                       " holds the ZEKINIT.DAT this run started from\n"),
            std::string::npos)
      << sound;
  EXPECT_NE(sound.find("\nZEK.BAK, the elements from before the failed fits, is kept as ZEK.B01; ZEK.BAK holds the"
                       " ZEK.SAT this run started from\n"),
            std::string::npos)
      << sound;
  EXPECT_FALSE(file_exists("ZEKINIT.FLD"));
  EXPECT_FALSE(file_exists("ZEK.FLD"));
  // The next run that completes is of no failed series: its backup is the
  // plain one, and the numbered copies stay.
  ASSERT_EQ(example.zeklqaw("again.out"), 0) << read_text("again.out");
  EXPECT_EQ(read_bytes("ZEKINIT.B02"), zekinit);
  EXPECT_FALSE(file_exists("ZEKINIT.B03"));
}

// Every backup is made before the first file of the run is replaced: a
// backup that cannot be written (a directory in the way of its name) stops
// the run (exit code 1) with ZEK.SAT, ZEKINIT.DAT, ZEKL.DAT and
// ZEKLcoor.qaw as it found them and no ZEKLQAW.DAT or protocol; the rerun
// then keeps the user's versions as the backups.
TEST(ZeklqawExample, BackupInTheWayStopsTheRunBeforeAnyFileIsReplaced) {
  for (const char* in_the_way : {"ZEK.BAK", "ZEKINIT.BAK"}) {
    SCOPED_TRACE(in_the_way);
    TempDirectory dir;
    ExampleDirectory example;
    REQUIRE_EXAMPLE(example);
    const std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
    const std::vector<unsigned char> zekinit = read_bytes("ZEKINIT.DAT");
    const std::vector<unsigned char> zeksat = read_bytes("ZEK.SAT");
    ASSERT_EQ(::mkdir(in_the_way, 0755), 0);

    ASSERT_EQ(example.zeklqaw("blocked.out"), 1) << read_text("blocked.out");
    const std::string stop = last_line(read_text("blocked.out"));
    EXPECT_EQ(stop.rfind("file error:", 0), 0u) << stop;
    EXPECT_NE(stop.find(in_the_way), std::string::npos) << stop;
    EXPECT_TRUE(read_bytes("ZEK.SAT") == zeksat);
    EXPECT_TRUE(read_bytes("ZEKINIT.DAT") == zekinit);
    EXPECT_TRUE(read_bytes("ZEKL.DAT") == zekl);
    EXPECT_FALSE(file_exists("ZEKLcoor.qaw"));
    EXPECT_FALSE(file_exists("ZEKLQAW.DAT"));
    EXPECT_FALSE(file_exists("01039530.r05"));

    ASSERT_EQ(::rmdir(in_the_way), 0);
    ASSERT_EQ(example.zeklqaw("rerun.out"), 0) << read_text("rerun.out");
    EXPECT_TRUE(read_bytes("ZEK.BAK") == zeksat);
    EXPECT_TRUE(read_bytes("ZEKINIT.BAK") == zekinit);
  }
}

// A failed fit that meets a directory in the way of one of its names (a
// backup, or the copy by which the next run knows a failed fit's output)
// is refused before it replaces anything, and leaves nothing that the next
// failed fit could take for the user's elements: the failed fits after it
// keep the user's ZEKINIT.DAT and ZEK.SAT in ZEKINIT.BAK and ZEK.BAK; the
// temporaries a killed run left for the copies go.
TEST(ZeklqawExample, FailedFitStoppedAtAnyRenameKeepsTheUsersElements) {
  for (const char* in_the_way : {"ZEK.BAK", "ZEKINIT.BAK", "ZEK.FLN", "ZEKINIT.FLN", "ZEK.FLD", "ZEKINIT.FLD"}) {
    SCOPED_TRACE(in_the_way);
    TempDirectory dir;
    ExampleDirectory example;
    REQUIRE_EXAMPLE(example);
    FailedFitInputs in;
    ASSERT_NO_FATAL_FAILURE(take_failed_fit_inputs(example, in));
    const auto& zekinit = in.zekinit;
    const auto& zeksat = in.zeksat;
    const auto& bad = in.bad;
    write_bytes("ZEKL.DAT", bad);
    write_bytes("ZEKINIT.DAT", zekinit);
    write_bytes("ZEK.SAT", zeksat);
    std::remove("ZEKINIT.BAK");
    std::remove("ZEK.BAK");
    ASSERT_EQ(::mkdir(in_the_way, 0755), 0);

    ASSERT_EQ(example.zeklqaw("blocked.out"), 1) << read_text("blocked.out");
    EXPECT_NE(last_line(read_text("blocked.out")).find(in_the_way), std::string::npos)
        << last_line(read_text("blocked.out"));
    EXPECT_TRUE(read_bytes("ZEKL.DAT") == bad);
    // Every name is tried before the fit: the run is refused before it
    // replaces anything.
    EXPECT_TRUE(read_bytes("ZEKINIT.DAT") == zekinit);
    EXPECT_TRUE(read_bytes("ZEK.SAT") == zeksat);
    ASSERT_EQ(::rmdir(in_the_way), 0);
    // Temporaries of the copies that a killed run left behind.
    slr::testing::write_text(".ZEKINIT.FLD.99999999.part~", "x");
    slr::testing::write_text(".ZEK.FLD.99999999.part~", "x");
    slr::testing::write_text(".ZEKINIT.FLN.99999999.part~", "x");
    slr::testing::write_text(".ZEK.FLN.99999999.part~", "x");

    for (const char* out : {"failed1.out", "failed2.out"}) {
      SCOPED_TRACE(out);
      ASSERT_EQ(example.zeklqaw(out), 2) << read_text(out);
      EXPECT_TRUE(read_bytes("ZEKINIT.BAK") == zekinit);
      EXPECT_TRUE(read_bytes("ZEK.BAK") == zeksat);
      EXPECT_TRUE(read_bytes("ZEKINIT.FLD") == read_bytes("ZEKINIT.DAT"));
      EXPECT_TRUE(read_bytes("ZEK.FLD") == read_bytes("ZEK.SAT"));
    }
    EXPECT_FALSE(file_exists(".ZEKINIT.FLD.99999999.part~"));
    EXPECT_FALSE(file_exists(".ZEK.FLD.99999999.part~"));
    EXPECT_FALSE(file_exists(".ZEKINIT.FLN.99999999.part~"));
    EXPECT_FALSE(file_exists(".ZEK.FLN.99999999.part~"));
    EXPECT_FALSE(file_exists("ZEKINIT.FLN"));
    EXPECT_FALSE(file_exists("ZEK.FLN"));
  }
}

// A failed fit in a row with the last one, stopped (killed) while it
// replaces ZEKINIT.DAT and ZEK.SAT: after the file took the new output and
// before its NAME.FLD did, or after the new copy was written and before the
// file took it. The next failed fit still knows the file for a failed
// fit's output and keeps the user's elements in the .BAK.
TEST(ZeklqawExample, FailedFitsInARowStoppedBetweenTheFileAndItsCopyKeepTheUsersElements) {
  struct Case {
    const char* stopped;
    bool file_replaced;  // else only the new copy (.FLN) stands
  };
  for (const Case& c : {Case{"after the file, before its .FLD", true}, Case{"before the file", false}}) {
    SCOPED_TRACE(c.stopped);
    TempDirectory dir;
    ExampleDirectory example;
    REQUIRE_EXAMPLE(example);
    FailedFitInputs in;
    ASSERT_NO_FATAL_FAILURE(take_failed_fit_inputs(example, in));
    const auto& zekinit = in.zekinit;
    const auto& zeksat = in.zeksat;
    write_bytes("ZEKL.DAT", in.bad);
    write_bytes("ZEKINIT.DAT", zekinit);
    write_bytes("ZEK.SAT", zeksat);
    std::remove("ZEKINIT.BAK");
    std::remove("ZEK.BAK");
    ASSERT_EQ(example.zeklqaw("failed1.out"), 2) << read_text("failed1.out");
    ASSERT_TRUE(read_bytes("ZEKINIT.BAK") == zekinit);

    // The second failed fit's output, as it stands when the run is stopped:
    // the first one's with another Cr (record 82) and another first letter
    // of the title.
    write_bytes("ZEKINIT.FLN", read_bytes("ZEKINIT.DAT"));
    slr::testing::replace_record_value("ZEKINIT.FLN", 82, 1, 1.25);
    std::vector<unsigned char> title = read_bytes("ZEK.SAT");
    title[0] = title[0] == 'X' ? 'Y' : 'X';
    write_bytes("ZEK.FLN", title);
    if (c.file_replaced) {
      write_bytes("ZEKINIT.DAT", read_bytes("ZEKINIT.FLN"));
      write_bytes("ZEK.SAT", read_bytes("ZEK.FLN"));
    }
    ASSERT_EQ(example.zeklqaw("failed2.out"), 2) << read_text("failed2.out");
    EXPECT_TRUE(read_bytes("ZEKINIT.BAK") == zekinit);
    EXPECT_TRUE(read_bytes("ZEK.BAK") == zeksat);
    EXPECT_TRUE(read_bytes("ZEKINIT.FLD") == read_bytes("ZEKINIT.DAT"));
    EXPECT_TRUE(read_bytes("ZEK.FLD") == read_bytes("ZEK.SAT"));
    EXPECT_FALSE(file_exists("ZEKINIT.FLN"));
    EXPECT_FALSE(file_exists("ZEK.FLN"));
  }
}

TEST(ZeklqawExample, MinusVariantFitsOneIntervalAndWritesNoResidualFile) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);

  // The first ten normal points without angle corrections: the minus
  // variant, whatever the status flags.
  std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  int zeroed = 0;
  for (const RawRecord& r : normal_points(zekl)) {
    if (zeroed == 10) break;
    for (int k = 0; k < 3; ++k) put<double>(zekl, r.offset + 48 + 8 * static_cast<std::size_t>(k), 0.0);
    ++zeroed;
  }
  write_bytes("ZEKL.DAT", zekl);

  // The angle corrections taken off ten points and the pole left out (the
  // minus variant adjusts the elements only) leave several metres over the
  // month: the fit does not converge, which the run says (exit code 2). Its
  // solutions never hold Earth rotation parameters.
  ASSERT_EQ(example.zeklqaw("minus.out"), 2) << read_text("minus.out");
  const std::string screen = read_text("minus.out");
  EXPECT_EQ(last_line(screen), kFitFailedAtMinimum);
  EXPECT_EQ(screen.find("strange case in adjust process"), std::string::npos);
  EXPECT_EQ(screen.find("Variant   1  may be selected"), std::string::npos);
  for (std::size_t at = screen.find("Rank of Matrix ="); at != std::string::npos;
       at = screen.find("Rank of Matrix =", at + 1)) {
    EXPECT_EQ(screen.substr(at, 21), "Rank of Matrix =    6");
  }
  const std::string listing = read_text("ZEKLQAW.PRT");
  EXPECT_NE(listing.find(" it is minus variant : only initial elements will be adjusted\r\n"), std::string::npos);
  // One interval from a day before the first to a day after the last data
  // day; its statistics are in the listing too.
  EXPECT_NE(listing.find("  Root Mean Square in total for  "), std::string::npos);
  EXPECT_NE(listing.find("          Iteration Number   1\r\n"), std::string::npos);
  EXPECT_NE(screen.find("in File ZEKL.DAT in Interval 49777.072"), std::string::npos);
  EXPECT_FALSE(file_exists("ZEKLQAW.DAT"));
  EXPECT_FALSE(file_exists("ZEKLcoor.qaw"));
  for (const std::string& name : directory_entries())
    EXPECT_EQ(name.find(".r"), std::string::npos) << "no protocol in the minus variant: " << name;
  slr::InitialElements e;
  slr::read_initial_elements_file(slr::kImprovementSecondReading, e);
  EXPECT_EQ(e.moved_vector_records, 0);
  EXPECT_GE(e.improvement_counter, 1);
}

// ---------------------------------------------------------------------------
// Data gaps, damaged records and runs without a solution

// Marks every record (normal points and eclipse records) with an epoch in
// [from, to] as rejected: to ZEKLQAW a stretch without data.
void cut_out(std::vector<unsigned char>& b, double from, double to) {
  for (std::size_t at = 0; at + 100 <= b.size(); at += 100) {
    const auto station = take<std::int16_t>(b, at + 88);
    if (station < -10000) continue;
    const double t = station == 11 ? take<double>(b, at) : take<double>(b, at) + take<double>(b, at + 8);
    if (t >= from && t <= to) put<std::int16_t>(b, at + 88, static_cast<std::int16_t>(-10000 - station));
  }
}

bool holds_nan_or_inf(const std::string& text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("nan") != std::string::npos || lower.find("inf") != std::string::npos;
}

void expect_finite_elements_file() {
  slr::InitialElements e;
  slr::read_initial_elements_file(slr::kImprovementSecondReading, e);
  for (double v : e.z) EXPECT_TRUE(std::isfinite(v));
  EXPECT_TRUE(std::isfinite(e.scalars.T0) && std::isfinite(e.scalars.n) && std::isfinite(e.scalars.c1) &&
              std::isfinite(e.scalars.c2) && std::isfinite(e.scalars.c3));
  EXPECT_FALSE(holds_nan_or_inf(read_text("ZEK.SAT"))) << read_text("ZEK.SAT");
}

// A five-day stretch without normal points or eclipse records in the middle
// of the month: the interval is passed over with one line, the orbit is
// carried across it, and the intervals after it fit as well as before.
TEST(ZeklqawExample, EmptyIntervalInTheMiddleIsPassedOver) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  cut_out(zekl, 49786.5, 49791.5);
  write_bytes("ZEKL.DAT", zekl);

  ASSERT_EQ(example.zeklqaw("gap.out"), 0) << read_text("gap.out");
  const std::string screen = read_text("gap.out");
  EXPECT_EQ(last_line(screen), kFinished);
  const std::string line = "no normal points in the interval  49786.50 -  49791.50  in MJD: it is passed over";
  EXPECT_EQ(slr::testing::count_of(screen, line), 1);
  EXPECT_NE(read_text("ZEKLQAW.PRT").find(" " + line + "\r\n"), std::string::npos);
  const auto blocks = read_residual_file("ZEKLQAW.DAT");
  ASSERT_EQ(blocks.size(), 5u);
  for (const auto& block : blocks) {
    EXPECT_LT(block.header.sigma_m, 0.05) << block.results.centre;
    EXPECT_LT(block.terminator.station_partials[2], 0.03) << block.results.centre;
  }
  EXPECT_EQ(blocks[2].results.centre, 49794.0);
  expect_finite_elements_file();
}

// Only Yarragadee and Greenbelt left in the third interval: it is passed over
// for too few stations, and one line says so, on the screen and in the
// listing (it used to pass over it in silence); the run goes on.
TEST(ZeklqawExample, IntervalWithTooFewStationsSaysSoInOneLine) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  int kept = 0;
  for (const RawRecord& r : normal_points(zekl)) {
    if (r.epoch < 49786.5 || r.epoch > 49791.5) continue;
    if (r.station == 7090 || r.station == 7105) {
      ++kept;
      continue;
    }
    put<std::int16_t>(zekl, r.offset + 88, static_cast<std::int16_t>(-10000 - r.station));
  }
  ASSERT_GE(kept, 25);
  write_bytes("ZEKL.DAT", zekl);

  ASSERT_EQ(example.zeklqaw("two.out"), 0) << read_text("two.out");
  const std::string screen = read_text("two.out");
  const std::string line =
      "the interval  49786.50 -  49791.50  in MJD is passed over: its first pass has   2 stations, at least 3 needed";
  EXPECT_EQ(slr::testing::count_of(screen, line), 1) << screen;
  EXPECT_EQ(slr::testing::count_of(read_text("ZEKLQAW.PRT"), " " + line + "\r\n"), 1);
  EXPECT_EQ(read_residual_file("ZEKLQAW.DAT").size(), 5u);
}

// The last interval reaches no solution (16 points): the elements written
// back belong to the last interval that did, at the end of its span, and
// no value in ZEKINIT.DAT or ZEK.SAT is other than a finite number.
TEST(ZeklqawExample, LastIntervalWithoutSolutionLeavesTheElementsOfTheOneBefore) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  cut_out(zekl, 49801.5, 49806.3);
  write_bytes("ZEKL.DAT", zekl);

  ASSERT_EQ(example.zeklqaw("end.out"), 0) << read_text("end.out");
  EXPECT_EQ(last_line(read_text("end.out")), kFinished);
  expect_finite_elements_file();
  slr::InitialElements e;
  slr::read_initial_elements_file(slr::kImprovementFirstReading, e);
  // End of the span of the interval [49796.5, 49801.5] less half a day.
  EXPECT_NEAR(e.scalars.T0, 49801.0, 1e-9);
  EXPECT_EQ(read_residual_file("ZEKLQAW.DAT").size(), 5u);
}

// Damaged records: an absurd epoch is reported and skipped; a point whose
// range is not a number is rejected and counted; points past the last
// interval are counted with their span. Nothing non-finite is written.
// Damaged records of ZEKL.DAT, each a field outside its plausible range:
// named (record, field, value) and skipped, never marked, never a residual
// (an angle correction of 1e300 put a residual of -3945 km into
// ZEKLcoor.qaw, where it stayed for every later run).
TEST(ZeklqawExample, DamagedRecordsAreSkippedAndCounted) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  const auto points = normal_points(zekl);
  const double inf = std::numeric_limits<double>::infinity();
  struct Damage {
    std::size_t point;   // index among the normal points
    std::size_t offset;  // of the field in the record
    bool single;         // a 32-bit field
    double value;
    const char* line_end;  // after "record NNNN of ZEKL.DAT: "
  };
  const Damage damages[] = {
      {700, 0, false, 5.8e81, "the epoch  5.8000E+81 is not a plausible MJD: the record is skipped"},
      // The first point, whose only neighbour is the second: its day set
      // 2777 days back.
      {0, 0, false, 47000.0, "the epoch  4.7000E+04 lies more than 101.5 days from its neighbour: the record is skipped"},
      {1500, 16, false, std::nan(""),
       "field  3 (range)         NaN lies outside its plausible range: the record is skipped"},
      {1200, 64, false, 1e300,
       "field  5 (angle correction)  1.0000+300 lies outside its plausible range: the record is skipped"},
      {1300, 24, false, -2e3,
       "field  4 (action correction) -2.0000E+03 lies outside its plausible range: the record is skipped"},
      {1400, 84, true, inf,
       "field  9 (station displacement)    Infinity lies outside its plausible range: the record is skipped"},
      {1600, 72, true, 0.5, "field  6 (UT1 correction)  5.0000E-01 lies outside its plausible range: the record is skipped"},
  };
  for (const Damage& d : damages) {
    const std::size_t at = points[d.point].offset + d.offset;
    if (d.single) {
      put<float>(zekl, at, static_cast<float>(d.value));
    } else {
      put<double>(zekl, at, d.value);
    }
  }
  write_bytes("ZEKL.DAT", zekl);

  ASSERT_EQ(example.zeklqaw("damaged.out"), 0) << read_text("damaged.out");
  const std::string screen = read_text("damaged.out");
  const std::string listing = read_text("ZEKLQAW.PRT");
  const std::vector<unsigned char> after = read_bytes("ZEKL.DAT");
  for (const Damage& d : damages) {
    const RawRecord& r = points[d.point];
    const std::string number = std::to_string(r.offset / 100 + 1);
    const std::string skipped = "record" + std::string(6 - number.size(), ' ') + number + " of ZEKL.DAT: " + d.line_end;
    EXPECT_NE(screen.find(skipped), std::string::npos) << skipped << "\n" << screen.substr(0, 3000);
    EXPECT_NE(listing.find(skipped), std::string::npos) << skipped;
    // Skipped, not rejected: the record is as it was.
    EXPECT_EQ(take<std::int16_t>(after, r.offset + 88), r.station) << number;
  }
  EXPECT_NE(screen.find("    44 normal points of ZEKL.DAT lie outside the fitting intervals and were not used:"
                        " 49806.502 - 49806.912  in MJD"),
            std::string::npos);
  expect_finite_elements_file();
  for (const auto& block : read_residual_file("ZEKLQAW.DAT")) {
    for (const auto& p : block.points) EXPECT_TRUE(std::isfinite(p.residual_m));
  }
  // The station residuals the run kept are finite and of the size of
  // station coordinate errors.
  slr::SequentialRecordFile coor;
  ASSERT_TRUE(coor.open_existing("ZEKLcoor.qaw"));
  slr::StationResidualRecord record;
  int records = 0;
  while (slr::read_station_residual_record(coor, record)) {
    ++records;
    EXPECT_LT(std::fabs(record.range_residual_m), 1000.0) << records;
  }
  EXPECT_GT(records, 0);
}

// The neighbour of an end of ZEKL.DAT damaged, its day 2000 days away: that
// point is named and skipped and the end is kept (the second point moved
// 2000 days earlier used to drop the first, keep the second, and end the
// run with "no interval of the run reached a solution").
TEST(ZeklqawExample, DamagedNeighbourOfAnEndIsSkippedAndTheEndKept) {
  struct Case {
    bool second;  // the second normal point, or the last but one
    double shift_days;
  };
  for (const Case& c : {Case{true, -2000.0}, Case{false, 2000.0}}) {
    SCOPED_TRACE(c.second ? "second point" : "last but one point");
    TempDirectory dir;
    ExampleDirectory example;
    REQUIRE_EXAMPLE(example);
    std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
    const auto points = normal_points(zekl);
    ASSERT_GT(points.size(), 4u);
    const RawRecord& damaged = c.second ? points[1] : points[points.size() - 2];
    const double day = take<double>(zekl, damaged.offset);
    put<double>(zekl, damaged.offset, day + c.shift_days);
    write_bytes("ZEKL.DAT", zekl);

    ASSERT_EQ(example.zeklqaw("neighbour.out"), 0) << read_text("neighbour.out");
    const std::string screen = read_text("neighbour.out");
    EXPECT_EQ(last_line(screen), kFinished);
    const std::string number = std::to_string(damaged.offset / 100 + 1);
    const std::string named = "record" + std::string(6 - number.size(), ' ') + number + " of ZEKL.DAT: the epoch";
    EXPECT_NE(screen.find(named), std::string::npos) << screen.substr(0, 3000);
    EXPECT_NE(screen.find("is out of time order: the record is skipped"), std::string::npos);
    for (const RawRecord& end : {points.front(), points.back()}) {
      const std::string end_number = std::to_string(end.offset / 100 + 1);
      EXPECT_EQ(screen.find("record" + std::string(6 - end_number.size(), ' ') + end_number + " of ZEKL.DAT"),
                std::string::npos)
          << "the good end record " << end_number << " is kept";
    }
  }
}

// An empty ZEKL.DAT is refused by every program that reads it: exit code 2,
// a line naming the file and a second naming the program to run first; the
// other inputs stay as they were (thgen used to exit 0 on it and delete
// Approx.Dif). lusfit still drops an Approx.Dif of an earlier run: it is
// its own output, and would belong to another prediction file.
TEST(ZeklqawExample, EmptyPredictionFileIsRefusedByEveryReader) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  ASSERT_EQ(example.program("lusfit", "lusfit.out"), 0) << read_text("lusfit.out");
  const std::vector<unsigned char> approx_dif = read_bytes("Approx.Dif");
  ASSERT_FALSE(approx_dif.empty());
  struct Case {
    const char* program;
    const char* message;
    bool approx_dif_stays;
  };
  const Case cases[] = {
      {"thgen", "ZEKL.DAT is empty: no record to correct; Approx.Dif is kept", true},
      {"lusfit", "ZEKL.DAT is empty: no interval to fit", false},
      {"ZEKLQAW", "ZEKL.DAT is empty: nothing to improve the orbit with; ZEKINIT.DAT and ZEK.SAT are kept as they are",
       true},
  };
  const std::vector<std::string> inputs = {"ZEKINIT.DAT", "ZEK.SAT", "ZEKTH.SEQ", "Lus.Ktb", "STNQAW.KTB"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    write_bytes("ZEKL.DAT", {});
    write_bytes("Approx.Dif", approx_dif);
    std::vector<std::vector<unsigned char>> before;
    for (const std::string& name : inputs) before.push_back(read_bytes(name));
    const std::string out = std::string(c.program) + ".empty.out";
    ASSERT_EQ(example.program(c.program, out), 2) << read_text(out);
    const auto lines = slr::testing::lines_of_text(read_text(out));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], c.message);
    EXPECT_EQ(lines.back(), "run ZEKL first: it writes ZEKL.DAT");
    for (std::size_t k = 0; k < inputs.size(); ++k) EXPECT_EQ(read_bytes(inputs[k]), before[k]) << inputs[k];
    EXPECT_TRUE(read_bytes("ZEKL.DAT").empty());
    EXPECT_EQ(file_exists("Approx.Dif"), c.approx_dif_stays);
    if (c.approx_dif_stays) {
      EXPECT_EQ(read_bytes("Approx.Dif"), approx_dif);
    }
    EXPECT_FALSE(file_exists("ZEKL.THG"));
  }
}

// A prediction file whose last record is incomplete (ZEKL stopped while
// writing it) is refused before anything is written.
TEST(ZeklqawExample, IncompletePredictionFileIsRefused) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  zekl.resize(zekl.size() - 30);
  write_bytes("ZEKL.DAT", zekl);
  const auto zekinit = read_bytes("ZEKINIT.DAT");
  ASSERT_EQ(example.zeklqaw("cut.out"), 1) << read_text("cut.out");
  EXPECT_NE(read_text("cut.out").find("file error: read ZEKL.DAT: ends inside a record (70 bytes"), std::string::npos)
      << read_text("cut.out");
  EXPECT_EQ(read_bytes("ZEKINIT.DAT"), zekinit);
  EXPECT_EQ(read_bytes("ZEKL.DAT"), zekl);
  EXPECT_FALSE(file_exists("ZEKLQAW.DAT"));
}

// The optional inputs a run goes without are named on the screen and in
// ZEKLQAW.PRT with what is left out: the example's first run has no
// ZEKLcoor.qaw yet (its variant 0 adjusts stations); a run without
// ZEKPR.SEQ has no radiation-pressure terms.
TEST(ZeklqawExample, EachMissingOptionalInputIsNamedWithWhatIsLeftOut) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  const std::string coordinates =
      "no File  ZEKLcoor.qaw  : the station adjustment starts without the residuals of earlier runs";
  const std::string radiation = "no File  ZEKPR.SEQ  : no radiation-pressure terms and no shadow series in the orbit";
  ASSERT_FALSE(file_exists("ZEKLcoor.qaw"));
  ASSERT_EQ(example.zeklqaw("first.out"), 0) << read_text("first.out");
  EXPECT_EQ(count_of(read_text("first.out"), coordinates + "\n"), 1) << read_text("first.out");
  EXPECT_EQ(count_of(read_text("ZEKLQAW.PRT"), " " + coordinates + "\r\n"), 1);
  EXPECT_EQ(read_text("first.out").find(radiation), std::string::npos);

  ASSERT_TRUE(file_exists("ZEKLcoor.qaw"));
  std::remove("ZEKPR.SEQ");
  example.zeklqaw("second.out");
  EXPECT_EQ(count_of(read_text("second.out"), radiation + "\n"), 1) << read_text("second.out");
  EXPECT_EQ(count_of(read_text("ZEKLQAW.PRT"), " " + radiation + "\r\n"), 1);
  EXPECT_EQ(read_text("second.out").find(coordinates), std::string::npos);
}

// A run that stops does not take points away: the rejection marks it set
// on the way are taken out of ZEKL.DAT again, which is byte for byte as
// before; the marks it found are counted on the screen and in the listing.
TEST(ZeklqawExample, StoppedRunLeavesTheRejectionMarksAsItFoundThem) {
  struct Case {
    const char* damage;
    bool cut;                    // too few points for any interval, the rest marked by an earlier run
    bool term_file_bit_flips;    // a flipped exponent bit in ZEKTH.SEQ
    const char* last_line_start;
  };
  const Case cases[] = {
      // One point of a fixed station 10000 km off, which the first pass
      // rejects; then no interval reaches a solution.
      {"no solution", true, false,
       "no interval of the run reached a solution: ZEKINIT.DAT and ZEK.SAT are kept as they are"},
      // A flipped exponent bit that leaves a coefficient large but no
      // larger than the reader's bound (the bits that make one tiny are
      // refused as the file is read): the run rejects the points whose
      // computed range is not a number, then stops.
      {"damaged term file", false, true, "computed range: the range from the station to the satellite is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    TempDirectory dir;
    ExampleDirectory example;
    REQUIRE_EXAMPLE(example);
    std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
    int marked_before = 0;
    if (c.cut) {
      cut_out(zekl, 49777.3, 49900.0);
      for (std::size_t at = 0; at + 100 <= zekl.size(); at += 100)
        if (take<std::int16_t>(zekl, at + 88) < -10000) ++marked_before;
      const auto points = normal_points(zekl);
      const auto far_off =
          std::find_if(points.begin(), points.end(), [](const RawRecord& r) { return r.station == 7403; });
      ASSERT_NE(far_off, points.end());
      put<double>(zekl, far_off->offset + 16, take<double>(zekl, far_off->offset + 16) + 1.0e7);
      write_bytes("ZEKL.DAT", zekl);
    }
    if (c.term_file_bit_flips) {
      std::vector<unsigned char> terms = read_bytes("ZEKTH.SEQ");
      const std::pair<std::size_t, int> flips[] = {{5812, 4}, {15821, 4}, {25332, 1}, {14292, 5}};
      for (const auto& [offset, bit] : flips) terms[offset] ^= static_cast<unsigned char>(1u << bit);
      write_bytes("ZEKTH.SEQ", terms);
    }

    ASSERT_EQ(example.zeklqaw("stopped.out"), 2) << read_text("stopped.out");
    const std::string screen = read_text("stopped.out");
    EXPECT_EQ(last_line(screen).rfind(c.last_line_start, 0), 0u) << last_line(screen);
    EXPECT_EQ(read_bytes("ZEKL.DAT"), zekl);
    const std::string unmarked = " points this run marked rejected in ZEKL.DAT are unmarked: the run did not complete";
    EXPECT_NE(screen.find(unmarked), std::string::npos) << screen;
    EXPECT_NE(read_text("ZEKLQAW.PRT").find(unmarked), std::string::npos);
    const std::string found = std::to_string(marked_before) +
                              " normal points of ZEKL.DAT are marked rejected by an earlier run: they are not used";
    EXPECT_EQ(screen.find(found) != std::string::npos, marked_before > 0) << screen;
    EXPECT_EQ(read_text("ZEKLQAW.PRT").find(found) != std::string::npos, marked_before > 0);
  }
}

// The row of an interval (epoch as printed) in the protocol's table of
// rank, pole, LOD, Ct, Cr and sigma, without its line end; Ct is the field
// F7.3 at column 56 (after 1X,F8.2,I4,F9.4,F8.5,F8.4,F8.5,F9.5).
std::string protocol_ct_row(const std::string& protocol, const std::string& epoch) {
  const auto table = protocol.find("Epoch   R     Xpol");
  if (table == std::string::npos) return "";
  const auto row = protocol.find("\n " + epoch, table);
  if (row == std::string::npos) return "";
  std::string line = protocol.substr(row + 1, protocol.find('\n', row + 1) - row - 1);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// A term of ZEKTH.SEQ lost (coefficient 2 of term record 110, -9.1e-11 per
// second): the fit puts its effect into Ct, some -143 in the protocol's
// units (1e-12 m/s^2), which its column (F7.3) cannot print. A flipped
// exponent bit that makes the coefficient -7.9e-88 and the same term set to
// zero (a value no reader can tell from a term a theory leaves out) are
// forces the term files leave out, like drag: the run writes its results,
// the column shows asterisks as its format does, and a line on the screen,
// in the listing and after the protocol's tables names the interval with
// the value in full.
TEST(ZeklqawExample, TermLostFromTheTheoryGivesACtBeyondItsColumnNamedInFull) {
  struct Case {
    const char* damage;
    bool bit_flip;  // else the coefficient set to zero
  };
  const Case cases[] = {{"flipped exponent bit", true}, {"term set to zero", false}};
  const std::string named =
      "interval 1 (MJD  49779.00): the empirical acceleration Ct -143.47";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    TempDirectory dir;
    ExampleDirectory example;
    REQUIRE_EXAMPLE(example);
    std::vector<unsigned char> terms = read_bytes("ZEKTH.SEQ");
    constexpr std::size_t kCoefficient = 1 + 53 * 109 + 1 + 18 + 8;  // record 110, coefficient 2
    ASSERT_NEAR(take<double>(terms, kCoefficient), -9.14551383701221e-11, 1e-24);
    if (c.bit_flip) {
      terms[kCoefficient + 7] ^= 0x10;
    } else {
      put<double>(terms, kCoefficient, 0.0);
    }
    write_bytes("ZEKTH.SEQ", terms);
    const auto zekinit = read_bytes("ZEKINIT.DAT");

    ASSERT_EQ(example.zeklqaw_apart("lost.out", "lost.err"), 0) << read_text("lost.out") << read_text("lost.err");
    const std::string screen = read_text("lost.out");
    EXPECT_EQ(last_line(screen), kFinished);
    for (const std::string& text : {screen, read_text("ZEKLQAW.PRT"), read_text("01039530.r05")}) {
      const auto at = text.find(named);
      ASSERT_NE(at, std::string::npos) << text;
      EXPECT_NE(text.find("(1e-12 m/s^2) is beyond its protocol column (-99.999 to 999.999), which shows asterisks",
                          at),
                std::string::npos);
    }
    // The Ct column of interval 1 prints asterisks.
    EXPECT_EQ(protocol_ct_row(read_text("01039530.r05"), "49779.00").substr(55, 7), "*******");
    // The results were written.
    EXPECT_FALSE(read_bytes("ZEKINIT.DAT") == zekinit);
    EXPECT_TRUE(read_bytes("ZEKINIT.BAK") == zekinit);
    EXPECT_TRUE(file_exists("ZEKLQAW.DAT"));
  }
}

// An along-track acceleration the term files do not hold, f = -1.2e-10 m/s^2
// (drag on a low satellite is of order 1e-11 to 1e-9 m/s^2), put into the
// prediction: the mean anomaly of every normal point moves by
// 1.5 f (t - 49777)^2 86400^2 / a (rad, t in MJD, a = 12269.587 km), the
// angle correction of the first angle (field 5, byte 48). The fit takes it
// into Ct, some -118 printed in interval 1 (-60e-12 m/s^2 prints -58.2),
// beyond the column: a result, written with the run's files and exit 0,
// the fit as good as without it (sigma of interval 1 below 2.5 cm).
TEST(ZeklqawExample, AlongTrackAccelerationBeyondTheCtColumnIsAResult) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  constexpr double f = -1.2e-10, a = 12269.587e3;
  int changed = 0;
  for (const RawRecord& r : normal_points(zekl)) {
    const double t = r.epoch - 49777.0;
    put<double>(zekl, r.offset + 48, take<double>(zekl, r.offset + 48) + 1.5 * f * t * t * 86400.0 * 86400.0 / a);
    ++changed;
  }
  ASSERT_GT(changed, 2000);
  write_bytes("ZEKL.DAT", zekl);
  ASSERT_EQ(example.zeklqaw_apart("drag.out", "drag.err"), 0) << read_text("drag.out") << read_text("drag.err");
  EXPECT_EQ(read_text("drag.err"), "");
  const std::string protocol = read_text("01039530.r05");
  const std::string line = protocol_ct_row(protocol, "49779.00");
  ASSERT_GT(line.size(), 70u) << protocol;
  EXPECT_EQ(line.substr(55, 7), "*******") << line;
  const double sigma = std::stod(line.substr(line.size() - 7));
  EXPECT_LT(sigma, 0.025) << line;
  // The value in full, in the protocol, the listing and on the screen.
  const std::string named = "interval 1 (MJD  49779.00): the empirical acceleration Ct -1";
  for (const std::string& text : {protocol, read_text("ZEKLQAW.PRT"), read_text("drag.out")}) {
    const auto at = text.find(named);
    ASSERT_NE(at, std::string::npos) << text;
    const double ct = std::stod(text.substr(at + named.size() - 2));
    EXPECT_LT(ct, -100.0);
    EXPECT_GT(ct, -130.0);
  }
  EXPECT_TRUE(file_exists("ZEKLQAW.DAT"));
  EXPECT_TRUE(file_exists("ZEKINIT.BAK"));
}

// The sigma of every interval in the first table of a dated protocol (m).
std::vector<double> protocol_sigmas(const std::string& protocol) {
  std::vector<double> out;
  const auto header = protocol.find("sigmaRo");
  if (header == std::string::npos) return out;
  const auto end = protocol.find("more full information", header);
  for (const std::string& line :
       slr::testing::lines_of_text(protocol.substr(header, end == std::string::npos ? end : end - header))) {
    std::string t = line;
    while (!t.empty() && (t.back() == '\r' || t.back() == ' ')) t.pop_back();
    if (t.size() < 20 || t.find("sigmaRo") != std::string::npos) continue;
    out.push_back(std::stod(t.substr(t.rfind(' ') + 1)));
  }
  return out;
}

// Elements of a rough start, from make_elements: epoch 1995-03-01 0h UTC,
// the example's orbit with the semi-major axis and the mean anomaly (deg)
// given.
std::string rough_start_command(double a_km, double mean_anomaly_deg) {
  char line[300];
  std::snprintf(line, sizeof line,
                "make_elements --epoch 1995-03-01T00:00:00 --kepler %.3f 0.0045 109.84 20 250 %.14g --mass 406.965"
                " --area 0.2827 --cr 1.13 --out . --force",
                a_km, mean_anomaly_deg);
  return line;
}

// A start 5 km low, run again and again as the README advises after a
// failed fit (obsprep, ZEKL, ZEKLQAW), without the command ZEKLQAW may
// print: a run ends 0 only with a fit (every interval below 5 cm), and no
// run writes elements whose perigee lies under the Earth's surface (one
// once wrote e = 0.865 and ended 0, its interval's last pass without a
// single point, and replaced ZEKINIT.BAK with a failed fit's output). The
// user's elements stay in ZEKINIT.BAK throughout.
TEST(ZeklqawExample, RoughStartEndsZeroOnlyWithAFitAndNeverWritesAnOrbitUnderTheSurface) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  ASSERT_EQ(example.command(rough_start_command(12265.0, 57.29577951308232), "make.out"), 0) << read_text("make.out");
  const auto users = read_bytes("ZEKINIT.DAT");
  bool ran_away = false;
  for (int run = 1; run <= 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const int predicted = example.predict_again();
    if (predicted != 0) {
      // ZEKL refuses elements of no orbit above the Earth: one line, exit 2.
      EXPECT_EQ(predicted, 2) << read_text("zekl.out");
      break;
    }
    std::remove("01039530.r05");
    const int code = example.zeklqaw("rough.out");
    const std::string screen = read_text("rough.out");
    ASSERT_TRUE(code == 0 || code == 2) << screen;
    if (code == 0) {
      const std::vector<double> sigmas = protocol_sigmas(read_text("01039530.r05"));
      ASSERT_FALSE(sigmas.empty());
      for (double s : sigmas) EXPECT_LT(s, 0.05) << screen;
    }
    if (screen.find("the fit ran away from the orbit") != std::string::npos) ran_away = true;
    slr::InitialElements written;
    slr::read_initial_elements_file(slr::kPredictionReading, written);
    EXPECT_EQ(slr::orbit_above_surface_fault(written.z), "");
    EXPECT_EQ(slr::orbit_above_surface_fault(written.x), "");
    ASSERT_TRUE(file_exists("ZEKINIT.BAK") || code != 2);
    if (file_exists("ZEKINIT.BAK")) {
      EXPECT_TRUE(read_bytes("ZEKINIT.BAK") == users);
    }
  }
  EXPECT_TRUE(ran_away);
}

// A ZEKINIT.DAT whose improved set (group F) puts the perigee under the
// Earth's surface (e = 0.6, a = 12270 km) is refused by ZEKL and ZEKLQAW
// as they read it: one line naming the file, exit code 2, nothing written.
TEST(ZeklqawExample, ElementsWithThePerigeeUnderTheSurfaceAreRefusedAsTheyAreRead) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  slr::InitialElements in;
  slr::read_initial_elements_file(slr::kPredictionReading, in);
  slr::InitialElementsContent out;
  out.x = in.x;
  out.nominal = in.scalars;
  out.y = in.y;
  out.p0 = in.p0;
  out.M = in.M;
  out.A = in.A;
  out.Cr = in.Cr;
  out.improvement_counter = 1;
  out.z = in.x;
  out.improved = in.scalars;
  out.p = in.p;
  slr::intermediate_orbit_from_elements(in.x[0], in.x[2], in.x[3], std::sqrt(in.x[0] / std::pow(12270.0, 3)), 0.6,
                                        109.84, out.z[4], out.z[5], out.z[6]);
  slr::write_initial_elements_file(out);
  const auto zekinit = read_bytes("ZEKINIT.DAT");
  const auto zekl = read_bytes("ZEKL.DAT");
  const std::string line =
      "ZEKINIT.DAT: Z(5)-Z(7), the constants of motion E, G, H: the perigee distance a (1 - e) = ";
  ASSERT_EQ(example.zeklqaw_apart("refused.out", "refused.err"), 2) << read_text("refused.out");
  const auto err = slr::testing::lines_of_text(read_text("refused.err"));
  ASSERT_EQ(err.size(), 1u) << read_text("refused.err");
  EXPECT_EQ(err[0].rfind("ZEKLQAW: " + line, 0), 0u) << err[0];
  EXPECT_NE(err[0].find("lies under the Earth's surface (radius 6378.137 km)"), std::string::npos) << err[0];
  EXPECT_TRUE(read_bytes("ZEKINIT.DAT") == zekinit);
  EXPECT_TRUE(read_bytes("ZEKL.DAT") == zekl);
  EXPECT_FALSE(file_exists("ZEKINIT.BAK"));
  EXPECT_FALSE(file_exists("ZEKLQAW.DAT"));
  ASSERT_EQ(example.predict_again(), 2) << read_text("zekl.out");
  EXPECT_NE(read_text("zekl.out").find(line), std::string::npos) << read_text("zekl.out");
}

// The make_elements command ZEKLQAW printed on the line after the one that
// says the elements lie beyond the reach of the reference orbit, or "".
std::string printed_fresh_start_command(const std::string& screen) {
  const auto why = screen.find("beyond the reach of the reference orbit of ZEKINIT.DAT");
  if (why == std::string::npos) return "";
  const auto line = screen.find("\nmake_elements ", why);
  if (line == std::string::npos) return "";
  const auto start = line + 1;
  return screen.substr(start, screen.find('\n', start) - start);
}

// Rough starts, 3 km off in the semi-major axis or 5 deg in the mean
// anomaly, reach the example's own fit (every interval 1.4-1.9 cm from its
// own elements; here 1.4-2.0 cm as printed, exit code 0) within four runs
// of what the programs say: obsprep, ZEKL and
// ZEKLQAW, plus the make_elements command ZEKLQAW prints when its result
// lies beyond the reach of the reference orbit of ZEKINIT.DAT. (Without the
// command a start 3 km high moved away: 7.6 km, then 19, 111, 283 km.) The
// last millimetre: a fresh file made from a failed fit's elements carries
// their eccentricity, some 1e-6 off, into its reference orbit, which holds
// one interval at 2.0 cm.
TEST(ZeklqawExample, RoughStartsReachTheFitWithinFourRunsOfWhatTheProgramsSay) {
  struct Case {
    double a_km, mean_anomaly_deg;
  };
  const double m0 = 57.29577951308232;
  const Case cases[] = {{12267.0, m0}, {12273.0, m0}, {12270.0, m0 - 5.0}, {12270.0, m0 + 5.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a_km) + " km, " + std::to_string(c.mean_anomaly_deg) + " deg");
    TempDirectory dir;
    ExampleDirectory example;
    REQUIRE_EXAMPLE(example);
    ASSERT_EQ(example.command(rough_start_command(c.a_km, c.mean_anomaly_deg), "make.out"), 0)
        << read_text("make.out");
    bool printed = false;
    std::vector<double> sigmas;
    int code = -1;
    for (int run = 1; run <= 4; ++run) {
      ASSERT_EQ(example.predict_again(), 0) << read_text("zekl.out");
      std::remove("01039530.r05");
      code = example.zeklqaw("rough.out");
      const std::string screen = read_text("rough.out");
      sigmas = protocol_sigmas(read_text("01039530.r05"));
      if (code == 0 && !sigmas.empty() && *std::max_element(sigmas.begin(), sigmas.end()) < 0.0205) break;
      // The command, as printed, on the line after the one that says why.
      if (screen.find("beyond the reach of the reference orbit of ZEKINIT.DAT") != std::string::npos) {
        const std::string command = printed_fresh_start_command(screen);
        ASSERT_FALSE(command.empty()) << screen;
        ASSERT_EQ(example.command(command, "fresh.out"), 0) << command << "\n" << read_text("fresh.out");
        printed = true;
      }
    }
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(printed || c.a_km == 12270.0);
    ASSERT_EQ(sigmas.size(), 6u);
    for (double s : sigmas) {
      EXPECT_GE(s, 0.0135);
      EXPECT_LE(s, 0.0205);
    }
  }
}

// From the mean anomaly 5 deg behind, the first run fails in its first
// interval without a command: its last line says the next step (a plain
// rerun), and the points after the failed interval are called points of
// intervals it did not reach, not points outside the fitting intervals.
// The rerun completes, and the elements from before the failed fit move
// from ZEKINIT.BAK to a numbered name of their own, which the run names.
TEST(ZeklqawExample, AFailedFitWithoutACommandSaysToRunAgain) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  ASSERT_EQ(example.command(rough_start_command(12270.0, 57.29577951308232 - 5.0), "make.out"), 0)
      << read_text("make.out");
  const std::vector<unsigned char> mine = read_bytes("ZEKINIT.DAT");
  ASSERT_EQ(example.predict_again(), 0) << read_text("zekl.out");
  ASSERT_EQ(example.zeklqaw("first.out"), 2) << read_text("first.out");
  const std::string first = read_text("first.out");
  EXPECT_EQ(printed_fresh_start_command(first), "") << first;
  EXPECT_EQ(last_line(first), kFitFailedRerun) << first;
  EXPECT_EQ(last_line(read_text("ZEKLQAW.PRT")), " " + kFitFailedRerun);
  EXPECT_NE(first.find("the orbit fit does not converge in the interval  49776.50 -  49781.50  in MJD"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("\n  2971 normal points of ZEKL.DAT lie in intervals after the failed one, which the run did"
                       " not reach: 49781.584 - 49806.912  in MJD\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find("outside the fitting intervals"), std::string::npos) << first;
  EXPECT_EQ(read_bytes("ZEKINIT.BAK"), mine);

  ASSERT_EQ(example.predict_again(), 0) << read_text("zekl.out");
  ASSERT_EQ(example.zeklqaw("second.out"), 0) << read_text("second.out");
  const std::string second = read_text("second.out");
  EXPECT_NE(second.find("\nZEKINIT.BAK, the elements from before the failed fits, is kept as ZEKINIT.B01;"),
            std::string::npos)
      << second;
  EXPECT_EQ(read_bytes("ZEKINIT.B01"), mine);
}

// A start 50 m high in a, run again and again (obsprep, ZEKL, ZEKLQAW)
// without the command: the first run moves the shape of the orbit by 50 m
// and gives the command; the next ones start at the fit and end there
// (exit code 0, every interval below 2.5 cm), and say nothing of the reach: they used to say, run after run,
// that the next run would not start from their elements, with a command.
TEST(ZeklqawExample, RunsAtTheFitGiveNoFreshStartCommand) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  ASSERT_EQ(example.command(rough_start_command(12270.05, 57.29577951308232), "make.out"), 0)
      << read_text("make.out");
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_EQ(example.predict_again(), 0) << read_text("zekl.out");
    std::remove("01039530.r05");
    const int code = example.zeklqaw("rerun.out");
    const std::string screen = read_text("rerun.out");
    ASSERT_EQ(code, 0) << screen;
    const bool told = screen.find("beyond the reach") != std::string::npos;
    EXPECT_EQ(told, run == 1) << screen;
    EXPECT_EQ(!printed_fresh_start_command(screen).empty(), run == 1);
    if (run > 1) {
      for (double s : protocol_sigmas(read_text("01039530.r05"))) EXPECT_LT(s, 0.025);
      EXPECT_EQ(screen.find("\nmake_elements --"), std::string::npos);
    }
  }
}

// From a start 12 km low, following what the programs print (obsprep, ZEKL,
// ZEKLQAW, and the make_elements command when ZEKLQAW gives one): a run
// ends 0 only when the last pass of every interval reached 1 m, whatever
// its number, and only then is ZEKLQAW.DAT there for globsol; a last pass
// above 1 m is a failed fit that says so. The third run once ended 0 with
// its sixth interval done after two passes at 1.359 and 1.131 m.
TEST(ZeklqawExample, EveryIntervalsLastPassIsJudgedAgainstOneMetre) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  ASSERT_EQ(example.command(rough_start_command(12258.0, 57.29577951308232), "make.out"), 0)
      << read_text("make.out");
  bool last_pass_judged = false;
  for (int run = 1; run <= 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_EQ(example.predict_again(), 0) << read_text("zekl.out");
    std::remove("01039530.r05");
    const int code = example.zeklqaw("follow.out");
    const std::string screen = read_text("follow.out");
    ASSERT_TRUE(code == 0 || code == 2) << screen;
    if (code == 0) {
      const std::vector<double> sigmas = protocol_sigmas(read_text("01039530.r05"));
      ASSERT_EQ(sigmas.size(), 6u) << screen;
      for (double s : sigmas) EXPECT_LE(s, 1.0) << screen;
      EXPECT_TRUE(file_exists("ZEKLQAW.DAT"));
    } else {
      EXPECT_FALSE(file_exists("ZEKLQAW.DAT"));
      const bool at_minimum = screen.find("\nthe fit reached its minimum:") != std::string::npos;
      EXPECT_EQ(last_line(screen), !printed_fresh_start_command(screen).empty() ? kFitFailedCommand
                                   : at_minimum                                  ? kFitFailedAtMinimum
                                                                                 : kFitFailedRerun)
          << screen;
      if (screen.find(", the last of the interval: the fit needs 1.000 m or less") != std::string::npos) {
        last_pass_judged = true;
      }
    }
    const std::string command = printed_fresh_start_command(screen);
    // After a failed fit the line under the command says where the failed
    // fit's files go and that the elements from before the failed fits
    // stay; it does not begin as the command does.
    if (code == 2 && !command.empty()) {
      EXPECT_NE(screen.find("\n(that command keeps the ZEKINIT.DAT and ZEK.SAT of this failed fit as the first free"
                            " ZEKINIT.Bnn and ZEK.Bnn, B01 to B99, and says which; ZEKINIT.BAK and ZEK.BAK, the"
                            " elements from before the failed fits, stay as they are through the fresh start and the"
                            " failed fits after it)\n"),
                std::string::npos)
          << screen;
    }
    if (!command.empty()) {
      ASSERT_EQ(example.command(command, "fresh.out"), 0) << read_text("fresh.out");
    }
    if (code == 0 && command.empty()) break;
  }
  EXPECT_TRUE(last_pass_judged);
}

// Too few points for any interval: nothing was improved, the user's
// elements stay as they are, exit code 2.
TEST(ZeklqawExample, RunWithoutAnySolutionKeepsTheUsersElements) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  cut_out(zekl, 49777.3, 49900.0);
  write_bytes("ZEKL.DAT", zekl);
  const auto zekinit = read_bytes("ZEKINIT.DAT");
  const auto zeksat = read_bytes("ZEK.SAT");

  ASSERT_EQ(example.zeklqaw("none.out"), 2) << read_text("none.out");
  EXPECT_EQ(last_line(read_text("none.out")),
            "no interval of the run reached a solution: ZEKINIT.DAT and ZEK.SAT are kept as they are");
  // Before it, per interval, what it lacked against the minimum.
  const auto lines = slr::testing::lines_of_text(read_text("none.out"));
  int named = 0;
  for (const std::string& line : lines) {
    if (line.rfind("interval ", 0) == 0 && line.find("  in MJD :") != std::string::npos) {
      EXPECT_NE(line.find("needed"), std::string::npos) << line;
      EXPECT_NE(read_text("ZEKLQAW.PRT").find(" " + line + "\r\n"), std::string::npos) << line;
      ++named;
    }
  }
  EXPECT_GE(named, 1) << read_text("none.out");
  // The lines that explain the stop go to standard error with it.
  ASSERT_EQ(example.zeklqaw_apart("apart.out", "apart.err"), 2);
  const auto err = slr::testing::lines_of_text(read_text("apart.err"));
  ASSERT_EQ(err.size(), static_cast<std::size_t>(named) + 1) << read_text("apart.err");
  for (int k = 0; k < named; ++k) EXPECT_EQ(err[static_cast<std::size_t>(k)].rfind("ZEKLQAW: interval ", 0), 0u);
  EXPECT_EQ(err.back(),
            "ZEKLQAW: no interval of the run reached a solution: ZEKINIT.DAT and ZEK.SAT are kept as they are");
  EXPECT_EQ(read_bytes("ZEKINIT.DAT"), zekinit);
  EXPECT_EQ(read_bytes("ZEK.SAT"), zeksat);
}

// The minus variant on one day of data, below the level where Earth
// rotation parameters were admitted: its solutions hold the six elements
// only, so each pass starts where the solution before it left the
// residuals (a solution applied in part left the next pass worse than the
// one before), and no point is rejected.
TEST(ZeklqawExample, MinusVariantNeverAppliesPartOfASolution) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  cut_out(zekl, 0.0, 49780.0);
  cut_out(zekl, 49781.0, 1e9);
  int zeroed = 0;
  for (const RawRecord& r : normal_points(zekl)) {
    if (zeroed == 10) break;
    for (int k = 0; k < 3; ++k) put<double>(zekl, r.offset + 48 + 8 * static_cast<std::size_t>(k), 0.0);
    ++zeroed;
  }
  write_bytes("ZEKL.DAT", zekl);
  const std::size_t points = normal_points(zekl).size();

  example.zeklqaw("day.out");
  const auto lines = slr::testing::lines_of_text(read_text("day.out"));
  std::vector<double> rms, sigma;
  for (const std::string& line : lines) {
    if (line.find("Root Mean Square in total for") != std::string::npos) {
      rms.push_back(std::atof(line.substr(line.find(" is ") + 4).c_str()));
    } else if (!rms.empty() && line.find("standard deviation   -") != std::string::npos) {
      sigma.push_back(std::atof(line.substr(line.find('-') + 1).c_str()));
    }
  }
  ASSERT_GE(rms.size(), 3u);
  ASSERT_EQ(sigma.size(), rms.size());
  EXPECT_LT(rms[1], 19.0) << "the arc reaches the level of the Earth rotation parameters";
  for (std::size_t k = 1; k < rms.size(); ++k) {
    EXPECT_NEAR(rms[k], sigma[k - 1], 0.02 * sigma[k - 1]) << "pass " << k + 1;
  }
  EXPECT_EQ(read_text("day.out").find("Rank of Matrix =    9"), std::string::npos);
  EXPECT_EQ(normal_points(read_bytes("ZEKL.DAT")).size(), points) << "no point rejected";
}

// Offset of the double that follows the eight bytes of `before` in a
// machine-form file (values of ZEKINIT.DAT found by their neighbours).
std::vector<std::size_t> offsets_of(const std::vector<unsigned char>& b, const std::vector<double>& sequence) {
  std::vector<std::size_t> out;
  for (std::size_t at = 0; at + 8 * sequence.size() <= b.size(); ++at) {
    bool match = true;
    for (std::size_t k = 0; k < sequence.size() && match; ++k)
      match = std::fabs(take<double>(b, at + 8 * k) - sequence[k]) <= 1e-12 * std::fabs(sequence[k]);
    if (match) out.push_back(at);
  }
  return out;
}

// A satellite of at most five revolutions a day gets 15-day intervals from
// the first data day (the mean motion of ZEKINIT.DAT decides; the orbit
// itself is the example's): two intervals, each fitted to the noise, the
// elements written back at the start of the last one.
TEST(ZeklqawExample, FifteenDayIntervalsForASlowSatellite) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  std::vector<unsigned char> zekinit = read_bytes("ZEKINIT.DAT");
  const auto n_at = offsets_of(zekinit, {6.387573685114683});
  ASSERT_EQ(n_at.size(), 1u);
  put<double>(zekinit, n_at[0], 4.9);
  write_bytes("ZEKINIT.DAT", zekinit);

  ASSERT_EQ(example.zeklqaw("slow.out"), 0) << read_text("slow.out");
  const auto blocks = read_residual_file("ZEKLQAW.DAT");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].results.centre, 49784.5);
  EXPECT_EQ(blocks[1].results.centre, 49799.5);
  for (const auto& block : blocks) EXPECT_LT(block.terminator.station_partials[2], 0.05);
  slr::InitialElements e;
  slr::read_initial_elements_file(slr::kImprovementFirstReading, e);
  EXPECT_NEAR(e.scalars.T0, 49792.0 - kTtMinusUtc1995, 1e-9);
  expect_finite_elements_file();
}

// A scale p of the radiation pressure other than the nominal p0, through
// ZEKL and ZEKLQAW: the data (simulated with p0) still fit to their noise,
// and the printed Cr moves from the a-priori 1.3 p0 towards the truth.
TEST(ZeklqawExample, ScaleOtherThanNominalEndToEnd) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  ASSERT_EQ(example.zeklqaw("first.out"), 0);
  std::vector<unsigned char> zekinit = read_bytes("ZEKINIT.DAT");
  // The example's radiation-pressure terms were made for Cr 1.13, M and A:
  // their nominal scale p0 is Cr*(A/M) in units of 0.001 m^2/kg.
  const double p0 = 1.13 * 0.2827 / 406.965 / 0.001;
  // Groups D (p0, M, A, Cr) and H (p, M, A, Cr) of the improved file.
  const auto groups = offsets_of(zekinit, {p0, 406.965, 0.2827, 1.13});
  ASSERT_EQ(groups.size(), 2u);
  put<double>(zekinit, groups[1], 1.3 * p0);
  write_bytes("ZEKINIT.DAT", zekinit);
  ASSERT_EQ(example.predict_again(), 0) << read_text("zekl.out");

  ASSERT_EQ(example.zeklqaw("scaled.out"), 0) << read_text("scaled.out");
  const auto blocks = read_residual_file("ZEKLQAW.DAT");
  ASSERT_EQ(blocks.size(), 6u);
  for (const auto& block : blocks) EXPECT_LT(block.terminator.station_partials[2], 0.025);
  // Printed Cr = M 0.001 / A (p + correction): 1.13 for the truth p = p0,
  // 1.47 for the a-priori p = 1.3 p0.
  const double cr_truth = 1.13;
  int rows = 0;
  for (const std::string& line : slr::testing::lines_of_text(read_text("ZEKLQAW.PRT"))) {
    if (line.find("Empiric value  Ct  and  Cr =") == std::string::npos) continue;
    const double cr = std::atof(line.substr(line.size() - 15).c_str());
    EXPECT_LT(cr, cr_truth * 1.1) << line;
    EXPECT_GT(cr, cr_truth * 0.95) << line;
    ++rows;
  }
  EXPECT_GE(rows, 6);
  slr::InitialElements e;
  slr::read_initial_elements_file(slr::kImprovementFirstReading, e);
  EXPECT_DOUBLE_EQ(e.p, 1.3 * p0);
  EXPECT_DOUBLE_EQ(e.p0, p0);
  expect_finite_elements_file();
}

TEST(ZeklqawExample, StatusFlagsChooseTheFirstAndSecondVariants) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  const std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  const std::vector<unsigned char> zekinit = read_bytes("ZEKINIT.DAT");
  const std::vector<unsigned char> zeksat = read_bytes("ZEK.SAT");
  const std::string stations = read_text("STNQAW.KTB");

  struct Case {
    char status;
    const char* line;
    const char* protocol;
    bool residual_file;
  };
  const Case cases[] = {
      {'1', "it is first  variant :  all station coordinate will be adjusted", "01039530.r15", true},
      {'2', "it is second variant :   no station coordinate will be adjusted", "01039530.r25", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    // Every station gets the same status flag (column 71 of its record).
    std::vector<std::string> lines = slr::testing::lines_of_text(stations);
    std::string text;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k > 0 && lines[k].size() > 70) lines[k][70] = c.status;
      text += lines[k] + "\r\n";
    }
    slr::testing::write_text("STNQAW.KTB", text);
    write_bytes("ZEKL.DAT", zekl);
    write_bytes("ZEKINIT.DAT", zekinit);
    write_bytes("ZEK.SAT", zeksat);
    // The residual file of an earlier run: the second variant writes none,
    // and leaves none that globsol could take for its own.
    write_bytes("ZEKLQAW.DAT", std::vector<unsigned char>(64, 7));

    ASSERT_EQ(example.zeklqaw("variant.out"), 0) << read_text("variant.out");
    EXPECT_EQ(last_line(read_text("variant.out")), kFinished);
    EXPECT_NE(read_text("ZEKLQAW.PRT").find(c.line), std::string::npos);
    EXPECT_TRUE(file_exists(c.protocol));
    EXPECT_FALSE(file_exists("ZEKLcoor.qaw"));
    EXPECT_EQ(file_exists("ZEKLQAW.DAT"), c.residual_file);
    EXPECT_EQ(read_text("variant.out").find("ZEKLQAW.DAT of an earlier run is deleted") != std::string::npos,
              !c.residual_file);
    if (c.residual_file) {
      // Every station's points enter the fit, 8834 and 7939 included.
      const auto blocks = read_residual_file("ZEKLQAW.DAT");
      ASSERT_EQ(blocks.size(), 6u);
      std::set<int> seen;
      for (const auto& b : blocks)
        for (const auto& p : b.points) seen.insert(p.station);
      EXPECT_EQ(seen.count(8834), 1u);
      EXPECT_EQ(seen.count(7939), 1u);
    }
  }
}

// Each missing input ends the run with exit code 1 before the listing of
// an earlier run is touched.
TEST(ZeklqawStops, MissingInputsEndTheRunBeforeTheListingAndLeaveNoScratchFiles) {
  const char* build = std::getenv("SLR_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "SLR_BUILD_DIR is not set";
  const std::string zeklqaw = std::string(build) + "/bin/ZEKLQAW";
  ASSERT_TRUE(file_exists(zeklqaw));
  struct Case {
    const char* remove;
    int exit_code;
    const char* message;
    const char* hint;  // the line after the message: which program to run first, or where the file is described
  };
  const Case cases[] = {
      {"ZEKL.DAT", 1, "no File ZEKL.DAT, please, let Us try ZEKL.EXE", "run ZEKL first: it writes ZEKL.DAT"},
      {"STNQAW.KTB", 1, "no File STNQAW.KTB",
       "STNQAW.KTB holds the coordinates and flags of the stations: docs/FILES.md, \"STNQAW.KTB, the stations\""},
      {"ZEKINIT.DAT", 1, "file error: open ZEKINIT.DAT: no such file",
       "ZEKINIT.DAT and ZEK.SAT of a first run are made by make_elements: docs/FILES.md, "
       "\"Making ZEKINIT.DAT and ZEK.SAT\""},
      // As ZEKL and thgen say it (it used to stop with "numeric
      // Integration: the mean-element state is not a finite number").
      {"ZEKTH.SEQ", 1, "file error: open ZEKTH.SEQ: no such file",
       "ZEKTH.SEQ holds the terms of the orbit theory: docs/FILES.md, \"The term files ZEKTH.SEQ, ZEKPR.SEQ, "
       "ZEKTH.DAT, ZEKPR.DAT\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remove);
    TempDirectory dir;
    ASSERT_EQ(run("cp -R '" + kExample + "/.' ."), 0);
    write_bytes("ZEKL.DAT", std::vector<unsigned char>(100, 0));  // one record, never reached but by the scan
    slr::testing::write_text("ZEKLQAW.PRT", "the listing of an earlier run\r\n");
    std::remove(c.remove);
    EXPECT_EQ(run("'" + zeklqaw + "' > stop.out 2>&1"), c.exit_code) << read_text("stop.out");
    const auto screen = slr::testing::lines_of_text(read_text("stop.out"));
    ASSERT_GE(screen.size(), 2u);
    if (c.hint != nullptr) {
      EXPECT_EQ(last_line(read_text("stop.out")), c.hint);
      EXPECT_EQ(screen[screen.size() - 2].rfind(c.message, 0), 0u) << read_text("stop.out");
    } else {
      EXPECT_EQ(last_line(read_text("stop.out")).rfind(c.message, 0), 0u) << read_text("stop.out");
    }
    EXPECT_EQ(read_text("ZEKLQAW.PRT"), "the listing of an earlier run\r\n");
    for (const char* gone : {"ZEKLQAW.TMP", "FUN.TMP", "DIF.TMP", "t.tmp", "ZEKLQAW.DAT"})
      EXPECT_FALSE(file_exists(gone)) << gone;
  }
}

TEST(ZeklqawExample, StationMissingFromTheStationFileStopsBeforeAnyOutput) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  // An observed station (Haleakala) taken out of STNQAW.KTB after ZEKL.
  std::vector<std::string> lines = slr::testing::lines_of_text(read_text("STNQAW.KTB"));
  std::string text;
  for (const std::string& l : lines)
    if (l.rfind("   7210", 0) != 0) text += l + "\r\n";
  slr::testing::write_text("STNQAW.KTB", text);
  const std::vector<unsigned char> zekinit = read_bytes("ZEKINIT.DAT");
  EXPECT_EQ(example.zeklqaw("stop.out"), 2);
  const std::string screen = read_text("stop.out");
  EXPECT_EQ(last_line(screen), "strange case with stations");
  const std::string missing = "in file  STNQAW.KTB  there is no information about Station number  7210";
  EXPECT_NE(screen.find(missing), std::string::npos);
  // The line that explains the stop goes where the stop goes.
  EXPECT_EQ(example.zeklqaw_apart("apart.out", "apart.err"), 2);
  EXPECT_EQ(read_text("apart.err"), "ZEKLQAW: " + missing + "\nZEKLQAW: strange case with stations\n");
  EXPECT_EQ(read_text("apart.out"), screen);
  EXPECT_FALSE(file_exists("ZEKLQAW.DAT"));
  EXPECT_FALSE(file_exists("ZEKLQAW.TMP"));
  EXPECT_EQ(read_bytes("ZEKINIT.DAT"), zekinit);
}

// ---------------------------------------------------------------------------
// Interrupted runs

// Runs ZEKLQAW through the entry of the program in a child process whose
// file layer raises `signal_number` just before the `at_write`-th record
// written into ZEKL.DAT (the rejection marks are those records); screen and
// standard error go to `out`. The wait status.
int zeklqaw_interrupted_at(int signal_number, int at_write, const std::string& out) {
  int writes = 0;
  return slr::testing::run_interrupted(
      signal_number, out,
      [&writes, at_write](std::string_view operation, std::string_view file) {
        return operation == "write" && file == "ZEKL.DAT" && ++writes == at_write;
      },
      [] {
        const char* argv[] = {"ZEKLQAW", nullptr};
        return slr::run_program(1, argv, slr::kZeklqawUsage, [] { slr::zeklqaw_main(); }, "ZEKLQAW");
      });
}

// Every file of the current directory with its bytes.
std::map<std::string, std::vector<unsigned char>> directory_files() {
  std::map<std::string, std::vector<unsigned char>> files;
  for (const std::string& name : directory_entries())
    if (name != "." && name != "..") files[name] = read_bytes(name);
  return files;
}

// Every file of `before` is in `after` with its bytes (the lock file names
// its last holder); new in `after` only the listing and the lock file.
void expect_only_the_listing_new(const std::map<std::string, std::vector<unsigned char>>& before,
                                 const std::map<std::string, std::vector<unsigned char>>& after) {
  for (const auto& [name, bytes] : before) {
    if (name == slr::kDirectoryLockFileName) continue;
    const auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name << " was removed";
    EXPECT_TRUE(found->second == bytes) << name << " was changed";
  }
  for (const auto& [name, bytes] : after) {
    const bool allowed = before.count(name) == 1 || name == "ZEKLQAW.PRT" || name == slr::kDirectoryLockFileName;
    EXPECT_TRUE(allowed) << name << " was created";
  }
}

// Ctrl-C, SIGTERM or SIGHUP in the middle of the fit: the run takes back
// the rejection marks it set in ZEKL.DAT (byte for byte as before), leaves
// no temporary or scratch file and no input changed, and ends with the
// signal's conventional code after a line naming it. The signal comes at
// the first, second, last but one and last mark of a whole run; eight
// points of Greenbelt 20 m off give the run marks to set.
TEST(ZeklqawExample, InterruptedRunTakesItsMarksBackAndLeavesNoTemporaries) {
  TempDirectory prepared;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  std::vector<RawRecord> greenbelt;
  for (const RawRecord& r : normal_points(zekl))
    if (r.station == 7105) greenbelt.push_back(r);
  ASSERT_GE(greenbelt.size(), 10u + 7u * 70u);
  for (std::size_t k = 10; k < 10 + 8 * 70; k += 70)
    put<double>(zekl, greenbelt[k].offset + 16, take<double>(zekl, greenbelt[k].offset + 16) + 20.0);
  write_bytes("ZEKL.DAT", zekl);
  int marks = 0;  // points a whole run marks rejected
  {
    TempDirectory whole;
    ASSERT_EQ(run("cp -R '" + prepared.path() + "/.' ."), 0);
    const auto before = read_bytes("ZEKL.DAT");
    ASSERT_EQ(example.zeklqaw("whole.out"), 0) << read_text("whole.out");
    const auto after = read_bytes("ZEKL.DAT");
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t at = 0; at + 100 <= before.size(); at += 100)
      if (take<std::int16_t>(before, at + 88) != take<std::int16_t>(after, at + 88)) ++marks;
  }
  ASSERT_GE(marks, 8);
  struct Case {
    int signal_number;
    const char* name;
    int at_write;
  };
  const Case cases[] = {
      {SIGINT, "SIGINT", 1}, {SIGTERM, "SIGTERM", 2}, {SIGHUP, "SIGHUP", marks - 1}, {SIGINT, "SIGINT", marks}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at mark " + std::to_string(c.at_write));
    TempDirectory outputs;
    TempDirectory dir;
    ASSERT_EQ(run("cp -R '" + prepared.path() + "/.' ."), 0);
    const auto before = directory_files();
    const std::string out = outputs.path() + "/screen.txt";
    const int status = zeklqaw_interrupted_at(c.signal_number, c.at_write, out);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal_number);
    const std::string screen = read_text(out);
    const std::string interrupted = std::string("ZEKLQAW interrupted by ") + c.name + ": the run stopped before its end";
    EXPECT_EQ(last_line(screen), interrupted) << screen;
    EXPECT_EQ(last_line(read_text("ZEKLQAW.PRT")), " " + interrupted);
    const std::string unmarked = std::to_string(c.at_write - 1) +
                                 " points this run marked rejected in ZEKL.DAT are unmarked: the run did not complete";
    EXPECT_EQ(screen.find(unmarked) != std::string::npos, c.at_write > 1) << screen;

    // Every file as before (the lock file names the last holder); new only
    // the listing and the lock file.
    expect_only_the_listing_new(before, directory_files());
  }
}

// A stop signal at the first line of the listing (the title, a run stopped
// in its first milliseconds): the listing still ends with the line that
// says so, and every other file is as before (it used to be left empty or
// with the title alone).
TEST(ZeklqawExample, StopSignalAtTheListingsFirstLineIsItsLastLine) {
  TempDirectory outputs;
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  const auto before = directory_files();
  const std::string out = outputs.path() + "/screen.txt";
  bool raised = false;
  const int status = slr::testing::run_interrupted(
      SIGTERM, out,
      [&raised](std::string_view operation, std::string_view file) {
        if (raised || operation != "write" || file != "ZEKLQAW.PRT") return false;
        raised = true;
        return true;
      },
      [] {
        const char* argv[] = {"ZEKLQAW", nullptr};
        return slr::run_program(1, argv, slr::kZeklqawUsage, [] { slr::zeklqaw_main(); }, "ZEKLQAW");
      });
  ASSERT_TRUE(WIFEXITED(status)) << read_text(out);
  EXPECT_EQ(WEXITSTATUS(status), 143) << read_text(out);
  EXPECT_EQ(last_line(read_text("ZEKLQAW.PRT")), " ZEKLQAW interrupted by SIGTERM: the run stopped before its end");
  expect_only_the_listing_new(before, directory_files());
}

// Every name a run writes is tried before the fit: a directory (or a FIFO,
// or a link to nothing where a failed fit would make a copy) at one of
// them ends the run with exit code 1 and a line naming it before any
// interval is fitted (the listing holds no interval), and every other
// file of the folder is as it was: no new ZEKLQAW.DAT, no backup rotated,
// ZEKL.DAT without marks. The run at the protocol's name used to fit the
// whole month and then stop with a new ZEKLQAW.DAT and rotated backups;
// a directory at ZEK.SAT stopped it after ZEKLQAW.DAT was replaced. ZEKL.DAT,
// which the run marks where it stands, is tried as well: a symbolic link
// there (to a good prediction file outside the folder, which the run reads)
// used to be refused only at the first mark, after the whole fit.
TEST(ZeklqawExample, EveryOutputNameIsTriedBeforeTheFit) {
  TempDirectory prepared;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  const std::string source = prepared.path();
  enum Kind { kDirectory, kFifo, kLinkToNothing, kLinkToACopyOutside };
  struct Case {
    const char* name;
    Kind kind;
  };
  const Case cases[] = {{"01039530.r05", kDirectory}, {"01039530.r05", kFifo},  {"ZEKLQAW.DAT", kDirectory},
                        {"ZEKLQAW.DAT", kFifo},       {"ZEKLQAW.TMP", kDirectory}, {"ZEKLcoor.qaw", kDirectory},
                        {"DIF.TMP", kDirectory},      {"ZEK.BAK", kDirectory},  {"ZEKINIT.BAK", kFifo},
                        {"ZEK.FLN", kDirectory},      {"ZEKINIT.FLN", kLinkToNothing}, {"ZEK.FLD", kDirectory},
                        {"ZEKINIT.FLD", kDirectory},  {"ZEK.SAT", kDirectory},
                        {"ZEKL.DAT", kLinkToACopyOutside}};
  for (const Case& c : cases) {
    const char* what = c.kind == kFifo                ? " (FIFO)"
                       : c.kind == kLinkToNothing       ? " (link)"
                       : c.kind == kLinkToACopyOutside ? " (link to a copy outside)"
                                                        : " (directory)";
    SCOPED_TRACE(std::string(c.name) + what);
    TempDirectory outputs;
    TempDirectory dir;
    ASSERT_EQ(run("cp -R '" + source + "/.' ."), 0);
    std::remove("ZEKLQAW.PRT");
    // ZEK.SAT may be missing (the title stays empty); in its place a
    // directory is found only when the run replaces it.
    std::remove(c.name);
    const auto before = directory_files();
    const std::string outside_copy = outputs.path() + "/" + c.name;
    if (c.kind == kLinkToACopyOutside) {
      ASSERT_EQ(run("cp '" + source + "/" + c.name + "' '" + outside_copy + "'"), 0);
    }
    const std::vector<unsigned char> outside_bytes =
        c.kind == kLinkToACopyOutside ? read_bytes(outside_copy) : std::vector<unsigned char>();
    ASSERT_EQ(c.kind == kFifo                 ? ::mkfifo(c.name, 0644)
              : c.kind == kLinkToNothing      ? ::symlink("nothing-here", c.name)
              : c.kind == kLinkToACopyOutside ? ::symlink(outside_copy.c_str(), c.name)
                                              : ::mkdir(c.name, 0755),
              0);

    const std::string out = outputs.path() + "/screen.txt";
    ASSERT_EQ(example.zeklqaw(out), 1) << read_text(out);
    const std::string stop = last_line(read_text(out));
    EXPECT_EQ(stop.rfind("file error:", 0), 0u) << stop;
    EXPECT_NE(stop.find(c.name), std::string::npos) << stop;
    EXPECT_EQ(read_text("ZEKLQAW.PRT").find("interval number"), std::string::npos) << "the fit ran";

    ASSERT_EQ(c.kind == kDirectory ? ::rmdir(c.name) : std::remove(c.name), 0);
    if (c.kind == kLinkToACopyOutside) {
      EXPECT_TRUE(read_bytes(outside_copy) == outside_bytes) << "written through";
    }
    expect_only_the_listing_new(before, directory_files());
  }
}

}  // namespace

// A failed fit stopped by Ctrl-C or SIGTERM while it writes its elements
// back (the signal at its first write, of ZEK.FLN): the
// write-back is not split, and the run ends as it would have (exit code 2)
// with the line that says where the user's elements are: ZEKINIT.DAT holds
// the failed fit's, ZEKINIT.BAK and ZEK.BAK the user's. It used to end 130
// without that line.
TEST(ZeklqawExample, FailedFitStoppedWhileWritingBackSaysWhereTheUsersElementsAre) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  FailedFitInputs in;
  ASSERT_NO_FATAL_FAILURE(take_failed_fit_inputs(example, in));
  const auto& zekinit = in.zekinit;
  const auto& zeksat = in.zeksat;
  const auto& bad = in.bad;
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    for (const char* name : {"ZEKINIT.BAK", "ZEK.BAK", "ZEKINIT.FLD", "ZEK.FLD", "01039530.r05"}) std::remove(name);
    write_bytes("ZEKL.DAT", bad);
    write_bytes("ZEKINIT.DAT", zekinit);
    write_bytes("ZEK.SAT", zeksat);
    // The failed fit writes its new output first as ZEK.FLN, the first file
    // of the write-back (the backups stand before it).
    bool raised = false;
    const int status = slr::testing::run_interrupted(
        signal_number, "stopped.out",
        [&raised](std::string_view operation, std::string_view file) {
          if (raised || operation != "write" || file.find("FLN") == std::string_view::npos) return false;
          raised = true;
          return true;
        },
        [] {
          const char* argv[] = {"ZEKLQAW", nullptr};
          return slr::run_program(1, argv, slr::kZeklqawUsage, [] { slr::zeklqaw_main(); }, "ZEKLQAW");
        });
    const std::string screen = read_text("stopped.out");
    ASSERT_TRUE(WIFEXITED(status)) << screen;
    EXPECT_EQ(WEXITSTATUS(status), 2) << screen;
    EXPECT_EQ(last_line(screen), kFitFailedAtMinimum) << screen;
    EXPECT_EQ(last_line(read_text("ZEKLQAW.PRT")), std::string(" ") + kFitFailedAtMinimum);
    EXPECT_TRUE(read_bytes("ZEKINIT.BAK") == zekinit);
    EXPECT_TRUE(read_bytes("ZEK.BAK") == zeksat);
    EXPECT_FALSE(read_bytes("ZEKINIT.DAT") == zekinit);
    EXPECT_TRUE(read_bytes("ZEKL.DAT") == bad);
  }
}

// A ZEKINIT.DAT whose entry 7 (the constant of motion H) is 0 in both sets,
// a polar orbit the intermediate orbit cannot solve: ZEKLQAW and ZEKL refuse
// it with one line that gives the values that make it so, never "nan".
TEST(ZeklqawExample, RefusedElementsThatAreNoNumberNameTheValuesThatMakeThemSo) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  slr::InitialElements in;
  slr::read_initial_elements_file(slr::kPredictionReading, in);
  slr::InitialElementsContent out;
  out.x = in.x;
  out.x[6] = 0.0;
  out.nominal = in.scalars;
  out.y = in.y;
  out.p0 = in.p0;
  out.M = in.M;
  out.A = in.A;
  out.Cr = in.Cr;
  out.improvement_counter = 0;
  out.p = in.p;
  slr::write_initial_elements_file(out);
  ASSERT_EQ(example.zeklqaw_apart("refused.out", "refused.err"), 2) << read_text("refused.out");
  const std::string err = read_text("refused.err");
  EXPECT_EQ(slr::testing::lines_of_text(err).size(), 1u) << err;
  EXPECT_EQ(err.find("nan"), std::string::npos) << err;
  EXPECT_NE(err.find("give no intermediate orbit"), std::string::npos) << err;
  EXPECT_NE(err.find("H = 0 is a polar orbit"), std::string::npos) << err;
  ASSERT_EQ(example.predict_again(), 2) << read_text("zekl.out");
  EXPECT_EQ(read_text("zekl.out").find("nan"), std::string::npos) << read_text("zekl.out");
}

// Started with the mean anomaly 90 deg off, the first pass has residuals of
// thousands of km: the extremes printed are those of the residuals seen
// (it printed "delta(Ro) -4937837.537 : -1000000.000", the start value of
// the maximum, above every residual), whatever the run then does.
TEST(ZeklqawExample, ResidualExtremesAreThoseOfTheResidualsSeen) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  ASSERT_EQ(example.command(rough_start_command(12270.0, 147.29577951308232), "make.out"), 0)
      << read_text("make.out");
  ASSERT_EQ(example.predict_again(), 0) << read_text("zekl.out");
  example.zeklqaw("far.out");
  int lines = 0;
  for (const std::string& line : slr::testing::lines_of_text(read_text("far.out"))) {
    const auto at = line.find("Residuals in Metr :   delta(Ro) ");
    if (at == std::string::npos) continue;
    ++lines;
    const std::string fields = line.substr(at + 32);
    ASSERT_EQ(fields.size(), 27u) << line;  // F12.3,' : ',F12.3
    const double minimum = std::atof(fields.substr(0, 12).c_str());
    const double maximum = std::atof(fields.substr(15, 12).c_str());
    EXPECT_LE(minimum, maximum) << line;
    EXPECT_NE(std::fabs(minimum), 1.0e6) << line;
    EXPECT_NE(std::fabs(maximum), 1.0e6) << line;
  }
  EXPECT_GE(lines, 1);
}

// A first-run file that make_elements accepts (0.0001 <= e) on an orbit the
// example's term files were not made for (a = 7820 km, i = 69.5 deg): with
// e = 0.0007 the terms take the eccentricity through 0, and ZEKL says so in
// one line (it stopped with "NaN is not a finite number" in ZEKL.DAT);
// with e = 0.001 the prediction runs.
TEST(ZeklqawExample, EccentricitySmallerThanTheTermFilesChangeItIsNamed) {
  TempDirectory dir;
  ExampleDirectory example;
  REQUIRE_EXAMPLE(example);
  const auto zekl = read_bytes("ZEKL.DAT");
  const std::string make =
      "make_elements --epoch 1995-03-01T00:00:00 --kepler 7820 %s 69.5 20 250 57.29577951308232 --mass 406.965"
      " --area 0.2827 --cr 1.13 --out . --force";
  char line[300];
  std::snprintf(line, sizeof line, make.c_str(), "0.0007");
  ASSERT_EQ(example.command(line, "make.out"), 0) << read_text("make.out");
  ASSERT_EQ(example.predict_again(), 2) << read_text("zekl.out");
  const std::string screen = read_text("zekl.out");
  EXPECT_EQ(screen.find("not a finite number"), std::string::npos) << screen;
  EXPECT_NE(screen.find("the eccentricity of the orbit falls through 0 at MJD "), std::string::npos) << screen;
  EXPECT_NE(screen.find(": the term files ZEKTH.SEQ and ZEKPR.SEQ change e by more than the orbit's own e"),
            std::string::npos)
      << screen;
  EXPECT_TRUE(read_bytes("ZEKL.DAT") == zekl);
  std::snprintf(line, sizeof line, make.c_str(), "0.001");
  ASSERT_EQ(example.command(line, "make.out"), 0) << read_text("make.out");
  EXPECT_EQ(example.predict_again(), 0) << read_text("zekl.out");
}

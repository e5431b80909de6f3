/*
 * Checks the station velocity code against precomputed reference values and through whole runs on
 * files. fit_station_positions is tried with two terms, with one term, with more rows than 139,
 * and with equal epochs. A station position record is written and read back. An ERS archive built
 * by velocity_set then goes through report_station_summary_global, which fills the summary table
 * and the scratch file ZEKLDOUS.TMP. The scratch file is closed and reopened before
 * solve_station_velocities reads it, fills the solution table and writes the report sections. A
 * last test runs rebuild_technical_report on a station that has only two runs.
 */
#include "global_solution/station_velocities.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "global_solution/technical_report.hpp"
#include "global_solution/tests/globsol_test_files.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"

namespace slr {
namespace {

using testing::crlf_lines;
using testing::joined_crlf;
using testing::linear_series;
using testing::read_text;
using testing::TempDirectory;
using testing::write_erp_file;
using testing::write_text;

// Holds the two Matrix139 work buffers that each fit, solve and rebuild call takes as its design
// and inverse arguments; they live on the heap and one pair is reused across calls within a test.
struct FitStorage {
  std::unique_ptr<Matrix139> design = std::make_unique<Matrix139>();
  std::unique_ptr<Matrix139> inverse = std::make_unique<Matrix139>();
};

// Positions of station 7840 in five runs (mean epochs below), reference
// epoch 50165 (the middle of 49785 .. 50545).
const std::int32_t kEpochs[5] = {49800, 49830, 49860, 50300, 50530};
// Indexed [component][run]: rows are X, Y and Z, and column i belongs to kEpochs[i].
const double k7840[3][5] = {{4033463.700, 4033463.712, 4033463.709, 4033463.690, 4033463.676},
                            {23662.440, 23662.455, 23662.449, 23662.462, 23662.471},
                            {4924305.150, 4924305.148, 4924305.160, 4924305.165, 4924305.180}};
// Station 7810 in the first three runs (reference epoch 49830).
const double k7810[3][3] = {{4331283.520, 4331283.531, 4331283.515},
                            {567549.685, 567549.690, 567549.672},
                            {4633140.057, 4633140.049, 4633140.066}};

// Reference values from numpy 1.24 (Debian /usr/bin/python3;
// tools/reference_values/station_velocities.py):
// np.linalg.lstsq on the design matrix (1, dt) with the means taken off the
// positions, s = sqrt(sum r^2 / (n - 2)), sigma of the position
// s sqrt(S3/det) and of the velocity s sqrt(S1/det) (the covariance
// s^2 (A^T A)^-1); one term: the mean and std(ddof=1) / (n - 1).
struct Reference {
  double fitted, velocity, sigma_fitted, sigma_velocity;
};
// One entry per component, X, Y and Z in that order, checked against the five runs of k7840.
const Reference k7840Reference[3] = {
    {4033463.693214755, -0.015135256987, 0.002906503619, 0.003391417792},
    {23662.458688736, 0.011893176433, 0.002725534920, 0.003180256703},
    {4924305.164269798, 0.013271226879, 0.002555132095, 0.002981424276},
};
// Plain means over the three runs; for X, (.520 + .531 + .515) / 3 gives .522.
const double k7810Mean[3] = {4331283.522000000, 567549.682333333, 4633140.057333332};
const double k7810Sigma[3] = {0.004092677, 0.004645787, 0.004252450};

// 150 positions, dt = (j - 75) / 50 years, j = 1 .. 150:
// X = 1000 + 0.013 dt + 0.002 sin j, Y = -2000 - 0.021 dt + 0.003 cos j,
// Z = 3000 + 0.001 sin 2j; and the first 139 of X. numpy lstsq as above.
const Reference kBigReference[3] = {
    {999.999999416962, 0.012948731413, 0.000116520181, 0.000134539936},
    {-2000.000016171758, -0.020992145971, 0.000173892847, 0.000200785241},
    {2999.999998964076, -0.000010899041, 0.000058317752, 0.000067336547},
};
const Reference k139Reference = {1000.000004939960, 0.012962180641, 0.000121800191, 0.000150611833};

// Clears dt and the three coordinate vectors and refills them with n samples, so one set of
// vectors serves several calls. For j = 1 the offset is -74 / 50 = -1.48 years, for j = 75 it is 0
// and for j = 150 it is 1.5. Z has a zero slope, so its fitted velocity only comes out near zero.
void big_positions(int n, std::vector<double>& dt, std::vector<double> (&xyz)[3]) {
  dt.clear();
  for (std::vector<double>& c : xyz) c.clear();
  for (int j = 1; j <= n; ++j) {
    const double t = (j - 75) / 50.0;
    dt.push_back(t);
    xyz[0].push_back(1000.0 + 0.013 * t + 0.002 * std::sin(j));
    xyz[1].push_back(-2000.0 - 0.021 * t + 0.003 * std::cos(j));
    xyz[2].push_back(3000.0 + 0.0 * t + 0.001 * std::sin(2 * j));
  }
}

// Epochs become years from 50165 by dividing by 365.25; for example, 49800 gives -365 / 365.25,
// about -0.9993.
TEST(StationFit, PositionAndVelocityAgreeWithNumpy) {
  FitStorage storage;
  std::vector<double> dt;
  std::vector<double> xyz[3];
  for (std::int32_t e : kEpochs) dt.push_back((e - 50165) / 365.25);
  for (int c = 0; c < 3; ++c) xyz[c].assign(k7840[c], k7840[c] + 5);
  // Asks for two terms, the position at dt = 0 and the velocity; rank 2 shows both columns were
  // solved.
  const StationFit fit = fit_station_positions(dt, xyz, 2, *storage.design, *storage.inverse);
  EXPECT_EQ(fit.rank, 2);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    double mean = 0;
    for (double v : xyz[c]) mean += v / 5;
    EXPECT_NEAR(fit.mean_m[c], mean, 1e-8);
    EXPECT_NEAR(fit.fitted_m[c], k7840Reference[c].fitted, 1e-7);
    EXPECT_NEAR(fit.velocity_m_per_year[c], k7840Reference[c].velocity, 1e-9);
    EXPECT_NEAR(fit.sigma_fitted_m[c], k7840Reference[c].sigma_fitted, 1e-9);
    EXPECT_NEAR(fit.sigma_velocity_m_per_year[c], k7840Reference[c].sigma_velocity, 1e-9);
  }

  // One term: the mean, with sigma s / (n - 1).
  dt = {-1.0 / 365.25 * 30, 0.0, 30 / 365.25};
  for (int c = 0; c < 3; ++c) xyz[c].assign(k7810[c], k7810[c] + 3);
  // With one term the fit returns the mean, and the velocity and its sigma must come back as
  // exactly zero rather than merely near it.
  const StationFit mean_fit = fit_station_positions(dt, xyz, 1, *storage.design, *storage.inverse);
  EXPECT_EQ(mean_fit.rank, 1);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(mean_fit.fitted_m[c], k7810Mean[c], 1e-8);
    EXPECT_NEAR(mean_fit.sigma_fitted_m[c], k7810Sigma[c], 1e-9);
    EXPECT_EQ(mean_fit.velocity_m_per_year[c], 0.0);
    EXPECT_EQ(mean_fit.sigma_velocity_m_per_year[c], 0.0);
  }
}

// Both sizes reuse one FitStorage, so results from the 150-row call must not leak into the 139-row
// call.
TEST(StationFit, MorePositionsThanThePseudoInverseHoldsAreStillFitted) {
  // 139 rows go through the pseudo-inverse, 150 through the normal
  // equations of the two terms; both agree with numpy.
  FitStorage storage;
  std::vector<double> dt;
  std::vector<double> xyz[3];
  big_positions(150, dt, xyz);
  const StationFit big = fit_station_positions(dt, xyz, 2, *storage.design, *storage.inverse);
  ASSERT_EQ(big.rank, 2);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_NEAR(big.fitted_m[c], kBigReference[c].fitted, 1e-10);
    EXPECT_NEAR(big.velocity_m_per_year[c], kBigReference[c].velocity, 1e-11);
    EXPECT_NEAR(big.sigma_fitted_m[c], kBigReference[c].sigma_fitted, 1e-11);
    EXPECT_NEAR(big.sigma_velocity_m_per_year[c], kBigReference[c].sigma_velocity, 1e-11);
  }
  // 139 rows is the largest count the pseudo-inverse path takes; only X is compared here.
  big_positions(139, dt, xyz);
  const StationFit full = fit_station_positions(dt, xyz, 2, *storage.design, *storage.inverse);
  ASSERT_EQ(full.rank, 2);
  EXPECT_NEAR(full.fitted_m[0], k139Reference.fitted, 1e-10);
  EXPECT_NEAR(full.velocity_m_per_year[0], k139Reference.velocity, 1e-11);
  EXPECT_NEAR(full.sigma_fitted_m[0], k139Reference.sigma_fitted, 1e-11);
  EXPECT_NEAR(full.sigma_velocity_m_per_year[0], k139Reference.sigma_velocity, 1e-11);
}

// All offsets equal 0.7, so the velocity column is a multiple of the constant column and only one
// term can be solved. n = 4 and n = 150 send this case down both solving paths.
TEST(StationFit, EqualEpochsGiveRankOne) {
  FitStorage storage;
  for (int n : {4, 150}) {
    SCOPED_TRACE(n);
    std::vector<double> dt(static_cast<std::size_t>(n), 0.7);
    std::vector<double> xyz[3];
    for (int c = 0; c < 3; ++c) {
      for (int j = 0; j < n; ++j) xyz[c].push_back(100.0 * c + 0.001 * j);
    }
    const StationFit fit = fit_station_positions(dt, xyz, 2, *storage.design, *storage.inverse);
    EXPECT_EQ(fit.rank, 1);
    EXPECT_EQ(fit.velocity_m_per_year[0], 0.0);
    // Y values are 100 + 0.001 j for j = 0 .. n - 1, so the mean is 100 + 0.001 (n - 1) / 2; for n
    // = 4 that is 100.0015.
    EXPECT_NEAR(fit.mean_m[1], 100.0 + 0.001 * (n - 1) / 2.0, 1e-9);
  }
}

// A full record must take 30 bytes. The second record holds only an i32 and an i16, and reading it
// must throw FileError rather than return false. 1.5, -2.25 and 3.125 are exact in binary, so the
// coordinates can be compared exactly.
TEST(StationPositionFile, RecordsAreThirtyBytes) {
  TempDirectory dir;
  SequentialRecordFile file;
  file.create("ZEKLDOUS.TMP");
  RecordBuilder b;
  encode_station_position(StationPositionRecord{49800, 7840, 1.5, -2.25, 3.125}, b);
  EXPECT_EQ(b.size(), 30u);
  file.write(b);
  b.clear();
  b.i32(1).i16(2);  // a short record
  file.write(b);
  file.close();
  ASSERT_TRUE(file.open_existing("ZEKLDOUS.TMP"));
  StationPositionRecord r;
  ASSERT_TRUE(read_station_position(file, r));
  EXPECT_EQ(r.epoch, 49800);
  EXPECT_EQ(r.station, 7840);
  EXPECT_EQ(r.x_m, 1.5);
  EXPECT_EQ(r.y_m, -2.25);
  EXPECT_EQ(r.z_m, 3.125);
  EXPECT_THROW(read_station_position(file, r), FileError);
}

// ITRF93RV.KTB: three lines per station (the reader is tested in
// earth_models/tests/station_velocity_file_test.cpp).
std::string itrf_station(int number, const double (&v)[3], const double (&s)[3], const char* name) {
  // Each station takes three CRLF lines: free text, then velocities, then sigmas with the name.
  // Both number lines use %5d and a 39-column left-aligned label ahead of three %8.4f fields.
  char buf[300];
  std::snprintf(buf, sizeof buf,
                "%d free text of the first line\r\n%5d%-39s%8.4f%8.4f%8.4f\r\n%5d%-39s%8.4f%8.4f%8.4f%s\r\n", number,
                number, " velocity (m/yr)", v[0], v[1], v[2], number, " standard deviation", s[0], s[1], s[2], name);
  return buf;
}

// A result set of the velocity archive: two intervals whose pole equals
// the linear series (no turning of the positions), the given stations.
ErsRecordSet velocity_set(std::int32_t epoch, const std::vector<ErsStationCoordinatesLine>& stations) {
  // Makes one result set centred on epoch. Its arc runs from epoch - 15 to epoch + 15 days, with
  // two intervals at epoch - 5 and epoch + 5. Each station gets statistics of 10 and 100, which
  // the summary adds up per set.
  ErsRecordSet s;
  s.mean_epoch = epoch;
  date_digits_of_mjd(epoch, s.date_digits);
  s.first_start = epoch - 15.0;
  s.last_end = epoch + 15.0;
  for (int k = 0; k < 2; ++k) {
    const double t = epoch - 5.0 + 10.0 * k;
    // Each interval spans t - 2.5 .. t + 2.49.
    s.intervals.push_back({t - 2.5, t + 2.49, 4, 300, 290, -0.1, 0.1, 0.03});
    // Pole values are linear in t - 49770.
    s.earth_rotation.push_back({t, 0.1 + 0.001 * (t - 49770), 0.3 - 0.002 * (t - 49770), 0.002, 0.0003, 0.0003,
                                0.00001});
  }
  s.coefficients = {1.0, 1.1, 580, 3, -0.1, 0.1, 0.03};
  for (const ErsStationCoordinatesLine& c : stations) {
    s.station_statistics.push_back({c.station, 10, 100, -0.1, 0.1, 0.03});
    s.station_coordinates.push_back(c);
  }
  return s;
}

// Station 7840 appears in all five runs, 7810 in the first three, 8834 in runs 0 and 3, and 7237
// only in run 1.
TEST(StationVelocities, ArchiveGivesBothVariantsAndTheVelocityField) {
  TempDirectory dir;
  std::string archive;
  for (int i = 0; i < 5; ++i) {
    std::vector<ErsStationCoordinatesLine> st;
    st.push_back({7840, k7840[0][i], k7840[1][i], k7840[2][i], 0.004, 0.005, 0.006});
    if (i < 3) st.push_back({7810, k7810[0][i], k7810[1][i], k7810[2][i], 0.003, 0.003, 0.003});
    // The integer division i / 3 is 1 only for i = 3, so 8834's X falls by 0.014 in its second
    // run, from .885 to .871.
    if (i == 0 || i == 3) st.push_back({8834, 4075576.885 - 0.014 * (i / 3), 931785.424, 4801583.541, 0.002, 0.002, 0.002});
    if (i == 1) st.push_back({7237, -2674386.688, 3757189.337, 4391508.435, 0.009, 0.009, 0.009});
    // Each set is written as its lines joined with CRLF and then appended to one archive text.
    archive += joined_crlf(ers_record_set_lines(velocity_set(kEpochs[i], st)));
  }
  write_text("ZEKLQAW.ERS", archive);
  write_erp_file("ERP.KTB", linear_series(49770, 50560));
  write_text("ITRF93RV.KTB",
             itrf_station(7840, {-0.0117, 0.0162, 0.0090}, {0.0008, 0.0009, 0.0010}, "HERSTMONC"));
  // 7840 twice (both records collect the same sums), 7810, 8834; 7237 is
  // archived but not in the station file.
  GlobalStationTable stations;
  // Table entries are indexed from 1; entries 1 and 4 share station 7840.
  stations.count = 4;
  const std::int16_t numbers[4] = {7840, 7810, 8834, 7840};
  for (int i = 1; i <= 4; ++i) stations.station(i).number = numbers[i - 1];

  ErsArchiveReader file;
  ASSERT_TRUE(file.open("ZEKLQAW.ERS"));
  TextWriter report;
  report.open("report.txt");
  SequentialRecordFile positions;
  positions.create("ZEKLDOUS.TMP");
  StationSummaryTable summary;
  std::int16_t flag = 0;
  // The scratch file must still be open here for writing; it is closed and reopened for reading
  // before any check.
  report_station_summary_global(file, positions, stations, summary, report, flag);
  ASSERT_EQ(flag, 1);
  positions.close();
  // Every kind-9 line went to the scratch file, 7237 included.
  ASSERT_TRUE(positions.open_existing("ZEKLDOUS.TMP"));
  // The pole of every run equals the series: the positions are not turned.
  int records = 0, of_7237 = 0, of_7840 = 0;
  StationPositionRecord p;
  // read_station_position returns false at the end of the file, which ends the loop.
  while (read_station_position(positions, p)) {
    ++records;
    if (p.station == 7237) ++of_7237;
    if (p.station != 7840) continue;
    EXPECT_EQ(p.epoch, kEpochs[of_7840]);
    const double got[3] = {p.x_m, p.y_m, p.z_m};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], k7840[c][of_7840], 1e-6);
    ++of_7840;
  }
  EXPECT_EQ(of_7840, 5);
  // 7840 gives 5 records, 7810 gives 3, 8834 gives 2 and 7237 gives 1, for 11 in all.
  EXPECT_EQ(records, 5 + 3 + 2 + 1);
  EXPECT_EQ(of_7237, 1);
  EXPECT_EQ(summary.entry(1).sets, 5);
  EXPECT_EQ(summary.entry(4).sets, 5);
  // 5 sets at 10 each give 50.
  EXPECT_EQ(summary.entry(1).passes, 50);
  EXPECT_EQ(summary.entry(2).sets, 3);
  EXPECT_EQ(summary.entry(3).sets, 2);

  FitStorage storage;
  StationSolutionTable solutions;
  // Reads the reopened scratch file, so it depends on the summary pass having written it.
  solve_station_velocities(positions, stations, summary, solutions, *storage.design, *storage.inverse, report);
  positions.close(false);
  // With this data, five runs give a fitted velocity, three runs a fitted position (the one-term
  // mean) and two runs the mean position only.
  EXPECT_EQ(solutions.entry(1).variant, kFittedVelocity);
  EXPECT_EQ(solutions.entry(2).variant, kFittedPosition);
  EXPECT_EQ(solutions.entry(3).variant, kMeanPositionOnly);
  EXPECT_EQ(solutions.entry(4).variant, kFittedVelocity);
  EXPECT_EQ(solutions.entry(1).t_ref, 50165);
  // 49830 is the middle of 7810's runs, 49800 .. 49860.
  EXPECT_EQ(solutions.entry(2).t_ref, 49830);
  for (int c = 0; c < 3; ++c) {
    for (int i : {1, 4}) {
      EXPECT_NEAR(solutions.entry(i).fitted_m[c], k7840Reference[c].fitted, 1e-7);
      EXPECT_NEAR(solutions.entry(i).velocity_m_per_year[c], k7840Reference[c].velocity, 1e-9);
      EXPECT_NEAR(solutions.entry(i).sigma_velocity_m_per_year[c], k7840Reference[c].sigma_velocity, 1e-9);
    }
    EXPECT_NEAR(solutions.entry(2).fitted_m[c], k7810Mean[c], 1e-8);
    EXPECT_NEAR(solutions.entry(2).sigma_fitted_m[c], k7810Sigma[c], 1e-9);
  }

  const std::vector<std::string> lines = crlf_lines(read_text("report.txt"));
  // Returns the index of the first line that starts with head, or -1; ASSERT_GT against 0
  // therefore also fails when a heading is missing.
  const auto line_of = [&](const std::string& head) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].compare(0, head.size(), head) == 0) return static_cast<int>(i);
    }
    return -1;
  };
  const int first = line_of("        Co-ordinates of the set of stations  -  first  variant");
  const int second = line_of("        Co-ordinates of the set of stations  -  second variant");
  const int field = line_of("        Velosity Field  from our  Global Solution");
  ASSERT_GT(first, 0);
  ASSERT_GT(second, first);
  ASSERT_GT(field, second);
  // Summary: 7840 twice, 7810, 8834; arcs 2.08, 0.25 and 1.45 years.
  EXPECT_EQ(lines[static_cast<std::size_t>(first) - 6],
            "    7840    2.08   5     50    500 0.004 0.005 0.006   -0.100 0.100   0.030");
  // Each arc runs from the first set's start to the last set's end, in years. For 7840 that is
  // 49785 .. 50545, 760 / 365.25 = 2.08; for 7810, 49785 .. 49875 gives 0.25; for 8834, 49785 ..
  // 50315 gives 1.45.
  EXPECT_EQ(lines[static_cast<std::size_t>(first) - 5],
            "    7810    0.25   3     30    300 0.003 0.003 0.003   -0.100 0.100   0.030");
  EXPECT_EQ(lines[static_cast<std::size_t>(first) - 4],
            "    8834    1.45   2     20    200 0.002 0.002 0.002   -0.100 0.100   0.030");
  // The fourth summary row repeats the first because table entry 4 is 7840 again.
  EXPECT_EQ(lines[static_cast<std::size_t>(first) - 3], lines[static_cast<std::size_t>(first) - 6]);
  // First variant: means with the summary's sigma.
  EXPECT_EQ(lines[static_cast<std::size_t>(first) + 4],
            " 50165   7840   4033463.697     23662.455   4924305.161   0.004 0.005 0.006");
  // 50050 is the middle of 8834's arc 49785 .. 50315. Its X is the mean of .885 and .871, which is
  // .878.
  EXPECT_EQ(lines[static_cast<std::size_t>(first) + 6],
            " 50050   8834   4075576.878    931785.424   4801583.541   0.002 0.002 0.002");
  // Second variant: the fitted positions and their sigma (numpy).
  char want[200];
  // Builds the expected row with the report's own field widths from the reference values, so
  // rounding to three decimals happens the same way on both sides.
  std::snprintf(want, sizeof want, " %5d%7d%14.3f%14.3f%14.3f  %6.3f%6.3f%6.3f", 50165, 7840, k7840Reference[0].fitted,
                k7840Reference[1].fitted, k7840Reference[2].fitted, k7840Reference[0].sigma_fitted,
                k7840Reference[1].sigma_fitted, k7840Reference[2].sigma_fitted);
  EXPECT_EQ(lines[static_cast<std::size_t>(second) + 4], want);
  std::snprintf(want, sizeof want, " %5d%7d%14.3f%14.3f%14.3f  %6.3f%6.3f%6.3f", 49830, 7810, k7810Mean[0],
                k7810Mean[1], k7810Mean[2], k7810Sigma[0], k7810Sigma[1], k7810Sigma[2]);
  EXPECT_EQ(lines[static_cast<std::size_t>(second) + 5], want);
  // Velocity field: 7840 with its date and the ITRF93 line, twice.
  std::snprintf(want, sizeof want, " %5d%7d%9.4f%9.4f%9.4f  %7.4f%7.4f%7.4f  23.03.1996", 50165, 7840,
                k7840Reference[0].velocity, k7840Reference[1].velocity, k7840Reference[2].velocity,
                k7840Reference[0].sigma_velocity, k7840Reference[1].sigma_velocity, k7840Reference[2].sigma_velocity);
  // Takes everything from the velocity field heading to the end, so any extra trailing line fails
  // the comparison.
  const std::vector<std::string> tail(lines.begin() + field, lines.end());
  // Both 7840 table entries print a velocity row, and each row is followed by the ITRF line read
  // from ITRF93RV.KTB.
  const std::vector<std::string> expected_tail = {
      "        Velosity Field  from our  Global Solution",
      "",
      " Epoch   Site     VX       VY       VZ      s.VX   s.VY   s.VZ    Epoch as",
      "   MJD  Number        in metr/year             in metr/year         Date",
      "",
      want,
      "  Itrf   7840  -0.0117   0.0162   0.0090   0.0008 0.0009 0.0010  HERSTMONC",
      "",
      want,
      "  Itrf   7840  -0.0117   0.0162   0.0090   0.0008 0.0009 0.0010  HERSTMONC",
  };
  EXPECT_EQ(tail, expected_tail);
}

TEST(StationVelocities, FewRunsGiveTheFirstVariantOnly) {
  // Two runs of one station: the mean of the two positions, sigma from the
  // summary, no second variant and no velocities.
  TempDirectory dir;
  std::string archive;
  // Uses runs 1 and 4, at epochs 49830 and 50530.
  for (int i : {1, 4}) {
    archive += joined_crlf(ers_record_set_lines(
        velocity_set(kEpochs[i], {{7840, k7840[0][i], k7840[1][i], k7840[2][i], 0.004, 0.005, 0.006}})));
  }
  write_text("ZEKLQAW.ERS", archive);
  write_erp_file("ERP.KTB", linear_series(49770, 50560));
  GlobalStationTable stations;
  stations.count = 1;
  stations.station(1).number = 7840;
  FitStorage storage;
  // Runs the whole chain itself and writes KORVANT.TXT.
  ASSERT_TRUE(rebuild_technical_report(stations, *storage.design, *storage.inverse));
  const std::vector<std::string> lines = crlf_lines(read_text("KORVANT.TXT"));
  ASSERT_GE(lines.size(), 2u);
  // The epoch 50180 is the middle of the arc 49815 .. 50545. X is the mean of .712 and .676, which
  // is .694, and Z the mean of .148 and .180, which is .164.
  EXPECT_EQ(lines.back(), " 50180   7840   4033463.694     23662.463   4924305.164   0.004 0.005 0.006");
  // The first variant heading sits four lines above the station's row, and no later section
  // follows it.
  EXPECT_EQ(lines[lines.size() - 5], "        Co-ordinates of the set of stations  -  first  variant");
  // The scratch file must be gone once the rebuild finishes.
  EXPECT_FALSE(file_exists_nocase("ZEKLDOUS.TMP"));
}

}  // namespace
}  // namespace slr

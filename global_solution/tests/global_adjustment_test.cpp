// The global adjustment: design rows, normal equations against numpy, the
// joint solution recovered from a synthetic ZEKLQAW.DAT, the rank test and
// the result tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "global_solution/global_adjustment.hpp"
#include "global_solution/global_solution_run.hpp"
#include "record_files/fortran_format.hpp"
#include "synthetic_global_inputs.hpp"
#include "testing/captured_console.hpp"
#include "testing/temp_directory.hpp"

namespace {

using slr::testing::SyntheticInterval;
using slr::testing::SyntheticPoint;
using slr::testing::SyntheticStation;
using slr::testing::TempDirectory;
using slr::testing::Generator;
using slr::testing::NetworkStation;

constexpr double kPi = 3.141592653589793;

using slr::testing::CapturedConsole;

struct AdjustmentRun {
  std::unique_ptr<slr::GlobalSolutionTables> tables = std::make_unique<slr::GlobalSolutionTables>();
  std::unique_ptr<slr::NormalEquations> eq = std::make_unique<slr::NormalEquations>();
  bool accepted = false;
  std::string screen, prs;
};

// Writes STNQAW.KTB and ZEKLQAW.DAT in the current directory and runs
// steps 2, 4, 7 and 9 of the run on them.
AdjustmentRun adjust(const std::vector<NetworkStation>& network, const std::vector<SyntheticInterval>& intervals) {
  std::vector<SyntheticStation> file;
  for (const NetworkStation& s : network)
    if (s.status >= 0) file.push_back({s.number, s.x, s.y, s.z, static_cast<std::int16_t>(s.status)});
  slr::testing::write_station_file_of(file);
  slr::testing::write_residual_file(intervals);

  AdjustmentRun run;
  run.tables->satellite = {6.885e12, 1.3, 407.0 * 0.001 / 0.2827};
  slr::read_global_station_file(run.tables->station_file);
  slr::SequentialRecordFile residuals;
  EXPECT_TRUE(residuals.open_existing("ZEKLQAW.DAT"));
  CapturedConsole console;
  slr::first_pass_over_residuals(residuals, *run.tables, console.console());
  slr::select_stations_and_parameters(*run.tables);
  {
    slr::ListingFile prs;
    prs.open("run.prs");
    run.accepted = slr::global_adjustment(residuals, *run.tables, *run.eq, console.console(), prs);
    prs.close();
  }
  // The file is left rewound: a further pass reads it from the start.
  slr::ResidualIntervalBlock block;
  EXPECT_TRUE(slr::read_residual_interval_block(residuals, block, 1));
  EXPECT_DOUBLE_EQ(block.header.first_epoch, intervals.front().start);
  run.screen = console.text();
  run.prs = slr::testing::read_text("run.prs");
  return run;
}

SyntheticInterval interval_at(int j, double window = 10.0) {
  SyntheticInterval in;
  in.start = 49800.0 + 5.0 * (j - 1);
  in.end = in.start + 5.0;
  in.t0 = in.start + 0.5;
  in.min_oc = -window;
  in.max_oc = window;
  in.stations = 4;
  in.results.centre = in.start + 2.5;
  return in;
}

// A point far outside the window of its interval: it must take no part.
void add_outlier(SyntheticInterval& in, std::int16_t station, double oc) {
  SyntheticPoint p = in.points.front();
  p.station = station;
  p.oc = oc;
  p.epoch += 0.01;
  in.points.push_back(p);
}

TEST(DesignRow, EntriesInIndexOrderAndTheWindowAndStatusRules) {
  slr::GlobalRunSummary run;
  run.ct_index = 24;
  run.cr_index = 25;
  slr::ConsideredStation adjusted;
  adjusted.working_status = 1;
  adjusted.index_base = 18;
  slr::ConsideredStation fixed = adjusted;
  fixed.working_status = 2;
  slr::ConsideredStation out = adjusted;
  out.working_status = 0;
  slr::IntervalHeaderRecord h;
  h.element_epoch = 49800.5;
  h.min_residual_m = -0.4;
  h.max_residual_m = 0.4;
  slr::NormalPointRecord p;
  p.station = 7090;
  p.epoch = 49802.5;
  p.residual_m = 0.4;  // on the window's end: takes part
  for (int i = 1; i <= 10; ++i) p.P(i) = 0.1 * i;
  p.station_partials = {0.6, -0.8, 0.0};

  slr::DesignRow g;
  ASSERT_TRUE(slr::design_row_of_point(p, h, 3, &adjusted, run, g));
  ASSERT_EQ(g.count, 11);
  const int index[11] = {13, 14, 15, 16, 17, 18, 19, 20, 21, 24, 25};
  const double value[11] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.6, -0.8, 0.0, 0.4 * 2 * kPi * 1e-3 * 4.0, 1.0};
  for (int a = 0; a < 11; ++a) {
    EXPECT_EQ(g.index[a], index[a]) << a;
    EXPECT_NEAR(g.value[a], value[a], 1e-15) << a;
  }
  ASSERT_TRUE(slr::design_row_of_point(p, h, 3, &fixed, run, g));
  EXPECT_EQ(g.count, 8) << "a fixed station has no coordinate entries";
  EXPECT_EQ(g.index[6], 24);

  p.epoch = h.element_epoch;  // at t0 the Ct column gets nothing
  ASSERT_TRUE(slr::design_row_of_point(p, h, 3, &adjusted, run, g));
  EXPECT_EQ(g.value[9], 0.0);

  EXPECT_FALSE(slr::design_row_of_point(p, h, 3, &out, run, g)) << "station not in adjust";
  EXPECT_FALSE(slr::design_row_of_point(p, h, 3, nullptr, run, g)) << "station not in consideration";
  p.residual_m = 0.4000001;
  EXPECT_FALSE(slr::design_row_of_point(p, h, 3, &adjusted, run, g)) << "outside the window";
  p.residual_m = -0.4;
  EXPECT_TRUE(slr::design_row_of_point(p, h, 3, &adjusted, run, g));
  p.station = 9999;
  EXPECT_FALSE(slr::design_row_of_point(p, h, 3, &adjusted, run, g)) << "the point terminator";
}

// Two intervals; 7090 and 7105 adjusted, 7839 held fixed by its file
// status, 8834 with status 0; 3 passes of 12 points per station and
// interval, O-C = g . y_true + 3 mm * sin(1.7 q + 0.3), and one outlier per
// interval. Reference values: the same points built with /usr/bin/python3
// and numpy, y = numpy.linalg.lstsq(G, r) (minimum norm: 0 in the fixed
// station's columns), sigma0 = RMS of r - G y about its mean, and
// sqrt(diag(numpy.linalg.pinv(G^T G))); numpy.linalg.matrix_rank(G^T G) = 20
// (tools/reference_values/global_adjustment.py).
TEST(GlobalAdjustment, NormalEquationsSolutionAgreesWithNumpy) {
  TempDirectory dir;
  Generator gen;
  gen.y_true.assign(23, 0.0);
  for (int k = 1; k <= 12; ++k) gen.y_true[k - 1] = 0.05 * std::sin(k);
  const double offsets[6] = {0.031, -0.022, 0.017, -0.012, 0.026, -0.035};
  for (int k = 0; k < 6; ++k) gen.y_true[12 + k] = offsets[k];
  gen.y_true[21] = 0.5;
  gen.y_true[22] = 0.2;
  gen.noise = 0.003;
  const std::vector<NetworkStation> network = {{7090, 1, -2389008.0, 5043332.0, -3078526.0},
                                               {7105, 1, 1130719.0, -4830825.0, 3994704.0},
                                               {7839, 2, 4194426.0, 1162694.0, 4647246.0},
                                               {8834, 0, 4075577.0, 931781.0, 4801570.0}};
  std::vector<SyntheticInterval> intervals;
  for (int j = 1; j <= 2; ++j) {
    SyntheticInterval in = interval_at(j);
    gen.add(in, j, 0, 7090, 3, 12, 22, 23);
    gen.add(in, j, 1, 7105, 3, 15, 22, 23);
    gen.add(in, j, 2, 7839, 3, 0, 22, 23);
    gen.add(in, j, 3, 8834, 3, 0, 22, 23);
    add_outlier(in, 7090, 25.0);
    intervals.push_back(in);
  }
  const AdjustmentRun run = adjust(network, intervals);
  ASSERT_TRUE(run.accepted) << run.screen;
  EXPECT_EQ(run.tables->run.parameter_count, 23);
  EXPECT_EQ(run.tables->adjustment.rank, 20);
  EXPECT_EQ(run.tables->adjustment.expected_rank, 20);

  const double numpy_y[23] = {
      4.214209500330729e-02,  4.546441036955641e-02,  7.033297031667370e-03,  -3.788010267205214e-02,
      -4.799964552943899e-02, -1.403221009662528e-02, 3.275958724237039e-02,  4.947265552505972e-02,
      2.063097740052348e-02,  -2.716328242420758e-02, -4.995129441562060e-02, -2.677035386576660e-02,
      3.096445933509841e-02,  -2.201737179458745e-02, 1.733296499025638e-02,  -1.154124685274192e-02,
      2.594407664871247e-02,  -3.457606349269328e-02, 0.0,                    0.0,
      0.0,                    4.999974727182391e-01,  2.005018284675671e-01};
  const double numpy_sqrt_diag[23] = {
      1.683933032703429e-01, 1.399203030053079e-01, 1.400061770086824e-01, 1.701243365297456e-01,
      1.394813328203154e-01, 1.364395321015328e-01, 1.910134302246957e-01, 1.370727073515075e-01,
      1.371162088226948e-01, 1.705713895703264e-01, 1.379216865718310e-01, 1.361062211845095e-01,
      4.073975051548410e-01, 5.345875294476274e-01, 1.312555054430250e+00, 4.217019889686338e-01,
      1.838147720094584e-01, 4.775426856583182e-01, 0.0,                   0.0,
      0.0,                   5.116125628443989e+00, 9.661442531304640e-02};
  const double numpy_N_diag[23] = {
      5.296385208121682e+01, 5.439084259129444e+01, 5.478897196903641e+01, 5.478591434240603e+01,
      5.451555332326613e+01, 5.412072978289056e+01, 5.673429862686324e+01, 5.515154265609328e+01,
      5.469617305211822e+01, 5.443431801699585e+01, 5.424210668100491e+01, 5.408707251336860e+01,
      2.295156015277630e+01, 4.066237300134547e+01, 8.386066845878227e+00, 2.323796836854138e+01,
      3.537877233487247e+01, 1.338325929658614e+01, 0.0,                   0.0,
      0.0,                   9.013794956120866e-02, 1.074578362172357e+02};
  const double numpy_b[23] = {
      2.094535056594149e+00,  2.451108496766302e+00,  5.248653199182218e-01,  -1.527526431467621e+00,
      -2.446267058262900e+00, -7.238879675245531e-01, 1.755614040650278e+00,  2.691000731379092e+00,
      1.192502623575423e+00,  -9.833627070399108e-01, -2.669007735951002e+00, -1.561583217188639e+00,
      8.626207547977857e-01,  -6.732271005086954e-01, -1.541757535478958e-01, 3.914454567863744e-01,
      7.514923651151337e-01,  -2.322435540258016e-01, 0.0,                    0.0,
      0.0,                    -3.259296394396712e-02, 2.171776707460888e+01};
  const double numpy_sigma0 = 2.078623360064744e-03;
  for (int k = 1; k <= 23; ++k) {
    EXPECT_NEAR(run.eq->N(k, k), numpy_N_diag[k - 1], 1e-11 * (1 + numpy_N_diag[k - 1])) << k;
    EXPECT_NEAR(run.eq->b[k - 1], numpy_b[k - 1], 1e-12 * (1 + std::fabs(numpy_b[k - 1]))) << k;
    EXPECT_NEAR(run.eq->Y(k), numpy_y[k - 1], 1e-9) << k;
    EXPECT_NEAR(std::sqrt(std::max(0.0, run.eq->N_plus(k, k))), numpy_sqrt_diag[k - 1],
                1e-8 * numpy_sqrt_diag[k - 1] + 1e-12)
        << k;
  }
  // N is symmetric.
  for (int i = 1; i <= 23; ++i)
    for (int k = 1; k < i; ++k) ASSERT_EQ(run.eq->N(i, k), run.eq->N(k, i));

  const slr::GlobalAdjustmentResults& out = run.tables->adjustment;
  EXPECT_EQ(out.residual_count, 216) << "outliers and the status-0 station take no part";
  EXPECT_NEAR(out.run_post.sigma_m, numpy_sigma0, 1e-12);
  EXPECT_NEAR(out.run_pre.mean_m, -1.047369096118372e-02, 1e-13);
  EXPECT_NEAR(out.run_pre.sigma_m, 1.549071575148157e-01, 1e-12);

  // Station 7090: corrections and their sigma = sqrt(N+(k,k)) sigma0.
  const slr::ConsideredStation& s7090 = run.tables->considered.considered(1);
  ASSERT_EQ(s7090.number, 7090);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(s7090.correction_m[i], numpy_y[12 + i], 1e-9);
    EXPECT_NEAR(s7090.sigma_m[i], numpy_sqrt_diag[12 + i] * numpy_sigma0, 1e-12);
  }
  // Coefficients: Ct = 1e-8 y(Ct), Ct' = -Ct Kt, Cr' = (p + 0.1 y(Cr)) Mf.
  const slr::SatelliteConstants& sat = run.tables->satellite;
  EXPECT_NEAR(out.ct_rev_per_day2, 1e-8 * numpy_y[21], 1e-16);
  EXPECT_NEAR(out.printed_ct, -1e-8 * numpy_y[21] * sat.Kt, 1e-9 * sat.Kt);
  EXPECT_LT(out.printed_ct, 0.0) << "a positive Ct prints a negative Ct'";
  EXPECT_NEAR(out.printed_cr, (sat.p + 0.1 * numpy_y[22]) * sat.Mf, 1e-9);
  EXPECT_NEAR(out.sigma_printed_ct, numpy_sqrt_diag[21] * 1e-8 * sat.Kt * numpy_sigma0, 1e-8 * out.sigma_printed_ct);
  EXPECT_NEAR(out.sigma_printed_cr, numpy_sqrt_diag[22] * 0.1 * sat.Mf * numpy_sigma0, 1e-14);
}

// A noise-free network over four intervals: the orbits, Ct, Cr and the
// offsets of the adjusted stations come back, the residuals after the
// adjustment vanish, and the station file table gets the adjusted
// coordinates and working status copies.
TEST(GlobalAdjustment, JointSolutionRecoversOrbitsCoefficientsAndStationOffsets) {
  TempDirectory dir;
  Generator gen;
  const int intervals_count = 4;
  // Layout the run will choose: 24 orbit parameters; adjusted 7090
  // (25-27), 7105 (28-30), 7210 (31-33); held fixed by their file status
  // 7839 (status 3, 34-36) and 8834 (status 2, 37-39); Ct 40, Cr 41.
  gen.y_true.assign(41, 0.0);
  for (int k = 1; k <= 24; ++k) gen.y_true[k - 1] = 0.04 * std::cos(1.3 * k);
  const double offsets[9] = {0.052, -0.031, 0.024, -0.018, 0.043, -0.027, 0.011, -0.007, 0.019};
  for (int k = 0; k < 9; ++k) gen.y_true[24 + k] = offsets[k];
  gen.y_true[39] = -0.35;  // Ct column
  gen.y_true[40] = 0.12;   // Cr column
  const std::vector<NetworkStation> network = {{7090, 1, -2389008.0, 5043332.0, -3078526.0},
                                               {7105, 1, 1130719.0, -4830825.0, 3994704.0},
                                               {7210, 1, -5466000.0, -2404000.0, 2242000.0},
                                               {7839, 3, 4194426.0, 1162694.0, 4647246.0},
                                               {8834, 2, 4075577.0, 931781.0, 4801570.0},
                                               {7237, 2, 1, 2, 3},    // in the file, no data
                                               {7080, 1, 4, 5, 6}};   // in the file, too few points
  std::vector<SyntheticInterval> intervals;
  for (int j = 1; j <= intervals_count; ++j) {
    SyntheticInterval in = interval_at(j, 5.0);
    gen.add(in, j, 0, 7090, 3, 24, 40, 41);
    gen.add(in, j, 1, 7105, 3, 27, 40, 41);
    gen.add(in, j, 2, 7210, 4, 30, 40, 41);
    gen.add(in, j, 3, 7839, 3, 0, 40, 41);
    gen.add(in, j, 4, 8834, 3, 0, 40, 41);
    gen.add(in, j, 5, 7941, 3, 0, 40, 41);  // not in the station file
    if (j == 1) {
      SyntheticInterval few = interval_at(1);
      gen.add(few, 1, 6, 7080, 1, 0, 40, 41);
      for (int k = 0; k < 5; ++k) in.points.push_back(few.points[static_cast<std::size_t>(k)]);
    }
    add_outlier(in, 7105, -7.0);
    intervals.push_back(in);
  }
  const AdjustmentRun run = adjust(network, intervals);
  ASSERT_TRUE(run.accepted) << run.screen;
  const slr::GlobalSolutionTables& t = *run.tables;
  EXPECT_EQ(t.run.parameter_count, 41);
  EXPECT_EQ(t.run.fixed_stations, 2);
  EXPECT_EQ(t.run.stations_in_adjust, 5);
  EXPECT_EQ(t.adjustment.expected_rank, 41 - 6) << "three less per fixed station";
  EXPECT_EQ(t.adjustment.rank, 35);
  for (int k = 1; k <= 41; ++k) EXPECT_NEAR(run.eq->Y(k), gen.at(k), 1e-9) << k;
  // The order list: the independent columns first, the fixed stations'
  // columns from the back, the first found last.
  const std::int16_t tail[6] = {39, 38, 37, 36, 35, 34};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(run.eq->order[35 + i], tail[i]) << i;

  EXPECT_NEAR(t.adjustment.run_post.sigma_m, 0.0, 1e-9);
  EXPECT_LT(std::fabs(t.adjustment.run_post.max_m), 1e-8);
  EXPECT_LT(std::fabs(t.adjustment.run_post.min_m), 1e-8);
  EXPECT_GT(t.adjustment.run_pre.sigma_m, 0.05);
  EXPECT_EQ(t.adjustment.residual_count, intervals_count * 12 * (3 + 3 + 4 + 3 + 3));
  EXPECT_NEAR(t.adjustment.ct_rev_per_day2, -0.35e-8, 1e-17);
  EXPECT_NEAR(t.adjustment.cr_correction, 0.012, 1e-11);

  // Station file table: the adjusted stations moved by their offsets and
  // stored as 2; the fixed ones keep their coordinates with the working
  // status of the run (3 and 2); the others are unchanged.
  const slr::GlobalStationTable& f = t.station_file;
  ASSERT_EQ(f.count, 7);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NEAR(f.station(i).adjusted_x_m - f.station(i).x_m, offsets[3 * (i - 1)], 1e-9) << i;
    EXPECT_NEAR(f.station(i).adjusted_y_m - f.station(i).y_m, offsets[3 * (i - 1) + 1], 1e-9) << i;
    EXPECT_NEAR(f.station(i).adjusted_z_m - f.station(i).z_m, offsets[3 * (i - 1) + 2], 1e-9) << i;
  }
  const std::int16_t status[7] = {2, 2, 2, 3, 2, 2, 1};
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(f.station(i).working_status, status[i - 1]) << i;
  for (int i = 4; i <= 7; ++i) {
    EXPECT_EQ(f.station(i).adjusted_x_m, f.station(i).x_m) << i;
    EXPECT_EQ(f.station(i).adjusted_y_m, f.station(i).y_m) << i;
    EXPECT_EQ(f.station(i).adjusted_z_m, f.station(i).z_m) << i;
  }
  // Per-station statistics before the adjustment: the mean over the
  // station's first-pass points, also for a fixed station.
  const slr::ConsideredStation& s7839 = t.considered.considered(4);
  ASSERT_EQ(s7839.number, 7839);
  EXPECT_EQ(s7839.working_status, 3);
  double sum = 0.0;
  int n = 0;
  for (const auto& in : intervals)
    for (const auto& p : in.points)
      if (p.station == 7839) {
        sum += p.oc;
        ++n;
      }
  EXPECT_EQ(s7839.normal_points, n);
  EXPECT_NEAR(s7839.pre.mean_m, sum / n, 1e-14);

  // Tables: the adjusted stations in the corrections table; the fixed ones
  // only in the pre/post table.
  const std::string& s = run.screen;
  const auto corrections = s.find("corrections to station coordinates");
  const auto pre_post = s.find("Pre - adjust");
  ASSERT_NE(corrections, std::string::npos);
  ASSERT_NE(pre_post, std::string::npos);
  const std::string first_table = s.substr(corrections, pre_post - corrections);
  for (int i = 0; i < 3; ++i) {
    const std::int16_t number = f.station(i + 1).number;
    EXPECT_NE(first_table.find(slr::format_line("(I7,4X,3F8.3)", {number, offsets[3 * i], offsets[3 * i + 1],
                                                                  offsets[3 * i + 2]})),
              std::string::npos)
        << first_table;
  }
  EXPECT_EQ(first_table.find("7839"), std::string::npos);
  EXPECT_EQ(first_table.find("8834"), std::string::npos);
  const std::string second_table = s.substr(pre_post);
  for (const char* st : {"7090", "7105", "7210", "7839", "8834"})
    EXPECT_NE(second_table.find(st), std::string::npos) << st;
  EXPECT_EQ(second_table.find("7941"), std::string::npos);
  EXPECT_NE(s.find(" in sum     768    observations (Normal Points)  from a set of   5  stations"), std::string::npos)
      << s;
}

// A number that rounds to zero written without its sign: "-0.000" -> " 0.000".
std::string without_negative_zeros(std::string text) {
  for (std::size_t at = text.find("-0."); at != std::string::npos; at = text.find("-0.", at + 1)) {
    std::size_t end = at + 3;
    while (end < text.size() && text[end] == '0') ++end;
    const bool all_zero = end == text.size() || !(text[end] >= '1' && text[end] <= '9');
    if (all_zero && end > at + 3) text[at] = ' ';
  }
  return text;
}

TEST(GlobalAdjustment, TheListingLinesOfARun) {
  TempDirectory dir;
  Generator gen;
  gen.y_true.assign(14, 0.0);
  gen.y_true[6] = 0.01;  // 7090, metres
  gen.y_true[12] = 2e-5;  // Ct column: Ct = 2e-13 revolutions/day^2
  gen.y_true[13] = 0.5;  // Cr column
  const std::vector<NetworkStation> network = {{7090, 1, 1, 2, 3}, {7105, 2, 4, 5, 6}};
  SyntheticInterval in = interval_at(1);
  gen.add(in, 1, 0, 7090, 3, 6, 13, 14);
  gen.add(in, 1, 1, 7105, 3, 0, 13, 14);
  const AdjustmentRun run = adjust(network, {in});
  ASSERT_TRUE(run.accepted) << run.screen;
  const slr::GlobalSolutionTables& t = *run.tables;
  // Screen: progress line, rank lines, the column order, tables,
  // coefficients. The print file has the same lines (with their control
  // column) but no progress line.
  const slr::ConsideredStation& c1 = t.considered.considered(1);
  EXPECT_NEAR(c1.correction_m[0], 0.01, 1e-9);
  std::string expected_screen = "reading and packing data from the   1st interval\n";
  // Literal lines (not the code's own formats). Values that round to zero
  // keep the sign of a residual of 1e-16, which differs between builds:
  // "-0.000" is read as " 0.000" on both sides.
  const std::vector<std::string> lines = {
      " rank of matrix waiting value    11",
      "                causing value    11",
      " vector :",
      "    1    2    3    4    5    6    7    8    9   13   14   12   11   10",
      " corrections to station coordinates              sigma",
      " station        d(X)    d(Y)    d(Z)         X     Y     Z        obs  pass",
      "    7090       0.010   0.000   0.000     0.000 0.000 0.000         36     3",
      "                   Pre - adjust                   Post - adjust",
      " St-n   Obs Pass  dRomin dRomax Mean V. Sigma     dRomin dRomax Mean V. Sigma",
      " 7090    36    3  -0.497  0.509   0.024 0.352      0.000  0.000   0.000 0.000",
      " 7105    36    3  -0.499  0.500  -0.017 0.352      0.000  0.000   0.000 0.000",
      "  in sum      72    observations (Normal Points)  from a set of   2  stations",
      "  in sum          -0.499  0.509   0.003 0.352      0.000  0.000   0.000 0.000",
      " Ct =        2.000E-13  in  revolution/(day**2)",
      " Cr*A/m =  0.00130000 , correction = 0.00005000  in m**2/kg",
      " Epoch in MJD =  49802 or 26.03.1995",
      " empiric coefficients :   Ct =  -1.377    Cr =   1.944",
      "         RMS   error  :   Ct =   0.0000   Cr =   0.0000",
  };
  std::string expected_prs;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    expected_screen += lines[k].substr(1) + "\n";
    expected_prs += lines[k] + "\r\n";
  }
  EXPECT_EQ(without_negative_zeros(run.screen), expected_screen);
  EXPECT_EQ(without_negative_zeros(run.prs), expected_prs);
  const auto& a = t.adjustment;
  EXPECT_NEAR(a.printed_ct, -2e-13 * 6.885e12, 1e-6);
  EXPECT_NEAR(a.printed_cr, (1.3 + 0.05) * 407.0 * 0.001 / 0.2827, 1e-10);
}

TEST(GlobalAdjustment, RankFailureLeavesResultsAndStationTableAsTheyWere) {
  TempDirectory dir;
  Generator gen;
  gen.y_true.assign(14, 0.0);
  // Stations with too few passes and points: no station is selected, no
  // point takes part, P = 6 + 2 and the expected rank P - 3.
  const std::vector<NetworkStation> network = {{7090, 1, 1, 2, 3}, {7105, 2, 4, 5, 6}};
  SyntheticInterval in = interval_at(1);
  gen.add(in, 1, 0, 7090, 2, 0, 7, 8);
  gen.add(in, 1, 1, 7105, 2, 0, 7, 8);
  const AdjustmentRun run = adjust(network, {in});
  EXPECT_FALSE(run.accepted);
  const slr::GlobalSolutionTables& t = *run.tables;
  EXPECT_EQ(t.run.parameter_count, 8);
  EXPECT_EQ(t.adjustment.expected_rank, 5);
  EXPECT_EQ(t.adjustment.rank, 0) << "no point takes part: the normal matrix is zero";
  EXPECT_NE(run.screen.find("rank of matrix waiting value     5\n               causing value     0\nvector :\n"
                            "   8    7    6    5    4    3    2    1\n"),
            std::string::npos)
      << run.screen;
  EXPECT_EQ(run.screen.find("corrections to station"), std::string::npos);
  EXPECT_EQ(t.adjustment.residual_count, 0);
  EXPECT_EQ(t.adjustment.printed_ct, 0.0);
  EXPECT_EQ(t.adjustment.printed_cr, 0.0);
  EXPECT_EQ(t.adjustment.run_post.min_m, 1e6);
  EXPECT_EQ(t.adjustment.run_post.max_m, -1e6);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(t.station_file.station(i).working_status, t.station_file.station(i).status_flag);
    EXPECT_EQ(t.station_file.station(i).adjusted_x_m, t.station_file.station(i).x_m);
  }
}

// 22 intervals (the most one run adjusts) of 1500 points of one station:
// 33000 residuals, past the range of a 16-bit counter. The station is the
// only one selected, so it becomes the datum: P = 132 + 3 + 2 and the rank
// 134.
TEST(GlobalAdjustment, CountsPastSixteenBitsStayRight) {
  TempDirectory dir;
  Generator gen;
  gen.y_true.assign(137, 0.0);
  for (int k = 1; k <= 132; ++k) gen.y_true[static_cast<std::size_t>(k - 1)] = 0.02 * std::cos(0.3 * k);
  gen.y_true[135] = 0.1;
  gen.y_true[136] = -0.05;
  std::vector<SyntheticInterval> intervals;
  for (int j = 1; j <= 22; ++j) {
    SyntheticInterval in = interval_at(j);
    // 1500 points, regrouped into 30 passes of 50 points 0.15 day apart.
    gen.add(in, j, 0, 7090, 125, 0, 136, 137);
    for (std::size_t k = 0; k < in.points.size(); ++k)
      in.points[k].epoch = in.start + 0.1 + 0.15 * static_cast<double>(k / 50) + static_cast<double>(k % 50) * 0.0002;
    // O-C again for the new epochs (the Ct column depends on them).
    for (auto& p : in.points) {
      double oc = 0.0;
      for (int i = 1; i <= 6; ++i) oc += p.partials[static_cast<std::size_t>(i - 1)] * gen.at(6 * (j - 1) + i);
      const double dt = p.epoch - in.t0;
      oc += p.partials[3] * 2.0 * kPi * 1e-3 * dt * dt * gen.at(136) + p.partials[9] * gen.at(137);
      p.oc = oc;
    }
    intervals.push_back(in);
  }
  const AdjustmentRun run = adjust({{7090, 1, 1, 2, 3}}, intervals);
  ASSERT_TRUE(run.accepted) << run.screen.substr(0, 2000);
  const slr::GlobalSolutionTables& t = *run.tables;
  EXPECT_EQ(t.run.parameter_count, 137);
  EXPECT_EQ(t.adjustment.rank, 134);
  EXPECT_EQ(t.considered.considered(1).normal_points, 33000);
  EXPECT_EQ(t.considered.considered(1).passes, 22 * 30);
  EXPECT_EQ(t.adjustment.residual_count, 33000);
  EXPECT_NE(run.screen.find(" in sum   33000    observations"), std::string::npos);
  for (int k : {1, 67, 132, 136, 137}) EXPECT_NEAR(run.eq->Y(k), gen.at(k), 1e-8) << k;
}

}  // namespace

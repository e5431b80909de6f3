/*
 * Solves the global least-squares adjustment of all intervals of the residual file in several
 * passes over it. design_row_of_point decides for each normal point whether it takes part and
 * builds its sparse design row. accumulate_normal_equations sums N and b from those rows;
 * invert_and_test_rank forms y = N+ b and checks the rank; residual_statistics_passes reads the
 * file twice more for the statistics before and after the adjustment. The station tables, the
 * station file table and Ct, Cr then come from y, N+ and the post-fit sigma. Every pass rewinds
 * the file, so the passes must run in the order global_adjustment calls them.
 */
#include "global_solution/global_adjustment.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "record_files/fortran_format.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

namespace {


// A line (with its carriage-control column) to the screen and the print file.
void both(Console& console, ListingFile& prs, const std::string& line) {
  console.line(line);
  prs.line(line);
}

// Each line goes to the screen and the print file in turn, keeping both in the same order.
void both(Console& console, ListingFile& prs, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) both(console, prs, line);
}

// find returns 0 for a station not in consideration; the nullptr then makes design_row_of_point
// drop the point.
const ConsideredStation* station_of(const ConsideredStations& considered, std::int16_t number) {
  const int j = considered.find(number);
  return j == 0 ? nullptr : &considered.considered(j);
}

// g.y, the part of the O-C that the corrections account for; the row's indices are 1-based
// parameter numbers, as Y expects.
double dot(const DesignRow& g, const NormalEquations& eq) {
  double s = 0.0;
  for (int a = 0; a < g.count; ++a) s += g.value[a] * eq.Y(g.index[a]);
  return s;
}

// Square root of a diagonal element of N+; rounding can leave a tiny
// negative value where the exact one is zero.
double root_of_diagonal(const Matrix139& m, int k) { return std::sqrt(std::max(0.0, m(k, k))); }

// mean_m holds only the running sum here; the caller divides it by the point count once the pass
// is over.
void take_extremes(ResidualStatistics& s, double value) {
  s.min_m = std::min(s.min_m, value);
  s.max_m = std::max(s.max_m, value);
  s.mean_m += value;
}

}  // namespace

// Every sum and the column order start from zero, so a second adjustment on the same storage does
// not add to the first.
void NormalEquations::clear() {
  N.clear();
  N_plus.clear();
  std::fill(std::begin(b), std::end(b), 0.0);
  std::fill(std::begin(y), std::end(y), 0.0);
  std::fill(std::begin(order), std::end(order), std::int16_t{0});
}

bool design_row_of_point(const NormalPointRecord& point, const IntervalHeaderRecord& header, int interval,
                         const ConsideredStation* station, const GlobalRunSummary& run, DesignRow& g) {
  // The row is emptied first, so a rejected point leaves no entries behind.
  g.count = 0;
  if (point.is_terminator()) return false;
  // Written as a negated test so that a NaN residual, for which every comparison is false, is also
  // rejected.
  if (!(header.min_residual_m <= point.residual_m && point.residual_m <= header.max_residual_m)) return false;
  // Fixed stations take part (their points still fix the orbits); only stations that are not in
  // the adjustment are dropped.
  if (station == nullptr || station->working_status == kNotInAdjustment) return false;
  // Interval j owns orbit columns 6(j-1)+1 .. 6j: interval 3 gives base 12 and columns 13..18.
  const int orbit_base = kOrbitParametersPerInterval * (interval - 1);
  for (int i = 1; i <= kOrbitParametersPerInterval; ++i) g.add(orbit_base + i, point.P(i));
  // A fixed station adds no columns, so its row holds only orbit, Ct and Cr entries.
  if (station->working_status == kAdjustedStation) {
    for (int i = 1; i <= 3; ++i) g.add(station->index_base + i, point.station_partials[static_cast<std::size_t>(i - 1)]);
  }
  // For dt = 2 days the Ct entry is P(4) * 2 pi * 1e-3 * 4.
  const double dt = point.epoch - header.element_epoch;  // days
  g.add(run.ct_index, point.P(4) * kTwoPi * 1.0e-3 * dt * dt);
  g.add(run.cr_index, point.P(10));
  return true;
}

void accumulate_normal_equations(SequentialRecordFile& residuals, const GlobalSolutionTables& tables,
                                 NormalEquations& eq, Console& console) {
  eq.clear();
  ResidualIntervalBlock block;
  DesignRow g;
  // j counts intervals from 1 in file order; the read returns false after the last interval.
  for (int j = 1; read_residual_interval_block(residuals, block, j); ++j) {
    for (const NormalPointRecord& point : block.points) {
      if (!design_row_of_point(point, block.header, j, station_of(tables.considered, point.station), tables.run, g))
        continue;
      for (int a = 0; a < g.count; ++a) {
        // Both sums rely on the row's indices increasing: orbit columns, then the station columns
        // above all orbit ones, then Ct and Cr last.
        eq.B(g.index[a]) += g.value[a] * point.residual_m;
        // c starts at a, so only the upper triangle (row index <= column index) is summed; the
        // lower one is filled after the pass.
        for (int c = a; c < g.count; ++c) eq.N(g.index[a], g.index[c]) += g.value[a] * g.value[c];
      }
    }
    console.line("+reading and packing data from the" + fmt_i(j, 4) + "st interval");
  }
  // Rewound so the next pass starts again at the first interval.
  residuals.rewind();
  const int P = tables.run.parameter_count;
  // Copies the upper triangle into the lower, so the inversion sees the whole symmetric P x P
  // matrix.
  for (int k = 2; k <= P; ++k)
    for (int i = 1; i < k; ++i) eq.N(k, i) = eq.N(i, k);
}

void invert_and_test_rank(NormalEquations& eq, GlobalSolutionTables& tables, Console& console, ListingFile& prs) {
  const std::int16_t P = tables.run.parameter_count;
  GlobalAdjustmentResults& out = tables.adjustment;
  // Fills out.rank, the column order in eq.order and the pseudo-inverse of the leading P x P block
  // of N.
  greville_pseudo_inverse_139(eq.N, P, P, kNormalMatrixTolerance, out.rank, eq.order, eq.N_plus);
  // y = N+ b over the leading P parameters.
  for (int k = 1; k <= P; ++k) {
    double s = 0.0;
    for (int i = 1; i <= P; ++i) s += eq.N_plus(k, i) * eq.B(i);
    eq.Y(k) = s;
  }
  // Each fixed station leaves three zero columns. Example: 5 intervals (30 orbit parameters), 4
  // selected stations of which 1 is fixed, Ct and Cr give P = 44 and an expected rank of 44 - 3 =
  // 41.
  out.expected_rank = static_cast<std::int16_t>(P - 3 * tables.run.fixed_stations);
  // A satellite without radiation pressure (scale p = 0) has every Cr
  // partial 0: while points took part (Ct has its normal equation), the
  // equations hold nothing for Cr, its correction stays 0, and the rank
  // lacks that one column.
  const int ct = tables.run.ct_index, cr = tables.run.cr_index;
  // The index bounds are checked before N is read, so a Ct or Cr number outside 1..P is never
  // used.
  if (ct >= 1 && cr >= 1 && ct <= P && cr <= P && eq.N(ct, ct) != 0.0 && eq.N(cr, cr) == 0.0) {
    --out.expected_rank;
    const std::string why = tables.satellite.p == 0.0 ? " (the scale p of ZEKINIT.DAT is 0: no radiation pressure)" : "";
    both(console, prs, " no normal point carries a partial for Cr" + why + ": Cr is not adjusted");
  }
  both(console, prs,
       format_lines(R"f((1X,"rank of matrix",1X,"waiting value",I6/16X,"causing value",I6/1X,"vector :"))f",
                    {out.expected_rank, out.rank}));
  std::vector<FmtArg> order;
  for (int k = 0; k < P; ++k) order.emplace_back(eq.order[k]);
  // The column order is printed 15 numbers to a line, and not at all when P is 0.
  if (!order.empty()) both(console, prs, format_lines("(15I5)", order));
  // Accepted only on exact equality: a rank above or below the expected one rejects the solution.
  out.rank_accepted = out.rank == out.expected_rank;
}

void residual_statistics_passes(SequentialRecordFile& residuals, const NormalEquations& eq,
                                GlobalSolutionTables& tables) {
  ConsideredStations& considered = tables.considered;
  GlobalAdjustmentResults& out = tables.adjustment;
  // Only the run totals are reset here; global_adjustment resets the per-station statistics.
  out.residual_count = 0;
  out.run_pre = ResidualStatistics{};
  out.run_post = ResidualStatistics{};

  ResidualIntervalBlock block;
  DesignRow g;
  // Pass three: extremes and sums of r = O-C and v = r - g.y.
  for (int j = 1; read_residual_interval_block(residuals, block, j); ++j) {
    for (const NormalPointRecord& point : block.points) {
      const int s = considered.find(point.station);
      ConsideredStation* station = s == 0 ? nullptr : &considered.considered(s);
      // The same selection as pass two, so the statistics cover exactly the points of the normal
      // equations; station is never null past this test.
      if (!design_row_of_point(point, block.header, j, station, tables.run, g)) continue;
      const double r = point.residual_m;
      const double v = r - dot(g, eq);
      take_extremes(station->pre, r);
      take_extremes(station->post, v);
      take_extremes(out.run_pre, r);
      take_extremes(out.run_post, v);
      ++out.residual_count;
    }
  }
  residuals.rewind();
  for (int s = 1; s <= considered.count; ++s) {
    ConsideredStation& station = considered.considered(s);
    if (station.working_status == kNotInAdjustment || station.normal_points == 0) continue;
    // The divisor is normal_points from the first pass, not a count made in this pass.
    station.pre.mean_m /= station.normal_points;
    station.post.mean_m /= station.normal_points;
  }
  // Guards the division when no point took part.
  if (out.residual_count > 0) {
    out.run_pre.mean_m /= out.residual_count;
    out.run_post.mean_m /= out.residual_count;
  }

  // Pass four: sums of squares about the means.
  for (int j = 1; read_residual_interval_block(residuals, block, j); ++j) {
    for (const NormalPointRecord& point : block.points) {
      const int s = considered.find(point.station);
      ConsideredStation* station = s == 0 ? nullptr : &considered.considered(s);
      if (!design_row_of_point(point, block.header, j, station, tables.run, g)) continue;
      const double r = point.residual_m;
      const double v = r - dot(g, eq);
      // Squares about the means found by pass three, per station and for the run.
      station->pre.sigma_m += (r - station->pre.mean_m) * (r - station->pre.mean_m);
      station->post.sigma_m += (v - station->post.mean_m) * (v - station->post.mean_m);
      out.run_pre.sigma_m += (r - out.run_pre.mean_m) * (r - out.run_pre.mean_m);
      out.run_post.sigma_m += (v - out.run_post.mean_m) * (v - out.run_post.mean_m);
    }
  }
  residuals.rewind();
  for (int s = 1; s <= considered.count; ++s) {
    ConsideredStation& station = considered.considered(s);
    if (station.working_status == kNotInAdjustment || station.normal_points == 0) continue;
    // Divided by N, not N - 1.
    station.pre.sigma_m = std::sqrt(station.pre.sigma_m / station.normal_points);
    station.post.sigma_m = std::sqrt(station.post.sigma_m / station.normal_points);
  }
  if (out.residual_count > 0) {
    out.run_pre.sigma_m = std::sqrt(out.run_pre.sigma_m / out.residual_count);
    out.run_post.sigma_m = std::sqrt(out.run_post.sigma_m / out.residual_count);
  }
}

void write_station_tables(const NormalEquations& eq, GlobalSolutionTables& tables, Console& console,
                          ListingFile& prs) {
  ConsideredStations& considered = tables.considered;
  const GlobalAdjustmentResults& out = tables.adjustment;
  // The post-fit RMS of the run scales every sigma: sigma = sqrt(N+(k,k)) * sigma0.
  const double sigma0 = out.run_post.sigma_m;

  both(console, prs,
       format_lines(R"f((1X,"corrections to station coordinates",14X,"sigma"/1X,"station",8X,"d(X)",4X,"d(Y)",4X,)f"
                    R"f("d(Z)",9X,"X",5X,"Y",5X,"Z",8X,"obs",2X,"pass"))f",
                    {}));
  for (int s = 1; s <= considered.count; ++s) {
    ConsideredStation& station = considered.considered(s);
    // Only adjusted stations have columns; a fixed station has no correction to print.
    if (station.working_status != kAdjustedStation) continue;
    for (int i = 0; i < 3; ++i) {
      const int k = station.index_base + i + 1;
      // Station columns are index_base+1 .. index_base+3 for X, Y, Z.
      station.correction_m[i] = eq.Y(k);
      station.sigma_m[i] = root_of_diagonal(eq.N_plus, k) * sigma0;
    }
    both(console, prs,
         format_line("(1X,I7,4X,3F8.3,4X,3F6.3,5X,I6,I6)",
                     {station.number, station.correction_m[0], station.correction_m[1], station.correction_m[2],
                      station.sigma_m[0], station.sigma_m[1], station.sigma_m[2], station.normal_points,
                      station.passes}));
  }

  both(console, prs,
       format_lines(R"f((1X,18X,"Pre - adjust",19X,"Post - adjust"/1X,"St-n",3X,"Obs Pass",2X,)f"
                    R"f("dRomin dRomax Mean V. Sigma",5X,"dRomin dRomax Mean V. Sigma"))f",
                    {}));
  const char* statistics_line = "(1X,I4,I6,I5,1X,2F7.3,1X,F7.3,F6.3,4X,2F7.3,1X,F7.3,F6.3)";
  for (int s = 1; s <= considered.count; ++s) {
    const ConsideredStation& station = considered.considered(s);
    // The statistics table lists fixed stations as well as adjusted ones.
    if (station.working_status == kNotInAdjustment) continue;
    both(console, prs,
         format_line(statistics_line, {station.number, station.normal_points, station.passes, station.pre.min_m,
                                       station.pre.max_m, station.pre.mean_m, station.pre.sigma_m,
                                       station.post.min_m, station.post.max_m, station.post.mean_m,
                                       station.post.sigma_m}));
  }
  both(console, prs,
       format_lines(R"f((1X," in sum",I8,3X," observations (Normal Points)",1X," from a set of",I4,"  stations"/)f"
                    R"f(1X," in sum",9X,2F7.3,1X,F7.3,F6.3,4X,2F7.3,1X,F7.3,F6.3))f",
                    {out.residual_count, tables.run.stations_in_adjust, out.run_pre.min_m, out.run_pre.max_m,
                     out.run_pre.mean_m, out.run_pre.sigma_m, out.run_post.min_m, out.run_post.max_m,
                     out.run_post.mean_m, out.run_post.sigma_m}));
}

void update_station_file_table(const NormalEquations& eq, GlobalSolutionTables& tables) {
  for (int i = 1; i <= tables.station_file.count; ++i) {
    GlobalStationRecord& record = tables.station_file.station(i);
    const int s = tables.considered.find(record.number);
    // A station of the file that was not in consideration keeps its record unchanged.
    if (s == 0) continue;
    const ConsideredStation& station = tables.considered.considered(s);
    if (station.working_status == kNotInAdjustment) continue;
    record.working_status = station.working_status;
    const bool adjusted = station.working_status == kAdjustedStation;
    const int k = station.index_base;
    // A fixed station gets its read coordinates as adjusted ones, since its corrections are taken
    // as 0.
    record.adjusted_x_m = record.x_m + (adjusted ? eq.Y(k + 1) : 0.0);
    record.adjusted_y_m = record.y_m + (adjusted ? eq.Y(k + 2) : 0.0);
    record.adjusted_z_m = record.z_m + (adjusted ? eq.Y(k + 3) : 0.0);
    // After its corrections are added, an adjusted station's working copy is set to kFixedStation.
    if (adjusted) record.working_status = kFixedStation;
  }
}

void adjust_empirical_coefficients(const NormalEquations& eq, GlobalSolutionTables& tables, Console& console,
                                   ListingFile& prs) {
  GlobalAdjustmentResults& out = tables.adjustment;
  const SatelliteConstants& sat = tables.satellite;
  const int ct = tables.run.ct_index, cr = tables.run.cr_index;
  const double sigma0 = out.run_post.sigma_m;
  // Ct in revolutions per day squared is 1e-8 times its parameter; the Cr correction is 0.1 times
  // its parameter.
  out.ct_rev_per_day2 = 1.0e-8 * eq.Y(ct);
  out.cr_correction = 0.1 * eq.Y(cr);
  both(console, prs,
       format_lines(R"f((1X,1P,"Ct = ",E16.3,"  in  revolution/(day**2)"/1X,0P,"Cr*A/m =",F12.8,1X,)f"
                    R"f(", correction =",F11.8,"  in m**2/kg"))f",
                    {out.ct_rev_per_day2, sat.p * 0.001, out.cr_correction * 0.001}));
  // Printed Ct has the opposite sign and is scaled by Kt, which read_zekinit_dat derives from the
  // semi-major axis of ZEKINIT.DAT.
  out.printed_ct = -out.ct_rev_per_day2 * sat.Kt;
  // Printed Cr is (p + correction) times Mf, where Mf = M * 0.001 / A.
  out.printed_cr = (sat.p + out.cr_correction) * sat.Mf;
  // The RMS errors apply the same scale factors to sqrt(N+(k,k)) * sigma0.
  out.sigma_printed_ct = root_of_diagonal(eq.N_plus, ct) * 1.0e-8 * sat.Kt * sigma0;
  out.sigma_printed_cr = root_of_diagonal(eq.N_plus, cr) * 0.1 * sat.Mf * sigma0;
  // Digits of day, month and year of the mean epoch, two, two and four of them, as
  // date_digits_of_mjd fills them.
  const std::int16_t* d = tables.run.date_digits;
  both(console, prs,
       format_lines(R"f((1X,"Epoch in MJD = ",I6," or ",2I1,".",2I1,".",4I1/)f"
                    R"f(1X,"empiric coefficients :","   Ct =",F8.3,"    Cr =",F8.3/)f"
                    R"f(1X,"        RMS   error  :","   Ct =",F9.4,"   Cr =",F9.4))f",
                    {tables.run.mean_epoch, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], out.printed_ct,
                     out.printed_cr, out.sigma_printed_ct, out.sigma_printed_cr}));
}

bool global_adjustment(SequentialRecordFile& residuals, GlobalSolutionTables& tables, NormalEquations& eq,
                       Console& console, ListingFile& prs) {
  // The per-station sums must start from zero, because take_extremes and the sums of squares only
  // ever add to them.
  for (int s = 1; s <= tables.considered.count; ++s) {
    ConsideredStation& station = tables.considered.considered(s);
    station.pre = ResidualStatistics{};
    station.post = ResidualStatistics{};
    for (int i = 0; i < 3; ++i) station.correction_m[i] = station.sigma_m[i] = 0.0;
  }
  tables.adjustment = GlobalAdjustmentResults{};

  accumulate_normal_equations(residuals, tables, eq, console);
  invert_and_test_rank(eq, tables, console, prs);
  // On rejection nothing after the rank lines is computed or printed, and the station file table
  // keeps its values; the file was already rewound by pass two.
  if (!tables.adjustment.rank_accepted) return false;
  // Needs y from the inversion to form v = r - g.y.
  residual_statistics_passes(residuals, eq, tables);
  write_station_tables(eq, tables, console, prs);
  update_station_file_table(eq, tables);
  // Last, because its sigmas need sigma0 from the residual passes.
  adjust_empirical_coefficients(eq, tables, console, prs);
  return true;
}

}  // namespace slr

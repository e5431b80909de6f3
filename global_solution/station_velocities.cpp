/*
 * Builds the station part of the report from the results archive. A first pass checks that the
 * Earth rotation series covers every archived interval epoch. A second pass then adds up
 * per-station counts, extremes and squared sigmas, and writes each coordinate line, turned by its
 * set's mean pole difference, as a 30-byte record into the positions scratch file.
 * solve_station_velocities reads that file back once per station and fits either a mean position
 * or a position and velocity by least squares, then prints the variant tables with the ITRF
 * comparison. rebuild_technical_report runs the whole chain after the leading tables, each of
 * which leaves the archive rewound for the next reader.
 */
#include "global_solution/station_velocities.hpp"

#include <cmath>

#include "global_solution/technical_report.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"

namespace slr {

namespace {

void write_lines(TextWriter& report, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) report.line(line);
}

}  // namespace

// ---------------------------------------------------------------------------
// ZEKLDOUS.TMP

void encode_station_position(const StationPositionRecord& record, RecordBuilder& builder) {
  // Clearing first leaves only this record in the builder: 4 + 2 + 3 × 8 = 30 bytes, the size that
  // read_station_position insists on.
  builder.clear();
  builder.i32(record.epoch).i16(record.station).f64(record.x_m).f64(record.y_m).f64(record.z_m);
}

bool read_station_position(SequentialRecordFile& file, StationPositionRecord& record) {
  // A false here is the end of the file, not an error; only a record of the wrong size throws.
  if (!file.read_at_least(kStationPositionRecordBytes)) return false;
  if (file.record_size() != kStationPositionRecordBytes) {
    throw_file_error("read", file.name(),
                     "a station position record of " + std::to_string(file.record_size()) + " bytes (expected 30)");
  }
  // Fields come back in the order encode_station_position wrote them, so the two functions must
  // change together.
  RecordCursor c = file.cursor();
  record.epoch = c.i32();
  record.station = c.i16();
  record.x_m = c.f64();
  record.y_m = c.f64();
  record.z_m = c.f64();
  return true;
}

// ---------------------------------------------------------------------------
// Station summary over the archive

std::vector<std::int32_t> archived_epochs_outside_erp(ErsArchiveReader& archive, const std::string& erp_name) {
  std::vector<std::int32_t> outside;
  EopSeries erp;
  // An unopened series gives an empty list, the same answer as full coverage, so
  // report_station_summary_global relies on its own open to catch it.
  if (!erp.open(erp_name)) return outside;
  const bool usable = erp.set_up();
  ErsRecordSet set;
  // When set_up fails the loop never runs, but the archive is still rewound and the series closed
  // below.
  while (usable && read_ers_record_set(archive, set)) {
    for (const ErsEarthRotationLine& e : set.earth_rotation) {
      EopValues iers;
      if (erp.interpolate(e.epoch, iers) != EopPlace::kInside) {
        // At most one entry per set: the first epoch outside the span is enough, so the inner loop
        // stops there.
        outside.push_back(set.mean_epoch);
        break;
      }
    }
  }
  // Rewinding lets the next table read the archive from its first set.
  archive.rewind();
  erp.close();
  return outside;
}

void report_station_summary_global(ErsArchiveReader& archive, SequentialRecordFile& positions,
                                   const GlobalStationTable& stations, StationSummaryTable& summary,
                                   TextWriter& report, std::int16_t& flag, const std::string& erp_name) {
  // Resetting restores the sentinel extremes (min 1e6, max -1e6, earliest 1e6, latest -1e6) so the
  // first set always replaces them. count is set even on the early returns.
  summary = StationSummaryTable{};
  summary.count = stations.count;
  flag = 0;
  // Every archived epoch must lie inside the series, or there is no
  // summary at all (not a header with nothing under it).
  if (!archived_epochs_outside_erp(archive, erp_name).empty()) return;
  EopSeries erp;
  if (!erp.open(erp_name)) return;
  if (!erp.set_up()) {
    archive.rewind();
    erp.close();
    return;
  }
  // flag turns 1 only once the series is set up. The in-loop return further down resets it to 0
  // after the header and any earlier records are already written.
  flag = 1;
  write_lines(report,
              format_lines("(1X/1X,'  to try for obtain a Global Solution',1X,'we have received the next Results :'/"
                           "/1X,' as unit for long of arc',1X,' -  Y  is Year  and  M  is Month'/"
                           "1X,' N.Ps - total number of passages for station'/"
                           "1X,' N.NP - total number of observations'/"
                           "1X,' s.X , s.Y , s.Z  - RMS value',1X,'for Sites   X , Y , Z   respectively'/"
                           "/1X,'station  long of arc  N.Ps   N.NP',1X,'  s.X   s.Y   s.Z    RoMin RoMax SigmaRo'/"
                           "13X,'Y',5X,'M',21X,'in metr',13X,'in metr')",
                           {}));

  ErsRecordSet set;
  RecordBuilder record;
  while (read_ers_record_set(archive, set)) {
    // The set's mean pole difference from the series. For example, two lines differing by 0.002
    // and 0.004 arcsec give mx = 0.003. A set with no rotation lines gets no shift.
    double sum_x = 0.0, sum_y = 0.0;
    for (const ErsEarthRotationLine& e : set.earth_rotation) {
      EopValues iers;
      if (erp.interpolate(e.epoch, iers) != EopPlace::kInside) {
        flag = 0;
        archive.rewind();
        erp.close();
        return;
      }
      sum_x += e.xpol_arcsec - iers.xpol_arcsec;
      sum_y += e.ypol_arcsec - iers.ypol_arcsec;
    }
    const double n = static_cast<double>(set.earth_rotation.size());
    const double mx = n > 0 ? sum_x / n : 0.0, my = n > 0 ? sum_y / n : 0.0;
    // The mean differences, converted by pole_angle_rad, are the two angles that
    // turn_by_pole_corrections applies to every coordinate line of this set.
    const double a = pole_angle_rad(mx), b = pole_angle_rad(my);

    for (const ErsStationStatisticsLine& s : set.station_statistics) {
      // Linear search by station number. If a number appears twice in the table, both entries are
      // updated.
      for (int i = 1; i <= stations.count; ++i) {
        if (stations.station(i).number != s.station) continue;
        StationSummaryEntry& u = summary.entry(i);
        // sets counts statistics lines, so a station listed twice in one set counts twice. It is
        // also the divisor of all four RMS values below, including the coordinate ones.
        ++u.sets;
        u.passes += s.passes;
        u.normal_points += s.normal_points;
        if (s.min_m < u.min_m) u.min_m = s.min_m;
        if (s.max_m > u.max_m) u.max_m = s.max_m;
        // The span uses the whole set's first start and last end, not the station's own passes.
        if (set.first_start < u.earliest_start) u.earliest_start = set.first_start;
        if (set.last_end > u.latest_end) u.latest_end = set.last_end;
        u.sum_sigma2 += s.sigma_m * s.sigma_m;
      }
    }
    for (const ErsStationCoordinatesLine& s : set.station_coordinates) {
      for (int i = 1; i <= stations.count; ++i) {
        if (stations.station(i).number != s.station) continue;
        StationSummaryEntry& u = summary.entry(i);
        u.sum_sigma_x2 += s.sigma_x_m * s.sigma_x_m;
        u.sum_sigma_y2 += s.sigma_y_m * s.sigma_y_m;
        u.sum_sigma_z2 += s.sigma_z_m * s.sigma_z_m;
      }
      // A record is written for every coordinate line, whether or not its station is in the table.
      // Readers filter by station number.
      StationPositionRecord p;
      p.epoch = set.mean_epoch;
      p.station = static_cast<std::int16_t>(s.station);
      turn_by_pole_corrections(a, b, s.x_m, s.y_m, s.z_m, p.x_m, p.y_m, p.z_m);
      encode_station_position(p, record);
      positions.write(record);
    }
  }
  archive.rewind();
  erp.close();

  for (int i = 1; i <= stations.count; ++i) {
    StationSummaryEntry& u = summary.entry(i);
    // Stations never listed keep sets = 0 and get no line, which also avoids dividing by zero.
    if (u.sets <= 0) continue;
    const double c = static_cast<double>(u.sets);
    // For example, 730.5 days between earliest start and latest end gives 2.00 years.
    const double arc_years = (u.latest_end - u.earliest_start) / kDaysPerYear;
    // RMS over sets: sigmas 0.01 and 0.03 m over 2 sets give sqrt((0.0001 + 0.0009) / 2) ≈ 0.0224
    // m.
    u.sigma_m = std::sqrt(u.sum_sigma2 / c);
    u.sigma_x_m = std::sqrt(u.sum_sigma_x2 / c);
    u.sigma_y_m = std::sqrt(u.sum_sigma_y2 / c);
    u.sigma_z_m = std::sqrt(u.sum_sigma_z2 / c);
    report.line(format_line("(1X,I7,F8.2,I4,2I7,3F6.3,F9.3,F6.3,F8.3)",
                            {stations.station(i).number, arc_years, u.sets, u.passes, u.normal_points, u.sigma_x_m,
                             u.sigma_y_m, u.sigma_z_m, u.min_m, u.max_m, u.sigma_m}));
  }
}

// ---------------------------------------------------------------------------
// Position and velocity fits

StationFit fit_station_positions(const std::vector<double>& dt_years, const std::vector<double> (&xyz)[3],
                                 int terms, Matrix139& design, Matrix139& inverse) {
  StationFit fit;
  const std::size_t n = dt_years.size();
  // A default fit has rank 0, which callers treat as a failed fit for any terms.
  if (n == 0 || terms < 1 || terms > 2) return fit;
  const double nd = static_cast<double>(n);

  // Positions less their means.
  std::vector<double> v[3];
  // Working on offsets from the means keeps the values near metres instead of Earth-centred
  // coordinates of millions of metres. fitted_m starts at the mean, and the intercept is added
  // later.
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (double value : xyz[c]) sum += value;
    fit.mean_m[c] = sum / nd;
    fit.fitted_m[c] = fit.mean_m[c];
    v[c].resize(n);
    for (std::size_t j = 0; j < n; ++j) v[c][j] = xyz[c][j] - fit.mean_m[c];
  }

  // Coefficients k(i, c) of the terms per coordinate.
  double k[2][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  // s1 = n, s2 = Σdt, s3 = Σdt². The closed form and the sigmas both use them.
  double s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (double dt : dt_years) {
    s1 += 1.0;
    s2 += dt;
    s3 += dt * dt;
  }
  if (n <= static_cast<std::size_t>(kGlobalMatrixOrder)) {
    // Both columns are filled even for one term. The pseudo-inverse only uses the first `terms`
    // columns of the n rows.
    for (std::size_t j = 1; j <= n; ++j) {
      design(static_cast<int>(j), 1) = 1.0;
      design(static_cast<int>(j), 2) = dt_years[j - 1];
    }
    std::int16_t order[2] = {0, 0};
    greville_pseudo_inverse_139(design, static_cast<std::int16_t>(n), static_cast<std::int16_t>(terms),
                                kStationFitTolerance, fit.rank, order, inverse);
    // A dependent dt column, such as all positions at one epoch, gives rank 1 against terms 2 and
    // leaves the fit without coefficients.
    if (fit.rank != terms) return fit;
    for (int i = 1; i <= terms; ++i) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0.0;
        // Row i of the inverse times the centred values gives coefficient i for each coordinate.
        for (std::size_t j = 1; j <= n; ++j) sum += inverse(i, static_cast<int>(j)) * v[c][j - 1];
        k[i - 1][c] = sum;
      }
    }
  } else {
    // Beyond the 139 rows of the pseudo-inverse: the same least-squares
    // solution from the normal equations, with the recursion's tests (the
    // column of ones against the tolerance, then the residual of the dt
    // column after the column of ones).
    fit.rank = s1 > kStationFitTolerance ? 1 : 0;
    // Σ(dt − mean dt)², the squared norm of the dt column after the column of ones. For dt = −1,
    // 0, 1: 2 − 0/3 = 2.
    const double residual_norm = s3 - s2 * s2 / s1;
    if (terms == 2 && fit.rank == 1 && residual_norm > kStationFitTolerance) fit.rank = 2;
    if (fit.rank != terms) return fit;
    for (int c = 0; c < 3; ++c) {
      double sv = 0.0, stv = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        sv += v[c][j];
        stv += dt_years[j] * v[c][j];
      }
      if (terms == 1) {
        k[0][c] = sv / s1;
      } else {
        // det = s1 · residual_norm. For dt = −1, 0, 1 and v = −0.01, 0, 0.01: det = 6, sv = 0, stv
        // = 0.02, so k0 = 0 and k1 = 3 · 0.02 / 6 = 0.01 m/yr.
        const double det = s1 * s3 - s2 * s2;
        k[0][c] = (s3 * sv - s2 * stv) / det;
        k[1][c] = (s1 * stv - s2 * sv) / det;
      }
    }
  }

  for (int c = 0; c < 3; ++c) {
    // The intercept is the offset at dt = 0, so fitted_m is the position at the caller's reference
    // epoch.
    fit.fitted_m[c] += k[0][c];
    fit.velocity_m_per_year[c] = terms == 2 ? k[1][c] : 0.0;
  }

  // Standard deviations from the residuals.
  const double d = nd - fit.rank;
  // No degrees of freedom remain (for example 2 positions with 2 terms give d = 0), so the sigmas
  // stay zero.
  if (d <= 0.9) return fit;
  const double f = 1.0 / d;
  const double det = s1 * s3 - s2 * s2;
  for (int c = 0; c < 3; ++c) {
    std::vector<double> r(n);
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double model = k[0][c] + (terms == 2 ? k[1][c] * dt_years[j] : 0.0);
      r[j] = v[c][j] - model;
      sum += r[j];
    }
    const double mean = f * sum;
    double ss = 0.0;
    for (double value : r) ss += (value - mean) * (value - mean);
    // s = sqrt(Σ(r − mean r)² / d), the scatter of the residuals about their own mean.
    const double s = std::sqrt(f * ss);
    if (terms == 1) {
      // For one term the sigma is f · s, that is s / (n − 1).
      fit.sigma_fitted_m[c] = f * s;
    } else if (det >= 0.01) {
      fit.sigma_fitted_m[c] = std::sqrt(s3 / det) * s;
      fit.sigma_velocity_m_per_year[c] = std::sqrt(s1 / det) * s;
    }
  }
  return fit;
}

namespace {

// The first and second variant sections share their header.
std::vector<std::string> coordinates_header(const char* variant) {
  // The variant text fills the A field, so both sections print identical column headings.
  return format_lines("(1X/"
                      "/8X,'Co-ordinates of the set of stations',1X,A/"
                      "/1X,'Epoch   Site        ',1X,' X             Y             Z',1X,'       s.X   s.Y   s.Z'/"
                      "1X,'  MJD  Number             ',1X,'      in metr                      in metr')",
                      {variant});
}

}  // namespace

void solve_station_velocities(SequentialRecordFile& positions, const GlobalStationTable& stations,
                              const StationSummaryTable& summary, StationSolutionTable& solutions,
                              Matrix139& design, Matrix139& inverse, TextWriter& report,
                              const std::string& itrf_name) {
  StationVelocityTable itrf;
  // Without the velocity file the fits still run; only the Itrf comparison lines are dropped.
  const bool have_itrf = read_station_velocity_file(itrf, StationVelocityFields::kVelocitiesAndSigmas, itrf_name);
  solutions = StationSolutionTable{};
  solutions.count = stations.count;

  int first = 0, second = 0, velocity = 0;
  std::vector<double> dt;
  std::vector<double> xyz[3];
  for (int i = 1; i <= stations.count && i <= summary.count; ++i) {
    const StationSummaryEntry& u = summary.entry(i);
    if (u.sets <= 0) continue;
    StationSolution& sol = solutions.entry(i);
    const double arc_years = (u.latest_end - u.earliest_start) / kDaysPerYear;
    // For example, 2 sets gives the mean only; 5 sets over 0.5 years gives a fitted position; 5
    // sets over 1.2 years gives a velocity.
    std::int16_t variant = u.sets < kFewestRunsForFit ? kMeanPositionOnly
                           : arc_years >= kShortestVelocityArcYears ? kFittedVelocity
                                                                     : kFittedPosition;
    // The whole MJD of the middle of the span. For example, a start of 50000.3 and an end of
    // 50400.9 give 50200.6, truncated to 50200.
    sol.t_ref = static_cast<std::int32_t>(std::trunc(u.earliest_start + (u.latest_end - u.earliest_start) * 0.5));

    dt.clear();
    for (std::vector<double>& c : xyz) c.clear();
    // Each station rescans the scratch file from its start, keeping only its own records.
    positions.rewind();
    StationPositionRecord p;
    while (read_station_position(positions, p)) {
      if (p.station != stations.station(i).number) continue;
      dt.push_back((p.epoch - sol.t_ref) / kDaysPerYear);
      xyz[0].push_back(p.x_m);
      xyz[1].push_back(p.y_m);
      xyz[2].push_back(p.z_m);
    }
    if (dt.empty()) continue;  // no coordinates archived for it: no solution

    // Same tests as the variant choice: two terms only when there is a velocity variant, one term
    // otherwise.
    const int terms = (u.sets < kFewestRunsForFit || arc_years < kShortestVelocityArcYears) ? 1 : 2;
    const StationFit fit = fit_station_positions(dt, xyz, terms, design, inverse);
    for (int c = 0; c < 3; ++c) {
      sol.mean_m[c] = fit.mean_m[c];
      sol.fitted_m[c] = fit.fitted_m[c];
      sol.velocity_m_per_year[c] = fit.velocity_m_per_year[c];
      sol.sigma_fitted_m[c] = fit.sigma_fitted_m[c];
      sol.sigma_velocity_m_per_year[c] = fit.sigma_velocity_m_per_year[c];
    }
    // A rank short of the terms demotes the station to the mean position, whose mean needs no fit.
    if (fit.rank != terms) variant = kMeanPositionOnly;
    sol.variant = variant;
    // The counts nest: a velocity station is also counted in the second and the first variant.
    if (variant >= kMeanPositionOnly) ++first;
    if (variant >= kFittedPosition) ++second;
    if (variant == kFittedVelocity) ++velocity;
  }

  if (first > 0) {
    write_lines(report, coordinates_header(" -  first  variant"));
    for (int i = 1; i <= solutions.count; ++i) {
      const StationSolution& sol = solutions.entry(i);
      // The first variant prints the plain mean with the summary's RMS sigmas, not the fit's.
      if (sol.variant < kMeanPositionOnly) continue;
      const StationSummaryEntry& u = summary.entry(i);
      report.line(format_line("(1X,I5,I7,3F14.3,2X,3F6.3)",
                              {sol.t_ref, stations.station(i).number, sol.mean_m[0], sol.mean_m[1], sol.mean_m[2],
                               u.sigma_x_m, u.sigma_y_m, u.sigma_z_m}));
    }
  }
  if (second > 0) {
    write_lines(report, coordinates_header(" -  second variant"));
    for (int i = 1; i <= solutions.count; ++i) {
      const StationSolution& sol = solutions.entry(i);
      if (sol.variant < kFittedPosition) continue;
      report.line(format_line("(1X,I5,I7,3F14.3,2X,3F6.3)",
                              {sol.t_ref, stations.station(i).number, sol.fitted_m[0], sol.fitted_m[1],
                               sol.fitted_m[2], sol.sigma_fitted_m[0], sol.sigma_fitted_m[1],
                               sol.sigma_fitted_m[2]}));
    }
  }
  if (velocity > 0) {
    write_lines(report, format_lines("(1X/8X,'Velosity Field  from our  Global Solution'/"
                                     "/1X,'Epoch   Site     VX       VY       VZ',1X,'     s.VX   s.VY   s.VZ    Epoch as'/"
                                     "1X,'  MJD  Number        in metr/year',1X,'            in metr/year         Date')",
                                     {}));
    for (int i = 1; i <= solutions.count; ++i) {
      const StationSolution& sol = solutions.entry(i);
      if (sol.variant != kFittedVelocity) continue;
      const std::int16_t number = stations.station(i).number;
      std::int16_t digits[8];
      // The eight digits fill the 2I1, 2I1, 4I1 date fields after the velocity columns.
      date_digits_of_mjd(static_cast<double>(sol.t_ref), digits);
      std::vector<FmtArg> args{sol.t_ref,
                               number,
                               sol.velocity_m_per_year[0],
                               sol.velocity_m_per_year[1],
                               sol.velocity_m_per_year[2],
                               sol.sigma_velocity_m_per_year[0],
                               sol.sigma_velocity_m_per_year[1],
                               sol.sigma_velocity_m_per_year[2]};
      for (int k = 0; k < 8; ++k) args.emplace_back(static_cast<int>(digits[k]));
      write_lines(report, format_lines("(1X/1X,I5,I7,3F9.4,2X,3F7.4,2X,2I1,'.',2I1,'.',4I1)", args));
      if (!have_itrf) continue;
      // Every velocity record with the same station number gets its own Itrf line.
      for (int r = 1; r <= itrf.count; ++r) {
        const StationVelocityRecord& v = itrf.station(r);
        if (v.number != number) continue;
        report.line(format_line("(1X,' Itrf',I7,3F9.4,2X,3F7.4,2X,A9)",
                                {v.number, v.velocity_m_per_year[0], v.velocity_m_per_year[1],
                                 v.velocity_m_per_year[2], v.sigma_m_per_year[0], v.sigma_m_per_year[1],
                                 v.sigma_m_per_year[2], v.name}));
      }
    }
  }
  // The report ends here, so the caller must not write to it afterwards.
  report.close();
}

// ---------------------------------------------------------------------------
// The whole report

bool rebuild_technical_report(const GlobalStationTable& stations, Matrix139& design, Matrix139& inverse,
                              std::vector<std::int32_t>* outside_erp) {
  ErsArchiveReader archive;
  // Without the archive, false is returned before the report is opened, so nothing is written.
  if (!archive.open(kResultsArchiveName)) return false;
  // Taken before the tables, since each table reads the archive through to the end and rewinds it.
  if (outside_erp != nullptr) *outside_erp = archived_epochs_outside_erp(archive);
  TextWriter report;
  // report_title_block opens the report file, so it must run before the other tables write to it.
  report_title_block(archive, report);
  report_data_processing(archive, report);
  const ErpSeriesSums sums = report_erp_series(archive, report);
  report_pole_vs_iers(archive, report, sums);
  report_empirical_coefficients(archive, report);

  ScratchFiles scratch;
  // The scratch name is registered before the file is created, covering every return below.
  scratch.add(kStationPositionScratchName);
  SequentialRecordFile positions;
  positions.create(kStationPositionScratchName, WriteMode::kDirect);
  StationSummaryTable summary;
  std::int16_t flag = 0;
  report_station_summary_global(archive, positions, stations, summary, report, flag);
  archive.close();
  // Without a summary there is nothing to fit, so the report is closed here and still counts as
  // rebuilt.
  if (flag == 0) {
    positions.close(false);
    report.close();
    return true;
  }
  positions.close();
  // The positions are reopened for reading. If that fails, the report keeps the summary but has no
  // solutions.
  if (!positions.open_existing(kStationPositionScratchName)) {
    report.close();
    return true;
  }
  StationSolutionTable solutions;
  // solve_station_velocities closes the report itself.
  solve_station_velocities(positions, stations, summary, solutions, design, inverse, report);
  positions.close(false);
  return true;
}

}  // namespace slr

/*
 * Reads the IERS Earth rotation series two lines per record and keeps a window of two consecutive
 * records that slides forward through the file and rewinds once when an earlier epoch is asked
 * for. Pole coordinates are interpolated linearly in that window, and LOD is derived from the
 * change of UT1 - UTC across it. compare_intervals_with_iers uses the series to difference the
 * run's interval results against IERS, prints the differences, their means and errors, and turns
 * the adjusted station coordinates by the mean pole differences. The turned table is written at
 * once or kept in the result as a pending station file, to be written later by
 * write_pending_station_file.
 */
#include "global_solution/erp_comparison.hpp"

#include <cmath>

#include "record_files/errors.hpp"
#include "record_files/file_fingerprint.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/fortran_format.hpp"

namespace slr {

namespace {

// Only spaces and tabs count as blank; an empty line is blank too.
bool is_blank_line(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

// A record takes two lines: the first holds MJD, pole, UT1 - UTC and LOD, the second their sigmas
// in the same columns. If either line is missing the call returns false and a lone first line is
// dropped; each field is read with the origin of its own line.
bool read_eop_record(TextReader& reader, EopRecord& record) {
  std::string line1, line2;
  if (!reader.read_line(line1)) return false;
  const long first_line = reader.line_number();
  if (!reader.read_line(line2)) return false;
  const FieldOrigin origin1{reader.name(), first_line};
  const FieldOrigin origin2{reader.name(), reader.line_number()};
  // The fields go into a local record, so `record` is left as it was if a field read leaves by
  // exception.
  EopRecord r;
  r.mjd = read_real_field(line1, 6, 10, 3, origin1);
  r.xpol_arcsec = read_real_field(line1, 16, 10, 6, origin1);
  r.ypol_arcsec = read_real_field(line1, 26, 10, 6, origin1);
  r.ut1_utc_s = read_real_field(line1, 36, 11, 7, origin1);
  r.lod_s = read_real_field(line1, 47, 11, 7, origin1);
  r.sigma_xpol_arcsec = read_real_field(line2, 16, 10, 6, origin2);
  r.sigma_ypol_arcsec = read_real_field(line2, 26, 10, 6, origin2);
  r.sigma_ut1_utc_s = read_real_field(line2, 36, 11, 7, origin2);
  r.sigma_lod_s = read_real_field(line2, 47, 11, 7, origin2);
  record = r;
  return true;
}

// w is 0 at the first record and 1 at the second: with records at 49780 and 49785 and an epoch of
// 49781, f = 0.2 and w = 0.2.
EopValues interpolate_eop(const EopRecord& first, const EopRecord& second, double epoch_mjd) {
  const double f = 1.0 / (second.mjd - first.mjd);
  const double w = (epoch_mjd - first.mjd) * f;
  EopValues v;
  v.xpol_arcsec = first.xpol_arcsec + (second.xpol_arcsec - first.xpol_arcsec) * w;
  v.ypol_arcsec = first.ypol_arcsec + (second.ypol_arcsec - first.ypol_arcsec) * w;
  double ut1_utc_first = first.ut1_utc_s;
  // UTC steps back by a leap second: UT1 - UTC rises by about one second.
  // Ordinary changes of UT1 - UTC are milliseconds per day of either sign.
  if (second.ut1_utc_s - ut1_utc_first > kLeapSecondJumpS) ut1_utc_first += 1.0;
  // LOD is not interpolated from the LOD fields but is minus the daily change of UT1 - UTC: 0.3000
  // s to 0.2980 s over one day gives 0.0020 s. Across a leap second, say -0.40 s to 0.59 s with
  // the jump above kLeapSecondJumpS, the first value becomes 0.60 s and LOD is 0.01 s.
  v.lod_s = -(second.ut1_utc_s - ut1_utc_first) * f;
  // Only the pole sigmas of the first record are handed on; UT1 - UTC and its sigmas are not set
  // here.
  v.sigma_xpol_arcsec = first.sigma_xpol_arcsec;
  v.sigma_ypol_arcsec = first.sigma_ypol_arcsec;
  return v;
}

// Any file already open is closed and readiness cleared; the name is kept for the rewind in
// interpolate, and set_up must follow before values can be had.
bool EopSeries::open(const std::string& name) {
  close();
  name_ = name;
  return reader_.open(name);
}

void EopSeries::close() {
  reader_.close();
  ready_ = false;
}

// Skips the header lines and loads the first two records as the window; ready_ becomes true only
// when both are read.
bool EopSeries::set_up() {
  ready_ = false;
  std::string line;
  for (int i = 0; i < kEarthRotationHeaderLines; ++i) {
    if (!reader_.read_line(line)) return false;
  }
  EopRecord first, second;
  if (!read_eop_record(reader_, first) || !read_eop_record(reader_, second)) return false;
  first_ = first;
  second_ = second;
  ready_ = true;
  return true;
}

// Slides the window forward until the shifted time lies before its second record; if it then lies
// before the first record, the file is reopened once and the window starts again from the top. The
// window is half-open: first_.mjd <= t < second_.mjd.
EopPlace EopSeries::interpolate(double epoch_mjd, EopValues& values) {
  if (!ready_) return EopPlace::kBeyond;
  // The window is chosen for the shifted time t, but the values are interpolated at the unshifted
  // epoch.
  const double t = epoch_mjd + kEopWindowOffsetDays;
  bool rewound = false;
  for (;;) {
    while (t >= second_.mjd) {
      EopRecord next;
      if (!read_eop_record(reader_, next)) {
        // Past the last record: keep it as both ends of the window so that
        // a later, earlier epoch finds its way back by the rewind.
        first_ = second_;
        return EopPlace::kBeyond;
      }
      first_ = second_;
      second_ = next;
    }
    if (t >= first_.mjd) break;
    // After one rewind the window starts at the first two records, so a time still before it
    // precedes the series.
    if (rewound) return EopPlace::kBefore;
    rewound = true;
    reader_.close();
    if (!reader_.open(name_)) throw_file_error("rewind", name_, "the file can no longer be opened");
    // A failed set_up leaves ready_ false, so later calls return kBeyond until set_up succeeds.
    if (!set_up()) return EopPlace::kBefore;
  }
  values = interpolate_eop(first_, second_, epoch_mjd);
  return EopPlace::kInside;
}

// 648000 is the number of arcseconds in 180 degrees: 1 arcsec gives about 4.848e-6 rad.
double pole_angle_rad(double arcsec) {
  const double pi = 4.0 * std::atan(1.0);
  return arcsec * pi / 648000.0;
}

// A first-order rotation by the small angles a and b: with a = 1e-6 rad and z = 5e6 m, x moves by
// -5 m.
void turn_by_pole_corrections(double a_rad, double b_rad, double x_m, double y_m, double z_m, double& x_out,
                              double& y_out, double& z_out) {
  x_out = x_m - a_rad * z_m;
  y_out = y_m + b_rad * z_m;
  z_out = z_m + a_rad * x_m - b_rad * y_m;
}

namespace {

// Station records of STNQAW.KTB after its title line (non-blank lines), so
// that a file longer than the table is never rewritten from the table alone.
int count_station_records(const std::string& file_name) {
  // A file that is missing or has only a title gives 0, which never exceeds the table, so the
  // rewrite then goes ahead.
  TextReader reader;
  if (!reader.open(file_name)) return 0;
  std::string line;
  if (!reader.read_line(line)) return 0;
  int count = 0;
  while (reader.read_line(line)) {
    if (!is_blank_line(line)) ++count;
  }
  return count;
}

}  // namespace

// Returns with compared false and nothing printed when there is no interval, the series cannot be
// set up, or an interval epoch falls outside the series; dX, dY and dL are filled up to the
// interval that failed.
IersComparison compare_intervals_with_iers(const std::int32_t& mean_epoch, const std::int16_t (&date_digits)[8],
                                           const GlobalStationTable& stations, const std::int32_t& interval_count,
                                           const GlobalIntervalTable& intervals, double (&dX)[kIntervalTableCapacity],
                                           double (&dY)[kIntervalTableCapacity],
                                           double (&dL)[kIntervalTableCapacity], EopSeries& erp, ListingFile& prs,
                                           Console& console, const std::string& station_file_name, bool rewrite_now) {
  IersComparison result;
  // The interval table holds the first 30 intervals of the run.
  const int n = interval_count < 0 ? 0 : (interval_count > kIntervalTableCapacity ? kIntervalTableCapacity
                                                                                   : interval_count);
  if (n == 0) return result;
  // The window is set up anew before the first interval epoch is looked up.
  if (!erp.set_up()) return result;

  double sum_x = 0.0, sum_y = 0.0, sum_l = 0.0;
  for (int k = 1; k <= n; ++k) {
    const GlobalIntervalEntry& e = intervals.interval(k);
    EopValues iers;
    if (erp.interpolate(e.epoch, iers) != EopPlace::kInside) return result;
    dX[k - 1] = e.xpol_arcsec - iers.xpol_arcsec;
    dY[k - 1] = e.ypol_arcsec - iers.ypol_arcsec;
    dL[k - 1] = e.lod_s - iers.lod_s;
    sum_x += dX[k - 1];
    sum_y += dY[k - 1];
    sum_l += dL[k - 1];
  }
  result.compared = true;
  result.intervals = n;
  // n is at least 1 here, so the means are defined.
  const double mx = sum_x / n, my = sum_y / n, ml = sum_l / n;
  result.mean_x_arcsec = mx;
  result.mean_y_arcsec = my;
  result.mean_lod_s = ml;

  for (const std::string& line :
       format_lines("(1X,I3,1X,'intervals - comparison with the IERS results'/1X,'  N',2X,'      Xpol   -M.Xpol',2X,"
                    "'      Ypol   -M.Ypol',2X,'      LOD    -M.LOD')",
                    {n})) {
    prs.line(line);
  }
  double ss_x = 0.0, ss_y = 0.0, ss_l = 0.0;
  for (int k = 1; k <= n; ++k) {
    const double x = dX[k - 1], y = dY[k - 1], l = dL[k - 1];
    // Each row gives, per quantity, the difference from IERS and that difference less its mean.
    prs.line(format_line("(1X,I3,2X,2F10.5,2X,2F10.5,2X,2F10.5)", {k, x, x - mx, y, y - my, l, l - ml}));
    ss_x += (x - mx) * (x - mx);
    ss_y += (y - my) * (y - my);
    ss_l += (l - ml) * (l - ml);
  }
  // The error of the mean difference: root of the sum of squares over N.
  result.rms_x_arcsec = std::sqrt(ss_x) / n;
  result.rms_y_arcsec = std::sqrt(ss_y) / n;
  result.rms_lod_s = std::sqrt(ss_l) / n;
  for (const std::string& line :
       format_lines("(1X,I3,' intervals - comparison with the IERS results'/"
                    "1X,'difference in Xpol ',F11.6,1X,'   RMS value ',F11.6/"
                    "1X,'difference in Ypol ',F11.6,1X,'   RMS value ',F11.6/"
                    "1X,'difference in LOD  ',F11.6,1X,'   RMS value ',F11.6)",
                    {n, mx, result.rms_x_arcsec, my, result.rms_y_arcsec, ml, result.rms_lod_s})) {
    prs.line(line);
  }

  // The title carries the mean epoch, the date digits and the mean pole differences; it goes to
  // the listing and the console.
  const std::string title = globsol_station_title(mean_epoch, date_digits, mx, my);
  prs.line(title);
  console.line(title);

  // Adjusted coordinates turned by the mean pole differences.
  const double a = pole_angle_rad(mx), b = pole_angle_rad(my);
  // Held by shared pointer so the result can keep the table for a write after this call returns.
  auto records = std::make_shared<StationTable>();
  StationTable& rewritten = *records;
  rewritten.count = stations.count;
  for (int i = 1; i <= stations.count; ++i) {
    const GlobalStationRecord& s = stations.station(i);
    StationRecord& r = rewritten.station(i);
    r.number = s.number;
    turn_by_pole_corrections(a, b, s.adjusted_x_m, s.adjusted_y_m, s.adjusted_z_m, r.x_m, r.y_m, r.z_m);
    r.laser_type_flag = s.laser_type_flag;
    // The listing shows the working status; the status changed by the global solution is what goes
    // into the file.
    r.status_flag = s.working_status;
    prs.line(format_station_record(r, StationLineForm::kWithoutName));
    r.status_flag = status_flag_after_global_solution(s.working_status);
    // A datum station whose status is changed for the file is recorded, so datum_change_line can
    // report it.
    if (s.status_flag == kDatumStation && r.status_flag != s.status_flag) {
      result.datum_stations_released.push_back(r.number);
    }
  }

  // With fewer than kMinimumComparedIntervals intervals, station_file_due stays false and no file
  // is written.
  if (n >= kMinimumComparedIntervals) {
    // Rewriting from the table would drop the stations it could not hold, so a longer file is only
    // warned about, on console and listing.
    if (count_station_records(station_file_name) > stations.count) {
      const std::string warning = std::string(kStationFileName) + "  has more than " +
                                  std::to_string(kStationCapacity) + " stations : it is not rewritten";
      console.say(warning);
      prs.say(warning);
    } else {
      result.station_file_due = true;
      result.station_title = title;
      result.station_records = records;
      // With rewrite_now false the table stays pending for write_pending_station_file, and the
      // datum line is left to the caller.
      if (rewrite_now && write_pending_station_file(result, station_file_name)) {
        const std::string datum = datum_change_line(result);
        if (!datum.empty()) console.say(datum);
      }
    }
  }
  return result;
}

// Fingerprints the lines the pending file would hold, in the same title, records and line form
// that write_pending_station_file writes; nullopt when no write is pending.
std::optional<std::uint64_t> pending_station_file_fingerprint(const IersComparison& comparison) {
  if (!comparison.station_file_due || !comparison.station_records) return std::nullopt;
  return text_lines_fingerprint(
      station_file_lines(comparison.station_title, *comparison.station_records, StationLineForm::kWithoutName));
}

std::string datum_change_line(const IersComparison& comparison) {
  // Empty when no datum station was released, so callers can skip the message.
  if (comparison.datum_stations_released.empty()) return "";
  std::string numbers;
  // Stations 7839 and 7090 give " 7839 7090" and the plural "stations".
  for (std::int32_t number : comparison.datum_stations_released) numbers += " " + std::to_string(number);
  return std::string(kStationFileName) + ": status 2 written as 1 for station" +
         (comparison.datum_stations_released.size() > 1 ? "s" : "") + numbers +
         ": a next solution holds only the station with the most normal points fixed (status 2 in " +
         kStationFileName + " keeps a station in the datum)";
}

// Writes at most once: clearing station_file_due makes a second call return false without touching
// the file.
bool write_pending_station_file(IersComparison& comparison, const std::string& station_file_name) {
  if (!comparison.station_file_due || !comparison.station_records) return false;
  // The coordinates the run read stay beside the new file as STNQAW.BAK.
  keep_previous_version(station_file_name);
  write_station_file(comparison.station_title, *comparison.station_records, StationLineForm::kWithoutName,
                     station_file_name);
  comparison.station_file_due = false;
  comparison.station_file_rewritten = true;
  return true;
}

// Unpacks the run's tables into the full form of the comparison above.
IersComparison compare_intervals_with_iers(GlobalSolutionTables& tables, EopSeries& erp, ListingFile& prs,
                                           Console& console, const std::string& station_file_name, bool rewrite_now) {
  return compare_intervals_with_iers(tables.run.mean_epoch, tables.run.date_digits, tables.station_file,
                                     tables.run.intervals_read, tables.intervals, tables.dX, tables.dY, tables.dL,
                                     erp, prs, console, station_file_name, rewrite_now);
}

}  // namespace slr

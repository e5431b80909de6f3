#include "improvement/improvement_outputs.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "improvement/improvement_run.hpp"
#include "obsprep/calendar.hpp"
#include "orbit_core/time_scales.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/numbered_backups.hpp"
#include "record_files/text_files.hpp"
#include "record_files/written_files.hpp"

namespace slr {

// ---------------------------------------------------------------------------
// Residual and partials file

IntervalHeaderRecord interval_header(std::int16_t points_read, std::int16_t stations, double first_epoch,
                                     double last_epoch, double element_epoch, double min_residual_m,
                                     double max_residual_m, double sigma_m) {
  IntervalHeaderRecord h;
  h.point_bound = points_read < std::numeric_limits<std::int16_t>::max()
                      ? static_cast<std::int16_t>(points_read + 1)
                      : std::numeric_limits<std::int16_t>::max();
  h.stations = stations;
  h.first_epoch = first_epoch;
  h.last_epoch = last_epoch;
  h.element_epoch = element_epoch;
  h.min_residual_m = min_residual_m;
  h.max_residual_m = max_residual_m;
  h.sigma_m = sigma_m;
  return h;
}

NormalPointRecord point_terminator(std::int16_t points_read, double epoch, double residual_m,
                                   const std::array<double, 10>& partials, double min_residual_m,
                                   double max_residual_m, double sigma_m) {
  NormalPointRecord t;
  t.point_number = points_read;
  t.station = kPointTerminatorStation;
  t.epoch = epoch;
  t.residual_m = residual_m;
  t.partials = partials;
  t.station_partials = {min_residual_m, max_residual_m, sigma_m};
  return t;
}

void encode_interval_header(const IntervalHeaderRecord& h, RecordBuilder& r) {
  r.i16(h.point_bound).i16(h.stations);
  r.f64(h.first_epoch).f64(h.last_epoch).f64(h.element_epoch);
  r.f64(h.min_residual_m).f64(h.max_residual_m).f64(h.sigma_m);
}

void encode_normal_point(const NormalPointRecord& p, RecordBuilder& r) {
  r.i16(p.point_number).i16(p.station).f64(p.epoch).f64(p.residual_m);
  for (double v : p.partials) r.f64(v);
  for (double v : p.station_partials) r.f64(v);
}

void encode_interval_results(const IntervalResultsRecord& x, RecordBuilder& r) {
  r.f64(x.centre).f64(x.xpol_arcsec).f64(x.sigma_xpol_arcsec).f64(x.ypol_arcsec).f64(x.sigma_ypol_arcsec);
  r.f64(x.lod_s).f64(x.sigma_lod_s);
}

ResidualPartialsFile::~ResidualPartialsFile() {
  if (file_.is_open()) {
    try {
      file_.close(false);
    } catch (const FileError&) {
    }
  }
}

void ResidualPartialsFile::create(const std::string& name) {
  // The old file goes at once (the run overwrites it from its start); the
  // new one is written under a temporary name and takes the real name only
  // at the normal end of the run, so that no partial file is ever found
  // under it, not even after the run was killed.
  delete_file_nocase(name);
  file_.create(name, WriteMode::kReplace);
  start_interval();
}

void ResidualPartialsFile::start_interval() {
  has_header_ = false;
  header_ = IntervalHeaderRecord{};
  points_.clear();
}

void ResidualPartialsFile::hold_header(const IntervalHeaderRecord& header) {
  header_ = header;
  has_header_ = true;
}

void ResidualPartialsFile::drop_points() { points_.clear(); }

void ResidualPartialsFile::hold_point(const NormalPointRecord& point) {
  if (points_.size() >= static_cast<std::size_t>(kBlockPointCapacity)) {
    throw std::length_error("ZEKLQAW.DAT: more than 1579 normal-point records in one interval");
  }
  if (points_.capacity() == 0) points_.reserve(kBlockPointCapacity);
  points_.push_back(point);
}

void ResidualPartialsFile::append_block(const NormalPointRecord& terminator, const IntervalResultsRecord& results) {
  if (!has_header_) throw std::logic_error("ZEKLQAW.DAT: an interval block without its interval header");
  IntervalHeaderRecord header = header_;
  const int needed = static_cast<int>(points_.size()) + 1;
  if (header.point_bound < needed) header.point_bound = static_cast<std::int16_t>(needed);
  RecordBuilder r;
  encode_interval_header(header, r);
  file_.write(r);
  for (const NormalPointRecord& p : points_) {
    r.clear();
    encode_normal_point(p, r);
    file_.write(r);
  }
  r.clear();
  encode_normal_point(terminator, r);
  file_.write(r);
  r.clear();
  encode_interval_results(results, r);
  file_.write(r);
  start_interval();
}

void ResidualPartialsFile::close() {
  file_.close(true);
  start_interval();
}

void ResidualPartialsFile::discard() {
  if (file_.is_open()) file_.close(false);
  start_interval();
}

namespace {

std::string interval_label(int interval) { return "interval " + std::to_string(interval) + ": "; }

// Reads the next record; it must be `bytes` long. `what` names the record.
// False at the end of the file when `end_allowed`.
bool read_exact(SequentialRecordFile& file, std::vector<std::uint8_t>& record, std::size_t bytes,
                const char* what, int interval, bool end_allowed) {
  if (!file.read(record)) {
    if (end_allowed) return false;
    throw_file_error("read", file.name(),
                     interval_label(interval) + "the file ends where the " + what + " belongs");
  }
  if (record.size() != bytes) {
    throw_file_error("read", file.name(),
                     interval_label(interval) + "a record of " + std::to_string(record.size()) + " bytes where the " +
                         what + " (" + std::to_string(bytes) + " bytes) belongs");
  }
  return true;
}

}  // namespace

bool read_interval_header(SequentialRecordFile& file, IntervalHeaderRecord& h, int interval) {
  std::vector<std::uint8_t> record;
  if (!read_exact(file, record, kIntervalHeaderBytes, "interval header", interval, true)) return false;
  RecordCursor c(record.data(), record.size(), file.name());
  h.point_bound = c.i16();
  h.stations = c.i16();
  h.first_epoch = c.f64();
  h.last_epoch = c.f64();
  h.element_epoch = c.f64();
  h.min_residual_m = c.f64();
  h.max_residual_m = c.f64();
  h.sigma_m = c.f64();
  return true;
}

void read_point_record(SequentialRecordFile& file, NormalPointRecord& p, int interval) {
  std::vector<std::uint8_t> record;
  read_exact(file, record, kNormalPointRecordBytes, "normal-point record or point terminator", interval, false);
  RecordCursor c(record.data(), record.size(), file.name());
  p.point_number = c.i16();
  p.station = c.i16();
  p.epoch = c.f64();
  p.residual_m = c.f64();
  for (double& v : p.partials) v = c.f64();
  for (double& v : p.station_partials) v = c.f64();
}

void read_interval_results(SequentialRecordFile& file, IntervalResultsRecord& x, int interval) {
  std::vector<std::uint8_t> record;
  read_exact(file, record, kIntervalResultsBytes, "interval results record", interval, false);
  RecordCursor c(record.data(), record.size(), file.name());
  x.centre = c.f64();
  x.xpol_arcsec = c.f64();
  x.sigma_xpol_arcsec = c.f64();
  x.ypol_arcsec = c.f64();
  x.sigma_ypol_arcsec = c.f64();
  x.lod_s = c.f64();
  x.sigma_lod_s = c.f64();
}

bool read_residual_interval_block(SequentialRecordFile& file, ResidualIntervalBlock& block, int interval) {
  if (!read_interval_header(file, block.header, interval)) return false;
  block.points.clear();
  bool terminated = false;
  for (int i = 1; i <= block.header.point_bound; ++i) {
    NormalPointRecord p;
    read_point_record(file, p, interval);
    if (p.is_terminator()) {
      block.terminator = p;
      terminated = true;
      break;
    }
    block.points.push_back(p);
  }
  if (!terminated) {
    throw_file_error("read", file.name(),
                     interval_label(interval) + "no point terminator within the point bound " +
                         std::to_string(block.header.point_bound));
  }
  read_interval_results(file, block.results, interval);
  return true;
}

// ---------------------------------------------------------------------------
// Dated protocol and monthly result file

namespace {

// Two-digit year of a name: year - 1900 for 1900-1999, the last two digits
// of later years.
int two_digit_year(std::int32_t year) { return ((year - 1900) % 100 + 100) % 100; }

}  // namespace

std::string dated_protocol_name(const double& first_day, const double& last_day, const std::int16_t& run_variant,
                                const std::int16_t& interval_digit) {
  const std::int32_t days = static_cast<std::int32_t>(last_day - first_day + 1.0);
  const CalendarEpoch date = mjd_to_calendar(first_day);
  const int yy = two_digit_year(date.year);
  return format_line("(8I1,2A1,2I1)", {date.day / 10, date.day % 10, date.month / 10, date.month % 10, yy / 10,
                                       yy % 10, (days % 100) / 10, days % 10, ".", "r", run_variant, interval_digit});
}

void open_dated_print_file(const double& first_day, const double& last_day, const std::int16_t& run_variant,
                           const std::int16_t& interval_digit, std::string& name, ListingFile& protocol) {
  name = dated_protocol_name(first_day, last_day, run_variant, interval_digit);
  protocol.open(name);
}

std::string monthly_result_file_name(const double& epoch) {
  const CalendarEpoch date = mjd_to_calendar(epoch + 10.0);
  const int yy = two_digit_year(date.year);
  return format_line("(4A1,4I1,4A1)", {"q", "a", "w", "x", date.month / 10, date.month % 10, yy / 10, yy % 10, ".",
                                       "d", "a", "t"});
}

void open_monthly_result_file(const double& epoch, std::string& name, ListingFile& file) {
  name = monthly_result_file_name(epoch);
  file.open(name);
}

std::vector<std::string> protocol_table_lines(const ProtocolIntervalRow rows[], const ProtocolElementsRow elements[],
                                              int interval_count) {
  std::vector<std::string> out;
  auto add = [&out](const std::vector<std::string>& lines) { out.insert(out.end(), lines.begin(), lines.end()); };

  add(format_lines("(1X/1X,'   Epoch','      Xpol','    Ypol','      LOD','     sigmaX','   sigmaY',"
                   "'  sigmaLOD','  sigmaRo'/)",
                   {}));
  for (int k = 0; k < interval_count; ++k) {
    const ProtocolIntervalRow& r = rows[k];
    out.push_back(format_line("(1X,F8.2,F10.5,F8.5,F9.6,F11.6,F9.6,F10.7,F9.3)",
                              {r.epoch, r.xpol_arcsec, r.ypol_arcsec, r.lod_s, r.sigma_xpol_arcsec,
                               r.sigma_ypol_arcsec, r.sigma_lod_s, r.sigma_m}));
  }

  add(format_lines("(1X/3X,'more full information about Data processing :'//1X,'N.St - number of Stations'/"
                   "1X,'N.NP - number of Normal Points'/1X,'S.NP - number of selected Normal Points'//"
                   "4X,'Epoch   from     to         day','  N.St  N.NP  S.NP   RoMin RoMax sigmaRo'/)",
                   {}));
  for (int k = 0; k < interval_count; ++k) {
    const ProtocolIntervalRow& r = rows[k];
    out.push_back(format_line("(1X,F8.2,F11.2,F9.2,F6.2,I6,2I6,F8.3,F6.3,F8.3)",
                              {r.epoch, r.first_epoch, r.last_epoch, r.last_epoch - r.first_epoch, r.stations,
                               r.points_read, r.points_used, r.min_residual_m, r.max_residual_m, r.sigma_m}));
  }

  add(format_lines("(1X/4X,'Epoch          Date         day','       Xpol     Ypol       LOD   sigmaRo'/)", {}));
  for (int k = 0; k < interval_count; ++k) {
    const ProtocolIntervalRow& r = rows[k];
    out.push_back(format_line("(1X,F8.2,I4,1X,A10,I5,F6.2,F11.5,F9.5,F10.6,F10.3)",
                              {r.epoch, r.day, r.month_name, r.year, r.last_epoch - r.first_epoch, r.xpol_arcsec,
                               r.ypol_arcsec, r.lod_s, r.sigma_m}));
  }

  add(format_lines("(1X/1X,'R - rank of matrix'/1X,'Emp.Acc. - Empiric Acceleration'//"
                   "4X,'Epoch   R     Xpol   dX/dT','    Ypol   dY/dT      LOD   Ct    Cr  sigmaRo'/)",
                   {}));
  for (int k = 0; k < interval_count; ++k) {
    const ProtocolIntervalRow& r = rows[k];
    out.push_back(format_line("(1X,F8.2,I4,F9.4,F8.5,F8.4,F8.5,F9.5,F7.3,F6.3,F7.3)",
                              {r.epoch, r.rank, r.xpol_arcsec, r.xpol_rate_arcsec_per_day, r.ypol_arcsec,
                               r.ypol_rate_arcsec_per_day, r.lod_s, r.printed_ct, r.printed_cr, r.sigma_m}));
  }

  add(format_lines("(1X/40X,'Elements'/1X,'  Epoch  Arg.Perig.  Ascen.Node',1X,"
                   "' Inclinat. Eccentrisity Mean Anom. Mean Motion')",
                   {}));
  for (int k = 0; k < interval_count; ++k) {
    const ProtocolElementsRow& e = elements[k];
    out.push_back(format_line("(1X,F7.1,F12.6,F12.6,F11.6,F12.9,F12.9,F12.9)",
                              {e.epoch, e.arg_perigee_deg, e.node_deg, e.inclination_deg, e.eccentricity,
                               e.mean_anomaly_rev, e.mean_motion_rev_per_day}));
  }
  return out;
}

namespace {

// Whether `value` is printed in the fixed field `format` ("(F7.3)") rather
// than as asterisks.
bool fits_field(double value, const char* format) {
  return std::isfinite(value) && format_line(format, {value}).find('*') == std::string::npos;
}

}  // namespace

EmpiricalCoefficientColumns check_empirical_coefficient_columns(const ProtocolIntervalRow rows[],
                                                                int interval_count) {
  struct Column {
    const char* name;
    double ProtocolIntervalRow::*value;
    const char* format;
    const char* range;
    const char* unit;
  };
  // Printed Ct is the along-track acceleration in 1e-12 m/s^2; Cr has no unit.
  const Column columns[] = {
      {"the empirical acceleration Ct", &ProtocolIntervalRow::printed_ct, "(F7.3)", "-99.999 to 999.999",
       " (1e-12 m/s^2)"},
      {"the reflectance coefficient Cr", &ProtocolIntervalRow::printed_cr, "(F6.3)", "-9.999 to 99.999", ""},
  };
  EmpiricalCoefficientColumns out;
  for (int k = 0; k < interval_count; ++k) {
    for (const Column& c : columns) {
      const double v = rows[k].*c.value;
      if (fits_field(v, c.format)) continue;
      const std::string where = "interval " + std::to_string(k + 1) + " (MJD" + fmt_f(rows[k].epoch, 10, 2) + "): ";
      if (!std::isfinite(v)) {
        if (out.not_finite.empty()) out.not_finite = where + c.name + " " + non_finite_text(v) + " is not a number";
        continue;
      }
      // A real force the term files leave out (drag, an unmodelled
      // acceleration) is a result: the column prints asterisks, as its
      // format does, and this line gives the value.
      char value[64];
      std::snprintf(value, sizeof value, "%.4f", v);
      out.beyond_column.push_back(where + c.name + " " + value + c.unit + " is beyond its protocol column (" +
                                  c.range + "), which shows asterisks");
    }
  }
  return out;
}

void write_protocol_tables(ListingFile& protocol, const ProtocolIntervalRow rows[],
                           const ProtocolElementsRow elements[], int interval_count) {
  for (const std::string& line : protocol_table_lines(rows, elements, interval_count)) protocol.line(line);
}

void close_dated_protocol(ListingFile& protocol, const std::string& name) {
  protocol.close();
  screen().say("the Protocol is now in the file  " + name);
}

// ---------------------------------------------------------------------------
// ZEK.SAT

std::vector<std::string> satellite_description_lines(const SatelliteDescription& d) {
  std::string title = d.title.substr(0, kSatelliteTitleLength);
  title.resize(kSatelliteTitleLength, ' ');
  const MiddleElements& m = d.middle;
  std::vector<std::string> lines;
  lines.reserve(22);
  lines.push_back(title);
  lines.push_back(format_line("(5X,' Middle Elements of Orbit :')", {}));
  lines.push_back(format_line("(5X,'    Epoch          ',F18.11)", {d.epoch}));
  lines.push_back(format_line("(5X,'Argument of Perigei',2F14.7)", {m.perigee, m.perigee_rate}));
  lines.push_back(format_line("(5X,'the Ascending Node ',2F14.7)", {m.node, m.node_rate}));
  lines.push_back(format_line("(5X,'Inclination        ',F14.7)", {m.inclination}));
  lines.push_back(format_line("(5X,'Eccentricity       ',F16.9)", {m.eccentricity}));
  lines.push_back(format_line("(5X,'Mean Anomaly       ',F16.9)", {m.mean_anomaly}));
  lines.push_back(format_line("(5X,'Mean Motion        ',F16.9,2X,1PE10.2)", {m.mean_motion, d.ct}));
  lines.push_back(format_line("(5X,'mass of Satellite in kg - M ',F12.3)", {d.mass_kg}));
  lines.push_back(format_line("(5X,'the Midel Area in  m**2 - A ',F12.3)", {d.area_m2}));
  lines.push_back(format_line("(5X,'Reflectance Coefficient - Cr',F12.3)", {d.reflectance}));
  lines.push_back(format_line("(5X,'  Coefficient  ->  Cr*(A/M) ',F15.6)", {d.scale_p * 0.001}));
  lines.push_back(format_line("(1X,'a System of Orbits Parameters is obtained')", {}));
  lines.push_back(format_line("(1X,'         Iteration Number',I4)", {d.iteration}));
  lines.push_back(format_line("(1X,'with the Use of ',I5,' from',I5,'  laser Observ.')", {d.points_used, d.points_read}));
  lines.push_back(format_line("(1X,'on Interval',F10.2,' -',F10.2,'  in MJD')", {d.first_epoch, d.last_epoch}));
  lines.push_back(format_line("(1X,'the Values for resulting Residuals in Metr :')", {}));
  lines.push_back(format_line("(16X,'minimum  delta(RO)   -',F15.3,'  Metr')", {d.min_residual_m}));
  lines.push_back(format_line("(16X,'maximum  delta(RO)   -',F15.3,'  Metr')", {d.max_residual_m}));
  lines.push_back(format_line("(16X,'standard deviation   -',F15.3,'  Metr')", {d.sigma_m}));
  lines.push_back("");
  return lines;
}

void write_middle_elements_listing(ListingFile& listing, const SatelliteDescription& description) {
  if (!listing.is_open()) return;
  const std::vector<std::string> lines = satellite_description_lines(description);
  for (int i = 0; i < 13; ++i) listing.line(lines[static_cast<std::size_t>(i)]);
}

void write_satellite_description(const SatelliteDescription& description, const std::string& file_name) {
  TextWriter file;
  file.open(file_name, WriteMode::kReplace);
  for (const std::string& line : satellite_description_lines(description)) file.line(line);
  file.close();
}

// ---------------------------------------------------------------------------
// End processing

RewriteEpoch choose_rewrite_epoch(const std::int16_t& run_variant, const double& interval_length_days,
                                  const std::int32_t& last_pass_day, const double& span_end,
                                  const double& element_epoch_tt) {
  RewriteEpoch r;
  double difference = 0.0;
  if (run_variant >= 0 && interval_length_days == 5.0) {
    // Half a day before the end of the last Chebyshev span: the end of the data.
    r.epoch_utc = static_cast<double>(last_pass_day) + span_end - 0.5;
    tt_minus_utc_days(r.epoch_utc, difference);
    r.epoch_tt = r.epoch_utc + difference;
    r.evaluate_middle_elements = std::fabs(r.epoch_tt - element_epoch_tt) >= 1e-6;
  } else {
    tt_minus_utc_days(element_epoch_tt, difference);
    r.epoch_tt = element_epoch_tt;
    r.epoch_utc = element_epoch_tt - difference;
    r.evaluate_middle_elements = false;
  }
  return r;
}

std::string failed_fit_copy_name(const std::string& file_name) {
  const std::string backup = backup_name(file_name);
  return backup.substr(0, backup.size() - 4) + ".FLD";
}

std::string pending_failed_fit_copy_name(const std::string& file_name) {
  const std::string backup = backup_name(file_name);
  return backup.substr(0, backup.size() - 4) + ".FLN";
}

void write_failed_series_file(const std::string& file_name,
                              const std::function<void(const std::string&)>& write) {
  const std::string copy = failed_fit_copy_name(file_name);
  const std::string pending = pending_failed_fit_copy_name(file_name);
  // The writer of ZEKINIT.DAT replaces an existing file only: an empty
  // copy stands in until it is replaced (an empty copy matches no file).
  for (const std::string& name : {pending, copy}) {
    if (!file_exists_nocase(name)) create_empty_file(name_for_create(name));
  }
  write(pending);
  write(file_name);
  write(copy);
  delete_file_nocase(pending);
}

namespace {

// The first value that is not a finite number, named for the stop line.
struct NonFinite {
  bool found = false;
  std::string what;
  void check(double v, const std::string& name) {
    if (!found && !std::isfinite(v)) {
      found = true;
      what = name;
    }
  }
  void check(const ElementScalars& e, const std::string& group) {
    check(e.T0, group + " epoch");
    check(e.n, group + " mean motion");
    check(e.c1, group + " c1");
    check(e.c2, group + " c2");
    check(e.c3, group + " c3");
    check(e.Ct, group + " Ct");
  }
  template <std::size_t N>
  void check(const std::array<double, N>& v, const std::string& group) {
    for (std::size_t i = 0; i < N; ++i) check(v[i], group + "(" + std::to_string(i + 1) + ")");
  }
};

// Refuses to write a value that is not a finite number into the user's
// files: the run stops naming it, and both files stay as they were.
void require_finite_output(const InitialElementsContent& c, const SatelliteDescription& d) {
  NonFinite bad;
  bad.check(c.nominal, "improved elements:");
  bad.check(c.z, "improved parameter vector Z");
  bad.check(c.improved, "improved elements:");
  if (c.with_moved_set) {
    bad.check(c.moved, "moved parameter vector");
    bad.check(c.moved_scalars, "moved set:");
  }
  const MiddleElements& m = d.middle;
  bad.check(m.perigee, "middle elements: argument of perigee");
  bad.check(m.perigee_rate, "middle elements: perigee rate");
  bad.check(m.node, "middle elements: node");
  bad.check(m.node_rate, "middle elements: node rate");
  bad.check(m.inclination, "middle elements: inclination");
  bad.check(m.eccentricity, "middle elements: eccentricity");
  bad.check(m.mean_anomaly, "middle elements: mean anomaly");
  bad.check(m.mean_motion, "middle elements: mean motion");
  bad.check(d.ct, "Ct");
  bad.check(d.min_residual_m, "minimum residual");
  bad.check(d.max_residual_m, "maximum residual");
  bad.check(d.sigma_m, "standard deviation");
  if (bad.found) {
    stop_program("the " + bad.what + " is not a finite number: " + std::string(kInitialElementsFileName) + " and " +
                 kSatelliteFileName + " are kept as they were");
  }
}

// The bytes of a file (empty when it cannot be read).
std::vector<char> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// True when `file_name` still holds, byte for byte, what a failed fit wrote
// into it: its .FLD copy, or the .FLN copy of a failed fit stopped after it
// replaced the file and before it replaced the .FLD.
bool holds_failed_fit_elements(const std::string& file_name) {
  const std::optional<std::string> present = find_file_nocase(file_name);
  if (!present) return false;
  const std::vector<char> bytes = read_file_bytes(*present);
  if (bytes.empty()) return false;
  for (const std::string& copy_name : {failed_fit_copy_name(file_name), pending_failed_fit_copy_name(file_name)}) {
    const std::optional<std::string> copy = find_file_nocase(copy_name);
    if (copy && bytes == read_file_bytes(*copy)) return true;
  }
  return false;
}

namespace {

// The elements the user can go back to are kept in NAME.BAK:
//   - a run that completed keeps the version it read as NAME.BAK; when that
//     version is a failed fit's output (or a fresh start made from one by
//     make_elements), NAME.BAK holds the elements from before the failed
//     fits, and it first moves to the first free NAME.Bnn (numbered_backup);
//   - a failed fit keeps the version it read as NAME.BAK only when that
//     version is not itself the output of a failed fit (the file equals its
//     NAME.FLD); otherwise NAME.BAK keeps the elements from before the first
//     of the failed fits in a row.
// So no run after a failed fit loses the user's elements, and a file the
// user put in by hand is never taken for a failed fit's output.
std::string keep_users_version(const std::string& file_name, bool failed_fit, bool holds_failed_fit_output,
                               const std::string& numbered_backup) {
  const std::string backup = backup_name(file_name);
  if (failed_fit) {
    // A failed series whose NAME.BAK is gone starts anew from the file read.
    if (!holds_failed_fit_output || !find_file_nocase(backup)) keep_backup_copy(file_name, backup);
    return "";
  }
  if (!holds_failed_fit_output) {
    keep_backup_copy(file_name, backup);
    return "";
  }
  const std::optional<std::string> present_backup = find_file_nocase(backup);
  if (!present_backup) {
    keep_backup_copy(file_name, backup);
    return "";
  }
  if (numbered_backup.empty()) {
    // No free numbered name: the elements from before the failed fits stay
    // in NAME.BAK, and the failed series' file this run read is not kept.
    return " " + numbered_backup_name(backup, kFirstNumberedBackup) + " to " +
           numbered_backup_name(backup, kLastNumberedBackup) + " are all taken: " + *present_backup +
           " keeps the elements from before the failed fits, and the " + file_name +
           " this run started from (of the failed fits) is not kept";
  }
  // The numbered name was free when the plan was made; a name taken since
  // is not overwritten.
  if (first_free_numbered_name(backup) != numbered_backup)
    throw_file_error("rename", numbered_backup, "the name was taken while ZEKLQAW ran; nothing is moved there");
  rename_over(*present_backup, numbered_backup);
  keep_backup_copy(file_name, backup);
  return " " + *present_backup + ", the elements from before the failed fits, is kept as " + numbered_backup +
         "; " + backup + " holds the " + file_name + " this run started from";
}

// Rewrites a user file of elements (ZEK.SAT, ZEKINIT.DAT) by `write`: a
// failed fit as write_failed_series_file; a run that completed drops the
// copies of an earlier failed fit once its file stands.
void rewrite_elements_file(const std::string& file_name, bool failed_fit,
                           const std::function<void(const std::string&)>& write) {
  if (failed_fit) {
    write_failed_series_file(file_name, write);
  } else {
    write(file_name);
    delete_file_nocase(failed_fit_copy_name(file_name));
    delete_file_nocase(pending_failed_fit_copy_name(file_name));
  }
}

}  // namespace

EndProcessingPlan plan_end_processing(EndProcessingInput& input, const EndProcessingOrbit& orbit,
                                     const std::string& satellite_file, const std::string& elements_file) {
  if (input.elements == nullptr) throw std::logic_error("end processing without the initial elements");
  const InitialElements& e = *input.elements;
  EndProcessingPlan plan;
  plan.satellite_file = satellite_file;
  plan.elements_file = elements_file;
  SatelliteDescription& d = input.description;

  // 1. Epoch of the elements written back, and the middle elements there.
  const RewriteEpoch epoch = choose_rewrite_epoch(input.run_variant, input.interval_length_days, input.last_pass_day,
                                                  input.span_end, input.element_epoch_tt);
  if (epoch.evaluate_middle_elements) {
    if (!orbit.middle_elements_at) throw std::logic_error("end processing: no middle-elements evaluation");
    orbit.middle_elements_at(epoch.epoch_tt, input.current, d.middle);
  }
  d.epoch = epoch.epoch_utc;
  d.mass_kg = e.M;
  d.area_m2 = e.A;
  d.reflectance = e.Cr;
  d.scale_p = e.p;

  // The contents of ZEKINIT.DAT, the moved set included, before any file
  // is touched.
  InitialElementsContent& content = plan.content;
  content.x = e.x;
  content.nominal = ElementScalars{epoch.epoch_utc, input.current.n, input.current.c1, input.current.c2,
                                   input.current.c3, d.ct};
  content.y = e.y;
  content.p0 = e.p0;
  content.M = e.M;
  content.A = e.A;
  content.Cr = e.Cr;
  // A counter of 0 would hide the improved set from every reader.
  content.improvement_counter = d.iteration >= 1 ? d.iteration : std::int16_t{1};
  content.z = input.current.z;
  content.improved = ElementScalars{epoch.epoch_utc, input.current.n, input.current.c1, input.current.c2,
                                    input.current.c3, 0.0};
  content.p = e.p;
  if (input.run_variant >= 0 && orbit.moved_set_elements) {
    ElementSet moved = input.current;
    if (orbit.moved_set_elements(moved)) {
      double difference = 0.0;
      tt_minus_utc_days(input.first_interval_start_tt, difference);
      content.with_moved_set = true;
      content.moved = moved.z;
      content.moved_scalars =
          ElementScalars{input.first_interval_start_tt - difference, moved.n, moved.c1, moved.c2, moved.c3, 0.0};
    }
  }

  require_finite_output(content, d);
  plan.description = d;

  // ZEKINIT.DAT must still exist; whether each file holds a failed fit's
  // output is decided from the files as the run found them.
  if (!file_exists_nocase(elements_file)) throw_file_error("open", elements_file, "no such file");
  plan.failed_fit = input.run_variant == kFailedFitVariant;
  plan.satellite_holds_failed_fit = holds_failed_fit_elements(satellite_file);
  plan.elements_hold_failed_fit = holds_failed_fit_elements(elements_file);
  // A run that completes from a failed series' file keeps it as NAME.BAK and
  // moves the NAME.BAK there (the elements from before the failed fits) to
  // a numbered name, chosen here, before any change.
  if (!plan.failed_fit) {
    auto numbered_for = [](const std::string& file, bool holds) {
      if (!holds || !find_file_nocase(backup_name(file))) return std::string();
      return first_free_numbered_name(backup_name(file)).value_or("");
    };
    plan.satellite_numbered_backup = numbered_for(satellite_file, plan.satellite_holds_failed_fit);
    plan.elements_numbered_backup = numbered_for(elements_file, plan.elements_hold_failed_fit);
  }
  return plan;
}

std::vector<std::string> keep_backups(const EndProcessingPlan& plan) {
  std::vector<std::string> lines;
  for (const std::string& line :
       {keep_users_version(plan.satellite_file, plan.failed_fit, plan.satellite_holds_failed_fit,
                           plan.satellite_numbered_backup),
        keep_users_version(plan.elements_file, plan.failed_fit, plan.elements_hold_failed_fit,
                           plan.elements_numbered_backup)}) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

void write_end_processing(const EndProcessingPlan& plan, ListingFile& listing) {
  // 2. Lines 1-13 of ZEK.SAT in the listing.
  write_middle_elements_listing(listing, plan.description);
  // 3, 4. ZEK.SAT and ZEKINIT.DAT.
  const SatelliteDescription& d = plan.description;
  const InitialElementsContent& content = plan.content;
  rewrite_elements_file(plan.satellite_file, plan.failed_fit,
                        [&d](const std::string& name) { write_satellite_description(d, name); });
  rewrite_elements_file(plan.elements_file, plan.failed_fit,
                        [&content](const std::string& name) { write_initial_elements_file(content, name); });
}

void end_processing(EndProcessingInput& input, const EndProcessingOrbit& orbit, ListingFile& listing,
                    const std::string& satellite_file, const std::string& elements_file) {
  const EndProcessingPlan plan = plan_end_processing(input, orbit, satellite_file, elements_file);
  for (const std::string& line : keep_backups(plan)) listing.line(line);
  write_end_processing(plan, listing);
}

}  // namespace slr

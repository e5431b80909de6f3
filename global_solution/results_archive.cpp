/*
 * Builds, writes, reads and merges the result sets of the results archive. ers_record_set_of_run
 * gathers a run's tables into an ErsRecordSet, and ers_record_set_lines formats it through
 * FieldWriter, which turns values too wide for their fields into the nearest value that fits.
 * read_ers_record_set parses a set back through SetReader and keeps its lines as read, so copies
 * reproduce the file's text. merge_into_results_archive locates the run's epoch with
 * scan_ers_for_epoch, rewinds, writes the merged sets to a scratch file and copies that back over
 * the archive. ers_data_lines gives the part of a set that find_archived_data_set compares.
 */
#include "global_solution/results_archive.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/fortran_format.hpp"

namespace slr {

namespace {

// ---------------------------------------------------------------------------
// Writing: every field fits, so every set reads back.

class FieldWriter {
 public:
  // Fw.d of a value; one too wide for the field (infinities included)
  // becomes the nearest value that fits, one that is not a number becomes 0.
  std::string f(double value, int w, int d) {
    // A value that is not a number is counted and replaced by 0, which then goes through the
    // ordinary formatting.
    if (std::isnan(value)) {
      ++saturated_;
      value = 0.0;
    }
    // Infinities skip this step, because fmt_f cannot fit them; a finite value is returned as
    // formatted unless fmt_f marked the overflow with asterisks.
    if (!std::isinf(value)) {
      std::string text = fmt_f(value, w, d);
      if (text.find('*') == std::string::npos) return text;
    }
    ++saturated_;
    // The largest magnitude that fits leaves w-d-1 columns before the point for a positive value
    // and one fewer for a negative one, whose minus takes a column. For F7.3: 1000 - 0.001 =
    // 999.999 and -(100 - 0.001) = -99.999, both 7 columns.
    const double step = std::pow(10.0, -d);
    const double largest = value > 0.0 ? std::pow(10.0, w - d - 1) - step : -(std::pow(10.0, w - d - 2) - step);
    return fmt_f(largest, w, d);
  }
  // Iw of a value; one too wide becomes the nearest value that fits.
  std::string i(std::int64_t value, int w) {
    // largest is w nines, and smallest is minus w-1 nines because the sign takes a column. For I3
    // the range is -99..999, so 1234 becomes 999. For I1 it is 0..9, so a negative date digit
    // becomes 0.
    std::int64_t largest = 1, smallest = 1;
    for (int k = 0; k < w; ++k) largest *= 10;
    for (int k = 0; k < w - 1; ++k) smallest *= 10;
    largest -= 1;
    smallest = -(smallest - 1);
    if (value > largest || value < smallest) {
      ++saturated_;
      value = value > largest ? largest : smallest;
    }
    return fmt_i(value, w);
  }
  int saturated() const { return saturated_; }

 private:
  int saturated_ = 0;
};

// Eight I1 digits with a blank before digits 1, 3 and 5. After the I6 epoch these land in columns
// 8-9, 11-12 and 14-17, the columns that read_ers_record_set reads back.
std::string date_field(const std::int16_t (&digits)[8], FieldWriter& w) {
  std::string text;
  for (int k = 0; k < 8; ++k) {
    if (k == 0 || k == 2 || k == 4) text += ' ';
    text += w.i(digits[k], 1);
  }
  return text;
}

// ---------------------------------------------------------------------------
// Reading

bool is_blank_line(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// Reads the lines after a set's first one. Each next() replaces line_ and appends it to the set's
// lines. The field readers parse line_, naming the file and its current line in any error.
class SetReader {
 public:
  SetReader(ErsArchiveReader& file, ErsRecordSet& set) : file_(file), set_(set) {}

  // The next line of the set; the archive may not end here.
  const std::string& next(const char* expected) {
    // The line number reported is the one after the last line read, where the missing line should
    // have stood.
    if (!file_.text().read_line(line_)) {
      throw_file_error("read", file_.name(),
                       "line " + std::to_string(file_.text().line_number() + 1) +
                           ": the archive ends inside a result set (expected " + expected + ")");
    }
    // The line is recorded before any field is parsed, so set.lines stays in file order with the
    // layouts.
    set_.lines.push_back(line_);
    return line_;
  }
  FieldOrigin origin() const { return FieldOrigin{file_.name(), file_.text().line_number()}; }
  // A real of the set: it must be a value the writer could have written, one
  // that fits its field Fw.d (a value written in exponent form that does
  // not, e.g. 1E+300, would print as asterisks in the report).
  double real(int col, int w, int d, const char* what) {
    const double v = read_real_field(line_, col, w, d, origin());
    // The test reformats the value in the same Fw.d; a value that fmt_f cannot fit comes out
    // containing '*'.
    if (fmt_f(v, w, d).find('*') != std::string::npos) {
      out_of_range(col, w, what, v, "it does not fit F" + std::to_string(w) + "." + std::to_string(d));
    }
    return v;
  }
  // A standard deviation: as real(), and not negative.
  double sigma(int col, int w, int d, const char* what) {
    const double v = real(col, w, d, what);
    // A negative zero compares equal to 0.0 and passes.
    if (v < 0.0) out_of_range(col, w, what, v, "a standard deviation is not negative");
    return v;
  }
  std::int32_t integer(int col, int w) { return static_cast<std::int32_t>(read_int_field(line_, col, w, origin())); }
  std::int32_t count(int col, int w, const char* what) {
    const std::int32_t n = integer(col, w);
    if (n < 0) fail(std::string("negative ") + what);
    return n;
  }
  std::int32_t station(int col, int w) {
    const std::int32_t n = integer(col, w);
    // The range of a signed 16-bit station number.
    if (n < -32768 || n > 32767) fail("station number " + std::to_string(n) + " does not fit 16 bits");
    return n;
  }
  // The columns are inclusive: col 46 with width 6 is reported as "columns 46-51".
  [[noreturn]] void out_of_range(int col, int w, const char* what, double v, const std::string& why) const {
    fail("columns " + std::to_string(col) + "-" + std::to_string(col + w - 1) + ", " + what + " = " + value_text(v) +
         " lies outside its plausible range (" + why + ")");
  }
  [[noreturn]] void fail(const std::string& detail) const {
    // Unlike next(), this names the current line, the one whose field failed.
    throw_file_error("read", file_.name(), "line " + std::to_string(file_.text().line_number()) + ": " + detail);
  }

 private:
  ErsArchiveReader& file_;
  ErsRecordSet& set_;
  std::string line_;
};

}  // namespace

// Builds the set from the run's values alone. Its lines stay empty, so the set is formatted when
// it is written or compared.
ErsRecordSet ers_record_set_of_run(const GlobalSolutionTables& tables) {
  ErsRecordSet set;
  set.mean_epoch = tables.run.mean_epoch;
  for (int k = 0; k < 8; ++k) set.date_digits[k] = tables.run.date_digits[k];
  set.first_start = tables.run.first_start;
  set.last_end = tables.run.last_end;

  // The interval count is clamped to 0..kIntervalTableCapacity. A negative count yields no
  // interval lines, and a count above the capacity yields only as many as the table holds.
  const int n = tables.run.intervals_read < 0 ? 0
                : tables.run.intervals_read > kIntervalTableCapacity ? kIntervalTableCapacity
                                                                      : static_cast<int>(tables.run.intervals_read);
  // The interval table is indexed from 1. Each interval gives one kind 4 line and one kind 5 line,
  // so the two vectors stay the same length.
  for (int k = 1; k <= n; ++k) {
    const GlobalIntervalEntry& e = tables.intervals.interval(k);
    set.intervals.push_back(ErsIntervalLine{e.start_mjd, e.end_mjd, e.stations, e.header_points, e.points_read,
                                            e.min_oc_m, e.max_oc_m, e.sigma_m});
    set.earth_rotation.push_back(ErsEarthRotationLine{e.epoch, e.xpol_arcsec, e.ypol_arcsec, e.lod_s,
                                                      e.sigma_xpol_arcsec, e.sigma_ypol_arcsec, e.sigma_lod_s});
  }

  const GlobalAdjustmentResults& adj = tables.adjustment;
  set.coefficients.printed_ct = adj.printed_ct;
  set.coefficients.printed_cr = adj.printed_cr;
  set.coefficients.residual_count = adj.residual_count;
  set.coefficients.stations_in_adjust = tables.run.stations_in_adjust;
  // Without post-adjustment values, the run's minimum, maximum and sigma keep their defaults of 0.
  if (adj.run_post.has_values()) {
    set.coefficients.min_m = adj.run_post.min_m;
    set.coefficients.max_m = adj.run_post.max_m;
    set.coefficients.sigma_m = adj.run_post.sigma_m;
  }

  for (int i = 1; i <= tables.station_file.count; ++i) {
    const GlobalStationRecord& r = tables.station_file.station(i);
    // Records whose working status is below kFixedStation are left out.
    if (r.working_status < kFixedStation) continue;
    const int j = tables.considered.find(r.number);
    // find returns 0 for a station that is not in consideration, and such a record is left out.
    if (j == 0) continue;
    const ConsideredStation& c = tables.considered.considered(j);
    ErsStationStatisticsLine stats;
    stats.station = r.number;
    stats.passes = c.passes;
    stats.normal_points = c.normal_points;
    // A station that took no part in the adjustment has no statistics.
    if (c.post.has_values()) {
      stats.min_m = c.post.min_m;
      stats.max_m = c.post.max_m;
      stats.sigma_m = c.post.sigma_m;
    }
    set.station_statistics.push_back(stats);
    // The coordinates come from the station record and their sigmas from the considered entry, in
    // X, Y, Z order.
    set.station_coordinates.push_back(ErsStationCoordinatesLine{r.number, r.adjusted_x_m, r.adjusted_y_m,
                                                                r.adjusted_z_m, c.sigma_m[0], c.sigma_m[1],
                                                                c.sigma_m[2]});
  }
  return set;
}

// Each pair of vectors is written for the shorter of the two, so a count line always matches the
// lines that follow it. For example, with 3 intervals and 2 Earth rotation lines, the count is 2
// and the third interval is not written.
std::vector<std::string> ers_record_set_lines(const ErsRecordSet& set, int* saturated) {
  FieldWriter w;
  std::vector<std::string> lines;
  lines.push_back(w.i(set.mean_epoch, 6) + date_field(set.date_digits, w));
  lines.push_back(w.f(set.first_start, 9, 2) + w.f(set.last_end, 9, 2));
  const std::size_t n = set.intervals.size() < set.earth_rotation.size() ? set.intervals.size()
                                                                          : set.earth_rotation.size();
  lines.push_back(w.i(static_cast<std::int64_t>(n), 3));
  for (std::size_t k = 0; k < n; ++k) {
    const ErsIntervalLine& e = set.intervals[k];
    lines.push_back(w.f(e.start_mjd, 9, 2) + w.f(e.end_mjd, 9, 2) + w.i(e.stations, 3) + w.i(e.header_points, 5) +
                    w.i(e.points_read, 5) + w.f(e.min_oc_m, 7, 3) + w.f(e.max_oc_m, 7, 3) + w.f(e.sigma_m, 6, 3));
  }
  for (std::size_t k = 0; k < n; ++k) {
    const ErsEarthRotationLine& e = set.earth_rotation[k];
    lines.push_back(w.f(e.epoch, 9, 2) + w.f(e.xpol_arcsec, 9, 5) + w.f(e.ypol_arcsec, 9, 5) + w.f(e.lod_s, 10, 6) +
                    w.f(e.sigma_xpol_arcsec, 9, 6) + w.f(e.sigma_ypol_arcsec, 9, 6) + w.f(e.sigma_lod_s, 10, 7));
  }
  const ErsCoefficientsLine& c = set.coefficients;
  lines.push_back(w.f(c.printed_ct, 10, 3) + w.f(c.printed_cr, 10, 3) + w.i(c.residual_count, 6) +
                  w.i(c.stations_in_adjust, 4) + w.f(c.min_m, 7, 3) + w.f(c.max_m, 7, 3) + w.f(c.sigma_m, 6, 3));
  const std::size_t m = set.station_statistics.size() < set.station_coordinates.size()
                            ? set.station_statistics.size()
                            : set.station_coordinates.size();
  lines.push_back(w.i(static_cast<std::int64_t>(m), 3));
  for (std::size_t k = 0; k < m; ++k) {
    const ErsStationStatisticsLine& s = set.station_statistics[k];
    lines.push_back(w.i(s.station, 5) + w.i(s.passes, 4) + w.i(s.normal_points, 5) + w.f(s.min_m, 7, 3) +
                    w.f(s.max_m, 7, 3) + w.f(s.sigma_m, 6, 3));
  }
  for (std::size_t k = 0; k < m; ++k) {
    const ErsStationCoordinatesLine& s = set.station_coordinates[k];
    lines.push_back(w.i(s.station, 5) + w.f(s.x_m, 13, 3) + w.f(s.y_m, 13, 3) + w.f(s.z_m, 13, 3) +
                    w.f(s.sigma_x_m, 6, 3) + w.f(s.sigma_y_m, 6, 3) + w.f(s.sigma_z_m, 6, 3));
  }
  // The total over every field of the set, including the two count fields.
  if (saturated != nullptr) *saturated = w.saturated();
  return lines;
}

// Any file already open is closed first. The name is kept for rewind() and for the messages.
bool ErsArchiveReader::open(const std::string& name) {
  close();
  name_ = name;
  return reader_.open(name);
}

// Rewinding reopens the file by name. The file was open before, so failing to reopen it is an
// error rather than a false return.
void ErsArchiveReader::rewind() {
  reader_.close();
  if (!reader_.open(name_)) throw_file_error("rewind", name_, "the file can no longer be opened");
}

void ErsArchiveReader::close() { reader_.close(); }

bool read_ers_record_set(ErsArchiveReader& file, ErsRecordSet& set) {
  // The set is reset first, so at the end of the file it is left empty, with no lines of an
  // earlier set.
  set = ErsRecordSet{};
  std::string first;
  // Blank lines before a set are passed over. Reaching the end of the file here, even after blank
  // lines, is the normal end and returns false.
  do {
    if (!file.text().read_line(first)) return false;
  } while (is_blank_line(first));
  // The first line is recorded directly because SetReader is created after it has been read.
  set.lines.push_back(first);

  SetReader r(file, set);
  {
    // Kind 1: I6 1X 2I1 1X 2I1 1X 4I1 (the first line, already read).
    const FieldOrigin origin{file.name(), file.text().line_number()};
    set.mean_epoch = static_cast<std::int32_t>(read_int_field(first, 1, 6, origin));
    // The columns of the eight digits written by date_field.
    static const int kDigitColumns[8] = {8, 9, 11, 12, 14, 15, 16, 17};
    for (int k = 0; k < 8; ++k) {
      set.date_digits[k] = static_cast<std::int16_t>(read_int_field(first, kDigitColumns[k], 1, origin));
    }
  }
  r.next("the span line");
  set.first_start = r.real(1, 9, 2, "first start");
  set.last_end = r.real(10, 9, 2, "last end");
  r.next("the interval count");
  // A negative count throws before resize. Both vectors get N entries, and the loops fill all the
  // kind 4 lines, then all the kind 5 lines, in the order the writer puts them.
  const std::int32_t n = r.count(1, 3, "interval count");
  set.intervals.resize(static_cast<std::size_t>(n));
  set.earth_rotation.resize(static_cast<std::size_t>(n));
  for (ErsIntervalLine& e : set.intervals) {
    r.next("a data processing line");
    e.start_mjd = r.real(1, 9, 2, "interval start");
    e.end_mjd = r.real(10, 9, 2, "interval end");
    // The station and header counts are read without a sign check; only the points read must not
    // be negative.
    e.stations = r.integer(19, 3);
    e.header_points = r.integer(22, 5);
    e.points_read = r.count(27, 5, "normal point count");
    e.min_oc_m = r.real(32, 7, 3, "RoMin");
    e.max_oc_m = r.real(39, 7, 3, "RoMax");
    e.sigma_m = r.sigma(46, 6, 3, "sigmaRo");
  }
  for (ErsEarthRotationLine& e : set.earth_rotation) {
    r.next("an Earth rotation line");
    e.epoch = r.real(1, 9, 2, "interval epoch");
    e.xpol_arcsec = r.real(10, 9, 5, "Xpol");
    e.ypol_arcsec = r.real(19, 9, 5, "Ypol");
    e.lod_s = r.real(28, 10, 6, "LOD");
    e.sigma_xpol_arcsec = r.sigma(38, 9, 6, "sigma Xpol");
    e.sigma_ypol_arcsec = r.sigma(47, 9, 6, "sigma Ypol");
    e.sigma_lod_s = r.sigma(56, 10, 7, "sigma LOD");
  }
  r.next("the coefficients line");
  set.coefficients.printed_ct = r.real(1, 10, 3, "Ct");
  set.coefficients.printed_cr = r.real(11, 10, 3, "Cr");
  // The residual and station counts take any integer the field holds.
  set.coefficients.residual_count = r.integer(21, 6);
  set.coefficients.stations_in_adjust = r.integer(27, 4);
  set.coefficients.min_m = r.real(31, 7, 3, "minimum residual");
  set.coefficients.max_m = r.real(38, 7, 3, "maximum residual");
  set.coefficients.sigma_m = r.sigma(45, 6, 3, "sigma of the residuals");
  r.next("the station count");
  // As with N, the count sizes both station vectors. Kind 8 and kind 9 lines are not matched to
  // each other by station number.
  const std::int32_t m = r.count(1, 3, "station count");
  set.station_statistics.resize(static_cast<std::size_t>(m));
  set.station_coordinates.resize(static_cast<std::size_t>(m));
  for (ErsStationStatisticsLine& s : set.station_statistics) {
    r.next("a station statistics line");
    s.station = r.station(1, 5);
    s.passes = r.count(6, 4, "pass count");
    s.normal_points = r.count(10, 5, "normal point count");
    s.min_m = r.real(15, 7, 3, "minimum residual");
    s.max_m = r.real(22, 7, 3, "maximum residual");
    s.sigma_m = r.sigma(29, 6, 3, "sigma of the residuals");
  }
  for (ErsStationCoordinatesLine& s : set.station_coordinates) {
    r.next("a station coordinates line");
    s.station = r.station(1, 5);
    s.x_m = r.real(6, 13, 3, "X");
    s.y_m = r.real(19, 13, 3, "Y");
    s.z_m = r.real(32, 13, 3, "Z");
    s.sigma_x_m = r.sigma(45, 6, 3, "sigma X");
    s.sigma_y_m = r.sigma(51, 6, 3, "sigma Y");
    s.sigma_z_m = r.sigma(57, 6, 3, "sigma Z");
  }
  return true;
}

// Writes the set formatted from its values, not its stored lines.
int write_ers_record_set(TextWriter& file, const ErsRecordSet& set) {
  int saturated = 0;
  for (const std::string& line : ers_record_set_lines(set, &saturated)) file.line(line);
  return saturated;
}

// This relies on the archive's sets being in increasing epoch order. For sets 100, 200, 300: epoch
// 50 gives code 0 with count 1; 200 gives code 1 with count 2; 150 gives code 2 with count 2; 400
// reads all three and gives code 3 with count 3.
void scan_ers_for_epoch(std::int16_t& code, std::int32_t& count, const std::int32_t& mean_epoch,
                        ErsArchiveReader& file) {
  // -1 means undecided; the loop stops as soon as a set decides the code.
  code = -1;
  count = 0;
  std::int32_t previous = 0;
  ErsRecordSet set;
  while (read_ers_record_set(file, set)) {
    ++count;
    const std::int32_t s = set.mean_epoch;
    if (count == 1) {
      if (mean_epoch < s) code = 0;
      if (mean_epoch == s) code = 1;
    } else {
      if (mean_epoch == s) code = 1;
      if (previous < mean_epoch && mean_epoch < s) code = 2;
    }
    previous = s;
    // The reader now stands after the deciding set, which is why the merge rewinds before copying.
    if (code >= 0) return;
  }
  code = 3;
}

// The set's lines are copied as they were read, not reformatted, and the set is validated on the
// way through.
void copy_ers_record_set(ErsArchiveReader& from, TextWriter& to, std::int32_t& copied, std::int16_t& end_flag) {
  ErsRecordSet set;
  if (!read_ers_record_set(from, set)) {
    end_flag = 1;
    return;
  }
  end_flag = 0;
  for (const std::string& line : set.lines) to.line(line);
  ++copied;
}

void skip_ers_record_set(ErsArchiveReader& file, std::int32_t& read, std::int16_t& end_flag) {
  ErsRecordSet set;
  if (!read_ers_record_set(file, set)) {
    end_flag = 1;
    return;
  }
  end_flag = 0;
  ++read;
}

// A FileError from a damaged set reaches the caller. Otherwise every set is read to the end of the
// file and counted.
std::int32_t check_results_archive(const std::string& archive_name) {
  ErsArchiveReader archive;
  if (!archive.open(archive_name)) return 0;
  std::int32_t sets = 0;
  ErsRecordSet set;
  while (read_ers_record_set(archive, set)) ++sets;
  archive.close();
  return sets;
}

std::vector<std::string> ers_data_lines(const ErsRecordSet& set) {
  // A set read from the archive gives its stored text; one built from a run is formatted from its
  // values.
  const std::vector<std::string> lines = set.lines.empty() ? ers_record_set_lines(set) : set.lines;
  // Kinds 1, 2 and 3, then N lines of kind 4 and N of kind 5.
  const std::size_t count = 3 + 2 * set.intervals.size();
  return std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size())));
}

bool archive_holds_data_set(const ErsRecordSet& run_set, const std::string& archive_name) {
  ErsRecordSet archived;
  return find_archived_data_set(run_set, archived, archive_name);
}

bool find_archived_data_set(const ErsRecordSet& run_set, ErsRecordSet& archived, const std::string& archive_name) {
  ErsArchiveReader archive;
  if (!archive.open(archive_name)) return false;
  // Each archived set's stored lines are compared with these run lines exactly, character for
  // character.
  const std::vector<std::string> wanted = ers_data_lines(run_set);
  bool found = false;
  ErsRecordSet set;
  try {
    while (!found && read_ers_record_set(archive, set)) found = ers_data_lines(set) == wanted;
  } catch (const FileError&) {
    // Sets after a damaged line cannot be told apart; the damage itself is
    // reported by check_results_archive before anything is written.
  }
  archive.close();
  // archived is changed only on a match.
  if (found) archived = set;
  return found;
}

namespace {

// Copies until copy_ers_record_set reports the end of the file, adding each set to `copied`.
void copy_remaining_sets(ErsArchiveReader& from, TextWriter& to, std::int32_t& copied) {
  std::int16_t end_flag = 0;
  for (;;) {
    copy_ers_record_set(from, to, copied, end_flag);
    if (end_flag == 1) return;
  }
}

// copied is cumulative, so how_many is a total rather than an amount to add. With count 3, sets 1
// and 2 are copied.
void copy_sets(ErsArchiveReader& from, TextWriter& to, std::int32_t& copied, std::int32_t how_many) {
  std::int16_t end_flag = 0;
  while (copied < how_many) {
    copy_ers_record_set(from, to, copied, end_flag);
    if (end_flag == 1) return;
  }
}

void write_lines(TextWriter& file, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) file.line(line);
}

}  // namespace

void merge_into_results_archive(const ErsRecordSet& run_set, Console& console, const std::string& archive_name,
                                const std::string& scratch_name) {
  int saturated = 0;
  // Formatted once: these lines are both written into the archive and the source of the saturation
  // warning.
  const std::vector<std::string> run_lines = ers_record_set_lines(run_set, &saturated);
  if (saturated > 0) {
    console.say(std::string(kResultsArchiveName) + " : " + std::to_string(saturated) +
                " value(s) too wide for their fields kept as the nearest value that fits");
  }

  ErsArchiveReader archive;
  // Without an archive there is nothing to merge: the archive is created holding the run's set
  // alone.
  if (!archive.open(archive_name)) {
    TextWriter created;
    created.open(archive_name, WriteMode::kReplace);
    write_lines(created, run_lines);
    created.close();
    return;
  }

  ScratchFiles scratch;
  // The scratch file is registered before it is written; clean() at the end removes it.
  scratch.add(scratch_name);
  std::int16_t code = 0;
  std::int32_t count = 0;
  scan_ers_for_epoch(code, count, run_set.mean_epoch, archive);
  // The scan left the reader after the deciding set, so copying must start again from set 1.
  archive.rewind();

  TextWriter merged;
  merged.open(scratch_name, WriteMode::kDirect);
  std::int32_t copied = 0;
  std::int32_t skipped = 0;
  std::int16_t end_flag = 0;
  // For sets 100, 200, 300 and a run at 200 (code 1, count 2): set 100 is copied, the run's set is
  // written, the old 200 is skipped and set 300 is copied.
  switch (code) {
    case 0:
      write_lines(merged, run_lines);
      copy_remaining_sets(archive, merged, copied);
      break;
    case 1:
      copy_sets(archive, merged, copied, count - 1);
      write_lines(merged, run_lines);
      // The replaced set is counted in `skipped`, not in `copied`.
      skip_ers_record_set(archive, skipped, end_flag);
      copy_remaining_sets(archive, merged, copied);
      break;
    case 2:
      copy_sets(archive, merged, copied, count - 1);
      write_lines(merged, run_lines);
      copy_remaining_sets(archive, merged, copied);
      break;
    default:
      copy_remaining_sets(archive, merged, copied);
      write_lines(merged, run_lines);
      break;
  }
  archive.close();
  merged.close();

  // The archive is overwritten only after the scratch file has been written in full. The copy back
  // reads each set again through read_ers_record_set.
  ErsArchiveReader from_scratch;
  if (!from_scratch.open(scratch_name)) throw_file_error("open", scratch_name, "the merged archive is gone");
  TextWriter rewritten;
  rewritten.open(archive_name, WriteMode::kReplace);
  std::int32_t back = 0;
  copy_remaining_sets(from_scratch, rewritten, back);
  from_scratch.close();
  rewritten.close();
  scratch.clean();
}

}  // namespace slr

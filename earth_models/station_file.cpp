/*
 * Reads and writes the fixed-column station coordinate file. The reader skips the title line and
 * parses each nonblank line by column into the next table slot, until the record limit or the end
 * of the file. It refuses station numbers beyond 16 bits, records cut short before Z, and stations
 * too far from the geocentre. The epoch is read from the title line by a separate call. The
 * writers build the title and each record with the Fortran-style field formatters and write them
 * line by line, replacing the file.
 */
#include "earth_models/station_file.hpp"

#include <cmath>
#include <cstdio>

#include <algorithm>

#include "record_files/errors.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/text_files.hpp"

namespace slr {

namespace {

bool is_blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

std::string line_label(long line) { return "line " + std::to_string(line); }

void check_geocentric_distance(const StationRecord& s, const std::string& file, long line) {
  // hypot: a coordinate of 1e200 m is that far, not an overflow to +Inf.
  const double r = std::hypot(std::hypot(s.x_m, s.y_m), s.z_m);
  // hypot of a NaN coordinate gives NaN, which fails this comparison, so such a record is refused
  // as well.
  if (r <= kFarthestStationM) return;
  throw_file_error("read", file,
                   line_label(line) + ": station " + std::to_string(s.number) + " lies " + value_text(r) +
                       " m from the geocentre, farther than 10000000 m");
}

}  // namespace

bool read_station_file(StationTable& table, StationFields fields, int max_records, const std::string& file_name) {
  // The reset comes first so that a missing file, which returns false, leaves count 0 and every
  // flag and name at its default.
  table = StationTable{};
  TextReader reader;
  if (!reader.open(file_name)) return false;
  std::string line;
  if (!reader.read_line(line)) throw_file_error("read", reader.name(), "no title line (empty file)");

  // A negative limit reads no records, and a limit above the capacity is capped: 200 becomes 119.
  const int limit = std::clamp(max_records, 0, kStationCapacity);
  while (table.count < limit && reader.read_line(line)) {
    // A blank line takes no slot and does not count toward the limit.
    if (is_blank(line)) continue;
    const FieldOrigin origin{reader.name(), reader.line_number()};
    const std::int64_t number = read_int_field(line, 1, 7, origin);
    // The range is checked on the 64-bit value before the narrowing cast, which would otherwise
    // wrap silently.
    if (number < -32768 || number > 32767) {
      throw_file_error("read", reader.name(),
                       line_label(reader.line_number()) + " columns 1-7: station number " + std::to_string(number) +
                           " does not fit 16 bits");
    }
    // count is raised only after every field of the record has parsed, so a throw leaves the
    // partly filled slot outside the table.
    StationRecord& s = table.station(table.count + 1);
    s.number = static_cast<std::int16_t>(number);
    s.x_m = read_real_field(line, 8, 20, 9, origin);
    s.y_m = read_real_field(line, 28, 20, 9, origin);
    // A record cut short before its Z field (columns 48-67) would read Z
    // as 0, and a rewrite would make the damage permanent. Blank fields
    // of a record of full length keep their meaning (0).
    constexpr std::size_t kZFieldFirst = 48, kZFieldLast = 67;
    // A 47-character line tests an empty string and is refused. A 60-character line with digits in
    // columns 48-60 is read. A line of 67 or more characters with blank Z columns reads Z as 0.
    if (line.size() < kZFieldLast && is_blank(line.size() < kZFieldFirst ? std::string() : line.substr(kZFieldFirst - 1))) {
      throw_file_error("read", reader.name(),
                       line_label(reader.line_number()) + ": the station record ends at column " +
                           std::to_string(line.size()) + ", before its Z coordinate (columns 48-67)");
    }
    s.z_m = read_real_field(line, 48, 20, 9, origin);
    check_geocentric_distance(s, reader.name(), reader.line_number());
    if (fields == StationFields::kCoordinatesAndFlags) {
      // With kCoordinates both flags keep the 0 from the reset.
      s.laser_type_flag = static_cast<std::int16_t>(read_int_field(line, 68, 2, origin));
      s.status_flag = static_cast<std::int16_t>(read_int_field(line, 70, 2, origin));
    }
    ++table.count;
  }
  reader.close();
  return true;
}

bool read_station_file_epoch(std::int32_t& epoch_mjd, const std::string& file_name) {
  TextReader reader;
  if (!reader.open(file_name)) return false;
  std::string title;
  if (!reader.read_line(title)) throw_file_error("read", reader.name(), "no title line (empty file)");
  const std::int64_t epoch = read_int_field(title, 11, 6, FieldOrigin{reader.name(), reader.line_number()});
  // A blank epoch field reads as zero and is refused here together with negative values.
  if (epoch <= 0) {
    throw_file_error("read", reader.name(),
                     "line 1 columns 11-16: the title line holds no epoch (MJD) of the coordinates");
  }
  reader.close();
  epoch_mjd = static_cast<std::int32_t>(epoch);
  return true;
}

std::string format_station_record(const StationRecord& station, StationLineForm form) {
  // The widths add up to 7 + 3 x 20 + 2 x 2 = 71 columns, and the name brings the line to 80.
  std::string line = fmt_i(station.number, 7);
  line += fmt_d(station.x_m, 20, 9, 1);
  line += fmt_d(station.y_m, 20, 9, 1);
  line += fmt_d(station.z_m, 20, 9, 1);
  line += fmt_i(station.laser_type_flag, 2);
  line += fmt_i(station.status_flag, 2);
  if (form == StationLineForm::kWithName) line += fmt_a(station.name, 9);
  return line;
}

std::string obsprep_station_title(std::int32_t new_epoch_mjd, std::int32_t previous_epoch_mjd) {
  return " S : Epoch" + fmt_i(new_epoch_mjd, 6) + " , coordinates were translated from" +
         fmt_i(previous_epoch_mjd, 6);
}

std::string globsol_station_title(std::int32_t epoch_mjd, const std::int16_t (&date_digits)[8],
                                  double pole_x_arcsec, double pole_y_arcsec) {
  // The epoch is I5 here, against I6 in obsprep's title.
  std::string line = fmt_x(1) + "S : Epoch " + fmt_i(epoch_mjd, 5) + fmt_x(2);
  for (int i = 0; i < 8; ++i) {
    line += fmt_i(date_digits[i], 1);
    // A dot follows the second and fourth digits: digits 1 to 8 give "12.34.5678".
    if (i == 1 || i == 3) line += ".";
  }
  line += fmt_x(2) + "pole corr." + fmt_f(pole_x_arcsec, 10, 6) + fmt_f(pole_y_arcsec, 10, 6);
  return line;
}

std::int16_t status_flag_after_global_solution(std::int16_t status_flag) {
  // Only exactly 2 is changed; 3 and above stay as they are.
  return status_flag == kDatumStation ? kAdjustedInGlobalSolution : status_flag;
}

std::vector<std::string> station_file_lines(const std::string& title_line, const StationTable& table,
                                            StationLineForm form) {
  std::vector<std::string> lines;
  lines.push_back(title_line);
  for (int i = 1; i <= table.count; ++i) lines.push_back(format_station_record(table.station(i), form));
  return lines;
}

void write_station_file(const std::string& title_line, const StationTable& table, StationLineForm form,
                        const std::string& file_name) {
  TextWriter writer;
  writer.open(file_name, WriteMode::kReplace);
  // The file gets the same lines that station_file_lines returns, so both always agree.
  for (const std::string& line : station_file_lines(title_line, table, form)) writer.line(line);
  writer.close();
}

}  // namespace slr

/*
 * Reads the station velocity file into a fixed-capacity table, three text lines per station. The
 * first line is skipped, the second gives the number and velocities, and the third gives the
 * standard deviations and the name. The `columns` helper cuts fixed columns from a line. A field
 * that fails to parse throws, while a station cut short at the end of the file is reported on the
 * console and dropped.
 */
#include "earth_models/station_velocity_file.hpp"

#include "record_files/errors.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/text_files.hpp"

namespace slr {

namespace {

bool is_blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// Columns first_col .. first_col + width - 1 of a line, cut or padded with
// blanks to exactly `width` characters.
std::string columns(const std::string& line, std::size_t first_col, std::size_t width) {
  // A line too short to reach first_col gives blanks, and a partly short one is padded. For
  // example, a 70-character line read at column 69, width 9, yields 2 characters plus 7 blanks.
  std::string out = line.size() >= first_col ? line.substr(first_col - 1, width) : std::string();
  out.resize(width, ' ');
  return out;
}

// First column of VX (and of its standard deviation); VY and VZ follow in
// steps of 8 columns.
constexpr int kFirstVelocityColumn = 45;
constexpr int kVelocityFieldWidth = 8;
constexpr int kVelocityDecimals = 4;
constexpr std::size_t kNameColumn = 69;
constexpr std::size_t kNameWidth = 9;

}  // namespace

bool read_station_velocity_file(StationVelocityTable& table, StationVelocityFields fields,
                                const std::string& file_name, Console& console) {
  table = StationVelocityTable{};
  TextReader reader;
  if (!reader.open(file_name)) return false;
  std::string line1, line2, line3;
  // Capacity is checked before reading, so stations past it are never read.
  while (table.count < kStationCapacity && reader.read_line(line1)) {
    const bool has_second = reader.read_line(line2);
    if (!has_second || !reader.read_line(line3)) {
      // Only a single blank trailing line passes silently.
      if (has_second || !is_blank(line1)) {
        console.say(reader.name() + "  ends inside the three lines of a station : the last station is left out");
      }
      break;
    }
    const FieldOrigin origin2{reader.name(), reader.line_number() - 1};
    const FieldOrigin origin3{reader.name(), reader.line_number()};
    const std::int64_t number = read_int_field(line2, 1, 5, origin2);
    // The range is checked before the narrowing cast below.
    if (number < -32768 || number > 32767) {
      throw_file_error("read", reader.name(),
                       "line " + std::to_string(origin2.line) + " columns 1-5: station number " +
                           std::to_string(number) + " does not fit 16 bits");
    }
    // count grows only after every field parses, so a throw leaves this slot uncounted.
    StationVelocityRecord& v = table.station(table.count + 1);
    v.number = static_cast<std::int16_t>(number);
    for (int k = 0; k < 3; ++k) {
      // k = 0, 1, 2 gives columns 45, 53 and 61.
      const int first_col = kFirstVelocityColumn + kVelocityFieldWidth * k;
      v.velocity_m_per_year[k] = read_real_field(line2, first_col, kVelocityFieldWidth, kVelocityDecimals, origin2);
      if (fields == StationVelocityFields::kVelocitiesAndSigmas) {
        // Otherwise the sigmas stay zero from the reset of the table.
        v.sigma_m_per_year[k] = read_real_field(line3, first_col, kVelocityFieldWidth, kVelocityDecimals, origin3);
      }
    }
    v.name = columns(line3, kNameColumn, kNameWidth);
    ++table.count;
  }
  reader.close();
  return true;
}

}  // namespace slr

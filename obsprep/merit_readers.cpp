#include "obsprep/merit_readers.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "record_files/console.hpp"
#include "record_files/errors.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/fortran_format.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

namespace {

// Columns of a line that the detection looks at.
constexpr int kDetectionColumns = 135;
// Lines of a data file that the detection looks at.
constexpr int kDetectionLines = 10;

// Last column that each reader takes a field from: a record ending before it
// is shorter than its format.
constexpr std::size_t kMerit2LastUsedColumn = 124;
constexpr std::size_t kMerit1LastUsedColumn = 66;

// MJD 15078 is 1900-02-28, the day before the 1st of March 1900; 306 days
// run from the 1st of March to the 1st of January (truncate(9 * 30.6 + 0.5) + 31).
constexpr std::int64_t kDayBeforeMarch1900 = 15078;
constexpr std::int64_t kMarchToJanuary = 306;

// Seconds of one-way flight time per picosecond of two-way flight time.
constexpr double kOneWaySecondsPerPicosecond = 5e-13;

bool is_blank(char c) { return c == ' ' || c == '\r' || c == '\t'; }

bool is_blank_text(std::string_view text) {
  for (char c : text)
    if (!is_blank(c)) return false;
  return true;
}

// Columns first .. first + width - 1 of a line (shorter at its end).
std::string_view columns(std::string_view line, int first, int width) {
  const auto start = static_cast<std::size_t>(first - 1);
  if (start >= line.size()) return {};
  return line.substr(start, static_cast<std::size_t>(width));
}

// A record that cannot give an observation; `detail` starts with its line.
struct UnreadableRecord {
  std::string detail;
};

// The integer fields of one record line, with the line's origin for messages.
class RecordFields {
 public:
  RecordFields(const std::string& line, const TextReader& file)
      : line_(line), name_(file.name()), line_number_(file.line_number()) {}

  // Iw field; a field that is not an integer makes the record unreadable.
  std::int64_t get(int first, int width) const {
    try {
      return read_int_field(line_, first, width, FieldOrigin{name_, line_number_});
    } catch (const FileError& e) {
      throw UnreadableRecord{e.detail()};
    }
  }

  // Iw field that must lie in [low, high].
  std::int64_t get_in(int first, int width, std::int64_t low, std::int64_t high, const char* what) const {
    const std::int64_t v = get(first, width);
    if (v < low || v > high) fail(std::string(what) + " out of range: " + std::to_string(v));
    return v;
  }

  bool blank(int first, int width) const { return is_blank_text(columns(line_, first, width)); }

  [[noreturn]] void fail(const std::string& reason) const {
    throw UnreadableRecord{"line " + std::to_string(line_number_) + ": " + reason};
  }

 private:
  const std::string& line_;
  const std::string& name_;
  long line_number_;
};

std::int16_t to_int16(std::int64_t v, const RecordFields& fields, const char* what) {
  if (v < std::numeric_limits<std::int16_t>::min() || v > std::numeric_limits<std::int16_t>::max())
    fields.fail(std::string(what) + " out of range: " + std::to_string(v));
  return static_cast<std::int16_t>(v);
}

void report_unreadable(MeritRecordCounts& counts, const TextReader& file, const std::string& detail) {
  ++counts.unreadable;
  if (counts.unreadable <= kListedUnreadableRecords) {
    screen().say("record skipped :  " + file.name() + "  " + detail);
  } else if (counts.unreadable == kListedUnreadableRecords + 1) {
    screen().say("further unreadable records are counted, not listed");
  }
}

// The parts of a record that both formats share, before conversion.
struct RawRecord {
  std::int32_t year_of_century = 0;
  std::int32_t day_of_year = 0;
  double time_of_day = 0.0;  // seconds of the time tag
  double flight_time = 0.0;  // one-way flight time, seconds
};

// Epoch of the bounce at the satellite from the time tag: a ground-receive
// tag lies one one-way flight time after it, a ground-transmit tag one
// before; satellite tags are already bounce times.
void set_epoch(const RawRecord& raw, MeritObservation& o) {
  double t = raw.time_of_day;
  if (o.epoch_event == kGroundReceive) t -= raw.flight_time;
  if (o.epoch_event == kGroundTransmit) t += raw.flight_time;
  o.mjd_day = merit_mjd_day(raw.year_of_century, raw.day_of_year);
  o.day_fraction = t / kSecondsPerDay;
  o.epoch = o.mjd_day + o.day_fraction;
}

void fill_indicators(MeritObservation& o) {
  o.indicators(5) = o.epoch_event;
  o.indicators(6) = o.time_scale;
  o.indicators(7) = o.refraction_indicator;
  o.indicators(8) = o.centre_of_mass_indicator;
  o.indicators(9) = o.wavelength;
}

// Reads the next line; the status when the call ends before a conversion.
bool next_record_line(TextReader& file, MeritRecordCounts& counts, std::string& line, MeritRecordStatus& status) {
  if (!file.read_line(line)) {
    status = MeritRecordStatus::kEndOfFile;
    return false;
  }
  if (is_blank_text(line)) {
    ++counts.without_key;
    status = MeritRecordStatus::kSkipped;
    return false;
  }
  return true;
}

// Date and time fields shared by the checks of both formats.
void read_date(const RecordFields& f, int year_col, int doy_col, RawRecord& raw) {
  raw.year_of_century = static_cast<std::int32_t>(f.get_in(year_col, 2, 0, 99, "year of the century"));
  raw.day_of_year = static_cast<std::int32_t>(f.get_in(doy_col, 3, 1, 366, "day of the year"));
}

MeritRecordStatus finish_unreadable(MeritRecordCounts& counts, const TextReader& file, const UnreadableRecord& u) {
  report_unreadable(counts, file, u.detail);
  return MeritRecordStatus::kSkipped;
}

}  // namespace

std::int32_t merit_full_year(std::int32_t year_of_century) {
  return year_of_century >= 50 ? 1900 + year_of_century : 2000 + year_of_century;
}

double merit_mjd_day(std::int32_t year_of_century, std::int32_t day_of_year) {
  // Years counted from 1900; every fourth year is a leap year from 1901 to
  // 2099, which covers 1950-2049.
  const std::int64_t y = merit_full_year(year_of_century) - 1900;
  return static_cast<double>(365 * (y - 1) + (y - 1) / 4 + kMarchToJanuary + kDayBeforeMarch1900 + day_of_year);
}

MeritFormat detect_data_format(TextReader& file) {
  std::string line;
  int line_count = 0;
  int last_column = 0;  // an entirely blank line keeps the value of the line before
  MeritFormat format = MeritFormat::kUnknown;
  while (line_count < kDetectionLines && file.read_line(line)) {
    ++line_count;
    const std::size_t n = line.size() < kDetectionColumns ? line.size() : kDetectionColumns;
    for (std::size_t c = n; c > 0; --c) {
      if (!is_blank(line[c - 1])) {
        last_column = static_cast<int>(c);
        break;
      }
    }
    if (last_column > 124) {
      screen().say("it is possible   Data  format   Merit2");
      format = MeritFormat::kMerit2;
      break;
    }
    if (last_column > 81 && last_column < 104) {
      screen().say("it is possible   Data  format   Merit1");
      format = MeritFormat::kMerit1;
      break;
    }
    if (last_column < 77) screen().say("it is possible   Error  in record  number" + fmt_i(line_count, 3));
  }
  if (format == MeritFormat::kUnknown) {
    screen().say("Format of Data is unknown");
    return format;
  }
  // Back to the start, then past the lines before the recognised one.
  const std::string name = file.name();
  if (!file.open(name)) throw_file_error("reopen", name, "the data file can no longer be opened");
  for (int i = 1; i < line_count; ++i) file.read_line(line);
  return format;
}

MeritRecordStatus read_merit2_record(TextReader& file, MeritRecordCounts& counts, MeritObservation& o) {
  std::string line;
  MeritRecordStatus status;
  if (!next_record_line(file, counts, line, status)) return status;
  const RecordFields f(line, file);
  try {
    if (line.size() < kMerit2LastUsedColumn) {
      f.fail("shorter than a MERIT-2 record (" + std::to_string(line.size()) + " of 130 columns)");
    }
    const std::int64_t satellite = f.get(1, 7);
    const std::int64_t station = f.get(25, 4);
    if (satellite == 0 || station == 0 || f.blank(8, 2)) {
      ++counts.without_key;
      return MeritRecordStatus::kSkipped;
    }
    RawRecord raw;
    read_date(f, 8, 10, raw);
    const std::int64_t whole_seconds = f.get_in(13, 5, 0, 86400, "time of day");
    const std::int64_t tenths_of_microseconds = f.get_in(18, 7, 0, 9999999, "fraction of the second");
    const std::int64_t microseconds = f.get_in(46, 6, 0, 999999, "flight time");
    const std::int64_t picoseconds = f.get_in(52, 6, 0, 999999, "flight time picoseconds");
    std::int64_t wavelength = f.get(65, 4);
    const std::int64_t pressure = f.get(69, 5);
    const std::int64_t temperature = f.get(74, 4);
    const std::int64_t humidity = f.get(78, 3);
    const std::int64_t indicator1 = f.get(81, 5);
    const std::int64_t indicator2 = f.get(86, 6);
    const std::int64_t indicator3 = f.get(115, 1);
    const std::int64_t indicator4 = f.get(116, 4);
    const std::int64_t epoch_event = f.get(120, 1);
    const std::int64_t time_scale = f.get(121, 1);
    const std::int64_t refraction = f.get(123, 1);
    const std::int64_t centre_of_mass = f.get(124, 1);

    if (station < 0) f.fail("station out of range: " + std::to_string(station));
    if (satellite < 0) f.fail("satellite out of range: " + std::to_string(satellite));
    raw.time_of_day = static_cast<double>(whole_seconds) + 1e-7 * static_cast<double>(tenths_of_microseconds);
    raw.flight_time = kOneWaySecondsPerPicosecond * (1e6 * static_cast<double>(microseconds) +
                                                      static_cast<double>(picoseconds));
    if (raw.flight_time <= 0.0) f.fail("no flight time");
    // 1000-2999 give the wavelength of infrared lasers in nanometres.
    if (wavelength >= 1000 && wavelength <= 2999) wavelength *= 10;

    MeritObservation r;
    r.satellite = static_cast<std::int32_t>(satellite);
    r.station = to_int16(station, f, "station");
    r.range = raw.flight_time * kSpeedOfLight;
    r.epoch_event = static_cast<std::int16_t>(epoch_event);
    r.time_scale = static_cast<std::int16_t>(time_scale);
    r.refraction_indicator = static_cast<std::int16_t>(refraction);
    r.centre_of_mass_indicator = static_cast<std::int16_t>(centre_of_mass);
    r.wavelength = to_int16(wavelength, f, "wavelength");
    r.pressure = to_int16(pressure, f, "pressure");
    r.temperature = to_int16(temperature, f, "temperature");
    r.humidity = to_int16(humidity, f, "humidity");
    set_epoch(raw, r);
    r.indicators(1) = static_cast<std::int32_t>(indicator1);
    r.indicators(2) = static_cast<std::int32_t>(indicator2);
    r.indicators(3) = static_cast<std::int32_t>(indicator3);
    r.indicators(4) = static_cast<std::int32_t>(indicator4);
    fill_indicators(r);
    o = r;
  } catch (const UnreadableRecord& u) {
    return finish_unreadable(counts, file, u);
  }
  ++counts.accepted;
  return MeritRecordStatus::kAccepted;
}

MeritRecordStatus read_merit1_record(TextReader& file, MeritRecordCounts& counts, MeritObservation& o) {
  std::string line;
  MeritRecordStatus status;
  if (!next_record_line(file, counts, line, status)) return status;
  const RecordFields f(line, file);
  try {
    if (line.size() < kMerit1LastUsedColumn) {
      f.fail("shorter than a MERIT-1 record (" + std::to_string(line.size()) + " of 66 columns)");
    }
    const std::int64_t satellite = f.get(1, 7);
    const std::int64_t station = f.get(13, 4);
    if (satellite == 0 || station == 0 || f.blank(17, 2)) {
      ++counts.without_key;
      return MeritRecordStatus::kSkipped;
    }
    const std::int64_t epoch_event = f.get(10, 1);
    const std::int64_t time_scale = f.get(11, 1);
    RawRecord raw;
    read_date(f, 17, 19, raw);
    const std::int64_t whole_seconds = f.get_in(22, 5, 0, 86400, "time of day");
    const std::int64_t microseconds = f.get_in(27, 6, 0, 999999, "fraction of the second");
    std::int64_t refraction = f.get(34, 1);
    const std::int64_t kilometres = f.get_in(36, 10, 0, 9999999999, "range kilometres");
    const std::int64_t metres = f.get_in(46, 3, 0, 999, "range metres");
    const std::int64_t micrometres = f.get_in(49, 6, 0, 999999, "range micrometres");
    const std::int64_t pressure_mbar = f.get(57, 4);
    const std::int64_t temperature_kelvin = f.get(61, 3);
    const std::int64_t humidity = f.get(64, 3);

    if (station < 0) f.fail("station out of range: " + std::to_string(station));
    if (satellite < 0) f.fail("satellite out of range: " + std::to_string(satellite));
    // MERIT-1 refraction coding: 2 corrected, 3 and above not corrected.
    if (refraction == 2) {
      refraction = 0;
    } else if (refraction >= 3) {
      refraction = 1;
    }

    MeritObservation r;
    r.satellite = static_cast<std::int32_t>(satellite);
    r.station = to_int16(station, f, "station");
    r.range = 1000.0 * static_cast<double>(kilometres) + static_cast<double>(metres) +
              1e-6 * static_cast<double>(micrometres);
    if (r.range <= 0.0) f.fail("no range");
    raw.time_of_day = static_cast<double>(whole_seconds) + 1e-6 * static_cast<double>(microseconds);
    raw.flight_time = r.range / kSpeedOfLight;
    r.epoch_event = static_cast<std::int16_t>(epoch_event);
    r.time_scale = static_cast<std::int16_t>(time_scale);
    r.refraction_indicator = static_cast<std::int16_t>(refraction);
    r.centre_of_mass_indicator = 1;  // MERIT-1 ranges are never corrected to the centre of mass
    r.wavelength = 0;
    r.pressure = to_int16(pressure_mbar * 10, f, "pressure");
    r.temperature = to_int16(temperature_kelvin * 10, f, "temperature");
    r.humidity = to_int16(humidity, f, "humidity");
    set_epoch(raw, r);
    fill_indicators(r);
    o = r;
  } catch (const UnreadableRecord& u) {
    return finish_unreadable(counts, file, u);
  }
  ++counts.accepted;
  return MeritRecordStatus::kAccepted;
}

MeritRecordStatus read_merit_record(MeritFormat format, TextReader& file, MeritRecordCounts& counts,
                                    MeritObservation& observation) {
  switch (format) {
    case MeritFormat::kMerit1:
      return read_merit1_record(file, counts, observation);
    case MeritFormat::kMerit2:
      return read_merit2_record(file, counts, observation);
    default:
      throw std::invalid_argument("read_merit_record: the data file's format was not recognised");
  }
}

std::string skipped_records_line(const MeritRecordCounts& counts) {
  if (counts.unreadable == 0 && counts.without_key == 0) return std::string();
  return " skipped records :" + fmt_i(counts.unreadable, 8) + "  unreadable," + fmt_i(counts.without_key, 8) +
         "  without satellite, year or station";
}

}  // namespace slr

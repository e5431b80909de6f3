#include "global_solution/solved_data_sets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "earth_models/station_file.hpp"
#include "improvement/improvement_outputs.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_fingerprint.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/sequential_record_file.hpp"
#include "record_files/text_files.hpp"

namespace slr {

namespace {

constexpr const char* kTitle =
    "globsol: each ZEKLQAW.DAT solved, the STNQAW.KTB it was solved from and the STNQAW.KTB its solution wrote";
constexpr const char* kNotWritten = "none";

bool is_blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

std::string record_line(const SolvedDataSet& set) {
  return std::string("ZEKLQAW.DAT ") + fingerprint_text(set.residual_file) + " mean epoch " +
         fmt_i(set.mean_epoch, 6) + " : STNQAW.KTB read " + fingerprint_text(set.station_file_read) + " written " +
         (set.station_file_written ? fingerprint_text(*set.station_file_written) : std::string(kNotWritten));
}

// A coordinate of a station line: four decimals in at least 16 columns,
// wider rather than cut (a coordinate far off its place must read back).
std::string coordinate_text(double metres) {
  char text[400];
  std::snprintf(text, sizeof text, "%16.4f", metres);
  return text;
}

std::string station_line(const SetStation& station) {
  std::string line = "station " + std::to_string(station.number) + " read";
  for (double v : station.read_m) line += " " + coordinate_text(v);
  line += " written";
  if (station.written_m) {
    for (double v : *station.written_m) line += " " + coordinate_text(v);
  } else {
    line += std::string(" ") + kNotWritten;
  }
  return line;
}

// A coordinate of a station line (metres) in the form it is written in:
// an optional minus, digits, a point and four decimals; or nothing.
std::optional<double> parse_coordinate(const std::string& word) {
  const std::size_t digits = word.size() > 0 && word[0] == '-' ? 1 : 0;
  const std::size_t point = word.find('.');
  if (point == std::string::npos || point == digits || word.size() != point + 5) return std::nullopt;
  if (word.find_first_not_of("0123456789", digits) != point ||
      word.find_first_not_of("0123456789", point + 1) != std::string::npos) {
    return std::nullopt;
  }
  return std::strtod(word.c_str(), nullptr);
}

// A station number as written: an optional minus and at most five digits,
// within the 16 bits of a station record.
std::optional<std::int32_t> parse_station_number(const std::string& word) {
  const std::size_t digits = word.size() > 0 && word[0] == '-' ? 1 : 0;
  if (word.size() == digits || word.size() > digits + 5 ||
      word.find_first_not_of("0123456789", digits) != std::string::npos) {
    return std::nullopt;
  }
  const long number = std::stol(word);
  if (number < -32768 || number > 32767) return std::nullopt;
  return static_cast<std::int32_t>(number);
}

// Three coordinates of a station line where a station file could hold
// them (within kFarthestStationM of the geocentre), or nothing and why not
// in `why`.
std::optional<std::array<double, 3>> parse_position(const std::vector<std::string>& w, std::size_t first,
                                                    std::string& why) {
  std::array<double, 3> position{};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto v = parse_coordinate(w[first + k]);
    if (!v) {
      why = "gives station " + w[1] + " the coordinate \"" + w[first + k] +
            "\", not a number of metres with 4 decimals";
      return std::nullopt;
    }
    position[k] = *v;
  }
  const double r_m = std::hypot(position[0], position[1], position[2]);
  if (!(r_m <= kFarthestStationM)) {
    why = "puts station " + w[1] + " " + value_text(r_m) + " m from the geocentre, farther than 10000000 m (no station file " +
          "holds it)";
    return std::nullopt;
  }
  return position;
}

// The station of a station line, or nothing when it is not one; `why`
// says what is wrong with a line of the right words.
std::optional<SetStation> parse_station_line(const std::string& line, std::string& why) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  if ((w.size() != 8 && w.size() != 10) || w[0] != "station" || w[2] != "read" || w[6] != "written") {
    return std::nullopt;
  }
  const auto number = parse_station_number(w[1]);
  if (!number) return std::nullopt;
  const auto read = parse_position(w, 3, why);
  if (!read) return std::nullopt;
  SetStation station;
  station.number = *number;
  station.read_m = *read;
  if (w.size() == 8) {
    if (w.back() != kNotWritten) return std::nullopt;
    return station;
  }
  station.written_m = parse_position(w, 7, why);
  if (!station.written_m) return std::nullopt;
  return station;
}

// The sample line of a set: its normal points, its station lines and the
// fingerprint of their text, its sample.
std::string sample_line(const NormalPointSample& sample, const std::vector<std::string>& station_lines) {
  std::string line = "normal points " + std::to_string(sample.points) + " stations " +
                     std::to_string(station_lines.size()) + " fingerprint " +
                     fingerprint_text(text_lines_fingerprint(station_lines)) + " sample";
  for (std::uint64_t f : sample.smallest) line += " " + fingerprint_text(f);
  return line;
}

// A count of a sample line, or nothing.
std::optional<std::int32_t> parse_count(const std::string& word) {
  if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(std::stol(word));
}

// The sample, station count and fingerprint of the station lines of a
// sample line, or nothing when it is not one: as many fingerprints as the
// points give up to the sample size, each greater than the one before.
struct SampleLine {
  NormalPointSample sample;
  std::int32_t stations = 0;
  std::uint64_t station_lines = 0;
};
std::optional<SampleLine> parse_sample_line(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  constexpr std::size_t kFirst = 8;  // the first fingerprint of the sample
  if (w.size() < kFirst || w[0] != "normal" || w[1] != "points" || w[3] != "stations" || w[5] != "fingerprint" ||
      w[7] != "sample") {
    return std::nullopt;
  }
  const auto points = parse_count(w[2]);
  const auto stations = parse_count(w[4]);
  const auto station_lines = parse_fingerprint_text(w[6]);
  if (!points || !stations || !station_lines) return std::nullopt;
  SampleLine parsed;
  parsed.sample.points = *points;
  parsed.stations = *stations;
  parsed.station_lines = *station_lines;
  if (w.size() - kFirst != static_cast<std::size_t>(std::min(*points, kNormalPointSampleSize))) return std::nullopt;
  for (std::size_t k = kFirst; k < w.size(); ++k) {
    const auto f = parse_fingerprint_text(w[k]);
    if (!f || (!parsed.sample.smallest.empty() && *f <= parsed.sample.smallest.back())) return std::nullopt;
    parsed.sample.smallest.push_back(*f);
  }
  return parsed;
}

// The record of a line, or nothing when it is not one.
std::optional<SolvedDataSet> parse_record_line(const std::string& line) {
  std::istringstream in(line);
  std::string w[11];
  for (std::string& word : w) {
    if (!(in >> word)) return std::nullopt;
  }
  std::string extra;
  if (in >> extra) return std::nullopt;
  if (w[0] != "ZEKLQAW.DAT" || w[2] != "mean" || w[3] != "epoch" || w[5] != ":" || w[6] != "STNQAW.KTB" ||
      w[7] != "read" || w[9] != "written") {
    return std::nullopt;
  }
  SolvedDataSet set;
  const auto residual = parse_fingerprint_text(w[1]);
  const auto read = parse_fingerprint_text(w[8]);
  if (!residual || !read) return std::nullopt;
  set.residual_file = *residual;
  set.station_file_read = *read;
  if (w[10] != kNotWritten) {
    const auto written = parse_fingerprint_text(w[10]);
    if (!written) return std::nullopt;
    set.station_file_written = *written;
  }
  if (w[4].empty() || w[4].size() > 6 || w[4].find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  set.mean_epoch = std::stoi(w[4]);
  return set;
}

}  // namespace

std::vector<SolvedDataSet> read_solved_data_sets(const std::string& file_name) {
  std::vector<SolvedDataSet> sets;
  TextReader reader;
  if (!reader.open(file_name)) return sets;
  const auto refuse_line = [&](long number, const std::string& what) {
    reader.close();
    throw FileError("read", file_name, "line " + std::to_string(number) + " " + what)
        .with_hint(std::string("mend the line, or remove the lines of its data set (its \"ZEKLQAW.DAT\" line and ") +
                   "those after it up to the next): a data set of ZEKLQAW.ERS without them is solved again only " +
                   "when STNQAW.KTB proves to be the file it was solved from");
  };
  const auto refuse = [&](const std::string& what) { refuse_line(reader.line_number(), what); };
  const auto not_the_record_of = [&](const std::string& what, const std::string& layout) {
    refuse("is not the record of " + what + " (\"" + layout + "\")");
  };
  const std::string station_layout =
      "station <number> read <X> <Y> <Z> written <X> <Y> <Z>, metres with 4 decimals within 10000 km of the "
      "geocentre, after the line of its data set";
  std::string line;
  bool titled = false;
  long set_line = 0;                // the line of the last data set
  std::vector<long> station_lines;  // the lines of its stations
  std::vector<std::string> station_texts;  // and their text
  while (reader.read_line(line)) {
    if (is_blank(line)) continue;
    if (!titled) {
      titled = true;
      if (line == kTitle) continue;
    }
    const std::size_t first = line.find_first_not_of(' ');
    if (line.compare(first, 8, "station ") == 0) {
      std::string why;
      const auto station = parse_station_line(line, why);
      if (!station && !why.empty()) refuse(why);
      if (!station || sets.empty() || sets.back().sample) {
        not_the_record_of("a station of a solved data set", station_layout);
      }
      SolvedDataSet& set = sets.back();
      if (station->written_m.has_value() != set.station_file_written.has_value()) {
        refuse(std::string("gives station ") + std::to_string(station->number) +
               (set.station_file_written ? " no written coordinates, but its data set's line names the STNQAW.KTB "
                                           "its solution wrote"
                                         : " written coordinates, but its data set's line says none was written"));
      }
      set.stations.push_back(*station);
      station_lines.push_back(reader.line_number());
      station_texts.push_back(line);
      continue;
    }
    if (line.compare(first, 14, "normal points ") == 0) {
      const auto parsed = parse_sample_line(line);
      if (!parsed || sets.empty() || sets.back().sample) {
        not_the_record_of("the normal points of a solved data set",
                          "normal points <count> stations <count> fingerprint <fingerprint> sample <fingerprint> "
                          "..., after the station lines of its data set");
      }
      // A set with its sample gives each station once (an earlier globsol
      // gave a station number of STNQAW.KTB as often as the file did).
      const std::vector<SetStation>& stations = sets.back().stations;
      for (std::size_t k = 1; k < stations.size(); ++k) {
        for (std::size_t j = 0; j < k; ++j) {
          if (stations[j].number == stations[k].number) {
            refuse_line(station_lines[k], "gives station " + std::to_string(stations[k].number) +
                                              " a second time for the data set of line " + std::to_string(set_line) +
                                              " (first in line " + std::to_string(station_lines[j]) + ")");
          }
        }
      }
      if (static_cast<std::size_t>(parsed->stations) != sets.back().stations.size()) {
        refuse("counts " + std::to_string(parsed->stations) + " stations of its data set, and " +
               std::to_string(sets.back().stations.size()) + " station lines stand before it");
      }
      // A station line changed by one digit is still a station line, and
      // would judge STNQAW.KTB by a coordinate no file held.
      if (text_lines_fingerprint(station_texts) != parsed->station_lines) {
        refuse("records the fingerprint " + fingerprint_text(parsed->station_lines) +
               " of the station lines of the data set of line " + std::to_string(set_line) + ", and lines " +
               std::to_string(station_lines.empty() ? set_line : station_lines.front()) + "-" +
               std::to_string(station_lines.empty() ? set_line : station_lines.back()) + " give " +
               fingerprint_text(text_lines_fingerprint(station_texts)) +
               ": a station line was changed since globsol wrote it");
      }
      sets.back().sample = parsed->sample;
      continue;
    }
    const auto set = parse_record_line(line);
    if (!set) {
      not_the_record_of("a solved data set",
                        "ZEKLQAW.DAT <fingerprint> mean epoch <MJD> : STNQAW.KTB read <fingerprint> written "
                        "<fingerprint>");
    }
    sets.push_back(*set);
    set_line = reader.line_number();
    station_lines.clear();
    station_texts.clear();
  }
  reader.close();
  return sets;
}

namespace {

// The fingerprint of one normal-point record: FNV-1a of its station and
// its reals bit for bit, mixed (the finaliser of splitmix64) so that every
// bit of the value depends on every bit of the record and the smallest
// values are a fair draw.
std::uint64_t normal_point_fingerprint(const NormalPointRecord& point) {
  Fnv1a h;
  const auto add_i16 = [&](std::int16_t v) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>((v >> 8) & 0xff)};
    h.add(bytes, 2);
  };
  const auto add_f64 = [&](double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    unsigned char bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<unsigned char>(bits >> (8 * k));
    h.add(bytes, 8);
  };
  add_i16(point.station);
  add_f64(point.epoch);
  add_f64(point.residual_m);
  for (double v : point.partials) add_f64(v);
  for (double v : point.station_partials) add_f64(v);
  std::uint64_t z = h.h;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

std::vector<std::uint64_t> normal_point_fingerprints(const std::string& file_name) {
  SequentialRecordFile file;
  if (!file.open_existing(file_name)) throw_file_error("open", file_name, "no such file");
  std::vector<std::uint64_t> fingerprints;
  ResidualIntervalBlock block;
  for (int interval = 1; read_residual_interval_block(file, block, interval); ++interval) {
    for (const NormalPointRecord& point : block.points) fingerprints.push_back(normal_point_fingerprint(point));
  }
  file.close();
  std::sort(fingerprints.begin(), fingerprints.end());
  fingerprints.erase(std::unique(fingerprints.begin(), fingerprints.end()), fingerprints.end());
  return fingerprints;
}

NormalPointSample sample_of_normal_points(const std::vector<std::uint64_t>& fingerprints) {
  NormalPointSample sample;
  sample.points = static_cast<std::int32_t>(fingerprints.size());
  const std::size_t kept = std::min(fingerprints.size(), static_cast<std::size_t>(kNormalPointSampleSize));
  sample.smallest.assign(fingerprints.begin(), fingerprints.begin() + static_cast<std::ptrdiff_t>(kept));
  return sample;
}

SharedNormalPoints shared_normal_points(const std::vector<std::uint64_t>& file, const NormalPointSample& set) {
  SharedNormalPoints result;
  result.of_set = static_cast<int>(set.smallest.size());
  if (set.smallest.empty()) return result;
  // Every point of the set up to the largest drawn is in the draw; a set
  // drawn whole holds no point beyond it.
  const bool whole = set.points <= static_cast<std::int32_t>(set.smallest.size());
  const std::uint64_t bound = set.smallest.back();
  for (std::uint64_t f : file) {
    if (!whole && f > bound) break;
    ++result.of_file;
    if (std::binary_search(set.smallest.begin(), set.smallest.end(), f)) ++result.shared;
  }
  return result;
}

std::optional<SetOfNormalPoints> find_set_of_normal_points(const std::vector<std::uint64_t>& fingerprints,
                                                           std::uint64_t residual_file, const std::string& file_name) {
  std::optional<SetOfNormalPoints> found;
  // The larger of the two shares: of the set's draw, of the file's points.
  const auto share = [](const SharedNormalPoints& s) {
    return std::max(static_cast<double>(s.shared) / std::max(s.of_set, 1),
                    static_cast<double>(s.shared) / std::max(s.of_file, 1));
  };
  for (const SolvedDataSet& set : read_solved_data_sets(file_name)) {
    if (!set.sample || set.residual_file == residual_file) continue;
    const SharedNormalPoints shared = shared_normal_points(fingerprints, *set.sample);
    if (shared.same_data() && (!found || share(shared) >= share(found->shared))) found = SetOfNormalPoints{set, shared};
  }
  return found;
}

std::optional<SolvedDataSet> find_solved_data_set(std::uint64_t residual_file, const std::string& file_name) {
  for (const SolvedDataSet& set : read_solved_data_sets(file_name)) {
    if (set.residual_file == residual_file) return set;
  }
  return std::nullopt;
}

void record_solved_data_set(const SolvedDataSet& set, const std::string& file_name) {
  std::vector<SolvedDataSet> sets = read_solved_data_sets(file_name);
  bool replaced = false;
  for (SolvedDataSet& s : sets) {
    if (s.residual_file == set.residual_file) {
      s = set;
      replaced = true;
    }
  }
  if (!replaced) sets.push_back(set);
  TextWriter writer;
  writer.open(file_name, WriteMode::kReplace);
  writer.line(kTitle);
  for (const SolvedDataSet& s : sets) {
    writer.line(record_line(s));
    std::vector<std::string> station_lines;
    for (const SetStation& station : s.stations) station_lines.push_back(station_line(station));
    for (const std::string& line : station_lines) writer.line(line);
    if (s.sample) writer.line(sample_line(*s.sample, station_lines));
  }
  writer.close();
}

StationFileOfSet station_file_of_set(const SolvedDataSet& set, std::optional<std::uint64_t> station_file) {
  if (!station_file) return StationFileOfSet::kNeither;
  // A solution that wrote the file it read back unchanged (no correction,
  // no pole turn) leaves nothing to apply again: the written file counts.
  if (set.station_file_written && *set.station_file_written == *station_file) {
    return StationFileOfSet::kWrittenBySolution;
  }
  if (set.station_file_read == *station_file) return StationFileOfSet::kSolvedFrom;
  return StationFileOfSet::kNeither;
}

namespace {

// The record of `file` (from 1) of station k of the set, or 0 when the
// file has none. A station number that the set holds more than once (a
// record kept in memory; the file gives each station once) is matched
// record by record in file order (the second 7090 of the set with the
// second 7090 of the file).
int record_of_set_station(const SolvedDataSet& set, std::size_t k, const StationTable& file) {
  const std::int32_t number = set.stations[k].number;
  int occurrence = 0;  // earlier stations of the set with this number
  for (std::size_t j = 0; j < k; ++j) occurrence += set.stations[j].number == number ? 1 : 0;
  for (int i = 1; i <= file.count; ++i) {
    if (file.station(i).number == number && occurrence-- == 0) return i;
  }
  return 0;
}

// Whether station k of the set stands in `file` at the coordinates
// `written` picks (as written, or as read), within kSetStationAgreementM.
bool set_station_agrees(const SolvedDataSet& set, std::size_t k, const StationTable& file, bool written) {
  const SetStation& station = set.stations[k];
  if (written && !station.written_m) return false;
  const std::array<double, 3>& wanted = written ? *station.written_m : station.read_m;
  const int found = record_of_set_station(set, k, file);
  if (found == 0) return false;
  const StationRecord& r = file.station(found);
  const double present[3] = {r.x_m, r.y_m, r.z_m};
  for (int c = 0; c < 3; ++c) {
    if (!(std::fabs(present[c] - wanted[static_cast<std::size_t>(c)]) <= kSetStationAgreementM)) return false;
  }
  return true;
}

bool set_stations_agree(const SolvedDataSet& set, const StationTable& file, bool written) {
  for (std::size_t k = 0; k < set.stations.size(); ++k) {
    if (!set_station_agrees(set, k, file, written)) return false;
  }
  return true;
}

// The station records of `file_name` (all its stations, as many as a
// station table holds), or nothing when it is missing or unreadable.
std::unique_ptr<StationTable> station_records_of(const std::string& file_name) {
  auto table = std::make_unique<StationTable>();
  try {
    if (!read_station_file(*table, StationFields::kCoordinates, kStationCapacity, file_name)) return nullptr;
  } catch (const FileError&) {
    return nullptr;
  }
  return table;
}

}  // namespace

StationFileOfSet station_file_of_set(const SolvedDataSet& set, const std::string& file_name) {
  if (set.stations.empty()) return station_file_of_set(set, fingerprint_of_file_nocase(file_name));
  const auto file = station_records_of(file_name);
  if (!file) return StationFileOfSet::kNeither;
  // A solution that wrote the coordinates it read (no correction, no pole
  // turn) leaves nothing to apply again: the written file counts first.
  if (set.station_file_written && set_stations_agree(set, *file, true)) return StationFileOfSet::kWrittenBySolution;
  if (set_stations_agree(set, *file, false)) return StationFileOfSet::kSolvedFrom;
  return StationFileOfSet::kNeither;
}

std::string station_off_the_set(const SolvedDataSet& set, const std::string& file_name, bool solved_from) {
  if (set.stations.empty()) return "";
  const auto file = station_records_of(file_name);
  if (!file) return "";
  const bool written = !solved_from && set.station_file_written.has_value();
  for (std::size_t k = 0; k < set.stations.size(); ++k) {
    if (set_station_agrees(set, k, *file, written)) continue;
    const SetStation& station = set.stations[k];
    const int found = record_of_set_station(set, k, *file);
    if (found == 0) return "station " + std::to_string(station.number) + " of the set is not in " + file_name;
    const std::array<double, 3>& wanted = written && station.written_m ? *station.written_m : station.read_m;
    const StationRecord& r = file->station(found);
    char millimetres[32];
    std::snprintf(millimetres, sizeof millimetres, "%.1f",
                  std::hypot(r.x_m - wanted[0], r.y_m - wanted[1], r.z_m - wanted[2]) * 1000.0);
    return "station " + std::to_string(station.number) + " lies " + millimetres + " mm from the coordinates " +
           (written ? "that solution wrote" : "it was solved from");
  }
  return "";
}

bool station_file_is_solved_from(const SolvedDataSet& set, const std::string& file_name) {
  if (set.stations.empty()) return fingerprint_of_file_nocase(file_name) == std::optional<std::uint64_t>(set.station_file_read);
  const auto file = station_records_of(file_name);
  return file && set_stations_agree(set, *file, false);
}

std::optional<std::uint64_t> fingerprint_of_file_nocase(const std::string& name) {
  const auto path = find_file_nocase(name);
  if (!path) return std::nullopt;
  return whole_file_fingerprint(*path);
}

}  // namespace slr

#include "global_solution/solved_data_sets.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "earth_models/station_file.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_fingerprint.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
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

// A coordinate of a station line (metres), or nothing.
std::optional<double> parse_coordinate(const std::string& word) {
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  if (word.empty() || end != word.c_str() + word.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The station of a station line, or nothing when it is not one.
std::optional<SetStation> parse_station_line(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  if ((w.size() != 8 && w.size() != 10) || w[0] != "station" || w[2] != "read" || w[6] != "written") {
    return std::nullopt;
  }
  if (w[1].empty() || w[1].size() > 5 || w[1].find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  SetStation station;
  station.number = std::stoi(w[1]);
  for (int k = 0; k < 3; ++k) {
    const auto v = parse_coordinate(w[3 + k]);
    if (!v) return std::nullopt;
    station.read_m[k] = *v;
  }
  if (w.size() == 8) {
    if (w.back() != kNotWritten) return std::nullopt;
    return station;
  }
  std::array<double, 3> written{};
  for (int k = 0; k < 3; ++k) {
    const auto v = parse_coordinate(w[7 + k]);
    if (!v) return std::nullopt;
    written[k] = *v;
  }
  station.written_m = written;
  return station;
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
  const auto refuse = [&](const std::string& what, const std::string& layout) {
    const long number = reader.line_number();
    reader.close();
    throw FileError("read", file_name,
                    "line " + std::to_string(number) + " is not the record of " + what + " (\"" + layout + "\")")
        .with_hint(std::string("mend or remove the line: a data set of ZEKLQAW.ERS without its line is solved ") +
                   "again only when STNQAW.KTB proves to be the file it was solved from");
  };
  std::string line;
  bool titled = false;
  while (reader.read_line(line)) {
    if (is_blank(line)) continue;
    if (!titled) {
      titled = true;
      if (line == kTitle) continue;
    }
    if (line.compare(line.find_first_not_of(' '), 8, "station ") == 0) {
      const auto station = parse_station_line(line);
      if (!station || sets.empty()) {
        refuse("a station of a solved data set",
               "station <number> read <X> <Y> <Z> written <X> <Y> <Z>, after the line of its data set");
      }
      sets.back().stations.push_back(*station);
      continue;
    }
    const auto set = parse_record_line(line);
    if (!set) {
      refuse("a solved data set",
             "ZEKLQAW.DAT <fingerprint> mean epoch <MJD> : STNQAW.KTB read <fingerprint> written <fingerprint>");
    }
    sets.push_back(*set);
  }
  reader.close();
  return sets;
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
    for (const SetStation& station : s.stations) writer.line(station_line(station));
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
// file has none. A station number that the set holds more than once is
// matched record by record in file order (the second 7090 of the set with
// the second 7090 of the file).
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

std::string station_off_the_set(const SolvedDataSet& set, const std::string& file_name) {
  if (set.stations.empty()) return "";
  const auto file = station_records_of(file_name);
  if (!file) return "";
  const bool written = set.station_file_written.has_value();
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

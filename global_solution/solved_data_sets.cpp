#include "global_solution/solved_data_sets.hpp"

#include <sstream>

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
  std::string line;
  bool titled = false;
  while (reader.read_line(line)) {
    if (is_blank(line)) continue;
    if (!titled) {
      titled = true;
      if (line == kTitle) continue;
    }
    const auto set = parse_record_line(line);
    if (!set) {
      const long number = reader.line_number();
      reader.close();
      throw FileError("read", file_name,
                      "line " + std::to_string(number) +
                          " is not the record of a solved data set (\"ZEKLQAW.DAT <fingerprint> mean epoch <MJD> : "
                          "STNQAW.KTB read <fingerprint> written <fingerprint>\")")
          .with_hint(std::string("mend or remove the line: a data set of ZEKLQAW.ERS without its line is solved ") +
                     "again only when STNQAW.KTB proves to be the file it was solved from");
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
  for (const SolvedDataSet& s : sets) writer.line(record_line(s));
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

std::optional<std::uint64_t> fingerprint_of_file_nocase(const std::string& name) {
  const auto path = find_file_nocase(name);
  if (!path) return std::nullopt;
  return whole_file_fingerprint(*path);
}

}  // namespace slr

// The record of the data sets globsol has solved, STNQAW.SOL: for each
// ZEKLQAW.DAT (named by the fingerprint of its bytes) the fingerprint of
// the STNQAW.KTB the set was solved from and of the STNQAW.KTB its solution
// wrote (none when the run did not rewrite the station file: no series to
// compare with, fewer than five intervals).
//
// A run on a data set that is recorded tells by these fingerprints what the
// present STNQAW.KTB is:
//   - the file the solution wrote: the set is solved, its corrections are
//     in the file, nothing is done again;
//   - the file the set was solved from: the corrections never reached it
//     (a run stopped before the station file, or one without ERP.KTB), and
//     the set is solved again, which applies them once;
//   - neither (edited by hand, rewritten by obsprep, another solution's):
//     solving again would add the corrections to a file that may already
//     carry them, so the run changes nothing and stops.
//
// The file is text: one title line, then one line per set,
//   ZEKLQAW.DAT <16 hex digits> mean epoch <I6> : STNQAW.KTB read <16 hex> written <16 hex or "none">
// and it is written whole through a temporary file. A set solved again
// replaces its line; lines of other sets are kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace slr {

constexpr const char* kSolvedSetsFileName = "STNQAW.SOL";

// One solved data set.
struct SolvedDataSet {
  std::uint64_t residual_file = 0;      // fingerprint of ZEKLQAW.DAT
  std::int32_t mean_epoch = 0;          // MJD of the set (for the reader of the file)
  std::uint64_t station_file_read = 0;  // the STNQAW.KTB the set was solved from
  std::optional<std::uint64_t> station_file_written;  // the STNQAW.KTB its solution wrote
};

// The sets of the file in file order; empty when the file does not exist.
// A line that is not a record of the file is a FileError naming the file
// and the line.
std::vector<SolvedDataSet> read_solved_data_sets(const std::string& file_name = kSolvedSetsFileName);

// The record of the ZEKLQAW.DAT of that fingerprint, or nothing.
std::optional<SolvedDataSet> find_solved_data_set(std::uint64_t residual_file,
                                                  const std::string& file_name = kSolvedSetsFileName);

// Writes `set` into the file (created when missing), replacing the line of
// the same ZEKLQAW.DAT. Throws FileError.
void record_solved_data_set(const SolvedDataSet& set, const std::string& file_name = kSolvedSetsFileName);

// What the STNQAW.KTB of fingerprint `station_file` is to a recorded set.
enum class StationFileOfSet {
  kWrittenBySolution,  // the corrections are in it
  kSolvedFrom,         // the file the set was solved from
  kNeither,
};
StationFileOfSet station_file_of_set(const SolvedDataSet& set, std::optional<std::uint64_t> station_file);

// The fingerprint of the file matching `name` without regard to case, or
// nothing when there is none or it cannot be read.
std::optional<std::uint64_t> fingerprint_of_file_nocase(const std::string& name);

}  // namespace slr

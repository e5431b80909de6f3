// The record of the data sets globsol has solved, STNQAW.SOL: for each
// ZEKLQAW.DAT (named by the fingerprint of its bytes) the fingerprint of
// the STNQAW.KTB the set was solved from and of the STNQAW.KTB its solution
// wrote (none when the run did not rewrite the station file: no series to
// compare with, fewer than five intervals), the coordinates of the set's
// stations in both (every station of the file it was solved from, since the
// solution turns every one of them by its pole corrections), and a sample
// of its normal points.
//
// A run on a data set that is recorded tells by the coordinates of the
// set's stations (within 1 mm, the precision of the station file's ten
// digits) what the present STNQAW.KTB is; line ends, the title line, the
// status flags and stations that were not in the file do not count:
//   - the file the solution wrote: the set is solved, its corrections are
//     in the file, nothing is done again;
//   - the file the set was solved from: the corrections never reached it
//     (a run stopped before the station file, or one without ERP.KTB), and
//     the set is solved again, which applies them once;
//   - neither (a station of the set moved, by hand or by obsprep, or
//     removed): solving again could add the corrections to a file that
//     already carries them, so the run changes nothing and stops.
// A record written before the coordinates were kept (no station lines)
// tells by the fingerprints of the whole files instead.
//
// A ZEKLQAW.DAT that is not byte for byte a recorded one but holds the
// normal points of a recorded set (a record deleted or given twice, an
// interval header or result edited, intervals left out) carries the
// residuals ZEKLQAW computed with the coordinates that set was solved from:
// it is that set's data, judged by those coordinates. A run of ZEKLQAW
// computes every residual anew, so the file of another run shares none of
// its normal points with a recorded set.
//
// The file is text: one title line, then for each set one line
//   ZEKLQAW.DAT <16 hex digits> mean epoch <I6> : STNQAW.KTB read <16 hex> written <16 hex or "none">
// followed by one line per station of the set, each station once (a
// station number the file holds twice by its first record)
//   station <number> read <X> <Y> <Z> written <X> <Y> <Z>   (or "written none"; metres, 4 decimals)
// and one line of the sample of its normal points
//   normal points <count> stations <count of station lines> fingerprint <16 hex> sample <16 hex> ...
// (the fingerprint of the text of the station lines, then the sample in
// ascending order)
// and it is written whole through a temporary file. A set solved again
// replaces its lines; lines of other sets are kept. Records of an older
// globsol have no station lines, or no sample line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace slr {

constexpr const char* kSolvedSetsFileName = "STNQAW.SOL";

// How far a station of a station file may lie from the coordinates a set
// recorded for it and still count as the same (metres, per coordinate): the
// file holds ten digits (1PD20.9), a millimetre from 1000 km on; the record
// holds a tenth of a millimetre.
constexpr double kSetStationAgreementM = 0.001;

// One station of a solved set: its coordinates in the STNQAW.KTB the set was
// solved from and in the one its solution wrote (metres).
struct SetStation {
  std::int32_t number = 0;
  std::array<double, 3> read_m{};
  std::optional<std::array<double, 3>> written_m;
};

// How many normal points of a ZEKLQAW.DAT its sample keeps.
constexpr int kNormalPointSampleSize = 32;

// Each distinct normal-point record of a ZEKLQAW.DAT (station, epoch,
// residual and partials, bit for bit; not its number among the points read)
// has a 64-bit fingerprint. The sample of a solved set keeps the smallest of
// them: a random draw of its points, and every point of the set whose
// fingerprint lies below the largest drawn is in the draw. Another file's
// points below that bound are thus a draw of its own, and tell which of its
// points the set holds, as the draw of the set tells which of the set's
// points the file holds, whatever records were deleted, repeated or
// reordered.
struct NormalPointSample {
  std::int32_t points = 0;              // distinct normal-point records of the file
  std::vector<std::uint64_t> smallest;  // their smallest fingerprints, ascending (at most kNormalPointSampleSize)
};

// The fingerprints of the distinct normal-point records of the residual
// file `file_name` (a ZEKLQAW.DAT), ascending. Throws FileError when it is
// not readable as one.
std::vector<std::uint64_t> normal_point_fingerprints(const std::string& file_name);

// The sample of ascending distinct fingerprints.
NormalPointSample sample_of_normal_points(const std::vector<std::uint64_t>& fingerprints);

// One solved data set.
struct SolvedDataSet {
  std::uint64_t residual_file = 0;      // fingerprint of ZEKLQAW.DAT
  std::int32_t mean_epoch = 0;          // MJD of the set (for the reader of the file)
  std::uint64_t station_file_read = 0;  // the STNQAW.KTB the set was solved from
  std::optional<std::uint64_t> station_file_written;  // the STNQAW.KTB its solution wrote
  std::vector<SetStation> stations;     // empty in a record of an older globsol
  std::optional<NormalPointSample> sample;  // none in a record of an older globsol
};

// The normal points a file (all its fingerprints, ascending) shares with a
// recorded set, by the set's sample: of the set's drawn points, how many
// the file holds; of the file's points below the largest drawn (all of them
// when the set has no more than the sample), how many the set holds.
struct SharedNormalPoints {
  int shared = 0;        // drawn points of the set that the file holds
  int of_set = 0;        // drawn points of the set
  int of_file = 0;       // points of the file below the largest drawn
  // The file holds most of the set's points, or the set most of the
  // file's: the same data, changed in some records, some intervals left out or added.
  // The residuals of another run of ZEKLQAW differ in every point.
  bool same_data() const { return 2 * shared > of_set || 2 * shared > of_file; }
};
SharedNormalPoints shared_normal_points(const std::vector<std::uint64_t>& file, const NormalPointSample& set);

// The recorded set (with a sample, other than the ZEKLQAW.DAT of
// fingerprint `residual_file`) whose normal points the file of
// `fingerprints` holds (SharedNormalPoints::same_data), the one sharing the
// largest share of its draw (the later of equals), or nothing.
struct SetOfNormalPoints {
  SolvedDataSet set;
  SharedNormalPoints shared;
};
std::optional<SetOfNormalPoints> find_set_of_normal_points(const std::vector<std::uint64_t>& fingerprints,
                                                           std::uint64_t residual_file,
                                                           const std::string& file_name = kSolvedSetsFileName);

// The sets of the file in file order; empty when the file does not exist.
// A line that is not a record of the file is a FileError naming the file
// and the line: a station line with a coordinate that is not a number of
// the written form or lies farther than kFarthestStationM from the
// geocentre (a record a station file could not have given), a station given
// twice in one set with a sample line (a set of an earlier globsol without
// one may give a station number as often as its STNQAW.KTB did), station
// coordinates written where the set line says none was written or the
// reverse, a sample line that is not one, does not count the station lines
// before it or does not give the fingerprint of their text (a digit changed).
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
// By the fingerprint of the whole file (a record without station lines).
StationFileOfSet station_file_of_set(const SolvedDataSet& set, std::optional<std::uint64_t> station_file);

// By the coordinates of the set's stations in the station file `file_name`
// (each within kSetStationAgreementM; the title, line ends, flags and
// stations outside the set do not count); by its fingerprint for a record
// without station lines. A missing or unreadable file is kNeither.
StationFileOfSet station_file_of_set(const SolvedDataSet& set, const std::string& file_name);

// Why `file_name` does not hold the coordinates the set's solution wrote
// (the file the set was solved from when it wrote none, or with
// `solved_from`): the first station of the set that lies elsewhere,
// "station 7090 lies 50.0 mm from the coordinates that solution wrote" (or
// "... it was solved from"), or "station 7090 of the set is not in
// STNQAW.KTB". Empty for a record without station lines, or when every
// station agrees.
std::string station_off_the_set(const SolvedDataSet& set, const std::string& file_name, bool solved_from = false);

// True when `file_name` holds every station of the set at the coordinates
// it was solved from (the fingerprint for a record without station lines),
// whatever else it matches.
bool station_file_is_solved_from(const SolvedDataSet& set, const std::string& file_name);

// The fingerprint of the file matching `name` without regard to case, or
// nothing when there is none or it cannot be read.
std::optional<std::uint64_t> fingerprint_of_file_nocase(const std::string& name);

}  // namespace slr

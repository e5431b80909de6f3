// The results archive ZEKLQAW.ERS of the global solution: one result set
// per globsol run whose adjustment was accepted, in increasing order of the
// runs' mean epochs (whole MJD), no header, no separator.
// A set is nine kinds of lines (N intervals, M stations):
//   1 epoch              I6 1X 2I1 1X 2I1 1X 4I1   mean epoch, day, month, year
//   2 span               2F9.2                      first start, last end (MJD)
//   3 interval count     I3                         N
//   4 data processing    N x 2F9.2 I3 2I5 2F7.3 F6.3
//                        start, end, N.St, N.NP, S.NP, RoMin, RoMax, sigmaRo (m)
//   5 Earth rotation     N x F9.2 2F9.5 F10.6 2F9.6 F10.7
//                        epoch, Xpol, Ypol ("), LOD (s/day), sigmas
//   6 coefficients       2F10.3 I6 I4 2F7.3 F6.3
//                        Ct', Cr', residuals, stations in adjust, min, max, sigma (m)
//   7 station count      I3                         M
//   8 station statistics M x I5 I4 I5 2F7.3 F6.3   station, passes, points, min, max, sigma
//   9 station coords     M x I5 3F13.3 3F6.3        station, X, Y, Z, sigma X, Y, Z (m)
// Every set written here reads back with these layouts: a value too wide
// for its field is written as the nearest value that fits (never as
// asterisks), a value that is not a number as 0, and a listed station
// without post-adjustment statistics gets 0 for its minimum, maximum and
// sigma.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "global_solution/global_solution_tables.hpp"
#include "record_files/console.hpp"
#include "record_files/text_files.hpp"

namespace slr {

constexpr const char* kResultsArchiveName = "ZEKLQAW.ERS";
constexpr const char* kResultsArchiveScratchName = "ZEKLQAWS.TMP";

// Kind 4: data processing of one interval.
struct ErsIntervalLine {
  double start_mjd = 0.0, end_mjd = 0.0;
  std::int32_t stations = 0;       // N.St
  std::int32_t header_points = 0;  // N.NP
  std::int32_t points_read = 0;    // S.NP
  double min_oc_m = 0.0, max_oc_m = 0.0, sigma_m = 0.0;
};

// Kind 5: Earth rotation of one interval.
struct ErsEarthRotationLine {
  double epoch = 0.0;  // MJD
  double xpol_arcsec = 0.0, ypol_arcsec = 0.0, lod_s = 0.0;
  double sigma_xpol_arcsec = 0.0, sigma_ypol_arcsec = 0.0, sigma_lod_s = 0.0;
};

// Kind 6: empirical coefficients and the statistics of the adjustment.
struct ErsCoefficientsLine {
  double printed_ct = 0.0, printed_cr = 0.0;
  std::int32_t residual_count = 0;
  std::int32_t stations_in_adjust = 0;
  double min_m = 0.0, max_m = 0.0, sigma_m = 0.0;
};

// Kind 8: a station's counts and post-adjustment residual statistics.
struct ErsStationStatisticsLine {
  std::int32_t station = 0;
  std::int32_t passes = 0, normal_points = 0;
  double min_m = 0.0, max_m = 0.0, sigma_m = 0.0;
};

// Kind 9: a station's adjusted coordinates and their sigma (metres).
struct ErsStationCoordinatesLine {
  std::int32_t station = 0;
  double x_m = 0.0, y_m = 0.0, z_m = 0.0;
  double sigma_x_m = 0.0, sigma_y_m = 0.0, sigma_z_m = 0.0;
};

// One result set. intervals and earth_rotation have N entries each,
// station_statistics and station_coordinates M entries each, in the same
// order.
struct ErsRecordSet {
  std::int32_t mean_epoch = 0;
  std::int16_t date_digits[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  double first_start = 0.0, last_end = 0.0;
  std::vector<ErsIntervalLine> intervals;
  std::vector<ErsEarthRotationLine> earth_rotation;
  ErsCoefficientsLine coefficients;
  std::vector<ErsStationStatisticsLine> station_statistics;
  std::vector<ErsStationCoordinatesLine> station_coordinates;
  // The set's lines as they stand in the file (filled by the reader), so a
  // copied set is identical to the one read.
  std::vector<std::string> lines;
};

// The run's set from its tables: the intervals of the interval table (the
// intervals read, at most 30), the coefficient results, and the records of
// the station file table, in file order, whose working status copy is 2 or
// more and whose station is among the stations in consideration (the first
// such station gives passes, normal points, post-adjustment statistics and
// coordinate sigma; the coordinates are the record's adjusted ones).
ErsRecordSet ers_record_set_of_run(const GlobalSolutionTables& tables);

// The lines of a set in the layouts above. `saturated`, when given, gets
// the number of values that did not fit their field and were written as
// the nearest value that fits (or 0 when not a number).
std::vector<std::string> ers_record_set_lines(const ErsRecordSet& set, int* saturated = nullptr);

// ZEKLQAW.ERS or ZEKLQAWS.TMP open for reading; rewind() starts again at
// the first line.
class ErsArchiveReader {
 public:
  // False when the file does not exist.
  bool open(const std::string& name);
  void rewind();
  void close();
  bool is_open() const { return reader_.is_open(); }
  const std::string& name() const { return name_; }
  TextReader& text() { return reader_; }

 private:
  TextReader reader_;
  std::string name_;
};

// Reads the next set. False at the end of the file (blank lines before a
// set are passed over). A line that does not match its layout, counts that
// are negative, or an end of file inside a set throw FileError naming the
// file and line (a damaged archive).
bool read_ers_record_set(ErsArchiveReader& file, ErsRecordSet& set);

// Writes one set (the run's, from its values). Returns the number of
// values that had to be saturated to fit their fields.
int write_ers_record_set(TextWriter& file, const ErsRecordSet& set);

// Where the epoch belongs among the sets from the current position:
//   code 0  before the first set            (count 1)
//   code 1  the count-th set has this epoch
//   code 2  between sets count - 1 and count
//   code 3  after the last set, or no set   (count = sets read)
void scan_ers_for_epoch(std::int16_t& code, std::int32_t& count, const std::int32_t& mean_epoch,
                        ErsArchiveReader& file);

// Reads one set and writes its lines unchanged; at the end of the file
// sets end_flag = 1 and writes nothing, otherwise adds 1 to `copied`.
void copy_ers_record_set(ErsArchiveReader& from, TextWriter& to, std::int32_t& copied, std::int16_t& end_flag);

// Reads one set and discards it; the same end-of-file behaviour.
void skip_ers_record_set(ErsArchiveReader& file, std::int32_t& read, std::int16_t& end_flag);

// Reads every set of the archive from its start and closes it: a damaged
// archive throws FileError as read_ers_record_set does. The run calls it
// before it rewrites the station file, so that a merge that could only fail
// later never follows a rewritten STNQAW.KTB. Returns the number of sets
// (0 when the archive does not exist).
std::int32_t check_results_archive(const std::string& archive_name = kResultsArchiveName);

// The data part of a set: its lines of kinds 1 to 5 (mean epoch and date,
// span, interval count, the intervals' data processing and Earth rotation
// lines). They come from ZEKLQAW.DAT alone (its interval headers, point
// terminators and results records), not from the adjustment, so the same
// residual file gives the same lines however the stations were flagged.
std::vector<std::string> ers_data_lines(const ErsRecordSet& set);

// True when the archive holds a set whose data part is line for line that
// of `run_set`: the data set of the run was solved and archived by an
// earlier run. False without an archive; in a damaged one only the sets
// before the damage are compared (check_results_archive reports it).
bool archive_holds_data_set(const ErsRecordSet& run_set, const std::string& archive_name = kResultsArchiveName);

// The same, handing over the archived set that holds the data set (its
// coordinates are those of the solution that archived it).
bool find_archived_data_set(const ErsRecordSet& run_set, ErsRecordSet& archived,
                            const std::string& archive_name = kResultsArchiveName);

// Merges the run's set into the archive in epoch order through the scratch
// file ZEKLQAWS.TMP: a set with the same mean epoch is replaced, a missing
// archive is created with the set alone. The archive is replaced only when
// the new one is complete (a damaged archive ends the program with a
// FileError and stays as it was); ZEKLQAWS.TMP is deleted on every way out.
// A saturated value is reported with one warning line on `console`.
void merge_into_results_archive(const ErsRecordSet& run_set, Console& console,
                                const std::string& archive_name = kResultsArchiveName,
                                const std::string& scratch_name = kResultsArchiveScratchName);

}  // namespace slr

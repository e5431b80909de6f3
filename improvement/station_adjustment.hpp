// Station coordinate adjustment of ZEKLQAW (run variant 0).
//
// Stations with status flag 0 keep their normal points out of the orbit
// fit; in every second-iteration pass their range residuals against the
// orbit of the other stations are collected, with the three partials of the
// range with respect to the station's Earth-fixed X, Y, Z, as station
// residual records. The records accumulate over runs in the station-residual
// file ZEKLcoor.qaw. A run copies the file into its staging file ZEKLQAW.TMP
// at start-up, appends its own records to it, and at its normal end merges
// the staging file back (a record of the same station and epoch replaces the
// older one), rewrites ZEKLcoor.qaw and solves station by station for the
// corrections dX, dY, dZ with repeated k-sigma editing. The corrected
// coordinates are printed as a possible station line in the listing and in
// the dated protocol; the station coordinate file STNQAW.KTB is not changed.
//
// Station residual record, 44 bytes, one record of a sequential record file:
//   offset  0  int16   sequence number (informational; readers ignore it)
//           2  int16   station number
//           4  double  epoch, MJD
//          12  double  range residual, observed minus computed range, m
//          20  3 double  d(range)/dX, d(range)/dY, d(range)/dZ (dimensionless)
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "improvement/improvement_inputs.hpp"
#include "improvement/observed_stations.hpp"
#include "record_files/console.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr {

constexpr const char* kStationResidualFileName = "ZEKLcoor.qaw";
constexpr const char* kStationResidualStagingName = "ZEKLQAW.TMP";
constexpr std::size_t kStationResidualRecordBytes = 44;
// Records of the merged table (all runs together).
constexpr int kStationResidualCapacity = 1579;
// Epochs of one station closer than this are one observation (days).
constexpr double kEqualEpochTolerance = 1e-5;
// Tolerance of the pseudo-inverse of the 3 x 3 normal matrix.
constexpr double kStationPseudoInverseTolerance = 1e-4;
// Factor applied to the corrections and their sigmas.
constexpr double kStationCorrectionScale = 1.0;
// Solutions per station at most (editing rounds).
constexpr int kMaxStationSolutions = 3;
// Merged records below which no station is solved, and the number of
// records a station must exceed to be solved.
constexpr int kMinStationResidualRecords = 10;

struct StationResidualRecord {
  std::int16_t sequence = 0;
  std::int16_t station = 0;
  double epoch_mjd = 0.0;
  double range_residual_m = 0.0;
  std::array<double, 3> partials{};  // d(range)/dX, dY, dZ
};

// Writes one 44-byte record.
void write_station_residual_record(SequentialRecordFile& file, const StationResidualRecord& record);

// Reads the next record; false at end of file. A record shorter than 44
// bytes throws FileError naming the file.
bool read_station_residual_record(SequentialRecordFile& file, StationResidualRecord& record);

// What makes a station residual record unusable, or nullptr when it is
// sound: an epoch outside 1957-2100, a range residual beyond 100 km, or a
// range partial outside -1..1 (they are direction cosines); NaN fails every
// test.
//
// The residual bound is what the adjustment can use. It is linear in dX,
// dY, dZ about the a-priori position: for a coordinate error d it leaves
// out the second-order term of the range, at most d^2 / (2 rho), so one
// adjustment brings the station from d to about d * d / (2 rho), and the
// next run, from that possible coordinate, squares the ratio again. The
// shortest ranges rho are those of the lowest satellite the suite serves,
// Starlette at about 800 km: there a station 100 km off is about 5 km off
// after one adjustment, some metres after two and within a millimetre
// after three. The k-sigma editing of the adjustment bounds no size (its
// limit is k times the spread of the station's own residuals). A residual
// beyond 100 km would need more runs than that, and no station of a
// network is known that badly: such a value is damage, which would stay in
// ZEKLcoor.qaw and move the station in every later run.
constexpr double kLargestStationResidualM = 1.0e5;
const char* station_residual_damage(const StationResidualRecord& record);

// Appends one record of the run to the open staging file: the run's record
// count is raised by one and numbers the record (its 16-bit sequence field
// wraps beyond 32767; readers ignore it).
void append_station_residual(SequentialRecordFile& staging, std::int32_t& run_record_count, std::int16_t station,
                             double epoch_mjd, double range_residual_m, const std::array<double, 3>& partials);

// One entry of the merged record table.
struct StationResidualEntry {
  std::int16_t station = 0;
  double epoch_mjd = 0.0;
  double range_residual_m = 0.0;
  // The range residual after loading, replaced by the post-fit residual
  // whenever the entry takes part in a station solution.
  double current_residual_m = 0.0;
  std::array<double, 3> partials{};
  // Edited out of its station's solutions (k-sigma rejection).
  bool rejected = false;
};

// The record table, capacity 1579; entry(i) is 1-based.
struct StationResidualTable {
  int count = 0;
  std::array<StationResidualEntry, kStationResidualCapacity> entries{};

  StationResidualEntry& entry(int i) { return entries[static_cast<std::size_t>(i - 1)]; }
  const StationResidualEntry& entry(int i) const { return entries[static_cast<std::size_t>(i - 1)]; }
};

// Answer for one station in run variant 0: 'Y' when the first entry of
// the observed-station list with this number has status 0 (its points stay
// out of the orbit fit), 'N' for status 1 or more, '0' when the station is
// not in the list or its status is negative; an answer other than 'Y' or
// 'N' writes the line "strange Case " with the answer on the screen.
void station_adjust_flag(const std::int16_t& station, const ObservedStationList& observed, char& answer,
                         Console& console = screen());

// Start-up of a variant-0 run: loads ZEKLcoor.qaw (when it exists) into the
// table and creates the staging file ZEKLQAW.TMP with those records
// renumbered 1, 2, ...; the staging file stays open for the run's records.
// A file of more than 1579 records keeps its newest 1579 (the oldest are
// left out, with a warning line on the console). Returns the number of
// records left out. A damaged ZEKLcoor.qaw (a record cut short) throws
// FileError naming it; a record with an implausible value
// (station_residual_damage) is named on the console (the first ten) and
// left out.
int copy_residual_file(SequentialRecordFile& staging, StationResidualTable& table, Console& console = screen());

// Result of one station's adjustment, for the caller's use; the printed
// lines carry the same numbers.
struct StationSolution {
  std::int16_t station = 0;
  int solutions = 0;      // number of solutions made (1..3)
  int records = 0;        // records of the station in the last solution (c)
  int used = 0;           // records within the limit in the last solution (nu)
  int rejected = 0;       // records edited out in all
  std::int16_t rank = 0;
  bool solved = false;    // corrections and sigmas are valid
  std::array<double, 3> correction_m{};  // dX, dY, dZ
  std::array<double, 3> sigma_m{};       // their RMS values
  double sigma_m_post = 0.0;             // post-fit standard deviation
  double min_residual_m = 0.0, max_residual_m = 0.0;
  std::array<double, 3> coordinates_m{};  // X + dX, Y + dY, Z + dZ
};

struct StationAdjustmentSummary {
  int merged_records = 0;   // entries of the merged table
  int dropped_records = 0;  // oldest records left out to keep within 1579
  std::vector<StationSolution> stations;
};

// End of a successful variant-0 run (the staging file closed by the
// caller, the dated protocol open): merges ZEKLQAW.TMP into the table,
// rewrites ZEKLcoor.qaw whole (written under a temporary name and renamed
// over the old file, so a failure leaves the old file as it was), deletes
// ZEKLQAW.TMP, and, with at least 10 records, solves every status-0 station
// of the observed-station list that has more than 10 records. Records of
// one station whose epochs differ by at most 1e-5 day are one observation
// (the later record replaces the earlier). When the table is full the
// oldest record gives way to the newest (a warning line tells how many were
// dropped). Lines go to the console, the listing and (the possible
// coordinates) the protocol.
void adjust_station_coordinates(SequentialRecordFile& staging, const ObservedStationList& observed,
                                const ImprovementStationTable& stations, const double& scale_factor,
                                const std::int32_t& run_record_count, StationResidualTable& table,
                                const double& tolerance, const double& rejection_factor, Console& console,
                                ListingFile& listing, ListingFile& protocol,
                                StationAdjustmentSummary* summary = nullptr);

}  // namespace slr

// Station positions and velocities of the technical-note report: the
// station summary over all archived runs, the archived positions turned by
// each run's mean pole difference from the IERS series (scratch file
// ZEKLDOUS.TMP), and per station a fit of a position and a velocity to
// them, with the comparison of the velocities with ITRF93RV.KTB (read with
// the standard deviations, earth_models/station_velocity_file.hpp).
//
// ZEKLDOUS.TMP, sequential record file, one 30-byte record per station
// coordinate line (kind 9) of the archive, in archive order:
//   int32 mean epoch of the set (MJD), int16 station, 3 doubles X, Y, Z
//   (metres, turned by the set's mean pole differences).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "earth_models/station_velocity_file.hpp"
#include "global_solution/erp_comparison.hpp"
#include "global_solution/global_solution_tables.hpp"
#include "global_solution/pseudo_inverse_139.hpp"
#include "global_solution/results_archive.hpp"
#include "record_files/sequential_record_file.hpp"
#include "record_files/text_files.hpp"

namespace slr {

constexpr const char* kStationPositionScratchName = "ZEKLDOUS.TMP";
constexpr std::size_t kStationPositionRecordBytes = 30;
constexpr double kDaysPerYear = 365.25;
// Tolerance of the station fits (squared column norms).
constexpr double kStationFitTolerance = 1.0e-6;
// Shortest span of a station's runs (years) for a velocity.
constexpr double kShortestVelocityArcYears = 0.8;
// Fewest runs of a station for a fitted position (and a velocity).
constexpr int kFewestRunsForFit = 3;

// One record of ZEKLDOUS.TMP.
struct StationPositionRecord {
  std::int32_t epoch = 0;  // mean epoch of the result set, MJD
  std::int16_t station = 0;
  double x_m = 0.0, y_m = 0.0, z_m = 0.0;
};
void encode_station_position(const StationPositionRecord& record, RecordBuilder& builder);
// Reads the next record; false at the end of the file. A record of another
// length throws FileError.
bool read_station_position(SequentialRecordFile& file, StationPositionRecord& record);

// Per record of the station file table: what the archived runs say.
struct StationSummaryEntry {
  std::int32_t sets = 0;  // result sets that list the station
  std::int32_t passes = 0, normal_points = 0;
  double min_m = 1.0e6, max_m = -1.0e6;
  double earliest_start = 1.0e6, latest_end = -1.0e6;  // MJD
  double sum_sigma2 = 0.0, sum_sigma_x2 = 0.0, sum_sigma_y2 = 0.0, sum_sigma_z2 = 0.0;
  // RMS values over the sets: sqrt(sum / sets).
  double sigma_m = 0.0, sigma_x_m = 0.0, sigma_y_m = 0.0, sigma_z_m = 0.0;
};

struct StationSummaryTable {
  int count = 0;  // = number of station records
  StationSummaryEntry entries[kGlobalStationCapacity];

  StationSummaryEntry& entry(int i) { return entries[i - 1]; }
  const StationSummaryEntry& entry(int i) const { return entries[i - 1]; }
};

// Variant flag of a station solution.
constexpr std::int16_t kNoStationSolution = 0;
constexpr std::int16_t kMeanPositionOnly = 1;     // first variant
constexpr std::int16_t kFittedPosition = 2;       // also the second variant
constexpr std::int16_t kFittedVelocity = 3;       // also the velocity

struct StationSolution {
  std::int32_t t_ref = 0;  // reference epoch, whole MJD
  double mean_m[3] = {0.0, 0.0, 0.0};
  double fitted_m[3] = {0.0, 0.0, 0.0};
  double velocity_m_per_year[3] = {0.0, 0.0, 0.0};
  double sigma_fitted_m[3] = {0.0, 0.0, 0.0};
  double sigma_velocity_m_per_year[3] = {0.0, 0.0, 0.0};
  std::int16_t variant = kNoStationSolution;
};

struct StationSolutionTable {
  int count = 0;
  StationSolution entries[kGlobalStationCapacity];

  StationSolution& entry(int i) { return entries[i - 1]; }
  const StationSolution& entry(int i) const { return entries[i - 1]; }
};

// The mean epochs of the archived sets with an interval epoch outside the
// span of ERP.KTB (in archive order); empty also when ERP.KTB is missing or
// not usable. The archive is rewound at the end.
std::vector<std::int32_t> archived_epochs_outside_erp(ErsArchiveReader& archive,
                                                      const std::string& erp_name = kEarthRotationFileName);

// Station summary over all archived runs and the turned positions into
// `positions` (created, empty, by the caller). flag = 1 when the summary
// was written and the positions filled; 0 when ERP.KTB is missing, not
// usable, or does not cover every archived epoch (then nothing at all is
// written, not even the header). The archive is rewound at the end.
void report_station_summary_global(ErsArchiveReader& archive, SequentialRecordFile& positions,
                                   const GlobalStationTable& stations, StationSummaryTable& summary,
                                   TextWriter& report, std::int16_t& flag,
                                   const std::string& erp_name = kEarthRotationFileName);

// The fit of one station: positions at dt (years from t_ref), `terms` = 1
// (position) or 2 (position and velocity).
struct StationFit {
  std::int16_t rank = 0;
  double mean_m[3] = {0.0, 0.0, 0.0};
  double fitted_m[3] = {0.0, 0.0, 0.0};
  double velocity_m_per_year[3] = {0.0, 0.0, 0.0};
  double sigma_fitted_m[3] = {0.0, 0.0, 0.0};
  double sigma_velocity_m_per_year[3] = {0.0, 0.0, 0.0};
};

// Least-squares fit through greville_pseudo_inverse_139 on the design
// matrix (1, dt) with tolerance 1e-6 after the means are taken off; more
// than 139 positions are fitted through the same solution in closed form
// (normal equations of the two terms), with the same dependence test.
// `design` and `inverse` are working storage.
StationFit fit_station_positions(const std::vector<double>& dt_years, const std::vector<double> (&xyz)[3],
                                 int terms, Matrix139& design, Matrix139& inverse);

// Fits every station with runs in the summary, writes the first and second
// variant of the coordinates and the velocity field with the ITRF93 lines,
// and closes `report`. `positions` is open for reading.
void solve_station_velocities(SequentialRecordFile& positions, const GlobalStationTable& stations,
                              const StationSummaryTable& summary, StationSolutionTable& solutions,
                              Matrix139& design, Matrix139& inverse, TextWriter& report,
                              const std::string& itrf_name = kStationVelocityFileName);

// Step 13 of the run: rebuilds KORVANT.TXT from ZEKLQAW.ERS (title block,
// the four tables, the station summary and, when it can follow, the
// station solutions), with ZEKLDOUS.TMP as scratch (deleted on every way
// out). False, with nothing written, when the archive does not exist.
// `design` and `inverse` are working storage (the run's normal matrix and
// its inverse may serve). `outside_erp` gets the mean epochs of the sets
// that ERP.KTB does not cover (for the run's warning lines).
bool rebuild_technical_report(const GlobalStationTable& stations, Matrix139& design, Matrix139& inverse,
                              std::vector<std::int32_t>* outside_erp = nullptr);

}  // namespace slr

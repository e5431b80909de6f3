// Tables of a globsol run: what the first pass over ZEKLQAW.DAT, the global
// adjustment, the Earth rotation comparison, the results archive and the
// report pass between them. The main run owns one GlobalSolutionTables for
// the whole run and hands its parts to the routines by reference.
//
// Indices are 1-based through the accessors (station(i), interval(k),
// considered(j)), as the listings and the archive count them.
#pragma once

#include <cstdint>

#include "earth_models/station_file.hpp"

namespace slr {

// Capacities and thresholds of the global solution.
constexpr int kGlobalParameterCapacity = 139;       // adjusted parameters (normal matrix 139 x 139)
constexpr int kStationAdmissionBound = 134;         // = 139 - 5: coordinates added while P <= 134
constexpr int kMinimumStationPasses = 3;            // a station needs 3 passes ...
constexpr int kMinimumStationPoints = 30;           // ... and 30 normal points inside the windows
constexpr double kPassGapDays = 0.04;               // a later point opens a new pass
constexpr int kOrbitParametersPerInterval = 6;      // element corrections per interval
constexpr int kGlobalStationCapacity = kStationCapacity;  // 119 station records / stations in consideration
constexpr int kIntervalTableCapacity = 30;          // intervals whose results are kept
// Most intervals one run can adjust: 6 x 22 + 2 = 134 <= 139; a 23rd makes 140.
constexpr int kGlobalIntervalLimit = (kGlobalParameterCapacity - 2) / kOrbitParametersPerInterval;

// Constants of the satellite from ZEKINIT.DAT (read_zekinit_dat).
struct SatelliteConstants {
  double Kt = 0.0;  // 2 pi a / (1.5e-12 * 86400^2): turns Ct (rev/day^2) into the printed Ct
  double p = 0.0;   // scale of the radiation-pressure terms (group D, or H of the improved set)
  double Mf = 0.0;  // mass * 0.001 / area
};

// One record of STNQAW.KTB as the run keeps it.
struct GlobalStationRecord {
  std::int16_t number = 0;
  double x_m = 0.0, y_m = 0.0, z_m = 0.0;  // Earth-fixed coordinates as read, metres
  std::int16_t laser_type_flag = 0;
  std::int16_t status_flag = 0;     // as read
  std::int16_t working_status = 0;  // copy the adjustment changes; the archive and the rewrite use it
  double adjusted_x_m = 0.0, adjusted_y_m = 0.0, adjusted_z_m = 0.0;  // start as a copy of x, y, z
};

// The station file table: STNQAW.KTB in file order, at most 119 records.
struct GlobalStationTable {
  int count = 0;
  GlobalStationRecord records[kGlobalStationCapacity];

  GlobalStationRecord& station(int i) { return records[i - 1]; }
  const GlobalStationRecord& station(int i) const { return records[i - 1]; }
};

// One interval of ZEKLQAW.DAT (entries 1 to 30, in file order).
struct GlobalIntervalEntry {
  // interval results record
  double epoch = 0.0;  // MJD
  double xpol_arcsec = 0.0, sigma_xpol_arcsec = 0.0;
  double ypol_arcsec = 0.0, sigma_ypol_arcsec = 0.0;
  double lod_s = 0.0, sigma_lod_s = 0.0;
  // interval header record
  double start_mjd = 0.0, end_mjd = 0.0;
  std::int16_t stations = 0;               // N.St
  std::int16_t header_points = 0;          // N.NP: the header's point bound less 1
  std::int16_t points_read = 0;            // S.NP: normal-point records read in the first pass
  // point terminator: its last three values
  double min_oc_m = 0.0, max_oc_m = 0.0, sigma_m = 0.0;
};

struct GlobalIntervalTable {
  GlobalIntervalEntry entries[kIntervalTableCapacity];

  GlobalIntervalEntry& interval(int k) { return entries[k - 1]; }
  const GlobalIntervalEntry& interval(int k) const { return entries[k - 1]; }
};

// Minimum, maximum, mean and standard deviation of a set of residuals
// (metres). The extremes start at +1e6 / -1e6; mean and sigma hold the sum
// and the sum of squares while they are accumulated.
struct ResidualStatistics {
  double min_m = 1.0e6;
  double max_m = -1.0e6;
  double mean_m = 0.0;
  double sigma_m = 0.0;
  // True once a residual was taken in (the extremes are then real values).
  bool has_values() const { return min_m <= max_m; }
};

// Working status of a station in the run.
constexpr std::int16_t kNotInAdjustment = 0;
constexpr std::int16_t kAdjustedStation = 1;
constexpr std::int16_t kFixedStation = 2;  // 2 and above: coordinates held fixed

// A station of ZEKLQAW.DAT, in the order of its first point inside an
// interval's window.
struct ConsideredStation {
  std::int16_t number = 0;
  std::int32_t normal_points = 0;  // inside the windows (first pass)
  std::int32_t passes = 0;
  double last_epoch = 0.0;         // MJD of its last point (first pass)
  std::int16_t working_status = kNotInAdjustment;
  std::int16_t index_base = 0;     // its coordinates are parameters base+1 .. base+3
  ResidualStatistics pre;          // before the adjustment
  ResidualStatistics post;         // after the adjustment
  double correction_m[3] = {0.0, 0.0, 0.0};  // dX, dY, dZ
  double sigma_m[3] = {0.0, 0.0, 0.0};       // their standard deviations
};

struct ConsideredStations {
  int count = 0;
  ConsideredStation stations[kGlobalStationCapacity];

  ConsideredStation& considered(int j) { return stations[j - 1]; }
  const ConsideredStation& considered(int j) const { return stations[j - 1]; }
  // Position (1-based) of the station with this number, 0 when absent.
  int find(std::int16_t number) const {
    for (int j = 1; j <= count; ++j)
      if (stations[j - 1].number == number) return j;
    return 0;
  }
};

// What the first pass and the parameter layout give about the run.
struct GlobalRunSummary {
  std::int32_t intervals_read = 0;     // all intervals of the file
  double first_start = 0.0;            // MJD of the first interval's start
  double last_end = 0.0;               // MJD of the last interval's end
  std::int32_t mean_epoch = 0;         // whole MJD
  std::int16_t date_digits[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // DD MM YYYY of the mean epoch, one digit each
  std::int32_t stations_beyond_capacity = 0;  // stations of the file past the 119 in consideration
  std::int16_t parameter_count = 0;    // P: dimension of the normal matrix
  std::int16_t stations_in_adjust = 0;  // candidates with file status 1 or more
  std::int16_t fixed_stations = 0;      // stations whose coordinates are held fixed
  std::int16_t ct_index = 0, cr_index = 0;  // parameter indices of Ct and Cr
};

// Results of the global adjustment. After a failed rank test everything
// but the ranks keeps these initial values.
struct GlobalAdjustmentResults {
  bool rank_accepted = false;
  std::int16_t expected_rank = 0;
  std::int16_t rank = 0;
  std::int32_t residual_count = 0;   // points taken into the adjustment
  ResidualStatistics run_pre;        // all residuals before the adjustment
  ResidualStatistics run_post;       // and after it
  double ct_rev_per_day2 = 0.0;      // Ct = 1e-8 y(Ct)
  double cr_correction = 0.0;        // c = 0.1 y(Cr), in the unit of p
  double printed_ct = 0.0;           // Ct' = -Ct Kt
  double printed_cr = 0.0;           // Cr' = (p + c) Mf
  double sigma_printed_ct = 0.0;
  double sigma_printed_cr = 0.0;
};

// Everything the main run keeps for the whole run.
struct GlobalSolutionTables {
  SatelliteConstants satellite;
  GlobalStationTable station_file;
  ConsideredStations considered;
  GlobalIntervalTable intervals;
  GlobalRunSummary run;
  GlobalAdjustmentResults adjustment;
  // Differences of the interval Earth rotation results from the IERS series.
  double dX[kIntervalTableCapacity] = {}, dY[kIntervalTableCapacity] = {}, dL[kIntervalTableCapacity] = {};
};

// Eight date digits of an MJD: day/10, day mod 10, month/10, month mod 10
// and the four digits of the year (1 9 y y for 1900-1999), so that the date
// reads DD.MM.YYYY in 2I1 "." 2I1 "." 4I1.
void date_digits_of_mjd(double mjd, std::int16_t (&digits)[8]);

}  // namespace slr

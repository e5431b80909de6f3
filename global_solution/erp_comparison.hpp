// The IERS Earth rotation series ERP.KTB, its linear interpolation, the
// comparison of the interval Earth rotation results of a globsol run with
// it, and the rewrite of the station coordinate file with the adjusted
// coordinates turned by the mean pole differences.
//
// ERP.KTB (text, prepared by the user from the IERS series, read only):
// 23 header lines, then one record of two lines per epoch, epochs
// increasing:
//   line 1: columns  1-5  not read
//                    6-15 MJD of the epoch           F10.3  day
//                   16-25 Xpol                       F10.6  arcsecond
//                   26-35 Ypol                       F10.6  arcsecond
//                   36-46 UT1-UTC                    F11.7  second
//                   47-57 LOD                        F11.7  second (read, not used)
//   line 2: columns  1-15 not read
//                   16-25, 26-35 sigma Xpol, sigma Ypol   F10.6
//                   36-46, 47-57 sigma UT1-UTC, sigma LOD F11.7
// A field written without a decimal point has the field's decimals implied.
// The LOD of the series is derived from UT1-UTC.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "global_solution/global_solution_tables.hpp"
#include "record_files/console.hpp"
#include "record_files/text_files.hpp"

namespace slr {

constexpr const char* kEarthRotationFileName = "ERP.KTB";
constexpr int kEarthRotationHeaderLines = 23;
// Offset added to an epoch before the window is searched (day): an epoch
// equal to a record's MJD is interpolated in the window that starts there.
constexpr double kEopWindowOffsetDays = 1.0e-5;
// A rise of UT1-UTC by more than this between two records (seconds) is a
// leap second of UTC, not a change of the Earth's rotation.
constexpr double kLeapSecondJumpS = 0.5;
// Intervals below which the station file is not rewritten.
constexpr int kMinimumComparedIntervals = 5;

// One EOP record of ERP.KTB.
struct EopRecord {
  double mjd = 0.0;
  double xpol_arcsec = 0.0, ypol_arcsec = 0.0;
  double ut1_utc_s = 0.0, lod_s = 0.0;
  double sigma_xpol_arcsec = 0.0, sigma_ypol_arcsec = 0.0;
  double sigma_ut1_utc_s = 0.0, sigma_lod_s = 0.0;
};

// Reads the next record (two lines). False at the end of the file (also
// when it ends after the first line of a record). A field that is not a
// number throws FileError naming the file, line and columns.
bool read_eop_record(TextReader& reader, EopRecord& record);

// Where an epoch lies against the series.
enum class EopPlace { kInside, kBefore, kBeyond };

// The series interpolated at an epoch.
struct EopValues {
  double xpol_arcsec = 0.0;
  double ypol_arcsec = 0.0;
  double lod_s = 0.0;  // length-of-day excess, seconds per day, from UT1-UTC
  // Sigma Xpol and sigma Ypol of the first record of the window.
  double sigma_xpol_arcsec = 0.0, sigma_ypol_arcsec = 0.0;
};

// Linear interpolation between two records at epoch T (MJD):
// w = (T - MJD1) / (MJD2 - MJD1); X and Y linear; LOD = -(dUT1 / dt) over
// the window, with one second taken off a rise of UT1-UTC larger than
// kLeapSecondJumpS (a leap second between the records).
EopValues interpolate_eop(const EopRecord& first, const EopRecord& second, double epoch_mjd);

// ERP.KTB opened for reading with its window of two consecutive records
// (the caller owns it; the state lives here between calls). The file is
// read forward; an epoch before the window rewinds it once.
class EopSeries {
 public:
  // Opens the file as an existing file; false when it cannot be opened.
  bool open(const std::string& name = kEarthRotationFileName);
  void close();
  bool is_open() const { return reader_.is_open(); }

  // Skips the 23 header lines and reads records 1 and 2 into the window.
  // False when the file ends before that: the series is not usable.
  bool set_up();

  // Brings the window to MJD1 <= T + 1e-5 < MJD2 and interpolates at T.
  // kBefore / kBeyond when T lies outside the series (values untouched).
  // set_up() must have succeeded.
  EopPlace interpolate(double epoch_mjd, EopValues& values);

  const EopRecord& first() const { return first_; }
  const EopRecord& second() const { return second_; }

 private:
  TextReader reader_;
  std::string name_;
  EopRecord first_, second_;
  bool ready_ = false;
};

// What the comparison did.
struct IersComparison {
  bool compared = false;               // every interval lay inside the series
  int intervals = 0;                   // N
  double mean_x_arcsec = 0.0, mean_y_arcsec = 0.0, mean_lod_s = 0.0;
  double rms_x_arcsec = 0.0, rms_y_arcsec = 0.0, rms_lod_s = 0.0;
  bool station_file_rewritten = false;  // N >= 5 (and written now)
  // With N >= 5 and the rewrite deferred: the title and records that
  // STNQAW.KTB is to get, written by write_pending_station_file once every
  // other output of the run is complete.
  bool station_file_due = false;
  std::string station_title;
  std::shared_ptr<StationTable> station_records;
  // Stations whose status 2 (datum, fixed in the adjustment) the rewrite
  // writes as 1: a later solution of them holds one station fixed, not all.
  std::vector<std::int32_t> datum_stations_released;
};

// The screen line that says which stations leave the datum with the
// rewrite, or an empty text when none does.
std::string datum_change_line(const IersComparison& comparison);

// The fingerprint of the STNQAW.KTB that write_pending_station_file is to
// write, or nothing when no rewrite is due.
std::optional<std::uint64_t> pending_station_file_fingerprint(const IersComparison& comparison);

// Rewrites STNQAW.KTB with what a deferred comparison left (nothing when no
// rewrite is due); true when it was written.
bool write_pending_station_file(IersComparison& comparison, const std::string& station_file_name = kStationFileName);

// Compares the Earth rotation results of intervals 1 .. interval_count
// (at most 30: the interval table) with the open series: dX, dY, dL per
// interval, their means and RMS (square root of the sum of squares about
// the mean, divided by N: the error of the mean), both tables in the print
// file, the "S : Epoch" line in the print file and on the screen, and the
// station lines turned by the mean pole differences in the print file.
// With N >= 5 STNQAW.KTB is rewritten whole (through a temporary file) with
// the same title line and records without names, status 2 written as 1;
// with fewer it keeps its contents. When the series is not usable or an
// interval epoch lies outside it, nothing is written at all.
IersComparison compare_intervals_with_iers(const std::int32_t& mean_epoch, const std::int16_t (&date_digits)[8],
                                           const GlobalStationTable& stations, const std::int32_t& interval_count,
                                           const GlobalIntervalTable& intervals, double (&dX)[kIntervalTableCapacity],
                                           double (&dY)[kIntervalTableCapacity],
                                           double (&dL)[kIntervalTableCapacity], EopSeries& erp,
                                           ListingFile& prs, Console& console,
                                           const std::string& station_file_name = kStationFileName,
                                           bool rewrite_now = true);

// The same on the run's tables (mean epoch, date digits, station file,
// intervals read, interval table; dX, dY, dL into tables.dX ...).
IersComparison compare_intervals_with_iers(GlobalSolutionTables& tables, EopSeries& erp, ListingFile& prs,
                                           Console& console,
                                           const std::string& station_file_name = kStationFileName,
                                           bool rewrite_now = true);

// A station's adjusted coordinates turned by the pole angles a, b
// (radians): X' = X - a Z, Y' = Y + b Z, Z' = Z + a X - b Y.
void turn_by_pole_corrections(double a_rad, double b_rad, double x_m, double y_m, double z_m, double& x_out,
                              double& y_out, double& z_out);

// Arcseconds to radians as the comparison does it: value * pi / 648000
// with pi = 4 arctan 1.
double pole_angle_rad(double arcsec);

}  // namespace slr

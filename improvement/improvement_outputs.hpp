// What the orbit improvement program ZEKLQAW leaves behind:
//   ZEKLQAW.DAT    the residual and partials file of the global solution
//                  (run variants 0 and 1), one block per interval whose
//                  second-iteration pass completed its solution;
//   dated protocol the interval tables of a run of variant 0 and above,
//                  named DDMMYYNN.rVL from the first data day (NN: the data
//                  span in days, two last digits; V: run variant; L: the
//                  default interval length);
//   ZEK.SAT        the satellite description with the middle elements and
//                  the statistics of the last pass (22 lines);
//   ZEKINIT.DAT    the initial elements with the improved set and, after a
//                  successful run of variant 0 and above, the moved set at
//                  the start of the first interval.
//
// ZEKLQAW.DAT, a sequential record file; per interval, in this order:
//   interval header, 52 bytes:
//     0 int16  point bound: normal points read in the interval's last
//              first-iteration pass + 1 (at least the point records + 1)
//     2 int16  stations of the interval
//     4 double first epoch of that pass - 1e-8 (MJD)
//    12 double last epoch of that pass + 1e-8 (MJD)
//    20 double element epoch T0 of that pass (MJD, TT)
//    28 double minimum post-fit residual of its final solution (m)
//    36 double maximum post-fit residual (m)
//    44 double post-fit standard deviation (m)
//   normal-point records, 124 bytes, one per point accepted in the
//   second-iteration pass, in reading order:
//     0 int16  number of the point among the normal points read in the pass
//     2 int16  station number
//     4 double epoch (MJD)
//    12 double range residual, observed minus computed (m)
//    20 10 doubles partials 1-10: elements 1-6, pole x, pole y, rotation
//              angle, scale
//   100 3 doubles station partials x, y, z
//   point terminator, 124 bytes, the same layout: points read in the pass,
//   station 9999, epoch, residual and partials of the last normal point
//   computed in the pass, and in place of the station partials the minimum
//   and maximum post-fit residual and the standard deviation;
//   interval results, 56 bytes, seven doubles: interval centre (MJD), Xpol,
//   sigma Xpol, Ypol, sigma Ypol (arcseconds), LOD, sigma LOD (seconds).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "improvement/improvement_inputs.hpp"
#include "improvement/middle_elements.hpp"
#include "prediction/initial_elements_file.hpp"
#include "record_files/console.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr {

// ---------------------------------------------------------------------------
// Residual and partials file ZEKLQAW.DAT

constexpr const char* kResidualFileName = "ZEKLQAW.DAT";
constexpr std::size_t kIntervalHeaderBytes = 52;
constexpr std::size_t kNormalPointRecordBytes = 124;
constexpr std::size_t kIntervalResultsBytes = 56;
constexpr std::int16_t kPointTerminatorStation = 9999;
constexpr int kBlockPointCapacity = 1579;  // normal-point records of one block

struct IntervalHeaderRecord {
  std::int16_t point_bound = 0;
  std::int16_t stations = 0;
  double first_epoch = 0.0;    // MJD, minus 1e-8
  double last_epoch = 0.0;     // MJD, plus 1e-8
  double element_epoch = 0.0;  // MJD, TT
  double min_residual_m = 0.0;
  double max_residual_m = 0.0;
  double sigma_m = 0.0;
};

// A normal-point record, or the point terminator (station 9999) whose
// station partials hold the minimum, maximum and standard deviation.
struct NormalPointRecord {
  std::int16_t point_number = 0;
  std::int16_t station = 0;
  double epoch = 0.0;       // MJD
  double residual_m = 0.0;  // observed minus computed range
  std::array<double, 10> partials{};
  std::array<double, 3> station_partials{};

  double& P(int k) { return partials[static_cast<std::size_t>(k - 1)]; }
  double P(int k) const { return partials[static_cast<std::size_t>(k - 1)]; }
  bool is_terminator() const { return station == kPointTerminatorStation; }
};

struct IntervalResultsRecord {
  double centre = 0.0;  // MJD
  double xpol_arcsec = 0.0, sigma_xpol_arcsec = 0.0;
  double ypol_arcsec = 0.0, sigma_ypol_arcsec = 0.0;
  double lod_s = 0.0, sigma_lod_s = 0.0;
};

// The interval header of a first-iteration pass that reached its solution:
// `points_read` normal points read in the pass (the bound is one more), its
// first and last epoch as the pass keeps them (already moved out by 1e-8
// day), the element epoch and the statistics of its final solution.
IntervalHeaderRecord interval_header(std::int16_t points_read, std::int16_t stations, double first_epoch,
                                     double last_epoch, double element_epoch, double min_residual_m,
                                     double max_residual_m, double sigma_m);

// The point terminator of a pass: `points_read` normal points read, the
// epoch, residual and partials of the last normal point computed, and the
// statistics of the pass's final solution.
NormalPointRecord point_terminator(std::int16_t points_read, double epoch, double residual_m,
                                   const std::array<double, 10>& partials, double min_residual_m,
                                   double max_residual_m, double sigma_m);

void encode_interval_header(const IntervalHeaderRecord& header, RecordBuilder& record);
void encode_normal_point(const NormalPointRecord& point, RecordBuilder& record);
void encode_interval_results(const IntervalResultsRecord& results, RecordBuilder& record);

// Writer of ZEKLQAW.DAT over a run. The values of a block are held until
// the second-iteration pass completes its solution; only then is the block
// written, whole. Owned by the main run.
class ResidualPartialsFile {
 public:
  ResidualPartialsFile() = default;
  ResidualPartialsFile(const ResidualPartialsFile&) = delete;
  ResidualPartialsFile& operator=(const ResidualPartialsFile&) = delete;
  // A run that ends without close() or discard() (a stop or a file error on
  // the way) deletes the file: a partly written ZEKLQAW.DAT must not reach
  // the global solution as if the run had completed.
  ~ResidualPartialsFile();

  // Creates the file (an old one is deleted at once); it is written under a
  // temporary name that close() renames to the real one.
  void create(const std::string& name = kResidualFileName);
  bool is_open() const { return file_.is_open(); }

  // Interval start: drops whatever is held.
  void start_interval();
  // End of a first-iteration pass that reached its solution: the header of
  // the interval (replaces one held from an earlier pass of the interval).
  void hold_header(const IntervalHeaderRecord& header);
  // Start of a second-iteration pass, and a pass that ends without its
  // solution: the held normal-point records are dropped.
  void drop_points();
  // A point accepted in the second-iteration pass. More than 1579 in one
  // block is a programming error (std::length_error).
  void hold_point(const NormalPointRecord& point);
  int held_points() const { return static_cast<int>(points_.size()); }
  bool has_header() const { return has_header_; }

  // The second-iteration pass completed its solution: writes the held
  // header (its point bound raised to the records + 1 should it be lower,
  // so that a reader never runs past the terminator), the held points, the
  // terminator and the results, then drops them. Without a held header it
  // throws std::logic_error.
  void append_block(const NormalPointRecord& terminator, const IntervalResultsRecord& results);

  // Normal end of the run: closes and keeps the file.
  void close();
  // Failed fit: closes and deletes the file, so that it does not exist
  // after the run.
  void discard();

 private:
  SequentialRecordFile file_;
  bool has_header_ = false;
  IntervalHeaderRecord header_;
  std::vector<NormalPointRecord> points_;
};

// Reading ZEKLQAW.DAT (the global solution). Each reader requires a record
// of its exact length; another length, or an end of file anywhere but
// before an interval header, is a FileError naming the file, the interval
// and what was expected.
bool read_interval_header(SequentialRecordFile& file, IntervalHeaderRecord& header, int interval);
void read_point_record(SequentialRecordFile& file, NormalPointRecord& point, int interval);
void read_interval_results(SequentialRecordFile& file, IntervalResultsRecord& results, int interval);

// One whole block, read as the global solution reads it: the header, then
// records until the point terminator (at most point bound records, the
// terminator included), then the results. False at the end of the file.
struct ResidualIntervalBlock {
  IntervalHeaderRecord header;
  std::vector<NormalPointRecord> points;
  NormalPointRecord terminator;
  IntervalResultsRecord results;
};
bool read_residual_interval_block(SequentialRecordFile& file, ResidualIntervalBlock& block, int interval);

// ---------------------------------------------------------------------------
// Dated protocol and monthly result file

// The 12-character protocol name (8I1,2A1,2I1): day, month and two-digit
// year of the first day, the two last digits of the day count
// D = trunc(last day - first day + 1), ".r", the run variant digit, the
// interval digit. Years from 2000 on give their last two digits.
std::string dated_protocol_name(const double& first_day, const double& last_day, const std::int16_t& run_variant,
                                const std::int16_t& interval_digit);

// Opens (creates or overwrites) the dated protocol; `name` gets its name.
void open_dated_print_file(const double& first_day, const double& last_day, const std::int16_t& run_variant,
                           const std::int16_t& interval_digit, std::string& name, ListingFile& protocol);

// The 12-character name "qawx" MMYY ".dat" for the month of epoch + 10 days.
std::string monthly_result_file_name(const double& epoch);
// Opens (creates or overwrites) that file; `name` gets its name.
void open_monthly_result_file(const double& epoch, std::string& name, ListingFile& file);

// One row of the interval tables of the protocol (zeros for an interval
// without results).
struct ProtocolIntervalRow {
  double epoch = 0.0;  // interval centre, MJD
  double xpol_arcsec = 0.0, ypol_arcsec = 0.0, lod_s = 0.0;
  double sigma_xpol_arcsec = 0.0, sigma_ypol_arcsec = 0.0, sigma_lod_s = 0.0;
  double sigma_m = 0.0;  // post-fit standard deviation of the residuals
  double xpol_rate_arcsec_per_day = 0.0, ypol_rate_arcsec_per_day = 0.0;
  double first_epoch = 0.0, last_epoch = 0.0;  // data of the interval, MJD
  std::int16_t stations = 0, points_read = 0, points_used = 0, rank = 0;
  double min_residual_m = 0.0, max_residual_m = 0.0;  // second iteration
  std::int16_t day = 0, year = 0;                     // of the epoch
  std::string month_name;                             // right-aligned, 10 characters
  double printed_ct = 0.0, printed_cr = 0.0;
};

// One row of the elements table: epoch and the six middle elements.
struct ProtocolElementsRow {
  double epoch = 0.0;                 // MJD
  double arg_perigee_deg = 0.0;
  double node_deg = 0.0;
  double inclination_deg = 0.0;
  double eccentricity = 0.0;
  double mean_anomaly_rev = 0.0;
  double mean_motion_rev_per_day = 0.0;
};

// Lines of the five tables of the protocol for `interval_count` intervals.
std::vector<std::string> protocol_table_lines(const ProtocolIntervalRow rows[], const ProtocolElementsRow elements[],
                                              int interval_count);
// The printed Ct and Cr of `interval_count` rows that their protocol
// columns cannot hold (Ct F7.3, Cr F6.3). A finite value is a result: one
// line each in `beyond_column`, naming the interval and giving the value
// in full,
//   "interval 1 (MJD  49779.00): the empirical acceleration Ct -143.4738
//    (1e-12 m/s^2) is beyond its protocol column (-99.999 to 999.999),
//    which shows asterisks"
// A value that is not a number is no result: the first one in `not_finite`
//   "interval 4 (MJD  49794.00): the reflectance coefficient Cr NaN is not
//    a number"
struct EmpiricalCoefficientColumns {
  std::vector<std::string> beyond_column;
  std::string not_finite;
};
EmpiricalCoefficientColumns check_empirical_coefficient_columns(const ProtocolIntervalRow rows[],
                                                                int interval_count);
// Writes them into the open protocol.
void write_protocol_tables(ListingFile& protocol, const ProtocolIntervalRow rows[],
                           const ProtocolElementsRow elements[], int interval_count);
// Closes the protocol and says "the Protocol is now in the file  " + name.
void close_dated_protocol(ListingFile& protocol, const std::string& name);

// ---------------------------------------------------------------------------
// ZEK.SAT and the middle elements in the listing

// Everything ZEK.SAT holds.
struct SatelliteDescription {
  std::string title;          // 72 characters (padded or cut when written)
  double epoch = 0.0;         // element epoch written to ZEKINIT.DAT, MJD UTC
  MiddleElements middle;      // of the last middle_elements call
  double ct = 0.0;            // empirical coefficient, revolutions per day^2
  double mass_kg = 0.0, area_m2 = 0.0, reflectance = 0.0;
  double scale_p = 0.0;       // written as p * 0.001
  std::int16_t iteration = 0;  // iteration number of the last interval
  std::int16_t points_used = 0, points_read = 0;  // of the last pass
  double first_epoch = 0.0, last_epoch = 0.0;     // of the last pass, MJD
  double min_residual_m = 0.0, max_residual_m = 0.0, sigma_m = 0.0;
};

// The 22 lines of ZEK.SAT (the last one empty).
std::vector<std::string> satellite_description_lines(const SatelliteDescription& description);
// Lines 1-13 to the listing (the title without a leading blank).
void write_middle_elements_listing(ListingFile& listing, const SatelliteDescription& description);
// Rewrites ZEK.SAT whole (created if missing): written under a temporary
// name and renamed over the old file, so a failure leaves the old one.
void write_satellite_description(const SatelliteDescription& description,
                                 const std::string& file_name = kSatelliteFileName);

// ---------------------------------------------------------------------------
// End processing

constexpr const char* kImprovementFinishedMessage = "finish the Process of Orbits Improvement";

// The parameter vector in use and the scalars that middle_elements updates.
struct ElementSet {
  std::array<double, kParameterVectorSize> z{};
  double n = 0.0;  // mean motion, revolutions per day
  double c1 = 0.0, c2 = 0.0, c3 = 0.0;
};

// Epoch of the elements written back.
struct RewriteEpoch {
  double epoch_utc = 0.0;              // MJD, written to ZEKINIT.DAT and ZEK.SAT
  double epoch_tt = 0.0;               // the same in TT
  bool evaluate_middle_elements = false;  // new middle elements at epoch_tt
};

// Runs of variant 0 and above with 5-day intervals: t = d + span end - 0.5
// day (UTC) and its TT epoch; middle elements are evaluated there when it
// lies 1e-6 day or more from the element epoch T0 (TT). Every other run
// (minus variant, 15-day intervals, failed fit): T0 - (TT-UTC)(T0).
RewriteEpoch choose_rewrite_epoch(const std::int16_t& run_variant, const double& interval_length_days,
                                  const std::int32_t& last_pass_day, const double& span_end,
                                  const double& element_epoch_tt);

// The orbit work of the end processing, done by the main run's routines.
struct EndProcessingOrbit {
  // Mean elements on the current Chebyshev span at the TT epoch, angles
  // reduced to [0, 2 pi), through middle_elements: updates `set` and
  // `middle`.
  std::function<void(double epoch_tt, ElementSet& set, MiddleElements& middle)> middle_elements_at;
  // unpack_elements of the first interval's final elements,
  // intermediate_orbit_from_elements and middle_elements: updates `set`.
  // False when the first interval has no elements (no solution in it).
  std::function<bool(ElementSet& set)> moved_set_elements;
};

// The state of the run that the end processing writes back.
struct EndProcessingInput {
  std::int16_t run_variant = 0;          // -10 after a failed fit
  double interval_length_days = 5.0;
  std::int32_t last_pass_day = 0;        // day number d of the last pass
  double span_end = 0.0;                 // end of the current Chebyshev span, days after d
  double element_epoch_tt = 0.0;         // T0 of the last pass
  double first_interval_start_tt = 0.0;  // MJD TT
  const InitialElements* elements = nullptr;  // X, Y, p0, p, M, A, Cr as read
  ElementSet current;                    // Z, n, c1, c2, c3 as they stand
  // Title, middle elements of the last pass, the accumulated Ct of the last
  // interval and the statistics of the last pass; the end processing sets
  // the epoch, M, A, Cr and p and, when it evaluates them, the middle
  // elements.
  SatelliteDescription description;
};

// What the end processing writes, computed and checked before any file is
// touched, and how each element file's backup is kept.
struct EndProcessingPlan {
  InitialElementsContent content;      // ZEKINIT.DAT
  SatelliteDescription description;    // ZEK.SAT and its listing lines
  bool failed_fit = false;
  // The file as the run found it is a failed fit's output, or a fresh start
  // make_elements made in its place (it equals its NAME.FLD, or the
  // NAME.FLN of a run stopped while replacing it): its NAME.BAK keeps the
  // elements from before the failed fits.
  bool satellite_holds_failed_fit = false;
  bool elements_hold_failed_fit = false;
  // A run that completes from such a file: the free NAME.Bnn its NAME.BAK
  // moves to (empty: none, or no such move).
  std::string satellite_numbered_backup;
  std::string elements_numbered_backup;
  std::string satellite_file = kSatelliteFileName;
  std::string elements_file = kInitialElementsFileName;
};

// Step 1 of the end processing: fixes the epoch and (when asked) the middle
// elements and computes the contents of ZEKINIT.DAT (groups A-H; I-J for
// run variants 0 and above when the first interval has elements). A value
// that is not a finite number stops the run naming it; a missing
// ZEKINIT.DAT is a FileError. Writes no file and no line.
EndProcessingPlan plan_end_processing(EndProcessingInput& input, const EndProcessingOrbit& orbit,
                                      const std::string& satellite_file = kSatelliteFileName,
                                      const std::string& elements_file = kInitialElementsFileName);
// NAME.EXT -> NAME.FLD: a copy of what a failed fit wrote into NAME.EXT.
std::string failed_fit_copy_name(const std::string& file_name);
// NAME.EXT -> NAME.FLN: the copy of what a failed fit is about to write into
// NAME.EXT, standing only while NAME.EXT and NAME.FLD are being replaced.
std::string pending_failed_fit_copy_name(const std::string& file_name);
// The backups, both made before the run replaces any file (ZEKLQAW.DAT,
// ZEKLcoor.qaw, ZEK.SAT, ZEKINIT.DAT): ZEK.SAT and ZEKINIT.DAT as the run
// read them go to ZEK.BAK and ZEKINIT.BAK, except that a failed fit leaves
// a .BAK that holds the elements from before the failed fits in a row, and
// a run that completes from a failed series' file first moves that .BAK to
// its numbered name of the plan. Returns the lines that say where such a
// .BAK went (or that it stayed), for the screen and the listing.
std::vector<std::string> keep_backups(const EndProcessingPlan& plan);
// True when `file_name` still holds, byte for byte, what a failed fit (or
// make_elements after one) wrote into it: its NAME.FLD copy, or the
// NAME.FLN copy of a run stopped after it replaced the file and before it
// replaced the NAME.FLD.
bool holds_failed_fit_elements(const std::string& file_name);
// Writes `file_name` by `write` as a file of a failed series: first as
// NAME.FLN, then into the file, then as NAME.FLD, and drops NAME.FLN last.
// Stopped at any point of that order, the file holds either what it held
// before or the new contents that NAME.FLN copies: the next failed fit
// never takes the file for the user's elements and never replaces NAME.BAK
// with it.
void write_failed_series_file(const std::string& file_name,
                              const std::function<void(const std::string&)>& write);
// Lines 1-13 of ZEK.SAT to the listing, then ZEK.SAT and ZEKINIT.DAT
// rewritten. A failed fit writes each file's new output as NAME.FLN, then
// into the file, then as NAME.FLD, and deletes NAME.FLN (at every point the
// next run knows a failed fit's output by one of the copies); a completed
// run deletes the copies of an earlier failed fit.
void write_end_processing(const EndProcessingPlan& plan, ListingFile& listing);

// End processing of every run (also after a failed fit), the three steps
// above in order: a missing ZEKINIT.DAT (a FileError) or a value that is
// not a finite number leaves both files as they were. The caller then
// closes ZEKL.DAT and the listing and stops with
// kImprovementFinishedMessage.
void end_processing(EndProcessingInput& input, const EndProcessingOrbit& orbit, ListingFile& listing,
                    const std::string& satellite_file = kSatelliteFileName,
                    const std::string& elements_file = kInitialElementsFileName);

}  // namespace slr

// The orbit improvement program ZEKLQAW: one run improves the orbit of the
// satellite from the normal points of the prediction file ZEKL.DAT that ZEKL
// wrote for the same data.
//
// The run, in order: the listing ZEKLQAW.PRT; the inputs ZEK.SAT,
// STNQAW.KTB and ZEKINIT.DAT; the equation constants and the perturbation
// and shadow series; one scan of ZEKL.DAT for its stations, its time span
// and the run variant; the element epoch moved to TT; the station-residual
// staging file (variant 0) and the residual and partials file ZEKLQAW.DAT
// (variants 0 and 1); the fitting intervals on their grid, each improved by
// the interval loop (interval_loop.hpp); the elements to write back
// computed and checked, the intervals' Ct and Cr checked against their
// protocol columns, and ZEK.BAK and ZEKINIT.BAK made, all before any file
// is replaced; the dated protocol and the station coordinate adjustment;
// the middle elements, ZEK.SAT and ZEKINIT.DAT rewritten; "finish the
// Process of Orbits Improvement".
//
// Run variants (the smallest status flag of the stations in ZEKL.DAT):
//   -1  minus variant: the series has at most 200 terms, or the first ten
//       normal points carry no angle corrections; one interval over all
//       data, rejection at 10 sigma, adjustment variant at most 1, no
//       ZEKLQAW.DAT, no protocol, no station adjustment, no moved set;
//    0  status-0 stations stay out of the orbit fit and have their
//       coordinates adjusted from ZEKLcoor.qaw; ZEKLQAW.DAT is written;
//    1  every station enters the fit; ZEKLQAW.DAT is written;
//  2-6  no ZEKLQAW.DAT, no station work (the digit names the protocol);
//  -10  a fit failed: ZEKLQAW.DAT and ZEKLQAW.TMP deleted, no protocol.
//
// Exit codes: 0 after "finish the Process of Orbits Improvement"; 2 after a
// failed fit (its elements are still written back, and the last line says
// the fit failed), when no interval reached a solution (the user's files
// kept) and for the stops that leave the job undone ("strange case with
// stations", the stops of the inputs' contents); 1 for a failed file
// operation and for a missing input (STNQAW.KTB, ZEKINIT.DAT, ZEKTH.SEQ,
// ZEKL.DAT: checked before the listing is made, "no File ZEKL.DAT, please,
// let Us try ZEKL.EXE" and "no File STNQAW.KTB" kept as the lines for two
// of them). ZEKINIT.DAT and ZEK.SAT keep
// the versions the run read as ZEKINIT.BAK and ZEK.BAK (a failed fit keeps
// there the elements from before a failed fit, end_processing). A run that
// does not complete takes the rejection marks it set out of ZEKL.DAT
// again (rejection_marks.hpp). Every way out flushes the listing (with the
// stop message as its last line) and deletes the scratch files
// ZEKLQAW.TMP, FUN.TMP, DIF.TMP and t.tmp; a ZEKLQAW.DAT that the run could
// not complete is deleted.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "improvement/adjustment_parameters.hpp"
#include "improvement/improvement_inputs.hpp"
#include "improvement/observed_stations.hpp"
#include "record_files/console.hpp"
#include "record_files/direct_record_file.hpp"

namespace slr {

constexpr const char* kImprovementListingName = "ZEKLQAW.PRT";
constexpr const char* kNoPredictionFileMessage = "no File ZEKL.DAT, please, let Us try ZEKL.EXE";
constexpr const char* kRunZeklFirstHint = "run ZEKL first: it writes ZEKL.DAT";
constexpr const char* kUnknownStationMessage = "strange case with stations";
// The start of the last line of a run whose fit did not converge (exit
// code 2); failed_fit_last_line adds the next step.
constexpr const char* kFitFailedMessage =
    "the orbit fit failed: ZEKINIT.DAT and ZEK.SAT hold the elements of its last pass"
    " (the elements from before the failed fits are kept as ZEKINIT.BAK and ZEK.BAK)";
// The line under the make_elements command a failed fit prints.
constexpr const char* kFreshStartAfterFailedFitNote =
    "(that command keeps the ZEKINIT.DAT and ZEK.SAT of this failed fit as the first free ZEKINIT.Bnn and ZEK.Bnn,"
    " B01 to B99, and says which; ZEKINIT.BAK and ZEK.BAK, the elements from before the failed fits, stay as"
    " they are through the fresh start and the failed fits after it)";
// No interval of the run reached a solution (exit code 2).
constexpr const char* kNoSolutionMessage =
    "no interval of the run reached a solution: ZEKINIT.DAT and ZEK.SAT are kept as they are";

// The elements to write back put the perigee under the Earth's surface or
// are no bound orbit (exit code 2).
constexpr const char* kNoOrbitAboveTheEarthMessage =
    "the fit ran away from the orbit: ZEKINIT.DAT and ZEK.SAT are kept as they are;"
    " start again from better elements (make_elements)";
// An interval's Ct or Cr that is not a number (exit code 2).
constexpr const char* kForceModelMessage =
    "the force model does not fit the orbit: check the term files ZEKTH.SEQ and ZEKPR.SEQ;"
    " ZEKINIT.DAT and ZEK.SAT are kept as they are";

// Run variants with a meaning of their own.
constexpr std::int16_t kMinusVariant = -1;
constexpr std::int16_t kFailedFitVariant = -10;
constexpr std::int16_t kHighestRunVariant = 6;

// A series of at most this many terms gives the minus variant.
constexpr int kMinusVariantSeriesTerms = 200;
// Normal points whose angle corrections decide the minus variant.
constexpr int kCorrectionCheckPoints = 10;
// Sum of |angle corrections| (rad) below which they count as absent.
constexpr double kNoCorrectionSum = 1e-12;

// Rejection factor k: a point whose |range residual| exceeds k times the
// working standard deviation is rejected.
constexpr double kRejectionFactor = 5.0;
constexpr double kMinusRejectionFactor = 10.0;
// Highest adjustment variant (Earth rotation and empirical parameters).
constexpr std::int16_t kAdjustmentVariantCap = 5;
constexpr std::int16_t kMinusAdjustmentVariantCap = 1;

// The interval grid: 5-day intervals centred on 44009.0 + 5j (MJD); 15-day
// intervals from the first data day for satellites of at most 5
// revolutions per day.
constexpr double kGridOrigin = 44009.0;
constexpr double kDefaultIntervalLength = 5.0;  // days
constexpr double kSlowIntervalLength = 15.0;    // days
constexpr double kSlowMeanMotion = 5.0;         // revolutions per day
// The loop goes on only while more records than this follow the reading.
constexpr std::int32_t kRecordsForAnotherInterval = 40;

// Data that begin more than this many days before the element epoch take
// the moved set of ZEKINIT.DAT (the elements at the start of the first
// interval of the run that wrote it).
constexpr double kMovedSetLead = 16.0;

// A line (carriage control first) that explains why the run stops: on the
// screen and in the listing like every line of the run, and on standard
// error, behind "ZEKLQAW: ", where the stop line goes (when standard error
// is not the screen itself).
void explain_stop(Console& console, ListingFile& listing, const std::string& cc_line);

// The minus flag the loaded series gives: -1 for at most 200 terms (a
// series too short for the corrections of ZEKL), else 0.
std::int16_t series_minus_flag(int term_count);

// What the scan of ZEKL.DAT found besides the observed-station list.
struct ObservationScan {
  // Records skipped as damaged: a field outside its plausible range
  // (prediction_record_damage: an epoch or umbra time outside 1957-2100, an
  // absurd range or correction, a value that is not a number), or a normal
  // point out of time order (epoch_order_faults). The passes pass them over
  // too.
  std::set<std::int32_t> skipped_records;
  // Points marked rejected before the run started (by earlier runs).
  std::int32_t marked_before = 0;
  double first_day = 0.0;        // floor of the epoch of the first valid normal point (MJD)
  double last_day = 0.0;         // floor of the epoch of the last one
  std::int32_t end_record = 1;   // the record number that hit the end of the file (records + 1)
  std::int32_t valid_points = 0; // normal points neither rejected nor shadow records
};

// Scans the prediction file once from record 1:
//   - valid normal points (station field neither below -10000 nor 11) fill
//     the observed-station list in order of first occurrence (a 120th
//     station takes entry 119 over) with their points and passes (a point
//     more than 0.6/n days after the station's previous one opens a pass);
//   - the angle corrections (field 5) of the first ten valid points are
//     summed in absolute value: a sum below 1e-12 sets minus_flag to -1;
//   - first and last day are the floors of the first and last valid epochs;
//   - a damaged record (ObservationScan::skipped_records) is reported on the
//     screen and in the listing and takes no part;
//   - points already marked rejected are counted, and their count goes to
//     the screen and the listing: the run does not use them.
// Then "there are observations from" the station count "stations" goes to
// the screen and the listing, every observed station is looked up in the
// station table (a missing one: the line naming it, then the stop
// "strange case with stations"), its status flag copied and its line
// written, and the run variant is the smallest flag (6 at most), or the
// minus flag when that is negative. The variant line ends the report.
// A file without a valid normal point stops the run with a message (no
// data span to improve over).
void scan_observations(std::int16_t& minus_flag, ObservedStationList& observed,
                       const ImprovementStationTable& stations, const double& n_rev_per_day,
                       DirectRecordFile& prediction_file, ObservationScan& scan, std::int16_t& run_variant,
                       Console& console, ListingFile& listing);

// The line that names the run variant ("it is zerous variant : some station
// coordinate will be adjusted" ...).
std::string run_variant_line(std::int16_t run_variant);

// The adjusted-parameter record of a pass start: the scales of the six
// elements (entries 1-6) and of the pole x and pole y constants and the
// rotation angle rate (entries 9, 13, 17), all other entries 0.0.
void select_adjusted_parameters(AdjustmentVector& adjusted, const AdjustmentVector& table);

// One fitting interval [start, end] (MJD) of length `length` days.
struct FittingInterval {
  double length = kDefaultIntervalLength;
  double start = 0.0;
  double end = 0.0;
  double centre = 0.0;
};

// The first interval for data from first_day to last_day (MJD, whole days):
//   minus variant: [first - 1, last + 1], one interval over all data;
//   mean motion <= 5 rev/day: 15 days, [first, first + 15];
//   otherwise: 5 days centred on the first grid centre 44009.0 + 5j after
//   the first day, c = first - ((first - 44009) mod 5) + 5.
FittingInterval first_fitting_interval(const double& first_day, const double& last_day, const double& n_rev_per_day,
                                       bool minus_variant);

// The next interval: start, end and centre moved by the length.
void advance_fitting_interval(FittingInterval& interval);

// Whether the loop takes the (already advanced) interval: its centre is not
// after the last data day and more than 40 records follow the reading of
// the interval before (next_record: the record after the one that ended it).
bool another_fitting_interval(const FittingInterval& next, const double& last_day, const std::int32_t& end_record,
                              const std::int32_t& next_record);

// What `ZEKLQAW -h` shows.
constexpr const char* kZeklqawUsage =
    "usage: ZEKLQAW   (no arguments; -h or --help shows this text)\n"
    "Orbit improvement: fits the orbit to the normal points of the prediction\n"
    "file over five-day intervals, with Earth rotation and empirical parameters.\n"
    "Reads:    ZEKL.DAT (from ZEKL), ZEKINIT.DAT, STNQAW.KTB, ZEKTH.SEQ;\n"
    "          optional ZEK.SAT, ZEKPR.SEQ, ZEKLcoor.qaw\n"
    "Writes:   the listing ZEKLQAW.PRT, ZEKLQAW.DAT (stations of status 0 or 1),\n"
    "          the protocol DDMMYYNN.rVL\n"
    "Rewrites: ZEKINIT.DAT and ZEK.SAT (the versions read are kept as ZEKINIT.BAK\n"
    "          and ZEK.BAK), the rejection marks in ZEKL.DAT, ZEKLcoor.qaw\n"
    "Next: globsol. Run in the working directory of the data;\n"
    "see README.md, \"Running on your own data\".\n";

// What a failed fit's last line tells the user to do next: run the
// make_elements command it printed, run obsprep, ZEKL and ZEKLQAW again
// from the elements written, or (the fit reached its minimum) change the
// term files or the data first.
enum class FailedFitNextStep { kRerun, kFreshStartCommand, kChangeInputs };

// The last line of a failed fit (exit code 2): kFitFailedMessage and the
// next step.
std::string failed_fit_last_line(FailedFitNextStep next);

// The program's main routine: no arguments, no keyboard input. Throws
// ProgramStop or FileError to end the run (see run_program).
void zeklqaw_main();

}  // namespace slr

// The global solution program globsol: one run from the residual and
// partials file ZEKLQAW.DAT of a series of fitting intervals to the joint
// adjustment of their orbits, of Ct and Cr and of the selected stations'
// coordinates, the comparison with the IERS Earth rotation series, the
// results archive ZEKLQAW.ERS and the technical-note report KORVANT.TXT.
//
// The steps of the run, in order:
//   1  read_zekinit_dat          Kt, p, Mf of the satellite
//   2  read_global_station_file  STNQAW.KTB (at most 119 records)
//   3  ZEKLQAW.DAT opened; without it only the report is rebuilt (step 13)
//   4  first_pass_over_residuals intervals, stations in consideration, passes
//   5  mean epoch and its date digits
//   6  open_dated_prs_file       the print file DDMMYY.prs of the first start
//   7  select_stations_and_parameters   parameter layout, fixed station
//   8  write_run_listing         counts and stations on screen and print file
//   9  global_adjustment         passes two to four, rank test, result tables
//  10  compare_intervals_with_iers when ERP.KTB opens (rank accepted only)
//  11  ZEKLQAW.DAT and the print file closed
//  12  the run's result set merged into ZEKLQAW.ERS (accepted solution only)
//  13  KORVANT.TXT rebuilt from the whole archive
// A run whose rank test failed merges nothing: a set of zero coefficients
// and unadjusted coordinates would replace a good set of the same mean
// epoch. It says so on the screen and in the print file, rebuilds the
// report from the archive as it stands and ends with exit code 2.
// An accepted run reads the archive through before step 10: a damaged
// archive ends the run (exit code 1) before STNQAW.KTB is rewritten.
// A data set solved before is not solved a second time on the file its
// solution wrote: STNQAW.SOL records, for each ZEKLQAW.DAT solved, the
// coordinates of its stations in the STNQAW.KTB it was solved from and in
// the one its solution wrote (set_against_station_file). The set is solved
// again only from the coordinates it was solved from; on any others the run
// changes nothing and stops (answer_for_data_set). A ZEKLQAW.DAT that holds
// the normal points of a solved set (a changed copy of its file) counts as
// that set's residuals, computed with the coordinates it was solved from.
// Every name the run writes is tried before the first is written
// (check_run_outputs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "global_solution/erp_comparison.hpp"
#include "global_solution/global_solution_tables.hpp"
#include "global_solution/results_archive.hpp"
#include "global_solution/solved_data_sets.hpp"
#include "record_files/console.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr {

constexpr const char* kGlobalPrintFileSuffix = ".prs";

// Step 1: reads ZEKINIT.DAT (groups A-H as stored) and derives
// Kt = 2 pi a / (1.5e-12 * 86400^2) with a = parameter 8 * 1000 (metres),
// p = the scale in use, Mf = mass * 0.001 / area. A missing or short file,
// or an area that is not a positive number, is a FileError.
void read_zekinit_dat(double& Kt, double& p, double& Mf, const std::string& file_name = "ZEKINIT.DAT");

// Step 2: STNQAW.KTB into the station file table (first 119 records, the
// name column not read); the working status starts equal to the status
// flag and the adjusted coordinates equal to the coordinates. A missing
// file is a FileError.
void read_global_station_file(GlobalStationTable& table, const std::string& file_name = kStationFileName);

// Step 4: the first pass over the open ZEKLQAW.DAT, which is rewound at its
// end. Counts the intervals, keeps the first 30 in the interval table,
// collects the stations in consideration (points inside each interval's
// O-C window, passes separated by more than 0.04 day), and fills the first
// start, the last end, the mean epoch and its date digits of `run`.
// Stations past the 119 in consideration are left out (counted in
// run.stations_beyond_capacity, with a warning line on `console`).
// A file with more intervals than 22 cannot be adjusted in one normal
// matrix of 139 parameters: the run stops (exit code 2) with a message.
void first_pass_over_residuals(SequentialRecordFile& residuals, GlobalSolutionTables& tables, Console& console);

// Name of the dated print file for the MJD: DDMMYY.prs of its calendar
// date, the year as its last two digits (1993 -> 93).
std::string dated_prs_file_name(const double& mjd);

// Step 6: opens (creates or rewrites) the dated print file of the MJD;
// `name` gets its name.
void open_dated_prs_file(const double& mjd, std::string& name, ListingFile& prs);

// Step 7: working status and parameter indices of the stations in
// consideration, the indices of Ct and Cr, the dimension P, the counts of
// stations in adjust and held fixed; makes one station fixed when none is.
void select_stations_and_parameters(GlobalSolutionTables& tables);

// Step 8: the counts block and the station lines, on the screen and in the
// print file (which first gets the mean epoch line).
void write_run_listing(const GlobalSolutionTables& tables, Console& console, ListingFile& prs);

// The line, on the screen and in the print file, of a run whose solution
// was not accepted and whose result set is therefore not archived.
std::string not_merged_message(std::int32_t mean_epoch);

// Why the working directory has no ZEKLQAW.DAT, read from the listing of
// ZEKLQAW's last run (a fit that failed, no interval solved, the minus
// variant, converged or not, only stations of status 2 or more, or how the
// listing ends);
// empty without a listing, when ZEKLQAW has not run here.
std::string missing_residual_file_reason(const std::string& listing_name = "ZEKLQAW.PRT");

// True when the station file holds the station corrections of an archived
// set: its title line is that of the set's solution (its mean epoch and
// date, "pole corr.") and every station the set lists stands in the file at
// the set's coordinates turned by the title's pole corrections (to 2 mm).
// False for a missing or unreadable file.
bool station_file_holds_set(const ErsRecordSet& archived, const std::string& file_name = kStationFileName);

// How a run treats its data set, from the record of STNQAW.SOL and the
// archive.
enum class SetRoad {
  kSolve,                // new, or recorded and STNQAW.KTB is the file it was solved from
  kAlreadySolved,        // STNQAW.KTB is the file its solution wrote: nothing is solved
  kStationFileUnknown,   // recorded, and STNQAW.KTB is neither of its files: stop
  kSolveAndProveInput,   // archived without record: solved, kept only when STNQAW.KTB
                         // proves to be the file it was solved from
  kDataOfASolvedSet,     // not recorded, but holds the normal points of a recorded set,
                         // and STNQAW.KTB is not the file that set was solved from: stop
};

struct SetAgainstStationFile {
  SetRoad road = SetRoad::kSolve;
  std::optional<std::uint64_t> residual_file;  // fingerprint of ZEKLQAW.DAT
  std::optional<SolvedDataSet> recorded;       // its record in STNQAW.SOL
  bool in_archive = false;                     // ZEKLQAW.ERS holds the data set
  std::string station_off;                     // kStationFileUnknown, kDataOfASolvedSet: the station that is off
  ErsRecordSet archived;                       // that set
  std::vector<std::uint64_t> normal_points;    // fingerprints of the normal points of ZEKLQAW.DAT
  std::optional<SetOfNormalPoints> data_of;    // not recorded: the recorded set whose normal points it holds
};

// The road of the run's data set (first pass done) against the present
// STNQAW.KTB (its fingerprint `station_file`, for records without station
// lines; station_file_of_set):
//   recorded in STNQAW.SOL: the file its solution wrote -> kAlreadySolved;
//     the file it was solved from -> kSolve; neither -> kStationFileUnknown;
//   not recorded, but holding the normal points of a recorded set (a
//     changed copy of its ZEKLQAW.DAT, computed with the coordinates that set
//     was solved from): STNQAW.KTB holds those coordinates -> kSolve, else
//     kDataOfASolvedSet;
//   not recorded and not archived -> kSolve (a new set);
//   archived without record: STNQAW.KTB holds the set's corrections
//     (station_file_holds_set) -> kAlreadySolved; else kSolveAndProveInput.
SetAgainstStationFile set_against_station_file(const GlobalSolutionTables& tables,
                                               const std::optional<std::uint64_t>& station_file);

// The record of STNQAW.SOL of the run's data set (after the comparison): the
// fingerprints of ZEKLQAW.DAT and of the STNQAW.KTB read and to be written,
// every station read with its coordinates as read and as the rewrite
// writes them (none when STNQAW.KTB is not rewritten; a station number the
// file holds twice by its first record, which tells as much), and the
// sample of the normal points of ZEKLQAW.DAT (their fingerprints, ascending).
SolvedDataSet solved_data_set_record(const GlobalSolutionTables& tables, const IersComparison& comparison,
                                     std::uint64_t residual_file, std::uint64_t station_file_read,
                                     const std::vector<std::uint64_t>& normal_points);

// What a run does with its data set (the intervals of ZEKLQAW.DAT).
enum class DataSetAction {
  kSolve,       // new, or STNQAW.KTB is the file it was solved from (or must prove so)
  kReportOnly,  // solved, its station corrections in STNQAW.KTB: only the report is rebuilt
  kStop,        // STNQAW.KTB is neither: nothing is changed, exit code 2
};

struct DataSetAnswer {
  DataSetAction action = DataSetAction::kSolve;
  // kReportOnly: the lines on the screen; kStop: the stop line and its hint.
  std::vector<std::string> lines;
  // kSolve of a set already archived: the line that says it is solved
  // again (screen and print file); empty for a new set.
  std::string solved_again;
};

// The three answers of a run to its data set, from its road against the
// present STNQAW.KTB (set_against_station_file): input (solve: kSolve,
// kSolveAndProveInput), output (kAlreadySolved: only the report), neither
// (kStationFileUnknown, kDataOfASolvedSet: stop before any file is
// written).
DataSetAnswer answer_for_data_set(const SetAgainstStationFile& set, const GlobalRunSummary& run);

// The last line of a stop or of an "already solved" run: how to solve the
// set again (put back the STNQAW.KTB it was solved from, which STNQAW.BAK is
// when its fingerprint is the recorded one).
std::string solve_again_hint(const std::optional<SolvedDataSet>& recorded);

// The lines, on the screen, of a run whose data set (the intervals of
// ZEKLQAW.DAT) is already in the archive and whose station corrections
// STNQAW.KTB holds: the run leaves STNQAW.KTB and the archive as they are
// and only rebuilds the report.
std::vector<std::string> already_archived_lines(const GlobalRunSummary& run,
                                                const std::optional<SolvedDataSet>& recorded);

// The same for a recorded set whose solution STNQAW.KTB is while the
// archive no longer holds it.
std::vector<std::string> solved_but_not_archived_lines(const GlobalRunSummary& run,
                                                       const std::optional<SolvedDataSet>& recorded);

// The stop line of a recorded set on a STNQAW.KTB that is neither the file
// it was solved from nor the one its solution wrote; `station_off` names
// the first station of the set off the written coordinates (empty: a
// record without station lines).
std::string neither_station_file_line(const GlobalRunSummary& run, const std::string& station_off = "");

// The stop line of a ZEKLQAW.DAT that holds the normal points of a recorded
// set (`data_of`) on a STNQAW.KTB that is not the file that set was solved
// from; `station_off` names the first station off those coordinates.
std::string data_of_a_solved_set_line(const GlobalRunSummary& run, const SetOfNormalPoints& data_of,
                                      const std::string& station_off);

// Its last line: how to solve those residuals (put back the STNQAW.KTB the
// set was solved from) or make new ones from the present STNQAW.KTB.
std::string data_of_a_solved_set_hint(const SolvedDataSet& set);

// The line of a set archived without a record, solved again on probation.
std::string unrecorded_archived_set_line(const GlobalRunSummary& run);

// Empty when every station the archived set lists comes out of the run's
// solution (`solved_again`) within 1 mm of its archived coordinates: the
// adjustment adds the same corrections to whatever coordinates it starts
// from, so STNQAW.KTB is then, to the archive's millimetre, the file the
// set was solved from. Otherwise the first station that differs and by how
// much.
std::string difference_from_solved_input(const ErsRecordSet& archived, const ErsRecordSet& solved_again);

// The stop line of a set archived without record whose STNQAW.KTB proved
// not to be the file it was solved from.
std::string not_the_solved_input_line(const GlobalRunSummary& run, const std::string& difference);

// The line of a run whose data set is archived while STNQAW.KTB does not
// hold its corrections (an earlier run without a usable ERP.KTB, or one
// stopped before the station file): the set is solved again.
std::string solved_again_line(const GlobalRunSummary& run);

// Why STNQAW.KTB is not rewritten after the comparison with an open
// ERP.KTB: the series does not cover the intervals, or fewer than five
// intervals were compared. Empty when the rewrite is due.
std::string station_file_not_rewritten_line(const IersComparison& comparison, const GlobalRunSummary& run);

// What `globsol -h` shows.
constexpr const char* kGlobsolUsage =
    "usage: globsol   (no arguments; -h or --help shows this text)\n"
    "Global solution over the intervals of ZEKLQAW.DAT: orbits, Ct, Cr and station\n"
    "coordinates together, compared with the IERS series; the technical note.\n"
    "Reads:    ZEKINIT.DAT, STNQAW.KTB, ZEKLQAW.DAT (from ZEKLQAW) or the archive\n"
    "          ZEKLQAW.ERS; optional ERP.KTB, ITRF93RV.KTB, ZEK.SAT\n"
    "Writes:   the print file DDMMYY.prs, the report KORVANT.TXT\n"
    "Rewrites: ZEKLQAW.ERS (the run's result set merged in), STNQAW.KTB (adjusted\n"
    "          coordinates; the version read is kept as STNQAW.BAK), STNQAW.SOL\n"
    "          (the STNQAW.KTB each data set was solved from and the one it wrote).\n"
    "          A data set solved before is judged by the coordinates of its\n"
    "          stations in STNQAW.KTB: those it was solved from, solved again;\n"
    "          those its solution wrote, only the report is rebuilt; any other,\n"
    "          the run stops and changes nothing. A ZEKLQAW.DAT that holds the\n"
    "          normal points of a solved set (a record deleted or given twice)\n"
    "          is solved only on the coordinates that set was solved from.\n"
    "Run in the working directory of the data;\n"
    "see README.md, \"Running on your own data\".\n";

// The whole run in the working directory. Ends normally (exit code 0), or
// with a stop of exit code 2 after the report when the rank test failed.
void globsol_main();

}  // namespace slr

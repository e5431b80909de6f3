// The observation preprocessing run of obsprep: asks at the keyboard for
// MERIT-1 or MERIT-2 ranging data files, converts their records into
// observations (epoch in TT, one-way range in metres corrected to the
// satellite's centre of mass where the data ask for it), sorts them by epoch
// into the observation file ZEKE.DAT, prints the summary diagnostic into the
// dated print file, writes the Chebyshev block file zekchap.dat for dense data
// and moves the station coordinates of STNQAW.KTB to the middle epoch of the
// data with the velocities of ITRF93RV.KTB.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "earth_models/station_file.hpp"
#include "earth_models/station_velocity_file.hpp"
#include "record_files/console.hpp"

namespace slr {

constexpr const char* kObservationScratchFileName = "ZEKE.TMP";
constexpr const char* kDetectionScratchFileName = "t.tmp";

// Observations sorted into ZEKE.DAT; further ones are counted and reported.
constexpr std::int32_t kObservationCapacity = 20000;
// Records of ZEKE.TMP held in memory at a time while ZEKE.DAT is written.
constexpr std::int32_t kSortBatchRecords = 1000;
// More observations per day than this make the data dense: the run writes
// the Chebyshev block file.
constexpr std::int32_t kDenseObservationsPerDay = 5;

// The keyboard of the dialogue.
struct Keyboard {
  std::istream& input;
  bool echo_answers;  // write each answer behind its prompt (input that is not typed at a terminal)
};

// Shows the prompt (cursor behind it) and reads one whole line as the
// answer, without its line end. False at the end of the input: the answer
// is then empty and the screen line is closed.
bool ask(Keyboard& keyboard, std::string_view prompt, std::string& answer);

// True when a typed data file name is one of the run's own files (ZEKE.TMP,
// ZEKE.DAT, t.tmp in the working directory, any case).
bool is_run_file_name(const std::string& name);

// Range correction to the satellite's centre of mass (metres, held as a
// 32-bit real) from the table of the suite; false, with 0, for a satellite
// the table does not list.
bool centre_of_mass_correction(std::int32_t satellite, float& correction_m);

// Sorts epochs[0..n-1] ascending by diminishing-gap insertion (gaps
// ..., 40, 13, 4, 1), moving record_numbers with them. Equal epochs are
// never exchanged.
void shell_sort_epochs(std::int32_t n, double* epochs, std::int32_t* record_numbers);

// The data span in whole days: start = floor(first epoch), end =
// floor(last epoch) + 1 (MJD).
void data_span_days(const double& first_epoch, const double& last_epoch, double& start_mjd, double& end_mjd);

// The line, on the screen and in the print file, of a run without
// ITRF93RV.KTB.
constexpr const char* kNoVelocityFileLine =
    "no File  ITRF93RV.KTB  : the station coordinates of STNQAW.KTB are not moved to the data epoch";

enum class StationTranslation {
  kMoved,            // STNQAW.KTB rewritten at the middle epoch
  kNoVelocityFile,   // ITRF93RV.KTB missing: nothing to do (kNoVelocityFileLine)
  kNoStationFile,    // STNQAW.KTB gone since the start of the run
  kNoEpoch,          // no plausible epoch in the title line: warning
  kTooManyStations,  // more stations than the table holds: warning (a rewrite would lose them)
};

// Moves the coordinates of STNQAW.KTB from the epoch of its title line to
// the middle of [start, end] (MJD) with the velocities of ITRF93RV.KTB, and
// rewrites the file (complete or not at all) with the new title, both flags
// and the station names (from the velocity file, else the file's own).
// Warnings go to the screen and to `report` when it is open. The user's
// file is kept as STNQAW.BAK first. With a `moved_file` other than
// STNQAW.KTB (a work file of a run that commits its results together) the
// moved coordinates go there, and the backup is the commit's.
StationTranslation translate_station_epoch(const double& start_mjd, const double& end_mjd, ListingFile& report,
                                           const std::string& moved_file = kStationFileName);

// What `obsprep -h` shows.
constexpr const char* kObsprepUsage =
    "usage: obsprep   (no arguments; -h or --help shows this text)\n"
    "Observation preprocessing, the first program of the road: asks for the names\n"
    "of the MERIT-1/MERIT-2 ranging data files (typed, or answers on standard\n"
    "input: name, Y while another follows, N after the last), sorts the\n"
    "observations by epoch and prints the summary diagnostic.\n"
    "Reads:    the data files, STNQAW.KTB; optional ITRF93RV.KTB, ZEKTH.DAT\n"
    "Writes:   ZEKE.DAT, the print file DDMMYY.prt, zekchap.dat (dense data)\n"
    "Rewrites: STNQAW.KTB (coordinates moved to the data epoch, with ITRF93RV.KTB;\n"
    "          the version read is kept as STNQAW.BAK)\n"
    "Next: ZEKL. Run in the working directory of the data;\n"
    "see README.md, \"Running on your own data\".\n";

// The whole run. The dialogue reads whole lines from `keyboard`; the end of
// the input at a prompt counts as the answer "N", and so does an empty
// answer to "continue ?"; either is said in one line (screen and print file)
// with the number of data files read. A data file that cannot be
// opened, is one of the run's own files or is not recognised is reported and
// the dialogue goes on. Without STNQAW.KTB the run stops before any file is
// touched (exit code 1, a missing input); when no observation of a listed
// station was read it stops with exit code 2. The scratch files are deleted
// on every way out; a run stopped after the first observation was read
// ends the print file with the line that says so.
void obsprep_main(std::istream& keyboard, bool echo_answers);

}  // namespace slr

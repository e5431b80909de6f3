// MERIT-1 and MERIT-2 laser ranging records: recognition of a data file's
// format and conversion of one record into an observation (epoch as MJD in
// the time scale of the data, one-way range in metres, station, meteorological
// values and the indicators counted by the data statistics).
//
// The readers neither apply the centre-of-mass correction nor change the time
// scale; the preprocessing run does both.
#pragma once

#include <cstdint>
#include <string>

#include "record_files/text_files.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

enum class MeritFormat : std::int16_t { kUnknown = 0, kMerit1 = 1, kMerit2 = 2 };

// Speed of light, m/s.

// Indicator values for the statistics, (1) ... (9): 1-4 the MERIT-2 fields of
// columns 81-85, 86-91, 115 and 116-119 (0 for MERIT-1), 5 epoch event, 6 time
// scale, 7 refraction indicator, 8 centre-of-mass indicator, 9 wavelength (A).
struct IndicatorBlock {
  std::int32_t value[9] = {};
  std::int32_t& operator()(int i) { return value[i - 1]; }
  std::int32_t operator()(int i) const { return value[i - 1]; }
};

// Epoch event: the instant that the time tag of a record denotes.
enum EpochEvent : std::int16_t {
  kGroundReceive = 0,
  kSatelliteTransmit = 1,
  kGroundTransmit = 2,
  kSatelliteReceive = 3,
};

// One observation as a reader returns it.
struct MeritObservation {
  std::int32_t satellite = 0;  // seven-digit identifier (COSPAR-based)
  std::int16_t station = 0;
  double epoch = 0.0;         // MJD in the time scale of the data: mjd_day + day_fraction
  double mjd_day = 0.0;       // whole MJD of the record's date
  double day_fraction = 0.0;  // time of day / 86400 s, moved to the bounce time (may leave [0, 1))
  double range = 0.0;         // one-way range, metres
  IndicatorBlock indicators;
  std::int16_t epoch_event = 0;               // EpochEvent; values above 3 are undefined
  std::int16_t time_scale = 0;                // passed on unchanged
  std::int16_t refraction_indicator = 0;      // 0: corrected for refraction (Marini-Murray); 1: not
  std::int16_t centre_of_mass_indicator = 0;  // 0: centre-of-mass correction applied; 1: not
  std::int16_t wavelength = 0;                // laser wavelength, Angstrom; 0 when none is given
  std::int16_t pressure = 0;                  // surface pressure, 0.1 mbar
  std::int16_t humidity = 0;                  // relative humidity, percent
  std::int16_t temperature = 0;               // surface temperature, 0.1 K
};

// How a call of a reader ended.
enum class MeritRecordStatus {
  kEndOfFile,  // nothing read; the outputs are unchanged
  kAccepted,   // a new observation is in the outputs
  kSkipped,    // the record gave no observation; the outputs are not a new one
};

// Counts of the records read, kept by the caller across calls (and across
// the data files of a run, so that `accepted` numbers the run's observations).
struct MeritRecordCounts {
  std::int32_t accepted = 0;        // observations returned
  std::int32_t without_key = 0;     // blank lines and records whose satellite, year or station is
                                    // missing or 0: skipped without a message
  std::int32_t unreadable = 0;      // shorter than the format, a used field not a number or out of
                                    // range, or no range: skipped with a message on the screen
};

// The first this many unreadable records are listed on the screen one by
// one; later ones are counted only.
constexpr std::int32_t kListedUnreadableRecords = 20;

// Recognises the format from the last non-blank column of the first (at most
// ten) lines: beyond 124 MERIT-2, 82 to 103 MERIT-1; a line ending before
// column 77 is reported as a possible error. Prints the screen messages of
// the detection. On a recognised format the file is reopened and positioned
// before the recognised line; on kUnknown it is left at an undefined place.
MeritFormat detect_data_format(TextReader& file);

// Reads the next record of a MERIT-2 (MERIT-1) file and converts it.
MeritRecordStatus read_merit2_record(TextReader& file, MeritRecordCounts& counts, MeritObservation& observation);
MeritRecordStatus read_merit1_record(TextReader& file, MeritRecordCounts& counts, MeritObservation& observation);

// The reader of a recognised format (std::invalid_argument for kUnknown).
MeritRecordStatus read_merit_record(MeritFormat format, TextReader& file, MeritRecordCounts& counts,
                                    MeritObservation& observation);

// Full year of a two-digit year of the century: 50-99 are 1950-1999, 00-49
// are 2000-2049.
std::int32_t merit_full_year(std::int32_t year_of_century);

// MJD of day `day_of_year` (1 = 1 January) of a two-digit year.
double merit_mjd_day(std::int32_t year_of_century, std::int32_t day_of_year);

// One line for the run's report when records of a file were skipped (empty
// when none were): the unreadable and the keyless records.
std::string skipped_records_line(const MeritRecordCounts& counts);

}  // namespace slr

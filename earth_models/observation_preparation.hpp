// Observation preparation of a ZEKL run: the observation file ZEKE.DAT
// becomes the prepared observations of ZEKL.TMP, with each station's
// zonal-tide UT1 correction and its tidal displacement in the inertial
// frame, and the run interval in whole days.
//
// ZEKE.DAT is left in place: the ZEKL main routine deletes it once the run
// has written ZEKL.DAT, so that a run that stops earlier keeps its input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "earth_models/tide_tables.hpp"
#include "record_files/console.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr {

constexpr const char* kObservationFileName = "ZEKE.DAT";
constexpr const char* kPreparedObservationFileName = "ZEKL.TMP";

// Station numbers below this value are not accepted as stations: ZEKL.DAT
// uses small numbers in the station field of its shadow records.
constexpr std::int16_t kLowestStationNumber = 1000;

// One observation of ZEKE.DAT (44 bytes: four doubles, six 16-bit integers).
struct ObservationRecord {
  double epoch_mjd_tt = 0.0;     // = mjd_day + day_fraction
  double mjd_day = 0.0;          // day number of the UTC date
  double day_fraction = 0.0;     // UTC time of day plus TT - UTC, days
  double range_m = 0.0;          // one-way range, metres
  std::int16_t station = 0;
  std::int16_t wavelength_angstrom = 0;   // 0: none given
  std::int16_t refraction_indicator = 0;  // 0: range already corrected
  std::int16_t pressure_0p1mbar = 0;
  std::int16_t humidity_percent = 0;
  std::int16_t temperature_0p1k = 0;
};
constexpr std::size_t kObservationRecordBytes = 44;

// One prepared observation of ZEKL.TMP (52 bytes).
struct PreparedObservationRecord {
  double mjd_day = 0.0;
  double day_fraction = 0.0;
  double range_m = 0.0;
  float dut1_days = 0.0f;                 // zonal-tide correction of UT1
  float displacement_m[3] = {0.0f, 0.0f, 0.0f};  // solid tide + ocean loading, inertial frame of the epoch
  std::int16_t station = 0;
  std::int16_t wavelength_angstrom = 0;
  std::int16_t refraction_indicator = 0;
  std::int16_t pressure_0p1mbar = 0;
  std::int16_t humidity_percent = 0;
  std::int16_t temperature_0p1k = 0;
};
constexpr std::size_t kPreparedObservationRecordBytes = 52;

// Record codecs: little-endian values back to back. Decoding takes the
// values from the cursor in order (FileError when the record is short).
RecordBuilder encode_observation_record(const ObservationRecord& record);
ObservationRecord decode_observation_record(RecordCursor& cursor);
RecordBuilder encode_prepared_observation_record(const PreparedObservationRecord& record);
PreparedObservationRecord decode_prepared_observation_record(RecordCursor& cursor);

// Run interval in whole days: from the start of the day three days before
// the first epoch to the start of the day holding the instant three days
// after the last (MJD).
void run_interval_from_epochs(const double& first_epoch, const double& last_epoch, double& start_mjd,
                              double& end_mjd);

// Prepares the observations: loads TiOcSt.KTB, reads STNQAW.KTB, turns each
// record of ZEKE.DAT whose station is listed into a record of ZEKL.TMP,
// reports the counts on `console` and in `listing` and returns the run
// interval. Stops the run (ProgramStop) without STNQAW.KTB or without any
// observation of a listed station; ZEKL.TMP is then not left behind. A
// missing or malformed ZEKE.DAT throws FileError, and the partly written
// ZEKL.TMP is deleted.
void prepare_observations(double& start_mjd, double& end_mjd, const LunisolarTideTables& tables, Console& console,
                          ListingFile& listing);

}  // namespace slr

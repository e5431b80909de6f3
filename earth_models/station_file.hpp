// The station coordinate file STNQAW.KTB, shared by ZEKL, obsprep, ZEKLQAW
// and globsol: a title line whose columns 11-16 hold the epoch (MJD) of the
// coordinates, then at most 119 station records of 80 columns:
//
//   columns  1-7   station number                 I7
//            8-67  X, Y, Z, Earth-fixed, metres   3 x 20 columns (written 1PD20.9)
//           68-69  laser type flag                I2
//           70-71  station status flag            I2
//           72-80  station name                   A9 (may be blank or missing)
//
// On input a coordinate without a decimal point has nine implied decimals and
// its exponent may be written with D or E; missing columns read as blanks and
// a blank numeric field as zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace slr {

constexpr const char* kStationFileName = "STNQAW.KTB";
// The stop of ZEKL and obsprep without the station file.
constexpr const char* kNoStationFileLine = "no File  STNQAW.KTB  with the Stations Coordinates";
// The second line of a stop for a missing STNQAW.KTB: where its layout is
// described for a user who makes one.
constexpr const char* kStationFileHint =
    "STNQAW.KTB holds the coordinates and flags of the stations: docs/FILES.md, \"STNQAW.KTB, the stations\"";
constexpr int kStationCapacity = 119;

// A station on the Earth's surface lies 6.36e6 to 6.39e6 m from the
// geocentre. Coordinates beyond 1e7 m (a station 3600 km above the ground)
// are a damaged record: refused, so that no product of them overflows.
// Nearer ones are kept: all-blank coordinates read as zero, and a record
// that no observation uses may carry any small values.
constexpr double kFarthestStationM = 1e7;

// Laser type flag: the wavelength of observations that carry none. Any
// other value: no default wavelength (such observations get no tropospheric
// correction).
constexpr std::int16_t kRubyLaser = 0;             // 6943 angstrom
constexpr std::int16_t kSecondHarmonicLaser = 1;   // 5320 angstrom

// Station status flag: where the station's coordinates are adjusted.
constexpr std::int16_t kAdjustedInOrbitImprovement = 0;  // by ZEKLQAW; globsol leaves it out
constexpr std::int16_t kAdjustedInGlobalSolution = 1;    // fixed in ZEKLQAW, adjusted by globsol
constexpr std::int16_t kDatumStation = 2;                // 2 and above: fixed in both (datum of globsol)

// One station record.
struct StationRecord {
  std::int16_t number = 0;
  double x_m = 0.0;
  double y_m = 0.0;
  double z_m = 0.0;
  std::int16_t laser_type_flag = 0;
  std::int16_t status_flag = 0;
  std::string name = std::string(9, ' ');  // nine characters; readers leave it blank
};

// The stations of the file in file order; station(i) is 1-based.
struct StationTable {
  int count = 0;
  StationRecord records[kStationCapacity];

  StationRecord& station(int i) { return records[i - 1]; }
  const StationRecord& station(int i) const { return records[i - 1]; }
};

// Which columns a reader takes from a record.
enum class StationFields {
  kCoordinates,          // number, X, Y, Z (columns 1-67): ZEKL, obsprep's first read
  kCoordinatesAndFlags,  // also both flags (columns 1-71): obsprep's second read, ZEKLQAW, globsol
};

// Reads the station records (the title line is passed over) into `table`,
// which is cleared first: up to `max_records` (at most 119) records in file
// order, later records ignored. Lines that are blank are not station
// records. Returns false, with an empty table, when the file does not exist.
// An empty file (no title line) or a field that is not a number (or a
// station number beyond 16 bits) throws FileError naming the file and line.
bool read_station_file(StationTable& table, StationFields fields, int max_records = kStationCapacity,
                       const std::string& file_name = kStationFileName);

// Reads the epoch of the coordinates (integer MJD, columns 11-16 of the
// title line). Returns false when the file does not exist. A title line
// without an epoch (blank or zero columns), a field that is not an integer,
// or an empty file throws FileError naming the file and line 1.
bool read_station_file_epoch(std::int32_t& epoch_mjd, const std::string& file_name = kStationFileName);

// Layout of a written record.
enum class StationLineForm {
  kWithName,     // 80 columns: obsprep's rewrite
  kWithoutName,  // 71 columns: globsol's rewrite
};

// One station record line: I7, 1P3D20.9, 2I2 and, with the name, A9.
std::string format_station_record(const StationRecord& station, StationLineForm form);

// Title line of obsprep's rewrite: " S : Epoch", the new epoch (I6),
// " , coordinates were translated from", the previous epoch (I6).
std::string obsprep_station_title(std::int32_t new_epoch_mjd, std::int32_t previous_epoch_mjd);

// Title line of globsol's rewrite: 1X "S : Epoch " I5 2X 2I1 "." 2I1 "." 4I1 2X
// "pole corr." 2F10.6 with the epoch of the solution, the eight digits of its
// date (day, month, year) and the two pole corrections (arcseconds).
std::string globsol_station_title(std::int32_t epoch_mjd, const std::int16_t (&date_digits)[8],
                                  double pole_x_arcsec, double pole_y_arcsec);

// The status flag as globsol writes it back: 2 becomes 1, others unchanged.
std::int16_t status_flag_after_global_solution(std::int16_t status_flag);

// The lines of a station file: the title line, then stations 1 .. count in
// `form` (what write_station_file writes, each line ended by CR LF).
std::vector<std::string> station_file_lines(const std::string& title_line, const StationTable& table,
                                            StationLineForm form);

// Rewrites the station file whole: the title line, then stations 1 .. count
// in `form`. The old file is replaced only when the new one is complete (a
// failure leaves it as it was); the file is created if missing. Throws
// FileError when it cannot be written.
void write_station_file(const std::string& title_line, const StationTable& table, StationLineForm form,
                        const std::string& file_name = kStationFileName);

}  // namespace slr

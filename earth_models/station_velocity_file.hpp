// The station velocity file ITRF93RV.KTB, prepared outside the suite and read
// by obsprep (to move the station coordinates to the epoch of the data) and
// by globsol (to compare its velocity field with ITRF93). Three lines per
// station, no header and no end marker, at most 119 stations:
//
//   line 1  all           free text, not read
//   line 2  columns  1-5  station number                         I5
//                  45-52  VX, VY, VZ, metres per year            3 x F8.4
//                  53-60  (four implied decimals when a field
//                  61-68   is written without a decimal point)
//   line 3  columns 45-68 standard deviations of VX, VY, VZ,     3 x F8.4
//                         metres per year (globsol only)
//                  69-77  station name                           A9
//
// Columns 6-44 of lines 2 and 3 are not read.
#pragma once

#include <cstdint>
#include <string>

#include "earth_models/station_file.hpp"
#include "record_files/console.hpp"

namespace slr {

constexpr const char* kStationVelocityFileName = "ITRF93RV.KTB";

// One station of the velocity file.
struct StationVelocityRecord {
  std::int16_t number = 0;
  double velocity_m_per_year[3] = {0.0, 0.0, 0.0};  // VX, VY, VZ
  double sigma_m_per_year[3] = {0.0, 0.0, 0.0};     // their standard deviations
  std::string name = std::string(9, ' ');           // nine characters, may be blank
};

// The stations of the file in file order; station(i) is 1-based.
struct StationVelocityTable {
  int count = 0;
  StationVelocityRecord records[kStationCapacity];

  StationVelocityRecord& station(int i) { return records[i - 1]; }
  const StationVelocityRecord& station(int i) const { return records[i - 1]; }
};

// Which fields a reader takes from a station's lines.
enum class StationVelocityFields {
  kVelocities,           // number, VX, VY, VZ and name: obsprep (the sigma columns stay unread)
  kVelocitiesAndSigmas,  // also the three standard deviations: globsol
};

// Reads the first 119 stations of the velocity file into `table`, which is
// cleared first (later stations are ignored). Returns false, with an empty
// table, when the file does not exist. A field that is not a number (or a
// station number beyond 16 bits) throws FileError naming the file and line.
// A station whose three lines are not complete at the end of the file is
// left out with the line "<file>  ends inside the three lines of a station :
// the last station is left out" on `console`; a single blank last line is no
// station and passes without a word.
bool read_station_velocity_file(StationVelocityTable& table, StationVelocityFields fields,
                                const std::string& file_name = kStationVelocityFileName,
                                Console& console = screen());

}  // namespace slr

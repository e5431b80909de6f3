// Ocean loading: the radial displacement of a station by the load of the
// ocean tides, from the station's amplitudes and Greenwich phase lags of
// eleven tidal waves in TiOcSt.KTB.
#pragma once

#include <cstdint>

#include "record_files/console.hpp"

namespace slr {

constexpr int kOceanLoadingStationCapacity = 119;
constexpr int kOceanWaveCount = 11;

// The waves in the order of the file and of the table (1-based).
enum OceanWave : int { kM2 = 1, kS2, kK1, kO1, kN2, kP1, kK2, kQ1, kMf, kMm, kSsa };

// Ocean loading table of a run. Amplitudes in metres, phases in radians.
// Accessors take the 1-based row i and wave w.
struct OceanLoadingTable {
  std::int16_t count = 0;
  std::int16_t stations[kOceanLoadingStationCapacity] = {};
  float amplitudes[kOceanLoadingStationCapacity][kOceanWaveCount] = {};
  float phases[kOceanLoadingStationCapacity][kOceanWaveCount] = {};

  std::int16_t& station(int i) { return stations[i - 1]; }
  std::int16_t station(int i) const { return stations[i - 1]; }
  float& amplitude(int i, int w) { return amplitudes[i - 1][w - 1]; }
  float amplitude(int i, int w) const { return amplitudes[i - 1][w - 1]; }
  float& phase(int i, int w) { return phases[i - 1][w - 1]; }
  float phase(int i, int w) const { return phases[i - 1][w - 1]; }
};

// Loads TiOcSt.KTB: a first line that is passed over, then per station a
// record of free-form numbers (blanks or commas between them, over as many
// lines as needed, each record starting on a new line): the station number,
// then for each wave the amplitude (cm) and the phase (degrees).
// Without the file the table is empty and nothing is said. Stations past
// the 119th are not kept: the first 119 stay and one warning line goes to
// `console`. A record cut short by the end of the file, an item that is not a
// number, or a station number that is not a 16-bit integer throws FileError
// naming the file and line.
void read_ocean_loading_table(OceanLoadingTable& table, Console& console = screen());

// Radial ocean loading displacement (metres, in the frame of X, Y, Z) of
// `station` at (X, Y, Z) at t (MJD TT) with Greenwich mean sidereal angle
// theta (radians). A station listed twice uses its later row; a station that
// is not listed, or an empty table, gets exactly zero.
void ocean_loading_displacement(const std::int16_t& station, const OceanLoadingTable& table, const double& t,
                                const double& theta, const double& X, const double& Y, const double& Z,
                                float& dX, float& dY, float& dZ);

}  // namespace slr

// Lunisolar tide tables and the models they drive: the short-period zonal
// tides in UT1 and the solid Earth tide displacement of a station.
//
// MOON.KTB and SOON.KTB hold trigonometric series of the geocentric Moon and
// Sun in the four Delaunay arguments l, l', F, D (their longitude from the mean
// longitude, their latitude and their distance as a ratio to a reference
// distance); TIDE.KTB holds the zonal tide terms of UT1. The tables are filled
// once at the start of a ZEKL run and read by the observation preparation and
// by the Sun and Moon position series of the eclipse search.
//
// Epochs are MJD in TT, lengths in metres, angles in radians.
#pragma once

#include <cstdint>

#include "record_files/console.hpp"

namespace slr {

constexpr int kMoonTermCapacity = 109;
constexpr int kSunTermCapacity = 7;
constexpr int kZonalTermCapacity = 41;

// Kind of a lunar or solar term.
constexpr std::int16_t kDistanceTerm = 10;   // cosine term of the distance sum
constexpr std::int16_t kLongitudeTerm = 20;  // sine term of the longitude, radians
constexpr std::int16_t kLatitudeTerm = 30;   // sine term of the latitude, radians (Moon only)

// A lunar or solar series of at most N terms. Rows past the loaded terms stay
// zero (code 0) and add nothing, so evaluators run over all N rows. Distance
// amplitudes are pure numbers whose sum is the ratio of the reference distance
// to the actual one; longitude and latitude amplitudes are radians.
// Multiplier columns: 1 l, 2 l', 3 F, 4 D, stored column by column
// (&multipliers[0][0] + (j - 1) * N + (k - 1) is multiplier j of row k, the
// layout the position series take). Accessors take 1-based indices.
template <int N>
struct LunisolarSeriesTable {
  static constexpr int kCapacity = N;
  std::int16_t codes[N] = {};
  double amplitudes[N] = {};
  std::int16_t multipliers[4][N] = {};

  std::int16_t& code(int k) { return codes[k - 1]; }
  std::int16_t code(int k) const { return codes[k - 1]; }
  double& amplitude(int k) { return amplitudes[k - 1]; }
  double amplitude(int k) const { return amplitudes[k - 1]; }
  std::int16_t& multiplier(int k, int j) { return multipliers[j - 1][k - 1]; }
  std::int16_t multiplier(int k, int j) const { return multipliers[j - 1][k - 1]; }
};

using MoonSeriesTable = LunisolarSeriesTable<kMoonTermCapacity>;
using SunSeriesTable = LunisolarSeriesTable<kSunTermCapacity>;

// Zonal tide terms of UT1: amplitude in seconds, multiplier columns
// 1 L, 2 l, 3 l', 4 F, 5 D (the node of the file is folded in as L - F),
// stored column by column like the lunisolar series.
struct ZonalTideTable {
  static constexpr int kCapacity = kZonalTermCapacity;
  double amplitudes[kZonalTermCapacity] = {};
  std::int16_t multipliers[5][kZonalTermCapacity] = {};

  double& amplitude(int k) { return amplitudes[k - 1]; }
  double amplitude(int k) const { return amplitudes[k - 1]; }
  std::int16_t& multiplier(int k, int j) { return multipliers[j - 1][k - 1]; }
  std::int16_t multiplier(int k, int j) const { return multipliers[j - 1][k - 1]; }
};

// The three tables of a ZEKL run, owned by its main routine.
struct LunisolarTideTables {
  MoonSeriesTable moon;
  SunSeriesTable sun;
  ZonalTideTable zonal;
};

// Zeroes the tables and loads MOON.KTB, SOON.KTB and TIDE.KTB (each optional;
// a missing one leaves its table zero after its message on `console`). Terms
// past a table's capacity are not stored; each such line prints its message.
// Blank lines carry no term and are passed over. An empty file (no title
// line) or a field that is not a number throws FileError naming the file and
// line.
void read_lunisolar_tide_tables(LunisolarTideTables& tables, Console& console = screen());

// Short-period zonal tide correction of UT1 (seconds) at t (MJD TT).
void zonal_tide_dut1(const ZonalTideTable& zonal, const double& t, double& dut1_s);

// Mean arguments of the displacement models at t (MJD TT), radians in
// (-2pi, 2pi): L mean longitude of the Moon, l and l' mean anomalies of Moon
// and Sun, F argument of latitude, D mean elongation (IAU 1980 expressions,
// centuries from J2000).
void tide_model_arguments(const double& t, double& L, double& l, double& lp, double& F, double& D);

// Solid Earth tide displacement (metres) of a station at (X, Y, Z) metres in
// the equatorial frame of date at t (MJD TT), in the same frame: the degree-2
// tide of Moon and Sun with Love number h2 and Shida number l2, and the
// diurnal radial correction.
void solid_tide_displacement(const MoonSeriesTable& moon, const SunSeriesTable& sun, const double& t,
                             const double& X, const double& Y, const double& Z, double& dX, double& dY,
                             double& dZ);

}  // namespace slr

// Geocentric Moon and Sun from the trigonometric series of the lunisolar
// tables (MOON.KTB, SOON.KTB as loaded with the tide tables).
//
// Each table row holds a code (10 distance term, cosine; 20 longitude term,
// sine; 30 latitude term, sine, Moon only), an amplitude (radians for codes
// 20 and 30; for code 10 a pure number, the distance terms summing to the
// ratio of the reference distance to the actual distance) and four integer
// multipliers of the arguments l, l', F, D. The multipliers are stored
// column by column: multipliers[(j - 1) * rows + (k - 1)] is multiplier j of
// row k. Rows with any other code contribute nothing; every row of the
// table is visited.
//
// Both bodies are evaluated at the epoch retarded by the light time over
// their reference distance. Results are in the equatorial frame of date
// defined by the caller's obliquity (sin_eps, cos_eps): a unit vector and a
// position in metres. The routines keep no state.
#pragma once

#include <cstdint>

#include "earth_models/tide_tables.hpp"

namespace slr {

// Moon: tables of kMoonTermCapacity (109) rows; t is MJD in TT.
void moon_position_series(const std::int16_t* codes, const double* amplitudes,
                          const std::int16_t* multipliers, const double& sin_eps,
                          const double& cos_eps, const double& t, double& ux, double& uy,
                          double& uz, double& X, double& Y, double& Z);

// Sun: tables of kSunTermCapacity (7) rows; t is MJD in TT. The latitude is
// zero.
void sun_position_series(const std::int16_t* codes, const double* amplitudes,
                         const std::int16_t* multipliers, const double& sin_eps,
                         const double& cos_eps, const double& t, double& ux, double& uy,
                         double& uz, double& X, double& Y, double& Z);

// The same with the tables as loaded by read_lunisolar_tide_tables.
void moon_position_series(const MoonSeriesTable& moon, const double& sin_eps,
                          const double& cos_eps, const double& t, double& ux, double& uy,
                          double& uz, double& X, double& Y, double& Z);
void sun_position_series(const SunSeriesTable& sun, const double& sin_eps, const double& cos_eps,
                         const double& t, double& ux, double& uy, double& uz, double& X,
                         double& Y, double& Z);

// True when a table holds at least one distance term (code 10). Without one
// the distance sum is zero and the position is undefined (the table file was
// missing); a caller checks this once before a search.
bool series_has_distance_term(const std::int16_t* codes, int rows);

// The fundamental arguments L, l, l', F, D in radians, each reduced in
// degrees by the remainder after division by 360 (sign of the dividend), at
// T Julian centuries from J2000.0.
void series_fundamental_arguments(const double& T, double& L, double& l, double& lp,
                                  double& F, double& D);

}  // namespace slr

/*
 * Evaluates the lunisolar series for the geocentric Moon and Sun. Each position routine first
 * turns the epoch into Julian centuries from its own retarded origin and computes the five
 * fundamental arguments. It then sums the table rows into a distance ratio plus longitude and
 * latitude increments. Finally it rotates the ecliptic direction into the caller's equatorial
 * frame and scales it by the reference distance over the ratio. The table-struct overloads only
 * pass their arrays on to the pointer forms.
 */
#include "prediction/sun_moon_series.hpp"
#include "orbit_core/constants.hpp"

#include <cmath>

namespace slr {

namespace {

constexpr double kMoonReferenceDistanceM = 384370763.2327856;
// J2000.0 (MJD 51544.5) plus the light time over the reference distance:
// the Moon's 1.483938493731103e-05 d and the Sun's 0.005775518329892718 d.
constexpr double kMoonRetardedEpochOrigin = 51544.50001483939;
constexpr double kSunRetardedEpochOrigin = 51544.50577551833;
constexpr double kDaysPerCentury = 36525.0;

// Polynomial in T (degrees) reduced by the remainder after division by 360.
double argument_radians(double c0, double c1, double c2, double c3, double T) {
  const double degrees = c0 + c1 * T + c2 * T * T + c3 * T * T * T;
  // fmod keeps the polynomial's sign, so a date before the origin can give a negative angle: -370
  // degrees becomes -10, not 350. This leaves sin and cos unchanged.
  return std::fmod(degrees, 360.0) * kRadiansPerDegree;
}

// Sums of the rows of one table: distance ratio S, longitude and latitude
// increments (radians).
void sum_series(const std::int16_t* codes, const double* amplitudes,
                const std::int16_t* multipliers, int rows, bool with_latitude, double l,
                double lp, double F, double D, double& S, double& dlon, double& dlat) {
  S = 0.0;
  dlon = 0.0;
  dlat = 0.0;
  for (int k = 0; k < rows; ++k) {
    const std::int16_t code = codes[k];
    // Rows with any other code are skipped. For the Sun, code 30 rows are skipped as well because
    // with_latitude is false.
    if (code != kDistanceTerm && code != kLongitudeTerm &&
        !(with_latitude && code == kLatitudeTerm)) {
      continue;
    }
    // Multiplier j of row k lies at (j - 1) * rows + k. With the Moon's 109 rows, the D multiplier
    // of row 0 is element 327.
    const double phi = multipliers[k] * l + multipliers[rows + k] * lp +
                       multipliers[2 * rows + k] * F + multipliers[3 * rows + k] * D;
    if (code == kDistanceTerm) {
      S += amplitudes[k] * std::cos(phi);
    } else if (code == kLongitudeTerm) {
      dlon += amplitudes[k] * std::sin(phi);
    } else {
      dlat += amplitudes[k] * std::sin(phi);
    }
  }
}

}  // namespace

void series_fundamental_arguments(const double& T, double& L, double& l, double& lp,
                                  double& F, double& D) {
  L = argument_radians(218.3164325, 481267.8812772222, -0.00161167, 5.28e-6, T);
  l = argument_radians(134.96298139, 477198.8673980556, 0.00869722, 1.778e-5, T);
  lp = argument_radians(357.52772333, 35999.05034, -0.00016028, -3.33e-6, T);
  F = argument_radians(93.27191028, 483202.0175380555, -0.0036825, 3.06e-6, T);
  D = argument_radians(297.85036306, 445267.11148, -0.00191417, 5.28e-6, T);
}

void moon_position_series(const MoonSeriesTable& moon, const double& sin_eps,
                          const double& cos_eps, const double& t, double& ux, double& uy,
                          double& uz, double& X, double& Y, double& Z) {
  // The address of the first element hands the stored block over as a flat array, read with the
  // column indexing of sum_series.
  moon_position_series(moon.codes, moon.amplitudes, &moon.multipliers[0][0], sin_eps, cos_eps, t,
                       ux, uy, uz, X, Y, Z);
}

void sun_position_series(const SunSeriesTable& sun, const double& sin_eps, const double& cos_eps,
                         const double& t, double& ux, double& uy, double& uz, double& X,
                         double& Y, double& Z) {
  sun_position_series(sun.codes, sun.amplitudes, &sun.multipliers[0][0], sin_eps, cos_eps, t, ux,
                      uy, uz, X, Y, Z);
}

bool series_has_distance_term(const std::int16_t* codes, int rows) {
  for (int k = 0; k < rows; ++k) {
    if (codes[k] == kDistanceTerm) return true;
  }
  return false;
}

void moon_position_series(const std::int16_t* codes, const double* amplitudes,
                          const std::int16_t* multipliers, const double& sin_eps,
                          const double& cos_eps, const double& t, double& ux, double& uy,
                          double& uz, double& X, double& Y, double& Z) {
  // Subtracting an origin that includes the light time evaluates the series that much earlier. For
  // example, t = 51544.50001483939 gives T = 0.
  const double T = (t - kMoonRetardedEpochOrigin) / kDaysPerCentury;
  double L, l, lp, F, D;
  series_fundamental_arguments(T, L, l, lp, F, D);
  double S, dlon, dlat;
  // The full capacity is always summed, so rows that are not filled must carry a code other than
  // 10, 20 or 30 to add nothing.
  sum_series(codes, amplitudes, multipliers, kMoonTermCapacity, true, l, lp, F, D, S, dlon, dlat);
  const double lambda = L + dlon;
  const double beta = dlat;
  const double cb = std::cos(beta), sb = std::sin(beta);
  const double cl = std::cos(lambda), sl = std::sin(lambda);
  ux = cb * cl;
  // This is a rotation about the x axis by the obliquity. It turns the ecliptic unit vector (cos b
  // cos l, cos b sin l, sin b) into the equatorial frame.
  uy = cb * sl * cos_eps - sb * sin_eps;
  uz = cb * sl * sin_eps + sb * cos_eps;
  // S is the reference distance over the actual distance, so S = 1.01 puts the Moon about 1%
  // nearer than the reference. A table without code 10 leaves S at 0.
  const double r = kMoonReferenceDistanceM / S;
  X = ux * r;
  Y = uy * r;
  Z = uz * r;
}

void sun_position_series(const std::int16_t* codes, const double* amplitudes,
                         const std::int16_t* multipliers, const double& sin_eps,
                         const double& cos_eps, const double& t, double& ux, double& uy,
                         double& uz, double& X, double& Y, double& Z) {
  const double T = (t - kSunRetardedEpochOrigin) / kDaysPerCentury;
  double L, l, lp, F, D;
  series_fundamental_arguments(T, L, l, lp, F, D);
  double S, dlon, dlat;
  sum_series(codes, amplitudes, multipliers, kSunTermCapacity, false, l, lp, F, D, S, dlon, dlat);
  // Mean longitude of the Sun L - D plus the periodic terms.
  const double lambda = L - D + dlon;
  const double cl = std::cos(lambda), sl = std::sin(lambda);
  ux = cl;
  uy = sl * cos_eps;
  uz = sl * sin_eps;
  // The Sun's reference distance is one astronomical unit, divided by the summed ratio S.
  const double r = kAstronomicalUnitM / S;
  X = ux * r;
  Y = uy * r;
  Z = uz * r;
}

}  // namespace slr

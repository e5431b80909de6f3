// Mathematical and physical constants of the suite, each with its unit and,
// for a physical value, where it comes from. Values that a Part of the
// system gives with fewer digits than a double holds are kept as given
// (named for it), so that every result stays as the system computes it.
#pragma once

namespace slr {

// --- Mathematical ----------------------------------------------------------

constexpr double kPi = 3.141592653589793;      // pi, rounded to double
constexpr double kTwoPi = 6.283185307179586;   // 2 pi, one turn, rad
// pi/2 as the theory carries it (16 digits: 1.570796326794896, which is
// not the double nearest to pi/2).
constexpr double kQuarterTurn = 1.570796326794896;
// Degrees per radian, 360/(2 pi).
constexpr double kDegreesPerRadian = 57.29577951308232;
// Radians per degree as the tables of the system carry it (15 digits).
constexpr double kRadiansPerDegree = 0.0174532925199433;
// Arcseconds per radian, 648000/pi.
constexpr double kArcsecondsPerRadian = 206264.8062470936;
// Radians per arcsecond as the tables of the system carry it (15 digits).
constexpr double kRadiansPerArcsecond = 4.84813681109536e-06;

// --- Time ------------------------------------------------------------------

constexpr double kSecondsPerDay = 86400.0;  // s/day

// --- Physical --------------------------------------------------------------

// Speed of light in vacuum, m/s (exact, SI definition of the metre).
constexpr double kSpeedOfLight = 299792458.0;
// Astronomical unit, m (IAU 1976 system, the value of the DE200 ephemeris:
// 149597870.66 km).
constexpr double kAstronomicalUnitM = 149597870660.0;
// Mean angular velocity of the Earth's rotation, rad/s (GRS80 / IERS
// Conventions).
constexpr double kEarthRotationRate = 7.292115e-5;
// Moon/Earth mass ratio (IAU 1976, DE200).
constexpr double kMoonEarthMassRatio = 0.012300034;

}  // namespace slr

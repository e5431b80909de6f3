// Intermediate reference orbit: the 90-entry record and its position filling.
//
// The intermediate orbit is the closed-form orbit of the generalised problem
// of two fixed centres: potential U = mu*(r - c*sigma*zeta)/(r^2 + c^2*zeta^2)
// in oblate spheroidal coordinates (r, zeta, lambda) about the point
// z = c*sigma on the polar axis, with
//   x^2 + y^2 = (r^2 + c^2)*(1 - zeta^2),  z = r*zeta + c*sigma
// (the origin is the centre of mass: U has no dipole term).
// It is fixed by the model constants mu, c, sigma and three constants of
// motion E, G, H. In the Kepler limit (c = 0) E = -mu/a (twice the orbital
// energy), G = -mu*a*(1 - e^2) (minus the squared angular momentum) and H is
// the polar component of the angular momentum.
//
// Record entries (1-based, R(k)):
//   1 mu (km^3/s^2), 2 carried model constant (not read here), 3 c (km),
//   4 sigma, 5 E, 6 G, 7 H: the defining values.
//   Position filling (this file, read by position_from_intermediate_orbit):
//   8 a, 9 e (the eccentricity of the orbit's size, a (1 - e^2)),
//   10 sine of the inclination with its small correction,
//   11 +-sqrt(1 - R(10)^2) with the sign of H, 12-13 roots of the latitude
//   iteration, 14 the eccentricity of the equation of the anomalies
//   e' = e (1 + K W (...)), the one Kepler's equation E - e' sin E = l and
//   the true anomaly are solved with (positions and periodic perturbations
//   read it, not R(9); e' = e when c = 0), 15-40 coefficients of the
//   periodic terms, 41 mean motion
//   sqrt(-E^3)/mu (rad/s), 42-44 the rates of the three angles (rad/s),
//   45-50 frequency ratios and coefficients. 51-90 are not touched.
//   The set-up filling (intermediate_orbit_setup.hpp) uses 5-39 and 41-90
//   for other quantities; a record holds one filling at a time.
//
// Preconditions (not checked; callers refuse other inputs with their own
// message): mu > 0, E < 0, G < 0, a bound orbit whose square-root arguments
// stay non-negative (0 <= e < 1, inclination strictly between 0 and 180 deg
// when c != 0). Circular orbits (e = 0) are inside the domain: their squared
// eccentricity is taken as zero where rounding makes it slightly negative.
#pragma once

#include <array>

namespace slr {

struct IntermediateOrbitRecord {
  static constexpr int kSize = 90;
  std::array<double, kSize> r{};

  // Entry k, 1 <= k <= 90.
  double& R(int k) { return r[k - 1]; }
  double R(int k) const { return r[k - 1]; }

  // Named entries of the position filling.
  static constexpr int kSemiMajorAxis = 8;          // a, km
  static constexpr int kEccentricity = 9;           // e of the orbit's size
  static constexpr int kSineOfInclination = 10;     // sin i with its small correction
  static constexpr int kCosineOfInclination = 11;   // +-sqrt(1 - R(10)^2), the sign of H
  static constexpr int kAnomalyEccentricity = 14;   // e' of Kepler's equation
  static constexpr int kMeanMotion = 41;            // rad/s
  static constexpr int kAngleRates = 42;            // R(42)-R(44): rates of the three angles, rad/s

  // Named entries of both fillings: the gravitational parameter, first of
  // the model constants (entries 1-4), and the three constants of motion
  // E, G, H (entries 5-7) that with them define the orbit.
  static constexpr int kGravitationalParameter = 1;  // mu, km^3/s^2
  static constexpr int kConstantsOfMotion = 5;       // R(5)-R(7): E, G, H
  void set_constants_of_motion(double E, double G, double H) {
    R(kConstantsOfMotion) = E;
    R(kConstantsOfMotion + 1) = G;
    R(kConstantsOfMotion + 2) = H;
  }
  double gravitational_parameter() const { return R(kGravitationalParameter); }
  double constant_G() const { return R(kConstantsOfMotion + 1); }
  double semi_major_axis() const { return R(kSemiMajorAxis); }
  double eccentricity() const { return R(kEccentricity); }
  double anomaly_eccentricity() const { return R(kAnomalyEccentricity); }
  double sine_of_inclination() const { return R(kSineOfInclination); }
  double signed_cosine_of_inclination() const { return R(kCosineOfInclination); }
  double mean_motion() const { return R(kMeanMotion); }
  double angle_rate(int k) const { return R(kAngleRates + k - 1); }  // k = 1..3

  // Named entries of the set-up filling (init_intermediate_orbit), which
  // other subsystems read: the rates of theta1..theta3 and the mean motion
  // (-E)^(3/2)/mu, all rad/s.
  static constexpr int kSetupAngleRates = 24;       // R(24)-R(26)
  static constexpr int kSetupMeanMotion = 27;
  double setup_angle_rate(int k) const { return R(kSetupAngleRates + k - 1); }  // theta_k, k = 1..3
  double setup_mean_motion() const { return R(kSetupMeanMotion); }
};

// A quantity that is >= 0 in exact arithmetic (a squared eccentricity, the
// squared cosine of a polar orbit's inclination), with a rounding-sized
// negative value (down to -1e-12) taken as 0 so that its square root is 0
// rather than NaN. Larger negative values, from inputs outside the domain,
// are returned unchanged.
inline double zero_if_rounding_negative(double x) { return (x < 0.0 && x >= -1e-12) ? 0.0 : x; }

// Iterates the main parameters of the orbit (five passes, no convergence
// test). Reads R(1), R(3)-R(7); writes R(8)-R(13), R(31), R(41).
void solve_intermediate_orbit(IntermediateOrbitRecord& rec);

// Closed-form coefficients of the periodic terms and the angle rates.
// Reads R(1), R(3), R(4), the sign of R(7), R(8)-R(10), R(41); writes
// R(14)-R(30), R(32)-R(40), R(42)-R(50). Call after solve_intermediate_orbit.
void intermediate_orbit_coefficients(IntermediateOrbitRecord& rec);

// Number of coefficients of a truncated power series (powers 0..10).
constexpr int kSeriesOrder = 11;

// c = a*b for power series given from power 0 (a[0] belongs to power 0),
// using the first na coefficients of a and nb of b and keeping nc <= 11.
// All eleven entries of c are written (those from nc on are zero). c must
// not alias a or b.
void truncated_series_product(const double* a, const double* b, double* c, int na, int nb, int nc);

}  // namespace slr

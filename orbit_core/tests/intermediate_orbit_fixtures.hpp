// Shared helpers of the intermediate-orbit tests: model constants, a filled
// record, and the potential of the generalised two-fixed-centre problem.
#pragma once

#include <cmath>

#include "orbit_core/intermediate_orbit.hpp"

namespace slr::testing {

constexpr double kMu = 398600.4418;  // km^3/s^2
constexpr double kC = 210.0;         // km, about R*sqrt(J2)
constexpr double kPi = 3.14159265358979323846;

// Orbit of a test case: semi-major axis (km), eccentricity, inclination
// (degrees) and the asymmetry sigma (|sigma| = 0.035 is about J3/(2*J2^1.5)).
struct OrbitCase {
  double a_km;
  double e;
  double incl_deg;
  double sigma;
};

inline IntermediateOrbitRecord position_record(double c, double sigma, double E, double G, double H) {
  IntermediateOrbitRecord rec;
  rec.R(1) = kMu;
  rec.R(3) = c;
  rec.R(4) = sigma;
  rec.R(5) = E;
  rec.R(6) = G;
  rec.R(7) = H;
  solve_intermediate_orbit(rec);
  intermediate_orbit_coefficients(rec);
  return rec;
}

// Potential U = mu*(r - c*sigma*zeta)/(r^2 + c^2*zeta^2) of the generalised
// problem of two fixed centres (masses mu*(1 +- i*sigma)/2 at
// z = c*(sigma +- i)), in the oblate spheroidal coordinates of the orbit:
// x^2 + y^2 = (r^2 + c^2)*(1 - zeta^2), z = r*zeta + c*sigma. The sign of the
// sigma term cancels the dipole, so the origin is the centre of mass and
// U = mu/|x| + O(|x|^-3).
inline double two_centre_potential(double c, double sigma, const double p[3]) {
  const double rho2 = p[0] * p[0] + p[1] * p[1];
  const double zz = p[2] - c * sigma;
  const double q = rho2 + zz * zz - c * c;
  const double r2 = 0.5 * (q + std::sqrt(q * q + 4.0 * c * c * zz * zz));
  const double r = std::sqrt(r2);
  const double zeta = zz / r;
  return kMu * (r - c * sigma * zeta) / (r2 + c * c * zeta * zeta);
}

}  // namespace slr::testing

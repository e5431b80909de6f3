// Positions from the intermediate reference orbit, and the constants of
// motion of an intermediate orbit from classical elements.
#pragma once

#include "orbit_core/intermediate_orbit.hpp"

namespace slr {

// Position (x, y, z) in the inertial frame of the theory, in the length unit
// of R(3) and R(8) (km), for the angles theta1..theta3 (rad) of the
// mean-element state. The record must hold the position filling
// (solve_intermediate_orbit then intermediate_orbit_coefficients); reads
// R(1)-R(41) and R(45)-R(50). The anomaly psi and the latitude argument phi
// are iterated until both change by less than 1e-10 rad in a pass, at most
// 15 passes.
// In the Kepler limit (c = 0, sigma = 0) theta1 is the mean anomaly,
// theta2 the argument of perigee + pi/2 and theta3 the node - pi/2.
void position_from_intermediate_orbit(const IntermediateOrbitRecord& rec, double theta1, double theta2,
                                      double theta3, double position[3]);

// Constants of motion E, G, H (the values for R(5), R(6), R(7)) of the
// intermediate orbit with model constants mu (km^3/s^2), c (km), sigma and
// mean motion n (rad/s), eccentricity e and inclination (degrees).
// Preconditions (not checked; callers refuse other inputs with their own
// message): n > 0, 0 <= e < 1, inclination strictly between 0 and 180 deg
// (sin i divides in the iteration). H < 0 for inclinations above 90 deg;
// a polar orbit (90 deg) gives H = 0, its squared cosine of the inclination
// taken as zero where rounding makes it slightly negative.
void intermediate_orbit_from_elements(double mu, double c, double sigma, double n, double e, double inclination_deg,
                                      double& E, double& G, double& H);

}  // namespace slr

// Set-up of the intermediate orbit for the integration: the actions of the
// mean-element state, the angle rates, and the Fourier series of the
// periodic parts of the orbit expanded to the tenth order in its two moduli.
#pragma once

#include "orbit_core/intermediate_orbit.hpp"

namespace slr {

// For the model constants R(1) = mu, R(3) = c, R(4) = sigma of the record and
// the constants of motion E, G, H, computes the three actions (action3 = H;
// units km^2/s with mu in km^3/s^2 and lengths in km) and fills the set-up
// part of the record:
//   R(5)-R(7) E, G, H; R(8) a; R(9) e; R(10)-R(39) orbit parameters, the two
//   moduli R(12), R(18) and the series sums; R(24)-R(26) the rates of
//   theta1..theta3 (rad/s); R(27) the mean motion (-E)^(3/2)/mu;
//   R(41)-R(45) and R(46)-R(50) the Fourier coefficients W2 and W1;
//   R(51)-R(60) Z1, R(61)-R(70) Z2, R(71)-R(80) Z4, R(81)-R(90) Z3.
// R(2) is not read and R(40) not touched.
// Preconditions (not checked; callers refuse other inputs with their own
// message): mu > 0, c > 0, E < 0, G < 0, a bound orbit with inclination
// strictly between 0 and 180 deg.
void init_intermediate_orbit(IntermediateOrbitRecord& rec, double E, double G, double H, double& action1,
                             double& action2, double& action3);

}  // namespace slr

// Whether a table of positions agrees with itself: every position against
// the smooth orbit through its neighbours, and the fitted elements against
// every position they were fitted to.
//
// Each position is compared with the Lagrange polynomial through the ten
// nearest other positions (nine in a table of ten), taken at its own time:
// the same interpolation that gives the state at the epoch, with the
// position left out. On a clean table the two differ by the method's own
// error only, which is computed here for the table at hand: the same
// comparison on the two-body orbit of the state at the epoch, sampled at
// the table's own times, at eight phases of the orbit (the mean anomaly
// moved by 45 deg each), the largest difference of each position kept. A
// position is refused when it lies further from its neighbours' polynomial
// than
//   bound = 4 x (the two-body orbit's largest difference at that place)
//         + (sum of the absolute Lagrange weights) x 1 m.
// The factor 4 leaves room for the perturbations of a real orbit, whose
// short periods (J2's at twice the mean motion, some 1.5e-3 of the radius
// on a low orbit) bend the curve by about as much as the two-body orbit's
// own harmonics: on clean tables of the theory's orbit (the example's, and
// a low orbit with J2's short periods and 150 m more at twice the mean
// motion), every 60, 300 and 900 s, every position stays below a third
// of its bound (0.31 of it at worst, the example's orbit every 900 s). 1 m, a thousand times the millimetre of a CPF, is noise a
// table may carry, carried into the polynomial by its weights (some 3
// between neighbours, up to 1023 at the table's ends, where the polynomial
// reaches one step beyond its points). On the example's orbit every 300 s
// the bound is 3.1 m between neighbours and 1 km at the ends, every 900 s
// 0.2 km and 22 km; a position 50 km off is refused at any place.
//
// A damaged position also moves the polynomials of its neighbours. The
// line named is the one whose removal leaves every other position within
// its bound; where no single line does, the lines over their bound are
// named.
#pragma once

#include <string>
#include <vector>

#include "position_table.hpp"

namespace slr::example {

// Largest distance (km) of a position of a table from the orbit its
// elements were fitted to, where the positions cover a revolution: 30 times
// the periodic perturbations that the theory's intermediate orbit leaves
// out (some 0.1 km on LAGEOS), above the kilometre that Sun and Moon reach
// on a navigation satellite's orbit.
inline constexpr double kLargestFitDistanceKm = 3.0;

// Factor on the two-body orbit's own interpolation error.
inline constexpr double kMethodErrorFactor = 4.0;

// Noise a table may carry (m), carried into the bound by the weights.
inline constexpr double kTableNoiseM = 1.0;

// True when every position of `points` (theory frame, TT seconds from the
// epoch, km) lies within its bound of the polynomial through its
// neighbours; `state_km`/`velocity_km_s` is the state at the epoch in the
// theory's frame, whose two-body orbit gives the method's own error.
// Otherwise false, with one line in `error` naming `file` and the line(s).
bool positions_agree_with_a_smooth_orbit(const std::vector<TimedPosition>& points, const double state_km[3],
                                         const double velocity_km_s[3], const std::string& file,
                                         std::string& error);

// True when no position lies further than kLargestFitDistanceKm from the
// fitted orbit (`distances_km` in the order of `points`); otherwise false
// with one line in `error` naming `file`, the line furthest off and how
// many lie beyond the bound.
bool fit_agrees_with_the_positions(const std::vector<TimedPosition>& points, const std::vector<double>& distances_km,
                                   const std::string& file, std::string& error);

}  // namespace slr::example

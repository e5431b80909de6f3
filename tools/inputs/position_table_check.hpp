// Whether a table of positions agrees with an orbit, where the epoch lies
// among its positions, and the state at an epoch near an end of the table
// or a gap in it.
//
// The table is judged as an orbit determination judges its observations:
// against an orbit fitted to them, with an allowance taken from their own
// scatter.
//
// 1. Reference orbit. The theory's intermediate orbit (J2 with its short
//    periods) is fitted by least squares to the positions within a day of
//    the epoch (two revolutions where a revolution is longer), in the
//    theory's frame at the epoch (positions_in_theory_frame: turned by
//    continuous time, so a leap second inside the table bends nothing).
//    Where half the positions lie further than 30 km from it, or the fit
//    does not converge, the positions do not follow an orbit about the
//    flattened Earth (two tables mixed, minutes written for seconds, a
//    table without the Earth's flattening).
// 2. Residuals. What the fitted orbit leaves (the periodic perturbations
//    it leaves out, Sun and Moon, drag, noise) is smooth and small: some
//    0.1-1 km with periods of half a revolution and more. Each position's
//    residual is compared with the least-squares polynomial (degree 5)
//    through the residuals of its 12 nearest neighbours within its run of
//    positions (a gap of more than 3 spacings ends a run), taken at its
//    own time. Least squares over more points than the polynomial has
//    coefficients averages noise out, also at the table's ends, where the
//    polynomial reaches one step beyond its points.
// 3. Allowance. White noise of sigma per axis in every position gives the
//    difference a spread of gain x sigma, the gain sqrt(1 + sum of the
//    squared weights of the neighbours) computed for each position (some
//    1.2 inside a table, 4.5 at its first and last position). The table's own sigma is the
//    median of difference / gain over all positions / 1.538 (the median of
//    a three-dimensional Gaussian distance), robust against the damaged
//    positions themselves. A position is refused beyond
//        gain x (7 sigma + 1 m)
//    7 sigma: no position of a Gaussian table of thousands of positions
//    reaches it; 1 m: the floor of the polynomial's own error and of a
//    table's rounding.
// 4. The line named. A damaged position also moves the polynomials of its
//    neighbours. The line named is the one whose removal leaves every
//    other position within its allowance (positions over their allowance
//    and their neighbours tried, furthest over first); where none does,
//    the lines over their allowance are named.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "initial_elements_command.hpp"
#include "position_table.hpp"

namespace slr::example {

// Largest distance (km) of a position of a table from the orbit its
// elements were fitted to, where the positions cover a revolution: 30 times
// the periodic perturbations that the theory's intermediate orbit leaves
// out (some 0.1 km on LAGEOS), above the kilometre that Sun and Moon reach
// on a navigation satellite's orbit.
inline constexpr double kLargestFitDistanceKm = 3.0;

// A step between positions longer than this many times the table's median
// step is a gap; an epoch further than one median step from the nearest
// position (inside a gap) is refused.
inline constexpr double kGapSpacings = 3.0;

// Neighbours of the polynomial, its degree, the factor on the table's
// sigma and the floor (m).
inline constexpr int kNeighbours = 12;
inline constexpr int kSmoothingDegree = 5;
inline constexpr double kScatterFactor = 7.0;
inline constexpr double kFloorM = 1.0;

// Where the epoch lies among the positions (theory frame, TT seconds from
// the epoch, in time order).
struct EpochPlace {
  std::vector<int> run;   // run of positions without a gap, of each position (from 0)
  int epoch_run = 0;      // the run that holds the epoch
  bool centred = false;   // 5 positions or more of that run on either side of the epoch
  double spacing_s = 0.0; // median step of the table
};

// False with one line in `error`, naming `file`, when the epoch lies in a
// gap further than a step from the nearest position, or in a run of fewer
// than kInterpolationPoints positions.
bool epoch_lies_among_the_positions(const std::vector<TimedPosition>& points, const std::string& file,
                                    EpochPlace& place, std::string& error);

// The orbit fitted to the table and what it leaves of each position.
struct TableOrbit {
  ClassicalElements elements;             // at origin_s
  double origin_s = 0.0;                  // TT seconds from the epoch
  std::vector<TimedPosition> positions;   // the positions judged (within reach of the epoch)
  std::vector<std::array<double, 3>> residual_m;  // position less orbit, metres
  std::vector<int> run;                   // run of each position
  double sigma_m = 0.0;                   // the table's own noise per axis
};

// True when the positions follow an orbit about the flattened Earth and
// every position lies within its allowance of its neighbours' polynomial
// (`orbit` then filled). Otherwise false, with one line in `error` naming
// `file` and the line(s).
bool positions_agree_with_an_orbit(const std::vector<TimedPosition>& points, const EpochPlace& place,
                                   const std::string& file, TableOrbit& orbit, std::string& error);

// The state at the epoch (theory frame, km and km/s) from the fitted orbit
// and the polynomial through the residuals of the 13 positions of the
// epoch's run nearest the epoch (lines `first_line`-`last_line`): for an
// epoch with fewer than 5 positions on one side, where an interpolating
// polynomial would follow the end position alone.
void state_from_table_orbit(const TableOrbit& orbit, const EpochPlace& place, double position_km[3],
                            double velocity_km_s[3], long& first_line, long& last_line);

// The same as the Earth-fixed state of the UTC epoch (MJD) that the table
// gives (from_fitted_orbit set).
void state_from_fitted_orbit(const TableOrbit& orbit, const EpochPlace& place, double epoch_utc_mjd,
                             StateFromPositions& state);

// True when no position lies further than kLargestFitDistanceKm from the
// fitted orbit (`distances_km` in the order of `points`); otherwise false
// with one line in `error` naming `file`, the line furthest off and how
// many lie beyond the bound.
bool fit_agrees_with_the_positions(const std::vector<TimedPosition>& points, const std::vector<double>& distances_km,
                                   const std::string& file, std::string& error);

}  // namespace slr::example

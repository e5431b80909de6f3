// Short-period corrections of the mean-element state from a set of series
// terms written in the angles of the intermediate orbit.
//
// The terms are functions of the argument of latitude x, the true anomaly
// v, the node angle H, GMST and the lunisolar arguments L, l, l', F, D. The
// routine rebuilds the intermediate orbit at the current actions, solves x,
// v and H from the mean angles (l, g, h) = (theta1, theta2, theta3), forms
// the partial derivatives of x, v and H with respect to the three actions
// and the three mean angles, and sums over the terms of the generating
// function S (sum of A cos psi or A sin psi, A = c1 + c2 dp1 + c3 dp2 + c4 dp3):
//   dtheta_j = -dS/dp_j   (radians),   dp_j = dS/d(l, g, h)_j   (action units).
// The action partials of x, v and H take the dependence of the orbit's
// coefficients on the actions from rows 8, 21, 23, 24 and 27-30 of the
// table Y of the initial-elements file.
#pragma once

#include <array>
#include <cstdint>

#include "earth_models/orbit_integration.hpp"
#include "orbit_core/intermediate_orbit.hpp"
#include "orbit_core/perturbation_series.hpp"
#include "prediction/periodic_perturbations.hpp"

namespace slr {

// What the terms of an evaluation are.
enum class PerturbationTerms : std::int16_t {
  kDirect = 1,           // terms 1..n of the series
  kChebyshevBlocks = 2,  // the index rows of a Chebyshev block
};

// The index rows of one loaded Chebyshev block.
struct ChebyshevBlockView {
  int first_row = 1;  // index rows first..last (empty when last < first)
  int last_row = 0;
  const IndexRow* idx = nullptr;                 // the whole row table, row r at idx[r - 1]
  const ChebyshevRowSeries* series = nullptr;    // series of rows first..last, in order
  double centre = 0.0;                           // MJD
  double half_length = 0.0;                      // days
  std::array<std::int16_t, 4> nmax{};            // largest |multiplier| of x, v, H, GMST
};

// The loaded block of a class pass, ready for the evaluation.
ChebyshevBlockView chebyshev_block_view(const ChebyshevBlockFile& blocks, const ChebyshevBlockState& state);

// Working storage of the evaluation, owned by the caller and reused from
// call to call: the intermediate-orbit record and the multiple-angle tables
// cos(m alpha_j), sin(m alpha_j), m = -16..16 (rows beyond the largest
// multiplier of the call keep older values and are not read).
struct PeriodicPerturbationWork {
  static constexpr int kRows = 2 * kMaxPeriodicMultiplier + 1;
  IntermediateOrbitRecord R;
  double cos_table[kSeriesAngles][kRows] = {};
  double sin_table[kSeriesAngles][kRows] = {};
};

// Light time over one astronomical unit, days: the lunisolar arguments of
// the radiation-pressure terms are taken this much earlier.
constexpr double kLightTimeOneAuDays = 0.005775518329892718;

// Corrections dtheta(3) (angles, rad) and dp(3) (actions) at epoch t (MJD
// TT) for the mean-element state (angles, actions).
//
// light_time_flag 1 takes the lunisolar arguments one light time over 1 AU
// earlier. Z(1..4) are the model constants of the intermediate orbit, Mc maps
// (1, actions - reference actions) to its constants of motion, Y(30,3) gives
// the action partials. Direct mode sums terms 1..n of `series` (NMAX bounds
// the multiple-angle tables); block mode sums the index rows of `block`.
// With no term (n = 0, or a block without rows) the outputs are left
// untouched. A multiplier bound above 16 is a programming error
// (std::invalid_argument): the loaders keep such terms out.
void evaluate_periodic_perturbations(PeriodicPerturbationWork& work, const std::int16_t& light_time_flag,
                                     const ParameterVector& Z, const ElementTable& Y, const AffineMap3x4& Mc,
                                     const PerturbationTerms& mode, const ChebyshevBlockView& block,
                                     const SeriesView& series, const double& t, const double angles[3],
                                     const double actions[3], const double reference_actions[3],
                                     double dtheta[3], double dp[3]);

}  // namespace slr

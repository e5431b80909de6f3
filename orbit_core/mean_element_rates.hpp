// Right-hand side of the mean-element equations of motion, and the small
// vector operations it shares with the rest of the theory.
//
// The state is three angles theta1..theta3 (radians) and three conjugate
// actions p1..p3. The unperturbed motion is the rate matrix M(3,4) (radians
// per second, stored column by column: element (i,j) at 3(j-1)+i-1) acting on
// (1, dp1, dp2, dp3), dp = p - p_ref. The perturbation series adds, for each
// term i with argument th_i = sum_j k_ij a_j over the nine angles (theta1..3,
// GMST, L, l, l', F, D) and amplitude A_i = c1 + c2 dp1 + c3 dp2 + c4 dp3,
// the generating function W_i = A_i cos th_i ('C') or A_i sin th_i ('S'):
//   dtheta_m/dt = w_m - sum_i dW_i/dp_m,   dp_m/dt = sum_i dW_i/dtheta_m.
#pragma once

#include <cstdint>

#include "orbit_core/perturbation_series.hpp"

namespace slr {

// Angle rates (rad/s) and action rates (action units/s) of a mean-element
// state at the TT epoch day + t_days (MJD; day may be 0 with the whole MJD in
// t_days). GMST is taken at the UTC epoch (UTC standing in for UT1), the
// lunisolar arguments at the TT epoch less lunisolar_delay_days (0 for
// the equations of motion; the shadow series takes them one light time over
// 1 AU earlier).
//
// An empty series (n = 0) gives six zero rates: the rate matrix is then not
// applied either. A term of a kind other than 'C' or 'S' contributes
// nothing. Multipliers of any size are evaluated; those within +-13 come
// from tables of multiple angles (18 trigonometric calls per call, none per
// term), larger ones are built from the 13th multiple. NMAX only sizes the
// tables: a term beyond it is still evaluated correctly, only slower. The
// rates are summed from the last term to the first; a term's cos and sin
// may be formed from products of angle pairs, which can differ from the
// angle-by-angle product in the last bit.
void mean_element_rates(const std::int32_t& day, const double& t_days, const double angles[3],
                        const double actions[3], const double reference_actions[3], const double rate_matrix[12],
                        const SeriesView& series, double angle_rates[3], double action_rates[3],
                        const double& lunisolar_delay_days = 0.0);

// value = c1 + c2 v2 + c3 v3 + c4 v4 (v1 is not read), gradient = (c2, c3, c4).
void linear_form_with_gradient(const double v[4], const double c[4], double& value, double gradient[3]);

// out = M v for the 3 x 4 matrix M stored column by column; with v = (1, x)
// this is M(:,1) + M(:,2:4) x.
void affine_map_3x4(const double v[4], const double m[12], double out[3]);

// v = (1, x1, x2, x3).
void augment_with_one(const double x[3], double v[4]);

}  // namespace slr

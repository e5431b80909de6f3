/*
 * Computes the short-period corrections dtheta and dp of a mean-element state from series terms
 * written in the intermediate-orbit angles x, v, H, GMST and L, l, l', F, D.
 * evaluate_periodic_perturbations rebuilds the intermediate orbit at the current actions, solves
 * the anomalies (solve_anomalies), forms H, and fills the multiple-angle tables in the caller's
 * PeriodicPerturbationWork (fill_multiples). It then takes the partials of x, v and H
 * (angle_partials) and sums W = dS/dpsi over the terms, either the direct series or the index rows
 * of a Chebyshev block. The tables must be filled before the sums read them, and only rows up to
 * each angle's bound are valid in that call. chebyshev_block_view turns a loaded
 * ChebyshevBlockState into the block view that block mode reads.
 */
#include "prediction/perturbation_evaluation.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "orbit_core/mean_element_rates.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/chebyshev_series.hpp"
#include "prediction/state_eccentricity.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

namespace {

// Multiple k (-16..16) sits at table row k + 16; for example k = -3 is row 13.
constexpr int kZeroRow = kMaxPeriodicMultiplier;  // table row of the multiple 0

// Y(k, j) of the table Y(30,3), stored column by column.
double Ytab(const ElementTable& Y, int k, int j) { return Y[static_cast<std::size_t>((j - 1) * 30 + (k - 1))]; }

// Rows -bound..bound of the multiple-angle tables of angle j from its cosine
// and sine, by angle addition.
void fill_multiples(PeriodicPerturbationWork& work, int j, int bound, double c1, double s1) {
  // Pointers centred on the zero row, so c[m] and s[m] take negative m directly.
  double* c = work.cos_table[j] + kZeroRow;
  double* s = work.sin_table[j] + kZeroRow;
  c[0] = 1.0;
  s[0] = 0.0;
  // With bound 0 only the zero row is written; the angle does not appear in this call's terms.
  if (bound < 1) return;
  c[1] = c1;
  s[1] = s1;
  // Angle addition: cos(m a) = cos a cos((m-1)a) - sin a sin((m-1)a); for m = 2 this gives c1^2 -
  // s1^2.
  for (int m = 2; m <= bound; ++m) {
    c[m] = c1 * c[m - 1] - s1 * s[m - 1];
    s[m] = c1 * s[m - 1] + s1 * c[m - 1];
  }
  // Negative multiples by parity: cosine is even and sine is odd.
  for (int m = 1; m <= bound; ++m) {
    c[-m] = c[m];
    s[-m] = -s[m];
  }
}

// The anomalies of the intermediate orbit for the mean angles l, g: the
// eccentric anomaly E, the true anomaly v and the argument of latitude x by
// at most 15 passes of the iteration, with the multiple-angle values the
// node angle and the partials read.
struct Anomalies {
  double e = 0.0, eta = 0.0;  // eccentricity of the equation of the anomalies, sqrt(1 - e^2)
  double sE = 0.0, cE = 0.0;
  double v = 0.0, sv = 0.0, cv = 0.0;
  double x = 0.0, sx = 0.0, cx = 1.0;
  double w = 0.0;  // v - l
  double s2v = 0.0, c2v = 1.0, s3v = 0.0, c3v = 1.0, s4v = 0.0, c4v = 1.0;
  double s2x = 0.0, c2x = 1.0, c3x = 1.0, c4x = 1.0;
};

// Starts from v = E = l and x = 0. Each pass takes E from the equation using v and x of the
// previous pass, then v from E, then x from v and g. It stops when E changes by less than 1e-10,
// or after 15 passes without any convergence signal.
Anomalies solve_anomalies(const IntermediateOrbitRecord& R, double l, double g) {
  Anomalies a;
  // The eccentricity of the equation of the anomalies (not the size
  // eccentricity R(9)): E and v are solved as the positions solve them.
  const double e = R.anomaly_eccentricity();
  const double eta = std::sqrt(1.0 - e * e);
  a.e = e;
  a.eta = eta;
  double sv = std::sin(l), cv = std::cos(l), v = l;
  double sE = sv, cE = cv, E = l;
  double sx = 0.0, cx = 1.0, x = 0.0;
  // The first pass compares E with the starting guess l.
  double E_prev = l;
  double w = 0.0, s2v = 0.0, c2v = 1.0, s4v = 0.0, s2x = 0.0, c2x = 1.0;
  for (int pass = 1; pass <= 15; ++pass) {
    // w and the double and quadruple angles use the v and x of the previous pass.
    w = v - l;
    s2v = 2.0 * sv * cv;
    c2v = cv * cv - sv * sv;
    s4v = 2.0 * s2v * c2v;
    s2x = 2.0 * sx * cx;
    c2x = cx * cx - sx * sx;
    const double s3x = sx * c2x + cx * s2x;
    const double s4x = 2.0 * s2x * c2x;
    E = l + R.R(31) * sE + R.R(40) * w - R.R(33) * sv - R.R(34) * s2v - R.R(36) * sx + R.R(37) * s2x +
        R.R(38) * s3x - R.R(39) * s4x;
    sE = std::sin(E);
    cE = std::cos(E);
    const double k = 1.0 / (1.0 - e * cE);
    // sin v = eta sin E / (1 - e cos E) and cos v = (cos E - e)/(1 - e cos E).
    sv = k * eta * sE;
    cv = (cE - e) * k;
    // The ratio is sin(v - E)/cos(v - E), so atan yields v - E in (-pi/2, pi/2). Adding it to E
    // keeps v on E's branch, so w = v - l stays small instead of jumping by 2 pi.
    v = E + std::atan((sv * cE - cv * sE) / (cv * cE + sv * sE));
    x = v + g + R.R(45) * w + R.R(49) * s2v + R.R(50) * s4v - R.R(47) * s2x + R.R(48) * s4x;
    sx = std::sin(x);
    cx = std::cos(x);
    // Convergence is tested on E alone.
    if (std::fabs(E_prev - E) < 1e-10) break;
    E_prev = E;
  }
  a.sE = sE;
  a.cE = cE;
  a.v = v;
  a.sv = sv;
  a.cv = cv;
  a.x = x;
  a.sx = sx;
  a.cx = cx;
  a.w = w;
  a.s2v = s2v;
  a.c2v = c2v;
  a.s4v = s4v;
  a.s2x = s2x;
  a.c2x = c2x;
  a.s3v = sv * c2v + cv * s2v;
  a.c3v = cv * c2v - sv * s2v;
  a.c3x = cx * c2x - sx * s2x;
  a.c4v = c2v * c2v - s2v * s2v;
  a.c4x = c2x * c2x - s2x * s2x;
  return a;
}

// Partial derivatives of x, v and H by the actions and the mean angles.
struct AnglePartials {
  double x[6];
  double v[6];
  double H[6];
};

// The columns are 0..2 for the three actions and 3..5 for the mean angles l, g, h. F1..F7 are
// factors shared by the implicit equations of E, v and x. The action columns add the dependence of
// the orbit coefficients on the actions from rows 8, 21, 23, 24 and 27..30 of Y.
AnglePartials angle_partials(const IntermediateOrbitRecord& R, const ElementTable& Y, const Anomalies& a) {
  const double F1 = R.R(19) + 2.0 * R.R(49) * a.c2v + 4.0 * R.R(50) * a.c4v;
  const double F2 = 1.0 / (1.0 - (4.0 * R.R(48) * a.c4x - 2.0 * R.R(47) * a.c2x));
  const double F3 = 2.0 * R.R(34) * a.c2v + R.R(33) * a.cv;
  const double F4 = R.R(36) * a.cx - 2.0 * R.R(37) * a.c2x - 3.0 * R.R(38) * a.c3x + 4.0 * R.R(39) * a.c4x;
  const double F5 = R.R(22) * a.cv + 2.0 * R.R(23) * a.c2v + 3.0 * R.R(24) * a.c3v + 4.0 * R.R(25) * a.c4v;
  const double F6 = R.R(29) * a.cx - 2.0 * R.R(30) * a.c2x;
  const double F7 = 1.0 / ((1.0 - a.e * a.cE) * (1.0 - R.R(31) * a.cE) / a.eta + F1 * F2 * F4 - R.R(40) + F3);
  const double C8 = (1.0 - R.R(31) * a.cE) * a.sE / (1.0 - a.e * a.e);

  AnglePartials d;
  // For each action k, dv comes first and dx follows from it; dH is then built from both.
  for (int k = 1; k <= 3; ++k) {
    const double ak = Ytab(Y, 28, k) * a.w + Ytab(Y, 27, k) * a.s2x;
    const double bk = Ytab(Y, 23, k) * a.w + Ytab(Y, 30, k) * a.s2v - Ytab(Y, 29, k) * a.s2x;
    const double ck = Ytab(Y, 8, k) * C8 + Ytab(Y, 21, k) * a.sE;
    const double dv = (ak - F2 * F4 * bk + ck) * F7;
    const double dx = (dv * F1 + bk) * F2;
    d.v[k - 1] = dv;
    d.x[k - 1] = dx;
    d.H[k - 1] = Ytab(Y, 24, k) * a.w + (R.R(46) + F5) * dv + dx * F6;
  }
  // Mean-angle partials: index 3 is by l and index 4 is by g.
  d.v[3] = (R.R(45) * F2 * F4 + 1.0 - R.R(40)) * F7;
  d.v[4] = -F7 * F2 * F4;
  // x and v depend on h in no way, since solve_anomalies takes only l and g.
  d.v[5] = 0.0;
  d.x[3] = d.v[3] * F1 * F2 - R.R(45) * F2;
  d.x[4] = d.v[4] * F1 * F2 + F2;
  d.x[5] = 0.0;
  d.H[3] = (R.R(46) + F5) * d.v[3] + d.x[3] * F6 - R.R(46);
  d.H[4] = (R.R(46) + F5) * d.v[4] + d.x[4] * F6;
  // H contains h only through the added h, so dH/dh = 1.
  d.H[5] = 1.0;
  return d;
}

// Sums over the terms. Each term contributes G(q) W with
// G(q) = k1 dx/dq + k2 dv/dq + k3 dH/dq; the partials are common to all
// terms, so the sums of k1 W, k2 W, k3 W are formed first, beside the
// amplitude part (the dA/dp_j times the cosine or sine factor).
struct TermSums {
  double k1W = 0.0, k2W = 0.0, k3W = 0.0;
  double amplitude_part[3] = {0.0, 0.0, 0.0};
};

// The series is stored column by column with stride capacity. The multiplier of angle j for term m
// sits at mult[j*cap + m], and coefficient i sits at coef[(i-1)*cap + m].
TermSums direct_term_sums(const PeriodicPerturbationWork& work, const SeriesView& series, const int bound[],
                          const double dev[3]) {
  TermSums sums;
  int active[kSeriesAngles];
  int active_count = 0;
  // Angles with bound 0 are skipped, because bound is the largest |multiplier| (NMAX), so every
  // term has multiplier 0 there.
  for (int j = 0; j < kSeriesAngles; ++j) {
    if (bound[j] > 0) active[active_count++] = j;
  }
  const int n = series.n;
  const int cap = series.capacity;
  const std::int16_t* mult = series.mult;
  const double* c1 = series.coef;
  const double* c2 = series.coef + cap;
  const double* c3 = series.coef + 2 * cap;
  const double* c4 = series.coef + 3 * cap;
  for (int m = 0; m < n; ++m) {
    // Term argument psi from the tables.
    double cpsi = 1.0, spsi = 0.0;
    // psi is built by adding the table angles; for example, multipliers (2, -1) on x and v give
    // cos(2x - v) and sin(2x - v).
    for (int a = 0; a < active_count; ++a) {
      const int j = active[a];
      const int k = mult[j * cap + m];
      const double c = work.cos_table[j][kZeroRow + k];
      const double s = work.sin_table[j][kZeroRow + k];
      const double next = cpsi * c - spsi * s;
      spsi = cpsi * s + spsi * c;
      cpsi = next;
    }
    const double A = c1[m] + c2[m] * dev[0] + c3[m] * dev[1] + c4[m] * dev[2];
    double W, f;
    // For a 'C' term A cos psi, dS/dpsi = -A sin psi. Any other kind is taken as A sin psi, giving
    // A cos psi. f is the factor multiplying the dA/dp_j coefficients c2..c4.
    if (series.kind[m] == 'C') {
      W = -A * spsi;
      f = cpsi;
    } else {
      W = A * cpsi;
      f = spsi;
    }
    sums.amplitude_part[0] += c2[m] * f;
    sums.amplitude_part[1] += c3[m] * f;
    sums.amplitude_part[2] += c4[m] * f;
    // Offsets 0, cap and 2*cap are the multipliers of x, v and H.
    sums.k1W += mult[m] * W;
    sums.k2W += mult[cap + m] * W;
    sums.k3W += mult[2 * cap + m] * W;
  }
  return sums;
}

// rows advances in step with r because the view's series starts at row first_row. The amplitudes a
// and b are the Chebyshev series at t, and a row stands for a cos psi + b sin psi over the four
// angles x, v, H, GMST.
TermSums block_term_sums(const PeriodicPerturbationWork& work, const ChebyshevBlockView& block, const double& t,
                         const double dev[3]) {
  TermSums sums;
  const ChebyshevRowSeries* rows = block.series;
  for (int r = block.first_row; r <= block.last_row; ++r, ++rows) {
    double a[4], b[4];
    evaluate_chebyshev_pair4(kBlockCoefficients, block.centre, block.half_length, rows->A, rows->B, t, a, b);
    const double Aa = a[0] + a[1] * dev[0] + a[2] * dev[1] + a[3] * dev[2];
    const double Ab = b[0] + b[1] * dev[0] + b[2] * dev[1] + b[3] * dev[2];
    const IndexRow& k = block.idx[r - 1];
    double cpsi = 1.0, spsi = 0.0;
    for (int j = 0; j < 4; ++j) {
      const int kj = k[static_cast<std::size_t>(j)];
      // Zero multipliers are skipped, so an angle's table is read only where the row uses it.
      if (kj == 0) continue;
      const double c = work.cos_table[j][kZeroRow + kj];
      const double s = work.sin_table[j][kZeroRow + kj];
      const double next = cpsi * c - spsi * s;
      spsi = cpsi * s + spsi * c;
      cpsi = next;
    }
    // dS/dpsi of a cos psi + b sin psi.
    const double W = Ab * cpsi - Aa * spsi;
    // dS/dp_j = a_(j+1) cos psi + b_(j+1) sin psi.
    for (int j = 0; j < 3; ++j) sums.amplitude_part[j] += a[j + 1] * cpsi + b[j + 1] * spsi;
    sums.k1W += k[0] * W;
    sums.k2W += k[1] * W;
    sums.k3W += k[2] * W;
  }
  return sums;
}

}  // namespace

// With no group or interval loaded, the default view is returned (last_row 0 < first_row 1), and
// the evaluation treats it as having no terms.
ChebyshevBlockView chebyshev_block_view(const ChebyshevBlockFile& blocks, const ChebyshevBlockState& state) {
  ChebyshevBlockView view;
  if (state.group < 1 || state.interval < 1) return view;
  view.first_row = state.first_row;
  view.last_row = state.last_row;
  view.idx = blocks.idx.data();
  // Block (g, i) is at (g - 1) M2 + i - 1; first_series gives the series entry of its first row.
  view.series = blocks.series.data() + blocks.first_series[blocks.block_index(state.group, state.interval)];
  view.centre = state.centre;
  view.half_length = state.half_length;
  view.nmax = blocks.nmax;
  return view;
}

void evaluate_periodic_perturbations(PeriodicPerturbationWork& work, const std::int16_t& light_time_flag,
                                     const ParameterVector& Z, const ElementTable& Y, const AffineMap3x4& Mc,
                                     const PerturbationTerms& mode, const ChebyshevBlockView& block,
                                     const SeriesView& series, const double& t, const double angles[3],
                                     const double actions[3], const double reference_actions[3],
                                     double dtheta[3], double dp[3]) {
  const bool direct = mode == PerturbationTerms::kDirect;
  // With no terms, the function returns before touching dtheta and dp.
  if (direct ? series.n <= 0 : block.last_row < block.first_row) return;

  // Largest multiple needed per angle.
  int bound[kSeriesAngles] = {};
  for (int j = 0; j < kSeriesAngles; ++j) {
    // Block rows only carry x, v, H and GMST, so the lunisolar bounds are 0 in block mode.
    bound[j] = direct ? series.nmax[j] : (j < 4 ? block.nmax[static_cast<std::size_t>(j)] : 0);
    if (bound[j] < 0 || bound[j] > kMaxPeriodicMultiplier) {
      throw std::invalid_argument("periodic perturbations: multiplier bound " + std::to_string(bound[j]) +
                                  " of angle " + std::to_string(j + 1) + " beyond the tables of 16");
    }
  }

  // Intermediate orbit at the current actions.
  IntermediateOrbitRecord& R = work.R;
  for (int k = 1; k <= 4; ++k) R.R(k) = Z[static_cast<std::size_t>(k - 1)];
  double dev[3];
  // The action deviations feed both the constants of motion and the amplitude coefficients c2..c4.
  for (int i = 0; i < 3; ++i) dev[i] = actions[i] - reference_actions[i];
  double v4[4];
  augment_with_one(dev, v4);
  double constants[3];
  affine_map_3x4(v4, Mc.data(), constants);
  R.set_constants_of_motion(constants[0], constants[1], constants[2]);
  // The orbit must be solved, then its eccentricity checked, then its coefficients formed.
  // solve_anomalies and angle_partials read coefficients R(19)..R(50).
  solve_intermediate_orbit(R);
  require_eccentricity_of_state(R, t);
  intermediate_orbit_coefficients(R);

  // Anomalies of the mean angles and the node angle H.
  const double l = std::fmod(angles[0], kTwoPi);
  const double g = std::fmod(angles[1], kTwoPi);
  const double h = std::fmod(angles[2], kTwoPi);
  const Anomalies a = solve_anomalies(R, l, g);
  // H is h plus the periodic terms in w, v and x that use the anomalies just solved.
  const double H = h + R.R(46) * a.w + R.R(22) * a.sv + R.R(23) * a.s2v + R.R(24) * a.s3v + R.R(25) * a.s4v +
                   R.R(29) * a.sx - R.R(30) * a.s2x;

  // Multiple-angle tables of the nine series angles.
  fill_multiples(work, 0, bound[0], a.cx, a.sx);
  fill_multiples(work, 1, bound[1], a.cv, a.sv);
  fill_multiples(work, 2, bound[2], std::cos(H), std::sin(H));
  // GMST is computed only when a term needs it, at t shifted back by TT - UTC.
  if (bound[3] > 0) {
    double tt_utc = 0.0;
    tt_minus_utc_days(t, tt_utc);
    const double gmst = greenwich_mean_sidereal_time(t - tt_utc);
    fill_multiples(work, 3, bound[3], std::cos(gmst), std::sin(gmst));
  } else {
    // An unused angle still gets its zero row, cos 0 = 1 and sin 0 = 0.
    fill_multiples(work, 3, 0, 1.0, 0.0);
  }
  bool lunisolar = false;
  for (int j = 4; j < kSeriesAngles; ++j) lunisolar = lunisolar || bound[j] > 0;
  if (lunisolar) {
    const double epoch = light_time_flag == 1 ? t - kLightTimeOneAuDays : t;
    double arg[5];
    lunisolar_mean_arguments(epoch, arg[0], arg[1], arg[2], arg[3], arg[4]);
    for (int j = 4; j < kSeriesAngles; ++j) fill_multiples(work, j, bound[j], std::cos(arg[j - 4]), std::sin(arg[j - 4]));
  } else {
    for (int j = 4; j < kSeriesAngles; ++j) fill_multiples(work, j, 0, 1.0, 0.0);
  }

  const AnglePartials d = angle_partials(R, Y, a);
  const TermSums sums = direct ? direct_term_sums(work, series, bound, dev) : block_term_sums(work, block, t, dev);
  // dtheta_j = -dS/dp_j: the amplitude part plus the chain rule through x, v and H. dp_j is
  // dS/d(l, g, h)_j from the mean-angle columns 3..5.
  for (int j = 0; j < 3; ++j) {
    dtheta[j] = -(sums.amplitude_part[j] + d.x[j] * sums.k1W + d.v[j] * sums.k2W + d.H[j] * sums.k3W);
    dp[j] = d.x[j + 3] * sums.k1W + d.v[j + 3] * sums.k2W + d.H[j + 3] * sums.k3W;
  }
}

}  // namespace slr

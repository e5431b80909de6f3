/*
 * Computes the intermediate-orbit quantities of one record in two stages that must run in this
 * order. solve_intermediate_orbit reads R(1) and R(3) to R(7), refines a, w, q1 and q2 over five
 * fixed passes, and writes R(8) to R(13), R(31) and R(41). intermediate_orbit_coefficients then
 * reads those results with R(1), R(3), R(4) and R(7) and fills R(14) to R(50), several of them
 * from earlier ones. truncated_series_product multiplies two coefficient series, dropping terms
 * past the requested count.
 */
#include "orbit_core/intermediate_orbit.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace slr {

void solve_intermediate_orbit(IntermediateOrbitRecord& rec) {
  const double mu = rec.R(1);
  const double c = rec.R(3);
  const double sigma = rec.R(4);
  const double E = rec.R(5);
  const double G = rec.R(6);
  const double H = rec.R(7);

  // Starting values; R(41) later takes sqrt(-E^3), which is real only for E ≤ 0.
  const double a0 = -mu / E;
  const double y = -G / mu;
  const double q0 = -H * H / G;
  const double h = H * H / mu;

  double a = a0;
  double w = y / a0;
  double q1 = q0;
  double q2 = q0;
  double eps = 0.0;
  double t = 0.0;

  // Five passes, no convergence test. Within a pass a is updated first (with
  // the q1 of the start of the pass), then w with the new a, then q1; q2 uses
  // the new a and w.
  for (int pass = 1; pass <= 5; ++pass) {
    // eps and the quantities A, B, S and t derived from it use a and w as left by the previous
    // pass, or a0 and y/a0 on the first pass.
    eps = c / (a * w);
    const double B = w * eps * eps;
    const double A = 2.0 * eps * eps * (2.0 - w);
    const double S = 1.0 + A + B * B;
    t = eps * sigma;

    const double u1 = 1.0 - q1;
    // sqrt(1 - q1) needs q1 ≤ 1 at every pass.
    const double rho = (1.0 - 2.0 * t * std::sqrt(u1) - B * u1) / ((B * B * u1 + A) * u1 + 1.0);
    const double P = S * rho;
    const double F = (P - rho) * q1 + 1.0;
    a = (1.0 - B * q1 * rho) * a0;
    w = y / (a * F);
    q1 = q0 * F / P;

    const double u2 = 1.0 - q2;
    const double D = (B * B * u2 + A) * u2 + 1.0;
    const double P2 = 1.0 + 2.0 * t * std::sqrt(u2) - B * u2;
    // q2 is refreshed from the a and w just updated, so moving it above those updates would change
    // the result.
    q2 = h * D / (S * a * w * P2);
  }

  rec.R(8) = a;
  rec.R(9) = std::sqrt(zero_if_rounding_negative(1.0 - w));
  rec.R(12) = std::sqrt(1.0 - q1);
  rec.R(13) = -std::sqrt(1.0 - q2);
  rec.R(10) = rec.R(12) + t * q1 * (1.0 - 3.0 * t * rec.R(12) - eps * eps * (3.0 - 4.0 * (1.0 - q1) + (1.0 - w)));
  rec.R(11) = std::sqrt(1.0 - rec.R(10) * rec.R(10));
  // The sign of R(11) follows the sign of H; the same test on R(7) sets the sign of cs in the
  // coefficients.
  if (H < 0.0) rec.R(11) = -rec.R(11);
  rec.R(41) = std::sqrt(-(E * E * E)) / mu;
  rec.R(31) = -rec.R(8) * rec.R(9) * E / mu;
}

// Reads R(8), R(9), R(10) and R(7), so solve_intermediate_orbit must have run on this record
// first.
void intermediate_orbit_coefficients(IntermediateOrbitRecord& rec) {
  const double mu = rec.R(1);
  const double c = rec.R(3);
  const double sigma = rec.R(4);
  const double a = rec.R(8);
  const double e = rec.R(9);
  const double s = rec.R(10);

  const double e2 = e * e;
  const double e4 = e2 * e2;
  const double W = 1.0 - e2;
  const double s2 = s * s;
  const double s4 = s2 * s2;
  const double v = 1.0 - s2;
  double cs = std::sqrt(1.0 - s2);
  if (rec.R(7) < 0.0) cs = -cs;
  const double sig2 = sigma * sigma;
  // k = c / (a (1 - e^2)); for example c = 2, a = 4, e = 0 gives k = 0.5 and K = 0.25.
  const double k = c / (a * W);
  const double K = k * k;
  const double g = K * K / 8.0;
  const double Q = std::sqrt(mu * a * W);

  rec.R(14) = e * (1.0 + K * W * (1.0 - 2.0 * s2 + K * (3.0 - 2.0 * v * v * e2 - 16.0 * s2 + 14.0 * s4)));
  rec.R(15) = -k * sigma * (1.0 - 2.0 * s2 - K * (3.0 - 12.0 * s2 + 10.0 * s4 + (1.0 - 2.0 * s4) * e2));
  rec.R(16) = k * sigma * s * (1.0 - K * (5.0 - 6.0 * s2 - (1.0 - 2.0 * s2) * e2));
  rec.R(17) = Q * (1.0 + (K / 2.0) * ((3.0 + e2) * v + (6.0 - 7.0 * s2) * sig2) -
                   g * v * ((3.0 * s2 + 1.0) * e4 + (34.0 * s2 + 6.0) * e2 + 11.0 * s2 + 9.0));
  rec.R(18) = Q * (1.0 - g * (9.0 - 72.0 * s2 + 64.0 * s4 + (2.0 - 40.0 * s2 + 48.0 * s4) * e2 + e4) -
                   (K / 2.0) * (3.0 - 4.0 * s2 - e2));
  rec.R(26) = K * s2 * (W - 4.0 * K * W * v + sig2) / 8.0;
  rec.R(27) = K * e2 * (s2 - K * (1.0 - 10.0 * s2 + 11.0 * s4 + e2 * s4)) / 8.0;
  // Needs R(26) and R(27), which are set just above.
  rec.R(19) = rec.R(17) * ((9.0 * rec.R(27) + 2.0) * rec.R(27) + 1.0) /
              (rec.R(18) * ((9.0 * rec.R(26) + 2.0) * rec.R(26) + 1.0));
  rec.R(20) = 2.0 * k * sigma * s * cs * (1.0 - K * (4.0 - 5.0 * s2 + e2 * s2));
  rec.R(21) = -K * cs *
              (1.0 + e2 / 2.0 +
               (K / 16.0) * (24.0 - 56.0 * s2 - (3.0 * s2 + 2.0) * e4 - 4.0 * (16.0 * s2 + 1.0) * e2));
  rec.R(22) = -2.0 * K * cs * e * (1.0 + (K / 8.0) * (4.0 - 28.0 * s2 - (7.0 * s2 + 6.0) * e2));
  rec.R(23) = -(K * cs * e2 / 4.0) * (1.0 - (K / 2.0) * ((1.0 + s2) * e2 + 11.0));
  rec.R(24) = (2.0 - s2) * K * K * cs * e * e2 / 4.0;
  rec.R(25) = (2.0 + s2) * K * K * cs * e4 / 64.0;
  rec.R(28) = -(K * cs / 2.0) * (3.0 * sig2 + W - (K / 8.0) * W * (30.0 - 35.0 * s2 + (2.0 + 3.0 * s2) * e2));
  rec.R(29) = K * k * sigma * s * cs * W;
  rec.R(30) = 6.0 * W * W * s2 * K * K * cs / 64.0;

  const double N1 = 1.0 - (K * K / 8.0) * W * (20.0 - 136.0 * s2 + 113.0 * s4 - (24.0 * s2 - 47.0 * s4 + 8.0) * e2) -
                    (K / 2.0) * W * (4.0 - 7.0 * s2);
  const double N2 =
      K * W * (2.0 - 3.0 * s2 + (K / 2.0) * (2.0 - 22.0 * s2 + 19.0 * s4 - (10.0 - 13.0 * s2) * e2 * s2));
  // Z divides by sqrt(1 - R(14)^2), so it needs |R(14)| < 1.
  const double Z = W * W / ((N1 + N2) * std::sqrt(1.0 - rec.R(14) * rec.R(14)));
  const double T1 = (K / 2.0) * ((K / 2.0) * (6.0 - 20.0 * s2 + 15.0 * s4 - e2 * s4) - s2);
  const double T2 = -(2.0 - s2) * K * (K / 2.0) * s2;
  const double T3 = 3.0 * K * (K / 8.0) * s4;
  const double Zp = K * Z * rec.R(18) / rec.R(17);

  rec.R(32) = Z * ((1.0 + rec.R(14) * rec.R(14) / 2.0) * T3 + T1 + T2);
  rec.R(33) = Z * rec.R(14) * (2.0 * T3 + T2);
  rec.R(34) = Z * e2 * T3 / 4.0;
  rec.R(35) = Zp * s2 * (3.0 * rec.R(26) + 1.0) / 2.0;
  rec.R(36) = -Zp * s * (2.0 * rec.R(15) - 1.5 * s * rec.R(16));
  rec.R(37) = -Zp * s2 * (0.25 + rec.R(26));
  rec.R(38) = -Zp * s2 * rec.R(16) / 6.0;
  rec.R(39) = Zp * s2 * rec.R(26) / 8.0;
  // These lines are chained: R(45) precedes R(43), R(46) precedes R(44), and R(42) uses R(41) from
  // the solve stage and R(40) from this line.
  rec.R(40) = -rec.R(32) - rec.R(19) * rec.R(35);
  rec.R(45) = rec.R(19) - 1.0;
  rec.R(42) = rec.R(41) / (1.0 - rec.R(40));
  rec.R(43) = rec.R(42) * rec.R(45);
  rec.R(46) = rec.R(19) * rec.R(28) + rec.R(21);
  rec.R(44) = rec.R(46) * rec.R(42);
  rec.R(47) = (4.0 * rec.R(26) + 1.0) * rec.R(26);
  rec.R(48) = -0.75 * rec.R(26) * rec.R(26);
  rec.R(49) = -(4.0 * rec.R(27) + 1.0) * rec.R(19) * rec.R(27);
  rec.R(50) = 0.75 * rec.R(27) * rec.R(27) * rec.R(19);

  // These corrections add onto values set above and need R(47) and R(49), so they stay last.
  rec.R(23) += rec.R(49) * rec.R(28);
  rec.R(30) += rec.R(47) * rec.R(28);
  rec.R(34) += rec.R(49) * rec.R(35);
  rec.R(37) += rec.R(47) * rec.R(35);
}

// Truncated product of series a (na terms) and b (nb terms): for i up to nc, c[i-1] sums a[j-1]
// b[i-j] over every j with both indices in range. With na = nb = 2, c[1] = a[0] b[1] + a[1] b[0].
// Throws invalid_argument if nc exceeds kSeriesOrder; c must hold kSeriesOrder entries, all of
// them zeroed, so those past nc stay zero.
void truncated_series_product(const double* a, const double* b, double* c, int na, int nb, int nc) {
  if (nc > kSeriesOrder) throw std::invalid_argument("truncated_series_product: more than 11 coefficients asked");
  std::fill(c, c + kSeriesOrder, 0.0);
  for (int i = 1; i <= nc; ++i) {
    const int jmax = std::min(i, na);
    for (int j = 1; j <= jmax; ++j) {
      if (i - j + 1 <= nb) c[i - 1] += b[i - j] * a[j - 1];
    }
  }
}

}  // namespace slr

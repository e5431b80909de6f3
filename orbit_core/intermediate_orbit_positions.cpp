#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/constants.hpp"

#include <cmath>

namespace slr {

namespace {
constexpr double kHalfPi = 1.570796326794896;     // pi/2 as the theory carries it
constexpr double kTwoThirds = 0.666666666666667;  // exponent of E = -(n*mu)^(2/3)
constexpr double kAnomalyTolerance = 1e-10;       // rad
constexpr int kMaxAnomalyPasses = 15;
}  // namespace

void position_from_intermediate_orbit(const IntermediateOrbitRecord& rec, double theta1, double theta2,
                                      double theta3, double position[3]) {
  auto R = [&rec](int k) { return rec.R(k); };

  // Start values: the true anomaly v and the anomaly psi start at theta1,
  // the latitude argument phi at zero.
  double u = theta1;
  double sin_v = std::sin(theta1);
  double cos_v = std::cos(theta1);
  double sin_psi1 = std::sin(theta1);
  double sin_phi = 0.0;
  double cos_phi = 1.0;
  double psi_prev = theta1;
  double phi_prev = 0.0;

  double d = 0.0;
  double psi = theta1;
  double sin_2v = 0.0, cos_2v = 1.0, sin_4v = 0.0;
  double sin_2phi = 0.0, cos_2phi = 1.0, sin_4phi = 0.0;
  const double root_14 = std::sqrt(1.0 - R(14) * R(14));

  for (int pass = 1; pass <= kMaxAnomalyPasses; ++pass) {
    d = u - theta1;
    sin_2v = 2.0 * sin_v * cos_v;
    cos_2v = cos_v * cos_v - sin_v * sin_v;
    sin_4v = 2.0 * sin_2v * cos_2v;
    sin_2phi = 2.0 * sin_phi * cos_phi;
    cos_2phi = cos_phi * cos_phi - sin_phi * sin_phi;
    sin_4phi = 2.0 * sin_2phi * cos_2phi;

    psi = theta1 + R(31) * sin_psi1 + R(40) * d - R(33) * sin_v - R(34) * sin_2v - R(36) * sin_phi +
          R(37) * sin_2phi + R(38) * (sin_phi * cos_2phi + cos_phi * sin_2phi) - R(39) * sin_4phi;

    sin_psi1 = std::sin(psi);
    const double cos_psi = std::cos(psi);
    const double f = 1.0 / (1.0 - R(14) * cos_psi);
    sin_v = f * root_14 * sin_psi1;
    cos_v = f * (cos_psi - R(14));

    // u = psi + (v - psi), the difference taken through its tangent.
    u = psi + std::atan((sin_v * cos_psi - cos_v * sin_psi1) / (cos_v * cos_psi + sin_v * sin_psi1));

    const double phi =
        theta2 + R(45) * d + R(49) * sin_2v + R(50) * sin_4v - R(47) * sin_2phi + R(48) * sin_4phi + u;
    sin_phi = std::sin(phi);
    cos_phi = std::cos(phi);

    // Leave when neither the anomaly nor the latitude argument moved. The
    // latitude argument depends on its own previous value (R47, R48), so a
    // test on psi alone would leave after the first pass whenever psi starts
    // at its solution (circular orbit, theta1 at perigee or apogee) with phi
    // still at its start value, about 1e-4 rad (a kilometre) off.
    if (std::fabs(psi_prev - psi) < kAnomalyTolerance && std::fabs(phi_prev - phi) < kAnomalyTolerance) break;
    psi_prev = psi;
    phi_prev = phi;
  }

  const double r = R(8) * (1.0 - R(9) * std::cos(psi));
  const double zeta = (R(15) - R(10) * cos_phi) / (1.0 - R(16) * cos_phi);
  const double rho = std::sqrt((1.0 - zeta * zeta) * (r * r + R(3) * R(3)));

  const double m = R(20) - R(11) * cos_phi;
  const double N = 1.0 / std::sqrt(m * m + sin_phi * sin_phi);
  const double alpha1 = m * N;
  const double alpha2 = sin_phi * N;

  // The double angles are those formed at the start of the last pass; sin v,
  // cos v and sin phi those computed in it.
  const double lambda = theta3 + R(46) * d + R(29) * sin_phi - R(30) * sin_2phi + kHalfPi + R(22) * sin_v +
                        R(23) * sin_2v + R(24) * (sin_v * cos_2v + cos_v * sin_2v) + R(25) * sin_4v;
  const double cos_l = std::cos(lambda);
  const double sin_l = std::sin(lambda);

  position[0] = rho * (alpha2 * cos_l - alpha1 * sin_l);
  position[1] = rho * (alpha2 * sin_l + alpha1 * cos_l);
  position[2] = r * zeta + R(3) * R(4);
}

void intermediate_orbit_from_elements(double mu, double c, double sigma, double n, double e, double inclination_deg,
                                      double& E, double& G, double& H) {
  const double incl = inclination_deg * kTwoPi / 360.0;
  const double si = std::sin(incl);
  const double ci = std::cos(incl);

  E = -std::pow(n * mu, kTwoThirds);
  const double a0 = -mu / E;
  const double ee = e * e;
  const double W = 1.0 - ee;
  const double b = c / a0;

  double a = a0;
  double s1 = si;
  double s2 = -si;
  double eps2 = 0.0, eps4 = 0.0, k1c = 0.0, rho1 = 0.0;

  // Seven passes, no convergence test.
  for (int pass = 1; pass <= 7; ++pass) {
    const double eps = c / (a * W);
    eps2 = eps * eps;
    eps4 = eps2 * eps2;
    const double t = sigma * eps;

    const double p1 = s1 * s1;
    k1c = 1.0 - s1 * s1;
    rho1 = (1.0 - 2.0 * t * s1 - W * eps2 * p1) / (eps4 * p1 * p1 * W * W + 2.0 * (1.0 + ee) * eps2 * p1 + 1.0);
    const double k1 = 1.0 - rho1 * k1c;

    a = (1.0 - eps2 * W * k1c * rho1) * a0;

    const double p2 = s2 * s2;
    const double k2c = 1.0 - s2 * s2;
    const double rho2 =
        (1.0 - 2.0 * t * s2 - W * eps2 * p2) / (eps4 * p2 * p2 * W * W + 2.0 * (1.0 + ee) * eps2 * p2 + 1.0);
    const double k2 = 1.0 - rho2 * k2c;

    const double M1 = ((2.0 * s1 + s2) * b * eps + 2.0 * t) * p1 * s2 + k1;
    const double M2 = ((2.0 * s2 + s1) * b * eps + 2.0 * t) * p2 * s1 + k2;
    const double lam = std::sqrt((M1 / M2) * (k2 / k1));
    const double r = rho1 / rho2;

    s2 = (r - (lam + 1.0) * (lam + 1.0) * si * si * r + (1.0 - lam * lam * r) * p2 - 1.0) /
         (2.0 * lam * (lam + 1.0) * r * si);
    s1 = (lam + 1.0) * si + lam * s2;
  }

  const double L = 2.0 * eps2 * (1.0 + ee) + eps4 * W * W + 1.0;
  H = std::sqrt(L * a * W * zero_if_rounding_negative(k1c) * rho1 * mu);
  if (ci < 0.0) H = -H;
  G = -((2.0 * eps2 * (1.0 + ee) * k1c + eps4 * W * W * k1c) * rho1 + 1.0) * mu * a * W;
}

}  // namespace slr

// Test support of the theory tables: element sets built from the
// intermediate orbit, their derivative table Y by central differences, and
// the orbit functions that the series tables expand, evaluated directly from
// the record.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "earth_models/orbit_integration.hpp"
#include "orbit_core/intermediate_orbit.hpp"
#include "orbit_core/tests/intermediate_orbit_fixtures.hpp"
#include "theory_tables/series_coefficient_tables.hpp"

namespace slr::testing {

constexpr double kReferenceRadius = 6378.137;  // km, carried as R(2)

// An orbit: elements in the two-body sense from which the constants of
// motion are formed, and the model constants c (km) and sigma.
struct TheoryOrbit {
  double a_km;
  double e;
  double incl_deg;
  double c_km;
  double sigma;
};

// Constants of motion E, G, H of the orbit with the semi-major axis scaled
// by (1 + x1), the eccentricity moved by x2 and the inclination by x3
// (rad): the three parameters x play the part of the actions for the
// derivatives (smooth in x also for small eccentricities).
inline IntermediateOrbitRecord theory_record(const TheoryOrbit& o, const std::array<double, 3>& x) {
  const double a = o.a_km * (1.0 + x[0]);
  const double e = o.e + x[1];
  const double incl = o.incl_deg * kPi / 180.0 + x[2];
  const double E = -kMu / a;
  const double G = -kMu * a * (1.0 - e * e);
  const double H = std::sqrt(-G) * std::cos(incl);
  IntermediateOrbitRecord rec = position_record(o.c_km, o.sigma, E, G, H);
  rec.R(2) = kReferenceRadius;
  return rec;
}

// The two derived quantities whose derivatives Y carries: h of the radius
// series and K = (c/((1 - e^2) a))^2.
inline double anomaly_h(const IntermediateOrbitRecord& r) {
  return (r.R(14) - r.R(9)) / (1.0 - r.R(9) * r.R(14));
}
inline double squared_k(const IntermediateOrbitRecord& r) {
  const double k = r.R(3) / ((1.0 - r.R(9) * r.R(9)) * r.R(8));
  return k * k;
}

struct ElementSet {
  ParameterVector Z{};
  ElementTable Y{};
  double& y(int k, int j) { return Y[static_cast<std::size_t>((j - 1) * 30 + (k - 1))]; }
};

constexpr double kDerivativeStep = 1e-6;

// Z = entries 1-50 of the record at x; Y by central differences in x.
inline ElementSet element_set(const TheoryOrbit& o, const std::array<double, 3>& x = {0.0, 0.0, 0.0}) {
  ElementSet s;
  const IntermediateOrbitRecord r0 = theory_record(o, x);
  for (int k = 1; k <= 50; ++k) s.Z[static_cast<std::size_t>(k - 1)] = r0.R(k);
  struct RowOf {
    int row;
    std::function<double(const IntermediateOrbitRecord&)> f;
  };
  const std::vector<RowOf> rows = {
      {3, [](const IntermediateOrbitRecord& r) { return r.R(8); }},
      {4, [](const IntermediateOrbitRecord& r) { return r.R(9); }},
      {5, [](const IntermediateOrbitRecord& r) { return r.R(10); }},
      {8, [](const IntermediateOrbitRecord& r) { return r.R(14); }},
      {11, [](const IntermediateOrbitRecord& r) { return r.R(16); }},
      {12, [](const IntermediateOrbitRecord& r) { return r.R(15); }},
      {18, [](const IntermediateOrbitRecord& r) { return anomaly_h(r); }},
      {20, [](const IntermediateOrbitRecord& r) { return squared_k(r); }},
      {21, [](const IntermediateOrbitRecord& r) { return r.R(31); }},
      {23, [](const IntermediateOrbitRecord& r) { return r.R(45); }},
      {24, [](const IntermediateOrbitRecord& r) { return r.R(46); }},
      {25, [](const IntermediateOrbitRecord& r) { return r.R(11); }},
      {26, [](const IntermediateOrbitRecord& r) { return r.R(20); }},
      {27, [](const IntermediateOrbitRecord& r) { return r.R(37); }},
      {29, [](const IntermediateOrbitRecord& r) { return r.R(47); }},
  };
  for (int j = 1; j <= 3; ++j) {
    std::array<double, 3> xp = x, xm = x;
    xp[static_cast<std::size_t>(j - 1)] += kDerivativeStep;
    xm[static_cast<std::size_t>(j - 1)] -= kDerivativeStep;
    const IntermediateOrbitRecord rp = theory_record(o, xp);
    const IntermediateOrbitRecord rm = theory_record(o, xm);
    for (const RowOf& row : rows) s.y(row.row, j) = (row.f(rp) - row.f(rm)) / (2.0 * kDerivativeStep);
  }
  return s;
}

inline void build_all_tables(const ElementSet& s, SeriesCoefficientTables& t) {
  build_series_table_b(s.Z, s.Y, t.T3);
  build_series_table_c(s.Z, s.Y, t.T2);
  build_series_table_a(s.Z, s.Y, t.T1);
  build_series_table_d(s.Z, s.Y, t.R1, t.R2);
  build_series_table_main(s.Z, s.Y, t.T2, t.T1, t.T4);
}

// Orbit functions of the intermediate orbit, from the record entries alone.
// Eccentric-like anomaly psi of the true anomaly v (eccentricity R(14)).
inline double anomaly_psi(const IntermediateOrbitRecord& r, double v) {
  const double e = r.R(14);
  const double den = 1.0 + e * std::cos(v);
  return std::atan2(std::sqrt(1.0 - e * e) * std::sin(v) / den, (std::cos(v) + e) / den);
}
// Radius r = R(8) (1 - R(9) cos psi), km.
inline double orbit_radius(const IntermediateOrbitRecord& r, double v) {
  return r.R(8) * (1.0 - r.R(9) * std::cos(anomaly_psi(r, v)));
}
// Latitude function zeta = (R(15) - R(10) cos phi)/(1 - R(16) cos phi).
inline double latitude_zeta(const IntermediateOrbitRecord& r, double phi) {
  return (r.R(15) - r.R(10) * std::cos(phi)) / (1.0 - r.R(16) * std::cos(phi));
}
// v - theta1 with theta1 = psi - R(31) sin psi (the mean anomaly).
inline double anomaly_excess(const IntermediateOrbitRecord& r, double v) {
  const double psi = anomaly_psi(r, v);
  const double d = std::atan2(std::sin(v - psi), std::cos(v - psi));
  return d + r.R(31) * std::sin(psi);
}

// Fourier coefficients of a 2 pi-periodic function by the trapezoidal rule
// on n points (exact for harmonics below n/2): cosine a_0..a_kmax (a_0 the
// mean) and sine b_0..b_kmax.
struct Fourier {
  std::vector<double> a, b;
};
inline Fourier fourier(const std::function<double(double)>& f, int kmax, int n = 512) {
  Fourier out{std::vector<double>(static_cast<std::size_t>(kmax + 1), 0.0),
              std::vector<double>(static_cast<std::size_t>(kmax + 1), 0.0)};
  for (int i = 0; i < n; ++i) {
    const double x = 2.0 * kPi * i / n;
    const double fx = f(x);
    for (int k = 0; k <= kmax; ++k) {
      out.a[static_cast<std::size_t>(k)] += fx * std::cos(k * x);
      out.b[static_cast<std::size_t>(k)] += fx * std::sin(k * x);
    }
  }
  for (int k = 0; k <= kmax; ++k) {
    const double w = (k == 0 ? 1.0 : 2.0) / n;
    out.a[static_cast<std::size_t>(k)] *= w;
    out.b[static_cast<std::size_t>(k)] *= w;
  }
  return out;
}

// Mean anomaly -> true anomaly of the two-body orbit (Kepler's equation by
// Newton iteration).
inline double true_anomaly(double mean_anomaly, double e) {
  double E = mean_anomaly;
  for (int i = 0; i < 50; ++i) E -= (E - e * std::sin(E) - mean_anomaly) / (1.0 - e * std::cos(E));
  return std::atan2(std::sqrt(1.0 - e * e) * std::sin(E), std::cos(E) - e);
}

}  // namespace slr::testing

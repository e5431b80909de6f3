// Support of the eclipse search tests and benchmark: a LAGEOS-like orbit
// tabulated in three-day cubic spans, the project's Sun and Moon tables, and
// an independent evaluation of the shadow geometry with root finding of the
// contact times.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "earth_models/orbit_integration.hpp"
#include "earth_models/orbit_spans.hpp"
#include "earth_models/tide_tables.hpp"
#include "orbit_core/intermediate_orbit.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "prediction/sun_moon_series.hpp"
#include "record_files/console.hpp"

namespace slr::testing {

constexpr double kEclPi = 3.141592653589793;
constexpr double kMuKm3s2 = 398600.4418;
constexpr double kTwoCentresKm = 210.0;  // c, about R sqrt(J2)
constexpr double kTwoCentresSigma = -0.035;

// Angles of the mean-element state: linear in time with the rates of the
// intermediate orbit, plus slow periodic terms of the size of lunisolar
// perturbations, so that a cubic span is exact only on its own three days.
struct OrbitAngles {
  double t_ref = 0.0;                                  // MJD TT
  std::array<double, 3> at_ref{};                      // rad
  std::array<double, 3> rate{};                        // rad/day
  std::array<double, 3> wobble{};                      // rad, amplitude of a periodic term
  std::array<double, 3> wobble_period{1.7, 2.9, 2.3};  // days

  std::array<double, 3> at(double t) const {
    std::array<double, 3> v{};
    for (int i = 0; i < 3; ++i) {
      const double x = t - t_ref;
      v[i] = at_ref[i] + rate[i] * x + wobble[i] * std::sin(2.0 * kEclPi * x / wobble_period[i] + 0.4 * i);
    }
    return v;
  }
};

// A LAGEOS-like intermediate orbit (a = 12270 km, e = 0.0045,
// i = 109.84 deg) with the map from actions to its constants of motion.
struct TestOrbit {
  IntermediateOrbitRecord record;  // position filling at the mean actions
  ParameterVector parameters{};    // entries 1-4: mu, -, c, sigma
  AffineMap3x4 Mc{};
  std::array<double, 3> reference_actions{1000.0, 2000.0, 3000.0};
  std::array<double, 3> mean_action_offset{0.5, -0.3, 0.1};
  double action_wobble = 0.2;  // on the first action, period 1.3 d
  OrbitAngles angles;
  double revolutions_per_day = 0.0;  // from the rate of the first angle

  std::array<double, 3> actions(double t) const {
    std::array<double, 3> p{};
    for (int i = 0; i < 3; ++i) p[i] = reference_actions[i] + mean_action_offset[i];
    p[0] += action_wobble * std::sin(2.0 * kEclPi * (t - angles.t_ref) / 1.3);
    return p;
  }
};

inline TestOrbit lageos_like_orbit(double a_km = 12270.0, double e = 0.0045, double incl_deg = 109.84) {
  TestOrbit o;
  const double n_rad_s = std::sqrt(kMuKm3s2 / (a_km * a_km * a_km));
  double E, G, H;
  intermediate_orbit_from_elements(kMuKm3s2, kTwoCentresKm, kTwoCentresSigma, n_rad_s, e, incl_deg, E, G, H);
  o.record.R(1) = kMuKm3s2;
  o.record.R(3) = kTwoCentresKm;
  o.record.R(4) = kTwoCentresSigma;
  o.record.R(5) = E;
  o.record.R(6) = G;
  o.record.R(7) = H;
  solve_intermediate_orbit(o.record);
  intermediate_orbit_coefficients(o.record);
  o.parameters[0] = kMuKm3s2;
  o.parameters[1] = 0.0;
  o.parameters[2] = kTwoCentresKm;
  o.parameters[3] = kTwoCentresSigma;
  // Mc: (1, dp) -> (E, G, H); the columns of dp are small, and column 1
  // makes the mean actions give the constants above.
  const double slope[3] = {1e-6, -2e-3, 1e-3};
  for (int i = 0; i < 3; ++i) {
    o.Mc[static_cast<std::size_t>(3 * (i + 1) + i)] = slope[i];
    o.Mc[static_cast<std::size_t>(i)] = o.record.R(5 + i) - slope[i] * o.mean_action_offset[i];
  }
  for (int i = 0; i < 3; ++i) o.angles.rate[i] = o.record.R(42 + i) * 86400.0;
  o.revolutions_per_day = o.angles.rate[0] / (2.0 * kEclPi);
  o.angles.wobble = {1e-3, 2e-4, 5e-4};
  return o;
}

// Spans of three days from `begin` until `end` is passed, the cubic of
// each through the states at 0, 1, 2 and 3 days after its begin.
inline OrbitSpans tabulate(const TestOrbit& o, double begin, double end) {
  // Inverse of the matrix of powers (1, tau, tau^2, tau^3), tau = 0..3.
  const double inv[4][4] = {{1.0, 0.0, 0.0, 0.0},
                            {-11.0 / 6.0, 3.0, -1.5, 1.0 / 3.0},
                            {1.0, -2.5, 2.0, -0.5},
                            {-1.0 / 6.0, 0.5, -0.5, 1.0 / 6.0}};
  OrbitSpans spans;
  double t = begin;
  do {
    OrbitSpan span;
    span.begin = t;
    span.end = t + 3.0;
    std::array<double, 3> ang[4], act[4];
    for (int node = 0; node < 4; ++node) {
      ang[node] = o.angles.at(t + node);
      act[node] = o.actions(t + node);
    }
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 4; ++j) {
        double ca = 0.0, cb = 0.0;
        for (int node = 0; node < 4; ++node) {
          ca += inv[j - 1][node] * ang[node][static_cast<std::size_t>(i - 1)];
          cb += inv[j - 1][node] * act[node][static_cast<std::size_t>(i - 1)];
        }
        span.CA(i, j) = ca;
        span.CB(i, j) = cb;
      }
    }
    spans.append(span);
    t += 3.0;
  } while (t < end);
  return spans;
}

// The project's MOON.KTB and SOON.KTB (fitted to accurate positions by
// tools/tide_tables), loaded as a ZEKL run loads them. Call inside a
// temporary directory; source_dir is the repository root.
inline LunisolarTideTables project_tide_tables(const std::string& source_dir) {
  for (const char* name : {"MOON.KTB", "SOON.KTB"}) {
    std::ifstream in(source_dir + "/tools/tide_tables/out/" + name, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("missing table ") + name);
    std::ofstream out(name, std::ios::binary);
    out << std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::FILE* sink = std::fopen("/dev/null", "w");
  LunisolarTideTables tables;
  {
    Console quiet(sink);
    read_lunisolar_tide_tables(tables, quiet);
  }
  std::fclose(sink);
  return tables;
}

// Independent evaluation of the shadow geometry: own span lookup, cubic
// evaluation and obliquity; the position and the Sun and Moon come from
// the same model routines as the search.
struct ReferenceGeometry {
  const OrbitSpans* spans = nullptr;
  const TestOrbit* orbit = nullptr;
  const LunisolarTideTables* tables = nullptr;
  bool moon = false;
  double sin_eps = 0.0, cos_eps = 1.0;

  ReferenceGeometry(const OrbitSpans& s, const TestOrbit& o, const LunisolarTideTables& t, bool by_moon, double T0)
      : spans(&s), orbit(&o), tables(&t), moon(by_moon) {
    const double T = (T0 - 51544.5) / 36525.0;
    const double eps = (84381.448 - 46.815 * T - 0.00059 * T * T + 0.001813 * T * T * T) / 3600.0 * kEclPi / 180.0;
    sin_eps = std::sin(eps);
    cos_eps = std::cos(eps);
  }

  // Satellite position (km) at t from the span holding t (the first span
  // before it, the earlier span on a common boundary).
  void satellite(double t, double s[3]) const {
    int k = 1;
    while (k < spans->size() && t > spans->span(k).end) ++k;
    const OrbitSpan& sp = spans->span(k);
    if (t < sp.begin) t = sp.begin;
    const double d = t - sp.begin;
    double ang[3], act[3];
    for (int i = 1; i <= 3; ++i) {
      ang[i - 1] = ((sp.CA(i, 4) * d + sp.CA(i, 3)) * d + sp.CA(i, 2)) * d + sp.CA(i, 1);
      act[i - 1] = ((sp.CB(i, 4) * d + sp.CB(i, 3)) * d + sp.CB(i, 2)) * d + sp.CB(i, 1);
    }
    IntermediateOrbitRecord rec;
    for (int k2 = 1; k2 <= 4; ++k2) rec.R(k2) = orbit->parameters[static_cast<std::size_t>(k2 - 1)];
    for (int i = 0; i < 3; ++i) {
      double v = orbit->Mc[static_cast<std::size_t>(i)];
      for (int j = 0; j < 3; ++j)
        v += orbit->Mc[static_cast<std::size_t>(3 * (j + 1) + i)] * (act[j] - orbit->reference_actions[j]);
      rec.R(5 + i) = v;
    }
    solve_intermediate_orbit(rec);
    intermediate_orbit_coefficients(rec);
    position_from_intermediate_orbit(rec, std::fmod(ang[0], 2.0 * kEclPi), std::fmod(ang[1], 2.0 * kEclPi),
                                     std::fmod(ang[2], 2.0 * kEclPi), s);
  }

  // D, the penumbra and umbra limits (km) and the signed distance p along
  // the line to the body's foot point, at t.
  struct Values {
    double D, U, L, p, Rb, Rs, cos_theta;
  };
  Values at(double t) const {
    double s[3];
    satellite(t, s);
    double ux, uy, uz, X, Y, Z;
    double B[3] = {0.0, 0.0, 0.0};
    if (moon) {
      moon_position_series(tables->moon, sin_eps, cos_eps, t, ux, uy, uz, X, Y, Z);
      B[0] = X / 1000.0;
      B[1] = Y / 1000.0;
      B[2] = Z / 1000.0;
    }
    sun_position_series(tables->sun, sin_eps, cos_eps, t, ux, uy, uz, X, Y, Z);
    const double S[3] = {X / 1000.0, Y / 1000.0, Z / 1000.0};
    // Unit vector from the satellite to the Sun; the body's centre relative
    // to the satellite split along and across it.
    double u[3], b[3], na = 0.0, nb = 0.0;
    for (int i = 0; i < 3; ++i) {
      u[i] = S[i] - s[i];
      b[i] = B[i] - s[i];
      na += u[i] * u[i];
      nb += b[i] * b[i];
    }
    na = std::sqrt(na);
    nb = std::sqrt(nb);
    double along = 0.0;
    for (int i = 0; i < 3; ++i) {
      u[i] /= na;
      along += b[i] * u[i];
    }
    double across[3], D2 = 0.0;
    for (int i = 0; i < 3; ++i) {
      across[i] = b[i] - along * u[i];
      D2 += across[i] * across[i];
    }
    Values v;
    v.D = std::sqrt(D2);
    v.p = along;
    v.cos_theta = along / nb;
    v.Rs = 696000.0 * along / na;
    if (moon) {
      v.Rb = 1738.0;
    } else {
      // The point of the line nearest the Earth's centre is minus `across`
      // measured from the centre.
      const double sin_lat = -across[2] / v.D;
      v.Rb = 6402.0 * (1.0 - sin_lat * sin_lat / 298.257);
    }
    v.U = v.Rb + v.Rs;
    v.L = v.Rb - v.Rs;
    return v;
  }
};

// An eclipse found by sampling and root finding: its contacts (MJD TT);
// without umbra the umbral contacts are 0.
struct ReferenceEclipse {
  double pen_in = 0.0, umb_in = 0.0, umb_out = 0.0, pen_out = 0.0;
  bool umbra() const { return umb_in != 0.0; }
};

// Root of f on [lo, hi] with f(lo), f(hi) of opposite signs, by bisection.
template <class F>
double bisect_root(const F& f, double lo, double hi) {
  double flo = f(lo);
  for (int i = 0; i < 80 && hi - lo > 1e-13; ++i) {
    const double mid = 0.5 * (lo + hi);
    const double fm = f(mid);
    if ((fm < 0.0) == (flo < 0.0)) {
      lo = mid;
      flo = fm;
    } else {
      hi = mid;
    }
  }
  return 0.5 * (lo + hi);
}

// All eclipses over [from, to]: sign changes of D - U and D - L on a grid
// of `step` days, with the body on the Sun's side of the satellite (p > 0),
// refined by bisection.
inline std::vector<ReferenceEclipse> reference_eclipses(const ReferenceGeometry& geo, double from, double to,
                                                        double step) {
  std::vector<ReferenceEclipse> out;
  const auto pen = [&geo](double t) {
    const ReferenceGeometry::Values v = geo.at(t);
    return v.D - v.U;
  };
  const auto umb = [&geo](double t) {
    const ReferenceGeometry::Values v = geo.at(t);
    return v.D - v.L;
  };
  ReferenceGeometry::Values prev = geo.at(from);
  ReferenceEclipse current;
  bool inside = prev.p > 0.0 && prev.D < prev.U;
  for (double t = from + step; t <= to; t += step) {
    const ReferenceGeometry::Values v = geo.at(t);
    const double t0 = t - step;
    const bool pen_prev = prev.p > 0.0 && prev.D < prev.U;
    const bool pen_now = v.p > 0.0 && v.D < v.U;
    if (pen_now && !pen_prev) {
      current = ReferenceEclipse{};
      current.pen_in = bisect_root(pen, t0, t);
      inside = true;
    }
    if (inside && v.p > 0.0 && prev.p > 0.0) {
      if (v.D < v.L && !(prev.D < prev.L)) current.umb_in = bisect_root(umb, t0, t);
      if (!(v.D < v.L) && prev.D < prev.L) current.umb_out = bisect_root(umb, t0, t);
    }
    if (!pen_now && pen_prev && inside) {
      current.pen_out = bisect_root(pen, t0, t);
      if (current.pen_in != 0.0) out.push_back(current);
      inside = false;
    }
    prev = v;
  }
  return out;
}

}  // namespace slr::testing

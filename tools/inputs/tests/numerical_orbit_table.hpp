// Tables of Earth-fixed positions from a numerically integrated orbit, as a
// CPF prediction lists them: an orbit about the flattened Earth (J2, J3,
// J4) with the pull of Sun and Moon, integrated in an inertial frame and
// turned Earth-fixed by a rotation continuous in physical time, each
// position labelled with its UTC epoch on the table's UTC grid (across a
// leap second the step of the grid lasts a second longer). Independent of
// make_elements' own orbit theory and of the suite's leap second table.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace slr::example::orbit_tables {

inline constexpr double kTablePi = 3.141592653589793;

// Position and velocity of classical elements, written out here from the
// perifocal frame turned by R3(-node) R1(-i) R3(-perigee).
inline void kepler_state(double a, double e, double i_deg, double node_deg, double perigee_deg, double M_deg,
                         double mu, double r[3], double v[3]) {
  const double deg = kTablePi / 180.0;
  double E = M_deg * deg;
  for (int k = 0; k < 60; ++k) E = M_deg * deg + e * std::sin(E);
  const double nu = 2.0 * std::atan2(std::sqrt(1.0 + e) * std::sin(E / 2.0), std::sqrt(1.0 - e) * std::cos(E / 2.0));
  const double p = a * (1.0 - e * e), rad = p / (1.0 + e * std::cos(nu));
  const double pf[3] = {rad * std::cos(nu), rad * std::sin(nu), 0.0};
  const double vf[3] = {-std::sqrt(mu / p) * std::sin(nu), std::sqrt(mu / p) * (e + std::cos(nu)), 0.0};
  auto turn = [&](const double in[3], double out[3]) {
    double x = in[0], y = in[1], z = in[2];
    const double w = perigee_deg * deg, inc = i_deg * deg, n = node_deg * deg;
    double x1 = std::cos(w) * x - std::sin(w) * y, y1 = std::sin(w) * x + std::cos(w) * y, z1 = z;
    double y2 = std::cos(inc) * y1 - std::sin(inc) * z1, z2 = std::sin(inc) * y1 + std::cos(inc) * z1;
    out[0] = std::cos(n) * x1 - std::sin(n) * y2;
    out[1] = std::sin(n) * x1 + std::cos(n) * y2;
    out[2] = z2;
  };
  turn(pf, r);
  turn(vf, v);
}

// The orbit: osculating elements at the epoch (km, deg) in the inertial
// frame that coincides with the Earth-fixed one turned by `angle_rad` at
// the epoch; the forces; the UTC epoch and the table's grid.
struct NumericalTable {
  double a_km = 12270.0, e = 0.0045, i_deg = 109.84, node_deg = 20.0, perigee_deg = 250.0, M_deg = 57.29577951308232;
  bool flattened = true;  // J2, J3, J4 (without them: a two-body orbit)
  bool sun_moon = true;
  long epoch_day = 49777;             // MJD of the epoch (0h UTC)
  double angle_rad = 2.7;             // Earth's rotation angle at the epoch
  double spacing_s = 300.0;           // UTC grid
  int before = 24, after = 24;        // grid steps on either side of the epoch
  // A leap second at the end of the UTC day before MJD `leap_day` (0: none).
  long leap_day = 0;
};

// One position of a table: UTC label, TT seconds from the epoch, Earth-fixed
// position (m).
struct LabelledPosition {
  long day = 0;
  double seconds_of_day = 0.0;
  double tt_s = 0.0;
  std::array<double, 3> position_m{};
};

namespace detail {

inline void acceleration(const NumericalTable& t, double tt_s, const double r[3], double a[3]) {
  constexpr double mu = 398600.4418, R = 6378.137, J2 = 1.0826267e-3, J3 = -2.5326565e-6, J4 = -1.6196e-6;
  const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2], rn = std::sqrt(r2);
  const double k = -mu / (r2 * rn);
  for (int i = 0; i < 3; ++i) a[i] = k * r[i];
  if (t.flattened) {
    const double z2 = r[2] * r[2] / r2, q = R / rn, zr = r[2] / rn;
    const double c2 = -1.5 * J2 * mu / r2 * q * q;
    const double f2 = c2 * (1.0 - 5.0 * z2), f2z = c2 * (3.0 - 5.0 * z2);
    const double c3 = -0.5 * J3 * mu / r2 * q * q * q;
    const double f3 = c3 * 5.0 * zr * (3.0 - 7.0 * z2), f3z = c3 * (3.0 * (10.0 * z2 - 35.0 / 3.0 * z2 * z2 - 1.0));
    const double c4 = 0.625 * J4 * mu / r2 * q * q * q * q;
    const double f4 = c4 * (3.0 - 42.0 * z2 + 63.0 * z2 * z2), f4z = c4 * (15.0 - 70.0 * z2 + 63.0 * z2 * z2);
    for (int i = 0; i < 2; ++i) a[i] += (f2 + f3 + f4) * r[i] / rn;
    a[2] += (f2z * zr + f3z + f4z * zr);
  }
  if (t.sun_moon) {
    // Sun and Moon on circular orbits (mean motions of the year and the
    // month), the ecliptic tilted 23.44 deg, the Moon's orbit 5.1 deg more.
    struct Body {
      double mu, distance_km, rate_rad_day, phase_rad, tilt_rad;
    };
    const Body bodies[2] = {{1.32712440018e11, 1.495978707e8, 2.0 * kTablePi / 365.25636, 5.0, 0.4091},
                            {4902.800066, 384400.0, 2.0 * kTablePi / 27.321661, 1.3, 0.4981}};
    for (const Body& b : bodies) {
      const double u = b.phase_rad + b.rate_rad_day * (t.epoch_day + tt_s / 86400.0 - 51544.5);
      const double s[3] = {b.distance_km * std::cos(u), b.distance_km * std::sin(u) * std::cos(b.tilt_rad),
                           b.distance_km * std::sin(u) * std::sin(b.tilt_rad)};
      const double d[3] = {s[0] - r[0], s[1] - r[1], s[2] - r[2]};
      const double dn = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (int i = 0; i < 3; ++i) a[i] += b.mu * (d[i] / (dn * dn * dn) - s[i] / std::pow(b.distance_km, 3));
    }
  }
}

// Runge-Kutta steps of at most 10 s from `from_s` to `to_s`.
inline void propagate(const NumericalTable& t, double from_s, double to_s, double y[6]) {
  const int steps = static_cast<int>(std::ceil(std::fabs(to_s - from_s) / 10.0));
  if (steps == 0) return;
  const double h = (to_s - from_s) / steps;
  auto f = [&](double time, const double s[6], double out[6]) {
    for (int i = 0; i < 3; ++i) out[i] = s[3 + i];
    acceleration(t, time, s, out + 3);
  };
  double time = from_s;
  for (int n = 0; n < steps; ++n) {
    double k1[6], k2[6], k3[6], k4[6], s[6];
    f(time, y, k1);
    for (int i = 0; i < 6; ++i) s[i] = y[i] + 0.5 * h * k1[i];
    f(time + 0.5 * h, s, k2);
    for (int i = 0; i < 6; ++i) s[i] = y[i] + 0.5 * h * k2[i];
    f(time + 0.5 * h, s, k3);
    for (int i = 0; i < 6; ++i) s[i] = y[i] + h * k3[i];
    f(time + h, s, k4);
    for (int i = 0; i < 6; ++i) y[i] += h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
    time += h;
  }
}

}  // namespace detail

// The table's positions, in time order. The Earth turns at the sidereal
// rate 7.292115855e-5 rad/s from `angle_rad` at the epoch.
inline std::vector<LabelledPosition> numerical_positions(const NumericalTable& t) {
  constexpr double kEarthRate = 7.2921158553e-5;
  std::vector<LabelledPosition> out;
  double start[6];
  kepler_state(t.a_km, t.e, t.i_deg, t.node_deg, t.perigee_deg, t.M_deg, 398600.4418, start, start + 3);
  for (int direction : {-1, 1}) {
    double y[6];
    for (int i = 0; i < 6; ++i) y[i] = start[i];
    double now = 0.0;
    for (int k = direction < 0 ? 1 : 0; k <= (direction < 0 ? t.before : t.after); ++k) {
      // The UTC label: k steps of the grid from the epoch.
      const double utc_s = direction * k * t.spacing_s;
      LabelledPosition p;
      p.day = t.epoch_day + static_cast<long>(std::floor(utc_s / 86400.0));
      p.seconds_of_day = utc_s - 86400.0 * std::floor(utc_s / 86400.0);
      // Physical time: one second more for a label after the leap second
      // when the epoch lies before it, one less the other way round.
      p.tt_s = utc_s;
      if (t.leap_day != 0) {
        const bool epoch_after = t.epoch_day >= t.leap_day, label_after = p.day >= t.leap_day;
        if (label_after && !epoch_after) p.tt_s += 1.0;
        if (!label_after && epoch_after) p.tt_s -= 1.0;
      }
      detail::propagate(t, now, p.tt_s, y);
      now = p.tt_s;
      const double theta = t.angle_rad + kEarthRate * p.tt_s, c = std::cos(theta), s = std::sin(theta);
      p.position_m = {(c * y[0] + s * y[1]) * 1000.0, (-s * y[0] + c * y[1]) * 1000.0, y[2] * 1000.0};
      out.push_back(p);
    }
  }
  // Backward ones (latest first), then forward ones from the epoch.
  std::vector<LabelledPosition> sorted(out.rbegin() + (t.after + 1), out.rend());
  sorted.insert(sorted.end(), out.begin() + t.before, out.end());
  return sorted;
}

// A deterministic Gaussian number generator (Box-Muller on a 64-bit LCG),
// the same on every platform.
class GaussianNoise {
 public:
  explicit GaussianNoise(std::uint64_t seed) : state_(seed * 2862933555777941757ULL + 3037000493ULL) {}
  double next() {
    const double u1 = uniform(), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kTablePi * u2);
  }

 private:
  double uniform() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state_ >> 11) + 0.5) / 9007199254740992.0;
  }
  std::uint64_t state_;
};

// The positions as a CPF's records (H1, H2, H9, the position records "10"
// and the end record 99): the first position record is line 4.
inline std::string cpf_text(const std::vector<LabelledPosition>& positions) {
  std::string text = "H1 CPF  1  SGF 2016 12 31 12  1 satellite\nH2  0000000 0000 0000 test\nH9\n";
  for (const LabelledPosition& p : positions) {
    char line[160];
    std::snprintf(line, sizeof line, "10 0 %ld %13.6f  0 %17.3f %17.3f %17.3f\n", p.day, p.seconds_of_day,
                  p.position_m[0], p.position_m[1], p.position_m[2]);
    text += line;
  }
  return text + "99\n";
}

}  // namespace slr::example::orbit_tables

// Synthetic term files of the theory for the example satellite.
//
// The series are not those of a real theory (none is public): their
// arguments are the ones a real theory of a LAGEOS-class orbit has, and
// their amplitudes follow the size of the forces (Earth field, Moon, Sun,
// radiation pressure) with random factors of order one.
//
// ZEKTH.SEQ and ZEKPR.SEQ hold terms W = A(p) cos/sin(psi) of the equations
// of motion in the mean angles (theta1, theta2, theta3, GMST, L, l, l', F,
// D): A in km^2/s^2 (a perturbing Hamiltonian with the sign of the theory:
// dtheta/dt = w - dW/dp, dp/dt = dW/dtheta), slow arguments only (periods
// above three days), so that one-day Runge-Kutta steps integrate them.
// ZEKTH.DAT and ZEKPR.DAT hold the generating functions S = (A/nu) sin/cos
// of the short-period terms in the angles (x, v, H, GMST, L, l, l', F, D)
// of the intermediate orbit, S in km^2/s, nu the frequency of the argument.
#include <algorithm>
#include <cmath>
#include <map>

#include "example_model.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr::example {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kEarthRotation = 7.292115e-05;  // rad/s
constexpr double kDegPerCenturyToRadPerSecond = kPi / 180.0 / 3155760000.0;
// Rates of L, l, l', F, D (deg per Julian century).
constexpr double kLunisolarRates[5] = {481267.8812772222, 477198.8673980555, 35999.05034, 483202.0175380555,
                                       445267.11148};
constexpr double kMuMoon = 4902.800;                 // km^3/s^2
constexpr double kMuSun = 1.32712440018e11;          // km^3/s^2
constexpr double kMoonDistance = 384400.0;           // km
constexpr double kSunDistance = 149597870.66;        // km
constexpr double kObliquity = 0.4090928042223289;    // rad, 23.4393 deg
constexpr double kSunEccentricity = 0.0167;
constexpr double kMoonEccentricity = 0.0549;
constexpr double kThreeDays = 3.0 * 86400.0;

using Multipliers = std::array<std::int16_t, 9>;

// Action-dependence of an amplitude A: powers of the semi-major axis and of
// the eccentricity, and the logarithmic derivative with respect to cos i.
struct Dependence {
  double a_power = 0.0;   // A ~ a^a_power
  double e_power = 0.0;   // A ~ e^e_power
  double dlog_dcosi = 0.0;
};

class SeriesBuilder {
 public:
  SeriesBuilder(const TheoryConstants& theory, bool intermediate_angles) : theory_(theory) {
    L_ = theory.actions[0];
    G_ = theory.actions[1];
    H_ = theory.actions[2];
    e_ = theory.X(9);
    // Rates of the nine angles (rad/s): the mean angles theta1..theta3 for
    // the equations of motion, or the angles x, v, H of the intermediate
    // orbit for the periodic terms.
    if (intermediate_angles) {
      rates_[0] = theory.X(42) + theory.X(43);
      rates_[1] = theory.X(42);
      rates_[2] = theory.X(44);
    } else {
      rates_[0] = theory.X(42);
      rates_[1] = theory.X(43);
      rates_[2] = theory.X(44);
    }
    rates_[3] = kEarthRotation;
    for (int j = 0; j < 5; ++j) rates_[4 + j] = kLunisolarRates[j] * kDegPerCenturyToRadPerSecond;
  }

  double frequency(const Multipliers& k) const {
    double s = 0.0;
    for (int j = 0; j < 9; ++j) s += k[static_cast<std::size_t>(j)] * rates_[j];
    return s;
  }

  // The four coefficients of amplitude A with its action dependence.
  std::array<double, 4> jet(double A, const Dependence& d) const {
    const double dlne_dL = G_ * G_ / (e_ * e_ * L_ * L_ * L_);
    const double dlne_dG = -G_ / (e_ * e_ * L_ * L_);
    const double dcosi_dG = -H_ / (G_ * G_);
    const double dcosi_dH = 1.0 / G_;
    return {A, A * (2.0 * d.a_power / L_ + d.e_power * dlne_dL),
            A * (d.e_power * dlne_dG + d.dlog_dcosi * dcosi_dG), A * d.dlog_dcosi * dcosi_dH};
  }

  // Adds a term unless its argument (or its negative) is already there.
  // The first non-zero multiplier is made positive (cos is even, sin odd).
  bool add(Multipliers k, std::array<double, 4> c, char kind) {
    int first = -1;
    for (int j = 0; j < 9; ++j)
      if (k[static_cast<std::size_t>(j)] != 0) {
        first = j;
        break;
      }
    if (first >= 0 && k[static_cast<std::size_t>(first)] < 0) {
      for (auto& m : k) m = static_cast<std::int16_t>(-m);
      if (kind == 'S')
        for (auto& v : c) v = -v;
    }
    for (auto m : k)
      if (std::abs(m) > 13) return false;
    const auto key = std::make_pair(k, kind);
    const auto found = index_.find(key);
    if (found != index_.end()) {
      // the same argument from another expansion: amplitudes add up
      for (int i = 0; i < 4; ++i) terms_[found->second].coef[static_cast<std::size_t>(i)] += c[static_cast<std::size_t>(i)];
      return false;
    }
    index_[key] = terms_.size();
    TermRecord t;
    t.mult = k;
    t.coef = c;
    t.kind = kind;
    terms_.push_back(t);
    return true;
  }

  const std::vector<TermRecord>& terms() const { return terms_; }
  double L() const { return L_; }
  double G() const { return G_; }
  double H() const { return H_; }
  double e() const { return e_; }
  double cos_i() const { return H_ / G_; }
  double a() const { return theory_.X(8); }
  double n() const { return theory_.X(42); }

 private:
  const TheoryConstants& theory_;
  double L_, G_, H_, e_;
  double rates_[9];
  std::map<std::pair<Multipliers, char>, std::size_t> index_;
  std::vector<TermRecord> terms_;
};

Multipliers mult(int k1, int k2, int k3, int k4, int L, int l, int lp, int F, int D) {
  return {static_cast<std::int16_t>(k1), static_cast<std::int16_t>(k2), static_cast<std::int16_t>(k3),
          static_cast<std::int16_t>(k4), static_cast<std::int16_t>(L),  static_cast<std::int16_t>(l),
          static_cast<std::int16_t>(lp), static_cast<std::int16_t>(F),  static_cast<std::int16_t>(D)};
}

// Lunisolar argument of a body: multipliers of L, l, l', F, D and a weight.
struct BodyArgument {
  std::array<int, 5> m;
  double weight;
};

// Arguments of the Moon's direction in the quadrupole tide: constant part,
// twice the longitude, the node (L - F) and twice the argument of latitude;
// and the inequalities that modulate them (elliptic terms, evection,
// variation, annual equation).
const BodyArgument kMoonBase[] = {
    {{0, 0, 0, 0, 0}, 1.0}, {{2, 0, 0, 0, 0}, 0.75}, {{1, 0, 0, -1, 0}, 0.35},
    {{2, 0, 0, -2, 0}, 0.20}, {{0, 0, 0, 2, 0}, 0.15}, {{1, 0, 0, 1, 0}, 0.10},
};
const BodyArgument kMoonModulation[] = {
    {{0, 1, 0, 0, 0}, 3.0 * kMoonEccentricity}, {{0, 2, 0, 0, 0}, 0.02},  {{0, -1, 0, 0, 2}, 0.025},
    {{0, 0, 0, 0, 2}, 0.018},                   {{0, 0, 1, 0, 0}, 0.010}, {{0, 1, 0, 0, -2}, 0.006},
};
// The Sun: constant part, its longitude L' = L - D and twice it, modulated
// by its elliptic terms.
const BodyArgument kSunBase[] = {
    {{0, 0, 0, 0, 0}, 1.0}, {{1, 0, 0, 0, -1}, 0.45}, {{2, 0, 0, 0, -2}, 0.75},
};
const BodyArgument kSunModulation[] = {
    {{0, 0, 1, 0, 0}, 3.0 * kSunEccentricity}, {{0, 0, 2, 0, 0}, 0.004},
};

// Inclination function size of a quadrupole term with node multiplier k3.
double inclination_factor(int k3, double cos_i) {
  const double s2 = 1.0 - cos_i * cos_i;
  switch (std::abs(k3)) {
    case 0: return 0.25 * (3.0 * cos_i * cos_i - 1.0);
    case 1: return 0.75 * std::sqrt(s2) * std::fabs(cos_i) + 0.1;
    default: return 0.375 * s2;
  }
}

// Lunisolar terms around the satellite key (k1, k2, k3): amplitudes of the
// quadrupole tide of Moon and Sun. `keep` decides by the frequency.
template <typename Keep>
int add_lunisolar(SeriesBuilder& b, Random& rng, int k1, int k2, int k3, double scale, bool generating,
                  double min_amplitude, Keep keep) {
  const double a = b.a();
  const double moon = kMuMoon * a * a / (kMoonDistance * kMoonDistance * kMoonDistance);
  const double sun = kMuSun * a * a / (kSunDistance * kSunDistance * kSunDistance);
  int added = 0;
  for (int body = 0; body < 2; ++body) {
    const double base_size = (body == 0 ? moon : sun) * scale * inclination_factor(k3, b.cos_i());
    const auto* bases = body == 0 ? kMoonBase : kSunBase;
    const int nb = body == 0 ? 6 : 3;
    const auto* mods = body == 0 ? kMoonModulation : kSunModulation;
    const int nm = body == 0 ? 6 : 2;
    for (int ib = 0; ib < nb; ++ib)
      for (int im = -1; im < 2 * nm; ++im) {
        std::array<int, 5> m = bases[ib].m;
        double w = bases[ib].weight;
        if (im >= 0) {
          const int sign = (im % 2 == 0) ? 1 : -1;
          for (int j = 0; j < 5; ++j) m[static_cast<std::size_t>(j)] += sign * mods[im / 2].m[static_cast<std::size_t>(j)];
          w *= mods[im / 2].weight;
        }
        for (int s3 = -1; s3 <= 1; s3 += 2) {
          if (k3 == 0 && s3 < 0) continue;
          const Multipliers k = mult(k1, k2, s3 * k3, 0, m[0], m[1], m[2], m[3], m[4]);
          const double nu = b.frequency(k);
          if (!keep(nu)) continue;
          double A = base_size * w * rng.uniform(0.5, 1.5) * (rng.uniform() < 0.5 ? -1.0 : 1.0);
          if (std::fabs(A) < min_amplitude) continue;
          Dependence d{2.0, static_cast<double>(std::abs(k2)), rng.uniform(-2.0, 2.0)};
          auto c = b.jet(A, d);
          char kind = 'C';
          if (generating) {
            for (auto& v : c) v /= nu;
            kind = 'S';
          }
          if (b.add(k, c, kind)) ++added;
        }
      }
  }
  return added;
}

// Radiation pressure: the product r . s of the satellite position (or, for
// the mean equations, of the mean position -(3/2) a e P, P the perigee
// direction) and the Sun's direction s, expanded in the angles. The
// expansion is taken numerically: the function is sampled on a grid of the
// angles and its Fourier coefficients are picked out.
struct RadiationTerm {
  int k_sat, k_v, k_node, k_sun, k_anom;  // multipliers of (omega or x), v, node, L', l'
  double cos_coef, sin_coef;
};

std::vector<RadiationTerm> radiation_expansion(double cos_i, bool with_v, double e) {
  const int N = 8;
  const double si = std::sqrt(1.0 - cos_i * cos_i);
  const double ce = std::cos(kObliquity), se = std::sin(kObliquity);
  std::vector<RadiationTerm> out;
  // f(w, O, lam, M, v): unit vector of angle w from the node O, with the
  // Sun's true longitude lam + 2e' sin M + 1.25 e'^2 sin 2M and the inverse
  // square of its distance; times (1 - e cos v) for the short-period form.
  auto f = [&](double w, double O, double lam, double M, double v) {
    const double lt = lam + 2.0 * kSunEccentricity * std::sin(M) + 1.25 * kSunEccentricity * kSunEccentricity * std::sin(2 * M);
    const double dist = 1.0 + 2.0 * kSunEccentricity * std::cos(M);
    const double px = std::cos(w) * std::cos(O) - std::sin(w) * std::sin(O) * cos_i;
    const double py = std::cos(w) * std::sin(O) + std::sin(w) * std::cos(O) * cos_i;
    const double pz = std::sin(w) * si;
    const double s = px * std::cos(lt) + py * std::sin(lt) * ce + pz * std::sin(lt) * se;
    return s * dist * (with_v ? (1.0 - e * std::cos(v)) : 1.0);
  };
  const int Nv = with_v ? N : 1;
  for (int kv = (with_v ? 0 : 0); kv <= (with_v ? 1 : 0); ++kv)
    for (int kn = -1; kn <= 1; ++kn)
      for (int ks = -1; ks <= 1; ++ks)
        for (int ka = -2; ka <= 2; ++ka) {
          double cc = 0.0, sc = 0.0;
          for (int i1 = 0; i1 < N; ++i1)
            for (int i2 = 0; i2 < N; ++i2)
              for (int i3 = 0; i3 < N; ++i3)
                for (int i4 = 0; i4 < N; ++i4)
                  for (int i5 = 0; i5 < Nv; ++i5) {
                    const double w = 2 * kPi * i1 / N, O = 2 * kPi * i2 / N, lam = 2 * kPi * i3 / N;
                    const double M = 2 * kPi * i4 / N, v = 2 * kPi * i5 / Nv;
                    const double arg = w + kv * v + kn * O + ks * lam + ka * M;
                    const double val = f(w, O, lam, M, v);
                    cc += val * std::cos(arg);
                    sc += val * std::sin(arg);
                  }
          const double norm = 2.0 / (static_cast<double>(N) * N * N * N * Nv);
          cc *= norm;
          sc *= norm;
          if (std::fabs(cc) > 1e-6 || std::fabs(sc) > 1e-6) out.push_back({1, kv, kn, ks, ka, cc, sc});
        }
  return out;
}

// Terms of the radiation pressure. `generating`: short-period generating
// functions in (x, v, H); otherwise the averaged terms in the mean angles.
int add_radiation(SeriesBuilder& b, const SatelliteElements& el, bool generating) {
  // Acceleration of the solar radiation pressure at 1 AU, km/s^2.
  const double accel = el.reflectance * el.area_m2 / el.mass_kg * 4.56e-6 * 1e-3;
  const double a = b.a();
  const double e = b.e();
  const double scale = generating ? accel * a : -1.5 * accel * a * e;
  const auto terms = radiation_expansion(b.cos_i(), generating, e);
  const double dc = 1e-4;
  const auto plus = radiation_expansion(b.cos_i() + dc, generating, e);
  const auto minus = radiation_expansion(b.cos_i() - dc, generating, e);
  int added = 0;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const auto& r = terms[t];
    // same term in the shifted expansions (same order when present)
    double cp_c = 0, cp_s = 0, cm_c = 0, cm_s = 0;
    for (const auto& q : plus)
      if (q.k_v == r.k_v && q.k_node == r.k_node && q.k_sun == r.k_sun && q.k_anom == r.k_anom) {
        cp_c = q.cos_coef;
        cp_s = q.sin_coef;
      }
    for (const auto& q : minus)
      if (q.k_v == r.k_v && q.k_node == r.k_node && q.k_sun == r.k_sun && q.k_anom == r.k_anom) {
        cm_c = q.cos_coef;
        cm_s = q.sin_coef;
      }
    // argument: (omega or x) + k_v v + k_node node + k_sun (L - D) + k_anom l'
    const Multipliers k = generating ? mult(1, r.k_v, r.k_node, 0, r.k_sun, 0, r.k_anom, 0, -r.k_sun)
                                     : mult(0, 1, r.k_node, 0, r.k_sun, 0, r.k_anom, 0, -r.k_sun);
    const double nu = b.frequency(k);
    if (!generating && std::fabs(nu) * kThreeDays > 2.0 * kPi) continue;
    // The theory's angles are shifted from perigee (or latitude) and node:
    // omega = theta2 - pi/2 (u = x - pi/2) and node = theta3 + pi/2 (H + pi/2),
    // so the argument in the theory's angles carries the phase (k_node - 1) pi/2.
    const double phase = (r.k_node - 1) * kPi / 2.0;
    const double cph = std::cos(phase), sph = std::sin(phase);
    const double rc = r.cos_coef * cph + r.sin_coef * sph, rs = r.sin_coef * cph - r.cos_coef * sph;
    const double pc = (cp_c - cm_c) * cph + (cp_s - cm_s) * sph, ps = (cp_s - cm_s) * cph - (cp_c - cm_c) * sph;
    for (int part = 0; part < 2; ++part) {
      const double coef = part == 0 ? rc : rs;
      if (std::fabs(coef) < 1e-6) continue;
      const double slope = (part == 0 ? pc : ps) / (2.0 * dc);
      const double A = scale * coef;
      Dependence d{1.0, generating ? 0.0 : 1.0, slope / coef};
      auto c = b.jet(A, d);
      char kind = part == 0 ? 'C' : 'S';
      if (generating) {
        // A cos psi -> (A/nu) sin psi; A sin psi -> -(A/nu) cos psi
        for (auto& v : c) v /= nu;
        if (kind == 'C') {
          kind = 'S';
        } else {
          kind = 'C';
          for (auto& v : c) v = -v;
        }
      }
      if (b.add(k, c, kind)) ++added;
    }
  }
  return added;
}

void write_file(const std::string& name, const std::vector<TermRecord>& terms) {
  SequentialRecordFile file;
  file.create(name, WriteMode::kReplace);
  for (const auto& t : terms) write_term_record(file, t);
  file.close();
}

// Kaula's rule: RMS of the normalised coefficients of degree l.
double kaula(int l) { return 1e-5 / (l * l); }

}  // namespace

TermFileCounts write_term_files(const TheoryConstants& theory, std::uint64_t seed) {
  Random rng(seed);
  TermFileCounts counts;
  SatelliteElements el;  // satellite properties for the radiation pressure
  const double slow_limit = 2.0 * kPi / kThreeDays;
  auto slow = [&](double nu) { return std::fabs(nu) < slow_limit; };

  // ZEKTH.SEQ: the slow part of the theory.
  {
    SeriesBuilder b(theory, false);
    const double a = b.a();
    const double mu_over_a = kMu / a;
    const double ra = kEarthRadius / a;
    // Secular terms (all multipliers 0): J2^2, J4 and the averaged Moon and
    // Sun change the rates of the three angles through the derivatives of A.
    const double secular[3][3] = {{1.6e-6, 2.0, 0.8}, {0.9e-6, 2.5, -1.5}, {0.35e-6, 2.0, 1.2}};
    for (const auto& s : secular) b.add(mult(0, 0, 0, 0, 0, 0, 0, 0, 0), b.jet(s[0], {s[1], 0.0, s[2]}), 'C');
    // Long-period zonal terms: J3 and J5 (sin of the perigee, ~e), J2^2 and
    // J4 (cos of twice the perigee, ~e^2).
    const double j3 = mu_over_a * std::pow(ra, 3) * 2.5e-6 * 0.15;
    const double j5 = mu_over_a * std::pow(ra, 5) * 0.23e-6 * 0.2;
    b.add(mult(0, 1, 0, 0, 0, 0, 0, 0, 0), b.jet(j3 * b.e(), {-2.0, 1.0, 0.9}), 'S');
    b.add(mult(0, 1, 0, 0, 0, 0, 0, 0, 0), b.jet(0.05 * j3 * b.e(), {-2.0, 1.0, -0.4}), 'C');
    b.add(mult(0, 3, 0, 0, 0, 0, 0, 0, 0), b.jet(j5 * std::pow(b.e(), 3), {-3.0, 3.0, 1.1}), 'S');
    b.add(mult(0, 2, 0, 0, 0, 0, 0, 0, 0), b.jet(mu_over_a * std::pow(ra, 4) * 1.2e-6 * b.e() * b.e(), {-2.5, 2.0, 0.7}), 'C');
    // Near-resonant tesseral terms of order 13: 2 theta1 + 13 (theta3 - GMST)
    // has a period of about four days for this mean motion.
    for (int l = 13; l <= 21; ++l)
      for (int k2 = -1; k2 <= 1; ++k2) {
        const double A = mu_over_a * std::pow(ra, l) * kaula(l) * rng.uniform(0.2, 1.0) * std::pow(b.e(), std::abs(k2)) * 3.0;
        const Multipliers k = mult(2, k2, 13, -13, 0, 0, 0, 0, 0);
        if (!slow(b.frequency(k))) continue;
        Dependence d{-(l + 1.0), static_cast<double>(std::abs(k2)), rng.uniform(-3.0, 3.0)};
        b.add(k, b.jet(A * (rng.uniform() < 0.5 ? -1 : 1), d), rng.uniform() < 0.5 ? 'C' : 'S');
      }
    // Lunisolar long-period terms.
    for (int k3 = 0; k3 <= 2; ++k3) add_lunisolar(b, rng, 0, 0, k3, 1.0, false, 1e-12, slow);
    for (int k2 = 1; k2 <= 2; ++k2)
      for (int k3 = 0; k3 <= 1; ++k3)
        add_lunisolar(b, rng, 0, k2, k3, k2 == 1 ? b.e() * 0.05 : b.e() * b.e(), false, 1e-13, slow);
    counts.zekth_seq = static_cast<int>(b.terms().size());
    write_file("ZEKTH.SEQ", b.terms());
  }

  // ZEKPR.SEQ: the averaged radiation pressure (also the shadow series).
  {
    SeriesBuilder b(theory, false);
    counts.zekpr_seq = add_radiation(b, el, false);
    write_file("ZEKPR.SEQ", b.terms());
  }

  // ZEKTH.DAT: short-period terms of the Earth's field and of Moon and Sun.
  {
    SeriesBuilder b(theory, true);
    const double a = b.a();
    const double mu_over_a = kMu / a;
    const double ra = kEarthRadius / a;
    const double n = b.n();
    auto periodic = [&](double nu) { return std::fabs(nu) >= 0.002 * n; };
    // Tesseral terms: (l - 2p) x + q v + m (H - GMST), both the C and the S
    // part of each harmonic (l, m).
    for (int l = 2; l <= 8; ++l)
      for (int m = 1; m <= l; ++m) {
        const double c_lm = kaula(l) * rng.normal() * (l == 2 && m == 1 ? 0.001 : 1.0);
        const double s_lm = kaula(l) * rng.normal() * (l == 2 && m == 1 ? 0.001 : 1.0);
        for (int p = 0; p <= l; ++p)
          for (int q = -1; q <= 1; ++q) {
            if (l > 6 && q != 0) continue;
            const Multipliers k = mult(l - 2 * p, q, m, -m, 0, 0, 0, 0, 0);
            const double nu = b.frequency(k);
            if (!periodic(nu)) continue;
            const double F = rng.uniform(0.1, 1.0);
            const double G = q == 0 ? 1.0 : 0.5 * l * b.e();
            const double base = mu_over_a * std::pow(ra, l) * F * G;
            const Dependence d{-(l + 1.0), static_cast<double>(std::abs(q)), rng.uniform(-3.0, 3.0)};
            for (int part = 0; part < 2; ++part) {
              // Hamiltonian C cos psi + S sin psi -> S = (C/nu) sin psi - (S/nu) cos psi
              auto c = b.jet(base * (part == 0 ? c_lm : s_lm), d);
              for (auto& v : c) v /= nu;
              if (part == 1)
                for (auto& v : c) v = -v;
              if (std::fabs(c[0]) < 1e-9) continue;
              b.add(k, c, part == 0 ? 'S' : 'C');
            }
          }
      }
    counts.zekth_dat_direct = static_cast<int>(b.terms().size());
    // Zonal short-period terms that the intermediate orbit leaves: J2^2,
    // J3, J4 in multiples of x and v.
    const double zonal_size[3] = {mu_over_a * ra * ra * 1.2e-6, mu_over_a * std::pow(ra, 3) * 2.5e-6 * 0.3,
                                  mu_over_a * std::pow(ra, 4) * 1.6e-6};
    for (int j = 0; j <= 4; ++j)
      for (int q = -2; q <= 2; ++q) {
        if (j == 0 && q <= 0) continue;
        const Multipliers k = mult(j, q, 0, 0, 0, 0, 0, 0, 0);
        const double nu = b.frequency(k);
        if (!periodic(nu)) continue;
        const int which = (j % 2 == 1) ? 1 : (j == 4 ? 2 : 0);
        const double A = zonal_size[which] * rng.uniform(0.2, 1.0) * std::pow(b.e(), std::abs(q)) * (rng.uniform() < 0.5 ? -1 : 1);
        auto c = b.jet(A, {-(which + 3.0), static_cast<double>(std::abs(q)), rng.uniform(-2.0, 2.0)});
        for (auto& v : c) v /= nu;
        b.add(k, c, 'S');
      }
    const int before_rows = static_cast<int>(b.terms().size());
    counts.zekth_dat_direct = before_rows;
    // Lunisolar short-period terms around keys of twice and once the
    // argument of latitude: these form the index rows of the block file.
    for (int k1 = 1; k1 <= 2; ++k1)
      for (int k3 = 0; k3 <= 2; ++k3)
        add_lunisolar(b, rng, k1, 0, k3, k1 == 2 ? 1.0 : 0.3, true, 1e-13, periodic);
    counts.zekth_dat = static_cast<int>(b.terms().size());
    // Keys with 13 or more terms become index rows of the block file.
    std::map<std::array<std::int16_t, 4>, int> keys;
    for (const auto& t : b.terms())
      if (t.mult[3] == 0) ++keys[{t.mult[0], t.mult[1], t.mult[2], t.mult[3]}];
    int rows = 0, in_rows = 0;
    for (const auto& kv : keys)
      if (kv.second >= 13) {
        ++rows;
        in_rows += kv.second;
      }
    counts.zekth_dat_rows = rows;
    counts.zekth_dat_direct = counts.zekth_dat - in_rows;
    write_file("ZEKTH.DAT", b.terms());
  }

  // ZEKPR.DAT: short-period radiation pressure.
  {
    SeriesBuilder b(theory, true);
    counts.zekpr_dat = add_radiation(b, el, true);
    write_file("ZEKPR.DAT", b.terms());
  }
  return counts;
}

}  // namespace slr::example

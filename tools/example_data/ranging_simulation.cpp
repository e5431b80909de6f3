// Simulated MERIT-2 normal points of the example satellite.
//
// The satellite moves on the suite's own orbit: the mean elements
// integrated accurately (the suite's Runge-Kutta step in steps of 1/64 day)
// under the series of ZEKTH.SEQ and ZEKPR.SEQ, the short-period terms of
// ZEKTH.DAT and ZEKPR.DAT added by the periodic-perturbation evaluation, and
// positions from the intermediate orbit. The frame is the theory's: the
// Earth-fixed frame turned by the sidereal angle. Stations are turned into
// it with the real Earth rotation (UT1 - UTC and the pole from the IERS
// series) and displaced by the solid tide and ocean loading models of the
// suite. The range of a normal point is the instantaneous distance at its
// epoch plus the Marini-Murray delay of the site's surface weather, plus
// noise.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "earth_models/ocean_loading.hpp"
#include "earth_models/orbit_spans.hpp"
#include "earth_models/tide_tables.hpp"
#include "example_model.hpp"
#include "orbit_core/integration_steps.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/intermediate_orbit_setup.hpp"
#include "orbit_core/mean_element_rates.hpp"
#include "orbit_core/time_scales.hpp"
#include "orbit_core/tropospheric_correction.hpp"
#include "prediction/perturbation_evaluation.hpp"
#include "record_files/console.hpp"

namespace slr::example {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSpeedOfLight = 299792458.0;        // m/s
constexpr double kArcsec = kPi / 648000.0;
constexpr int kLageosId = 7603901;
constexpr double kComCorrection = 0.24;              // m, what obsprep adds for indicator 1
constexpr double kMinElevationDeg = 20.0;
constexpr double kStationEpochMjd = 49718.0;
// pi/2 as the integration driver and the position routine take it.
constexpr double kHalfPi = 1.570796326794896;
// Step of the truth integration and length of its tabulated spans: 1/64 day
// (22.5 min), a binary fraction, so that the grid times counted from a day
// number are exact and no rounding of the time accumulates over the steps.
constexpr double kTruthStepDays = 1.0 / 64.0;

struct Station {
  int number = 0;
  bool listed = true;
  double X[3] = {0, 0, 0}, V[3] = {0, 0, 0};
  double lat = 0, lon = 0, height = 0;
  int wavelength = 0, com = 0, time_scale = 0;
  double noise = 0, share = 0, temperature = 0;
  int humidity = 0;
};

struct EopRow {
  double mjd, xp, yp, dut1;
};

std::vector<std::string> data_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line);
  }
  return out;
}

std::vector<Station> read_stations(const std::string& path) {
  std::vector<Station> out;
  for (const auto& line : data_lines(path)) {
    std::istringstream s(line);
    Station st;
    int listed = 0;
    s >> st.number >> listed >> st.X[0] >> st.X[1] >> st.X[2] >> st.V[0] >> st.V[1] >> st.V[2] >> st.lat >> st.lon >>
        st.height >> st.wavelength >> st.com >> st.time_scale >> st.noise >> st.share >> st.temperature >> st.humidity;
    if (!s) throw std::runtime_error("bad station line: " + line);
    st.listed = listed != 0;
    out.push_back(st);
  }
  return out;
}

std::vector<EopRow> read_eop(const std::string& path) {
  std::vector<EopRow> out;
  for (const auto& line : data_lines(path)) {
    std::istringstream s(line);
    EopRow r{};
    s >> r.mjd >> r.xp >> r.yp >> r.dut1;
    if (!s) throw std::runtime_error("bad EOP line: " + line);
    out.push_back(r);
  }
  return out;
}

// Pole (rad) and UT1 - UTC (s) at a UTC epoch, linear between the daily values.
void earth_rotation(const std::vector<EopRow>& eop, double t, double& xp, double& yp, double& dut1) {
  for (std::size_t i = 0; i + 1 < eop.size(); ++i)
    if (eop[i].mjd <= t && t <= eop[i + 1].mjd) {
      const double f = (t - eop[i].mjd) / (eop[i + 1].mjd - eop[i].mjd);
      xp = (eop[i].xp + f * (eop[i + 1].xp - eop[i].xp)) * kArcsec;
      yp = (eop[i].yp + f * (eop[i + 1].yp - eop[i].yp)) * kArcsec;
      dut1 = eop[i].dut1 + f * (eop[i + 1].dut1 - eop[i].dut1);
      return;
    }
  throw std::runtime_error("epoch outside the EOP table");
}

double tt_minus_utc(double t) {
  double d = 0.0;
  tt_minus_utc_days(t, d);
  return d;
}

// Low-precision apparent Sun (Astronomical Almanac), equator of date, km.
void sun_position(double t_tt, double s[3]) {
  const double d = t_tt + 2400000.5 - 2451545.0;
  const double L = (280.460 + 0.9856474 * d) * kPi / 180.0;
  const double g = (357.528 + 0.9856003 * d) * kPi / 180.0;
  const double lam = L + (1.915 * std::sin(g) + 0.020 * std::sin(2 * g)) * kPi / 180.0;
  const double eps = (23.439 - 4e-7 * d) * kPi / 180.0;
  const double r = (1.00014 - 0.01671 * std::cos(g) - 0.00014 * std::cos(2 * g)) * 149597870.66;
  s[0] = r * std::cos(lam);
  s[1] = r * std::cos(eps) * std::sin(lam);
  s[2] = r * std::sin(eps) * std::sin(lam);
}

// The truth orbit: the mean-element equations of motion (the series of
// ZEKTH.SEQ and ZEKPR.SEQ as the integration driver loaded them, its
// reference actions and rate matrix) integrated from the element epoch T0
// (MJD TT) backward to `start` and forward to `end` with the suite's
// Runge-Kutta step on a grid of 1/64 day, and tabulated as cubic Hermite
// spans between neighbouring grid points (state and rates at both ends).
// The shortest period of the series, the 4-day near-resonant tesseral
// terms, takes about 260 steps; steps of twice the size change the
// positions by well under a millimetre (the generator reports it).
//
// The driver's own tabulation (1-day steps, cubics over three days through
// nodes one day apart, 6-day steps to the interval start) is a prediction's
// accuracy: its nodes are right to a few centimetres, but between them the
// cubics miss the 13.7-day lunar terms and the 4-day resonant terms by up
// to 3 m. The orbit improvement integrates the same equations in 5-day
// Chebyshev spans with steps of at most 0.6 day, which reproduce this orbit
// to a few millimetres; data simulated from the driver's cubics would leave
// their metre-level error in its residuals.
//
// Times are day fractions counted from the day number of `start` (the
// rates take the day number and the fraction separately); the grid points
// (multiples of the step, a binary fraction of the day) are exact. The
// angles are not reduced: they grow smoothly across the spans.
OrbitSpans accurate_truth_orbit(const SatelliteElements& truth, const TheoryConstants& theory,
                                const SeriesView& series, const std::array<double, 3>& p_ref,
                                const AffineMap3x4& M, double T0, double start, double end,
                                double step_days = kTruthStepDays) {
  const std::int32_t day = static_cast<std::int32_t>(std::floor(start));
  struct Node {
    double t;  // day fraction from `day`
    double angles[3], actions[3];
    double angle_rates[3], action_rates[3];  // per day
  };
  auto node_at = [&](double t, const double angles[3], const double actions[3]) {
    Node n{};
    n.t = t;
    mean_element_rates(day, t, angles, actions, p_ref.data(), M.data(), series, n.angle_rates, n.action_rates);
    for (int i = 0; i < 3; ++i) {
      n.angles[i] = angles[i];
      n.actions[i] = actions[i];
      n.angle_rates[i] *= 86400.0;
      n.action_rates[i] *= 86400.0;
    }
    return n;
  };

  // The initial state as the driver sets it up: actions of the intermediate
  // orbit of X(5..7), angles (mean anomaly, perigee + pi/2, node - pi/2).
  IntermediateOrbitRecord R;
  for (int k = 1; k <= 4; ++k) R.R(k) = theory.X(k);
  double actions0[3];
  init_intermediate_orbit(R, theory.X(5), theory.X(6), theory.X(7), actions0[0], actions0[1], actions0[2]);
  const double angles0[3] = {truth.mean_anomaly_rad, truth.perigee_rad + kHalfPi, truth.node_rad - kHalfPi};
  const double t0 = T0 - day;

  // From T0 to the grid point next to it, then grid step by grid step until
  // the limit is passed; direction -1 backward, +1 forward.
  auto integrate = [&](int direction, double limit) {
    std::vector<Node> nodes;
    double t = t0, time_prev = 0.0, angles[3], actions[3], angles_prev[3], actions_prev[3];
    for (int i = 0; i < 3; ++i) {
      angles[i] = angles0[i];
      actions[i] = actions0[i];
    }
    const double first = (direction > 0 ? std::ceil(t0 / step_days) : std::floor(t0 / step_days)) * step_days;
    for (double target = first;; target += direction * step_days) {
      const double h = target - t;
      rk4_mean_element_step(day, time_prev, angles_prev, actions_prev, p_ref.data(), h, t, angles, actions,
                            M.data(), series);
      t = target;
      nodes.push_back(node_at(t, angles, actions));
      if (direction > 0 ? t >= limit : t <= limit) break;
    }
    return nodes;
  };
  std::vector<Node> nodes = integrate(-1, start - day);
  std::reverse(nodes.begin(), nodes.end());
  for (const Node& n : integrate(+1, end - day))
    if (n.t > nodes.back().t) nodes.push_back(n);  // T0 on the grid gives that point twice

  OrbitSpans spans;
  for (std::size_t k = 0; k + 1 < nodes.size(); ++k) {
    const Node& a = nodes[k];
    const Node& b = nodes[k + 1];
    const double h = b.t - a.t;
    OrbitSpan span;
    span.begin = day + a.t;
    span.end = day + b.t;
    // y(d) = y_a + y'_a d + c2 d^2 + c3 d^3, d = t - begin (days), with the
    // values and rates of both ends.
    auto hermite = [h](CubicBlock& block, int i, double ya, double yb, double ra, double rb) {
      const double slope = (yb - ya) / h;
      block(i, 1) = ya;
      block(i, 2) = ra;
      block(i, 3) = (3.0 * slope - 2.0 * ra - rb) / h;
      block(i, 4) = (ra + rb - 2.0 * slope) / (h * h);
    };
    for (int i = 0; i < 3; ++i) {
      hermite(span.CA, i + 1, a.angles[i], b.angles[i], a.angle_rates[i], b.angle_rates[i]);
      hermite(span.CB, i + 1, a.actions[i], b.actions[i], a.action_rates[i], b.action_rates[i]);
    }
    spans.append(span);
  }
  return spans;
}

// Position (km) of the mean-element state (angles, actions) on the
// intermediate orbit: the constants of motion from the map Mc at the action
// deviations, then the position routine of the theory.
void position_of_state(const IntermediateOrbitRecord& model, const std::array<double, 3>& p_ref,
                       const AffineMap3x4& Mc, const double angles[3], const double actions[3], double pos[3]) {
  IntermediateOrbitRecord R = model;
  const double v[4] = {1.0, actions[0] - p_ref[0], actions[1] - p_ref[1], actions[2] - p_ref[2]};
  for (int i = 0; i < 3; ++i) {
    double s = 0.0;
    for (int j = 0; j < 4; ++j) s += Mc[static_cast<std::size_t>(3 * j + i)] * v[j];
    R.R(5 + i) = s;
  }
  solve_intermediate_orbit(R);
  intermediate_orbit_coefficients(R);
  position_from_intermediate_orbit(R, angles[0], angles[1], angles[2], pos);
}

class TruthOrbit {
 public:
  TruthOrbit(const TheoryConstants& theory, const OrbitSpans& spans, const IntermediateOrbitRecord& model,
             const std::array<double, 3>& p_ref, const AffineMap3x4& Mc)
      : theory_(theory), spans_(spans), model_(model), p_ref_(p_ref), Mc_(Mc) {
    load("ZEKTH.DAT", th_);
    load("ZEKPR.DAT", pr_);
    load("ZEKPR.SEQ", shadow_);
  }

  // The radiation pressure is off while the Sun is hidden: over each
  // eclipse of [start, end] (MJD TT) the change that the radiation-pressure
  // terms (the rates of ZEKPR.SEQ and the short-period terms of ZEKPR.DAT)
  // would have made, weighted by the hidden fraction of the solar disc, is
  // accumulated in 10 s steps and taken off the state from then on.
  void tabulate_shadow_losses(double start, double end) {
    losses_.clear();
    std::array<double, 6> acc{};
    const double dt = 10.0 / 86400.0;
    bool was_hidden = false;
    for (double t = start; t < end; t += dt) {
      const double tm = t + 0.5 * dt;
      const double hidden = 1.0 - visible_fraction(tm);
      if (hidden <= 0.0) {
        was_hidden = false;
        continue;
      }
      if (!was_hidden) ++shadow_passages_;
      was_hidden = true;
      double angles[3], actions[3];
      spans_.evaluate(tm, angles, actions);
      double ra[3], rp[3];
      mean_element_rates(0, tm, angles, actions, p_ref_.data(), zero_rates_, shadow_.view(), ra, rp);
      double a0[3], p0[3], a1[3], p1[3];
      radiation_periodic(t, a0, p0);
      radiation_periodic(t + dt, a1, p1);
      for (int i = 0; i < 3; ++i) {
        acc[static_cast<std::size_t>(i)] += hidden * (ra[i] * dt * 86400.0 + a1[i] - a0[i]);
        acc[static_cast<std::size_t>(3 + i)] += hidden * (rp[i] * dt * 86400.0 + p1[i] - p0[i]);
      }
      losses_.emplace_back(t + dt, acc);
    }
  }
  int shadow_passages() const { return shadow_passages_; }
  double largest_loss_angle() const {
    double m = 0.0;
    for (const auto& l : losses_) m = std::max({m, std::fabs(l.second[0] + l.second[1])});
    return m;
  }

  // Position (km) at t (MJD TT); with_periodic adds the short-period terms.
  void position(double t, bool with_periodic, double pos[3]) {
    double angles[3], actions[3];
    spans_.evaluate(t, angles, actions);
    if (with_periodic) {
      // losses of the eclipses passed (the last table entry at or before t)
      auto it = std::upper_bound(losses_.begin(), losses_.end(), t,
                                 [](double v, const std::pair<double, std::array<double, 6>>& e) { return v < e.first; });
      if (it != losses_.begin()) {
        --it;
        for (int i = 0; i < 3; ++i) {
          angles[i] -= it->second[static_cast<std::size_t>(i)];
          actions[i] -= it->second[static_cast<std::size_t>(3 + i)];
        }
      }
      for (const auto* s : {&th_, &pr_}) {
        double dth[3] = {0, 0, 0}, dp[3] = {0, 0, 0};
        const std::int16_t flag = (s == &pr_) ? 1 : 0;
        evaluate_periodic_perturbations(work_, flag, theory_.x, theory_.y, Mc_, PerturbationTerms::kDirect,
                                        ChebyshevBlockView{}, s->view(), t, angles, actions, p_ref_.data(), dth, dp);
        for (int i = 0; i < 3; ++i) {
          angles[i] += dth[i];
          actions[i] += dp[i];
        }
      }
    }
    position_of_state(model_, p_ref_, Mc_, angles, actions, pos);
  }

 private:
  void radiation_periodic(double t, double dth[3], double dp[3]) {
    double angles[3], actions[3];
    spans_.evaluate(t, angles, actions);
    for (int i = 0; i < 3; ++i) dth[i] = dp[i] = 0.0;
    evaluate_periodic_perturbations(work_, 1, theory_.x, theory_.y, Mc_, PerturbationTerms::kDirect,
                                    ChebyshevBlockView{}, pr_.view(), t, angles, actions, p_ref_.data(), dth, dp);
  }

  // Visible fraction of the solar disc at t (MJD TT): the Earth's disc
  // (radius 6402 km, flattened) against the Sun's at the distance of the
  // Earth's centre along the satellite-Sun line.
  double visible_fraction(double t) {
    double sat[3], sun[3];
    position(t, false, sat);
    sun_position(t, sun);
    const double rs = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    const double dot = (sat[0] * sun[0] + sat[1] * sun[1] + sat[2] * sun[2]) / rs;
    if (dot >= 0.0) return 1.0;
    double foot[3];
    for (int i = 0; i < 3; ++i) foot[i] = sat[i] - dot * sun[i] / rs;
    const double d = std::sqrt(foot[0] * foot[0] + foot[1] * foot[1] + foot[2] * foot[2]);
    const double sin_phi = d > 0.0 ? foot[2] / d : 0.0;
    const double rb = 6402.0 * (1.0 - 0.0033528131778969143 * sin_phi * sin_phi);
    const double r1 = 696000.0 * (-dot) / (rs - dot);
    if (d >= rb + r1) return 1.0;
    if (d <= rb - r1) return 0.0;
    // area of the Sun's disc behind the Earth's
    const double a1 = r1 * r1 * std::acos(std::clamp((d * d + r1 * r1 - rb * rb) / (2.0 * d * r1), -1.0, 1.0));
    const double a2 = rb * rb * std::acos(std::clamp((d * d + rb * rb - r1 * r1) / (2.0 * d * rb), -1.0, 1.0));
    const double a3 = 0.5 * std::sqrt(std::max(0.0, (-d + r1 + rb) * (d + r1 - rb) * (d - r1 + rb) * (d + r1 + rb)));
    return std::clamp(1.0 - (a1 + a2 - a3) / (kPi * r1 * r1), 0.0, 1.0);
  }

  static void load(const std::string& name, PerturbationSeries& s) {
    SequentialRecordFile f;
    if (!f.open_existing(name)) throw std::runtime_error("missing " + name);
    TermRecord t;
    s.n = 0;
    while (read_term_record(f, t)) {
      ++s.n;
      for (int j = 1; j <= 9; ++j) {
        s.MULT(s.n, j) = t.K(j);
        s.NMAX(j) = std::max<std::int16_t>(s.NMAX(j), static_cast<std::int16_t>(std::abs(t.K(j))));
      }
      for (int i = 1; i <= 4; ++i) s.COEF(s.n, i) = t.C(i);
      s.KIND(s.n) = t.kind;
    }
    f.close();
  }
  const TheoryConstants& theory_;
  const OrbitSpans& spans_;
  IntermediateOrbitRecord model_;
  std::array<double, 3> p_ref_;
  AffineMap3x4 Mc_;
  PerturbationSeries th_, pr_, shadow_;
  PeriodicPerturbationWork work_;
  const double zero_rates_[12] = {};
  std::vector<std::pair<double, std::array<double, 6>>> losses_;
  int shadow_passages_ = 0;
};

// Station in the theory's frame (m) at a UTC epoch, with the direction of
// its geodetic vertical, east and north.
struct StationState {
  double r[3];
  double up[3], east[3], north[3];
};

StationState station_state(const Station& st, const std::vector<EopRow>& eop, const LunisolarTideTables& tides,
                           const OceanLoadingTable& ocean, double t_utc) {
  double xp, yp, dut1;
  earth_rotation(eop, t_utc, xp, yp, dut1);
  const double years = (t_utc - kStationEpochMjd) / 365.25;
  const double X = st.X[0] + st.V[0] * years, Y = st.X[1] + st.V[1] * years, Z = st.X[2] + st.V[2] * years;
  const double theta = greenwich_mean_sidereal_time(t_utc + dut1 / 86400.0);
  const double c = std::cos(theta), s = std::sin(theta);
  const double Xw = X - xp * Z, Yw = Y + yp * Z, Zw = Z + xp * X - yp * Y;
  StationState out{};
  out.r[0] = c * Xw - s * Yw;
  out.r[1] = s * Xw + c * Yw;
  out.r[2] = Zw;
  const double t_tt = t_utc + tt_minus_utc(t_utc);
  double dx, dy, dz;
  solid_tide_displacement(tides.moon, tides.sun, t_tt, out.r[0], out.r[1], out.r[2], dx, dy, dz);
  float ox, oy, oz;
  ocean_loading_displacement(static_cast<std::int16_t>(st.number), ocean, t_tt, theta, out.r[0], out.r[1], out.r[2],
                             ox, oy, oz);
  out.r[0] += dx + ox;
  out.r[1] += dy + oy;
  out.r[2] += dz + oz;
  const double cl = std::cos(st.lon + theta), sl = std::sin(st.lon + theta);
  const double cp = std::cos(st.lat), sp = std::sin(st.lat);
  const double up[3] = {cp * cl, cp * sl, sp}, east[3] = {-sl, cl, 0.0}, north[3] = {-sp * cl, -sp * sl, cp};
  for (int i = 0; i < 3; ++i) {
    out.up[i] = up[i];
    out.east[i] = east[i];
    out.north[i] = north[i];
  }
  return out;
}

void look_angles(const StationState& st, const double sat_m[3], double& elevation, double& azimuth, double& range) {
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = sat_m[i] - st.r[i];
  range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  double u = 0, e = 0, n = 0;
  for (int i = 0; i < 3; ++i) {
    u += d[i] * st.up[i];
    e += d[i] * st.east[i];
    n += d[i] * st.north[i];
  }
  elevation = std::asin(u / range);
  azimuth = std::atan2(e, n);
  if (azimuth < 0) azimuth += 2 * kPi;
}

std::string merit2_line(const NormalPoint& np, double system_delay_ps) {
  // Two-way flight time in picoseconds; obsprep takes half of it as the
  // one-way time and dates the point at the transmit time plus that.
  const double one_way_s = np.range_m / kSpeedOfLight;
  const long long ps = std::llround(2.0 * one_way_s * 1e12);
  const long long us = ps / 1000000, rem = ps % 1000000;
  const double tau = 5e-13 * static_cast<double>(ps);
  double day = std::floor(np.bounce_utc_mjd);
  long long tag = std::llround(((np.bounce_utc_mjd - day) * 86400.0 - tau) * 1e7);
  if (tag < 0) {
    day -= 1.0;
    tag += 864000000000LL;
  }
  const int doy = static_cast<int>(day) - 49718 + 1;  // 1995
  const long long sec = tag / 10000000, frac = tag % 10000000;
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "%7d%2d%3d%5lld%7lld%4d%2d%2d%7d%6d%6lld%6lld%7d%4d%5d%4d%3d%5d%6d%5d%8d%6d%4d%1d%4d%1d%1d%1d%1d%1d%1d%1d%1d%1d%1d%1d",
                kLageosId, 95, doy, sec, frac, np.station, 1, 1,
                static_cast<int>(std::lround(np.azimuth_deg * 1e4)), static_cast<int>(std::lround(np.elevation_deg * 1e4)),
                us, rem, static_cast<int>(std::lround(2.0 * np.sigma_m / kSpeedOfLight * 1e12)), np.wavelength,
                np.pressure, np.temperature, np.humidity, 0,
                np.com_indicator == 0 ? static_cast<int>(std::lround(2.0 * kComCorrection / kSpeedOfLight * 1e12)) : 0,
                0, static_cast<int>(std::lround(system_delay_ps)), 120, np.raw_ranges, 0, 0,
                2, np.time_scale, 0, 1, np.com_indicator, 0, 0, 1, 0, 2, 0);
  return buf;
}

}  // namespace

SimulationSummary simulate_ranging_data(const SatelliteElements& truth, const TheoryConstants& theory,
                                        const std::string& out_dir, const std::string& work_dir,
                                        const std::vector<std::string>& data_files, std::uint64_t seed,
                                        const DataSpan& span) {
  SimulationSummary summary;
  Random rng(seed);
  const auto stations = read_stations(work_dir + "/stations.txt");
  const auto eop = read_eop(work_dir + "/eop.txt");

  // Scratch folder with the run's input files.
  const std::string scratch = work_dir + "/simulation";
  std::string cmd = "rm -rf '" + scratch + "' && mkdir -p '" + scratch + "'";
  for (const char* f : {"ZEKTH.SEQ", "ZEKPR.SEQ", "ZEKTH.DAT", "ZEKPR.DAT", "MOON.KTB", "SOON.KTB", "TIDE.KTB", "TiOcSt.KTB"})
    cmd += " && cp '" + out_dir + "/" + f + "' '" + scratch + "/'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot prepare " + scratch);
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr || ::chdir(scratch.c_str()) != 0)
    throw std::runtime_error("cannot enter " + scratch);

  // The orbit over the run interval that ZEKL will take for these data. The
  // integration driver sets the theory up as ZEKL does (reference actions,
  // the map Mc, the rate matrix, the series loaded from the term files) and
  // tabulates ZEKL's orbit in ZEKL.TUV, which serves only for the report:
  // the truth is integrated accurately (accurate_truth_orbit).
  // Three days before the first data day, two after the last.
  const double run_start = span.first_day - 3.0, run_end = span.last_day + 2.0;
  const double T0 = truth.epoch_utc_mjd + tt_minus_utc(truth.epoch_utc_mjd);
  OrbitIntegrationState state;
  IntermediateOrbitRecord R;
  std::array<double, 3> p_ref{};
  AffineMap3x4 Mc{}, M{};
  CubicBlock CA, CB;
  auto series = std::make_unique<PerturbationSeries>();
  // The terms at their nominal scale: p = p0, the Cr of ZEKINIT.DAT.
  const double p = truth.radiation_scale();
  if (integrate_and_tabulate_orbit(state, T0, truth.perigee_rad, truth.node_rad, truth.mean_anomaly_rad, 0.0,
                                   theory.x, theory.x, R, theory.y, p_ref, Mc, M, CA, CB, *series, p, p, run_start,
                                   run_end) != OrbitTabulation::kSpansWritten)
    throw std::runtime_error("no orbit: the series is empty");
  screen().finish();
  const OrbitSpans spans = accurate_truth_orbit(truth, theory, series->view(), p_ref, M, T0, run_start, run_end);
  IntermediateOrbitRecord model;
  for (int k = 1; k <= 4; ++k) model.R(k) = theory.X(k);
  summary.truth_spans = spans.size();
  {
    // Checks for the report: the same integration with steps of twice the
    // size, and ZEKL's tabulation, against the truth (mean orbit, every
    // 0.01 day of the run interval).
    const OrbitSpans coarser =
        accurate_truth_orbit(truth, theory, series->view(), p_ref, M, T0, run_start, run_end, 2.0 * kTruthStepDays);
    OrbitSpans zekl;
    zekl.load();
    for (int k = 0; run_start + 0.01 * k < run_end; ++k) {
      const double t = run_start + 0.01 * k;
      double angles[3], actions[3], x[3], y[3], z[3];
      spans.evaluate(t, angles, actions);
      position_of_state(model, p_ref, Mc, angles, actions, x);
      coarser.evaluate(t, angles, actions);
      position_of_state(model, p_ref, Mc, angles, actions, y);
      zekl.evaluate(t, angles, actions);
      position_of_state(model, p_ref, Mc, angles, actions, z);
      summary.coarser_step_max_m =
          std::max(summary.coarser_step_max_m, 1000.0 * std::hypot(x[0] - y[0], x[1] - y[1], x[2] - y[2]));
      summary.zekl_tabulation_max_m =
          std::max(summary.zekl_tabulation_max_m, 1000.0 * std::hypot(x[0] - z[0], x[1] - z[1], x[2] - z[2]));
    }
  }
  auto orbit = std::make_unique<TruthOrbit>(theory, spans, model, p_ref, Mc);
  orbit->tabulate_shadow_losses(run_start, run_end);
  summary.shadow_passages = orbit->shadow_passages();
  summary.largest_shadow_loss = orbit->largest_loss_angle();

  LunisolarTideTables tides;
  read_lunisolar_tide_tables(tides);
  OceanLoadingTable ocean;
  read_ocean_loading_table(ocean);

  // Largest effect of the short-period terms on the position.
  for (double t = run_start + 3.0; t < run_start + 3.3; t += 0.002) {
    double a[3], b[3];
    orbit->position(t, false, a);
    orbit->position(t, true, b);
    summary.max_periodic_km = std::max(summary.max_periodic_km, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
  }

  // Passes: every 60 s of the data span, elevation above 20 deg.
  const double first_day = span.first_day, last_day = span.last_day, step = 60.0 / 86400.0;
  std::vector<NormalPoint> points;
  summary.troposphere_min_m = 1e9;
  bool unlisted_done = false;
  for (const auto& st : stations) {
    const double pressure0 = 1013.25 * std::pow(1.0 - 2.2557e-5 * st.height, 5.2559);
    const double weather_phase = rng.uniform(0.0, 2 * kPi);
    bool visible = false;
    double rise = 0.0;
    std::vector<std::pair<double, double>> windows;
    for (double t = first_day; t < last_day; t += step) {
      double sat[3];
      orbit->position(t + tt_minus_utc(t), false, sat);
      for (double& v : sat) v *= 1000.0;
      const StationState ss = station_state(st, eop, tides, ocean, t);
      double el, az, rg;
      look_angles(ss, sat, el, az, rg);
      const bool up = el * 180.0 / kPi > kMinElevationDeg;
      if (up && !visible) rise = t;
      if (!up && visible) windows.emplace_back(rise, t - step);
      visible = up;
    }
    for (const auto& w : windows) {
      const double length_min = (w.second - w.first) * 1440.0;
      if (length_min < 10.0) continue;
      if (!st.listed) {
        // a single pass of the station missing from STNQAW.KTB, late in the month
        if (unlisted_done || w.first < first_day + 19.0 || length_min < 20.0) continue;
        unlisted_done = true;
      } else if (rng.uniform() >= st.share) {
        continue;
      }
      const double tracked = std::min(length_min, rng.uniform(10.0, 40.0));
      const double start = w.first + rng.uniform(0.0, length_min - tracked) / 1440.0;
      // Surface weather of the pass: pressure with a five-day swing, a daily
      // temperature cycle (warmest at 15 h local time), humidity around the
      // site's value.
      const double pressure = pressure0 + 6.0 * std::sin(2 * kPi * (start - first_day) / 5.3 + weather_phase) + rng.normal();
      const double local_hour = std::fmod((start - std::floor(start)) * 24.0 + st.lon * 12.0 / kPi + 48.0, 24.0);
      const double temperature = st.temperature + 5.0 * std::cos(2 * kPi * (local_hour - 15.0) / 24.0) + rng.normal();
      const int humidity = std::clamp(static_cast<int>(std::lround(st.humidity + 10.0 * rng.normal())), 5, 100);
      ++summary.passes;
      const int bins = static_cast<int>(tracked / 2.0);
      for (int b = 0; b < bins; ++b) {
        if (rng.uniform() < 0.08) continue;  // a bin without enough returns
        NormalPoint np;
        np.station = st.number;
        np.bounce_utc_mjd = start + (120.0 * b + 60.0 + rng.uniform(-30.0, 30.0)) / 86400.0;
        const double t_tt = np.bounce_utc_mjd + tt_minus_utc(np.bounce_utc_mjd);
        double sat[3];
        orbit->position(t_tt, true, sat);
        for (double& v : sat) v *= 1000.0;
        const StationState ss = station_state(st, eop, tides, ocean, np.bounce_utc_mjd);
        double el, az, rg;
        look_angles(ss, sat, el, az, rg);
        if (el * 180.0 / kPi < kMinElevationDeg) continue;
        np.wavelength = st.wavelength;
        np.pressure = static_cast<int>(std::lround(pressure * 10.0));
        np.temperature = static_cast<int>(std::lround(temperature * 10.0));
        np.humidity = humidity;
        // Elevation for the delay from the station's geodetic vertical, as
        // the orbit improvement computes it.
        double d[3] = {sat[0] - ss.r[0], sat[1] - ss.r[1], sat[2] - ss.r[2]};
        const double q = std::hypot(ss.r[0], ss.r[1]);
        const double sin_e = ((d[0] * ss.r[0] / q + d[1] * ss.r[1] / q) * std::cos(st.lat) + d[2] * std::sin(st.lat)) / rg;
        // The suite's own Marini-Murray delay, as the orbit improvement applies it.
        std::int16_t wave = static_cast<std::int16_t>(st.wavelength != 0 ? st.wavelength : kYagWavelengthAngstrom);
        double delay = 0.0;
        troposphere_marini_murray(wave, static_cast<std::int16_t>(np.pressure), static_cast<std::int16_t>(np.humidity),
                                  static_cast<std::int16_t>(np.temperature), std::cos(2.0 * st.lat), st.height, sin_e,
                                  std::int16_t{1}, delay);
        summary.troposphere_min_m = std::min(summary.troposphere_min_m, delay);
        summary.troposphere_max_m = std::max(summary.troposphere_max_m, delay);
        np.sigma_m = st.noise;
        np.range_m = rg + delay + st.noise * rng.normal() - (st.com == 1 ? kComCorrection : 0.0);
        np.elevation_deg = el * 180.0 / kPi;
        np.azimuth_deg = az * 180.0 / kPi;
        np.com_indicator = st.com;
        np.time_scale = st.time_scale;
        np.raw_ranges = rng.integer(8, 180);
        np.file = np.bounce_utc_mjd < 0.5 * (first_day + last_day) ? 0 : 1;
        points.push_back(np);
        ++summary.normal_points;
        if (!st.listed) ++summary.unlisted_points;
      }
    }
  }

  // Independent eclipse scan over the run interval: conical shadow of the
  // Earth (radius 6402 km at the equator, the atmosphere included, flattened
  // like the Earth) with the low-precision Sun, mean orbit, 20 s steps.
  // Eclipses are counted by their penumbral entry before the interval end
  // less 1.1 days, where the program's search stops starting scans.
  {
    const double Rs = 696000.0, flattening = 0.0033528131778969143;
    bool in_shadow = false, umbra = false;
    for (double t = run_start; t < run_end; t += 20.0 / 86400.0) {
      double sat[3], sun[3];
      orbit->position(t, false, sat);
      sun_position(t, sun);
      const double rs = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
      const double dot = (sat[0] * sun[0] + sat[1] * sun[1] + sat[2] * sun[2]) / rs;
      bool pen = false, umb = false;
      if (dot < 0.0) {
        // foot of the Earth's centre on the satellite-Sun line, and its latitude
        const double behind = -dot;
        double foot[3];
        for (int i = 0; i < 3; ++i) foot[i] = sat[i] - dot * sun[i] / rs;
        const double perp = std::sqrt(foot[0] * foot[0] + foot[1] * foot[1] + foot[2] * foot[2]);
        const double sin_phi = perp > 0.0 ? foot[2] / perp : 0.0;
        const double Re = 6402.0 * (1.0 - flattening * sin_phi * sin_phi);
        const double scaled_sun = Rs * behind / (rs + behind);
        pen = perp < Re + scaled_sun;
        umb = perp < Re - scaled_sun;
      }
      if (pen && !in_shadow && t < run_end - 1.1) {
        ++summary.eclipses;
        if (summary.first_eclipse_mjd == 0.0) summary.first_eclipse_mjd = t;
        summary.last_eclipse_mjd = t;
        umbra = false;
        in_shadow = true;
      }
      if (pen && umb) umbra = true;
      if (!pen && in_shadow) {
        if (!umbra && summary.last_eclipse_mjd > 0.0) ++summary.penumbral_only;
        in_shadow = false;
      }
    }
  }
  orbit.reset();
  if (::chdir(cwd) != 0) throw std::runtime_error("cannot return to " + std::string(cwd));

  // Two data files (first and second half of March), records by station and
  // time, as data centres sent them.
  std::sort(points.begin(), points.end(), [](const NormalPoint& a, const NormalPoint& b) {
    if (a.file != b.file) return a.file < b.file;
    if (a.station != b.station) return a.station < b.station;
    return a.bounce_utc_mjd < b.bounce_utc_mjd;
  });
  for (int f = 0; f < 2; ++f) {
    const std::string path = out_dir + "/" + data_files[static_cast<std::size_t>(f)];
    std::ofstream out(path, std::ios::binary);
    // system delay of the station's calibration (ps), a fixed value per station
    for (const auto& np : points)
      if (np.file == f) out << merit2_line(np, 50000.0 + 100.0 * (np.station % 97)) << "\r\n";
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  return summary;
}

}  // namespace slr::example

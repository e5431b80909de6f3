// Positions, computed range and partials of a normal point against
// independent geometry: the satellite on a Kepler ellipse (the intermediate
// orbit with c = 0, sigma = 0) solved here by Newton's method, the station
// turned by sidereal times from ERFA, polar motion by exact rotations, the
// elevation from a local east-north-up frame, and the Earth rotation and
// station partials against central differences of the range.
#include "improvement/range_and_partials.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "orbit_core/tropospheric_correction.hpp"
#include "record_files/errors.hpp"

namespace slr {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kMu = 398600.4418;  // km^3/s^2

// ---------------------------------------------------------------------------
// Kepler geometry written for the tests.

struct Kepler {
  double a_km, e, incl;  // incl in radians
};

// Elements of the Kepler ellipse whose constants of motion are
// E = -mu/a, G = -mu a (1 - e^2), H = sqrt(mu a (1 - e^2)) cos i.
Kepler kepler_from_constants(double E, double G, double H) {
  Kepler k;
  k.a_km = -kMu / E;
  const double p = -G / kMu;  // a (1 - e^2), km
  k.e = std::sqrt(1.0 - p / k.a_km);
  k.incl = std::acos(H / std::sqrt(kMu * p));
  return k;
}

// Position (km) for mean anomaly M, argument of perigee w, node W (rad).
void kepler_position(const Kepler& k, double M, double w, double W, double p[3]) {
  double Ea = M;
  for (int n = 0; n < 60; ++n) {
    const double step = (Ea - k.e * std::sin(Ea) - M) / (1.0 - k.e * std::cos(Ea));
    Ea -= step;
    if (std::fabs(step) < 1e-15) break;
  }
  const double r = k.a_km * (1.0 - k.e * std::cos(Ea));
  const double nu = 2.0 * std::atan2(std::sqrt(1.0 + k.e) * std::sin(Ea / 2.0), std::sqrt(1.0 - k.e) * std::cos(Ea / 2.0));
  const double u = w + nu;
  p[0] = r * (std::cos(W) * std::cos(u) - std::sin(W) * std::sin(u) * std::cos(k.incl));
  p[1] = r * (std::sin(W) * std::cos(u) + std::cos(W) * std::sin(u) * std::cos(k.incl));
  p[2] = r * std::sin(u) * std::sin(k.incl);
}

// The intermediate orbit in the Kepler limit: theta1 = mean anomaly,
// theta2 = argument of perigee + pi/2, theta3 = node - pi/2. The element map
// used in these tests is E(:,1) = constants at the reference actions and
// E(:,2:4) = identity, so the constants are E(:,1) + (actions - reference).
struct KeplerTheory {
  IntermediateOrbitRecord record;
  AffineMap3x4 map{};
  double reference[3] = {0.25, -0.5, 0.125};  // arbitrary reference actions

  KeplerTheory(double a_km, double e, double incl_deg) {
    record.R(1) = kMu;
    record.R(2) = 7.0;  // carried model constant, not read
    record.R(3) = 0.0;
    record.R(4) = 0.0;
    const double incl = incl_deg * kPi / 180.0;
    const double E0 = -kMu / a_km;
    const double G0 = -kMu * a_km * (1.0 - e * e);
    const double H0 = std::sqrt(kMu * a_km * (1.0 - e * e)) * std::cos(incl);
    map = {E0, G0, H0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  }

  // Actions for given deviations of the constants (E, G, H).
  void actions(const double d[3], double out[3]) const {
    for (int i = 0; i < 3; ++i) out[i] = reference[i] + d[i];
  }

  // Independent position (km) for actions and angles.
  void position(const double actions[3], const double angles[3], double p[3]) const {
    const Kepler k = kepler_from_constants(map[0] + actions[0] - reference[0], map[1] + actions[1] - reference[1],
                                           map[2] + actions[2] - reference[2]);
    kepler_position(k, angles[0], angles[1] - kPi / 2.0, angles[2] + kPi / 2.0, p);
  }
};

double distance_m(const double sat_km[3], const double station_m[3]) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double d = 1000.0 * sat_km[i] - station_m[i];
    s += d * d;
  }
  return std::sqrt(s);
}

// ---------------------------------------------------------------------------
// Satellite position from a Chebyshev span and from cubic blocks.

TEST(SatelliteState, ChebyshevSpanWithCorrectionsMatchesKeplerEllipse) {
  KeplerTheory theory(12270.0, 0.0045, 109.84);
  const double Ta = 0.2, Tb = 5.2;
  const std::int16_t n = 3;
  ChebyshevCoefficients3 CA, CB;
  // Angles: a smooth growing mean anomaly, slowly turning perigee and node.
  const double angle_coef[3][3] = {{12.3, 5.1, 0.02}, {2.1, 0.03, -0.001}, {-0.7, -0.02, 0.0005}};
  // Actions: small deviations of E, G, H around the reference actions.
  const double action_coef[3][3] = {{0.25 + 0.002, 1e-4, -2e-5}, {-0.5 + 150.0, -30.0, 5.0}, {0.125 - 40.0, 8.0, 1.0}};
  for (int j = 1; j <= 3; ++j) {
    for (int k = 1; k <= 3; ++k) {
      CA(j, k) = angle_coef[j - 1][k - 1];
      CB(j, k) = action_coef[j - 1][k - 1];
    }
  }
  const double V1[3] = {1e-4, 20.0, -7.0};
  const double V2[3] = {2e-6, -3e-6, 4e-6};
  const double C_act[3] = {-3e-5, 4.0, 2.5};
  const double C_ang[3] = {1e-5, 2e-6, -5e-6};
  const double Ct = 3.5e-9, dt2 = 2.4 * 2.4;

  for (double t : {0.2, 1.37, 2.7, 4.91, 5.2}) {
    double pos[3];
    satellite_state_from_series(Ta, Tb, n, CA, CB, V1, V2, theory.reference, C_ang, C_act, theory.map,
                                theory.record, Ct, dt2, kTwoPi, t, pos);
    // Expected: the series summed here, corrections and the drift applied.
    const double x = (t - 2.7) / 2.5;
    const double T[3] = {1.0, x, 2.0 * x * x - 1.0};
    double angles[3], actions[3];
    for (int j = 0; j < 3; ++j) {
      angles[j] = actions[j] = 0.0;
      for (int k = 0; k < 3; ++k) {
        angles[j] += angle_coef[j][k] * T[k];
        actions[j] += action_coef[j][k] * T[k];
      }
      actions[j] += V1[j] - C_act[j];
      angles[j] += V2[j] - C_ang[j];
    }
    angles[0] += kTwoPi * Ct * dt2;
    double expected[3];
    theory.position(actions, angles, expected);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pos[i], expected[i], 1e-6) << "t " << t << " component " << i;
  }
  // Entries 1-4 of the record stay as they were.
  EXPECT_EQ(theory.record.R(1), kMu);
  EXPECT_EQ(theory.record.R(2), 7.0);
  EXPECT_EQ(theory.record.R(3), 0.0);
  EXPECT_EQ(theory.record.R(4), 0.0);
}

TEST(SatelliteState, CubicSpanAndNoDriftWithoutCt) {
  KeplerTheory theory(7200.0, 0.02, 63.4);
  CubicBlock angles_block, actions_block;
  const double a0[3] = {1.0, 0.4, 2.2}, a1[3] = {90.0, 0.05, -0.03};
  const double b0[3] = {0.25 - 0.01, -0.5 + 200.0, 0.125 + 60.0}, b1[3] = {1e-3, -5.0, 2.0};
  for (int i = 1; i <= 3; ++i) {
    angles_block(i, 1) = a0[i - 1];
    angles_block(i, 2) = a1[i - 1];
    angles_block(i, 3) = 0.001 * i;
    actions_block(i, 1) = b0[i - 1];
    actions_block(i, 2) = b1[i - 1];
  }
  const double zero[3] = {0.0, 0.0, 0.0};
  const double t0 = 10.0, t = 11.3, dt = t - t0;
  for (double Ct : {0.0, 4e-8}) {
    // Ct = 0 or dt2 = 0: no drift, so both give the same position.
    double p_no_ct[3], p_at_epoch[3];
    satellite_state_from_cubics(t0, angles_block, actions_block, zero, theory.reference, zero, zero, zero,
                                theory.map, theory.record, 0.0, 1.7, kTwoPi, t, p_no_ct);
    satellite_state_from_cubics(t0, angles_block, actions_block, zero, theory.reference, zero, zero, zero,
                                theory.map, theory.record, Ct, 0.0, kTwoPi, t, p_at_epoch);
    double angles[3], actions[3];
    for (int i = 0; i < 3; ++i) {
      angles[i] = a0[i] + a1[i] * dt + 0.001 * (i + 1) * dt * dt;
      actions[i] = b0[i] + b1[i] * dt;
    }
    double expected[3];
    theory.position(actions, angles, expected);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(p_no_ct[i], expected[i], 1e-6);
      EXPECT_EQ(p_at_epoch[i], p_no_ct[i]);
    }
  }
}

// ---------------------------------------------------------------------------
// Station positions.

// Sidereal times from ERFA (python3-erfa, eraGmst82 at the UT1 epoch
// t - (TT-UTC) + dUT1 with dUT1 widened from its 32-bit value), computed once
// with /usr/bin/python3: erfa.gmst82(2400000.5, ut1)
// (tools/reference_values/station_sidereal_times.py).
struct SiderealCase {
  double t, tt_minus_utc_days;
  float dut1_days;
  double gmst;
};
const SiderealCase kSiderealCases[] = {
    {49123.345678899997, 0.00069657407407407407, -3.4e-06f, 6.2526065019875077},
    {44239.900000000001, 0.00059240740740740738, 0.0f, 1.1255110252980174},
    {50500, 0.00071972222222222218, 1e-05f, 2.6301369201993534},
    {48000.75, 0.00066185185185185184, -2.5e-06f, 2.0478462334238117},
};

// A station table of 119 entries with a few stations.
struct Stations {
  std::array<std::int16_t, kStationCapacity> number{};
  std::array<double, kStationCapacity> X{}, Y{}, Z{}, cos_phi{}, sin_phi{}, cos_2phi{}, height{};
  std::array<std::int16_t, kStationCapacity> laser{};

  Stations() {
    const std::int16_t numbers[3] = {7090, 7840, 1873};
    const double xyz[3][3] = {{-2389007.0, 5043329.0, -3078524.0},
                              {4033464.0, 23661.0, 4924305.0},
                              {3183902.0, 1421468.0, 5322802.0}};
    for (int i = 0; i < 3; ++i) {
      number[i] = numbers[i];
      X[i] = xyz[i][0];
      Y[i] = xyz[i][1];
      Z[i] = xyz[i][2];
    }
  }
};

void rotate_z(double angle, const double in[3], double out[3]) {
  out[0] = std::cos(angle) * in[0] - std::sin(angle) * in[1];
  out[1] = std::sin(angle) * in[0] + std::cos(angle) * in[1];
  out[2] = in[2];
}

// Exact polar motion: a turn by -xp about the y axis and by -yp about the
// x axis (the rotations whose first-order form moves X to X - xp Z, Y to
// Y + yp Z, Z to Z + xp X - yp Y).
void polar_motion(double xp, double yp, const double in[3], double out[3]) {
  const double a[3] = {std::cos(xp) * in[0] - std::sin(xp) * in[2], in[1],
                       std::sin(xp) * in[0] + std::cos(xp) * in[2]};
  out[0] = a[0];
  out[1] = std::cos(yp) * a[1] + std::sin(yp) * a[2];
  out[2] = -std::sin(yp) * a[1] + std::cos(yp) * a[2];
}

TEST(StationInertialPosition, TurnedBySiderealTimeWithoutEarthRotationParameters) {
  const Stations st;
  const double zero[4] = {0, 0, 0, 0};
  for (const SiderealCase& c : kSiderealCases) {
    for (int s = 0; s < 3; ++s) {
      const float d[3] = {0.012f, -0.034f, 0.021f};
      std::int16_t index = 0;
      double X, Y, Z, x, y, z, sin_t, cos_t;
      station_inertial_position(st.number[s], st.number.data(), st.X.data(), st.Y.data(), st.Z.data(), index, X, Y, Z,
                                c.tt_minus_utc_days, c.dut1_days, d[0], d[1], d[2], zero, zero, zero, c.t - 1.3, c.t,
                                x, y, z, sin_t, cos_t);
      EXPECT_EQ(index, s + 1);
      EXPECT_EQ(X, st.X[s]);
      EXPECT_EQ(Z, st.Z[s]);
      const double terrestrial[3] = {st.X[s], st.Y[s], st.Z[s]};
      double expected[3];
      rotate_z(c.gmst, terrestrial, expected);
      EXPECT_NEAR(x, expected[0] + d[0], 1e-3);
      EXPECT_NEAR(y, expected[1] + d[1], 1e-3);
      EXPECT_NEAR(z, expected[2] + d[2], 1e-9);
      EXPECT_NEAR(sin_t, std::sin(c.gmst), 1e-10);
      EXPECT_NEAR(cos_t, std::cos(c.gmst), 1e-10);
    }
  }
}

// The plain form takes the rotation-angle polynomial without its constant:
// it places the station where the run's routine does with p3(0) = 0, and a
// nonzero rate moves it (checked against the rotation by theta + p3).
TEST(StationInertialPosition, PlainFormEqualsTheRunsRoutineWithoutTheUt1Constant) {
  const Stations st;
  const double p1[4] = {1.2e-6, -3.0e-8, 1e-10, 0.0};
  const double p2[4] = {2.5e-6, 4.0e-8, 0.0, -2e-11};
  const double p3_rates[3] = {3.1e-8, -2.0e-9, 5e-11};
  const double p3[4] = {0.0, p3_rates[0], p3_rates[1], p3_rates[2]};
  const float d[3] = {0.012f, -0.034f, 0.021f};
  for (const SiderealCase& c : kSiderealCases) {
    std::int16_t i1 = 0, i2 = 0;
    double X1, Y1, Z1, x1, y1, z1, s1, c1, X2, Y2, Z2, x2, y2, z2, s2, c2;
    station_inertial_position(st.number[1], st.number.data(), st.X.data(), st.Y.data(), st.Z.data(), i1, X1, Y1, Z1,
                              c.tt_minus_utc_days, c.dut1_days, d[0], d[1], d[2], p1, p2, p3, c.t - 2.0, c.t, x1, y1,
                              z1, s1, c1);
    station_inertial_position_plain(st.number[1], st.number.data(), st.X.data(), st.Y.data(), st.Z.data(), i2, X2, Y2,
                                    Z2, c.tt_minus_utc_days, c.dut1_days, d[0], d[1], d[2], p1, p2, p3_rates,
                                    c.t - 2.0, c.t, x2, y2, z2, s2, c2);
    EXPECT_EQ(i1, i2);
    EXPECT_EQ(x1, x2);
    EXPECT_EQ(y1, y2);
    EXPECT_EQ(z1, z2);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(c1, c2);
    // The rate turns the station by p3(dt) = 2 * 3.1e-8 - 4 * 2e-9 + 8 * 5e-11 rad about z.
    const double angle = 2.0 * 3.1e-8 - 4.0 * 2.0e-9 + 8.0 * 5e-11;
    const double zero3[3] = {0.0, 0.0, 0.0};
    double x0, y0, z0, s0, c0;
    station_inertial_position_plain(st.number[1], st.number.data(), st.X.data(), st.Y.data(), st.Z.data(), i2, X2, Y2,
                                    Z2, c.tt_minus_utc_days, c.dut1_days, d[0], d[1], d[2], p1, p2, zero3, c.t - 2.0,
                                    c.t, x0, y0, z0, s0, c0);
    const double r = std::hypot(x0 - d[0], y0 - d[1]);
    EXPECT_NEAR(std::hypot(x2 - x0, y2 - y0), r * angle, 1e-6);
    EXPECT_NEAR(z2, z0, 1e-9);
  }
}

TEST(StationInertialPosition, PolarMotionAndRotationCorrectionToFirstOrder) {
  const Stations st;
  const SiderealCase& c = kSiderealCases[0];
  const double t_ref = c.t - 0.8;
  const double dt = c.t - t_ref;
  // Pole offsets of about 1e-6 rad (0.2"), a rotation correction of 1e-7 rad.
  const double p1[4] = {1.1e-6, 2e-8, -3e-9, 1e-10};
  const double p2[4] = {1.7e-6, -1e-8, 2e-9, 0.0};
  const double p3[4] = {0.0, 4e-7, -1e-8, 2e-9};
  const double xp = p1[0] + p1[1] * dt + p1[2] * dt * dt + p1[3] * dt * dt * dt;
  const double yp = p2[0] + p2[1] * dt + p2[2] * dt * dt + p2[3] * dt * dt * dt;
  const double dtheta = p3[1] * dt + p3[2] * dt * dt + p3[3] * dt * dt * dt;
  for (int s = 0; s < 3; ++s) {
    std::int16_t index;
    double X, Y, Z, x, y, z, sin_t, cos_t;
    station_inertial_position(st.number[s], st.number.data(), st.X.data(), st.Y.data(), st.Z.data(), index, X, Y, Z,
                              c.tt_minus_utc_days, c.dut1_days, 0.0f, 0.0f, 0.0f, p1, p2, p3, t_ref, c.t, x, y, z,
                              sin_t, cos_t);
    const double terrestrial[3] = {st.X[s], st.Y[s], st.Z[s]};
    double moved[3], expected[3];
    polar_motion(xp, yp, terrestrial, moved);
    rotate_z(c.gmst + dtheta, moved, expected);
    // Second-order terms: |r| * p^2 is about 2e-5 m.
    EXPECT_NEAR(x, expected[0], 1e-3);
    EXPECT_NEAR(y, expected[1], 1e-3);
    EXPECT_NEAR(z, expected[2], 1e-4);
    // sin/cos returned are those of the sidereal time without p3.
    EXPECT_NEAR(sin_t, std::sin(c.gmst), 1e-10);

    // The inverse rotation brings the station back to second order.
    const double inertial[3] = {x, y, z};
    double p1v, p2v, sp, cp, bx, by, bz;
    terrestrial_from_inertial(c.t, inertial, c.tt_minus_utc_days, p1, p1v, p2, p2v, p3, t_ref, c.dut1_days, sp, cp,
                              bx, by, bz);
    EXPECT_NEAR(p1v, xp, 1e-20);
    EXPECT_NEAR(p2v, yp, 1e-20);
    EXPECT_NEAR(sp, std::sin(c.gmst + dtheta), 1e-10);
    EXPECT_NEAR(cp, std::cos(c.gmst + dtheta), 1e-10);
    EXPECT_NEAR(bx, st.X[s], 1e-4);
    EXPECT_NEAR(by, st.Y[s], 1e-4);
    EXPECT_NEAR(bz, st.Z[s], 1e-4);
  }
}

// The lookup never runs past the table: an unknown station stops the run.
TEST(StationInertialPosition, UnknownStationStopsTheRun) {
  const Stations st;
  const double zero[4] = {0, 0, 0, 0};
  std::int16_t index = 0;
  double X, Y, Z, x, y, z, s, c;
  EXPECT_THROW(station_inertial_position(7105, st.number.data(), st.X.data(), st.Y.data(), st.Z.data(), index, X, Y,
                                         Z, 0.0, 0.0f, 0.0f, 0.0f, 0.0f, zero, zero, zero, 49000.0, 49000.0, x, y, z, s,
                                         c),
               ProgramStop);
  // The last entry of a full table is found.
  Stations full = st;
  full.number[kStationCapacity - 1] = 7105;
  full.X[kStationCapacity - 1] = 1.0e6;
  station_inertial_position(7105, full.number.data(), full.X.data(), full.Y.data(), full.Z.data(), index, X, Y, Z,
                            0.0, 0.0f, 0.0f, 0.0f, 0.0f, zero, zero, zero, 49000.0, 49000.0, x, y, z, s, c);
  EXPECT_EQ(index, kStationCapacity);
  EXPECT_EQ(X, 1.0e6);
}

// ---------------------------------------------------------------------------
// Computed range: elevation above the geodetic horizon.

constexpr double kEllipsoidA = 6378144.11;
constexpr double kFlattening = 0.0033528131778969143;

// Earth-fixed position of a point at geodetic latitude, longitude, height.
void geodetic_to_cartesian(double lat, double lon, double h, double out[3]) {
  const double e2 = kFlattening * (2.0 - kFlattening);
  const double N = kEllipsoidA / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
  out[0] = (N + h) * std::cos(lat) * std::cos(lon);
  out[1] = (N + h) * std::cos(lat) * std::sin(lon);
  out[2] = (N * (1.0 - e2) + h) * std::sin(lat);
}

// Earth-fixed offset for elevation and azimuth (from north through east).
void local_offset(double lat, double lon, double elevation, double azimuth, double range, double out[3]) {
  const double e_ = range * std::cos(elevation) * std::sin(azimuth);
  const double n_ = range * std::cos(elevation) * std::cos(azimuth);
  const double u_ = range * std::sin(elevation);
  out[0] = -std::sin(lon) * e_ - std::sin(lat) * std::cos(lon) * n_ + std::cos(lat) * std::cos(lon) * u_;
  out[1] = std::cos(lon) * e_ - std::sin(lat) * std::sin(lon) * n_ + std::cos(lat) * std::sin(lon) * u_;
  out[2] = std::cos(lat) * n_ + std::sin(lat) * u_;
}

TEST(ComputedRange, ElevationFromTheGeodeticHorizon) {
  struct Site {
    double lat_deg, lon_deg, height;
  };
  const Site sites[] = {{49.1444, 12.8781, 665.0}, {-33.9, 18.4, 50.0}, {0.0, -70.0, 2400.0}, {78.2, 15.4, 10.0}};
  const double theta = 2.31;  // sidereal angle (the frame of the computation is immaterial)
  int checked = 0;
  for (const Site& site : sites) {
    const double lat = site.lat_deg * kPi / 180.0, lon = site.lon_deg * kPi / 180.0;
    Stations st;
    st.cos_phi[4] = std::cos(lat);
    st.sin_phi[4] = std::sin(lat);
    st.cos_2phi[4] = std::cos(2.0 * lat);
    st.height[4] = site.height;
    st.laser[4] = 1;
    double terrestrial[3];
    geodetic_to_cartesian(lat, lon, site.height, terrestrial);
    double inertial[3];
    rotate_z(theta, terrestrial, inertial);
    for (double elevation_deg : {90.0, 61.0, 25.0, 9.5}) {
      for (double azimuth_deg : {0.0, 137.0, 251.0}) {
        const double elevation = elevation_deg * kPi / 180.0;
        double offset_t[3], offset[3];
        local_offset(lat, lon, elevation, azimuth_deg * kPi / 180.0, 7.3e6, offset_t);
        rotate_z(theta, offset_t, offset);
        const double rho = std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
        std::int16_t wavelength = 5320;
        double correction = -1.0;
        computed_range(inertial[0], inertial[1], offset[0], offset[1], offset[2], rho, 5, st.cos_phi.data(),
                       st.sin_phi.data(), st.cos_2phi.data(), st.height.data(), st.laser.data(), wavelength, 9870,
                       60, 2895, 1, correction);
        std::int16_t w = 5320;
        double expected = 0.0;
        troposphere_marini_murray(w, 9870, 60, 2895, std::cos(2.0 * lat), site.height, std::sin(elevation), 1,
                                  expected);
        EXPECT_NEAR(correction, expected, 1e-9 * expected) << site.lat_deg << " " << elevation_deg;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 4 * 4 * 3);
}

// The laser type flag follows recorded wavelengths and supplies missing
// ones; refraction indicator 0 gives exactly 0 but still updates the flag.
TEST(ComputedRange, LaserTypeFlagAndRefractionIndicator) {
  Stations st;
  st.cos_phi[0] = 0.6;
  st.sin_phi[0] = 0.8;
  st.cos_2phi[0] = 0.36 - 0.64;
  st.height[0] = 100.0;
  st.laser[0] = 0;
  const double x = 3.0e6, y = 4.0e6, dx = 1.2e6, dy = 1.6e6, dz = 6.0e6;
  const double rho = std::sqrt(dx * dx + dy * dy + dz * dz);

  // Indicator 0 with 5320: flag 0 -> 1, correction exactly 0.
  std::int16_t wavelength = 5320;
  double correction = 9.0;
  computed_range(x, y, dx, dy, dz, rho, 1, st.cos_phi.data(), st.sin_phi.data(), st.cos_2phi.data(), st.height.data(),
                 st.laser.data(), wavelength, 10000, 50, 2930, 0, correction);
  EXPECT_EQ(correction, 0.0);
  EXPECT_EQ(st.laser[0], 1);

  // A later point without wavelength is corrected for 5320.
  wavelength = 0;
  computed_range(x, y, dx, dy, dz, rho, 1, st.cos_phi.data(), st.sin_phi.data(), st.cos_2phi.data(), st.height.data(),
                 st.laser.data(), wavelength, 10000, 50, 2930, 1, correction);
  EXPECT_EQ(wavelength, 5320);
  std::int16_t w = 5320;
  double expected = 0.0;
  const double sin_e = ((dx * 0.6 + dy * 0.8) * 0.6 + dz * 0.8) / rho;
  troposphere_marini_murray(w, 10000, 50, 2930, -0.28, 100.0, sin_e, 1, expected);
  EXPECT_DOUBLE_EQ(correction, expected);

  // 6943 switches the flag back to 0; other wavelengths leave it.
  wavelength = 6943;
  computed_range(x, y, dx, dy, dz, rho, 1, st.cos_phi.data(), st.sin_phi.data(), st.cos_2phi.data(), st.height.data(),
                 st.laser.data(), wavelength, 10000, 50, 2930, 0, correction);
  EXPECT_EQ(st.laser[0], 0);
  wavelength = 4230;
  computed_range(x, y, dx, dy, dz, rho, 1, st.cos_phi.data(), st.sin_phi.data(), st.cos_2phi.data(), st.height.data(),
                 st.laser.data(), wavelength, 10000, 50, 2930, 1, correction);
  EXPECT_EQ(st.laser[0], 0);
  EXPECT_GT(correction, 0.0);

  // No wavelength and a flag that names none: no correction.
  st.laser[0] = 3;
  wavelength = 0;
  computed_range(x, y, dx, dy, dz, rho, 1, st.cos_phi.data(), st.sin_phi.data(), st.cos_2phi.data(), st.height.data(),
                 st.laser.data(), wavelength, 10000, 50, 2930, 1, correction);
  EXPECT_EQ(correction, 0.0);
  EXPECT_EQ(wavelength, 0);
}

// Degenerate geometry: a station on the polar axis takes its elevation from
// the vertical component alone; a zero or NaN range stops the run instead of
// giving a NaN correction.
TEST(ComputedRange, DegenerateGeometry) {
  Stations st;
  st.cos_phi[0] = 0.0;
  st.sin_phi[0] = 1.0;
  st.cos_2phi[0] = -1.0;
  st.laser[0] = 1;
  std::int16_t wavelength = 0;
  double correction = 0.0;
  computed_range(0.0, 0.0, 3.0e6, 0.0, 4.0e6, 5.0e6, 1, st.cos_phi.data(), st.sin_phi.data(), st.cos_2phi.data(),
                 st.height.data(), st.laser.data(), wavelength, 10000, 50, 2930, 1, correction);
  std::int16_t w = 5320;
  double expected = 0.0;
  troposphere_marini_murray(w, 10000, 50, 2930, -1.0, 0.0, 0.8, 1, expected);
  EXPECT_DOUBLE_EQ(correction, expected);

  for (double rho : {0.0, std::nan("")}) {
    wavelength = 5320;
    EXPECT_THROW(computed_range(1.0e6, 2.0e6, 0.0, 0.0, 0.0, rho, 1, st.cos_phi.data(), st.sin_phi.data(),
                                st.cos_2phi.data(), st.height.data(), st.laser.data(), wavelength, 10000, 50, 2930, 1,
                                correction),
                 ProgramStop);
    AdjustmentVector adjusted = parameter_scale_table();
    PointPartials partials;
    double station_partials[3];
    EXPECT_THROW(station_and_rotation_partials(1.0, 0.0, 0.0, 1.0, 1.0e6, 2.0e6, 0.0, 0.0, 0.0, rho, 1.0e6, 2.0e6,
                                               0.0, station_partials, adjusted, partials),
                 ProgramStop);
  }
}

// ---------------------------------------------------------------------------
// Station and Earth rotation partials against central differences.

// Range from a fixed inertial satellite position to a station whose
// terrestrial coordinates and Earth rotation polynomials are given.
double station_range(const double sat_m[3], const double xyz[3], const double p1[4], const double p2[4],
                     const double p3[4], const SiderealCase& c, double t_ref) {
  std::array<std::int16_t, kStationCapacity> number{};
  std::array<double, kStationCapacity> X{}, Y{}, Z{};
  number[0] = 7090;
  X[0] = xyz[0];
  Y[0] = xyz[1];
  Z[0] = xyz[2];
  std::int16_t index;
  double sx, sy, sz, x, y, z, s, co;
  station_inertial_position(7090, number.data(), X.data(), Y.data(), Z.data(), index, sx, sy, sz,
                            c.tt_minus_utc_days, c.dut1_days, 0.0f, 0.0f, 0.0f, p1, p2, p3, t_ref, c.t, x, y, z, s,
                            co);
  return std::sqrt((sat_m[0] - x) * (sat_m[0] - x) + (sat_m[1] - y) * (sat_m[1] - y) + (sat_m[2] - z) * (sat_m[2] - z));
}

TEST(StationAndRotationPartials, MatchCentralDifferencesOfTheRange) {
  const AdjustmentVector adjusted = parameter_scale_table();
  const double xyz[3] = {4033464.0, 23661.0, 4924305.0};
  for (const SiderealCase& c : kSiderealCases) {
    const double t_ref = c.t - 1.75;
    const double zero[4] = {0, 0, 0, 0};
    // Satellite about 5000 km from the station, well above its horizon.
    double station_inertial[3];
    rotate_z(c.gmst, xyz, station_inertial);
    const double sat[3] = {station_inertial[0] * 1.5 + 1.1e6, station_inertial[1] * 1.5 - 0.7e6,
                           station_inertial[2] * 1.5 + 0.4e6};
    std::array<std::int16_t, kStationCapacity> number{};
    std::array<double, kStationCapacity> X{}, Y{}, Z{};
    number[0] = 7090;
    X[0] = xyz[0];
    Y[0] = xyz[1];
    Z[0] = xyz[2];
    std::int16_t index;
    double sx, sy, sz, x, y, z, s, co;
    station_inertial_position(7090, number.data(), X.data(), Y.data(), Z.data(), index, sx, sy, sz,
                              c.tt_minus_utc_days, c.dut1_days, 0.0f, 0.0f, 0.0f, zero, zero, zero, t_ref, c.t, x, y,
                              z, s, co);
    const double dx = sat[0] - x, dy = sat[1] - y, dz = sat[2] - z;
    const double rho = std::sqrt(dx * dx + dy * dy + dz * dz);
    double station_partials[3];
    PointPartials partials;
    partials.P(1) = 11.0;  // entries other than 7-9 stay
    partials.P(10) = -3.0;
    station_and_rotation_partials(c.t, t_ref, s, co, x, y, dx, dy, dz, rho, sx, sy, sz, station_partials, adjusted,
                                  partials);
    EXPECT_EQ(partials.P(1), 11.0);
    EXPECT_EQ(partials.P(10), -3.0);

    // Station coordinates: steps of 1 m.
    for (int k = 0; k < 3; ++k) {
      double plus[3] = {xyz[0], xyz[1], xyz[2]}, minus[3] = {xyz[0], xyz[1], xyz[2]};
      plus[k] += 1.0;
      minus[k] -= 1.0;
      const double numeric =
          (station_range(sat, plus, zero, zero, zero, c, t_ref) - station_range(sat, minus, zero, zero, zero, c, t_ref)) /
          2.0;
      EXPECT_NEAR(station_partials[k], numeric, 1e-8) << "coordinate " << k;
    }
    // Pole x and pole y constants, rotation-angle rate: steps of 1e-7 rad
    // (per day for the rate).
    const double h = 1e-7;
    double plus[4] = {h, 0, 0, 0}, minus[4] = {-h, 0, 0, 0};
    const double d_pole_x =
        (station_range(sat, xyz, plus, zero, zero, c, t_ref) - station_range(sat, xyz, minus, zero, zero, c, t_ref)) /
        (2.0 * h);
    const double d_pole_y =
        (station_range(sat, xyz, zero, plus, zero, c, t_ref) - station_range(sat, xyz, zero, minus, zero, c, t_ref)) /
        (2.0 * h);
    double rate_plus[4] = {0, h, 0, 0}, rate_minus[4] = {0, -h, 0, 0};
    const double d_rate = (station_range(sat, xyz, zero, zero, rate_plus, c, t_ref) -
                           station_range(sat, xyz, zero, zero, rate_minus, c, t_ref)) /
                          (2.0 * h);
    EXPECT_NEAR(partials.P(7), adjusted(9) * d_pole_x, 1e-6 * std::fabs(adjusted(9) * 6.4e6));
    EXPECT_NEAR(partials.P(8), adjusted(13) * d_pole_y, 1e-6 * std::fabs(adjusted(13) * 6.4e6));
    EXPECT_NEAR(partials.P(9), adjusted(17) * d_rate, 1e-6 * std::fabs(adjusted(17) * 6.4e6 * 1.75));
    EXPECT_GT(std::fabs(partials.P(7)), 1e-3);  // the partials are not trivially small
    EXPECT_GT(std::fabs(partials.P(9)), 1e-3);

    // At t = t_ref the rotation partial vanishes.
    station_and_rotation_partials(c.t, c.t, s, co, x, y, dx, dy, dz, rho, sx, sy, sz, station_partials, adjusted,
                                  partials);
    EXPECT_EQ(partials.P(9), 0.0);
  }
}

// ---------------------------------------------------------------------------
// Element and scale partials: range differences between varied orbits.

TEST(RangeAndPartials, RangeDifferencesOfTheVariedOrbits) {
  KeplerTheory theory(12270.0, 0.0045, 109.84);
  const double station[3] = {-2389007.0, 5043329.0, -3078524.0};
  // Nominal state and six varied sets (increments comparable to the
  // element increments of the improvement).
  const double nominal_d[3] = {0.001, 25.0, -12.0};
  double nominal_actions[3];
  theory.actions(nominal_d, nominal_actions);
  const double nominal_angles[3] = {2.1, 1.9, -0.4};
  double set_actions[21], set_angles[21];
  const double action_step[6][3] = {{2e-6, 0, 0}, {0, 3.0, 0}, {0, 0, 2.0}, {0, 0, 0}, {0, 0, 0}, {1e-6, 1.0, -1.0}};
  const double angle_step[6][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1e-5, 0, 0}, {0, 1e-5, 0}, {0, 0, 1e-5}};
  for (int k = 0; k < 7; ++k) {
    for (int i = 0; i < 3; ++i) {
      set_actions[3 * k + i] = nominal_actions[i] + (k < 6 ? action_step[k][i] : 0.0);
      set_angles[3 * k + i] = nominal_angles[i] + (k < 6 ? angle_step[k][i] : 0.0);
    }
  }
  const double base_actions[3] = {nominal_actions[0], nominal_actions[1], nominal_actions[2]};
  const double base_angles[3] = {nominal_angles[0] + 2e-6, nominal_angles[1], nominal_angles[2]};
  const double scaled_actions[3] = {base_actions[0] + 1e-7, base_actions[1] + 0.4, base_actions[2] - 0.2};
  const double scaled_angles[3] = {base_angles[0] + 3e-7, base_angles[1] - 1e-7, base_angles[2]};
  const double C_ang[3] = {4e-6, -2e-6, 1e-6};
  const double C_act[3] = {5e-7, 2.0, -1.0};
  const double c = 0.1, p0 = 1.0, F = 1.0 + c / p0;

  double element_partials[6], scale_partial = 0.0;
  range_and_partials(theory.record, theory.map, set_actions, set_angles, scaled_actions, scaled_angles, base_actions,
                     base_angles, theory.reference, station[0], station[1], station[2], element_partials, c, p0, C_ang,
                     C_act, scale_partial);

  auto range_of = [&](const double actions[3], const double angles[3]) {
    double p[3];
    theory.position(actions, angles, p);
    return distance_m(p, station);
  };
  const double rho7 = range_of(set_actions + 18, set_angles + 18);
  for (int k = 0; k < 6; ++k) {
    const double expected = range_of(set_actions + 3 * k, set_angles + 3 * k) - rho7;
    EXPECT_NEAR(element_partials[k], expected, 2e-6) << "element " << k + 1;
    EXPECT_GT(std::fabs(element_partials[k]), 1e-3) << "element " << k + 1;
  }
  double a8[3], g8[3], a9[3], g9[3];
  for (int i = 0; i < 3; ++i) {
    a8[i] = scaled_actions[i] - F * C_act[i];
    g8[i] = scaled_angles[i] - F * C_ang[i];
    a9[i] = base_actions[i] - C_act[i];
    g9[i] = base_angles[i] - C_ang[i];
  }
  EXPECT_NEAR(scale_partial, range_of(a8, g8) - range_of(a9, g9), 2e-6);
  EXPECT_GT(std::fabs(scale_partial), 1e-3);

  // Scale increment 0 with equal base and scale-varied orbits: no scale
  // partial. A nominal scale of 0 gives none either (no NaN).
  range_and_partials(theory.record, theory.map, set_actions, set_angles, base_actions, base_angles, base_actions,
                     base_angles, theory.reference, station[0], station[1], station[2], element_partials, 0.0, p0,
                     C_ang, C_act, scale_partial);
  EXPECT_EQ(scale_partial, 0.0);
  for (double c_bad : {0.0, 0.1}) {
    scale_partial = 5.0;
    range_and_partials(theory.record, theory.map, set_actions, set_angles, scaled_actions, scaled_angles,
                       base_actions, base_angles, theory.reference, station[0], station[1], station[2],
                       element_partials, c_bad, 0.0, C_ang, C_act, scale_partial);
    EXPECT_EQ(scale_partial, 0.0);
    EXPECT_TRUE(std::isfinite(element_partials[0]));
  }
}

}  // namespace
}  // namespace slr

/*
 * Computes the quantities of a range observation: satellite positions from Chebyshev or cubic
 * series of mean-element angles and actions, the station's inertial position from its terrestrial
 * coordinates and the Earth rotation, the inverse rotation, the tropospheric correction, and
 * partials of the range built as range differences between varied orbit states. Every position
 * passes through position_of_state, which overwrites the caller's IntermediateOrbitRecord, so that
 * record only holds the last state computed. station_inertial_position returns the 1-based station
 * index that computed_range then uses for its per-station tables and laser flags. earth_rotation
 * is shared by the forward and the inverse rotation, so both use the same angle and pole values.
 */
#include "improvement/range_and_partials.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/mean_element_rates.hpp"
#include "orbit_core/time_scales.hpp"
#include "orbit_core/tropospheric_correction.hpp"
#include "record_files/errors.hpp"
#include "record_files/fortran_format.hpp"

namespace slr {

namespace {

// Position (km) of the intermediate orbit at the actions and angles of a
// mean-element state: entries 5-7 of the record = E (1, actions - reference),
// then the position filling and the position.
void position_of_state(IntermediateOrbitRecord& record, const AffineMap3x4& E, const double actions[3],
                       const double reference_actions[3], double theta1, double theta2, double theta3,
                       double position[3]) {
  // The action offsets from the reference, with a 1 appended as a fourth entry, go through the 3x4
  // map E to give the constants of motion for entries 5-7 of the record.
  double dp[3], v[4], w[3];
  for (int i = 0; i < 3; ++i) dp[i] = actions[i] - reference_actions[i];
  augment_with_one(dp, v);
  affine_map_3x4(v, E.data(), w);
  // The order matters: the constants must be set before the filling, and the filling must come
  // before the position, because each step reads what the one before it wrote into the record.
  record.set_constants_of_motion(w[0], w[1], w[2]);
  solve_intermediate_orbit(record);
  intermediate_orbit_coefficients(record);
  position_from_intermediate_orbit(record, theta1, theta2, theta3, position);
}

// Nominal angles a and actions b with the record's corrections and the
// eclipse corrections applied, the empirical drift on theta1, to a position.
void position_of_corrected_state(const double a[3], const double b[3], const double V1[3], const double V2[3],
                                 const double reference_actions[3], const double C_ang[3], const double C_act[3],
                                 const AffineMap3x4& E, IntermediateOrbitRecord& record, double Ct, double dt2,
                                 double full_turn, double position[3]) {
  double p[3];
  // Actions are the nominal values plus the V1 corrections minus the eclipse corrections; the
  // angles below are formed the same way with V2 and C_ang.
  for (int i = 0; i < 3; ++i) p[i] = b[i] + V1[i] - C_act[i];
  // Only theta1 gets the empirical along-track drift full_turn * Ct * dt2, the same term
  // middle_elements adds to lambda1.
  const double theta1 = a[0] + V2[0] - C_ang[0] + full_turn * Ct * dt2;
  const double theta2 = a[1] + V2[1] - C_ang[1];
  const double theta3 = a[2] + V2[2] - C_ang[2];
  position_of_state(record, E, p, reference_actions, theta1, theta2, theta3, position);
}

// Cubic in dt: c[0] + c[1] dt + c[2] dt^2 + c[3] dt^3.
double cubic(const double c[4], double dt) { return c[0] + c[1] * dt + c[2] * dt * dt + c[3] * dt * dt * dt; }

// Sidereal angle theta (sin, cos), theta' = theta + p3 (sin, cos) and the
// pole values p1, p2 at the epoch: the rotation shared by the forward and
// the inverse transformation.
struct EarthRotation {
  double sin_theta, cos_theta;  // without p3
  double s, c;                  // sin, cos of theta + p3
  double p1, p2;
};

// The sidereal angle is taken at UT1 = t - (TT - UTC) + dUT1, all in days. The extra rotation and
// the pole values are cubics in t - t_ref.
EarthRotation earth_rotation(double t, double tt_minus_utc_days, float dut1_days, const double p1[4],
                             const double p2[4], const double p3[4], double t_ref) {
  const double ut1 = t - tt_minus_utc_days + static_cast<double>(dut1_days);
  const double theta = greenwich_mean_sidereal_time(ut1);
  const double dt = t - t_ref;
  EarthRotation r;
  r.sin_theta = std::sin(theta);
  r.cos_theta = std::cos(theta);
  r.p1 = cubic(p1, dt);
  r.p2 = cubic(p2, dt);
  const double rotation = cubic(p3, dt);
  const double sp = std::sin(rotation);
  const double cp = std::cos(rotation);
  // The angle-addition formulas give s = sin(theta + p3) and c = cos(theta + p3); with p3 = 0 they
  // reduce to sin_theta and cos_theta.
  r.s = r.sin_theta * cp + r.cos_theta * sp;
  r.c = r.cos_theta * cp - r.sin_theta * sp;
  return r;
}

// Formats a range for the stop message, using six significant digits for finite values.
std::string number_text(double value) {
  // A value that is not a number is named so ("NaN", "+Inf"), never "-nan".
  if (!std::isfinite(value)) return non_finite_text(value) + " (not a number)";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Stops the run when the range cannot give a direction.
void require_positive_range(double rho, const char* what) {
  // Written as !(rho > 0) so that NaN fails along with zero and negative ranges; isfinite also
  // rejects +Inf.
  if (!(rho > 0.0) || !std::isfinite(rho)) {
    stop_program(std::string(what) + ": the range from the station to the satellite is " + number_text(rho) +
                 " m; the satellite position is broken");
  }
}

}  // namespace

void satellite_state_from_series(const double& Ta, const double& Tb, const std::int16_t& n,
                                 const ChebyshevCoefficients3& CA, const ChebyshevCoefficients3& CB,
                                 const double V1[3], const double V2[3], const double reference_actions[3],
                                 const double C_ang[3], const double C_act[3], const AffineMap3x4& E,
                                 IntermediateOrbitRecord& record, const double& Ct, const double& dt2,
                                 const double& full_turn, const double& t, double position[3]) {
  double a[3], b[3];
  evaluate_chebyshev_pair3(n, Ta, Tb, CA, CB, t, a, b);
  position_of_corrected_state(a, b, V1, V2, reference_actions, C_ang, C_act, E, record, Ct, dt2, full_turn,
                              position);
}

void satellite_state_from_cubics(const double& span_begin, const CubicBlock& angle_block,
                                 const CubicBlock& action_block, const double V1[3],
                                 const double reference_actions[3], const double V2[3], const double C_ang[3],
                                 const double C_act[3], const AffineMap3x4& E, IntermediateOrbitRecord& record,
                                 const double& Ct, const double& dt2, const double& full_turn, const double& t,
                                 double position[3]) {
  double a[3], b[3];
  evaluate_cubic_pair(span_begin, angle_block, action_block, t, a, b);
  position_of_corrected_state(a, b, V1, V2, reference_actions, C_ang, C_act, E, record, Ct, dt2, full_turn,
                              position);
}

void station_inertial_position_plain(const std::int16_t& station, const std::int16_t* station_numbers,
                                     const double* X_table, const double* Y_table, const double* Z_table,
                                     std::int16_t& index, double& X, double& Y, double& Z,
                                     const double& tt_minus_utc_days, const float& dut1_days, const float& dx,
                                     const float& dy, const float& dz, const double p1[4], const double p2[4],
                                     const double p3_rates[3], const double& t_ref, const double& t, double& x,
                                     double& y, double& z, double& sin_theta, double& cos_theta) {
  // The constant term of the rotation cubic is set to zero, so the extra rotation is zero at t =
  // t_ref and grows only through the rate terms.
  const double p3[4] = {0.0, p3_rates[0], p3_rates[1], p3_rates[2]};
  station_inertial_position(station, station_numbers, X_table, Y_table, Z_table, index, X, Y, Z, tt_minus_utc_days,
                            dut1_days, dx, dy, dz, p1, p2, p3, t_ref, t, x, y, z, sin_theta, cos_theta);
}

void station_inertial_position(const std::int16_t& station, const std::int16_t* station_numbers,
                               const double* X_table, const double* Y_table, const double* Z_table,
                               std::int16_t& index, double& X, double& Y, double& Z, const double& tt_minus_utc_days,
                               const float& dut1_days, const float& dx, const float& dy, const float& dz,
                               const double p1[4], const double p2[4], const double p3[4], const double& t_ref,
                               const double& t, double& x, double& y, double& z, double& sin_theta,
                               double& cos_theta) {
  // The search is bounded by the table's capacity: a number that is not in
  // the table must not walk past its end.
  int found = 0;
  // Linear search for the first matching number, bounded by kStationCapacity; the position found
  // is 1-based.
  for (int i = 1; i <= kStationCapacity; ++i) {
    if (station_numbers[i - 1] == station) {
      found = i;
      break;
    }
  }
  // An unknown station stops the run rather than returning, so the lines below always have a valid
  // entry to read.
  if (found == 0) {
    stop_program("in file  STNQAW.KTB  there is no information about Station number" + fmt_i(station, 6));
  }
  index = static_cast<std::int16_t>(found);
  X = X_table[found - 1];
  Y = Y_table[found - 1];
  Z = Z_table[found - 1];

  const EarthRotation r = earth_rotation(t, tt_minus_utc_days, dut1_days, p1, p2, p3, t_ref);
  sin_theta = r.sin_theta;
  cos_theta = r.cos_theta;
  // Rotates about z by theta + p3 and adds the pole terms p1, p2 to first order, then adds the
  // offsets dx, dy, dz.
  x = X * r.c - Y * r.s - Z * (r.p1 * r.c + r.p2 * r.s) + static_cast<double>(dx);
  y = X * r.s + Y * r.c - Z * (r.p1 * r.s - r.p2 * r.c) + static_cast<double>(dy);
  z = Z + r.p1 * X - r.p2 * Y + static_cast<double>(dz);
}

void terrestrial_from_inertial(const double& t, const double vector[3], const double& tt_minus_utc_days,
                               const double p1[4], double& p1_value, const double p2[4], double& p2_value,
                               const double p3[4], const double& t_ref, const float& dut1_days,
                               double& sin_theta_p, double& cos_theta_p, double& x, double& y, double& z) {
  const EarthRotation r = earth_rotation(t, tt_minus_utc_days, dut1_days, p1, p2, p3, t_ref);
  p1_value = r.p1;
  p2_value = r.p2;
  sin_theta_p = r.s;
  cos_theta_p = r.c;
  const double X = vector[0], Y = vector[1], Z = vector[2];
  // Applies the transpose of the forward rotation matrix, without the dx, dy, dz offsets. It
  // returns sin and cos of theta + p3, whereas the forward routine returns sin and cos of theta
  // alone.
  x = X * r.c + Y * r.s + Z * r.p1;
  y = -X * r.s + Y * r.c - Z * r.p2;
  z = Z - X * (r.p1 * r.c + r.p2 * r.s) - Y * (r.p1 * r.s - r.p2 * r.c);
}

void computed_range(const double& x, const double& y, const double& dx, const double& dy, const double& dz,
                    const double& rho, const std::int16_t& index, const double* cos_phi, const double* sin_phi,
                    const double* cos_2phi, const double* height_m, std::int16_t* laser_type_flags,
                    std::int16_t& wavelength, const std::int16_t& pressure, const std::int16_t& humidity,
                    const std::int16_t& temperature, const std::int16_t& refraction_indicator,
                    double& correction) {
  // The correction is zeroed first, so the early return below leaves it at 0.
  correction = 0.0;
  const int i = index - 1;
  // The laser-type flag is updated before the refraction check, so it changes even when no
  // correction is computed. A wavelength matching neither constant leaves the flag as it was.
  if (wavelength == kYagWavelengthAngstrom) laser_type_flags[i] = kSecondHarmonicLaser;
  if (wavelength == kRubyWavelengthAngstrom) laser_type_flags[i] = kRubyLaser;
  if (refraction_indicator == 0) return;

  require_positive_range(rho, "computed range");
  // Elevation above the geodetic horizon: the station's vertical has the
  // horizontal direction (x, y)/q and the geodetic latitude phi.
  const double q = std::sqrt(x * x + y * y);
  // With q = 0, a station on the polar axis, the horizontal part is taken as 0 to avoid dividing
  // by zero.
  const double horizontal = q > 0.0 ? (dx * x / q + dy * y / q) : 0.0;
  // (dx, dy, dz) runs from the station to the satellite. Its projection on the geodetic vertical,
  // (cos phi times the horizontal part, sin phi), divided by rho gives sin of the elevation.
  const double sin_elevation = (horizontal * cos_phi[i] + dz * sin_phi[i]) / rho;
  troposphere_marini_murray(wavelength, pressure, humidity, temperature, cos_2phi[i], height_m[i], sin_elevation,
                            laser_type_flags[i], correction);
}

void station_and_rotation_partials(const double& t, const double& t_ref, const double& sin_theta,
                                   const double& cos_theta, const double& x, const double& y, const double& dx,
                                   const double& dy, const double& dz, const double& rho, const double& X,
                                   const double& Y, const double& Z, double station_partials[3],
                                   const AdjustmentVector& adjusted, PointPartials& partials) {
  require_positive_range(rho, "range partials");
  // Unit vector from the satellite to the station.
  const double u = -dx / rho;
  const double v = -dy / rho;
  const double w = -dz / rho;
  // The station partials are the unit vector rotated by theta (not theta + p3) into terrestrial
  // axes.
  station_partials[0] = u * cos_theta + v * sin_theta;
  station_partials[1] = -u * sin_theta + v * cos_theta;
  station_partials[2] = w;
  const double gx = u * (-Z * cos_theta) + v * (-Z * sin_theta) + w * X;
  const double gy = u * (-Z * sin_theta) + v * (Z * cos_theta) - w * Y;
  // Each rotation partial is multiplied by its entry of the adjustment vector, so a zero entry
  // gives a zero partial.
  partials.P(7) = adjusted(kParameterPoleX) * gx;
  partials.P(8) = adjusted(kParameterPoleY) * gy;
  // The rotation-rate partial carries the factor t - t_ref, because that parameter's effect on the
  // angle grows linearly from the reference epoch.
  partials.P(9) = (-u * y + v * x) * (t - t_ref) * adjusted(kParameterRotationRate);
}

void range_and_partials(IntermediateOrbitRecord& record, const AffineMap3x4& E, const double set_actions[21],
                        const double set_angles[21], const double scaled_actions[3], const double scaled_angles[3],
                        const double base_actions[3], const double base_angles[3],
                        const double reference_actions[3], const double& x, const double& y, const double& z,
                        double element_partials[6], const double& c, const double& p0, const double C_ang[3],
                        const double C_act[3], double& scale_partial) {
  const double station[3] = {x, y, z};
  // Positions come out in km and are scaled by 1000 to metres before the station, in metres, is
  // subtracted. Every call refills the shared record.
  auto range_of = [&](const double actions[3], const double angles[3]) {
    double position[3];
    position_of_state(record, E, actions, reference_actions, angles[0], angles[1], angles[2], position);
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double d = 1000.0 * position[i] - station[i];
      sum += d * d;
    }
    return std::sqrt(sum);
  };

  double rho[7];
  // The seven varied states are stored three entries apiece at offsets 3k. The seventh, entries
  // 18-20, is the base state; the six element partials are range differences against it, not
  // divided by any step.
  for (int k = 0; k < 7; ++k) rho[k] = range_of(set_actions + 3 * k, set_angles + 3 * k);
  for (int k = 0; k < 6; ++k) element_partials[k] = rho[k] - rho[6];

  // Example: c = 0.01 and p0 = 1 give F = 1.01, so the scaled state's corrections are enlarged by
  // 1%. p0 = 0 makes F infinite, or NaN when c is also 0.
  const double F = 1.0 + c / p0;
  if (!std::isfinite(F)) {
    // p0 = 0: the scale-varied orbit has no defined relation to the base orbit.
    scale_partial = 0.0;
    return;
  }
  double actions8[3], angles8[3], actions9[3], angles9[3];
  for (int i = 0; i < 3; ++i) {
    // Only the scaled state has its corrections multiplied by F; the base state below uses them
    // unscaled, and the scale partial is the difference of the two ranges.
    actions8[i] = scaled_actions[i] - F * C_act[i];
    angles8[i] = scaled_angles[i] - F * C_ang[i];
    actions9[i] = base_actions[i] - C_act[i];
    angles9[i] = base_angles[i] - C_ang[i];
  }
  const double rho8 = range_of(actions8, angles8);
  const double rho9 = range_of(actions9, angles9);
  scale_partial = rho8 - rho9;
}

}  // namespace slr

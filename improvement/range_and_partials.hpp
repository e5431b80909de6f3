// Satellite and station positions of a normal point, the computed range with
// its tropospheric correction, and the partial derivatives of the range with
// respect to the orbital elements, the scale of the radiation-pressure terms,
// the station coordinates and the Earth rotation parameters.
//
// Frames and units: the satellite position comes from the intermediate
// orbit in kilometres, in the inertial frame of the theory; it is multiplied
// by 1000.0 before it meets station quantities, which are in metres. The
// station coordinates X, Y, Z are Earth-fixed (terrestrial); the inertial
// station position is the terrestrial one turned by the Greenwich sidereal
// angle with first-order polar motion and the rotation-angle correction.
//
// Earth rotation polynomials p1 (pole x), p2 (pole y), p3 (rotation angle)
// are cubics in dt = t - t_ref (days): {constant, dt, dt^2, dt^3}
// coefficients, radians.
//
// The station tables (numbers, coordinates, geodetic values, laser type
// flags) are arrays of kStationCapacity (119) entries in station-file order;
// an index into them is 1-based.
#pragma once

#include <cstdint>

#include "earth_models/orbit_integration.hpp"
#include "earth_models/station_file.hpp"
#include "improvement/adjustment_parameters.hpp"
#include "orbit_core/intermediate_orbit.hpp"
#include "orbit_core/span_algebra.hpp"
#include "prediction/chebyshev_series.hpp"

namespace slr {

// Satellite position (km, inertial) at time t (days relative to the
// interval's day number) from the nominal Chebyshev span [Ta, Tb] with n
// coefficients:
//   actions p = b(t) + V1 - C_act, angles a(t) + V2 - C_ang, and
//   theta1 += full_turn * Ct * dt2 (empirical drift; Ct in revolutions per
//   day^2, dt2 = (t - T0)^2 in days^2).
// V1, V2 are the action and angle corrections of the prediction record,
// C_act, C_ang the eclipse corrections. The element map E (3 x 4, column by
// column) turns (1, p - reference actions) into entries 5-7 of `record`;
// entries 1-4 stay, 5-50 are recomputed (position filling).
void satellite_state_from_series(const double& Ta, const double& Tb, const std::int16_t& n,
                                 const ChebyshevCoefficients3& CA, const ChebyshevCoefficients3& CB,
                                 const double V1[3], const double V2[3], const double reference_actions[3],
                                 const double C_ang[3], const double C_act[3], const AffineMap3x4& E,
                                 IntermediateOrbitRecord& record, const double& Ct, const double& dt2,
                                 const double& full_turn, const double& t, double position[3]);

// The same with the nominal angles and actions taken from a tabulated orbit
// span beginning at span_begin (cubic blocks of angles and actions).
void satellite_state_from_cubics(const double& span_begin, const CubicBlock& angle_block,
                                 const CubicBlock& action_block, const double V1[3],
                                 const double reference_actions[3], const double V2[3], const double C_ang[3],
                                 const double C_act[3], const AffineMap3x4& E, IntermediateOrbitRecord& record,
                                 const double& Ct, const double& dt2, const double& full_turn, const double& t,
                                 double position[3]);

// Inertial station position (m) at the epoch t (MJD, TT):
//   index, X, Y, Z: the station's entry (1-based) and terrestrial coordinates,
//     found by a search from the first entry of the table;
//   theta: Greenwich mean sidereal time at UT1 = t - tt_minus_utc + dut1
//     (days; greenwich_mean_sidereal_time), returned as sin/cos;
//   x, y, z: (X - p1 Z, Y + p2 Z, Z + p1 X - p2 Y) turned about the z axis by
//     theta + p3, plus the displacement (dx, dy, dz), with p1, p2, p3 the
//     polynomials at dt = t - t_ref.
// A station number that is not in the table stops the run with the message
// "in file  STNQAW.KTB  there is no information about Station number" and
// the number.
void station_inertial_position(const std::int16_t& station, const std::int16_t* station_numbers,
                               const double* X_table, const double* Y_table, const double* Z_table,
                               std::int16_t& index, double& X, double& Y, double& Z, const double& tt_minus_utc_days,
                               const float& dut1_days, const float& dx, const float& dy, const float& dz,
                               const double p1[4], const double p2[4], const double p3[4], const double& t_ref,
                               const double& t, double& x, double& y, double& z, double& sin_theta,
                               double& cos_theta);

// The same station position with the rotation-angle polynomial given
// without its constant term: p3_rates holds the dt, dt^2 and dt^3
// coefficients (rad, dt in days), the constant being 0. No step of the
// run calls it; it is kept for callers that adjust no UT1 offset.
void station_inertial_position_plain(const std::int16_t& station, const std::int16_t* station_numbers,
                                     const double* X_table, const double* Y_table, const double* Z_table,
                                     std::int16_t& index, double& X, double& Y, double& Z,
                                     const double& tt_minus_utc_days, const float& dut1_days, const float& dx,
                                     const float& dy, const float& dz, const double p1[4], const double p2[4],
                                     const double p3_rates[3], const double& t_ref, const double& t, double& x,
                                     double& y, double& z, double& sin_theta, double& cos_theta);

// The inverse (transposed) rotation of station_inertial_position for an
// inertial vector, without displacement: returns the values of p1 and p2 at
// dt = t - t_ref, sin and cos of theta' = theta + p3, and the terrestrial
// components x, y, z.
void terrestrial_from_inertial(const double& t, const double vector[3], const double& tt_minus_utc_days,
                               const double p1[4], double& p1_value, const double p2[4], double& p2_value,
                               const double p3[4], const double& t_ref, const float& dut1_days,
                               double& sin_theta_p, double& cos_theta_p, double& x, double& y, double& z);

// Tropospheric correction (m) of the computed range for a station at the
// inertial (x, y), the satellite at (dx, dy, dz) from it (m) and the range
// rho = |(dx, dy, dz)|:
//   the station's laser type flag (entry `index`) follows a recorded
//   wavelength: 5320 sets it to 1, 6943 to 0;
//   with refraction indicator 0 (range already corrected) the correction is 0;
//   otherwise the Marini-Murray delay at the elevation above the geodetic
//   horizon of the station (a missing wavelength is taken from the flag).
// rho must be a positive number: a zero or non-finite range (a broken
// satellite position) stops the run with a message, where it would give a
// NaN correction. A station on the polar axis (x = y = 0) takes the
// horizontal part of the elevation as 0 rather than dividing by zero.
void computed_range(const double& x, const double& y, const double& dx, const double& dy, const double& dz,
                    const double& rho, const std::int16_t& index, const double* cos_phi, const double* sin_phi,
                    const double* cos_2phi, const double* height_m, std::int16_t* laser_type_flags,
                    std::int16_t& wavelength, const std::int16_t& pressure, const std::int16_t& humidity,
                    const std::int16_t& temperature, const std::int16_t& refraction_indicator,
                    double& correction);

// Partials of the range with respect to the station's terrestrial X, Y, Z
// (dimensionless) and, into entries 7-9 of `partials`, with respect to the
// pole x and pole y constants and the dt coefficient of the rotation angle,
// multiplied by the scales of parameters 9, 13 and 17 of `adjusted`. theta
// is the sidereal angle without p3 (from station_inertial_position); x, y
// the inertial station position; (dx, dy, dz) satellite minus station (m).
// A zero or non-finite rho stops the run with a message.
void station_and_rotation_partials(const double& t, const double& t_ref, const double& sin_theta,
                                   const double& cos_theta, const double& x, const double& y, const double& dx,
                                   const double& dy, const double& dz, const double& rho, const double& X,
                                   const double& Y, const double& Z, double station_partials[3],
                                   const AdjustmentVector& adjusted, PointPartials& partials);

// Element and scale partials from the states of the varied orbits at the
// epoch of the point: ranges rho_m = |1000 * position_m - station| (m) for
//   m = 1..7   the seven state sets (3 x 7 tables set by set; set k has
//              element k varied, set 7 is nominal),
//   m = 8      the scale-varied orbit less F*C_act and F*C_ang,
//   m = 9      the base orbit less C_act and C_ang,
// with F = 1 + c/p0. element_partials(k) = rho_k - rho_7 (k = 1..6),
// scale_partial = rho_8 - rho_9 (m; range changes for the increments, not
// divided by them). The record gets the position filling of each orbit in
// turn. A nominal scale p0 of 0 gives no scale partial (0): the scale
// increment has no meaning relative to it.
void range_and_partials(IntermediateOrbitRecord& record, const AffineMap3x4& E, const double set_actions[21],
                        const double set_angles[21], const double scaled_actions[3], const double scaled_angles[3],
                        const double base_actions[3], const double base_angles[3],
                        const double reference_actions[3], const double& x, const double& y, const double& z,
                        double element_partials[6], const double& c, const double& p0, const double C_ang[3],
                        const double C_act[3], double& scale_partial);

}  // namespace slr

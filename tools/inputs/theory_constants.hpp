// The orbit-theory constants of one satellite from its classical
// elements, and the initial-elements file ZEKINIT.DAT written from them:
// the part of the example generator that make_elements shares.
//
// Units follow the theory: lengths in km, times in s, mu in km^3/s^2,
// actions in km^2/s, angles in rad; epochs are MJD.
#pragma once

#include <array>
#include <vector>
#include <string>

#include "earth_models/orbit_integration.hpp"

namespace slr::example {

// Earth model of the example (EGM96 values).
constexpr double kMu = 398600.4418;          // km^3/s^2
constexpr double kEarthRadius = 6378.137;    // km
constexpr double kJ2 = 1.0826267e-3;
constexpr double kJ3 = -2.5326565e-6;

// Elements of a satellite at the element epoch (the defaults are the
// example satellite's): classical elements taken as the mean elements of
// the theory, node and inclination referred to the theory's frame (the
// Earth-fixed equator, x axis turned from Greenwich by the mean sidereal
// time of UTC), and the satellite's mass, area and reflectance.
struct SatelliteElements {
  double a_km = 12270.0;
  double e = 0.0045;
  double inclination_deg = 109.84;
  double node_rad = 0.3490658503988659;      // 20 deg: the eclipse season begins mid-March
  double perigee_rad = 4.363323129985824;     // 250 deg
  double mean_anomaly_rad = 1.0;
  double epoch_utc_mjd = 49777.0;             // 1995-03-01 0h UTC
  double mass_kg = 406.965;
  double area_m2 = 0.2827;                    // cross-section of a 0.6 m sphere
  double reflectance = 1.13;

  // Scale of the radiation-pressure terms: the programs take Cr*(A/M) as
  // the scale p times 0.001 m^2/kg, so the terms made for this Cr, A and M
  // (term_series.cpp) are the terms of p = Cr*(A/M) / 0.001 m^2/kg, 0.78496
  // here; ZEKINIT.DAT gives it as the nominal scale p0 beside Cr, M and A.
  double radiation_scale() const { return reflectance * area_m2 / mass_kg / 0.001; }
};

// c = R sqrt(J2) and sigma from J3 = 2 sigma (c/R)^3 for the two-centre
// potential whose centres lie at z = c (sigma +- i).
double model_c_km();
double model_sigma();

// The theory constants of one element set: parameter vector X(1..50), table
// Y(30,3) and the actions of the mean-element state.
struct TheoryConstants {
  ParameterVector x{};          // X(k) = x[k - 1]
  ElementTable y{};             // Y(k, j) = y[(j - 1) * 30 + k - 1]
  std::array<double, 3> actions{};
  double mean_motion_rev_per_day = 0.0;
  // Checks of the set-up, for the report.
  double rate_matrix_asymmetry = 0.0;       // max |M(i,j+1) - M(j,i+1)| / max |M(i,j+1)|
  double energy_gradient_mismatch = 0.0;    // max |Y(1,j) - X(41+j)| / X(42), j = 1..3
  std::array<double, 12> rate_matrix{};     // M(3,4) as the driver builds it

  double X(int k) const { return x[static_cast<std::size_t>(k - 1)]; }
  double& X(int k) { return x[static_cast<std::size_t>(k - 1)]; }
  double Y(int k, int j) const { return y[static_cast<std::size_t>((j - 1) * 30 + k - 1)]; }
  double& Y(int k, int j) { return y[static_cast<std::size_t>((j - 1) * 30 + k - 1)]; }
};

// Builds X and Y for the elements: E, G, H from the classical elements, the
// position filling of the intermediate orbit as X(1..50), and the rows of Y
// that the programs read as derivatives of record entries with respect to
// the three actions, by central differences through the inverse of the
// set-up's map (E, G, H) -> actions. Needs e >= 1e-4 (the differences in E
// and G are taken over a quarter of e^2) and an inclination at least 0.01 deg
// from 0, 90 and 180 deg (the difference in H is taken over 1e-6 of H, whose
// sign is that of cos i); the rate_matrix_asymmetry and
// energy_gradient_mismatch of the result show whether the table is sound.
TheoryConstants build_theory_constants(const SatelliteElements& elements);

// Position (km) and velocity (km/s) at the element epoch on the theory's
// intermediate orbit of the elements, the orbit that the parameter vector of
// their ZEKINIT.DAT describes: position_from_intermediate_orbit at the
// angles (M, perigee + pi/2, node - pi/2), the velocity from positions 5 s
// and 10 s before and after with the angles moved at the orbit's rates
// R(42)-R(44).
// The series of the term files (periodic terms of some 0.1 km) are not in it.
void intermediate_orbit_state(const SatelliteElements& elements, double position_km[3], double velocity_km_s[3]);

// Positions (km) on the same orbit at `seconds` after the element epoch (the
// angles moved at the orbit's rates R(42)-R(44)).
std::vector<std::array<double, 3>> intermediate_orbit_positions(const SatelliteElements& elements,
                                                                const std::vector<double>& seconds);

// The readers of ZEKINIT.DAT take a nominal scale p0 below this as 1.0 (the
// radiation-pressure terms are multiplied by p/p0).
inline constexpr double kSmallestNominalScale = 1e-9;

// The radiation-pressure scales ZEKINIT.DAT gives for the satellite's
// Cr*(A/M) / 0.001 m^2/kg. A first-run file (improvement counter 0) has only
// the nominal scale p0, and the readers take the current scale p = p0; a
// satellite without radiation pressure (Cr = 0), or one whose scale lies
// below 1e-9, would so get p = p0 = 1.0 and the terms at their full nominal
// strength. For such a satellite the file holds the stand-in p0 = 1.0 and
// a current set (groups F-H, improvement counter 1) that is the nominal
// orbit itself with p = Cr*(A/M) / 0.001 m^2/kg, so that the terms are off
// (p = 0) from the first run and Cr stays out of the adjustment.
struct RadiationScales {
  double nominal_p0 = 0.0;           // group D
  double current_p = 0.0;            // the scale in force
  bool current_set_written = false;  // groups F-H written (improvement counter 1)
};
RadiationScales radiation_scales_of(const SatelliteElements& elements);

// Writes the initial-elements file `name` (groups A-E, improvement counter
// 0, and for a satellite without radiation pressure groups F-H as
// radiation_scales_of says): under a temporary name, renamed over an older
// file when complete.
void write_initial_elements(const SatelliteElements& elements, const TheoryConstants& theory,
                            const std::string& name = "ZEKINIT.DAT");

}  // namespace slr::example

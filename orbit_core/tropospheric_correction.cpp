#include "orbit_core/tropospheric_correction.hpp"

#include <cmath>

namespace slr {

void troposphere_marini_murray(std::int16_t& wavelength_angstrom, const std::int16_t& pressure_dmbar,
                               const std::int16_t& humidity_percent, const std::int16_t& temperature_dK,
                               const double& cos_2phi, const double& height_m, const double& sin_elevation,
                               const std::int16_t& laser_type, double& correction_m) {
  if (wavelength_angstrom == 0) {
    if (laser_type == 0) wavelength_angstrom = kRubyWavelengthAngstrom;
    if (laser_type == 1) wavelength_angstrom = kYagWavelengthAngstrom;
  }
  if (wavelength_angstrom == 0) return;

  const double P = pressure_dmbar * 0.1;     // mbar
  const double T = temperature_dK * 0.1;     // K
  // A record without meteorological values (zeros) has no defined delay;
  // the formula would divide by zero (T = 0) or form 0/0 (P = 0, no humidity).
  if (!(T > 0.0) || !(P > 0.0)) return;

  // Wavelength dependence of the group refractivity (lambda in micrometres).
  const double lambda = wavelength_angstrom * 0.0001;
  const double lambda2 = lambda * lambda;
  const double f_lambda = 0.965 + 0.0164 / lambda2 + 0.000228 / (lambda2 * lambda2);
  // Variation of gravity with latitude and height.
  const double f_site = 1.0 - 0.0026 * cos_2phi - 3.1e-07 * height_m;

  // Water vapour pressure (mbar) from the relative humidity.
  const double celsius = T - 273.15;
  const double e = humidity_percent * 0.0611 * std::pow(10.0, 7.5 * celsius / (celsius + 237.3));

  const double K = 1.163 - 0.00968 * cos_2phi - 0.00104 * T + 1.435e-05 * P;
  const double A = 0.002357 * P + 0.000141 * e;
  const double B = 4.734e-08 * P * P * (2.0 / (3.0 - 1.0 / K)) / T + 1.084e-08 * P * T * K;

  correction_m = (f_lambda / f_site) * (A + B) / (sin_elevation + (B / (A + B)) / (sin_elevation + 0.01));
}

}  // namespace slr

// Tropospheric delay of a laser range by the Marini-Murray (1973) formula,
// from the surface meteorological values recorded with the observation.
#pragma once

#include <cstdint>

namespace slr {

// Laser wavelengths (angstrom) that a station's laser type flag stands for
// when an observation carries no wavelength: flag 0 a ruby laser, flag 1 a
// frequency-doubled Nd:YAG laser.
constexpr std::int16_t kRubyWavelengthAngstrom = 6943;
constexpr std::int16_t kYagWavelengthAngstrom = 5320;

// One-way tropospheric range correction (metres, to be added to the
// geometric range) for
//   wavelength_angstrom  laser wavelength (angstrom); 0 = not recorded: it is
//                        then set here, in the caller's variable, to 6943 for
//                        laser type 0 and to 5320 for laser type 1;
//   pressure_dmbar       surface pressure in 0.1 mbar;
//   humidity_percent     relative humidity in percent;
//   temperature_dK       surface temperature in 0.1 K;
//   cos_2phi             cosine of twice the station's geodetic latitude;
//   height_m             station height (m);
//   sin_elevation        sine of the satellite's elevation angle;
//   laser_type           the station's laser type flag.
// The correction is left as the caller had it when no wavelength can be
// found (wavelength 0 and a laser type other than 0 or 1), and also when the
// pressure or the temperature is not positive: a record without
// meteorological values (zeros) has no defined delay, and the formula would
// divide by zero there.
void troposphere_marini_murray(std::int16_t& wavelength_angstrom, const std::int16_t& pressure_dmbar,
                               const std::int16_t& humidity_percent, const std::int16_t& temperature_dK,
                               const double& cos_2phi, const double& height_m, const double& sin_elevation,
                               const std::int16_t& laser_type, double& correction_m);

}  // namespace slr

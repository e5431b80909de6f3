// Marini-Murray tropospheric delay against the published example, an
// independent evaluation of the formula and an independent zenith model.
#include "orbit_core/tropospheric_correction.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace slr {
namespace {

constexpr double kPi = 3.14159265358979323846;

double marini_murray(std::int16_t wavelength, std::int16_t pressure, std::int16_t humidity, std::int16_t temperature,
                     double cos_2phi, double height, double sin_e, std::int16_t laser_type = 0) {
  double correction = -999.0;
  troposphere_marini_murray(wavelength, pressure, humidity, temperature, cos_2phi, height, sin_e, laser_type,
                            correction);
  return correction;
}

// The classic example: zenith, 1000 mbar, 293 K, 50 % humidity, 0.532 um,
// latitude 0, sea level: 2.426 m.
TEST(TroposphereMariniMurray, ZenithExampleIs2426Millimetres) {
  EXPECT_NEAR(marini_murray(5320, 10000, 50, 2930, 1.0, 0.0, 1.0), 2.426, 0.0005);
}

// Reference values from an independent evaluation of the Marini-Murray
// expressions (Marini and Murray 1973, as given in the IERS Conventions),
// written in Python and run once with /usr/bin/python3 (double precision;
// tools/reference_values/tropospheric_delay.py):
//   lambda = wl*1e-4; f(lambda) = 0.965 + 0.0164/lambda^2 + 0.000228/lambda^4
//   f(phi,H) = 1 - 0.0026 cos2phi - 3.1e-7 H; e = rh*0.0611*10^(7.5 tc/(tc+237.3))
//   K = 1.163 - 0.00968 cos2phi - 0.00104 T + 1.435e-5 P
//   A = 0.002357 P + 0.000141 e; B = 4.734e-8 P^2 (2/(3-1/K))/T + 1.084e-8 P T K
//   dR = f(lambda)/f(phi,H) (A+B)/(sinE + (B/(A+B))/(sinE+0.01))
TEST(TroposphereMariniMurray, MatchesIndependentEvaluation) {
  struct Case {
    std::int16_t wavelength, pressure, humidity, temperature;
    double cos_2phi, height, sin_e, expected;
  };
  const Case cases[] = {
      {5320, 10000, 50, 2930, 1, 0, 1, 2.4258078381908459},
      {6943, 10132, 0, 2881, -0.029199522301288815, 100, 1, 2.388043677188282},
      {5320, 8500, 30, 2700, 0.36235775447667362, 1500, 0.5, 4.1024321520136766},
      {5320, 10250, 80, 3030, -0.14401078255225222, 360, 0.34202014332566871, 7.1913902192816348},
      {6943, 9600, 65, 2840, 0.37784078681846728, 50, 0.17364817766693033, 12.585875252070554},
      {4230, 10050, 40, 2955, 0.46947156278589086, 2100, 0.087155742747658166, 25.293365159493042},
      {10640, 10130, 100, 3100, -0.5, 0, 0.70710678118654746, 3.3116729008824017},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(marini_murray(c.wavelength, c.pressure, c.humidity, c.temperature, c.cos_2phi, c.height, c.sin_e),
                c.expected, 1e-12 * c.expected)
        << "wavelength " << c.wavelength << " sinE " << c.sin_e;
  }
}

// At zenith the Marini-Murray delay agrees with the Mendes-Pavlis (2004)
// zenith hydrostatic delay, an independent model (IERS Conventions 2010,
// eq. 9.14-9.16), to a few millimetres for dry air.
double mendes_pavlis_zenith(double lambda_um, double pressure_mbar, double latitude_rad, double height_m) {
  const double s2 = 1.0 / (lambda_um * lambda_um);
  const double k0 = 238.0185, k1 = 19990.975, k2 = 57.362, k3 = 579.55174;
  const double fh = 0.01 * (k1 * (k0 + s2) / ((k0 - s2) * (k0 - s2)) + k3 * (k2 + s2) / ((k2 - s2) * (k2 - s2)));
  const double fs = 1.0 - 0.00266 * std::cos(2.0 * latitude_rad) - 0.00000028 * height_m;
  return 0.002416579 * fh * pressure_mbar / fs;
}

TEST(TroposphereMariniMurray, ZenithDelayAgreesWithMendesPavlis) {
  struct Site {
    std::int16_t wavelength, pressure, temperature;
    double latitude_deg, height;
  };
  const Site sites[] = {{5320, 10000, 2930, 0.0, 0.0},
                        {6943, 10132, 2881, 45.8, 100.0},
                        {5320, 8500, 2700, 34.4, 1500.0},
                        {4230, 7800, 2650, -20.7, 2200.0}};
  for (const Site& s : sites) {
    const double phi = s.latitude_deg * kPi / 180.0;
    const double mm = marini_murray(s.wavelength, s.pressure, 0, s.temperature, std::cos(2.0 * phi), s.height, 1.0);
    const double mp = mendes_pavlis_zenith(s.wavelength * 1e-4, s.pressure * 0.1, phi, s.height);
    EXPECT_NEAR(mm, mp, 0.005) << "latitude " << s.latitude_deg;
  }
}

// The delay grows toward the horizon; at high elevations it lies just below
// the zenith delay divided by sin E (the flat-atmosphere limit, which the
// curvature of the atmosphere reduces).
TEST(TroposphereMariniMurray, ElevationDependence) {
  const double zenith = marini_murray(5320, 10130, 50, 2880, 0.2, 200.0, 1.0);
  double previous = zenith;
  for (double e_deg = 80.0; e_deg >= 5.0; e_deg -= 5.0) {
    const double s = std::sin(e_deg * kPi / 180.0);
    const double d = marini_murray(5320, 10130, 50, 2880, 0.2, 200.0, s);
    EXPECT_GT(d, previous) << e_deg;
    if (e_deg >= 30.0) {
      EXPECT_LT(d, zenith / s) << e_deg;
      EXPECT_GT(d, 0.99 * zenith / s) << e_deg;
    }
    previous = d;
  }
}

// A missing wavelength is taken from the laser type flag, in the caller's
// variable; an unknown laser type leaves the correction untouched.
TEST(TroposphereMariniMurray, WavelengthFromLaserType) {
  struct Case {
    std::int16_t laser_type, expected_wavelength;
  };
  for (const Case c : {Case{0, 6943}, Case{1, 5320}}) {
    std::int16_t wavelength = 0;
    double correction = -1.0;
    troposphere_marini_murray(wavelength, 10000, 50, 2930, 1.0, 0.0, 0.8, c.laser_type, correction);
    EXPECT_EQ(wavelength, c.expected_wavelength);
    EXPECT_EQ(correction, marini_murray(c.expected_wavelength, 10000, 50, 2930, 1.0, 0.0, 0.8));
  }
  // A recorded wavelength is kept whatever the flag.
  std::int16_t wavelength = 4230;
  double correction = 0.0;
  troposphere_marini_murray(wavelength, 10000, 50, 2930, 1.0, 0.0, 0.8, 0, correction);
  EXPECT_EQ(wavelength, 4230);
  EXPECT_NEAR(correction, marini_murray(4230, 10000, 50, 2930, 1.0, 0.0, 0.8), 0.0);
  EXPECT_GT(correction, marini_murray(6943, 10000, 50, 2930, 1.0, 0.0, 0.8));

  for (std::int16_t other : {std::int16_t{2}, std::int16_t{-1}}) {
    std::int16_t none = 0;
    double kept = 1.25;
    troposphere_marini_murray(none, 10000, 50, 2930, 1.0, 0.0, 0.8, other, kept);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(kept, 1.25);
  }
}

// A record without meteorological values (zero pressure or temperature)
// would give a NaN or infinite delay; the correction is left as it was.
TEST(TroposphereMariniMurray, MissingMeteorologicalValuesLeaveCorrectionUntouched) {
  struct Case {
    std::int16_t pressure, humidity, temperature;
  };
  for (const Case c : {Case{0, 0, 0}, Case{10000, 50, 0}, Case{0, 0, 2930}, Case{0, 50, 2930}, Case{10000, 0, -5}}) {
    std::int16_t wavelength = 5320;
    double correction = 0.0;
    troposphere_marini_murray(wavelength, c.pressure, c.humidity, c.temperature, 1.0, 0.0, 0.5, 1, correction);
    EXPECT_EQ(correction, 0.0) << c.pressure << " " << c.temperature;
  }
}

}  // namespace
}  // namespace slr

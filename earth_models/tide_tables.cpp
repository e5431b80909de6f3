#include "earth_models/tide_tables.hpp"

#include <cmath>
#include <string>

#include "record_files/errors.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/text_files.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

namespace {

// Arcseconds to radians as the tide tables convert them (the orbit theory's
// lunisolar arguments use a different, single-precision factor).
constexpr double kTideArcsecToRad = 4.84813681109536e-06;
// Moon distance terms: arcseconds of horizontal parallax / 3422.7 (the mean
// parallax), so that their sum is mean distance / actual distance.
constexpr double kMoonParallaxToRatio = 0.00029216700265871973;
// Sun distance terms are stored as read: their sum is 1 AU / actual distance.
constexpr double kSunDistanceRatio = 1.0;
// Zonal tide amplitudes are given in units of 1e-4 s.
constexpr double kZonalUnitToSeconds = 0.0001;

// Degrees to radians of the displacement model arguments.
constexpr double kDegToRad = 0.0174532925199433;

// Constants of the solid tide.
constexpr double kLoveH2 = 0.609;
constexpr double kShidaL2 = 0.0852;
constexpr double kSunEarthMassRatio = 332942.038;
constexpr double kMoonMeanParallaxRad = 0.016593717863336088;     // 3422.7 arcsec
constexpr double kEarthRadiusCubedM3 = 2.5946700765830916e+20;     // for the Moon factor
constexpr double kDiurnalRadialM = 0.0253;

bool is_blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// Opens a table file and passes its title line. False, after `missing`
// on the console, when the file is not there; a file without even a title
// line is a file error.
bool open_table(TextReader& reader, const char* file, const char* missing, Console& console) {
  if (!reader.open(file)) {
    console.say(missing);
    return false;
  }
  std::string title;
  if (!reader.read_line(title)) throw_file_error("read", reader.name(), "no title line (empty file)");
  return true;
}

// The largest term of the Moon's longitude is 22640 arcseconds, the mean
// parallax 3422.7 arcseconds, the Sun's largest term 6892 arcseconds and
// its distance ratio about 1: a larger amplitude is a damaged line.
constexpr double kLargestSeriesAmplitude = 1.0e5;
// The largest zonal tide term of UT1 is 8.26e-4 s (Mf): one second is
// beyond any.
constexpr double kLargestZonalAmplitude = 1.0e4;

// MOON.KTB / SOON.KTB: code I2 (columns 1-2), amplitude (3-15, a value
// without a decimal point is a whole number), multipliers of l, l', F, D as
// 4I3 (16-27).
template <int N>
void load_series(const char* file, double distance_factor, const char* missing, const char* overflow,
                 LunisolarSeriesTable<N>& table, Console& console) {
  TextReader reader;
  if (!open_table(reader, file, missing, console)) return;
  std::string line;
  int k = 0;
  while (reader.read_line(line)) {
    if (is_blank(line)) continue;
    ++k;
    if (k > N) {
      console.say(overflow);
      continue;
    }
    const FieldOrigin origin{reader.name(), reader.line_number()};
    const auto code = static_cast<std::int16_t>(read_int_field(line, 1, 2, origin));
    const double value = read_real_field(line, 3, 13, 0, origin);
    require_plausible(value, kLargestSeriesAmplitude, "amplitude (columns 3-15)", "arcseconds", origin);
    table.code(k) = code;
    table.amplitude(k) = value * (code == kDistanceTerm ? distance_factor : kTideArcsecToRad);
    for (int j = 1; j <= 4; ++j) {
      table.multiplier(k, j) = static_cast<std::int16_t>(read_int_field(line, 16 + 3 * (j - 1), 3, origin));
    }
  }
  reader.close();
}

// TIDE.KTB: multipliers of l, l', F, D, Omega as 5I3 (columns 1-15) and the
// amplitude in 1e-4 s (16-22, two implied decimals). Stored against
// L, l, l', F, D with Omega = L - F.
void load_zonal(ZonalTideTable& table, Console& console) {
  TextReader reader;
  if (!open_table(reader, "TIDE.KTB", "  whithout long periodic zonal Tide", console)) return;
  std::string line;
  int k = 0;
  while (reader.read_line(line)) {
    if (is_blank(line)) continue;
    ++k;
    if (k > kZonalTermCapacity) {
      console.say(" > 41 terms");
      continue;
    }
    const FieldOrigin origin{reader.name(), reader.line_number()};
    std::int16_t m[5];
    for (int j = 0; j < 5; ++j) m[j] = static_cast<std::int16_t>(read_int_field(line, 1 + 3 * j, 3, origin));
    const double value = read_real_field(line, 16, 7, 2, origin);
    require_plausible(value, kLargestZonalAmplitude, "amplitude (columns 16-22)", "x 1e-4 s", origin);
    table.amplitude(k) = kZonalUnitToSeconds * value;
    table.multiplier(k, 1) = m[4];                                    // L   from Omega
    table.multiplier(k, 2) = m[0];                                    // l
    table.multiplier(k, 3) = m[1];                                    // l'
    table.multiplier(k, 4) = static_cast<std::int16_t>(m[2] - m[4]);  // F   less Omega
    table.multiplier(k, 5) = m[3];                                    // D
  }
  reader.close();
}

// A polynomial in degrees, reduced by the remainder of 360 (sign of the
// dividend kept).
double degrees_reduced(double c0, double c1, double c2, double c3, double T) {
  return std::fmod(((c3 * T + c2) * T + c1) * T + c0, 360.0);
}

// Degree-2 tide of one body with unit vector u and factor f = mu r^4 / d^3.
void add_body_tide(double f, const double u[3], const double rhat[3], double d[3]) {
  const double c = u[0] * rhat[0] + u[1] * rhat[1] + u[2] * rhat[2];
  const double radial = kLoveH2 * (1.5 * c * c - 0.5);
  for (int i = 0; i < 3; ++i) {
    d[i] += f * (3.0 * kShidaL2 * (c * u[i] - c * c * rhat[i]) + radial * rhat[i]);
  }
}

}  // namespace

void read_lunisolar_tide_tables(LunisolarTideTables& tables, Console& console) {
  tables = LunisolarTideTables{};
  load_series("MOON.KTB", kMoonParallaxToRatio, "  whithout Moon Tide on Station Co-ordinate", " > 109  terms",
              tables.moon, console);
  load_series("SOON.KTB", kSunDistanceRatio, "  whithout Sun  Tide on Station Co-ordinate", " > 7  terms",
              tables.sun, console);
  load_zonal(tables.zonal, console);
}

void zonal_tide_dut1(const ZonalTideTable& zonal, const double& t, double& dut1_s) {
  // The zonal tide theory's own arguments: centuries from MJD 41000, degrees.
  const double tau = (t - 41000.0) / 36525.0;
  const double to_rad = 2.0 * kPi / 360.0;
  const double arg[5] = {
      std::fmod(239.809655 + 481267.883142 * tau, 360.0) * to_rad,  // L
      std::fmod(251.151564 + 477198.849108 * tau, 360.0) * to_rad,  // l
      std::fmod(44.863949 + 35999.04975 * tau, 360.0) * to_rad,     // l'
      std::fmod(276.39473 + 483202.02515 * tau, 360.0) * to_rad,    // F
      std::fmod(272.501771 + 445267.114217 * tau, 360.0) * to_rad,  // D
  };
  double sum = 0.0;
  for (int k = 1; k <= kZonalTermCapacity; ++k) {
    double phi = 0.0;
    for (int j = 1; j <= 5; ++j) phi += zonal.multiplier(k, j) * arg[j - 1];
    sum += zonal.amplitude(k) * std::sin(phi);
  }
  dut1_s = sum;
}

void tide_model_arguments(const double& t, double& L, double& l, double& lp, double& F, double& D) {
  const double T = (t - 51544.5) / 36525.0;
  L = degrees_reduced(218.3164325, 481267.8812772222, -0.00161167, 5.28e-6, T) * kDegToRad;
  l = degrees_reduced(134.96298139, 477198.8673980556, 0.00869722, 1.778e-5, T) * kDegToRad;
  lp = degrees_reduced(357.52772333, 35999.05034, -0.00016028, -3.33e-6, T) * kDegToRad;
  F = degrees_reduced(93.27191028, 483202.0175380555, -0.0036825, 3.06e-6, T) * kDegToRad;
  D = degrees_reduced(297.85036306, 445267.11148, -0.00191417, 5.28e-6, T) * kDegToRad;
}

void solid_tide_displacement(const MoonSeriesTable& moon, const SunSeriesTable& sun, const double& t,
                             const double& X, const double& Y, const double& Z, double& dX, double& dY,
                             double& dZ) {
  const double r = std::sqrt(X * X + Y * Y + Z * Z);
  if (r == 0.0) {  // no station (a record of zeros): no direction to displace along
    dX = dY = dZ = 0.0;
    return;
  }
  const double rhat[3] = {X / r, Y / r, Z / r};
  const double r4 = r * r * r * r;
  const double parallax3 = kMoonMeanParallaxRad * kMoonMeanParallaxRad * kMoonMeanParallaxRad;
  const double fm = kMoonEarthMassRatio * r4 * parallax3 / kEarthRadiusCubedM3;
  const double fs = kSunEarthMassRatio * r4 / (kAstronomicalUnitM * kAstronomicalUnitM * kAstronomicalUnitM);
  const double eps = (23.43929111111111 + 0.002080800657950652) * kPi / 180.0;
  const double ce = std::cos(eps);
  const double se = std::sin(eps);

  double L, l, lp, F, D;
  tide_model_arguments(t, L, l, lp, F, D);
  double d[3] = {0.0, 0.0, 0.0};

  // Moon: parallax ratio, ecliptic longitude and latitude from the series.
  double p = 0.0, lambda = L, beta = 0.0;
  for (int k = 1; k <= kMoonTermCapacity; ++k) {
    const double phi = moon.multiplier(k, 1) * l + moon.multiplier(k, 2) * lp + moon.multiplier(k, 3) * F +
                       moon.multiplier(k, 4) * D;
    switch (moon.code(k)) {
      case kDistanceTerm: p += moon.amplitude(k) * std::cos(phi); break;
      case kLongitudeTerm: lambda += moon.amplitude(k) * std::sin(phi); break;
      case kLatitudeTerm: beta += moon.amplitude(k) * std::sin(phi); break;
      default: break;
    }
  }
  const double cb = std::cos(beta), sb = std::sin(beta), cl = std::cos(lambda), sl = std::sin(lambda);
  const double u_moon[3] = {cb * cl, cb * sl * ce - sb * se, sb * ce + cb * sl * se};
  add_body_tide(fm * p * p * p, u_moon, rhat, d);

  // Sun: distance ratio and ecliptic longitude from its mean longitude L - D.
  double s = 0.0;
  lambda = L - D;
  for (int k = 1; k <= kSunTermCapacity; ++k) {
    const double phi =
        sun.multiplier(k, 1) * l + sun.multiplier(k, 2) * lp + sun.multiplier(k, 3) * F + sun.multiplier(k, 4) * D;
    switch (sun.code(k)) {
      case kDistanceTerm: s += sun.amplitude(k) * std::cos(phi); break;
      case kLongitudeTerm: lambda += sun.amplitude(k) * std::sin(phi); break;
      default: break;
    }
  }
  const double u_sun[3] = {std::cos(lambda), std::sin(lambda) * ce, std::sin(lambda) * se};
  add_body_tide(fs * s * s * s, u_sun, rhat, d);

  // Diurnal radial correction: -0.0253 m sin(phi) cos(phi) sin(theta + lambda).
  const double q = -kDiurnalRadialM * (Y / r) * (Z / r);
  dX = d[0] + q * rhat[0];
  dY = d[1] + q * rhat[1];
  dZ = d[2] + q * rhat[2];
}

}  // namespace slr

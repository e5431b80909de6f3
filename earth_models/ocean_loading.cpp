#include "earth_models/ocean_loading.hpp"

#include <cmath>
#include <string>

#include "earth_models/tide_tables.hpp"
#include "record_files/errors.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/text_files.hpp"

namespace slr {

namespace {

constexpr double kCentimetresToMetres = 0.01;
constexpr double kDegToRad = 0.0174532925199433;
constexpr double kHalfPi = 1.570796326794896;

}  // namespace

constexpr double kLargestAmplitudeCm = 100.0;
constexpr double kLargestPhaseDeg = 360.0;

void read_ocean_loading_table(OceanLoadingTable& table, Console& console) {
  table = OceanLoadingTable{};
  TextReader reader;
  if (!reader.open("TiOcSt.KTB")) return;
  std::string first_line;
  if (!reader.read_line(first_line)) return;  // an empty file holds no station

  FreeFormNumbers numbers(reader);
  int k = 0;
  bool warned = false;
  double value;
  while (numbers.next(value)) {
    const long first_line_of_record = reader.line_number();
    if (value != std::trunc(value) || value < -32768.0 || value > 32767.0) {
      throw_file_error("read", reader.name(),
                       "line " + std::to_string(first_line_of_record) + ": station number is not a 16-bit integer");
    }
    const auto station = static_cast<std::int16_t>(value);
    double pairs[kOceanWaveCount][2];
    for (int w = 0; w < kOceanWaveCount; ++w) {
      for (int j = 0; j < 2; ++j) {
        if (!numbers.next(pairs[w][j])) {
          throw_file_error("read", reader.name(),
                           "line " + std::to_string(first_line_of_record) + ": the record of station " +
                               std::to_string(station) + " ends before its 11 amplitudes and phases");
        }
      }
    }
    // Radial loading amplitudes stay below 10 cm even on shelf coasts, and
    // a phase lag is an angle: a larger value is a damaged record (a float
    // would hold 1e300 as Inf).
    const FieldOrigin origin{reader.name(), first_line_of_record};
    for (int w = 0; w < kOceanWaveCount; ++w) {
      const std::string wave = "station " + std::to_string(station) + " wave " + std::to_string(w + 1);
      require_plausible(pairs[w][0], kLargestAmplitudeCm, wave + " amplitude", "cm", origin);
      require_plausible(pairs[w][1], kLargestPhaseDeg, wave + " phase", "degrees", origin);
    }
    // The next record starts on a new line.
    numbers.skip_rest_of_line();
    if (k == kOceanLoadingStationCapacity) {
      if (!warned) console.say(" > 119  Stations in TiOcSt.KTB: the first 119 are used");
      warned = true;
      continue;
    }
    ++k;
    table.station(k) = station;
    for (int w = 1; w <= kOceanWaveCount; ++w) {
      table.amplitude(k, w) = static_cast<float>(kCentimetresToMetres * pairs[w - 1][0]);
      table.phase(k, w) = static_cast<float>(pairs[w - 1][1] * kDegToRad);
    }
  }
  reader.close();
  table.count = static_cast<std::int16_t>(k);
}

void ocean_loading_displacement(const std::int16_t& station, const OceanLoadingTable& table, const double& t,
                                const double& theta, const double& X, const double& Y, const double& Z,
                                float& dX, float& dY, float& dZ) {
  dX = dY = dZ = 0.0f;
  if (table.count <= 0) return;
  int row = 0;
  for (int i = 1; i <= table.count; ++i) {
    if (table.station(i) == station) row = i;  // the last row of the station wins
  }
  const double r = std::sqrt(X * X + Y * Y + Z * Z);
  if (row == 0 || r == 0.0) return;

  double L, l, lp, F, D;
  tide_model_arguments(t, L, l, lp, F, D);
  // Tidal arguments (Doodson combinations with s = L, h = L - D, p = L - l;
  // the diurnal waves carry +-90 degrees).
  const double chi[kOceanWaveCount] = {
      2.0 * theta - 2.0 * L,                      // M2
      2.0 * theta - 2.0 * L + 2.0 * D,            // S2
      theta - kHalfPi,                            // K1
      theta - 2.0 * L + kHalfPi,                  // O1
      2.0 * theta - 2.0 * L - l,                  // N2
      theta - 2.0 * L + 2.0 * D + kHalfPi,        // P1
      2.0 * theta,                                // K2
      theta - 2.0 * L - l + kHalfPi,              // Q1
      2.0 * L,                                    // Mf
      l,                                          // Mm
      2.0 * L - 2.0 * D,                          // Ssa
  };
  double radial = 0.0;
  for (int w = 1; w <= kOceanWaveCount; ++w) {
    radial += table.amplitude(row, w) * std::cos(chi[w - 1] - table.phase(row, w));
  }
  dX = static_cast<float>(radial * X / r);
  dY = static_cast<float>(radial * Y / r);
  dZ = static_cast<float>(radial * Z / r);
}

}  // namespace slr

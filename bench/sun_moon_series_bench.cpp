// The Sun and Moon series are evaluated at every sample of the eclipse
// search (about a hundred times per revolution): one call of each, with full
// tables of 109 and 7 rows.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "prediction/sun_moon_series.hpp"

namespace {

// Fills tables of Rows rows in the code, amplitude and multiplier layout that the position series
// take, then times one Moon call and one Sun call. The epoch is stepped by 0.001 day per iteration
// so that no two calls are identical.
template <int Rows>
struct FullTable {
  std::array<std::int16_t, Rows> codes{};
  std::array<double, Rows> amplitudes{};
  std::array<std::int16_t, Rows * 4> multipliers{};
  FullTable() {
    for (int k = 0; k < Rows; ++k) {
      // Row 0 gets code 10. Every third row after it gets 30 and the rest get 20.
      codes[k] = static_cast<std::int16_t>(k == 0 ? 10 : (k % 3 == 0 ? 30 : 20));
      // Amplitudes after row 0 fall as 1e-5/(k+1): row 1 gets 5e-6.
      amplitudes[k] = k == 0 ? 1.0 : 1e-5 / (k + 1);
      // Multipliers are stored column by column at j*Rows+k and cycle through -2 to 2.
      for (int j = 0; j < 4; ++j) multipliers[j * Rows + k] = static_cast<std::int16_t>((k + j) % 5 - 2);
    }
  }
};

void BM_MoonPositionSeries(benchmark::State& state) {
  const FullTable<slr::kMoonTermCapacity> t;
  const double se = std::sin(0.409), ce = std::cos(0.409);
  double epoch = 50000.0;
  double ux, uy, uz, x, y, z;
  for (auto _ : state) {
    slr::moon_position_series(t.codes.data(), t.amplitudes.data(), t.multipliers.data(), se, ce,
                              epoch, ux, uy, uz, x, y, z);
    benchmark::DoNotOptimize(x);
    epoch += 0.001;
  }
}
BENCHMARK(BM_MoonPositionSeries);

void BM_SunPositionSeries(benchmark::State& state) {
  const FullTable<slr::kSunTermCapacity> t;
  const double se = std::sin(0.409), ce = std::cos(0.409);
  double epoch = 50000.0;
  double ux, uy, uz, x, y, z;
  for (auto _ : state) {
    slr::sun_position_series(t.codes.data(), t.amplitudes.data(), t.multipliers.data(), se, ce,
                             epoch, ux, uy, uz, x, y, z);
    benchmark::DoNotOptimize(x);
    epoch += 0.001;
  }
}
BENCHMARK(BM_SunPositionSeries);

}  // namespace

// Cost of the per-observation station models of the observation
// preparation: the solid Earth tide over full Moon (109 rows) and Sun
// (7 rows) tables, and ocean loading of a station in a full table of 119.
// The tables are filled with deterministic terms of realistic shape; the
// cost does not depend on the values.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "earth_models/ocean_loading.hpp"
#include "earth_models/tide_tables.hpp"

namespace {

void fill_tables(slr::LunisolarTideTables& t) {
  for (int k = 1; k <= slr::kMoonTermCapacity; ++k) {
    t.moon.code(k) = static_cast<std::int16_t>(k == 1 ? 10 : 10 * (1 + k % 3));
    t.moon.amplitude(k) = k == 1 ? 1.0 : 1e-4 / k;
    for (int j = 1; j <= 4; ++j) t.moon.multiplier(k, j) = static_cast<std::int16_t>((k * (j + 1)) % 5 - 2);
  }
  for (int k = 1; k <= slr::kSunTermCapacity; ++k) {
    t.sun.code(k) = static_cast<std::int16_t>(k <= 3 ? 10 : 20);
    t.sun.amplitude(k) = k == 1 ? 1.0 : 1e-3 / k;
    t.sun.multiplier(k, 2) = static_cast<std::int16_t>(k % 3);
  }
}

void BM_SolidTideDisplacement(benchmark::State& state) {
  slr::LunisolarTideTables tables;
  fill_tables(tables);
  double t = 49800.0;
  for (auto _ : state) {
    double dx, dy, dz;
    slr::solid_tide_displacement(tables.moon, tables.sun, t, 4194426.396, 1162694.037, 4647246.701, dx, dy, dz);
    benchmark::DoNotOptimize(dx);
    benchmark::DoNotOptimize(dy);
    benchmark::DoNotOptimize(dz);
    t += 1e-4;
  }
}
BENCHMARK(BM_SolidTideDisplacement);

void BM_OceanLoadingDisplacement(benchmark::State& state) {
  slr::OceanLoadingTable table;
  table.count = slr::kOceanLoadingStationCapacity;
  for (int i = 1; i <= table.count; ++i) {
    table.station(i) = static_cast<std::int16_t>(7000 + i);
    for (int w = 1; w <= slr::kOceanWaveCount; ++w) {
      table.amplitude(i, w) = 0.001f * static_cast<float>(w);
      table.phase(i, w) = 0.1f * static_cast<float>(w);
    }
  }
  const std::int16_t station = 7119;  // the last row: the whole table is searched
  double t = 49800.0;
  for (auto _ : state) {
    float dx, dy, dz;
    slr::ocean_loading_displacement(station, table, t, 1.2, 4194426.396, 1162694.037, 4647246.701, dx, dy, dz);
    benchmark::DoNotOptimize(dx);
    benchmark::DoNotOptimize(dy);
    benchmark::DoNotOptimize(dz);
    t += 1e-4;
  }
}
BENCHMARK(BM_OceanLoadingDisplacement);

}  // namespace

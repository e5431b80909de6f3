// Benchmark support: deterministic pseudo-random perturbation series with
// multipliers -13..13 on all nine angles.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "orbit_core/perturbation_series.hpp"

namespace slr::bench {

// 64-bit linear congruential generator.
struct Lcg {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::int16_t multiplier() { return static_cast<std::int16_t>(static_cast<int>(next() % 27) - 13); }
  // Uniform in (-amplitude, amplitude).
  double coefficient(double amplitude) { return (next() / 4294967296.0 - 0.5) * 2.0 * amplitude; }
};

// n terms, coefficients uniform in (-amplitude, amplitude) per second.
inline std::unique_ptr<PerturbationSeries> random_series(int n, std::uint64_t seed, double amplitude) {
  auto s = std::make_unique<PerturbationSeries>();
  Lcg rng{seed};
  s->n = static_cast<std::int16_t>(n);
  for (int i = 1; i <= s->n; ++i) {
    for (int j = 1; j <= kSeriesAngles; ++j) {
      const int k = rng.multiplier();
      s->MULT(i, j) = static_cast<std::int16_t>(k);
      if (std::abs(k) > s->NMAX(j)) s->NMAX(j) = static_cast<std::int16_t>(std::abs(k));
    }
    for (int c = 1; c <= 4; ++c) s->COEF(i, c) = rng.coefficient(amplitude);
    s->KIND(i) = (rng.next() & 1) ? 'C' : 'S';
  }
  return s;
}

}  // namespace slr::bench

// Cost of the intermediate-orbit routines on their hot paths: a position
// (called per epoch by the eclipse search and per normal point and partial
// by the orbit improvement), the rebuild of the position filling when the
// constants of motion change, the set-up of the actions, and the 4 x 4
// pseudo-inverse of the span tabulation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "orbit_core/intermediate_orbit.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/intermediate_orbit_setup.hpp"
#include "orbit_core/pseudo_inverse.hpp"

namespace {

constexpr double kMu = 398600.4418;  // km^3/s^2
constexpr double kC = 210.0;         // km

// LAGEOS-like orbit: a = 12270 km, e = 0.0045, i = 109.84 deg.
slr::IntermediateOrbitRecord lageos_constants() {
  slr::IntermediateOrbitRecord rec;
  rec.R(1) = kMu;
  rec.R(3) = kC;
  rec.R(4) = -0.035;
  const double a = 12270.0;
  double E, G, H;
  slr::intermediate_orbit_from_elements(kMu, kC, rec.R(4), std::sqrt(kMu / (a * a * a)), 0.0045, 109.84, E, G, H);
  rec.R(5) = E;
  rec.R(6) = G;
  rec.R(7) = H;
  return rec;
}

void BM_PositionFromIntermediateOrbit(benchmark::State& state) {
  slr::IntermediateOrbitRecord rec = lageos_constants();
  slr::solve_intermediate_orbit(rec);
  slr::intermediate_orbit_coefficients(rec);
  double theta1 = 0.1;
  double p[3];
  for (auto _ : state) {
    slr::position_from_intermediate_orbit(rec, theta1, 1.3, -0.4, p);
    benchmark::DoNotOptimize(p);
    theta1 += 0.001;
  }
}
BENCHMARK(BM_PositionFromIntermediateOrbit);

void BM_PositionFilling(benchmark::State& state) {
  slr::IntermediateOrbitRecord rec = lageos_constants();
  for (auto _ : state) {
    slr::solve_intermediate_orbit(rec);
    slr::intermediate_orbit_coefficients(rec);
    benchmark::DoNotOptimize(rec.r.data());
  }
}
BENCHMARK(BM_PositionFilling);

void BM_InitIntermediateOrbit(benchmark::State& state) {
  slr::IntermediateOrbitRecord rec = lageos_constants();
  const double E = rec.R(5), G = rec.R(6), H = rec.R(7);
  double p1, p2, p3;
  for (auto _ : state) {
    slr::init_intermediate_orbit(rec, E, G, H, p1, p2, p3);
    benchmark::DoNotOptimize(p1);
  }
}
BENCHMARK(BM_InitIntermediateOrbit);

void BM_GrevillePseudoInverse4x4(benchmark::State& state) {
  slr::WorkMatrix A, B;
  for (int row = 1; row <= 4; ++row) {
    for (int k = 1; k <= 4; ++k) A(row, k) = std::pow(row - 1.0, k - 1);
  }
  std::int16_t rank = 0;
  std::int16_t order[4];
  for (auto _ : state) {
    slr::greville_pseudo_inverse(A, 4, 4, 1e-10, rank, order, B);
    benchmark::DoNotOptimize(B.v.data());
  }
}
BENCHMARK(BM_GrevillePseudoInverse4x4);

}  // namespace

// Per-normal-point cost of the orbit improvement's range computations: the
// nine intermediate-orbit evaluations of the element and scale partials,
// the station position with its partials and tropospheric correction, and
// the normal equations and solution of a full pass of 1579 points at the
// full parameter level.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "improvement/element_corrections.hpp"
#include "improvement/range_and_partials.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"

namespace {

// Each benchmark builds its inputs once outside the timed loop and then times one stage of the
// per-point work. BM_RangeAndPartials gives range_and_partials a base orbit plus seven varied
// sets. BM_StationRangeAndRotationPartials runs three calls in a chain, each taking the previous
// one's outputs: the station position, then the computed range with its correction, then the
// station and rotation partials. BM_SolveFullPass fills a synthetic partials table for a pass of
// kPassPointCapacity points and solves it.
constexpr double kMu = 398600.4418;  // km^3/s^2
constexpr double kC = 210.0;         // km
constexpr double kTwoPi = 6.283185307179586;

// LAGEOS-like orbit (a = 12270 km, e = 0.0045, i = 109.84 deg); the element
// map takes the constants of motion at the reference actions 0 and adds the
// action deviations to them.
struct Orbit {
  slr::IntermediateOrbitRecord record;
  slr::AffineMap3x4 map{};
  double reference[3] = {0.0, 0.0, 0.0};
  Orbit() {
    record.R(1) = kMu;
    record.R(3) = kC;
    record.R(4) = -0.035;
    const double a = 12270.0;
    double E, G, H;
    slr::intermediate_orbit_from_elements(kMu, kC, -0.035, std::sqrt(kMu / (a * a * a)), 0.0045, 109.84, E, G, H);
    // The twelve values are E, G, H followed by a 3 x 3 identity, which is how the map adds the
    // action deviations unchanged to the constants at zero actions.
    map = {E, G, H, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  }
};

void BM_RangeAndPartials(benchmark::State& state) {
  Orbit orbit;
  double set_actions[21] = {}, set_angles[21];
  // Each of the seven sets changes exactly one quantity from the base. Sets 0 to 2 shift one
  // action each (by 1e-6, 50 and 20). Sets 3 to 5 shift one angle by 1e-5 (set 3's first angle
  // becomes 0.30001). Set 6 is left equal to the base.
  for (int k = 0; k < 7; ++k) {
    set_angles[3 * k] = 0.3 + (k == 3 ? 1e-5 : 0.0);
    set_angles[3 * k + 1] = 1.2 + (k == 4 ? 1e-5 : 0.0);
    set_angles[3 * k + 2] = -0.4 + (k == 5 ? 1e-5 : 0.0);
    set_actions[3 * k] = k == 0 ? 1e-6 : 0.0;
    set_actions[3 * k + 1] = k == 1 ? 50.0 : 0.0;
    set_actions[3 * k + 2] = k == 2 ? 20.0 : 0.0;
  }
  const double base_actions[3] = {0.0, 0.0, 0.0}, base_angles[3] = {0.3, 1.2, -0.4};
  const double zero[3] = {0.0, 0.0, 0.0};
  double element_partials[6], scale_partial;
  for (auto _ : state) {
    slr::range_and_partials(orbit.record, orbit.map, set_actions, set_angles, base_actions, base_angles, base_actions,
                            base_angles, orbit.reference, 4033464.0, 23661.0, 4924305.0, element_partials, 0.1, 1.0,
                            zero, zero, scale_partial);
    benchmark::DoNotOptimize(element_partials);
    // Index 18 is set 6's first angle, so the input changes a little on every iteration.
    set_angles[18] += 1e-4;
  }
}
BENCHMARK(BM_RangeAndPartials);

void BM_StationRangeAndRotationPartials(benchmark::State& state) {
  std::array<std::int16_t, slr::kStationCapacity> number{};
  std::array<double, slr::kStationCapacity> X{}, Y{}, Z{}, cos_phi{}, sin_phi{}, cos_2phi{}, height{};
  std::array<std::int16_t, slr::kStationCapacity> laser{};
  // Stations 7000 to 7039 fill slots 0 to 39. Only slot 39 gets coordinates and latitude terms, so
  // the requested number 7039 matches the last filled entry.
  for (int i = 0; i < 40; ++i) number[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(7000 + i);
  X[39] = 4033464.0;
  Y[39] = 23661.0;
  Z[39] = 4924305.0;
  cos_phi[39] = 0.65;
  sin_phi[39] = 0.76;
  cos_2phi[39] = -0.155;
  height[39] = 120.0;
  const double p[4] = {1e-6, 1e-8, 0.0, 0.0};
  const slr::AdjustmentVector adjusted = slr::parameter_scale_table();
  slr::PointPartials partials;
  double t = 49123.3;
  for (auto _ : state) {
    std::int16_t index;
    double sx, sy, sz, x, y, z, s, c;
    slr::station_inertial_position(7039, number.data(), X.data(), Y.data(), Z.data(), index, sx, sy, sz, 7e-4,
                                   1e-6f, 0.01f, 0.01f, 0.01f, p, p, p, 49122.5, t, x, y, z, s, c);
    // The range vector is built from half the computed station position plus a fixed offset, so it
    // follows the station as t advances by 1e-4 day per iteration.
    const double dx = 1.1e6 + 0.5 * x, dy = -0.7e6 + 0.5 * y, dz = 0.4e6 + 0.5 * z;
    const double rho = std::sqrt(dx * dx + dy * dy + dz * dz);
    std::int16_t wavelength = 5320;
    double correction;
    slr::computed_range(x, y, dx, dy, dz, rho, index, cos_phi.data(), sin_phi.data(), cos_2phi.data(),
                        height.data(), laser.data(), wavelength, 10000, 50, 2930, 1, correction);
    double station_partials[3];
    slr::station_and_rotation_partials(t, 49122.5, s, c, x, y, dx, dy, dz, rho, sx, sy, sz, station_partials,
                                       adjusted, partials);
    benchmark::DoNotOptimize(correction);
    benchmark::DoNotOptimize(partials.v.data());
    t += 1e-4;
  }
}
BENCHMARK(BM_StationRangeAndRotationPartials);

void BM_SolveFullPass(benchmark::State& state) {
  constexpr int m = slr::kPassPointCapacity;
  auto P = std::make_unique<slr::PartialsTable>();
  // These are static so that the two arrays of kPassPointCapacity doubles are not placed on the
  // stack.
  static double EP[m], OC[m];
  for (int i = 1; i <= m; ++i) {
    // Epochs run evenly from just after 49100 to 49105 (i = m gives 49105). Columns 1 to 6 of the
    // partials have amplitude 30 and columns 7 to 10 have amplitude 0.4, giving the solver columns
    // of very different sizes.
    EP[i - 1] = 49100.0 + 5.0 * i / m;
    for (int k = 1; k <= 10; ++k) (*P)(i, k) = std::sin(0.37 * i * k + 0.5 * k) * (k <= 6 ? 30.0 : 0.4);
    OC[i - 1] = 0.8 * std::sin(0.23 * i);
  }
  const slr::AdjustmentVector table = slr::parameter_scale_table();
  slr::AdjustmentVector adjusted, b, correction;
  slr::WorkMatrix M, B;
  std::int16_t order[20], rank;
  double ratio;
  // The inner block destroys the console and listing before the file they write to is closed.
  std::FILE* sink = std::tmpfile();
  {
    slr::Console console(sink);  // the report lines go to a scratch file
    slr::ListingFile listing;
    for (auto _ : state) {
      slr::solve_element_corrections(m, EP, OC, *P, table, adjusted, b, M, B, correction, order, 1e-8, 20, rank, 5,
                                     49099.5, 49102.5, ratio, kTwoPi, 1, console, listing);
      benchmark::DoNotOptimize(correction.v.data());
    }
  }
  std::fclose(sink);
}
BENCHMARK(BM_SolveFullPass);

}  // namespace

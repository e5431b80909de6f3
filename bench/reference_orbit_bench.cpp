// Cost of the interval integration of the orbit improvement under a full
// series of 3931 terms: one 5-day Chebyshev span of the nominal orbit (14
// Runge-Kutta node steps, the work behind every normal point of a span),
// and one 5-day step of the varied orbits (an Euler step of the seven sets
// under the 50 largest terms and two Runge-Kutta steps of the base and
// scale-varied orbits, with and without the scale partial).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "improvement/reference_orbit.hpp"
#include "orbit_core/perturbation_series.hpp"
#include "bench/random_series.hpp"

namespace {

std::unique_ptr<slr::PerturbationSeries> full_series() {
  return slr::bench::random_series(slr::kSeriesCapacity, 19950301, 1e-9);
}

using slr::PerturbationSeries;


const double kPref[3] = {69934.45, 69933.74, -23735.14};
const double kM[12] = {4.645e-4, -4.32e-8, 6.91e-8, -2.0e-8, 1.0e-9, -1.5e-9,
                       1.0e-9,   -3.0e-9,  2.0e-9,  -1.5e-9, 2.0e-9, -4.0e-9};

// Progress lines go to a sink, not to the benchmark's output.
slr::Console& sink() {
  static std::FILE* f = std::fopen("/dev/null", "w");
  static slr::Console console(f);
  return console;
}

void BM_NominalSpan(benchmark::State& state) {
  const auto series = full_series();
  slr::ChebyshevNodeTable nodes;
  slr::prepare_chebyshev_nodes(13, nodes);
  double time = 0.0, time_prev = 0.0;
  double angles[3] = {1.0, 2.0, 3.0};
  double actions[3] = {kPref[0], kPref[1], kPref[2]};
  slr::ChebyshevSpan span;
  std::int16_t flag = 1;
  for (auto _ : state) {
    const double target = time + 1.0;  // past the current span: one new span
    slr::integrate_to_epoch(50000, target, time_prev, time, angles, actions, span, kPref, 5.0, kM, series->view(),
                            nodes, flag, sink());
    benchmark::DoNotOptimize(span.CA(1, 1));
  }
  state.counters["spans/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NominalSpan)->Unit(benchmark::kMillisecond);

void BM_VariedOrbitStep(benchmark::State& state) {
  const auto series = full_series();
  std::vector<char> marks(slr::kSeriesCapacity, 'Q');
  for (std::size_t i = 0; i < marks.size(); i += 7) marks[i] = 'P';
  const double c = state.range(0) ? 0.1 : 0.0;
  const std::int16_t active = state.range(0) ? series->n : 1;
  slr::VariationalSet set;
  for (int k = 0; k < 7; ++k)
    for (int m = 0; m < 3; ++m) {
      set.set_angles[3 * k + m] = 1.0 + m;
      set.set_actions[3 * k + m] = kPref[m];
    }
  for (int m = 0; m < 3; ++m) {
    set.base_angles[m] = set.scaled_angles[m] = 1.0 + m;
    set.base_actions[m] = set.scaled_actions[m] = kPref[m];
  }
  slr::VariationalOutputs out;
  for (auto _ : state) {
    const double target = set.time + 1.0;  // one step of 5 days
    slr::integrate_variational_set(50000, target, set, kPref, kM, 5.0, 0.2, out, series->view(), 50, active, 1.13,
                                   c, marks.data());
    benchmark::DoNotOptimize(out.base_angles[0]);
  }
}
BENCHMARK(BM_VariedOrbitStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

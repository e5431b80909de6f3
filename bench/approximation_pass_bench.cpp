// The approximation pass of ZEKL over 3000 normal points with a ZEKTH.DAT
// of 4000 terms (LAGEOS-like orbit, class table A), and the term sum of a
// single evaluation.
//
// Two files of normal points: "passes" holds 50 passes of 60 points 30 s
// apart (windows are fitted), "sparse" 3000 points 20 minutes apart (every
// window of 13 points or fewer, so every point is evaluated term by term in
// every class). Each iteration restores ZEKL.DAT and ZEKL.TUV, which the
// pass updates and deletes, outside the timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "prediction/approximation_pass.hpp"
#include "prediction/tests/approximation_pass_fixture.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

// 4000 theory terms: multipliers of x and v up to 4, H up to 2, GMST up to
// 2, lunisolar arguments up to 2; kinds C and S; amplitudes falling with
// the multipliers.
std::vector<TermRecord> theory_terms(int count) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> k4(-4, 4), k2(-2, 2), pick(0, 3);
  std::uniform_real_distribution<double> amplitude(-1.0, 1.0);
  std::vector<TermRecord> terms;
  while (static_cast<int>(terms.size()) < count) {
    std::array<std::int16_t, 9> k{};
    k[0] = static_cast<std::int16_t>(k4(random));
    k[1] = static_cast<std::int16_t>(k4(random));
    k[2] = static_cast<std::int16_t>(k2(random));
    k[3] = static_cast<std::int16_t>(pick(random) == 0 ? k2(random) : 0);
    for (int j = 4; j < 9; ++j) k[static_cast<std::size_t>(j)] = static_cast<std::int16_t>(pick(random) == 0 ? k2(random) : 0);
    if (k[0] == 0 && k[1] == 0) continue;  // keep every term in a frequency class
    const double size = 1e-3 / (1 + std::abs(k[0]) + std::abs(k[1]));
    terms.push_back(testing::term(k, {size * amplitude(random), 1e-2 * size * amplitude(random),
                                      1e-2 * size * amplitude(random), 1e-2 * size * amplitude(random)},
                                  pick(random) < 2 ? 'C' : 'S'));
  }
  return terms;
}

std::vector<double> epochs(bool passes) {
  std::vector<double> out;
  if (passes) {
    std::vector<double> starts;
    for (int i = 0; i < 50; ++i) starts.push_back(50000.1 + 0.27 * i);
    return testing::pass_epochs(starts, 60, 30.0 / 86400.0);
  }
  for (int i = 0; i < 3000; ++i) out.push_back(50000.1 + i * 20.0 / 1440.0);
  return out;
}

void BM_ApproximationPass(benchmark::State& state) {
  const bool passes = state.range(0) == 1;
  testing::TempDirectory dir;
  const testing::PassSetup s = testing::lageos_like_setup();
  const std::vector<double> t = epochs(passes);
  testing::write_fixture_normal_points(t);
  testing::write_fixture_spans(s, std::floor(t.front()) - 3.0, std::floor(t.back()) + 4.0);
  testing::write_term_file("ZEKTH.DAT", theory_terms(4000));
  const auto prediction_bytes = testing::read_bytes("ZEKL.DAT");
  const auto span_bytes = testing::read_bytes("ZEKL.TUV");

  auto series = std::make_unique<PerturbationSeries>();
  auto work = std::make_unique<ApproximationPassWork>();
  std::FILE* sink = std::tmpfile();
  {
    Console console(sink);
    ListingFile listing;
    for (auto _ : state) {
      state.PauseTiming();
      testing::write_bytes("ZEKL.DAT", prediction_bytes);
      testing::write_bytes("ZEKL.TUV", span_bytes);
      std::rewind(sink);
      state.ResumeTiming();
      perturb_orbit_at_observations(s.n_rev_day, s.Z, s.Y, s.reference_actions, s.Mc, *series, s.p0, s.p, 0, *work,
                                    console, listing);
    }
  }
  std::fclose(sink);
  state.counters["points"] = static_cast<double>(t.size());
}
BENCHMARK(BM_ApproximationPass)->Arg(1)->Arg(0)->ArgName("passes")->Unit(benchmark::kMillisecond);

// One evaluation of a full series of 3931 direct terms.
void BM_PeriodicPerturbationTermSum(benchmark::State& state) {
  const testing::PassSetup s = testing::lageos_like_setup();
  auto series = std::make_unique<PerturbationSeries>();
  const std::vector<TermRecord> terms = theory_terms(kSeriesCapacity);
  series->n = static_cast<std::int16_t>(std::min<std::size_t>(terms.size(), kSeriesCapacity));
  for (int i = 1; i <= series->n; ++i) {
    const TermRecord& term = terms[static_cast<std::size_t>(i - 1)];
    for (int j = 1; j <= 9; ++j) {
      series->MULT(i, j) = term.K(j);
      series->NMAX(j) = std::max<std::int16_t>(series->NMAX(j), static_cast<std::int16_t>(std::abs(term.K(j))));
    }
    for (int c = 1; c <= 4; ++c) series->COEF(i, c) = term.C(c);
    series->KIND(i) = term.kind;
  }
  PeriodicPerturbationWork work;
  double t = 50001.3;
  for (auto _ : state) {
    double angles[3], actions[3], dtheta[3] = {0, 0, 0}, dp[3] = {0, 0, 0};
    testing::fixture_state(s, t, angles, actions);
    evaluate_periodic_perturbations(work, 0, s.Z, s.Y, s.Mc, PerturbationTerms::kDirect, ChebyshevBlockView{},
                                    series->view(), t, angles, actions, s.reference_actions.data(), dtheta, dp);
    benchmark::DoNotOptimize(dtheta);
    benchmark::DoNotOptimize(dp);
    t += 1e-3;
  }
  state.counters["terms"] = series->n;
}
BENCHMARK(BM_PeriodicPerturbationTermSum)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace slr

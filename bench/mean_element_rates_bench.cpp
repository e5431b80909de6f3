// Cost of the equations of motion for a full series: 3931 terms over all
// nine angles with multipliers up to 13, evaluated by mean_element_rates
// (multiple-angle tables, no trigonometric call per term) and, for
// comparison, directly (one cosine and one sine of each term's argument).
// Reports the time per term, for the full series and for a short one of
// 200 terms (where the per-call work weighs more).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <unistd.h>

#include <string>

#include "earth_models/term_files.hpp"
#include "orbit_core/mean_element_rates.hpp"
#include "orbit_core/perturbation_series.hpp"
#include "orbit_core/time_scales.hpp"
#include "bench/random_series.hpp"

namespace {

std::unique_ptr<slr::PerturbationSeries> full_series(int n) { return slr::bench::random_series(n, 20240611, 1e-6); }

using slr::PerturbationSeries;


const double kPref[3] = {1.0, 0.5, -0.3};
const double kM[12] = {1.1e-3, -2.0e-4, 3.0e-5, 4e-4, 5e-5, -6e-6, 7e-5, 8e-4, 9e-6, -1e-5, 2e-6, 3e-4};

struct KindTable {
  double w[256];
};
constexpr KindTable make_kind_table() {
  KindTable t{};
  t.w[static_cast<unsigned char>('C')] = 1.0;
  return t;
}
constexpr KindTable kKindTable = make_kind_table();
const double* const kKindC = kKindTable.w;

// The same rates with one cosine and one sine per term (the series holds
// only 'C' and 'S' terms).
void direct_rates(const std::int32_t day, double t, const double th[3], const double p[3],
                  const PerturbationSeries& s, double dth[3], double dpdt[3]) {
  const double tt = day + t;
  double dt;
  slr::tt_minus_utc_days(tt, dt);
  double a[9] = {th[0], th[1], th[2], slr::greenwich_mean_sidereal_time(tt - dt)};
  slr::lunisolar_mean_arguments(tt, a[4], a[5], a[6], a[7], a[8]);
  double dp[3] = {p[0] - kPref[0], p[1] - kPref[1], p[2] - kPref[2]};
  double v[4], w[3];
  slr::augment_with_one(dp, v);
  slr::affine_map_3x4(v, kM, w);
  double r[6] = {0, 0, 0, 0, 0, 0};
  for (int i = s.n; i >= 1; --i) {
    double arg = 0.0;
    for (int j = 1; j <= 9; ++j) arg += s.MULT(i, j) * a[j - 1];
    const double c = std::cos(arg), sn = std::sin(arg);
    const double amp = s.COEF(i, 1) + s.COEF(i, 2) * dp[0] + s.COEF(i, 3) * dp[1] + s.COEF(i, 4) * dp[2];
    // Kind weights looked up, not branched on (kinds are mixed at random).
    const double wc = kKindC[static_cast<unsigned char>(s.KIND(i))];
    const double ws = 1.0 - wc;
    const double u = wc * c + ws * sn;
    const double q = amp * (ws * c - wc * sn);
    for (int m = 0; m < 3; ++m) {
      r[m] -= s.COEF(i, m + 2) * u;
      r[3 + m] += s.MULT(i, m + 1) * q;
    }
  }
  for (int m = 0; m < 3; ++m) {
    dth[m] = r[m] + w[m];
    dpdt[m] = r[3 + m];
  }
}

// Time per term: shown as seconds with an SI prefix ("6.8n" = 6.8 ns).
void report_per_term(benchmark::State& state, int terms) {
  state.counters["time_per_term"] = benchmark::Counter(
      static_cast<double>(terms), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MeanElementRates(benchmark::State& state) {
  const auto s = full_series(static_cast<int>(state.range(0)));
  const slr::SeriesView view = s->view();
  double th[3] = {0.7, -1.9, 2.6}, p[3] = {1.02, 0.49, -0.31};
  double dth[3], dpdt[3];
  double t = 0.25;
  for (auto _ : state) {
    slr::mean_element_rates(50000, t, th, p, kPref, kM, view, dth, dpdt);
    benchmark::DoNotOptimize(dth);
    benchmark::DoNotOptimize(dpdt);
    t += 1e-3;
  }
  report_per_term(state, s->n);
}
BENCHMARK(BM_MeanElementRates)->Arg(slr::kSeriesCapacity)->Arg(200);

void BM_MeanElementRatesDirect(benchmark::State& state) {
  const auto s = full_series(static_cast<int>(state.range(0)));
  double th[3] = {0.7, -1.9, 2.6}, p[3] = {1.02, 0.49, -0.31};
  double dth[3], dpdt[3];
  double t = 0.25;
  for (auto _ : state) {
    direct_rates(50000, t, th, p, *s, dth, dpdt);
    benchmark::DoNotOptimize(dth);
    benchmark::DoNotOptimize(dpdt);
    t += 1e-3;
  }
  report_per_term(state, s->n);
}
BENCHMARK(BM_MeanElementRatesDirect)->Arg(slr::kSeriesCapacity)->Arg(200);

// The example's own series (examples/lageos/ZEKTH.SEQ and ZEKPR.SEQ: 828
// terms whose multipliers are sparse, most angles 0), beside the dense
// random one above.
void BM_MeanElementRatesExampleSeries(benchmark::State& state) {
  const std::string file = __FILE__;
  const std::string example = file.substr(0, file.rfind("/bench/")) + "/examples/lageos";
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr || ::chdir(example.c_str()) != 0) {
    state.SkipWithError("examples/lageos not found");
    return;
  }
  auto s = std::make_unique<slr::PerturbationSeries>();
  slr::read_series_seq_files(1.0, *s);
  if (::chdir(cwd) != 0) std::abort();
  const slr::SeriesView view = s->view();
  double th[3] = {0.7, -1.9, 2.6}, p[3] = {1.02, 0.49, -0.31};
  double dth[3], dpdt[3];
  double t = 0.25;
  for (auto _ : state) {
    slr::mean_element_rates(49790, t, th, p, kPref, kM, view, dth, dpdt);
    benchmark::DoNotOptimize(dth);
    benchmark::DoNotOptimize(dpdt);
    t += 1e-3;
  }
  report_per_term(state, s->n);
}
BENCHMARK(BM_MeanElementRatesExampleSeries);

}  // namespace

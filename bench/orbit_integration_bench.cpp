// Cost of the integration driver for the longest distance it accepts: the
// mean elements of a LAGEOS-like orbit carried 10000 days to the interval
// start in 6-day Runge-Kutta steps (1667 steps, four evaluations of the
// equations of motion each) under a full series of 3931 terms, then one
// span of three 1-day steps written to ZEKL.TUV. The series is read once per
// run from ZEKTH.SEQ in a scratch directory; its multipliers are spread over
// all nine angles up to 13 (the dearest case for the equations of motion).
// The progress lines go to /dev/null while the driver runs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "earth_models/orbit_integration.hpp"
#include "earth_models/term_files.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "record_files/console.hpp"
#include "bench/random_series.hpp"
#include "testing/temp_directory.hpp"

namespace {


void write_full_term_file(int terms) {
  slr::SequentialRecordFile file;
  file.create("ZEKTH.SEQ");
  slr::bench::Lcg rng{19950401};
  slr::TermRecord term;
  for (int i = 0; i < terms; ++i) {
    for (int j = 1; j <= slr::kSeriesAngles; ++j) term.K(j) = rng.multiplier();
    for (int c = 1; c <= 4; ++c) term.C(c) = rng.coefficient(1e-15);  // small: the orbit stays near its mean motion
    term.kind = (rng.next() & 1) ? 'C' : 'S';
    slr::write_term_record(file, term);
  }
  file.close();
}

// Standard output sent elsewhere for the lifetime of the object.
class QuietScreen {
 public:
  QuietScreen() {
    slr::screen().finish();
    saved_ = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::close(null_fd);
  }
  ~QuietScreen() {
    slr::screen().finish();
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

void BM_IntegrateTenThousandDaysToIntervalStart(benchmark::State& state) {
  slr::testing::TempDirectory dir;
  write_full_term_file(slr::kSeriesCapacity);

  const double mu = 398600.4418;  // km^3/s^2
  const double c = 210.0;         // km
  const double sigma = -0.035;
  const double n = std::sqrt(mu / std::pow(12270.0, 3));  // rad/s
  slr::ParameterVector X{};
  X[0] = mu;
  X[1] = 6378.137;
  X[2] = c;
  X[3] = sigma;
  slr::intermediate_orbit_from_elements(mu, c, sigma, n, 0.0045, 109.84, X[4], X[5], X[6]);
  X[41] = n;        // X(42..44): angle rates, rad/s
  X[42] = -4.2e-8;
  X[43] = 6.9e-8;
  slr::ElementTable Y{};
  for (std::size_t k = 0; k < Y.size(); ++k) Y[k] = 1e-12 * static_cast<double>(k % 7);

  const double T0 = 50000.0;
  const double ts = T0 + 10000.0;
  const double te = ts + 1.0;
  const double alpha1 = 0.3, alpha2 = 1.1, alpha3 = 2.2, Ct = 0.0, p0 = 1.0, p = 1.0;
  auto series = std::make_unique<slr::PerturbationSeries>();
  slr::IntermediateOrbitRecord R;
  std::array<double, 3> p_ref{};
  slr::AffineMap3x4 Mc{}, M{};
  slr::CubicBlock CA, CB;

  QuietScreen quiet;
  for (auto _ : state) {
    slr::OrbitIntegrationState driver_state;
    const slr::OrbitTabulation outcome =
        slr::integrate_and_tabulate_orbit(driver_state, T0, alpha2, alpha3, alpha1, Ct, X, X, R, Y, p_ref, Mc, M,
                                          CA, CB, *series, p0, p, ts, te);
    benchmark::DoNotOptimize(outcome);
    benchmark::DoNotOptimize(CA.v.data());
  }
}
BENCHMARK(BM_IntegrateTenThousandDaysToIntervalStart)->Unit(benchmark::kMillisecond);

}  // namespace

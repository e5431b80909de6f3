// The eclipse search of a ZEKL run: 40 days of a LAGEOS-like orbit in an
// eclipse season (about 250 Earth eclipses), searched by the Earth and by
// the Moon with the project's Sun and Moon tables, lists written to a
// scratch directory; and one geometry evaluation, the unit of its cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "prediction/eclipse_search.hpp"
#include "prediction/tests/eclipse_search_fixtures.hpp"
#include "testing/temp_directory.hpp"

namespace {

// The repository root, from this file's place in it.
std::string source_dir() {
  const std::string file = __FILE__;
  return file.substr(0, file.rfind("/bench/"));
}

struct SearchFixture {
  slr::testing::TempDirectory dir;
  slr::LunisolarTideTables tables = slr::testing::project_tide_tables(source_dir());
  slr::testing::TestOrbit orbit = slr::testing::lageos_like_orbit();
  slr::OrbitSpans spans;
  double start = 50000.0;
  double end = 50040.0;
  std::FILE* null_output = std::fopen("/dev/null", "w");
  slr::Console quiet{null_output};

  SearchFixture() {
    orbit.angles.t_ref = start;
    orbit.angles.at_ref = {0.3, 1.0, 1.97};  // an orbit plane near the Sun: eclipses every revolution
    spans = slr::testing::tabulate(orbit, start, end);
  }
  ~SearchFixture() {
    quiet.finish();
    std::fclose(null_output);
  }
};

SearchFixture& fixture() {
  static const std::unique_ptr<SearchFixture> f = std::make_unique<SearchFixture>();
  return *f;
}

void BM_SearchShadowMomentsEarthAndMoon40Days(benchmark::State& state) {
  SearchFixture& f = fixture();
  std::int16_t earth_count = 0, moon_count = 0;
  for (auto _ : state) {
    std::int16_t earth = slr::kShadowFromEarth, moon = slr::kShadowFromMoon;
    slr::search_shadow_moments(f.start, f.start, f.end, f.orbit.parameters, f.orbit.Mc, f.orbit.revolutions_per_day,
                               f.orbit.reference_actions, f.spans, earth_count, f.tables.moon, f.tables.sun, earth,
                               f.quiet);
    slr::search_shadow_moments(f.start, f.start, f.end, f.orbit.parameters, f.orbit.Mc, f.orbit.revolutions_per_day,
                               f.orbit.reference_actions, f.spans, moon_count, f.tables.moon, f.tables.sun, moon,
                               f.quiet);
    benchmark::DoNotOptimize(earth_count);
  }
  state.counters["earth_eclipses"] = earth_count;
  state.counters["moon_eclipses"] = moon_count;
}
BENCHMARK(BM_SearchShadowMomentsEarthAndMoon40Days)->Unit(benchmark::kMillisecond);

void BM_EclipseGeometryAt(benchmark::State& state) {
  SearchFixture& f = fixture();
  slr::EclipseGeometryModel model;
  slr::set_up_eclipse_geometry(model, f.start, f.orbit.parameters, f.orbit.Mc, f.orbit.reference_actions, f.spans,
                               f.tables.moon, f.tables.sun, static_cast<std::int16_t>(state.range(0)));
  slr::EclipseGeometry g;
  double t = f.start;
  for (auto _ : state) {
    slr::eclipse_geometry_at(model, t, g);
    benchmark::DoNotOptimize(g.D);
    t += 0.0007;
    if (t > f.end) t = f.start;
  }
}
BENCHMARK(BM_EclipseGeometryAt)->Arg(slr::kShadowFromEarth)->Arg(slr::kShadowFromMoon);

}  // namespace

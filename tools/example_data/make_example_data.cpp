// Generator of the example working directory examples/lageos: the
// initial-elements file, the term files of the theory and the simulated
// MERIT-2 ranging data of a LAGEOS-class satellite in March 1995.
//
//   make_example_data OUT_DIR WORK_DIR [DAYS]
//
// DAYS (default 30) is the length of the data span from 1995-03-01; the
// example has 30, the long-arc benchmark (make_long_arc.sh) 90. WORK_DIR's
// Earth rotation table must cover the span.
//
// OUT_DIR must already hold MOON.KTB, SOON.KTB, TIDE.KTB and TiOcSt.KTB;
// WORK_DIR holds stations.txt and eop.txt from real_data_tables.py and
// receives a scratch folder. The output is the same on every run.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "example_model.hpp"
#include "record_files/console.hpp"
#include "record_files/errors.hpp"

using namespace slr::example;

namespace {

constexpr std::uint64_t kTermSeed = 19950301;
constexpr std::uint64_t kRangingSeed = 7603901;

// The orbit the data come from: the initial elements with the mean anomaly
// 1.5e-5 rad (about 180 m along the track) ahead, the size of the error of
// an a-priori orbit.
SatelliteElements truth_of(const SatelliteElements& elements) {
  SatelliteElements truth = elements;
  truth.mean_anomaly_rad += 1.5e-5;
  return truth;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: make_example_data OUT_DIR WORK_DIR [DAYS]\n");
    return 2;
  }
  DataSpan span;
  if (argc == 4) {
    char* end = nullptr;
    const long days = std::strtol(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0' || days < 5 || days > 120) {
      std::fprintf(stderr, "make_example_data: DAYS must be a whole number from 5 to 120, not '%s'\n", argv[3]);
      return 2;
    }
    span.last_day = span.first_day + static_cast<double>(days);
  }
  const std::string out_dir = argv[1], work_dir = argv[2];
  return slr::run_program([&] {
    const SatelliteElements elements;
    const TheoryConstants theory = build_theory_constants(elements);
    std::printf("theory: a %.4f km, e %.7f, n %.10f rev/day, c %.6f km, sigma %.7f\n", theory.X(8), theory.X(9),
                theory.mean_motion_rev_per_day, theory.X(3), theory.X(4));
    std::printf("actions: %.6f %.6f %.6f km^2/s\n", theory.actions[0], theory.actions[1], theory.actions[2]);
    std::printf("rate matrix action block: relative asymmetry %.2e; half gradient of E against the rates %.2e\n",
                theory.rate_matrix_asymmetry, theory.energy_gradient_mismatch);
    if (!(theory.rate_matrix_asymmetry < 1e-6) || !(theory.energy_gradient_mismatch < 1e-6)) {
      std::fprintf(stderr, "the derivative table is not consistent with the set-up\n");
      slr::stop_program("inconsistent theory constants");
    }
    const std::string here = out_dir + "/ZEKINIT.DAT";
    write_initial_elements(elements, theory, here);

    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr || chdir(out_dir.c_str()) != 0) slr::stop_program("cannot enter " + out_dir);
    const TermFileCounts counts = write_term_files(theory, kTermSeed);
    if (chdir(cwd) != 0) slr::stop_program("cannot return");
    std::printf("terms: ZEKTH.SEQ %d, ZEKPR.SEQ %d, ZEKTH.DAT %d (%d direct, %d index rows), ZEKPR.DAT %d\n",
                counts.zekth_seq, counts.zekpr_seq, counts.zekth_dat, counts.zekth_dat_direct, counts.zekth_dat_rows,
                counts.zekpr_dat);

    const SimulationSummary s =
        simulate_ranging_data(truth_of(elements), theory, out_dir, work_dir, {"LAG9503A.NPT", "LAG9503B.NPT"},
                              kRangingSeed, span);
    std::printf("truth orbit: %d spans of 1/64 day; steps of 1/32 day change it by at most %.2f mm; ZEKL's "
                "tabulation departs from it by up to %.1f m\n",
                s.truth_spans, 1000.0 * s.coarser_step_max_m, s.zekl_tabulation_max_m);
    std::printf("ranging: %d normal points in %d passes (%d of the unlisted station)\n", s.normal_points, s.passes,
                s.unlisted_points);
    std::printf("troposphere %.3f .. %.3f m; short-period terms move the satellite by up to %.3f km\n",
                s.troposphere_min_m, s.troposphere_max_m, s.max_periodic_km);
    std::printf("radiation pressure taken off in %d shadow passages; accumulated along-track angle %.3e rad\n",
                s.shadow_passages, s.largest_shadow_loss);
    std::printf("Earth eclipses in MJD %.0f-%.0f: %d (%d penumbral only), first %.3f, last %.3f\n",
                span.first_day - 3.0, span.last_day + 2.0, s.eclipses,
                s.penumbral_only, s.first_eclipse_mjd, s.last_eclipse_mjd);
  });
}

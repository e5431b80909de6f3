// The example satellite: a LAGEOS-class orbit in the suite's theory, its
// initial-elements file, synthetic term files of the theory, and ranging
// data simulated from the suite's own orbit.
//
// Units follow the theory: lengths in km, times in s, mu in km^3/s^2,
// actions in km^2/s, angles in rad; epochs are MJD.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "earth_models/orbit_integration.hpp"
#include "earth_models/term_files.hpp"
#include "orbit_core/intermediate_orbit.hpp"
#include "theory_constants.hpp"

namespace slr::example {

// Deterministic random numbers (splitmix64), the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  double uniform();                  // [0, 1)
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  double normal();                   // N(0, 1), Box-Muller
  int integer(int lo, int hi);       // lo..hi inclusive

 private:
  std::uint64_t state_;
  bool have_spare_ = false;
  double spare_ = 0.0;
};

// Counts of the generated term files, for the report.
struct TermFileCounts {
  int zekth_seq = 0, zekpr_seq = 0, zekth_dat = 0, zekpr_dat = 0;
  int zekth_dat_direct = 0, zekth_dat_rows = 0;
};

// Writes ZEKTH.SEQ, ZEKPR.SEQ, ZEKTH.DAT and ZEKPR.DAT in the current
// directory: synthetic series of physically sized terms built on the
// actions and angle rates of `theory`.
TermFileCounts write_term_files(const TheoryConstants& theory, std::uint64_t seed);

// One normal point of the simulation.
struct NormalPoint {
  int station = 0;
  double bounce_utc_mjd = 0.0;   // epoch of the normal point (UTC)
  double range_m = 0.0;          // one-way range as the data file carries it
  double elevation_deg = 0.0, azimuth_deg = 0.0;
  int wavelength = 0, pressure = 0, temperature = 0, humidity = 0;
  int com_indicator = 0, time_scale = 0, raw_ranges = 0;
  double sigma_m = 0.0;
  int file = 0;                  // 0 first data file, 1 second
};

// What the simulation produced, for the report.
struct SimulationSummary {
  int normal_points = 0, passes = 0, unlisted_points = 0;
  int eclipses = 0;              // Earth eclipses of the independent scan
  int penumbral_only = 0;        // of them, those that touch the penumbra only
  double first_eclipse_mjd = 0.0, last_eclipse_mjd = 0.0;
  double max_periodic_km = 0.0;  // largest position change by the periodic terms
  int shadow_passages = 0;       // eclipses whose radiation-pressure loss the truth takes off
  double largest_shadow_loss = 0.0;  // largest accumulated loss of theta1 + theta2 (rad)
  double troposphere_min_m = 0.0, troposphere_max_m = 0.0;
  int truth_spans = 0;               // tabulated spans of the truth orbit
  double coarser_step_max_m = 0.0;   // largest change of the mean orbit with steps twice as long
  double zekl_tabulation_max_m = 0.0;  // largest departure of ZEKL's tabulation from the truth
};

// Days of the simulated ranging data (MJD UTC): passes are looked for from
// first_day to last_day; the first data file takes the first half.
struct DataSpan {
  double first_day = 49777.0;  // 1995-03-01
  double last_day = 49807.0;   // 1995-03-31
};

// Simulates the ranging data: the orbit of `truth` integrated accurately
// (the suite's Runge-Kutta step every 1/64 day, set up by the suite's
// integration driver) over [run_start, run_end] = [first_day - 3,
// last_day + 2] (MJD TT) with the series of
// the term files in the current directory, the periodic terms of ZEKTH.DAT and
// ZEKPR.DAT added, stations and Earth rotation from work_dir/stations.txt
// and work_dir/eop.txt. Writes the MERIT-2 files `data_files[0..1]` into
// out_dir. Runs in a scratch folder below work_dir.
SimulationSummary simulate_ranging_data(const SatelliteElements& truth, const TheoryConstants& theory,
                                        const std::string& out_dir, const std::string& work_dir,
                                        const std::vector<std::string>& data_files, std::uint64_t seed,
                                        const DataSpan& span = DataSpan{});

}  // namespace slr::example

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

namespace slr::example {

// Earth model of the example (EGM96 values).
constexpr double kMu = 398600.4418;          // km^3/s^2
constexpr double kEarthRadius = 6378.137;    // km
constexpr double kJ2 = 1.0826267e-3;
constexpr double kJ3 = -2.5326565e-6;

// Mean elements of the example satellite at the element epoch.
struct SatelliteElements {
  double a_km = 12270.0;
  double e = 0.0045;
  double inclination_deg = 109.84;
  double node_rad = 0.3490658503988659;      // 20 deg: the eclipse season begins mid-March
  double perigee_rad = 4.363323129985824;     // 250 deg
  double mean_anomaly_rad = 1.0;
  double epoch_utc_mjd = 49777.0;             // 1995-03-01 0h UTC
  double mass_kg = 406.965;
  double area_m2 = 0.2827;                    // cross-section of a 0.6 m sphere
  double reflectance = 1.13;

  // Scale of the radiation-pressure terms: the programs take Cr*(A/M) as
  // the scale p times 0.001 m^2/kg, so the terms made for this Cr, A and M
  // (term_series.cpp) are the terms of p = Cr*(A/M) / 0.001 m^2/kg, 0.78496
  // here; ZEKINIT.DAT gives it as the nominal scale p0 beside Cr, M and A.
  double radiation_scale() const { return reflectance * area_m2 / mass_kg / 0.001; }
};

// c = R sqrt(J2) and sigma from J3 = 2 sigma (c/R)^3 for the two-centre
// potential whose centres lie at z = c (sigma +- i).
double model_c_km();
double model_sigma();

// The theory constants of one element set: parameter vector X(1..50), table
// Y(30,3) and the actions of the mean-element state.
struct TheoryConstants {
  ParameterVector x{};          // X(k) = x[k - 1]
  ElementTable y{};             // Y(k, j) = y[(j - 1) * 30 + k - 1]
  std::array<double, 3> actions{};
  double mean_motion_rev_per_day = 0.0;
  // Checks of the set-up, for the report.
  double rate_matrix_asymmetry = 0.0;       // max |M(i,j+1) - M(j,i+1)| / max |M(i,j+1)|
  double energy_gradient_mismatch = 0.0;    // max |Y(1,j) - X(41+j)| / X(42), j = 1..3
  std::array<double, 12> rate_matrix{};     // M(3,4) as the driver builds it

  double X(int k) const { return x[static_cast<std::size_t>(k - 1)]; }
  double& X(int k) { return x[static_cast<std::size_t>(k - 1)]; }
  double Y(int k, int j) const { return y[static_cast<std::size_t>((j - 1) * 30 + k - 1)]; }
  double& Y(int k, int j) { return y[static_cast<std::size_t>((j - 1) * 30 + k - 1)]; }
};

// Builds X and Y for the elements: E, G, H from the classical elements, the
// position filling of the intermediate orbit as X(1..50), and the rows of Y
// that the programs read as derivatives of record entries with respect to
// the three actions, by central differences through the inverse of the
// set-up's map (E, G, H) -> actions.
TheoryConstants build_theory_constants(const SatelliteElements& elements);

// Writes ZEKINIT.DAT (groups A-E, improvement counter 0) in the current
// directory.
void write_initial_elements(const SatelliteElements& elements, const TheoryConstants& theory,
                            const std::string& name = "ZEKINIT.DAT");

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

// Earth rotation and empirical parameters of the orbit improvement.
//
// Once the orbit of an interval fits well enough, the least-squares solution
// of ZEKLQAW takes in the Earth rotation parameters (pole coordinates x and
// y, rotation angle) and the empirical parameters (Ct, the scale p). This
// group holds the steps around that:
//   adjust_erp_variants      solves the five nested adjustment variants,
//                            edits points at k sigma and picks the variant;
//   screen_passes_by_sigma   removes whole station passes whose residuals
//                            scatter too much or sit too high;
//   store_erp_results        prints an interval's Earth rotation results and
//                            files them in the interval table;
//   print_station_pass_stats lists points, passes and residual range per station;
//   split_station_passes     marks passes interleaved with other stations'.
//
// Point arrays of a pass (capacity 1579), 1-based point i at index i - 1:
//   S   station number (16-bit)
//   EP  epoch (MJD)
//   OC  range residual, observed minus computed (m)
//   R   post-fit residual (m)
//   P   partials table (PartialsTable)
// An excluded point keeps its place among the m points with OC = 0 and all
// partials 0, so it drops out of every later normal equation.
//
// Units: pole coordinates in radians inside the solution and arcseconds
// when printed (rho = 648000/pi arcseconds per radian); the rotation angle
// correction in radians, printed as a length-of-day change in seconds with
// K = (2 pi / omega) / (omega 86400) seconds per radian-per-day.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "improvement/adjustment_parameters.hpp"
#include "improvement/element_corrections.hpp"
#include "improvement/improvement_outputs.hpp"
#include "improvement/observed_stations.hpp"
#include "orbit_core/pseudo_inverse.hpp"
#include "record_files/console.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

constexpr double kRotationAnglePerDay = 6.30038736;         // omega * 86400, rad
constexpr int kErpAdjustmentVariants = 5;
// Rows of the per-interval tables.
constexpr int kIntervalTableRows = 33;

// Rank a solution of variant v must reach: 9, 11, 12, 13, 14, one less for
// variants 3-5 when the ratio scale(7)/scale(4) is not positive and one less
// again for variants 4 and 5 when scale(8) is 0.
std::int16_t expected_erp_variant_rank(int v, const AdjustmentVector& adjusted, const double& ratio);

// What adjust_erp_variants found, besides the lines it prints.
struct ErpVariantTable {
  int passed = 0;  // Q, variants that passed
  std::array<double, kErpAdjustmentVariants> sigma{}, sigma_xpol_arcsec{}, sigma_ypol_arcsec{}, sigma_lod_s{};
  std::array<double, kErpAdjustmentVariants> xpol_arcsec{}, ypol_arcsec{}, lod_s{};
  std::array<std::int16_t, kErpAdjustmentVariants> rank{};
};

// Solves the adjustment variants 1..5 in turn over the m points, each with
// the elements and the cumulative entries of its variant
// (select_parameters_for_variant), until one fails: a negative diagonal
// element of the pseudo-inverse B or a rank other than expected. Variant 1
// edits the points whose post-fit residual reaches k sigma (OC and the
// partials cleared, `excluded` counted, and the count per observed station
// listed) and is solved again until none is left; a post-fit sigma of 0 (an
// exact fit) edits nothing. Prints the variant table to the console and the
// listing. `chosen` is the smallest of the variants with the smallest sigma
// of Xpol, of Ypol and of LOD (ties to the later variant), `best_sigma` the
// variant of the smallest post-fit sigma; with no variant passed both are 0.
// `adjusted`, b, M, B, rank, order and ratio stay as the last variant
// solved left them, `correction` and R as the last variant that passed.
// tolerance: of the pseudo-inverse (the loop passes 1e-8); N: parameters in
// the system (20); T0: element epoch; t_ref: reference epoch of the Earth
// rotation polynomials (MJD); full_turn: 2 pi.
void adjust_erp_variants(const std::int16_t& m, const ObservedStationList& observed, std::int16_t& excluded,
                         const double& k, const std::int16_t* S, const double* EP, double* OC, double* R,
                         PartialsTable& P, const AdjustmentVector& table, AdjustmentVector& adjusted,
                         AdjustmentVector& b, WorkMatrix& M, WorkMatrix& B, AdjustmentVector& correction,
                         std::int16_t order[], const double& tolerance, const std::int16_t& N, std::int16_t& rank,
                         std::int16_t& chosen, std::int16_t& best_sigma, const double& T0, const double& t_ref,
                         double& ratio, const double& full_turn, Console& console, ListingFile& listing,
                         ErpVariantTable* variants = nullptr);

// Earth rotation results of an interval as printed.
struct EarthRotationResults {
  std::int32_t day = 0, month = 0, year = 0;  // of t_ref
  double xpol_arcsec = 0.0, ypol_arcsec = 0.0;
  double xpol_rate_arcsec_per_day = 0.0, ypol_rate_arcsec_per_day = 0.0;
  double lod_s = 0.0;
  double rotation_dt2_s = 0.0;  // -c2 K
  double sigma_xpol_arcsec = 0.0, sigma_ypol_arcsec = 0.0, sigma_lod_s = 0.0;
  bool stored = false;  // filed in the interval table
};

// Month name right-aligned in 10 characters ("   January" .. "  December").
std::string right_aligned_month_name(int month);

// Prints the Earth rotation results of interval k (t_ref its centre; a0, a1
// pole x, b0, b1 pole y, c1, c2 rotation angle coefficients of 1, dt, dt^2,
// radians and days; sigma the post-fit standard deviation, B and `adjusted`
// of the solution) on the console, and from stage 2 on also in the listing.
// In stage 2 it files them in row k (1-based) of `rows`: epoch, Xpol, Ypol,
// LOD, their sigmas, sigma, the pole rates, day, month name and year. An
// interval index outside 1..row_capacity files nothing and says so in a
// warning line (console and listing).
// rho: arcseconds per radian; sidereal_day_s: 2 pi / omega; omega: rad/s.
void store_erp_results(const std::int16_t& stage, const double& t_ref, const double& a0, const double& a1,
                       const double& b0, const double& b1, const double& c1, const double& c2, const double& sigma,
                       const WorkMatrix& B, const AdjustmentVector& adjusted, const std::int16_t& k,
                       ProtocolIntervalRow* rows, int row_capacity, const double& rho, const double& sidereal_day_s,
                       const double& omega, Console& console, ListingFile& listing,
                       EarthRotationResults* results = nullptr);

// Lists, per station in the order of first occurrence among the m points,
// the points, the passes (a gap above 0.05 day opens a pass) and the range
// of the post-fit residuals R, then an empty line (listing only).
void print_station_pass_stats(const std::int16_t& m, const double* EP, const double* R, const std::int16_t* S,
                              ListingFile& listing);

// Screens whole station passes (points of one station of the observed list
// whose epochs follow at less than 0.6/n day; n in revolutions per day). A
// pass fails when the standard deviation of its post-fit residuals R
// reaches 2.95 m or their (signed) mean reaches 5.36 m. When the failing
// passes would remove more than one point in 25 (m div points < 25) both
// limits grow by half and the passes are judged again. Every point of a
// failing pass is excluded: its flag (at its number in the pass,
// point_number[i - 1], in `flags`, 1-based) becomes 'D' and OC and P are
// cleared; R is not changed. `excluded_passes` is raised by one per pass;
// `excluded_points` returns the points excluded.
void screen_passes_by_sigma(const std::int16_t& m, const std::int16_t* S, const double* EP, double* OC,
                            const double* R, PartialsTable& P, const double& n_rev_per_day,
                            const ObservedStationList& observed, std::int16_t& excluded_passes,
                            std::int16_t& excluded_points, const std::int16_t* point_number, char* flags,
                            Console& console, ListingFile& listing);

// Marks with 'S' (flags of points 1..m, 1-based at index i - 1) every pass of
// a station of the observed list whose points are interleaved with points
// of other stations; a gap of more than 0.6/n day opens a pass.
void split_station_passes(const double& n_rev_per_day, const ObservedStationList& observed, const std::int16_t& m,
                          const double* EP, const std::int16_t* S, char* flags);

}  // namespace slr

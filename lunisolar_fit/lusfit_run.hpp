// lusfit: polynomial fits of the lunisolar functions over the span of the
// prediction file.
//
// The span of the normal points of ZEKL.DAT is cut into intervals of 2.13
// days. In each interval, for every entry (N, M) of the lunisolar function
// table Lus.Ktb, the exact lunisolar coefficients
//
//   A_NM + i B_NM = sum over Sun and Moon of
//       1e12 F(N, M) R GM m_b (d^M P_N / dz^M)(u_z) (u_x + i u_y)^M / rho^(N+1)
//
// (u the body's unit vector in the true equator of date with the right
// ascension counted from the mean equinox, rho its distance in Earth radii,
// m_b its mass in Earth masses, F(N, M) = 2 (N - M)! / (N + M)! for M > 0)
// are sampled at 32 nodes, the trigonometric series that Lus.Ktb gives for
// the same function are taken off, and polynomials of power 5 in the
// normalised time are fitted to the scaled differences. The fits go to
// Approx.Dif (lunisolar_fit/approx_dif.hpp) for thgen. When the rest left
// after an entry's series is larger than the function itself (the series'
// fitted terms do not serve the data's epoch), the run says so once per
// entry (FittedTermsWarnings) and goes on.
//
// Lus.Ktb (text): a title line, then entries to the end of the file (blank
// lines between and after them are read over):
//   header      (4I3,1X,A1)   na, nb, N, M, kind letter (column 14)
//   na + nb lines             series lines of thgen, read over here
//   count line  (2I3)         K in columns 1-3 and again in columns 4-6
//   K term lines (5I3,3E15.6) multipliers of L, l, l', F, D; R1; R2; a
//                             third real not used
// Kind "C": A is a cosine and B a sine series, otherwise the reverse; the
// amplitudes are cA = (R1 + R2) / 2 and cB = (R1 - R2) / 2. Reals may use a
// D exponent. The entries with N > 0 must satisfy 2 <= N <= 8,
// 0 <= M <= N, K <= 999, and come in the order (2,0), (2,1), ..., (3,0),
// (3,1), ...: every M = 0 entry raises N by one, every other entry raises M
// by one (the degree and order recursions advance one step per entry).
// Entries with N <= 0 are read over.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "record_files/console.hpp"
#include "record_files/text_files.hpp"

namespace slr {

struct EphemerisFile;
struct NutationTable;

// Constants of the run.
constexpr double kLusfitStepDays = 2.13;                 // interval length
constexpr int kLusfitNodes = 32;                         // nodes per interval
constexpr double kLusfitNodeSpacingDays = 0.0665625;     // step / 32
constexpr int kLusfitCoefficients = 6;                   // powers 0 .. 5
constexpr double kLusfitFitTolerance = 1e-10;            // squared column norms
constexpr double kLusfitEarthRadiusKm = 6378.137;
constexpr double kLusfitEarthGm = 398600.448;            // km^3/s^2
constexpr double kLusfitMoonEarthMassRatio = 0.012300034;
constexpr double kLusfitSunEarthMassRatio = 332946.038;
constexpr double kLusfitCoefficientScale = 1e12;         // of the exact coefficients
constexpr double kLusfitInitialDifferenceScale = 1.6666666666666667e-11;
constexpr double kLusfitDifferenceScaleFactor = 60.0;    // per entry with M = 0
constexpr double kLusfitReferenceEpochMjd = 51544.5;     // J2000.0
constexpr int kLusMaxDegree = 8;
constexpr int kLusMaxTerms = 999;
constexpr const char* kLusTableFileName = "Lus.Ktb";

// --- Span of the prediction file -------------------------------------------

// Time span of the normal points of ZEKL.DAT (station field above 999:
// shadow records and rejected points are left out): first = the whole day
// of the earliest epoch, last = the whole day of the latest epoch + 1, and
// the number of intervals = whole part of (last - first) / step, plus 1.
// Without normal points first = 1e6, last = -1e6 + 1 and the count is not
// positive. A missing ZEKL.DAT or a file that is not a whole number of
// 100-byte records throws FileError; a normal point with a field outside its
// plausible range (prediction_record_damage: an epoch that is not an MJD of
// 1957-2100 among them) is named on the screen and takes no part in the
// span, as does a point out of time order or at an end far from its
// neighbour (epoch_order_faults).
void zekl_dat_time_span(double step_days, double& first_mjd, double& last_mjd, std::int32_t& interval_count);

// --- Factorial ratios ------------------------------------------------------

// F(N, M) for 0 <= N, M <= 8: F(N, 0) = 1, F(N, M) = 2 (N - M)! / (N + M)!
// for 1 <= M <= N, 0 above the diagonal.
struct FactorialRatioTable {
  double f[kLusMaxDegree + 1][kLusMaxDegree + 1] = {};
  double& F(int n, int m) { return f[n][m]; }
  double F(int n, int m) const { return f[n][m]; }
};

// Fills F(N, M) for 1 <= N <= max_degree, 0 <= M <= max_order (at most 8)
// and clears the rest.
void factorial_ratio_table(int max_degree, int max_order, FactorialRatioTable& table);

// --- The lunisolar function table ------------------------------------------

struct LusTerm {
  std::array<std::int16_t, 5> multipliers{};  // of L, l, l', F, D
  double ca = 0.0;                            // amplitude of the A series
  double cb = 0.0;                            // amplitude of the B series
};

// One entry of Lus.Ktb with its term table.
struct LusEntry {
  int na = 0, nb = 0;      // series lines for thgen
  int n = 0, m = 0;        // degree and order
  char kind = ' ';         // 'C': A cosine, B sine series; else the reverse
  std::int32_t term_count = 0;
  long header_line = 0;    // line number of the entry header in the file
  std::array<LusTerm, kLusMaxTerms> terms{};
};

// Reads Lus.Ktb entry by entry. Malformed integer fields, reals that are
// not numbers, a file that ends inside an entry, and (for N > 0) values
// outside the ranges above throw FileError naming the file and the line.
class LusTableReader {
 public:
  // Opens the file and reads over its title; false when there is none.
  bool open(const std::string& name = kLusTableFileName);
  // Back to the first entry.
  void rewind();
  // The next entry; false when only blank lines remain. With
  // read_terms = false the term lines are read over.
  bool next_entry(LusEntry& entry, bool read_terms = true);
  void close() { file_.close(); }
  const std::string& name() const { return file_.name(); }

 private:
  bool read_line(std::string& line);  // false at end of file
  std::string require_line(const LusEntry& entry, const char* what);
  TextReader file_;
  std::string open_name_;
};

// Counts the entries of the table from its start and checks the order of
// the entries with N > 0 (FileError naming the line of the first one out of
// order). Leaves the reader at the end.
std::int32_t count_lus_entries(LusTableReader& reader, LusEntry& scratch);

// --- Whether the fitted terms serve the data -------------------------------

// What an entry's fitted-term lines leave of its function over the nodes of
// one interval (the rest the polynomials fit), against the function itself:
// root mean squares in the units of Approx.Dif (1e-12 of the exact
// coefficients). Fitted terms that serve the data's epoch leave a small
// part of the function; a rest larger than the whole function means they
// were fitted over another span (or are wrong), and the polynomials then
// fit more than the function.
struct FittedTermsRest {
  char part = 'A';            // 'A' or 'B'
  double rest_rms = 0.0;      // of the function minus its fitted terms
  double function_rms = 0.0;  // of the function
  bool larger_than_function() const { return rest_rms > function_rms; }
};

// The warning that the rest of an entry is larger than its function, naming
// the entry and the table without fitted terms.
std::string fitted_terms_warning_line(const LusEntry& entry, const FittedTermsRest& rest, double interval_start_mjd);

// Says on the console, once per entry of Lus.Ktb in a run, that the rest
// left by the entry's fitted terms is larger than the function (entries
// without fitted-term lines are never named). A warning: the run goes on.
class FittedTermsWarnings {
 public:
  // `index` numbers the entries of the table from 0. True when the line
  // was written now.
  bool check(std::size_t index, const LusEntry& entry, const FittedTermsRest& rest, double interval_start_mjd,
             Console& console);

 private:
  std::vector<bool> warned_;
};

// --- One interval ----------------------------------------------------------

// Legendre polynomials by coefficients of x^0 .. x^8, and the polynomial D
// whose values the exact coefficients need: D = P_N at an entry with M = 0,
// then its M-th derivative at the entry (N, M).
struct LegendreState {
  std::array<double, kLusMaxDegree + 1> previous{};  // P_(N-1)
  std::array<double, kLusMaxDegree + 1> current{};   // P_N
  std::array<double, kLusMaxDegree + 1> derivative{};  // D
  int degree = 1;  // N of `current`
};

// P0 = 1, P1 = x, D = 0.
void reset_legendre(LegendreState& state);
// Forms P_N = ((2N - 1)/N) x P_(N-1) - ((N - 1)/N) P_(N-2) for N = degree + 1
// and sets D = P_N.
void advance_legendre(LegendreState& state);
// D <- dD/dx.
void differentiate_legendre(LegendreState& state);

// Directions and distances of the Sun and the Moon at the nodes.
struct NodeGeometry {
  double t_mjd[kLusfitNodes] = {};
  double sun_u[kLusfitNodes][3] = {};
  double sun_rho[kLusfitNodes] = {};   // Earth radii
  double moon_u[kLusfitNodes][3] = {};
  double moon_rho[kLusfitNodes] = {};  // Earth radii
};

// Unit vector and distance (Earth radii) of a geocentric position (km) in
// the true equator of date, turned by the equation of the equinoxes e
// (rad) so that right ascension counts from the mean equinox.
void direction_and_distance(const double (&position)[3], double equation_of_equinoxes, double (&u)[3],
                            double& rho);

// The node geometry of the interval starting at a (MJD): nodes
// a + (k - 1) 0.0665625, k = 1 .. 32.
void node_geometry(double start_mjd, EphemerisFile& ephemeris, NutationTable& nutation, NodeGeometry& nodes);

// Contribution of one body to the exact A_NM, B_NM at a direction u and
// distance rho, with factor 1e12 F(N, M) R GM m_b and the polynomial D.
void exact_lunisolar_terms(int n, int m, const std::array<double, kLusMaxDegree + 1>& d, const double (&u)[3],
                           double rho, double factor, double& a, double& b);

// Values of the A and B series of an entry at the fundamental arguments.
void lunisolar_series_values(const LusEntry& entry, const double (&args)[5], double& sa, double& sb);

// --- The program -----------------------------------------------------------

// What `lusfit -h` shows.
constexpr const char* kLusfitUsage =
    "usage: lusfit   (no arguments; -h or --help shows this text)\n"
    "Lunisolar fits (optional step after ZEKL): fits polynomials to the\n"
    "lunisolar functions over the span of the prediction file, from the JPL\n"
    "ephemeris.\n"
    "Reads:    ZEKL.DAT, Lus.Ktb, nut.ktb, EphemAll.jpl (working directory,\n"
    "          else /d/EphJpl/EphemAll.jpl)\n"
    "Writes:   Approx.Dif (for thgen)\n"
    "Next: thgen. Run in the working directory of the data;\n"
    "see README.md, \"Running on your own data\".\n";

// The whole run: ZEKL.DAT, Lus.Ktb, nut.ktb and the ephemeris file in,
// Approx.Dif out. A run that fails deletes the incomplete Approx.Dif.
void lusfit_main();

}  // namespace slr

// Sources of the periodic perturbations that ZEKL adds to the prediction
// records: the theory terms of ZEKTH.DAT split into frequency classes, the
// radiation-pressure terms of ZEKPR.DAT, and the Chebyshev block file
// zekchap.dat written by obsprep.
//
// ZEKTH.DAT and ZEKPR.DAT are sequential record files of 51-byte term
// records (earth_models/term_files.hpp), one term per record. Their terms
// are written in the angles of the intermediate orbit, not in the mean
// angles: the first three multipliers belong to the argument of latitude x,
// the true anomaly v and the node angle H, then GMST, L, l, l', F, D; the
// four coefficients give the amplitude c1 + c2 dp1 + c3 dp2 + c4 dp3 of a
// term of the generating function of the short-period corrections (in
// action units, not rates per second as in the .SEQ files). Multipliers up
// to 16 in magnitude fit the multiple-angle tables of the evaluation.
//
// zekchap.dat, a sequential record file in five sections:
//   1  one record: N (16-bit), number of direct terms
//   2  N term records: the terms evaluated one by one in the first class
//   3  one record: M1 index rows (<= 601), M2 intervals (<= 29),
//      M3 = (M1 - 1)/150 + 1 row groups (three 16-bit values)
//   4  M1 records: the multipliers of x, v, H and GMST of each index row
//      (four 16-bit values)
//   5  for each group g = 1..M3 and each interval i = 1..M2 one block: a
//      record (centre, half-length) in MJD and days, then for each index row
//      of the group (rows (g-1)*150 + 1 .. min(g*150, M1)) 13 records of eight
//      doubles, record c holding A(1..4, c), B(1..4, c): the coefficients of
//      T(c) in x = (t - centre)/half-length of the four amplitude components
//      of the row's cosine part (A) and sine part (B).
// The index row with multipliers m1..m4 contributes
//   (a1 + a2 dp1 + a3 dp2 + a4 dp3) cos psi + (b1 + ...) sin psi,
// psi = m1 x + m2 v + m3 H + m4 GMST, a and b the series at the epoch.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "earth_models/term_files.hpp"
#include "orbit_core/perturbation_series.hpp"
#include "prediction/chebyshev_series.hpp"
#include "record_files/console.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr {

constexpr const char* kTheoryTermFileName = "ZEKTH.DAT";
constexpr const char* kRadiationTermFileName = "ZEKPR.DAT";
constexpr const char* kChebyshevBlockFileName = "zekchap.dat";

// Largest |multiplier| of the terms evaluated by the periodic perturbations.
constexpr int kMaxPeriodicMultiplier = 16;
// Most frequency classes of a class table.
constexpr int kMaxFrequencyClasses = 12;
// Capacities of the Chebyshev block file.
constexpr int kMaxIndexRows = 601;
constexpr int kMaxBlockIntervals = 29;
constexpr int kIndexRowsPerGroup = 150;
constexpr int kBlockCoefficients = 13;  // Chebyshev coefficients per series of a block

// Class thresholds a(1) > a(2) > ... > a(V) (rad/s); a(v) at index v - 1.
using ClassThresholds = std::array<double, kMaxFrequencyClasses>;
// Rates of the nine series angles x, v, H, GMST, L, l, l', F, D (rad/s).
using AngleRates = std::array<double, kSeriesAngles>;

// Frequency class of a term: with s = |sum k_j omega_j|, class 1 when
// s >= a(1), class j when a(j) <= s < a(j-1), 0 (no class) when s < a(V).
std::int16_t frequency_class(const TermRecord& term, const ClassThresholds& a, const AngleRates& omega,
                             std::int16_t V);

// True when every multiplier of the term is within +-16.
bool multipliers_within_tables(const TermRecord& term);

// The term-count lines of a class pass, to the screen and then to the
// listing (when open): an empty line, "number of terms is" with n (I6), a
// blank, " when variant of calculations is" with v (I3), an empty line.
void print_term_count(std::int16_t n, std::int16_t v, Console& console, ListingFile& listing);

// Loads the series of class v. For v <= V: the ZEKTH.DAT terms of class v,
// unscaled; terms with a multiplier beyond +-16 are skipped. For v > V: every
// ZEKPR.DAT term with its four coefficients multiplied by `scale`; a term
// with a multiplier beyond +-16 would not fit the tables and is refused, with
// one warning line giving their number. The series is rebuilt from empty;
// NMAX is the largest |multiplier| per angle of the stored terms. More than
// 3931 terms: "number of Terms >3931", the first 3931 stay and the rest of
// the file is not read. Then the term-count lines (print_term_count) -
// except when ZEKTH.DAT is missing, which gives n = 0 without any line. A
// missing ZEKPR.DAT gives n = 0 with the lines.
void read_series_dat_files(const ClassThresholds& a, const AngleRates& omega, const std::int16_t& V,
                           const std::int16_t& v, const double& scale, PerturbationSeries& series,
                           Console& console, ListingFile& listing);

// The series of one index row in one block: A(j, c), B(j, c), j = 1..4
// amplitude components, c = 1..13 Chebyshev coefficients.
struct ChebyshevRowSeries {
  ChebyshevCoefficients4 A;  // cosine part
  ChebyshevCoefficients4 B;  // sine part
};

// Multipliers of x, v, H and GMST of an index row.
using IndexRow = std::array<std::int16_t, 4>;

// The whole of zekchap.dat held in memory, so that every epoch, in any
// order, is evaluated with the block of its interval.
struct ChebyshevBlockFile {
  std::int16_t N = 0;   // direct terms (held in the series, terms 1..N)
  std::int16_t M1 = 0;  // index rows
  std::int16_t M2 = 0;  // intervals
  std::int16_t M3 = 0;  // row groups
  std::vector<IndexRow> idx;                // rows 1..M1
  std::array<std::int16_t, 4> nmax{};       // largest |multiplier| of x, v, H, GMST over the rows
  std::vector<double> centre;               // block (g, i) at (g - 1) M2 + i - 1, MJD
  std::vector<double> half_length;          // days
  std::vector<std::size_t> first_series;    // block's first entry of `series`
  std::vector<ChebyshevRowSeries> series;   // rows of each block, block after block

  // Multiplier j (1..4) of index row r (1..M1).
  std::int16_t IDX(int r, int j) const { return idx[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(j - 1)]; }
  // Index rows of group g: first..last (last < first when the group is empty).
  int group_first_row(int g) const { return (g - 1) * kIndexRowsPerGroup + 1; }
  int group_last_row(int g) const;
  std::size_t block_index(int g, int i) const { return static_cast<std::size_t>((g - 1) * M2 + (i - 1)); }
};

// Outcome of reading zekchap.dat.
enum class ChebyshevBlockFileStatus {
  kIncomplete,  // ends before N or before (M1, M2, M3): there is no block file
  kOutOfRange,  // N above 3931, more than 601 rows or 29 intervals, M3 not
                // (M1 - 1)/150 + 1, a multiplier beyond +-16, or an interval
                // whose half-length is not a positive number: not usable
  kLoaded,      // usable; the direct terms are terms 1..N of the series
};

// Reads zekchap.dat from its start (file open for reading). The direct
// terms go into the series as terms 1..N (NMAX from them; the rows' maxima
// of angles 1..4 are kept in blocks.nmax); the rest into `blocks`. With
// kOutOfRange, `problem` names what is out of range and the series and
// blocks are to be ignored. A file that ends inside the direct terms, the
// index rows or the blocks is a FileError naming the file.
ChebyshevBlockFileStatus read_chebyshev_block_file(SequentialRecordFile& file, PerturbationSeries& series,
                                                   ChebyshevBlockFile& blocks, std::string& problem);

// True when, in every group that holds index rows, each of the epochs
// (MJD TT) lies in an interval [centre - half-length, centre + half-length].
bool chebyshev_blocks_cover(const ChebyshevBlockFile& blocks, const std::vector<double>& epochs);

// The block of a class pass in use: its interval and rows.
struct ChebyshevBlockState {
  int group = 0;             // row group (0: no block loaded)
  int interval = 0;          // interval of the loaded block, 1..M2
  double block_start = 0.0;  // centre - half-length, MJD
  double block_end = 0.0;    // centre + half-length, MJD
  double centre = 0.0;
  double half_length = 0.0;
  int first_row = 0;  // index rows of the group
  int last_row = 0;
};

// Makes the loaded block the one of class v (group v - 1) that covers t:
// the loaded block when it covers t (its ends included), else the first
// interval of the group that does. An epoch outside every interval takes the
// nearest one (only the nodes of a fit window reach past the data). Nothing
// happens for v = 1 (the direct terms), M2 = 0 or an empty group.
void load_chebyshev_block(const ChebyshevBlockFile& blocks, const std::int16_t& v, const double& t,
                          ChebyshevBlockState& state);

}  // namespace slr

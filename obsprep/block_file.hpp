// The Chebyshev block file zekchap.dat for ZEKL's quick algorithm.
//
// The theory terms of zekth.dat are split into direct terms, which ZEKL
// evaluates term by term, and index rows: sets of at least 13 terms that share
// the multipliers of theta1, theta2, theta3 and GMST (the GMST multiplier
// being 0) and differ only in the multipliers of L, l, l', F, D. Over each
// interval of the data span the summed slowly varying amplitude of a row is
// fitted by Chebyshev series of 13 coefficients, so that ZEKL evaluates one
// pair of short series per row instead of all its terms.
//
// zekchap.dat (sequential record file):
//   1 record     N, 16-bit: number of direct terms
//   N records    the direct terms (51-byte term records)
//   1 record     M1, M2, M3, 16-bit: index rows, intervals, row groups
//   M1 records   k1, k2, k3, k4 of each index row, 16-bit
//   per group g = 1..M3, per interval i = 1..M2: a record (centre MJD,
//   half-length days), then per row of the group 13 records of eight
//   doubles, record c holding A(1..4, c), B(1..4, c), the coefficients of
//   T(c) in x = (t - centre)/half-length.
// Group g holds the rows (g - 1)*150 + 1 .. min(g*150, M1).
//
// The intermediate file zekthap.dat (sequential record file) holds the count
// of direct terms (always, 0 included) and the direct terms, then per kept
// index row its term count, its four multipliers and its terms.
#pragma once

#include <cstdint>
#include <string>

#include "orbit_core/perturbation_series.hpp"
#include "record_files/console.hpp"

namespace slr {

constexpr const char* kBlockTermFileName = "zekth.dat";
constexpr const char* kBlockFileName = "zekchap.dat";
constexpr const char* kTermCopyFileName = "zekthap.tmp";    // scratch: the usable terms in file order
constexpr const char* kSortedTermFileName = "zekthap.dat";  // scratch: direct terms and index rows

constexpr int kTermBufferCapacity = 2001;          // terms held in memory at a time
constexpr std::int32_t kTermFileCapacity = 30000;  // terms of zekth.dat
constexpr int kMaxBlockIndexRows = 601;
constexpr int kMaxApproximationIntervals = 29;
constexpr int kBlockRowsPerGroup = 150;            // index rows per group of zekchap.dat
constexpr int kMaxDirectTerms = 3931;              // ZEKL's series capacity
constexpr int kMinimumRowTerms = 13;               // a row with fewer terms is dissolved
constexpr int kBlockSeriesCoefficients = 13;       // Chebyshev coefficients per series
constexpr int kBlockNodes = 14;                    // fitting nodes per interval
constexpr int kMaxLunisolarMultiple = 16;          // largest |multiplier| ZEKL accepts in its term files
constexpr double kBlockStepDays = 3.5;             // interval length of the preprocessing run
constexpr double kMinimumHalfLengthDays = 0.1;

// The term buffer: a series layout of 2001 terms (MULT, COEF, KIND).
using TermBuffer = TermSeries<kTermBufferCapacity>;

// Outcome of the split of zekth.dat into direct terms and index rows.
struct TermFileSplit {
  std::int32_t terms_read = 0;      // term records of zekth.dat
  std::int32_t terms_refused = 0;   // left out: a multiplier beyond +-16 (ZEKL never loads them)
  std::int32_t terms_copied = 0;    // usable terms
  bool capacity_exceeded = false;   // zekth.dat holds more than 30000 terms (the rest was not read)
  std::int32_t direct_terms = 0;    // N
  std::int32_t index_rows = 0;      // kept rows (at least 13 terms each)
  std::int32_t approximated_terms = 0;
};

// Reads zekth.dat, sorts its terms into direct terms and index rows and
// writes zekthap.dat (zekthap.tmp is used and deleted on the way). Progress
// goes to the screen. A missing zekth.dat or a malformed term record throws
// FileError. Terms with a multiplier beyond +-16 are left out and counted.
// With more than 30000 terms only the first 30000 are read and
// `capacity_exceeded` is set.
TermFileSplit prepare_term_file(TermBuffer& buffer, Console& console = screen());

// Approximation intervals over [start, end] (MJD) in steps of `step` days:
// interval i runs from a = start + (i - 1)*step to min(a + step, end) and is
// used while its half-length is at least 0.1 day.
struct BlockIntervals {
  int count = 0;
  double centre_mjd[kMaxApproximationIntervals] = {};
  double half_length_days[kMaxApproximationIntervals] = {};
};

// Number of intervals the span needs (not limited to 29).
std::int32_t count_approximation_intervals(const double& start, const double& end, const double& step);

// The first (at most 29) intervals of the span.
void approximation_intervals(const double& start, const double& end, const double& step, BlockIntervals& intervals);

// Cosines and sines of L, l, l', F, D at the nodes of every interval: row
// (i - 1)*14 + k for node k of interval i.
struct LunisolarArgumentTable {
  static constexpr int kRows = kMaxApproximationIntervals * kBlockNodes;  // 406
  double cos_table[kRows][5] = {};
  double sin_table[kRows][5] = {};

  double& COS(int q, int j) { return cos_table[q - 1][j - 1]; }
  double COS(int q, int j) const { return cos_table[q - 1][j - 1]; }
  double& SIN(int q, int j) { return sin_table[q - 1][j - 1]; }
  double SIN(int q, int j) const { return sin_table[q - 1][j - 1]; }
};

// The nodes x_k = cos((14 - k) pi / 13), k = 1..14, from -1 to 1.
void block_nodes(double (&x)[kBlockNodes]);

// For k = 1..n: at t = centre + half_length * x[k-1] (MJD TT) the cosines
// and sines of the lunisolar arguments into rows (i - 1)*n + k.
void tabulate_lunisolar_arguments(int i, const double& centre, const double& half_length, int n, const double* x,
                                  LunisolarArgumentTable& table);

// Amplitude functions of the first `n_terms` terms of the buffer at the node
// of table row q: with phi = k5 L + k6 l + k7 l' + k8 F + k9 D the terms sum
// to F_A cos(psi) + F_B sin(psi) for the row's psi = k1 theta1 + k2 theta2 +
// k3 theta3 + k4 GMST ('C': c cos(psi + phi), 'S': c sin(psi + phi); other
// kinds add nothing). nmax(j) bounds |k_(j+4)| of the terms (at most 16).
void evaluate_row_amplitudes(int n_terms, int q, const LunisolarArgumentTable& table, const TermBuffer& buffer,
                             const std::int16_t (&nmax)[5], double (&f_a)[4], double (&f_b)[4]);

// Reads zekthap.dat, fits the series of every index row over the intervals
// of [start, end] and writes zekchap.dat, then deletes zekthap.dat. Without
// zekthap.dat nothing happens. Rows beyond 601 and intervals beyond 29 are
// not generated (the caller checks the limits first). `block_file_name`:
// where the blocks go (obsprep writes them under a work name that takes the
// name zekchap.dat together with the new ZEKE.DAT).
void build_chebyshev_approximations(const double& start, const double& end, const double& step,
                                    TermBuffer& buffer, Console& console = screen(),
                                    const std::string& block_file_name = kBlockFileName);

// The block file of a run with dense data: checks the limits, splits the
// terms and fits the series. When the span needs more than 29 intervals,
// zekth.dat is missing, unreadable or holds no usable term, or the split
// gives more than 601 index rows or more than 3931 direct terms, no
// zekchap.dat is written and a warning goes to the screen and to `report`
// (when open); an old zekchap.dat is then erased so that ZEKL does not take
// blocks of other data. Returns true when zekchap.dat was written.
// With a `block_file_name` other than zekchap.dat (a work file of a run
// that commits its results together) the blocks go there, and an old
// zekchap.dat is left for the caller's commit to erase.
bool generate_chebyshev_block_file(const double& start, const double& end, const double& step,
                                   TermBuffer& buffer, ListingFile& report, Console& console = screen(),
                                   const std::string& block_file_name = kBlockFileName);

// Erases a zekchap.dat left by an earlier run (announced on the screen):
// ZEKL would otherwise fit its blocks to data they do not describe.
void erase_old_block_file(Console& console = screen());

}  // namespace slr

// Lunisolar term generation: turns the entries of the lunisolar function
// table LUS.KTB into tables of cosine terms in the three satellite angles
// and writes them to the term table file ZeklAdTh.Tmp.
//
// An entry (N, M) of LUS.KTB lists series lines (j, k, v): v times block |j|
// of the powers of r/R (j >= 0, table T2) or of R/r (j < 0, table T3) in the
// true anomaly v, times block k of the powers of the latitude function
// (table T1) in phi; second-group lines are taken with 0.3 v and always from
// T3. For M != 0 the sum is multiplied by block M of R1 + sqrt(-1) R2 and the
// node angle enters as +-M. The function so built, F(v, phi, lambda), is a
// double series on the grid D(p, m) of cos(p phi + m v +- M lambda)
// coefficients. Each grid coefficient at or above the entry tolerance is
// turned into the term q cos((p + m) theta1 + p theta2 +- M theta3) of the
// mean angles whose product with r^2 + c^2 zeta^2, carried back to the true
// angles by the series of T4, reproduces it; the remainder of that product
// is taken off the grid before the next position is swept. So
//   F(true angles) ~ (r^2 + c^2 zeta^2) * sum q_i cos(k_i . theta),
// with the coefficients q_i as jets (value, derivatives with respect to the
// three actions).
//
// File ZeklAdTh.Tmp, a sequential record file, one term table per entry in
// the order of the entries:
//   header record   6 bytes  N, M, n (16-bit): n term records follow
//   term record    38 bytes  k1, k2, k3 (16-bit multipliers of theta1,
//                            theta2, theta3), c1..c4 (doubles, the jet)
// Every term is a cosine term with all lunisolar multipliers zero.
//
// Scratch file p.tmp: the terms of one entry as 51-byte term records
// (earth_models/term_files.hpp) before they are merged; deleted after use.
#pragma once

#include <cstdint>
#include <string>

#include "earth_models/term_files.hpp"
#include "orbit_core/perturbation_series.hpp"
#include "record_files/console.hpp"
#include "record_files/sequential_record_file.hpp"
#include "record_files/text_files.hpp"
#include "theory_tables/series_coefficient_tables.hpp"

namespace slr {

constexpr const char* kLunisolarTermScratchName = "p.tmp";

// Working tables of the generation (storage of the caller).
using EntrySeriesTable = JetTable<96>;     // S, P, Q: 16 blocks (p = 0..15) x 6 entries (|m| = 0..5)
using CoefficientGrid = JetTable<220>;     // D: 20 blocks (p = -4..15) x 11 entries (m = -5..5)
using TermCoefficientRows = JetTable<20>;  // E: row p + 5 for p = -4..15

struct LunisolarGenerationWork {
  EntrySeriesTable S;
  EntrySeriesTable P;
  EntrySeriesTable Q;
  CoefficientGrid D;
  TermCoefficientRows E;
};

// Row of the grid D for p (-4..15) and m (-5..5).
constexpr int grid_row(int p, int m) { return 11 * (p + 5) - 5 + m; }

// Header record of one term table of ZeklAdTh.Tmp.
struct LunisolarTermTableHeader {
  std::int16_t N = 0;
  std::int16_t M = 0;
  std::int16_t n = 0;  // term records that follow
};

// One term record of ZeklAdTh.Tmp.
struct LunisolarTerm {
  std::int16_t k1 = 0, k2 = 0, k3 = 0;  // multipliers of theta1, theta2, theta3
  CoefficientJet c;                     // coefficient jet of the cosine term
};

constexpr std::size_t kLunisolarTermTableHeaderBytes = 6;
constexpr std::size_t kLunisolarTermBytes = 38;

void write_lunisolar_term_table_header(SequentialRecordFile& file, const LunisolarTermTableHeader& header);
void write_lunisolar_term(SequentialRecordFile& file, const LunisolarTerm& term);
// Read the next record as a header / a term; false at the end of the file.
// A record shorter than its layout is a FileError naming the file.
bool read_lunisolar_term_table_header(SequentialRecordFile& file, LunisolarTermTableHeader& header);
bool read_lunisolar_term(SequentialRecordFile& file, LunisolarTerm& term);

// Reads LUS.KTB (open for reading) to its end and writes one term table per
// entry to ZeklAdTh.Tmp (open for writing). Shows the title (first 60
// characters) and an empty line, then " Now N=n and M=m" over the current
// line whenever (N, M) changes. The term table of the last entry stays in
// `table` on return.
//
// LUS.KTB layout read here: a title line; per entry a header (4I3,1X,A1):
// count1, count2, N, M, a letter without effect; count1 first-group and
// count2 second-group lines (2I3,E16.6): j, k, v; a count line whose columns
// 1-3 and 4-6 both hold the number L of term lines; L term lines (skipped).
// Blank lines between and after the entries are read over (as lusfit does,
// so that the term tables stay in step with the functions of Approx.Dif).
// Refused with a FileError naming the file and line: a file without a title
// line, a file ending inside an entry, a field that is not a number, a
// negative count, a series line with |j| > 15 or k > 15 or with j = 0 and
// k <= 0, an entry with M outside 0..15, a count line whose two fields
// differ.
void generate_lunisolar_terms(TextReader& lus_ktb, SequentialRecordFile& term_tables,
                              const DivisorSeriesTable& T4, const SeriesTable6& T3, const SeriesTable6& T2,
                              const SeriesTable16& T1, const SeriesTable16& R1, const SeriesTable16& R2,
                              EntrySeriesTable& S, EntrySeriesTable& P, EntrySeriesTable& Q, CoefficientGrid& D,
                              TermCoefficientRows& E, PerturbationSeries& table, Console& console = screen());

// Adds one series line to S: v times block jj of T (T2 or T3) times block k
// of T1 (k <= 0: block jj of T alone; jj = 0: block k of T1 alone), the
// multiples of T1 (up to k + 2, at most 15) giving the block of S and those
// of T the entry, cosine coefficients of |m| > 0 halved. Needs
// 0 <= jj <= 15, k <= 15, and k > 0 when jj = 0 (std::invalid_argument
// otherwise).
void expand_lus_entry(std::int16_t jj, std::int16_t k, double v, const SeriesTable6& T, const SeriesTable16& T1,
                      EntrySeriesTable& S);

// Adds the product of S with block M of R1 + sqrt(-1) R2 into P (cosine part)
// and Q (sine part). Needs 1 <= M <= 15 (std::invalid_argument otherwise).
void multiply_series_blocks(std::int16_t M, const EntrySeriesTable& S, const SeriesTable16& R1,
                            const SeriesTable16& R2, EntrySeriesTable& P, EntrySeriesTable& Q);

// The term (p + m, p, k3) of grid position (p, m): its coefficient jet
// q = D(p, m) / (centre of the divisor series) is added to E row p + 5, the
// position is cleared and the rest of the term's product with the divisor
// series is taken off the other grid positions. Needs -4 <= p <= 15 and
// |m| <= 5 (std::invalid_argument otherwise). A divisor series whose centre
// is zero (or not a number) stops the run with a one-line message: the
// element set gives no divisor.
void series_kernel(std::int16_t p, std::int16_t m, std::int16_t k3, CoefficientGrid& D, const DivisorSeriesTable& T4,
                   TermCoefficientRows& E);

// Merges a term into the table (count table.n): a term whose first non-zero
// multiplier is negative is turned into its mirror (all multipliers from
// there negated, and the coefficients too unless the kind is 'C'); then its
// coefficients are added to a term of the same kind and the same nine
// multipliers, or it is stored as a new term. A new term that does not fit
// the capacity of 3931 stops the run ("more than 3931 distinct terms in one
// term table") with the table unchanged.
void merge_term(const TermRecord& term, PerturbationSeries& table);

}  // namespace slr

// The global adjustment of a globsol run: with the parameter layout of the
// first pass, ZEKLQAW.DAT is read three more times - the normal equations
// of all intervals together, the residuals before and after the
// adjustment, and their standard deviations - and the result tables go to
// the screen and the dated print file.
//
// Parameters (P of them, at most 139): 6 orbit element corrections per
// interval (interval j: 6(j-1)+1 .. 6j), three coordinate corrections per
// selected station (base+1 .. base+3, metres), Ct and Cr. A point takes part
// when it is not the point terminator, its O-C lies inside its interval's
// window (header minimum <= O-C <= header maximum) and its station is
// adjusted or held fixed. Its design row holds
//   orbit partials 1-6 in the interval's orbit columns,
//   partial 4 * 2 pi * 1e-3 * (t - t0)^2 (t - t0 in days) in the Ct column,
//   partial 10 in the Cr column,
//   the three station partials in the station's columns (adjusted stations
//   only; the columns of a fixed station stay zero).
#pragma once

#include <cstdint>

#include "global_solution/global_solution_tables.hpp"
#include "global_solution/pseudo_inverse_139.hpp"
#include "improvement/improvement_outputs.hpp"
#include "record_files/console.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr {

// Tolerance of the inversion of the normal matrix (squared column norms).
constexpr double kNormalMatrixTolerance = 1.0e-8;

// Working storage of the adjustment: 2 x 151 KiB, allocated once by the
// main run.
struct NormalEquations {
  Matrix139 N;       // normal matrix, leading P x P
  Matrix139 N_plus;  // its pseudo-inverse
  double b[kGlobalParameterCapacity] = {};  // right-hand side
  double y[kGlobalParameterCapacity] = {};  // solution
  std::int16_t order[kGlobalParameterCapacity] = {};  // column order of the inversion

  double& B(int k) { return b[k - 1]; }
  double& Y(int k) { return y[k - 1]; }
  double Y(int k) const { return y[k - 1]; }
  void clear();
};

// The non-zero entries of a design row, in increasing index order (at most
// 6 orbit + 3 station + Ct + Cr = 11).
struct DesignRow {
  int count = 0;
  std::int16_t index[11] = {};
  double value[11] = {};
  void add(int k, double v) {
    index[count] = static_cast<std::int16_t>(k);
    value[count] = v;
    ++count;
  }
};

// Whether the point takes part, and then its design row. `interval` counts
// from 1 in file order; `station` is the point's station in consideration
// (nullptr when the station is not among them).
bool design_row_of_point(const NormalPointRecord& point, const IntervalHeaderRecord& header, int interval,
                         const ConsideredStation* station, const GlobalRunSummary& run, DesignRow& g);

// Pass two: clears `eq` and accumulates the normal equations of every
// point that takes part (upper triangle), with the progress line per
// interval; rewinds the file and mirrors N into its lower triangle.
void accumulate_normal_equations(SequentialRecordFile& residuals, const GlobalSolutionTables& tables,
                                 NormalEquations& eq, Console& console);

// Inversion with tolerance 1e-8, y = N+ b, and the rank test with its lines
// (expected rank = P - 3 x fixed stations). Sets expected_rank, rank and
// rank_accepted of tables.adjustment.
void invert_and_test_rank(NormalEquations& eq, GlobalSolutionTables& tables, Console& console, ListingFile& prs);

// Passes three and four: residuals before (r = O-C) and after
// (v = r - g.y) the adjustment per station and for the run, their means and
// standard deviations. Rewinds the file after each pass.
void residual_statistics_passes(SequentialRecordFile& residuals, const NormalEquations& eq,
                                GlobalSolutionTables& tables);

// Coordinate corrections and their sigma (sqrt(N+(k,k)) * sigma0) of the
// adjusted stations, and the corrections and pre/post tables with totals.
void write_station_tables(const NormalEquations& eq, GlobalSolutionTables& tables, Console& console,
                          ListingFile& prs);

// Adjusted coordinates and working status copies of the station file
// table: a record whose station was adjusted gets the corrections and the
// copy 2; one whose station was held fixed keeps its coordinates and gets
// that station's status; the others keep theirs.
void update_station_file_table(const NormalEquations& eq, GlobalSolutionTables& tables);

// Ct, the Cr correction, the printed Ct' and Cr' and their RMS errors, with
// their lines.
void adjust_empirical_coefficients(const NormalEquations& eq, GlobalSolutionTables& tables, Console& console,
                                   ListingFile& prs);

// The whole adjustment step: entered with ZEKLQAW.DAT open and rewound and
// the tables of the first pass filled; leaves the file rewound. Returns
// true when the rank was accepted (results produced), false when it failed
// (tables.adjustment keeps its initial values but the ranks, the station
// file table is unchanged).
bool global_adjustment(SequentialRecordFile& residuals, GlobalSolutionTables& tables, NormalEquations& eq,
                       Console& console, ListingFile& prs);

}  // namespace slr

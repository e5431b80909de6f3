// Merge of the lunisolar fit corrections: the polynomial fits of Approx.Dif
// (lusfit) multiplied into the lunisolar term tables of ZeklAdTh.Tmp and
// integrated over time, written per fitting interval to ZEKlAdTh.Dat.
//
// A lunisolar term (k1, k2, k3, c) stands for c cos(k1 theta1 + k2 theta2 +
// k3 theta3), c a coefficient jet (value per second and its derivatives with
// respect to the three actions). A function's fits in one interval are two
// polynomials in the normalised time x = (t - mid) / h of the interval (h the
// half step), A(x) = sum A(r) x^(r-1) and B(x) = sum B(r) x^(r-1). The merge
// writes the integral over time of c [A(x) cos phi + sign(k3) B(x) sin phi]
// as correction terms X_r x^(r-1) cos phi and Y_r x^(r-1) sin phi, one term
// record each (the 51-byte record of the term files: multipliers k1, k2, k3,
// the power of x in multiplier 4, kind 'C' or 'S').
//
// ZEKlAdTh.Dat, a sequential record file:
//   header (once)        18 bytes  number of intervals (i16), step (f64, days),
//                                  half step (f64, days)
//   per interval:
//     fitting interval   16 bytes  start, end (f64, MJD as in Approx.Dif)
//     class limit         2 bytes  mc = largest |k3| of the interval's terms (i16)
//     per class m = 0..mc:
//       class count       2 bytes  number n of terms with |k3| = m (i16)
//       n term records   51 bytes  multipliers k1, k2, k3, power, 0 x 5; c1..c4; kind
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "earth_models/orbit_integration.hpp"
#include "earth_models/term_files.hpp"
#include "lunisolar_fit/approx_dif.hpp"
#include "orbit_core/perturbation_series.hpp"
#include "record_files/console.hpp"
#include "record_files/sequential_record_file.hpp"
#include "record_files/text_files.hpp"
#include "theory_tables/coefficient_jets.hpp"

namespace slr {

constexpr const char* kFitCorrectionFileName = "ZEKlAdTh.Dat";
constexpr const char* kFitCorrectionScratchName = "adt.tmp";

// At most six coefficient pairs per fit (maximum power 5).
constexpr int kMaxFitCoefficients = kApproxDifMaxCoefficients;
// Terms whose rate is at most this (rad/s) count as slow: the angle is
// taken as constant over the interval.
constexpr double kSlowTermRate = 7.2e-5;
// Correction terms whose value coefficient is below this are dropped.
constexpr double kNegligibleCorrection = 1e-11;

// Fit rate matrix M(3,4), column by column: row i the rate of angle theta_i
// (rad/s) in column 1 and its derivatives with respect to the actions in
// columns 2-4.
struct FitRateMatrix {
  AffineMap3x4 m{};
  double& M(int i, int j) { return m[static_cast<std::size_t>(3 * (j - 1) + i - 1)]; }
  double M(int i, int j) const { return m[static_cast<std::size_t>(3 * (j - 1) + i - 1)]; }
};

// The correction terms of one lunisolar term: at most two per coefficient pair.
struct TermCorrections {
  int count = 0;
  std::array<TermRecord, 2 * kMaxFitCoefficients> terms{};
};

// Integrates one lunisolar term (k1, k2, k3, c) times the fits of its
// function over time: pair r = 1..P1 (P1 = fit.coefficient_count) is
// A(r) = fit.a[r - 1], B(r) = fit.b[r - 1], for power r - 1 of the
// normalised time. H is half the step in seconds; a function of order
// fit.m = 0 has no sine part. Slow terms (|rate| <= 7.2e-5
// rad/s) get power r terms G A(r)/r ('C') and, when M != 0, sign(k3) G B(r)/r
// ('S'), r = P1..1; fast terms are integrated by parts into 'C' terms X(r)
// and 'S' terms Y(r) of power r - 1, r = P1..1. G = H c; the jets carry the
// action derivatives through the products and quotients.
void fit_term_corrections(const FitRateMatrix& M, const double& H, const std::int16_t& k1, const std::int16_t& k2,
                          const std::int16_t& k3, const CoefficientJet& c, const ApproxDifFunction& fit,
                          TermCorrections& out);

// ZEKlAdTh.Dat records.
struct FitCorrectionHeader {
  std::int16_t intervals = 0;
  double step_days = 0.0;
  double half_step_days = 0.0;
};
struct FittingInterval {
  double start = 0.0;  // MJD
  double end = 0.0;
  double mid() const { return 0.5 * (start + end); }
};

void write_fit_correction_header(SequentialRecordFile& file, const FitCorrectionHeader& header);
void write_fitting_interval(SequentialRecordFile& file, const FittingInterval& interval);
void write_count_record(SequentialRecordFile& file, std::int16_t count);

// Readers: false at the end of the file; a short record is a FileError
// naming the file.
bool read_fit_correction_header(SequentialRecordFile& file, FitCorrectionHeader& header);
bool read_fitting_interval(SequentialRecordFile& file, FittingInterval& interval);
bool read_count_record(SequentialRecordFile& file, std::int16_t& count);

// How the merge ended.
enum class FitMergeStatus : std::int16_t {
  kComplete = 0,
  kTableMismatch = 1,  // a term table of ZeklAdTh.Tmp is not that of the function read
};

// Where a term-table mismatch was met (for the run's message).
struct FitMergeMismatch {
  int interval = 0;
  int function = 0;
  std::int16_t fit_N = 0, fit_M = 0;      // function of Approx.Dif
  std::int16_t table_N = 0, table_M = 0;  // term table of ZeklAdTh.Tmp
};

// The merge. approx_dif is open for reading at its first line, term_tables
// (ZeklAdTh.Tmp) open for reading, corrections (ZEKlAdTh.Dat) being written.
// series serves as the merge table of one class. On return t_start is the
// smallest interval start and t_end the largest interval end (1e6 and -1e6
// without intervals). Screen lines per interval and class go to console.
//
// A maximum power outside 0..5, a short or malformed Approx.Dif, and a
// ZeklAdTh.Tmp that ends before the function being read are FileErrors
// naming the file and line or function; an interval with more than 3931
// correction terms in its classes together (the table the correction pass
// loads them into) stops the run.
void merge_fit_corrections(const FitRateMatrix& M, PerturbationSeries& series, FitMergeStatus& status,
                           double& t_start, double& t_end, ApproxDifReader& approx_dif,
                           SequentialRecordFile& term_tables, SequentialRecordFile& corrections, Console& console,
                           FitMergeMismatch* mismatch = nullptr);

}  // namespace slr

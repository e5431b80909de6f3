// The approximation pass of ZEKL: adds the periodic perturbations of the
// theory to every prediction record of ZEKL.DAT, in place, after the output
// pass has written the file.
//
// The terms are split by frequency into classes, each with a pass of its own
// over the normal points. Within a pass the points are taken in windows of a
// fraction of a revolution: a window of 14 points or more gets the
// perturbation at 14 Chebyshev nodes, fitted by series of degree 12, and its
// points take the value of the series; a window of 13 points or fewer is
// computed point by point. With the Chebyshev block file zekchap.dat the
// classes are its direct terms and its row groups (the quick algorithm). A
// final pass adds the radiation-pressure terms of ZEKPR.DAT with the eclipse
// rule: inside the umbra their effect stays at its value at umbra entry, and
// the change the umbra suppressed is taken off all later points; the shadow
// records receive the values at umbra entry and the suppressed change.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "earth_models/orbit_integration.hpp"
#include "earth_models/orbit_spans.hpp"
#include "orbit_core/perturbation_series.hpp"
#include "prediction/chebyshev_series.hpp"
#include "prediction/periodic_perturbations.hpp"
#include "prediction/perturbation_evaluation.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/console.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr {

// Points of a window up to which its points are computed one by one.
constexpr int kPointByPointLimit = 13;
// Nodes of a window fit (degree 12, 13 coefficients per series).
constexpr int kFitNodes = 14;

// Frequency classes of a run: thresholds (rad/s) and window lengths (days).
struct FrequencyClassTable {
  std::int16_t V = 0;
  ClassThresholds threshold{};                       // a(v) at index v - 1
  std::array<double, kMaxFrequencyClasses> window{};  // S(v) at index v - 1, days
};

// Class table of the ZEKTH.DAT classes for mean motion n (rev/day) and the
// reference frequency Z(41) (rad/s): table A for n > 5 or n <= 1.5 (V = 8),
// table B for 1.5 < n <= 5 (V = 12).
FrequencyClassTable frequency_class_table(double n, double z41);

// Rates of the nine series angles (rad/s): x = Z(42) + Z(43), v = Z(42),
// H = Z(44), GMST 7.292115e-05, and the five lunisolar arguments.
AngleRates series_angle_rates(const ParameterVector& Z);

// Result of next_fit_window.
struct FitWindow {
  std::int16_t flag = 0;  // 0: fit the window; -1: compute its points one by one
  int first = 0;          // epochs first..last of the table (1-based)
  int last = 0;
  double t_first = 0.0;
  double t_end = 0.0;
};

// The window after epoch `previous_last` of the table T (count epochs):
// from the next epoch up to the last one not beyond t_first + S. Flag -1
// when it holds m points or fewer, and also when all its epochs are equal
// (a fit needs an interval of positive length).
void next_fit_window(const int& previous_last, const int& count, const int& m, const double& S,
                     const std::vector<double>& T, FitWindow& window);

// Fits the corrections over [ta, tb] by Chebyshev series of degree 12: the
// corrections at the 14 nodes t_i = c + h x_i, x_i = cos((14 - i) pi/13)
// (from -1 to +1, in time order), transformed with the end nodes weighted
// one half. A (angles) and B (actions) take the coefficients in the layout
// of evaluate_chebyshev_pair3 over [ta, tb]. A polynomial of degree 12 in t
// is reproduced; of a polynomial of degree 13 its part of degree 13 in T(14)
// is left out (the nodes are the extrema of T(14)).
using CorrectionFunction = std::function<void(double t, double dtheta[3], double dp[3])>;
void fit_chebyshev_window(double ta, double tb, const CorrectionFunction& corrections, ChebyshevCoefficients3& A,
                          ChebyshevCoefficients3& B);

// Working storage of the pass, owned by the caller (large; allocate once).
struct ApproximationPassWork {
  std::vector<PredictionRecordBytes> records;  // ZEKL.DAT, record n at n - 1
  std::vector<double> epoch;                   // epochs of the normal points (MJD TT), file order
  std::vector<std::int32_t> record_of;         // their record numbers
  OrbitSpans spans;                            // ZEKL.TUV
  ChebyshevBlockFile blocks;                   // zekchap.dat
  ChebyshevBlockState block_state;
  PeriodicPerturbationWork evaluation;
  // What the pass did, for the caller's report.
  bool block_file_opened = false;  // zekchap.dat was found (it is deleted at the end)
  bool block_file_used = false;    // the classes came from zekchap.dat
  // The caller deletes zekchap.dat itself, once ZEKL.DAT is complete (a run
  // interrupted before that finds it again).
  bool keep_block_file = false;
  std::int16_t classes = 0;        // V
  int eclipses = 0;                // shadow records taken as umbra entries in the final pass
};

// The pass. n: mean motion (rev/day); Z, Y: parameter vector and table of
// the initial-elements file; reference_actions and Mc from the integration
// driver; series: work storage for the terms of each pass; p0, p: nominal
// and current radiation-pressure scale; variant 0 runs the class passes and
// the final pass (coefficients of ZEKPR.DAT times p/p0), variant 1 the final
// pass only (times (p - p0)/p0).
//
// Files: ZEKL.DAT (must exist; its records are updated and written back at
// the end), ZEKL.TUV (must exist; deleted at the end), zekchap.dat (used
// when present, complete, within its capacities and covering every normal
// point; otherwise ignored with a warning line; deleted at the end). A
// missing ZEKL.DAT or ZEKL.TUV, or an epoch after the last orbit span, is a
// FileError; an epoch before the first span stops the run with " T < TN"
// (ZEKL.DAT then keeps the values of the output pass). Lines go to the
// console and to the listing (when open).
void perturb_orbit_at_observations(const double& n, const ParameterVector& Z, const ElementTable& Y,
                                   const std::array<double, 3>& reference_actions, const AffineMap3x4& Mc,
                                   PerturbationSeries& series, const double& p0, const double& p,
                                   const std::int16_t& variant, ApproximationPassWork& work, Console& console,
                                   ListingFile& listing, const std::string& file_name = kPredictionFileName);

}  // namespace slr

/*
 * Adds periodic orbit corrections to every normal point of the prediction file, in place. All
 * records are read into memory. Normal points get an epoch table, and shadow records stay in the
 * list but have no epoch. The orbit spans are loaded next, then the block file, which is only
 * checked against the epochs when variant is not 1. Each frequency class then adds its
 * corrections, by Chebyshev fits over time windows or point by point. A last radiation-pressure
 * pass handles eclipses through the shadow records. Records are written back only where the shared
 * changed flags are set, and the orbit span file is then deleted.
 */
#include "prediction/approximation_pass.hpp"

#include <cmath>
#include <string>

#include "record_files/direct_record_file.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "orbit_core/constants.hpp"
#include "prediction/initial_elements_file.hpp"

namespace slr {

namespace {


// Byte offsets of the fields of a ZEKL.DAT record that the pass touches.
constexpr std::size_t kDayOffset = 0;           // field 1
// In a shadow record these two fields hold the umbra entry and exit epochs instead of day and
// fraction; radiation_pressure_pass reads them that way, and record_epoch is never applied to such
// a record.
constexpr std::size_t kFractionOffset = 8;      // field 2
constexpr std::size_t kActionOffset = 24;       // field 4, three doubles
constexpr std::size_t kAngleOffset = 48;        // field 5, three doubles
constexpr std::size_t kSpareRealOffset = 76;    // fields 7-9, three 32-bit reals
constexpr std::size_t kStationOffset = 88;      // field 10
constexpr std::size_t kBoundaryOffset = 90;     // field 11 of a shadow record: 1 ingress, 2 egress
// In an umbra entry record this field holds the record number the egress record is expected at;
// the radiation pass compares it with the record number it actually meets and with the number the
// egress record holds here itself.
constexpr std::size_t kEgressNumberOffset = 94; // field 13 of a shadow record

// A class pass puts a '+' progress line on the console after every hundredth corrected point, so
// the console is not flooded on long files.
constexpr int kProgressEvery = 100;

// Progress and summary line: count, epoch, three action and three angle
// corrections (angles in degrees).
std::string progress_line(char control, int count, double t, const double dp[3], const double dtheta[3]) {
  // The first character is Fortran carriage control: '+' overprints the previous console line for
  // running progress, and ' ' starts a new line for the single summary written to the listing.
  const std::string format = control == '+' ? "('+',I4,F12.4,1P6E10.2)" : "(1X,I4,F12.4,1P6E10.2)";
  return format_line(format, {count, t, dp[0], dp[1], dp[2], dtheta[0] * kDegreesPerRadian,
                              dtheta[1] * kDegreesPerRadian, dtheta[2] * kDegreesPerRadian});
}

// The console always gets the line; the listing only gets it when it was opened.
void to_both(Console& console, ListingFile& listing, const std::string& line) {
  console.line(line);
  if (listing.is_open()) listing.line(line);
}

// Adds corrections to fields 4 (actions) and 5 (angles) of a record.
void add_corrections(PredictionRecordBytes& rec, const double dtheta[3], const double dp[3]) {
  // The values are added, not stored, so after all passes fields 4 and 5 hold the sum of every
  // class's correction. Note the argument order: dtheta goes to the angles and dp to the actions.
  for (std::size_t j = 0; j < 3; ++j) {
    put_f64(rec.data(), kActionOffset + 8 * j, get_f64(rec.data(), kActionOffset + 8 * j) + dp[j]);
    put_f64(rec.data(), kAngleOffset + 8 * j, get_f64(rec.data(), kAngleOffset + 8 * j) + dtheta[j]);
  }
}

// Narrowed to 32-bit floats, so these spare fields keep only single precision.
void put_spare_reals(PredictionRecordBytes& rec, const double values[3]) {
  for (std::size_t j = 0; j < 3; ++j) put_f32(rec.data(), kSpareRealOffset + 4 * j, static_cast<float>(values[j]));
}

// Meaningful only for a normal point; callers check is_shadow_record first.
double record_epoch(const PredictionRecordBytes& rec) {
  return get_f64(rec.data(), kDayOffset) + get_f64(rec.data(), kFractionOffset);
}

bool is_shadow_record(const PredictionRecordBytes& rec) {
  return get_i16(rec.data(), kStationOffset) == kShadowRecordMarker;
}

// Everything one evaluation needs besides the epoch.
struct EvaluationContext {
  const ParameterVector& Z;
  const ElementTable& Y;
  const AffineMap3x4& Mc;
  const std::array<double, 3>& reference_actions;
  const PerturbationSeries& series;
  ApproximationPassWork& work;
};

// Corrections at epoch t from the mean state of the orbit spans: direct
// terms of the series, or the block of class v that covers t.
void corrections_at(EvaluationContext& ctx, double t, std::int16_t light_time_flag, PerturbationTerms mode,
                    std::int16_t v, double dtheta[3], double dp[3]) {
  OrbitSpans& spans = ctx.work.spans;
  // An epoch before the first span stops the run. One after the last span is reported as a file
  // that ends too early.
  if (t < spans.first_begin()) stop_program(" T < TN");
  if (t > spans.last_end()) {
    throw_file_error("read", kOrbitSpanFileName, "file ends before epoch " + fmt_f(t, 0, 6) + " is covered");
  }
  double angles[3], actions[3];
  spans.evaluate(t, angles, actions);
  ChebyshevBlockView view;
  // Only block mode loads the block of class v that covers t. In direct mode the view stays
  // default-constructed.
  if (mode == PerturbationTerms::kChebyshevBlocks) {
    load_chebyshev_block(ctx.work.blocks, v, t, ctx.work.block_state);
    view = chebyshev_block_view(ctx.work.blocks, ctx.work.block_state);
  }
  for (int j = 0; j < 3; ++j) dtheta[j] = dp[j] = 0.0;
  evaluate_periodic_perturbations(ctx.work.evaluation, light_time_flag, ctx.Z, ctx.Y, ctx.Mc, mode, view,
                                  ctx.series.view(), t, angles, actions, ctx.reference_actions.data(), dtheta, dp);
}

// The four lines of the test table of the first fitted window of a class.
void print_test_table(EvaluationContext& ctx, double S, double ta, double tb, const ChebyshevCoefficients3& A,
                      const ChebyshevCoefficients3& B, PerturbationTerms mode, std::int16_t v, Console& console,
                      ListingFile& listing) {
  // S is in days, so 1440 gives minutes; for example, S = 0.05 prints 72.00.
  to_both(console, listing, format_line("(1X,'  step is',F8.2,'  in minute')", {S * 1440.0}));
  to_both(console, listing,
          format_line("(1X,'  test   ',6X,'dL   ',6X,'dG   ',6X,'dH   ',8X,'dl   ',6X,'dg   ',6X,'dh   ')", {}));
  // The four test points are fixed positions x in [-1, 1] mapped onto the window. For ta = 0 and
  // tb = 0.2, c = 0.1 and h = 0.1, so x = -0.9 gives t = 0.01. Each row prints the Chebyshev value
  // minus the direct correction, with angles in degrees.
  const double c = (ta + tb) / 2.0;
  const double h = (tb - ta) / 2.0;
  const double xs[4] = {-0.9, -0.3, 0.1, 0.6};
  for (int m = 1; m <= 4; ++m) {
    const double x = xs[m - 1];
    const double t = c + h * x;
    double approx_angles[3], approx_actions[3], dtheta[3], dp[3];
    evaluate_chebyshev_pair3(kMaxChebyshevCoefficients, ta, tb, A, B, t, approx_angles, approx_actions);
    corrections_at(ctx, t, 0, mode, v, dtheta, dp);
    to_both(console, listing,
            format_line("(1X,I1,F6.1,2X,1P3E11.3,2X,3E11.3)",
                        {m, x, approx_actions[0] - dp[0], approx_actions[1] - dp[1], approx_actions[2] - dp[2],
                         (approx_angles[0] - dtheta[0]) * kDegreesPerRadian,
                         (approx_angles[1] - dtheta[1]) * kDegreesPerRadian,
                         (approx_angles[2] - dtheta[2]) * kDegreesPerRadian}));
  }
  // The blank separator goes to the console only.
  console.line(" ");
}

// Reads every record of ZEKL.DAT and the epoch table of its normal points.
void read_prediction_records(DirectRecordFile& file, ApproximationPassWork& work) {
  // Clearing allows a reused work object to start empty.
  work.records.clear();
  work.epoch.clear();
  work.record_of.clear();
  work.records.reserve(kMaxPredictionRecords);
  work.epoch.reserve(kMaxPredictionRecords);
  work.record_of.reserve(kMaxPredictionRecords);
  PredictionRecordBytes rec;
  // Records are numbered from 1, and reading stops at the first record that cannot be read.
  // records keeps every record. epoch and record_of hold only normal points, and record_of maps a
  // 1-based point index to its 1-based record number.
  for (std::int32_t r = 1; read_prediction_file_record(file, r, rec); ++r) {
    work.records.push_back(rec);
    if (is_shadow_record(rec)) continue;
    work.epoch.push_back(record_epoch(rec));
    work.record_of.push_back(r);
  }
}

// Opens zekchap.dat and decides whether the run uses it.
bool take_block_file(SequentialRecordFile& file, PerturbationSeries& series, ApproximationPassWork& work,
                     Console& console, ListingFile& listing) {
  // Whether the file existed is recorded even when its contents are later rejected.
  work.block_file_opened = file.open_existing(kChebyshevBlockFileName);
  if (!work.block_file_opened) return false;
  std::string problem;
  // An incomplete file is dropped silently. An out-of-range file, or one whose intervals do not
  // cover the epochs, is warned about. series.n is then reset so that terms the read may have left
  // behind are not used.
  switch (read_chebyshev_block_file(file, series, work.blocks, problem)) {
    case ChebyshevBlockFileStatus::kIncomplete:
      return false;
    case ChebyshevBlockFileStatus::kOutOfRange:
      break;
    case ChebyshevBlockFileStatus::kLoaded:
      if (chebyshev_blocks_cover(work.blocks, work.epoch)) return true;
      problem = "its intervals do not cover the epochs of " + std::string(kPredictionFileName);
      break;
  }
  const std::string warning =
      std::string(kChebyshevBlockFileName) + " ignored (" + problem + "): classes of " + kTheoryTermFileName + " used";
  console.say(warning);
  if (listing.is_open()) listing.say(warning);
  series.n = 0;
  return false;
}

}  // namespace

// Table A (8 classes) is used when n > 5 or n <= 1.5, and table B (12 classes) otherwise.
// Thresholds are scaled by z41 and windows are divided by n. For example, n = 2 picks table B, so
// window[0] = 0.1 / 2 = 0.05 days.
FrequencyClassTable frequency_class_table(double n, double z41) {
  static const double kThresholdA[8] = {3.027, 2.006, 1.011, 0.97, 0.022, 0.012, 0.005, 0.001};
  static const double kWindowA[8] = {0.1, 0.2, 0.2, 0.4, 0.6, 0.9, 0.9, 0.9};
  static const double kThresholdB[12] = {4.002, 3.049, 2.931, 2.031, 1.933, 1.054,
                                         0.983, 0.902, 0.084, 0.039, 0.012, 0.001};
  static const double kWindowB[12] = {0.1, 0.1, 0.1, 0.2, 0.2, 0.4, 0.6, 0.6, 0.9, 0.9, 0.9, 0.9};
  FrequencyClassTable table;
  const bool table_a = n > 5.0 || n <= 1.5;
  table.V = table_a ? 8 : 12;
  for (int v = 0; v < table.V; ++v) {
    const std::size_t i = static_cast<std::size_t>(v);
    table.threshold[i] = z41 * (table_a ? kThresholdA[v] : kThresholdB[v]);
    table.window[i] = (table_a ? kWindowA[v] : kWindowB[v]) / n;
  }
  return table;
}

AngleRates series_angle_rates(const ParameterVector& Z) {
  // 3155760000 is the number of seconds in a Julian century (36525 × 86400), so the five lunisolar
  // rates below come out in rad/s, matching the Earth rotation rate 7.292115e-05.
  const double per_century = kPi / 180.0 / 3155760000.0;  // degrees per Julian century to rad/s
  return AngleRates{Z[41] + Z[42],
                    Z[41],
                    Z[43],
                    7.292115e-05,
                    481267.8812772222 * per_century,
                    477198.8673980555 * per_century,
                    35999.05034 * per_century,
                    483202.0175380555 * per_century,
                    445267.11148 * per_century};
}

// The window starts right after point previous_last (1-based) and takes every following epoch up
// to t_first + S; epochs must ascend. For example, previous_last = 0, T = {0, 0.02, 0.05, 0.2} and
// S = 0.1 give first = 1, last = 3 and three points. With m = 3 the flag becomes -1, and the
// caller then corrects these points one by one.
void next_fit_window(const int& previous_last, const int& count, const int& m, const double& S,
                     const std::vector<double>& T, FitWindow& window) {
  window.flag = 0;
  window.first = previous_last + 1;
  window.t_first = T[static_cast<std::size_t>(window.first - 1)];
  const double limit = window.t_first + S;
  window.last = window.first;
  int points = 1;
  for (int i = window.first + 1; i <= count; ++i) {
    if (T[static_cast<std::size_t>(i - 1)] > limit) break;
    window.last = i;
    ++points;
  }
  window.t_end = T[static_cast<std::size_t>(window.last - 1)];
  // A window is not fitted when it holds too few points for m coefficients or spans zero time.
  if (points <= m || !(window.t_end != window.t_first)) window.flag = -1;
}

// Samples the corrections at nodes x = cos((kFitNodes - i)π/13), which ascend toward x = 1 at the
// last node. The samples are summed with weight 1 at the two end nodes and 2 inside, and scaled by
// 1/13. The first coefficient is halved so that the plain series sum reproduces the function.
void fit_chebyshev_window(double ta, double tb, const CorrectionFunction& corrections, ChebyshevCoefficients3& A,
                          ChebyshevCoefficients3& B) {
  const double c = (ta + tb) / 2.0;
  const double h = (tb - ta) / 2.0;
  A = ChebyshevCoefficients3{};
  B = ChebyshevCoefficients3{};
  for (int i = 1; i <= kFitNodes; ++i) {
    const double x = std::cos((kFitNodes - i) * kPi / 13.0);
    ChebyshevValues T;
    chebyshev_polynomials(kMaxChebyshevCoefficients, x, T);
    double dtheta[3], dp[3];
    corrections(c + h * x, dtheta, dp);
    const double w = (i == 1 || i == kFitNodes) ? 1.0 : 2.0;
    for (int q = 1; q <= kMaxChebyshevCoefficients; ++q) {
      for (int j = 1; j <= 3; ++j) {
        A(j, q) += w * T[q - 1] * dtheta[j - 1];
        B(j, q) += w * T[q - 1] * dp[j - 1];
      }
    }
  }
  for (int q = 1; q <= kMaxChebyshevCoefficients; ++q) {
    for (int j = 1; j <= 3; ++j) {
      A(j, q) *= 1.0 / 13.0;
      B(j, q) *= 1.0 / 13.0;
      if (q == 1) {
        A(j, q) *= 0.5;
        B(j, q) *= 0.5;
      }
    }
  }
}

namespace {

// One class pass: the corrections of the terms of class v added to every
// normal point, by Chebyshev fits over windows of the class's length (point
// by point where a window cannot be fitted).
void class_pass(EvaluationContext& ctx, const FrequencyClassTable& table, const AngleRates& omega, double scale,
                std::int16_t V, std::int16_t v, PerturbationSeries& series, ApproximationPassWork& work,
                std::vector<bool>& changed, Console& console, ListingFile& listing) {
  const int count = static_cast<int>(work.epoch.size());
  // Class 1 is always evaluated from the series directly; blocks serve classes 2 and up only when
  // the block file is in use.
  const PerturbationTerms mode = work.block_file_used && v >= 2 ? PerturbationTerms::kChebyshevBlocks
                                                                : PerturbationTerms::kDirect;
  work.block_state = ChebyshevBlockState{};
  // Without the block file each class reads its own terms. With it, the terms were loaded with the
  // file, and class 1 only reports their count.
  if (!work.block_file_used) {
    read_series_dat_files(table.threshold, omega, V, v, scale, series, console, listing);
  } else if (v == 1) {
    print_term_count(series.n, v, console, listing);
  }
  const bool has_terms = mode == PerturbationTerms::kDirect
                             ? series.n > 0
                             : work.blocks.group_last_row(v - 1) >= work.blocks.group_first_row(v - 1);
  if (!has_terms) return;

  const double S = table.window[static_cast<std::size_t>(v - 1)];
  if (mode == PerturbationTerms::kChebyshevBlocks) {
    console.line(" ");
    console.line(format_line("(1X,'a try to use quick Algorithm',1X,'of global Chebyshev approximation')", {}));
    console.line(
        format_line("(1X,'presented by doctor Verhol ,',1X,' when variant of calculations is',I3)", {v}));
    console.line(" ");
  }

  auto corrections = [&](double t, double dtheta[3], double dp[3]) {
    corrections_at(ctx, t, 0, mode, v, dtheta, dp);
  };
  // k counts the points already corrected, and it doubles as the previous_last of the next window.
  int k = 0;
  int progress = 0;
  bool fitted_once = false;
  double last_t = 0.0, last_dtheta[3] = {0.0, 0.0, 0.0}, last_dp[3] = {0.0, 0.0, 0.0};
  auto apply = [&](int i, double t, const double dtheta[3], const double dp[3]) {
    // The 1-based point index is turned into a 0-based record index through record_of.
    const std::size_t r = static_cast<std::size_t>(work.record_of[static_cast<std::size_t>(i - 1)] - 1);
    add_corrections(work.records[r], dtheta, dp);
    changed[r] = true;
    ++k;
    last_t = t;
    for (int j = 0; j < 3; ++j) {
      last_dtheta[j] = dtheta[j];
      last_dp[j] = dp[j];
    }
    if (++progress == kProgressEvery) {
      console.line(progress_line('+', k, t, dp, dtheta));
      progress = 0;
    }
  };

  ChebyshevCoefficients3 A, B;
  while (k < count) {
    FitWindow window;
    next_fit_window(k, count, kPointByPointLimit, S, work.epoch, window);
    const double ta = window.t_first;
    // The first fit covers the full length S from ta, which is also the interval the test table
    // checks. Later fits span only the window's own epochs.
    const double tb = fitted_once ? window.t_end : ta + S;
    // The fit is skipped for a flagged window and for a span that is not positive and finite. Each
    // point of the window is then corrected directly, and apply still advances k.
    const bool fit = window.flag == 0 && tb > ta && std::isfinite(tb - ta);
    if (!fit) {
      for (int i = window.first; i <= window.last; ++i) {
        const double t = work.epoch[static_cast<std::size_t>(i - 1)];
        double dtheta[3], dp[3];
        corrections(t, dtheta, dp);
        apply(i, t, dtheta, dp);
      }
      continue;
    }
    fit_chebyshev_window(ta, tb, corrections, A, B);
    if (!fitted_once) {
      print_test_table(ctx, S, ta, tb, A, B, mode, v, console, listing);
      fitted_once = true;
    }
    for (int i = window.first; i <= window.last; ++i) {
      const double t = work.epoch[static_cast<std::size_t>(i - 1)];
      double dtheta[3], dp[3];
      evaluate_chebyshev_pair3(kMaxChebyshevCoefficients, ta, tb, A, B, t, dtheta, dp);
      apply(i, t, dtheta, dp);
    }
  }
  // The summary line gives the point count and the last correction of the class.
  if (k > 0 && listing.is_open()) listing.line(progress_line(' ', k, last_t, last_dp, last_dtheta));
}

// The final pass over the radiation-pressure terms (class final_class):
// their corrections at every normal point, less the changes of the eclipses
// before it; the umbral changes and the entry values go to the shadow
// records, and the points inside an umbra keep the values at its entry.
void radiation_pressure_pass(EvaluationContext& ctx, std::int16_t final_class, ApproximationPassWork& work,
                             std::vector<bool>& changed, Console& console, ListingFile& listing) {
  auto radiation = [&](double t, double dtheta[3], double dp[3]) {
    // The radiation pass uses light-time flag 1, whereas the class passes use 0.
    corrections_at(ctx, t, 1, PerturbationTerms::kDirect, final_class, dtheta, dp);
  };
  // accA and accL sum the umbral changes of the eclipses already passed, and every later point has
  // them subtracted. For example, after an eclipse with dA[0] = 0.3, later points get
  // radiation(t)[0] - 0.3.
  double accA[3] = {0.0, 0.0, 0.0}, accL[3] = {0.0, 0.0, 0.0};
  double dA[3] = {0.0, 0.0, 0.0}, dL[3] = {0.0, 0.0, 0.0};
  double last_t = 0.0;
  int e = 0;
  const std::size_t records = work.records.size();
  std::size_t r = 1;
  while (r <= records) {
    PredictionRecordBytes& rec = work.records[r - 1];
    if (!is_shadow_record(rec)) {
      const double t = record_epoch(rec);
      double dtheta[3], dp[3];
      radiation(t, dtheta, dp);
      for (int j = 0; j < 3; ++j) {
        dtheta[j] -= accA[j];
        dp[j] -= accL[j];
      }
      add_corrections(rec, dtheta, dp);
      changed[r - 1] = true;
      last_t = t;
      ++r;
      continue;
    }

    // A shadow record: the umbra entry of an eclipse.
    ++e;
    const double t_ui = get_f64(rec.data(), kDayOffset);
    const double t_uo = get_f64(rec.data(), kFractionOffset);
    const std::int16_t kept = get_i16(rec.data(), kEgressNumberOffset);
    double in_dtheta[3], in_dp[3], out_dtheta[3], out_dp[3];
    radiation(t_ui, in_dtheta, in_dp);
    radiation(t_uo, out_dtheta, out_dp);
    for (int j = 0; j < 3; ++j) {
      dA[j] = out_dtheta[j] - in_dtheta[j];
      dL[j] = out_dp[j] - in_dp[j];
    }
    last_t = t_uo;
    console.line(progress_line('+', e, t_uo, dL, dA));
    // The entry record's spare reals receive the action corrections at entry; the egress record
    // later receives the angle corrections at entry.
    put_spare_reals(rec, in_dp);
    changed[r - 1] = true;
    ++r;

    // The points inside the umbra keep the values at its entry; the next
    // shadow record is the egress record.
    while (r <= records) {
      PredictionRecordBytes& next = work.records[r - 1];
      if (!is_shadow_record(next)) {
        double dtheta[3], dp[3];
        for (int j = 0; j < 3; ++j) {
          dtheta[j] = in_dtheta[j] - accA[j];
          dp[j] = in_dp[j] - accL[j];
        }
        add_corrections(next, dtheta, dp);
        changed[r - 1] = true;
        ++r;
        continue;
      }
      const std::int32_t number = static_cast<std::int32_t>(r);
      // Here r is not advanced, so the outer loop takes this record as the next eclipse's entry.
      // The accumulators skip this eclipse's change.
      if (get_i16(next.data(), kBoundaryOffset) == 1) {
        // The umbra entry of another eclipse: this eclipse has no egress
        // record, and that record is not to be overwritten as one.
        console.say("no equal in the second moment " + std::to_string(number) + " " + std::to_string(kept));
        break;
      }
      // A mismatch in the record numbers is only reported; the record is still written as the
      // egress.
      if (number != kept) {
        console.say("no equal in the second moment " + std::to_string(number) + " " + std::to_string(kept));
      }
      const std::int16_t own = get_i16(next.data(), kEgressNumberOffset);
      if (own != kept) {
        console.say("no equal in the second moment " + std::to_string(own) + " " + std::to_string(kept));
      }
      // Unlike normal points, the egress record's fields 4 and 5 are overwritten with the umbral
      // changes.
      for (std::size_t j = 0; j < 3; ++j) {
        put_f64(next.data(), kActionOffset + 8 * j, dL[j]);
        put_f64(next.data(), kAngleOffset + 8 * j, dA[j]);
      }
      put_spare_reals(next, in_dtheta);
      changed[r - 1] = true;
      ++r;
      // The changes are accumulated only once an egress was found. If the file ends inside an
      // umbra, they are not counted.
      for (int j = 0; j < 3; ++j) {
        accA[j] += dA[j];
        accL[j] += dL[j];
      }
      break;
    }
  }
  work.eclipses = e;
  if (e > 0 && listing.is_open()) listing.line(progress_line(' ', e, last_t, dL, dA));
}

}  // namespace

void perturb_orbit_at_observations(const double& n, const ParameterVector& Z, const ElementTable& Y,
                                   const std::array<double, 3>& reference_actions, const AffineMap3x4& Mc,
                                   PerturbationSeries& series, const double& p0, const double& p,
                                   const std::int16_t& variant, ApproximationPassWork& work, Console& console,
                                   ListingFile& listing, const std::string& file_name) {
  // Step 1: classes, rates and the scale of the radiation-pressure terms.
  const AngleRates omega = series_angle_rates(Z);
  FrequencyClassTable table = frequency_class_table(n, Z[kParameterClassFrequency - 1]);
  // Variant 1 scales by the relative change and any other variant by the ratio: p0 = 2 and p = 2.2
  // give 0.1 or 1.1.
  const double scale = variant == 1 ? (p - p0) / p0 : p / p0;
  work.block_file_opened = false;
  work.block_file_used = false;
  work.eclipses = 0;

  // Step 2: ZEKL.DAT, all of it, with the epochs of every normal point.
  DirectRecordFile prediction;
  if (!prediction.open_existing(file_name, kPredictionRecordLength, &kPredictionRecordReals)) {
    throw_file_error("open", file_name, "no such file");
  }
  read_prediction_records(prediction, work);
  std::vector<bool> changed(work.records.size(), false);

  // Step 3: the orbit spans.
  if (!work.spans.load(kOrbitSpanFileName)) throw_file_error("open", kOrbitSpanFileName, "no such file");
  if (work.spans.empty()) throw_file_error("read", kOrbitSpanFileName, "file holds no orbit span");

  EvaluationContext ctx{Z, Y, Mc, reference_actions, series, work};
  SequentialRecordFile block_file;

  // With variant 1 the block file and the class passes are skipped, and only the radiation pass
  // runs.
  if (variant != 1) {
    // Step 4: the block file.
    work.block_file_used = take_block_file(block_file, series, work, console, listing);
    if (work.block_file_used) {
      // The block file dictates the number of classes and their windows, 0.1/n for class 1 and
      // 0.2/n for the rest, replacing the frequency table's values.
      table.V = static_cast<std::int16_t>((work.blocks.M1 - 1) / kIndexRowsPerGroup + 2);
      for (int v = 1; v <= table.V; ++v) table.window[static_cast<std::size_t>(v - 1)] = (v == 1 ? 0.1 : 0.2) / n;
    }
    const std::int16_t V = table.V;

    // Step 5: the class passes.
    for (std::int16_t v = 1; v <= V; ++v) {
      class_pass(ctx, table, omega, scale, V, v, series, work, changed, console, listing);
    }
  }

  // Step 7: the final pass over the radiation-pressure terms.
  const std::int16_t final_class = static_cast<std::int16_t>(table.V + 1);
  read_series_dat_files(table.threshold, omega, table.V, final_class, scale, series, console, listing);
  if (series.n > 0) {
    radiation_pressure_pass(ctx, final_class, work, changed, console, listing);
  }

  // Step 8: write the records back, then delete ZEKL.TUV and zekchap.dat.
  for (std::size_t i = 0; i < work.records.size(); ++i) {
    if (changed[i]) write_prediction_file_record(prediction, static_cast<std::int32_t>(i + 1), work.records[i]);
  }
  // The orbit span file is deleted before the prediction file is closed. The block file is closed
  // with the work's keep flag.
  delete_file_nocase(kOrbitSpanFileName);
  prediction.close();
  if (block_file.is_open()) block_file.close(work.keep_block_file);
  work.classes = table.V;
}

}  // namespace slr

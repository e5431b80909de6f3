#include "theory_tables/prediction_correction.hpp"

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "earth_models/orbit_integration.hpp"
#include "earth_models/orbit_spans.hpp"
#include "earth_models/term_files.hpp"
#include "orbit_core/constants.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "theory_tables/fit_correction_merge.hpp"

namespace slr {

namespace {

// Highest power of the normalised time in a correction term.
constexpr int kMaxCorrectionPower = 6;

// Byte offsets of the corrected fields of a prediction record.
constexpr std::size_t kActionCorrectionOffset = 24;  // field 4, three doubles
constexpr std::size_t kAngleCorrectionOffset = 48;   // field 5, three doubles

// The correction terms of one fitting interval, as loaded from ZEKlAdTh.Dat.
struct LoadedInterval {
  FittingInterval range;
  int n = 0;  // terms loaded into the table
};

std::string interval_label(int number) { return "fitting interval " + std::to_string(number); }

// Reads the next fitting interval and all its classes into `terms`. False at
// the end of the file, also when the file ends right after an interval
// record (an interval the merge did not complete).
bool load_next_interval(SequentialRecordFile& file, int number, PerturbationSeries& terms, LoadedInterval& loaded) {
  if (!read_fitting_interval(file, loaded.range)) return false;
  std::int16_t class_limit = 0;
  if (!read_count_record(file, class_limit)) return false;
  if (class_limit < 0)
    throw_file_error("read", file.name(), interval_label(number) + ": negative class limit " + std::to_string(class_limit));
  int n = 0;
  TermRecord term;
  for (int m = 0; m <= class_limit; ++m) {
    std::int16_t count = 0;
    if (!read_count_record(file, count))
      throw_file_error("read", file.name(), interval_label(number) + " ends before its class " + std::to_string(m));
    if (count < 0)
      throw_file_error("read", file.name(), interval_label(number) + ": negative term count in class " + std::to_string(m));
    if (n + count > kSeriesCapacity) {
      stop_program(std::string(file.name()) + ": " + interval_label(number) + " holds more than " +
                   std::to_string(kSeriesCapacity) + " correction terms; ZEKL.DAT is not changed");
    }
    for (int i = 1; i <= count; ++i) {
      if (!read_term_record(file, term))
        throw_file_error("read", file.name(), interval_label(number) + " ends inside class " + std::to_string(m));
      const int power = term.K(4);
      if (power < 0 || power > kMaxCorrectionPower)
        throw_file_error("read", file.name(),
                         interval_label(number) + ": term with power " + std::to_string(power) + " outside 0..6");
      ++n;
      for (int j = 1; j <= kSeriesAngles; ++j) terms.MULT(n, j) = term.K(j);
      for (int k = 1; k <= 4; ++k) terms.COEF(n, k) = term.C(k);
      terms.KIND(n) = term.kind;
    }
  }
  terms.n = static_cast<std::int16_t>(n);
  loaded.n = n;
  return true;
}

// Corrections of the interval's terms at epoch t, angles from the orbit.
void evaluate_at(const OrbitSpans& orbit, const FitCorrectionHeader& header, const LoadedInterval& interval,
                 const PerturbationSeries& terms, double t, double dA[3], double dJ[3]) {
  double theta[3], actions[3];
  orbit.evaluate(t, theta, actions);
  const double mid = interval.range.mid();
  evaluate_term_table(header.half_step_days, mid, interval.n, terms, t, theta, dA, dJ);
}

// The drift of the angles (rad) that a constant change J0 of the actions
// gives over `days` through the partials of the angle rates (rad/s).
void add_action_offset_drift(const AffineMap3x4& rate_matrix, const double J0[3], double days, double drift[3]) {
  for (int i = 0; i < 3; ++i) {
    double rate = 0.0;  // rad/s
    for (int j = 0; j < 3; ++j) rate += rate_matrix[static_cast<std::size_t>(3 * (j + 1) + i)] * J0[j];
    drift[i] += rate * kSecondsPerDay * days;
  }
}

bool inside_orbit(const OrbitSpans& orbit, double t) { return t >= orbit.first_begin() && t <= orbit.last_end(); }

// A boundary of a fitting interval must lie on the tabulated orbit: the
// integration covers the span of all intervals.
void require_on_orbit(const OrbitSpans& orbit, double t, int number) {
  if (!inside_orbit(orbit, t)) {
    stop_program("the orbit of ZEKL.TUV does not cover " + interval_label(number) + " (MJD " + fmt_f(t, 0, 4) +
                 "); ZEKL.DAT is not changed");
  }
}

struct PendingRecord {
  std::int32_t number;
  PredictionRecordBytes bytes;
};

void add_to_field(PredictionRecordBytes& bytes, std::size_t offset, const double value[3]) {
  for (int j = 0; j < 3; ++j) {
    const std::size_t at = offset + 8 * static_cast<std::size_t>(j);
    put_f64(bytes.data(), at, get_f64(bytes.data(), at) + value[j]);
  }
}

// The records of ZEKL.DAT whose epoch stands out of time order (an inner
// point between neighbours in order, or an end point out of order or far
// from its neighbour), with the fault: one of them in the middle of the file
// would close every interval before the records after it. Records with a
// damaged field are judged apart and take no part.
std::map<std::int32_t, EpochOrderFault> records_out_of_time_order(DirectRecordFile& zekl_dat) {
  std::vector<std::int32_t> numbers;
  std::vector<double> epochs;
  PredictionRecordBytes bytes;
  for (std::int32_t n = 1; read_prediction_file_record(zekl_dat, n, bytes); ++n) {
    if (station_field(bytes) == kShadowRecordMarker || prediction_record_damage(bytes).damaged()) continue;
    numbers.push_back(n);
    epochs.push_back(get_f64(bytes.data(), 0) + get_f64(bytes.data(), 8));
  }
  const std::vector<EpochOrderFault> faults = epoch_order_faults(epochs);
  std::map<std::int32_t, EpochOrderFault> out;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    if (faults[i] != EpochOrderFault::kNone) out[numbers[i]] = faults[i];
  }
  return out;
}

// Names a record the pass keeps as it is; true when it is one.
bool damaged_record_named(const PredictionRecordBytes& bytes, std::int32_t number,
                          const std::map<std::int32_t, EpochOrderFault>& out_of_order, Console& console) {
  const PredictionRecordDamage damage = prediction_record_damage(bytes);
  if (damage.damaged()) {
    console.line(damaged_prediction_record_line(number, damage));
    return true;
  }
  const auto fault = out_of_order.find(number);
  if (fault == out_of_order.end()) return false;
  console.line(format_line("(1X,'record',I6,' of ZEKL.DAT: the epoch',1PE12.4,' ',A,': the record is skipped')",
                           {number, Reported{get_f64(bytes.data(), 0) + get_f64(bytes.data(), 8)},
                            epoch_order_fault_text(fault->second)}));
  return true;
}

}  // namespace

void evaluate_term_table(const double& h, const double& mid, const int& n, const PerturbationSeries& terms,
                         const double& t, const double theta[3], double dA[3], double dJ[3]) {
  for (int j = 0; j < 3; ++j) dA[j] = dJ[j] = 0.0;
  const double x = (t - mid) / h;
  double powers[kMaxCorrectionPower + 1];
  powers[0] = 1.0;
  for (int k = 1; k <= kMaxCorrectionPower; ++k) powers[k] = powers[k - 1] * x;

  int previous[3] = {0, 0, 0};
  bool have_previous = false;
  double cos_phi = 1.0, sin_phi = 0.0;
  for (int i = 1; i <= n; ++i) {
    const int k[3] = {terms.MULT(i, 1), terms.MULT(i, 2), terms.MULT(i, 3)};
    if (!have_previous || k[0] != previous[0] || k[1] != previous[1] || k[2] != previous[2]) {
      const double phi = k[0] * theta[0] + k[1] * theta[1] + k[2] * theta[2];
      cos_phi = std::cos(phi);
      sin_phi = std::sin(phi);
      for (int j = 0; j < 3; ++j) previous[j] = k[j];
      have_previous = true;
    }
    const int power = terms.MULT(i, 4);
    if (power < 0 || power > kMaxCorrectionPower) continue;
    const double P = powers[power];
    const double c1 = terms.COEF(i, 1);
    const char kind = terms.KIND(i);
    if (kind == 'C') {
      for (int j = 0; j < 3; ++j) {
        dA[j] -= terms.COEF(i, j + 2) * P * cos_phi;
        dJ[j] -= k[j] * c1 * P * sin_phi;
      }
    } else if (kind == 'S') {
      for (int j = 0; j < 3; ++j) {
        dA[j] -= terms.COEF(i, j + 2) * P * sin_phi;
        dJ[j] += k[j] * c1 * P * cos_phi;
      }
    }
  }
}

PredictionCorrectionSummary update_zekl_dat_records(DirectRecordFile& zekl_dat, SequentialRecordFile& corrections,
                                                    PerturbationSeries& terms, const AffineMap3x4& rate_matrix,
                                                    Console& console) {
  PredictionCorrectionSummary summary;
  OrbitSpans orbit;
  if (!orbit.load(kOrbitSpanFileName) || orbit.empty()) {
    delete_file_nocase(kOrbitSpanFileName);
    return summary;
  }
  summary.orbit_found = true;

  // Record numbers are 16-bit in the file's own fields: a longer file is
  // not a prediction file, and could not be rewritten whole.
  if (zekl_dat.record_count() > kMaxPredictionRecords) {
    throw_file_error("read", zekl_dat.name(),
                     "holds " + std::to_string(zekl_dat.record_count()) + " records, more than " +
                         std::to_string(kMaxPredictionRecords));
  }

  const std::map<std::int32_t, EpochOrderFault> out_of_order = records_out_of_time_order(zekl_dat);
  FitCorrectionHeader header;
  std::vector<PendingRecord> pending;
  LoadedInterval interval;
  if (read_fit_correction_header(corrections, header) && load_next_interval(corrections, 1, terms, interval)) {
    summary.intervals = 1;
    if (!(header.half_step_days > 0.0) || !std::isfinite(header.half_step_days))
      throw_file_error("read", corrections.name(), "half step " + fmt_e(header.half_step_days, 0, 6) + " is not positive");

    // Accumulated corrections: zero at the start of the first interval.
    // J0, the constant part of the action corrections, is a change of the
    // mean actions; the orbit of ZEKL.TUV runs its angles at the rates of
    // the uncorrected actions, so the angles get the change of the mean
    // motion that J0 stands for: `drift` holds its integral up to
    // `drift_epoch` (MJD), from where J0 has been in force.
    double A0[3], J0[3], dA[3], dJ[3];
    double drift[3] = {0.0, 0.0, 0.0};
    double drift_epoch = interval.range.start;
    require_on_orbit(orbit, interval.range.start, 1);
    evaluate_at(orbit, header, interval, terms, interval.range.start, dA, dJ);
    for (int j = 0; j < 3; ++j) {
      A0[j] = -dA[j];
      J0[j] = -dJ[j];
    }

    bool intervals_left = true;
    PendingRecord record;
    for (record.number = 1; intervals_left; ++record.number) {
      if (!read_prediction_file_record(zekl_dat, record.number, record.bytes)) break;
      // A damaged record (a field outside its plausible range, an epoch out
      // of time order) is named and kept as it is: a correction added to it
      // would carry the damage on, and its epoch must not close the
      // intervals of the records after it.
      if (damaged_record_named(record.bytes, record.number, out_of_order, console)) {
        ++summary.damaged;
        continue;
      }
      if (station_field(record.bytes) == kShadowRecordMarker) {
        ++summary.shadow_records;
        continue;
      }
      const double t = get_f64(record.bytes.data(), 0) + get_f64(record.bytes.data(), 8);
      // Close intervals that end before the record; the record may fall
      // into a later one.
      while (intervals_left && t > interval.range.end) {
        require_on_orbit(orbit, interval.range.end, summary.intervals);
        add_action_offset_drift(rate_matrix, J0, interval.range.end - drift_epoch, drift);
        drift_epoch = interval.range.end;
        evaluate_at(orbit, header, interval, terms, interval.range.end, dA, dJ);
        for (int j = 0; j < 3; ++j) {
          A0[j] += dA[j];
          J0[j] += dJ[j];
        }
        if (!load_next_interval(corrections, summary.intervals + 1, terms, interval)) {
          intervals_left = false;
          break;
        }
        ++summary.intervals;
        require_on_orbit(orbit, interval.range.start, summary.intervals);
        evaluate_at(orbit, header, interval, terms, interval.range.start, dA, dJ);
        for (int j = 0; j < 3; ++j) {
          A0[j] -= dA[j];
          J0[j] -= dJ[j];
        }
      }
      // Before the interval in use (before the first interval,
      // or in a gap between two), after the last interval, or off the
      // tabulated orbit: the record keeps its fields.
      if (!intervals_left || !(t >= interval.range.start) || !inside_orbit(orbit, t)) {
        ++summary.outside;
        continue;
      }
      evaluate_at(orbit, header, interval, terms, t, dA, dJ);
      double drift_at_t[3] = {drift[0], drift[1], drift[2]};
      add_action_offset_drift(rate_matrix, J0, t - drift_epoch, drift_at_t);
      double angle_correction[3], action_correction[3];
      for (int j = 0; j < 3; ++j) {
        angle_correction[j] = A0[j] + dA[j] + drift_at_t[j];
        action_correction[j] = J0[j] + dJ[j];
        if (!std::isfinite(angle_correction[j]) || !std::isfinite(action_correction[j])) {
          stop_program("the correction of ZEKL.DAT record " + std::to_string(record.number) +
                       " is not a number; ZEKL.DAT is not changed");
        }
      }
      add_to_field(record.bytes, kAngleCorrectionOffset, angle_correction);
      add_to_field(record.bytes, kActionCorrectionOffset, action_correction);
      pending.push_back(record);
      ++summary.corrected;
      if (summary.corrected % 100 == 1) {
        console.line(format_line("('+',I4,F12.4,1P,6E10.2)",
                                 {summary.corrected, t, action_correction[0], action_correction[1],
                                  action_correction[2], angle_correction[0], angle_correction[1],
                                  angle_correction[2]}));
      }
    }
    // Records after the last interval keep their fields.
    if (!intervals_left) {
      const std::int32_t total = zekl_dat.record_count();
      for (; record.number <= total; ++record.number) {
        if (!read_prediction_file_record(zekl_dat, record.number, record.bytes)) break;
        if (damaged_record_named(record.bytes, record.number, out_of_order, console)) {
          ++summary.damaged;
        } else if (station_field(record.bytes) == kShadowRecordMarker) {
          ++summary.shadow_records;
        } else {
          ++summary.outside;
        }
      }
    }
  }

  // Every correction is known: write them back in place.
  for (const PendingRecord& corrected : pending) write_prediction_file_record(zekl_dat, corrected.number, corrected.bytes);
  zekl_dat.flush();
  delete_file_nocase(kOrbitSpanFileName);
  return summary;
}

}  // namespace slr

#include "improvement/improvement_run.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "earth_models/station_file.hpp"
#include "earth_models/term_files.hpp"
#include "improvement/fresh_start_command.hpp"
#include "improvement/improvement_outputs.hpp"
#include "improvement/interval_loop.hpp"
#include "improvement/run_output_names.hpp"
#include "improvement/series_terms.hpp"
#include "improvement/station_adjustment.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/initial_elements_file.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/interruption.hpp"
#include "record_files/listing_run.hpp"

namespace slr {

// ---------------------------------------------------------------------------
// Scan of the prediction file

namespace {

void both(Console& console, ListingFile& listing, const std::string& cc_line) {
  console.line(cc_line);
  listing.line(cc_line);
}

// The records of ZEKL.DAT that a damaged field makes unusable (a value
// outside its plausible range, prediction_record_damage, or an epoch out of
// time order), each reported with its record number; and the count of the
// points that earlier runs marked rejected.
std::set<std::int32_t> damaged_records(DirectRecordFile& file, std::int32_t& marked_before, Console& console,
                                       ListingFile& listing) {
  std::set<std::int32_t> skipped;
  struct Point {
    std::int32_t record;
    double epoch;
  };
  std::vector<Point> points;
  PredictionRecordBytes bytes;
  marked_before = 0;
  auto report = [&](std::int32_t record, double epoch, const char* why) {
    skipped.insert(record);
    both(console, listing,
         format_line("(1X,'record',I6,' of ZEKL.DAT: the epoch',1PE12.4,' ',A,': the record is skipped')",
                     {record, Reported{epoch}, why}));
  };
  for (std::int32_t record = 1; read_prediction_file_record(file, record, bytes); ++record) {
    const std::int16_t station = station_field(bytes);
    if (station < -10000) {
      ++marked_before;
      continue;
    }
    const PredictionRecordDamage damage = prediction_record_damage(bytes);
    if (damage.damaged()) {
      skipped.insert(record);
      both(console, listing, damaged_prediction_record_line(record, damage));
      continue;
    }
    if (station == kShadowRecordMarker) continue;
    points.push_back({record, unpack_prediction_record(bytes).epoch()});
  }
  // A single point out of time order between two neighbours in order, or
  // an end point out of order or far from its neighbour.
  std::vector<double> epochs;
  epochs.reserve(points.size());
  for (const Point& p : points) epochs.push_back(p.epoch);
  const std::vector<EpochOrderFault> faults = epoch_order_faults(epochs);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (faults[i] != EpochOrderFault::kNone) {
      report(points[i].record, points[i].epoch, epoch_order_fault_text(faults[i]));
    }
  }
  return skipped;
}

}  // namespace

void explain_stop(Console& console, ListingFile& listing, const std::string& cc_line) {
  both(console, listing, cc_line);
  if (cc_line.size() < 2 || !standard_error_is_separate()) return;
  console.flush();
  std::fprintf(stderr, "ZEKLQAW: %s\n", cc_line.c_str() + 1);
  std::fflush(stderr);
}

std::string run_variant_line(std::int16_t run_variant) {
  std::string line;
  if (run_variant < 0) {
    line = "it is minus variant : only initial elements";
  } else if (run_variant == 0) {
    line = "it is zerous variant : some station coordinate";
  } else if (run_variant == 1) {
    line = "it is first  variant :  all station coordinate";
  } else {
    line = "it is second variant :   no station coordinate";
  }
  return line + " will be adjusted";
}

std::int16_t series_minus_flag(int term_count) {
  return term_count <= kMinusVariantSeriesTerms ? kMinusVariant : std::int16_t{0};
}

void scan_observations(std::int16_t& minus_flag, ObservedStationList& observed,
                       const ImprovementStationTable& stations, const double& n_rev_per_day,
                       DirectRecordFile& prediction_file, ObservationScan& scan, std::int16_t& run_variant,
                       Console& console, ListingFile& listing) {
  observed = ObservedStationList{};
  std::array<double, kObservedStationCapacity> last_epoch_of{};  // per entry, MJD
  const double gap = 0.6 / n_rev_per_day;  // six tenths of a revolution, days
  double correction_sum = 0.0;
  std::int32_t valid = 0;
  double first_epoch = 0.0, last_epoch = 0.0;

  scan.skipped_records = damaged_records(prediction_file, scan.marked_before, console, listing);
  if (scan.marked_before > 0) {
    // Marks this run did not set: earlier runs rejected these points, and
    // this one will not see them (a new ZEKL.DAT of ZEKL has none).
    both(console, listing,
         format_line("(1X,I6,' normal points of ZEKL.DAT are marked rejected by an earlier run:',"
                     "' they are not used')",
                     {scan.marked_before}));
  }
  PredictionRecordBytes bytes;
  std::int32_t record = 1;
  for (; read_prediction_file_record(prediction_file, record, bytes); ++record) {
    const std::int16_t station = station_field(bytes);
    if (station < -10000 || station == kShadowRecordMarker) continue;
    if (scan.skipped_records.count(record) != 0) continue;
    const PredictionRecord point = unpack_prediction_record(bytes);
    const double epoch = point.epoch();
    ++valid;
    if (valid == 1) first_epoch = epoch;
    if (valid <= kCorrectionCheckPoints) {
      for (double a : point.angle_correction) correction_sum += std::fabs(a);
    }
    last_epoch = epoch;

    int j = observed.find(station);
    if (j > 0) {
      ++observed.Observations(j);
    } else {
      // A new station; past the capacity the last entry is taken over.
      if (observed.count < kObservedStationCapacity) ++observed.count;
      j = observed.count;
      observed.Station(j) = station;
      observed.Observations(j) = 1;
    }
    double& last = last_epoch_of[static_cast<std::size_t>(j - 1)];
    if (epoch - last > gap) ++observed.Passes(j);
    last = epoch;
  }
  scan.end_record = record;
  scan.valid_points = valid;
  if (valid == 0) {
    // Without a normal point there is no data span to lay intervals on.
    stop_program("no normal points in file ZEKL.DAT: nothing to improve the orbit with");
  }
  scan.first_day = std::floor(first_epoch);
  scan.last_day = std::floor(last_epoch);
  if (correction_sum < kNoCorrectionSum) minus_flag = kMinusVariant;

  both(console, listing, " ");
  both(console, listing, format_line("(1X,'there are observations from  ',I3,'  stations')", {observed.count}));

  run_variant = kHighestRunVariant;
  if (minus_flag < 0) run_variant = minus_flag;
  for (int j = 1; j <= observed.count; ++j) {
    const int entry = stations.find(observed.Station(j));
    if (entry == 0) {
      explain_stop(console, listing,
                   format_line("(1X,'in file  STNQAW.KTB  there is no',' information about Station number',I6)",
                               {observed.Station(j)}));
      stop_program(kUnknownStationMessage);
    }
    const std::int16_t status = stations.status_flag(entry);
    run_variant = std::min(run_variant, status);
    observed.Status(j) = status;
    if (status >= 0) {
      both(console, listing,
           format_line("(1X,'station  ',I5,'  :',I5,' obs.  on ',I4,' pass.',A)",
                       {observed.Station(j), observed.Observations(j), observed.Passes(j),
                        status >= 1 ? "-  fixed coordinates" : "- adjust coordinates"}));
    }
  }
  if (minus_flag < 0) run_variant = minus_flag;
  both(console, listing, " " + run_variant_line(run_variant));
}

// ---------------------------------------------------------------------------
// Adjusted parameters and the interval grid

void select_adjusted_parameters(AdjustmentVector& adjusted, const AdjustmentVector& table) {
  adjusted = AdjustmentVector{};
  for (int j : {1, 2, 3, 4, 5, 6, 9, 13, 17}) adjusted(j) = table(j);
}

FittingInterval first_fitting_interval(const double& first_day, const double& last_day, const double& n_rev_per_day,
                                       bool minus_variant) {
  FittingInterval interval;
  if (minus_variant) {
    interval.length = last_day - first_day + 2.0;
    interval.start = first_day - 1.0;
    interval.end = last_day + 1.0;
    interval.centre = first_day - 1.0 + interval.length / 2.0;
    return interval;
  }
  double origin = kGridOrigin;
  interval.length = kDefaultIntervalLength;
  if (n_rev_per_day <= kSlowMeanMotion) {
    interval.length = kSlowIntervalLength;
    origin = first_day - 7.5;
  }
  // The first centre of the grid after the first day (remainder with the
  // sign of the dividend).
  interval.centre = first_day - std::fmod(first_day - origin, interval.length) + interval.length;
  interval.start = interval.centre - interval.length / 2.0;
  interval.end = interval.centre + interval.length / 2.0;
  return interval;
}

void advance_fitting_interval(FittingInterval& interval) {
  interval.start += interval.length;
  interval.end += interval.length;
  interval.centre += interval.length;
}

bool another_fitting_interval(const FittingInterval& next, const double& last_day, const std::int32_t& end_record,
                              const std::int32_t& next_record) {
  return last_day - next.centre >= 0.0 && end_record - next_record > kRecordsForAnotherInterval;
}

// ---------------------------------------------------------------------------
// The run

namespace {

// The set of ZEKINIT.DAT in use becomes the run's.
void take_initial_elements(ImprovementRun& run) {
  const InitialElements& e = run.elements;
  run.X = e.x;
  run.Z = e.z;
  run.Y = e.y;
  run.T0 = e.scalars.T0;
  run.n_rev_per_day = e.scalars.n;
  run.c1 = e.scalars.c1;
  run.c2 = e.scalars.c2;
  run.c3 = e.scalars.c3;
  run.p0 = e.p0;
  run.p = e.p;
  // Ct of the printed results, and the scale as printed Cr.
  run.semi_major_axis_m = run.Z[7] * 1000.0;
  run.ct_factor = 1.5e-12 / run.semi_major_axis_m * 86400.0 * 86400.0 / kFullTurn;
  run.ct_factor_inverse = 1.0 / run.ct_factor;
  // A satellite file without an area gives no printed Cr rather than an
  // infinite one.
  run.area_mass_factor = e.A != 0.0 ? e.M * 0.001 / e.A : 0.0;
}

void check_usable_elements(const ImprovementRun& run) {
  check_orbit_constants(run.elements);
  if (!(run.semi_major_axis_m > 0.0) || !std::isfinite(run.semi_major_axis_m)) {
    stop_program(std::string(kInitialElementsFileName) + ": the semi-major axis Z(8) is not a positive number");
  }
  if (!std::isfinite(run.p) || !std::isfinite(run.p0) || run.p0 == 0.0) {
    stop_program(std::string(kInitialElementsFileName) +
                 ": the radiation-pressure scales p and p0 must be numbers, p0 not 0");
  }
}

void start_up(ImprovementRun& run, Console& console, ListingFile& listing) {
  prepare_chebyshev_nodes(kChebyshevCoefficients, run.nodes);

  run.title = empty_satellite_title();
  read_satellite_text(run.title, listing);
  read_station_table(run.stations);
  run.elements_calls = 0;
  read_initial_elements(run.elements_calls, run.elements, &listing);
  take_initial_elements(run);
  check_usable_elements(run);

  setup_equation_constants(run.x1, run.x2, run.x3, run.x4, run.X, run.Y, run.setup_record, run.reference_actions,
                           run.element_map, run.rate_matrix);
  for (int k = 1; k <= 4; ++k) run.position_record.R(k) = run.Z[static_cast<std::size_t>(k - 1)];
  // The scale p is varied by its parameter scale, so that the scale partial
  // is the range change for one scale unit, as the solution reads it.
  run.scale_increment = run.scale_table(8);
  limit_series_terms(run.series, run.constant_sums, run.marks, run.variational_terms, run.active_terms, run.p,
                     run.p0, run.scale_increment);
  if (run.series.n == 0) {
    // Without the terms there is no orbit to integrate (ZEKL and thgen
    // stop on the same condition, naming the same file).
    stop_program("no terms of the theory (ZEKTH.SEQ missing or empty): the orbit cannot be integrated; "
                 "ZEKINIT.DAT and ZEK.SAT are kept as they are");
  }
  run.minus_flag = series_minus_flag(run.series.n);
  load_shadow_series_terms(run.shadow, run.p, run.p0);
  for (const std::string& line :
       missing_input_lines({{"ZEKPR.SEQ", "no radiation-pressure terms and no shadow series in the orbit"}})) {
    both(console, listing, " " + line);
  }

  if (!run.prediction.open_existing(kPredictionFileName, kPredictionRecordLength, &kPredictionRecordReals)) {
    stop_for_missing_input(kNoPredictionFileMessage, kRunZeklFirstHint);
  }
  refuse_empty_prediction_file("nothing to improve the orbit with; ZEKINIT.DAT and ZEK.SAT are kept as they are");
  if (run.prediction.trailing_bytes() != 0) {
    // ZEKL was stopped while writing it: the last record is incomplete.
    throw_file_error("read", kPredictionFileName,
                     "ends inside a record (" + std::to_string(run.prediction.trailing_bytes()) +
                         " bytes after the last whole one): the file is incomplete, run ZEKL again");
  }
  scan_observations(run.minus_flag, run.observed, run.stations, run.n_rev_per_day, run.prediction, run.scan,
                    run.run_variant, console, listing);

  if (run.scan.first_day - run.T0 < -kMovedSetLead) {
    // The data begin well before the element epoch: the moved set.
    read_initial_elements(run.elements_calls, run.elements, &listing);
    take_initial_elements(run);
    check_usable_elements(run);
  }
  double difference = 0.0;
  tt_minus_utc_days(run.T0, difference);
  run.T0 += difference;

  // Every name the run will write is tried now, before its first change
  // (ZEKLQAW.DAT of an earlier run goes below) and before the fit: a name
  // refused at the end would leave the files of the fit half written.
  check_run_outputs(improvement_run_outputs(run.scan.first_day, run.scan.last_day, run.run_variant));

  if (run.run_variant < 0) {
    run.rejection_factor = kMinusRejectionFactor;
    run.adjustment_cap = kMinusAdjustmentVariantCap;
  }
  if (run.run_variant == 0) {
    for (const std::string& line : missing_input_lines(
             {{kStationResidualFileName, "the station adjustment starts without the residuals of earlier runs"}})) {
      both(console, listing, " " + line);
    }
    copy_residual_file(run.staging, run.station_residuals, console);
  }
  if (run.run_variant == 0 || run.run_variant == 1) {
    run.residual_file.create(kResidualFileName);
  } else if (file_exists_nocase(kResidualFileName)) {
    // This variant writes no residual file: the one of an earlier run goes,
    // so that globsol never solves it again beside this run's elements.
    delete_file_nocase(kResidualFileName);
    both(console, listing, " ZEKLQAW.DAT of an earlier run is deleted: this run variant writes none for globsol");
  }
  both(console, listing, " ");
}

// The empirical coefficients of the intervals, before the protocol gets
// them. Ct and Cr stand for the forces the term files leave out: a finite
// value beyond its protocol column (Ct F7.3, in 1e-12 m/s^2: drag on a low
// satellite exceeds it) is a result, printed as asterisks there and given
// in full by a line on the screen, in the listing and after the protocol's
// tables. A value that is not a number makes the elements, pole and LOD
// fitted with it no results: the run stops before it replaces any file.
std::vector<std::string> check_empirical_coefficients(const ImprovementRun& run, Console& console,
                                                      ListingFile& listing) {
  if (run.run_variant < 0) return {};
  const int intervals = std::min<int>(run.interval_index, kIntervalTableRows);
  const EmpiricalCoefficientColumns check = check_empirical_coefficient_columns(run.rows.data(), intervals);
  if (!check.not_finite.empty()) {
    explain_stop(console, listing, " " + check.not_finite);
    stop_program(kForceModelMessage);
  }
  for (const std::string& line : check.beyond_column) both(console, listing, " " + line);
  return check.beyond_column;
}

// The protocol and the station adjustment of a run that ended normally.
void write_protocol(ImprovementRun& run, Console& console, ListingFile& listing,
                    const std::vector<std::string>& beyond_column) {
  if (run.staging.is_open()) run.staging.close(true);
  if (run.residual_file.is_open()) run.residual_file.close();
  if (run.run_variant < 0) return;
  const int intervals = std::min<int>(run.interval_index, kIntervalTableRows);
  ListingFile protocol;
  std::string name;
  const std::int16_t interval_digit = static_cast<std::int16_t>(kDefaultIntervalLength);
  open_dated_print_file(run.scan.first_day, run.scan.last_day, run.run_variant, interval_digit, name, protocol);
  write_protocol_tables(protocol, run.rows.data(), run.element_rows.data(), intervals);
  if (!beyond_column.empty()) {
    protocol.line(" ");
    for (const std::string& line : beyond_column) protocol.line(" " + line);
  }
  if (run.run_variant == 0) {
    adjust_station_coordinates(run.staging, run.observed, run.stations, 1.0, run.station_record_count,
                               run.station_residuals, kStationPseudoInverseTolerance, run.rejection_factor, console,
                               listing, protocol);
  }
  close_dated_protocol(protocol, name);
}

// The improved elements to write back into ZEK.SAT and ZEKINIT.DAT,
// computed and checked before any file is touched.
EndProcessingPlan plan_write_back(ImprovementRun& run, Console& console, ListingFile& listing) {
  if (run.solved_intervals == 0) {
    // Nothing was improved: the user's elements stay as they are. What
    // each interval lacked comes first.
    for (const UnsolvedInterval& interval : run.unsolved) {
      explain_stop(console, listing, unsolved_interval_line(interval));
    }
    stop_program(kNoSolutionMessage);
  }
  EndProcessingInput input;
  input.run_variant = run.run_variant;
  input.interval_length_days = run.interval.length;
  input.last_pass_day = run.day;
  input.span_end = run.span.Tb;
  input.element_epoch_tt = run.T0;
  input.first_interval_start_tt = run.first_interval_start_tt;
  input.elements = &run.elements;
  input.current.z = run.Z;
  input.current.n = run.n_rev_per_day;
  input.current.c1 = run.c1;
  input.current.c2 = run.c2;
  input.current.c3 = run.c3;
  SatelliteDescription& d = input.description;
  d.title = run.title;
  d.middle = run.middle;
  d.ct = run.ct;
  d.iteration = run.iteration;
  d.points_used = run.points_used;
  d.points_read = run.points_read;
  d.first_epoch = run.first_epoch;
  d.last_epoch = run.last_epoch;
  d.min_residual_m = run.post_fit_min;
  d.max_residual_m = run.post_fit_max;
  d.sigma_m = run.sigma;

  EndProcessingOrbit orbit;
  // Mean elements on the last Chebyshev span at a TT epoch.
  orbit.middle_elements_at = [&run](double epoch_tt, ElementSet& set, MiddleElements& middle) {
    if (!span_reaches(run.span, epoch_tt - run.day)) {
      // Never evaluate a span that does not hold the epoch.
      stop_program("no orbit span of the run holds the epoch" + fmt_f(epoch_tt, 12, 5) +
                   " of the elements to write back: " + std::string(kInitialElementsFileName) + " and " +
                   kSatelliteFileName + " are kept as they were");
    }
    double angles[3], actions[3], egh[3];
    span_state(run, epoch_tt - run.day, angles, actions);
    for (double& a : angles) {
      a = std::fmod(a, kFullTurn);
      if (a < 0.0) a += kFullTurn;
    }
    constants_of_motion(run, actions, egh);
    run_middle_elements(run, epoch_tt - run.T0, egh, angles, set.z, middle);
    set.n = middle.mean_motion;
    set.c3 = middle.lambda[0];
    set.c1 = middle.lambda[1];
    set.c2 = middle.lambda[2];
  };
  // The final elements of the first interval, at its start.
  orbit.moved_set_elements = [&run](ElementSet& set) {
    if (!run.first_interval_elements_set) return false;
    double e1 = 0.0, e2 = 0.0, e3 = 0.0, angles[3], egh[3];
    unpack_elements(run.first_interval_elements, e1, e2, e3, angles[0], angles[1], angles[2]);
    intermediate_orbit_from_elements(run.x1, run.x3, run.x4, e1, e2, e3, egh[0], egh[1], egh[2]);
    MiddleElements middle;
    run_middle_elements(run, 0.0, egh, angles, set.z, middle);
    set.n = middle.mean_motion;
    set.c3 = middle.lambda[0];
    set.c1 = middle.lambda[1];
    set.c2 = middle.lambda[2];
    return true;
  };
  EndProcessingPlan plan = plan_end_processing(input, orbit);
  // Elements whose perigee lies under the Earth's surface, or of no bound
  // orbit, are no result (a fit run away from a rough start): the user's
  // files stay as they are, also after a failed fit.
  const InitialElementsContent& content = plan.content;
  for (const ParameterVector* v : {&content.z, content.with_moved_set ? &content.moved : nullptr}) {
    if (v == nullptr) continue;
    const std::string fault = orbit_above_surface_fault(*v);
    if (!fault.empty()) {
      explain_stop(console, listing, " the elements of the fit give no orbit above the Earth: " + fault);
      stop_program(kNoOrbitAboveTheEarthMessage);
    }
  }
  return plan;
}

// The elements the next run starts its first pass from, at the epoch of a
// set written into ZEKINIT.DAT: the state of the set (build_reference_series)
// through the element map of the reference orbit (elements_of_state), as
// the pass start of the next run forms them.
void next_run_start_elements(const ImprovementRun& run, const ParameterVector& z, const ElementScalars& scalars,
                             double elements[6]) {
  IntermediateOrbitRecord record;
  for (int k = 1; k <= 4; ++k) record.R(k) = run.X[static_cast<std::size_t>(k - 1)];
  double time = 0.0, angles[3], actions[3];
  build_reference_series(scalars.T0, z, record, scalars.c1, scalars.c2, scalars.c3, time, angles, actions,
                         kFullTurn * 0.25);
  elements_of_state(record, angles, actions, run.reference_actions, run.element_map, elements, kDegreesPerRadian);
}

// The elements written lie beyond the reach of the reference orbit of
// ZEKINIT.DAT: the next run starts from them, linearised about that orbit.
// When the run also moved the shape of the orbit (a, e, i) by more than
// its own sigma (fresh_start_advised), the line that says so and the
// command that makes a fresh ZEKINIT.DAT from them (true); a run at its
// fit, whose next run linearises at the point where it did, says nothing.
bool tell_fresh_start(const ImprovementRun& run, const EndProcessingPlan& plan, Console& console,
                      ListingFile& listing) {
  const ReferenceDistance distance = reference_distance(plan.content);
  if (!distance.beyond_reach) return false;
  // The set written (the moved set, else that of the last interval with a
  // solution) as the next run starts from it, against the same interval's
  // elements before its first solution (both of one epoch, both through
  // the element map of the reference orbit).
  const FreshStartSet set = fresh_start_set(plan.content);
  const double* before = plan.content.with_moved_set ? run.first_interval_elements_read : run.solved_elements_read;
  double after[6];
  next_run_start_elements(run, *set.z, *set.scalars, after);
  const double shape_change_m = orbit_shape_change_m(run.x1, before, after);
  // The fit's sigma: the failed pass's, else the largest of the intervals'
  // last passes (the minus variant keeps no table: its one interval's).
  double sigma_m = run.sigma;
  if (run.run_variant != kFailedFitVariant) {
    double largest = 0.0;
    for (int k = 0; k < std::min<int>(run.interval_index, kIntervalTableRows); ++k) {
      largest = std::max(largest, run.rows[static_cast<std::size_t>(k)].sigma_m);
    }
    if (largest > 0.0) sigma_m = largest;
  }
  if (!fresh_start_advised(distance, shape_change_m, sigma_m, run.fit_at_minimum)) return false;
  both(console, listing,
       format_line("(1X,'the elements written lie beyond the reach of the reference orbit of ZEKINIT.DAT',"
                   "' (a by',F10.3,' km, e by',1PE10.2,', i by',0PF9.4,' deg), and this run moved the shape of',"
                   "' the orbit by',1PE9.2,' m (a, e or i), more than its standard deviation of',1PE10.3,' m: the',"
                   "' fit has not settled, and linearised about that orbit the next run may move away from the',"
                   "' fit; this command, run here (make_elements on the PATH), makes a fresh ZEKINIT.DAT and',"
                   "' ZEK.SAT from the elements written, for the next run:')",
                   {distance.da_km, distance.de, distance.di_deg, shape_change_m, sigma_m}));
  both(console, listing,
       " " + make_elements_command(plan.content, plan.description.title, run.run_variant == kFailedFitVariant));
  if (run.run_variant == kFailedFitVariant) {
    // The command replaces the failed fit's files: make_elements keeps them
    // as numbered copies and leaves the .BAK files, which hold the elements
    // from before the failed fits, where they are (the fresh start it
    // writes belongs to the failed series, so the next failed fit leaves
    // them there too). The line begins otherwise than the command, so that
    // the last line beginning with the program's name is the command.
    both(console, listing, std::string(" ") + kFreshStartAfterFailedFitNote);
  }
  return true;
}

void run_steps(ImprovementRun& run, Console& console, ListingFile& listing) {
  ComputingStage stage(
      "setting up the orbit from the elements of ZEKINIT.DAT and the terms of ZEKTH.SEQ and ZEKPR.SEQ for the "
      "normal points of ZEKL.DAT");
  start_up(run, console, listing);
  // The rejection marks of the passes stand only when the run completes:
  // a stop on the way (or a file error) unwinds through this guard, which
  // takes them out of ZEKL.DAT again.
  ProvisionalRejectionMarks marks(run.rejection_marks, run.prediction, console, listing);
  run.interval = first_fitting_interval(run.scan.first_day, run.scan.last_day, run.n_rev_per_day,
                                        run.run_variant < 0);
  // Each interval fit names its interval (a stage of its own).
  stage.move_on("improving the orbit from the elements of ZEKINIT.DAT over the normal points of ZEKL.DAT");
  run_interval_loop(run, console, listing);
  // Everything the run writes back is computed and checked, and both
  // backups stand, before the first file is replaced (ZEKLQAW.DAT and
  // ZEKLcoor.qaw by the protocol step, then ZEK.SAT and ZEKINIT.DAT).
  stage.move_on("computing the improved elements for ZEK.SAT and ZEKINIT.DAT from the interval fits");
  const EndProcessingPlan plan = plan_write_back(run, console, listing);
  const std::vector<std::string> beyond_column = check_empirical_coefficients(run, console, listing);
  {
    // A .BAK of a failed series moves to its numbered name and the files
    // read take its place as one step, and the line that says where it went
    // stands before a stop signal is acted upon.
    const InterruptionDeferred backups;
    for (const std::string& line : keep_backups(plan)) both(console, listing, line);
  }
  // The results of the fit are written as a whole: a stop signal from here
  // on waits until the protocol, ZEKLcoor.qaw, ZEK.SAT, ZEKINIT.DAT and the
  // marks are settled (a few file writes), so that it never splits them.
  const InterruptionDeferred results;
  stage.move_on("writing the results of the interval fits and the station adjustment");
  write_protocol(run, console, listing, beyond_column);
  stage.move_on("writing the improved elements into ZEK.SAT and ZEKINIT.DAT");
  write_end_processing(plan, listing);
  const bool command_printed = tell_fresh_start(run, plan, console, listing);
  run.next_step = run.fit_at_minimum   ? FailedFitNextStep::kChangeInputs
                  : command_printed    ? FailedFitNextStep::kFreshStartCommand
                                       : FailedFitNextStep::kRerun;
  // A failed fit writes its elements back for the rerun, but its job is
  // not done (exit code 2): the rerun starts from all the points.
  if (run.run_variant == kFailedFitVariant) {
    marks.undo();
  } else {
    marks.keep();
  }
  run.prediction.close();
}

}  // namespace

std::string failed_fit_last_line(FailedFitNextStep next) {
  std::string line = kFitFailedMessage;
  switch (next) {
    case FailedFitNextStep::kFreshStartCommand:
      return line + "; next: run the make_elements command printed above, then obsprep, ZEKL and ZEKLQAW again";
    case FailedFitNextStep::kChangeInputs:
      return line + "; the fit reached its minimum on these inputs and a rerun ends the same way: change the term"
                    " files (ZEKTH.SEQ, ZEKPR.SEQ) or the data, then run obsprep, ZEKL and ZEKLQAW again";
    case FailedFitNextStep::kRerun:
      break;
  }
  return line + "; next: run obsprep, ZEKL and ZEKLQAW again, from the elements written";
}

void zeklqaw_main() {
  Console& console = screen();
  ScratchFiles scratch;
  scratch.add(kStationResidualStagingName);
  scratch.add("FUN.TMP");
  scratch.add(kPartialsScratchFileName);
  scratch.add("t.tmp");

  // The inputs every run needs, before the listing or any other file is
  // touched: each missing one ends the run with exit code 1, with the
  // system's own line where it has one.
  if (!file_exists_nocase(kStationFileName)) stop_for_missing_input("no File STNQAW.KTB", kStationFileHint);
  if (!file_exists_nocase(kInitialElementsFileName)) throw_missing_initial_elements();
  require_theory_term_file();
  if (!file_exists_nocase(kPredictionFileName)) stop_for_missing_input(kNoPredictionFileMessage, kRunZeklFirstHint);

  auto run = std::make_unique<ImprovementRun>();
  ListingFile listing;
  listing.open(kImprovementListingName);
  // A stop, a stop signal or a file error from here on is noted in the
  // listing too, after every line the run wrote before it; a routine that
  // refused its arguments stops the run the same way.
  run_noting_stops(listing, "ZEKLQAW", [&] {
    listing.say("            Programm  ZEKLQAW");
    listing.say("            --------- --------");
    listing.say("  to realise the Process of Orbits Improvement");
    run_steps(*run, console, listing);
  });
  // The results are written: a stop signal that came while they were
  // written, or comes now, finds them complete, and the run ends as it
  // would have, with its closing lines (after a failed fit the line that
  // says where the user's elements are, exit code 2).
  const InterruptionDeferred closing;
  const bool failed = run->run_variant == kFailedFitVariant;
  const std::string failed_line = failed_fit_last_line(run->next_step);
  if (failed) listing.say(failed_line);
  listing.close();
  console.say(kImprovementFinishedMessage);
  // The elements of the failed interval are written back so that the user
  // can iterate, but the job is not done: the last line says so, exit 2.
  if (failed) stop_program(failed_line);
}

}  // namespace slr

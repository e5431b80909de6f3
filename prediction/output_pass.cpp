/*
 * Turns the time-ordered prepared observations into prediction records, and puts an ingress and an
 * egress shadow record around the umbra of each eclipse read from the merged shadow list. An
 * EclipseProgress tracks the one eclipse that is pending. When the first observation reaches its
 * penumbra, prepare_eclipse_losses fills that eclipse's EclipseLosses through phase_changes and
 * penumbral_losses, using the span table, the shadow-series rates at mid-umbra and the
 * radiation-pressure terms. Each observation then walks that eclipse's phases in order, and can
 * consume several whole eclipses. Its record carries minus the accumulated losses and minus the
 * loss of its own sample. Both term sets are loaded before the first eclipse can be prepared.
 */
#include "prediction/output_pass.hpp"

#include <cmath>
#include <string>

#include "earth_models/observation_preparation.hpp"
#include "earth_models/term_files.hpp"
#include "orbit_core/mean_element_rates.hpp"
#include "prediction/periodic_perturbations.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/errors.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/sequential_record_file.hpp"
#include "record_files/text_files.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

namespace {

// Eclipse times of "no eclipse pending": beyond every epoch of a run.
constexpr double kNoEclipse = 1.0e6;

// An epoch (MJD) for a message.
std::string mjd_text(double v) { return "MJD " + fmt_f(v, 0, 6); }

// The state of the tabulated orbit at t; t must lie inside the span table.
void state_at(const OrbitSpans& spans, double t, double angles[3], double actions[3]) {
  // evaluate reports the epoch it actually used, and any difference means t fell outside the
  // spans. The run then stops, with both span ends in the message, rather than go on with a state
  // taken at another epoch.
  const double evaluated = spans.evaluate(t, angles, actions);
  if (evaluated != t) {
    stop_program(std::string(kMergedShadowListName) + ": eclipse epoch " + mjd_text(t) +
                 " lies outside the orbit spans of this run (" + mjd_text(spans.first_begin()) + " to " +
                 mjd_text(spans.last_end()) + ")");
  }
}

// Changes P_A(k), P_L(k) over one penumbral phase: the shadow-series rates
// (rad/s, action units/s) times the seconds since the phase began plus the
// periodic part of the radiation-pressure terms at the sample.
void phase_changes(double begin, double length_days, const double angle_rates[3], const double action_rates[3],
                   const EclipseModel& model, PeriodicPerturbationWork& work, PhaseTable& P_A, PhaseTable& P_L) {
  // Every sample hands the periodic evaluation no Chebyshev block, a light-time flag of 1 and only
  // the direct terms.
  const ChebyshevBlockView no_block;
  const std::int16_t light_time = 1;
  const PerturbationTerms direct = PerturbationTerms::kDirect;
  for (int k = 1; k <= kPhaseSamples; ++k) {
    // Samples step by a tenth of the phase, so sample 1 sits at begin and sample 11 at begin +
    // length. For example, a phase of 0.002 d puts sample 3 at begin + 0.0004 d.
    const double t = begin + (k - 1) * length_days / 10.0;
    // The same (k - 1) tenths of the phase are taken in seconds, because the rates are per second.
    const double offset_s = (k - 1) * (length_days / 10.0) * kSecondsPerDay;
    double dtheta[3] = {0.0, 0.0, 0.0};
    double dp[3] = {0.0, 0.0, 0.0};
    // With no radiation terms (n = 0) the periodic part stays zero and P is the linear rate part
    // alone, so no state lookup is needed.
    if (model.radiation_terms.n > 0) {
      double angles[3], actions[3];
      state_at(model.spans, t, angles, actions);
      evaluate_periodic_perturbations(work, light_time, model.Z, model.Y, model.Mc, direct, no_block,
                                      model.radiation_terms, t, angles, actions, model.reference_actions.data(), dtheta,
                                      dp);
    }
    for (int i = 0; i < 3; ++i) {
      // At sample 1 the offset is zero, so P there is only the periodic part.
      P_A[k - 1][i] = angle_rates[i] * offset_s + dtheta[i];
      P_L[k - 1][i] = action_rates[i] * offset_s + dp[i];
    }
  }
}

// A contact list out of time order or with values that are not numbers
// cannot be placed among the observations.
void check_shadow_event(const ShadowEvent& e, int serial) {
  // Requires four finite contact epochs in the order penumbra in <= umbra in <= umbra out <=
  // penumbra out. A NaN fails both the isfinite tests and the comparisons.
  bool ok = std::isfinite(e.t_pen_in) && std::isfinite(e.t_umb_in) && std::isfinite(e.t_umb_out) &&
            std::isfinite(e.t_pen_out) && e.t_pen_in <= e.t_umb_in && e.t_umb_in <= e.t_umb_out &&
            e.t_umb_out <= e.t_pen_out;
  // Every sampled entry and exit fraction must also be finite; they are read through the one-based
  // F_in and F_out.
  for (int k = 1; k <= kPhaseSamples; ++k) ok = ok && std::isfinite(e.F_in(k)) && std::isfinite(e.F_out(k));
  if (!ok) {
    throw_file_error(
        "read", kMergedShadowListName,
        "eclipse " + std::to_string(serial) + ": contact epochs not in time order or a value that is not a number");
  }
}

// Sample of a phase for an epoch in it: trunc(10 (t - begin)/length + 1),
// at most 11.
int phase_sample(double t, double begin, double length) {
  // An epoch at 37% of the phase gives 10 x 0.37 + 1 = 4.7, which truncates to sample 4. The phase
  // end gives 11, and the clamp keeps anything past the end at 11 and anything before begin at 1.
  const int k = static_cast<int>(10.0 * (t - begin) / length + 1.0);
  return k > kPhaseSamples ? kPhaseSamples : (k < 1 ? 1 : k);
}

void accumulate(std::array<double, 3>& sum, const std::array<double, 3>& loss) {
  for (std::size_t i = 0; i < 3; ++i) sum[i] += loss[i];
}

// Where the pass stands with the current eclipse.
struct EclipseProgress {
  // While pending is false the inner eclipse loop of the pass is never entered.
  bool pending = false;
  ShadowEvent event;
  std::int16_t serial = 0;
  // Makes prepare_eclipse_losses run once per eclipse, at the first observation at or after
  // penumbra entry.
  bool prepared = false;
  bool ingress_written = false;
  bool egress_written = false;
  // Record number of the ingress record, kept so that it can be rewritten once the egress number
  // and the umbra count are known.
  std::int32_t ingress_record = 0;
  // Observation counts per phase; umbra_points goes into the egress record and into the rewritten
  // ingress record.
  int entry_points = 0;
  int umbra_points = 0;
  int exit_points = 0;
  EclipseLosses losses;

  // Clears all flags, counts and losses before taking the next eclipse, so nothing of the previous
  // eclipse carries over.
  void start(const ShadowEvent& next, std::int16_t next_serial) {
    *this = EclipseProgress{};
    pending = true;
    event = next;
    serial = next_serial;
  }
  // Clears the progress, leaving pending false, and parks the four contact epochs at kNoEclipse.
  void finish() {
    *this = EclipseProgress{};
    event.t_pen_in = event.t_umb_in = event.t_umb_out = event.t_pen_out = kNoEclipse;
  }
};

// Builds the boundary-1 record at umbral entry from the umbral changes and the entry-phase
// figures. The pass first calls it with a provisional egress number (own + 1) and zero umbra
// points, then again with the true values.
ShadowRecord ingress_record(const EclipseProgress& e, std::int32_t own, std::int32_t egress, int umbra_points) {
  const ShadowEvent& ev = e.event;
  const EclipseLosses& l = e.losses;
  ShadowRecord r;
  r.time = ev.t_umb_in;
  r.other_time = ev.t_umb_out;
  r.umbral_duration_days = ev.t_umb_out - ev.t_umb_in;
  r.action_change = l.umbral_action_change;
  r.angle_change = l.umbral_angle_change;
  r.phase_length_days = static_cast<float>(l.entry_length_days);
  r.fraction_sum = static_cast<float>(l.entry_fraction_sum);
  r.occulted_length_days = static_cast<float>(l.entry_occulted_days);
  r.entry_phase_points = static_cast<float>(e.entry_points);
  r.boundary = 1;
  r.ingress_record = static_cast<std::int16_t>(own);
  r.egress_record = static_cast<std::int16_t>(egress);
  r.umbra_points = static_cast<std::int16_t>(umbra_points);
  r.serial = e.serial;
  return r;
}

// Builds the boundary-2 record at umbral exit. Its changes are the egress differences, and it
// points back at the ingress record already written.
ShadowRecord egress_record(const EclipseProgress& e, std::int32_t own) {
  const ShadowEvent& ev = e.event;
  const EclipseLosses& l = e.losses;
  ShadowRecord r;
  r.time = ev.t_umb_out;
  r.other_time = ev.t_umb_in;
  r.umbral_duration_days = ev.t_umb_out - ev.t_umb_in;
  r.action_change = l.egress_action;
  r.angle_change = l.egress_angle;
  r.phase_length_days = static_cast<float>(l.exit_length_days);
  r.fraction_sum = static_cast<float>(l.exit_fraction_sum);
  r.occulted_length_days = static_cast<float>(l.exit_occulted_days);
  r.entry_phase_points = 0.0f;  // the exit-phase count is not known yet when the record is written
  r.boundary = 2;
  r.ingress_record = static_cast<std::int16_t>(e.ingress_record);
  r.egress_record = static_cast<std::int16_t>(own);
  r.umbra_points = static_cast<std::int16_t>(e.umbra_points);
  r.serial = e.serial;
  return r;
}

}  // namespace

// Every table is cleared first, so a missing term file leaves an empty series with n = 0.
void load_shadow_series(const double& scale, ShadowSeries& shadow, Console& console) {
  shadow.n = 0;
  shadow.nmax.fill(0);
  shadow.mult.fill(0);
  shadow.coef.fill(0.0);
  shadow.kind.fill(' ');

  SequentialRecordFile file;
  if (!file.open_existing(kShadowTermFileName)) return;
  TermRecord term;
  int count = 0;
  int refused = 0;
  while (read_term_record(file, term)) {
    // The shadow series is evaluated with multiples up to 13 of each angle;
    // a term beyond that is refused rather than admitted with a table
    // size it was never meant to have.
    bool within_tables = true;
    for (int j = 1; j <= kSeriesAngles; ++j)
      if (term.K(j) > kMaxMultiple || term.K(j) < -kMaxMultiple) within_tables = false;
    if (!within_tables) {
      ++refused;
      continue;
    }
    // The capacity test comes before count is raised. Reading therefore stops at the first
    // admitted term beyond capacity, keeping all the earlier ones.
    if (count == kShadowSeriesCapacity) {
      console.say("number of Terms >193");
      break;
    }
    ++count;
    for (int j = 1; j <= kSeriesAngles; ++j) {
      shadow.MULT(count, j) = term.K(j);
      // NMAX(j) ends as the largest |K(j)| among admitted terms; refused terms never raise it.
      const std::int16_t magnitude = static_cast<std::int16_t>(std::abs(static_cast<int>(term.K(j))));
      if (magnitude > shadow.NMAX(j)) shadow.NMAX(j) = magnitude;
    }
    // All four coefficients are scaled; write_prediction_file passes p/p0 as scale.
    for (int i = 1; i <= 4; ++i) shadow.COEF(count, i) = scale * term.C(i);
    shadow.KIND(count) = term.kind;
  }
  if (refused > 0)
    console.say(std::string(kShadowTermFileName) + ": " + std::to_string(refused) +
                " term(s) with a multiplier beyond 13 refused in the shadow series");
  file.close();
  // n is set only after reading ends, so the series reads as empty until then.
  shadow.n = static_cast<std::int16_t>(count);
}

void shadow_series_rates(const std::int32_t& day, const double& t, const double angles[3], const double actions[3],
                         const double reference_actions[3], const SeriesView& shadow, double angle_rates[3],
                         double action_rates[3]) {
  // The equations of motion without their rate matrix; the lunisolar
  // arguments one light time over 1 AU earlier (the Sun seen as it was).
  static constexpr double kNoRateMatrix[12] = {};
  // The all-zero matrix removes the rate-matrix part from mean_element_rates. It is static, so one
  // zero table serves every call.
  mean_element_rates(day, t, angles, actions, reference_actions, kNoRateMatrix, shadow, angle_rates, action_rates,
                     kLightTimeOneAuDays);
}

double visible_fraction_sum(const std::array<double, kPhaseSamples>& f) {
  // Ends are counted half. All fractions 1 give 0.5 + 0.5 + 9 = 10, and all fractions 0 give 0.
  double sum = (f[0] + f[kPhaseSamples - 1]) / 2.0;
  for (int k = 2; k <= kPhaseSamples - 1; ++k) sum += f[static_cast<std::size_t>(k - 1)];
  return sum;
}

// Q integrates each step's change of P, weighted by the mean visible fraction over that step. With
// P = 0, 1 and f = 1, 0.5, Q(2) = 0.75 and lost(2) = 0.25. With f all 1 the loss stays 0, and with
// f all 0 it equals P(k) - P(1).
void penumbral_losses(const PhaseTable& P, const std::array<double, kPhaseSamples>& f, PhaseTable& lost) {
  for (int i = 0; i < 3; ++i) {
    double Q = P[0][i];
    // Always zero: nothing is lost at the first sample.
    lost[0][i] = P[0][i] - Q;
    for (int k = 1; k < kPhaseSamples; ++k) {
      Q += ((f[static_cast<std::size_t>(k - 1)] + f[static_cast<std::size_t>(k)]) / 2.0) * (P[k][i] - P[k - 1][i]);
      lost[k][i] = P[k][i] - Q;
    }
  }
}

void prepare_eclipse_losses(const ShadowEvent& event, const EclipseModel& model, PeriodicPerturbationWork& work,
                            EclipseLosses& losses) {
  losses = EclipseLosses{};
  losses.entry_length_days = event.t_umb_in - event.t_pen_in;
  losses.exit_length_days = event.t_pen_out - event.t_umb_out;
  losses.entry_fraction_sum = visible_fraction_sum(event.f_in);
  losses.exit_fraction_sum = visible_fraction_sum(event.f_out);
  // Occulted time is the phase length times one minus the mean visible fraction. A fraction sum of
  // 10 gives 0 days; a sum of 0 gives the whole phase.
  losses.entry_occulted_days = (1.0 - 0.1 * losses.entry_fraction_sum) * losses.entry_length_days;
  losses.exit_occulted_days = (1.0 - 0.1 * losses.exit_fraction_sum) * losses.exit_length_days;

  // Shadow-series rates at mid-umbra, held for the whole eclipse.
  const double t_mid = event.t_umb_in + (event.t_umb_out - event.t_umb_in) / 2.0;
  double angles[3], actions[3];
  state_at(model.spans, t_mid, angles, actions);
  double r_A[3], r_L[3];
  // Day 0 with t as the full MJD gives the epoch day + t. These rates stand for the whole eclipse,
  // in the umbral change and in both phases.
  shadow_series_rates(0, t_mid, angles, actions, model.reference_actions.data(), model.shadow, r_A, r_L);

  const double umbral_s = (event.t_umb_out - event.t_umb_in) * kSecondsPerDay;
  for (int i = 0; i < 3; ++i) {
    losses.umbral_angle_change[static_cast<std::size_t>(i)] = r_A[i] * umbral_s;
    losses.umbral_action_change[static_cast<std::size_t>(i)] = r_L[i] * umbral_s;
  }

  PhaseTable P_A{}, P_L{}, Pout_A{}, Pout_L{};
  // The entry phase runs from penumbra entry to umbra entry, so its sample 11 falls at t_umb_in.
  // The exit phase starts at umbra exit.
  phase_changes(event.t_pen_in, losses.entry_length_days, r_A, r_L, model, work, P_A, P_L);
  phase_changes(event.t_umb_out, losses.exit_length_days, r_A, r_L, model, work, Pout_A, Pout_L);

  penumbral_losses(P_A, event.f_in, losses.lost_angle_in);
  penumbral_losses(P_L, event.f_in, losses.lost_action_in);
  penumbral_losses(Pout_A, event.f_out, losses.lost_angle_out);
  penumbral_losses(Pout_L, event.f_out, losses.lost_action_out);

  for (int i = 0; i < 3; ++i) {
    // Links the exit phase's first sample to the entry phase's last. The result is the periodic
    // part at umbra exit, minus the periodic part at umbra entry, minus the rate change over the
    // whole entry phase.
    losses.egress_angle[static_cast<std::size_t>(i)] = Pout_A[0][i] - P_A[kPhaseSamples - 1][i];
    losses.egress_action[static_cast<std::size_t>(i)] = Pout_L[0][i] - P_L[kPhaseSamples - 1][i];
  }
}

OutputPassSummary write_prediction_file(const ParameterVector& Z, const ElementTable& Y,
                                        const std::array<double, 3>& reference_actions, const AffineMap3x4& Mc,
                                        const OrbitSpans& spans, PerturbationSeries& series,
                                        const std::int32_t& eclipse_total, ShadowSeries& shadow, const double& p0,
                                        const double& p, const std::int16_t& radiation_class, Console& console,
                                        ListingFile& listing, const std::string& file_name,
                                        const std::string& shadow_list_name) {
  OutputPassSummary summary;
  // s = p/p0 scales both radiation-pressure term sets.
  const double s = p / p0;

  // Radiation-pressure terms of ZEKPR.DAT, needed only at eclipses.
  bool radiation_loaded = false;
  if (eclipse_total != 0) {
    const ClassThresholds no_thresholds{};
    const AngleRates no_rates{};
    // V is one below radiation_class, so v > V sends read_series_dat_files into its radiation-term
    // branch. That branch does not consult the thresholds or rates. radiation_class is still
    // printed as v in the count line.
    const std::int16_t V = static_cast<std::int16_t>(radiation_class - 1);
    read_series_dat_files(no_thresholds, no_rates, V, radiation_class, s, series, console, listing);
    radiation_loaded = true;
  }
  load_shadow_series(s, shadow, console);

  if (spans.empty()) {
    stop_program("no orbit spans of this run: ZEKL.DAT is not written");
  }

  SeriesView radiation_terms = series.view();
  // Without a load the series storage is not read. n = 0 then makes phase_changes drop the
  // periodic part.
  if (!radiation_loaded) radiation_terms.n = 0;
  const EclipseModel model{Z, Y, reference_actions, Mc, spans, radiation_terms, shadow.view()};
  PeriodicPerturbationWork work;

  // The first eclipse of the list.
  TextReader list;
  EclipseProgress eclipse;
  // Starts with no eclipse pending, so a list that is absent or fails to open produces no shadow
  // records.
  eclipse.finish();
  std::int16_t serial = 0;
  // Takes the next event, numbers it from 1 and checks it. When the list is closed or exhausted,
  // eclipse handling ends instead.
  auto next_eclipse = [&]() {
    ShadowEvent event;
    if (list.is_open() && read_shadow_event(list, event)) {
      ++serial;
      check_shadow_event(event, serial);
      eclipse.start(event, serial);
      ++summary.eclipses_read;
    } else {
      eclipse.finish();
    }
  };
  if (eclipse_total != 0 && list.open(shadow_list_name)) next_eclipse();

  SequentialRecordFile prepared;
  if (!prepared.open_existing(kPreparedObservationFileName)) {
    throw_file_error("open", kPreparedObservationFileName, "no such file");
  }

  DirectRecordFile out;
  create_prediction_file(out, file_name);
  try {
    std::array<double, 3> acc_A{}, acc_L{};  // losses of the phases passed: angles (rad), actions
    std::int32_t counter = 1;
    // Starting at -kNoEclipse lets the first observation pass the order test unless its epoch is
    // below -1e6 or not a number.
    double previous_epoch = -kNoEclipse;
    long observation = 0;

    while (prepared.read_at_least(kPreparedObservationRecordBytes)) {
      ++observation;
      RecordCursor cursor = prepared.cursor();
      const PreparedObservationRecord obs = decode_prepared_observation_record(cursor);
      const double t = obs.mjd_day + obs.day_fraction;
      // The negated test also stops the run on a NaN epoch.
      if (!(t >= previous_epoch)) {
        stop_program(std::string(kPreparedObservationFileName) + ": observation " + std::to_string(observation) + " (" +
                     mjd_text(t) + ") lies before the one preceding it; " + kObservationFileName +
                     " must be in time order");
      }
      previous_epoch = t;

      const std::array<double, 3>* x_A = nullptr;  // penumbral loss of this epoch
      const std::array<double, 3>* x_L = nullptr;
      // Walks the pending eclipse's phases in time order; each branch either places this
      // observation and breaks, or handles the boundary just passed and falls through. An
      // observation past a whole eclipse goes through all of it. It writes both shadow records,
      // accumulates both phase losses and loops on the next eclipse.
      while (eclipse.pending && t >= eclipse.event.t_pen_in) {
        const ShadowEvent& ev = eclipse.event;
        if (!eclipse.prepared) {
          prepare_eclipse_losses(ev, model, work, eclipse.losses);
          eclipse.prepared = true;
        }
        if (t < ev.t_umb_in) {  // entry penumbral phase
          ++eclipse.entry_points;
          const int k = phase_sample(t, ev.t_pen_in, eclipse.losses.entry_length_days);
          x_A = &eclipse.losses.lost_angle_in[static_cast<std::size_t>(k - 1)];
          x_L = &eclipse.losses.lost_action_in[static_cast<std::size_t>(k - 1)];
          break;
        }
        // Once the umbra is reached, the whole entry loss (sample 11) joins the accumulation.
        // Umbra observations therefore carry it, with no phase loss of their own.
        if (!eclipse.ingress_written) {
          accumulate(acc_A, eclipse.losses.lost_angle_in.back());
          accumulate(acc_L, eclipse.losses.lost_action_in.back());
          // The egress number written for now (own + 1) must be a 16-bit record number too.
          check_prediction_record_number(counter + 1);
          // The ingress record takes the current number. Observations in the umbra advance
          // counter, so the provisional egress number is right only when none fall there.
          write_shadow_record(out, counter, ingress_record(eclipse, counter, counter + 1, 0));
          eclipse.ingress_record = counter;
          eclipse.ingress_written = true;
          ++counter;
          ++summary.shadow_records;
        }
        // An epoch equal to umbra exit still counts as umbra.
        if (t <= ev.t_umb_out) {  // umbra
          ++eclipse.umbra_points;
          break;
        }
        if (!eclipse.egress_written) {
          const std::int32_t egress = counter;
          write_shadow_record(out, egress, egress_record(eclipse, egress));
          // Rewrites the ingress record in place with the real egress number and umbra count. Only
          // the egress record takes a new number.
          write_shadow_record(out, eclipse.ingress_record,
                              ingress_record(eclipse, eclipse.ingress_record, egress, eclipse.umbra_points));
          eclipse.egress_written = true;
          ++counter;
          ++summary.shadow_records;
        }
        if (t <= ev.t_pen_out) {  // exit penumbral phase
          ++eclipse.exit_points;
          const int k = phase_sample(t, ev.t_umb_out, eclipse.losses.exit_length_days);
          x_A = &eclipse.losses.lost_angle_out[static_cast<std::size_t>(k - 1)];
          x_L = &eclipse.losses.lost_action_out[static_cast<std::size_t>(k - 1)];
          break;
        }
        // Past the eclipse: its exit loss joins the accumulation, and the
        // same observation is taken again against the next eclipse.
        accumulate(acc_A, eclipse.losses.lost_angle_out.back());
        accumulate(acc_L, eclipse.losses.lost_action_out.back());
        // With no further event pending becomes false and the inner loop ends; otherwise the same
        // epoch is tested against the new eclipse.
        next_eclipse();
      }

      PredictionRecord record;
      record.mjd_day = obs.mjd_day;
      record.day_fraction = obs.day_fraction;
      record.range_m = obs.range_m;
      for (std::size_t i = 0; i < 3; ++i) {
        // Corrections are minus the losses. In an entry or exit phase the sample's loss is added
        // to everything accumulated; in the umbra or outside eclipses only the accumulated sum
        // applies.
        record.action_correction[i] = -acc_L[i] - (x_L ? (*x_L)[i] : 0.0);
        record.angle_correction[i] = -acc_A[i] - (x_A ? (*x_A)[i] : 0.0);
        record.displacement_m[i] = obs.displacement_m[i];
      }
      record.dut1_days = obs.dut1_days;
      record.station = obs.station;
      record.wavelength_angstrom = obs.wavelength_angstrom;
      record.refraction_indicator = obs.refraction_indicator;
      record.pressure_dmbar = obs.pressure_0p1mbar;
      record.humidity_percent = obs.humidity_percent;
      record.temperature_dK = obs.temperature_0p1k;
      write_prediction_record(out, counter, record);
      ++counter;
      ++summary.normal_points;
    }
    // counter has run one past the last record written, shadow records included.
    summary.records = counter - 1;
    out.close();
  } catch (...) {
    out.close(false);  // a partly written prediction file must not look complete
    throw;
  }
  prepared.close(false);
  list.close();
  return summary;
}

}  // namespace slr

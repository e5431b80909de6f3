// The output pass of ZEKL: the prepared observations of ZEKL.TMP become the
// prediction file ZEKL.DAT, with an ingress and an egress shadow record
// around the umbra of each eclipse of SHAD.MOM, and with the radiation-
// pressure effect that the eclipses take away from the orbit.
//
// While the Sun is partly hidden (the penumbral phases) only the visible
// fraction f of the solar disc drives the radiation-pressure terms; the rest
// of their change is lost. Over a phase sampled at 11 epochs, with P(k) the
// radiation-pressure change since the phase began (shadow-series rates times
// the elapsed seconds plus the periodic part of the ZEKPR.DAT terms),
//   Q(1) = P(1),  Q(k) = Q(k-1) + (f(k-1) + f(k))/2 (P(k) - P(k-1)),
//   lost(k) = P(k) - Q(k).
// A normal point inside a penumbral phase gets the loss of its sample; the
// whole loss of each phase passed is accumulated, and every prediction
// record carries minus (accumulated loss + its own phase loss) in its
// correction fields (field 4 actions, field 5 angles).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "earth_models/orbit_integration.hpp"
#include "earth_models/orbit_spans.hpp"
#include "orbit_core/perturbation_series.hpp"
#include "prediction/eclipse_lists.hpp"
#include "prediction/perturbation_evaluation.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/console.hpp"

namespace slr {

constexpr const char* kShadowTermFileName = "ZEKPR.SEQ";

// Loads the shadow series from ZEKPR.SEQ, each coefficient times `scale`
// (p/p0). The series is emptied first; a missing file leaves it empty. At
// the 194th term "number of Terms >193" goes to the console and reading
// stops (the first 193 stay). NMAX is the largest |multiplier| per angle.
// Multipliers beyond 13 are kept and evaluated exactly by
// shadow_series_rates. A record shorter than a term is a FileError naming
// the file.
void load_shadow_series(const double& scale, ShadowSeries& shadow, Console& console);

// Rates per second that the shadow series gives the mean-element state at
// the epoch day + t (MJD TT): the action rates are the derivatives of the
// terms' generating function by the three satellite angles, the angle rates
// minus its derivatives by the actions; there is no rate-matrix part. GMST
// is taken at the UTC epoch, the lunisolar arguments one light time over
// 1 AU (kLightTimeOneAuDays) before the TT epoch.
void shadow_series_rates(const std::int32_t& day, const double& t, const double angles[3], const double actions[3],
                         const double reference_actions[3], const SeriesView& shadow, double angle_rates[3],
                         double action_rates[3]);

// Samples per penumbral phase.
constexpr int kPhaseSamples = kFractionSamples;
using PhaseTable = std::array<std::array<double, 3>, kPhaseSamples>;  // sample k at k - 1, three components

// Trapezoid sum of the 11 visible fractions of a phase, (f(1) + f(11))/2 +
// f(2) + ... + f(10): ten times the mean visible fraction.
double visible_fraction_sum(const std::array<double, kPhaseSamples>& f);

// Loss over a phase for the changes P(1..11) of three components and the
// visible fractions f(1..11) at the same samples (see the file comment).
void penumbral_losses(const PhaseTable& P, const std::array<double, kPhaseSamples>& f, PhaseTable& lost);

// Everything the pass needs of one eclipse, prepared when the first
// observation reaches its penumbra.
struct EclipseLosses {
  double entry_length_days = 0.0;                  // L_in = T_ui - T_pi
  double exit_length_days = 0.0;                   // L_out = T_po - T_uo
  double entry_fraction_sum = 0.0;                 // S_in
  double exit_fraction_sum = 0.0;                  // S_out
  double entry_occulted_days = 0.0;                // E_in = (1 - 0.1 S_in) L_in
  double exit_occulted_days = 0.0;                 // E_out = (1 - 0.1 S_out) L_out
  std::array<double, 3> umbral_angle_change{};     // shadow-series angle rates at mid-umbra x umbral seconds
  std::array<double, 3> umbral_action_change{};    // the same for the actions
  PhaseTable lost_angle_in{}, lost_action_in{};    // entry phase, rad and action units
  PhaseTable lost_angle_out{}, lost_action_out{};  // exit phase
  std::array<double, 3> egress_angle{};            // G_A = P'_A(1) - P_A(11)
  std::array<double, 3> egress_action{};           // G_L = P'_L(1) - P_L(11)
};

// What the loss computation reads: the orbit and the two term sets.
struct EclipseModel {
  const ParameterVector& Z;  // parameter vector in use
  const ElementTable& Y;     // Y(30,3)
  const std::array<double, 3>& reference_actions;
  const AffineMap3x4& Mc;      // (1, dp) -> constants of motion
  const OrbitSpans& spans;     // the tabulated orbit of the run
  SeriesView radiation_terms;  // ZEKPR.DAT terms (n = 0: none)
  SeriesView shadow;           // shadow series of ZEKPR.SEQ
};

// Prepares one eclipse. The mean-element state at every epoch used comes
// from the span table; an epoch outside it stops the run (the eclipse list
// does not belong to this run's orbit).
void prepare_eclipse_losses(const ShadowEvent& event, const EclipseModel& model, PeriodicPerturbationWork& work,
                            EclipseLosses& losses);

// What write_prediction_file did.
struct OutputPassSummary {
  std::int32_t records = 0;         // records of ZEKL.DAT
  std::int32_t normal_points = 0;   // prediction records
  std::int32_t shadow_records = 0;  // ingress and egress records
  int eclipses_read = 0;            // eclipses taken from SHAD.MOM
};

// The output pass. Z, Y, reference_actions, Mc and spans describe the orbit
// of the run; `series` is work storage that receives the ZEKPR.DAT terms
// (scaled by p/p0) when eclipse_total is not 0 - it is not read otherwise;
// `shadow` receives the shadow series of ZEKPR.SEQ (scaled by p/p0) and
// keeps it for the rest of the run. radiation_class is the class number
// shown in the term-count line of the ZEKPR.DAT loading.
//
// Files: ZEKL.TMP (must exist; deleted at the end), SHAD.MOM or the work
// file `shadow_list_name` that stands for it (read when
// eclipse_total is not 0; a missing one means no eclipse), ZEKL.DAT
// (created anew; an old one is erased with its screen line). Records are
// numbered from 1 in the order of ZEKL.TMP, which must be in time order.
// Any stop or file error inside the pass deletes the partly written
// ZEKL.DAT, so that no incomplete prediction file is left behind; so do
// more records than 32767 (the 16-bit record numbers). An empty span table
// stops the run: there is no orbit to take the eclipse losses from.
OutputPassSummary write_prediction_file(const ParameterVector& Z, const ElementTable& Y,
                                        const std::array<double, 3>& reference_actions, const AffineMap3x4& Mc,
                                        const OrbitSpans& spans, PerturbationSeries& series,
                                        const std::int32_t& eclipse_total, ShadowSeries& shadow, const double& p0,
                                        const double& p, const std::int16_t& radiation_class, Console& console,
                                        ListingFile& listing, const std::string& file_name = kPredictionFileName,
                                        const std::string& shadow_list_name = kMergedShadowListName);

}  // namespace slr

// Correction of the prediction file ZEKL.DAT by the lunisolar fit
// corrections of ZEKlAdTh.Dat.
//
// At the epoch t of every prediction record (normal points and rejected
// points; shadow records are left alone) the correction terms of the fitting
// interval holding t are evaluated at the mean-element angles of the orbit
// tabulated in ZEKL.TUV, and the corrections of the three angles and the
// three actions are added to fields 5 and 4 of the record, which is written
// back in place. The corrections are accumulated so that they are zero at
// the start of the first interval and continuous from one interval to the
// next: inside interval i the record gets
//   F_i(t) - F_1(start_1) + sum over k < i of [F_k(end_k) - F_k+1(start_k+1)],
// F_k the evaluation of interval k's terms (dA for field 5, dJ for field 4).
// The constant part of the action corrections, J0(t) = -dJ_1(start_1) + sum
// over the boundaries passed of [dJ_k(end_k) - dJ_k+1(start_k+1)], is a
// change of the mean actions, and the mean motion changes with it: field 5
// gets in addition the drift
//   86400 x integral from start_1 to t of W J0(t') dt'  (rad),
// W the 3 x 3 partials of the angle rates (rad/s) with respect to the
// actions (columns 2-4 of the rate matrix), J0 piecewise constant (it takes
// its new value at the end of each interval, and keeps it over a gap).
#pragma once

#include <cstdint>

#include "earth_models/orbit_integration.hpp"
#include "orbit_core/perturbation_series.hpp"
#include "record_files/console.hpp"
#include "record_files/direct_record_file.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr {

// Corrections at epoch t (MJD) of the first n terms of `terms`, loaded for an
// interval with midpoint `mid` and half step h (days), at the mean-element
// angles theta (rad). Term i: phi = k1 theta1 + k2 theta2 + k3 theta3,
// P = x^k4 with x = (t - mid)/h;
//   kind 'C': dA_j -= c_(j+1) P cos phi, dJ_j -= k_j c1 P sin phi;
//   kind 'S': dA_j -= c_(j+1) P sin phi, dJ_j += k_j c1 P cos phi;
// other kinds contribute nothing. Powers k4 must lie in 0..6 (terms with
// another power contribute nothing).
void evaluate_term_table(const double& h, const double& mid, const int& n, const PerturbationSeries& terms,
                         const double& t, const double theta[3], double dA[3], double dJ[3]);

// What the pass did.
struct PredictionCorrectionSummary {
  bool orbit_found = false;         // ZEKL.TUV was there (else nothing was done)
  std::int32_t corrected = 0;       // records whose fields 4 and 5 were rewritten
  std::int32_t shadow_records = 0;  // shadow records passed over
  std::int32_t outside = 0;         // prediction records outside the fitted intervals, kept
  std::int32_t damaged = 0;         // records with a field outside its plausible range, named and kept
  int intervals = 0;                // fitting intervals read from ZEKlAdTh.Dat
};

// The pass. zekl_dat is open as a direct file of 100-byte records and
// corrections (ZEKlAdTh.Dat) open for reading at its start; terms is the
// table the classes of one interval are loaded into. ZEKL.TUV is read whole
// and deleted at the end of the pass; without it the pass returns at once
// and changes nothing.
//
// All corrected records are computed before the first is written back, so a
// ZEKlAdTh.Dat or ZEKL.TUV that turns out unreadable part way leaves ZEKL.DAT
// as it was. Records before the start of the interval in use (also those
// before the first interval) and records after the last interval or outside
// the tabulated orbit keep their fields; they do not end the pass. An
// interval with more than 3931 terms stops the run, ZEKL.DAT unchanged.
// Progress lines ("+" control) go to console for the first corrected record
// and every hundredth after it.
//
// rate_matrix (rad/s, column by column, acting on (1, dp1, dp2, dp3)) is the
// rate matrix of the mean-element equations that integrated the orbit of
// ZEKL.TUV; its columns 2-4 turn the constant part of the action
// corrections into the drift of the angles. An all-zero matrix adds no
// drift.
PredictionCorrectionSummary update_zekl_dat_records(DirectRecordFile& zekl_dat, SequentialRecordFile& corrections,
                                                    PerturbationSeries& terms, const AffineMap3x4& rate_matrix,
                                                    Console& console);

}  // namespace slr

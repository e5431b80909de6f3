// Integration of the mean elements from the element epoch across the run
// interval, and the orbit span file ZEKL.TUV that tabulates them.
//
// A tabulated orbit span covers three days: the mean-element state is
// integrated in three Runge-Kutta steps of one day, and the four states at
// the nodes 0, 1, 2, 3 days after the span's begin are turned into two cubic
// polynomials in d = t - begin (days), one for the three angles (rad,
// continuous across spans, not reduced) and one for the three actions.
//
// ZEKL.TUV is a sequential record file without header, three records per
// span, spans in increasing time:
//   record 1  16 bytes  begin, end (MJD TT; end = begin + 3 days)
//   record 2  96 bytes  CA(3,4), the angle block, 12 doubles column by column
//   record 3  96 bytes  CB(3,4), the action block, 12 doubles column by column
// Column j of a block holds the coefficients of d^(j-1).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "orbit_core/intermediate_orbit.hpp"
#include "orbit_core/perturbation_series.hpp"
#include "orbit_core/span_algebra.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr {

constexpr const char* kOrbitSpanFileName = "ZEKL.TUV";

constexpr std::size_t kSpanTimeRecordBytes = 16;   // begin, end
constexpr std::size_t kSpanBlockRecordBytes = 96;  // one 3 x 4 block

// One tabulated orbit span.
struct OrbitSpan {
  double begin = 0.0;  // MJD TT
  double end = 0.0;    // MJD TT
  CubicBlock CA;       // angles, rad
  CubicBlock CB;       // actions
};

// Writes the three records of a span.
void write_orbit_span(SequentialRecordFile& file, const OrbitSpan& span);

// Reads the next span; false at the end of the file before a span begins.
// A file that ends after the first or second record of a span, or a record
// shorter than its layout, is a FileError naming the file (and the span when
// span_number > 0). Bytes of a record beyond its layout are skipped.
bool read_orbit_span(SequentialRecordFile& file, OrbitSpan& span, int span_number = 0);

// Parameter vector X(1..50) and table Y(30,3) (column by column) of the
// initial-elements file.
using ParameterVector = std::array<double, 50>;
using ElementTable = std::array<double, 90>;

// A 3 x 4 matrix acting on (1, dp1, dp2, dp3), column by column: element
// (i, j) at position 3(j - 1) + i - 1.
using AffineMap3x4 = std::array<double, 12>;

// What the driver keeps from one run to the next. The caller owns it and
// keeps it for the whole program run.
struct OrbitIntegrationState {
  // Set on the first span the program tabulates and never cleared: only
  // that span's first progress line goes out without its trailing blanks.
  bool first_span_started = false;
};

// How a run of the driver ended.
enum class OrbitTabulation {
  kSpansWritten,  // ZEKL.TUV holds the spans from the interval start past its end
  kNoSeries,      // the perturbation series is empty (ZEKTH.SEQ missing or without
                  // terms): nothing integrated, no ZEKL.TUV
};

// The integration driver of ZEKL and thgen.
//
// Set-up: R(1)-R(4) = Xn(1..4); the reference actions p_ref from the
// intermediate orbit of Xn(5..7); the map Mc from (1, p - p_ref) to the
// constants of motion E, G, H; the rate matrix M (rad/s); then the initial
// actions from the intermediate orbit of Xu(5..7) (R keeps that set-up
// filling) and the angles (alpha1, alpha2 + pi/2, alpha3 - pi/2) at T0.
// The series is loaded from ZEKTH.SEQ and ZEKPR.SEQ, the ZEKPR.SEQ terms
// scaled by p/p0 (a p0 below 1e-9 is taken as 1.0, with a warning line).
//
// Integration: Runge-Kutta steps of 6 days to the interval start ts (one
// last shorter step lands on it), the angles reduced into [0, 2pi) there and
// theta1 given the empirical term 2pi Ct (ts - T0)^2 (Ct in rev/day^2);
// then spans of three 1-day steps are written to ZEKL.TUV until the
// interval end te is passed (at least one span). CA and CB return the
// blocks of the last span. Progress lines go to the screen.
//
// Any ZEKL.TUV is deleted first, and the new one appears under its name
// only when complete, so a file of an earlier or interrupted run is never
// taken for this run's. With an empty series the driver returns kNoSeries
// after the set-up (R, p_ref, Mc, M and the series are set; CA, CB are
// not) and the caller must stop: there is no orbit to work on.
//
// Stops the run (ProgramStop, exit code 2) with "too long Interval for
// Korvane" when |ts - T0| exceeds 10000 days, and with a one-line message
// when T0, ts or te is not a finite number. Epochs in MJD TT, days.
[[nodiscard]] OrbitTabulation integrate_and_tabulate_orbit(
    OrbitIntegrationState& state, const double& T0, const double& alpha2, const double& alpha3,
    const double& alpha1, const double& Ct, const ParameterVector& Xu, const ParameterVector& Xn,
    IntermediateOrbitRecord& R, const ElementTable& Y, std::array<double, 3>& p_ref, AffineMap3x4& Mc,
    AffineMap3x4& M, CubicBlock& CA, CubicBlock& CB, PerturbationSeries& series, const double& p0,
    const double& p, const double& ts, const double& te);

}  // namespace slr

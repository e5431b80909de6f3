// Time scales and lunisolar mean arguments: TT - UTC from the leap second
// table, Greenwich mean sidereal time (IAU 1982) and the five mean arguments
// L, l, l', F, D of the lunisolar theory. Epochs are MJD in days.
#pragma once

#include <vector>

namespace slr {

// TT - UTC in days for an epoch (MJD, in the scale the caller holds): the
// leap second steps from 1972-01-01 (42.184 s) to 2017-01-01 (69.184 s); an
// epoch on a step's first day already gets the new value, and epochs before
// 1972 get 42.184 s.
void tt_minus_utc_days(const double& epoch_mjd, double& difference_days);

// Greenwich mean sidereal time (radians, in (-2pi, 2pi)) of a UT epoch (MJD).
double greenwich_mean_sidereal_time(const double& epoch_ut_mjd);

// L, l, l', F, D in radians (each in (-2pi, 2pi)) at an epoch (MJD TT).
void lunisolar_mean_arguments(const double& epoch_tt_mjd, double& L, double& l, double& lp, double& F,
                              double& D);

// Epochs a laser observation or a record made from one can plausibly carry
// (MJD): 1957 (the first satellites) to 2100. Anything else in a file is a
// damaged value.
constexpr double kEarliestPlausibleMjd = 36000.0;
constexpr double kLatestPlausibleMjd = 88000.0;
inline bool plausible_mjd(double epoch_mjd) {
  return epoch_mjd >= kEarliestPlausibleMjd && epoch_mjd <= kLatestPlausibleMjd;  // false for NaN
}

// A single epoch out of time order between two neighbours that are in
// order: the sign of one damaged record in a time-ordered file.
inline bool out_of_time_order(double before, double here, double after) {
  return before <= after && (here < before || here > after);
}

// The longest arc of data the suite handles in full, days: the 29
// approximation intervals of 3.5 days of the Chebyshev block file. A first
// or last observation further than this from its neighbour belongs to no
// batch the suite was given: one damaged epoch at an end of the file.
constexpr double kLongestArcDays = 101.5;

// What is wrong with one epoch of a time-ordered list.
enum class EpochOrderFault { kNone, kOutOfOrder, kFarFromNeighbour };

// The damaged epochs of a list that should be in time order (all plausible
// MJDs): an inner epoch out of order between two neighbours in order; the
// first epoch when it lies after both the second and the third, or more
// than kLongestArcDays before the nearest inner epoch that is not itself
// out of order; the last likewise against the epochs before it. A first
// epoch after the second but not after the third is kept: the second is
// then the one out of order. Lists of fewer than three epochs are taken as
// they are (no neighbour pair to judge by).
std::vector<EpochOrderFault> epoch_order_faults(const std::vector<double>& epochs_mjd);

// Words for a fault, to follow "the epoch <value>" in a message.
const char* epoch_order_fault_text(EpochOrderFault fault);

}  // namespace slr

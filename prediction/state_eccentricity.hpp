// The eccentricity of the orbit of a mean-element state, checked where the
// prediction turns the state into positions.
//
// The term files change the eccentricity of the orbit periodically, by
// amounts set by the orbit they were made for. An orbit whose own
// eccentricity is smaller than those changes (term files made for another
// orbit, or for a larger e) has it fall through zero on the way: the
// squared eccentricity of its intermediate orbit turns negative, and every
// position after it is not a number.
#pragma once

#include "orbit_core/intermediate_orbit.hpp"

namespace slr {

// |e^2| below this (e below 0.1, the size of J2 effects on the estimate
// 1 + G / (mu a)): an orbit that is nearly circular.
constexpr double kNearlyCircularSquaredEccentricity = 0.01;

// Stops the run (ProgramStop, exit code 2) with one line that names the
// cause when the record's eccentricity, filled by solve_intermediate_orbit
// from the constants of a state at epoch_mjd (MJD), is not a number while
// the orbit of those constants is nearly circular (|1 + G / (mu a)| below
// 0.01: the eccentricity fell through 0, rather than constants that are
// nonsense):
//   "the eccentricity of the orbit falls through 0 at MJD 49799.29345: the
//    term files ZEKTH.SEQ and ZEKPR.SEQ change e by more than the orbit's
//    own e (ZEKINIT.DAT); they were made for another orbit or a larger e:
//    docs/FILES.md, "Making ZEKINIT.DAT and ZEK.SAT""
// Constants that are not numbers themselves are left to the checks that
// name them.
void require_eccentricity_of_state(const IntermediateOrbitRecord& record, double epoch_mjd);

}  // namespace slr

// The reach of the reference orbit of ZEKINIT.DAT, and the make_elements
// command that makes a fresh ZEKINIT.DAT and ZEK.SAT from the elements a
// run writes back when they lie beyond it and the fit has not settled
// (fresh_start_advised).
//
// ZEKINIT.DAT keeps the reference orbit of its first file (the nominal
// vector X and the table Y, from which the reference actions, the element
// map and the rate matrix are formed) and adds the improved elements. The
// rates and the element map are linear in the action deviations about X:
// after a large correction (a rough start some km off) the next run
// linearises about an orbit far from the corrected one and moves away from
// the fit, while a fresh file made from the corrected elements starts
// where the run ended.
#pragma once

#include <string>

#include "earth_models/orbit_integration.hpp"
#include "prediction/initial_elements_file.hpp"

namespace slr {

// Kepler elements of the intermediate orbit of a parameter vector (X(k) =
// v[k - 1]): a = -mu/E (km, mu = X(1)), the eccentricity and inclination
// (deg) of its set-up filling. These are the values make_elements --kepler
// takes for the same constants E, G, H.
struct ReferenceKeplerElements {
  double a_km = 0.0;
  double e = 0.0;
  double inclination_deg = 0.0;
};
ReferenceKeplerElements reference_kepler_elements(const ParameterVector& v);

// Largest distance of the elements written from the reference orbit at
// which the next run's fit is as good as from a fresh file: semi-major
// axis (km), eccentricity, inclination (deg). On the example a reference orbit 5e-6 off in e, or
// 0.005 deg in i, holds the fit at 2-5 cm (rerun after rerun) where it
// reaches 1.4-1.9 cm from one within 1e-6 and 0.001 deg; 50 m in a costs
// some mm. The example's own fit moves its elements by 1e-6 in e, 0.0005
// deg in i and 0.04 m in a.
constexpr double kReachSemiMajorAxis_km = 0.02;
constexpr double kReachEccentricity = 1.5e-6;
constexpr double kReachInclination_deg = 0.002;

// The set of `content` a fresh file is made from: the moved set (groups
// I-J, at the start of the first interval) when it is written, else the
// improved set (groups F-G: the end of the data, or the start of a failed
// interval). Elements at the end of the data, taken back over the whole
// arc without the intervals' Ct and Earth rotation, give a worse orbit
// (0.15-0.44 m on the example) than those at its start.
struct FreshStartSet {
  const ParameterVector* z = nullptr;
  const ElementScalars* scalars = nullptr;
};
FreshStartSet fresh_start_set(const InitialElementsContent& content);

// How far the fresh-start set lies from the nominal set (group A) of
// `content`, and whether beyond the reach above.
struct ReferenceDistance {
  double da_km = 0.0, de = 0.0, di_deg = 0.0;
  bool beyond_reach = false;
};
ReferenceDistance reference_distance(const InitialElementsContent& content);

// How far a run moved the shape of the orbit, the point about which the
// reference orbit linearises the next run (the action deviations that the
// rate matrix and the element map multiply): from the elements `before` to
// `after`, each n (rad/s), e, i (deg) and three angles as the interval fit
// carries them, the largest of |da| = (2/3) a |dn| / n, a |de| and a |di|
// (m), with a = (mu / n^2)^(1/3) (mu in km^3/s^2). The angles move the
// orbit along itself and not its shape: they are left out. A value that is
// not a number gives infinity.
double orbit_shape_change_m(double mu_km3_s2, const double before[6], const double after[6]);

// Whether the end of a run gives the make_elements command: only when the
// elements written lie beyond the reach of the reference orbit AND the
// shape of the orbit the next run starts from lies further from the shape
// this run started from than the fit's own sigma, and never after a
// failed fit that reached its minimum (its one instruction is to change
// the term files or the data).
//
// The next run starts from the elements written in any case (the state of
// the set written, ZEKINIT.DAT groups F-G or I-J), linearised about the
// reference orbit of the first file. A run that did not move the shape
// beyond its sigma has linearised about that orbit at the same point as
// the next one will: the cost of the reference orbit's distance is in its
// sigma already, and the next run ends where it ended (on the example a
// start 50 m off in a reaches 1.7-2.1 cm in its second run and the same,
// digit for digit, in its third; a fresh file gives 1.4-1.9 cm). A run that
// moved the shape further is still on its way, and far from the reference
// the linearisation takes the next runs away from the fit (a start 3 km
// off without the command: 7.6 km, then 19, 111, 283 km).
bool fresh_start_advised(const ReferenceDistance& distance, double shape_change_m, double sigma_m, bool at_minimum);

// The make_elements command, runnable as printed in the working directory
// (make_elements on the PATH), that writes ZEKINIT.DAT and ZEK.SAT of the
// fresh-start set of `content` (its epoch and angles, a, e and i of its
// constants, M, A and Cr of group H) with the title of ZEK.SAT
// (left out when it is empty or holds characters other than printable
// ASCII); after a failed fit with --after-failed-fit after --force, so that
// the .BAK files, the elements from before the failed fits, stay:
//   make_elements --epoch 1995-03-31T12:00:00.000000 --kepler 12269.998421
//   0.004499210 109.839871000 28.389742000 244.557981000 234.288416000
//   --mass 406.965 --area 0.2827 --cr 1.13 --out . --force --title '...'
std::string make_elements_command(const InitialElementsContent& content, const std::string& title,
                                  bool after_failed_fit);

}  // namespace slr

// The reach of the reference orbit of ZEKINIT.DAT, and the make_elements
// command that makes a fresh ZEKINIT.DAT and ZEK.SAT from the elements a
// run writes back when they lie beyond it.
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

// Largest distance of the elements written from the reference orbit that
// the next run still starts from: semi-major axis (km), eccentricity,
// inclination (deg). On the example a reference orbit 5e-6 off in e, or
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

// The make_elements command, runnable as printed in the working directory
// (make_elements on the PATH), that writes ZEKINIT.DAT and ZEK.SAT of the
// fresh-start set of `content` (its epoch and angles, a, e and i of its
// constants, M, A and Cr of group H) with the title of ZEK.SAT
// (left out when it is empty or holds characters other than printable
// ASCII):
//   make_elements --epoch 1995-03-31T12:00:00.000000 --kepler 12269.998421
//   0.004499210 109.839871000 28.389742000 244.557981000 234.288416000
//   --mass 406.965 --area 0.2827 --cr 1.13 --out . --force --title '...'
std::string make_elements_command(const InitialElementsContent& content, const std::string& title);

}  // namespace slr

// make_elements: the initial-elements file ZEKINIT.DAT and the satellite
// description ZEK.SAT of a satellite's first run, from an epoch and either
// classical elements, a position and velocity, or a table of Earth-fixed
// positions around the epoch (position_table.hpp), with the satellite's
// mass, area and reflectance.
//
// The theory's frame, to which node and inclination are referred and in
// which the programs compute positions: the Earth-fixed frame of the
// station coordinates (its z axis the pole of the station file, no polar
// motion) turned about z by the Greenwich mean sidereal time (IAU 1982) of
// UTC. A state vector given Earth-fixed (ITRF, as an ILRS CPF prediction
// gives it) is turned into it by that angle alone.
//
// Classical elements are taken as the theory's mean elements as they stand
// (the example generator's way). From a state vector the elements are those
// whose intermediate orbit, the theory's reference orbit that the
// parameter vector of ZEKINIT.DAT describes, passes through the position
// with the velocity at the epoch; its osculating Kepler elements, where the
// fit starts, lie some 10 km from that orbit (short-period J2 terms and the
// J3 offset of its centre).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "position_table.hpp"
#include "theory_constants.hpp"

namespace slr::example {

// Classical elements: semi-major axis (km), eccentricity, and the angles in
// degrees (inclination, ascending node, argument of perigee, mean anomaly).
struct ClassicalElements {
  double a_km = 0.0;
  double e = 0.0;
  double inclination_deg = 0.0;
  double node_deg = 0.0;
  double perigee_deg = 0.0;
  double mean_anomaly_deg = 0.0;
};

// The theory's elements of the orbit (angles in radians); the epoch and
// the satellite's mass, area and reflectance are left at their defaults.
SatelliteElements orbit_elements_of(const ClassicalElements& el);

// Frames a state vector may be given in.
enum class StateFrame {
  kTheory,      // the theory's frame itself
  kEarthFixed,  // Earth-fixed (ITRF), turned by the sidereal time of UTC
};

// Osculating Kepler elements (mu in km^3/s^2) of the position (km) and
// velocity (km/s); angles in [0, 360) degrees. A circular orbit gets the
// perigee at the node (argument of perigee 0). Preconditions checked by the
// caller: a bound orbit with a node (0 < i < 180 deg).
ClassicalElements classical_elements_from_state(const double position_km[3], const double velocity_km_s[3],
                                                double mu);

// An Earth-fixed position and velocity at the UTC epoch (MJD) in the
// theory's frame: turned by the sidereal angle theta of the suite's
// greenwich_mean_sidereal_time(UTC), the velocity with the rotation of that
// angle (omega x r) added first.
void earth_fixed_to_theory_frame(double utc_mjd, const double position_km[3], const double velocity_km_s[3],
                                 double theory_position_km[3], double theory_velocity_km_s[3]);

// MJD of a UTC epoch written YYYY-MM-DDTHH:MM:SS (seconds may carry a
// fraction; a blank may stand for the T), or nothing when the text is not
// such an epoch of a real calendar day.
std::optional<double> utc_mjd_from_text(const std::string& text);

// What the command line asks for.
struct ElementsRequest {
  double epoch_utc_mjd = 0.0;
  std::string epoch_text;
  bool from_state = false;
  ClassicalElements kepler;             // --kepler
  double position_km[3] = {};           // --state, or from --positions
  double velocity_km_s[3] = {};
  std::string positions_file;           // --positions
  StateFromPositions positions;         // the state the table gave
  int fitted_positions = 0;             // positions the elements were fitted to (0: none)
  long fit_first_line = 0, fit_last_line = 0;
  double fit_rms_m = 0.0;
  bool file_error = false;              // the refusal is a file error (exit code 1)
  StateFrame frame = StateFrame::kTheory;
  double mass_kg = 0.0, area_m2 = 0.0, reflectance = 0.0;
  std::string out_dir;
  std::string title;
  bool force = false;
  // --after-failed-fit: the files replaced are a failed fit's, whose .BAK
  // files hold the elements from before the failed fits (ReplacedFile).
  bool after_failed_fit = false;
  bool help = false;
  ClassicalElements elements;           // the elements to write (theory frame)
};

// Reads the command line (argv[1..]) into `request`; on a refusal returns
// false with one line in `error`. Checks every value: a number that is not
// finite, an epoch that is not a calendar epoch from 1972 to 2099, a
// missing or repeated option, elements of no bound orbit, an eccentricity
// below 1e-4, an inclination outside 1-179 deg or within 0.01 deg of 90 deg
// (where the theory's constants are not formed), a perigee under the
// Earth's surface, mass or area not positive, a
// negative reflectance (0 is a satellite without radiation pressure), a
// title longer than ZEK.SAT's 72 columns.
bool parse_elements_request(int argc, const char* const* argv, ElementsRequest& request, std::string& error);

// The request's position and velocity in the theory's frame.
void theory_frame_state(const ElementsRequest& request, double position_km[3], double velocity_km_s[3]);

// The elements whose intermediate orbit (intermediate_orbit_state) passes
// through the position (km) with the velocity (km/s) at the epoch, in the
// theory's frame: Newton steps from the state's osculating Kepler elements
// until the orbit meets the state to 0.1 mm. Nothing (and one line in
// `error`) when the fit does not meet it.
std::optional<ClassicalElements> elements_through_state(const double position_km[3], const double velocity_km_s[3],
                                                        std::string& error);

// The elements whose intermediate orbit comes nearest the positions (theory
// frame, TT seconds from the epoch) in the least-squares sense, from the
// start elements: Gauss-Newton steps until the elements move by less than
// `smallest_step_km` (0.1 mm; a fit to positions kilometres off stalls at
// the millimetre, the rounding of the differenced Jacobian). Over a revolution or more the periodic perturbations that the
// intermediate orbit leaves out (some 0.1 km) average out, where a state
// at one epoch carries them into the elements. `rms_km` is the rms
// distance of the positions from the fitted orbit, `distances_km` (when
// given) the distance of each. Nothing (one line in `error`) when the
// steps do not converge.
std::optional<ClassicalElements> elements_fitted_to_positions(const ClassicalElements& start,
                                                             const std::vector<TimedPosition>& points,
                                                             double& rms_km, std::string& error,
                                                             std::vector<double>* distances_km = nullptr,
                                                             double smallest_step_km = 1e-7);

// The usage text (-h).
extern const char* const kMakeElementsUsage;

// The whole command: exit code 0 when both files were written, 1 on a file
// error, 2 on a refused command line, an existing file without --force, or
// another program of the suite running in the output folder. The run works
// in that folder (it becomes the current directory) and holds its lock
// while it checks and writes the files. Every refusal is one line on the
// screen (standard output) and on standard error behind "make_elements: ",
// as the programs' stop lines (run_program).
int make_elements_main(int argc, const char* const* argv);

}  // namespace slr::example

// A satellite's state at an epoch from a table of Earth-fixed positions: the
// lines of an ILRS CPF prediction (its position records "10") or plain lines
// "MJD SECONDS-OF-DAY X Y Z", positions in metres (ITRF), epochs in UTC.
//
// The position and velocity at the epoch come from the Lagrange polynomial
// through the ten positions around it (degree 9, times in TT so that a leap
// second inside the table does not bend the curve); near an end of the
// table or a gap, from the orbit fitted to it (position_table_check.hpp). A CPF holds a position
// every few minutes and no velocity; the velocity of the polynomial is
// good to well below a millimetre per second at 300-s spacing for LAGEOS,
// where the difference of two neighbouring positions is some 14 m/s off,
// far outside the reach of the orbit improvement.
#pragma once

#include <string>
#include <vector>

namespace slr::example {

// One position of the table.
struct TablePosition {
  double utc_mjd = 0.0;          // whole day (MJD)
  double utc_seconds = 0.0;      // seconds of that day, UTC
  double position_m[3] = {};     // Earth-fixed (ITRF), metres
  long line = 0;                 // line of the file
};

// Reads the table. False with one line in `error` when a line is neither a
// position nor a record to pass over, a value is not a finite number, the
// day is not a whole MJD from 1972 to 2099, the seconds are outside
// 0-86400, a position lies inside the Earth (a table in km instead of m),
// or an epoch does not follow the previous one; `file_error` is set when
// the file cannot be opened or read. Passed over: empty lines, lines from
// '#', and the CPF's other records (H1-H9, 00, 20, 30, 40, 50, 60, 70, 99).
// Only the CPF's instantaneous positions (direction flag 0) are taken.
bool read_position_table(const std::string& file, std::vector<TablePosition>& positions, std::string& error,
                         bool& file_error);

// Value and derivative at t of the Lagrange polynomial through (t_k, y_k),
// k = 0..n-1 (distinct t_k).
void lagrange_value_and_derivative(const double* t, const double* y, int n, double at, double& value,
                                   double& derivative);

// The state at the epoch from the table.
struct StateFromPositions {
  double position_m[3] = {};     // Earth-fixed, metres
  double velocity_m_s[3] = {};   // Earth-fixed (rate of the Earth-fixed position), m/s
  long first_line = 0, last_line = 0;  // the ten positions taken
  // Largest difference of the velocity from that of the eight inner
  // positions (m/s): a measure of the interpolation error, large where the
  // positions lie too far apart for the orbit's curvature.
  double velocity_spread_m_s = 0.0;
  // The state comes from the orbit fitted to the table instead (an epoch
  // near an end of the table or a gap); first_line-last_line are then the
  // positions of the smooth curve through its residuals.
  bool from_fitted_orbit = false;
};

// Number of positions the polynomial runs through.
inline constexpr int kInterpolationPoints = 10;

// The state at the UTC epoch (MJD) from the ten positions around it. False
// with one line in `error`, naming the table `file`, when the table holds
// fewer than ten positions or the epoch lies outside its span.
bool state_from_positions(const std::vector<TablePosition>& positions, double epoch_utc_mjd, const std::string& file,
                          StateFromPositions& state, std::string& error);

// An Earth-fixed state from one in the theory's frame at the UTC epoch
// (MJD): the inverse of earth_fixed_to_theory_frame.
void theory_frame_to_earth_fixed(double utc_mjd, const double theory_position_km[3],
                                 const double theory_velocity_km_s[3], double position_km[3], double velocity_km_s[3]);

// Rate of the Greenwich mean sidereal angle (rad/s) at a UTC epoch (MJD),
// from the suite's greenwich_mean_sidereal_time over +-0.1 day: the angle
// grows linearly within a day and continuously across midnight, the step
// keeps the rounding of the epochs (1e-11 day) below 1e-10 of the rate,
// and the change (1.26 rad) is taken modulo a turn.
double sidereal_rate_rad_s(double utc_mjd);

// A position of the table in the theory's frame at the element epoch, at TT
// seconds from that epoch. The Earth-fixed position is turned by the
// sidereal angle of the epoch's UTC plus the sidereal rate times the TT
// seconds from the epoch: the Earth turns continuously in physical time,
// where the sidereal time of UTC jumps back by a second of rotation (some
// 0.5 km at LAGEOS's height) at a leap second.
struct TimedPosition {
  double seconds = 0.0;
  double position_km[3] = {};
  long line = 0;
};
std::vector<TimedPosition> positions_in_theory_frame(const std::vector<TablePosition>& positions,
                                                     double epoch_utc_mjd);

}  // namespace slr::example

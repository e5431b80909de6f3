// A satellite's state at an epoch from a table of Earth-fixed positions: the
// lines of an ILRS CPF prediction (its position records "10") or plain lines
// "MJD SECONDS-OF-DAY X Y Z", positions in metres (ITRF), epochs in UTC.
//
// The position and velocity at the epoch come from the Lagrange polynomial
// through the ten positions around it (degree 9, times in TT so that a leap
// second inside the table does not bend the curve). A CPF holds a position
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
};

// Number of positions the polynomial runs through.
inline constexpr int kInterpolationPoints = 10;

// The state at the UTC epoch (MJD) from the ten positions around it. False
// with one line in `error`, naming the table `file`, when the table holds
// fewer than ten positions or the epoch lies outside its span.
bool state_from_positions(const std::vector<TablePosition>& positions, double epoch_utc_mjd, const std::string& file,
                          StateFromPositions& state, std::string& error);

// A position of the table in the theory's frame (the Earth-fixed position
// turned by the Greenwich mean sidereal time of its own UTC epoch), at TT
// seconds from the element epoch.
struct TimedPosition {
  double seconds = 0.0;
  double position_km[3] = {};
  long line = 0;
};
std::vector<TimedPosition> positions_in_theory_frame(const std::vector<TablePosition>& positions,
                                                     double epoch_utc_mjd);

}  // namespace slr::example

// A satellite's state at an epoch from a table of Earth-fixed positions.
#include "position_table.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "orbit_core/time_scales.hpp"
#include "record_files/errors.hpp"
#include "record_files/text_files.hpp"
#include "theory_constants.hpp"

namespace slr::example {

namespace {

// Days of the leap second table (1972-01-01 to 2099-12-31), as for --epoch.
constexpr double kFirstDay = 41317.0, kEndDay = 73415.0;

// Accepts only text that strtod reads to its end, in range and finite. "12.5m" stops at the 'm'
// and fails; "1e400" sets ERANGE and fails.
bool finite_number(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0' && errno != ERANGE && std::isfinite(value);
}

// Records of a CPF that hold no position: the header records, comments,
// velocities, corrections, rotation angles, offsets and the end record.
bool other_cpf_record(const std::string& type) {
  // Header types H1-H9 may be in either case. "10" is not listed, so position records go on to be
  // read.
  if (type.size() == 2 && (type[0] == 'H' || type[0] == 'h') && type[1] >= '1' && type[1] <= '9') return true;
  for (const char* t : {"00", "20", "30", "40", "50", "60", "70", "99"})
    if (type == t) return true;
  return false;
}

// TT - UTC in seconds at a UTC day and seconds of day.
double tt_minus_utc_seconds(double day, double seconds) {
  double d = 0.0;
  // tt_minus_utc_days works in days on a fractional UTC day, so the result is turned into seconds.
  tt_minus_utc_days(day + seconds / 86400.0, d);
  return d * 86400.0;
}

// TT seconds of each position from the UTC epoch (MJD), each day counted
// apart so that the seconds keep their precision.
std::vector<double> seconds_from_epoch(const std::vector<TablePosition>& positions, double epoch_utc_mjd) {
  // Each position's time is built from whole days and seconds of day kept apart. For example, with
  // the epoch at 43200 s of its day and a position at 30 s of the next day, the time is 86400 +
  // (30 − 43200) = 43230 s, plus one second if a leap second lies between.
  const double epoch_day = std::floor(epoch_utc_mjd);
  // Seconds of the epoch's day to the microsecond: the MJD of the epoch
  // carries some 1e-6 s of rounding, which must not move an epoch given at
  // a table point off it.
  const double epoch_seconds = std::round((epoch_utc_mjd - epoch_day) * 86400.0 * 1e6) / 1e6;
  // Only the change of TT − UTC between the epoch and a position enters each time, so only a leap
  // second lying between them adds to it.
  const double epoch_tt_minus_utc = tt_minus_utc_seconds(epoch_day, epoch_seconds);
  std::vector<double> t(positions.size());
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const TablePosition& p = positions[k];
    t[k] = (p.utc_mjd - epoch_day) * 86400.0 + (p.utc_seconds - epoch_seconds) +
           (tt_minus_utc_seconds(p.utc_mjd, p.utc_seconds) - epoch_tt_minus_utc);
  }
  return t;
}

}  // namespace

// Both outputs are reset first. On a refusal, `positions` keeps the positions read before the bad
// line.
bool read_position_table(const std::string& file, std::vector<TablePosition>& positions, std::string& error,
                         bool& file_error) {
  positions.clear();
  file_error = false;
  TextReader in;
  // errno is cleared so that a failed open reports its own cause and not a value left from
  // earlier.
  errno = 0;
  if (!in.open(file)) {
    error = "file error: open " + file + ": " + (errno != 0 ? std::strerror(errno) : "cannot be read");
    file_error = true;
    return false;
  }
  std::string line;
  // Starting at minus infinity lets the first position always follow.
  double previous_tt_s = -INFINITY;
  while (true) {
    try {
      if (!in.read_line(line)) break;
    } catch (const FileError& failure) {
      error = failure.what();
      file_error = true;
      return false;
    }
    const std::string where = "--positions " + file + " line " + std::to_string(in.line_number()) + ": ";
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // Reading with >> never yields an empty word, so w[0][0] exists. Comment lines and
    // non-position CPF records are skipped here.
    if (w.empty() || w[0][0] == '#' || other_cpf_record(w[0])) continue;
    // "10 direction MJD seconds leap X Y Z" or "MJD seconds X Y Z".
    std::vector<std::string> values;
    // A CPF position record has eight words. Its word 4, a leap-second flag, is passed over,
    // leaving MJD, seconds, X, Y and Z in the order of a plain line.
    if (w[0] == "10" && w.size() == 8) {
      if (w[1] != "0") {
        error = where + "direction flag " + w[1] +
                ": only the instantaneous positions of a CPF (flag 0) are taken";
        return false;
      }
      values = {w[2], w[3], w[5], w[6], w[7]};
    } else if (w.size() == 5) {
      values = w;
    } else {
      error = where + "neither a position 'MJD SECONDS-OF-DAY X Y Z' (metres) nor a CPF record";
      return false;
    }
    double v[5];
    for (int k = 0; k < 5; ++k) {
      if (!finite_number(values[static_cast<std::size_t>(k)], v[k])) {
        error = where + "'" + values[static_cast<std::size_t>(k)] + "' is not a finite number";
        return false;
      }
    }
    TablePosition p;
    p.utc_mjd = v[0];
    p.utc_seconds = v[1];
    p.line = in.line_number();
    if (!(v[0] == std::floor(v[0]) && v[0] >= kFirstDay && v[0] < kEndDay)) {
      error = where + "the day " + values[0] + " is not a whole MJD from 1972 to 2099";
      return false;
    }
    // 86400 and above only inside a leap second.
    if (!(v[1] >= 0.0 && v[1] < 86401.0)) {
      error = where + "the seconds of day " + values[1] + " lie outside 0-86400";
      return false;
    }
    double r2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      p.position_m[k] = v[2 + k];
      r2 += v[2 + k] * v[2 + k];
    }
    // The check is in metres. A table written in km puts a satellite some thousand times too near
    // the geocentre, inside the Earth, so it is refused here.
    if (!(std::sqrt(r2) > kEarthRadius * 1000.0)) {
      error = where + "the position lies " + std::to_string(std::sqrt(r2)) +
              " m from the geocentre, inside the Earth (positions are in metres)";
      return false;
    }
    // TT seconds since the first day serve only to order the positions. A second 86400.x inside a
    // leap second still follows 86399. The strict comparison refuses a repeated epoch.
    const double tt_s = (p.utc_mjd - kFirstDay) * 86400.0 + p.utc_seconds + tt_minus_utc_seconds(p.utc_mjd, p.utc_seconds);
    if (!(tt_s > previous_tt_s)) {
      error = where + "the epoch does not follow the one of the previous position";
      return false;
    }
    previous_tt_s = tt_s;
    positions.push_back(p);
  }
  return true;
}

// The derivative of a product of n−1 factors is the sum of the products with one factor m replaced
// by its derivative, 1/(t_i − t_m). For n = 2 the result is the chord (y1 − y0)/(t1 − t0). Equal
// times divide by zero.
void lagrange_value_and_derivative(const double* t, const double* y, int n, double at, double& value,
                                   double& derivative) {
  value = 0.0;
  derivative = 0.0;
  for (int i = 0; i < n; ++i) {
    double basis = 1.0;
    for (int k = 0; k < n; ++k)
      if (k != i) basis *= (at - t[k]) / (t[i] - t[k]);
    // d/dt of the basis polynomial: the sum over the factor left out.
    double slope = 0.0;
    for (int m = 0; m < n; ++m) {
      if (m == i) continue;
      double product = 1.0 / (t[i] - t[m]);
      for (int k = 0; k < n; ++k)
        if (k != i && k != m) product *= (at - t[k]) / (t[i] - t[k]);
      slope += product;
    }
    value += y[i] * basis;
    derivative += y[i] * slope;
  }
}

bool state_from_positions(const std::vector<TablePosition>& positions, double epoch_utc_mjd, const std::string& file,
                          StateFromPositions& state, std::string& error) {
  const int n = static_cast<int>(positions.size());
  // The window below takes ten positions, so a shorter table cannot give a state.
  if (n < kInterpolationPoints) {
    error = "--positions " + file + ": the table holds " + std::to_string(n) + " positions; the interpolation needs " +
            std::to_string(kInterpolationPoints) + " around the epoch";
    return false;
  }
  const std::vector<double> t = seconds_from_epoch(positions, epoch_utc_mjd);
  // The epoch lies outside the table when the first position comes after it or the last comes
  // before it.
  if (t.front() > 0.0 || t.back() < 0.0) {
    error = "--positions " + file + ": the epoch lies outside the table's span (lines " + std::to_string(positions.front().line) +
            "-" + std::to_string(positions.back().line) + ")";
    return false;
  }
  // The ten positions whose middle lies nearest the epoch.
  int first = 0;
  while (first < n && t[static_cast<std::size_t>(first)] < 0.0) ++first;
  // `first` arrives as the first position at or after the epoch and is moved back five, then
  // clamped to [0, n−10]. With n = 100 and first = 50, the window is 45-54, five positions on each
  // side. With first = 2 near the table's start, the window is 0-9.
  first = std::max(0, std::min(first - kInterpolationPoints / 2, n - kInterpolationPoints));
  state.first_line = positions[static_cast<std::size_t>(first)].line;
  state.last_line = positions[static_cast<std::size_t>(first + kInterpolationPoints - 1)].line;
  state.velocity_spread_m_s = 0.0;
  const double* times = &t[static_cast<std::size_t>(first)];
  for (int axis = 0; axis < 3; ++axis) {
    double y[kInterpolationPoints];
    for (int k = 0; k < kInterpolationPoints; ++k)
      y[k] = positions[static_cast<std::size_t>(first + k)].position_m[axis];
    lagrange_value_and_derivative(times, y, kInterpolationPoints, 0.0, state.position_m[axis],
                                  state.velocity_m_s[axis]);
    double inner_value = 0.0, inner_rate = 0.0;
    // The same epoch is fitted again by the degree-7 polynomial through the eight inner positions.
    // Its rate's largest difference from the degree-9 rate, over the three axes, is the spread.
    lagrange_value_and_derivative(times + 1, y + 1, kInterpolationPoints - 2, 0.0, inner_value, inner_rate);
    state.velocity_spread_m_s = std::fmax(state.velocity_spread_m_s, std::fabs(inner_rate - state.velocity_m_s[axis]));
  }
  return true;
}

double sidereal_rate_rad_s(double utc_mjd) {
  // The two angles are 0.2 day apart and their difference, some 1.26 rad, is reduced to within ±π.
  // This keeps a wrap of the angle past a full turn from spoiling the quotient, which is taken
  // over 17280 s.
  constexpr double kHalfStepDays = 0.1;
  const double change = std::remainder(greenwich_mean_sidereal_time(utc_mjd + kHalfStepDays) -
                                           greenwich_mean_sidereal_time(utc_mjd - kHalfStepDays),
                                       2.0 * 3.141592653589793);
  return change / (2.0 * kHalfStepDays * 86400.0);
}

// The theory-frame vectors are turned by −theta. Then ω×r, which is (−ω·r1, ω·r0, 0), is taken off
// the turned velocity, so the velocity becomes the rate of the Earth-fixed position.
void theory_frame_to_earth_fixed(double utc_mjd, const double rt[3], const double vt[3], double r[3], double v[3]) {
  const double theta = greenwich_mean_sidereal_time(utc_mjd);
  const double omega = sidereal_rate_rad_s(utc_mjd);
  const double c = std::cos(theta), s = std::sin(theta);
  r[0] = c * rt[0] + s * rt[1];
  r[1] = -s * rt[0] + c * rt[1];
  r[2] = rt[2];
  const double w[3] = {c * vt[0] + s * vt[1], -s * vt[0] + c * vt[1], vt[2]};
  v[0] = w[0] + omega * r[1];
  v[1] = w[1] - omega * r[0];
  v[2] = w[2];
}

std::vector<TimedPosition> positions_in_theory_frame(const std::vector<TablePosition>& positions,
                                                     double epoch_utc_mjd) {
  const std::vector<double> t = seconds_from_epoch(positions, epoch_utc_mjd);
  const double epoch_angle = greenwich_mean_sidereal_time(epoch_utc_mjd);
  const double rate = sidereal_rate_rad_s(epoch_utc_mjd);
  std::vector<TimedPosition> out(positions.size());
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const TablePosition& p = positions[k];
    // The angle is the epoch's sidereal angle advanced at the fixed rate through the TT seconds,
    // and each position is turned by +theta. This is the opposite sense of
    // theory_frame_to_earth_fixed, and the metres become km.
    const double theta = epoch_angle + rate * t[k];
    const double c = std::cos(theta), s = std::sin(theta);
    out[k].seconds = t[k];
    out[k].position_km[0] = (c * p.position_m[0] - s * p.position_m[1]) / 1000.0;
    out[k].position_km[1] = (s * p.position_m[0] + c * p.position_m[1]) / 1000.0;
    out[k].position_km[2] = p.position_m[2] / 1000.0;
    out[k].line = p.line;
  }
  return out;
}

}  // namespace slr::example

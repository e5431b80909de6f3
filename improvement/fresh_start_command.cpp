/*
 * Decides whether a run should end by printing a make_elements command, and builds that command.
 * reference_kepler_elements turns a parameter vector into a, e and i. reference_distance compares
 * the set chosen by fresh_start_set with the nominal set x. fresh_start_advised weighs that
 * distance together with orbit_shape_change_m and the fit's sigma. make_elements_command prints
 * the chosen set's epoch, elements and angles, followed by M, A and Cr.
 */
#include "improvement/fresh_start_command.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "obsprep/calendar.hpp"
#include "orbit_core/constants.hpp"
#include "orbit_core/intermediate_orbit_setup.hpp"

namespace slr {

namespace {

// Angle in degrees reduced to [0, 360).
double degrees_in_turn(double radians) {
  // fmod keeps the sign of its argument, so negative angles are shifted up; a tiny negative value
  // plus 360 can round to exactly 360.0, which the last line maps to 0.
  double d = std::fmod(radians * kDegreesPerRadian, 360.0);
  if (d < 0.0) d += 360.0;
  return d >= 360.0 ? 0.0 : d;
}

// A UTC epoch (MJD) as YYYY-MM-DDTHH:MM:SS.ssssss (microseconds).
std::string epoch_text(double mjd) {
  double day = std::floor(mjd);
  // Rounding to microseconds can reach a full day, e.g. a fraction of 0.9999999999 day, which
  // moves the epoch to 00:00:00.000000 of the next day.
  long long micro = std::llround((mjd - day) * 86400.0e6);
  if (micro >= 86400000000LL) {
    micro -= 86400000000LL;
    day += 1.0;
  }
  // The date of the day's start (the calendar routine moves an epoch by
  // 2e-7 day forward, which keeps midnight on its own day).
  const CalendarEpoch date = mjd_to_calendar(day);
  const long long seconds = micro / 1000000LL;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02lld:%02lld:%02lld.%06lld", static_cast<int>(date.year),
                static_cast<int>(date.month), static_cast<int>(date.day), seconds / 3600, (seconds / 60) % 60,
                seconds % 60, micro % 1000000LL);
  return text;
}

// The title as one shell word, or empty when it is none to give.
std::string quoted_title(const std::string& title) {
  // Trailing blanks are dropped; any byte outside printable ASCII rejects the whole title.
  std::string t = title;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  if (t.empty()) return "";
  std::string out = "'";
  for (char c : t) {
    if (c < 32 || c > 126) return "";
    if (c == '\'') {
      // A quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

ReferenceKeplerElements reference_kepler_elements(const ParameterVector& v) {
  IntermediateOrbitRecord record;
  for (int k = 1; k <= 4; ++k) record.R(k) = v[static_cast<std::size_t>(k - 1)];
  double p1 = 0.0, p2 = 0.0, p3 = 0.0;
  init_intermediate_orbit(record, v[4], v[5], v[6], p1, p2, p3);
  ReferenceKeplerElements out;
  out.a_km = -v[0] / v[4];
  out.e = record.eccentricity();
  // The cosine's magnitude comes from the sine and its sign from the record; for a sine of 0.94
  // with a negative cosine, atan2 gives about 110 deg.
  double s = std::sqrt(1.0 - record.sine_of_inclination() * record.sine_of_inclination());
  if (record.signed_cosine_of_inclination() < 0.0) s = -s;
  out.inclination_deg = kDegreesPerRadian * std::atan2(record.sine_of_inclination(), s);
  return out;
}

FreshStartSet fresh_start_set(const InitialElementsContent& content) {
  if (content.with_moved_set) return {&content.moved, &content.moved_scalars};
  return {&content.z, &content.improved};
}

ReferenceDistance reference_distance(const InitialElementsContent& content) {
  const ReferenceKeplerElements nominal = reference_kepler_elements(content.x);
  const ReferenceKeplerElements improved = reference_kepler_elements(*fresh_start_set(content).z);
  ReferenceDistance d;
  d.da_km = improved.a_km - nominal.a_km;
  d.de = improved.e - nominal.e;
  d.di_deg = improved.inclination_deg - nominal.inclination_deg;
  // A difference that is not a number is beyond any reach.
  d.beyond_reach = !(std::fabs(d.da_km) <= kReachSemiMajorAxis_km && std::fabs(d.de) <= kReachEccentricity &&
                     std::fabs(d.di_deg) <= kReachInclination_deg);
  return d;
}

double orbit_shape_change_m(double mu_km3_s2, const double before[6], const double after[6]) {
  const double n = before[0];
  // A mean motion that is not positive, or NaN, gives no finite size and so counts as an unbounded
  // change.
  if (!(n > 0.0) || !(after[0] > 0.0)) return INFINITY;
  // This is a from n by Kepler's third law, converted from km to m; n = 0.001 rad/s with mu =
  // 398600.44 gives about 7.36e6 m.
  const double a_m = std::cbrt(mu_km3_s2 / (n * n)) * 1000.0;
  // On that orbit, a relative change in n of 1e-9 gives about 4.9e-3 m.
  const double da_m = 2.0 / 3.0 * a_m * std::fabs(after[0] - n) / n;
  const double ae_m = a_m * std::fabs(after[1] - before[1]);
  // The change in i is converted from degrees to radians before it is scaled by a.
  const double ai_m = a_m * std::fabs(after[2] - before[2]) / kDegreesPerRadian;
  const double largest = std::max({da_m, ae_m, ai_m});
  return std::isfinite(largest) ? largest : INFINITY;
}

bool fresh_start_advised(const ReferenceDistance& distance, double shape_change_m, double sigma_m, bool at_minimum) {
  // Within reach, or after a failed fit at its minimum, no command is given whatever the change.
  if (!distance.beyond_reach || at_minimum) return false;
  // A sigma or a change that is not a number judges nothing: the command
  // stands.
  return !(shape_change_m <= sigma_m);
}

std::string make_elements_command(const InitialElementsContent& content, const std::string& title,
                                  bool after_failed_fit) {
  const FreshStartSet set = fresh_start_set(content);
  const ReferenceKeplerElements k = reference_kepler_elements(*set.z);
  const ElementScalars& s = *set.scalars;
  char line[600];
  std::snprintf(line, sizeof line,
                "make_elements --epoch %s --kepler %.6f %.9f %.9f %.9f %.9f %.9f --mass %.9g --area %.9g --cr %.9g"
                " --out . --force",
                epoch_text(s.T0).c_str(), k.a_km, k.e, k.inclination_deg, degrees_in_turn(s.c2),
                degrees_in_turn(s.c1), degrees_in_turn(s.c3), content.M, content.A, content.Cr);
  std::string command = line;
  // Appended after --force, which ends the formatted line.
  if (after_failed_fit) command += " --after-failed-fit";
  const std::string quoted = quoted_title(title);
  // The title comes last and only when quoted_title accepted it.
  if (!quoted.empty()) command += " --title " + quoted;
  return command;
}

}  // namespace slr

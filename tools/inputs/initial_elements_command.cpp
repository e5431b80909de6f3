// make_elements: ZEKINIT.DAT and ZEK.SAT of a satellite's first run.
#include "initial_elements_command.hpp"
#include "position_table_check.hpp"
#include "replaced_files.hpp"

#include <vector>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "improvement/improvement_inputs.hpp"
#include "improvement/improvement_outputs.hpp"
#include "improvement/middle_elements.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/pseudo_inverse.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/initial_elements_file.hpp"
#include "record_files/directory_lock.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/text_files.hpp"

namespace slr::example {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = kPi / 180.0;

// Angle in degrees reduced to [0, 360).
double degrees_in_turn(double radians) {
  double d = std::fmod(radians / kDegree, 360.0);
  if (d < 0.0) d += 360.0;
  return d >= 360.0 ? 0.0 : d;
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross(const double a[3], const double b[3], double c[3]) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// Days from 1970-01-01 of a proleptic Gregorian date.
long days_from_civil(long y, long m, long d) {
  y -= m <= 2 ? 1 : 0;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool leap_year(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A whole number of exactly `digits` digits at text[at].
bool digits_at(const std::string& text, std::size_t at, int digits, long& value) {
  if (at + static_cast<std::size_t>(digits) > text.size()) return false;
  value = 0;
  for (int k = 0; k < digits; ++k) {
    const char c = text[at + static_cast<std::size_t>(k)];
    if (c < '0' || c > '9') return false;
    value = 10 * value + (c - '0');
  }
  return true;
}

// A finite number filling the whole text.
bool number_of(const char* text, double& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno != ERANGE && std::isfinite(value);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string in_folder(const std::string& dir, const char* name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

ClassicalElements classical_elements_from_state(const double r[3], const double v[3], double mu) {
  ClassicalElements out;
  const double rn = std::sqrt(dot(r, r));
  const double v2 = dot(v, v);
  double h[3];
  cross(r, v, h);
  const double hn = std::sqrt(dot(h, h));
  out.a_km = 1.0 / (2.0 / rn - v2 / mu);
  // Eccentricity vector (towards the perigee).
  const double rv = dot(r, v);
  double ev[3];
  for (int k = 0; k < 3; ++k) ev[k] = ((v2 - mu / rn) * r[k] - rv * v[k]) / mu;
  out.e = std::sqrt(dot(ev, ev));
  out.inclination_deg = std::atan2(std::hypot(h[0], h[1]), h[2]) / kDegree;
  // Node line P (towards the ascending node) and Q = h x P / |h| in the plane.
  const double node = std::atan2(h[0], -h[1]);
  out.node_deg = degrees_in_turn(node);
  const double P[3] = {std::cos(node), std::sin(node), 0.0};
  double Q[3];
  cross(h, P, Q);
  for (double& q : Q) q /= hn;
  const double perigee = out.e > 0.0 ? std::atan2(dot(ev, Q), dot(ev, P)) : 0.0;
  const double latitude = std::atan2(dot(r, Q), dot(r, P));
  const double true_anomaly = latitude - perigee;
  const double eccentric = std::atan2(std::sqrt(1.0 - out.e * out.e) * std::sin(true_anomaly),
                                      out.e + std::cos(true_anomaly));
  out.perigee_deg = degrees_in_turn(perigee);
  out.mean_anomaly_deg = degrees_in_turn(eccentric - out.e * std::sin(eccentric));
  return out;
}

namespace {

// Elements for the fit through a state, regular at e = 0, all in km:
// a, a e cos(perigee), a e sin(perigee), a i, a node, a (perigee + M).
struct FitElements {
  double v[6];
};

SatelliteElements satellite_of_fit(const FitElements& f) {
  SatelliteElements s;
  const double a = f.v[0];
  s.a_km = a;
  s.e = std::hypot(f.v[1], f.v[2]) / a;
  s.perigee_rad = std::atan2(f.v[2], f.v[1]);
  s.inclination_deg = f.v[3] / a / kDegree;
  s.node_rad = f.v[4] / a;
  s.mean_anomaly_rad = f.v[5] / a - s.perigee_rad;
  return s;
}

FitElements fit_of_classical(const ClassicalElements& el) {
  FitElements f;
  const double a = el.a_km;
  f.v[0] = a;
  f.v[1] = a * el.e * std::cos(el.perigee_deg * kDegree);
  f.v[2] = a * el.e * std::sin(el.perigee_deg * kDegree);
  f.v[3] = a * el.inclination_deg * kDegree;
  f.v[4] = a * el.node_deg * kDegree;
  f.v[5] = a * (el.perigee_deg + el.mean_anomaly_deg) * kDegree;
  return f;
}

ClassicalElements classical_of_fit(const FitElements& f) {
  const SatelliteElements s = satellite_of_fit(f);
  ClassicalElements out;
  out.a_km = s.a_km;
  out.e = s.e;
  out.inclination_deg = s.inclination_deg;
  out.node_deg = degrees_in_turn(s.node_rad);
  out.perigee_deg = degrees_in_turn(s.perigee_rad);
  out.mean_anomaly_deg = degrees_in_turn(s.mean_anomaly_rad);
  return out;
}

// The state of the fit elements' intermediate orbit less the target, the
// velocity part divided by the mean motion (km).
void fit_residual(const FitElements& f, const double r[3], const double v[3], double out[6]) {
  double rp[3], vp[3];
  intermediate_orbit_state(satellite_of_fit(f), rp, vp);
  const double a = f.v[0];
  const double per_n = std::sqrt(a * a * a / kMu);
  for (int k = 0; k < 3; ++k) {
    out[k] = rp[k] - r[k];
    out[3 + k] = (vp[k] - v[k]) * per_n;
  }
}

double largest_abs(const double x[6]) {
  double m = 0.0;
  for (int k = 0; k < 6; ++k) m = std::fmax(m, std::fabs(x[k]));
  return std::isfinite(x[0] + x[1] + x[2] + x[3] + x[4] + x[5]) ? m : INFINITY;
}

}  // namespace

std::optional<ClassicalElements> elements_through_state(const double r[3], const double v[3], std::string& error) {
  // Start: the osculating Kepler elements of the state.
  const ClassicalElements start = classical_elements_from_state(r, v, kMu);
  FitElements f = fit_of_classical(start);
  double res[6];
  fit_residual(f, r, v, res);
  // Newton steps with the Jacobian by central differences of 1 m in each
  // element, until the state is met to 0.1 mm (and 0.1 mm times the mean
  // motion in the velocity).
  constexpr double kStepKm = 1e-3, kMetKm = 1e-7;
  for (int pass = 0; pass < 30 && largest_abs(res) > kMetKm; ++pass) {
    WorkMatrix J, Jinv;
    for (int j = 0; j < 6; ++j) {
      FitElements fp = f, fm = f;
      fp.v[j] += kStepKm;
      fm.v[j] -= kStepKm;
      double rp[6], rm[6];
      fit_residual(fp, r, v, rp);
      fit_residual(fm, r, v, rm);
      for (int i = 0; i < 6; ++i) J(i + 1, j + 1) = (rp[i] - rm[i]) / (2.0 * kStepKm);
    }
    std::int16_t rank = 0, order[6];
    greville_pseudo_inverse(J, 6, 6, 1e-12, rank, order, Jinv);
    if (rank < 6) break;
    for (int j = 0; j < 6; ++j) {
      double step = 0.0;
      for (int i = 0; i < 6; ++i) step += Jinv(j + 1, i + 1) * res[i];
      f.v[j] -= step;
    }
    fit_residual(f, r, v, res);
  }
  if (!(largest_abs(res) <= kMetKm)) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "--state: no elements of the theory's orbit pass through this state (%.3g km left after the "
                  "fit from its Kepler elements)",
                  largest_abs(res));
    error = line;
    return std::nullopt;
  }
  return classical_of_fit(f);
}

std::optional<ClassicalElements> elements_fitted_to_positions(const ClassicalElements& start,
                                                             const std::vector<TimedPosition>& points,
                                                             double& rms_km, std::string& error,
                                                             std::vector<double>* distances_km,
                                                             double smallest_step_km) {
  FitElements f = fit_of_classical(start);
  std::vector<double> seconds;
  for (const TimedPosition& p : points) seconds.push_back(p.seconds);
  // The orbit's positions less the table's (km), 3 per position.
  auto residuals = [&](const FitElements& g) {
    const std::vector<std::array<double, 3>> at = intermediate_orbit_positions(satellite_of_fit(g), seconds);
    std::vector<double> out(3 * points.size());
    for (std::size_t k = 0; k < points.size(); ++k)
      for (int i = 0; i < 3; ++i) out[3 * k + static_cast<std::size_t>(i)] = at[k][i] - points[k].position_km[i];
    return out;
  };
  auto rms_of = [](const std::vector<double>& r) {
    double sum = 0.0;
    for (double x : r) sum += x * x;
    return std::sqrt(sum / static_cast<double>(r.size() / 3));
  };
  // Gauss-Newton steps, the Jacobian by central differences of 1 m in each
  // element, until the largest step is below `smallest_step_km`.
  constexpr double kStepKm = 1e-3;
  std::vector<double> res = residuals(f);
  bool converged = false;
  for (int pass = 0; pass < 20 && !converged; ++pass) {
    std::vector<double> J[6];
    for (int j = 0; j < 6; ++j) {
      FitElements fp = f, fm = f;
      fp.v[j] += kStepKm;
      fm.v[j] -= kStepKm;
      const std::vector<double> rp = residuals(fp), rm = residuals(fm);
      J[j].resize(res.size());
      for (std::size_t i = 0; i < res.size(); ++i) J[j][i] = (rp[i] - rm[i]) / (2.0 * kStepKm);
    }
    WorkMatrix N, N_plus;
    double b[6] = {};
    for (int j = 0; j < 6; ++j) {
      for (int k = 0; k < 6; ++k) {
        double sum = 0.0;
        for (std::size_t i = 0; i < res.size(); ++i) sum += J[j][i] * J[k][i];
        N(j + 1, k + 1) = sum;
      }
      for (std::size_t i = 0; i < res.size(); ++i) b[j] += J[j][i] * res[i];
    }
    std::int16_t rank = 0, order[6];
    greville_pseudo_inverse(N, 6, 6, 1e-14, rank, order, N_plus);
    if (rank < 6) break;
    double largest = 0.0;
    for (int j = 0; j < 6; ++j) {
      double step = 0.0;
      for (int k = 0; k < 6; ++k) step += N_plus(j + 1, k + 1) * b[k];
      f.v[j] -= step;
      largest = std::fmax(largest, std::fabs(step));
    }
    if (!std::isfinite(largest)) break;
    res = residuals(f);
    converged = largest < smallest_step_km;
  }
  rms_km = rms_of(res);
  if (distances_km != nullptr) {
    distances_km->clear();
    for (std::size_t k = 0; k < points.size(); ++k)
      distances_km->push_back(std::sqrt(res[3 * k] * res[3 * k] + res[3 * k + 1] * res[3 * k + 1] +
                                        res[3 * k + 2] * res[3 * k + 2]));
  }
  if (!converged || !std::isfinite(rms_km)) {
    error = "the fit of the elements to the positions does not converge";
    return std::nullopt;
  }
  return classical_of_fit(f);
}

void earth_fixed_to_theory_frame(double utc_mjd, const double r[3], const double v[3], double rt[3], double vt[3]) {
  const double theta = greenwich_mean_sidereal_time(utc_mjd);
  const double omega = sidereal_rate_rad_s(utc_mjd);
  const double c = std::cos(theta), s = std::sin(theta);
  const double w[3] = {v[0] - omega * r[1], v[1] + omega * r[0], v[2]};
  rt[0] = c * r[0] - s * r[1];
  rt[1] = s * r[0] + c * r[1];
  rt[2] = r[2];
  vt[0] = c * w[0] - s * w[1];
  vt[1] = s * w[0] + c * w[1];
  vt[2] = w[2];
}

std::optional<double> utc_mjd_from_text(const std::string& text) {
  long year, month, day, hour, minute, whole_second;
  if (text.size() < 19 || !digits_at(text, 0, 4, year) || text[4] != '-' || !digits_at(text, 5, 2, month) ||
      text[7] != '-' || !digits_at(text, 8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
      !digits_at(text, 11, 2, hour) || text[13] != ':' || !digits_at(text, 14, 2, minute) || text[16] != ':' ||
      !digits_at(text, 17, 2, whole_second))
    return std::nullopt;
  double fraction = 0.0;
  if (text.size() > 19) {
    // A decimal fraction of the second: '.' and at least one digit, nothing else.
    if (text[19] != '.' || text.size() == 20) return std::nullopt;
    for (std::size_t k = 20; k < text.size(); ++k)
      if (text[k] < '0' || text[k] > '9') return std::nullopt;
    fraction = std::strtod(text.c_str() + 19, nullptr);
  }
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return std::nullopt;
  const long days_in_month = kDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
  if (day < 1 || day > days_in_month || hour > 23 || minute > 59 || whole_second > 59) return std::nullopt;
  const double seconds = 3600.0 * static_cast<double>(hour) + 60.0 * static_cast<double>(minute) +
                         static_cast<double>(whole_second) + fraction;
  return static_cast<double>(days_from_civil(year, month, day) + 40587) + seconds / 86400.0;
}

const char* const kMakeElementsUsage =
    "usage: make_elements --epoch YYYY-MM-DDTHH:MM:SS\n"
    "                     (--kepler A_KM E I_DEG NODE_DEG PERIGEE_DEG M_DEG |\n"
    "                      --state X Y Z VX VY VZ [--frame theory|itrf] |\n"
    "                      --positions FILE)\n"
    "                     --mass KG --area M2 --cr CR --out DIR [--title TEXT]\n"
    "                     [--force [--after-failed-fit]]\n"
    "\n"
    "Writes DIR/ZEKINIT.DAT (the initial elements, improvement counter 0) and\n"
    "DIR/ZEK.SAT (the satellite description) for a satellite's first run.\n"
    "\n"
    "  --epoch   element epoch, UTC (seconds may carry a fraction)\n"
    "  --kepler  mean elements of the theory: semi-major axis (km),\n"
    "            eccentricity, inclination, ascending node, argument of\n"
    "            perigee and mean anomaly (degrees), node and inclination in\n"
    "            the theory's frame\n"
    "  --state   position (km) and velocity (km/s) at the epoch; the\n"
    "            elements written are those whose orbit in the theory (the\n"
    "            intermediate orbit of ZEKINIT.DAT) passes through them, found\n"
    "            from their osculating Kepler elements\n"
    "  --positions  a table of Earth-fixed (ITRF) positions in metres around\n"
    "            the epoch, every few minutes: an ILRS CPF prediction as it is\n"
    "            (its position records \"10 0 MJD SECONDS LEAP X Y Z\"; the other\n"
    "            records are passed over) or lines \"MJD SECONDS-OF-DAY X Y Z\"\n"
    "            (UTC); the position and velocity at the epoch come from the\n"
    "            Lagrange polynomial through the 10 positions around it\n"
    "            (within 5 positions of an end of the table or a gap: from\n"
    "            the orbit fitted to the table), then as --state with --frame\n"
    "            itrf; where the positions within a revolution of the epoch\n"
    "            cover a whole revolution, the elements are then fitted to\n"
    "            them (least squares), which averages out the orbit's\n"
    "            periodic perturbations. The epoch must lie within the table\n"
    "            and within a step of a position (not in a gap); each\n"
    "            position is judged against an orbit fitted to the table and\n"
    "            the smooth curve through what that orbit leaves of its\n"
    "            neighbours: one further off than the table's own scatter\n"
    "            allows is refused, naming its line, and so are positions\n"
    "            that follow no orbit about the flattened Earth\n"
    "  --frame   theory: the frame of the programs' orbit, the Earth-fixed\n"
    "            frame of the station coordinates turned about its z axis by\n"
    "            the Greenwich mean sidereal time (IAU 1982) of UTC (default);\n"
    "            itrf (or ecef): Earth-fixed, as an ILRS CPF prediction gives\n"
    "            it (metres there: divide by 1000), turned into the theory's\n"
    "            frame by that angle alone (no pole, no UT1 - UTC)\n"
    "  --mass, --area, --cr   mass (kg), cross-section area (m^2) and\n"
    "            reflectance coefficient; the radiation-pressure scale p0 of\n"
    "            ZEKINIT.DAT is Cr*A/M / 0.001 m^2/kg. --cr 0 is a satellite\n"
    "            without radiation pressure: the file then holds p0 = 1.0 and\n"
    "            a set in use with the scale p = 0 (improvement counter 1),\n"
    "            so that the terms are off from the first run\n"
    "  --out     an existing folder, the working directory of the run;\n"
    "            make_elements takes its lock as the programs do: while one\n"
    "            of them runs there it stops (exit code 2) and writes nothing\n"
    "  --title   line 1 of ZEK.SAT (at most 72 characters)\n"
    "  --force   replace ZEKINIT.DAT and ZEK.SAT in DIR (the old ones are kept\n"
    "            as ZEKINIT.BAK and ZEK.BAK; a ZEKINIT.BAK or ZEK.BAK already\n"
    "            there first moves to the first free name NAME.B01 ... B99,\n"
    "            which no program writes over); without it an existing one\n"
    "            is refused\n"
    "  --after-failed-fit  with --force, in the command ZEKLQAW prints\n"
    "            after a failed fit: where ZEKINIT.DAT (ZEK.SAT) is still\n"
    "            that failed fit's and ZEKINIT.BAK (ZEK.BAK) holds the\n"
    "            elements from before the failed fits, the .BAK stays, the\n"
    "            failed fit's file goes to the first free NAME.B01 ... B99,\n"
    "            and the new file counts as the failed fit's, so that a\n"
    "            failed fit from it leaves the .BAK alone too\n"
    "\n"
    "The model constants are those of the example: mu 398600.4418 km^3/s^2,\n"
    "Earth radius 6378.137 km, c = R sqrt(J2) and sigma from J2 1.0826267e-3\n"
    "and J3 -2.5326565e-6. Exit code 0 when both files are written, 1 on a\n"
    "file error, 2 on a refused argument or file. A refusal is one line, as\n"
    "the programs' stop lines: on standard output, and behind \"make_elements: \"\n"
    "on standard error (once when both go to the same file or terminal).\n";

namespace {

// Refuses elements (one line in `error`) that give no orbit of the theory
// with a node above the Earth's surface; `what` opens the line. The
// smallest eccentricity applies to the elements written, not to the
// osculating ones where the fit through a state starts.
bool check_elements(const ClassicalElements& el, const std::string& what, bool written, std::string& error) {
  auto refuse = [&](const std::string& line) {
    error = line;
    return false;
  };
  char line[200];
  if (!(el.a_km > 0.0)) {
    std::snprintf(line, sizeof line, "semi-major axis %.6g km: must be above 0", el.a_km);
    return refuse(what + line);
  }
  const double smallest_e = written ? 1e-4 : 0.0;
  if (!(el.e >= smallest_e && el.e < 1.0)) {
    const char* why = el.e >= 1.0  ? "an orbit with e >= 1 is not bound: the satellite does not return"
                      : el.e < 0.0 ? "an eccentricity is not negative"
                                   : "the theory's derivatives with respect to the actions grow without bound "
                                     "as e goes to 0";
    std::snprintf(line, sizeof line, "eccentricity %.9g: must lie in %g <= e < 1 (%s)", el.e, smallest_e, why);
    return refuse(what + line);
  }
  if (!(el.inclination_deg >= 1.0 && el.inclination_deg <= 179.0)) {
    std::snprintf(line, sizeof line,
                  "inclination %.6f deg: must lie within 1-179 deg (an equatorial orbit has no node, and the "
                  "theory's constants are not formed for sin i near 0)",
                  el.inclination_deg);
    return refuse(what + line);
  }
  if (!(std::fabs(el.inclination_deg - 90.0) >= 0.01)) {
    std::snprintf(line, sizeof line,
                  "inclination %.6f deg: within 0.01 deg of 90 deg, where the polar component H of the angular "
                  "momentum, whose sign the theory takes, is too small to differentiate",
                  el.inclination_deg);
    return refuse(what + line);
  }
  if (!(el.a_km * (1.0 - el.e) > kEarthRadius)) {
    std::snprintf(line, sizeof line, "perigee distance %.3f km lies under the Earth's surface (%.3f km)",
                  el.a_km * (1.0 - el.e), kEarthRadius);
    return refuse(what + line);
  }
  return true;
}

// Which options the command line gave.
struct OptionsGiven {
  bool epoch = false, kepler = false, state = false, positions = false, frame = false, mass = false, area = false,
       cr = false, out = false, title = false;
};

// The reader of the command line's options, one at a time: each takes its
// values from argv after it and moves `i` past them. A refusal puts its
// line in `error` and answers false.
class OptionReader {
 public:
  OptionReader(int argc, const char* const* argv, ElementsRequest& req, OptionsGiven& given, std::string& error)
      : argc_(argc), argv_(argv), req_(req), given_(given), error_(error) {}

  // The option at argv[i].
  bool read(int& i) {
    const std::string a = argv_[i];
    if (a == "--epoch") return once(given_.epoch, "--epoch") && epoch(i);
    if (a == "--kepler") return once(given_.kepler, "--kepler") && kepler(i);
    if (a == "--state") return once(given_.state, "--state") && state(i);
    if (a == "--positions") {
      if (!once(given_.positions, "--positions")) return false;
      if (i + 1 >= argc_) return refuse("--positions needs a file");
      req_.positions_file = argv_[++i];
      return true;
    }
    if (a == "--frame") return once(given_.frame, "--frame") && frame(i);
    if (a == "--mass") return once(given_.mass, "--mass") && numbers(i, 1, &req_.mass_kg);
    if (a == "--area") return once(given_.area, "--area") && numbers(i, 1, &req_.area_m2);
    if (a == "--cr") return once(given_.cr, "--cr") && numbers(i, 1, &req_.reflectance);
    if (a == "--out") {
      if (!once(given_.out, "--out")) return false;
      if (i + 1 >= argc_) return refuse("--out needs a folder");
      req_.out_dir = argv_[++i];
      return true;
    }
    if (a == "--title") {
      if (!once(given_.title, "--title")) return false;
      if (i + 1 >= argc_) return refuse("--title needs a text");
      req_.title = argv_[++i];
      return true;
    }
    if (a == "--force") {
      req_.force = true;
      return true;
    }
    if (a == "--after-failed-fit") {
      req_.after_failed_fit = true;
      return true;
    }
    return refuse("unknown argument '" + a + "' (make_elements -h shows the usage)");
  }

 private:
  bool refuse(const std::string& line) {
    error_ = line;
    return false;
  }

  // An option given a second time is refused.
  bool once(bool& seen, const char* option) {
    if (seen) return refuse(std::string(option) + " is given twice");
    seen = true;
    return true;
  }

  // The n numbers after option argv[i].
  bool numbers(int& i, int n, double* out) {
    const std::string option = argv_[i];
    if (i + n >= argc_) return refuse(option + " needs " + std::to_string(n) + (n == 1 ? " value" : " values"));
    for (int k = 0; k < n; ++k) {
      const char* text = argv_[i + 1 + k];
      if (!number_of(text, out[k])) return refuse(option + ": '" + text + "' is not a finite number");
    }
    i += n;
    return true;
  }

  bool epoch(int& i) {
    if (i + 1 >= argc_) return refuse("--epoch needs a value");
    req_.epoch_text = argv_[++i];
    const auto mjd = utc_mjd_from_text(req_.epoch_text);
    if (!mjd) return refuse("--epoch: '" + req_.epoch_text + "' is not an epoch YYYY-MM-DDTHH:MM:SS (UTC)");
    if (*mjd < 41317.0 || *mjd >= 73415.0)
      return refuse("--epoch: " + req_.epoch_text + " lies outside 1972-2099, the years of the leap second table");
    req_.epoch_utc_mjd = *mjd;
    return true;
  }

  bool kepler(int& i) {
    double v[6];
    if (!numbers(i, 6, v)) return false;
    // Node, perigee and mean anomaly are taken into [0, 360) degrees.
    for (int k = 3; k < 6; ++k) {
      v[k] = std::fmod(v[k], 360.0);
      if (v[k] < 0.0) v[k] += 360.0;
      if (v[k] >= 360.0) v[k] = 0.0;
    }
    req_.kepler = ClassicalElements{v[0], v[1], v[2], v[3], v[4], v[5]};
    return true;
  }

  bool state(int& i) {
    double v[6];
    if (!numbers(i, 6, v)) return false;
    for (int k = 0; k < 3; ++k) {
      req_.position_km[k] = v[k];
      req_.velocity_km_s[k] = v[3 + k];
    }
    req_.from_state = true;
    return true;
  }

  bool frame(int& i) {
    if (i + 1 >= argc_) return refuse("--frame needs a value: theory or itrf");
    const std::string f = argv_[++i];
    if (f == "theory") {
      req_.frame = StateFrame::kTheory;
    } else if (f == "itrf" || f == "ecef") {
      req_.frame = StateFrame::kEarthFixed;
    } else {
      return refuse("--frame: '" + f + "' is not a frame of make_elements (theory, itrf)");
    }
    return true;
  }

  int argc_;
  const char* const* argv_;
  ElementsRequest& req_;
  OptionsGiven& given_;
  std::string& error_;
};

// The options taken together: the epoch, one way of giving the orbit, the
// satellite's values in their ranges and the output folder. One line in
// `error` for the first that fails.
bool check_options_together(const OptionsGiven& given, const ElementsRequest& req, std::string& error) {
  auto refuse = [&](const std::string& line) {
    error = line;
    return false;
  };
  if (!given.epoch) return refuse("--epoch is missing");
  if (int(given.kepler) + int(given.state) + int(given.positions) != 1)
    return refuse("give one of --kepler, --state and --positions");
  if (given.frame && !given.state)
    return refuse("--frame belongs to --state (classical elements are in the theory's frame, a table of "
                  "positions is Earth-fixed)");
  if (!given.mass || !given.area || !given.cr) return refuse("--mass, --area and --cr are all needed");
  if (!given.out) return refuse("--out is missing");
  if (!(req.mass_kg > 0.0)) return refuse("--mass must be above 0 kg");
  if (!(req.area_m2 > 0.0)) return refuse("--area must be above 0 m^2");
  // Cr = 0 is a satellite without radiation pressure (ZEKINIT.DAT then holds
  // the scale p = 0, see radiation_scales_of).
  if (!(req.reflectance >= 0.0)) return refuse("--cr must not be negative (0: a satellite without radiation pressure)");
  if (req.title.size() > static_cast<std::size_t>(kSatelliteTitleLength))
    return refuse("--title holds " + std::to_string(req.title.size()) + " characters; ZEK.SAT keeps " +
                  std::to_string(kSatelliteTitleLength));
  return true;
}

// --positions: the table read and the Earth-fixed state at the epoch
// interpolated from it into the request; a table whose positions
// contradict each other gives a state, and elements, as wrong as its worst
// position: refused.
bool take_state_from_table(ElementsRequest& req, std::vector<TablePosition>& table, std::string& error) {
  bool file_error = false;
  if (!read_position_table(req.positions_file, table, error, file_error)) {
    req.file_error = file_error;
    return false;
  }
  StateFromPositions state;
  if (!state_from_positions(table, req.epoch_utc_mjd, req.positions_file, state, error)) return false;
  // A table whose positions contradict each other gives a state, and
  // elements, as wrong as its worst position: refused. Near an end of
  // the table or a gap the state comes from the orbit fitted to it.
  const std::vector<TimedPosition> points = positions_in_theory_frame(table, req.epoch_utc_mjd);
  EpochPlace place;
  TableOrbit orbit;
  if (!epoch_lies_among_the_positions(points, req.positions_file, place, error) ||
      !positions_agree_with_an_orbit(points, place, req.positions_file, orbit, error))
    return false;
  if (!place.centred) state_from_fitted_orbit(orbit, place, req.epoch_utc_mjd, state);
  for (int k = 0; k < 3; ++k) {
    req.position_km[k] = state.position_m[k] / 1000.0;
    req.velocity_km_s[k] = state.velocity_m_s[k] / 1000.0;
  }
  req.frame = StateFrame::kEarthFixed;
  req.from_state = true;
  req.positions = state;
  return true;
}

// The elements whose orbit passes through the request's state: refused for
// a position inside the Earth, a velocity at or above escape speed, or
// osculating elements of no orbit of the theory. `state_option` opens
// the refusals ("--state", or "--positions FILE").
bool elements_through_the_state(const ElementsRequest& req, const std::string& state_option, ClassicalElements& el,
                                std::string& error) {
  const double r = std::sqrt(dot(req.position_km, req.position_km));
  if (!(r > kEarthRadius)) {
    error = state_option + ": the position lies " + std::to_string(r) + " km from the geocentre, inside the Earth (" +
            std::to_string(kEarthRadius) + " km)";
    return false;
  }
  const double v2 = dot(req.velocity_km_s, req.velocity_km_s);
  if (!(v2 < 2.0 * kMu / r)) {
    error = state_option + ": the velocity is not that of a bound orbit (at or above escape speed)";
    return false;
  }
  double position[3], velocity[3];
  theory_frame_state(req, position, velocity);
  // The state's Kepler elements must already be those of such an orbit:
  // the fit through the state starts from them.
  if (!check_elements(classical_elements_from_state(position, velocity, kMu), state_option + ": osculating ", false,
                      error))
    return false;
  const auto fitted = elements_through_state(position, velocity, error);
  if (!fitted) {
    if (state_option != "--state" && error.rfind("--state", 0) == 0) error = state_option + error.substr(7);
    return false;
  }
  el = *fitted;
  return true;
}

// The elements through the interpolated state, fitted to the positions
// within a revolution of the epoch where they cover one: the state at one
// epoch carries the periodic perturbations of the real orbit into the
// elements, the fit over a revolution averages them out. The fit is noted
// in the request.
bool fit_elements_to_the_table(ElementsRequest& req, const std::vector<TablePosition>& table,
                               const std::string& state_option, ClassicalElements& el, std::string& error) {
  const double period_s = 2.0 * kPi * std::sqrt(el.a_km * el.a_km * el.a_km / kMu);
  std::vector<TimedPosition> near;
  for (const TimedPosition& p : positions_in_theory_frame(table, req.epoch_utc_mjd))
    if (std::fabs(p.seconds) <= period_s) near.push_back(p);
  if (near.size() < static_cast<std::size_t>(kInterpolationPoints) ||
      near.back().seconds - near.front().seconds < period_s)
    return true;
  double rms_km = 0.0;
  std::vector<double> distances_km;
  const auto fitted = elements_fitted_to_positions(el, near, rms_km, error, &distances_km);
  if (!fitted) {
    error = state_option + ": " + error;
    return false;
  }
  if (!fit_agrees_with_the_positions(near, distances_km, req.positions_file, error)) return false;
  el = *fitted;
  req.fitted_positions = static_cast<int>(near.size());
  req.fit_first_line = near.front().line;
  req.fit_last_line = near.back().line;
  req.fit_rms_m = rms_km * 1000.0;
  return true;
}

}  // namespace

bool parse_elements_request(int argc, const char* const* argv, ElementsRequest& req, std::string& error) {
  req = ElementsRequest{};
  OptionsGiven given;
  OptionReader options(argc, argv, req, given, error);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      req.help = true;
      return true;
    }
    if (!options.read(i)) return false;
  }
  if (!check_options_together(given, req, error)) return false;

  // A table of Earth-fixed positions gives the state at the epoch.
  std::vector<TablePosition> table;
  if (given.positions && !take_state_from_table(req, table, error)) return false;
  // Refusals of the table as a whole name it.
  const std::string state_option = given.positions ? "--positions " + req.positions_file : "--state";

  // The elements, whichever way given, must be those of a bound orbit with
  // a node that stays above the Earth's surface.
  ClassicalElements el = req.kepler;
  if (req.from_state && !elements_through_the_state(req, state_option, el, error)) return false;
  if (given.positions && !fit_elements_to_the_table(req, table, state_option, el, error)) return false;
  if (!check_elements(el, "", true, error)) return false;
  req.elements = el;
  return true;
}

void theory_frame_state(const ElementsRequest& req, double r[3], double v[3]) {
  if (req.frame == StateFrame::kEarthFixed) {
    earth_fixed_to_theory_frame(req.epoch_utc_mjd, req.position_km, req.velocity_km_s, r, v);
  } else {
    for (int k = 0; k < 3; ++k) {
      r[k] = req.position_km[k];
      v[k] = req.velocity_km_s[k];
    }
  }
}

SatelliteElements orbit_elements_of(const ClassicalElements& el) {
  SatelliteElements s;
  s.a_km = el.a_km;
  s.e = el.e;
  s.inclination_deg = el.inclination_deg;
  s.node_rad = el.node_deg * kDegree;
  s.perigee_rad = el.perigee_deg * kDegree;
  s.mean_anomaly_rad = el.mean_anomaly_deg * kDegree;
  return s;
}

namespace {

SatelliteElements satellite_of(const ElementsRequest& req, const ClassicalElements& el) {
  SatelliteElements s = orbit_elements_of(el);
  s.epoch_utc_mjd = req.epoch_utc_mjd;
  s.mass_kg = req.mass_kg;
  s.area_m2 = req.area_m2;
  s.reflectance = req.reflectance;
  return s;
}

// The file's set as the programs read it, for the suite's own check.
InitialElements as_read(const SatelliteElements& s, const TheoryConstants& theory) {
  InitialElements in;
  in.x = theory.x;
  in.z = theory.x;
  for (std::size_t k = 0; k < in.y.size(); ++k) in.y[k] = theory.y[k];
  in.scalars = ElementScalars{s.epoch_utc_mjd, theory.mean_motion_rev_per_day, s.perigee_rad, s.node_rad,
                              s.mean_anomaly_rad, 0.0};
  const RadiationScales scales = radiation_scales_of(s);
  in.p0 = scales.nominal_p0;
  in.p = scales.current_p;
  in.M = s.mass_kg;
  in.A = s.area_m2;
  in.Cr = s.reflectance;
  return in;
}

// ZEK.SAT of a first run: the title, the middle elements of the
// intermediate orbit of the elements (no series: the rates are those of the
// intermediate orbit), M, A, Cr, p0 and empty statistics.
SatelliteDescription description_of(const std::string& title, const SatelliteElements& s,
                                    const TheoryConstants& theory) {
  SatelliteDescription d;
  d.title = control_bytes_as_blanks(title);
  d.epoch = s.epoch_utc_mjd;
  ParameterVector position_record = theory.x;
  IntermediateOrbitRecord setup;
  setup.R(1) = theory.X(1);
  setup.R(2) = theory.X(2);
  setup.R(3) = theory.X(3);
  setup.R(4) = theory.X(4);
  const double no_series[4] = {0.0, 0.0, 0.0, 0.0};
  middle_elements(0.0, theory.X(5), theory.X(6), theory.X(7), s.mean_anomaly_rad, s.perigee_rad + kPi / 2.0,
                  s.node_rad - kPi / 2.0, 0.0, position_record, setup, no_series, 180.0 / kPi, 2.0 * kPi, kPi / 2.0,
                  d.middle);
  d.mass_kg = s.mass_kg;
  d.area_m2 = s.area_m2;
  d.reflectance = s.reflectance;
  d.scale_p = s.radiation_scale();
  return d;
}

}  // namespace

int make_elements_main(int argc, const char* const* argv) {
  ElementsRequest req;
  std::string error;
  const bool accepted = parse_elements_request(argc, argv, req, error);
  if (accepted && req.help) {
    std::fputs(kMakeElementsUsage, stdout);
    return kExitNormal;
  }
  // Every refusal is a stop line as the programs show theirs: on the screen
  // (standard output) and behind "make_elements: " on standard error, once
  // when both reach the same file or terminal.
  return run_program(
      [&] {
        if (!accepted) stop_program(error, req.file_error ? kExitFileError : kExitStopped);
        if (!is_directory(req.out_dir)) stop_program("--out " + req.out_dir + " is not an existing folder");
        // The run works in the folder it writes, as every program of the
        // suite works in its working directory: the lock of that directory
        // is taken there, and the files are named within it.
        if (::chdir(req.out_dir.c_str()) != 0)
          stop_program("--out " + req.out_dir + " cannot be entered: " + std::strerror(errno));
        // One program of the suite at a time in a working directory: while
        // ZEKL or ZEKLQAW runs there, its input is not replaced under it
        // (this run stops before it touches a file), and a program started
        // while this one writes is told that make_elements is running.
        const DirectoryLock lock("make_elements");
        // What a make_elements killed while it wrote left behind: the
        // temporaries of its files whose process has ended.
        remove_stale_temporaries({kInitialElementsFileName, kSatelliteFileName, "ZEKINIT.BAK", "ZEK.BAK",
                                  "ZEKINIT.FLD", "ZEK.FLD", "ZEKINIT.FLN", "ZEK.FLN"});
        const ClassicalElements& el = req.elements;
        const SatelliteElements s = satellite_of(req, el);
        const TheoryConstants theory = build_theory_constants(s);
        try {
          check_orbit_constants(as_read(s, theory));
        } catch (const ProgramStop& stop) {
          stop_program("these elements give no orbit of the theory (" + stop.message() + "): no file written");
        }
        // The action block of the rate matrix is the Hessian of the
        // unperturbed Hamiltonian (symmetric), and half the gradient of E is
        // the vector of the angle rates: the derivative table must agree.
        if (!(theory.rate_matrix_asymmetry < 1e-6) || !(theory.energy_gradient_mismatch < 1e-6)) {
          char line[200];
          std::snprintf(line, sizeof line,
                        "the derivative table of these elements is not consistent (rate matrix asymmetry %.2e, "
                        "energy gradient %.2e; both must stay below 1e-6): no file written",
                        theory.rate_matrix_asymmetry, theory.energy_gradient_mismatch);
          stop_program(line);
        }
        std::string title = req.title;
        if (title.empty()) title = "satellite, elements of " + req.epoch_text + " UTC (make_elements)";
        const SatelliteDescription description = description_of(title, s, theory);

        // Every name the run writes is checked before the first change.
        for (const char* name : {kInitialElementsFileName, kSatelliteFileName}) {
          const auto existing = find_file_nocase(name);
          if (existing && !req.force)
            stop_program(in_folder(req.out_dir, existing->c_str()) +
                         " exists: give --force to replace it (the old one is kept as " + backup_name(name) + ")");
        }
        ReplacedFile replaced[2] = {plan_replacement(kInitialElementsFileName, req.after_failed_fit),
                                    plan_replacement(kSatelliteFileName, req.after_failed_fit)};
        // The two files belong together: a run that does not write both
        // leaves the folder as it was (the files and their backups).
        int kept = 0;
        bool written[2] = {false, false};
        try {
          for (; kept < 2; ++kept) keep_replaced_versions(replaced[kept]);
          write_replacement(replaced[0],
                            [&](const std::string& name) { write_initial_elements(s, theory, name); });
          written[0] = true;
          write_replacement(replaced[1],
                            [&](const std::string& name) { write_satellite_description(description, name); });
          written[1] = true;
        } catch (...) {
          for (int k = kept; k >= 0; --k)
            if (k < 2) take_back_replacement(replaced[k], written[k]);
          throw;
        }

        if (!req.positions_file.empty()) {
          const StateFromPositions& p = req.positions;
          if (p.from_fitted_orbit)
            std::printf("state at the epoch from the positions of %s, lines %ld-%ld (the orbit fitted to the table "
                        "and a smooth curve through what it leaves of them: fewer than %d positions lie on one side "
                        "of the epoch):\n",
                        req.positions_file.c_str(), p.first_line, p.last_line, kInterpolationPoints / 2);
          else
            std::printf("state at the epoch from the positions of %s, lines %ld-%ld (Lagrange polynomial through %d "
                        "positions; its velocity differs from that of the inner %d by %.2g m/s):\n",
                        req.positions_file.c_str(), p.first_line, p.last_line, kInterpolationPoints,
                        kInterpolationPoints - 2, p.velocity_spread_m_s);
          std::printf("  ITRF position %.3f %.3f %.3f m, velocity %.6f %.6f %.6f m/s\n", p.position_m[0],
                      p.position_m[1], p.position_m[2], p.velocity_m_s[0], p.velocity_m_s[1], p.velocity_m_s[2]);
          if (req.fitted_positions > 0) {
            std::printf("elements fitted to the %d positions within a revolution of the epoch (lines %ld-%ld): "
                        "rms %.3f m\n",
                        req.fitted_positions, req.fit_first_line, req.fit_last_line, req.fit_rms_m);
          } else {
            std::printf("the positions cover less than a revolution around the epoch: the elements are those "
                        "through the interpolated state\n");
          }
        }
        std::printf("elements at MJD %.8f UTC (%s), theory frame:\n", s.epoch_utc_mjd, req.epoch_text.c_str());
        std::printf("  a %.6f km  e %.9f  i %.7f deg  node %.7f deg  perigee %.7f deg  mean anomaly %.7f deg\n",
                    el.a_km, el.e, el.inclination_deg, el.node_deg, el.perigee_deg, el.mean_anomaly_deg);
        std::printf("  mean motion %.10f rev/day; M %.3f kg, A %.4f m^2, Cr %.3f, p0 %.6f\n",
                    theory.mean_motion_rev_per_day, s.mass_kg, s.area_m2, s.reflectance,
                    radiation_scales_of(s).nominal_p0);
        if (radiation_scales_of(s).current_set_written)
          std::printf("  radiation pressure off: scale p %.6g in the set in use (improvement counter 1), "
                      "p0 1.0 stands in for the nominal scale\n",
                      radiation_scales_of(s).current_p);
        std::printf("  checks: rate matrix asymmetry %.1e, energy gradient against the rates %.1e\n",
                    theory.rate_matrix_asymmetry, theory.energy_gradient_mismatch);
        std::printf("written: %s, %s\n", in_folder(req.out_dir, kInitialElementsFileName).c_str(),
                    in_folder(req.out_dir, kSatelliteFileName).c_str());
        for (const ReplacedFile& file : replaced)
          if (file.present) std::printf("%s\n", replacement_line(file).c_str());
      },
      "make_elements");
}

}  // namespace slr::example

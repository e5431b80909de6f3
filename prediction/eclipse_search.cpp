#include "prediction/eclipse_search.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/mean_element_rates.hpp"
#include "prediction/state_eccentricity.hpp"
#include "prediction/sun_moon_series.hpp"
#include "record_files/errors.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/text_files.hpp"
#include "orbit_core/constants.hpp"
#include "prediction/initial_elements_file.hpp"

namespace slr {

namespace {

constexpr double kKmPerMetre = 0.001;
constexpr double kMinutesPerDay = 1440.0;

constexpr double kSolarRadiusKm = 696000.0;
constexpr double kEarthShadowRadiusKm = 6402.0;              // at the equator
constexpr double kShadowFlattening = 0.0033528131778969143;  // 1/298.257
constexpr double kMoonRadiusKm = 1738.0;

constexpr int kScanSamples = 25;      // 24 intervals, both ends of the window sampled
constexpr int kRefinementLevels = 4;  // the coarse scan and three refinements
constexpr int kParabolaIterations = 3;
constexpr double kParabolaHalfSpacingDays[kParabolaIterations] = {0.002, 0.0004, 0.00008};
constexpr double kContactWindowPeriods = 0.1;         // half-width of the contact windows
constexpr double kUmbralContactWindowPeriods = 0.25;  // the same when the maximum is in the umbra
constexpr int kBracketScans = 3;
constexpr int kFalsePositionSteps = 6;
constexpr int kFractionIntervals = kFractionSamples - 1;
constexpr double kEndMarginDays = 1.1;     // scans start until the interval end less this
constexpr double kClampOffsetDays = 1e-8;  // conjunction samples before the tabulated orbit
constexpr double kMoonProximityFactor = 2.0;
constexpr int kProgressEvery = 10;  // eclipses between progress lines
constexpr int kLargestCount = 32767;

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The compared quantities from the satellite position s, the Sun S and the
// body's centre B (km, geocentric).
void geometry_from_positions(const double s[3], const double S[3], const double B[3], std::int16_t body,
                             EclipseGeometry& g) {
  const double a[3] = {S[0] - s[0], S[1] - s[1], S[2] - s[2]};
  const double b[3] = {B[0] - s[0], B[1] - s[1], B[2] - s[2]};
  const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const double na = std::sqrt(dot(a, a));
  const double nb = std::sqrt(dot(b, b));
  const double nc = std::sqrt(dot(cross, cross));
  const double ab = dot(a, b);
  g.cos_theta = ab / (na * nb);
  g.sin_theta = nc / (na * nb);
  g.D = nc / na;
  const double p = ab / na;  // along the satellite-Sun line to the body's foot point
  g.Rs = kSolarRadiusKm * p / na;
  if (body == kShadowFromMoon) {
    g.Rb = kMoonRadiusKm;
    g.Rm = kMoonRadiusKm;
  } else {
    // Point of the line nearest the Earth's centre; its latitude sets the
    // radius of the flattened shadow.
    const double f = p / na;
    const double z = s[2] + f * a[2];
    const double sin_lat = g.D > 0.0 ? z / g.D : 0.0;
    g.Rb = kEarthShadowRadiusKm * (1.0 - kShadowFlattening * sin_lat * sin_lat);
    g.Rm = 0.0;
  }
}

// Area of the segment cut from a disc of radius r by a chord whose half
// angle at the centre has sine sin_a and cosine cos_a (cos_a < 0: the chord
// lies beyond the centre).
double segment_area(double r, double sin_a, double cos_a) {
  return (std::atan2(sin_a, cos_a) - sin_a * cos_a) * r * r;
}

enum class ContactSide { kEntry, kExit };
enum class ShadowLimit { kPenumbra, kUmbra };

// A contact bracket: the two samples about the contact after the last
// bracketing scan.
struct ContactBracket {
  bool abandoned = false;
  double lo = 0.0;
  double hi = 0.0;
  bool met = false;  // a sample of the last scan met the condition
};

// The state of one search.
class ShadowScanner {
 public:
  ShadowScanner(const ShadowGeometryFunction& geometry, const ShadowScanSettings& settings,
                const ShadowEventSink& sink, Console& console)
      : geometry_(geometry), settings_(settings), sink_(sink), console_(console) {}

  int run();

 private:
  // Samples 1..25 of the scan in progress.
  using Scan = std::array<EclipseGeometry, kScanSamples + 1>;

  EclipseGeometry at(double t);
  void conjunction_scan(double start, double h, Scan& scan);
  double parabola_vertex(const EclipseGeometry& g1, const EclipseGeometry& g2, const EclipseGeometry& g3) const;
  ContactBracket bracket(double lo, double hi, ShadowLimit limit, ContactSide side);
  double contact_epoch(const ContactBracket& b, ShadowLimit limit, ContactSide side);
  void fractions(double from, double to, std::array<double, kFractionSamples>& f);
  double eclipse(const Scan& scan, int k);
  static int best_sample(const Scan& scan);
  void scan_conjunctions();
  void sweep_moon_conjunctions();
  double moon_conjunction(const Scan& coarse, int j);
  void drop(double tmax, const char* reason);
  void progress(const ShadowEvent& e);

  const ShadowGeometryFunction& geometry_;
  const ShadowScanSettings& settings_;
  const ShadowEventSink& sink_;
  Console& console_;
  double period_ = 0.0;          // days
  double search_end_ = 0.0;      // scans start before this epoch
  int count_ = 0;                // eclipses found, dropped ones included
  int since_progress_ = 0;       // eclipses found since the last progress line
  bool past_orbit_end_ = false;  // an epoch after the tabulated orbit was asked for
};

// Geometry at t; epochs before the tabulated orbit are taken at its begin,
// epochs after it at its end with the eclipse in progress marked.
EclipseGeometry ShadowScanner::at(double t) {
  if (t < settings_.first_epoch) t = settings_.first_epoch;
  if (t > settings_.last_epoch) {
    past_orbit_end_ = true;
    t = settings_.last_epoch;
  }
  EclipseGeometry g;
  geometry_(t, g);
  g.t = t;
  return g;
}

void ShadowScanner::conjunction_scan(double start, double h, Scan& scan) {
  for (int j = 1; j <= kScanSamples; ++j) {
    double t = start + j * h;
    if (t < settings_.first_epoch) t = settings_.first_epoch + kClampOffsetDays;
    scan[static_cast<std::size_t>(j)] = at(t);
  }
}

// Epoch of the largest cos(theta) of the parabola through three samples;
// the best of the three when they do not give a parabola open downward.
double ShadowScanner::parabola_vertex(const EclipseGeometry& g1, const EclipseGeometry& g2,
                                      const EclipseGeometry& g3) const {
  const double x2 = g2.t - g1.t;
  const double x3 = g3.t - g1.t;
  if (x2 != 0.0 && x3 != 0.0 && x3 != x2) {
    const double a = ((g3.cos_theta - g1.cos_theta) / x3 - (g2.cos_theta - g1.cos_theta) / x2) / (x3 - x2);
    const double b = (g2.cos_theta - g1.cos_theta) / x2 - a * x2;
    if (a < 0.0) {
      const double tm = g1.t - b / (2.0 * a);
      if (std::isfinite(tm)) return tm;
    }
  }
  const EclipseGeometry* best = &g1;
  if (g2.cos_theta >= best->cos_theta) best = &g2;
  if (g3.cos_theta >= best->cos_theta) best = &g3;
  return best->t;
}

bool meets(const EclipseGeometry& g, ShadowLimit limit, ContactSide side) {
  const double threshold = limit == ShadowLimit::kPenumbra ? g.U() : g.L();
  return side == ContactSide::kEntry ? g.D < threshold : g.D > threshold;
}

// Three scans of 25 samples over [lo, hi]: the first sample that meets the
// condition (inside the shadow limit for an entry, outside for an exit)
// and the one before it bound the next window. A scan whose first sample
// already meets it cannot bracket the contact.
ContactBracket ShadowScanner::bracket(double lo, double hi, ShadowLimit limit, ContactSide side) {
  ContactBracket b;
  b.lo = lo;
  b.hi = hi;
  for (int level = 1; level <= kBracketScans; ++level) {
    const double h = (b.hi - b.lo) / (kScanSamples - 1);
    double before = b.lo;  // epochs of the previous and the current sample
    double current = b.lo;
    int k = 0;
    for (int j = 1; j <= kScanSamples; ++j) {
      const EclipseGeometry g = at(j == kScanSamples ? b.hi : b.lo + (j - 1) * h);
      before = current;
      current = g.t;
      if (meets(g, limit, side)) {
        k = j;
        break;
      }
    }
    if (k == 1) {
      b.abandoned = true;
      return b;
    }
    // Without a sample that meets it, the last two samples bound the next
    // window.
    b.met = k != 0;
    b.lo = before;
    b.hi = current;
  }
  return b;
}

// Six steps of false position on D less the contact threshold (Rb + Rs'
// or Rb - Rs'), each end with the threshold of its own epoch: on the
// flattened Earth shadow the threshold moves with the foot point, near a
// grazing contact faster than D itself, and interpolating D against one
// threshold can then leave the bracket.
double ShadowScanner::contact_epoch(const ContactBracket& b, ShadowLimit limit, ContactSide side) {
  const bool umbral = limit == ShadowLimit::kUmbra;
  const auto excess = [umbral](const EclipseGeometry& g) { return g.D - (umbral ? g.L() : g.U()); };
  const EclipseGeometry g_lo = at(b.lo);
  const EclipseGeometry g_hi = at(b.hi);
  double lo = g_lo.t, hi = g_hi.t;
  double f_lo = excess(g_lo), f_hi = excess(g_hi);
  double contact = 0.5 * (lo + hi);
  for (int step = 1; step <= kFalsePositionSteps; ++step) {
    const double slope = f_hi - f_lo;
    if (!(slope != 0.0) || !std::isfinite(slope)) break;
    const EclipseGeometry g = at(lo - (hi - lo) * f_lo / slope);
    const double f = excess(g);
    // The new point replaces the end on its own side of the limit.
    if ((f > 0.0) == (side == ContactSide::kEntry)) {
      lo = g.t;
      f_lo = f;
    } else {
      hi = g.t;
      f_hi = f;
    }
    contact = g.t;
  }
  return contact;
}

void ShadowScanner::fractions(double from, double to, std::array<double, kFractionSamples>& f) {
  for (int j = 0; j < kFractionSamples; ++j) {
    const EclipseGeometry g = at(from + j * (to - from) / kFractionIntervals);
    f[static_cast<std::size_t>(j)] = visible_solar_fraction(g.Rb, g.Rs, g.D);
  }
}

// The warning stays on the screen: the next progress line overwrites the
// empty line after it.
void ShadowScanner::drop(double tmax, const char* reason) {
  console_.line(format_line("(' shadow case',I5,' near MJD',F13.6,' dropped: ',A)", {count_, tmax, reason}));
  console_.line(" ");
}

void ShadowScanner::progress(const ShadowEvent& e) {
  if (count_ != 1 && since_progress_ < kProgressEvery) return;
  console_.line(
      format_line("('+',I5,' a shadow case in min. :',3F8.2)",
                  {count_, (e.t_umb_in - e.t_pen_in) * kMinutesPerDay, (e.t_umb_out - e.t_umb_in) * kMinutesPerDay,
                   (e.t_pen_out - e.t_umb_out) * kMinutesPerDay}));
  if (since_progress_ >= kProgressEvery) since_progress_ = 0;
}

// The eclipse detected at sample k of a scan: maximum, contacts, fractions.
// Nothing is written unless every contact was bracketed. Returns the end of
// the eclipse (of its exit window when it was dropped).
double ShadowScanner::eclipse(const Scan& scan, int k) {
  ++count_;
  ++since_progress_;
  past_orbit_end_ = false;

  // Maximum of cos(theta): three parabolas through ever closer points.
  EclipseGeometry g1 = scan[static_cast<std::size_t>(k - 1)];
  EclipseGeometry g2 = scan[static_cast<std::size_t>(k)];
  EclipseGeometry g3 = scan[static_cast<std::size_t>(k + 1)];
  for (int it = 0; it < kParabolaIterations; ++it) {
    const double tm = parabola_vertex(g1, g2, g3);
    const double delta = kParabolaHalfSpacingDays[it];
    g2 = at(tm);
    if (it + 1 < kParabolaIterations) {
      g1 = at(tm - delta);
      g3 = at(tm + delta);
    }
  }
  const EclipseGeometry& top = g2;
  const double tmax = top.t;
  const bool umbra = top.D < top.L();
  const double w = (umbra ? kUmbralContactWindowPeriods : kContactWindowPeriods) * period_;

  const ContactBracket pen_in = bracket(tmax - w, tmax, ShadowLimit::kPenumbra, ContactSide::kEntry);
  ContactBracket umb_in, umb_out, pen_out;
  const ContactBracket* abandoned = &pen_in;
  if (!pen_in.abandoned) {
    if (umbra) umb_in = bracket(pen_in.hi, tmax, ShadowLimit::kUmbra, ContactSide::kEntry);
    abandoned = &umb_in;
    if (!umb_in.abandoned) {
      pen_out = bracket(tmax, tmax + w, ShadowLimit::kPenumbra, ContactSide::kExit);
      abandoned = &pen_out;
      if (!pen_out.abandoned && umbra) {
        // Up to the last sample inside the penumbra.
        umb_out = bracket(tmax, pen_out.met ? pen_out.lo : pen_out.hi, ShadowLimit::kUmbra, ContactSide::kExit);
        abandoned = &umb_out;
      }
    }
  }
  if (abandoned->abandoned) {
    drop(tmax, "a contact lies outside its search window");
    return tmax + w;
  }

  ShadowEvent e;
  e.t_pen_in = contact_epoch(pen_in, ShadowLimit::kPenumbra, ContactSide::kEntry);
  if (umbra) {
    e.t_umb_in = contact_epoch(umb_in, ShadowLimit::kUmbra, ContactSide::kEntry);
    e.t_umb_out = contact_epoch(umb_out, ShadowLimit::kUmbra, ContactSide::kExit);
  } else {
    e.t_umb_in = tmax;
    e.t_umb_out = tmax;
  }
  e.t_pen_out = contact_epoch(pen_out, ShadowLimit::kPenumbra, ContactSide::kExit);
  fractions(e.t_pen_in, e.t_umb_in, e.f_in);
  fractions(e.t_umb_out, e.t_pen_out, e.f_out);

  if (past_orbit_end_) {
    drop(tmax, "it reaches past the tabulated orbit");
    return tmax + w;
  }
  sink_(count_, e);
  progress(e);
  return e.t_pen_out;
}

// The sample with the largest cos(theta), the later one of equal values.
int ShadowScanner::best_sample(const Scan& scan) {
  int k = 1;
  for (int j = 2; j <= kScanSamples; ++j) {
    if (scan[static_cast<std::size_t>(j)].cos_theta >= scan[static_cast<std::size_t>(k)].cos_theta) k = j;
  }
  return k;
}

int ShadowScanner::run() {
  period_ = 1.0 / settings_.revolutions_per_day;
  search_end_ = settings_.interval_end - kEndMarginDays;
  if (settings_.body == kShadowFromMoon) {
    sweep_moon_conjunctions();
  } else {
    scan_conjunctions();
  }
  return count_;
}

// The Earth: one conjunction per revolution, the direction of the Earth's
// centre closest to the Sun's.
void ShadowScanner::scan_conjunctions() {
  const double P = period_;
  const double coarse_step = P / (kScanSamples - 1);
  Scan scan;
  double h = coarse_step;
  double start = settings_.interval_start - h;  // the first sample is the interval start
  int level = 1;
  bool refinement = false;
  for (;;) {
    // A refinement lies inside the scan it refines (at most three in a
    // row); every other scan starts only before the search end.
    if (!refinement && !(start < search_end_)) break;
    // The tabulated orbit ends: no scan can be completed past it.
    if (!(start + kScanSamples * h <= settings_.last_epoch)) break;
    refinement = false;
    conjunction_scan(start, h, scan);
    const int k = best_sample(scan);
    const EclipseGeometry& best = scan[static_cast<std::size_t>(k)];

    // Largest at a window end: a new coarse scan a quarter period later.
    if (k == 1 || k == kScanSamples) {
      start = scan[1].t + P / 4.0 - h;
      level = 1;
      continue;
    }
    if (best.D < best.U()) {
      // The next conjunction, one period later, also after an eclipse that
      // was dropped (a restart one period after its last contact sample
      // would begin past that conjunction and lose its eclipse).
      const double tk = best.t;
      eclipse(scan, k);
      h = P / (2 * (kScanSamples - 1));
      start = tk + P - P / 4.0 - h;
      continue;
    }
    if (level < kRefinementLevels) {
      ++level;
      const double lo = scan[static_cast<std::size_t>(k - 1)].t;
      const double hi = scan[static_cast<std::size_t>(k + 1)].t;
      h = (hi - lo) / (kScanSamples - 1);
      start = lo - h;
      refinement = true;
      continue;
    }
    // No eclipse at this conjunction: on from the last sample. (Below 0.3
    // revolutions per day as well: a slow satellite moves on the same way.)
    h = coarse_step;
    start = scan[kScanSamples].t - h;
    level = 1;
  }
}

// The Moon: seen from the satellite, the Moon's centre moves about the
// Sun's on the parallax ellipse of the orbit, so within a revolution it
// can pass close to the Sun twice, and both passes can be eclipses. The
// coarse windows follow one another, each beginning at the second-last
// sample of the one before (every sample is an inner sample of some
// window); a window whose best sample has the Moon's centre farther than
// 2 (Rm + Rs') from the satellite-Sun line is passed over, and in the
// others every inner sample where cos(theta) is largest locally is a
// conjunction, refined and tested like the Earth's.
void ShadowScanner::sweep_moon_conjunctions() {
  const double h = period_ / (kScanSamples - 1);
  Scan scan;
  double start = settings_.interval_start - h;
  double covered_until = -1e300;  // epochs up to here belong to an eclipse dealt with
  while (start < search_end_ && start + kScanSamples * h <= settings_.last_epoch) {
    if (settings_.moon_may_shadow && !settings_.moon_may_shadow(start + h, start + kScanSamples * h)) {
      start += (kScanSamples - 2) * h;
      continue;
    }
    conjunction_scan(start, h, scan);
    const EclipseGeometry& best = scan[static_cast<std::size_t>(best_sample(scan))];
    if (best.D < kMoonProximityFactor * (best.Rm + best.Rs)) {
      for (int j = 2; j < kScanSamples; ++j) {
        const double c = scan[static_cast<std::size_t>(j)].cos_theta;
        const bool local_max = c >= scan[static_cast<std::size_t>(j - 1)].cos_theta &&
                               c > scan[static_cast<std::size_t>(j + 1)].cos_theta;
        if (local_max && scan[static_cast<std::size_t>(j)].t > covered_until)
          covered_until = std::max(covered_until, moon_conjunction(scan, j));
      }
    }
    start += (kScanSamples - 2) * h;  // the next window's first sample is this one's 24th
  }
}

// The conjunction at inner sample j of a coarse window: refined by up to
// three scans about the best sample; an eclipse as soon as a best sample
// lies inside the penumbra. Returns the epoch up to which it is dealt with.
double ShadowScanner::moon_conjunction(const Scan& coarse, int j) {
  Scan scans[2] = {coarse, Scan{}};
  int current = 0;
  int k = j;
  for (int level = 1;; ++level) {
    const EclipseGeometry& g = scans[current][static_cast<std::size_t>(k)];
    if (g.D < g.U()) return eclipse(scans[current], k);
    if (level == kRefinementLevels) return g.t;
    const double lo = scans[current][static_cast<std::size_t>(k - 1)].t;
    const double hi = scans[current][static_cast<std::size_t>(k + 1)].t;
    const double h = (hi - lo) / (kScanSamples - 1);
    current = 1 - current;
    conjunction_scan(lo - h, h, scans[current]);
    k = best_sample(scans[current]);
    if (k == 1 || k == kScanSamples) return scans[current][static_cast<std::size_t>(k)].t;
  }
}

// A warning line kept on the screen (the run's next line may overwrite the
// current one).
void warn_not_searched(Console& console, const std::string& why, const char* which) {
  console.say(why + ": no search" + which);
  console.line(" ");
}

}  // namespace

void mean_obliquity(const double& t, double& sin_eps, double& cos_eps) {
  const double T = (t - 51544.5) / 36525.0;
  const double eps_deg = 23.43929111111111 + (-46.815 * T - 0.00059 * T * T + 0.001813 * T * T * T) / 3600.0;
  sin_eps = std::sin(eps_deg * kRadiansPerDegree);
  cos_eps = std::cos(eps_deg * kRadiansPerDegree);
}

void BodyPositionGrid::reset(Series series, const void* table, double sin_eps, double cos_eps, double step_days) {
  series_ = series;
  table_ = table;
  sin_eps_ = sin_eps;
  cos_eps_ = cos_eps;
  step_ = step_days;
  first_ = 0;
  nodes_.clear();
  filled_.clear();
}

const double* BodyPositionGrid::node(long i) {
  if (nodes_.empty()) {
    first_ = i;
  } else if (i < first_) {
    // Grow towards earlier epochs (the scans mostly go forward).
    const std::size_t more = static_cast<std::size_t>(first_ - i);
    nodes_.insert(nodes_.begin(), more, std::array<double, 3>{});
    filled_.insert(filled_.begin(), more, 0);
    first_ = i;
  }
  const std::size_t k = static_cast<std::size_t>(i - first_);
  if (k >= nodes_.size()) {
    nodes_.resize(k + 1);
    filled_.resize(k + 1, 0);
  }
  if (!filled_[k]) {
    series_(table_, sin_eps_, cos_eps_, static_cast<double>(i) * step_, nodes_[k].data());
    filled_[k] = 1;
  }
  return nodes_[k].data();
}

void BodyPositionGrid::position(double t, double xyz[3]) {
  // Cubic through the nodes i-1, i, i+1, i+2 around t (Lagrange form in
  // u = (t - t_i)/h, 0 <= u < 1).
  const double s = t / step_;
  const long i = static_cast<long>(std::floor(s));
  const double u = s - static_cast<double>(i);
  const double w0 = -u * (u - 1.0) * (u - 2.0) / 6.0;
  const double w1 = (u + 1.0) * (u - 1.0) * (u - 2.0) / 2.0;
  const double w2 = -(u + 1.0) * u * (u - 2.0) / 2.0;
  const double w3 = (u + 1.0) * u * (u - 1.0) / 6.0;
  // The outer nodes first, so that the table has its final size before
  // the node pointers are taken (a growing table moves its nodes).
  node(i - 1);
  node(i + 2);
  const double* p0 = node(i - 1);
  const double* p1 = node(i);
  const double* p2 = node(i + 1);
  const double* p3 = node(i + 2);
  for (int k = 0; k < 3; ++k) xyz[k] = w0 * p0[k] + w1 * p1[k] + w2 * p2[k] + w3 * p3[k];
}

namespace {

constexpr double kSunGridStepDays = 0.125;
constexpr double kMoonGridStepDays = 1.0 / 32.0;

void sun_xyz(const void* table, double sin_eps, double cos_eps, double t, double xyz[3]) {
  double ux, uy, uz;
  sun_position_series(*static_cast<const SunSeriesTable*>(table), sin_eps, cos_eps, t, ux, uy, uz, xyz[0], xyz[1],
                      xyz[2]);
}

void moon_xyz(const void* table, double sin_eps, double cos_eps, double t, double xyz[3]) {
  double ux, uy, uz;
  moon_position_series(*static_cast<const MoonSeriesTable*>(table), sin_eps, cos_eps, t, ux, uy, uz, xyz[0], xyz[1],
                       xyz[2]);
}

}  // namespace

void set_up_eclipse_geometry(EclipseGeometryModel& model, const double& T0, const ParameterVector& parameters,
                             const AffineMap3x4& Mc, const std::array<double, 3>& reference_actions,
                             const OrbitSpans& spans, const MoonSeriesTable& moon, const SunSeriesTable& sun,
                             std::int16_t body) {
  model.spans = &spans;
  model.moon = &moon;
  model.sun = &sun;
  model.Mc = Mc;
  model.reference_actions = reference_actions;
  model.body = body == kShadowFromMoon ? kShadowFromMoon : kShadowFromEarth;
  mean_obliquity(T0, model.sin_eps, model.cos_eps);
  model.sun_grid.reset(sun_xyz, &sun, model.sin_eps, model.cos_eps, kSunGridStepDays);
  model.moon_grid.reset(moon_xyz, &moon, model.sin_eps, model.cos_eps, kMoonGridStepDays);
  model.elements = IntermediateOrbitRecord{};
  for (int k = 1; k <= 4; ++k) model.elements.R(k) = parameters[static_cast<std::size_t>(k - 1)];
}

void eclipse_geometry_at(EclipseGeometryModel& model, const double& t, EclipseGeometry& g, double* position_km) {
  if (model.spans == nullptr || model.spans->empty())
    throw std::invalid_argument("eclipse geometry asked for without a tabulated orbit");
  double angles[3];
  double actions[3];
  const double epoch = model.spans->evaluate(t, angles, actions);

  // Constants of motion at the current actions, and the orbit they define.
  double dp[3];
  for (int i = 0; i < 3; ++i) dp[i] = actions[i] - model.reference_actions[static_cast<std::size_t>(i)];
  double v[4];
  augment_with_one(dp, v);
  double egh[3];
  affine_map_3x4(v, model.Mc.data(), egh);
  IntermediateOrbitRecord& R = model.elements;
  R.set_constants_of_motion(egh[0], egh[1], egh[2]);
  solve_intermediate_orbit(R);
  require_eccentricity_of_state(R, epoch);
  intermediate_orbit_coefficients(R);
  double s[3];
  position_from_intermediate_orbit(R, std::fmod(angles[0], kTwoPi), std::fmod(angles[1], kTwoPi),
                                   std::fmod(angles[2], kTwoPi), s);

  // Sun and Moon from their grids (interpolated series values).
  double B[3] = {0.0, 0.0, 0.0};
  double xyz[3];
  if (model.body == kShadowFromMoon) {
    model.moon_grid.position(epoch, xyz);
    for (int i = 0; i < 3; ++i) B[i] = xyz[i] * kKmPerMetre;
  }
  model.sun_grid.position(epoch, xyz);
  const double S[3] = {xyz[0] * kKmPerMetre, xyz[1] * kKmPerMetre, xyz[2] * kKmPerMetre};

  g = EclipseGeometry{};
  g.t = epoch;
  geometry_from_positions(s, S, B, model.body, g);
  if (position_km != nullptr) {
    for (int i = 0; i < 3; ++i) position_km[i] = s[i];
  }
}

double visible_solar_fraction(double Rb, double Rs, double D) {
  if (!(Rs > 0.0)) return 1.0;
  D = std::fabs(D);
  Rb = std::fabs(Rb);
  const double sun_area = kPi * Rs * Rs;
  double covered = 0.0;
  if (D >= Rb + Rs) {
    covered = 0.0;
  } else if (D <= std::fabs(Rb - Rs)) {
    // One disc wholly inside the other: the Sun hidden, or a ring around the body.
    const double r = std::min(Rb, Rs);
    covered = kPi * r * r;
  } else {
    // Two circular segments on either side of the common chord. The half
    // chord comes from the area of the triangle of the two centres and a
    // crossing point (Heron), which stays accurate near the contacts; the
    // signed distances of the chord from the centres (law of cosines) put
    // a chord beyond a centre on the far side.
    const double half_chord =
        0.5 * std::sqrt(std::max(0.0, (-D + Rb + Rs) * (D + Rb - Rs) * (D - Rb + Rs) * (D + Rb + Rs))) / D;
    const double xb = (D * D + Rb * Rb - Rs * Rs) / (2.0 * D);  // from the body's centre
    const double xs = D - xb;                                   // from the Sun's centre
    covered = segment_area(Rb, half_chord / Rb, xb / Rb) + segment_area(Rs, half_chord / Rs, xs / Rs);
  }
  const double fraction = (sun_area - covered) / sun_area;
  return std::min(1.0, std::max(0.0, fraction));
}

int scan_shadow_events(const ShadowGeometryFunction& geometry, const ShadowScanSettings& settings,
                       const ShadowEventSink& sink, Console& console) {
  if (!(settings.revolutions_per_day > 0.0) || !std::isfinite(settings.revolutions_per_day))
    throw std::invalid_argument("eclipse scan with a mean motion that is not a positive number");
  ShadowScanner scanner(geometry, settings, sink, console);
  return scanner.run();
}

namespace {

constexpr double kMoonNearestKm = 356000.0;     // perigee of the Moon, a lower bound of its distance
constexpr double kSunAngularRadiusRad = 0.0048;  // 16.5 arcmin, the largest
constexpr double kElongationMarginRad = 0.0087;  // half a degree
constexpr double kElongationRateRadPerDay = 0.27;  // 15.5 deg/day: faster than the Moon's elongation changes

// Geocentric angle between the Sun and the Moon at t (rad).
double moon_sun_elongation(EclipseGeometryModel& model, double t) {
  double s[3], m[3];
  model.sun_grid.position(t, s);
  model.moon_grid.position(t, m);
  const double dot = s[0] * m[0] + s[1] * m[1] + s[2] * m[2];
  const double ns = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  const double nm = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  const double c = dot / (ns * nm);
  return std::acos(std::max(-1.0, std::min(1.0, c)));
}

}  // namespace

bool moon_may_shadow(EclipseGeometryModel& model, double r_max_km, double t0, double t1) {
  if (!(r_max_km < kMoonNearestKm)) return true;
  const double parallax = std::asin(r_max_km / kMoonNearestKm);
  const double moon_radius = std::asin(kMoonRadiusKm / (kMoonNearestKm - r_max_km));
  const double limit = parallax + moon_radius + kSunAngularRadiusRad + kElongationMarginRad;
  const double tm = 0.5 * (t0 + t1);
  const double least = std::min({moon_sun_elongation(model, t0), moon_sun_elongation(model, tm),
                                 moon_sun_elongation(model, t1)});
  // Between the samples the elongation can fall by at most its rate times
  // half their spacing.
  return least - kElongationRateRadPerDay * 0.5 * (tm - t0) <= limit;
}

void search_shadow_moments(const double& T0, const double& interval_start, const double& interval_end,
                           const ParameterVector& parameters, const AffineMap3x4& Mc, const double& n,
                           const std::array<double, 3>& reference_actions, const OrbitSpans& spans,
                           std::int16_t& count, const MoonSeriesTable& moon, const SunSeriesTable& sun,
                           std::int16_t& body, Console& console) {
  if (body != kShadowFromMoon) body = kShadowFromEarth;
  count = 0;
  if (spans.empty()) throw std::invalid_argument("eclipse search without a tabulated orbit");
  const bool by_moon = body == kShadowFromMoon;
  const char* which =
      by_moon ? " in the case of the shadow from the Moon" : " in the case of the shadow from the Earth";

  TextWriter list;
  list.open(by_moon ? kMoonShadowListName : kEarthShadowListName, WriteMode::kDirect);
  console.say(std::string("determination of the moments") + which);
  console.line(" ");

  // Without a distance term a series gives no position (its file was
  // missing); without a positive mean motion there is no period to scan by.
  if (!series_has_distance_term(sun.codes, kSunTermCapacity)) {
    warn_not_searched(console, "no solar series (SOON.KTB missing or without its distance term)", which);
    list.close();
    return;
  }
  if (by_moon && !series_has_distance_term(moon.codes, kMoonTermCapacity)) {
    warn_not_searched(console, "no lunar series (MOON.KTB missing or without its distance term)", which);
    list.close();
    return;
  }
  if (!(n > 0.0) || !std::isfinite(n)) {
    warn_not_searched(console, "mean motion " + fmt_g(n, 12, 5) + " rev/day is not a positive number", which);
    list.close();
    return;
  }

  EclipseGeometryModel model;
  set_up_eclipse_geometry(model, T0, parameters, Mc, reference_actions, spans, moon, sun, body);
  ShadowScanSettings settings;
  settings.interval_start = interval_start;
  settings.interval_end = interval_end;
  settings.revolutions_per_day = n;
  settings.body = body;
  settings.first_epoch = spans.first_begin();
  settings.last_epoch = spans.last_end();
  if (by_moon) {
    // The Moon can shadow the satellite only near new Moon: seen from the
    // satellite the two discs must touch, so seen from the Earth's centre
    // the Moon lies within the satellite's parallax of the Moon plus the
    // two radii (and a margin) of the Sun. Farther, the window is not
    // scanned. The satellite's distance is bounded by a (1 + e) of the
    // parameter vector, with a tenth more.
    const double a_km = parameters[kParameterSemiMajorAxisKm - 1], e = parameters[kParameterEccentricity - 1];
    const double r_max = std::isfinite(a_km) && a_km > 0.0 && std::isfinite(e) && e >= 0.0 && e < 1.0
                             ? 1.1 * a_km * (1.0 + e)
                             : kMoonNearestKm;  // unknown: every window is scanned
    settings.moon_may_shadow = [&model, r_max](double t0, double t1) {
      return moon_may_shadow(model, r_max, t0, t1);
    };
  }
  const int found =
      scan_shadow_events([&model](double t, EclipseGeometry& g) { eclipse_geometry_at(model, t, g); }, settings,
                         [&list](int serial, const ShadowEvent& e) { write_shadow_event(list, serial, e); }, console);
  list.close();
  count = static_cast<std::int16_t>(std::min(found, kLargestCount));
}

void search_shadow_moments(const double& T0, const double& interval_start, const double& interval_end,
                           const ParameterVector& parameters, const AffineMap3x4& Mc, const double& n,
                           const std::array<double, 3>& reference_actions, std::int16_t& count,
                           const MoonSeriesTable& moon, const SunSeriesTable& sun, std::int16_t& body,
                           Console& console) {
  OrbitSpans spans;
  if (!spans.load(kOrbitSpanFileName)) throw_file_error("open", kOrbitSpanFileName, "no such file");
  if (spans.empty()) throw_file_error("read", kOrbitSpanFileName, "the file holds no orbit span");
  search_shadow_moments(T0, interval_start, interval_end, parameters, Mc, n, reference_actions, spans, count, moon,
                        sun, body, console);
}

}  // namespace slr

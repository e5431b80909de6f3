// Search for the eclipses of the Sun, as seen from the satellite, by the
// Earth or by the Moon over the run interval.
//
// For each eclipse the search finds the moment of deepest conjunction, the
// contacts (entry into and exit from the penumbra and, when there is one,
// the umbra) and the visible fraction of the solar disc at eleven epochs of
// each penumbral phase, and writes the eclipse to SHA.DOL (Earth) or
// SHA.DOM (Moon) in the eclipse list layout (eclipse_lists.hpp).
//
// Geometry at an epoch t (lengths in km):
//   s      satellite position from the intermediate orbit, the mean-element
//          state taken from the tabulated orbit span that contains t
//   S, B   geocentric Sun and Moon from the series; B = 0 for the Earth
//   a = S - s, b = B - s (satellite to Sun, satellite to the body's centre)
//   cos(theta), sin(theta)   angle between the directions a and b
//   D      |a x b| / |a|, distance of the body's centre from the
//          satellite-Sun line
//   p      a.b / |a|, distance along that line to the body's foot point
//   Rs'    696000 p / |a|, the solar radius scaled to the body's distance
//   Rb     Moon 1738; Earth 6402 (1 - f sin^2(phi)), f = 1/298.257, phi the
//          latitude of the point of the line nearest the Earth's centre
//   U = Rb + Rs' (penumbra limit), L = Rb - Rs' (umbra limit): the Sun is
//   partly hidden when D < U and wholly hidden when D < L.
//
// The scan (Earth): 25 samples per scan; a coarse scan covers one
// revolution (step P/24, P = 1/n days); the sample with the largest
// cos(theta) is refined by up to three scans about it. A sample inside the
// penumbra is an eclipse: its maximum comes from three parabola fits, each
// contact is bracketed by three scans of 25 samples within w = 0.1 P of the
// maximum (0.25 P with umbra) and narrowed by six steps of false position.
// After an eclipse the next conjunction is looked for one period later.
// Scans start until the interval end - 1.1 days.
//
// The Moon: seen from the satellite the Moon's centre circles the Sun's on
// the parallax ellipse of the orbit and can pass the Sun twice in one
// revolution, each pass an eclipse. The Moon's coarse windows follow one
// another (overlapping by two samples); a window whose best sample has the
// Moon's centre farther than 2 (Rm + Rs') from the satellite-Sun line is
// passed over, and in the others every local maximum of cos(theta) is
// refined and tested as above.
//
// Where the search departs from the bare scan scheme, to stay sound:
// - the whole tabulated orbit is held in memory and every epoch is
//   evaluated in the span that contains it; epochs before the first span
//   are taken at its begin (conjunction samples at its begin + 1e-8 d);
// - the Moon's distance from the satellite-Sun line is tested on a
//   window's best sample only, and every pass of the Moon is examined;
// - the visible fraction is the exact area of the overlap of the two discs,
//   one wholly inside the other included (annular phases of the Moon);
// - all contacts of an eclipse are bracketed before anything is written: an
//   eclipse whose contacts cannot be bracketed within their windows (or
//   that reaches past the tabulated orbit) is dropped whole with a warning
//   line and keeps its serial number (the list skips it); the search goes
//   on at the next conjunction, one period later, as after any eclipse;
// - the false position interpolates D less the threshold of each end's own
//   epoch: the flattened Earth shadow's radius moves with the foot point,
//   near a grazing contact faster than D itself;
// - every scan that is not a refinement of the scan before it starts only
//   before the search end, and a satellite slower than 0.3 revolutions per
//   day passes a conjunction without eclipse as any other;
// - a run without Sun series (SOON.KTB missing), without Moon series for
//   the Moon search (MOON.KTB missing), or with a mean motion that is not a
//   positive number is not searched: a warning line, an empty list, count 0.
#pragma once

#include <array>
#include <vector>
#include <cstdint>
#include <functional>

#include "earth_models/orbit_integration.hpp"
#include "earth_models/orbit_spans.hpp"
#include "earth_models/tide_tables.hpp"
#include "orbit_core/intermediate_orbit.hpp"
#include "prediction/eclipse_lists.hpp"
#include "record_files/console.hpp"

namespace slr {

// Occulting body codes.
constexpr std::int16_t kShadowFromEarth = 1;
constexpr std::int16_t kShadowFromMoon = 2;

// Geometry of the Sun, the occulting body and the satellite at one epoch.
struct EclipseGeometry {
  double t = 0.0;          // epoch evaluated, MJD TT
  double cos_theta = 0.0;  // angle between the directions to the Sun and to the body
  double sin_theta = 0.0;
  double D = 0.0;   // km, distance of the body's centre from the satellite-Sun line
  double Rb = 0.0;  // km, radius of the body (Earth: its shadow radius at the foot point)
  double Rs = 0.0;  // km, solar radius scaled to the body's distance along the line (Rs')
  double Rm = 0.0;  // km, Moon radius in the Moon search, 0 in the Earth search

  double U() const { return Rb + Rs; }  // penumbra limit, km
  double L() const { return Rb - Rs; }  // umbra limit, km
};

// What eclipse_geometry_at works from: the tabulated orbit, the orbit's
// constants, the Sun and Moon tables, and the search's own elements block
// (intermediate-orbit record: entries 1-4 fixed for the search, 5-7 set at
// every epoch). Filled by set_up_eclipse_geometry; the referenced tables
// must outlive it.
// Positions of the Sun or the Moon (m, geocentric, mean equator of the
// element epoch) on a uniform grid of epochs, filled from the series as the
// scan reaches them, and interpolated between the nodes by the cubic through
// the four nodes around the epoch. The scan asks for tens of thousands of
// epochs a month; the grid evaluates the series once per node. With the
// steps the search uses (Sun 1/8 day, Moon 1/32 day) the interpolation
// departs from the series by under 0.5 m for the Sun and 0.1 m for the Moon
// (eclipse_search_test.cpp), far below what moves a contact by 1e-7 day.
class BodyPositionGrid {
 public:
  using Series = void (*)(const void* table, double sin_eps, double cos_eps, double t, double xyz[3]);
  void reset(Series series, const void* table, double sin_eps, double cos_eps, double step_days);
  // Position at the epoch t (MJD TT), m.
  void position(double t, double xyz[3]);

 private:
  // Node i, filled when first asked for; the pointer holds until the
  // table grows again.
  const double* node(long i);
  Series series_ = nullptr;
  const void* table_ = nullptr;
  double sin_eps_ = 0.0, cos_eps_ = 1.0, step_ = 1.0;
  long first_ = 0;                       // index of nodes_[0]: node i lies at i * step
  std::vector<std::array<double, 3>> nodes_;
  std::vector<char> filled_;
};

struct EclipseGeometryModel {
  const OrbitSpans* spans = nullptr;
  const MoonSeriesTable* moon = nullptr;
  const SunSeriesTable* sun = nullptr;
  AffineMap3x4 Mc{};  // (1, dp) -> E, G, H
  std::array<double, 3> reference_actions{};
  std::int16_t body = kShadowFromEarth;  // 1 Earth, 2 Moon
  double sin_eps = 0.0;                  // mean obliquity at the element epoch
  double cos_eps = 1.0;
  IntermediateOrbitRecord elements;
  BodyPositionGrid sun_grid;
  BodyPositionGrid moon_grid;
};

// Whether the Moon can shadow a satellite at most r_max_km from the
// Earth's centre anywhere in [t0, t1] (MJD TT): its geocentric elongation
// from the Sun (from the model's grids) must come within the satellite's
// parallax of the Moon, the Moon's and the Sun's angular radii and half a
// degree. Conservative: true when in doubt.
bool moon_may_shadow(EclipseGeometryModel& model, double r_max_km, double t0, double t1);

// Sine and cosine of the mean obliquity of the ecliptic (IAU 1976) at the
// epoch t (MJD TT).
void mean_obliquity(const double& t, double& sin_eps, double& cos_eps);

// Fills the model for a search by `body` (2 the Moon, anything else the
// Earth): R(1)-R(4) of the elements block from parameters(1..4), the
// obliquity at the element epoch T0 (MJD TT).
void set_up_eclipse_geometry(EclipseGeometryModel& model, const double& T0, const ParameterVector& parameters,
                             const AffineMap3x4& Mc, const std::array<double, 3>& reference_actions,
                             const OrbitSpans& spans, const MoonSeriesTable& moon, const SunSeriesTable& sun,
                             std::int16_t body);

// Geometry at epoch t (MJD TT) from the span that contains t (an epoch
// before the first span is taken at its begin, after the last at its end;
// g.t is the epoch actually used). position_km, when given, receives s.
// The spans must not be empty.
void eclipse_geometry_at(EclipseGeometryModel& model, const double& t, EclipseGeometry& g,
                         double* position_km = nullptr);

// Visible fraction of the solar disc (radius Rs) partly covered by the
// body's disc (radius Rb) at centre distance D, all in one unit: 1 minus
// the exact area of the overlap of the two discs over the solar disc's
// area. 1 without overlap, 0 when the body covers the Sun wholly,
// 1 - (Rb/Rs)^2 when the body's disc lies wholly inside the Sun's. A
// non-positive Rs (the body not between satellite and Sun) gives 1.
double visible_solar_fraction(double Rb, double Rs, double D);

// The run as the scans see it.
struct ShadowScanSettings {
  double interval_start = 0.0;       // MJD TT: the first coarse scan's first sample
  double interval_end = 0.0;         // MJD TT: scans start until interval_end - 1.1 d
  double revolutions_per_day = 0.0;  // mean motion n, > 0
  std::int16_t body = kShadowFromEarth;
  double first_epoch = 0.0;  // begin of the tabulated orbit: earlier epochs are taken here
  double last_epoch = 0.0;   // end of the tabulated orbit: no epoch is evaluated past it
  // Moon search: false when the Moon cannot shadow the satellite anywhere
  // in [t0, t1] (far from new Moon); such a window is not scanned. Unset:
  // every window is scanned.
  std::function<bool(double t0, double t1)> moon_may_shadow;
};

// Geometry at an epoch (already within [first_epoch, last_epoch]).
using ShadowGeometryFunction = std::function<void(double t, EclipseGeometry& g)>;
// Receives every complete eclipse with its serial number.
using ShadowEventSink = std::function<void(int serial, const ShadowEvent& event)>;

// The scans, the maxima, the contacts and the fractions of one search.
// Returns the number of eclipses found, dropped ones included (their
// serial numbers are not passed to `sink`). Progress lines and the warning
// line of a dropped eclipse go to `console`. A mean motion that is not a
// positive number is std::invalid_argument.
int scan_shadow_events(const ShadowGeometryFunction& geometry, const ShadowScanSettings& settings,
                       const ShadowEventSink& sink, Console& console);

// The eclipse search of a ZEKL run for occulting body `body` (2 the Moon;
// any other value is set to 1, the Earth) over [interval_start,
// interval_end] (MJD TT), on the tabulated orbit `spans`, with the element
// epoch T0 (MJD TT), the parameter vector (entries 1-4 used), the map Mc,
// the mean motion n (revolutions per day) and the reference actions.
// Writes SHA.DOL (Earth) or SHA.DOM (Moon), replacing an old one, and
// returns the number of eclipses found in `count` (at most 32767).
// The spans must not be empty (std::invalid_argument).
void search_shadow_moments(const double& T0, const double& interval_start, const double& interval_end,
                           const ParameterVector& parameters, const AffineMap3x4& Mc, const double& n,
                           const std::array<double, 3>& reference_actions, const OrbitSpans& spans,
                           std::int16_t& count, const MoonSeriesTable& moon, const SunSeriesTable& sun,
                           std::int16_t& body, Console& console = screen());

// The same on the tabulated orbit of ZEKL.TUV, read whole first. A missing
// ZEKL.TUV, or one without a span, is a FileError naming it.
void search_shadow_moments(const double& T0, const double& interval_start, const double& interval_end,
                           const ParameterVector& parameters, const AffineMap3x4& Mc, const double& n,
                           const std::array<double, 3>& reference_actions, std::int16_t& count,
                           const MoonSeriesTable& moon, const SunSeriesTable& sun, std::int16_t& body,
                           Console& console = screen());

}  // namespace slr

// Eclipse search: the visible fraction against numerical integration of
// the overlap of two discs; the scans on closed-form shadow geometries
// (contact times by root finding); the search on a tabulated LAGEOS-like
// orbit with the project's Sun and Moon tables against an independent
// evaluation of the same model sampled finely with root finding; and the
// total solar eclipse of 1995-10-24 seen from an orbit through the Moon's
// shadow.
#include "prediction/eclipse_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "testing/captured_console.hpp"
#include "prediction/eclipse_lists.hpp"
#include "prediction/sun_moon_series.hpp"
#include "prediction/tests/eclipse_search_fixtures.hpp"
#include "record_files/errors.hpp"
#include "record_files/sequential_record_file.hpp"
#include "record_files/text_files.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::kEclPi;

// ---------------------------------------------------------------------------
// Visible fraction

// Area of the overlap of two discs (radii rb, rs, centres D apart) by
// integrating the common chord length across the centre line, with
// y = m sin(phi) (m the smaller radius) so that the integrand is smooth,
// split where the two circles cross; composite Simpson rule of n
// intervals per piece.
double overlap_area_by_quadrature(double rb, double rs, double D, int n) {
  const double m = std::min(rb, rs);
  const auto width = [&](double y) {
    const double b = std::sqrt(std::max(0.0, rb * rb - y * y));
    const double s = std::sqrt(std::max(0.0, rs * rs - y * y));
    return std::max(0.0, std::min(b, D + s) - std::max(-b, D - s));
  };
  const auto integrand = [&](double phi) { return width(m * std::sin(phi)) * m * std::cos(phi); };
  std::vector<double> cuts = {0.0, kEclPi / 2.0};
  if (D > 0.0) {
    const double x = (D * D + rb * rb - rs * rs) / (2.0 * D);
    const double y2 = rb * rb - x * x;
    if (y2 > 0.0 && std::sqrt(y2) < m) cuts.insert(cuts.begin() + 1, std::asin(std::sqrt(y2) / m));
  }
  double area = 0.0;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const double h = (cuts[c + 1] - cuts[c]) / n;
    double sum = integrand(cuts[c]) + integrand(cuts[c + 1]);
    for (int i = 1; i < n; ++i) sum += (i % 2 ? 4.0 : 2.0) * integrand(cuts[c] + i * h);
    area += sum * h / 3.0;
  }
  return 2.0 * area;  // both halves of the centre line
}

double fraction_by_quadrature(double rb, double rs, double D, int n = 20000) {
  return 1.0 - overlap_area_by_quadrature(rb, rs, D, n) / (kEclPi * rs * rs);
}

// The chord-angle formula written for a body much larger than the Sun's
// disc (the Earth), for comparison.
double chord_angle_fraction(double Rb, double Rs, double D) {
  const double s2 = (Rb + Rs + D) / 2.0;
  const double area = std::sqrt(std::fabs(s2 * (s2 - Rb) * (s2 - Rs) * (s2 - D)));
  const double h2 = 2.0 * area / D;
  const double sa1 = h2 / Rb, sa2 = h2 / Rs;
  const double ca1 = sa1 < 1.0 ? std::sqrt(1.0 - sa1 * sa1) : 0.0;
  double ca2 = sa2 < 1.0 ? std::sqrt(1.0 - sa2 * sa2) : 0.0;
  if (D < Rb) ca2 = -ca2;
  const double a1 = std::atan2(sa1, ca1), a2 = std::atan2(sa2, ca2);
  const double covered = (a1 - sa1 * ca1) * Rb * Rb + (a2 - sa2 * ca2) * Rs * Rs;
  return (kEclPi * Rs * Rs - covered) / (kEclPi * Rs * Rs);
}

TEST(VisibleSolarFraction, ClosedFormCases) {
  struct Case {
    double Rb, Rs, D, expected;
  };
  const Case cases[] = {
      {6402.0, 56.0, 6458.0, 1.0},                                          // external contact
      {6402.0, 56.0, 9000.0, 1.0},                                          // no overlap
      {6402.0, 56.0, 6346.0, 0.0},                                          // internal contact: Sun just hidden
      {6402.0, 56.0, 100.0, 0.0},                                           // deep umbra
      {1738.0, 1790.0, 0.0, 1.0 - (1738.0 / 1790.0) * (1738.0 / 1790.0)},   // central annular
      {1738.0, 1790.0, 40.0, 1.0 - (1738.0 / 1790.0) * (1738.0 / 1790.0)},  // annular off centre
      {1738.0, 1700.0, 20.0, 0.0},                                          // total
      {1738.0, 1738.0, 0.0, 0.0},                                           // equal discs, centred
      {1738.0, -1790.0, 10.0, 1.0},                                         // body behind the satellite
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(visible_solar_fraction(c.Rb, c.Rs, c.D), c.expected, 1e-12)
        << "Rb " << c.Rb << " Rs " << c.Rs << " D " << c.D;
  }
  // Half the Sun behind a straight edge: a body of huge radius whose limb
  // passes through the Sun's centre.
  EXPECT_NEAR(visible_solar_fraction(1e9, 56.0, 1e9), 0.5, 1e-6);
}

TEST(VisibleSolarFraction, EqualsTheOverlapAreaByQuadrature) {
  struct Discs {
    double Rb, Rs;
  };
  // Earth shadow at LAGEOS height, the Moon larger and smaller than the
  // Sun's disc, equal discs, and a body smaller than the Sun.
  const Discs pairs[] = {{6402.0, 56.3},   {6380.5, 55.1},   {1738.0, 1700.0},
                         {1738.0, 1790.0}, {1738.0, 1738.0}, {500.0, 1790.0}};
  int checked = 0;
  for (const Discs& d : pairs) {
    const double lo = std::fabs(d.Rb - d.Rs), hi = d.Rb + d.Rs;
    for (int j = 0; j <= 40; ++j) {
      const double D = (j == 0 ? 0.5 * lo : lo + (hi - lo) * (j - 0.5 * (j == 40)) / 40.0);
      const double f = visible_solar_fraction(d.Rb, d.Rs, D);
      ASSERT_NEAR(f, fraction_by_quadrature(d.Rb, d.Rs, D), 1e-9) << d.Rb << " " << d.Rs << " " << D;
      ASSERT_NEAR(fraction_by_quadrature(d.Rb, d.Rs, D, 2000), fraction_by_quadrature(d.Rb, d.Rs, D), 1e-10);
      ASSERT_GE(f, 0.0);
      ASSERT_LE(f, 1.0);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 6 * 41);
}

// For the Earth the chord-angle formula is a close approximation (within
// 0.006); for the Moon, whose disc is about the size of the Sun's, it is
// far off and even negative, which is why the exact overlap is used.
TEST(VisibleSolarFraction, ChordAngleFormulaHoldsForTheEarthOnly) {
  double worst_earth = 0.0;
  for (double Rb : {6380.6, 6391.0, 6402.0}) {
    for (double Rs : {54.0, 56.0, 58.5}) {
      // Across the penumbra, and densely where the Sun's chord passes its
      // centre (sqrt(Rb^2 - Rs^2) < D < Rb), where the two differ most.
      const double inner = std::sqrt(Rb * Rb - Rs * Rs);
      for (int j = 1; j < 800; ++j) {
        const double D = j < 400 ? Rb - Rs + 2.0 * Rs * j / 400.0 : inner + (Rb - inner) * (j - 400) / 400.0;
        worst_earth =
            std::max(worst_earth, std::fabs(visible_solar_fraction(Rb, Rs, D) - chord_angle_fraction(Rb, Rs, D)));
      }
    }
  }
  EXPECT_LT(worst_earth, 0.006);
  EXPECT_GT(worst_earth, 0.004);

  double worst_moon = 0.0, lowest_moon = 1.0;
  for (int j = 1; j < 400; ++j) {
    const double D = 3528.0 * j / 400.0;
    const double old = chord_angle_fraction(1738.0, 1790.0, D);
    worst_moon = std::max(worst_moon, std::fabs(visible_solar_fraction(1738.0, 1790.0, D) - old));
    lowest_moon = std::min(lowest_moon, old);
  }
  EXPECT_GT(worst_moon, 0.3);
  EXPECT_LT(lowest_moon, 0.0);
}

// ---------------------------------------------------------------------------
// Scans on closed-form geometries

constexpr double kAuKm = 149597870.66;

// A circular orbit of radius r about the Earth, the Sun fixed far along +x:
// the satellite is at r (cos u e1 + sin u e2), e1 = (cos beta, 0, sin beta),
// e2 = (0, 1, 0), u = pi + 2 pi n (t - t_midnight), so that the Earth lies
// between satellite and Sun at u = pi. Shadow radius 6402 km without
// flattening.
struct CircularShadow {
  double r = 12270.0;
  double n = 6.4;           // revolutions per day
  double beta = 0.0;        // rad, Sun above the orbit plane
  double t_midnight = 0.0;  // an epoch with u = pi
  double Rb = 6402.0;

  void position(double t, double s[3]) const {
    const double u = kEclPi + 2.0 * kEclPi * n * (t - t_midnight);
    s[0] = r * std::cos(u) * std::cos(beta);
    s[1] = r * std::sin(u);
    s[2] = r * std::cos(u) * std::sin(beta);
  }
  void operator()(double t, EclipseGeometry& g) const {
    double s[3];
    position(t, s);
    const double a[3] = {kAuKm - s[0], -s[1], -s[2]};
    const double b[3] = {-s[0], -s[1], -s[2]};
    const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double nb = r;
    const double ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2], cz = a[0] * b[1] - a[1] * b[0];
    const double nc = std::sqrt(cx * cx + cy * cy + cz * cz);
    g.cos_theta = ab / (na * nb);
    g.sin_theta = nc / (na * nb);
    g.D = nc / na;
    g.Rs = 696000.0 * (ab / na) / na;
    g.Rb = Rb;
    g.Rm = 0.0;
  }
};

struct Captured {
  std::vector<int> serials;
  std::vector<ShadowEvent> events;
  ShadowEventSink sink() {
    return [this](int serial, const ShadowEvent& e) {
      serials.push_back(serial);
      events.push_back(e);
    };
  }
};

ShadowScanSettings settings_for(double start, double end, double n, std::int16_t body = kShadowFromEarth) {
  ShadowScanSettings s;
  s.interval_start = start;
  s.interval_end = end;
  s.revolutions_per_day = n;
  s.body = body;
  s.first_epoch = start;
  s.last_epoch = end + 3.0;
  return s;
}

// A geometry function that counts its calls and stops a runaway search.
struct Counted {
  std::function<void(double, EclipseGeometry&)> inner;
  long calls = 0;
  double latest = -1e300;
  ShadowGeometryFunction function() {
    return [this](double t, EclipseGeometry& g) {
      if (++calls > 2000000) throw std::runtime_error("search does not end");
      latest = std::max(latest, t);
      inner(t, g);
    };
  }
};

// Contact times of the circular shadow by bisection on D - U and D - L
// about the conjunction at t_c.
testing::ReferenceEclipse circular_contacts(const CircularShadow& geo, double t_c) {
  const auto f = [&geo](double t, bool umbral) {
    EclipseGeometry g;
    geo(t, g);
    return g.D - (umbral ? g.L() : g.U());
  };
  const double quarter = 0.25 / geo.n;
  testing::ReferenceEclipse e;
  e.pen_in = testing::bisect_root([&](double t) { return f(t, false); }, t_c - quarter, t_c);
  e.pen_out = testing::bisect_root([&](double t) { return f(t, false); }, t_c, t_c + quarter);
  if (f(t_c, true) < 0.0) {
    e.umb_in = testing::bisect_root([&](double t) { return f(t, true); }, t_c - quarter, t_c);
    e.umb_out = testing::bisect_root([&](double t) { return f(t, true); }, t_c, t_c + quarter);
  }
  return e;
}

// Every revolution of a circular orbit in the Earth's shadow: one eclipse
// per revolution, its contacts at the roots of D - U and D - L, the
// fractions equal to the overlap of the discs at the contacts and between
// them; a grazing orbit (no umbra) has both umbral epochs at the maximum.
TEST(ScanShadowEvents, CircularOrbitContactsMatchRoots) {
  struct Case {
    double beta_deg;
    bool umbra;
  };
  for (const Case& c : {Case{0.0, true}, Case{25.0, true}, Case{31.3, false}}) {
    SCOPED_TRACE(c.beta_deg);
    CircularShadow geo;
    geo.beta = c.beta_deg * kEclPi / 180.0;
    geo.t_midnight = 50000.3;
    const double start = 50000.0, end = 50004.0;
    Captured out;
    testing::CapturedConsole console;
    const int count = scan_shadow_events(geo, settings_for(start, end, geo.n), out.sink(), console.console());

    // Conjunctions from the start until the last coarse scan (started
    // before end - 1.1 d) has passed.
    std::vector<double> conj;
    for (double t = geo.t_midnight - 1.0 / geo.n; t < end; t += 1.0 / geo.n)
      if (t > start + 0.1 / geo.n) conj.push_back(t);
    ASSERT_GE(count, static_cast<int>((end - 1.1 - start) * geo.n));
    ASSERT_EQ(static_cast<int>(out.events.size()), count);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(out.serials[static_cast<std::size_t>(i)], i + 1);
      const ShadowEvent& e = out.events[static_cast<std::size_t>(i)];
      const testing::ReferenceEclipse ref = circular_contacts(geo, conj[static_cast<std::size_t>(i)]);
      ASSERT_EQ(ref.umbra(), c.umbra);
      EXPECT_NEAR(e.t_pen_in, ref.pen_in, 1e-7);
      EXPECT_NEAR(e.t_pen_out, ref.pen_out, 1e-7);
      if (c.umbra) {
        EXPECT_NEAR(e.t_umb_in, ref.umb_in, 1e-7);
        EXPECT_NEAR(e.t_umb_out, ref.umb_out, 1e-7);
        EXPECT_NEAR(e.F_in(11), 0.0, 1e-6);
        EXPECT_NEAR(e.F_out(1), 0.0, 1e-6);
      } else {
        EXPECT_EQ(e.t_umb_in, e.t_umb_out);
        EXPECT_NEAR(e.t_umb_in, conj[static_cast<std::size_t>(i)], 1e-6);
        EXPECT_GT(e.F_in(11), 0.0);
      }
      EXPECT_NEAR(e.F_in(1), 1.0, 1e-6);
      EXPECT_NEAR(e.F_out(11), 1.0, 1e-6);
      for (int j = 1; j <= kFractionSamples; ++j) {
        EclipseGeometry g;
        geo(e.t_pen_in + (j - 1) * (e.t_umb_in - e.t_pen_in) / 10.0, g);
        EXPECT_NEAR(e.F_in(j), fraction_by_quadrature(g.Rb, g.Rs, g.D), 1e-6);
        geo(e.t_umb_out + (j - 1) * (e.t_pen_out - e.t_umb_out) / 10.0, g);
        EXPECT_NEAR(e.F_out(j), fraction_by_quadrature(g.Rb, g.Rs, g.D), 1e-6);
      }
    }
  }
}

// A synthetic conjunction whose deepest point of cos(theta) lies just
// outside the shadow, next to a short dip of D below U at the sample that
// detects it: the exit scan starts outside the shadow and cannot bracket
// the exit. Nothing of that eclipse may reach the list (its entry was
// bracketed already), a warning line names it, and the next eclipse keeps
// its own serial number.
TEST(ScanShadowEvents, EclipseWithoutBracketedExitIsDroppedWhole) {
  const double n = 6.4, P = 1.0 / n, h = P / 24.0;
  const double start = 50000.0;
  const double t_dip = start + 10.0 * h;  // sample 11 of the first scan
  const double t_peak = t_dip + 0.3 * h;  // cos(theta) largest here
  Counted geo;
  geo.inner = [=](double t, EclipseGeometry& g) {
    const double x = t - t_peak;
    const double m = std::round(x / P);  // conjunction number
    const double dx = x - m * P;
    g.cos_theta = std::cos(2.0 * kEclPi * x / P) * 0.5 + 0.5;
    g.sin_theta = std::sqrt(1.0 - g.cos_theta * g.cos_theta);
    g.Rb = 6402.0;
    g.Rs = 56.0;
    if (m == 0) {
      // Outside by 50 km except a narrow dip 50 km deep at the detecting sample.
      const double y = (t - t_dip) / (0.1 * h);
      g.D = g.U() + 50.0 - 100.0 * std::exp(-y * y);
    } else {
      g.D = std::sqrt(3000.0 * 3000.0 + std::pow(dx * 2.0 * kEclPi * n * 12270.0, 2));
    }
  };
  Captured out;
  testing::CapturedConsole console;
  const int count =
      scan_shadow_events(geo.function(), settings_for(start, start + 3.0, n), out.sink(), console.console());
  ASSERT_GE(count, 2);
  ASSERT_FALSE(out.events.empty());
  EXPECT_EQ(out.serials.front(), 2);  // serial 1 was the dropped one
  EXPECT_EQ(static_cast<int>(out.events.size()), count - 1);
  EXPECT_GT(out.events.front().t_pen_in, t_peak + 0.5 * P);
  const std::string text = console.text();
  EXPECT_NE(text.find("shadow case    1 near MJD"), std::string::npos) << text;
  EXPECT_NE(text.find("dropped"), std::string::npos);
}

// A satellite slower than 0.3 revolutions per day passes conjunctions
// without eclipse and finds the later ones with eclipse.
TEST(ScanShadowEvents, SlowSatellitePassesConjunctionsWithoutEclipse) {
  CircularShadow shadow;
  shadow.n = 0.25;
  shadow.r = 40000.0;
  shadow.t_midnight = 50001.0;
  Counted geo;
  geo.inner = [&shadow](double t, EclipseGeometry& g) {
    // The Sun far above the orbit plane for the first 20 days, then in it.
    CircularShadow s = shadow;
    s.beta = t < 50020.0 ? 0.6 : 0.0;
    s(t, g);
  };
  Captured out;
  testing::CapturedConsole console;
  const int count =
      scan_shadow_events(geo.function(), settings_for(50000.0, 50040.0, shadow.n), out.sink(), console.console());
  // Midnights at 50021, 50025, ..., 50037 lie inside the search.
  EXPECT_EQ(count, 5);
  ASSERT_EQ(out.events.size(), 5u);
  for (std::size_t i = 0; i < out.events.size(); ++i) {
    const double t_c = 50021.0 + 4.0 * static_cast<double>(i);
    EXPECT_LT(out.events[i].t_pen_in, t_c);
    EXPECT_GT(out.events[i].t_pen_out, t_c);
  }
  EXPECT_LT(geo.calls, 20000);
}

// cos(theta) that only grows (the body drifting towards the Sun without a
// conjunction within a revolution) puts the best sample of every scan at
// its end: each restart a quarter period later must still stop at the
// search end, interval end - 1.1 d, and at the end of the tabulated orbit.
TEST(ScanShadowEvents, RestartsStopAtTheSearchEnd) {
  for (std::int16_t body : {kShadowFromEarth, kShadowFromMoon}) {
    Counted geo;
    geo.inner = [](double t, EclipseGeometry& g) {
      g.cos_theta = std::tanh((t - 50000.0) / 100.0);
      g.D = 3000.0;
      g.Rb = g.Rm = 1738.0;
      g.Rs = 1790.0;
    };
    ShadowScanSettings s = settings_for(50000.0, 50010.0, 6.4, body);
    s.last_epoch = 1e9;
    Captured out;
    testing::CapturedConsole console;
    scan_shadow_events(geo.function(), s, out.sink(), console.console());
    EXPECT_LT(geo.latest, 50010.0 - 1.1 + 1.1 / 6.4);
    EXPECT_GT(geo.latest, 50010.0 - 1.1);
  }
}

// For the Moon only the scan's best sample is tested for the Moon's
// distance from the satellite-Sun line: a revolution whose samples are
// mostly far from the line still finds the eclipse at its conjunction.
TEST(ScanShadowEvents, MoonProximityTestOnTheBestSampleOnly) {
  const double n = 6.4, P = 1.0 / n;
  const double t_c = 50000.37;
  Counted geo;
  geo.inner = [=](double t, EclipseGeometry& g) {
    double x = std::fmod(t - t_c, P);
    if (x > P / 2) x -= P;
    if (x < -P / 2) x += P;
    // The Moon's centre passes 1200 km from the line at the conjunctions
    // from t_c to t_c + 0.5 d, 9000 km at the others.
    const double miss = t > t_c - 0.05 && t < t_c + 0.5 ? 1200.0 : 9000.0;
    g.D = std::sqrt(miss * miss + std::pow(x * 480000.0, 2));
    g.cos_theta = std::cos(g.D / 384000.0);
    g.Rb = g.Rm = 1738.0;
    g.Rs = 1790.0;
  };
  Captured out;
  testing::CapturedConsole console;
  const int count = scan_shadow_events(geo.function(), settings_for(50000.0, 50004.0, n, kShadowFromMoon), out.sink(),
                                       console.console());
  // Conjunctions at t_c, t_c + P, t_c + 2P, t_c + 3P lie before t_c + 0.5.
  EXPECT_EQ(count, 4);
  ASSERT_EQ(out.events.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const double tc = t_c + P * static_cast<double>(i);
    EXPECT_LT(out.events[i].t_pen_in, tc);
    EXPECT_GT(out.events[i].t_pen_out, tc);
    // No umbra: the Moon's disc smaller than the Sun's; the deepest
    // fraction is at the maximum, a partial eclipse 1200 km off centre.
    EXPECT_EQ(out.events[i].t_umb_in, out.events[i].t_umb_out);
    EXPECT_NEAR(out.events[i].F_in(11), visible_solar_fraction(1738.0, 1790.0, 1200.0), 1e-6);
  }
}

// ---------------------------------------------------------------------------
// The search on a tabulated orbit with the project's Sun and Moon tables

std::string source_dir() { return SLR_SOURCE_DIR; }

// Angles at t_ref that put the LAGEOS-like satellite at `target` (km,
// equatorial frame of date) at that epoch: node and argument of latitude
// of the Kepler orbit through the point (perigee at the node), then the
// first and third angles corrected by Gauss-Newton steps on the direction
// of the intermediate orbit's position.
void aim_orbit(testing::TestOrbit& o, double t_ref, const double target[3]) {
  const double r = std::sqrt(target[0] * target[0] + target[1] * target[1] + target[2] * target[2]);
  const double incl = 109.84 * kEclPi / 180.0, e = 0.0045;
  const double u = std::asin(target[2] / (r * std::sin(incl)));
  const double node = std::atan2(target[1], target[0]) - std::atan2(std::sin(u) * std::cos(incl), std::cos(u));
  const double ecc_anomaly = 2.0 * std::atan(std::sqrt((1.0 - e) / (1.0 + e)) * std::tan(u / 2.0));
  const double mean_anomaly = ecc_anomaly - e * std::sin(ecc_anomaly);
  o.angles.t_ref = t_ref;
  o.angles.at_ref = {0.0, 0.0, 0.0};
  const std::array<double, 3> offset = o.angles.at(t_ref);  // the periodic terms at t_ref
  double th[3] = {mean_anomaly, kEclPi / 2.0, node - kEclPi / 2.0};
  const std::array<double, 3> p = o.actions(t_ref);
  IntermediateOrbitRecord rec;
  for (int k = 1; k <= 4; ++k) rec.R(k) = o.parameters[static_cast<std::size_t>(k - 1)];
  for (int i = 0; i < 3; ++i) {
    double v = o.Mc[static_cast<std::size_t>(i)];
    for (int j = 0; j < 3; ++j)
      v += o.Mc[static_cast<std::size_t>(3 * (j + 1) + i)] * (p[j] - o.reference_actions[j]);
    rec.R(5 + i) = v;
  }
  solve_intermediate_orbit(rec);
  intermediate_orbit_coefficients(rec);
  const auto residual = [&](const double a[3], double res[3]) {
    double s[3];
    position_from_intermediate_orbit(rec, a[0], a[1], a[2], s);
    const double rs = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (int i = 0; i < 3; ++i) res[i] = s[i] / rs - target[i] / r;
  };
  for (int iter = 0; iter < 8; ++iter) {
    double r0[3], J[3][2];
    residual(th, r0);
    for (int c = 0; c < 2; ++c) {
      double a[3] = {th[0], th[1], th[2]};
      a[c == 0 ? 0 : 2] += 1e-7;
      double r1[3];
      residual(a, r1);
      for (int i = 0; i < 3; ++i) J[i][c] = (r1[i] - r0[i]) / 1e-7;
    }
    // Normal equations of the 3 x 2 least-squares step.
    double n11 = 0, n12 = 0, n22 = 0, b1 = 0, b2 = 0;
    for (int i = 0; i < 3; ++i) {
      n11 += J[i][0] * J[i][0];
      n12 += J[i][0] * J[i][1];
      n22 += J[i][1] * J[i][1];
      b1 -= J[i][0] * r0[i];
      b2 -= J[i][1] * r0[i];
    }
    const double det = n11 * n22 - n12 * n12;
    th[0] += (b1 * n22 - b2 * n12) / det;
    th[2] += (n11 * b2 - n12 * b1) / det;
  }
  o.angles.at_ref = {th[0] - offset[0], th[1] - offset[1], th[2] - offset[2]};
}

// 1995-10-24: the axis of the Moon's shadow passes 2247 km from the
// Earth's centre at MJD 50014.190385 (TT), the total solar eclipse of that
// day. At that epoch the point of the axis on the Moon's side of the Earth
// 12270 km from its centre is, in the mean equator and equinox of date
// (python3-erfa: moon98 and epv00 turned by pmat06; the shadow axis from
// the Sun's centre through the Moon's; tools/reference_values/shadow_axis.py):
constexpr double kEclipseEpoch = 50014.19038481481;
constexpr double kShadowAxisPoint[3] = {-10526.82485269, -6297.04840939, -293.32550271};

struct SearchRun {
  testing::TestOrbit orbit;
  OrbitSpans spans;
  double T0 = 50000.0;
  double start = 50000.0;
  double end = 50040.0;
};

SearchRun eclipse_day_run(double start, double end) {
  SearchRun run;
  run.orbit = testing::lageos_like_orbit();
  aim_orbit(run.orbit, kEclipseEpoch, kShadowAxisPoint);
  run.T0 = start;
  run.start = start;
  run.end = end;
  run.spans = testing::tabulate(run.orbit, start, end);
  // The cubics do not follow the periodic terms exactly: shift the angles
  // so that the tabulated orbit itself passes the aim point (a constant
  // shift is kept exactly by the cubics).
  double ang[3], act[3];
  run.spans.evaluate(kEclipseEpoch, ang, act);
  const std::array<double, 3> analytic = run.orbit.angles.at(kEclipseEpoch);
  for (int i = 0; i < 3; ++i)
    run.orbit.angles.at_ref[static_cast<std::size_t>(i)] -= ang[i] - analytic[static_cast<std::size_t>(i)];
  run.spans = testing::tabulate(run.orbit, start, end);
  return run;
}

std::vector<ShadowEvent> run_scan(SearchRun& run, const LunisolarTideTables& tables, std::int16_t body,
                                  std::vector<int>* serials = nullptr, int* count = nullptr) {
  EclipseGeometryModel model;
  set_up_eclipse_geometry(model, run.T0, run.orbit.parameters, run.orbit.Mc, run.orbit.reference_actions, run.spans,
                          tables.moon, tables.sun, body);
  ShadowScanSettings s = settings_for(run.start, run.end, run.orbit.revolutions_per_day, body);
  s.first_epoch = run.spans.first_begin();
  s.last_epoch = run.spans.last_end();
  Captured out;
  testing::CapturedConsole console;
  const int n = scan_shadow_events([&model](double t, EclipseGeometry& g) { eclipse_geometry_at(model, t, g); }, s,
                                   out.sink(), console.console());
  if (serials != nullptr) *serials = out.serials;
  if (count != nullptr) *count = n;
  return out.events;
}

// The Sun and Moon grids of the search against the series themselves over
// six weeks, at epochs between and on the nodes, forward and backward: the
// error bounds the search relies on (Sun 2 m, Moon 0.1 m).
TEST(BodyPositionGrid, InterpolationStaysWithinItsBoundOfTheSeries) {
  const LunisolarTideTables tables = testing::project_tide_tables(source_dir());
  double sin_eps, cos_eps;
  mean_obliquity(49780.0, sin_eps, cos_eps);
  struct Case {
    bool moon;
    double step, bound_m;
  } cases[] = {{false, 0.125, 0.5}, {true, 1.0 / 32.0, 0.1}};
  for (const Case& c : cases) {
    BodyPositionGrid grid;
    if (c.moon) {
      grid.reset([](const void* table, double s, double co, double t, double xyz[3]) {
        double ux, uy, uz;
        moon_position_series(*static_cast<const MoonSeriesTable*>(table), s, co, t, ux, uy, uz, xyz[0], xyz[1], xyz[2]);
      }, &tables.moon, sin_eps, cos_eps, c.step);
    } else {
      grid.reset([](const void* table, double s, double co, double t, double xyz[3]) {
        double ux, uy, uz;
        sun_position_series(*static_cast<const SunSeriesTable*>(table), s, co, t, ux, uy, uz, xyz[0], xyz[1], xyz[2]);
      }, &tables.sun, sin_eps, cos_eps, c.step);
    }
    double worst = 0.0;
    for (int k = 0; k <= 4000; ++k) {
      // Forward from the middle, then backward from it: the grid grows both ways.
      const double t = k <= 2000 ? 49790.0 + k * 0.0103 : 49790.0 - (k - 2000) * 0.0103;
      double g[3], X, Y, Z, ux, uy, uz;
      grid.position(t, g);
      if (c.moon) {
        moon_position_series(tables.moon, sin_eps, cos_eps, t, ux, uy, uz, X, Y, Z);
      } else {
        sun_position_series(tables.sun, sin_eps, cos_eps, t, ux, uy, uz, X, Y, Z);
      }
      worst = std::max(worst, std::hypot(g[0] - X, g[1] - Y, g[2] - Z));
    }
    EXPECT_LT(worst, c.bound_m) << (c.moon ? "Moon" : "Sun");
    // On a node the grid returns the series value itself.
    double g[3], X, Y, Z, ux, uy, uz;
    grid.position(49790.0, g);
    if (c.moon) {
      moon_position_series(tables.moon, sin_eps, cos_eps, 49790.0, ux, uy, uz, X, Y, Z);
    } else {
      sun_position_series(tables.sun, sin_eps, cos_eps, 49790.0, ux, uy, uz, X, Y, Z);
    }
    EXPECT_NEAR(g[0], X, 1e-6 * std::fabs(X) + 1e-3);
  }
}

// The search's geometry against the independent evaluation of the same
// model, at epochs inside spans, on span boundaries and before the first
// span.
TEST(EclipseGeometryAt, AgreesWithIndependentEvaluation) {
  testing::TempDirectory dir;
  const LunisolarTideTables tables = testing::project_tide_tables(source_dir());
  SearchRun run = eclipse_day_run(50000.0, 50016.0);
  for (std::int16_t body : {kShadowFromEarth, kShadowFromMoon}) {
    EclipseGeometryModel model;
    set_up_eclipse_geometry(model, run.T0, run.orbit.parameters, run.orbit.Mc, run.orbit.reference_actions, run.spans,
                            tables.moon, tables.sun, body);
    const testing::ReferenceGeometry ref(run.spans, run.orbit, tables, body == kShadowFromMoon, run.T0);
    for (double t : {49999.5, 50000.0, 50001.234567, 50003.0, 50005.999, 50006.0, 50009.87}) {
      EclipseGeometry g;
      eclipse_geometry_at(model, t, g);
      // Before the first span the whole geometry is taken at its begin.
      const testing::ReferenceGeometry::Values v = ref.at(std::max(t, 50000.0));
      EXPECT_EQ(g.t, std::max(t, 50000.0));
      EXPECT_NEAR(g.D, v.D, 1e-6 * std::max(1.0, v.D)) << t;
      EXPECT_NEAR(g.U(), v.U, 1e-7 * v.U) << t;
      EXPECT_NEAR(g.L(), v.L, 1e-7 * std::fabs(v.U)) << t;
      // The Sun and the Moon come from the search's grids (the series
      // interpolated to under 0.5 m and 0.1 m): 1e-11 in cos theta.
      EXPECT_NEAR(g.cos_theta, v.cos_theta, 1e-11) << t;
      EXPECT_NEAR(g.cos_theta * g.cos_theta + g.sin_theta * g.sin_theta, 1.0, 1e-12);
      EXPECT_EQ(g.Rm, body == kShadowFromMoon ? 1738.0 : 0.0);
    }
  }
  // The satellite of this run passes the shadow axis of 1995-10-24.
  double s[3];
  const testing::ReferenceGeometry ref(run.spans, run.orbit, tables, true, run.T0);
  ref.satellite(kEclipseEpoch, s);
  // In direction; the radius there is that of the eccentric orbit.
  const double r = std::hypot(s[0], s[1], s[2]);
  const double rt = std::hypot(kShadowAxisPoint[0], kShadowAxisPoint[1], kShadowAxisPoint[2]);
  const double cross = std::hypot(s[1] * kShadowAxisPoint[2] - s[2] * kShadowAxisPoint[1],
                                  s[2] * kShadowAxisPoint[0] - s[0] * kShadowAxisPoint[2],
                                  s[0] * kShadowAxisPoint[1] - s[1] * kShadowAxisPoint[0]);
  EXPECT_LT(cross / (r * rt), 1e-6);
  EXPECT_NEAR(r, rt, 100.0);
}

struct Match {
  int matched = 0;
  int missed = 0;  // reference eclipses not found (grazing ones excepted)
  int missed_grazing = 0;
  int added = 0;  // found eclipses without a reference one
  double worst_contact = 0.0;
};

// Pairs found and reference eclipses by their penumbral entry; compares
// the contacts. Reference eclipses wholly inside [from, to] must be found
// unless grazing: for the Earth without umbra or with an umbral phase
// under a minute, for the Moon (whose eclipses seldom have an umbra) with
// a penumbral phase under two minutes.
Match match_eclipses(const std::vector<ShadowEvent>& found, const std::vector<testing::ReferenceEclipse>& ref,
                     double from, double to, std::int16_t body = kShadowFromEarth) {
  Match m;
  std::vector<bool> used(found.size(), false);
  for (const testing::ReferenceEclipse& r : ref) {
    int hit = -1;
    for (std::size_t i = 0; i < found.size(); ++i)
      if (std::fabs(found[i].t_pen_in - r.pen_in) < 1e-4) hit = static_cast<int>(i);
    const bool grazing = body == kShadowFromMoon ? (r.pen_out - r.pen_in) * 1440.0 < 2.0
                                                 : !r.umbra() || (r.umb_out - r.umb_in) * 1440.0 < 1.0;
    if (hit < 0) {
      if (r.pen_in > from && r.pen_out < to) (grazing ? m.missed_grazing : m.missed)++;
      continue;
    }
    used[static_cast<std::size_t>(hit)] = true;
    ++m.matched;
    const ShadowEvent& e = found[static_cast<std::size_t>(hit)];
    double worst = std::max(std::fabs(e.t_pen_in - r.pen_in), std::fabs(e.t_pen_out - r.pen_out));
    if (r.umbra()) {
      worst = std::max(worst, std::max(std::fabs(e.t_umb_in - r.umb_in), std::fabs(e.t_umb_out - r.umb_out)));
    } else {
      // Without umbra both umbral epochs are the maximum, inside the penumbra.
      if (!(e.t_umb_in == e.t_umb_out && e.t_umb_in > r.pen_in && e.t_umb_in < r.pen_out)) worst = 1.0;
    }
    m.worst_contact = std::max(m.worst_contact, worst);
  }
  for (bool u : used) m.added += u ? 0 : 1;
  return m;
}

// A season of Earth eclipses of the LAGEOS-like orbit (90 days): every
// eclipse of the reference sampling is found, none is added, the contacts
// agree to 1e-7 day and the fractions with the exact overlap of the discs
// at their epochs to 1e-6.
TEST(SearchShadowMoments, EarthSeasonAgreesWithRootFinding) {
  testing::TempDirectory dir;
  const LunisolarTideTables tables = testing::project_tide_tables(source_dir());
  SearchRun run = eclipse_day_run(50000.0, 50090.0);
  int count = 0;
  std::vector<int> serials;
  const std::vector<ShadowEvent> found = run_scan(run, tables, kShadowFromEarth, &serials, &count);
  const testing::ReferenceGeometry ref(run.spans, run.orbit, tables, false, run.T0);
  const std::vector<testing::ReferenceEclipse> truth = testing::reference_eclipses(ref, run.start, run.end, 2e-4);

  const Match m = match_eclipses(found, truth, run.start + 0.01, run.end - 1.1);
  EXPECT_EQ(m.missed, 0);
  EXPECT_EQ(m.added, 0);
  EXPECT_LT(m.worst_contact, 1e-7);
  EXPECT_EQ(static_cast<int>(found.size()), count);  // none dropped
  EXPECT_GT(m.matched, 400);
  // The season ends inside the run: its last eclipses have no umbra.
  const int penumbral_only = static_cast<int>(
      std::count_if(truth.begin(), truth.end(), [](const testing::ReferenceEclipse& r) { return !r.umbra(); }));
  EXPECT_GT(penumbral_only, 2);
  EXPECT_EQ(m.missed_grazing, 0);

  double worst_fraction = 0.0;
  for (const ShadowEvent& e : found) {
    for (int j = 1; j <= kFractionSamples; ++j) {
      const testing::ReferenceGeometry::Values a = ref.at(e.t_pen_in + (j - 1) * (e.t_umb_in - e.t_pen_in) / 10.0);
      const testing::ReferenceGeometry::Values b = ref.at(e.t_umb_out + (j - 1) * (e.t_pen_out - e.t_umb_out) / 10.0);
      worst_fraction = std::max(worst_fraction, std::fabs(e.F_in(j) - fraction_by_quadrature(a.Rb, a.Rs, a.D, 2000)));
      worst_fraction =
          std::max(worst_fraction, std::fabs(e.F_out(j) - fraction_by_quadrature(b.Rb, b.Rs, b.D, 2000)));
    }
  }
  EXPECT_LT(worst_fraction, 1e-6);
}

// The Moon over 40 days around the total solar eclipse of 1995-10-24 for
// an orbit through the shadow axis at the eclipse: the search finds the
// eclipse at that epoch (a deep one), finds nothing away from the new
// Moon, and agrees with the reference sampling in count and contacts.
TEST(SearchShadowMoments, MoonFindsTheSolarEclipseOf1995October24) {
  testing::TempDirectory dir;
  const LunisolarTideTables tables = testing::project_tide_tables(source_dir());
  SearchRun run = eclipse_day_run(50000.0, 50040.0);
  int count = 0;
  const std::vector<ShadowEvent> found = run_scan(run, tables, kShadowFromMoon, nullptr, &count);
  ASSERT_FALSE(found.empty());
  bool at_epoch = false;
  for (const ShadowEvent& e : found) {
    EXPECT_NEAR(e.t_umb_in, kEclipseEpoch, 0.5);  // only about the new Moon
    if (e.t_pen_in < kEclipseEpoch && kEclipseEpoch < e.t_pen_out) {
      at_epoch = true;
      double deepest = 1.0;
      for (int j = 1; j <= kFractionSamples; ++j) deepest = std::min({deepest, e.F_in(j), e.F_out(j)});
      EXPECT_LT(deepest, 0.1);
    }
  }
  EXPECT_TRUE(at_epoch);

  const testing::ReferenceGeometry ref(run.spans, run.orbit, tables, true, run.T0);
  const std::vector<testing::ReferenceEclipse> truth =
      testing::reference_eclipses(ref, kEclipseEpoch - 1.0, kEclipseEpoch + 1.0, 2e-4);
  const Match m = match_eclipses(found, truth, kEclipseEpoch - 1.0, kEclipseEpoch + 1.0, kShadowFromMoon);
  EXPECT_EQ(m.missed, 0);
  EXPECT_EQ(m.added, 0);
  EXPECT_LT(m.worst_contact, 1e-7);
  EXPECT_EQ(static_cast<int>(found.size()), count);
}

// Earth eclipses of three geodetic orbits (Starlette-, LAGEOS- and
// Etalon-like), each with four orientations of the orbit plane, over 20
// days: none missed or added but grazing ones, contacts to 1e-7 day.
TEST(SearchShadowMoments, EarthEclipsesOfSeveralOrbits) {
  testing::TempDirectory dir;
  const LunisolarTideTables tables = testing::project_tide_tables(source_dir());
  struct OrbitShape {
    double a_km, e, incl_deg;
  };
  int matched = 0;
  for (const OrbitShape& shape :
       {OrbitShape{7331.0, 0.0206, 49.83}, OrbitShape{12270.0, 0.0045, 109.84}, OrbitShape{25500.0, 0.0007, 64.8}}) {
    for (int quarter = 0; quarter < 4; ++quarter) {
      SCOPED_TRACE(::testing::Message() << "a " << shape.a_km << " node " << 90 * quarter);
      SearchRun run;
      run.orbit = testing::lageos_like_orbit(shape.a_km, shape.e, shape.incl_deg);
      run.orbit.angles.t_ref = 50000.0;
      run.orbit.angles.at_ref = {0.3, 1.0, 0.4 + kEclPi / 2.0 * quarter};
      run.start = run.T0 = 50000.0;
      run.end = 50020.0;
      run.spans = testing::tabulate(run.orbit, run.start, run.end);
      int count = 0;
      const std::vector<ShadowEvent> found = run_scan(run, tables, kShadowFromEarth, nullptr, &count);
      const testing::ReferenceGeometry ref(run.spans, run.orbit, tables, false, run.T0);
      const std::vector<testing::ReferenceEclipse> truth = testing::reference_eclipses(ref, run.start, run.end, 1e-4);
      const Match m = match_eclipses(found, truth, run.start + 0.01, run.end - 1.1);
      EXPECT_EQ(m.missed, 0);
      EXPECT_EQ(m.added, 0);
      EXPECT_LT(m.worst_contact, 1e-7);
      // Only an eclipse under way at the interval start may be dropped.
      EXPECT_LE(count - static_cast<int>(found.size()), 1);
      matched += m.matched;
    }
  }
  EXPECT_GT(matched, 1000);
}

// A grazing passage of the umbra of the flattened Earth shadow (umbral
// phase 0.4 min) by a low polar orbit: near such a contact the shadow
// radius at the foot point changes faster than D, and the contacts must
// still be the roots of D - L (umbral entry before exit).
TEST(SearchShadowMoments, GrazingUmbraOfTheFlattenedShadow) {
  testing::TempDirectory dir;
  const LunisolarTideTables tables = testing::project_tide_tables(source_dir());
  SearchRun run;
  run.orbit = testing::lageos_like_orbit(7300.0, 0.0045, 98.7);
  run.orbit.angles.t_ref = 50014.19;
  run.orbit.angles.at_ref = {0.3, 1.0, 2.0 * kEclPi * 3.0 / 24.0};
  run.start = run.T0 = 50000.0;
  run.end = 50030.0;
  run.spans = testing::tabulate(run.orbit, run.start, run.end);
  const std::vector<ShadowEvent> found = run_scan(run, tables, kShadowFromEarth);
  const testing::ReferenceGeometry ref(run.spans, run.orbit, tables, false, run.T0);
  const std::vector<testing::ReferenceEclipse> truth = testing::reference_eclipses(ref, 50027.85, 50027.90, 1e-5);
  ASSERT_EQ(truth.size(), 1u);
  const testing::ReferenceEclipse& r = truth[0];
  ASSERT_TRUE(r.umbra());
  EXPECT_LT((r.umb_out - r.umb_in) * 1440.0, 0.5);
  const auto e = std::find_if(found.begin(), found.end(),
                              [&r](const ShadowEvent& f) { return std::fabs(f.t_pen_in - r.pen_in) < 1e-4; });
  ASSERT_NE(e, found.end());
  EXPECT_NEAR(e->t_pen_in, r.pen_in, 1e-7);
  EXPECT_NEAR(e->t_umb_in, r.umb_in, 1e-7);
  EXPECT_NEAR(e->t_umb_out, r.umb_out, 1e-7);
  EXPECT_NEAR(e->t_pen_out, r.pen_out, 1e-7);
}

// Seen from the satellite the Moon's centre moves about the Sun's on the
// parallax ellipse of the orbit, and near an eclipse it passes closest to
// the Sun twice in a revolution, about half a period apart; eclipses come
// at either pass. Orbits through the region of the 1995-10-24 eclipse at
// 48 phases: every Moon eclipse of the reference sampling that the
// Earth's shadow does not cover is found, those off the rhythm of one per
// period included, and none is added.
TEST(SearchShadowMoments, MoonFindsBothPassesOfARevolution) {
  testing::TempDirectory dir;
  const LunisolarTideTables tables = testing::project_tide_tables(source_dir());
  int visible = 0, off_rhythm = 0, annular_samples = 0;
  double worst_fraction = 0.0;
  for (int node : {8, 11}) {
    for (int phase = 0; phase < 24; ++phase) {
      SCOPED_TRACE(::testing::Message() << "node " << node << " phase " << phase);
      SearchRun run;
      run.orbit = testing::lageos_like_orbit();
      run.orbit.angles.t_ref = 50014.19;
      run.orbit.angles.at_ref = {2.0 * kEclPi * phase / 24.0, 1.0, 2.0 * kEclPi * node / 12.0};
      run.start = run.T0 = 50012.0;
      run.end = 50017.0;
      run.spans = testing::tabulate(run.orbit, run.start, run.end);
      int count = 0;
      const std::vector<ShadowEvent> found = run_scan(run, tables, kShadowFromMoon, nullptr, &count);
      EXPECT_EQ(static_cast<int>(found.size()), count);

      // The reference over the days of the new Moon (the Moon is more than
      // 10 degrees from the Sun, beyond any parallax, outside them).
      const testing::ReferenceGeometry moon_ref(run.spans, run.orbit, tables, true, run.T0);
      const testing::ReferenceGeometry earth_ref(run.spans, run.orbit, tables, false, run.T0);
      const std::vector<testing::ReferenceEclipse> all =
          testing::reference_eclipses(moon_ref, 50013.5, 50015.0, 2e-4);
      const std::vector<testing::ReferenceEclipse> earth =
          testing::reference_eclipses(earth_ref, 50013.3, 50015.2, 2e-4);
      std::vector<testing::ReferenceEclipse> sunlit;
      for (const testing::ReferenceEclipse& r : all) {
        const bool covered = std::any_of(earth.begin(), earth.end(), [&r](const testing::ReferenceEclipse& e) {
          return r.pen_in <= e.pen_out && e.pen_in <= r.pen_out;
        });
        if (!covered) sunlit.push_back(r);
      }
      for (std::size_t i = 1; i < sunlit.size(); ++i) {
        const double periods = (sunlit[i].pen_in - sunlit[i - 1].pen_in) * run.orbit.revolutions_per_day;
        const double fraction = periods - std::floor(periods);
        if (fraction > 0.25 && fraction < 0.75) ++off_rhythm;
      }
      visible += static_cast<int>(sunlit.size());

      const Match m_sunlit = match_eclipses(found, sunlit, 50013.5, 50015.0, kShadowFromMoon);
      EXPECT_EQ(m_sunlit.missed, 0);
      EXPECT_LT(m_sunlit.worst_contact, 1e-7);
      EXPECT_EQ(match_eclipses(found, all, 50013.5, 50015.0, kShadowFromMoon).added, 0);
      // Partial and annular phases: the fractions are the exact overlap.
      for (const ShadowEvent& e : found) {
        for (int j = 1; j <= kFractionSamples; ++j) {
          const testing::ReferenceGeometry::Values a =
              moon_ref.at(e.t_pen_in + (j - 1) * (e.t_umb_in - e.t_pen_in) / 10.0);
          const testing::ReferenceGeometry::Values b =
              moon_ref.at(e.t_umb_out + (j - 1) * (e.t_pen_out - e.t_umb_out) / 10.0);
          worst_fraction =
              std::max(worst_fraction, std::fabs(e.F_in(j) - fraction_by_quadrature(a.Rb, a.Rs, a.D, 2000)));
          worst_fraction =
              std::max(worst_fraction, std::fabs(e.F_out(j) - fraction_by_quadrature(b.Rb, b.Rs, b.D, 2000)));
          if (a.D < a.Rs - a.Rb || b.D < b.Rs - b.Rb) ++annular_samples;
        }
      }
    }
  }
  EXPECT_LT(worst_fraction, 1e-6);
  EXPECT_GT(annular_samples, 0);
  EXPECT_GT(visible, 30);
  EXPECT_GT(off_rhythm, 3);
}

// An eclipse whose contact window begins before the interval start (the
// first span): its epochs there are taken at the start, so an eclipse that
// begins after the start is found with the contacts of the reference, and
// one already under way at the start is dropped whole, with a warning.
TEST(SearchShadowMoments, EclipsesAtTheStartOfTheTabulatedOrbit) {
  testing::TempDirectory dir;
  const LunisolarTideTables tables = testing::project_tide_tables(source_dir());
  SearchRun base = eclipse_day_run(50000.0, 50006.0);
  const testing::ReferenceGeometry base_ref(base.spans, base.orbit, tables, false, base.T0);
  const std::vector<testing::ReferenceEclipse> base_truth =
      testing::reference_eclipses(base_ref, base.start, base.end, 2e-4);
  ASSERT_GT(base_truth.size(), 5u);
  const testing::ReferenceEclipse E = base_truth[3];
  ASSERT_TRUE(E.umbra());
  const double P = 1.0 / base.orbit.revolutions_per_day;
  const double middle = 0.5 * (E.pen_in + E.pen_out);

  // Starts 0.01 d before the penumbra: inside the entry window (a quarter
  // period before the maximum), outside the shadow.
  {
    SearchRun run = base;
    run.start = run.T0 = E.pen_in - 0.01;
    ASSERT_LT(middle - 0.25 * P, run.start);
    run.spans = testing::tabulate(run.orbit, run.start, run.end);
    std::vector<int> serials;
    const std::vector<ShadowEvent> found = run_scan(run, tables, kShadowFromEarth, &serials);
    const testing::ReferenceGeometry ref(run.spans, run.orbit, tables, false, run.T0);
    const std::vector<testing::ReferenceEclipse> truth = testing::reference_eclipses(ref, run.start, run.end, 2e-4);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(serials.front(), 1);
    EXPECT_NEAR(found.front().t_pen_in, truth.front().pen_in, 1e-7);
    // The same eclipse as in the longer run (whose cubics, begun at another
    // epoch, differ slightly).
    EXPECT_NEAR(found.front().t_pen_in, E.pen_in, 1e-3);
    EXPECT_NEAR(found.front().t_umb_in, truth.front().umb_in, 1e-7);
    EXPECT_NEAR(found.front().t_umb_out, truth.front().umb_out, 1e-7);
    EXPECT_NEAR(found.front().t_pen_out, truth.front().pen_out, 1e-7);
  }
  // Starts inside the umbra, shortly before the maximum.
  {
    SearchRun run = base;
    run.start = run.T0 = middle - 0.004;
    run.spans = testing::tabulate(run.orbit, run.start, run.end);
    std::vector<int> serials;
    int count = 0;
    EclipseGeometryModel model;
    set_up_eclipse_geometry(model, run.T0, run.orbit.parameters, run.orbit.Mc, run.orbit.reference_actions, run.spans,
                            tables.moon, tables.sun, kShadowFromEarth);
    ShadowScanSettings s = settings_for(run.start, run.end, run.orbit.revolutions_per_day);
    s.last_epoch = run.spans.last_end();
    Captured out;
    testing::CapturedConsole console;
    count = scan_shadow_events([&model](double t, EclipseGeometry& g) { eclipse_geometry_at(model, t, g); }, s,
                               out.sink(), console.console());
    ASSERT_FALSE(out.events.empty());
    EXPECT_EQ(out.serials.front(), 2);
    EXPECT_EQ(static_cast<int>(out.events.size()), count - 1);
    for (const ShadowEvent& e : out.events) EXPECT_GT(e.t_pen_in, run.start);
    const std::string text = console.text();
    EXPECT_EQ(text.rfind("shadow case    1 near MJD", 0), 0u) << text;
    EXPECT_NE(text.find("dropped: a contact lies outside its search window\n"), std::string::npos);
  }
}

void write_span_file(const OrbitSpans& spans) {
  SequentialRecordFile file;
  file.create(kOrbitSpanFileName);
  for (int k = 1; k <= spans.size(); ++k) write_orbit_span(file, spans.span(k));
  file.close();
}

std::vector<ShadowEvent> read_list(const char* name, int* lines = nullptr) {
  TextReader list;
  std::vector<ShadowEvent> events;
  if (!list.open(name)) return events;
  ShadowEvent e;
  while (read_shadow_event(list, e)) events.push_back(e);
  if (lines != nullptr) *lines = static_cast<int>(list.line_number());
  return events;
}

// The whole search of a run on ZEKL.TUV, by the Earth and by the Moon:
// the screen lines, SHA.DOL and SHA.DOM as complete lists whose contact
// times agree with the reference to 1e-7 day at their printed precision,
// and their merge SHAD.MOM. The search on spans already in memory writes
// the same list.
TEST(SearchShadowMoments, ListsOfARunAndTheirMerge) {
  testing::TempDirectory dir;
  const LunisolarTideTables tables = testing::project_tide_tables(source_dir());
  SearchRun run = eclipse_day_run(50010.0, 50020.0);
  write_span_file(run.spans);

  std::int16_t earth_count = 0, moon_count = 0;
  std::int16_t earth = kShadowFromEarth, moon = 7;  // any code but 2 is the Earth
  testing::CapturedConsole console;
  search_shadow_moments(run.T0, run.start, run.end, run.orbit.parameters, run.orbit.Mc, run.orbit.revolutions_per_day,
                        run.orbit.reference_actions, earth_count, tables.moon, tables.sun, moon, console.console());
  EXPECT_EQ(moon, kShadowFromEarth);
  const std::vector<unsigned char> from_file = testing::read_bytes("SHA.DOL");
  search_shadow_moments(run.T0, run.start, run.end, run.orbit.parameters, run.orbit.Mc, run.orbit.revolutions_per_day,
                        run.orbit.reference_actions, run.spans, earth_count, tables.moon, tables.sun, earth,
                        console.console());
  EXPECT_EQ(testing::read_bytes("SHA.DOL"), from_file);
  moon = kShadowFromMoon;
  search_shadow_moments(run.T0, run.start, run.end, run.orbit.parameters, run.orbit.Mc, run.orbit.revolutions_per_day,
                        run.orbit.reference_actions, moon_count, tables.moon, tables.sun, moon, console.console());
  EXPECT_EQ(moon, kShadowFromMoon);

  const std::string text = console.text();
  EXPECT_EQ(text.rfind("determination of the moments in the case of the shadow from the Earth\n", 0), 0u) << text;
  EXPECT_NE(text.find("\ndetermination of the moments in the case of the shadow from the Moon\n"), std::string::npos);
  EXPECT_NE(text.find("    1 a shadow case in min. :"), std::string::npos);
  EXPECT_NE(text.find("   50 a shadow case in min. :"), std::string::npos);
  EXPECT_EQ(text.find("   51 a shadow case"), std::string::npos);  // every tenth only

  int lines = 0;
  const std::vector<ShadowEvent> by_earth = read_list("SHA.DOL", &lines);
  EXPECT_EQ(static_cast<int>(by_earth.size()), earth_count);
  EXPECT_EQ(lines, 25 * earth_count);
  const std::vector<ShadowEvent> by_moon = read_list("SHA.DOM");
  ASSERT_EQ(moon_count, 1);
  ASSERT_EQ(by_moon.size(), 1u);
  EXPECT_LT(by_moon[0].t_pen_in, kEclipseEpoch);
  EXPECT_GT(by_moon[0].t_pen_out, kEclipseEpoch);

  const testing::ReferenceGeometry earth_ref(run.spans, run.orbit, tables, false, run.T0);
  const testing::ReferenceGeometry moon_ref(run.spans, run.orbit, tables, true, run.T0);
  const std::vector<testing::ReferenceEclipse> earth_truth =
      testing::reference_eclipses(earth_ref, run.start, run.end, 2e-4);
  const std::vector<testing::ReferenceEclipse> moon_truth =
      testing::reference_eclipses(moon_ref, kEclipseEpoch - 0.5, kEclipseEpoch + 0.5, 2e-4);
  const Match me = match_eclipses(by_earth, earth_truth, run.start + 0.01, run.end - 1.1);
  EXPECT_EQ(me.missed, 0);
  EXPECT_EQ(me.added, 0);
  EXPECT_LT(me.worst_contact, 1e-7);
  const Match mm = match_eclipses(by_moon, moon_truth, kEclipseEpoch - 0.5, kEclipseEpoch + 0.5, kShadowFromMoon);
  EXPECT_EQ(mm.matched, 1);
  EXPECT_LT(mm.worst_contact, 1e-7);

  // The Moon's eclipse meets no Earth eclipse: SHAD.MOM holds all of them
  // in time order.
  EXPECT_EQ(merge_shadow_lists(earth_count, moon_count), earth_count + 1);
  const std::vector<ShadowEvent> merged = read_list("SHAD.MOM");
  ASSERT_EQ(static_cast<int>(merged.size()), earth_count + 1);
  for (std::size_t i = 1; i < merged.size(); ++i) EXPECT_LT(merged[i - 1].t_pen_out, merged[i].t_pen_in);
  std::vector<testing::ReferenceEclipse> all_truth = earth_truth;
  all_truth.insert(all_truth.end(), moon_truth.begin(), moon_truth.end());
  const Match mall = match_eclipses(merged, all_truth, run.start + 0.01, run.end - 1.1);
  EXPECT_EQ(mall.missed, 0);
  EXPECT_EQ(mall.added, 0);
  EXPECT_LT(mall.worst_contact, 1e-7);
}

// Missing inputs: no ZEKL.TUV is a file error; a missing SOON.KTB (no
// solar distance term) or, for the Moon, MOON.KTB, or a mean motion that
// is not positive skips the search with a warning line, count 0 and an
// empty list replacing an old one; the Earth does not need MOON.KTB.
// The search skips the windows far from new Moon (the Moon cannot shadow
// a satellite there): over 40 days around the eclipse of 1995-10-24 the
// search with the satellite's distance known finds exactly the eclipses of
// the scan of every window, with the same contacts.
TEST(SearchShadowMoments, MoonWindowsFarFromNewMoonAreNotScannedAndNothingIsLost) {
  testing::TempDirectory dir;
  const LunisolarTideTables tables = testing::project_tide_tables(source_dir());
  SearchRun run = eclipse_day_run(50000.0, 50040.0);
  const std::vector<ShadowEvent> every_window = run_scan(run, tables, kShadowFromMoon);
  ASSERT_FALSE(every_window.empty());
  run.orbit.parameters[7] = 12270.0;  // a (km) and e of the LAGEOS-like orbit
  run.orbit.parameters[8] = 0.0045;
  std::int16_t count = 0, moon = kShadowFromMoon;
  testing::CapturedConsole console;
  search_shadow_moments(run.T0, run.start, run.end, run.orbit.parameters, run.orbit.Mc, run.orbit.revolutions_per_day,
                        run.orbit.reference_actions, run.spans, count, tables.moon, tables.sun, moon,
                        console.console());
  const std::vector<ShadowEvent> gated = read_list("SHA.DOM");
  ASSERT_EQ(gated.size(), every_window.size());
  for (std::size_t i = 0; i < gated.size(); ++i) {
    EXPECT_NEAR(gated[i].t_pen_in, every_window[i].t_pen_in, 1e-8);
    EXPECT_NEAR(gated[i].t_pen_out, every_window[i].t_pen_out, 1e-8);
  }
  // Far from new Moon the gate says no; at the eclipse it says yes.
  EclipseGeometryModel model;
  set_up_eclipse_geometry(model, run.T0, run.orbit.parameters, run.orbit.Mc, run.orbit.reference_actions, run.spans,
                          tables.moon, tables.sun, kShadowFromMoon);
  EXPECT_TRUE(moon_may_shadow(model, 13600.0, kEclipseEpoch - 0.1, kEclipseEpoch + 0.1));
  EXPECT_FALSE(moon_may_shadow(model, 13600.0, kEclipseEpoch + 7.0, kEclipseEpoch + 7.2));
  EXPECT_FALSE(moon_may_shadow(model, 13600.0, kEclipseEpoch - 3.0, kEclipseEpoch - 2.8));
}

TEST(SearchShadowMoments, MissingInputs) {
  testing::TempDirectory dir;
  const LunisolarTideTables tables = testing::project_tide_tables(source_dir());
  SearchRun run = eclipse_day_run(50010.0, 50016.0);
  std::int16_t count = 5, body = kShadowFromEarth;
  testing::CapturedConsole console;
  EXPECT_THROW(search_shadow_moments(run.T0, run.start, run.end, run.orbit.parameters, run.orbit.Mc,
                                     run.orbit.revolutions_per_day, run.orbit.reference_actions, count, tables.moon,
                                     tables.sun, body, console.console()),
               FileError);

  write_span_file(run.spans);
  const LunisolarTideTables empty;
  struct Case {
    std::int16_t body;
    bool moon_table, sun_table;
    double n;
    const char* warning;  // empty: a normal search
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {kShadowFromEarth, true, false, 6.4,
       "no solar series (SOON.KTB missing or without its distance term): no search in the case of the shadow from the Earth"},
      {kShadowFromMoon, true, false, 6.4,
       "no solar series (SOON.KTB missing or without its distance term): no search in the case of the shadow from the Moon"},
      {kShadowFromMoon, false, true, 6.4,
       "no lunar series (MOON.KTB missing or without its distance term): no search in the case of the shadow from the Moon"},
      {kShadowFromEarth, true, true, 0.0,
       "rev/day is not a positive number: no search in the case of the shadow from the Earth"},
      {kShadowFromMoon, true, true, nan,
       "rev/day is not a positive number: no search in the case of the shadow from the Moon"},
      {kShadowFromEarth, false, true, 6.4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    const char* list = c.body == kShadowFromMoon ? "SHA.DOM" : "SHA.DOL";
    testing::write_text(list, " old list\r\n");
    testing::CapturedConsole screen_text;
    body = c.body;
    count = -1;
    search_shadow_moments(run.T0, run.start, run.end, run.orbit.parameters, run.orbit.Mc,
                          c.n == 6.4 ? run.orbit.revolutions_per_day : c.n, run.orbit.reference_actions, count,
                          c.moon_table ? tables.moon : empty.moon, c.sun_table ? tables.sun : empty.sun, body,
                          screen_text.console());
    const std::string text = screen_text.text();
    if (*c.warning != '\0') {
      EXPECT_EQ(count, 0);
      EXPECT_EQ(testing::read_text(list), "");
      EXPECT_NE(text.find(c.warning), std::string::npos) << text;
    } else {
      EXPECT_GT(count, 30);
      EXPECT_EQ(static_cast<int>(read_list(list).size()), count);
    }
  }
}

}  // namespace
}  // namespace slr

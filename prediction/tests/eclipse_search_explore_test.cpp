// temporary exploration
#include <gtest/gtest.h>
#include <cstdio>
#include <algorithm>
#include "prediction/eclipse_search.hpp"
#include "prediction/tests/eclipse_search_fixtures.hpp"
#include "testing/temp_directory.hpp"
#include "earth_models/tests/captured_console.hpp"
namespace slr { namespace {
// Runs 288 orbits (12 node angles by 24 phases) about the new Moon and prints every orbit whose
// Moon scan disagrees with the reference sampling; it asserts nothing.
TEST(Explore, MoonPhases) {
  testing::TempDirectory dir;
  const LunisolarTideTables tables = testing::project_tide_tables(SLR_SOURCE_DIR);
  int tot_found = 0, tot_truth = 0, bad = 0;
  for (int node = 0; node < 12; ++node) for (int ph = 0; ph < 24; ++ph) {
    testing::TestOrbit o = testing::lageos_like_orbit();
    o.angles.t_ref = 50014.19;
    // The first angle steps by 15 degrees and the third by 30 degrees, both at t_ref.
    o.angles.at_ref = {ph * 2 * 3.14159265 / 24, 1.0, node * 2 * 3.14159265 / 12};
    // Spans begin at 50012 and 50015, so the last one ends at 50018.
    OrbitSpans spans = testing::tabulate(o, 50012.0, 50017.0);
    EclipseGeometryModel model;
    set_up_eclipse_geometry(model, 50012.0, o.parameters, o.Mc, o.reference_actions, spans, tables.moon, tables.sun, kShadowFromMoon);
    ShadowScanSettings s; s.interval_start = 50012.0; s.interval_end = 50017.0; s.revolutions_per_day = o.revolutions_per_day; s.body = 2; s.first_epoch = 50012.0; s.last_epoch = spans.last_end();
    std::vector<ShadowEvent> ev;
    testing::CapturedConsole con;
    int count = scan_shadow_events([&](double t, EclipseGeometry& g){ eclipse_geometry_at(model, t, g); }, s, [&](int, const ShadowEvent& e){ ev.push_back(e); }, con.console());
    testing::ReferenceGeometry ref(spans, o, tables, true, 50012.0);
    auto truth_all = testing::reference_eclipses(ref, 50013.5, 50015.0, 2e-4);
    // The Earth window is wider so that an Earth eclipse crossing the edge of the Moon window
    // still hides a Moon eclipse it overlaps.
    testing::ReferenceGeometry eref(spans, o, tables, false, 50012.0);
    auto et = testing::reference_eclipses(eref, 50013.3, 50015.2, 2e-4);
    std::vector<testing::ReferenceEclipse> truth;
    int hidden_found = 0;
    // A Moon eclipse that overlaps any Earth eclipse in time is hidden; found events at its entry
    // are counted so that count can drop them.
    for (auto& r : truth_all) { bool hid = false; for (auto& e : et) if (r.pen_in <= e.pen_out && e.pen_in <= r.pen_out) hid = true;
      if (!hid) truth.push_back(r); else { for (auto& e : ev) if (std::fabs(e.t_pen_in - r.pen_in) < 1e-7) ++hidden_found; } }
    // Prints found events that match no Moon reference eclipse, hidden or not.
    for (auto& e : ev) { bool in = false; for (auto& r : truth_all) if (std::fabs(e.t_pen_in - r.pen_in) < 1e-7) in = true; if (!in) std::printf("ADDED %.6f\n", e.t_pen_in); }
    // Keeps only found events whose penumbral entry matches a sunlit reference within 1e-7 day
    // (8.64 ms).
    ev.erase(std::remove_if(ev.begin(), ev.end(), [&](const ShadowEvent& e){ for (auto& r : truth) if (std::fabs(e.t_pen_in - r.pen_in) < 1e-7) return false; return true; }), ev.end());
    count -= hidden_found;
    tot_found += ev.size(); tot_truth += truth.size();
    int matched = 0;
    for (auto& r : truth) for (auto& e : ev) if (std::fabs(e.t_pen_in - r.pen_in) < 1e-7 && std::fabs(e.t_pen_out - r.pen_out) < 1e-7) ++matched;
    // An orbit is bad if a sunlit reference lacks a match in both penumbral contacts, if extra
    // events remain, or if count less the hidden ones differs from the kept events.
    if (matched != (int)truth.size() || (int)ev.size() != (int)truth.size() || count != (int)ev.size()) {
      ++bad;
      std::printf("node %d ph %d: count %d found %zu truth %zu matched %d\n", node, ph, count, ev.size(), truth.size(), matched);
      // Duration in minutes: days times 1440.
      for (auto& r : truth) std::printf("   truth %.6f %.6f %.6f %.6f dur %.2f min\n", r.pen_in, r.umb_in, r.umb_out, r.pen_out, (r.pen_out-r.pen_in)*1440);
      for (auto& e : ev) std::printf("   found %.6f %.6f %.6f %.6f\n", e.t_pen_in, e.t_umb_in, e.t_umb_out, e.t_pen_out);
      std::printf("%s\n", con.text().c_str());
    }
  }
  // bad is the number of orbits printed above.
  std::printf("found %d truth %d bad %d\n", tot_found, tot_truth, bad);
}
}}

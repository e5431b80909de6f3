// The ZEKL program end to end on a small synthetic working directory: a
// LAGEOS-like orbit whose plane holds the Sun (an eclipse every
// revolution), a few terms of the theory, two stations and a day of
// observations. Checks the files a run leaves, the listing, the prediction
// file read back from its byte table and its invariants, and the stops of
// bad input.
#include "prediction/zekl_run.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "earth_models/observation_preparation.hpp"
#include "earth_models/station_file.hpp"
#include "earth_models/term_files.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/eclipse_lists.hpp"
#include "prediction/periodic_perturbations.hpp"
#include "prediction/eclipse_search.hpp"
#include "prediction/initial_elements_file.hpp"
#include "prediction/sun_moon_series.hpp"
#include "prediction/tests/approximation_pass_fixture.hpp"
#include "prediction/tests/prediction_file_reader.hpp"
#include "record_files/console.hpp"
#include "record_files/directory_lock.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/interruption.hpp"
#include "record_files/sequential_record_file.hpp"
#include "record_files/text_files.hpp"
#include "testing/captured_console.hpp"
#include "testing/damaged_inputs.hpp"
#include "testing/directory_state.hpp"
#include "testing/interrupted_run.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using slr::testing::TempDirectory;
using slr::testing::ZeklRecord;

constexpr double kPi = 3.141592653589793;
constexpr double kMu = 398600.4418;  // km^3/s^2
constexpr double kElementEpochUtc = 50001.0;

// ---------------------------------------------------------------------------
// The working directory.

// Ecliptic longitude of the series Sun at t (MJD TT), turned into right
// ascension with the mean obliquity of the element epoch.
double sun_right_ascension(const SunSeriesTable& sun, double t) {
  double sin_eps, cos_eps;
  mean_obliquity(t, sin_eps, cos_eps);
  double ux, uy, uz, X, Y, Z;
  sun_position_series(sun, sin_eps, cos_eps, t, ux, uy, uz, X, Y, Z);
  return std::atan2(uy, ux);
}

void copy_fixture(const char* name) {
  const std::filesystem::path out = std::filesystem::path(SLR_SOURCE_DIR) / "tools" / "tide_tables" / "out";
  std::filesystem::copy_file(out / name, std::filesystem::path(name),
                             std::filesystem::copy_options::overwrite_existing);
}

// What a test changes in the working directory.
struct RunSetup {
  bool lageos_mean_motion = true;  // else n_rev
  double n_rev = 0.0;              // mean motion in ZEKINIT.DAT, revolutions per day
  double node_offset = 0.0;        // rad, node less the Sun's right ascension
  double p = 1.0;                  // radiation-pressure scale in use
  double cr = 1.13;                // reflectance of groups D and H
  int spoiled_entry = 0;           // X(k) and Z(k) replaced by spoiled_value
  double spoiled_value = 0.0;
};

// ZEKINIT.DAT of an orbit with a = 12270 km, e = 0.0045, i = 109.84 deg
// and (without offset) the node at the Sun's right ascension, so that the
// Sun lies close to the orbital plane.
void write_initial_elements(const RunSetup& setup) {
  const double n = std::sqrt(kMu / std::pow(12270.0, 3));  // rad/s
  double E, G, H;
  intermediate_orbit_from_elements(kMu, 210.0, -0.035, n, 0.0045, 109.84, E, G, H);
  InitialElementsContent c;
  c.x[0] = kMu;
  c.x[1] = 6378.137;
  c.x[2] = 210.0;
  c.x[3] = -0.035;
  c.x[4] = E;
  c.x[5] = G;
  c.x[6] = H;
  c.x[40] = n;        // X(41): reference frequency of the classes, rad/s
  c.x[41] = n;        // X(42): rate of the first angle
  c.x[42] = -4.2e-8;  // X(43): perigee rate, rad/s
  c.x[43] = 6.9e-8;   // X(44): node rate, rad/s

  LunisolarTideTables tables;
  read_lunisolar_tide_tables(tables, screen());
  const double node = sun_right_ascension(tables.sun, kElementEpochUtc + 0.5);
  // A value that is not a finite number goes in as a stand-in, replaced in
  // the file's bytes afterwards (the writer refuses it).
  double damaged = 0.0;
  const auto finite = [&damaged](double v) {
    if (std::isfinite(v)) return v;
    damaged = v;
    return testing::kStandIn;
  };
  const double n_rev = finite(setup.lageos_mean_motion ? n * 86400.0 / (2 * kPi) : setup.n_rev);
  c.nominal = ElementScalars{kElementEpochUtc, n_rev, 0.3, node + setup.node_offset, 1.0, 0.0};
  c.p0 = 1.0;
  c.M = 406.965;
  c.A = 0.2827;
  c.Cr = setup.cr;
  c.improvement_counter = 1;
  if (setup.spoiled_entry > 0) c.x[static_cast<std::size_t>(setup.spoiled_entry - 1)] = finite(setup.spoiled_value);
  c.z = c.x;
  c.improved = c.nominal;
  c.p = finite(setup.p);
  testing::write_text(kInitialElementsFileName, "");
  write_initial_elements_file(c);
  if (damaged != 0.0 || std::isnan(damaged)) testing::replace_stand_in(kInitialElementsFileName, damaged);
}

TermRecord term(char kind, std::vector<std::int16_t> k, std::array<double, 4> coef) {
  TermRecord t;
  t.kind = kind;
  for (std::size_t j = 0; j < k.size(); ++j) t.mult[j] = k[j];
  t.coef = coef;
  return t;
}

void write_terms(const char* name, const std::vector<TermRecord>& terms) {
  SequentialRecordFile file;
  file.create(name);
  for (const TermRecord& t : terms) write_term_record(file, t);
  file.close();
}

void write_stations() {
  StationTable table;
  table.count = 2;
  table.station(1) = StationRecord{7839, 4194426.0, 1162694.0, 4647246.0, 1, 0, "GRAZ     "};
  table.station(2) = StationRecord{7080, -1330021.0, -5328401.0, 3236480.0, 1, 1, "MCDONALD "};
  write_station_file(obsprep_station_title(50001, 50001), table, StationLineForm::kWithName);
}

ObservationRecord observation_at(double epoch_tt, std::int16_t station, int n) {
  ObservationRecord o;
  o.epoch_mjd_tt = epoch_tt;
  o.mjd_day = std::floor(epoch_tt);
  o.day_fraction = epoch_tt - o.mjd_day;
  o.range_m = 6.5e6 + 1234.5 * n;
  o.station = station;
  o.wavelength_angstrom = 5320;
  o.refraction_indicator = 1;
  o.pressure_0p1mbar = 9500;
  o.humidity_percent = 60;
  o.temperature_0p1k = 2880;
  return o;
}

void write_observations(const std::vector<ObservationRecord>& obs) {
  SequentialRecordFile file;
  file.create(kObservationFileName);
  for (const ObservationRecord& o : obs) file.write(encode_observation_record(o));
  file.close();
}

// A day of observations every 20 minutes, the stations taking turns.
std::vector<ObservationRecord> regular_observations() {
  std::vector<ObservationRecord> obs;
  for (int k = 0; k < 72; ++k) obs.push_back(observation_at(50001.0 + k / 72.0, k % 3 ? 7839 : 7080, k));
  return obs;
}

// Periodic terms of the theory (action units), ZEKTH.DAT: three classes.
std::vector<TermRecord> periodic_theory_terms() {
  return {term('C', {2, 0, 0}, {1.0e-3, 1.0e-9, 0.0, 0.0}), term('S', {1, 0, 0}, {-2.0e-3, 0.0, 3.0e-9, 0.0}),
          term('C', {0, 0, 0, 1}, {5.0e-4, 0.0, 0.0, 1.0e-9})};
}

// Everything a run reads: tide tables, elements, terms, stations, observations.
void build_working_directory(const RunSetup& setup = RunSetup{}) {
  copy_fixture("MOON.KTB");
  copy_fixture("SOON.KTB");
  testing::write_text("TIDE.KTB", "zonal\r\n  0  0  2  0  2   -826\r\n");
  write_initial_elements(setup);
  // Theory of the equations of motion (rates per second) and the shadow series.
  write_terms("ZEKTH.SEQ",
              {term('C', {2, 0, 0}, {2.0e-6, 0.0, 0.0, 0.0}), term('S', {1, 0, 1}, {-5.0e-7, 1.0e-12, 0.0, 0.0}),
               term('C', {0, 0, 1, -1}, {3.0e-7, 0.0, 0.0, 0.0})});
  write_terms("ZEKPR.SEQ", {term('C', {1, 0, 0}, {4.0e-7, 2.0e-12, 0.0, 0.0})});
  write_terms("ZEKTH.DAT", periodic_theory_terms());
  // One radiation-pressure term.
  write_terms("ZEKPR.DAT", {term('C', {1, 0, 0}, {2.0e-3, 5.0e-9, 0.0, 0.0})});
  write_stations();
  write_observations(regular_observations());
}

std::set<std::string> directory_files() {
  std::set<std::string> names;
  DIR* d = ::opendir(".");
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(d);
  return names;
}

struct RunOutcome {
  int exit_code = -1;
  std::string screen_text;
};

RunOutcome run_zekl() {
  RunOutcome out;
  screen().finish();
  ::testing::internal::CaptureStdout();
  out.exit_code = run_program(zekl_main);
  out.screen_text = ::testing::internal::GetCapturedStdout();
  return out;
}

// ZEKL run in a child process with `signal_number` raised at the first file
// operation `raise_at` answers true for; the child's screen goes to `out`.
int zekl_interrupted(int signal_number, const std::string& out,
                     const std::function<bool(std::string_view operation, std::string_view file)>& raise_at) {
  return testing::run_interrupted(signal_number, out, raise_at, [] {
    const char* argv[] = {"ZEKL", nullptr};
    return run_program(1, argv, kZeklUsage, [] { zekl_main(); }, "ZEKL");
  });
}

std::vector<ShadowEvent> read_merged_list() {
  std::vector<ShadowEvent> events;
  TextReader list;
  if (!list.open(kMergedShadowListName)) return events;
  ShadowEvent e;
  while (read_shadow_event(list, e)) events.push_back(e);
  return events;
}

// ---------------------------------------------------------------------------
// A whole run.

TEST(ZeklRun, RunLeavesThePredictionFileTheEclipseListAndTheListing) {
  TempDirectory dir;
  build_working_directory();
  std::set<std::string> expected = directory_files();
  expected.erase(kObservationFileName);
  expected.insert({"ZEKL.DAT", "SHAD.MOM", "ZEKL.PRT"});

  const RunOutcome run = run_zekl();
  ASSERT_EQ(run.exit_code, 0) << run.screen_text;
  EXPECT_EQ(directory_files(), expected);

  // Screen and listing banners, the listing ends without a closing message.
  EXPECT_NE(run.screen_text.find("          Programm  ZEKL\n          --------  -----\n"), std::string::npos)
      << run.screen_text;
  const std::vector<std::string> listing = slr::testing::lines_of_text(testing::read_text("ZEKL.PRT"));
  ASSERT_GE(listing.size(), 4u);
  EXPECT_EQ(listing[0], "       Programm  ZEKL");
  EXPECT_EQ(listing[1], "       --------  -----");
  EXPECT_NE(testing::read_text("ZEKL.PRT").find("there are     72  Observations in Interval"), std::string::npos);

  // The prediction file: every observation once, in order, eclipses around them.
  const std::vector<ZeklRecord> f = testing::read_zekl_file("ZEKL.DAT");
  slr::testing::expect_prediction_file_invariants(f);
  const std::vector<ObservationRecord> obs = regular_observations();
  std::size_t next = 0;
  int shadow_records = 0;
  for (const ZeklRecord& r : f) {
    if (r.shadow()) {
      ++shadow_records;
      continue;
    }
    ASSERT_LT(next, obs.size());
    EXPECT_EQ(r.f1, obs[next].mjd_day);
    EXPECT_EQ(r.f2, obs[next].day_fraction);
    EXPECT_EQ(r.f3, obs[next].range_m);
    EXPECT_EQ(r.f10, obs[next].station);
    ++next;
  }
  EXPECT_EQ(next, obs.size());
  // An eclipse about every 3.75 hours: the day holds six or seven.
  const std::vector<ShadowEvent> events = read_merged_list();
  EXPECT_GE(events.size(), 6u);
  EXPECT_GE(shadow_records, 12);
  for (const ShadowEvent& e : events) {
    EXPECT_LT(e.t_pen_in, e.t_umb_in);
    EXPECT_LT(e.t_umb_in, e.t_umb_out);
    EXPECT_LT(e.t_umb_out, e.t_pen_out);
  }
}

// With the orbital plane turned 90 degrees away from the Sun neither the
// Earth nor the Moon hides it: both searches report their line, SHAD.MOM of
// an earlier run is left as it was, and ZEKL.DAT holds the observations only.
// Every optional input the run goes without gets one line on the screen
// and in ZEKL.PRT saying what is left out; MOON.KTB, SOON.KTB and TIDE.KTB
// keep their own screen lines and get theirs in the listing. The fixture
// has no TiOcSt.KTB and no zekchap.dat.
TEST(ZeklRun, EachMissingOptionalInputIsNamedWithWhatIsLeftOut) {
  struct Case {
    const char* removed;  // nullptr: the fixture as it is
    const char* line;     // the line of the removed file
    bool on_screen;
  };
  const Case cases[] = {
      {nullptr, nullptr, false},
      {"ZEKPR.SEQ", "no File  ZEKPR.SEQ  : no radiation-pressure terms and no shadow series", true},
      {"ZEKTH.DAT", "no File  ZEKTH.DAT  : no periodic perturbations of the theory terms", true},
      {"ZEKPR.DAT", "no File  ZEKPR.DAT  : no periodic perturbations of the radiation-pressure terms", true},
      {"MOON.KTB", "no File  MOON.KTB  : no lunar solid Earth tide and no search for eclipses by the Moon", false},
      {"SOON.KTB",
       "no File  SOON.KTB  : no solar solid Earth tide and no eclipse search (no shadow records in ZEKL.DAT)", false},
      {"TIDE.KTB", "no File  TIDE.KTB  : no zonal-tide correction of UT1", false},
  };
  const std::string always[] = {
      "no File  TiOcSt.KTB  : no ocean loading displacement of the stations",
      "no File  zekchap.dat  : no Chebyshev blocks from obsprep: the periodic perturbations are summed term by term"};
  const char* optional[] = {"ZEKPR.SEQ", "ZEKTH.DAT", "ZEKPR.DAT", "MOON.KTB", "SOON.KTB", "TIDE.KTB"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed ? c.removed : "all there");
    TempDirectory dir;
    build_working_directory();
    if (c.removed != nullptr) {
      ASSERT_TRUE(delete_file_nocase(c.removed));
    }
    const RunOutcome run = run_zekl();
    ASSERT_EQ(run.exit_code, 0) << run.screen_text;
    const std::string listing = testing::read_text("ZEKL.PRT");
    for (const std::string& line : always) {
      EXPECT_EQ(testing::count_of(run.screen_text, line + "\n"), 1) << line;
      EXPECT_EQ(testing::count_of(listing, " " + line + "\r\n"), 1) << line;
    }
    if (c.line != nullptr) {
      EXPECT_EQ(testing::count_of(run.screen_text, c.line), c.on_screen ? 1 : 0) << run.screen_text;
      EXPECT_EQ(testing::count_of(listing, std::string(" ") + c.line + "\r\n"), 1) << listing;
    }
    // Files that are there are not named.
    for (const char* file : optional) {
      if (c.removed != nullptr && std::string(file) == c.removed) continue;
      EXPECT_EQ(run.screen_text.find(std::string("no File  ") + file), std::string::npos) << file;
      EXPECT_EQ(listing.find(std::string("no File  ") + file), std::string::npos) << file;
    }
  }
}

TEST(ZeklRun, RunWithoutEclipses) {
  TempDirectory dir;
  RunSetup setup;
  setup.node_offset = kPi / 2;
  build_working_directory(setup);
  testing::write_text("SHAD.MOM", "earlier run\r\n");
  const RunOutcome run = run_zekl();
  ASSERT_EQ(run.exit_code, 0) << run.screen_text;
  for (const char* body : {"Earth", "Moon"}) {
    const std::string line =
        "in interval  49998.0 - 50004.0  no case when the Sun is eclipsed by the " + std::string(body);
    EXPECT_NE(run.screen_text.find(line), std::string::npos) << run.screen_text;
  }
  EXPECT_EQ(testing::read_text("SHAD.MOM"), "earlier run\r\n");
  const std::vector<ZeklRecord> f = testing::read_zekl_file("ZEKL.DAT");
  EXPECT_EQ(f.size(), regular_observations().size());
  slr::testing::expect_prediction_file_invariants(f);
  for (const ZeklRecord& r : f) EXPECT_FALSE(r.shadow());
}

// A second run whose observations sit on the contacts of the eclipses of
// the first (same first and last epoch, so the same run interval and the
// same eclipses): points inside penumbral phases and on the umbra's edges.
TEST(ZeklRun, ObservationsOnTheContactsOfTheEclipses) {
  TempDirectory dir;
  build_working_directory();
  ASSERT_EQ(run_zekl().exit_code, 0);
  const std::vector<ShadowEvent> events = read_merged_list();
  ASSERT_GE(events.size(), 3u);

  std::vector<ObservationRecord> obs;
  obs.push_back(observation_at(50001.0, 7839, 0));
  int n = 1;
  for (const ShadowEvent& e : events) {
    if (e.t_pen_in <= 50001.0 || e.t_pen_out >= 50001.0 + 71.0 / 72.0) continue;
    const double L_in = e.t_umb_in - e.t_pen_in, L_out = e.t_pen_out - e.t_umb_out;
    for (double t : {e.t_pen_in + 0.55 * L_in, e.t_umb_in, (e.t_umb_in + e.t_umb_out) / 2, e.t_umb_out,
                     e.t_umb_out + 0.45 * L_out})
      obs.push_back(observation_at(t, 7080, n++));
  }
  obs.push_back(observation_at(50001.0 + 71.0 / 72.0, 7839, n++));
  ASSERT_GE(obs.size(), 12u);
  write_observations(obs);
  // Without radiation-pressure terms the final pass leaves the shadow
  // records as the output pass wrote them.
  ASSERT_TRUE(delete_file_nocase("ZEKPR.DAT"));

  const RunOutcome run = run_zekl();
  ASSERT_EQ(run.exit_code, 0) << run.screen_text;
  const std::vector<ZeklRecord> f = testing::read_zekl_file("ZEKL.DAT");
  slr::testing::expect_prediction_file_invariants(f);
  int normal_points = 0, with_umbra_points = 0;
  for (const ZeklRecord& r : f) {
    if (!r.shadow()) ++normal_points;
    if (normal_points > 0 && r.shadow() && r.f11 == 1) {
      EXPECT_EQ(r.f9, r.f14 == 3 ? 1.0f : 0.0f) << "points in the entry phase of eclipse " << r.f15;
      if (r.f14 == 3) ++with_umbra_points;
    }
    if (r.shadow() && r.f11 == 2) {
      EXPECT_EQ(r.f9, 0.0f);
    }
  }
  EXPECT_EQ(normal_points, static_cast<int>(obs.size()));
  // Every eclipse inside the day got its three umbra points (entry, middle, exit).
  EXPECT_EQ(with_umbra_points, (static_cast<int>(obs.size()) - 2) / 5);
}

// ---------------------------------------------------------------------------
// Stops.

// What every stopped run leaves: no scratch file, the observations, no
// prediction file, and (once opened) a listing ending in the message.
// `old_prediction`: the bytes of the ZEKL.DAT of an earlier run, which a
// stopped run leaves as they were; empty: there was none, and none is left.
void expect_stopped_run_leaves(const RunOutcome& run, int exit_code, const std::string& message, bool listing_opened,
                               const std::vector<unsigned char>& old_prediction = {}) {
  EXPECT_EQ(run.exit_code, exit_code) << run.screen_text;
  EXPECT_NE(run.screen_text.find(message), std::string::npos) << run.screen_text;
  for (const char* scratch : {"ZEKL.TMP", "ZEKL.TUV", "SHA.DOL", "SHA.DOM"})
    EXPECT_FALSE(file_exists_nocase(scratch)) << scratch;
  EXPECT_EQ(testing::temporary_files_here(), std::set<std::string>());
  if (old_prediction.empty()) {
    EXPECT_FALSE(file_exists_nocase("ZEKL.DAT"));
  } else {
    EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), old_prediction) << "the ZEKL.DAT of the earlier run was not kept";
  }
  EXPECT_TRUE(file_exists_nocase(kObservationFileName));
  if (!listing_opened) {
    EXPECT_FALSE(file_exists_nocase("ZEKL.PRT"));
    return;
  }
  const std::vector<std::string> listing = slr::testing::lines_of_text(testing::read_text("ZEKL.PRT"));
  ASSERT_GE(listing.size(), 3u);
  EXPECT_EQ(listing[0], "       Programm  ZEKL");
  EXPECT_NE(listing.back().find(message), std::string::npos) << listing.back();
}

TEST(ZeklRun, EmptySeriesStopsWithAMessageInsteadOfFailingOnTheSpanFile) {
  for (const bool missing : {true, false}) {
    TempDirectory dir;
    build_working_directory();
    if (missing) {
      ASSERT_TRUE(delete_file_nocase("ZEKTH.SEQ"));
    } else {  // no term in either file
      write_terms("ZEKTH.SEQ", {});
      write_terms("ZEKPR.SEQ", {});
    }
    const RunOutcome run = run_zekl();
    if (missing) {
      // A missing input: exit code 1, before the listing is made.
      expect_stopped_run_leaves(run, 1, "file error: open ZEKTH.SEQ: no such file", false);
      continue;
    }
    expect_stopped_run_leaves(run, 2, "ZEKTH.SEQ missing or empty", true);
    // The lines written before the stop are in the listing.
    EXPECT_NE(testing::read_text("ZEKL.PRT").find("Observations in Interval"), std::string::npos);
  }
}

// A satellite without radiation pressure: scale p = 0 and reflectance 0
// (refused as "not positive" for a while). The radiation-pressure terms
// vanish; the run completes and writes finite values only.
TEST(ZeklRun, ZeroScaleAndZeroReflectanceRun) {
  TempDirectory dir;
  RunSetup setup;
  setup.p = 0.0;
  setup.cr = 0.0;
  build_working_directory(setup);
  const RunOutcome run = run_zekl();
  ASSERT_EQ(run.exit_code, 0) << run.screen_text;
  slr::testing::expect_prediction_file_invariants(testing::read_zekl_file("ZEKL.DAT"));
}

TEST(ZeklRun, RadiationPressureScaleThatIsNotANumberStops) {
  TempDirectory dir;
  RunSetup setup;
  setup.p = std::numeric_limits<double>::quiet_NaN();
  build_working_directory(setup);
  expect_stopped_run_leaves(run_zekl(), 1, "read ZEKINIT.DAT: record 135, value 1, p (scale) = NaN: not a finite number",
                            true);
}

// Element sets no orbit can have are refused before anything is
// integrated: one line naming the constant, exit code 2 (1 for a value
// that is not a number: a damaged file), no ZEKL.DAT, the observations
// kept for the next run.
TEST(ZeklRun, ImpossibleOrbitConstantsAreRefusedBeforeIntegrating) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double E, G, H;
  intermediate_orbit_from_elements(kMu, 210.0, -0.035, std::sqrt(kMu / std::pow(12270.0, 3)), 0.0045, 109.84, E, G,
                                   H);
  double E_high, G_perigee_under_surface, H_high;
  intermediate_orbit_from_elements(kMu, 210.0, -0.035, std::sqrt(kMu / std::pow(12270.0, 3)), 0.6, 109.84, E_high,
                                   G_perigee_under_surface, H_high);
  struct Case {
    int entry;
    double value;
    const char* message;
  } cases[] = {
      {5, 0.0, "X(5), the constant of motion E, = 0 (a bound orbit needs E < 0)"},
      {5, 12.5, "X(5), the constant of motion E, = 12.5"},
      {6, 1.0e9, "X(6), the constant of motion G, = 1000000000 (an orbit needs G < 0)"},
      {7, std::sqrt(-G), "X(7), the constant of motion H,"},   // inclination 0
      {7, -std::sqrt(-G), "X(7), the constant of motion H,"},  // inclination 180 deg
      {1, 0.0, "X(1), mu, = 0 (must be positive)"},
      {9, 1.0, "X(9), the eccentricity, = 1 (must lie in 0 <= e < 1)"},
      // The perigee under the Earth's surface: the constant G of e = 0.6
      // (a run-away fit from a rough start once wrote e = 0.865).
      {6, G_perigee_under_surface,
       "X(5)-X(7), the constants of motion E, G, H: the perigee distance a (1 - e) = "},
      // A value that is not a number is a damaged file (exit code 1).
      {12, nan, ": record 12, value 1, X(12) = NaN: not a finite number"},
      {44, inf, ": record 44, value 1, X(44) = +Inf: not a finite number"},
  };
  for (const Case& c : cases) {
    TempDirectory dir;
    RunSetup setup;
    setup.spoiled_entry = c.entry;
    setup.spoiled_value = c.value;
    build_working_directory(setup);
    const RunOutcome run = run_zekl();
    const bool damaged = c.message[0] == ':';
    expect_stopped_run_leaves(run, damaged ? 1 : 2,
                              std::string(damaged ? "read ZEKINIT.DAT" : "ZEKINIT.DAT: ") + c.message, true);
  }
}

// A second run after the first consumed ZEKE.DAT touches nothing: the
// listing and the prediction file of the first stay, and the screen says
// which program to run first.
TEST(ZeklRun, SecondRunWithoutObservationsLeavesTheFirstRunsFiles) {
  TempDirectory dir;
  build_working_directory();
  ASSERT_EQ(run_zekl().exit_code, 0);
  const std::string listing = testing::read_text("ZEKL.PRT");
  const std::vector<unsigned char> prediction = testing::read_bytes("ZEKL.DAT");
  ASSERT_FALSE(file_exists_nocase(kObservationFileName));
  const RunOutcome again = run_zekl();
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.screen_text.find("file error: open ZEKE.DAT: no such file\nrun obsprep first: it writes ZEKE.DAT "
                                   "(ZEKL deletes it once ZEKL.DAT is complete: obsprep, then ZEKL, for every ZEKL run)"),
            std::string::npos)
      << again.screen_text;
  EXPECT_EQ(testing::read_text("ZEKL.PRT"), listing);
  EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), prediction);
}

TEST(ZeklRun, MeanMotionThatIsNotAPositiveNumberStops) {
  for (const double n : {0.0, -6.4, std::numeric_limits<double>::quiet_NaN()}) {
    TempDirectory dir;
    RunSetup setup;
    setup.lageos_mean_motion = false;
    setup.n_rev = n;
    build_working_directory(setup);
    const RunOutcome run = run_zekl();
    // Not a number: a damaged file (exit code 1); 0 or negative: no orbit.
    expect_stopped_run_leaves(run, std::isnan(n) ? 1 : 2, "mean motion", true);
  }
}

// A stop after the output pass has begun removes the new ZEKL.DAT it was
// writing; the ZEKL.DAT of an earlier run stays byte for byte until a
// complete new one takes its place.
TEST(ZeklRun, StopsDuringTheOutputOrApproximationPassKeepTheOldPredictionFile) {
  for (const char* file : {"ZEKPR.DAT", "ZEKTH.DAT"}) {
    TempDirectory dir;
    build_working_directory();
    const std::vector<unsigned char> old_prediction(300, 0x11);
    testing::write_bytes("ZEKL.DAT", old_prediction);
    SequentialRecordFile bad;
    bad.create(file);
    RecordBuilder r;
    r.i16(1).i16(2).f64(3.0);
    bad.write(r);
    bad.close();
    const RunOutcome run = run_zekl();
    expect_stopped_run_leaves(run, 1, file, true, old_prediction);
  }
}

// A stop signal while ZEKL writes its new ZEKL.DAT (output pass: records
// made; approximation pass: records read and completed in place): the run
// ends in order with 128 + signal, the ZEKL.DAT of the earlier run stays
// byte for byte, no temporary file is left, and ZEKE.DAT stays for the next
// run. The signal comes at the first, second, last but one and last write
// of the new file, and at the approximation pass's first read of it.
TEST(ZeklRun, StopSignalsWhileTheNewPredictionFileIsWrittenKeepTheOldOne) {
  auto is_new_prediction = [](std::string_view file) {
    return file.find("ZEKL.DAT") != std::string_view::npos && file.size() > 6 &&
           file.substr(file.size() - 6) == ".part~";
  };
  // How many records a run writes into its new ZEKL.DAT.
  int writes = 0;
  {
    TempDirectory dir;
    build_working_directory();
    set_safe_point_probe([&](std::string_view operation, std::string_view file) {
      if (operation == "write" && is_new_prediction(file)) ++writes;
    });
    const RunOutcome run = run_zekl();
    set_safe_point_probe(nullptr);
    ASSERT_EQ(run.exit_code, 0) << run.screen_text;
  }
  ASSERT_GT(writes, 4);
  struct Case {
    int signal_number;
    const char* operation;
    int at;  // the at-th such safe point of the new file
  };
  const Case cases[] = {{SIGINT, "write", 1},      {SIGTERM, "write", 2}, {SIGHUP, "write", writes - 1},
                        {SIGINT, "write", writes}, {SIGTERM, "read", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("signal ") + std::to_string(c.signal_number) + " at " + c.operation + " " +
                 std::to_string(c.at));
    TempDirectory outputs;
    TempDirectory dir;
    build_working_directory();
    std::vector<unsigned char> old_prediction(400);
    for (std::size_t i = 0; i < old_prediction.size(); ++i) old_prediction[i] = static_cast<unsigned char>(i * 7);
    testing::write_bytes("ZEKL.DAT", old_prediction);
    const std::vector<unsigned char> observations = testing::read_bytes(kObservationFileName);
    int seen = 0;
    const int status = zekl_interrupted(
        c.signal_number, outputs.path() + "/out",
        [&](std::string_view operation, std::string_view file) {
          return operation == c.operation && is_new_prediction(file) && ++seen == c.at;
        });
    const std::string screen = testing::read_text(outputs.path() + "/out");
    ASSERT_TRUE(WIFEXITED(status)) << screen;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal_number) << screen;
    EXPECT_NE(screen.find("ZEKL interrupted by SIG"), std::string::npos) << screen;
    // The screen announces the old file's end where it always did.
    EXPECT_NE(screen.find("  old file  ZEKL.DAT  is erased"), std::string::npos) << screen;
    EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), old_prediction) << "the ZEKL.DAT of the earlier run was not kept";
    EXPECT_EQ(testing::temporary_files_here(), std::set<std::string>());
    EXPECT_EQ(testing::read_bytes(kObservationFileName), observations);
  }
}

TEST(ZeklRun, BadInputEndsWithAOneLineMessageNamingTheFile) {
  struct Case {
    const char* name;
    void (*spoil)();
    const char* file;
    bool listing_opened;
  };
  const Case cases[] = {
      // Checked before ZEKL.PRT is opened: a run without it leaves the
      // listing of the run before.
      {"missing ZEKINIT.DAT", [] { delete_file_nocase(kInitialElementsFileName); }, "ZEKINIT.DAT", false},
      {"ZEKINIT.DAT ending inside group C",
       [] {
         SequentialRecordFile file;
         file.create(kInitialElementsFileName);
         RecordBuilder r;
         for (int k = 1; k <= 50; ++k) {
           r.clear();
           file.write(r.f64(1.0 * k));
         }
         r.clear();
         file.write(r.f64(50001.0).f64(6.4).f64(0.1).f64(0.2).f64(0.3).f64(0.0));
         for (int k = 1; k <= 12; ++k) {
           r.clear();
           file.write(r.f64(0.0).f64(0.0).f64(0.0));
         }
         file.close();
       },
       "ZEKINIT.DAT", true},
      {"short record in ZEKTH.SEQ",
       [] {
         SequentialRecordFile file;
         file.create("ZEKTH.SEQ");
         RecordBuilder r;
         file.write(r.i16(2).i16(0).f64(1.0));
         file.close();
       },
       "ZEKTH.SEQ", true},
      {"malformed field in MOON.KTB",
       [] {
         std::string text = testing::read_text("MOON.KTB");
         const std::size_t third_line = text.find("\r\n", text.find("\r\n") + 2) + 2;
         text.replace(third_line + 5, 3, "x.y");
         testing::write_text("MOON.KTB", text);
       },
       "MOON.KTB", false},
  };
  for (const Case& tc : cases) {
    TempDirectory dir;
    build_working_directory();
    tc.spoil();
    const RunOutcome run = run_zekl();
    expect_stopped_run_leaves(run, 1, tc.file, tc.listing_opened);
    // One line for the message on the screen.
    const std::size_t at = run.screen_text.find("file error");
    ASSERT_NE(at, std::string::npos) << tc.name << ": " << run.screen_text;
    const std::string message = run.screen_text.substr(at, run.screen_text.find('\n', at) - at);
    EXPECT_NE(message.find(tc.file), std::string::npos) << tc.name << ": " << message;
    // A missing ZEKINIT.DAT is what a first run meets: the next line says
    // where the file comes from.
    if (std::string(tc.name) == "missing ZEKINIT.DAT") {
      EXPECT_NE(run.screen_text.find("file error: open ZEKINIT.DAT: no such file\n"
                                     "ZEKINIT.DAT and ZEK.SAT of a first run are made by make_elements: "
                                     "docs/FILES.md, \"Making ZEKINIT.DAT and ZEK.SAT\""),
                std::string::npos)
          << run.screen_text;
    }
  }
}

// ---------------------------------------------------------------------------
// The files of a run as a whole.

// The bytes of the entries of the working directory but the listing (it
// tells what the run did) and the lock file.
std::map<std::string, std::string> files_but_the_listing() {
  return testing::directory_bytes({"ZEKL.PRT", kDirectoryLockFileName});
}

// Every name a run writes is tried before anything is computed or written:
// a directory or FIFO at one of them ends the run with exit code 1 and the
// line naming it, before the listing is opened, and the folder is as it
// was (ZEKL.PRT of the run before too). A directory at SHAD.MOM used to
// stop the run after the orbit was integrated and the eclipses searched.
TEST(ZeklRun, EveryOutputNameIsTriedBeforeTheRunBegins) {
  struct Case {
    const char* name;
    bool fifo;
  };
  const Case cases[] = {{"ZEKL.PRT", false}, {"ZEKL.TMP", false}, {"ZEKL.TUV", false}, {"SHA.DOL", false},
                        {"SHA.DOM", true},   {"SHAD.MOM", false}, {"SHAD.MOM", true},  {"ZEKL.DAT", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.fifo ? " (FIFO)" : " (directory)"));
    TempDirectory dir;
    build_working_directory();
    if (std::string(c.name) != "ZEKL.PRT") testing::write_text("ZEKL.PRT", "the listing of the run before\r\n");
    const auto before = testing::directory_state();
    ASSERT_EQ(c.fifo ? ::mkfifo(c.name, 0644) : ::mkdir(c.name, 0755), 0);
    const RunOutcome run = run_zekl();
    EXPECT_EQ(run.exit_code, 1) << run.screen_text;
    const std::size_t at = run.screen_text.find("file error");
    ASSERT_NE(at, std::string::npos) << run.screen_text;
    EXPECT_NE(run.screen_text.find(c.name, at), std::string::npos) << run.screen_text;
    EXPECT_EQ(run.screen_text.find("Programm  ZEKL"), std::string::npos) << "the run began";
    ASSERT_EQ(c.fifo ? std::remove(c.name) : ::rmdir(c.name), 0);
    EXPECT_EQ(testing::state_differences(before, testing::directory_state(), kDirectoryLockFileName), "");
  }
}

// A stop signal anywhere before the run's results are committed leaves
// the files of the run before: SHAD.MOM and ZEKL.DAT of the earlier run
// byte for byte (a SIGTERM during the output pass used to leave the new
// eclipse list beside the old prediction file), ZEKE.DAT for the rerun,
// no temporary. The rerun then replaces both: all files of one run.
TEST(ZeklRun, StopSignalsBeforeTheCommitLeaveAllFilesOfTheRunBefore) {
  auto is_eclipse_list = [](std::string_view file) { return file.find("SHAD.MOM") != std::string_view::npos; };
  auto is_new_prediction = [](std::string_view file) {
    return file.find("ZEKL.DAT") != std::string_view::npos && file.size() > 6 &&
           file.substr(file.size() - 6) == ".part~";
  };
  struct Case {
    int signal_number;
    const char* operation;
    bool eclipse_list;  // else the new ZEKL.DAT
    int at;             // the at-th such safe point
  };
  const Case cases[] = {{SIGTERM, "write", true, 1}, {SIGINT, "write", true, 30}, {SIGTERM, "read", true, 1},
                        {SIGHUP, "read", true, 26},  {SIGTERM, "write", false, 1}, {SIGINT, "read", false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("signal ") + std::to_string(c.signal_number) + " at " + c.operation + " " +
                 (c.eclipse_list ? "SHAD.MOM " : "ZEKL.DAT ") + std::to_string(c.at));
    TempDirectory outputs;
    TempDirectory dir;
    build_working_directory();
    testing::write_text("SHAD.MOM", "the eclipse list of the run before\r\n");
    testing::write_bytes("ZEKL.DAT", std::vector<unsigned char>(300, 0x5A));
    const auto before = files_but_the_listing();
    int seen = 0;
    const int status = zekl_interrupted(
        c.signal_number, outputs.path() + "/out",
        [&](std::string_view operation, std::string_view file) {
          const bool ours = c.eclipse_list ? is_eclipse_list(file) : is_new_prediction(file);
          return operation == c.operation && ours && ++seen == c.at;
        });
    const std::string screen = testing::read_text(outputs.path() + "/out");
    ASSERT_TRUE(WIFEXITED(status)) << screen;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal_number) << screen;
    EXPECT_TRUE(files_but_the_listing() == before) << "a file of the run before was changed";

    const RunOutcome rerun = run_zekl();
    ASSERT_EQ(rerun.exit_code, 0) << rerun.screen_text;
    EXPECT_NE(testing::read_text("SHAD.MOM"), before.at("SHAD.MOM"));
    EXPECT_NE(testing::read_text("ZEKL.DAT"), before.at("ZEKL.DAT"));
    EXPECT_FALSE(file_exists_nocase(kObservationFileName));
    EXPECT_EQ(testing::temporary_files_here(), std::set<std::string>());
  }
}

// A stop signal at the first line of the listing (a run stopped in its
// first milliseconds): the listing ends with the line that says so, and
// every other file is as before (it used to hold the title alone).
TEST(ZeklRun, StopSignalAtTheListingsFirstLineIsItsLastLine) {
  TempDirectory outputs;
  TempDirectory dir;
  build_working_directory();
  const auto before = files_but_the_listing();
  bool raised = false;
  const int status = zekl_interrupted(
      SIGTERM, outputs.path() + "/out",
      [&raised](std::string_view operation, std::string_view file) {
        if (raised || operation != "write" || file != "ZEKL.PRT") return false;
        raised = true;
        return true;
      });
  const std::string screen = testing::read_text(outputs.path() + "/out");
  ASSERT_TRUE(WIFEXITED(status)) << screen;
  EXPECT_EQ(WEXITSTATUS(status), 143) << screen;
  const std::vector<std::string> listing = testing::lines_of_text(testing::read_text("ZEKL.PRT"));
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(listing.back(), " ZEKL interrupted by SIGTERM: the run stopped before its end");
  EXPECT_TRUE(files_but_the_listing() == before) << "a file of the run before was changed";
}

// ZEKL killed (kill -9) at each step of its commit: ZEKE.DAT is deleted
// after the results took their names, so it is still there after every
// kill before (ZEKL is to run again), and the rerun on the same inputs
// gives the eclipse list and the prediction file of a whole run.
TEST(ZeklRun, KilledInItsCommitZeklLeavesZekeDatForTheRerun) {
  // The files of a whole run, for comparison.
  std::string whole_list, whole_prediction;
  {
    TempDirectory dir;
    build_working_directory();
    ASSERT_EQ(run_zekl().exit_code, 0);
    whole_list = testing::read_text("SHAD.MOM");
    whole_prediction = testing::read_text("ZEKL.DAT");
  }
  for (const char* step : {"SHAD.MOM", "ZEKL.DAT", "ZEKE.DAT"}) {
    SCOPED_TRACE(std::string("killed at commit ") + step);
    TempDirectory outputs;
    TempDirectory dir;
    build_working_directory();
    testing::write_text("SHAD.MOM", "the eclipse list of the run before\r\n");
    const int status = zekl_interrupted(
        SIGKILL, outputs.path() + "/out",
        [step](std::string_view operation, std::string_view file) { return operation == "commit" && file == step; });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << testing::read_text(outputs.path() + "/out");
    EXPECT_TRUE(file_exists_nocase(kObservationFileName));
    ASSERT_EQ(run_zekl().exit_code, 0);
    EXPECT_EQ(testing::read_text("SHAD.MOM"), whole_list);
    EXPECT_EQ(testing::read_text("ZEKL.DAT"), whole_prediction);
  }
}

// zekchap.dat of the periodic terms of ZEKTH.DAT over the day of
// observations, as obsprep leaves it beside ZEKE.DAT for dense data.
void write_chebyshev_blocks() {
  testing::write_fixture_block_file(
      testing::split_into_blocks(periodic_theory_terms(), testing::block_intervals(50000.5, 50002.5, 1.0)));
}

// The same with the Chebyshev blocks of obsprep, which ZEKL deletes with
// ZEKE.DAT: after a kill at any step, while ZEKE.DAT stands (ZEKL is to
// run again) the blocks stand too, so the rerun sums the perturbations as
// the whole run did and writes the same files; after the kill that found
// ZEKE.DAT gone the results are already the whole run's, and ZEKL asks
// for obsprep.
TEST(ZeklRun, KilledInItsCommitZeklLeavesTheChebyshevBlocksWhileZekeDatStands) {
  std::string whole_list, whole_prediction;
  {
    TempDirectory dir;
    build_working_directory();
    ASSERT_EQ(run_zekl().exit_code, 0);
    const std::string without_blocks = testing::read_text("ZEKL.DAT");
    build_working_directory();
    write_chebyshev_blocks();
    const RunOutcome whole = run_zekl();
    ASSERT_EQ(whole.exit_code, 0) << whole.screen_text;
    ASSERT_EQ(whole.screen_text.find("zekchap.dat ignored"), std::string::npos) << whole.screen_text;
    EXPECT_FALSE(file_exists_nocase(kChebyshevBlockFileName));
    whole_list = testing::read_text("SHAD.MOM");
    whole_prediction = testing::read_text("ZEKL.DAT");
    ASSERT_NE(whole_prediction, without_blocks) << "the blocks do not change ZEKL.DAT: the test cannot tell";
  }
  for (const char* step : {"SHAD.MOM", "ZEKL.DAT", "ZEKE.DAT", "zekchap.dat"}) {
    SCOPED_TRACE(std::string("killed at commit ") + step);
    TempDirectory outputs;
    TempDirectory dir;
    build_working_directory();
    write_chebyshev_blocks();
    const int status = zekl_interrupted(
        SIGKILL, outputs.path() + "/out",
        [step](std::string_view operation, std::string_view file) { return operation == "commit" && file == step; });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << testing::read_text(outputs.path() + "/out");
    if (file_exists_nocase(kObservationFileName)) {
      EXPECT_TRUE(file_exists_nocase(kChebyshevBlockFileName)) << "ZEKL is to run again without the blocks";
      ASSERT_EQ(run_zekl().exit_code, 0);
    } else {
      EXPECT_EQ(run_zekl().exit_code, 1) << "ZEKL runs after obsprep only";
    }
    EXPECT_TRUE(testing::read_text("SHAD.MOM") == whole_list) << "SHAD.MOM is not the whole run's";
    EXPECT_TRUE(testing::read_text("ZEKL.DAT") == whole_prediction) << "ZEKL.DAT is not the whole run's";
  }
}

}  // namespace
}  // namespace slr

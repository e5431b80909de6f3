// make_elements: ZEKINIT.DAT and ZEK.SAT of a first run from classical
// elements or a state vector.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "initial_elements_command.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/initial_elements_file.hpp"
#include "record_files/directory_lock.hpp"
#include "record_files/interruption.hpp"
#include "testing/directory_state.hpp"
#include "testing/temp_directory.hpp"
#include "numerical_orbit_table.hpp"

namespace {

using namespace slr;
using namespace slr::example;
using slr::testing::read_bytes;
using slr::testing::read_text;
using slr::testing::TempDirectory;
using slr::testing::write_text;
using slr::example::orbit_tables::kepler_state;

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

std::string example_file(const char* name) { return std::string(SLR_SOURCE_DIR) + "/examples/lageos/" + name; }

std::string number(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Runs the built make_elements with `arguments`; returns the exit code and
// the two streams.
struct Outcome {
  int exit_code = -1;
  std::string out, err;
};
// Runs the shell command `command` (without redirections) with no
// keyboard; its two streams go to a folder of their own outside the
// working directory.
Outcome run_capturing(const std::string& command) {
  char folder[] = "/tmp/make_elements_streams_XXXXXX";
  if (::mkdtemp(folder) == nullptr) return {};
  const std::string out = std::string(folder) + "/out", err = std::string(folder) + "/err";
  Outcome o;
  const int status = std::system((command + " >'" + out + "' 2>'" + err + "' </dev/null").c_str());
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = read_text(out);
  o.err = read_text(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  ::rmdir(folder);
  return o;
}

Outcome run_make_elements(const std::string& arguments) {
  const char* build = std::getenv("SLR_BUILD_DIR");
  if (build == nullptr) return {};
  return run_capturing(std::string("'") + build + "/bin/make_elements' " + arguments);
}

#define REQUIRE_BUILD()                                                                      \
  if (std::getenv("SLR_BUILD_DIR") == nullptr) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)"

// The example's satellite properties and epoch, as arguments.
const std::string kExampleSatellite = "--epoch 1995-03-01T00:00:00 --mass 406.965 --area 0.2827 --cr 1.13";

double angle_difference_deg(double a, double b) { return std::remainder(a - b, 360.0); }

// The lock file of the working directory that the programs of the suite
// (make_elements among them) leave behind, where the lock is kept in one.
constexpr const char* kLockFileOfTheDirectory = ".slr-suite.lock";

// Number of entries in the current directory, the lock file not counted.
int entries_here() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.path().filename() != kLockFileOfTheDirectory) ++n;
  return n;
}

std::string state_arguments(const double r[3], const double v[3]) {
  std::string s = "--state";
  for (int k = 0; k < 3; ++k) s += " " + number(r[k]);
  for (int k = 0; k < 3; ++k) s += " " + number(v[k]);
  return s;
}

TEST(MakeElements, EpochsAreCalendarEpochsOfUtc) {
  struct Case {
    const char* text;
    double mjd;  // < 0: refused
  };
  const Case cases[] = {
      {"1995-03-01T00:00:00", 49777.0},       {"2000-01-01T12:00:00", 51544.5},
      {"1972-01-01 00:00:00", 41317.0},       {"1996-02-29T06:00:00", 50142.25},
      {"2016-12-31T23:59:59.5", 57754.0 - 0.5 / 86400.0},
      {"1995-02-29T00:00:00", -1},            {"1995-13-01T00:00:00", -1}, {"1995-03-01T24:00:00", -1},
      {"1995-03-01T00:60:00", -1},            {"1995-03-01T00:00:60", -1}, {"1995-03-01T00:00", -1},
      {"1995-03-01T00:00:00Z", -1},           {"1995-03-01T00:00:00.", -1}, {"95-03-01T00:00:00", -1},
      {"1995/03/01T00:00:00", -1},            {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto mjd = utc_mjd_from_text(c.text);
    if (c.mjd < 0) {
      EXPECT_FALSE(mjd.has_value());
    } else {
      ASSERT_TRUE(mjd.has_value());
      EXPECT_NEAR(*mjd, c.mjd, 1e-10);
    }
  }
}

// Osculating Kepler elements of a state made here from known elements
// (where the fit through a state starts).
TEST(MakeElements, OsculatingElementsOfAStateAreTheElementsItCameFrom) {
  struct Case {
    double a, e, i, node, perigee, M;
  };
  const Case cases[] = {{12270.0, 0.0045, 109.84, 20.0, 250.0, 57.3}, {7330.0, 0.0206, 49.83, 300.0, 10.0, 200.0},
                        {25500.0, 0.3, 64.9, 150.0, 100.0, 359.9}, {7100.0, 0.0002, 98.2, 359.5, 0.5, 0.1},
                        {42164.0, 0.7, 1.5, 0.0, 180.0, 180.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    double r[3], v[3];
    kepler_state(c.a, c.e, c.i, c.node, c.perigee, c.M, kMu, r, v);
    const ClassicalElements el = classical_elements_from_state(r, v, kMu);
    EXPECT_NEAR(el.a_km / c.a, 1.0, 1e-12);
    EXPECT_NEAR(el.e, c.e, 1e-12);
    EXPECT_NEAR(el.inclination_deg, c.i, 1e-10);
    EXPECT_NEAR(angle_difference_deg(el.node_deg, c.node), 0.0, 1e-10);
    EXPECT_NEAR(angle_difference_deg(el.perigee_deg, c.perigee), 0.0, 1e-6);
    EXPECT_NEAR(angle_difference_deg(el.perigee_deg + el.mean_anomaly_deg, c.perigee + c.M), 0.0, 1e-9);
    EXPECT_GE(el.node_deg, 0.0);
    EXPECT_LT(el.node_deg, 360.0);
    EXPECT_GE(el.mean_anomaly_deg, 0.0);
    EXPECT_LT(el.mean_anomaly_deg, 360.0);
  }
}

// The example's classical elements (a, e, i, node 20 deg, perigee 250 deg,
// mean anomaly 1 rad) give the example's ZEKINIT.DAT byte for byte.
TEST(MakeElements, ClassicalElementsOfTheExampleGiveItsInitialElementsFile) {
  REQUIRE_BUILD();
  TempDirectory dir;
  const Outcome o = run_make_elements("--kepler 12270 0.0045 109.84 20 250 " + number(1.0 / kDeg) + " " +
                                      kExampleSatellite + " --out . --title 'LAGEOS (7603901)'");
  ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(read_bytes("ZEKINIT.DAT"), read_bytes(example_file("ZEKINIT.DAT")));
  // ZEK.SAT: the title in 72 columns, then the middle elements of the
  // intermediate orbit, M, A, Cr and Cr*(A/M), as ZEKLQAW writes them.
  const std::string sat = read_text("ZEK.SAT");
  EXPECT_EQ(sat.substr(0, 74), "LAGEOS (7603901)" + std::string(56, ' ') + "\r\n");
  EXPECT_NE(sat.find("     Argument of Perigei   250.0000000"), std::string::npos) << sat;
  EXPECT_NE(sat.find("     the Ascending Node     20.0000000"), std::string::npos) << sat;
  EXPECT_NE(sat.find("     Inclination           109.8400000"), std::string::npos) << sat;
  EXPECT_NE(sat.find("     Mean Anomaly            0.159154943"), std::string::npos) << sat;
  EXPECT_NE(sat.find("     Reflectance Coefficient - Cr       1.130"), std::string::npos) << sat;
  EXPECT_NE(sat.find("       Coefficient  ->  Cr*(A/M)        0.000785"), std::string::npos) << sat;
  // The angles are taken within a turn: node -340 deg is 20 deg.
  const Outcome turned = run_make_elements("--kepler 12270 0.0045 109.84 -340 610 " + number(1.0 / kDeg + 720.0) +
                                           " " + kExampleSatellite + " --out . --force");
  ASSERT_EQ(turned.exit_code, 0) << turned.out << turned.err;
  InitialElements in;
  read_initial_elements_file(kPredictionReading, in, "ZEKINIT.DAT");
  EXPECT_NEAR(in.scalars.c2, 20.0 * kDeg, 1e-14);
  EXPECT_NEAR(in.scalars.c1, 250.0 * kDeg, 1e-14);
  EXPECT_NEAR(in.scalars.c3, 1.0, 1e-12);
}

// The suite's own state at the element epoch from ZEKINIT.DAT as the
// programs read it: the intermediate orbit of the file's parameter vector
// at the angles theta1 = c3, theta2 = c1 + pi/2, theta3 = c2 - pi/2, the
// velocity from positions 0.2 s before and after at the angle rates
// X(42)-X(44) (good to 1e-8 of the velocity).
void state_from_file(const std::string& name, double r[3], double v[3]) {
  InitialElements in;
  read_initial_elements_file(kPredictionReading, in, name);
  IntermediateOrbitRecord rec;
  for (int k = 1; k <= kParameterVectorSize; ++k) rec.R(k) = in.Z(k);
  auto at = [&](double t, double p[3]) {
    position_from_intermediate_orbit(rec, in.scalars.c3 + in.Z(42) * t, in.scalars.c1 + kPi / 2.0 + in.Z(43) * t,
                                     in.scalars.c2 - kPi / 2.0 + in.Z(44) * t, p);
  };
  double before[3], after[3];
  at(0.0, r);
  at(-0.2, before);
  at(0.2, after);
  for (int k = 0; k < 3; ++k) v[k] = (after[k] - before[k]) / 0.4;
}

double distance(const double a[3], const double b[3]) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A state vector gives the elements whose orbit in the theory passes
// through it: the suite's own state at the epoch from the written file (its
// reader, its intermediate orbit) is the state given, to a millimetre and a
// millimetre per second. The elements lie within the distance of the
// intermediate orbit from the Kepler orbit of the state (short-period J2
// effects, the J3 offset of the orbit's centre): a few km in a, some
// hundredths of a degree in the angles.
TEST(MakeElements, StateVectorRoundTripThroughTheFileAndTheIntermediateOrbit) {
  REQUIRE_BUILD();
  struct Case {
    const char* satellite;
    double a, e, i, node, perigee, M;
  };
  const Case cases[] = {
      {"LAGEOS-like (the example)", 12270.0, 0.0045, 109.84, 20.0, 250.0, 57.29577951308232},
      {"Starlette-like", 7330.0, 0.0206, 49.83, 300.0, 10.0, 200.0},
      {"Etalon-like", 25500.0, 0.0007, 64.9, 150.0, 100.0, 5.0},
      {"nearly circular, retrograde", 7100.0, 0.002, 98.2, 359.5, 0.0, 359.0},
      {"near-polar", 7490.0, 0.002, 89.5, 200.0, 45.0, 90.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.satellite);
    TempDirectory dir;
    double r[3], v[3];
    kepler_state(c.a, c.e, c.i, c.node, c.perigee, c.M, kMu, r, v);
    const Outcome o = run_make_elements(state_arguments(r, v) + " " + kExampleSatellite + " --out .");
    ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
    double back_r[3], back_v[3];
    state_from_file("ZEKINIT.DAT", back_r, back_v);
    EXPECT_LT(distance(back_r, r), 1e-6);
    EXPECT_LT(distance(back_v, v), 1e-6);
    InitialElements in;
    read_initial_elements_file(kPredictionReading, in, "ZEKINIT.DAT");
    EXPECT_EQ(in.scalars.T0, 49777.0);
    EXPECT_NEAR(angle_difference_deg(in.scalars.c2 / kDeg, c.node), 0.0, 0.05);
    EXPECT_NEAR(angle_difference_deg(in.scalars.c1 / kDeg + in.scalars.c3 / kDeg, c.perigee + c.M), 0.0, 0.2);
    EXPECT_NEAR(in.X(8), c.a, 15.0);
  }
}

// The example's own orbit at its epoch, given as a state vector, gives back
// the example's elements.
TEST(MakeElements, StateOfTheExampleOrbitGivesBackItsElements) {
  REQUIRE_BUILD();
  TempDirectory dir;
  double r[3], v[3];
  state_from_file(example_file("ZEKINIT.DAT"), r, v);
  const Outcome o = run_make_elements(state_arguments(r, v) + " " + kExampleSatellite + " --out .");
  ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  InitialElements mine, example;
  read_initial_elements_file(kPredictionReading, mine, "ZEKINIT.DAT");
  read_initial_elements_file(kPredictionReading, example, example_file("ZEKINIT.DAT"));
  EXPECT_NEAR(mine.X(8), example.X(8), 0.002);
  EXPECT_NEAR(mine.X(9), example.X(9), 1e-7);
  EXPECT_NEAR(mine.scalars.c2, example.scalars.c2, 1e-8);
  EXPECT_NEAR(mine.scalars.c1, example.scalars.c1, 1e-4);
  EXPECT_NEAR(mine.scalars.c1 + mine.scalars.c3, example.scalars.c1 + example.scalars.c3, 1e-8);
  EXPECT_NEAR(mine.scalars.n, example.scalars.n, 1e-6);
}

// An Earth-fixed state (ITRF, as a CPF prediction gives it) is turned into
// the theory's frame by the sidereal angle of UTC: the same elements as the
// state in the theory's frame. The Earth-fixed state is made here with the
// IAU 1982 rate of the sidereal angle.
TEST(MakeElements, EarthFixedStateIsTurnedByTheSiderealTimeOfUtc) {
  REQUIRE_BUILD();
  struct Case {
    const char* epoch;
    double mjd;
  };
  const Case cases[] = {{"1995-03-01T00:00:00", 49777.0}, {"1995-03-01T17:23:41.25", 49777.0 + 62621.25 / 86400.0},
                        {"2015-07-04T23:59:59", 57207.0 + 86399.0 / 86400.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    double r[3], v[3];
    kepler_state(12270.0, 0.0045, 109.84, 20.0, 250.0, 57.29577951308232, kMu, r, v);
    const double theta = greenwich_mean_sidereal_time(c.mjd);
    const double omega = 1.002737909350795 * 2.0 * kPi / 86400.0;  // rad/s
    const double ct = std::cos(theta), st = std::sin(theta);
    const double re[3] = {ct * r[0] + st * r[1], -st * r[0] + ct * r[1], r[2]};
    const double vr[3] = {ct * v[0] + st * v[1], -st * v[0] + ct * v[1], v[2]};
    const double ve[3] = {vr[0] + omega * re[1], vr[1] - omega * re[0], vr[2]};
    InitialElements in[2];
    for (int k = 0; k < 2; ++k) {
      TempDirectory dir;
      const std::string state = k == 0 ? state_arguments(r, v) + " --frame theory"
                                       : state_arguments(re, ve) + " --frame itrf";
      const Outcome o = run_make_elements(state + " --epoch " + c.epoch +
                                          " --mass 406.965 --area 0.2827 --cr 1.13 --out . --title t");
      ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
      read_initial_elements_file(kPredictionReading, in[k], "ZEKINIT.DAT");
      EXPECT_NEAR(in[k].scalars.T0, c.mjd, 1e-9);
    }
    EXPECT_NEAR(in[1].scalars.c2, in[0].scalars.c2, 1e-11);
    EXPECT_NEAR(in[1].scalars.c1 + in[1].scalars.c3, in[0].scalars.c1 + in[0].scalars.c3, 1e-11);
    EXPECT_NEAR(in[1].scalars.c1, in[0].scalars.c1, 1e-8);
    EXPECT_NEAR(in[1].X(8), in[0].X(8), 1e-6);
    EXPECT_NEAR(in[1].X(9), in[0].X(9), 1e-10);
  }
}

// A refusal is one line as the programs' stop lines: on the screen
// (standard output) and behind "make_elements: " on standard error.
void expect_one_refusal_line(const Outcome& o, const std::string& says) {
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1) << o.out;
  EXPECT_NE(o.out.find(says), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "make_elements: " + o.out);
}

// Refused command lines: one line on the screen and on standard error,
// exit code 2, no file written. A bad number is refused in every position
// of its option.
TEST(MakeElements, RefusesBadArgumentsWithOneLineAndWritesNothing) {
  REQUIRE_BUILD();
  const std::string sat = " --mass 406.965 --area 0.2827 --cr 1.13 --out .";
  const std::string epoch = " --epoch 1995-03-01T00:00:00";
  struct Case {
    std::string arguments;
    const char* says;
  };
  const Case cases[] = {
      {"--kepler 12270 0.0045 109.84 20 250 57" + sat, "--epoch is missing"},
      {"--epoch 1995-02-29T00:00:00 --kepler 12270 0.0045 109.84 20 250 57" + sat, "is not an epoch"},
      {"--epoch 1971-12-31T23:00:00 --kepler 12270 0.0045 109.84 20 250 57" + sat, "outside 1972-2099"},
      {epoch + " --kepler x 0.0045 109.84 20 250 57" + sat, "'x' is not a finite number"},
      {epoch + " --kepler 12270 x 109.84 20 250 57" + sat, "'x' is not a finite number"},
      {epoch + " --kepler 12270 0.0045 109.84 20 nan 57" + sat, "'nan' is not a finite number"},
      {epoch + " --kepler 12270 0.0045 109.84 20 250 inf" + sat, "'inf' is not a finite number"},
      {epoch + " --kepler 12270 0.0045 109.84 20 250" + " --mass", "'--mass' is not a finite number"},
      {epoch + " --kepler 12270 0.0045 109.84 20 250", "--kepler needs 6 values"},
      {epoch + " --kepler 12270 1 109.84 20 250 57" + sat, "eccentricity 1: must lie in 0.0001 <= e < 1"},
      {epoch + " --kepler 12270 1 109.84 20 250 57" + sat, "(an orbit with e >= 1 is not bound"},
      {epoch + " --kepler 12270 1.5 109.84 20 250 57" + sat, "(an orbit with e >= 1 is not bound"},
      {epoch + " --kepler 12270 -0.1 109.84 20 250 57" + sat, "eccentricity -0.1: must lie in 0.0001 <= e < 1"},
      {epoch + " --kepler 12270 -0.1 109.84 20 250 57" + sat, "(an eccentricity is not negative)"},
      {epoch + " --kepler 12270 0.0045 0 20 250 57" + sat, "an equatorial orbit has no node"},
      {epoch + " --kepler 12270 0.0045 0.99 20 250 57" + sat, "inclination 0.990000 deg: must lie within 1-179"},
      {epoch + " --kepler 12270 0.0045 179.01 20 250 57" + sat, "inclination 179.010000 deg: must lie within 1-179"},
      {epoch + " --kepler 12270 0.0045 180 20 250 57" + sat, "an equatorial orbit has no node"},
      {epoch + " --kepler 12270 0.0045 90 20 250 57" + sat, "within 0.01 deg of 90 deg"},
      {epoch + " --kepler 12270 0.0045 90.009 20 250 57" + sat, "within 0.01 deg of 90 deg"},
      {epoch + " --kepler 12270 0 109.84 20 250 57" + sat, "eccentricity 0: must lie in 0.0001 <= e < 1"},
      {epoch + " --kepler 12270 9e-5 109.84 20 250 57" + sat, "eccentricity 9e-05: must lie in 0.0001 <= e < 1"},
      {epoch + " --kepler 12270 9e-5 109.84 20 250 57" + sat, "grow without bound as e goes to 0)"},
      {epoch + " --state 7000 0 0 0 7.546049 0" + sat, "--state: osculating inclination"},
      {epoch + " --kepler 6500 0.05 109.84 20 250 57" + sat, "under the Earth's surface"},
      {epoch + " --kepler -12270 0.0045 109.84 20 250 57" + sat, "semi-major axis -12270 km: must be above 0"},
      {epoch + " --state 7000 0 0 0 12 0" + sat, "not that of a bound orbit"},
      {epoch + " --state 6000 0 0 0 7.5 1" + sat, "inside the Earth"},
      {epoch + " --state 7000 0 0 0 7.5" + sat, "'--mass' is not a finite number"},
      {epoch + " --state 7000 0 0 1 7.5 1 --frame gcrf" + sat, "--frame: 'gcrf' is not a frame"},
      {epoch + " --kepler 12270 0.0045 109.84 20 250 57 --frame itrf" + sat, "--frame belongs to --state"},
      {epoch + " --kepler 12270 0.0045 109.84 20 250 57 --state 7000 0 0 1 7.5 1" + sat, "give one of --kepler, --state and --positions"},
      {epoch + sat, "give one of --kepler, --state and --positions"},
      {epoch + epoch + " --kepler 12270 0.0045 109.84 20 250 57" + sat, "--epoch is given twice"},
      {epoch + " --kepler 12270 0.0045 109.84 20 250 57 --mass 0 --area 0.2827 --cr 1.13 --out .",
       "--mass must be above 0"},
      {epoch + " --kepler 12270 0.0045 109.84 20 250 57 --mass 400 --area -1 --cr 1.13 --out .",
       "--area must be above 0"},
      {epoch + " --kepler 12270 0.0045 109.84 20 250 57 --mass 400 --area 0.2 --cr -0.5 --out .",
       "--cr must not be negative (0: a satellite without radiation pressure)"},
      {epoch + " --kepler 12270 0.0045 109.84 20 250 57 --mass 400 --area 0.2 --out .", "--mass, --area and --cr"},
      {epoch + " --kepler 12270 0.0045 109.84 20 250 57 --mass 400 --area 0.2 --cr 1", "--out is missing"},
      {epoch + " --kepler 12270 0.0045 109.84 20 250 57" + sat + " --title " + std::string(73, 'T'),
       "--title holds 73 characters; ZEK.SAT keeps 72"},
      {epoch + " --kepler 12270 0.0045 109.84 20 250 57" + sat + " --verbose", "unknown argument '--verbose'"},
      {epoch + " --kepler 12270 0.0045 109.84 20 250 57 --mass 400 --area 0.2 --cr 1 --out no/such/folder",
       "--out no/such/folder is not an existing folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempDirectory dir;
    const Outcome o = run_make_elements(c.arguments);
    EXPECT_EQ(o.exit_code, 2);
    expect_one_refusal_line(o, c.says);
    EXPECT_EQ(entries_here(), 0) << "a file was written";
  }
}

// -h shows the usage on standard output and writes nothing.
TEST(MakeElements, HelpShowsTheUsage) {
  REQUIRE_BUILD();
  TempDirectory dir;
  const Outcome o = run_make_elements("-h");
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out.rfind("usage: make_elements", 0), 0u) << o.out;
  EXPECT_NE(o.out.find("--frame"), std::string::npos);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(entries_here(), 0);
}

// Every kind of refusal follows the one convention: the line on the
// screen and behind "make_elements: " on standard error, with its exit
// code; with both streams in one file the line stands there once.
TEST(MakeElements, EveryRefusalIsOneLineOnTheScreenAndOnStandardError) {
  REQUIRE_BUILD();
  const std::string sat = " --mass 406.965 --area 0.2827 --cr 1.13";
  const std::string kepler = " --epoch 1995-03-01T00:00:00 --kepler 12270 0.0045 109.84 20 250 57" + sat;
  struct Case {
    const char* what;
    const char* existing;  // a file in the folder before the run, or nullptr
    std::string arguments;
    int exit_code;
    const char* says;
  };
  const Case cases[] = {
      {"an option given twice", nullptr, kepler + " --cr 1 --out .", 2, "--cr is given twice"},
      {"an output folder that does not exist", nullptr, kepler + " --out no-such-folder", 2,
       "--out no-such-folder is not an existing folder"},
      {"an output folder that is a file", "a-file", kepler + " --out a-file", 2,
       "--out a-file is not an existing folder"},
      {"an existing ZEKINIT.DAT without --force", "ZEKINIT.DAT", kepler + " --out .", 2,
       "ZEKINIT.DAT exists: give --force to replace it"},
      {"an existing ZEK.SAT without --force", "ZEK.SAT", kepler + " --out .", 2,
       "ZEK.SAT exists: give --force to replace it"},
      {"a table of positions that cannot be read", nullptr,
       " --epoch 1995-03-01T00:00:00 --positions no-such.cpf" + sat + " --out .", 1, "no-such.cpf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    if (c.existing != nullptr) write_text(c.existing, "old contents");
    const Outcome o = run_make_elements(c.arguments);
    EXPECT_EQ(o.exit_code, c.exit_code) << o.out << o.err;
    expect_one_refusal_line(o, c.says);
    EXPECT_EQ(entries_here(), c.existing != nullptr ? 1 : 0) << "a file was written";
    if (c.existing != nullptr) {
      EXPECT_EQ(read_text(c.existing), "old contents");
    }
    const char* build = std::getenv("SLR_BUILD_DIR");
    const Outcome together = run_capturing("'" + std::string(build) + "/bin/make_elements' " + c.arguments + " 2>&1");
    EXPECT_EQ(together.exit_code, c.exit_code);
    EXPECT_EQ(together.out, o.out) << "the line once, without the program's name";
  }
}

// An existing ZEKINIT.DAT or ZEK.SAT (in any case of its name) is refused
// without --force and both stay as they were; with --force both are
// replaced and the old ones kept as ZEKINIT.BAK and ZEK.BAK (the names the
// programs keep them under).
TEST(MakeElements, ReplacesExistingFilesOnlyWithForceKeepingTheOldOnes) {
  REQUIRE_BUILD();
  const std::string args = "--kepler 12270 0.0045 109.84 20 250 57 " + kExampleSatellite + " --out .";
  struct Case {
    const char* existing;
    const char* backup;
  };
  const Case cases[] = {{"ZEKINIT.DAT", "ZEKINIT.BAK"}, {"ZEK.SAT", "ZEK.BAK"}, {"zekinit.dat", "ZEKINIT.BAK"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    TempDirectory dir;
    write_text(c.existing, "old contents");
    Outcome o = run_make_elements(args);
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_NE(o.err.find(std::string(c.existing) + " exists: give --force"), std::string::npos) << o.err;
    EXPECT_EQ(read_text(c.existing), "old contents");
    EXPECT_EQ(entries_here(), 1) << "only the old file is there";
    o = run_make_elements(args + " --force");
    ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
    EXPECT_NE(o.out.find(std::string(c.existing) + " replaced: the previous " + c.existing + " is kept as " +
                         c.backup + "\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(read_text(c.backup), "old contents");
    EXPECT_NE(read_text(c.existing), "old contents");
    EXPECT_EQ(entries_here(), 3) << "ZEKINIT.DAT, ZEK.SAT and one backup";
  }
}

// A ZEKINIT.BAK or ZEK.BAK already in the folder may hold the only copy of
// elements the user needs (ZEKLQAW keeps the elements from before its
// failed fits there): --force moves it to the first free numbered name
// NAME.B01 ... NAME.B99 before the replaced file takes its place, never
// overwriting an entry of any kind (a dangling link takes a name too), and
// moves a link as a link; the line of each file says where both went. With
// all 99 names taken the run refuses before any change.
TEST(MakeElements, ReplacingKeepsAnExistingBackupUnderANumberedName) {
  REQUIRE_BUILD();
  const std::string args = "--kepler 12270 0.0045 109.84 20 250 57 " + kExampleSatellite + " --out . --force";
  struct Case {
    const char* what;
    int taken;             // NAME.B01 ... taken before the run (every second one a dangling link)
    bool backup_is_link;   // ZEKINIT.BAK a symbolic link to a file outside the folder
    const char* numbered;  // where ZEKINIT.BAK goes; empty: refused
  };
  const Case cases[] = {
      {"a backup of each", 0, false, "ZEKINIT.B01"},
      {"B01-B02 taken", 2, false, "ZEKINIT.B03"},
      {"the backup a link", 0, true, "ZEKINIT.B01"},
      {"B01-B99 taken", 99, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory outside;
    const std::string users_file = outside.path() + "/users-elements";
    write_text(users_file, "the user's elements");
    TempDirectory dir;
    write_text("ZEKINIT.DAT", "failed fit's elements");
    write_text("ZEK.SAT", "failed fit's description");
    write_text("ZEK.BAK", "the user's description");
    if (c.backup_is_link) {
      std::filesystem::create_symlink(users_file, "ZEKINIT.BAK");
    } else {
      write_text("ZEKINIT.BAK", "the user's elements");
    }
    for (int n = 1; n <= c.taken; ++n) {
      char name[24];
      std::snprintf(name, sizeof name, "ZEKINIT.B%02d", n);
      if (n % 2 == 0) {
        std::filesystem::create_symlink("no-such-file", name);
      } else {
        write_text(name, "copy " + std::to_string(n));
      }
    }
    const int entries_before = entries_here();
    const Outcome o = run_make_elements(args);
    for (int n = 1; n <= c.taken; n += 2) {
      char name[24];
      std::snprintf(name, sizeof name, "ZEKINIT.B%02d", n);
      EXPECT_EQ(read_text(name), "copy " + std::to_string(n)) << name;
    }
    EXPECT_EQ(read_text(users_file), "the user's elements");
    if (*c.numbered == '\0') {
      EXPECT_EQ(o.exit_code, 2) << o.out << o.err;
      EXPECT_NE(o.err.find("make_elements: ZEKINIT.B01 to ZEKINIT.B99 are all taken: ZEKINIT.DAT is not replaced"),
                std::string::npos)
          << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
      EXPECT_EQ(read_text("ZEKINIT.DAT"), "failed fit's elements");
      EXPECT_EQ(read_text("ZEKINIT.BAK"), "the user's elements");
      EXPECT_EQ(read_text("ZEK.SAT"), "failed fit's description");
      EXPECT_EQ(read_text("ZEK.BAK"), "the user's description");
      EXPECT_EQ(entries_here(), entries_before);
      continue;
    }
    ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
    EXPECT_EQ(read_text(c.numbered), "the user's elements");
    EXPECT_EQ(std::filesystem::is_symlink(c.numbered), c.backup_is_link) << "the link is moved, not followed";
    EXPECT_EQ(read_text("ZEKINIT.BAK"), "failed fit's elements");
    EXPECT_FALSE(std::filesystem::is_symlink("ZEKINIT.BAK"));
    EXPECT_EQ(read_text("ZEK.B01"), "the user's description");
    EXPECT_EQ(read_text("ZEK.BAK"), "failed fit's description");
    EXPECT_NE(o.out.find("ZEKINIT.DAT replaced: the previous ZEKINIT.DAT is kept as ZEKINIT.BAK, the previous "
                         "ZEKINIT.BAK as " + std::string(c.numbered) + "\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("ZEK.SAT replaced: the previous ZEK.SAT is kept as ZEK.BAK, the previous ZEK.BAK as "
                         "ZEK.B01\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(entries_here(), entries_before + 2) << "one numbered copy of each";
  }
}

// With --after-failed-fit (the command ZEKLQAW prints after a failed fit),
// ZEKINIT.DAT as a failed fit left it (equal to its ZEKINIT.FLD, or to the
// ZEKINIT.FLN of a run stopped while it replaced it) is of a failed
// series: ZEKINIT.BAK, the elements from before the failed fits, stays;
// the failed fit's file goes to the first free numbered name, and the
// fresh start is marked as of the series (ZEKINIT.FLD copies it), so that
// a failed fit from it leaves ZEKINIT.BAK alone too. A copy that differs,
// no ZEKINIT.BAK, or elements the user makes without the option are no
// such series: the plain --force keeping.
TEST(MakeElements, ReplacingAFailedFitsFilesLeavesTheBackupOfTheSeries) {
  REQUIRE_BUILD();
  const std::string args = "--kepler 12270 0.0045 109.84 20 250 57 " + kExampleSatellite + " --out . --force";
  struct Case {
    const char* what;
    const char* option;
    const char* copy_name;  // the copy ZEKLQAW left of ZEKINIT.DAT
    const char* copy;       // its contents
    bool backup;            // ZEKINIT.BAK there
    bool series;
  };
  const Case cases[] = {
      {"a failed fit's copy", " --after-failed-fit", "ZEKINIT.FLD", "failed fit's elements", true, true},
      {"the copy of a stopped failed fit", " --after-failed-fit", "ZEKINIT.FLN", "failed fit's elements", true,
       true},
      {"a copy that differs", " --after-failed-fit", "ZEKINIT.FLD", "an older failed fit's elements", true, false},
      {"no backup", " --after-failed-fit", "ZEKINIT.FLD", "failed fit's elements", false, false},
      {"without the option", "", "ZEKINIT.FLD", "failed fit's elements", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    write_text("ZEKINIT.DAT", "failed fit's elements");
    write_text(c.copy_name, c.copy);
    write_text("ZEK.SAT", "the user's description");
    if (c.backup) write_text("ZEKINIT.BAK", "the user's elements");
    const Outcome o = run_make_elements(args + c.option);
    ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
    EXPECT_EQ(read_text("ZEK.BAK"), "the user's description");
    EXPECT_FALSE(std::filesystem::exists("ZEKINIT.FLN"));
    if (c.series) {
      EXPECT_EQ(read_text("ZEKINIT.BAK"), "the user's elements");
      EXPECT_EQ(read_text("ZEKINIT.B01"), "failed fit's elements");
      EXPECT_EQ(read_bytes("ZEKINIT.FLD"), read_bytes("ZEKINIT.DAT"));
      EXPECT_NE(o.out.find("ZEKINIT.DAT replaced: the previous ZEKINIT.DAT, a failed fit's elements, is kept as "
                           "ZEKINIT.B01; ZEKINIT.BAK keeps the elements from before the failed fits\n"),
                std::string::npos)
          << o.out;
    } else {
      EXPECT_EQ(read_text("ZEKINIT.BAK"), "failed fit's elements");
      EXPECT_EQ(std::filesystem::exists("ZEKINIT.B01"), c.backup);
      if (c.backup) {
        EXPECT_EQ(read_text("ZEKINIT.B01"), "the user's elements");
      }
      EXPECT_NE(read_bytes("ZEKINIT.DAT"), read_bytes(c.copy_name));
    }
  }
  // A folder where the marking copy goes is refused before any change.
  TempDirectory dir;
  write_text("ZEKINIT.DAT", "failed fit's elements");
  write_text("ZEKINIT.FLD", "failed fit's elements");
  write_text("ZEKINIT.BAK", "the user's elements");
  std::filesystem::create_directory("ZEKINIT.FLN");
  const int entries_before = entries_here();
  const Outcome o = run_make_elements(args + " --after-failed-fit");
  EXPECT_EQ(o.exit_code, 1) << o.out << o.err;
  EXPECT_NE(o.err.find("ZEKINIT.FLN: is a directory"), std::string::npos) << o.err;
  EXPECT_EQ(read_text("ZEKINIT.DAT"), "failed fit's elements");
  EXPECT_EQ(read_text("ZEKINIT.BAK"), "the user's elements");
  EXPECT_EQ(entries_here(), entries_before);
}

// The temporaries that a make_elements killed while it wrote leaves
// (".NAME.pid.part~" of ZEKINIT.DAT, ZEK.SAT and their backups) are
// removed by the next run; those of a process still running and of other
// names stay.
TEST(MakeElements, RemovesTheTemporariesOfAKilledRun) {
  REQUIRE_BUILD();
  TempDirectory dir;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string ended = std::to_string(child), running = std::to_string(::getpid());
  const std::vector<std::string> stale = {".ZEKINIT.DAT." + ended + ".part~", ".ZEK.SAT." + ended + ".part~",
                                          ".ZEKINIT.BAK." + ended + ".part~", ".ZEK.BAK." + ended + ".part~"};
  const std::vector<std::string> kept = {".ZEKINIT.DAT." + running + ".part~", ".ZEKL.DAT." + ended + ".part~"};
  for (const std::string& name : stale) write_text(name, "half a file");
  for (const std::string& name : kept) write_text(name, "half a file");
  const Outcome o = run_make_elements("--kepler 12270 0.0045 109.84 20 250 57 " + kExampleSatellite + " --out .");
  ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(name)) << name;
}

// A ZEK.SAT that cannot be written (here a folder of that name) ends the
// run with a file error (exit code 1) and takes the new ZEKINIT.DAT back:
// the folder holds the ZEKINIT.DAT it had before, or none, and an older
// ZEKINIT.BAK is back under its own name.
TEST(MakeElements, FailedSatelliteDescriptionTakesTheNewElementsBack) {
  REQUIRE_BUILD();
  const std::string args = "--kepler 12270 0.0045 109.84 20 250 57 " + kExampleSatellite + " --out . --force";
  for (bool had_elements : {false, true}) {
    SCOPED_TRACE(had_elements ? "an older ZEKINIT.DAT" : "no ZEKINIT.DAT before");
    TempDirectory dir;
    std::filesystem::create_directory("ZEK.SAT");
    if (had_elements) {
      write_text("ZEKINIT.DAT", "old contents");
      write_text("ZEKINIT.BAK", "older contents");
    }
    const Outcome o = run_make_elements(args);
    EXPECT_EQ(o.exit_code, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("ZEK.SAT"), std::string::npos) << o.err;
    if (had_elements) {
      EXPECT_EQ(read_text("ZEKINIT.DAT"), "old contents");
      EXPECT_EQ(read_text("ZEKINIT.BAK"), "older contents") << "the older backup is back under its name";
      EXPECT_FALSE(std::filesystem::exists("ZEKINIT.B01"));
    } else {
      EXPECT_FALSE(std::filesystem::exists("ZEKINIT.DAT"));
    }
  }
}

// A name of the two that cannot take a regular file (a folder or a FIFO at
// it) is refused before any change, also when the other file is kept as
// its NAME.BAK for the first time: no backup is made, no file replaced.
TEST(MakeElements, ANameThatCannotTakeTheFileIsRefusedBeforeAnyChange) {
  REQUIRE_BUILD();
  const std::string args = "--kepler 12270 0.0045 109.84 20 250 57 " + kExampleSatellite + " --out . --force";
  struct Case {
    const char* blocked;  // the name with a folder or FIFO at it
    const char* other;    // the other file, present without a backup
    bool fifo;
  };
  const Case cases[] = {{"ZEKINIT.DAT", "ZEK.SAT", false},
                        {"ZEKINIT.DAT", "ZEK.SAT", true},
                        {"ZEK.SAT", "ZEKINIT.DAT", false},
                        {"ZEK.SAT", "ZEKINIT.DAT", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fifo ? "a FIFO at " : "a folder at ") + c.blocked);
    TempDirectory dir;
    write_text(c.other, "the user's file");
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(c.blocked, 0644), 0);
    } else {
      std::filesystem::create_directory(c.blocked);
    }
    const auto before = slr::testing::directory_state();
    const Outcome o = run_make_elements(args);
    EXPECT_EQ(o.exit_code, 1) << o.out << o.err;
    EXPECT_NE(o.err.find(std::string("replace ") + c.blocked + ": is a"), std::string::npos) << o.err;
    EXPECT_EQ(slr::testing::state_differences(before, slr::testing::directory_state(), kLockFileOfTheDirectory), "");
  }
}

// make_elements writes into a working directory only while it holds that
// directory's lock: while another program of the suite runs there (here
// this test process holds the lock as ZEKLQAW), it stops with exit code 2
// and the program's name, and the files stay as they were, whether the
// folder is the current one or one given by --out from elsewhere.
TEST(MakeElements, WaitsForTheProgramRunningInTheWorkingDirectory) {
  REQUIRE_BUILD();
  for (bool from_elsewhere : {false, true}) {
    SCOPED_TRACE(from_elsewhere ? "--out DIR from another folder" : "--out .");
    TempDirectory dir;
    write_text("ZEKINIT.DAT", "old contents");
    const DirectoryLock held("ZEKLQAW");
    const std::string args =
        "--kepler 12270 0.0045 109.84 20 250 57 " + kExampleSatellite + " --force --out '" + dir.path() + "'";
    Outcome run;
    if (from_elsewhere) {
      TempDirectory elsewhere;
      run = run_make_elements(args);
      EXPECT_EQ(entries_here(), 0) << "a file was written in the current folder";
    } else {
      run = run_make_elements(args);
    }
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("make_elements: ZEKLQAW is running in this directory (process " +
                           std::to_string(::getpid()) + "): wait until it ends"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_text("ZEKINIT.DAT"), "old contents");
    EXPECT_EQ(entries_here(), 1) << "only the old ZEKINIT.DAT is there";
  }
}

// While make_elements writes (here: at its first record of ZEKINIT.DAT), a
// program of the suite started in the same directory stops before it
// touches a file and names make_elements; make_elements then ends its run.
TEST(MakeElements, HoldsTheWorkingDirectoryWhileItWrites) {
  REQUIRE_BUILD();
  TempDirectory dir;
  const std::string zekl = std::string(std::getenv("SLR_BUILD_DIR")) + "/bin/ZEKL";
  int zekl_exit = -1;
  std::string zekl_screen;
  set_safe_point_probe([&](std::string_view operation, std::string_view file) {
    if (zekl_exit != -1 || operation != "write") return;
    (void)file;
    const std::string command = "'" + zekl + "' </dev/null >zekl.screen 2>&1";
    const int status = std::system(command.c_str());
    zekl_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    zekl_screen = read_text("zekl.screen");
    std::remove("zekl.screen");
  });
  const std::vector<std::string> words = {"make_elements", "--epoch", "1995-03-01T00:00:00", "--kepler", "12270",
                                          "0.0045", "109.84", "20", "250", "57", "--mass", "406.965", "--area",
                                          "0.2827", "--cr", "1.13", "--out", "."};
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  const int code = make_elements_main(static_cast<int>(argv.size()), argv.data());
  set_safe_point_probe({});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(zekl_exit, 2) << zekl_screen;
  EXPECT_NE(zekl_screen.find("make_elements is running in this directory (process " + std::to_string(::getpid()) +
                             "): wait until it ends"),
            std::string::npos)
      << zekl_screen;
  EXPECT_TRUE(std::filesystem::exists("ZEKINIT.DAT"));
  EXPECT_TRUE(std::filesystem::exists("ZEK.SAT"));
}

// The main command (tools/run_example.sh) builds make_elements with the six
// programs, so that it stands in build/bin beside them for the first step
// of a run on one's own data. Observed as the script runs: a cmake of its
// own ahead on the PATH records the script's configure and build commands
// and stops it at its build (nothing is built or run, no folder is
// touched); then the build of these tests is asked for the targets the
// script asked for, which must exist and put make_elements and the
// programs into bin/ of the folder the script configured.
TEST(MakeElements, IsBuiltByTheMainCommand) {
  REQUIRE_BUILD();
  TempDirectory dir;
  write_text("cmake", "#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"" + dir.path() +
                          "/cmake.log\"\ncase \"$1\" in --build) exit 3 ;; esac\nexit 0\n");
  ASSERT_EQ(::chmod("cmake", 0755), 0);
  const std::string script = std::string(SLR_SOURCE_DIR) + "/tools/run_example.sh";
  const int status = std::system(("PATH='" + dir.path() + "':\"$PATH\" JOBS=1 bash '" + script +
                                  "' >script.out 2>&1 </dev/null")
                                     .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the script goes on after its build step: " << read_text("script.out");
  // The two commands: configure (-S ROOT -B BUILD ...) and build (--build BUILD ... --target ...).
  std::vector<std::vector<std::string>> commands;
  std::istringstream log(read_text("cmake.log"));
  for (std::string line; std::getline(log, line);) {
    std::istringstream words(line);
    commands.emplace_back();
    for (std::string word; words >> word;) commands.back().push_back(word);
  }
  ASSERT_EQ(commands.size(), 2u) << read_text("cmake.log");
  const auto after = [](const std::vector<std::string>& words, const char* option) -> std::string {
    const auto at = std::find(words.begin(), words.end(), option);
    return at == words.end() || at + 1 == words.end() ? "" : *(at + 1);
  };
  const std::string build = after(commands[0], "-B");
  EXPECT_EQ(std::filesystem::weakly_canonical(build),
            std::filesystem::weakly_canonical(std::string(SLR_SOURCE_DIR) + "/build"));
  ASSERT_EQ(commands[1][0], "--build");
  EXPECT_EQ(commands[1][1], build) << "the build is the folder configured";
  const auto target = std::find(commands[1].begin(), commands[1].end(), "--target");
  ASSERT_NE(target, commands[1].end());
  std::vector<std::string> targets(target + 1, commands[1].end());
  for (const char* program : {"obsprep", "ZEKL", "lusfit", "thgen", "ZEKLQAW", "globsol", "make_elements"})
    EXPECT_TRUE(std::find(targets.begin(), targets.end(), program) != targets.end()) << program;
  // Those targets in the build of these tests (built already: nothing is
  // rebuilt) are targets of the suite that put their programs into bin/.
  std::string ask = "cmake --build '" + std::string(std::getenv("SLR_BUILD_DIR")) + "' --target";
  for (const std::string& t : targets) ask += " '" + t + "'";
  EXPECT_EQ(std::system((ask + " >build.out 2>&1").c_str()), 0) << read_text("build.out");
  for (const std::string& t : targets)
    EXPECT_EQ(::access((std::string(std::getenv("SLR_BUILD_DIR")) + "/bin/" + t).c_str(), X_OK), 0) << t;
}

// The radiation-pressure scales as every reader takes them: the readers
// multiply the terms by p/p0 and take p = p0 from a first-run file, and
// replace a nominal scale below 1e-9 by 1.0. A satellite without radiation
// pressure (Cr = 0), or one whose scale Cr*(A/M) / 0.001 m^2/kg lies below
// 1e-9, gets p0 = 1.0 and a set in use that is the same orbit with its own
// scale p (improvement counter 1): the scale in force is the satellite's,
// for every reader, with no replacement of p0.
TEST(MakeElements, ReflectanceZeroIsASatelliteWithoutRadiationPressure) {
  REQUIRE_BUILD();
  struct Case {
    const char* cr;
    double p0, p;  // as the readers take them
    std::int16_t counter;
  };
  const double lageos_scale = 1.13 * 0.2827 / 406.965 / 0.001;
  const Case cases[] = {
      {"1.13", lageos_scale, lageos_scale, 0},
      {"0", 1.0, 0.0, 1},
      {"1e-12", 1.0, 1e-12 * 0.2827 / 406.965 / 0.001, 1},
  };
  const InitialElementsReading readings[] = {kPredictionReading, kImprovementFirstReading,
                                             kImprovementSecondReading, kGlobalSolutionReading};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--cr ") + c.cr);
    TempDirectory dir;
    const Outcome o = run_make_elements("--kepler 12270 0.0045 109.84 20 250 57.29577951308232 --epoch "
                                        "1995-03-01T00:00:00 --mass 406.965 --area 0.2827 --out . --cr " +
                                        std::string(c.cr));
    ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
    for (const InitialElementsReading& how : readings) {
      InitialElements in;
      read_initial_elements_file(how, in, "ZEKINIT.DAT");
      EXPECT_FALSE(in.p0_replaced);
      EXPECT_EQ(in.improvement_counter, c.counter);
      EXPECT_NEAR(in.p0, c.p0, 1e-15 * c.p0);
      EXPECT_NEAR(in.p, c.p, 1e-15 * c.p);
      EXPECT_EQ(in.Cr, std::strtod(c.cr, nullptr));
      EXPECT_EQ(in.M, 406.965);
      EXPECT_EQ(in.A, 0.2827);
      // The set in use is the nominal orbit itself.
      EXPECT_EQ(in.z, in.x);
      EXPECT_EQ(in.scalars.T0, 49777.0);
      EXPECT_NEAR(in.scalars.c3, 1.0, 1e-15);
      EXPECT_EQ(in.scalars.Ct, 0.0);
      EXPECT_NO_THROW(check_orbit_constants(in));
    }
  }
}

// Runs a command in the current directory; the exit code and its screen.
Outcome run_here(const std::string& command) {
  Outcome o;
  const int status = std::system(("{ " + command + "; } >screen.txt 2>&1 </dev/null").c_str());
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = read_text("screen.txt");
  std::remove("screen.txt");
  return o;
}

// The road from make_elements --cr 0 on the example's data: ZEKL, ZEKLQAW
// and globsol run with the radiation-pressure terms off, and globsol keeps
// Cr out of its adjustment (Cr 0), where a nominal scale of 0 in a
// first-run file would have left the terms in at full strength.
TEST(MakeElements, RoadOfASatelliteWithoutRadiationPressure) {
  REQUIRE_BUILD();
  TempDirectory dir;
  const std::string bin = std::string(std::getenv("SLR_BUILD_DIR")) + "/bin/";
  std::filesystem::copy(std::string(SLR_SOURCE_DIR) + "/examples/lageos", ".");
  const Outcome made = run_make_elements("--kepler 12270 0.0045 109.84 20 250 57.29577951308232 " +
                                         std::string("--epoch 1995-03-01T00:00:00 --mass 406.965 --area 0.2827 "
                                                     "--cr 0 --out . --force --title 'LAGEOS (7603901)'"));
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  const Outcome obsprep = run_here("printf 'LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n' | '" + bin + "obsprep'");
  ASSERT_EQ(obsprep.exit_code, 0) << obsprep.out;
  const Outcome zekl = run_here("'" + bin + "ZEKL'");
  ASSERT_EQ(zekl.exit_code, 0) << zekl.out;
  EXPECT_EQ(zekl.out.find("p0"), std::string::npos) << "no replacement of p0: " << zekl.out;
  const Outcome zeklqaw = run_here("'" + bin + "ZEKLQAW'");
  ASSERT_EQ(zeklqaw.exit_code, 0) << zeklqaw.out;
  InitialElements improved;
  read_initial_elements_file(kGlobalSolutionReading, improved, "ZEKINIT.DAT");
  EXPECT_EQ(improved.p, 0.0) << "ZEKLQAW keeps the scale 0";
  const Outcome globsol = run_here("'" + bin + "globsol'");
  ASSERT_EQ(globsol.exit_code, 0) << globsol.out;
  EXPECT_NE(globsol.out.find("(the scale p of ZEKINIT.DAT is 0: no radiation pressure): Cr is not adjusted"),
            std::string::npos)
      << globsol.out;
  EXPECT_NE(globsol.out.find("Cr =   0.000"), std::string::npos) << globsol.out;
}

// The way the programs print after a failed fit, followed as a user would:
// elements of one's own (a 8 km low start) fail ZEKLQAW's fit, which keeps
// them as ZEKINIT.BAK and prints the make_elements command of a fresh
// start; that command, and the runs after it until a fit succeeds, leave
// the user's elements in a file of the folder, the one make_elements'
// line names.
// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The files a line names as holding the elements from before the failed
// fits, in each way the programs say it; `understood` false for a line
// that speaks of those elements in none of them.
std::vector<std::string> files_named_for_elements_before_failures(const std::string& line, bool& understood) {
  static const std::regex ways[] = {
      std::regex(R"(the elements from before the failed fits are kept as (\S+) and ([^\s)]+)\))"),
      std::regex(R"((\S+) and (\S+), the elements from before the failed fits)"),
      std::regex(R"((\S+) keeps the elements from before the failed fits)"),
      std::regex(R"(, the elements from before the failed fits, is kept as ([^\s;]+);)"),
  };
  std::vector<std::string> names;
  understood = line.find("the elements from before the failed fits") == std::string::npos;
  for (const std::regex& way : ways) {
    for (std::sregex_iterator m(line.begin(), line.end(), way), end; m != end; ++m) {
      understood = true;
      for (std::size_t k = 1; k < m->size(); ++k) names.push_back((*m)[k].str());
    }
  }
  return names;
}

// Three failed fits in a row from a start 8 km low, each followed through
// the make_elements command it prints, then on until the fit completes:
// every line of ZEKLQAW and make_elements that names a file for the
// elements from before the failed fits names one that holds the user's
// elements byte for byte, the last line that begins with make_elements is
// the command, and the last line of a failed fit says to run it.
TEST(MakeElements, ThePrintedCommandsAfterFailedFitsInARowNameTheUsersElements) {
  REQUIRE_BUILD();
  TempDirectory dir;
  const std::string bin = std::string(std::getenv("SLR_BUILD_DIR")) + "/bin/";
  std::filesystem::copy(std::string(SLR_SOURCE_DIR) + "/examples/lageos", ".");
  const Outcome made = run_make_elements("--epoch 1995-03-01T00:00:00 --kepler 12262 0.0045 109.84 20 250 "
                                         "57.29577951308232 --mass 406.965 --area 0.2827 --cr 1.13 --out . --force");
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  const auto mine = read_bytes("ZEKINIT.DAT");
  const auto mine_sat = read_bytes("ZEK.SAT");
  auto road = [&] {
    EXPECT_EQ(run_here("printf 'LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n' | '" + bin + "obsprep'").exit_code, 0);
    EXPECT_EQ(run_here("'" + bin + "ZEKL'").exit_code, 0);
    return run_here("'" + bin + "ZEKLQAW'");
  };
  // Every file the output names for the user's elements holds them.
  std::vector<std::string> named_last;
  auto check_names = [&](const std::string& output) {
    for (const std::string& line : lines_of(output)) {
      bool understood = false;
      const std::vector<std::string> names = files_named_for_elements_before_failures(line, understood);
      EXPECT_TRUE(understood) << line;
      for (const std::string& name : names) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(std::filesystem::is_regular_file(name)) << name;
        EXPECT_EQ(read_bytes(name), name.rfind("ZEKINIT.", 0) == 0 ? mine : mine_sat) << name;
        named_last.push_back(name);
      }
    }
  };
  Outcome fit = road();
  for (int round = 1; fit.exit_code != 0; ++round) {
    SCOPED_TRACE("failed fit " + std::to_string(round));
    ASSERT_LE(round, 6) << "no fit after 6 fresh starts: " << fit.out;
    ASSERT_EQ(fit.exit_code, 2) << fit.out << fit.err;
    check_names(fit.out + fit.err);
    const std::vector<std::string> lines = lines_of(fit.out);
    std::string command;
    for (const std::string& line : lines)
      if (line.rfind("make_elements", 0) == 0) command = line;
    ASSERT_EQ(command.rfind("make_elements --epoch ", 0), 0u) << "the last line that begins so: " << command;
    EXPECT_NE(lines.back().find("; next: run the make_elements command printed above, then obsprep, ZEKL and "
                                "ZEKLQAW again"),
              std::string::npos)
        << lines.back();
    const Outcome fresh = run_make_elements(command.substr(std::string("make_elements ").size()));
    ASSERT_EQ(fresh.exit_code, 0) << fresh.out << fresh.err;
    check_names(fresh.out);
    fit = road();
    // Three failed fits in a row on this start.
    if (round < 3) {
      ASSERT_EQ(fit.exit_code, 2) << fit.out;
    }
  }
  // The run that completes says where the elements from before the failed
  // fits went; they are there, and nowhere else.
  named_last.clear();
  check_names(fit.out);
  ASSERT_EQ(named_last, std::vector<std::string>({"ZEK.B04", "ZEKINIT.B04"})) << fit.out;
  std::vector<std::string> holding;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.is_regular_file() && read_bytes(entry.path().filename().string()) == mine)
      holding.push_back(entry.path().filename().string());
  EXPECT_EQ(holding, std::vector<std::string>{"ZEKINIT.B04"});
}

// Runs one of the Python tools of tools/inputs with `arguments`.
Outcome run_python_tool(const std::string& script, const std::string& arguments) {
  return run_capturing("/usr/bin/python3 '" + std::string(SLR_SOURCE_DIR) + "/tools/inputs/" + script + "' " +
                       arguments);
}

#define REQUIRE_PYTHON()                                                                    \
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed"

// A file a Python tool cannot read or write, or a Python module it
// cannot import, ends the run with one line naming it and exit code 1,
// never a traceback.
TEST(InputTools, AMissingInputEndsWithOneLine) {
  REQUIRE_PYTHON();
  TempDirectory dir;
  struct Case {
    const char* script;
    std::string arguments;
    const char* says;  // one of the lines that may come, by what is installed
    const char* or_says;
  };
  const Case cases[] = {
      {"make_erp_ktb.py", "no-such-finals.all ERP.KTB 49777 49780", "make_erp_ktb: no-such-finals.all: No such file",
       nullptr},
      {"make_erp_ktb.py", "no-such-finals.all no/such/folder/ERP.KTB 49777 49780",
       "make_erp_ktb: no-such-finals.all: No such file", nullptr},
      {"make_nut_ktb.py", "no-such-folder .", "make_nut_ktb: no-such-folder/iau1980_nutation_tab5.1.txt: No such file",
       nullptr},
      {"make_ephemeris.py", "no-such-folder", "make_ephemeris: no-such-folder is not a folder",
       "make_ephemeris: needs the Python module"},
      {"make_lus_ktb.py", "--no-fitted-terms no-such-folder", "make_lus_ktb: no-such-folder/Lus.Ktb: No such file",
       "make_lus_ktb: needs the Python module numpy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " " + c.arguments);
    const Outcome o = run_python_tool(c.script, c.arguments);
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.find("Traceback"), std::string::npos) << o.err;
    EXPECT_TRUE(o.err.rfind(c.says, 0) == 0 || (c.or_says != nullptr && o.err.rfind(c.or_says, 0) == 0)) << o.err;
    EXPECT_EQ(entries_here(), 0);
  }
}

// -h or --help, wherever it stands among the arguments, shows the tool's
// usage on standard output and ends with exit code 0, reading and writing
// no file: never taken as a folder or a file name (make_lus_ktb.py would
// start its fit of some 1.5 minutes with --help as its output folder).
TEST(InputTools, HelpShowsTheUsageAndTouchesNoFile) {
  REQUIRE_PYTHON();
  struct Case {
    const char* script;
    const char* arguments;
    const char* usage;  // the command line the usage shows
  };
  const Case cases[] = {
      {"make_erp_ktb.py", "-h", "make_erp_ktb.py [FINALS [OUT [FIRST_MJD LAST_MJD]]]"},
      {"make_erp_ktb.py", "finals.all ERP.KTB --help", "make_erp_ktb.py [FINALS [OUT [FIRST_MJD LAST_MJD]]]"},
      {"make_nut_ktb.py", "--help", "make_nut_ktb.py DATA_DIR OUT_DIR"},
      {"make_nut_ktb.py", "data -h", "make_nut_ktb.py DATA_DIR OUT_DIR"},
      {"make_ephemeris.py", "-h", "make_ephemeris.py OUT_DIR [REPORT_FILE [FIRST_MJD LAST_MJD]]"},
      {"make_ephemeris.py", "--help . report.txt", "make_ephemeris.py OUT_DIR [REPORT_FILE [FIRST_MJD LAST_MJD]]"},
      {"make_lus_ktb.py", "--help", "make_lus_ktb.py OUT_DIR [REPORT_FILE]"},
      {"make_lus_ktb.py", "-h", "make_lus_ktb.py --no-fitted-terms OUT_DIR"},
      {"make_lus_ktb.py", "--no-fitted-terms --help", "make_lus_ktb.py OUT_DIR [REPORT_FILE]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " " + c.arguments);
    TempDirectory dir;
    const Outcome o = run_python_tool(c.script, c.arguments);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find(c.usage), std::string::npos) << o.out;
    EXPECT_EQ(entries_here(), 0) << "a file was written";
  }
}

// Where a Python tool takes a day (MJD), a calendar date YYYY-MM-DD serves
// as well (its MJD at 0h UTC): make_erp_ktb.py makes the same ERP.KTB from
// 1995-03-01 1995-03-02 as from 49777 49778; a text of neither kind is
// refused with one line.
TEST(InputTools, DaysAreMjdsOrDates) {
  REQUIRE_PYTHON();
  TempDirectory dir;
  // Two days of finals2000A.all (Bulletin A columns).
  auto finals_line = [](const char* yymmdd, const char* mjd) {
    std::string line(100, ' ');
    auto put = [&](int column, const std::string& text) { line.replace(static_cast<std::size_t>(column - 1), text.size(), text); };
    put(1, yymmdd);
    put(8, mjd);
    put(19, " 0.100000");
    put(28, " 0.000100");
    put(38, " 0.300000");
    put(47, " 0.000100");
    put(59, " 0.1000000");
    put(69, " 0.0000100");
    put(80, " 1.0000");
    put(87, " 0.0100");
    return line + "\n";
  };
  write_text("finals.all", finals_line("950301", "49777.00") + finals_line("950302", "49778.00"));
  const Outcome by_mjd = run_python_tool("make_erp_ktb.py", "finals.all by-mjd.ktb 49777 49778");
  ASSERT_EQ(by_mjd.exit_code, 0) << by_mjd.err;
  const Outcome by_date = run_python_tool("make_erp_ktb.py", "finals.all by-date.ktb 1995-03-01 1995-03-02");
  ASSERT_EQ(by_date.exit_code, 0) << by_date.err;
  EXPECT_EQ(read_bytes("by-date.ktb"), read_bytes("by-mjd.ktb"));
  EXPECT_NE(read_text("by-date.ktb").find("MJD 49777 to 49778"), std::string::npos);
  const Outcome neither = run_python_tool("make_erp_ktb.py", "finals.all bad.ktb 1995-03-01 1995-02-30");
  EXPECT_EQ(neither.exit_code, 1) << neither.err;
  EXPECT_EQ(neither.err, "make_erp_ktb: LAST_MJD '1995-02-30' is neither an MJD nor a date YYYY-MM-DD\n");
  EXPECT_FALSE(std::filesystem::exists("bad.ktb"));
}

// The Lagrange polynomial through ten points: a polynomial of degree 9 is
// its own interpolant (value and derivative exact at any point, the nodes
// irregular), and a circular motion sampled every 300 s at LAGEOS's mean
// motion gives the velocity to the closed-form bound of the remainder,
// far below a millimetre per second.
TEST(PositionTable, LagrangeThroughTenPoints) {
  const double nodes[10] = {-1490.0, -1200.0, -905.0, -600.0, -310.0, 0.0, 299.0, 600.0, 910.0, 1200.0};
  const double coefficients[10] = {3.0, -2.0, 0.5, 1e-3, -2e-6, 3e-9, 1e-12, -4e-15, 2e-18, -1e-21};
  auto polynomial = [&](double t, double& rate) {
    double value = 0.0;
    rate = 0.0;
    for (int k = 9; k >= 0; --k) {
      rate = rate * t + value;
      value = value * t + coefficients[k];
    }
    return value;
  };
  double y[10];
  for (int k = 0; k < 10; ++k) {
    double rate;
    y[k] = polynomial(nodes[k], rate);
  }
  for (double at : {-1490.0, -777.7, 0.0, 123.4, 1200.0}) {
    SCOPED_TRACE(at);
    double value, derivative, rate;
    lagrange_value_and_derivative(nodes, y, 10, at, value, derivative);
    const double truth = polynomial(at, rate);
    EXPECT_NEAR(value, truth, 1e-9 * (1.0 + std::fabs(truth)));
    EXPECT_NEAR(derivative, rate, 1e-9 * (1.0 + std::fabs(rate)));
  }
  // x = R cos(n t), 300-s spacing, the epoch at the middle, near an end
  // and at the first node.
  const double R = 12270e3, n = 2.0 * kPi * 6.3875736851 / 86400.0;
  struct Case {
    double first_node_s;  // node k at first + 300 k
    double largest_m_s;
  };
  const Case cases[] = {{-1350.0, 1e-6}, {-150.0, 1e-5}, {0.0, 1e-4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_node_s);
    double t[10], x[10];
    for (int k = 0; k < 10; ++k) {
      t[k] = c.first_node_s + 300.0 * k;
      x[k] = R * std::cos(n * t[k] + 0.3);
    }
    double value, derivative;
    lagrange_value_and_derivative(t, x, 10, 0.0, value, derivative);
    EXPECT_NEAR(derivative, -R * n * std::sin(0.3), c.largest_m_s);
    EXPECT_NEAR(value, R * std::cos(0.3), 1e-3);
  }
}

// The example's orbit in the theory (the intermediate orbit of the
// example's ZEKINIT.DAT, its angles moved at their rates) at `seconds` after
// the element epoch, Earth-fixed: turned back by the sidereal angle of UTC.
void example_orbit_earth_fixed(const InitialElements& in, double seconds, double r_m[3]) {
  IntermediateOrbitRecord rec;
  for (int k = 1; k <= kParameterVectorSize; ++k) rec.R(k) = in.Z(k);
  double rt[3];
  position_from_intermediate_orbit(rec, in.scalars.c3 + in.Z(42) * seconds,
                                   in.scalars.c1 + kPi / 2.0 + in.Z(43) * seconds,
                                   in.scalars.c2 - kPi / 2.0 + in.Z(44) * seconds, rt);
  const double theta = greenwich_mean_sidereal_time(in.scalars.T0 + seconds / 86400.0);
  const double c = std::cos(theta), s = std::sin(theta);
  r_m[0] = (c * rt[0] + s * rt[1]) * 1000.0;
  r_m[1] = (-s * rt[0] + c * rt[1]) * 1000.0;
  r_m[2] = rt[2] * 1000.0;
}

// A table of positions every `spacing_s` from the orbit of an elements
// file (the example's by default), `steps` steps on either side of its
// epoch (1995-03-01 0h UTC for the example; 24 steps of 300 s: 2 hours,
// more than half a revolution), as the CPF's position records or as plain
// lines. `radial_m` adds a radial periodic displacement of that amplitude
// at twice the mean motion, the size and period of the short-period
// perturbations that the theory's intermediate orbit leaves out and a real
// orbit has. `damaged` (counted from 0 at the first position) is moved
// `damage_m` metres along x.
struct TableShape {
  bool cpf = false;
  int steps = 24;
  double radial_m = 0.0;
  double spacing_s = 300.0;
  int damaged = -1;
  double damage_m = 0.0;
  double bump_m = 0.0;  // a smooth bump along x: bump_m exp(-(t - 3600 s)^2 / (2 bump_width_s^2))
  double bump_width_s = 1800.0;
  std::string elements_file = example_file("ZEKINIT.DAT");
  double noise_m = 0.0;         // Gaussian noise per axis (drawn with `seed`)
  std::uint64_t seed = 1;
  double alternate_x_m = 0.0;   // +alternate_x_m and -alternate_x_m along x in turn
};
std::string position_table(const TableShape& shape) {
  InitialElements in;
  read_initial_elements_file(kPredictionReading, in, shape.elements_file);
  std::string text = shape.cpf ? "H1 CPF  1  SGF 1995 02 28 12  1 lageos\nH2  7603901 1155 8820 1995 02 28 22 00 00 "
                                 "1995 03 01 02 00 00   300 1 1  0 0 0\nH9\n"
                               : "# MJD seconds-of-day X Y Z (m, ITRF)\n";
  const double n = in.Z(42);  // rad/s
  const double epoch_day = std::floor(in.scalars.T0), epoch_seconds = (in.scalars.T0 - epoch_day) * 86400.0;
  slr::example::orbit_tables::GaussianNoise noise(shape.seed);
  for (int k = -shape.steps; k <= shape.steps; ++k) {
    const double seconds = shape.spacing_s * k;
    double r[3];
    example_orbit_earth_fixed(in, seconds, r);
    if (shape.noise_m > 0.0)
      for (double& x : r) x += shape.noise_m * noise.next();
    r[0] += (k % 2 == 0 ? 1.0 : -1.0) * shape.alternate_x_m;
    const double distance = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double scale = 1.0 + shape.radial_m * std::sin(2.0 * n * seconds + 0.7) / distance;
    for (double& x : r) x *= scale;
    if (k + shape.steps == shape.damaged) r[0] += shape.damage_m;
    const double from_bump = (seconds - 3600.0) / shape.bump_width_s;
    r[0] += shape.bump_m * std::exp(-0.5 * from_bump * from_bump);
    const double of_epoch_day = epoch_seconds + seconds;
    const int day = static_cast<int>(epoch_day + std::floor(of_epoch_day / 86400.0));
    const double of_day = of_epoch_day - 86400.0 * std::floor(of_epoch_day / 86400.0);
    char line[160];
    if (shape.cpf) {
      std::snprintf(line, sizeof line, "10 0 %d %13.6f  0 %17.3f %17.3f %17.3f\n", day, of_day, r[0], r[1], r[2]);
    } else {
      std::snprintf(line, sizeof line, "%d %.3f %.3f %.3f %.3f\n", day, of_day, r[0], r[1], r[2]);
    }
    text += line;
  }
  if (shape.cpf) text += "99\n";
  return text;
}

std::string example_position_table(bool cpf, int steps = 24, double radial_m = 0.0) {
  TableShape shape;
  shape.cpf = cpf;
  shape.steps = steps;
  shape.radial_m = radial_m;
  return position_table(shape);
}

// Earth-fixed positions every 300 s (a CPF without velocities, or plain
// lines) give the example's elements back. Through the state at the epoch
// alone (a table shorter than a revolution): the Lagrange velocity is the
// orbit's to a fraction of a mm/s, where the difference of the two
// positions around the epoch is some 14 m/s off and puts a some 50 km low.
// Fitted to the positions of a revolution: also with the periodic
// perturbations of a real orbit, which through the state at one epoch
// alone move a by some 0.4 km. The epoch at a table point, between two,
// and at the table's first point.
TEST(MakeElements, PositionTableGivesTheExampleElements) {
  REQUIRE_BUILD();
  InitialElements example;
  read_initial_elements_file(kPredictionReading, example, example_file("ZEKINIT.DAT"));
  struct Case {
    bool cpf;
    const char* epoch;
    int steps;
    double radial_m;
    bool fitted;
    double a_km, e, node_rad, longitude_rad;  // largest differences from the example's
  };
  const Case cases[] = {
      {true, "1995-03-01T00:00:00", 24, 0.0, true, 0.002, 1e-7, 5e-8, 1e-7},
      {false, "1995-03-01T00:00:00", 24, 0.0, true, 0.002, 1e-7, 5e-8, 1e-7},
      {true, "1995-02-28T23:57:30", 24, 0.0, true, 0.002, 1e-7, 5e-8, 1e-7},
      {true, "1995-02-28T22:00:00", 24, 0.0, false, 0.002, 1e-7, 5e-8, 1e-7},  // 3.75 h after it
      {true, "1995-03-01T00:00:00", 12, 0.0, false, 0.002, 1e-7, 5e-8, 1e-7},
      {true, "1995-02-28T23:57:30", 12, 0.0, false, 0.002, 1e-7, 5e-8, 1e-7},
      {true, "1995-03-01T00:00:00", 24, 150.0, true, 0.005, 1e-6, 1e-7, 2e-6},
      {false, "1995-02-28T23:57:30", 30, 150.0, true, 0.005, 1e-6, 1e-7, 2e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cpf ? "CPF " : "plain ") + c.epoch + " +-" + std::to_string(c.steps) + " steps, " +
                 std::to_string(c.radial_m) + " m");
    TempDirectory dir;
    write_text("positions.txt", example_position_table(c.cpf, c.steps, c.radial_m));
    const Outcome o = run_make_elements("--positions positions.txt --epoch " + std::string(c.epoch) +
                                        " --mass 406.965 --area 0.2827 --cr 1.13 --out .");
    ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("state at the epoch from the positions of positions.txt"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("elements fitted to the ") != std::string::npos, c.fitted) << o.out;
    InitialElements mine;
    read_initial_elements_file(kPredictionReading, mine, "ZEKINIT.DAT");
    // The same orbit at another epoch: the actions (a, e, i) are the
    // example's, and the angles moved at the example's rates.
    const double dt = (mine.scalars.T0 - example.scalars.T0) * 86400.0;
    EXPECT_NEAR(mine.X(8), example.X(8), c.a_km);
    EXPECT_NEAR(mine.X(9), example.X(9), c.e);
    EXPECT_NEAR(std::remainder(mine.scalars.c2 - (example.scalars.c2 + example.Z(44) * dt), 2 * kPi), 0.0,
                c.node_rad);
    EXPECT_NEAR(std::remainder(mine.scalars.c1 + mine.scalars.c3 -
                                   (example.scalars.c1 + example.scalars.c3 + (example.Z(42) + example.Z(43)) * dt),
                               2 * kPi),
                0.0, c.longitude_rad);
  }
}

// The table shipped beside make_elements, tools/inputs/lageos.cpf, is the
// example's orbit every 300 s over +-2 hours around its epoch as a CPF's
// position records (this file's position_table), and make_elements on it
// says what docs/FILES.md quotes: the state through the 10 positions
// around the epoch, then the elements fitted to a revolution, which are
// the example's.
TEST(MakeElements, ShippedTableIsTheExampleOrbit) {
  REQUIRE_BUILD();
  const std::string shipped = std::string(SLR_SOURCE_DIR) + "/tools/inputs/lageos.cpf";
  EXPECT_EQ(read_text(shipped), example_position_table(true));
  TempDirectory dir;
  const Outcome o = run_make_elements("--positions '" + shipped + "' " + kExampleSatellite +
                                      " --out . --title 'LAGEOS (7603901)'");
  ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  for (const std::string& line :
       {"state at the epoch from the positions of " + shipped +
            ", lines 23-32 (Lagrange polynomial through 10 positions; its velocity differs from that of the inner 8 "
            "by 4.8e-05 m/s):\n",
        std::string("elements fitted to the 49 positions within a revolution of the epoch (lines 4-52): rms 0.000 m\n"),
        std::string("  a 12270.000000 km  e 0.004500000  i 109.8400000 deg  node 20.0000000 deg  perigee 250.0000000 "
                    "deg  mean anomaly 57.2957795 deg\n")})
    EXPECT_NE(o.out.find(line), std::string::npos) << line << o.out;
}

// Refused tables: one line naming the file and line (exit code 2), a
// missing file a file error (exit code 1); nothing written.
TEST(MakeElements, RefusesBadPositionTables) {
  REQUIRE_BUILD();
  const std::string good = example_position_table(false);
  // The first position line of the plain table, and the ones after it.
  const std::size_t second_line = good.find('\n') + 1;
  const std::string first_position = good.substr(second_line, good.find('\n', second_line) - second_line);
  struct Case {
    std::string table;
    const char* epoch;
    int exit_code;
    const char* says;
  };
  const Case cases[] = {
      {good + "49777 7500 1 2\n", "1995-03-01T00:00:00", 2, "line 51: neither a position"},
      {"49776.5 0 7000000 0 0\n" + good, "1995-03-01T00:00:00", 2, "line 1: the day 49776.5 is not a whole MJD"},
      {"49776 -1 7000000 0 0\n" + good, "1995-03-01T00:00:00", 2, "line 1: the seconds of day -1 lie outside"},
      {"49776 0 7000 0 0\n" + good, "1995-03-01T00:00:00", 2, "line 1: the position lies 7000.000000 m"},
      {"49776 0 nan 0 0\n" + good, "1995-03-01T00:00:00", 2, "line 1: 'nan' is not a finite number"},
      {"10 1 49776 0 0 7000000 0 0\n" + good, "1995-03-01T00:00:00", 2, "line 1: direction flag 1"},
      {good + first_position + "\n", "1995-03-01T00:00:00", 2, "line 51: the epoch does not follow"},
      {good.substr(0, second_line) + first_position + "\n", "1995-02-28T22:00:00", 2,
       "--positions table.txt: the table holds 1 positions; the interpolation needs 10"},
      {good, "1995-03-01T02:00:01", 2, "--positions table.txt: the epoch lies outside the table's span (lines 2-50)"},
      {good, "1995-02-28T21:59:59", 2, "--positions table.txt: the epoch lies outside the table's span"},
      {"", "1995-03-01T00:00:00", 1, "file error: open no-such-table.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    TempDirectory dir;
    const bool missing = c.exit_code == 1;
    if (!missing) write_text("table.txt", c.table);
    const Outcome o = run_make_elements(std::string("--positions ") + (missing ? "no-such-table.txt" : "table.txt") +
                                        " --epoch " + c.epoch + " --mass 406.965 --area 0.2827 --cr 1.13 --out .");
    EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(std::filesystem::exists("ZEKINIT.DAT"));
    EXPECT_FALSE(std::filesystem::exists("ZEK.SAT"));
  }
}

// A table whose positions contradict each other is refused with one line
// naming the file and the damaged line (exit code 2, nothing written): one
// position moved 50 km at the first place, next to the epoch and at the
// last, in a table of +-1 hour (the state through the interpolation
// alone: a = 12100.56 km, e = 0.0136 instead of 12272.39 km and 0.0051)
// and in one of +-2 hours (the elements fitted to a revolution), every
// 300 s, and in one of +-2 hours every 900 s (where the bound at the ends
// is 22 km).
TEST(MakeElements, RefusesATableThatContradictsItself) {
  REQUIRE_BUILD();
  struct Case {
    int steps;
    double spacing_s;
    int damaged;  // position, from 0
  };
  const Case cases[] = {{12, 300.0, 0},  {12, 300.0, 13}, {12, 300.0, 24}, {24, 300.0, 0},
                        {24, 300.0, 25}, {24, 300.0, 48}, {8, 900.0, 0},  {8, 900.0, 9}, {8, 900.0, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE("+-" + std::to_string(c.steps) + " x " + std::to_string(c.spacing_s) + " s, position " +
                 std::to_string(c.damaged));
    TempDirectory dir;
    TableShape shape;
    shape.steps = c.steps;
    shape.spacing_s = c.spacing_s;
    shape.damaged = c.damaged;
    shape.damage_m = 50e3;
    write_text("table.txt", position_table(shape));
    const Outcome o = run_make_elements("--positions table.txt " + kExampleSatellite + " --out .");
    EXPECT_EQ(o.exit_code, 2) << o.out << o.err;
    // Line 1 is the comment line.
    EXPECT_NE(o.err.find("make_elements: --positions table.txt line " + std::to_string(c.damaged + 2) +
                         ": the position lies "),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("the table contradicts itself"), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(entries_here(), 1) << "only the table is there";
  }
  // A smooth bump of 20 km centred an hour after the epoch: no orbit
  // follows it. Half an hour wide (1 sigma), the polynomials through the
  // orbit's residuals cannot follow it either, far beyond the table's
  // millimetre scatter; 45 minutes wide it passes them, and the elements
  // fitted to the revolution are refused, naming the line furthest from
  // them.
  struct Bump {
    double width_s;
    const char* says;
  };
  const Bump bumps[] = {
      {1800.0,
       "make_elements: --positions table.txt lines 37, 38, 39, 49, 50: the positions lie up to 78.557 m from the "
       "smooth orbit through their neighbours, beyond what the table's scatter allows: the table contradicts "
       "itself\n"},
      {2700.0,
       "make_elements: --positions table.txt line 36: the position lies 12.320 km from the orbit fitted to the 49 "
       "positions within a revolution of the epoch (lines 2-50), where the fit allows 3 km (47 positions lie beyond "
       "it): the positions do not follow an orbit about the flattened Earth\n"},
  };
  for (const Bump& bump : bumps) {
    SCOPED_TRACE(bump.width_s);
    TempDirectory dir;
    TableShape shape;
    shape.bump_m = 20e3;
    shape.bump_width_s = bump.width_s;
    write_text("table.txt", position_table(shape));
    const Outcome o = run_make_elements("--positions table.txt " + kExampleSatellite + " --out .");
    EXPECT_EQ(o.exit_code, 2) << o.out << o.err;
    EXPECT_EQ(o.err, bump.says);
    EXPECT_EQ(entries_here(), 1) << "only the table is there";
  }
}

// Clean tables keep working: the example's orbit (retrograde, 109.8 deg)
// and a prograde low orbit (Starlette-like, 49.8 deg, 812 km up), every
// 60, 300 and 900 s, with and without the periodic perturbations of a real
// orbit, through the state alone and fitted to a revolution.
TEST(MakeElements, AcceptsCleanTablesAtEverySpacing) {
  REQUIRE_BUILD();
  TempDirectory elements;
  const Outcome low = run_make_elements("--kepler 7330 0.0206 49.83 300 10 200 " + kExampleSatellite + " --out .");
  ASSERT_EQ(low.exit_code, 0) << low.out << low.err;
  const std::string low_orbit = elements.path() + "/ZEKINIT.DAT";
  struct Case {
    const char* orbit;
    int steps;
    double spacing_s;
    double radial_m;
  };
  const Case cases[] = {{"example", 60, 60.0, 0.0},   {"example", 24, 300.0, 150.0}, {"example", 8, 900.0, 0.0},
                        {"example", 12, 900.0, 150.0}, {"low", 60, 60.0, 150.0},      {"low", 20, 300.0, 0.0},
                        {"low", 12, 300.0, 150.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.orbit) + " +-" + std::to_string(c.steps) + " x " + std::to_string(c.spacing_s) +
                 " s, " + std::to_string(c.radial_m) + " m");
    TempDirectory dir;
    TableShape shape;
    shape.steps = c.steps;
    shape.spacing_s = c.spacing_s;
    shape.radial_m = c.radial_m;
    if (std::string(c.orbit) == "low") shape.elements_file = low_orbit;
    write_text("table.txt", position_table(shape));
    const Outcome o = run_make_elements("--positions table.txt " + kExampleSatellite + " --out .");
    EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
  }
}

// The semi-major axis (km) make_elements printed, or NaN.
double printed_a_km(const std::string& out) {
  const std::size_t at = out.find("\n  a ");
  return at == std::string::npos ? NAN : std::strtod(out.c_str() + at + 5, nullptr);
}

// The printed ITRF velocity at the epoch (m/s).
std::array<double, 3> printed_velocity_m_s(const std::string& out) {
  std::array<double, 3> v = {NAN, NAN, NAN};
  const std::size_t at = out.find(" m, velocity ");
  if (at != std::string::npos)
    std::sscanf(out.c_str() + at + 13, "%lf %lf %lf", &v[0], &v[1], &v[2]);
  return v;
}

using slr::example::orbit_tables::cpf_text;
using slr::example::orbit_tables::LabelledPosition;
using slr::example::orbit_tables::NumericalTable;
using slr::example::orbit_tables::numerical_positions;

// Tables with noise below a metre are taken, and their elements are the
// clean table's: the example's table every 300 s over +-2 hours (the
// shipped lageos.cpf) with Gaussian noise of 0.5 and 0.7 m per axis in
// several draws, and with +0.9 m and -0.9 m along x in turn. The elements
// are fitted to the 49 positions of the revolution: a within 0.1 m of
// 12270 km.
TEST(MakeElements, TakesTablesWithNoiseBelowAMetre) {
  REQUIRE_BUILD();
  struct Case {
    double noise_m;
    std::uint64_t seed;
    double alternate_x_m;
  };
  std::vector<Case> cases;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) cases.push_back({0.7, seed, 0.0});
  for (std::uint64_t seed = 11; seed <= 13; ++seed) cases.push_back({0.5, seed, 0.0});
  cases.push_back({0.0, 1, 0.9});
  cases.push_back({0.0, 1, -0.9});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.noise_m) + " m, draw " + std::to_string(c.seed) + ", " +
                 std::to_string(c.alternate_x_m) + " m in turn");
    TempDirectory dir;
    TableShape shape;
    shape.cpf = true;
    shape.noise_m = c.noise_m;
    shape.seed = c.seed;
    shape.alternate_x_m = c.alternate_x_m;
    write_text("lageos.cpf", position_table(shape));
    const Outcome o = run_make_elements("--positions lageos.cpf " + kExampleSatellite + " --out .");
    ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
    EXPECT_NEAR(printed_a_km(o.out), 12270.0, 1e-4) << o.out;
  }
}

// A table across a leap second, labelled on the UTC grid as a CPF lists it
// (23:55:00 to 00:00:00 is 301 s) and continuous in physical time: the
// example's orbit (integrated with J2-J4) every 300 s over
// +-12 hours around 2017-01-01 0h UTC, epochs at the leap second and 10
// hours on either side. Taken, with the elements of the same orbit
// labelled without a leap second a week later: about the flattened Earth
// alone (J2-J4) a, e and i do not depend on the date or on where the Earth
// turned.
TEST(MakeElements, TakesATableAcrossALeapSecond) {
  REQUIRE_BUILD();
  NumericalTable orbit;
  orbit.sun_moon = false;
  orbit.before = orbit.after = 144;
  auto elements_of = [&](const NumericalTable& table, const std::string& epoch, Outcome& o) {
    TempDirectory dir;
    write_text("table.cpf", cpf_text(numerical_positions(table)));
    o = run_make_elements("--positions table.cpf --epoch " + epoch + " --mass 406.965 --area 0.2827 --cr 1.13 --out .");
    return printed_a_km(o.out);
  };
  struct Case {
    const char* epoch;
    const char* epoch_without;
  };
  const Case cases[] = {{"2016-12-31T14:00:00", "2017-01-07T14:00:00"},
                        {"2017-01-01T00:00:00", "2017-01-08T00:00:00"},
                        {"2017-01-01T10:00:00", "2017-01-08T10:00:00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    NumericalTable across = orbit, without = orbit;
    across.epoch_day = 57754;
    across.leap_day = 57754;
    without.epoch_day = 57761;
    Outcome o, w;
    const double a = elements_of(across, c.epoch, o);
    const double a_without = elements_of(without, c.epoch_without, w);
    ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
    ASSERT_EQ(w.exit_code, 0) << w.out << w.err;
    EXPECT_NEAR(a, a_without, 0.001) << o.out << w.out;
  }
}

// A wrong position at the table's end is refused, naming it, also with the
// epoch on it: the first and the last record of the shipped table moved
// 500 m along x, its second record 300 m, and the first and last of a
// 2-day table (LAGEOS's orbit with J2-J4, Sun and Moon, every 300 s) moved
// 1 km. Deleting the line named leaves a table that is taken.
TEST(MakeElements, RefusesAWrongPositionAtTheTablesEndNamingIt) {
  REQUIRE_BUILD();
  struct Case {
    bool two_days;
    int damaged;  // position, from 0 (line damaged + 4)
    double damage_m;
    const char* epoch;
  };
  const Case cases[] = {{false, 0, 500.0, "1995-02-28T22:00:00"}, {false, 48, 500.0, "1995-03-01T02:00:00"},
                        {false, 1, 300.0, "1995-03-01T00:00:00"}, {false, 1, 300.0, "1995-02-28T22:05:00"},
                        {true, 0, 1000.0, "1995-02-28T00:00:00"}, {true, 576, 1000.0, "1995-03-02T00:00:00"},
                        {true, 575, 1000.0, "1995-03-01T00:00:00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.two_days ? "2-day table" : "shipped table") + ", position " +
                 std::to_string(c.damaged) + ", epoch " + c.epoch);
    TempDirectory dir;
    std::vector<std::string> lines;
    {
      std::string text;
      if (c.two_days) {
        NumericalTable table;
        table.before = table.after = 288;
        std::vector<LabelledPosition> positions = numerical_positions(table);
        positions[static_cast<std::size_t>(c.damaged)].position_m[0] += c.damage_m;
        text = cpf_text(positions);
      } else {
        TableShape shape;
        shape.cpf = true;
        shape.damaged = c.damaged;
        shape.damage_m = c.damage_m;
        text = position_table(shape);
      }
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    auto table_without = [&](std::size_t left_out) {
      std::string text;
      for (std::size_t k = 0; k < lines.size(); ++k)
        if (k != left_out) text += lines[k] + "\n";
      return text;
    };
    write_text("table.cpf", table_without(lines.size()));
    const std::string arguments = "--positions table.cpf --epoch " + std::string(c.epoch) +
                                  " --mass 406.965 --area 0.2827 --cr 1.13 --out .";
    const Outcome o = run_make_elements(arguments);
    EXPECT_EQ(o.exit_code, 2) << o.out << o.err;
    const int line = c.damaged + 4;
    EXPECT_NE(o.err.find("make_elements: --positions table.cpf line " + std::to_string(line) +
                         ": the position lies "),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("the table contradicts itself\n"), std::string::npos) << o.err;
    EXPECT_EQ(entries_here(), 1) << "only the table is there";
    if (c.damaged == 0 || c.damaged == 48 || c.damaged == 576) continue;  // the epoch's own line
    write_text("table.cpf", table_without(static_cast<std::size_t>(line - 1)));
    const Outcome mended = run_make_elements(arguments);
    EXPECT_EQ(mended.exit_code, 0) << mended.out << mended.err;
  }
}

// An epoch in a gap of the table: a LAGEOS-2-like orbit (J2-J4, Sun and
// Moon) every 300 s over two days with 11 hours cut out (05:30 to 16:30).
// An epoch in the gap, or 10 minutes into it from either side, is refused
// with the lines around it; at the gap's edge and half a step into it the
// state comes from the orbit fitted to the table: its velocity is that of
// the whole table to 1 cm/s, and a within 20 m of the whole table's
// (where the whole table gives the elements fitted to a revolution, the
// gapped one those through the state).
TEST(MakeElements, RefusesAnEpochInAGap) {
  REQUIRE_BUILD();
  NumericalTable orbit;
  orbit.a_km = 12163.0;
  orbit.e = 0.0137;
  orbit.i_deg = 52.64;
  orbit.node_deg = 150.0;
  orbit.perigee_deg = 30.0;
  orbit.M_deg = 200.0;
  orbit.epoch_day = 57760;  // 2017-01-07
  orbit.before = orbit.after = 288;
  const std::vector<LabelledPosition> whole = numerical_positions(orbit);
  std::vector<LabelledPosition> gapped;
  for (const LabelledPosition& p : whole) {
    const double hours = (p.day - orbit.epoch_day) * 24.0 + p.seconds_of_day / 3600.0;
    if (hours <= 5.5 || hours >= 16.5) gapped.push_back(p);
  }
  // Lines: the whole table's first position is line 4; 05:30 is position 354.
  struct Case {
    const char* epoch;
    const char* says;  // empty: taken
  };
  const Case cases[] = {
      {"2017-01-07T11:00:00",
       "make_elements: --positions gapped.cpf: the epoch lies in a gap of the table, 19800 s from the nearest "
       "position: none between line 358 (19800 s before the epoch) and line 359 (19800 s after it), where the "
       "positions lie 300 s apart; the state at the epoch needs positions within a step of it\n"},
      {"2017-01-07T05:40:00", "make_elements: --positions gapped.cpf: the epoch lies in a gap of the table, 600 s"},
      {"2017-01-07T16:20:00", "make_elements: --positions gapped.cpf: the epoch lies in a gap of the table, 600 s"},
      {"2017-01-07T05:30:00", ""},
      {"2017-01-07T05:32:30", ""},
      {"2017-01-07T16:30:00", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    TempDirectory dir;
    write_text("gapped.cpf", cpf_text(gapped));
    write_text("whole.cpf", cpf_text(whole));
    const std::string rest = " --epoch " + std::string(c.epoch) + " --mass 406.965 --area 0.2827 --cr 1.13 --out .";
    const Outcome o = run_make_elements("--positions gapped.cpf" + rest);
    if (*c.says != '\0') {
      EXPECT_EQ(o.exit_code, 2) << o.out << o.err;
      EXPECT_EQ(o.err.rfind(c.says, 0), 0u) << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
      EXPECT_EQ(entries_here(), 2) << "only the tables are there";
      continue;
    }
    ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
    const Outcome w = run_make_elements("--positions whole.cpf --force" + rest);
    ASSERT_EQ(w.exit_code, 0) << w.out << w.err;
    EXPECT_NEAR(printed_a_km(o.out), printed_a_km(w.out), 0.02) << o.out << w.out;
    const std::array<double, 3> v = printed_velocity_m_s(o.out), v_whole = printed_velocity_m_s(w.out);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], v_whole[k], 0.01) << o.out << w.out;
  }
}

// Positions that follow no orbit about the flattened Earth are refused in
// those words: a two-body orbit (no J2), the lines of two tables mixed (two
// satellites, in time order), and seconds written as minutes of the day.
TEST(MakeElements, RefusesPositionsThatFollowNoOrbitAboutTheFlattenedEarth) {
  REQUIRE_BUILD();
  NumericalTable lageos;
  NumericalTable two_body = lageos;
  two_body.flattened = false;
  two_body.sun_moon = false;
  NumericalTable other = lageos;
  other.a_km = 12163.0;
  other.i_deg = 52.64;
  other.spacing_s = 300.0;
  std::vector<LabelledPosition> mixed = numerical_positions(lageos);
  const std::vector<LabelledPosition> second = numerical_positions(other);
  for (std::size_t k = 1; k < mixed.size(); k += 2) mixed[k] = second[k];
  NumericalTable long_table = lageos;
  long_table.before = long_table.after = 144;
  std::vector<LabelledPosition> minutes = numerical_positions(long_table);
  for (LabelledPosition& p : minutes) p.seconds_of_day /= 60.0;
  struct Case {
    const char* what;
    std::string table;
    const char* epoch;
  };
  const Case cases[] = {
      {"two-body", cpf_text(numerical_positions(two_body)), "1995-03-01T00:00:00"},
      {"two tables mixed", cpf_text(mixed), "1995-03-01T00:00:00"},
      {"minutes for seconds", cpf_text(minutes), "1995-03-01T00:05:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    write_text("table.cpf", c.table);
    const Outcome o = run_make_elements("--positions table.cpf --epoch " + std::string(c.epoch) +
                                        " --mass 406.965 --area 0.2827 --cr 1.13 --out .");
    EXPECT_EQ(o.exit_code, 2) << o.out << o.err;
    EXPECT_NE(o.err.find("the positions do not follow an orbit about the flattened Earth"), std::string::npos)
        << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(entries_here(), 1) << "only the table is there";
  }
}

// The post-fit rms (m) of each interval in ZEKLQAW's protocol (the lines
// "epoch Xpol Ypol LOD sigmaX sigmaY sigmaLOD sigmaRo" of its first table).
std::vector<double> interval_rms_of_protocol() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.find(".r0") == std::string::npos) continue;
    std::vector<double> rms;
    std::istringstream lines(read_text(name));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (w.size() == 8 && w[0].size() == 8 && w[0][5] == '.') {
        rms.push_back(std::strtod(w[7].c_str(), nullptr));
      } else if (!rms.empty() && w.empty()) {
        break;
      }
    }
    return rms;
  }
  return {};
}

// From a CPF-like table of the example's orbit every 300 s to the
// example's fit: make_elements --positions, then obsprep, ZEKL and ZEKLQAW
// on the example's data end with every interval at the example's 1.4-1.9
// cm in the first run; with the periodic perturbations of a real orbit in
// the positions, at 1.4-2.0 cm.
TEST(MakeElements, PositionTableStartReachesTheExampleFit) {
  REQUIRE_BUILD();
  struct Case {
    double radial_m;
    double largest_rms_m;
  };
  for (const Case& c : {Case{0.0, 0.019}, Case{150.0, 0.020}}) {
  SCOPED_TRACE(c.radial_m);
  TempDirectory dir;
  const std::string bin = std::string(std::getenv("SLR_BUILD_DIR")) + "/bin/";
  std::filesystem::copy(std::string(SLR_SOURCE_DIR) + "/examples/lageos", ".");
  write_text("lageos.cpf", example_position_table(true, 24, c.radial_m));
  const Outcome made = run_make_elements("--positions lageos.cpf --epoch 1995-03-01T00:00:00 --mass 406.965 "
                                         "--area 0.2827 --cr 1.13 --out . --force --title 'LAGEOS (7603901)'");
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  const Outcome obsprep = run_here("printf 'LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n' | '" + bin + "obsprep'");
  ASSERT_EQ(obsprep.exit_code, 0) << obsprep.out;
  const Outcome zekl = run_here("'" + bin + "ZEKL'");
  ASSERT_EQ(zekl.exit_code, 0) << zekl.out;
  const Outcome zeklqaw = run_here("'" + bin + "ZEKLQAW'");
  ASSERT_EQ(zeklqaw.exit_code, 0) << zeklqaw.out;
  const std::vector<double> rms = interval_rms_of_protocol();
  ASSERT_EQ(rms.size(), 6u);
  for (double r : rms) {
    EXPECT_GE(r, 0.014);
    EXPECT_LE(r, c.largest_rms_m);
  }
  }
}

}  // namespace

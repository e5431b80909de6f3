// The example working directory examples/lageos: the road of obsprep and
// ZEKL on a scratch copy of it, and the initial elements it holds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orbit_core/intermediate_orbit.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "prediction/initial_elements_file.hpp"
#include "testing/damaged_inputs.hpp"
#include "testing/temp_directory.hpp"

namespace {

using slr::testing::TempDirectory;

const std::string kExample = std::string(SLR_SOURCE_DIR) + "/examples/lageos";
constexpr double kPi = 3.141592653589793;

// Mean elements the example was generated from (tools/example_data).
constexpr double kSemiMajorAxisKm = 12270.0;
constexpr double kEccentricity = 0.0045;
constexpr double kInclinationDeg = 109.84;
constexpr double kMu = 398600.4418;  // km^3/s^2

// Earth eclipses (penumbral entries before the end of the run interval less
// 1.1 days) found by the generator's own scan of the example orbit: conical
// shadow of a 6402 km flattened Earth, the Sun from the low-precision formula
// of the Astronomical Almanac, 20 s steps (tools/example_data/generation_report.txt).
constexpr int kIndependentEclipseCount = 131;

bool file_exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <typename T>
T take(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct PredictionRecord {
  double f[3];
  double corr[6];
  float f6;
  float f789[3];
  std::int16_t i[6];  // station, then fields 11-15
};

std::vector<PredictionRecord> read_prediction_file(const std::string& name) {
  const auto bytes = slr::testing::read_bytes(name);
  std::vector<PredictionRecord> out;
  for (std::size_t at = 0; at + 100 <= bytes.size(); at += 100) {
    const unsigned char* p = bytes.data() + at;
    PredictionRecord r;
    for (int k = 0; k < 3; ++k) r.f[k] = take<double>(p + 8 * k);
    for (int k = 0; k < 6; ++k) r.corr[k] = take<double>(p + 24 + 8 * k);
    r.f6 = take<float>(p + 72);
    for (int k = 0; k < 3; ++k) r.f789[k] = take<float>(p + 76 + 4 * k);
    for (int k = 0; k < 6; ++k) r.i[k] = take<std::int16_t>(p + 88 + 2 * k);
    out.push_back(r);
  }
  return out;
}

// Station numbers of a station coordinate file.
std::set<int> stations_of(const std::string& name) {
  std::set<int> out;
  const auto lines = slr::testing::lines_of_file(name);
  for (std::size_t k = 1; k < lines.size(); ++k)
    if (lines[k].size() >= 7) out.insert(std::atoi(lines[k].substr(0, 7).c_str()));
  return out;
}

bool has_nan_text(const std::string& text) {
  for (const char* bad : {"NaN", "nan", "Inf", "-inf", "Infinity"})
    if (text.find(bad) != std::string::npos) return true;
  return false;
}

TEST(ExampleRun, ObsprepAndZeklGiveSaneOutputs) {
  const char* build = std::getenv("SLR_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)";
  const std::string obsprep = std::string(build) + "/bin/obsprep";
  const std::string zekl = std::string(build) + "/bin/ZEKL";
  ASSERT_TRUE(file_exists(obsprep)) << obsprep;
  ASSERT_TRUE(file_exists(zekl)) << zekl;

  TempDirectory dir;
  ASSERT_EQ(run("cp -R '" + kExample + "/.' ."), 0);
  const std::set<int> listed = stations_of("STNQAW.KTB");
  const auto stations_before = slr::testing::lines_of_file("STNQAW.KTB");

  // What the data hold: normal points by station (columns 25-28).
  int data_points = 0, listed_points = 0;
  for (const char* f : {"LAG9503A.NPT", "LAG9503B.NPT"})
    for (const auto& line : slr::testing::lines_of_file(f)) {
      if (line.size() < 130) continue;
      ++data_points;
      if (listed.count(std::atoi(line.substr(24, 4).c_str()))) ++listed_points;
    }
  ASSERT_GT(data_points, 1000);
  EXPECT_LT(listed_points, data_points) << "one pass comes from a station missing from STNQAW.KTB";

  ASSERT_EQ(run("printf 'LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n' | '" + obsprep + "' > obsprep.out 2>&1"), 0)
      << slr::testing::read_text("obsprep.out");
  EXPECT_TRUE(file_exists("ZEKE.DAT"));
  EXPECT_TRUE(file_exists("zekchap.dat")) << "dense data get the Chebyshev block file";
  EXPECT_TRUE(file_exists("010395.prt"));
  ASSERT_EQ(run("'" + zekl + "' > zekl.out 2>&1"), 0) << slr::testing::read_text("zekl.out");
  for (const char* gone : {"ZEKE.DAT", "zekchap.dat", "ZEKL.TUV", "ZEKL.TMP", "SHA.DOL", "SHA.DOM"})
    EXPECT_FALSE(file_exists(gone)) << gone;

  // The station file moved to the middle of the data span (MJD 49792) with
  // the velocities of ITRF93RV.KTB, from its epoch 49718.
  const auto stations_after = slr::testing::lines_of_file("STNQAW.KTB");
  ASSERT_EQ(stations_after.size(), stations_before.size());
  EXPECT_EQ(stations_after[0].substr(0, 16), " S : Epoch 49792");
  EXPECT_NE(stations_after[0].find("translated from 49718"), std::string::npos);
  {
    // Yarragadee: velocity (-0.0472, 0.0086, 0.0506) m/yr over 74 days.
    auto coordinate = [](const std::string& line, int k) {
      std::string f = line.substr(static_cast<std::size_t>(7 + 20 * k), 20);
      for (char& c : f)
        if (c == 'D') c = 'E';
      return std::atof(f.c_str());
    };
    const double years = 74.0 / 365.25;
    const double v[3] = {-0.0472, 0.0086, 0.0506};
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(coordinate(stations_after[1], k) - coordinate(stations_before[1], k), v[k] * years, 0.0011);
  }

  // ZEKL.DAT: one prediction record per normal point of a listed station, in
  // time order, and a pair of shadow records around each eclipse passed.
  const auto bytes = slr::testing::read_bytes("ZEKL.DAT");
  ASSERT_EQ(bytes.size() % 100, 0u);
  const auto records = read_prediction_file("ZEKL.DAT");
  int points = 0;
  double last_epoch = 0.0;
  std::vector<int> ingress, egress;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const auto& r = records[k];
    for (double x : r.f) ASSERT_TRUE(std::isfinite(x)) << "record " << k + 1;
    for (double x : r.corr) ASSERT_TRUE(std::isfinite(x)) << "record " << k + 1;
    ASSERT_TRUE(std::isfinite(r.f6)) << "record " << k + 1;
    for (float x : r.f789) ASSERT_TRUE(std::isfinite(x)) << "record " << k + 1;
    if (r.i[0] == 11) {
      (r.i[1] == 1 ? ingress : egress).push_back(static_cast<int>(k + 1));
      continue;
    }
    ++points;
    EXPECT_TRUE(listed.count(r.i[0])) << "record " << k + 1 << " station " << r.i[0];
    const double epoch = r.f[0] + r.f[1];
    EXPECT_GE(epoch, last_epoch) << "record " << k + 1;
    last_epoch = epoch;
    EXPECT_GT(r.f[2], 5.5e6);
    EXPECT_LT(r.f[2], 1.0e7);
    for (int j = 0; j < 3; ++j) {
      EXPECT_LT(std::fabs(r.corr[j]), 5.0) << "action correction, record " << k + 1;
      EXPECT_LT(std::fabs(r.corr[3 + j]), 0.01) << "angle correction, record " << k + 1;
      EXPECT_LT(std::fabs(r.f789[j]), 1.0) << "station displacement, record " << k + 1;
    }
  }
  EXPECT_EQ(points, listed_points);
  ASSERT_FALSE(ingress.empty());
  ASSERT_EQ(ingress.size(), egress.size()) << "the last point lies after the last umbra";
  for (std::size_t e = 0; e < ingress.size(); ++e) {
    const auto& in = records[static_cast<std::size_t>(ingress[e] - 1)];
    const auto& out = records[static_cast<std::size_t>(egress[e] - 1)];
    EXPECT_EQ(in.i[5], static_cast<std::int16_t>(e + 1)) << "eclipse serial";
    EXPECT_EQ(out.i[5], in.i[5]);
    EXPECT_EQ(in.i[2], ingress[e]);
    EXPECT_EQ(out.i[2], ingress[e]);
    EXPECT_EQ(in.i[3], egress[e]);
    EXPECT_EQ(out.i[3], egress[e]);
    EXPECT_EQ(egress[e], ingress[e] + 1 + in.i[4]) << "points inside the umbra lie between the pair";
    EXPECT_EQ(in.i[4], out.i[4]);
    EXPECT_LE(in.f[0], in.f[1]);  // umbra entry before exit
    EXPECT_EQ(in.f[0], out.f[1]);
    EXPECT_LE(in.f[2] * 1440.0, 45.0) << "umbra of a LAGEOS orbit lasts at most about 40 minutes";
  }

  // SHAD.MOM: 25 lines per eclipse; one per revolution through the season,
  // as many as the independent scan found.
  const auto shad = slr::testing::lines_of_file("SHAD.MOM");
  ASSERT_EQ(shad.size() % 25, 0u);
  const int eclipses = static_cast<int>(shad.size() / 25);
  EXPECT_NEAR(eclipses, kIndependentEclipseCount, 1);
  const double period = 1.0 / 6.3875736851;  // days
  double previous = 0.0;
  int with_records = 0;
  for (int e = 0; e < eclipses; ++e) {
    const std::string& first = shad[static_cast<std::size_t>(25 * e)];
    const double pen_in = std::atof(first.substr(8, 16).c_str());
    const double umb_in = std::atof(first.substr(24, 16).c_str());
    if (e > 0) {
      EXPECT_NEAR(pen_in - previous, period, 0.003) << "eclipse " << e + 1;
    }
    previous = pen_in;
    if (umb_in <= last_epoch) ++with_records;
  }
  EXPECT_EQ(static_cast<int>(ingress.size()), with_records);

  // The listing and the screen report every observation read, and no
  // number anywhere is NaN or infinite.
  const std::string listing = slr::testing::read_text("ZEKL.PRT");
  std::ostringstream count_line;
  count_line << "there are  " << std::string(5 - std::to_string(data_points).size(), ' ') << data_points
             << "  Observations in Interval";
  EXPECT_NE(listing.find(count_line.str()), std::string::npos) << listing;
  for (const char* f : {"ZEKL.PRT", "SHAD.MOM", "010395.prt", "STNQAW.KTB", "obsprep.out", "zekl.out"})
    EXPECT_FALSE(has_nan_text(slr::testing::read_text(f))) << f;
}

// Kepler position (km) of the elements at mean anomaly M.
void kepler_position(double a, double e, double inc, double node, double perigee, double M, double r[3]) {
  double E = M;
  for (int k = 0; k < 30; ++k) E = M + e * std::sin(E);
  const double x = a * (std::cos(E) - e), y = a * std::sqrt(1.0 - e * e) * std::sin(E);
  const double cw = std::cos(perigee), sw = std::sin(perigee), cn = std::cos(node), sn = std::sin(node);
  const double ci = std::cos(inc), si = std::sin(inc);
  r[0] = (cw * cn - sw * sn * ci) * x + (-sw * cn - cw * sn * ci) * y;
  r[1] = (cw * sn + sw * cn * ci) * x + (-sw * sn + cw * cn * ci) * y;
  r[2] = sw * si * x + cw * si * y;
}

// Values no reader refuses, from which ZEKL computes (or carries) a value
// that is not a number: the guard of the writers stops the run with one
// line naming the file, the place and the value, and what the run was
// computing (so that the user knows which input to mend), exit code 2;
// ZEKE.DAT stays for the next run, and the ZEKL.DAT of an earlier run
// stays byte for byte.
TEST(ExampleRun, ValuesThatAreNotNumbersNeverLeaveZekl) {
  const char* build = std::getenv("SLR_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)";
  const std::string obsprep = std::string(build) + "/bin/obsprep";
  const std::string zekl = std::string(build) + "/bin/ZEKL";
  struct Case {
    const char* what;
    const char* file;
    int record, place;
    double value;
    const char* stop;   // start of the last screen line
    const char* stage;  // its end: what the run was computing
  } cases[] = {
      // Y(1,2) of 1e15 is finite and within the file's plausible size, but
      // the intermediate orbit of it is not a number.
      {"Y(1,2) = 1e15", "ZEKINIT.DAT", 52, 2, 1e15, "ZEKL.PRT, line 24, field at column 11: NaN",
       "adding the periodic perturbations of ZEKTH.DAT and ZEKPR.DAT to the orbit from the elements of ZEKINIT.DAT"},
      {"Y(2,1) = -1e15", "ZEKINIT.DAT", 53, 1, -1e15, "ZEKL.PRT, line 24, field at column 11: NaN",
       "adding the periodic perturbations of ZEKTH.DAT and ZEKPR.DAT to the orbit from the elements of ZEKINIT.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    ASSERT_EQ(run("cp -R '" + kExample + "/.' ."), 0);
    ASSERT_EQ(run("printf 'LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n' | '" + obsprep + "' > obsprep.out 2>&1"), 0);
    slr::testing::replace_record_value(c.file, c.record, c.place, c.value);
    const auto observations = slr::testing::read_bytes("ZEKE.DAT");
    // The ZEKL.DAT of an earlier run stays as it was.
    std::vector<unsigned char> old_prediction(500);
    for (std::size_t i = 0; i < old_prediction.size(); ++i) old_prediction[i] = static_cast<unsigned char>(i * 13);
    slr::testing::write_bytes("ZEKL.DAT", old_prediction);
    EXPECT_EQ(run("'" + zekl + "' > zekl.out 2>&1"), 2);
    const auto screen = slr::testing::lines_of_file("zekl.out");
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back().find(c.stop), 0u) << screen.back();
    EXPECT_NE(screen.back().find(" is not a finite number and is not written"), std::string::npos);
    const std::string stage = std::string(" (while ") + c.stage + ")";
    ASSERT_GE(screen.back().size(), stage.size());
    EXPECT_EQ(screen.back().substr(screen.back().size() - stage.size()), stage) << screen.back();
    EXPECT_EQ(slr::testing::read_bytes("ZEKE.DAT"), observations);
    EXPECT_EQ(slr::testing::read_bytes("ZEKL.DAT"), old_prediction);
    EXPECT_EQ(run("ls -a | grep -q 'part~$'"), 1) << "a temporary file was left";
  }
}

TEST(ExampleElements, ZekinitReproducesTheChosenElements) {
  TempDirectory dir;
  ASSERT_EQ(run("cp '" + kExample + "/ZEKINIT.DAT' ."), 0);
  slr::InitialElements el;
  slr::read_initial_elements_file(slr::kPredictionReading, el);
  EXPECT_EQ(el.improvement_counter, 0);
  EXPECT_DOUBLE_EQ(el.scalars.T0, 49777.0);

  slr::IntermediateOrbitRecord R;
  for (int k = 1; k <= 7; ++k) R.R(k) = el.Z(k);
  slr::solve_intermediate_orbit(R);
  slr::intermediate_orbit_coefficients(R);
  // The file's vector is the position filling of its own constants.
  for (int k = 8; k <= 50; ++k) EXPECT_NEAR(R.R(k), el.Z(k), 1e-12 * std::fabs(el.Z(k)) + 1e-300) << "entry " << k;
  EXPECT_NEAR(el.Z(8), kSemiMajorAxisKm, 1.0);
  EXPECT_NEAR(el.Z(9), kEccentricity, 1e-6);

  // Period: 1/n of the file is the period of the first angle, and matches
  // Kepler's period of the semi-major axis (E comes from the Kepler mean
  // motion, and the first angle keeps its rate).
  const double period_days = 1.0 / el.scalars.n;
  EXPECT_NEAR(2.0 * kPi / R.R(42) / 86400.0, period_days, 1e-12);
  const double kepler_days = 2.0 * kPi * std::sqrt(std::pow(kSemiMajorAxisKm, 3) / kMu) / 86400.0;
  EXPECT_NEAR(period_days / kepler_days, 1.0, 1e-6);

  // Positions over one revolution against the Kepler orbit of the same
  // elements. The two-centre orbit differs by the short-period effects of
  // J2 (about a J2 (R/a)^2 = 3.6 km, along the track up to twice that) and
  // by the north-south asymmetry of J3: its centre lies c sigma = -7.5 km
  // along the axis, which shows as an eccentricity offset of about
  // |c sigma| / a (7.5 km radially, 15 km along the track).
  const double inc = kInclinationDeg * kPi / 180.0;
  auto largest_difference = [&](const slr::IntermediateOrbitRecord& rec) {
    double largest = 0.0;
    for (int k = 0; k < 72; ++k) {
      const double M = el.scalars.c3 + 2.0 * kPi * k / 72.0;
      double p[3], q[3];
      slr::position_from_intermediate_orbit(rec, M, el.scalars.c1 + kPi / 2.0, el.scalars.c2 - kPi / 2.0, p);
      kepler_position(kSemiMajorAxisKm, kEccentricity, inc, el.scalars.c2, el.scalars.c1, M, q);
      largest = std::max(largest, std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                            (p[2] - q[2]) * (p[2] - q[2])));
    }
    return largest;
  };
  EXPECT_NEAR(el.Z(3) * el.Z(4), -7.46, 0.01);
  const double with_j3 = largest_difference(R);
  EXPECT_LT(with_j3, 16.0);
  EXPECT_GT(with_j3, 5.0) << "the J3 asymmetry is in the theory";
  // The same constants without the asymmetry (sigma = 0, E, G, H again from
  // the elements): only the J2 effects are left.
  slr::IntermediateOrbitRecord symmetric = R;
  symmetric.R(4) = 0.0;
  slr::intermediate_orbit_from_elements(el.Z(1), el.Z(3), 0.0, std::sqrt(kMu / std::pow(kSemiMajorAxisKm, 3)),
                                        kEccentricity, kInclinationDeg, symmetric.R(5), symmetric.R(6),
                                        symmetric.R(7));
  slr::solve_intermediate_orbit(symmetric);
  slr::intermediate_orbit_coefficients(symmetric);
  const double j2_only = largest_difference(symmetric);
  EXPECT_LT(j2_only, 3.0);
  EXPECT_GT(j2_only, 0.3) << "the oblateness is in the theory";

  // The rate matrix the integration driver builds from X and Y: its action
  // block is the Hessian of the unperturbed Hamiltonian, hence symmetric,
  // and half the gradient of E is the vector of the angle rates.
  double M[3][3];
  for (int j = 1; j <= 3; ++j) {
    M[0][j - 1] = (el.Y(28, j) * el.X(42) + el.Y(22, j)) / (1.0 - el.X(40));
    M[1][j - 1] = el.Y(23, j) * el.X(42) + M[0][j - 1] * el.X(45);
    M[2][j - 1] = el.Y(24, j) * el.X(42) + M[0][j - 1] * el.X(46);
  }
  const double scale = std::fabs(M[0][0]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(M[i][j], M[j][i], 1e-6 * scale) << i << "," << j;
  for (int j = 1; j <= 3; ++j) EXPECT_NEAR(el.Y(1, j), el.X(41 + j), 1e-6 * el.X(42)) << j;
}

}  // namespace

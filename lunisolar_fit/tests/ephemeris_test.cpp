// Ephemeris file access, Chebyshev interpolation of a body and the
// geocentric Moon and Sun.
#include "lunisolar_fit/ephemeris.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "record_files/direct_record_file.hpp"
#include "record_files/errors.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

// Deterministic pseudo-random numbers in [-1, 1).
struct Lcg {
  unsigned long long state = 12345;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
  }
};

// Position of coefficient j (0-based degree) of component c (1..3) of
// sub-interval e (from 0) of a body.
int coefficient_position(int body, int e, int c, int j) {
  const EphemerisBodyLayout& b = ephemeris_body_layout(body);
  return b.first + 3 * b.coefficients * e + b.coefficients * (c - 1) + j;
}

std::vector<unsigned char> record_bytes(const EphemerisRecord& rec) {
  std::vector<unsigned char> bytes(kEphemerisRecordBytes);
  for (int i = 0; i < kEphemerisRecordDoubles; ++i) put_f64(bytes.data(), 8 * i, rec.value[i]);
  return bytes;
}

// A file of `count` records of 32 days from MJD first_mjd; in record r the
// constant coefficient of the Moon's x is 1000 (r + 1) plus the sub-interval.
void write_ephemeris(const std::string& name, double first_mjd, int count) {
  std::vector<unsigned char> all;
  for (int r = 0; r < count; ++r) {
    EphemerisRecord rec;
    rec.D(1) = first_mjd + 32.0 * r + kJulianDateOfMjdZero;
    for (int e = 0; e < 8; ++e) rec.D(coefficient_position(kMoonGeocentric, e, 1, 0)) = 1000.0 * (r + 1) + e;
    const auto bytes = record_bytes(rec);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  testing::write_bytes(name, all);
}

double moon_x(const EphemerisFile& eph, double t) {
  double p[3], v[3];
  interpolate_ephemeris_body(kMoonGeocentric, t, eph.record, p, v);
  return p[0];
}

TEST(EphemerisLayout, BodiesFillTheRecordInDe200Order) {
  // DE200's pointer table less one (a single time word per record).
  const int de200_first[11] = {3, 147, 183, 273, 303, 330, 354, 378, 396, 414, 702};
  int next = 2;
  for (int body = 1; body <= kEphemerisBodyCount; ++body) {
    const EphemerisBodyLayout& b = ephemeris_body_layout(body);
    EXPECT_EQ(b.first, de200_first[body - 1] - 1) << body;
    EXPECT_EQ(b.first, next) << body;
    EXPECT_EQ(b.days * b.subintervals, 32) << body;
    next = b.first + 3 * b.coefficients * b.subintervals;
  }
  EXPECT_EQ(next - 1, kEphemerisRecordDoubles);  // the Sun ends at double 745
  EXPECT_EQ(kEphemerisRecordBytes, 8u * kEphemerisRecordDoubles);
  EXPECT_THROW(ephemeris_body_layout(0), std::out_of_range);
  EXPECT_THROW(ephemeris_body_layout(12), std::out_of_range);
}

// Series against the closed forms T_j(cos th) = cos(j th) and
// dT_j/dtau = j sin(j th) / sin(th), with the sub-interval and tau worked out
// by hand for each case (epochs exact in binary, so tau is exact too).
TEST(EphemerisInterpolation, MatchesClosedFormChebyshevSeries) {
  struct Case {
    int body;
    double offset;  // days after the record's start
    int e;          // sub-interval holding it
    double tau;     // normalised time in it
  };
  const Case cases[] = {
      {kMoonGeocentric, 5.25, 1, -0.375},     // 4-day sub-intervals
      {kMoonGeocentric, 31.0, 7, 0.5},
      {kEarthMoonBarycentre, 20.0, 1, -0.5},  // 16-day
      {kSun, 24.0, 0, 0.5},                   // 32-day
      {kMercury, 17.0, 2, -0.75},             // 8-day
      {kNeptune, 0.75, 0, -0.953125},
  };
  const double t0 = 49712.0;
  Lcg lcg;
  EphemerisRecord rec;
  rec.D(1) = t0 + kJulianDateOfMjdZero;
  for (int i = 2; i <= kEphemerisRecordDoubles; ++i) rec.D(i) = 1e5 * lcg.next();

  for (const Case& k : cases) {
    const EphemerisBodyLayout& b = ephemeris_body_layout(k.body);
    double p[3], v[3];
    interpolate_ephemeris_body(k.body, t0 + k.offset, rec, p, v);
    const double th = std::acos(k.tau);
    for (int c = 1; c <= 3; ++c) {
      double pos = 0.0, dpos = 0.0;
      for (int j = 0; j < b.coefficients; ++j) {
        const double a = rec.D(coefficient_position(k.body, k.e, c, j));
        pos += a * std::cos(j * th);
        dpos += a * j * std::sin(j * th) / std::sin(th);
      }
      EXPECT_NEAR(p[c - 1], pos, 1e-7) << k.body << " " << k.offset << " c" << c;
      EXPECT_NEAR(v[c - 1], dpos * 2.0 / b.days, 1e-7) << k.body << " " << k.offset << " c" << c;
    }
  }
}

// Sub-interval e of every body carries x = 100 e + tau (coefficients 100 e
// and 1), so the position shows which sub-interval and tau were used.
TEST(EphemerisInterpolation, BoundariesSelectTheLaterSubIntervalAtTauMinusOne) {
  EphemerisRecord rec;
  const double t0 = 49680.0;
  rec.D(1) = t0 + kJulianDateOfMjdZero;
  for (int body = 1; body <= kEphemerisBodyCount; ++body) {
    const EphemerisBodyLayout& b = ephemeris_body_layout(body);
    for (int e = 0; e < b.subintervals; ++e) {
      rec.D(coefficient_position(body, e, 1, 0)) = 100.0 * e;
      rec.D(coefficient_position(body, e, 1, 1)) = 1.0;
    }
  }
  struct Case {
    int body;
    double offset;
    double x;  // 100 e + tau
  };
  const Case cases[] = {
      {kMoonGeocentric, 0.0, -1.0},   // record start: e = 0, tau = -1
      {kMoonGeocentric, 4.0, 99.0},   // Moon boundary: e = 1, tau = -1
      {kMoonGeocentric, 28.0, 699.0},
      {kMoonGeocentric, 3.999, 0.9995},
      {kEarthMoonBarycentre, 16.0, 99.0},
      {kMercury, 24.0, 299.0},
      {kSun, 0.0, -1.0},
      {kSun, 16.0, 0.0},
  };
  for (const Case& k : cases) {
    double p[3], v[3];
    interpolate_ephemeris_body(k.body, t0 + k.offset, rec, p, v);
    EXPECT_NEAR(p[0], k.x, 1e-9) << k.body << " " << k.offset;
    const EphemerisBodyLayout& b = ephemeris_body_layout(k.body);
    EXPECT_NEAR(v[0], 2.0 / b.days, 1e-12);  // d tau / dt
  }
  // Outside the record's 32 days the series are not evaluated.
  double p[3], v[3];
  EXPECT_THROW(interpolate_ephemeris_body(kMoonGeocentric, t0 - 0.5, rec, p, v), std::out_of_range);
  EXPECT_THROW(interpolate_ephemeris_body(kMoonGeocentric, t0 + 32.0, rec, p, v), std::out_of_range);
}

TEST(GeocentricMoonSun, SunIsSunMinusBarycentrePlusMoonShare) {
  EXPECT_NEAR(kMoonMassFactor, 0.0121505814, 5e-11);
  EphemerisRecord rec;
  const double t0 = 49744.0;
  rec.D(1) = t0 + kJulianDateOfMjdZero;
  // Constant positions and linear-in-tau components (known velocities).
  const double sun[3] = {1.4e8, -2.0e7, -9.0e6}, emb[3] = {-1.3e8, 1.5e7, 7.0e6};
  const double moon[3] = {3.0e5, -2.0e5, 1.0e5};
  for (int c = 1; c <= 3; ++c) {
    for (int e = 0; e < 8; ++e) {
      rec.D(coefficient_position(kMoonGeocentric, e, c, 0)) = moon[c - 1];
      rec.D(coefficient_position(kMoonGeocentric, e, c, 1)) = 2.0 * c;  // 2c km per half sub-interval
    }
    for (int e = 0; e < 2; ++e) rec.D(coefficient_position(kEarthMoonBarycentre, e, c, 0)) = emb[c - 1];
    rec.D(coefficient_position(kSun, 0, c, 0)) = sun[c - 1];
    rec.D(coefficient_position(kSun, 0, c, 1)) = 16.0 * c;
  }
  double sp[3], sv[3], mp[3], mv[3];
  geocentric_moon_sun(t0 + 6.0, rec, kMoonMassFactor, sp, sv, mp, mv);
  for (int c = 0; c < 3; ++c) {
    const double moon_now = moon[c];  // tau = 0 in the middle of sub-interval 1
    EXPECT_NEAR(mp[c], moon_now, 1e-9);
    EXPECT_NEAR(mv[c], 2.0 * (c + 1) * 2.0 / 4.0, 1e-12);
    const double sun_now = sun[c] + 16.0 * (c + 1) * (2.0 * 6.0 / 32.0 - 1.0);
    EXPECT_NEAR(sp[c], sun_now - emb[c] + 0.0121505814 * moon_now, 1e-3);
    EXPECT_NEAR(sv[c], 16.0 * (c + 1) * 2.0 / 32.0 + 0.0121505814 * mv[c], 1e-9);
  }
  // A Moon at the origin leaves Sun - barycentre.
  for (int c = 1; c <= 3; ++c)
    for (int e = 0; e < 8; ++e)
      for (int j = 0; j < 12; ++j) rec.D(coefficient_position(kMoonGeocentric, e, c, j)) = 0.0;
  geocentric_moon_sun(t0 + 6.0, rec, kMoonMassFactor, sp, sv, mp, mv);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(mp[c], 0.0);
    EXPECT_NEAR(sp[c], sun[c] + 16.0 * (c + 1) * (-0.625) - emb[c], 1e-6);
  }
}

TEST(EphemerisFileAccess, FindsCoverageAndReadsARecordOnlyWhenItChanges) {
  testing::TempDirectory dir;
  write_ephemeris("ephemall.JPL", 49680.0, 3);  // found without regard to case
  EphemerisFile eph;
  read_ephemeris_record(49700.25, eph);
  EXPECT_EQ(eph.path, "d:\\EphJpl\\EphemAll.jpl");
  EXPECT_EQ(eph.file_name, "ephemall.JPL");
  EXPECT_DOUBLE_EQ(eph.first, 49680.0);
  EXPECT_DOUBLE_EQ(eph.last, 49744.0);
  EXPECT_EQ(eph.current_record, 0);
  EXPECT_EQ(eph.opens, 1);
  EXPECT_DOUBLE_EQ(moon_x(eph, 49700.25), 1005.0);  // record 1, sub-interval 5
  const long reads = eph.record_reads;

  read_ephemeris_record(49711.9, eph);  // same record: no read
  EXPECT_EQ(eph.record_reads, reads);
  read_ephemeris_record(49712.0, eph);  // next record's first epoch
  EXPECT_EQ(eph.record_reads, reads + 1);
  EXPECT_EQ(eph.current_record, 1);
  EXPECT_DOUBLE_EQ(moon_x(eph, 49712.0), 2000.0);

  // After the start of the last record: the file is opened again each time
  // and the last record serves the epoch.
  read_ephemeris_record(49750.0, eph);
  EXPECT_EQ(eph.opens, 2);
  EXPECT_EQ(eph.current_record, 2);
  EXPECT_DOUBLE_EQ(moon_x(eph, 49750.0), 3001.0);
  read_ephemeris_record(49775.9, eph);
  EXPECT_EQ(eph.opens, 3);
  EXPECT_DOUBLE_EQ(moon_x(eph, 49775.9), 3007.0);
  // Back inside [first, last]: no reopen.
  read_ephemeris_record(49681.0, eph);
  EXPECT_EQ(eph.opens, 3);
  EXPECT_EQ(eph.current_record, 0);
  EXPECT_DOUBLE_EQ(moon_x(eph, 49681.0), 1000.0);
}

// A message must name the ephemeris file and say what is wrong.
void expect_file_error(const std::function<void()>& f, const std::string& file, const std::string& words) {
  try {
    f();
    ADD_FAILURE() << "no error; expected one with '" << words << "'";
  } catch (const FileError& error) {
    EXPECT_EQ(error.file(), file) << error.what();
    EXPECT_NE(std::string(error.what()).find(words), std::string::npos) << error.what();
  }
}

TEST(EphemerisFileAccess, EpochsOutsideTheCoverageAreRefusedNamingTheFile) {
  testing::TempDirectory dir;
  write_ephemeris("EphemAll.jpl", 49680.0, 3);
  const struct {
    double t;
  } outside[] = {{49776.0}, {49900.0}, {49679.99}, {49650.0}, {49000.0}, {NAN}};
  for (const auto& k : outside) {
    EphemerisFile eph;
    expect_file_error([&] { read_ephemeris_record(k.t, eph); }, "EphemAll.jpl", "outside the ephemeris coverage");
  }
  // The last moment inside is still served.
  EphemerisFile eph;
  read_ephemeris_record(49775.999, eph);
  EXPECT_DOUBLE_EQ(moon_x(eph, 49775.999), 3007.0);
}

TEST(EphemerisFileAccess, DamagedFilesAreRefusedNamingTheFile) {
  testing::TempDirectory dir;
  {
    EphemerisFile eph;  // no file at all
    // The places looked in are named as paths of this system.
    expect_file_error([&] { read_ephemeris_record(49700.0, eph); }, "d:\\EphJpl\\EphemAll.jpl",
                      "no such file (looked for " + dir.path() + "/EphemAll.jpl and /d/EphJpl/EphemAll.jpl");
  }
  {
    // A cut-off last record.
    write_ephemeris("EphemAll.jpl", 49680.0, 2);
    auto bytes = testing::read_bytes("EphemAll.jpl");
    bytes.resize(bytes.size() - 100);
    testing::write_bytes("EphemAll.jpl", bytes);
    EphemerisFile eph;
    expect_file_error([&] { read_ephemeris_record(49700.0, eph); }, "EphemAll.jpl", "not a whole number");
  }
  {
    testing::write_bytes("EphemAll.jpl", {});
    EphemerisFile eph;
    expect_file_error([&] { read_ephemeris_record(49700.0, eph); }, "EphemAll.jpl", "empty file");
  }
  {
    // A gap: the middle record starts 64 days after the first one, so the
    // second record does not hold the epochs the record count sends to it.
    write_ephemeris("EphemAll.jpl", 49680.0, 3);
    auto bytes = testing::read_bytes("EphemAll.jpl");
    put_f64(bytes.data(), kEphemerisRecordBytes, 49744.0 + kJulianDateOfMjdZero);
    testing::write_bytes("EphemAll.jpl", bytes);
    EphemerisFile eph;
    read_ephemeris_record(49690.0, eph);  // record 1 is sound
    expect_file_error([&] { read_ephemeris_record(49720.0, eph); }, "EphemAll.jpl", "does not hold epoch MJD 49720");
  }
  // A coefficient that is not a number, or past any distance of the solar
  // system, anywhere in a record (the Moon's first, the Sun's last).
  struct Damage {
    int double_index;  // 1-based in the record
    double value;
    const char* quoted;  // as the line quotes it
  } damages[] = {{ephemeris_body_layout(kMoonGeocentric).first, std::nan(""), "NaN"},
                 {kEphemerisRecordDoubles, std::numeric_limits<double>::infinity(), "+Inf"},
                 {3, -std::numeric_limits<double>::infinity(), "-Inf"},
                 {2, -1e300, "-1e+300"}};
  for (const Damage& d : damages) {
    write_ephemeris("EphemAll.jpl", 49680.0, 3);
    auto bytes = testing::read_bytes("EphemAll.jpl");
    put_f64(bytes.data(), kEphemerisRecordBytes + 8 * static_cast<std::size_t>(d.double_index - 1), d.value);
    testing::write_bytes("EphemAll.jpl", bytes);
    EphemerisFile eph;
    read_ephemeris_record(49690.0, eph);  // record 1 is sound
    expect_file_error([&] { read_ephemeris_record(49720.0, eph); }, "EphemAll.jpl",
                      "record 2: coefficient " + std::to_string(d.double_index) + " = " + d.quoted +
                          " is not a finite number below 1e11 km");
  }
}

// The example's EphemAll.jpl (tools/inputs/make_ephemeris.py)
// against positions straight from ERFA, in km on the mean equator and
// equinox of J2000.0 (the script's reference table, ephemeris_report.txt):
// moon98 for the Moon, epv00 for the Sun (minus the heliocentric Earth) and
// epv00 barycentric Earth + k moon98 for the Earth-Moon barycentre, turned
// by the IAU 2000 frame bias. The file's fit is good to 2 m (Sun, barycentre)
// and 2 mm (Moon).
TEST(EphemerisExample, GeocentricMoonAndSunMatchErfa) {
  struct Reference {
    double t;
    double moon[3], sun[3], emb[3];
  };
  const Reference table[] = {
      {49680.0000000, {-222369.602818, 311723.846490, 96248.445603}, {-70379382.425460, -119137757.149587, -51654465.437535}, {70269567.625330, 120145363.223491, 52090709.091877}},
      {49712.0000000, {-372681.785672, -31550.210083, -35786.163641}, {10378959.069886, -134647810.754503, -58378719.341733}, {-10521943.111784, 135659457.630271, 58817778.505151}},
      {49775.9990000, {288630.950946, -233631.179535, -65836.730828}, {138332043.200946, -48731280.094355, -21127468.046781}, {-138532078.344727, 49753863.327788, 21573773.167280}},
      {49777.3700000, {355129.354759, -137508.498704, -28212.718078}, {139615452.913360, -45682056.934376, -19805480.738917}, {-139816113.133788, 46706041.889872, 20252384.455311}},
      {49792.0000000, {-357295.295139, 121477.500829, 22313.637567}, {148221843.404159, -11888123.548324, -5154374.452863}, {-148446543.117565, 12917585.243929, 5603332.333719}},
      {49800.0665625, {38511.732336, -349822.781468, -119806.790689}, {148921430.533223, 7207033.308618, 3125359.405699}, {-149149867.590483, -6182146.258525, -2677390.371562}},
      {49808.9500000, {334761.816415, 198944.945793, 88110.579406}, {146348356.528592, 28073112.103863, 12171774.595639}, {-146582652.251995, -27040400.603036, -11720514.386365}},
      {49840.0000000, {85169.025767, 373427.992315, 134446.032534}, {111744603.937997, 92894962.759753, 40275777.532640}, {-112015279.798635, -91857004.384343, -39821675.448179}},
      {49871.7500000, {-263520.218924, 286939.651553, 85421.497664}, {44965674.944666, 132978050.392870, 57654081.675964}, {-45275045.871129, -131939375.645772, -57198858.468337}},
  };
  testing::TempDirectory dir;
  testing::write_bytes("EphemAll.jpl",
                       testing::read_bytes(std::string(SLR_SOURCE_DIR) + "/examples/lageos/EphemAll.jpl"));
  EphemerisFile eph;
  for (const Reference& ref : table) {
    read_ephemeris_record(ref.t, eph);
    double sp[3], sv[3], mp[3], mv[3], bp[3], bv[3];
    geocentric_moon_sun(ref.t, eph.record, kMoonMassFactor, sp, sv, mp, mv);
    interpolate_ephemeris_body(kEarthMoonBarycentre, ref.t, eph.record, bp, bv);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(mp[c], ref.moon[c], 0.005) << ref.t;
      EXPECT_NEAR(sp[c], ref.sun[c], 0.005) << ref.t;
      EXPECT_NEAR(bp[c], ref.emb[c], 0.005) << ref.t;
    }
    // Velocities agree with the change of position over a minute.
    double sp2[3], sv2[3], mp2[3], mv2[3];
    const double dt = 1.0 / 1440.0;
    const double t2 = ref.t + dt < eph.last + 32.0 ? ref.t + dt : ref.t - dt;
    read_ephemeris_record(t2, eph);
    geocentric_moon_sun(t2, eph.record, kMoonMassFactor, sp2, sv2, mp2, mv2);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR((mp2[c] - mp[c]) / (t2 - ref.t), 0.5 * (mv[c] + mv2[c]), 1e-3) << ref.t;
      EXPECT_NEAR((sp2[c] - sp[c]) / (t2 - ref.t), 0.5 * (sv[c] + sv2[c]), 1e-3) << ref.t;
    }
  }
  EXPECT_DOUBLE_EQ(eph.first, 49680.0);
  EXPECT_DOUBLE_EQ(eph.last, 49840.0);
  EXPECT_EQ(eph.record_count, 6);
}

}  // namespace
}  // namespace slr

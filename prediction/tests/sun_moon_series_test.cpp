// Sun and Moon position series: closed-form cases and a comparison of the
// project's MOON.KTB / SOON.KTB series with accurate positions over 1980-2012
// (largest differences found: 29" for the Moon, 26" for the Sun).
#include "prediction/sun_moon_series.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace slr {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kArcsecond = 4.84813681109536e-06;  // radians
constexpr double kMeanParallaxFactor = 0.00029216700265871973;  // 1 / 3422.7 arcseconds

// One line of MOON.KTB / SOON.KTB: code, amplitude in file units
// (arcseconds; code 10: Moon parallax arcseconds, Sun distance ratio), and
// the multipliers of l, l', F, D.
struct TermLine {
  std::int16_t code;
  double amplitude;
  std::array<std::int16_t, 4> m;
};

// Puts one row into a table in its loaded form (amplitude already converted).
template <int N>
void set_row(LunisolarSeriesTable<N>& table, int k, std::int16_t code, double amplitude,
             std::array<std::int16_t, 4> m) {
  table.code(k) = code;
  table.amplitude(k) = amplitude;
  for (int j = 1; j <= 4; ++j) table.multiplier(k, j) = m[static_cast<std::size_t>(j - 1)];
}

// Loads file lines as the tide-table loader does (code 10 of the Moon scaled
// by 1/3422.7, of the Sun by 1.0; other codes from arcseconds to radians).
template <int N>
LunisolarSeriesTable<N> load(const std::vector<TermLine>& lines, double distance_factor) {
  LunisolarSeriesTable<N> table;
  int k = 0;
  for (const TermLine& line : lines) {
    const double factor = line.code == 10 ? distance_factor : kArcsecond;
    set_row(table, ++k, line.code, line.amplitude * factor, line.m);
  }
  return table;
}

// Mean obliquity of the ecliptic (IAU 1976) at an epoch (MJD TT).
void obliquity(double t, double& sin_eps, double& cos_eps) {
  const double T = (t - 51544.5) / 36525.0;
  const double eps_deg =
      23.43929111111111 + (-46.815 * T - 0.00059 * T * T + 0.001813 * T * T * T) / 3600.0;
  sin_eps = std::sin(eps_deg * kPi / 180.0);
  cos_eps = std::cos(eps_deg * kPi / 180.0);
}

double angle_between(const double a[3], const double b[3]) {
  const double cx = a[1] * b[2] - a[2] * b[1];
  const double cy = a[2] * b[0] - a[0] * b[2];
  const double cz = a[0] * b[1] - a[1] * b[0];
  const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), dot);
}

// The project's MOON.KTB (109 terms) and SOON.KTB (7 terms), fitted to
// python3-erfa positions over 1980-2004 by tools/tide_tables/
// fit_lunisolar_tables.py, copied line by line (code, amplitude, l, l', F, D).
const std::vector<TermLine> kMoonLines = {
    {10, 3422.44781, {0, 0, 0, 0}},
    {10, 186.52669, {1, 0, 0, 0}},
    {10, 34.30877, {1, 0, 0, -2}},
    {10, 28.23164, {0, 0, 0, 2}},
    {10, 10.16488, {2, 0, 0, 0}},
    {10, 3.08548, {1, 0, 0, 2}},
    {10, 1.91403, {0, 1, 0, -2}},
    {10, 1.44028, {1, 1, 0, -2}},
    {10, 1.15009, {1, -1, 0, 0}},
    {10, -0.97657, {0, 0, 0, 1}},
    {10, -0.94772, {1, 1, 0, 0}},
    {10, -0.70972, {1, 0, -2, 0}},
    {10, 0.62139, {3, 0, 0, 0}},
    {10, 0.60037, {1, 0, 0, -4}},
    {10, -0.39945, {0, 1, 0, 0}},
    {10, 0.37174, {2, 0, 0, -4}},
    {10, -0.30406, {2, 0, 0, -2}},
    {10, -0.29963, {0, 1, 0, 2}},
    {10, 0.28251, {2, 0, 0, 2}},
    {10, 0.26090, {0, 0, 0, 4}},
    {10, 0.22950, {1, -1, 0, 2}},
    {10, -0.22516, {1, -1, 0, -2}},
    {10, 0.14984, {0, 1, 0, 1}},
    {10, 0.12481, {2, -1, 0, 0}},
    {10, -0.11798, {3, 0, 0, -2}},
    {10, -0.10948, {1, 0, 0, 1}},
    {10, -0.10508, {0, 0, 2, -2}},
    {10, -0.10294, {2, 1, 0, 0}},
    {10, 0.09121, {0, 2, 0, -2}},
    {10, -0.08377, {1, 0, 2, -2}},
    {10, 0.06706, {1, 1, 0, -4}},
    {10, 0.04802, {1, 2, 0, -2}},
    {10, -0.04775, {1, 1, 0, 2}},
    {10, -0.04600, {1, 0, -2, 2}},
    {10, 0.04347, {1, 0, 0, 4}},
    {20, 22639.78730, {1, 0, 0, 0}},
    {20, -4586.43019, {1, 0, 0, -2}},
    {20, 2369.94975, {0, 0, 0, 2}},
    {20, 768.95547, {2, 0, 0, 0}},
    {20, -666.38645, {0, 1, 0, 0}},
    {20, -411.58868, {0, 0, 2, 0}},
    {20, -211.87197, {2, 0, 0, -2}},
    {20, -205.53144, {1, 1, 0, -2}},
    {20, 191.95984, {1, 0, 0, 2}},
    {20, -164.78055, {0, 1, 0, -2}},
    {20, 147.37609, {1, -1, 0, 0}},
    {20, -125.01423, {0, 0, 0, 1}},
    {20, -109.49535, {1, 1, 0, 0}},
    {20, -55.13017, {0, 0, 2, -2}},
    {20, -45.09281, {1, 0, 2, 0}},
    {20, 39.74331, {1, 0, -2, 0}},
    {20, -38.41567, {1, 0, 0, -4}},
    {20, 36.11311, {3, 0, 0, 0}},
    {20, -30.77610, {2, 0, 0, -4}},
    {20, 28.43846, {1, -1, 0, -2}},
    {20, -24.33930, {0, 1, 0, 2}},
    {20, 18.49922, {1, 0, 0, -1}},
    {20, 18.07813, {0, 1, 0, 1}},
    {20, 14.53297, {1, -1, 0, 2}},
    {20, 14.37960, {2, 0, 0, 2}},
    {20, 13.89786, {0, 0, 0, 4}},
    {20, -13.13273, {3, 0, 0, -2}},
    {20, 9.66906, {2, -1, 0, 0}},
    {20, 9.35752, {1, 0, -2, -2}},
    {20, -8.74132, {2, 1, 0, -2}},
    {20, -8.45053, {1, 0, 0, 1}},
    {20, -8.07337, {0, 2, 0, -2}},
    {20, -7.63254, {2, 1, 0, 0}},
    {20, -7.47012, {0, 2, 0, 0}},
    {20, -7.34637, {1, 2, 0, -2}},
    {20, -6.18757, {1, 0, -2, 2}},
    {20, -5.74357, {0, 0, 2, 2}},
    {20, -4.36043, {1, 1, 0, -4}},
    {20, -3.99453, {2, 0, 2, 0}},
    {20, 3.19344, {1, 0, 0, -3}},
    {20, -2.97922, {2, -1, 0, -2}},
    {20, -2.91581, {1, 1, 0, 2}},
    {20, -2.73557, {2, 1, 0, -4}},
    {30, 18461.30535, {0, 0, 1, 0}},
    {30, 1010.13551, {1, 0, 1, 0}},
    {30, 999.64128, {1, 0, -1, 0}},
    {30, -623.66544, {0, 0, 1, -2}},
    {30, -199.50772, {1, 0, -1, -2}},
    {30, -166.56486, {1, 0, 1, -2}},
    {30, 117.26307, {0, 0, 1, 2}},
    {30, 61.90755, {2, 0, 1, 0}},
    {30, 33.35993, {1, 0, -1, 2}},
    {30, 31.73566, {2, 0, -1, 0}},
    {30, -29.59001, {0, 1, 1, -2}},
    {30, -15.49834, {2, 0, 1, -2}},
    {30, 15.11487, {1, 0, 1, 2}},
    {30, -12.05232, {0, 1, -1, 2}},
    {30, -8.88179, {1, 1, -1, -2}},
    {30, -7.97962, {0, 1, -1, -2}},
    {30, -7.41921, {1, 1, 1, -2}},
    {30, 6.69371, {1, -1, 1, 0}},
    {30, -6.56612, {1, 0, 1, -4}},
    {30, -6.48239, {0, 1, 1, 0}},
    {30, -6.30959, {0, 0, 3, 0}},
    {30, 5.63088, {1, -1, -1, 0}},
    {30, -5.31116, {1, 1, 1, 0}},
    {30, -5.29922, {0, 0, 1, 1}},
    {30, -5.01373, {1, 1, -1, 0}},
    {30, -4.78606, {0, 1, -1, 0}},
    {30, 4.78576, {0, 0, 1, -1}},
    {30, 3.98885, {3, 0, 1, 0}},
    {30, -3.69412, {0, 0, 1, -4}},
    {30, -2.99874, {1, 0, -1, -4}},
    {30, 2.83491, {1, 0, -3, 0}},
};
const std::vector<TermLine> kSunLines = {
    {10, 0.9999999, {0, 0, 0, 0}},
    {10, 0.0167122, {0, 1, 0, 0}},
    {10, 0.0002788, {0, 2, 0, 0}},
    {10, -0.0000308, {0, 0, 0, 1}},
    {20, 6894.1846294, {0, 1, 0, 0}},
    {20, 71.7976752, {0, 2, 0, 0}},
    {20, 6.4804571, {0, 0, 0, 1}},
};

// Reference positions from python3-erfa (tools/sun_moon_check/
// reference_positions.py): moon98 at t - 1.483938493731103e-05 d and the
// geometric geocentric Sun (-epv00 heliocentric Earth) at
// t - 0.005775518329892718 d, both turned with pmat76 into the mean equator
// and equinox of date.
struct Reference {
  double t;  // MJD TT
  double moon_u[3];
  double moon_r;  // metres
  double sun_u[3];
  double sun_r;  // metres
};
const Reference kReferences[] = {
    {44239.37, {0.034359370083, 0.945484382957, 0.323849834448}, 386268451.6, {0.175253795437, -0.903263621354, -0.391664317399}, 147095319235.2},
    {44785.90, {0.057301052629, 0.935602521719, 0.348374095939}, 363267506.7, {-0.156077886708, 0.906222073790, 0.392939239903}, 152099024119.8},
    {45330.12, {0.659026918928, 0.713693385999, 0.237329456473}, 369834677.6, {0.087552532361, -0.913942752513, -0.396286763854}, 147114957605.0},
    {46127.81, {-0.480520845019, 0.768588203221, 0.422340965776}, 375491962.3, {0.957185811519, -0.265584236946, -0.115153529313}, 148330669402.7},
    {46901.44, {-0.555614643478, -0.734843197346, -0.388970234423}, 370732474.0, {0.899465030616, 0.400929044645, 0.173834863760}, 150119142598.0},
    {47592.25, {0.935949765842, -0.325885361736, -0.133404523261}, 358674421.1, {0.972946341924, -0.211965528855, -0.091902286776}, 148471910280.8},
    {48150.60, {-0.808095682553, 0.550578919571, 0.209390117155}, 381543060.5, {-0.993490689129, 0.104512962407, 0.045313257483}, 150393744389.2},
    {48709.60, {0.576237779856, -0.766290140913, -0.284164461195}, 404903990.2, {0.989892578462, 0.130115612708, 0.056414629619}, 149357177311.0},
    {49425.02, {0.975524029060, 0.169711380760, 0.139824589995}, 404712056.2, {0.992952459804, -0.108733763912, -0.047142137772}, 148729146689.8},
    {49791.91, {-0.937603356068, 0.341289895299, 0.066491759322}, 378454917.6, {0.995949850344, -0.082490291383, -0.035766568566}, 148783228040.9},
    {50083.50, {0.604987474406, 0.746587697512, 0.276761568386}, 400978622.7, {0.179604686149, -0.902558902840, -0.391317752750}, 147091728044.5},
    {50561.73, {-0.720084768558, -0.659548935270, -0.215576269742}, 390910051.5, {0.832978774856, 0.507644481715, 0.220098707002}, 150444450100.0},
    {50884.07, {-0.933846325097, 0.329145053196, 0.139980623868}, 403355567.6, {0.988439311844, -0.139105156558, -0.060311543016}, 148631496029.3},
    {51213.33, {-0.998299729225, -0.005279510227, 0.058049783819}, 394736562.3, {0.707633004828, -0.648274300640, -0.281062202382}, 147464563352.7},
    {51544.50, {-0.724587104394, -0.662735357469, -0.189090914921}, 402444771.2, {0.180037318814, -0.902491860699, -0.391273568245}, 147103732286.9},
    {51991.66, {0.972329564331, -0.170006526230, -0.160227960625}, 400999824.0, {0.998556715858, 0.049276799379, 0.021360764427}, 149136617697.4},
    {52440.20, {-0.726716107135, 0.594718407948, 0.343793128027}, 373720436.7, {0.105682154859, 0.912345479269, 0.395546468321}, 151953883170.5},
    {52918.75, {0.879198474153, -0.394284261052, -0.267488251209}, 389253087.5, {-0.974089585890, -0.207499467176, -0.089963602541}, 149550622024.9},
    {53346.40, {-0.971934740529, -0.225305176281, -0.067678930940}, 381063885.0, {-0.248227564626, -0.888771178201, -0.385316582772}, 147371778821.7},
    {53846.20, {0.523137189873, -0.746186740519, -0.411743644572}, 372982499.8, {0.857614415825, 0.471859027590, 0.204564346481}, 150326557330.5},
    {55293.90, {0.563313325151, -0.768385362099, -0.303746659272}, 404116613.2, {0.951320173118, 0.282774971706, 0.122589736907}, 149765721168.6},
    {56100.30, {-0.525158301172, 0.808033988754, 0.267001557541}, 393068907.9, {-0.022159940254, 0.917269661872, 0.397649725835}, 152045411079.1},
};

TEST(SunMoonSeries, AgreesWithAccuratePositionsOverThreeDecades) {
  const auto moon = load<kMoonTermCapacity>(kMoonLines, kMeanParallaxFactor);
  const auto sun = load<kSunTermCapacity>(kSunLines, 1.0);
  for (const Reference& ref : kReferences) {
    SCOPED_TRACE(ref.t);
    double se, ce;
    obliquity(ref.t, se, ce);
    double u[3], x[3];
    moon_position_series(moon, se, ce, ref.t, u[0], u[1], u[2], x[0], x[1], x[2]);
    EXPECT_LT(angle_between(u, ref.moon_u), 120.0 * kArcsecond);
    const double moon_r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    EXPECT_NEAR(moon_r / ref.moon_r, 1.0, 5e-4);

    sun_position_series(sun, se, ce, ref.t, u[0], u[1], u[2], x[0], x[1], x[2]);
    EXPECT_LT(angle_between(u, ref.sun_u), 60.0 * kArcsecond);
    const double sun_r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    EXPECT_NEAR(sun_r / ref.sun_r, 1.0, 1e-4);
  }
}

// With only a constant distance term each body lies at its reference
// distance in the direction of its mean longitude on the ecliptic. At the
// retarded epoch origin (T = 0) the mean longitudes are the constants of
// the argument table: Moon L = 218.3164325 deg, Sun L - D = -79.53393056 deg.
TEST(SunMoonSeries, ConstantDistanceTermGivesMeanLongitudeAtReferenceDistance) {
  const double eps = 23.43929111111111 * kPi / 180.0;
  const double se = std::sin(eps), ce = std::cos(eps);
  struct Case {
    bool moon;
    double t;           // epoch whose retarded epoch is J2000.0
    double lambda_deg;  // expected mean longitude
    double r;           // expected distance, metres
  };
  const Case cases[] = {
      {true, 51544.5 + 1.483938493731103e-05, 218.3164325, 384370763.2327856},
      {false, 51544.5 + 0.005775518329892718, 218.3164325 - 297.85036306, 149597870660.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moon ? "Moon" : "Sun");
    double u[3], x[3];
    if (c.moon) {
      MoonSeriesTable moon;
      set_row(moon, 1, 10, 1.0, {0, 0, 0, 0});
      moon_position_series(moon.codes, moon.amplitudes, &moon.multipliers[0][0], se,
                           ce, c.t, u[0], u[1], u[2], x[0], x[1], x[2]);
    } else {
      SunSeriesTable sun;
      set_row(sun, 1, 10, 1.0, {0, 0, 0, 0});
      sun_position_series(sun.codes, sun.amplitudes, &sun.multipliers[0][0], se, ce,
                          c.t, u[0], u[1], u[2], x[0], x[1], x[2]);
    }
    const double lam = c.lambda_deg * kPi / 180.0;
    EXPECT_NEAR(u[0], std::cos(lam), 1e-9);
    EXPECT_NEAR(u[1], std::sin(lam) * ce, 1e-9);
    EXPECT_NEAR(u[2], std::sin(lam) * se, 1e-9);
    EXPECT_NEAR(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), c.r, c.r * 1e-14);
  }
}

// A Moon latitude term tilts the direction out of the ecliptic by its value;
// the same row in the Sun table, and rows of unknown codes, change nothing.
TEST(SunMoonSeries, LatitudeTermsAndUnknownCodes) {
  const double eps = 0.4;
  const double se = std::sin(eps), ce = std::cos(eps);
  const double t = 51544.5 + 1.483938493731103e-05;  // Moon arguments at T = 0
  const double F0 = 93.27191028 * kPi / 180.0;
  const double lam = 218.3164325 * kPi / 180.0;
  const double a = 1000.0 * kArcsecond;

  MoonSeriesTable moon;
  set_row(moon, 1, 10, 1.0, {0, 0, 0, 0});
  set_row(moon, 2, 30, a, {0, 0, 1, 0});
  set_row(moon, 3, 40, 5.0, {1, 0, 0, 0});    // unknown code
  set_row(moon, 109, 0, 7.0, {0, 1, 0, 0});   // unfilled-looking row with an amplitude
  double u[3], x[3];
  moon_position_series(moon.codes, moon.amplitudes, &moon.multipliers[0][0], se, ce,
                       t, u[0], u[1], u[2], x[0], x[1], x[2]);
  const double beta = a * std::sin(F0);
  EXPECT_NEAR(u[0], std::cos(beta) * std::cos(lam), 1e-12);
  EXPECT_NEAR(u[1], std::cos(beta) * std::sin(lam) * ce - std::sin(beta) * se, 1e-12);
  EXPECT_NEAR(u[2], std::cos(beta) * std::sin(lam) * se + std::sin(beta) * ce, 1e-12);
  EXPECT_NEAR(x[2], u[2] * 384370763.2327856, 1e-3);

  // The last row of the Moon table is visited: a distance term there counts.
  set_row(moon, 109, 10, 1.0, {0, 0, 0, 0});
  moon_position_series(moon.codes, moon.amplitudes, &moon.multipliers[0][0], se, ce,
                       t, u[0], u[1], u[2], x[0], x[1], x[2]);
  EXPECT_NEAR(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), 384370763.2327856 / 2.0, 1e-6);

  SunSeriesTable sun;
  set_row(sun, 1, 10, 1.0, {0, 0, 0, 0});
  double u0[3], x0[3];
  const double ts = 51544.5 + 0.005775518329892718;
  sun_position_series(sun.codes, sun.amplitudes, &sun.multipliers[0][0], se, ce, ts,
                      u0[0], u0[1], u0[2], x0[0], x0[1], x0[2]);
  set_row(sun, 2, 30, a, {0, 0, 1, 0});
  set_row(sun, 3, 11, a, {0, 1, 0, 0});
  sun_position_series(sun.codes, sun.amplitudes, &sun.multipliers[0][0], se, ce, ts,
                      u[0], u[1], u[2], x[0], x[1], x[2]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(u[i], u0[i]);
    EXPECT_EQ(x[i], x0[i]);
  }
}

// Before J2000.0 the argument polynomials are negative and their remainders
// lie in (-360, 0) degrees; the positions stay continuous across J2000.0.
TEST(SunMoonSeries, ArgumentsBeforeJ2000AreReducedKeepingTheirSign) {
  double L, l, lp, F, D;
  series_fundamental_arguments(-0.5, L, l, lp, F, D);
  for (double v : {L, l, lp, F, D}) {
    EXPECT_LT(v, 0.0);
    EXPECT_GT(v, -2.0 * kPi);
  }
  // l' at T = -0.5: 357.52772333 - 17999.52517 - 0.00004007 + 4.1625e-7 deg.
  const double lp_deg = 357.52772333 - 17999.52517 - 0.00016028 * 0.25 + 3.33e-6 * 0.125;
  EXPECT_NEAR(lp, std::fmod(lp_deg, 360.0) * kPi / 180.0, 1e-12);

  const auto sun = load<kSunTermCapacity>(kSunLines, 1.0);
  const double se = std::sin(0.409), ce = std::cos(0.409);
  const double t0 = 51544.5 + 0.005775518329892718;
  double ua[3], ub[3], x[3];
  sun_position_series(sun.codes, sun.amplitudes, &sun.multipliers[0][0], se, ce,
                      t0 - 1e-6, ua[0], ua[1], ua[2], x[0], x[1], x[2]);
  sun_position_series(sun.codes, sun.amplitudes, &sun.multipliers[0][0], se, ce,
                      t0 + 1e-6, ub[0], ub[1], ub[2], x[0], x[1], x[2]);
  EXPECT_LT(angle_between(ua, ub), 1e-7);
}

TEST(SunMoonSeries, DistanceTermPresence) {
  SunSeriesTable sun;
  EXPECT_FALSE(series_has_distance_term(sun.codes, kSunTermCapacity));
  set_row(sun, 7, 10, 1.0, {0, 0, 0, 0});
  EXPECT_TRUE(series_has_distance_term(sun.codes, kSunTermCapacity));
}

}  // namespace
}  // namespace slr

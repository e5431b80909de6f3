#include "orbit_core/time_scales.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace slr {
namespace {

constexpr double kPi = 3.141592653589793;

// Leap second steps as published in the IERS list (/usr/share/zoneinfo/
// leap-seconds.list): NTP seconds since 1900-01-01 0h UTC (MJD 15020) of the
// first instant of each step, and TAI - UTC from then on, in seconds.
struct PublishedStep {
  double ntp_seconds;
  double tai_minus_utc_s;
};
constexpr PublishedStep kPublishedSteps[] = {
    {2272060800.0, 10}, {2287785600.0, 11}, {2303683200.0, 12}, {2335219200.0, 13}, {2366755200.0, 14},
    {2398291200.0, 15}, {2429913600.0, 16}, {2461449600.0, 17}, {2492985600.0, 18}, {2524521600.0, 19},
    {2571782400.0, 20}, {2603318400.0, 21}, {2634854400.0, 22}, {2698012800.0, 23}, {2776982400.0, 24},
    {2840140800.0, 25}, {2871676800.0, 26}, {2918937600.0, 27}, {2950473600.0, 28}, {2982009600.0, 29},
    {3029443200.0, 30}, {3076704000.0, 31}, {3124137600.0, 32}, {3345062400.0, 33}, {3439756800.0, 34},
    {3550089600.0, 35}, {3644697600.0, 36}, {3692217600.0, 37},
};

double tt_utc(double epoch) {
  double d = -1.0;
  tt_minus_utc_days(epoch, d);
  return d;
}

TEST(TtMinusUtc, EveryPublishedStepStartsOnItsFirstDay) {
  double previous_s = 10.0 + 32.184;  // the 1972 value also before 1972
  for (const PublishedStep& step : kPublishedSteps) {
    const double mjd = 15020.0 + step.ntp_seconds / 86400.0;
    const double tt_utc_s = step.tai_minus_utc_s + 32.184;
    SCOPED_TRACE(mjd);
    EXPECT_NEAR(tt_utc(mjd) * 86400.0, tt_utc_s, 1e-9);
    EXPECT_NEAR(tt_utc(mjd + 0.5) * 86400.0, tt_utc_s, 1e-9);
    EXPECT_NEAR(tt_utc(mjd - 0.1) * 86400.0, previous_s, 1e-9);
    EXPECT_NEAR(tt_utc(mjd - 1e-6) * 86400.0, previous_s, 1e-9);
    previous_s = tt_utc_s;
  }
  EXPECT_NEAR(tt_utc(70000.0) * 86400.0, 69.184, 1e-9);
}

TEST(TtMinusUtc, ValuesInDaysAtStepsAndBefore1972) {
  struct Case {
    double epoch, seconds;
  } cases[] = {
      {44786.0, 52.184}, {44785.999, 51.184}, {50083.0, 62.184}, {50082.9, 61.184},
      {50629.9, 62.184}, {53736.0, 65.184},   {41317.0, 42.184}, {41316.5, 42.184},
      {30000.0, 42.184}, {0.0, 42.184},       {44239.0, 51.184}, {44238.99, 50.184},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    EXPECT_DOUBLE_EQ(tt_utc(c.epoch), c.seconds / 86400.0);
  }
}

// Greenwich mean sidereal time (IAU 1982) from ERFA, computed once with
//   /usr/bin/python3 -c 'import erfa; print(repr(erfa.gmst82(2400000.5, mjd)))'
// (python3-erfa 2.0.0.1) for UT1 epochs 1975-2020. The table and the mean
// arguments below: tools/reference_values/time_scales.py.
struct GmstCase {
  double mjd, gmst_rad;
};
constexpr GmstCase kErfaGmst82[] = {
    {42413.0, 1.7457082917612112},        {44239.0, 1.7420794400233746},   {46000.5, 3.770463207887339},
    {49000.75, 0.40526776078574045},      {49700.3, 3.3288620572173215},   {50083.999, 1.7551319790490503},
    {51544.0, 1.744767163330613},         {51544.5, 4.894961212823059},    {51544.999999, 1.7619636547456885},
    {51805.0, 6.234695824860164},         {53736.0, 1.7541749818606718},   {55000.125, 5.436496450833154},
    {56109.6, 2.374335726371747},         {57754.0, 1.759954247921776},    {58849.9, 1.134619410277658},
    {47735.839156, 4.338194797936062},    {44892.507872, 3.608922532856141}, {53112.409933, 6.168740492408123},
    {43603.635244, 1.0865729457270206},   {51221.292505, 4.3143457388047555}, {48423.828727, 3.5416381739374856},
    {43366.328327, 1.3590004003217047},   {50753.721146, 5.247229138918192}, {43029.316138, 1.768049467121422},
    {49540.834102, 3.9414652559125543},
};

TEST(GreenwichMeanSiderealTime, MatchesErfaGmst82) {
  for (const GmstCase& c : kErfaGmst82) {
    SCOPED_TRACE(c.mjd);
    const double g = greenwich_mean_sidereal_time(c.mjd);
    EXPECT_GT(g, -2.0 * kPi);
    EXPECT_LT(g, 2.0 * kPi);
    EXPECT_NEAR(std::remainder(g - c.gmst_rad, 2.0 * kPi), 0.0, 1e-12);
  }
}

TEST(GreenwichMeanSiderealTime, SignFollowsTheUnreducedAngle) {
  // Before late 1999 the angle at 0h is negative, so the reduced value is in
  // (-2pi, 0) for a 1995 epoch (same sine and cosine as ERFA's value).
  const double g1995 = greenwich_mean_sidereal_time(49800.25);
  EXPECT_LT(g1995, 0.0);
  EXPECT_GT(g1995, -2.0 * kPi);
  const double erfa_1995 = 4.7341218309601345;  // erfa.gmst82(2400000.5, 49800.25)
  EXPECT_NEAR(std::sin(g1995), std::sin(erfa_1995), 1e-12);
  EXPECT_NEAR(std::cos(g1995), std::cos(erfa_1995), 1e-12);
  // After 2000 the angle is positive.
  EXPECT_GT(greenwich_mean_sidereal_time(55000.125), 0.0);
}

// Lunisolar mean arguments from the arcsecond polynomials evaluated exactly
// in rational arithmetic (python fractions.Fraction, the epoch taken exactly),
// reduced with the sign of the dividend and multiplied by the double
// 4.848136995860841e-06; then rounded to doubles.
struct LunisolarCase {
  double mjd;
  double args[5];  // L, l, l', F, D
};
constexpr LunisolarCase kLunisolar[] = {
    {15019.5, {4.719970157860206, -1.115183292542707, -0.0266015337708086, 0.19636847061105892, -0.16165796229352145}},
    {0.0, {-6.151473693658256, -1.6327170147968313, -0.7809893177599603, -5.706852108503648, -3.9831913052822587}},
    {33282.25, {1.1810599171657472, 3.8187422990554984, 6.2525913465448415, 0.9698828871438846, 2.571605188994655}},
    {44239.0, {1.3640088945071704, 1.5473633624781944, 6.234713325827486, 4.996083255568583, 2.763428119338096}},
    {51544.5, {3.8103396020506564, 2.3555491707811673, 6.239996339995942, 1.6279214118313479, 5.198471475449038}},
    {58849.875, {6.227922296057633, 3.1352444808345106, 6.243128884063384, 4.514078663118474, 1.3237311979938713}},
    {80000.0, {0.6853086700200777, 0.4516135515436175, 5.642187103901372, 5.952406730013463, 2.647856224613719}},
};

TEST(LunisolarMeanArguments, MatchExactPolynomials) {
  for (const LunisolarCase& c : kLunisolar) {
    SCOPED_TRACE(c.mjd);
    double a[5];
    lunisolar_mean_arguments(c.mjd, a[0], a[1], a[2], a[3], a[4]);
    for (int k = 0; k < 5; ++k) {
      // The epoch's conversion to a Julian Date costs up to 5e-11 rad in L.
      EXPECT_NEAR(a[k], c.args[k], 2e-10) << "argument " << k;
      EXPECT_GT(a[k], -2.0 * kPi);
      EXPECT_LT(a[k], 2.0 * kPi);
    }
  }
}

TEST(LunisolarMeanArguments, AtTheFundamentalEpoch) {
  double L, l, lp, F, D;
  lunisolar_mean_arguments(15019.5, L, l, lp, F, D);
  EXPECT_EQ(L, 973563.693 * 4.848136995860841e-06);
  EXPECT_DOUBLE_EQ(lp, (1006908.04 - 1012395.0) * 4.848136995860841e-06);
  EXPECT_LT(lp, 0.0);
  // The 32-bit conversion factor, not pi/648000 in double precision.
  EXPECT_GT(std::fabs(L - 973563.693 * (kPi / 648000.0)), 1e-8);
}

}  // namespace
}  // namespace slr

namespace slr {
namespace {

// Damaged epochs of a time-ordered list: inner ones out of order between
// neighbours in order, and the ends (one neighbour each) out of order or
// further than the longest arc (101.5 days) from that neighbour.
TEST(EpochOrderFaults, InnerAndEndEpochsAgainstTheirNeighbours) {
  using F = EpochOrderFault;
  const F n = F::kNone, o = F::kOutOfOrder, far = F::kFarFromNeighbour;
  struct Case {
    std::vector<double> epochs;
    std::vector<F> faults;
  };
  const Case cases[] = {
      {{}, {}},
      {{50000.0, 52000.0}, {n, n}},  // too few to judge
      {{50000.0, 50001.0, 50002.0, 50003.0}, {n, n, n, n}},
      {{50000.0, 50005.0, 50002.0, 50003.0}, {n, o, n, n}},
      {{50000.0, 50001.0, 50002.0, 87999.5}, {n, n, n, far}},
      {{48000.0, 50001.0, 50002.0, 50003.0}, {far, n, n, n}},
      {{50002.5, 50001.0, 50002.0, 50003.0}, {o, n, n, n}},
      {{50000.0, 50001.0, 50002.0, 50000.5}, {n, n, n, o}},
      // An end on the wrong side of its neighbour only: the neighbour is the
      // one out of order between the end and the record beyond (the first
      // and the last of these rows used to name the end).
      {{50001.5, 50001.0, 50002.0, 50003.0}, {n, o, n, n}},
      {{50000.0, 50001.0, 50002.0, 50001.5}, {n, n, o, n}},
      {{50000.0, 50001.0, 50003.0, 50002.0}, {n, n, o, n}},
      // A second record far too early, a last-but-one far too late: that
      // record is named, the good end is kept.
      {{100.0, 50.0, 100.1, 100.2, 100.3}, {n, o, n, n, n}},
      {{100.0, 100.1, 100.2, 150.0, 100.3}, {n, n, n, o, n}},
      {{50000.0, 48000.0, 50000.1, 50000.2, 50000.3}, {n, o, n, n, n}},
      {{50000.0, 50000.1, 50000.2, 52000.0, 50000.3}, {n, n, n, o, n}},
      // A second record far too late, a last-but-one far too early: the gap
      // of the end to it is no measure (it fails the inner test).
      {{50000.0, 52000.0, 50000.1, 50000.2, 50000.3}, {n, o, n, n, n}},
      {{50000.0, 50000.1, 50000.2, 48000.0, 50000.3}, {n, n, n, o, n}},
      // 101.5 days exactly is still one arc; a little more is not.
      {{49898.5, 50000.0, 50001.0, 50102.5}, {n, n, n, n}},
      {{49898.4, 50000.0, 50001.0, 50102.6}, {far, n, n, far}},
      // An end far from a neighbour that is itself out of order is judged
      // against the record beyond: both damaged records are named (this row
      // used to keep the first record, 10,000 days away).
      {{40000.0, 50003.0, 50001.0, 50002.0}, {far, o, n, n}},
      {{50001.0, 50002.0, 50000.0, 60000.0}, {n, n, o, far}},
      // Three records: the other end is no measure for an end.
      {{40000.0, 50003.0, 50001.0}, {n, o, n}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(epoch_order_faults(c.epochs), c.faults) << ::testing::PrintToString(c.epochs);
  }
}

}  // namespace
}  // namespace slr

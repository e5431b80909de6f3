#include "orbit_core/time_scales.hpp"
#include "orbit_core/constants.hpp"

#include <cmath>

namespace slr {

namespace {


// One step of TT - UTC: from its first UTC day on (MJD) the difference is
// TAI - UTC + 32.184 s.
struct LeapStep {
  double first_mjd;
  double tt_minus_utc_s;
};

// Every step of UTC since 1972-01-01, in ascending order. Before the first
// row the value of the first row is taken (the stepped UTC starts there).
//
// Maintenance: when the IERS announces a new leap second (Bulletin C, sent
// about six months ahead), add a row {MJD of the first day of the new
// value, previous value + 1.0}: the MJD of 1 January or 1 July of that
// year. Check the new row against the IERS file leap-seconds.list (Debian
// ships it as /usr/share/zoneinfo/leap-seconds.list: its NTP seconds / 86400
// + 15020 give the MJD, its TAI - UTC + 32.184 the value), and extend the
// table test of time_scales_test.cpp, which compares every row with that
// file. Until a row is added, epochs after the last step keep its value.
constexpr LeapStep kLeapSteps[] = {
    {41317.0, 42.184},  // 1972-01-01
    {41499.0, 43.184},  // 1972-07-01
    {41683.0, 44.184},  // 1973-01-01
    {42048.0, 45.184},  // 1974-01-01
    {42413.0, 46.184},  // 1975-01-01
    {42778.0, 47.184},  // 1976-01-01
    {43144.0, 48.184},  // 1977-01-01
    {43509.0, 49.184},  // 1978-01-01
    {43874.0, 50.184},  // 1979-01-01
    {44239.0, 51.184},  // 1980-01-01
    {44786.0, 52.184},  // 1981-07-01
    {45151.0, 53.184},  // 1982-07-01
    {45516.0, 54.184},  // 1983-07-01
    {46247.0, 55.184},  // 1985-07-01
    {47161.0, 56.184},  // 1988-01-01
    {47892.0, 57.184},  // 1990-01-01
    {48257.0, 58.184},  // 1991-01-01
    {48804.0, 59.184},  // 1992-07-01
    {49169.0, 60.184},  // 1993-07-01
    {49534.0, 61.184},  // 1994-07-01
    {50083.0, 62.184},  // 1996-01-01
    {50630.0, 63.184},  // 1997-07-01
    {51179.0, 64.184},  // 1999-01-01
    {53736.0, 65.184},  // 2006-01-01
    {54832.0, 66.184},  // 2009-01-01
    {56109.0, 67.184},  // 2012-07-01
    {57204.0, 68.184},  // 2015-07-01
    {57754.0, 69.184},  // 2017-01-01
};

// Arcseconds to radians: pi/648000 as a 32-bit real widened to a double.
constexpr double kArcsecToRad = 4.848136995860841e-06;
constexpr double kArcsecPerCircle = 1296000.0;


// A cubic in T (arcseconds), coefficients of T^0..T^3.
double cubic_arcsec(const double c[4], double T) { return ((c[3] * T + c[2]) * T + c[1]) * T + c[0]; }

}  // namespace

void tt_minus_utc_days(const double& epoch_mjd, double& difference_days) {
  double seconds = kLeapSteps[0].tt_minus_utc_s;
  for (const LeapStep& step : kLeapSteps) {
    if (step.first_mjd <= epoch_mjd) seconds = step.tt_minus_utc_s;
  }
  difference_days = seconds / kSecondsPerDay;
}

double greenwich_mean_sidereal_time(const double& epoch_ut_mjd) {
  // Start of the UT day (truncation toward zero from MJD 40000) and the
  // fraction of the day elapsed since.
  const double day = 40000.0 + std::trunc(epoch_ut_mjd - 40000.0);
  const double fraction = epoch_ut_mjd - day;
  // Julian centuries from J2000.0 to 0h UT of the day.
  const double T = (day - 51544.5) / 36525.0;
  // IAU 1982 sidereal time at 0h UT, radians.
  const double theta0 =
      ((-4.508767234318685e-10 * T + 6.770713944903336e-06) * T + 628.3319706888409) * T + 1.753368559233266;
  // Sidereal days per solar day.
  const double ratio = (-5.893984333409384e-15 * T + 5.900575455674703e-11) * T + 1.002737909350795;
  // Remainder with the sign of the dividend: the result lies in (-2pi, 2pi).
  return std::fmod(theta0 + ratio * fraction * kTwoPi, kTwoPi);
}

void lunisolar_mean_arguments(const double& epoch_tt_mjd, double& L, double& l, double& lp, double& F, double& D) {
  // Julian centuries from JD 2415020.0 (1900 January 0.5).
  const double jd = epoch_tt_mjd + 2400000.5;
  const double T = (jd - 2415020.0) / 36525.0;

  // Mean longitudes in arcseconds: Moon, Moon's perigee, Moon's ascending
  // node, Sun, Sun's perigee.
  static constexpr double kMoon[4] = {973563.693, 1732564379.31, -4.08, 0.0068};
  static constexpr double kMoonPerigee[4] = {1203586.75, 14648522.52, -37.17, -0.045};
  static constexpr double kMoonNode[4] = {933059.79, -6962911.23, 7.48, 0.008};
  static constexpr double kSun[4] = {1006908.04, 129602768.13, 1.089, 0.0};
  static constexpr double kSunPerigee[4] = {1012395.0, 6189.03, 1.63, 0.012};

  const double moon = cubic_arcsec(kMoon, T);
  const double moon_perigee = cubic_arcsec(kMoonPerigee, T);
  const double moon_node = cubic_arcsec(kMoonNode, T);
  const double sun = cubic_arcsec(kSun, T);
  const double sun_perigee = cubic_arcsec(kSunPerigee, T);

  // Reduced with the sign of the dividend, then to radians.
  auto to_rad = [](double arcsec) { return std::fmod(arcsec, kArcsecPerCircle) * kArcsecToRad; };
  L = to_rad(moon);
  l = to_rad(moon - moon_perigee);
  lp = to_rad(sun - sun_perigee);
  F = to_rad(moon - moon_node);
  D = to_rad(moon - sun);
}

std::vector<EpochOrderFault> epoch_order_faults(const std::vector<double>& epochs_mjd) {
  const std::size_t n = epochs_mjd.size();
  std::vector<EpochOrderFault> faults(n, EpochOrderFault::kNone);
  if (n < 3) return faults;
  const std::vector<double>& e = epochs_mjd;
  // Inner epochs first: one out of order between two neighbours in order.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (out_of_time_order(e[i - 1], e[i], e[i + 1])) faults[i] = EpochOrderFault::kOutOfOrder;
  }
  // The nearest inner epoch that passed, walking inwards from an end: the
  // one an end's gap is measured against (none: 0).
  auto trusted_inner = [&](std::size_t from, int step) -> std::size_t {
    for (std::size_t i = from; i >= 1 && i + 1 < n; i = static_cast<std::size_t>(static_cast<long>(i) + step)) {
      if (faults[i] == EpochOrderFault::kNone) return i;
    }
    return 0;
  };
  // An end has one neighbour only. It is out of order when it lies on the
  // wrong side of its neighbour and of the record beyond as well (on the
  // wrong side of the neighbour alone, the neighbour is the damaged one and
  // the inner test has named it). It lies far from the rest when it is more
  // than the longest arc from the nearest inner epoch that passed.
  if (e[0] > e[1] && e[0] > e[2]) {
    faults[0] = EpochOrderFault::kOutOfOrder;
  } else if (const std::size_t r = trusted_inner(1, +1); r != 0 && e[r] - e[0] > kLongestArcDays) {
    faults[0] = EpochOrderFault::kFarFromNeighbour;
  }
  if (e[n - 1] < e[n - 2] && e[n - 1] < e[n - 3]) {
    faults[n - 1] = EpochOrderFault::kOutOfOrder;
  } else if (const std::size_t r = trusted_inner(n - 2, -1); r != 0 && e[n - 1] - e[r] > kLongestArcDays) {
    faults[n - 1] = EpochOrderFault::kFarFromNeighbour;
  }
  return faults;
}

const char* epoch_order_fault_text(EpochOrderFault fault) {
  switch (fault) {
    case EpochOrderFault::kOutOfOrder:
      return "is out of time order";
    case EpochOrderFault::kFarFromNeighbour:
      return "lies more than 101.5 days from its neighbour";
    case EpochOrderFault::kNone:
      break;
  }
  return "is in time order";
}

}  // namespace slr

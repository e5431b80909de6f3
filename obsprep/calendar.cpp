#include "obsprep/calendar.hpp"

#include <cmath>

namespace slr {

namespace {

// MJD 15078 is 1900-02-28, the day before the day count starts; day 73049 of
// the count is 2100-02-28, the last day of the four-year rule.
constexpr double kDayBeforeCount = 15078.0;
constexpr std::int64_t kLastCountedDay = 73049;

// Date of a whole MJD by the full Gregorian rule (400-year cycles counted
// from 0000-03-01), for days outside the four-year span.
void gregorian_date(std::int64_t mjd_day, std::int32_t& day, std::int32_t& month, std::int32_t& year) {
  const std::int64_t z = mjd_day - 40587 + 719468;  // days since 0000-03-01
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
  day = static_cast<std::int32_t>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  month = static_cast<std::int32_t>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  year = static_cast<std::int32_t>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

void mjd_to_calendar(const double& mjd, std::int32_t& day, std::int32_t& month, std::int32_t& year,
                     std::int32_t& hour, std::int32_t& minute, std::int32_t& second, double& seconds) {
  // Time of day. The offset of two tenths of a microday lifts epochs that lie
  // a rounding error below a whole second into it.
  const double t = mjd + 2e-7;
  double f = std::fmod(t, 1.0);
  if (f < 0.0) f += 1.0;  // epochs before MJD 0: time of day from the start of the day
  double day_number = t - f;
  // Each unit is the remainder after the whole units taken so far, so that a
  // value rounded up by the 1e-12 margin (2.9999999999995 h read as 3 h)
  // leaves a tiny negative remainder, not a whole unit counted twice.
  const double h = 24.0 * f;
  hour = static_cast<std::int32_t>(h + 1e-12);
  const double m = 60.0 * (h - hour);
  minute = static_cast<std::int32_t>(m + 1e-12);
  const double s = 60.0 * (m - minute);
  second = static_cast<std::int32_t>(s + 1e-12);
  seconds = s;
  if (second >= 60) {
    second -= 60;
    seconds -= 60.0;
    minute += 1;
  }
  if (minute >= 60) {
    minute -= 60;
    hour += 1;
  }
  if (hour >= 24) {
    hour -= 24;
    day_number += 1.000000000001;
  }

  // Date. Days are counted from 1900-03-01 = day 1, so that each counted year
  // begins on the 1st of March and ends with February and its leap day.
  const double x = day_number - kDayBeforeCount;
  const std::int64_t n = static_cast<std::int64_t>(x + 1e-8);
  if (n < 1 || n > kLastCountedDay) {
    gregorian_date(static_cast<std::int64_t>(std::floor(day_number + 1e-8)), day, month, year);
    return;
  }
  // Whole quadrennia; 1461.01 puts the last day of a quadrennium into it.
  const std::int64_t q = static_cast<std::int64_t>(x / 1461.01 + 1e-8);
  const std::int64_t r = n - 1461 * q;  // 1 ... 1461
  const std::int64_t y = static_cast<std::int64_t>(static_cast<double>(r) / 365.25 + 1e-8);
  year = static_cast<std::int32_t>(4 * q + y + 1900);
  if (r == 1461) {
    month = 2;
    day = 29;
    return;
  }
  const std::int64_t d = r - 365 * y;  // day of the counted year, 1 ... 366
  const std::int64_t k = static_cast<std::int64_t>((static_cast<double>(d) - 0.5) / 30.6 + 1e-8);
  month = static_cast<std::int32_t>(k + 3);
  day = static_cast<std::int32_t>(d - static_cast<std::int64_t>(30.6 * month - 91.3 + 1e-8));
  if (month > 12) {
    month -= 12;
    year += 1;
  }
}

CalendarEpoch mjd_to_calendar(double mjd) {
  CalendarEpoch e;
  mjd_to_calendar(mjd, e.day, e.month, e.year, e.hour, e.minute, e.second, e.seconds);
  return e;
}

}  // namespace slr

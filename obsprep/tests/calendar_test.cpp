// mjd_to_calendar against independent calendars: a day-by-day Gregorian
// calendar stepped in the test itself over 1900-2100, and spot values from
// Python's datetime (datetime(1858, 11, 17) + timedelta(days = MJD + 2e-7),
// computed once with /usr/bin/python3 by tools/reference_values/calendar_dates.py;
// the 2e-7 d is the routine's offset).
#include "obsprep/calendar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace slr {
namespace {

struct SpotCase {
  double mjd;
  int day, month, year, hour, minute, second;
  double seconds;
};

const SpotCase kDatetimeSpots[] = {
    {15079.0, 1, 3, 1900, 0, 0, 0, 0.01728},                      // first day of the day count
    {16539.0, 29, 2, 1904, 0, 0, 0, 0.01728},                     // last day of a quadrennium
    {16540.0, 1, 3, 1904, 0, 0, 0, 0.01728},
    {51544.5, 1, 1, 2000, 12, 0, 0, 0.01728},
    {51603.75, 29, 2, 2000, 18, 0, 0, 0.01728},
    {88127.125, 28, 2, 2100, 3, 0, 0, 0.01728},                   // last day of the four-year rule
    {88128.0, 1, 3, 2100, 0, 0, 0, 0.01728},                      // 2100 has no 29 February
    {15078.9, 28, 2, 1900, 21, 36, 0, 0.01728},                   // 1900 has none either
    {15020.0, 1, 1, 1900, 0, 0, 0, 0.01728},
    {49718.3, 1, 1, 1995, 7, 12, 0, 0.01728},
    {54865.041672453706, 3, 2, 2009, 1, 0, 0, 0.51728},
    {51544.999999, 1, 1, 2000, 23, 59, 59, 59.93088},             // 1e-6 d before midnight
    {51544.9999999, 2, 1, 2000, 0, 0, 0, 0.00864},                // 1e-7 d before: next day
    {44239.123456789, 1, 1, 1980, 2, 57, 46, 46.68385},
    {88433.987654321, 31, 12, 2100, 23, 42, 13, 13.350614},
};

TEST(MjdToCalendar, MatchesPythonDatetime) {
  for (const auto& c : kDatetimeSpots) {
    std::int32_t day, month, year, hour, minute, second;
    double seconds;
    mjd_to_calendar(c.mjd, day, month, year, hour, minute, second, seconds);
    EXPECT_EQ(year, c.year) << c.mjd;
    EXPECT_EQ(month, c.month) << c.mjd;
    EXPECT_EQ(day, c.day) << c.mjd;
    EXPECT_EQ(hour, c.hour) << c.mjd;
    EXPECT_EQ(minute, c.minute) << c.mjd;
    EXPECT_EQ(second, c.second) << c.mjd;
    EXPECT_NEAR(seconds, c.seconds, 2e-6) << c.mjd;
  }
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Every day from 1900-01-01 (MJD 15020) to 2100-12-31, stepped one day at a
// time, at several times of day. The expected time of day is the fraction's
// exact time in microseconds plus the routine's 17280 microseconds.
TEST(MjdToCalendar, EveryDayFrom1900To2100) {
  const int month_length[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Day fractions with their exact time of day in microseconds.
  const struct {
    double fraction;
    std::int64_t microseconds;
  } times[] = {{0.0, 0},
               {0.1, 8640000000},
               {0.25, 21600000000},
               {0.5, 43200000000},
               {3600.5 / 86400.0, 3600500000},
               {0.999, 86313600000},
               {0.9999997, 86399974080}};
  int year = 1900, month = 1, day = 1;
  long checked = 0;
  for (int mjd = 15020; mjd <= 88433; ++mjd) {
    for (const auto& tm : times) {
      const CalendarEpoch e = mjd_to_calendar(mjd + tm.fraction);
      const std::int64_t us = tm.microseconds + 17280;
      ASSERT_EQ(e.year, year) << "MJD " << mjd << " + " << tm.fraction;
      ASSERT_EQ(e.month, month) << "MJD " << mjd << " + " << tm.fraction;
      ASSERT_EQ(e.day, day) << "MJD " << mjd << " + " << tm.fraction;
      ASSERT_EQ(e.hour, us / 3600000000) << "MJD " << mjd << " + " << tm.fraction;
      ASSERT_EQ(e.minute, us / 60000000 % 60) << "MJD " << mjd << " + " << tm.fraction;
      ASSERT_EQ(e.second, us / 1000000 % 60) << "MJD " << mjd << " + " << tm.fraction;
      ASSERT_NEAR(e.seconds, (us % 60000000) * 1e-6, 2e-5) << "MJD " << mjd << " + " << tm.fraction;
      ++checked;
    }
    const int length = (month == 2 && is_leap(year)) ? 29 : month_length[month - 1];
    if (++day > length) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  EXPECT_EQ(year, 2101);
  EXPECT_EQ(checked, (88433 - 15020 + 1) * 7L);
}

// Epochs that the offset lifts onto a whole minute, up to the rounding of the
// MJD in double precision: whatever side of the minute the sum falls on, the
// carries keep hour, minute, second and seconds consistent and the time of
// day within 1e-5 s of the minute, on the right date (the last minute of the
// day belongs to the next day, or to 23:59:59.99999... of the same day).
TEST(MjdToCalendar, EpochsAtWholeMinutesCarryConsistently) {
  for (int base : {15079, 16539, 51543, 51603, 88126}) {
    const CalendarEpoch today = mjd_to_calendar(base + 0.5);
    const CalendarEpoch tomorrow = mjd_to_calendar(base + 1.5);
    for (int j = 0; j <= 1440; ++j) {
      const CalendarEpoch e = mjd_to_calendar(base + j / 1440.0 - 2e-7);
      ASSERT_TRUE(e.hour >= 0 && e.hour < 24 && e.minute >= 0 && e.minute < 60) << base << " minute " << j;
      ASSERT_TRUE(e.second >= 0 && e.second < 60) << base << " minute " << j;
      ASSERT_TRUE(e.seconds > -1e-5 && e.seconds < 60.0 && std::fabs(e.seconds - e.second) < 1.0)
          << base << " minute " << j << " seconds " << e.seconds;
      const double time_of_day = e.hour * 3600.0 + e.minute * 60.0 + e.seconds;
      const bool next_day = e.day == tomorrow.day && e.month == tomorrow.month && e.year == tomorrow.year;
      const bool same_day = e.day == today.day && e.month == today.month && e.year == today.year;
      ASSERT_TRUE(next_day || same_day) << base << " minute " << j;
      const double expected = next_day ? (j - 1440) * 60.0 : j * 60.0;
      ASSERT_NEAR(time_of_day, expected, 1e-5) << base << " minute " << j;
    }
  }
}

// Near MJD 0 the time of day is resolved finely enough for the 1e-12
// rounding margins to bite: a few ulps below 1/1440 - 2e-7, the epoch plus
// 2e-7 d lies a hair below 00:01:00. The minute must be counted once, not
// once by the margin and again by the carry of 59.99999... seconds.
TEST(MjdToCalendar, MarginRoundingCountsAUnitOnce) {
  for (int j : {1, 2, 5, 60, 61, 719}) {
    double mjd = j / 1440.0 - 2e-7;
    for (int k = 0; k < 40; ++k) {
      mjd = std::nextafter(mjd, 0.0);
      const CalendarEpoch e = mjd_to_calendar(mjd);
      const double time_of_day = e.hour * 3600.0 + e.minute * 60.0 + e.seconds;
      ASSERT_NEAR(time_of_day, (mjd + 2e-7) * 86400.0, 1e-6) << "minute " << j << " step " << k;
      ASSERT_EQ(e.year, 1858);
      ASSERT_EQ(e.month, 11);
      ASSERT_EQ(e.day, 17);
    }
  }
}

}  // namespace
}  // namespace slr

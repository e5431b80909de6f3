// Modified Julian Date to Gregorian calendar date and time of day.
//
// Used for the month table and the dated print file of obsprep, the dated
// protocol and Earth rotation tables of ZEKLQAW and the print file, report and
// station file title of globsol. Reads no file and keeps no state.
#pragma once

#include <cstdint>

namespace slr {

// A calendar date with its time of day. `seconds` is the seconds of the
// minute with their fraction, `second` its whole part.
struct CalendarEpoch {
  std::int32_t day = 0, month = 0, year = 0;
  std::int32_t hour = 0, minute = 0, second = 0;
  double seconds = 0.0;
};

// Converts an epoch (MJD, days) to a calendar date and time of day. The epoch
// is advanced by 2e-7 d (0.01728 s) first, so that epochs a hair before a
// whole minute, hour or day give the next one; the returned seconds include
// this offset. Dates from 1900-03-01 to 2100-02-28 come from a day count that
// starts on 1900-03-01 with every fourth year a leap year; dates outside that
// span follow the full Gregorian rule.
void mjd_to_calendar(const double& mjd, std::int32_t& day, std::int32_t& month, std::int32_t& year,
                     std::int32_t& hour, std::int32_t& minute, std::int32_t& second, double& seconds);

CalendarEpoch mjd_to_calendar(double mjd);

}  // namespace slr

/*
 * Counts every accepted observation into a per-station table and later prints a month's summary
 * diagnostic from it. The first call of accumulate_statistics opens the print file named from that
 * observation's date, writes the month line and resets the table. Each later call finds or assigns
 * the station's row, raises the indicator counters and the per-day observation and pass counts.
 * print_summary_diagnostics reads the same table afterwards and writes two day tables, then the
 * counter columns grouped by indicator.
 */
#include "obsprep/data_statistics.hpp"

#include <cmath>
#include <string>

#include "obsprep/calendar.hpp"
#include "record_files/fortran_format.hpp"

namespace slr {

namespace {

// Right-aligned to ten characters and indexed by month - 1.
const char* const kMonthNames[12] = {"   January", "  February", "     March", "     April",
                                     "       May", "      June", "      July", "    August",
                                     " September", "   October", "  November", "  December"};

std::string two_digits(std::int32_t v) {
  // Only the last two decimal digits are kept: 7 gives "07", 123 gives "23".
  return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10);
}

// Counter column of an indicator value: `first` for value 0, one further per
// value up to `last_value`, `above` for larger values, none (0) for negative.
int column_for(std::int32_t value, int first, std::int32_t last_value, int above) {
  if (value < 0) return 0;
  if (value > last_value) return above;
  // With first 2 and last_value 1, value 0 gives column 2, 1 gives 3, and 2 or more give 4 through
  // the test above.
  return first + value;
}

void add(DataStatistics& s, int row, int column) {
  // Column 0 comes from a negative indicator value and counts nothing.
  if (column > 0) s.counters(row, column) += 1;
}

// One half of a day table: the header of days first_day ... first_day + 15 and
// a row per station.
void write_day_half(ListingFile& print, const DataStatistics& s, bool passes, int first_day) {
  std::string header = fmt_x(10);
  // Sixteen days per half; the halves start at 1 and 16, so day 16 appears in both and the second
  // reaches day 31.
  for (int d = first_day; d < first_day + 16; ++d) header += fmt_i(d, 4);
  print.line(header);
  print.line("");
  for (int row = 1; row <= s.number_of_stations; ++row) {
    std::string text = fmt_i(s.station(row), 6) + " :  ";
    for (int d = first_day; d < first_day + 16; ++d)
      text += fmt_i(passes ? s.passes_per_day(row, d) : s.observations_per_day(row, d), 4);
    print.line(text);
  }
  print.line("");
}

// Per station: number, " : " and the counter columns first ... last.
void write_counter_rows(ListingFile& print, const DataStatistics& s, int first, int last) {
  for (int row = 1; row <= s.number_of_stations; ++row) {
    std::string text = fmt_i(s.station(row), 6) + " : ";
    for (int c = first; c <= last; ++c) text += fmt_i(s.counters(row, c), 7);
    print.line(text);
  }
}

}  // namespace

std::string dated_prt_file_name(double epoch) {
  const CalendarEpoch date = mjd_to_calendar(epoch);
  // Two digits of the year: 1995 gives 95, 2009 gives 09.
  const std::int32_t year_of_century = ((date.year % 100) + 100) % 100;
  return two_digits(date.day) + two_digits(date.month) + two_digits(year_of_century) + ".prt";
}

void open_dated_prt_file(double epoch, DatedPrintFile& print) {
  print.name = dated_prt_file_name(epoch);
  screen().say("name of PrinT file is  " + print.name + "  ");
  print.file.open(print.name);
}

void accumulate_statistics(std::int32_t accepted_count, double epoch, std::int16_t station,
                           const IndicatorBlock& indicators, DataStatistics& s, DatedPrintFile& print) {
  const CalendarEpoch date = mjd_to_calendar(epoch);
  const int day = date.day;

  // Only the first observation of the run opens the file, so the month line names that
  // observation's month.
  if (accepted_count == 1) {
    open_dated_prt_file(epoch, print);
    print.file.line("");
    print.file.say(" there are observations for  " + std::string(kMonthNames[date.month - 1]) + "   of " +
                   fmt_i(date.year, 4) + "  year");
    print.file.line("");
    // The reset follows the file opening, so every count starts with this first observation.
    s = DataStatistics();
  }

  // The station's row: its own, or the first free one.
  int row = 0;
  // Rows fill in order, so the first empty row ends the search. A station not yet seen takes that
  // row, with its number stored in counter column 1.
  for (int r = 1; r <= kMaxStatisticsStations; ++r) {
    if (s.station(r) == 0) {
      s.counters(r, 1) = station;
      if (r > s.number_of_stations) s.number_of_stations = r;
      row = r;
      break;
    }
    if (s.station(r) == station) {
      row = r;
      break;
    }
  }
  // All rows are held by other stations; the observation is reported and not counted at all.
  if (row == 0) {
    screen().say("strange case " + std::to_string(station) + " " + std::to_string(kMaxStatisticsStations));
    return;
  }

  add(s, row, column_for(indicators(7), 2, 1, 4));    // refraction indicator
  add(s, row, column_for(indicators(8), 5, 1, 7));    // centre-of-mass indicator
  add(s, row, column_for(indicators(5), 8, 3, 12));   // epoch event
  add(s, row, column_for(indicators(6), 13, 9, 23));  // time scale
  const std::int32_t wavelength = indicators(9);
  if (wavelength == 5320) {
    add(s, row, 24);
  } else if (wavelength == 6943) {
    add(s, row, 25);
  } else if (wavelength >= 0) {
    add(s, row, 26);
    if (wavelength == 0) add(s, row, 27);
  }
  add(s, row, 30);

  s.observations_per_day(row, day) += 1;
  // last_epoch starts at 0, so a station's first observation always begins a pass. A gap of 0.06 d
  // exceeds 0.05 d and adds a pass on this observation's day.
  if (std::fabs(epoch - s.last_epoch(row)) > kPassThresholdDays) s.passes_per_day(row, day) += 1;
  s.last_epoch(row) = epoch;
}

void print_summary_diagnostics(const DataStatistics& s, ListingFile& print) {
  if (s.number_of_stations == 0) return;

  print.line("");
  print.say("day by day - number of passage for station");
  print.line("");
  // Passes first, then observations, each split over days 1-16 and 16-31.
  write_day_half(print, s, true, 1);
  write_day_half(print, s, true, 16);

  print.say("day by day - number of observation for station");
  print.line("");
  write_day_half(print, s, false, 1);
  write_day_half(print, s, false, 16);

  print.line("    Summary Diagnostic of Data :  stations - observations");
  print.line("");

  const std::string yes_no_label = fmt_x(9) + "    Yes" + "     No" + " unknown";
  print.say("tropospheric refraction  :");
  print.say("Yes - data has been corrected using Marini-Murray formula");
  print.say(" No - data has not been corrected");
  print.line(yes_no_label);
  // Each block prints the counter columns of one indicator, in the order that column_for assigned
  // them.
  write_counter_rows(print, s, 2, 4);

  print.say("correction on the center of mass");
  print.say(" Yes - applied, No - not applied");
  print.line(yes_no_label);
  write_counter_rows(print, s, 5, 7);

  print.say("epoch event : g-Ground,s-Satellite,r-receive,t-transmit");
  print.line(fmt_x(9) + "   g.r." + "   s.t." + "   g.t." + "   s.r." + " unknown");
  write_counter_rows(print, s, 8, 12);

  print.say("epoch time scale");
  print.line(fmt_x(9) + "    UT0" + "    UT1" + "  UT2 " + "UTC-USNO" + "    A.1" + "    TAI" + "   A-S " +
             "UTC-BIH" + " unknwn" + " UTC-SU");
  write_counter_rows(print, s, 13, 22);

  print.say("wave length in  Angstrem");
  print.line(fmt_x(9) + "   5320" + "   6943" + "  other" + " no value");
  write_counter_rows(print, s, 24, 27);
}

}  // namespace slr

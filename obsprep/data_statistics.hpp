// Statistics of the ranging data, counted while obsprep reads them, and the
// summary diagnostic printed from them into the dated print file of the run.
//
// Per station (in the order of their first observations, at most 119) the
// table counts the passes and the observations per day of the month and the
// values of the indicators of every observation.
#pragma once

#include <cstdint>
#include <string>

#include "obsprep/merit_readers.hpp"
#include "record_files/console.hpp"

namespace slr {

constexpr int kMaxStatisticsStations = 119;
// Two observations of a station further apart than this (days) belong to
// different passes.
constexpr double kPassThresholdDays = 0.05;

// Counter columns, (row, column) with column 1 the station number:
// 2-4 refraction indicator 0, 1, above 1; 5-7 centre-of-mass indicator 0, 1,
// above 1; 8-12 epoch event 0, 1, 2, 3, above 3; 13-23 time scale 0 ... 9,
// above 9; 24 wavelength 5320 A, 25 6943 A, 26 any other (0 included), 27 no
// wavelength (0); 28, 29 unused; 30 every observation. Negative indicator
// values fall into no column.
struct DataStatistics {
  std::int32_t number_of_stations = 0;  // rows in use
  std::int32_t counter_table[kMaxStatisticsStations][30] = {};
  std::int32_t passes_table[kMaxStatisticsStations][31] = {};        // passes begun on day d of the month
  std::int32_t observations_table[kMaxStatisticsStations][31] = {};  // observations on day d of the month
  double last_epoch_table[kMaxStatisticsStations] = {};              // MJD, 0 before the first

  std::int32_t& counters(int row, int column) { return counter_table[row - 1][column - 1]; }
  std::int32_t counters(int row, int column) const { return counter_table[row - 1][column - 1]; }
  std::int32_t& passes_per_day(int row, int day) { return passes_table[row - 1][day - 1]; }
  std::int32_t passes_per_day(int row, int day) const { return passes_table[row - 1][day - 1]; }
  std::int32_t& observations_per_day(int row, int day) { return observations_table[row - 1][day - 1]; }
  std::int32_t observations_per_day(int row, int day) const { return observations_table[row - 1][day - 1]; }
  double& last_epoch(int row) { return last_epoch_table[row - 1]; }
  std::int32_t station(int row) const { return counter_table[row - 1][0]; }
};

// The dated print file of the run: its report, open from the first
// observation to the end of the run (the run closes it).
struct DatedPrintFile {
  ListingFile file;
  std::string name;  // DDMMYY.prt
};

// Name of the print file for an epoch (MJD): DDMMYY.prt from the calendar
// date, the year taken modulo 100.
std::string dated_prt_file_name(double epoch);

// Opens (creates or replaces) the print file named from the epoch's date and
// shows its name on the screen.
void open_dated_prt_file(double epoch, DatedPrintFile& print);

// Counts one accepted observation. `accepted_count` is the number of
// observations accepted so far including this one; the first opens the print
// file, writes the month line and zeroes the tables. `epoch` is the MJD in
// the time scale of the data.
void accumulate_statistics(std::int32_t accepted_count, double epoch, std::int16_t station,
                           const IndicatorBlock& indicators, DataStatistics& statistics, DatedPrintFile& print);

// Writes the summary diagnostic into the print file; nothing when no station
// was counted.
void print_summary_diagnostics(const DataStatistics& statistics, ListingFile& print);

}  // namespace slr

// The observed-station list of an orbit improvement run: the stations that
// have valid normal points in the prediction file ZEKL.DAT, in the order of
// their first occurrence, with the status flag each takes from STNQAW.KTB
// and the counts of its points and passes. Filled once by the scan of the
// prediction file and read by the interval loop, the Earth rotation step
// and the station coordinate adjustment.
#pragma once

#include <array>
#include <cstdint>

namespace slr {

// Capacity of the list: the capacity of the station table.
constexpr int kObservedStationCapacity = 119;

struct ObservedStationList {
  std::int16_t count = 0;
  std::array<std::int16_t, kObservedStationCapacity> station{};       // station number
  std::array<std::int16_t, kObservedStationCapacity> status{};        // station status flag
  std::array<std::int16_t, kObservedStationCapacity> observations{};  // valid normal points
  std::array<std::int16_t, kObservedStationCapacity> passes{};        // passes over the station

  // Entry j, 1-based.
  std::int16_t& Station(int j) { return station[static_cast<std::size_t>(j - 1)]; }
  std::int16_t Station(int j) const { return station[static_cast<std::size_t>(j - 1)]; }
  std::int16_t& Status(int j) { return status[static_cast<std::size_t>(j - 1)]; }
  std::int16_t Status(int j) const { return status[static_cast<std::size_t>(j - 1)]; }
  std::int16_t& Observations(int j) { return observations[static_cast<std::size_t>(j - 1)]; }
  std::int16_t Observations(int j) const { return observations[static_cast<std::size_t>(j - 1)]; }
  std::int16_t& Passes(int j) { return passes[static_cast<std::size_t>(j - 1)]; }
  std::int16_t Passes(int j) const { return passes[static_cast<std::size_t>(j - 1)]; }

  // The entry (1-based) of the first occurrence of a station number among
  // entries 1..count, or 0 when the station is not in the list.
  int find(std::int16_t number) const {
    const int n = count < kObservedStationCapacity ? count : kObservedStationCapacity;
    for (int j = 1; j <= n; ++j) {
      if (Station(j) == number) return j;
    }
    return 0;
  }
};

}  // namespace slr

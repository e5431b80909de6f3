// Fuzz target: the station coordinate file STNQAW.KTB.
#include "fuzz/fuzz_support.hpp"
#include "earth_models/station_file.hpp"


#include <memory>
using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "STNQAW.KTB", [] {
    auto table = std::make_unique<StationTable>();
    // Reads coordinates and flags; a false return ends the run before any check.
    if (!read_station_file(*table, StationFields::kCoordinatesAndFlags)) return;
    // Stations are numbered from 1 to count; each X, Y and Z in metres must be finite.
    for (int i = 1; i <= table->count; ++i) {
      fuzz::require_finite(table->station(i).x_m, "X");
      fuzz::require_finite(table->station(i).y_m, "Y");
      fuzz::require_finite(table->station(i).z_m, "Z");
    }
    // The epoch line is then read from the same file; its value is not checked, only that reading
    // it raises no finding.
    std::int32_t epoch = 0;
    read_station_file_epoch(epoch);
  });
}

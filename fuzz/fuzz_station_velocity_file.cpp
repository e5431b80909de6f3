// Fuzz target: the station velocity file ITRF93RV.KTB.
#include "fuzz/fuzz_support.hpp"
#include "earth_models/station_velocity_file.hpp"


#include <memory>
using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "ITRF93RV.KTB", [] {
    auto table = std::make_unique<StationVelocityTable>();
    // Reads velocities with their sigmas; a false return ends the run before any check.
    if (!read_station_velocity_file(*table, StationVelocityFields::kVelocitiesAndSigmas)) return;
    // For each station from 1 to count, all three components of the velocity and of its sigma, in
    // metres per year, must be finite.
    for (int i = 1; i <= table->count; ++i)
      for (int k = 0; k < 3; ++k) {
        fuzz::require_finite(table->station(i).velocity_m_per_year[k], "velocity");
        fuzz::require_finite(table->station(i).sigma_m_per_year[k], "velocity sigma");
      }
  });
}

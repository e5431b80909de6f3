// Fuzz target: the ocean loading table TiOcSt.KTB.
#include "fuzz/fuzz_support.hpp"
#include "earth_models/ocean_loading.hpp"


#include <memory>
using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "TiOcSt.KTB", [] {
    auto table = std::make_unique<OceanLoadingTable>();
    // The reader's messages go to the screen, which run_reader finishes after the read.
    read_ocean_loading_table(*table, screen());
    // Stations run from 1 to count; the amplitude and phase of each wave 1 to kOceanWaveCount must
    // be finite for every one.
    for (int i = 1; i <= table->count; ++i) {
      for (int w = 1; w <= kOceanWaveCount; ++w) {
        fuzz::require_finite(table->amplitude(i, w), "amplitude");
        fuzz::require_finite(table->phase(i, w), "phase");
      }
    }
  });
}

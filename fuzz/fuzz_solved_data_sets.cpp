// Fuzz target: globsol's record of solved data sets STNQAW.SOL.
#include "fuzz/fuzz_support.hpp"
#include "global_solution/solved_data_sets.hpp"

using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "STNQAW.SOL", [] {
    // Every data set the reader returns is checked station by station.
    for (const SolvedDataSet& set : read_solved_data_sets()) {
      for (const SetStation& station : set.stations) {
        for (double v : station.read_m) fuzz::require_finite(v, "read coordinate");
        // written_m is optional: its coordinates are checked only when present, the read
        // coordinates always.
        if (station.written_m) {
          for (double v : *station.written_m) fuzz::require_finite(v, "written coordinate");
        }
      }
    }
  });
}

// Fuzz target: the observation file ZEKE.DAT as ZEKL prepares it.
#include "fuzz/fuzz_support.hpp"
#include "earth_models/observation_preparation.hpp"
#include "earth_models/tide_tables.hpp"


#include <memory>
using namespace slr;

// ZEKE.DAT through ZEKL's observation preparation, with a station file of
// two stations and no tide tables.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_scratch_directory();
  fuzz::write_file("STNQAW.KTB",
                   " S : Epoch 49718\r\n"
                   "   7839         4194426.390         1162694.520         4647246.628 1 1GRAZ\r\n"
                   "   7090        -2389006.839         5043329.323        -3078524.971 1 2YARRAGADE\r\n");
  return fuzz::run_reader(data, size, "ZEKE.DAT", [] {
    auto tables = std::make_unique<LunisolarTideTables>();
    double start = 0.0, end = 0.0;
    ListingFile listing;
    prepare_observations(start, end, *tables, screen(), listing);
    fuzz::require_finite(start, "run interval start");
    fuzz::require_finite(end, "run interval end");
    if (end - start > 400.0) {
      std::fprintf(stderr, "run interval of %g days\n", end - start);
      std::abort();
    }
  });
}

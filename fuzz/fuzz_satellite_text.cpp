// Fuzz target: the satellite description file ZEK.SAT of ZEKLQAW.
#include "fuzz/fuzz_support.hpp"
#include "improvement/improvement_inputs.hpp"


using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "ZEK.SAT", [] {
    ListingFile listing;
    std::string title = empty_satellite_title();
    read_satellite_text(title, listing);
    if (title.size() != kSatelliteTitleLength) std::abort();
  });
}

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
    // The title is copied into files: no control byte in it.
    for (const char c : title) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
  });
}

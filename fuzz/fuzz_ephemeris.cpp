// Fuzz target: the JPL ephemeris file of lusfit.
#include "fuzz/fuzz_support.hpp"
#include "lunisolar_fit/ephemeris.hpp"


using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "EphemAll.jpl", [] {
    EphemerisFile eph;
    // Opens the file for the fixed epoch MJD 49780 and reads the record covering it; every double
    // of that record, numbered from 1, must be finite.
    open_ephemeris_file(49780.0, eph);
    read_ephemeris_record(49780.0, eph);
    for (int i = 1; i <= kEphemerisRecordDoubles; ++i) fuzz::require_finite(eph.record.D(i), "record value");
  });
}

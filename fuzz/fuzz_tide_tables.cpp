// Fuzz target: the lunar, solar and zonal-tide tables of ZEKL.
#include "fuzz/fuzz_support.hpp"
#include "earth_models/tide_tables.hpp"


#include <memory>
using namespace slr;

// The first byte chooses the table the rest becomes: MOON.KTB, SOON.KTB or
// TIDE.KTB.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[3] = {"MOON.KTB", "SOON.KTB", "TIDE.KTB"};
  const char* name = kNames[data[0] % 3];
  for (const char* other : kNames) std::remove(other);
  return fuzz::run_reader(data + 1, size - 1, name, [] {
    auto tables = std::make_unique<LunisolarTideTables>();
    read_lunisolar_tide_tables(*tables, screen());
  });
}

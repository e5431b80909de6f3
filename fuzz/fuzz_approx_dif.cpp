// Fuzz target: the polynomial fits Approx.Dif of lusfit, as thgen reads them.
#include "fuzz/fuzz_support.hpp"
#include "lunisolar_fit/approx_dif.hpp"


using namespace slr;

// Writes the bytes to Approx.Dif and reads them as thgen does: the header first, then each
// interval followed by its function fits, with counts taken from the header.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "Approx.Dif", [] {
    ApproxDifReader reader;
    if (!reader.open()) return;
    ApproxDifHeader header;
    reader.read_header(header);
    // The counts come from the input, so at most 100 intervals, and at most 100 functions in each
    // interval, are read to bound a run.
    for (std::int32_t i = 0; i < header.interval_count && i < 100; ++i) {
      ApproxDifInterval interval;
      reader.read_interval(interval);
      for (std::int32_t f = 0; f < header.function_count && f < 100; ++f) {
        ApproxDifFunction fit;
        // Each fit is read with the header's max_power; only its first coefficient_count entries
        // of a and b are checked.
        reader.read_function(header.max_power, fit);
        for (int p = 0; p < fit.coefficient_count; ++p) {
          fuzz::require_finite(fit.a[static_cast<std::size_t>(p)], "A coefficient");
          fuzz::require_finite(fit.b[static_cast<std::size_t>(p)], "B coefficient");
        }
      }
    }
  });
}

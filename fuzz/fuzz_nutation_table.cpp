// Fuzz target: the IAU 1980 nutation series nut.ktb of lusfit.
#include "fuzz/fuzz_support.hpp"
#include "lunisolar_fit/precession_nutation.hpp"


#include <memory>
using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "nut.ktb", [] {
    // The table is kept on the heap and loaded from nut.ktb; all kNutationTerms rows of four
    // coefficients are then checked, including rows the file may not have filled.
    auto table = std::make_unique<NutationTable>();
    load_nutation_table(*table);
    for (int k = 0; k < kNutationTerms; ++k)
      for (int j = 0; j < 4; ++j) fuzz::require_finite(table->coefficients[k][j], "nutation coefficient");
  });
}

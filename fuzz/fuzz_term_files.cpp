// Fuzz target: the term files of the theory (ZEKTH.SEQ with the term record codec).
#include "fuzz/fuzz_support.hpp"
#include "earth_models/term_files.hpp"


#include <memory>
using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "ZEKTH.SEQ", [] {
    auto series = std::make_unique<PerturbationSeries>();
    read_series_seq_files(1.0, *series);
    for (int i = 1; i <= series->n; ++i)
      for (int c = 1; c <= 4; ++c) fuzz::require_finite(series->COEF(i, c), "term coefficient");
  });
}

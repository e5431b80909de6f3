// Fuzz target: the lunisolar function table Lus.Ktb of lusfit and thgen.
#include "fuzz/fuzz_support.hpp"
#include "lunisolar_fit/lusfit_run.hpp"


#include <memory>
using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "Lus.Ktb", [] {
    LusTableReader reader;
    // A file that cannot be opened ends the run without a finding.
    if (!reader.open()) return;
    // One entry object on the heap is reused for every next_entry call, and at most 10000 entries
    // are read.
    auto entry = std::make_unique<LusEntry>();
    for (int k = 0; k < 10000 && reader.next_entry(*entry); ++k) {
      // term_count comes from the file, so terms are checked only up to kLusMaxTerms whatever
      // count it gives.
      for (std::int32_t i = 0; i < entry->term_count && i < kLusMaxTerms; ++i) {
        fuzz::require_finite(entry->terms[static_cast<std::size_t>(i)].ca, "term A");
        fuzz::require_finite(entry->terms[static_cast<std::size_t>(i)].cb, "term B");
      }
    }
  });
}

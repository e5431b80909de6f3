// Fuzz target: the results archive ZEKLQAW.ERS of globsol.
#include "fuzz/fuzz_support.hpp"
#include "global_solution/results_archive.hpp"


using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "ZEKLQAW.ERS", [] {
    ErsArchiveReader archive;
    // An archive that cannot be opened ends the run without a finding.
    if (!archive.open("ZEKLQAW.ERS")) return;
    ErsRecordSet set;
    // At most 1000 record sets are read; each set's span start and end must be finite.
    for (int k = 0; k < 1000 && read_ers_record_set(archive, set); ++k) {
      fuzz::require_finite(set.first_start, "span start");
      fuzz::require_finite(set.last_end, "span end");
    }
  });
}

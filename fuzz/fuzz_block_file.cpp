// Fuzz target: the Chebyshev block file zekchap.dat as ZEKL reads it.
#include "fuzz/fuzz_support.hpp"
#include "prediction/periodic_perturbations.hpp"
#include "record_files/sequential_record_file.hpp"


#include <memory>
using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "zekchap.dat", [] {
    SequentialRecordFile file;
    // A missing zekchap.dat ends the run without a finding.
    if (!file.open_existing("zekchap.dat")) return;
    // The series and the block table are kept on the heap and filled by the one read call.
    auto series = std::make_unique<PerturbationSeries>();
    auto blocks = std::make_unique<ChebyshevBlockFile>();
    std::string problem;
    // The problem text is not checked: only exceptions, crashes and sanitizer reports count as
    // findings here.
    read_chebyshev_block_file(file, *series, *blocks, problem);
  });
}

// Fuzz target: the residual and partials file ZEKLQAW.DAT as globsol reads it.
#include "fuzz/fuzz_support.hpp"
#include "improvement/improvement_outputs.hpp"
#include "record_files/sequential_record_file.hpp"


using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "ZEKLQAW.DAT", [] {
    SequentialRecordFile file;
    if (!file.open_existing("ZEKLQAW.DAT")) return;
    ResidualIntervalBlock block;
    for (int k = 1; k < 1000 && read_residual_interval_block(file, block, k); ++k) {
    }
  });
}

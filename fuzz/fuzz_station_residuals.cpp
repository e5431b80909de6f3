// Fuzz target: the station-residual file ZEKLcoor.qaw of ZEKLQAW.
#include "fuzz/fuzz_support.hpp"
#include "improvement/station_adjustment.hpp"
#include "record_files/sequential_record_file.hpp"


using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "ZEKLcoor.qaw", [] {
    SequentialRecordFile file;
    // A file that cannot be opened ends the run.
    if (!file.open_existing("ZEKLcoor.qaw")) return;
    StationResidualRecord r;
    // Records are read until the reader returns false or 100000 have been read; no value is
    // checked, so only exceptions and sanitizer reports are findings.
    for (int k = 0; k < 100000 && read_station_residual_record(file, r); ++k) {
    }
  });
}

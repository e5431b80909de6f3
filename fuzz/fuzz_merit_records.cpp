// Fuzz target: the MERIT-1 and MERIT-2 record readers of obsprep, with format detection.
#include "fuzz/fuzz_support.hpp"
#include "obsprep/merit_readers.hpp"
#include "record_files/text_files.hpp"


using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "DATA.NPT", [] {
    TextReader file;
    if (!file.open("DATA.NPT")) return;
    // The format is detected before any record is read; an unknown format ends the run.
    const MeritFormat format = detect_data_format(file);
    if (format == MeritFormat::kUnknown) return;
    MeritRecordCounts counts;
    MeritObservation obs;
    // At most 100000 calls; counts and obs carry over from call to call, end of file stops the
    // loop, and records not accepted are passed over unchecked.
    for (int k = 0; k < 100000; ++k) {
      const MeritRecordStatus status = read_merit_record(format, file, counts, obs);
      if (status == MeritRecordStatus::kEndOfFile) break;
      if (status != MeritRecordStatus::kAccepted) continue;
      // Only an accepted observation must have a finite epoch and range.
      fuzz::require_finite(obs.epoch, "epoch");
      fuzz::require_finite(obs.range, "range");
    }
  });
}

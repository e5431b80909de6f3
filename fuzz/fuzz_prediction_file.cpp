// Fuzz target: the prediction file ZEKL.DAT.
#include "fuzz/fuzz_support.hpp"
#include "prediction/prediction_file.hpp"
#include "lunisolar_fit/lusfit_run.hpp"
#include "orbit_core/time_scales.hpp"
#include "record_files/direct_record_file.hpp"


using namespace slr;

// ZEKL.DAT as lusfit scans its time span, and record by record as ZEKLQAW
// and thgen unpack it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "ZEKL.DAT", [] {
    DirectRecordFile file;
    if (file.open_existing(kPredictionFileName, kPredictionRecordLength, &kPredictionRecordReals)) {
      PredictionRecordBytes bytes;
      for (std::int32_t n = 1; read_prediction_file_record(file, n, bytes); ++n) {
        if (station_field(bytes) == kShadowRecordMarker) {
          unpack_shadow_record(bytes);
        } else {
          // An epoch the readers accept is a number.
          const double epoch = unpack_prediction_record(bytes).epoch();
          if (plausible_mjd(epoch)) fuzz::require_finite(epoch, "epoch");
        }
        // A record written back in place as it was read (ZEKLQAW's
        // rejection mark) passes the writer's guard: the file's own
        // values are not new ones.
        write_prediction_file_record(file, n, bytes);
      }
      file.close();
    }
    double first = 0.0, last = 0.0;
    std::int32_t intervals = 0;
    zekl_dat_time_span(2.13, first, last, intervals);
    if (intervals > 0) {
      fuzz::require_finite(first, "first day");
      fuzz::require_finite(last, "last day");
    }
  });
}

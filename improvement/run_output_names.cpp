#include "improvement/run_output_names.hpp"

#include "improvement/improvement_inputs.hpp"
#include "improvement/improvement_outputs.hpp"
#include "improvement/interval_loop.hpp"
#include "improvement/improvement_run.hpp"
#include "improvement/reference_orbit.hpp"
#include "improvement/station_adjustment.hpp"
#include "prediction/initial_elements_file.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/file_names.hpp"

namespace slr {

std::vector<RunOutput> improvement_run_outputs(const double& first_day, const double& last_day,
                                               const std::int16_t& run_variant) {
  std::vector<RunOutput> outputs;
  if (run_variant >= 0) {
    const std::int16_t interval_digit = static_cast<std::int16_t>(kDefaultIntervalLength);
    outputs.push_back({dated_protocol_name(first_day, last_day, run_variant, interval_digit), OutputWrite::kInPlace});
  }
  if (run_variant == 0) {
    outputs.push_back({kStationResidualStagingName, OutputWrite::kInPlace});
    outputs.push_back({kStationResidualFileName, OutputWrite::kReplaced});
  }
  // Variants 0 and 1 write the residual file; the others delete the one an
  // earlier run left, which globsol would otherwise take for this run's.
  outputs.push_back({kResidualFileName, run_variant == 0 || run_variant == 1 ? OutputWrite::kReplaced
                                                                             : OutputWrite::kRemovedFirst});
  outputs.push_back({kPartialsScratchFileName, OutputWrite::kInPlace});
  // The rejection marks are written into ZEKL.DAT where it stands.
  outputs.push_back({kPredictionFileName, OutputWrite::kChangedInPlace});
  for (const char* file : {kSatelliteFileName, kInitialElementsFileName}) {
    outputs.push_back({file, OutputWrite::kReplaced});
    outputs.push_back({backup_name(file), OutputWrite::kReplaced});
    // A failed fit makes each copy as an empty file before it replaces it.
    outputs.push_back({pending_failed_fit_copy_name(file), OutputWrite::kMadeThenReplaced});
    outputs.push_back({failed_fit_copy_name(file), OutputWrite::kMadeThenReplaced});
  }
  return outputs;
}

}  // namespace slr

#include "improvement/run_output_names.hpp"

#include "improvement/improvement_inputs.hpp"
#include "improvement/improvement_outputs.hpp"
#include "improvement/interval_loop.hpp"
#include "improvement/improvement_run.hpp"
#include "improvement/reference_orbit.hpp"
#include "improvement/station_adjustment.hpp"
#include "prediction/initial_elements_file.hpp"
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
  if (run_variant == 0 || run_variant == 1) outputs.push_back({kResidualFileName, OutputWrite::kReplaced});
  outputs.push_back({kPartialsScratchFileName, OutputWrite::kInPlace});
  for (const char* file : {kSatelliteFileName, kInitialElementsFileName}) {
    for (const std::string& name : {std::string(file), backup_name(file), pending_failed_fit_copy_name(file),
                                    failed_fit_copy_name(file)}) {
      outputs.push_back({name, OutputWrite::kReplaced});
    }
  }
  return outputs;
}

}  // namespace slr

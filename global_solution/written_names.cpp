/*
 * Turns the GlobsolWrites flags into the names the run will write, each with its way of writing,
 * so that check_run_outputs can try them all before any change.
 */
#include "global_solution/written_names.hpp"

#include "global_solution/results_archive.hpp"
#include "global_solution/solved_data_sets.hpp"
#include "global_solution/station_velocities.hpp"
#include "global_solution/technical_report.hpp"
#include "earth_models/station_file.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/written_files.hpp"

namespace slr {

std::vector<RunOutput> names_globsol_writes(const GlobsolWrites& writes) {
  std::vector<RunOutput> names;
  if (!writes.print_file.empty()) names.push_back({writes.print_file, OutputWrite::kInPlace});
  if (writes.solution) {
    names.push_back({kSolvedSetsFileName, OutputWrite::kReplaced});
    // The scratch ZEKLQAWS.TMP is listed only when an existing archive is merged, and it comes
    // before the archive that replaces it.
    if (writes.archive_merged) names.push_back({kResultsArchiveScratchName, OutputWrite::kInPlace});
    names.push_back({kResultsArchiveName, OutputWrite::kReplaced});
  }
  if (writes.report) {
    names.push_back({kTechnicalReportName, OutputWrite::kReplaced});
    names.push_back({kStationPositionScratchName, OutputWrite::kInPlace});
  }
  if (writes.station_file) {
    // The station file's backup name is listed before the station file itself; both are written by
    // replacement.
    names.push_back({backup_name(kStationFileName), OutputWrite::kReplaced});
    names.push_back({kStationFileName, OutputWrite::kReplaced});
  }
  return names;
}

}  // namespace slr

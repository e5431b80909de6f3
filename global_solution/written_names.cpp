#include "global_solution/written_names.hpp"

#include <sys/stat.h>

#include "global_solution/results_archive.hpp"
#include "global_solution/solved_data_sets.hpp"
#include "global_solution/station_velocities.hpp"
#include "global_solution/technical_report.hpp"
#include "earth_models/station_file.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/written_files.hpp"

namespace slr {

std::vector<WrittenName> names_globsol_writes(const GlobsolWrites& writes) {
  std::vector<WrittenName> names;
  if (!writes.print_file.empty()) names.push_back({writes.print_file, WrittenBy::kInPlace});
  if (writes.solution) {
    names.push_back({kSolvedSetsFileName, WrittenBy::kReplaced});
    if (writes.archive_merged) names.push_back({kResultsArchiveScratchName, WrittenBy::kInPlace});
    names.push_back({kResultsArchiveName, WrittenBy::kReplaced});
  }
  if (writes.report) {
    names.push_back({kTechnicalReportName, WrittenBy::kReplaced});
    names.push_back({kStationPositionScratchName, WrittenBy::kInPlace});
  }
  if (writes.station_file) {
    names.push_back({backup_name(kStationFileName), WrittenBy::kReplaced});
    names.push_back({kStationFileName, WrittenBy::kReplaced});
  }
  return names;
}

void try_written_names(const std::vector<WrittenName>& names) {
  for (const WrittenName& written : names) {
    if (written.by == WrittenBy::kReplaced) {
      (void)name_for_replace(written.name);
      continue;
    }
    // In place: the writer opens the name itself and follows no link.
    const std::string target = name_for_create(written.name);
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
    if (S_ISLNK(st.st_mode)) {
      throw_file_error("create", target,
                       "is a symbolic link, and a file is not written through a link: remove the link");
    }
    throw_file_error("create", target, "is " + kind_of_entry(st) + ", not a regular file, and is not written");
  }
}

}  // namespace slr

// The names a globsol run writes, tried before its first change.
//
// A name at which the writer would refuse to write (a directory, FIFO,
// device or socket there; a symbolic link where a file is written in place;
// two files answering to the name) is refused before the print file is
// opened and before the adjustment, with the message the writer gives, so
// that the refusal leaves every file of the working directory as it was
// and costs no computation. Nothing is opened, created or changed here.
#pragma once

#include <string>
#include <vector>

#include "record_files/run_outputs.hpp"

namespace slr {

// What the run is to write.
struct GlobsolWrites {
  std::string print_file;               // DDMMYY.prs; empty: no solution, no print file
  bool solution = false;                // STNQAW.SOL and ZEKLQAW.ERS (an accepted solution)
  bool archive_merged = false;          // ZEKLQAW.ERS exists: merged through ZEKLQAWS.TMP
  bool station_file = false;            // STNQAW.KTB may be rewritten (ERP.KTB there, five intervals)
  bool report = false;                  // KORVANT.TXT rebuilt (an archive there, or a solution to merge)
};

// The names of `writes` with the way each is written, the print file
// first, then in the order the run writes them (the report KORVANT.TXT
// with its scratch file ZEKLDOUS.TMP); check_run_outputs tries them before
// the run's first change.
std::vector<RunOutput> names_globsol_writes(const GlobsolWrites& writes);

}  // namespace slr

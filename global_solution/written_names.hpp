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

namespace slr {

// How the run writes a file.
enum class WrittenBy {
  kInPlace,   // opened at its name and written (the print file, scratch files)
  kReplaced,  // written under a temporary name and renamed over the name
              // (ZEKLQAW.ERS, KORVANT.TXT, STNQAW.SOL, STNQAW.KTB, STNQAW.BAK)
};

struct WrittenName {
  std::string name;
  WrittenBy by = WrittenBy::kReplaced;
};

// What the run is to write.
struct GlobsolWrites {
  std::string print_file;               // DDMMYY.prs; empty: no solution, no print file
  bool solution = false;                // STNQAW.SOL and ZEKLQAW.ERS (an accepted solution)
  bool archive_merged = false;          // ZEKLQAW.ERS exists: merged through ZEKLQAWS.TMP
  bool station_file = false;            // STNQAW.KTB may be rewritten (ERP.KTB there, five intervals)
  bool report = false;                  // KORVANT.TXT rebuilt (an archive there, or a solution to merge)
};

// The names of `writes`, the print file first, then in the order the run
// writes them (the report KORVANT.TXT with its scratch file ZEKLDOUS.TMP).
std::vector<WrittenName> names_globsol_writes(const GlobsolWrites& writes);

// Throws the FileError the writer of the first name that it would refuse
// gives ("replace KORVANT.TXT: is a directory, not a regular file, and is
// not replaced"; "create 010395.prs: is a directory, not a regular file,
// and is not written"). A file with a second name (a hard link) is left to
// the writer.
void try_written_names(const std::vector<WrittenName>& names);

}  // namespace slr

// Where make_elements keeps the versions of ZEKINIT.DAT and ZEK.SAT it
// replaces (--force).
//
// The replaced file is kept as NAME.BAK, the name the programs keep a
// replaced version under. A NAME.BAK already there may hold the only copy
// of elements the user still needs: after a failed fit ZEKLQAW keeps the
// elements from before the failed fits there, and the command it prints
// for a fresh start replaces ZEKINIT.DAT (the failed fit's output). So an
// existing NAME.BAK first moves to the first free numbered name of its own,
// NAME.B01 ... NAME.B99, which no program writes: a later run that keeps
// its own NAME.BAK does not reach it. Nothing is ever overwritten but the
// NAME.BAK that has just been moved away.
#pragma once

#include <optional>
#include <string>

namespace slr::example {

// One file the run replaces and where its present versions go.
struct ReplacedFile {
  std::string name;                            // ZEKINIT.DAT (as the programs spell it)
  std::optional<std::string> present;          // its present spelling, nothing when it is new
  std::string backup;                          // where the present version is kept (ZEKINIT.BAK)
  std::optional<std::string> present_backup;   // a NAME.BAK already there
  std::string numbered;                        // where that one goes (ZEKINIT.B01), empty when none
};

// First and last numbered name tried.
inline constexpr int kFirstNumberedBackup = 1, kLastNumberedBackup = 99;

// The plan for replacing `name` in the working directory, with every check
// made before any change: a name at which no regular file can be replaced
// (a directory, FIFO or device at the name or at NAME.BAK, two files
// answering to a name) is a FileError; NAME.B01 to NAME.B99 all taken
// stops the run (exit code 2) with one line. Changes nothing.
ReplacedFile plan_replacement(const std::string& name);

// The first NAME.Bnn (n from 01 to 99; NAME the part of `backup` before
// its extension) at which no entry of any kind stands, under any case of
// the name; nothing when all are taken.
std::optional<std::string> first_free_numbered_name(const std::string& backup);

// Carries the plan out: the existing NAME.BAK is renamed to its numbered
// name (the entry itself: a symbolic link is moved, never followed), then
// the present file is copied to NAME.BAK. Throws FileError.
void keep_replaced_versions(const ReplacedFile& file);

// Undoes keep_replaced_versions and the replacement of the file after a
// failure: the file gets its previous contents back (or is deleted when it
// was new) and the numbered backup its NAME.BAK name. Never throws (it runs
// while a stop unwinds).
void take_back_replacement(const ReplacedFile& file, bool replaced);

// The line that says what became of the previous versions, e.g.
//   "ZEKINIT.DAT replaced: the previous ZEKINIT.DAT is kept as ZEKINIT.BAK,
//   the previous ZEKINIT.BAK as ZEKINIT.B01"
// (empty for a file that was new).
std::string replacement_line(const ReplacedFile& file);

}  // namespace slr::example

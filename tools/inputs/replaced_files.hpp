// Where make_elements keeps the versions of ZEKINIT.DAT and ZEK.SAT it
// replaces (--force).
//
// The replaced file is kept as NAME.BAK, the name the programs keep a
// replaced version under. A NAME.BAK already there may hold the only copy
// of elements the user still needs, so an existing NAME.BAK first moves to
// the first free numbered name of its own, NAME.B01 ... NAME.B99, which no
// program writes over. Nothing is ever overwritten but the NAME.BAK that
// has just been moved away.
//
// The make_elements command ZEKLQAW prints after a failed fit carries
// --after-failed-fit. A file it replaces that still holds a failed fit's
// output (it equals its NAME.FLD) is one of a failed series, and its
// NAME.BAK holds the elements from before the failed fits, as ZEKLQAW's
// last line says. Then NAME.BAK stays where it is,
// the replaced file is kept as the first free NAME.Bnn, and the fresh start
// is written as a file of the same series (NAME.FLD copies it): a failed
// fit from it leaves NAME.BAK alone as well, so that through any number of
// failed fits and fresh starts NAME.BAK holds the elements from before the
// first, and a run that completes moves it to a numbered name of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "record_files/numbered_backups.hpp"

namespace slr::example {

// One file the run replaces and where its present versions go.
struct ReplacedFile {
  std::string name;                            // ZEKINIT.DAT (as the programs spell it)
  std::optional<std::string> present;          // its present spelling, nothing when it is new
  std::string backup;                          // where the present version is kept (ZEKINIT.BAK)
  std::optional<std::string> present_backup;   // a NAME.BAK already there
  std::string numbered;                        // where that one goes (ZEKINIT.B01), empty when none
  // The file is of a failed series and NAME.BAK holds the elements from
  // before its failed fits: NAME.BAK stays, the present file is kept as
  // `numbered`, and the new file is written by write_replacement as of the
  // series.
  bool failed_series = false;
};

// The plan for replacing `name` in the working directory (of a failed
// series when `after_failed_fit` and the file is one), with every check
// made before any change: a name at which no regular file can be replaced
// (a directory, FIFO or device at the name or at NAME.BAK, two files
// answering to a name) is a FileError; NAME.B01 to NAME.B99 all taken
// stops the run (exit code 2) with one line. Changes nothing.
ReplacedFile plan_replacement(const std::string& name, bool after_failed_fit);

// Carries the plan out: the existing NAME.BAK is renamed to its numbered
// name (the entry itself: a symbolic link is moved, never followed), then
// the present file is copied to NAME.BAK; of a failed series, the present
// file is copied to its numbered name and NAME.BAK is left. Throws
// FileError.
void keep_replaced_versions(const ReplacedFile& file);

// Writes the new file by `write` (given the name to write): as a file of
// the failed series when the plan says so (NAME.FLD copies it, through the
// order of write_failed_series_file), else into NAME alone.
void write_replacement(const ReplacedFile& file, const std::function<void(const std::string&)>& write);

// Undoes keep_replaced_versions and the replacement of the file after a
// failure: the file gets its previous contents back (or is deleted when it
// was new) and the numbered backup its NAME.BAK name (of a failed series:
// the file and NAME.FLD get the numbered copy's contents back, and the copy
// goes). Never throws (it runs while a stop unwinds).
void take_back_replacement(const ReplacedFile& file, bool replaced);

// The line that says what became of the previous versions, e.g.
//   "ZEKINIT.DAT replaced: the previous ZEKINIT.DAT is kept as ZEKINIT.BAK,
//   the previous ZEKINIT.BAK as ZEKINIT.B01"
// or, of a failed series,
//   "ZEKINIT.DAT replaced: the previous ZEKINIT.DAT, a failed fit's
//   elements, is kept as ZEKINIT.B01; ZEKINIT.BAK keeps the elements from
//   before the failed fits"
// (empty for a file that was new).
std::string replacement_line(const ReplacedFile& file);

}  // namespace slr::example

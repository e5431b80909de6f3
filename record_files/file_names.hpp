// File names of the working directory, matched without regard to case.
//
// The suite's files have fixed 8.3 names (ZEKTH.DAT, zekchap.dat ...) that the
// programs spell in different cases; on a case-sensitive file system a name
// is resolved against the directory listing. A name may carry a directory
// part; only its last component is matched without regard to case.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace slr {

// Two or more regular files whose names differ only in case (zekth.dat and
// ZEKTH.DAT) both answer to a name: no program could tell which one is
// meant, so every resolution of that name below (reading, creating,
// replacing, keeping a backup) ends with the FileError
//   "<operation> ZEKTH.DAT: two files answer to this name: ZEKTH.DAT and
//   zekth.dat; remove or rename one"
// and touches no file. Entries of another kind (a directory) do not count,
// and spellings of one file (the same device and inode: a hard link, or a
// symbolic link zekth.dat -> ZEKTH.DAT) count once, under the file's own
// entry rather than the link.

// The name of the existing regular file matching `name` without regard to
// case, or nothing. Throws FileError ("open") when two or more match.
std::optional<std::string> find_file_nocase(const std::string& name);

bool file_exists_nocase(const std::string& name);

// The name to create `name` under: the spelling of an existing file that
// differs only in case (so that it is replaced, not doubled), else `name`.
// Throws FileError (`operation`) when two or more files match.
std::string name_for_create(const std::string& name, const std::string& operation = "create");

// The name a file written whole under a temporary name takes when it is
// complete: name_for_create, and what stands at that name must be a
// regular file, a symbolic link to one (the link is replaced, the file it
// leads to is not touched), a symbolic link to nothing, or nothing. A
// device, FIFO, socket or directory there (also behind a symbolic link)
// is refused before anything is written: the FileError
//   "<operation> /dev/null: is a character device, not a regular file, and is not replaced".
std::string name_for_replace(const std::string& name, const std::string& operation = "replace");

// The regular files of the directory part of `name` (the working
// directory when it has none) whose names equal its last component without
// regard to case, with the directory part in front, in the order of their
// names, each file once (see above). `listed` tells whether the directory
// could be read.
std::vector<std::string> regular_files_nocase(const std::string& name, bool& listed);

// The FileError of a name that the `files` (two or more) answer to.
[[noreturn]] void throw_ambiguous_name(const std::string& operation, const std::string& name,
                                       const std::vector<std::string>& files);

// Deletes every regular file matching `name` without regard to case; true
// when one was deleted. Never throws (it cleans up while a stop unwinds).
bool delete_file_nocase(const std::string& name);

// Renames `from` over `to` (to is resolved as by name_for_replace) and
// flushes the directory, so that the rename survives a power loss. Throws
// FileError when the rename fails; a directory that could not be flushed
// after the rename took place leaves a complete file under its name: one
// warning line (show_warning) naming the directory and the reason, and the
// run goes on.
void rename_over(const std::string& from, const std::string& to);

// The flush of a directory's entries to disk (fsync of the directory, open
// for reading) after a rename. Tests put a failing flush in its place to see
// a run go on after one; the flush in place before is returned. The program
// itself never changes it.
using DirectoryFlush = int (*)(int directory_descriptor);
DirectoryFlush replace_directory_flush(DirectoryFlush flush);

// Copies the bytes of `source` into a new file `destination` (replacing
// one that exists); on failure the partial copy is removed. Throws FileError.
void copy_file_bytes(const std::string& source, const std::string& destination);

// Keeps the present contents of the user file `name` (found without regard
// to case) as `backup` (ZEKINIT.DAT -> ZEKINIT.BAK) before a run replaces
// it, so that no run can lose the user's version: the copy is written under
// a temporary name, flushed to disk and renamed over an older backup (a
// device, FIFO, socket or directory at the backup's name is refused before
// the copy, as by name_for_replace). Does nothing when `name` does not
// exist. Throws FileError.
void keep_backup_copy(const std::string& name, const std::string& backup);

// NAME.EXT -> NAME.BAK (a directory part kept): where a rewritten user
// file keeps the version the run read.
std::string backup_name(const std::string& file_name);

// keep_backup_copy(name, backup_name(name)): called by a run just before it
// replaces the user file `name` (ZEKINIT.DAT, ZEK.SAT, STNQAW.KTB).
void keep_previous_version(const std::string& name);

// An optional input of a program and what a run without it leaves out.
struct OptionalInput {
  const char* file;
  const char* left_out;
};

// The line "no File  NAME  : <left out>" for each of `inputs` missing from
// the working directory (matched without regard to case), in their order:
// a run says what it does without them on the screen, and in its listing
// or print file when it keeps one.
std::vector<std::string> missing_input_lines(std::initializer_list<OptionalInput> inputs);

// Removes the temporary files (".NAME.pid.part~") that an interrupted
// earlier run left for the files `names` (matched without regard to case):
// only those whose process no longer exists, so that a copy of a program
// still running in the directory keeps its work. A program calls it at its
// start with the names of the files it writes, and touches no other file.
void remove_stale_temporaries(std::initializer_list<const char*> names);

// Completes a file written under a work name: flushed to disk, then
// renamed over `to`. Throws FileError.
void commit_file(const std::string& from, const std::string& to);

// Temporary name in the same directory used while a file is rewritten whole.
std::string temporary_name_for(const std::string& target);

// Deletes its files when it goes out of scope, also when a stop or a file
// error unwinds the program: the scratch files of a run.
class ScratchFiles {
 public:
  ScratchFiles() = default;
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;
  ~ScratchFiles();
  void add(const std::string& name);
  // Deletes all registered files now.
  void clean();

 private:
  std::string names_[32];
  int count_ = 0;
};

}  // namespace slr

// Where make_elements keeps the versions of ZEKINIT.DAT and ZEK.SAT it
// replaces.
#include "replaced_files.hpp"

#include <dirent.h>
#include <strings.h>

#include <cstdio>
#include <vector>

#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"

namespace slr::example {

namespace {

// NAME.BAK -> NAME.Bnn.
std::string numbered_name(const std::string& backup, int number) {
  const std::size_t dot = backup.find_last_of('.');
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".B%02d", number);
  return (dot == std::string::npos ? backup : backup.substr(0, dot)) + suffix;
}

// Every entry of the working directory (any kind: a dangling link and a
// directory take a name as well as a file does).
std::vector<std::string> entries_of_working_directory() {
  std::vector<std::string> names;
  DIR* d = ::opendir(".");
  if (d == nullptr) throw_file_error("open", ".", "the working directory cannot be listed");
  while (dirent* entry = ::readdir(d)) names.push_back(entry->d_name);
  ::closedir(d);
  return names;
}

bool taken(const std::vector<std::string>& entries, const std::string& name) {
  for (const std::string& entry : entries)
    if (::strcasecmp(entry.c_str(), name.c_str()) == 0) return true;
  return false;
}

}  // namespace

std::optional<std::string> first_free_numbered_name(const std::string& backup) {
  const std::vector<std::string> entries = entries_of_working_directory();
  for (int n = kFirstNumberedBackup; n <= kLastNumberedBackup; ++n) {
    const std::string candidate = numbered_name(backup, n);
    if (!taken(entries, candidate)) return candidate;
  }
  return std::nullopt;
}

ReplacedFile plan_replacement(const std::string& name) {
  ReplacedFile file;
  file.name = name;
  // The name itself must take a regular file (a folder or FIFO there is
  // refused here, also when no file answers to it): the other file of the
  // pair is not yet kept as its NAME.BAK.
  (void)name_for_replace(name);
  file.present = find_file_nocase(name);
  if (!file.present) return file;
  // NAME.BAK must take a regular file: refused here, before any change.
  file.backup = name_for_replace(backup_name(name));
  file.present_backup = find_file_nocase(file.backup);
  if (file.present_backup) {
    const std::optional<std::string> numbered = first_free_numbered_name(backup_name(name));
    if (!numbered) {
      stop_program(numbered_name(backup_name(name), kFirstNumberedBackup) + " to " +
                   numbered_name(backup_name(name), kLastNumberedBackup) + " are all taken: " + *file.present +
                   " is not replaced, so that " + *file.present_backup +
                   " keeps its contents; move the numbered copies you no longer need elsewhere");
    }
    file.numbered = *numbered;
  }
  return file;
}

void keep_replaced_versions(const ReplacedFile& file) {
  if (!file.present) return;
  if (file.present_backup) {
    // The numbered name was free when the plan was made; a name taken
    // since is not overwritten.
    if (first_free_numbered_name(backup_name(file.name)) != file.numbered)
      throw_file_error("rename", file.numbered, "the name was taken while make_elements ran; nothing is moved there");
    rename_over(*file.present_backup, file.numbered);
  }
  keep_backup_copy(*file.present, file.backup);
}

void take_back_replacement(const ReplacedFile& file, bool replaced) {
  try {
    if (!file.present) {
      if (replaced) delete_file_nocase(file.name);
      return;
    }
    if (replaced) keep_backup_copy(file.backup, file.name);
    if (file.present_backup && find_file_nocase(file.numbered)) rename_over(file.numbered, *file.present_backup);
  } catch (...) {
    // What is left stays under the names the line of the failure gave.
  }
}

std::string replacement_line(const ReplacedFile& file) {
  if (!file.present) return "";
  std::string line = *file.present + " replaced: the previous " + *file.present + " is kept as " + file.backup;
  if (file.present_backup) line += ", the previous " + file.backup + " as " + file.numbered;
  return line;
}

}  // namespace slr::example

// The numbered names NAME.B01 ... NAME.B99 beside a NAME.BAK.
#include "record_files/numbered_backups.hpp"

#include <dirent.h>
#include <strings.h>

#include <cstdio>
#include <vector>

#include "record_files/errors.hpp"

namespace slr {

namespace {

// Every entry of the working directory, of any kind.
std::vector<std::string> entries_of_working_directory() {
  std::vector<std::string> names;
  // Lists "." itself. readdir also yields "." and ".." and entries of every kind, all of which
  // count as taken.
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

std::string numbered_backup_name(const std::string& backup, int number) {
  const std::size_t dot = backup.find_last_of('.');
  const std::size_t slash = backup.find_last_of('/');
  // A dot counts as an extension only when it lies after the last slash, so "dir.d/NAME" keeps its
  // whole text. For "ZEK.BAK" and 3 the result is "ZEK" + ".B03".
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  char suffix[16];
  // %02d gives two digits for 1..99. The 16 bytes hold ".B" and any int, so the suffix is never
  // cut.
  std::snprintf(suffix, sizeof suffix, ".B%02d", number);
  return (has_extension ? backup.substr(0, dot) : backup) + suffix;
}

std::optional<std::string> first_free_numbered_name(const std::string& backup) {
  // The directory is listed once. Each candidate from 01 to 99 is then checked against that list,
  // so the lowest free number wins.
  const std::vector<std::string> entries = entries_of_working_directory();
  for (int n = kFirstNumberedBackup; n <= kLastNumberedBackup; ++n) {
    const std::string candidate = numbered_backup_name(backup, n);
    if (!taken(entries, candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace slr

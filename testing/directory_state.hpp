// Test support: the entries of the current directory with their bytes and
// modification times, to show that a run touched no file.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>

#include "testing/temp_directory.hpp"

namespace slr::testing {

struct FileState {
  std::string bytes;
  long long modified_ns = 0;
};

// The names of the entries of the current directory (hidden ones too).
inline std::set<std::string> directory_entry_names() {
  std::set<std::string> names;
  DIR* d = ::opendir(".");
  if (d == nullptr) return names;
  while (dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(d);
  return names;
}

// The temporary files (".NAME.pid.part~") of the current directory.
inline std::set<std::string> temporary_files_here() {
  std::set<std::string> found;
  for (const std::string& name : directory_entry_names())
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".part~") == 0) found.insert(name);
  return found;
}

// Every entry of the current directory (hidden ones too) with its bytes (a
// regular file's, also behind a link) and modification time.
inline std::map<std::string, FileState> directory_state() {
  std::map<std::string, FileState> state;
  DIR* d = ::opendir(".");
  if (d == nullptr) return state;
  while (dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) continue;
    // A folder, FIFO or device at a name is there with its time only: it is
    // not read (a FIFO would wait for a writer).
    state[name] = FileState{S_ISREG(st.st_mode) ? read_text(name) : std::string(),
                            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
  }
  ::closedir(d);
  return state;
}

// The bytes of every entry of the current directory (as directory_state
// reads them) but those named in `left_out` (a listing that tells what a
// run did, the lock file).
inline std::map<std::string, std::string> directory_bytes(const std::set<std::string>& left_out) {
  std::map<std::string, std::string> bytes;
  for (const auto& [name, state] : directory_state())
    if (left_out.count(name) == 0) bytes[name] = state.bytes;
  return bytes;
}

// The entries in which two states of a directory differ (" NAME (only
// before)", " NAME (new)", " NAME (bytes)", " NAME (modified)"), leaving out
// the entry `ignored` (the lock file a program may leave); "" when none.
inline std::string state_differences(const std::map<std::string, FileState>& before,
                                     const std::map<std::string, FileState>& after, const std::string& ignored = "") {
  std::string out;
  for (const auto& [name, state] : before) {
    if (name == ignored) continue;
    const auto other = after.find(name);
    if (other == after.end()) out += " " + name + " (only before)";
    else if (other->second.bytes != state.bytes) out += " " + name + " (bytes)";
    else if (other->second.modified_ns != state.modified_ns) out += " " + name + " (modified)";
  }
  for (const auto& [name, state] : after)
    if (name != ignored && before.count(name) == 0) out += " " + name + " (new)";
  return out;
}

}  // namespace slr::testing

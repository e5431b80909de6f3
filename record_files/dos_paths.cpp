#include "record_files/dos_paths.hpp"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "record_files/file_names.hpp"

namespace slr {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entry of directory `dir` (a path ending in '/', or empty for the
// working directory) named `component` without regard to case that is a
// directory (want_directory) or a regular file. Two or more such entries
// are a FileError naming them all.
std::optional<std::string> find_entry(const std::string& dir, const std::string& component,
                                      bool want_directory) {
  auto accept = [&](const std::string& path) {
    return want_directory ? is_directory(path) : is_regular_file(path);
  };
  if (component == "." || component == "..") {
    const std::string path = dir + component;
    if (accept(path)) return path;
    return std::nullopt;
  }
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  // A directory that cannot be listed still leads on by the exact name.
  if (d == nullptr) return accept(dir + component) ? std::optional<std::string>(dir + component) : std::nullopt;
  std::vector<std::string> found;
  while (dirent* entry = ::readdir(d)) {
    if (::strcasecmp(entry->d_name, component.c_str()) == 0) {
      const std::string candidate = dir + entry->d_name;
      if (accept(candidate)) found.push_back(candidate);
    }
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  if (found.size() > 1) throw_ambiguous_name("open", dir + component, found);
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace

std::optional<std::string> map_dos_path(const std::string& dos_path, const std::string& root) {
  // Drive letter "x:" in front.
  std::string rest = dos_path;
  std::string drive;
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    drive = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0]))));
    rest = rest.substr(2);
  }

  std::vector<std::string> components;
  std::string current;
  for (char c : rest) {
    if (is_separator(c)) {
      if (!current.empty()) components.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) components.push_back(current);
  if (components.empty()) return std::nullopt;

  // 1. The file name part in the working directory.
  if (auto here = find_file_nocase(components.back())) return here;

  // 2. The whole path, the drive letter as a top-level directory.
  std::string dir;
  if (!drive.empty()) {
    auto drive_dir = find_entry(root, drive, true);
    if (!drive_dir) return std::nullopt;
    dir = *drive_dir + "/";
  } else if (!rest.empty() && is_separator(rest[0])) {
    dir = root;
  }
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    auto next = find_entry(dir, components[i], true);
    if (!next) return std::nullopt;
    dir = *next + "/";
  }
  return find_entry(dir, components.back(), false);
}

}  // namespace slr

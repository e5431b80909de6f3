#include "record_files/dos_paths.hpp"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A DOS path taken apart: the drive letter (lower case, or empty), the
// components between separators, and whether the path after the drive
// starts at the top (a separator).
struct DosPathParts {
  std::string drive;
  std::vector<std::string> components;
  bool from_top = false;
};

DosPathParts dos_path_parts(const std::string& dos_path) {
  DosPathParts parts;
  std::string rest = dos_path;
  // Drive letter "x:" in front.
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    parts.drive = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0]))));
    rest = rest.substr(2);
  }
  parts.from_top = !rest.empty() && is_separator(rest[0]);
  std::string current;
  for (char c : rest) {
    if (is_separator(c)) {
      if (!current.empty()) parts.components.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.components.push_back(current);
  return parts;
}

// The working directory as an absolute path ending in '/', or "./" when
// the system does not tell it.
std::string working_directory_path() {
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return "./";
  std::string path = buffer.data();
  return path.back() == '/' ? path : path + "/";
}

}  // namespace

std::vector<std::string> dos_path_places(const std::string& dos_path, const std::string& root) {
  const DosPathParts parts = dos_path_parts(dos_path);
  if (parts.components.empty()) return {};
  const std::string here = working_directory_path();
  std::vector<std::string> places{here + parts.components.back()};
  std::string whole = !parts.drive.empty() ? root + parts.drive + "/" : parts.from_top ? root : here;
  for (std::size_t i = 0; i < parts.components.size(); ++i)
    whole += (i == 0 ? "" : "/") + parts.components[i];
  if (whole != places.front()) places.push_back(whole);
  return places;
}

std::string dos_path_not_found(const std::string& dos_path, const std::string& root) {
  const std::vector<std::string> places = dos_path_places(dos_path, root);
  if (places.empty()) return "no such file";
  std::string detail = "no such file (looked for ";
  for (std::size_t i = 0; i < places.size(); ++i)
    detail += (i == 0 ? "" : i + 1 == places.size() ? " and " : ", ") + places[i];
  return detail + ", upper and lower case alike)";
}

std::optional<std::string> map_dos_path(const std::string& dos_path, const std::string& root) {
  const DosPathParts parts = dos_path_parts(dos_path);
  const std::vector<std::string>& components = parts.components;
  if (components.empty()) return std::nullopt;

  // 1. The file name part in the working directory.
  if (auto here = find_file_nocase(components.back())) return here;

  // 2. The whole path, the drive letter as a top-level directory.
  std::string dir;
  if (!parts.drive.empty()) {
    auto drive_dir = find_entry(root, parts.drive, true);
    if (!drive_dir) return std::nullopt;
    dir = *drive_dir + "/";
  } else if (parts.from_top) {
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

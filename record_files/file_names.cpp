#include "record_files/file_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <strings.h>

#include "record_files/errors.hpp"
#include "record_files/written_files.hpp"

namespace slr {
namespace {

void split_path(const std::string& name, std::string& dir, std::string& base) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) {
    dir.clear();
    base = name;
  } else {
    dir = name.substr(0, slash + 1);
    base = name.substr(slash + 1);
  }
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The directory part of a name as a message shows it: the working
// directory by its path.
std::string directory_shown(const std::string& dir) {
  if (dir.empty()) {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("(working directory)");
  }
  return dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
}

// No process of this number exists any more (kill with signal 0 finds none).
bool process_has_ended(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The flush of a directory after a rename: fsync, unless a test put another
// in its place.
DirectoryFlush directory_flush = ::fsync;

}  // namespace

DirectoryFlush replace_directory_flush(DirectoryFlush flush) {
  const DirectoryFlush previous = directory_flush;
  directory_flush = flush;
  return previous;
}

namespace {

// A regular file found under one spelling of a name.
struct Spelling {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  bool is_link = false;  // the entry is a symbolic link to the file
};

// Every entry of the directory part of `name` whose name equals its last
// component without regard to case and that is (or leads to) a regular
// file, in the order of their names.
std::vector<Spelling> regular_spellings(const std::string& name, bool& listed) {
  std::string dir, base;
  split_path(name, dir, base);
  std::vector<Spelling> found;
  listed = false;
  if (base.empty()) return found;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return found;
  listed = true;
  while (dirent* entry = ::readdir(d)) {
    if (::strcasecmp(entry->d_name, base.c_str()) != 0) continue;
    Spelling spelling;
    spelling.path = dir + entry->d_name;
    struct stat st, own;
    if (::stat(spelling.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    spelling.device = st.st_dev;
    spelling.inode = st.st_ino;
    spelling.is_link = ::lstat(spelling.path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    found.push_back(spelling);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end(), [](const Spelling& a, const Spelling& b) { return a.path < b.path; });
  return found;
}

}  // namespace

std::vector<std::string> regular_files_nocase(const std::string& name, bool& listed) {
  std::vector<Spelling> found = regular_spellings(name, listed);
  std::string dir, base;
  split_path(name, dir, base);
  // Spellings of one file (a hard link, a symbolic link to another
  // spelling: how a user gives both names one file) count once, under the
  // file's own entry rather than a link, the name as asked before another.
  auto better = [&](const Spelling& a, const Spelling& b) {
    if (a.is_link != b.is_link) return !a.is_link;
    return a.path == dir + base && b.path != dir + base;
  };
  std::vector<std::string> files;
  for (std::size_t i = 0; i < found.size(); ++i) {
    bool counted = false;
    std::size_t chosen = i;
    for (std::size_t j = 0; j < found.size(); ++j) {
      if (j == i || found[j].device != found[i].device || found[j].inode != found[i].inode) continue;
      if (j < i) counted = true;
      if (better(found[j], found[chosen])) chosen = j;
    }
    if (!counted) files.push_back(found[chosen].path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

void throw_ambiguous_name(const std::string& operation, const std::string& name,
                          const std::vector<std::string>& files) {
  static const char* const kCounts[] = {"two", "three", "four"};
  const std::size_t n = files.size();
  std::string list;
  for (std::size_t k = 0; k < n; ++k) list += (k == 0 ? "" : k + 1 == n ? " and " : ", ") + files[k];
  const std::string count = n >= 2 && n <= 4 ? kCounts[n - 2] : std::to_string(n);
  throw_file_error(operation, name, count + " files answer to this name: " + list + "; remove or rename one");
}

std::optional<std::string> find_file_nocase(const std::string& name) {
  if (name.empty()) return std::nullopt;
  bool listed = false;
  const std::vector<std::string> files = regular_files_nocase(name, listed);
  // A directory that cannot be listed (no read permission) still opens a
  // file by its exact name.
  if (!listed) return is_regular_file(name) ? std::optional<std::string>(name) : std::nullopt;
  if (files.size() > 1) throw_ambiguous_name("open", name, files);
  if (files.empty()) return std::nullopt;
  return files.front();
}

bool file_exists_nocase(const std::string& name) { return find_file_nocase(name).has_value(); }

std::string name_for_create(const std::string& name, const std::string& operation) {
  bool listed = false;
  const std::vector<std::string> files = regular_files_nocase(name, listed);
  if (files.size() > 1) throw_ambiguous_name(operation, name, files);
  return files.empty() ? name : files.front();
}

std::string name_for_replace(const std::string& name, const std::string& operation) {
  const std::string target = name_for_create(name, operation);
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return target;
  std::string kind = "is ";
  if (S_ISLNK(st.st_mode)) {
    // A link to a regular file, or to nothing, gives way to the new file.
    if (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return target;
    kind += "a symbolic link to ";
  }
  kind += kind_of_entry(st);
  throw_file_error(operation, target, kind + ", not a regular file, and is not replaced");
}

bool delete_file_nocase(const std::string& name) {
  bool listed = false;
  std::vector<std::string> files;
  for (const Spelling& spelling : regular_spellings(name, listed)) files.push_back(spelling.path);
  if (!listed && is_regular_file(name)) files.push_back(name);
  // Every spelling goes, so that no stale variant is found later.
  bool deleted = false;
  for (const std::string& file : files) deleted = std::remove(file.c_str()) == 0 || deleted;
  return deleted;
}

void rename_over(const std::string& from, const std::string& to) {
  const std::string target = name_for_replace(to);
  if (std::rename(from.c_str(), target.c_str()) != 0) {
    throw_file_error("rename", target, std::strerror(errno));
  }
  // The new name is an entry of the directory: flushed too, so that the
  // order of the renames and deletions of a run survives a power loss.
  // The file is complete under its name already: a directory that could
  // not be flushed is worth a warning, not the end of the run.
  std::string dir, base;
  split_path(target, dir, base);
  int error = 0;
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    error = errno;
  } else {
    // EINVAL: a file system without directory flushes.
    if (directory_flush(fd) != 0 && errno != EINVAL) error = errno;
    ::close(fd);
  }
  if (error != 0) {
    show_warning("warning: the directory " + directory_shown(dir) + " was not flushed to disk after " + target +
                 " took its new name: " + std::strerror(error) + "; the file is complete");
  }
}

void copy_file_bytes(const std::string& source, const std::string& destination) {
  std::FILE* in = std::fopen(source.c_str(), "rb");
  if (in == nullptr) throw_file_error("open", source, std::strerror(errno));
  std::string refusal;
  std::FILE* out = try_open_for_writing(destination, WriteOpen::kCreate, refusal);
  if (out == nullptr) {
    std::fclose(in);
    throw_file_error("create", destination, refusal);
  }
  char buffer[8192];
  bool written = true;
  int write_error = 0;
  for (std::size_t got; written && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    written = std::fwrite(buffer, 1, got, out) == got;
    if (!written) write_error = errno;
  }
  const bool read_ok = std::ferror(in) == 0;
  const int read_error = read_ok ? 0 : errno;
  std::fclose(in);
  if (std::fclose(out) != 0 && written) {
    written = false;
    write_error = errno;
  }
  if (!read_ok || !written) {
    std::remove(destination.c_str());
    throw_file_error("write", destination,
                     read_ok ? "the copy of " + source + " could not be written: " + std::strerror(write_error)
                             : "reading " + source + " failed: " + std::strerror(read_error));
  }
}

void keep_backup_copy(const std::string& name, const std::string& backup) {
  const std::optional<std::string> source = find_file_nocase(name);
  if (!source) return;
  // A backup name at which no file can be replaced is refused before the copy.
  (void)name_for_replace(backup);
  const std::string temporary = temporary_name_for(backup);
  copy_file_bytes(*source, temporary);
  try {
    commit_file(temporary, backup);
  } catch (...) {
    std::remove(temporary.c_str());
    throw;
  }
}

std::string backup_name(const std::string& file_name) {
  const std::size_t slash = file_name.find_last_of('/');
  const std::size_t dot = file_name.find_last_of('.');
  const std::string stem = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                               ? file_name
                               : file_name.substr(0, dot);
  return stem + ".BAK";
}

void keep_previous_version(const std::string& name) { keep_backup_copy(name, backup_name(name)); }

std::vector<std::string> missing_input_lines(std::initializer_list<OptionalInput> inputs) {
  std::vector<std::string> lines;
  for (const OptionalInput& input : inputs) {
    if (!file_exists_nocase(input.file)) {
      lines.push_back(std::string("no File  ") + input.file + "  : " + input.left_out);
    }
  }
  return lines;
}

void remove_stale_temporaries(std::initializer_list<const char*> names) {
  DIR* d = ::opendir(".");
  if (d == nullptr) return;
  const std::string own = "." + std::to_string(static_cast<long>(::getpid())) + ".part~";
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(d)) {
    const std::string file = entry->d_name;
    constexpr std::size_t kSuffix = 6;  // ".part~"
    if (file.size() < 1 + kSuffix || file[0] != '.' || file.compare(file.size() - kSuffix, kSuffix, ".part~") != 0) {
      continue;
    }
    if (file.size() >= own.size() && file.compare(file.size() - own.size(), own.size(), own) == 0) continue;
    // .NAME.<digits>.part~
    const std::string middle = file.substr(1, file.size() - 1 - kSuffix);
    const std::size_t dot = middle.find_last_of('.');
    if (dot == std::string::npos || dot + 1 >= middle.size()) continue;
    const std::string pid = middle.substr(dot + 1), base = middle.substr(0, dot);
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9) continue;
    // A temporary file of a process that still runs (a copy of the same
    // program in the same directory) is that process's work: kept.
    if (!process_has_ended(std::stol(pid))) continue;
    for (const char* name : names) {
      if (::strcasecmp(base.c_str(), name) == 0 && is_regular_file(file)) stale.push_back(file);
    }
  }
  ::closedir(d);
  for (const std::string& file : stale) std::remove(file.c_str());
}

void commit_file(const std::string& from, const std::string& to) {
  std::FILE* f = open_for_writing(from, WriteOpen::kUpdate, "open", from);
  const bool synced = ::fsync(::fileno(f)) == 0;
  const int error = errno;
  std::fclose(f);
  if (!synced) throw_file_error("write", to, std::string("could not complete the file: ") + std::strerror(error));
  rename_over(from, to);
}

std::string temporary_name_for(const std::string& target) {
  std::string dir, base;
  split_path(target, dir, base);
  return dir + "." + base + "." + std::to_string(static_cast<long>(::getpid())) + ".part~";
}

ScratchFiles::~ScratchFiles() { clean(); }

void ScratchFiles::add(const std::string& name) {
  for (int i = 0; i < count_; ++i)
    if (::strcasecmp(names_[i].c_str(), name.c_str()) == 0) return;
  if (count_ < static_cast<int>(sizeof(names_) / sizeof(names_[0]))) names_[count_++] = name;
}

void ScratchFiles::clean() {
  for (int i = 0; i < count_; ++i) delete_file_nocase(names_[i]);
  count_ = 0;
}

}  // namespace slr

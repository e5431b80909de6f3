#include "record_files/file_names.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "record_files/errors.hpp"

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

}  // namespace

std::optional<std::string> find_file_nocase(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (is_regular_file(name)) return name;
  std::string dir, base;
  split_path(name, dir, base);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* entry = ::readdir(d)) {
    if (::strcasecmp(entry->d_name, base.c_str()) == 0) {
      const std::string candidate = dir + entry->d_name;
      if (is_regular_file(candidate)) {
        found = candidate;
        break;
      }
    }
  }
  ::closedir(d);
  return found;
}

bool file_exists_nocase(const std::string& name) { return find_file_nocase(name).has_value(); }

std::string name_for_create(const std::string& name) {
  if (auto existing = find_file_nocase(name)) return *existing;
  return name;
}

bool delete_file_nocase(const std::string& name) {
  bool deleted = false;
  // Remove every spelling, so that no stale variant is found later.
  while (auto existing = find_file_nocase(name)) {
    if (std::remove(existing->c_str()) != 0) break;
    deleted = true;
  }
  return deleted;
}

void rename_over(const std::string& from, const std::string& to) {
  const std::string target = name_for_create(to);
  if (std::rename(from.c_str(), target.c_str()) != 0) {
    throw_file_error("rename", target, std::strerror(errno));
  }
}

void keep_backup_copy(const std::string& name, const std::string& backup) {
  const std::optional<std::string> source = find_file_nocase(name);
  if (!source) return;
  std::FILE* in = std::fopen(source->c_str(), "rb");
  if (in == nullptr) throw_file_error("open", *source, std::strerror(errno));
  const std::string temporary = temporary_name_for(backup);
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) {
    std::fclose(in);
    throw_file_error("create", temporary, std::strerror(errno));
  }
  char buffer[8192];
  bool ok = true;
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    if (std::fwrite(buffer, 1, got, out) != got) {
      ok = false;
      break;
    }
  }
  const bool read_ok = std::ferror(in) == 0;
  std::fclose(in);
  ok = ok && read_ok && std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
  ok = (std::fclose(out) == 0) && ok;
  if (!ok) {
    std::remove(temporary.c_str());
    throw_file_error("write", backup, read_ok ? "the backup copy could not be written" : "reading " + *source + " failed");
  }
  rename_over(temporary, backup);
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

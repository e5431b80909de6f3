#include "record_files/written_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"

namespace slr {

namespace {

// Why nothing may be written at `path` after open() failed with `error`.
std::string refusal_after_failed_open(const std::string& path, int error) {
  struct stat st;
  // ENXIO: a FIFO without a reader, or a device without its driver.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refusal_of_entry(st);
  return std::strerror(error);
}

// The refusal of a file with other names where no file of its own is made.
std::string other_names_refusal(const struct stat& st) {
  return "has " + std::to_string(static_cast<long>(st.st_nlink)) +
         " names (hard links), and a file another name shares is not written: make it a copy of its own";
}

// O_NONBLOCK: a FIFO is not waited on (it is refused); cleared again for
// the regular file.
int open_flags(WriteOpen how) {
  const int common = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  switch (how) {
    case WriteOpen::kCreate: return common | O_RDWR | O_CREAT;
    case WriteOpen::kUpdate: return common | O_RDWR;
    case WriteOpen::kAppend:
    case WriteOpen::kLock: break;
  }
  return common | O_WRONLY | O_APPEND | O_CREAT;
}

// `path` opened with `flags` and found a regular file: its descriptor, with
// its status in `st`; or -1 with the reason in `refusal`.
int open_regular(const std::string& path, int flags, struct stat& st, std::string& refusal) {
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    refusal = refusal_after_failed_open(path, errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    refusal = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refusal = refusal_of_entry(st);
  }
  if (!refusal.empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The name `path` of the file open as `fd` (status `st`, other names) is
// taken from that file and given a new empty file of its own with the same
// permissions: the other names keep the file's bytes. The new descriptor
// with its status in `st`, or -1 with the reason.
int new_file_at_name(const std::string& path, int fd, struct stat& st, std::string& refusal) {
  ::close(fd);
  struct stat now;
  if (::lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    refusal = "was replaced by another file while it was opened, and is not written";
    return -1;
  }
  if (::unlink(path.c_str()) != 0) {
    refusal = std::strerror(errno);
    return -1;
  }
  const mode_t permissions = st.st_mode & 07777;
  // O_EXCL: made here, nothing that came to the name meanwhile is opened.
  const int made = open_regular(path, open_flags(WriteOpen::kCreate) | O_EXCL, st, refusal);
  if (made >= 0 && (st.st_mode & 07777) != permissions) (void)::fchmod(made, permissions);
  return made;
}

}  // namespace

std::string kind_of_entry(const struct stat& st) {
  return S_ISCHR(st.st_mode)    ? "a character device"
         : S_ISBLK(st.st_mode)  ? "a block device"
         : S_ISFIFO(st.st_mode) ? "a FIFO"
         : S_ISSOCK(st.st_mode) ? "a socket"
         : S_ISDIR(st.st_mode)  ? "a directory"
         : S_ISLNK(st.st_mode)  ? "a symbolic link"
                                : "a special file";
}

std::string refusal_of_entry(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link, and a file is not written through a link: remove the link";
  if (!S_ISREG(st.st_mode)) return "is " + kind_of_entry(st) + ", not a regular file, and is not written";
  return "";
}

std::FILE* try_open_for_writing(const std::string& path, WriteOpen how, std::string& refusal) {
  refusal.clear();
  struct stat st;
  int fd = open_regular(path, open_flags(how), st, refusal);
  if (fd >= 0 && st.st_nlink > 1) {
    if (how == WriteOpen::kCreate) {
      fd = new_file_at_name(path, fd, st, refusal);
    } else if (how == WriteOpen::kAppend) {
      ::close(fd);
      refusal = make_file_of_its_own(path);
      fd = refusal.empty() ? open_regular(path, open_flags(how), st, refusal) : -1;
    }
    // kUpdate, kLock; or a name that got another one again meanwhile.
    if (fd >= 0 && st.st_nlink > 1) {
      refusal = other_names_refusal(st);
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return nullptr;
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    refusal = std::strerror(errno);
  } else if (how == WriteOpen::kCreate && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
    refusal = std::strerror(errno);
  }
  if (!refusal.empty()) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, how == WriteOpen::kCreate   ? "w+b"
                                 : how == WriteOpen::kUpdate ? "r+b"
                                                             : "ab");
  if (file == nullptr) {
    refusal = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

std::FILE* open_for_writing(const std::string& path, WriteOpen how, const std::string& operation,
                            const std::string& shown) {
  std::string refusal;
  std::FILE* file = try_open_for_writing(path, how, refusal);
  if (file == nullptr) throw_file_error(operation, shown, refusal);
  return file;
}

std::FILE* try_open_for_update(const std::string& path, std::string& refusal, bool& shared) {
  shared = false;
  std::FILE* file = try_open_for_writing(path, WriteOpen::kUpdate, refusal);
  struct stat st;
  if (file == nullptr && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    shared = refusal == other_names_refusal(st);
  }
  return file;
}

std::string make_file_of_its_own(const std::string& path) {
  struct stat st;
  std::string refusal;
  const int in = open_regular(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, st, refusal);
  if (in < 0) return refusal;
  ::close(in);
  if (st.st_nlink <= 1) return "";
  // A copy under a temporary name, with the file's permissions, flushed to
  // disk and renamed over the name (so that a power loss cannot leave an
  // empty file there).
  const std::string temporary = temporary_name_for(path);
  try {
    copy_file_bytes(path, temporary);
    if (::chmod(temporary.c_str(), st.st_mode & 07777) != 0) {
      throw_file_error("write", temporary, std::strerror(errno));
    }
    commit_file(temporary, path);
  } catch (const FileError& e) {
    ::unlink(temporary.c_str());
    return std::string("its copy could not be made: ") + e.what();
  }
  return "";
}

void create_empty_file(const std::string& path) {
  struct stat st;
  // A directory is left for the writer that follows; a regular file stands
  // in already.
  if (::lstat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) return;
  std::string refusal;
  std::FILE* file = try_open_for_writing(path, WriteOpen::kAppend, refusal);
  if (file == nullptr) throw_file_error("create", path, refusal);
  if (std::fclose(file) != 0) throw_file_error("create", path, std::strerror(errno));
}

}  // namespace slr

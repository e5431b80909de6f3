#include "record_files/written_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "record_files/errors.hpp"

namespace slr {

namespace {

constexpr const char* kLinkRefusal = "is a symbolic link, and a file is not written through a link: remove the link";

// Why nothing may be written at `path` after open() failed with `error`.
std::string refusal_after_failed_open(const std::string& path, int error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return kLinkRefusal;
    // ENXIO: a FIFO without a reader, or a device without its driver.
    if (!S_ISREG(st.st_mode)) return "is " + kind_of_entry(st) + ", not a regular file, and is not written";
  }
  return std::strerror(error);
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

std::FILE* try_open_for_writing(const std::string& path, WriteOpen how, std::string& refusal) {
  refusal.clear();
  // O_NONBLOCK: a FIFO is not waited on (it is refused below); cleared
  // again for the regular file.
  int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  flags |= how == WriteOpen::kAppend ? (O_WRONLY | O_APPEND | O_CREAT)
           : how == WriteOpen::kCreate ? (O_RDWR | O_CREAT)
                                       : O_RDWR;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    refusal = refusal_after_failed_open(path, errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    refusal = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refusal = "is " + kind_of_entry(st) + ", not a regular file, and is not written";
  } else if (st.st_nlink > 1) {
    refusal = "has " + std::to_string(static_cast<long>(st.st_nlink)) +
              " names (hard links), and a file another name shares is not written: make it a copy of its own";
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    refusal = std::strerror(errno);
  } else if (how == WriteOpen::kCreate && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
    refusal = std::strerror(errno);
  }
  if (!refusal.empty()) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, how == WriteOpen::kAppend ? "ab" : how == WriteOpen::kCreate ? "w+b" : "r+b");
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

void create_empty_file(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  std::string refusal;
  std::FILE* file = try_open_for_writing(path, WriteOpen::kAppend, refusal);
  if (file == nullptr) throw_file_error("create", path, refusal);
  if (std::fclose(file) != 0) throw_file_error("create", path, std::strerror(errno));
}

}  // namespace slr

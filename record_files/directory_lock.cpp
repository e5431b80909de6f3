#include "record_files/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "record_files/errors.hpp"

namespace slr {

namespace {

// The lock file opened for reading and writing (created when missing); a
// lock file the user may only read still carries the lock.
int open_lock_file() {
  int fd = ::open(kDirectoryLockFileName, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(kDirectoryLockFileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_file_error("create", kDirectoryLockFileName, std::strerror(errno));
  return fd;
}

// "<program> is running in this directory (process <pid>): wait until it
// ends", from the line "<pid> <program>" the holder wrote; a holder that has
// not written it yet is named in general words.
std::string holder_message(int fd) {
  char text[128] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  std::string line = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
  const std::size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  const std::size_t blank = line.find(' ');
  const std::string pid = blank == std::string::npos ? "" : line.substr(0, blank);
  const std::string program = blank == std::string::npos ? "" : line.substr(blank + 1);
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || program.empty()) {
    return "another program of the suite is running in this directory: wait until it ends";
  }
  return program + " is running in this directory (process " + pid + "): wait until it ends";
}

// The holder's line "<pid> <program>" in place of the old one.
void write_holder(int fd, const std::string& program) {
  const std::string line = std::to_string(static_cast<long>(::getpid())) + " " + program + "\n";
  if (::ftruncate(fd, 0) != 0) return;  // a read-only lock file: the lock holds without the line
  if (::pwrite(fd, line.data(), line.size(), 0) < 0) return;
}

}  // namespace

DirectoryLock::DirectoryLock(const std::string& program) {
  const int fd = open_lock_file();
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    std::string message = error == EWOULDBLOCK ? holder_message(fd) : std::string();
    ::close(fd);
    if (message.empty()) throw_file_error("lock", kDirectoryLockFileName, std::strerror(error));
    stop_program(message);
  }
  descriptor_ = fd;
  write_holder(fd, program);
}

DirectoryLock::~DirectoryLock() {
  if (descriptor_ >= 0) ::close(descriptor_);  // closing releases the lock
}

}  // namespace slr

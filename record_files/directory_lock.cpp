#include "record_files/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "record_files/errors.hpp"
#include "record_files/written_files.hpp"

namespace slr {

namespace {

// The working directory as a message names it.
std::string working_directory_shown() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

// The whole of a small text file of the system ("" when it cannot be read).
std::string system_text(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, got);
  std::fclose(f);
  return text;
}

// The lock call on the directory: flock, unless a test put another in its
// place.
DirectoryLockCall directory_flock = ::flock;

// An exclusive lock on `fd` without waiting: 0, or the errno of the
// failure (EWOULDBLOCK: another process holds it).
int take_lock(int fd, DirectoryLockCall lock) {
  while (lock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

std::string lock_holder_message(int directory_descriptor, const std::string& locks) {
  const std::string general = "another program of the suite is running in this directory: wait until it ends";
  struct stat st;
  if (::fstat(directory_descriptor, &st) != 0) return general;
  // A line of the table: "1: FLOCK  ADVISORY  WRITE 4321 08:01:1234567 0 EOF",
  // the device as major:minor in hexadecimal and the inode in decimal.
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::istringstream table(locks);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, where;
    if (!(fields >> number >> kind)) continue;
    if (kind == "->") continue;  // a waiter, not a holder
    if (!(fields >> advisory >> access >> pid >> where)) continue;
    if (kind != "FLOCK" || where != device) continue;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == "0") return general;
    std::string program = system_text("/proc/" + pid + "/comm");
    while (!program.empty() && (program.back() == '\n' || program.back() == ' ')) program.pop_back();
    if (program.empty()) return general;
    return program + " is running in this directory (process " + pid + "): wait until it ends";
  }
  return general;
}

DirectoryLockCall replace_directory_flock(DirectoryLockCall lock) {
  const DirectoryLockCall previous = directory_flock;
  directory_flock = lock;
  return previous;
}

DirectoryLock::DirectoryLock(const std::string& program) {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_file_error("lock", working_directory_shown(), std::strerror(errno));
  int error = take_lock(fd, directory_flock);
  if (error != 0 && error != EWOULDBLOCK) {
    // A file system that cannot lock a directory (NFS takes an exclusive
    // lock only on a file open for writing): the lock file of the
    // directory instead, made or found as a regular file of one name,
    // never followed, never written into.
    ::close(fd);
    std::string refusal;
    std::FILE* file = try_open_for_writing(kDirectoryLockFileName, WriteOpen::kLock, refusal);
    if (file == nullptr) throw_file_error("lock", kDirectoryLockFileName, refusal);
    fd = ::dup(::fileno(file));
    std::fclose(file);
    if (fd < 0) throw_file_error("lock", kDirectoryLockFileName, std::strerror(errno));
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    error = take_lock(fd, ::flock);
    if (error != 0 && error != EWOULDBLOCK) {
      ::close(fd);
      throw_file_error("lock", kDirectoryLockFileName, std::strerror(error));
    }
  }
  if (error == EWOULDBLOCK) {
    const std::string message = lock_holder_message(fd, system_text("/proc/locks"));
    ::close(fd);
    stop_program(message);
  }
  descriptor_ = fd;
  // The holder is named by its process name in a second program's refusal:
  // the program's own name, however it was started (a link, another path).
  if (!program.empty()) ::prctl(PR_SET_NAME, program.substr(0, 15).c_str(), 0, 0, 0);
}

DirectoryLock::~DirectoryLock() {
  if (descriptor_ >= 0) ::close(descriptor_);  // closing releases the lock
}

}  // namespace slr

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

DirectoryLock::DirectoryLock(const std::string& program) {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_file_error("lock", working_directory_shown(), std::strerror(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    const std::string message =
        error == EWOULDBLOCK ? lock_holder_message(fd, system_text("/proc/locks")) : std::string();
    ::close(fd);
    if (message.empty()) throw_file_error("lock", working_directory_shown(), std::strerror(error));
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

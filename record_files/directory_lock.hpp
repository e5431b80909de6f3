// One program of the suite at a time in a working directory.
//
// The programs share files and scratch files of fixed names, so two of them
// in one directory would work on each other's files. A program takes an
// exclusive lock on the lock file of the directory before its run; the
// system releases it when the process ends, however it ends (also kill -9),
// so that no stale lock outlives a run. The lock file stays in the
// directory; it holds the process number and the name of the program that
// holds the lock, for the message of a second program.
#pragma once

#include <string>

namespace slr {

// The lock file of the working directory (a hidden file, never deleted).
inline constexpr const char* kDirectoryLockFileName = ".slr-suite.lock";

class DirectoryLock {
 public:
  // Takes the lock of the current directory for `program`. When another
  // process holds it the program stops (ProgramStop, exit code 2) with the
  // line "<holder> is running in this directory (process <pid>): wait until
  // it ends", having changed no file. A lock file that cannot be created
  // or opened is a FileError.
  explicit DirectoryLock(const std::string& program);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int descriptor_ = -1;
};

}  // namespace slr

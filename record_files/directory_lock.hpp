// One program of the suite at a time in a working directory.
//
// The programs share files and scratch files of fixed names, so two of them
// in one directory would work on each other's files. A program takes an
// exclusive lock on the working directory itself (flock on the directory,
// opened for reading) before its run: no file is made or written for it,
// so no link or file at any name can be harmed by the lock, and two
// directories never share one. The system releases the lock when the
// process ends, however it ends (also kill -9), so that no stale lock
// outlives a run. The holder is found in the system's table of locks
// (/proc/locks) with the name of its process, which the lock sets to the
// program's name.
#pragma once

#include <string>

namespace slr {

// The lock file that earlier versions kept in the directory (a hidden
// file). It is no longer made or opened; one left in a directory is not
// touched.
inline constexpr const char* kDirectoryLockFileName = ".slr-suite.lock";

class DirectoryLock {
 public:
  // Takes the lock of the current directory for `program`. When another
  // process holds it the program stops (ProgramStop, exit code 2) with the
  // line "<holder> is running in this directory (process <pid>): wait until
  // it ends" (in general words when the system does not tell the holder),
  // having changed no file. A directory that cannot be opened or locked is
  // the FileError "lock <directory>: <reason>".
  explicit DirectoryLock(const std::string& program);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int descriptor_ = -1;
};

// The holder of the lock of the directory open as `directory_descriptor`,
// as the refusal names it: "ZEKL is running in this directory (process
// 4321): wait until it ends", or "another program of the suite is running
// in this directory: wait until it ends" when the system's lock table does
// not show it. `locks` is the text of that table (the contents of
// /proc/locks).
std::string lock_holder_message(int directory_descriptor, const std::string& locks);

}  // namespace slr

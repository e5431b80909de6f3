// One program of the suite at a time in a working directory.
//
// The programs share files and scratch files of fixed names, so two of them
// in one directory would work on each other's files. A program takes an
// exclusive lock on the working directory itself (flock on the directory,
// opened for reading) before its run: no file is made or written for it,
// so no link or file at any name can be harmed by the lock, and two
// directories never share one. Where the file system cannot lock a
// directory (NFS locks a file only when it is open for writing), the lock
// is taken on the lock file .slr-suite.lock instead: made, or found as a
// regular file of one name (a link, FIFO, device or a file with a second
// name there is refused with one line), and never written into. The system releases the lock when the
// process ends, however it ends (also kill -9), so that no stale lock
// outlives a run. The holder is found in the system's table of locks
// (/proc/locks) with the name of its process, which the lock sets to the
// program's name.
#pragma once

#include <string>

namespace slr {

// The lock file of a directory that the file system cannot lock (a hidden
// file, never written into, never deleted). Earlier versions kept one in
// every directory; where the directory itself is locked it is not opened.
inline constexpr const char* kDirectoryLockFileName = ".slr-suite.lock";

class DirectoryLock {
 public:
  // Takes the lock of the current directory for `program`. When another
  // process holds it the program stops (ProgramStop, exit code 2) with the
  // line "<holder> is running in this directory (process <pid>): wait until
  // it ends" (in general words when the system does not tell the holder),
  // having changed no file. A directory that cannot be opened is the
  // FileError "lock <directory>: <reason>"; a lock file that cannot be
  // made, opened or locked "lock .slr-suite.lock: <reason>", the reason
  // being that of the failure itself (Permission denied, Read-only file
  // system, a link at the name ...).
  explicit DirectoryLock(const std::string& program);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int descriptor_ = -1;
};

// The holder of the lock of the directory (or lock file) open as
// `directory_descriptor`,
// as the refusal names it: "ZEKL is running in this directory (process
// 4321): wait until it ends", or "another program of the suite is running
// in this directory: wait until it ends" when the system's lock table does
// not show it. `locks` is the text of that table (the contents of
// /proc/locks).
std::string lock_holder_message(int directory_descriptor, const std::string& locks);

// The lock call on the directory (flock). Tests put one in its place that
// fails as on a file system that cannot lock a directory; the call in
// place before is returned. The programs never change it.
using DirectoryLockCall = int (*)(int descriptor, int operation);
DirectoryLockCall replace_directory_flock(DirectoryLockCall lock);

}  // namespace slr

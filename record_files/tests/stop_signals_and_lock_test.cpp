// One program at a time in a working directory, and an orderly stop on
// SIGINT, SIGTERM and SIGHUP: the programs as built, run as a user runs
// them, with obsprep waiting at its first prompt as the known point where a
// run is under way.
#include "record_files/directory_lock.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "record_files/errors.hpp"
#include "record_files/interruption.hpp"
#include "testing/directory_state.hpp"
#include "testing/spawned_program.hpp"
#include "testing/temp_directory.hpp"


namespace slr {
namespace {

using testing::read_text;
using testing::TempDirectory;
using testing::write_text;

const std::string kExample = std::string(SLR_SOURCE_DIR) + "/examples/lageos";
const char* const kFirstPrompt = "input , please , a Name of File with the Observations  ";

// ---------------------------------------------------------------------------
// The lock itself

// The stop a taker of the lock meets, or "" when it takes the lock (and
// gives it back at once).
std::string refusal_of(const std::string& program) {
  try {
    DirectoryLock lock(program);
    return "";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.exit_code(), kExitStopped);
    return stop.message();
  }
}

// A child process that holds the lock of the working directory under
// `program`'s name until it is killed; child() is its process number
// (0 when it could not take the lock).
class ChildHoldingTheLock {
 public:
  explicit ChildHoldingTheLock(const char* program) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      try {
        DirectoryLock lock(program);
        const char x = 'x';
        if (::write(ready[1], &x, 1) != 1) ::_exit(3);
        for (;;) ::pause();
      } catch (...) {
        ::_exit(4);
      }
    }
    ::close(ready[1]);
    char x = 0;
    if (child > 0 && ::read(ready[0], &x, 1) == 1) child_ = child;
    ::close(ready[0]);
  }
  ChildHoldingTheLock(const ChildHoldingTheLock&) = delete;
  ChildHoldingTheLock& operator=(const ChildHoldingTheLock&) = delete;
  ~ChildHoldingTheLock() { kill_9(); }
  pid_t child() const { return child_; }
  // kill -9; the wait status, or -1 when no child holds the lock.
  int kill_9() {
    if (child_ <= 0) return -1;
    ::kill(child_, SIGKILL);
    int status = 0;
    const bool waited = ::waitpid(child_, &status, 0) == child_;
    child_ = 0;
    return waited ? status : -1;
  }

 private:
  pid_t child_ = 0;
};

TEST(DirectoryLock, SecondTakerRefusedWhileAChildHoldsItFreeAgainAfterSigkill) {
  TempDirectory dir;
  ChildHoldingTheLock holder("ZEKL");
  const pid_t child = holder.child();
  ASSERT_GT(child, 0) << "the child did not take the lock";

  // The lock is the directory's own: no file is made for it.
  EXPECT_TRUE(testing::directory_entry_names().empty());
  EXPECT_EQ(refusal_of("ZEKLQAW"),
            "ZEKL is running in this directory (process " + std::to_string(child) + "): wait until it ends");
  EXPECT_TRUE(testing::directory_entry_names().empty()) << "the refused taker made a file";

  // kill -9 cannot be caught: the system releases the lock all the same.
  const int status = holder.kill_9();
  ASSERT_TRUE(status != -1 && WIFSIGNALED(status));
  EXPECT_EQ(refusal_of("ZEKLQAW"), "");
  EXPECT_TRUE(testing::directory_entry_names().empty());
}

// Each directory has a lock of its own: a lock held on one directory does
// not hold another, also when the other's files are links into the first
// (a tree copied with cp -rs).
TEST(DirectoryLock, TwoDirectoriesNeverShareALock) {
  TempDirectory first;
  write_text("ZEKINIT.DAT", "elements\r\n");
  const int held = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  TempDirectory second;
  ASSERT_EQ(::symlink((first.path() + "/ZEKINIT.DAT").c_str(), "ZEKINIT.DAT"), 0);
  EXPECT_EQ(refusal_of("ZEKL"), "");
  ::close(held);
  EXPECT_EQ(read_text(first.path() + "/ZEKINIT.DAT"), "elements\r\n");
}

// Whatever stands at the name of the lock file of earlier versions (a link
// to the user's elements, in or out of the directory, a FIFO) is neither
// opened nor changed: the lock writes nothing.
TEST(DirectoryLock, NothingAtTheOldLockFileNameIsTouched) {
  struct Case {
    const char* what;
    std::function<void(const std::string& outside)> make;
  };
  const Case cases[] = {
      {"link to ZEKINIT.DAT", [](const std::string&) { (void)::symlink("ZEKINIT.DAT", kDirectoryLockFileName); }},
      {"link out of the directory",
       [](const std::string& outside) { (void)::symlink((outside + "/DATA.TXT").c_str(), kDirectoryLockFileName); }},
      {"dangling link",
       [](const std::string& outside) { (void)::symlink((outside + "/NEW.TXT").c_str(), kDirectoryLockFileName); }},
      {"hard link to ZEKINIT.DAT", [](const std::string&) { (void)::link("ZEKINIT.DAT", kDirectoryLockFileName); }},
      {"FIFO", [](const std::string&) { (void)::mkfifo(kDirectoryLockFileName, 0644); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory outside;
    write_text("DATA.TXT", "the owner's data\n");
    TempDirectory dir;
    write_text("ZEKINIT.DAT", "elements\r\n");
    c.make(outside.path());
    struct stat before;
    ASSERT_EQ(::lstat(kDirectoryLockFileName, &before), 0);
    EXPECT_EQ(refusal_of("obsprep"), "");
    EXPECT_EQ(read_text("ZEKINIT.DAT"), "elements\r\n");
    EXPECT_EQ(read_text(outside.path() + "/DATA.TXT"), "the owner's data\n");
    struct stat st;
    EXPECT_NE(::lstat((outside.path() + "/NEW.TXT").c_str(), &st), 0) << "a file was made out of the directory";
    struct stat after;
    ASSERT_EQ(::lstat(kDirectoryLockFileName, &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(testing::directory_entry_names().size(), 2u);
  }
}

// A file system that cannot lock a directory (flock on it fails as on NFS,
// which locks only a file open for writing): the lock is taken on the lock
// file .slr-suite.lock, made or found as a regular file of one name and
// never written into; anything else at its name is refused with one line
// naming it and the reason, and what the name leads to keeps its bytes.
int directory_flock_as_on_nfs(int, int) {
  errno = EBADF;
  return -1;
}

class DirectoryCannotBeLocked {
 public:
  DirectoryCannotBeLocked() : previous_(replace_directory_flock(directory_flock_as_on_nfs)) {}
  ~DirectoryCannotBeLocked() { replace_directory_flock(previous_); }
  DirectoryCannotBeLocked(const DirectoryCannotBeLocked&) = delete;
  DirectoryCannotBeLocked& operator=(const DirectoryCannotBeLocked&) = delete;

 private:
  DirectoryLockCall previous_;
};

// The FileError of a taker of the lock, or "".
std::string lock_file_error_of(const std::string& program) {
  try {
    DirectoryLock lock(program);
  } catch (const FileError& error) {
    return error.what();
  }
  return "";
}

TEST(DirectoryLock, WhereTheDirectoryCannotBeLockedTheLockFileIsTakenSafely) {
  const DirectoryCannotBeLocked nfs;
  const std::string link = "file error: lock .slr-suite.lock: is a symbolic link, and a file is not written through "
                           "a link: remove the link";
  struct Case {
    const char* what;
    std::function<void(const std::string& outside)> make;
    const char* error;        // "" when the lock is taken
    const char* lock_file;    // its bytes afterwards; nullptr: no regular file there
  };
  const Case cases[] = {
      {"nothing there: made empty", [](const std::string&) {}, "", ""},
      {"a lock file of an earlier version: kept as it is",
       [](const std::string&) { write_text(kDirectoryLockFileName, "4321 thgen\n"); }, "", "4321 thgen\n"},
      {"a link to ZEKINIT.DAT", [](const std::string&) { (void)::symlink("ZEKINIT.DAT", kDirectoryLockFileName); },
       link.c_str(), nullptr},
      {"a link out of the directory",
       [](const std::string& outside) { (void)::symlink((outside + "/DATA.TXT").c_str(), kDirectoryLockFileName); },
       link.c_str(), nullptr},
      {"a link to nothing",
       [](const std::string& outside) { (void)::symlink((outside + "/NEW.TXT").c_str(), kDirectoryLockFileName); },
       link.c_str(), nullptr},
      {"a second name of ZEKINIT.DAT", [](const std::string&) { (void)::link("ZEKINIT.DAT", kDirectoryLockFileName); },
       "file error: lock .slr-suite.lock: has 2 names (hard links), and a file another name shares is not written: "
       "make it a copy of its own",
       "elements\r\n"},
      {"a FIFO", [](const std::string&) { (void)::mkfifo(kDirectoryLockFileName, 0644); },
       "file error: lock .slr-suite.lock: is a FIFO, not a regular file, and is not written", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory outside;
    write_text("DATA.TXT", "the owner's data\n");
    TempDirectory dir;
    write_text("ZEKINIT.DAT", "elements\r\n");
    c.make(outside.path());
    EXPECT_EQ(lock_file_error_of("obsprep"), c.error);
    EXPECT_EQ(read_text("ZEKINIT.DAT"), "elements\r\n");
    EXPECT_EQ(read_text(outside.path() + "/DATA.TXT"), "the owner's data\n");
    struct stat st;
    EXPECT_NE(::lstat((outside.path() + "/NEW.TXT").c_str(), &st), 0) << "a file was made out of the directory";
    if (c.lock_file != nullptr) {
      ASSERT_EQ(::lstat(kDirectoryLockFileName, &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(read_text(kDirectoryLockFileName), c.lock_file);
    }
  }
}

// On such a file system a second taker is refused while a child holds the
// lock file's lock, named as on any other.
TEST(DirectoryLock, WhereTheDirectoryCannotBeLockedASecondTakerIsRefused) {
  const DirectoryCannotBeLocked nfs;
  TempDirectory dir;
  ChildHoldingTheLock holder("globsol");
  const pid_t child = holder.child();
  ASSERT_GT(child, 0) << "the child did not take the lock";
  EXPECT_EQ(refusal_of("ZEKL"),
            "globsol is running in this directory (process " + std::to_string(child) + "): wait until it ends");
  ASSERT_NE(holder.kill_9(), -1);
  EXPECT_EQ(refusal_of("ZEKL"), "");
  EXPECT_EQ(read_text(kDirectoryLockFileName), "") << "the lock file was written into";
}

// The holder as the system's table of locks shows it: the FLOCK line of the
// directory's device and inode gives the process, whose name names it; a
// line of another file, a waiter, a POSIX lock or a process number the
// system does not give leave the general words.
TEST(DirectoryLock, TheRefusalNamesTheHolderFromTheSystemsLockTable) {
  TempDirectory dir;
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  char here[64], other[64];
  std::snprintf(here, sizeof here, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::snprintf(other, sizeof other, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino) + 1);
  // A process whose name is known: a child that names itself thgen.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_NAME, "thgen", 0, 0, 0);
    const char x = 'x';
    if (::write(ready[1], &x, 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  char x = 0;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  const std::string pid = std::to_string(child);
  const std::string general = "another program of the suite is running in this directory: wait until it ends";
  struct Case {
    std::string table;
    std::string refusal;
  };
  const Case cases[] = {
      {"1: FLOCK  ADVISORY  WRITE " + pid + " " + here + " 0 EOF\n",
       "thgen is running in this directory (process " + pid + "): wait until it ends"},
      {"1: POSIX  ADVISORY  WRITE 77 " + std::string(here) + " 0 EOF\n2: FLOCK  ADVISORY  WRITE " + pid + " " +
           other + " 0 EOF\n3: FLOCK  ADVISORY  WRITE " + pid + " " + here + " 0 EOF\n",
       "thgen is running in this directory (process " + pid + "): wait until it ends"},
      {"1: FLOCK  ADVISORY  WRITE " + pid + " " + other + " 0 EOF\n", general},
      {"1: -> FLOCK  ADVISORY  WRITE " + pid + " " + here + " 0 EOF\n", general},
      {"1: FLOCK  ADVISORY  WRITE 0 " + std::string(here) + " 0 EOF\n", general},
      {"", general},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(lock_holder_message(fd, c.table), c.refusal);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A process that has ended has no name: general words.
  EXPECT_EQ(lock_holder_message(fd, cases[0].table), general);
  ::close(fd);
}

// ---------------------------------------------------------------------------
// The stop signal and its safe points, each case in a child process (the
// dispositions of signals belong to the process)

// Runs `steps` in a child whose stop signals have their default action
// first; the wait status.
int in_child(const std::function<int()>& steps) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
    ::_exit(steps());
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child ? status : -1;
}

// The exit code of a safe point reached after the signal: 128 + signal
// when it throws Interrupted, 0 when it does not.
int code_of_safe_point() {
  try {
    stop_if_interrupted();
    return 0;
  } catch (const Interrupted& interrupted) {
    return interrupted.exit_code();
  }
}

TEST(StopSignals, RecordedAtOnceActedUponAtTheNextSafePointOutsideDeferredWork) {
  struct Case {
    const char* what;
    std::function<int()> steps;
    int exit_code;     // -1: ended by the signal itself
    int signal_number; // the signal that ended it when exit_code is -1
  };
  const Case cases[] = {
      {"SIGTERM, then a safe point", [] { catch_stop_signals(); ::raise(SIGTERM); return code_of_safe_point(); },
       143, 0},
      {"SIGHUP is acted upon once",
       [] {
         catch_stop_signals();
         ::raise(SIGHUP);
         const int first = code_of_safe_point();
         return first == 129 ? code_of_safe_point() + 7 : 1;
       },
       7, 0},
      {"inside deferred work nothing, after it the signal",
       [] {
         catch_stop_signals();
         int inside = 0;
         {
           const InterruptionDeferred deferred;
           ::raise(SIGINT);
           inside = code_of_safe_point();
         }
         return inside == 0 ? code_of_safe_point() : 1;
       },
       130, 0},
      {"no signal, no stop", [] { catch_stop_signals(); return code_of_safe_point() + 3; }, 3, 0},
      {"the same signal twice at once (a wrapper, then its process group) is one stop request",
       [] {
         catch_stop_signals();
         ::raise(SIGTERM);
         ::raise(SIGTERM);
         return code_of_safe_point();
       },
       143, 0},
      {"the same signal again at once after the first was acted upon: still the one request",
       [] {
         catch_stop_signals();
         ::raise(SIGINT);
         const int first = code_of_safe_point();
         ::raise(SIGINT);
         return first == 130 ? code_of_safe_point() + 11 : 1;
       },
       11, 0},
      {"the same signal a second after the first is a second request: the default action at once",
       [] {
         catch_stop_signals();
         ::raise(SIGINT);
         ::usleep((kRepeatedStopSignalWindowMs + 50) * 1000);
         ::raise(SIGINT);
         return 5;
       },
       -1, SIGINT},
      {"another stop signal at once is a second request: the default action at once",
       [] {
         catch_stop_signals();
         ::raise(SIGINT);
         ::raise(SIGTERM);
         return 5;
       },
       -1, SIGTERM},
      {"a closed screen pipe: SIGPIPE's code at the next safe point",
       [] { catch_stop_signals(); ::raise(SIGPIPE); return code_of_safe_point(); }, 141, 0},
      {"a closed screen pipe met again and again is never a second stop signal",
       [] {
         catch_stop_signals();
         ::raise(SIGPIPE);
         ::raise(SIGPIPE);
         ::raise(SIGPIPE);
         const int first = code_of_safe_point();
         return first == 141 ? code_of_safe_point() + 9 : 1;
       },
       9, 0},
      {"Ctrl-C, then the closed pipe of tee: SIGINT's code, no second signal",
       [] {
         catch_stop_signals();
         ::raise(SIGINT);
         ::raise(SIGPIPE);
         ::raise(SIGPIPE);
         return code_of_safe_point();
       },
       130, 0},
      {"the closed pipe, then Ctrl-C: the stop signal's code, not the default action",
       [] {
         catch_stop_signals();
         ::raise(SIGPIPE);
         ::raise(SIGINT);
         return code_of_safe_point();
       },
       130, 0},
      {"a write into a pipe without reader fails and is noted, also when SIGPIPE was ignored at the start",
       [] {
         ::signal(SIGPIPE, SIG_IGN);
         catch_stop_signals();
         int ends[2];
         if (::pipe(ends) != 0) return 1;
         ::close(ends[0]);
         const bool failed = ::write(ends[1], "x", 1) < 0 && errno == EPIPE;
         return failed ? code_of_safe_point() : 2;
       },
       141, 0},
      {"a signal ignored at the start stays ignored",
       [] {
         ::signal(SIGHUP, SIG_IGN);
         catch_stop_signals();
         ::raise(SIGHUP);
         return code_of_safe_point() + 4;
       },
       4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int status = in_child(c.steps);
    if (c.exit_code < 0) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.signal_number);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
    }
  }
}

// A signal after the last safe point of a run (or inside the last stretch
// that must not be split) finds the results written: the run ends as it
// would have, and one line on the screen and on standard error says what
// became of the signal. A lost screen is said by the exit code too.
TEST(StopSignals, ASignalAfterTheLastSafePointIsSaidInOneLine) {
  struct Case {
    int signal_number;
    bool deferred;  // raised inside the last stretch that must not be split
    int exit_code;
    const char* line;
  };
  const Case cases[] = {
      {SIGINT, false, 0, "ZEKL: SIGINT came after the results were written: the run is complete"},
      {SIGTERM, true, 0, "ZEKL: SIGTERM came after the results were written: the run is complete"},
      {SIGHUP, false, 0, "ZEKL: SIGHUP came after the results were written: the run is complete"},
      {SIGPIPE, true, 141,
       "ZEKL lost its screen (the pipe of its output was closed) after its results were written: its files are "
       "complete, screen lines are missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDirectory outputs;
    const std::string err_file = outputs.path() + "/err.txt";
    const int status = in_child([&c, &err_file] {
      // Standard error apart from the screen (standard output stays the
      // test's): the line goes to both.
      const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, 2) < 0) return 99;
      catch_stop_signals();
      return run_program(
          [&c] {
            file_safe_point("write", "ZEKL.DAT");
            if (c.deferred) {
              const InterruptionDeferred deferred;
              ::raise(c.signal_number);
              file_safe_point("write", "ZEKL.DAT");
            } else {
              ::raise(c.signal_number);
            }
          },
          "ZEKL");
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
    EXPECT_EQ(read_text(err_file), "ZEKL: " + std::string(c.line) + "\n");
  }
}

// ---------------------------------------------------------------------------
// The programs as built

std::string build_directory() {
  const char* build = std::getenv("SLR_BUILD_DIR");
  return build == nullptr ? "" : build;
}

#define REQUIRE_BUILD()                                                                     \
  if (build_directory().empty()) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)"

using slr::testing::directory_state;
using slr::testing::FileState;

void expect_same_files(const std::map<std::string, FileState>& before, const std::map<std::string, FileState>& after) {
  for (const auto& [name, state] : after) EXPECT_TRUE(before.count(name)) << name << " was created";
  for (const auto& [name, state] : before) {
    const auto found = after.find(name);
    if (found == after.end()) {
      ADD_FAILURE() << name << " was removed";
      continue;
    }
    EXPECT_EQ(found->second.bytes, state.bytes) << name;
    EXPECT_EQ(found->second.modified_ns, state.modified_ns) << name;
  }
}

// A process number that no process has: a child that has ended.
pid_t ended_process() {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A program of the suite started with its keyboard on a pipe and its screen
// read back by the test; standard error goes to a file. Stop signals have
// their default action in it whatever the test was started with.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::string& error_file) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = testing::spawn_program(build_directory() + "/bin/" + program, in[0], out[1], error_file, {in[1], out[0]});
    ::close(in[0]);
    ::close(out[1]);
    keyboard_ = in[1];
    screen_ = out[0];
  }
  ~RunningProgram() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (keyboard_ >= 0) ::close(keyboard_);
    if (screen_ >= 0) ::close(screen_);
  }
  pid_t pid() const { return pid_; }

  // Reads the screen until it shows `text`; false when the screen ends
  // first (the program ended).
  bool wait_for(const std::string& text) {
    while (screen_text_.find(text) == std::string::npos) {
      char buffer[4096];
      const ssize_t got = ::read(screen_, buffer, sizeof buffer);
      if (got <= 0) return false;
      screen_text_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  void type(const std::string& text) {
    if (::write(keyboard_, text.data(), text.size()) < 0) ADD_FAILURE() << "the keyboard pipe is closed";
  }
  // Ends the keyboard input, reads the rest of the screen and waits for the
  // end: the wait status.
  int wait() {
    if (keyboard_ >= 0) {
      ::close(keyboard_);
      keyboard_ = -1;
    }
    while (wait_for("\x01never shown\x01")) {
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    ended_ = true;
    return status;
  }
  const std::string& screen() const { return screen_text_; }

 private:
  pid_t pid_ = -1;
  int keyboard_ = -1, screen_ = -1;
  bool ended_ = false;
  std::string screen_text_;
};

// The last non-empty line of a screen.
std::string last_line(const std::string& text) {
  const auto lines = testing::lines_of_text(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->find_first_not_of(' ') != std::string::npos) return *it;
  }
  return "";
}

bool copy_example() { return std::system(("cp -R '" + kExample + "/.' .").c_str()) == 0; }

// A second program in a directory where one runs stops at once, names the
// one that runs and changes no file (not even the stale temporaries it would
// remove at its start); once the first has ended, the directory is free.
TEST(DirectoryLock, ASecondProgramStopsAtOnceAndTouchesNothing) {
  REQUIRE_BUILD();
  TempDirectory outputs;  // the captured streams, outside the working directory
  const std::string out_file = outputs.path() + "/out.txt", err_file = outputs.path() + "/err.txt";
  TempDirectory dir;
  ASSERT_TRUE(copy_example());
  const std::string stale = ".ZEKL.DAT." + std::to_string(ended_process()) + ".part~";
  write_text(stale, "left by a run that was killed");

  RunningProgram obsprep("obsprep", outputs.path() + "/obsprep.err");
  ASSERT_GT(obsprep.pid(), 0);
  ASSERT_TRUE(obsprep.wait_for(kFirstPrompt)) << obsprep.screen();
  const auto before = directory_state();
  const std::string refusal =
      "obsprep is running in this directory (process " + std::to_string(obsprep.pid()) + "): wait until it ends";
  for (const char* program : {"obsprep", "ZEKL", "ZEKLQAW", "lusfit", "thgen", "globsol"}) {
    SCOPED_TRACE(program);
    const std::string command = "'" + build_directory() + "/bin/" + program + "' </dev/null >'" + out_file +
                                "' 2>'" + err_file + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitStopped);
    EXPECT_EQ(read_text(out_file), refusal + "\n");
    EXPECT_EQ(read_text(err_file), std::string(program) + ": " + refusal + "\n");
    expect_same_files(before, directory_state());
  }

  obsprep.type("LAG9503A.NPT\nY\nLAG9503B.NPT\nN\n");
  const int status = obsprep.wait();
  ASSERT_TRUE(WIFEXITED(status)) << obsprep.screen();
  EXPECT_EQ(WEXITSTATUS(status), kExitNormal) << obsprep.screen();
  // The directory is free again: ZEKL runs, and removes the stale
  // temporary of its file at its start.
  const int zekl = std::system(("'" + build_directory() + "/bin/ZEKL' >'" + out_file + "' 2>&1").c_str());
  ASSERT_TRUE(WIFEXITED(zekl));
  EXPECT_EQ(WEXITSTATUS(zekl), kExitNormal) << read_text(out_file);
  struct stat st;
  EXPECT_NE(::stat(stale.c_str(), &st), 0) << stale << " was not removed";
}

// SIGINT, SIGTERM and SIGHUP end a run in order: its scratch and temporary
// files are removed, one line names the signal (screen and standard error),
// and the exit code is 128 + signal.
TEST(StopSignals, ARunWaitingAtItsPromptEndsInOrderWithTheSignalsCode) {
  REQUIRE_BUILD();
  struct Case {
    int signal_number;
    const char* name;
    int exit_code;
  };
  const Case cases[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}, {SIGHUP, "SIGHUP", 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory outputs;
    TempDirectory dir;
    ASSERT_TRUE(copy_example());
    const auto before = directory_state();
    RunningProgram obsprep("obsprep", outputs.path() + "/err.txt");
    ASSERT_GT(obsprep.pid(), 0);
    ASSERT_TRUE(obsprep.wait_for(kFirstPrompt)) << obsprep.screen();
    ASSERT_EQ(::kill(obsprep.pid(), c.signal_number), 0);
    const int status = obsprep.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
    const std::string line = std::string("obsprep interrupted by ") + c.name + ": the run stopped before its end";
    EXPECT_EQ(last_line(obsprep.screen()), line) << obsprep.screen();
    EXPECT_EQ(read_text(outputs.path() + "/err.txt"), "obsprep: " + line + "\n");
    // No file is new (the lock is the directory's, the scratch file
    // ZEKE.TMP is gone).
    expect_same_files(before, directory_state());
  }
}

}  // namespace
}  // namespace slr

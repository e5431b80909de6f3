// The file layer's resolution of names without regard to case, the kinds of
// file a safe writer replaces, and a directory that could not be flushed
// after a rename.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "record_files/direct_record_file.hpp"
#include "record_files/dos_paths.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/sequential_record_file.hpp"
#include "record_files/text_files.hpp"
#include "testing/captured_console.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::read_text;
using testing::TempDirectory;
using testing::write_text;

// The names in the working directory (hidden ones too).
std::set<std::string> directory_names() {
  std::set<std::string> names;
  DIR* d = ::opendir(".");
  if (d == nullptr) return names;
  while (dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(d);
  return names;
}

// The message of the FileError that `action` throws, or "" when none.
std::string file_error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const FileError& error) {
    return error.what();
  }
  return "";
}

// ---------------------------------------------------------------------------
// Two or more files of the working directory whose names differ only in
// case answer to one name: every resolution of that name stops, naming all
// of them, and no file is touched.

struct Resolution {
  const char* what;
  const char* operation;  // of the message
  std::function<void(const std::string& name)> resolve;
};

const Resolution kResolutions[] = {
    {"text reading", "open", [](const std::string& n) { TextReader r; r.open(n); }},
    {"sequential reading", "open", [](const std::string& n) { SequentialRecordFile f; f.open_existing(n); }},
    {"direct reading", "open", [](const std::string& n) { DirectRecordFile f; f.open_existing(n, 4); }},
    {"find", "open", [](const std::string& n) { find_file_nocase(n); }},
    {"presence", "open", [](const std::string& n) { file_exists_nocase(n); }},
    {"DOS path", "open", [](const std::string& n) { map_dos_path("d:\\EphJpl\\" + n, "/nonexistent/"); }},
    {"text writing in place", "create", [](const std::string& n) { TextWriter w; w.open(n); }},
    {"text replacing", "replace",
     [](const std::string& n) {
       TextWriter w;
       w.open(n, WriteMode::kReplace);
       w.line("new");
       w.close();
     }},
    {"text appending", "create", [](const std::string& n) { TextWriter w; w.open(n, WriteMode::kAppend); }},
    {"sequential replacing", "replace",
     [](const std::string& n) {
       SequentialRecordFile f;
       f.create(n, WriteMode::kReplace);
       f.close();
     }},
    {"direct replacing", "replace",
     [](const std::string& n) {
       DirectRecordFile f;
       f.create(n, 4, WriteMode::kReplace);
       f.close();
     }},
    {"backup of the previous version", "open", [](const std::string& n) { keep_previous_version(n); }},
};

TEST(AmbiguousNames, EveryResolutionStopsNamingAllTheFiles) {
  struct Spellings {
    std::vector<const char*> present;  // in the directory besides the files of other names
    const char* answer;                // the message's list
  };
  const Spellings spellings[] = {
      // The program's own spelling among them, first or last in the listing.
      {{"zekth.dat", "ZEKTH.DAT"}, "two files answer to this name: ZEKTH.DAT and zekth.dat"},
      {{"ZEKTH.DAT", "zekth.dat"}, "two files answer to this name: ZEKTH.DAT and zekth.dat"},
      // Neither is the program's spelling.
      {{"ZekTh.Dat", "zekth.dat"}, "two files answer to this name: ZekTh.Dat and zekth.dat"},
      // Three.
      {{"ZEKTH.DAT", "Zekth.dat", "zekth.dat"},
       "three files answer to this name: ZEKTH.DAT, Zekth.dat and zekth.dat"},
  };
  for (const Resolution& r : kResolutions) {
    for (const Spellings& s : spellings) {
      SCOPED_TRACE(std::string(r.what) + " with " + s.present.front() + " ... " + s.present.back());
      TempDirectory dir;
      write_text("ZEKTH.SEQ", "other\r\n");
      for (const char* name : s.present) write_text(name, std::string(name) + "\r\n");
      const auto before = directory_names();
      const std::string message = file_error_of([&] { r.resolve("ZEKTH.DAT"); });
      EXPECT_EQ(message, std::string("file error: ") + r.operation + " ZEKTH.DAT: " + s.answer +
                             "; remove or rename one");
      EXPECT_EQ(directory_names(), before);
      for (const char* name : s.present) EXPECT_EQ(read_text(name), std::string(name) + "\r\n") << name;
    }
  }
}

// A DOS path below the root: its file, and each directory on the way,
// answer to one entry only.
TEST(AmbiguousNames, DosPathBelowTheRoot) {
  struct Case {
    std::vector<const char*> files;  // below the root
    const char* answer;
  };
  const Case cases[] = {
      {{"d/EphJpl/EphemAll.jpl", "d/EphJpl/EPHEMALL.JPL"},
       "open ROOT/d/EphJpl/EphemAll.jpl: two files answer to this name: ROOT/d/EphJpl/EPHEMALL.JPL and "
       "ROOT/d/EphJpl/EphemAll.jpl"},
      {{"d/EphJpl/EphemAll.jpl", "d/EPHJPL/EphemAll.jpl"},
       "open ROOT/d/EphJpl: two files answer to this name: ROOT/d/EPHJPL and ROOT/d/EphJpl"},
      {{"d/EphJpl/EphemAll.jpl", "D/EphJpl/EphemAll.jpl"},
       "open ROOT/d: two files answer to this name: ROOT/D and ROOT/d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    TempDirectory dir;
    const std::string root = dir.path() + "/root/";
    for (const char* file : c.files) {
      ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + root + file + "')\"").c_str()), 0);
      write_text(root + file, "x");
    }
    std::string expected = std::string("file error: ") + c.answer + "; remove or rename one";
    for (std::size_t at; (at = expected.find("ROOT/")) != std::string::npos;) expected.replace(at, 5, root);
    EXPECT_EQ(file_error_of([&] { map_dos_path("d:\\EphJpl\\EphemAll.jpl", root); }), expected);
  }
}

// One file of the name in any case, beside a directory or other names that
// merely start alike, is no ambiguity.
TEST(AmbiguousNames, OneFileOfTheNameIsFoundInAnyCase) {
  for (const char* present : {"zekth.dat", "ZEKTH.DAT", "ZeKtH.dAt"}) {
    SCOPED_TRACE(present);
    TempDirectory dir;
    write_text(present, "x\r\n");
    write_text("ZEKTH.DAT.old", "y\r\n");
    write_text("ZEKTH.DA", "y\r\n");
    ASSERT_EQ(::mkdir(std::string(present[0] == 'z' ? "ZEKTH.DAT" : "zekth.dat").c_str(), 0755), 0);
    ASSERT_EQ(find_file_nocase("ZEKTH.DAT"), std::optional<std::string>(present));
    EXPECT_EQ(name_for_create("zekth.dat"), present);
    TextReader r;
    ASSERT_TRUE(r.open("Zekth.Dat"));
    std::string line;
    ASSERT_TRUE(r.read_line(line));
    EXPECT_EQ(line, "x");
  }
}

// Deleting the scratch files of a run (also while a stop unwinds it) never
// stops: every spelling goes.
TEST(AmbiguousNames, DeletingRemovesEverySpellingWithoutAStop) {
  TempDirectory dir;
  write_text("zekl.tmp", "a");
  write_text("ZEKL.TMP", "b");
  write_text("ZEKL.TUV", "c");
  EXPECT_TRUE(delete_file_nocase("ZEKL.TMP"));
  EXPECT_EQ(directory_names(), std::set<std::string>{"ZEKL.TUV"});
}

// ---------------------------------------------------------------------------
// A safe writer replaces a regular file or creates a missing one; any other
// kind of file at the name is refused before anything is written, and stays.

struct Target {
  const char* kind;  // of the message
  std::function<bool()> make;  // makes TARGET.DAT; false: not possible here
  mode_t type;
  bool needs_privilege = false;  // may not be possible where the tests run
};

bool make_socket(const char* name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, name, sizeof address.sun_path - 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

const Target kTargets[] = {
    {"is a symbolic link to a character device", [] { return ::symlink("/dev/null", "TARGET.DAT") == 0; }, S_IFLNK},
    {"is a character device", [] { return ::mknod("TARGET.DAT", S_IFCHR | 0666, ::makedev(1, 3)) == 0; }, S_IFCHR,
     true},
    {"is a FIFO", [] { return ::mkfifo("TARGET.DAT", 0644) == 0; }, S_IFIFO},
    {"is a socket", [] { return make_socket("TARGET.DAT"); }, S_IFSOCK},
    {"is a directory", [] { return ::mkdir("TARGET.DAT", 0755) == 0; }, S_IFDIR},
    {"is a symbolic link to a directory",
     [] { return ::mkdir("elsewhere", 0755) == 0 && ::symlink("elsewhere", "TARGET.DAT") == 0; }, S_IFLNK},
};

struct Replacement {
  const char* what;
  const char* operation;
  std::function<void(const std::string& target)> replace;
};

const Replacement kReplacements[] = {
    {"text writer", "replace",
     [](const std::string& t) {
       TextWriter w;
       w.open(t, WriteMode::kReplace);
       w.line("new");
       w.close();
     }},
    {"sequential writer", "replace",
     [](const std::string& t) {
       SequentialRecordFile f;
       f.create(t, WriteMode::kReplace);
       RecordBuilder r;
       f.write(r.f64(1.0));
       f.close();
     }},
    {"direct writer", "replace",
     [](const std::string& t) {
       DirectRecordFile f;
       f.create(t, 4, WriteMode::kReplace);
       const std::uint8_t record[4] = {1, 2, 3, 4};
       f.write(1, record);
       f.close();
     }},
    {"backup copy", "replace", [](const std::string& t) { keep_backup_copy("SOURCE.DAT", t); }},
    {"completion of a work file",
     "replace",
     [](const std::string& t) {
       write_text("work.tmp", "new\r\n");
       commit_file("work.tmp", t);
     }},
};

TEST(SafeWriters, ReplaceOnlyARegularFileOrNone) {
  for (const Replacement& r : kReplacements) {
    for (const Target& t : kTargets) {
      SCOPED_TRACE(std::string(r.what) + " over a target that " + t.kind);
      TempDirectory dir;
      write_text("SOURCE.DAT", "old\r\n");
      if (!t.make()) {
        if (!t.needs_privilege) ADD_FAILURE() << "cannot make the target here: " << std::strerror(errno);
        continue;
      }
      std::set<std::string> before = directory_names();
      before.erase("work.tmp");
      const std::string message = file_error_of([&] { r.replace("TARGET.DAT"); });
      EXPECT_EQ(message, std::string("file error: ") + r.operation + " TARGET.DAT: " + t.kind +
                             ", not a regular file, and is not replaced");
      std::set<std::string> after = directory_names();
      after.erase("work.tmp");
      EXPECT_EQ(after, before) << "a temporary file was left or the target was removed";
      struct stat st;
      ASSERT_EQ(::lstat("TARGET.DAT", &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, t.type);
    }
  }
}

// A regular file is replaced; so is a name that nothing stands at, and a
// symbolic link (to a regular file, or to nothing): the link gives way to
// the new regular file, and the file it led to keeps its contents (a run
// writes only into its working directory).
TEST(SafeWriters, RegularFilesMissingNamesAndLinksAreReplaced) {
  const std::function<void()> targets[] = {
      [] {},
      [] { write_text("TARGET.DAT", "old\r\n"); },
      [] { write_text("linked.dat", "kept\r\n"), (void)::symlink("linked.dat", "TARGET.DAT"); },
      [] { (void)::symlink("nothing.dat", "TARGET.DAT"); },
  };
  for (const Replacement& r : kReplacements) {
    for (std::size_t k = 0; k < std::size(targets); ++k) {
      SCOPED_TRACE(std::string(r.what) + ", target " + std::to_string(k + 1));
      TempDirectory dir;
      write_text("SOURCE.DAT", "new\r\n");
      targets[k]();
      EXPECT_EQ(file_error_of([&] { r.replace("TARGET.DAT"); }), "");
      struct stat st;
      ASSERT_EQ(::lstat("TARGET.DAT", &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      if (k == 2) {
        EXPECT_EQ(read_text("linked.dat"), "kept\r\n");
      }
    }
  }
}

// The safe writers in place (kDirect) write into what stands at the name,
// as before: a device is written, not replaced.
TEST(SafeWriters, WritingInPlaceIntoADeviceLeavesTheDevice) {
  TempDirectory dir;
  ASSERT_EQ(::symlink("/dev/null", "NULL.DAT"), 0);
  TextWriter w;
  w.open("NULL.DAT");
  w.line("discarded");
  w.close();
  struct stat st;
  ASSERT_EQ(::stat("NULL.DAT", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// ---------------------------------------------------------------------------
// The directory could not be flushed after a rename that succeeded: the
// file is complete under its name, the run goes on after one warning line
// on the screen and on standard error.

int failing_flush(int) {
  errno = EIO;
  return -1;
}

class FailingDirectoryFlush {
 public:
  FailingDirectoryFlush() : previous_(replace_directory_flush(failing_flush)) {}
  ~FailingDirectoryFlush() { replace_directory_flush(previous_); }
  FailingDirectoryFlush(const FailingDirectoryFlush&) = delete;
  FailingDirectoryFlush& operator=(const FailingDirectoryFlush&) = delete;

 private:
  DirectoryFlush previous_;
};

TEST(DirectoryFlush, AFailureAfterTheRenameIsAWarning) {
  for (const Replacement& r : kReplacements) {
    SCOPED_TRACE(r.what);
    TempDirectory dir;
    write_text("SOURCE.DAT", "new\r\n");
    write_text("TARGET.DAT", "old\r\n");
    std::string message;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
      FailingDirectoryFlush failing;
      message = file_error_of([&] { r.replace("TARGET.DAT"); });
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "");
    EXPECT_NE(read_text("TARGET.DAT"), "old\r\n");
    const std::string warning = "warning: the directory " + dir.path() +
                                " was not flushed to disk after TARGET.DAT took its new name: " +
                                std::strerror(EIO) + "; the file is complete";
    // (The screen may end a line an earlier test left open first.)
    ASSERT_EQ(testing::count_of(out, warning), 1) << out;
    EXPECT_EQ(out.substr(out.find_first_not_of('\n')), warning + "\n");
    EXPECT_NE(err.find(": " + warning + "\n"), std::string::npos) << err;
    EXPECT_EQ(testing::count_of(err, "\n"), 1) << err;
  }
}

}  // namespace
}  // namespace slr

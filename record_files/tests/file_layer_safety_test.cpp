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
#include <map>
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
#include "record_files/written_files.hpp"
#include "testing/captured_console.hpp"
#include "testing/directory_state.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::read_text;
using testing::TempDirectory;
using testing::write_text;

// The names in the working directory (hidden ones too).
std::set<std::string> directory_names() { return testing::directory_entry_names(); }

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

// One file under two spellings (how a user on a case-sensitive system
// gives both names one file: a symbolic link or a hard link) is one file:
// it is found, read and named for writing under the file's own entry (not
// the link), the program's spelling before another. Two different files
// stay refused (above).
TEST(AmbiguousNames, OneFileUnderTwoSpellingsIsFoundOnce) {
  struct Case {
    const char* what;
    std::function<void(const std::string& outside)> make;
    const char* found;  // the entry every resolution names
  };
  const Case cases[] = {
      {"zekth.dat a symbolic link to ZEKTH.DAT",
       [](const std::string&) {
         write_text("ZEKTH.DAT", "x\r\n");
         (void)::symlink("ZEKTH.DAT", "zekth.dat");
       },
       "ZEKTH.DAT"},
      {"ZEKTH.DAT a symbolic link to zekth.dat",
       [](const std::string&) {
         write_text("zekth.dat", "x\r\n");
         (void)::symlink("zekth.dat", "ZEKTH.DAT");
       },
       "zekth.dat"},
      {"zekth.dat a hard link of ZEKTH.DAT",
       [](const std::string&) {
         write_text("ZEKTH.DAT", "x\r\n");
         (void)::link("ZEKTH.DAT", "zekth.dat");
       },
       "ZEKTH.DAT"},
      {"Zekth.Dat and zekth.dat hard links, neither the program's spelling",
       [](const std::string&) {
         write_text("zekth.dat", "x\r\n");
         (void)::link("zekth.dat", "Zekth.Dat");
       },
       "Zekth.Dat"},
      {"three spellings: a file, a hard link and a symbolic link",
       [](const std::string&) {
         write_text("zekth.dat", "x\r\n");
         (void)::link("zekth.dat", "ZEKTH.DAT");
         (void)::symlink("zekth.dat", "ZekTh.DAT");
       },
       "ZEKTH.DAT"},
      {"both spellings symbolic links to one file out of the directory",
       [](const std::string& outside) {
         (void)::symlink((outside + "/ZEKTH.DAT").c_str(), "ZEKTH.DAT");
         (void)::symlink((outside + "/ZEKTH.DAT").c_str(), "zekth.dat");
       },
       "ZEKTH.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory outside;
    write_text("ZEKTH.DAT", "x\r\n");
    TempDirectory dir;
    c.make(outside.path());
    EXPECT_EQ(find_file_nocase("ZEKTH.DAT"), std::optional<std::string>(c.found));
    EXPECT_TRUE(file_exists_nocase("zekth.DAT"));
    EXPECT_EQ(name_for_create("ZEKTH.DAT"), c.found);
    EXPECT_EQ(name_for_replace("ZEKTH.DAT"), c.found);
    bool listed = false;
    EXPECT_EQ(regular_files_nocase("ZEKTH.DAT", listed), std::vector<std::string>{c.found});
    TextReader r;
    ASSERT_TRUE(r.open("ZEKTH.DAT"));
    std::string line;
    ASSERT_TRUE(r.read_line(line));
    EXPECT_EQ(line, "x");
    // The backup of the previous version reads it too.
    EXPECT_EQ(file_error_of([] { keep_previous_version("ZEKTH.DAT"); }), "");
    EXPECT_EQ(read_text("ZEKTH.BAK"), "x\r\n");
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

// ---------------------------------------------------------------------------
// Files written in place (listings, scratch files, the placeholders of a
// failed fit) and files updated record by record: a write never follows a
// link (into the directory, out of it, to nothing) and never opens a FIFO
// (which would hold the run) or a device: the refusal is one line naming the
// operation and the file; whatever stood at the name and whatever it led
// to is as it was. A file that another name shares (a hard link) is never
// written into: the name gets a file of its own, the other name keeps its
// bytes.

struct InPlaceWriter {
  const char* what;
  const char* operation;
  std::function<void(const std::string& name)> write;
};

const InPlaceWriter kInPlaceWriters[] = {
    {"listing", "create",
     [](const std::string& n) {
       TextWriter w;
       w.open(n);
       w.line("listed");
       w.close();
     }},
    {"appended text", "create",
     [](const std::string& n) {
       TextWriter w;
       w.open(n, WriteMode::kAppend);
       w.line("appended");
       w.close();
     }},
    {"sequential scratch file", "create",
     [](const std::string& n) {
       SequentialRecordFile f;
       f.create(n);
       RecordBuilder r;
       f.write(r.f64(1.0));
       f.close();
     }},
    {"direct scratch file", "create",
     [](const std::string& n) {
       DirectRecordFile f;
       f.create(n, 4);
       const std::uint8_t record[4] = {1, 2, 3, 4};
       f.write(1, record);
       f.close();
     }},
    {"empty placeholder", "create", [](const std::string& n) { create_empty_file(n); }},
};

// What stands at the name: `make` builds it in the working directory, with
// `outside` a directory of another owner. `data` is the file the name
// leads to or shares (its contents must stay), "" for none.
struct InPlaceTarget {
  const char* what;
  std::function<void(const std::string& outside)> make;
  const char* reason;
};

const InPlaceTarget kInPlaceTargets[] = {
    {"a link to a file of the directory",
     [](const std::string&) { (void)::symlink("ZEKINIT.DAT", "NAME.DAT"); },
     "is a symbolic link, and a file is not written through a link: remove the link"},
    {"a link out of the directory",
     [](const std::string& outside) { (void)::symlink((outside + "/DATA.TXT").c_str(), "NAME.DAT"); },
     "is a symbolic link, and a file is not written through a link: remove the link"},
    {"a link to nothing",
     [](const std::string& outside) { (void)::symlink((outside + "/NEW.TXT").c_str(), "NAME.DAT"); },
     "is a symbolic link, and a file is not written through a link: remove the link"},
    {"a link to /dev/null", [](const std::string&) { (void)::symlink("/dev/null", "NAME.DAT"); },
     "is a symbolic link, and a file is not written through a link: remove the link"},
    {"a FIFO", [](const std::string&) { (void)::mkfifo("NAME.DAT", 0644); },
     "is a FIFO, not a regular file, and is not written"},
};

TEST(InPlaceWriters, NeverFollowALinkNorOpenAFileThatIsNotRegular) {
  for (const InPlaceWriter& w : kInPlaceWriters) {
    for (const InPlaceTarget& t : kInPlaceTargets) {
      SCOPED_TRACE(std::string(w.what) + " at " + t.what);
      TempDirectory outside;
      write_text("DATA.TXT", "the owner's data\n");
      TempDirectory dir;
      write_text("ZEKINIT.DAT", "elements\r\n");
      t.make(outside.path());
      struct stat before;
      ASSERT_EQ(::lstat("NAME.DAT", &before), 0);
      EXPECT_EQ(file_error_of([&] { w.write("NAME.DAT"); }),
                std::string("file error: ") + w.operation + " NAME.DAT: " + t.reason);
      struct stat after;
      ASSERT_EQ(::lstat("NAME.DAT", &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(read_text("ZEKINIT.DAT"), "elements\r\n");
      EXPECT_EQ(read_text(outside.path() + "/DATA.TXT"), "the owner's data\n");
      struct stat made;
      EXPECT_NE(::lstat((outside.path() + "/NEW.TXT").c_str(), &made), 0) << "a file was made out of the directory";
      EXPECT_EQ(directory_names(), (std::set<std::string>{"NAME.DAT", "ZEKINIT.DAT"}));
    }
  }
}

// A second name of ZEKINIT.DAT (a hard link, as cp -al leaves every
// file): each writer writes under the name as into a file of its own, and
// ZEKINIT.DAT keeps its bytes. A file written from its start is new; a
// file added to holds the shared bytes first; the placeholder, which is not
// written, leaves the name as it stands.
TEST(InPlaceWriters, AFileWithASecondNameIsWrittenAsAFileOfItsOwn) {
  const std::map<std::string, std::string> written = {
      {"listing", "listed\r\n"},
      {"appended text", "elements\r\nappended\r\n"},
      {"sequential scratch file", std::string("\x4B\x08\0\0\0\0\0\0\xF0\x3F\x08\x82", 12)},
      {"direct scratch file", std::string("\x01\x02\x03\x04", 4)},
      {"empty placeholder", "elements\r\n"},
  };
  for (const InPlaceWriter& w : kInPlaceWriters) {
    SCOPED_TRACE(w.what);
    TempDirectory dir;
    write_text("ZEKINIT.DAT", "elements\r\n");
    ASSERT_EQ(::link("ZEKINIT.DAT", "NAME.DAT"), 0);
    EXPECT_EQ(file_error_of([&] { w.write("NAME.DAT"); }), "");
    EXPECT_EQ(read_text("ZEKINIT.DAT"), "elements\r\n");
    EXPECT_EQ(read_text("NAME.DAT"), written.at(w.what));
    EXPECT_EQ(directory_names(), (std::set<std::string>{"NAME.DAT", "ZEKINIT.DAT"}));
  }
}

// A file of the directory that a run updates in place (ZEKL.DAT with its
// rejection marks, a sequential file written anew after it was read) is
// read through a link as any input, but never written through one: the
// first write is refused naming the file, and the file the link leads to
// keeps its bytes.
TEST(InPlaceWriters, AnExistingFileReachedThroughALinkIsReadButNotUpdated) {
  struct Link {
    const char* what;
    std::function<void(const std::string& outside)> make;
    const char* reason;
  };
  const Link links[] = {
      {"a link to a file of the directory", [](const std::string&) { (void)::symlink("REAL.DAT", "NAME.DAT"); },
       "is a symbolic link, and a file is not written through a link: remove the link"},
      {"a link out of the directory",
       [](const std::string& outside) { (void)::symlink((outside + "/REAL.DAT").c_str(), "NAME.DAT"); },
       "is a symbolic link, and a file is not written through a link: remove the link"},
  };
  for (const Link& link : links) {
    SCOPED_TRACE(link.what);
    TempDirectory outside;
    {
      DirectRecordFile f;
      f.create("REAL.DAT", 4);
      const std::uint8_t record[4] = {9, 9, 9, 9};
      f.write(1, record);
      f.close();
    }
    const std::string direct_bytes = read_text("REAL.DAT");
    TempDirectory dir;
    ASSERT_EQ(std::system(("cp '" + outside.path() + "/REAL.DAT' REAL.DAT").c_str()), 0);
    link.make(outside.path());
    const std::string real = std::string(link.what).find("out of") != std::string::npos
                                 ? outside.path() + "/REAL.DAT"
                                 : "REAL.DAT";
    {
      DirectRecordFile f;
      ASSERT_TRUE(f.open_existing("NAME.DAT", 4));
      std::uint8_t record[4] = {};
      ASSERT_TRUE(f.read(1, record));
      EXPECT_EQ(record[0], 9);
      const std::uint8_t mark[4] = {1, 2, 3, 4};
      EXPECT_EQ(file_error_of([&] { f.write(1, mark); }), std::string("file error: write NAME.DAT: ") + link.reason);
    }
    EXPECT_EQ(read_text(real), direct_bytes);
    // A sequential file read through the link and then written anew.
    {
      SequentialRecordFile made;
      made.create("SEQ.DAT");
      RecordBuilder r;
      made.write(r.f64(2.0));
      made.close();
    }
    const std::string sequential_bytes = read_text("SEQ.DAT");
    std::remove("SEQ.DAT");
    write_text(real, sequential_bytes);
    {
      SequentialRecordFile f;
      ASSERT_TRUE(f.open_existing("NAME.DAT"));
      std::vector<std::uint8_t> record;
      ASSERT_TRUE(f.read(record));
      f.rewind();
      RecordBuilder r;
      EXPECT_EQ(file_error_of([&] { f.write(r.f64(3.0)); }), std::string("file error: write NAME.DAT: ") + link.reason);
    }
    EXPECT_EQ(read_text(real), sequential_bytes);
  }
}

// A file updated in place that shares its data with another name (ZEKL.DAT
// after cp -al): read as it is; the first write makes the name a copy of
// its own with every byte (the write lands in the copy, later reads see
// it), and the other name keeps the file as it was. A sequential file
// written anew becomes a new file at the name.
TEST(InPlaceWriters, AnExistingFileWithASecondNameGetsACopyOfItsOwnAtTheFirstWrite) {
  TempDirectory dir;
  {
    DirectRecordFile f;
    f.create("REAL.DAT", 4);
    for (std::uint8_t k = 1; k <= 3; ++k) {
      const std::uint8_t record[4] = {k, k, k, k};
      f.write(k, record);
    }
    f.close();
  }
  const std::string shared = read_text("REAL.DAT");
  ASSERT_EQ(::link("REAL.DAT", "NAME.DAT"), 0);
  {
    DirectRecordFile f;
    ASSERT_TRUE(f.open_existing("NAME.DAT", 4));
    std::uint8_t record[4] = {};
    ASSERT_TRUE(f.read(2, record));
    EXPECT_EQ(record[0], 2);
    const std::uint8_t mark[4] = {7, 7, 7, 7};
    EXPECT_EQ(file_error_of([&] { f.write(2, mark); }), "");
    ASSERT_TRUE(f.read(2, record));
    EXPECT_EQ(record[0], 7);
    ASSERT_TRUE(f.read(3, record));
    EXPECT_EQ(record[0], 3);
    const std::uint8_t back[4] = {2, 2, 2, 2};
    f.write(2, back);
    const std::uint8_t fourth[4] = {4, 4, 4, 4};
    f.write(4, fourth);
    f.close();
  }
  EXPECT_EQ(read_text("REAL.DAT"), shared);
  EXPECT_EQ(read_text("NAME.DAT"), shared + std::string("\x04\x04\x04\x04", 4));
  struct stat st;
  ASSERT_EQ(::stat("NAME.DAT", &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(directory_names(), (std::set<std::string>{"NAME.DAT", "REAL.DAT"}));

  // A sequential file read under its second name, then written anew.
  std::remove("NAME.DAT");
  ASSERT_EQ(::link("REAL.DAT", "NAME.DAT"), 0);
  {
    SequentialRecordFile f;
    ASSERT_TRUE(f.open_existing("NAME.DAT"));
    RecordBuilder r;
    EXPECT_EQ(file_error_of([&] { f.write(r.f64(1.0)); }), "");
    f.close();
  }
  EXPECT_EQ(read_text("REAL.DAT"), shared);
  EXPECT_EQ(read_text("NAME.DAT"), std::string("\x4B\x08\0\0\0\0\0\0\xF0\x3F\x08\x82", 12));
  EXPECT_EQ(directory_names(), (std::set<std::string>{"NAME.DAT", "REAL.DAT"}));
}

// A character device at the name of a file written in place is not
// written: the device stays, nothing is written into it.
TEST(InPlaceWriters, ADeviceAtTheNameIsRefusedAndStays) {
  TempDirectory dir;
  ASSERT_EQ(::symlink("/dev/null", "NULL.DAT"), 0);
  EXPECT_EQ(file_error_of([] {
              TextWriter w;
              w.open("NULL.DAT");
              w.line("discarded");
              w.close();
            }),
            "file error: create NULL.DAT: is a symbolic link, and a file is not written through a link: remove the link");
  EXPECT_EQ(file_error_of([] {
              TextWriter w;
              w.open("/dev/null");
              w.close();
            }),
            "file error: create /dev/null: is a character device, not a regular file, and is not written");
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

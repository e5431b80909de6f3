#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <functional>

#include <cstdio>
#include <stdexcept>

#include "record_files/console.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/sequential_record_file.hpp"
#include "record_files/direct_record_file.hpp"
#include "record_files/text_files.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::read_text;
using testing::TempDirectory;
using testing::write_text;

TEST(FileNames, MatchWithoutRegardToCase) {
  TempDirectory dir;
  write_text("zekth.dat", "x");
  ASSERT_TRUE(find_file_nocase("ZEKTH.DAT").has_value());
  EXPECT_EQ(*find_file_nocase("ZEKTH.DAT"), "zekth.dat");
  EXPECT_EQ(name_for_create("ZeKtH.DaT"), "zekth.dat");
  EXPECT_EQ(name_for_create("NEW.DAT"), "NEW.DAT");
  EXPECT_FALSE(find_file_nocase("ZEKTH.SEQ").has_value());
  EXPECT_TRUE(delete_file_nocase("ZEKTH.DAT"));
  EXPECT_FALSE(file_exists_nocase("zekth.dat"));
  EXPECT_FALSE(delete_file_nocase("ZEKTH.DAT"));
}

TEST(FileNames, ScratchFilesGoAwayWhenAStopUnwinds) {
  TempDirectory dir;
  const int code = run_program([] {
    ScratchFiles scratch;
    scratch.add("ZEKL.TMP");
    write_text("zekl.tmp", "x");
    stop_program("some stop");
  });
  EXPECT_EQ(code, kExitStopped);
  EXPECT_FALSE(file_exists_nocase("ZEKL.TMP"));
}

TEST(RunProgram, ExitCodes) {
  EXPECT_EQ(run_program([] {}), kExitNormal);
  EXPECT_EQ(run_program([] { throw_file_error("open", "ZEKINIT.DAT", "missing"); }), kExitFileError);
  EXPECT_EQ(run_program([] { stop_program("done", 0); }), 0);
  EXPECT_EQ(run_program([] { stop_program("not done"); }), kExitStopped);
  // A routine refusing its arguments ends the run as a stop, not in
  // std::terminate.
  EXPECT_EQ(run_program([] { throw std::invalid_argument("n outside 1..13"); }, "ZEKL"), kExitStopped);
}

// The previous version of a user file is kept as NAME.BAK (replaced each
// time); a missing file leaves any older backup alone.
TEST(FileNames, BackupCopyKeepsThePreviousVersion) {
  TempDirectory dir;
  write_text("zekinit.dat", "first\r\n");
  keep_backup_copy("ZEKINIT.DAT", "ZEKINIT.BAK");
  EXPECT_EQ(read_text("ZEKINIT.BAK"), "first\r\n");
  write_text("zekinit.dat", "second\r\n");
  keep_backup_copy("ZEKINIT.DAT", "ZEKINIT.BAK");
  EXPECT_EQ(read_text("ZEKINIT.BAK"), "second\r\n");
  keep_backup_copy("ZEK.SAT", "ZEK.BAK");
  EXPECT_FALSE(file_exists_nocase("ZEK.BAK"));
  EXPECT_EQ(read_text("ZEKINIT.BAK"), "second\r\n");
}

// Temporaries of an interrupted run are removed for the names a program
// owns only; the user's files and other programs' temporaries stay.
// Only temporaries of processes that no longer exist are stale: a copy of
// the program still running in the directory (here: the parent process of
// the test, which runs) keeps its work. Process numbers above the largest
// the system gives (4194304) belong to no process.
TEST(FileNames, StaleTemporariesOfOwnedNamesAreRemoved) {
  TempDirectory dir;
  const std::string running = std::to_string(static_cast<long>(::getppid()));
  const std::string running_temporary = ".ZEKL.DAT." + running + ".part~";
  for (const std::string& name :
       {std::string(".ZEKL.DAT.94242424.part~"), std::string(".zekl.tuv.90000017.part~"),
        std::string(".ZEKL.THG.99999999.part~"), std::string(".KORVANT.TXT.99999999.part~"), std::string("ZEKL.DAT"),
        std::string(".ZEKL.DAT.x.part~"), std::string(".ZEKL.DAT.99999912.part"), running_temporary})
    write_text(name, "x");
  remove_stale_temporaries({"ZEKL.DAT", "ZEKL.TUV", "ZEKL.THG"});
  for (const char* gone : {".ZEKL.DAT.94242424.part~", ".zekl.tuv.90000017.part~", ".ZEKL.THG.99999999.part~"})
    EXPECT_FALSE(file_exists_nocase(gone)) << gone;
  for (const std::string& kept : {std::string(".KORVANT.TXT.99999999.part~"), std::string("ZEKL.DAT"),
                                  std::string(".ZEKL.DAT.x.part~"), std::string(".ZEKL.DAT.99999912.part"),
                                  running_temporary})
    EXPECT_TRUE(file_exists_nocase(kept)) << kept;
}

// A disk that is full (/dev/full takes no byte) makes every writer's close
// fail with errno's text in its message.
TEST(FileNames, DiskFullFailuresGiveTheReason) {
  // A file that can grow no further: the limit of a file's size, in a child
  // (the limit belongs to the process), its signal ignored so that the
  // write fails with EFBIG as a full disk fails with ENOSPC.
  const std::function<void()> writers[] = {
      [] {
        TextWriter w;
        w.open("FULL.DAT");
        for (int k = 0; k < 200; ++k) w.line("a line of the listing, written until the file can grow no further");
        w.close();
      },
      [] {
        SequentialRecordFile f;
        f.create("FULL.DAT");
        RecordBuilder r;
        for (int k = 0; k < 800; ++k) r.f64(1.0);
        f.write(r);
        f.close();
      },
      [] {
        DirectRecordFile f;
        f.create("FULL.DAT", 8);
        std::uint8_t rec[8] = {};
        for (int k = 1; k <= 1000; ++k) f.write(k, rec);
        f.close();
      },
  };
  for (const auto& write : writers) {
    TempDirectory dir;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {4096, 4096};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
      try {
        write();
        ::_exit(4);  // no error
      } catch (const FileError& e) {
        ::_exit(std::string(e.what()).find(std::strerror(EFBIG)) != std::string::npos ? 0 : 5);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: no error, 5: the reason is not in the message";
  }
  // A device is not a file the suite writes: /dev/full is refused as one.
  TextWriter w;
  try {
    w.open("/dev/full");
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "file error: create /dev/full: is a character device, not a regular file, and is not written");
  }
}

TEST(TextFiles, CrLfWrittenAndBothLineEndsRead) {
  TempDirectory dir;
  {
    TextWriter w;
    w.open("A.TXT");
    w.line("first");
    w.line("");
    w.line("third");
    w.close();
  }
  EXPECT_EQ(read_text("A.TXT"), "first\r\n\r\nthird\r\n");
  write_text("B.TXT", "one\ntwo\r\nthree");
  TextReader r;
  ASSERT_TRUE(r.open("b.txt"));
  std::string line;
  std::vector<std::string> lines;
  while (r.read_line(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(r.line_number(), 3);
  TextReader missing;
  EXPECT_FALSE(missing.open("NONE.TXT"));
}

TEST(TextFiles, ReplaceModeIsAtomic) {
  TempDirectory dir;
  write_text("stnqaw.ktb", "old\r\n");
  {
    TextWriter w;
    w.open("STNQAW.KTB", WriteMode::kReplace);
    w.line("new");
    // Unwound before close: the old file stays.
  }
  EXPECT_EQ(read_text("stnqaw.ktb"), "old\r\n");
  {
    TextWriter w;
    w.open("STNQAW.KTB", WriteMode::kReplace);
    w.line("new");
    w.close();
  }
  EXPECT_EQ(read_text("stnqaw.ktb"), "new\r\n");
  EXPECT_FALSE(file_exists_nocase("STNQAW.KTB.part~"));
  EXPECT_EQ(std::system("test $(ls -A | wc -l) -eq 1"), 0) << "temporary file left behind";
}

TEST(Console, CarriageControl) {
  TempDirectory dir;
  std::FILE* out = std::fopen("screen.txt", "w+b");
  ASSERT_NE(out, nullptr);
  {
    Console c(out);
    c.line(" first");
    c.line("+progress 10");
    c.line("+prog 20");
    c.line("0after blank");
    c.say("number of Terms >3931");
    c.line("1new page");
    c.prompt("continue ?  Y or N   ");
    c.line(" next");
    c.finish();
  }
  std::fclose(out);
  EXPECT_EQ(read_text("screen.txt"),
            "first\rprogress 10\rprog 20    \n\nafter blank\nnumber of Terms >3931\n\nnew page\n"
            "continue ?  Y or N   next\n");
}

// Written to a log (not a terminal), each progress line is a line of its
// own and the blank lines that clear a terminal line are left out.
TEST(Console, ProgressLinesInALogAreLinesOfTheirOwn) {
  std::FILE* f = std::tmpfile();
  {
    Console c(f, false);
    c.line(" start");
    c.line("+step 1");
    c.line("+step 2");
    c.line("+" + std::string(69, ' '));
    c.line(" end");
    c.finish();
  }
  std::rewind(f);
  std::string text;
  for (int ch; (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
  std::fclose(f);
  EXPECT_EQ(text, "start\nstep 1\nstep 2\nend\n");
}

TEST(ListingFile, KeepsControlCharacterAsFirstColumn) {
  TempDirectory dir;
  ListingFile l;
  l.open("ZEKL.PRT");
  l.line("0 heading");
  l.say("message");
  l.close();
  EXPECT_EQ(read_text("ZEKL.PRT"), "0 heading\r\n message\r\n");
}

}  // namespace
}  // namespace slr

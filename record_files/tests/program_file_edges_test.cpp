// The programs as built at the edges of their files, run on the example.
//
// What stands at the name of a file a program writes in place (listings,
// print files, the protocol, scratch files, ZEKL.DAT with its rejection
// marks): a link is never followed, a FIFO or device never opened; the
// run ends with one line naming the operation and the file, exit code 1,
// and whatever the name led to keeps its bytes.
//
// A screen piped into head, tee or less that ends before the program, run
// with points that ZEKLQAW rejects (so that it has rejection marks to set
// in ZEKL.DAT and take back), in a real shell pipeline and with a pipe the
// test holds and closes at a chosen moment. A closed screen is not a
// reason to lose anything: the run stops in order (marks taken back,
// temporaries removed) with the exit code of the lost screen, 141, or of
// the stop signal that came first.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testing/directory_state.hpp"
#include "testing/example_with_outliers.hpp"
#include "testing/spawned_program.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::read_bytes;
using testing::read_text;
using testing::TempDirectory;
using testing::write_bytes;

const std::string kExample = std::string(SLR_SOURCE_DIR) + "/examples/lageos";

std::string bin() {
  const char* build = std::getenv("SLR_BUILD_DIR");
  return build == nullptr ? "" : std::string(build) + "/bin/";
}

// The exit code of a shell command, -1 when the shell did not exit.
int shell(const std::string& command) {
  const int status = std::system(("bash -c \"" + command + "\"").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool prepare_example_with_outliers() { return testing::prepare_example_with_outliers(bin(), kExample); }

bool exists(const char* name) { return ::access(name, F_OK) == 0; }

#define REQUIRE_BUILD() \
  if (bin().empty()) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)"

// The example brought to the point where `program` runs: obsprep before
// ZEKL, ZEKL before ZEKLQAW, ZEKLQAW before globsol.
bool prepare_example_for(const std::string& program) {
  if (program == "ZEKLQAW" || program == "ZEKLQAW with marks") {
    if (!prepare_example_with_outliers()) return false;
    return true;
  }
  if (std::system(("cp -R '" + kExample + "/.' .").c_str()) != 0) return false;
  if (program == "obsprep") return true;
  if (shell("printf 'LAG9503A.NPT\\\\nY\\\\nLAG9503B.NPT\\\\nN\\\\n' | '" + bin() + "obsprep' > obsprep.out 2>&1") != 0)
    return false;
  if (program == "ZEKL") return true;
  if (shell("'" + bin() + "ZEKL' > zekl.out 2>&1") != 0) return false;
  return shell("'" + bin() + "ZEKLQAW' > zeklqaw.out 2>&1") == 0;
}

// Runs a program of the suite (obsprep with the example's answers); its
// screen and standard error go to `out`. The exit code.
int run_in_place(const std::string& program, const std::string& out) {
  if (program == "obsprep") {
    return shell("printf 'LAG9503A.NPT\\\\nY\\\\nLAG9503B.NPT\\\\nN\\\\n' | '" + bin() + "obsprep' > '" + out + "' 2>&1");
  }
  return shell("'" + bin() + program + "' > '" + out + "' 2>&1");
}

// The last line of a text that is not blank.
std::string last_line_of(const std::string& text) {
  const auto lines = testing::lines_of_text(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->find_first_not_of(' ') != std::string::npos) return *it;
  return "";
}

TEST(WrittenNames, NoProgramWritesThroughALinkOrIntoAFifoOrDevice) {
  REQUIRE_BUILD();
  struct Name {
    const char* program;
    const char* file;
    // The program removes a regular file at the name before it writes
    // there (a scratch file an earlier run left): a link to a regular file
    // goes with it (the file it led to stays), and the run goes on.
    bool removed_first;
  };
  const Name names[] = {
      {"obsprep", "010395.prt", false},    {"obsprep", "ZEKE.TMP", true},       {"ZEKL", "ZEKL.PRT", false},
      {"ZEKL", "ZEKL.TMP", false},         {"ZEKL", "SHA.DOL", false},          {"ZEKLQAW", "ZEKLQAW.PRT", false},
      {"ZEKLQAW", "01039530.r05", false},  {"ZEKLQAW", "ZEKLQAW.TMP", false},   {"globsol", "010395.prs", false},
      {"globsol", "ZEKLDOUS.TMP", false},
  };
  const char* const kLink = "is a symbolic link, and a file is not written through a link: remove the link";
  struct Kind {
    const char* what;
    std::function<void(const std::string& name, const std::string& outside)> make;
    const char* reason;
    bool leads_to_a_file;  // a link to a regular file
  };
  const Kind kinds[] = {
      {"a link to ZEKINIT.DAT",
       [](const std::string& name, const std::string&) { (void)::symlink("ZEKINIT.DAT", name.c_str()); }, kLink,
       true},
      {"a link out of the directory",
       [](const std::string& name, const std::string& outside) {
         (void)::symlink((outside + "/DATA.TXT").c_str(), name.c_str());
       },
       kLink, true},
      {"a link to nothing",
       [](const std::string& name, const std::string& outside) {
         (void)::symlink((outside + "/NEW.TXT").c_str(), name.c_str());
       },
       kLink, false},
      {"a link to /dev/null",
       [](const std::string& name, const std::string&) { (void)::symlink("/dev/null", name.c_str()); }, kLink, false},
      {"a FIFO", [](const std::string& name, const std::string&) { (void)::mkfifo(name.c_str(), 0644); },
       "is a FIFO, not a regular file, and is not written", false},
  };
  for (const char* program : {"obsprep", "ZEKL", "ZEKLQAW", "globsol"}) {
    TempDirectory prepared;
    ASSERT_TRUE(prepare_example_for(program)) << program;
    for (const Name& n : names) {
      if (std::string(n.program) != program) continue;
      for (const Kind& k : kinds) {
        SCOPED_TRACE(std::string(program) + ": " + k.what + " at " + n.file);
        TempDirectory outside;
        testing::write_text("DATA.TXT", "the owner's data\n");
        const std::string out = outside.path() + "/screen.txt";
        TempDirectory dir;
        ASSERT_EQ(std::system(("cp -R '" + prepared.path() + "/.' .").c_str()), 0);
        std::remove(n.file);
        k.make(n.file, outside.path());
        const auto zekinit = read_bytes("ZEKINIT.DAT");
        if (n.removed_first && k.leads_to_a_file) {
          EXPECT_EQ(run_in_place(program, out), 0) << read_text(out);
        } else {
          EXPECT_EQ(run_in_place(program, out), 1) << read_text(out);
          EXPECT_NE(read_text(out).find(std::string("file error: create ") + n.file + ": " + k.reason),
                    std::string::npos)
              << last_line_of(read_text(out));
        }
        EXPECT_TRUE(read_bytes("ZEKINIT.DAT") == zekinit);
        EXPECT_EQ(read_text(outside.path() + "/DATA.TXT"), "the owner's data\n");
        struct stat st;
        EXPECT_NE(::lstat((outside.path() + "/NEW.TXT").c_str(), &st), 0) << "a file was made out of the directory";
        struct stat device;
        ASSERT_EQ(::stat("/dev/null", &device), 0);
        EXPECT_TRUE(S_ISCHR(device.st_mode));
        EXPECT_EQ(testing::temporary_files_here(), std::set<std::string>());
      }
    }
  }
}

// ZEKL.DAT that ZEKLQAW marks in place, reached through a link (into the
// directory, out of it): read as any input, never written through. The run
// ends with one line naming ZEKL.DAT before a mark is set, and the file the
// name leads to keeps its bytes. (A ZEKL.DAT sharing its file with another
// name gets a copy of its own: working_folder_habits_test.cpp.)
TEST(WrittenNames, ZeklqawNeverMarksAZeklDatReachedThroughALink) {
  REQUIRE_BUILD();
  TempDirectory prepared;
  ASSERT_TRUE(prepare_example_with_outliers());
  struct Kind {
    const char* what;
    std::function<void(const std::string& outside)> make;
    const char* reason;
  };
  const Kind kinds[] = {
      {"a link to a file of the directory",
       [](const std::string&) {
         (void)std::rename("ZEKL.DAT", "zekl.orig");
         (void)::symlink("zekl.orig", "ZEKL.DAT");
       },
       "is a symbolic link, and a file is not written through a link: remove the link"},
      {"a link out of the directory",
       [](const std::string& outside) {
         (void)std::rename("ZEKL.DAT", (outside + "/zekl.orig").c_str());
         (void)::symlink((outside + "/zekl.orig").c_str(), "ZEKL.DAT");
       },
       "is a symbolic link, and a file is not written through a link: remove the link"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    TempDirectory outside;
    const std::string out = outside.path() + "/screen.txt";
    TempDirectory dir;
    ASSERT_EQ(std::system(("cp -R '" + prepared.path() + "/.' .").c_str()), 0);
    const auto zekl = read_bytes("ZEKL.DAT");
    k.make(outside.path());
    EXPECT_EQ(run_in_place("ZEKLQAW", out), 1) << read_text(out);
    EXPECT_NE(read_text(out).find(std::string("file error: write ZEKL.DAT: ") + k.reason), std::string::npos)
        << last_line_of(read_text(out));
    EXPECT_TRUE(read_bytes("ZEKL.DAT") == zekl) << "a rejection mark was written through the link";
    EXPECT_EQ(testing::temporary_files_here(), std::set<std::string>());
    EXPECT_FALSE(exists("ZEKLQAW.TMP"));
  }
}

// The screen into head, which ends after 60000 bytes of a screen of about
// 190000 (more than head and the pipe take: the run meets the closed pipe
// for certain). Its error line goes into the pipe as well (2>&1) or into a
// file of its own, where it says that the screen was lost.
TEST(ClosedScreenPipe, ZeklqawIntoHeadStopsInOrderWithTheCodeOfTheLostScreen) {
  REQUIRE_BUILD();
  TempDirectory prepared;
  ASSERT_TRUE(prepare_example_with_outliers());
  {
    // The run without a pipe sets marks: the damage is seen.
    TempDirectory whole;
    ASSERT_EQ(std::system(("cp -R '" + prepared.path() + "/.' .").c_str()), 0);
    const auto before = read_bytes("ZEKL.DAT");
    ASSERT_EQ(shell("'" + bin() + "ZEKLQAW' > whole.out 2>&1"), 0);
    EXPECT_GT(read_bytes("whole.out").size(), 130000u) << "the screen fits into head and the pipe";
    EXPECT_FALSE(read_bytes("ZEKL.DAT") == before) << "no point was marked rejected";
  }
  struct Case {
    const char* what;
    const char* error_stream;  // the redirection of standard error
  };
  const Case cases[] = {{"2>&1", "2>&1"}, {"standard error apart", "2>err.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    ASSERT_EQ(std::system(("cp -R '" + prepared.path() + "/.' .").c_str()), 0);
    const auto zekl = read_bytes("ZEKL.DAT");
    const auto zekinit = read_bytes("ZEKINIT.DAT");
    const int code = shell("'" + bin() + "ZEKLQAW' " + c.error_stream +
                           " | head -c 60000 > head.out; exit \\${PIPESTATUS[0]}");
    EXPECT_EQ(code, 141);
    EXPECT_EQ(read_bytes("head.out").size(), 60000u);
    EXPECT_TRUE(read_bytes("ZEKL.DAT") == zekl) << "rejection marks were left in ZEKL.DAT";
    EXPECT_TRUE(read_bytes("ZEKINIT.DAT") == zekinit);
    EXPECT_EQ(testing::temporary_files_here(), std::set<std::string>());
    EXPECT_FALSE(exists("ZEKLQAW.TMP"));
    if (std::string(c.error_stream) == "2>err.txt") {
      EXPECT_EQ(read_text("err.txt"),
                "ZEKLQAW: ZEKLQAW lost its screen (the pipe of its output was closed): the run stopped before its "
                "end\n");
    }
  }
}

// Ctrl-C on "ZEKLQAW | tee log.txt": the terminal sends SIGINT to both, tee
// ends, and ZEKLQAW's next screen line meets the closed pipe while the run
// unwinds. Made deterministic: the test reads the screen as tee would,
// stops reading once the pipe is full (the run waits on its screen), sends
// SIGINT and then closes its end of the pipe. The run ends in order with
// SIGINT's code, the marks taken back, no temporary left.
TEST(ClosedScreenPipe, CtrlCOnZeklqawIntoTeeTakesTheMarksBack) {
  REQUIRE_BUILD();
  TempDirectory dir;
  ASSERT_TRUE(prepare_example_with_outliers());
  const auto zekl = read_bytes("ZEKL.DAT");
  int screen[2];
  ASSERT_EQ(::pipe(screen), 0);
  const pid_t pid = testing::spawn_program(bin() + "ZEKLQAW", -1, screen[1], "err.txt", {screen[0]});
  ASSERT_GT(pid, 0);
  ::close(screen[1]);

  // Read 20000 bytes of the screen, then nothing: the pipe fills up.
  std::size_t got_total = 0;
  char buffer[4096];
  while (got_total < 20000) {
    const ssize_t got = ::read(screen[0], buffer, std::min(sizeof buffer, 20000 - got_total));
    ASSERT_GT(got, 0) << "the screen ended early";
    got_total += static_cast<std::size_t>(got);
  }
  const int capacity = ::fcntl(screen[0], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 4096);
  for (int waiting = 0;;) {
    ASSERT_EQ(::ioctl(screen[0], FIONREAD, &waiting), 0);
    if (waiting >= capacity - 4096) break;
    int early = 0;
    ASSERT_EQ(::waitpid(pid, &early, WNOHANG), 0) << "the run ended before its screen filled the pipe";
    ::usleep(1000);
  }
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ::close(screen[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(read_text("err.txt"), "ZEKLQAW: ZEKLQAW interrupted by SIGINT: the run stopped before its end\n");
  EXPECT_TRUE(read_bytes("ZEKL.DAT") == zekl) << "rejection marks were left in ZEKL.DAT";
  EXPECT_EQ(testing::temporary_files_here(), std::set<std::string>());
  EXPECT_FALSE(exists("ZEKLQAW.TMP"));
}

}  // namespace
}  // namespace slr

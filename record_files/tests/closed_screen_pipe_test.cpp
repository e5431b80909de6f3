// A screen piped into head, tee or less that ends before the program: the
// program as built, run on the example with points that ZEKLQAW rejects
// (so that it has rejection marks to set in ZEKL.DAT and take back), in a
// real shell pipeline and with a pipe the test holds and closes at a
// chosen moment. A closed screen is not a reason to lose anything: the run
// stops in order (marks taken back, temporaries removed) with the exit code
// of the lost screen, 141, or of the stop signal that came first.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testing/temp_directory.hpp"

extern char** environ;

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

// The example after obsprep and ZEKL, with every 70th normal point of
// Greenbelt (7105) from the tenth on 20 m off, so that ZEKLQAW rejects
// points and marks them in ZEKL.DAT (100-byte records: range at byte 16,
// station at byte 88, normal points from station 1000 on).
bool prepare_example_with_outliers() {
  if (std::system(("cp -R '" + kExample + "/.' .").c_str()) != 0) return false;
  if (shell("printf 'LAG9503A.NPT\\\\nY\\\\nLAG9503B.NPT\\\\nN\\\\n' | '" + bin() + "obsprep' > obsprep.out 2>&1") != 0)
    return false;
  if (shell("'" + bin() + "ZEKL' > zekl.out 2>&1") != 0) return false;
  std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  int greenbelt = 0, moved = 0;
  for (std::size_t at = 0; at + 100 <= zekl.size(); at += 100) {
    std::int16_t station = 0;
    std::memcpy(&station, zekl.data() + at + 88, 2);
    if (station != 7105) continue;
    if (greenbelt++ < 10 || (greenbelt - 11) % 70 != 0 || moved == 8) continue;
    double range = 0.0;
    std::memcpy(&range, zekl.data() + at + 16, 8);
    range += 20.0;
    std::memcpy(zekl.data() + at + 16, &range, 8);
    ++moved;
  }
  write_bytes("ZEKL.DAT", zekl);
  return moved == 8;
}

// The names of the temporary files (".NAME.pid.part~") in the directory.
std::vector<std::string> temporaries_here() {
  std::vector<std::string> found;
  DIR* d = ::opendir(".");
  if (d == nullptr) return found;
  while (dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".part~") == 0) found.push_back(name);
  }
  ::closedir(d);
  return found;
}

bool exists(const char* name) { return ::access(name, F_OK) == 0; }

#define REQUIRE_BUILD() \
  if (bin().empty()) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)"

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
    EXPECT_EQ(temporaries_here(), std::vector<std::string>());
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, screen[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclose(&actions, screen[0]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const std::string path = bin() + "ZEKLQAW";
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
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
  EXPECT_EQ(temporaries_here(), std::vector<std::string>());
  EXPECT_FALSE(exists("ZEKLQAW.TMP"));
}

}  // namespace
}  // namespace slr

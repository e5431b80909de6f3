// The programs as built, in a working folder kept as users keep it: copied
// with hard links (cp -al) for a backup, started with standard descriptors
// closed (a job runner), stopped by a wrapper that sends its signal twice
// (GNU timeout). Each habit leaves the run's results as a plain run gives
// them and touches nothing outside the working folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "record_files/directory_lock.hpp"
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
const std::string kObsprepAnswers = "printf 'LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n'";

std::string bin() {
  const char* build = std::getenv("SLR_BUILD_DIR");
  return build == nullptr ? "" : std::string(build) + "/bin/";
}

#define REQUIRE_BUILD() \
  if (bin().empty()) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)"

// The exit code of a bash command line, -1 when bash did not exit. The
// command starts as from a user's shell, whatever the test was started
// with: stop signals at their default action, none blocked.
int shell(const std::string& command) {
  const pid_t child = ::fork();
  if (child == 0) {
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `program` of the suite in the folder `dir` with the redirections
// `redirections` (the example's answers go into obsprep's standard input
// unless they close it). The exit code.
int run_in(const std::string& dir, const std::string& program, const std::string& redirections) {
  const std::string answers = program == "obsprep" ? kObsprepAnswers + " | " : "";
  return shell("cd '" + dir + "' && " + answers + "'" + bin() + program + "' " + redirections);
}

// The last lines of a screen, for a message.
std::string last_lines(const std::string& text) {
  std::size_t at = text.size();
  for (int lines = 0; lines < 4 && at > 0; ++lines) {
    const std::size_t before = text.rfind('\n', at - 1);
    at = before == std::string::npos ? 0 : before;
  }
  return text.substr(at);
}

// The bytes of every regular file of `dir` (hidden ones too) but the lock
// file of the directory.
std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == kDirectoryLockFileName) continue;
    struct stat st;
    if (::lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      files[name] = "(not a regular file)";
      continue;
    }
    files[name] = read_text(dir + "/" + name);
  }
  ::closedir(d);
  return files;
}

// The names in which two folders' files differ (missing on one side, or
// other bytes), for a message; "" when they hold the same.
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [name, bytes] : a) {
    const auto other = b.find(name);
    if (other == b.end()) out += " " + name + " (only before)";
    else if (other->second != bytes) out += " " + name + " (changed)";
  }
  for (const auto& [name, bytes] : b)
    if (a.count(name) == 0) out += " " + name + " (new)";
  return out;
}

bool prepare_example_with_outliers() { return testing::prepare_example_with_outliers(bin(), kExample); }

// The whole road of the README: obsprep, ZEKL, lusfit, thgen, ZEKLQAW,
// globsol.
const std::vector<std::string> kWholeRoad = {"obsprep", "ZEKL", "lusfit", "thgen", "ZEKLQAW", "globsol"};

// ---------------------------------------------------------------------------
// A folder copied with hard links (cp -al w w.bak): every file of the copy
// shares its data with the working folder's file of the same name. The
// road goes on in the working folder as in a plain copy (every program
// ends with 0, the files come out byte for byte as there), and the copy
// keeps every byte: the listings, print files and protocol written anew,
// and ZEKL.DAT that ZEKLQAW marks in place, each become a file of its own.

TEST(HardLinkCopy, TheRoadGoesOnAndTheCopyKeepsEveryByte) {
  REQUIRE_BUILD();
  struct Case {
    const char* what;
    bool outliers;                       // prepared after ZEKL with points ZEKLQAW rejects
    std::vector<std::string> remaining;  // the programs run after the copy
  };
  const Case cases[] = {
      {"a folder the whole road has been run in, the road again", false, kWholeRoad},
      {"a folder after ZEKL whose ZEKL.DAT gets rejection marks", true, {"ZEKLQAW", "globsol"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory top;
    ASSERT_EQ(::mkdir("prepared", 0755), 0);
    ASSERT_EQ(::chdir("prepared"), 0);
    if (c.outliers) {
      ASSERT_TRUE(prepare_example_with_outliers());
    } else {
      ASSERT_EQ(shell("cp -R '" + kExample + "/.' ."), 0);
      for (const std::string& program : kWholeRoad) ASSERT_EQ(run_in(".", program, "> /dev/null 2>&1"), 0) << program;
    }
    ASSERT_EQ(::chdir(".."), 0);
    ASSERT_EQ(shell("cp -R prepared plain && cp -R prepared w && cp -al w w.bak"), 0);
    const auto copy = files_of("w.bak");
    for (const std::string& program : c.remaining) {
      SCOPED_TRACE(program);
      EXPECT_EQ(run_in("w", program, "> ../w.out 2>&1"), 0) << last_lines(read_text("w.out"));
      EXPECT_EQ(run_in("plain", program, "> ../plain.out 2>&1"), 0) << last_lines(read_text("plain.out"));
    }
    EXPECT_EQ(differences(copy, files_of("w.bak")), "") << "the hard-link copy changed";
    EXPECT_EQ(differences(files_of("plain"), files_of("w")), "") << "the road in the linked folder differs";
    if (c.outliers) {
      EXPECT_TRUE(files_of("w")["ZEKL.DAT"] != copy.at("ZEKL.DAT")) << "no point was marked rejected";
    }
  }
}

// ---------------------------------------------------------------------------
// Started with standard input and output (and error) closed, as a job
// runner starts a program: the first file a program opens would take
// descriptor 0 or 1 and the screen would go into it. Descriptors 0-2 that
// are closed at the start lead to /dev/null, so the whole road (and
// make_elements) gives the files of a plain run byte for byte: no screen
// line in Approx.Dif (which thgen then takes) or in the listings.

TEST(ClosedStandardDescriptors, TheRoadGivesThePlainRunsFiles) {
  REQUIRE_BUILD();
  struct Case {
    const char* closed;          // the redirections of every program
    const char* closed_obsprep;  // obsprep's (its answers come on standard input)
  };
  const Case cases[] = {
      {"<&- >&- 2>/dev/null", ">&- 2>/dev/null"},
      {"<&- >&- 2>&-", ">&- 2>&-"},
  };
  const std::string elements =
      "--kepler 12270 0.0045 109.84 20 250 57 --epoch 1995-03-01T00:00:00 --mass 406.965 --area 0.2827 --cr 1.13 "
      "--out .";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closed);
    TempDirectory top;
    ASSERT_EQ(shell("cp -R '" + kExample + "' plain && cp -R plain closed && mkdir plain_elements closed_elements"),
              0);
    for (const std::string& program : kWholeRoad) {
      SCOPED_TRACE(program);
      ASSERT_EQ(run_in("plain", program, "> ../plain.out 2>&1"), 0) << last_lines(read_text("plain.out"));
      EXPECT_EQ(run_in("closed", program, program == "obsprep" ? c.closed_obsprep : c.closed), 0);
    }
    EXPECT_EQ(differences(files_of("plain"), files_of("closed")), "");
    if (::access((bin() + "make_elements").c_str(), X_OK) != 0) continue;  // not built with SLR_FUZZ
    ASSERT_EQ(shell("cd plain_elements && '" + bin() + "make_elements' " + elements + " > ../plain.out 2>&1"), 0)
        << read_text("plain.out");
    EXPECT_EQ(shell("cd closed_elements && '" + bin() + "make_elements' " + elements + " " + c.closed), 0);
    EXPECT_EQ(differences(files_of("plain_elements"), files_of("closed_elements")), "");
  }
}

// ---------------------------------------------------------------------------
// A wrapper that sends the stop signal twice: GNU timeout signals the
// program and then its process group, so that SIGTERM arrives twice at
// once. That is one stop request: ZEKLQAW stops in order every time (exit
// code 143, its stop line, the rejection marks it set taken back out of
// ZEKL.DAT, no temporary or scratch file left), never by the signal's
// default action.

const char* const kZeklqawStopLine = "ZEKLQAW: ZEKLQAW interrupted by SIGTERM: the run stopped before its end\n";

// What a stopped ZEKLQAW leaves in the current directory, against the
// prepared ZEKL.DAT and ZEKINIT.DAT.
void expect_stopped_in_order(const std::vector<unsigned char>& zekl, const std::vector<unsigned char>& zekinit) {
  EXPECT_TRUE(read_bytes("ZEKL.DAT") == zekl) << "rejection marks were left in ZEKL.DAT";
  EXPECT_TRUE(read_bytes("ZEKINIT.DAT") == zekinit);
  EXPECT_EQ(testing::temporary_files_here(), std::set<std::string>());
  EXPECT_NE(::access("ZEKLQAW.TMP", F_OK), 0) << "the scratch file ZEKLQAW.TMP was left";
}

// Whether the signal `signal_number` sent to process `pid` has been taken
// from its pending signals (the handler runs, or has run), waiting at most
// a minute (a loaded machine may leave the process unscheduled for a
// while): the system's status of the process (/proc/<pid>/status, ShdPnd:
// the signals pending for the process, in hexadecimal).
bool delivered(pid_t pid, int signal_number) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("ShdPnd:");
    if (at == std::string::npos) return false;
    const unsigned long long pending = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    if ((pending & (1ULL << (signal_number - 1))) == 0) return true;
    ::usleep(1000);
  }
  return false;
}

// Whether process `pid` waits on its screen, the pipe `screen` (the test's
// end) being full: asleep, with the bytes in the pipe unchanged over 5 ms,
// waiting at most a minute (on a loaded machine, and in a sanitizer build,
// the run is many times slower). False when it ended.
bool waits_on_screen(pid_t pid, int screen) {
  int before = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int ended = 0;
    if (::waitpid(pid, &ended, WNOHANG) != 0) return false;
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(") ");
    int waiting = 0;
    if (::ioctl(screen, FIONREAD, &waiting) != 0) return false;
    const bool asleep = paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
    if (asleep && waiting > 0 && waiting == before) return true;
    before = asleep ? waiting : -1;
    ::usleep(5000);
  }
  return false;
}

// Two SIGTERMs sent back to back by the test, the second as soon as the
// first has been delivered (two signals sent before the first is delivered
// are one for the system, as for the program), while the run waits on its
// full screen pipe, so that it cannot end between them: early (a pipe of
// one page, nothing read), and later with marks set (20000 bytes read).
TEST(RepeatedStopSignal, TwoSigtermsAtOnceAreOneStopRequest) {
  REQUIRE_BUILD();
  TempDirectory prepared;
  ASSERT_TRUE(prepare_example_with_outliers());
  const auto zekl = read_bytes("ZEKL.DAT");
  const auto zekinit = read_bytes("ZEKINIT.DAT");
  for (const std::size_t read_first : {std::size_t{0}, std::size_t{20000}}) {
    SCOPED_TRACE(read_first == 0 ? "early" : "later, with marks set");
    TempDirectory dir;
    ASSERT_EQ(shell("cp -R '" + prepared.path() + "/.' ."), 0);
    int screen[2];
    ASSERT_EQ(::pipe(screen), 0);
    if (read_first == 0) {
      ASSERT_GT(::fcntl(screen[0], F_SETPIPE_SZ, 4096), 0);
    }
    const pid_t pid = testing::spawn_program(bin() + "ZEKLQAW", -1, screen[1], "err.txt", {screen[0]});
    ASSERT_GT(pid, 0);
    ::close(screen[1]);
    std::size_t got_total = 0;
    char buffer[4096];
    while (got_total < read_first) {
      const ssize_t got = ::read(screen[0], buffer, std::min(sizeof buffer, read_first - got_total));
      ASSERT_GT(got, 0) << "the screen ended early";
      got_total += static_cast<std::size_t>(got);
    }
    ASSERT_TRUE(waits_on_screen(pid, screen[0])) << "the run did not wait on its screen";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(delivered(pid, SIGTERM));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    while (::read(screen[0], buffer, sizeof buffer) > 0) {
    }
    ::close(screen[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 143);
    EXPECT_EQ(read_text("err.txt"), kZeklqawStopLine);
    expect_stopped_in_order(zekl, zekinit);
  }
}

// ZEKLQAW under `timeout --preserve-status`, the time limit a fraction of
// a whole run's, three times each: every run that the signal reached
// before its end stops in order with its line (one that the signal reached
// after its results were written says so and ends with 0; one that ended
// first is complete). A run ended by the signal's default action has no
// line and leaves temporaries and marks.
TEST(RepeatedStopSignal, ZeklqawUnderTimeoutStopsInOrderEveryTime) {
  REQUIRE_BUILD();
  TempDirectory prepared;
  ASSERT_TRUE(prepare_example_with_outliers());
  const auto zekl = read_bytes("ZEKL.DAT");
  const auto zekinit = read_bytes("ZEKINIT.DAT");
  double whole_s = 0.0;
  {
    TempDirectory dir;
    ASSERT_EQ(shell("cp -R '" + prepared.path() + "/.' ."), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(shell("'" + bin() + "ZEKLQAW' > /dev/null 2>&1"), 0);
    whole_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The whole run was timed once: when load made that run slow and no
  // limit reached a run, the limits are taken again at half, twice at most
  // (never under the limits' floor of 20 ms).
  int stopped = 0;
  for (double scale = 1.0; stopped == 0 && scale >= 0.25; scale /= 2.0) {
    for (const double fraction : {0.3, 0.5, 0.7}) {
      for (int attempt = 1; attempt <= 3; ++attempt) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.3f", std::max(0.02, fraction * scale * whole_s));
        SCOPED_TRACE(std::string("timeout ") + limit + ", attempt " + std::to_string(attempt));
        TempDirectory dir;
        ASSERT_EQ(shell("cp -R '" + prepared.path() + "/.' ."), 0);
        const int code = shell(std::string("timeout --preserve-status ") + limit + " '" + bin() +
                               "ZEKLQAW' > /dev/null 2> err.txt");
        const std::string error = read_text("err.txt");
        EXPECT_EQ(testing::temporary_files_here(), std::set<std::string>());
        EXPECT_NE(::access("ZEKLQAW.TMP", F_OK), 0) << "the scratch file ZEKLQAW.TMP was left";
        if (code == 0) {
          EXPECT_TRUE(error.empty() ||
                      error == "ZEKLQAW: ZEKLQAW: SIGTERM came after the results were written: the run is complete\n")
              << error;
          continue;
        }
        EXPECT_EQ(code, 143);
        EXPECT_EQ(error, kZeklqawStopLine);
        expect_stopped_in_order(zekl, zekinit);
        ++stopped;
      }
    }
  }
  EXPECT_GT(stopped, 0) << "no run was stopped: the limits were too long (a whole run took " << whole_s << " s)";
}

}  // namespace
}  // namespace slr

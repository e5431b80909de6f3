// obsprep as built, started as a user's shell starts it, with its answers
// typed through a pipe: what standard error and the print file say when a
// named data file cannot be used and when the run is stopped at a prompt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "obsprep/tests/obsprep_test_files.hpp"
#include "testing/captured_console.hpp"
#include "testing/spawned_program.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::count_of;
using testing::file_exists;
using testing::lines_of_text;
using testing::read_text;
using testing::TempDirectory;

const std::string kExample = std::string(SLR_SOURCE_DIR) + "/examples/lageos";

std::string obsprep_path() {
  const char* build = std::getenv("SLR_BUILD_DIR");
  return build == nullptr ? "" : std::string(build) + "/bin/obsprep";
}

#define REQUIRE_OBSPREP() \
  if (obsprep_path().empty()) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)"

// The station file and the two data files of the example (no velocity
// file: the run leaves STNQAW.KTB as it is).
void copy_example_inputs() {
  for (const char* name : {"STNQAW.KTB", "LAG9503A.NPT", "LAG9503B.NPT"}) {
    testing::write_bytes(name, testing::read_bytes(kExample + "/" + name));
  }
}

// obsprep running in the current directory with its keyboard on a pipe
// the test writes, its screen in the file "screen" and standard error in
// "errors".
struct RunningObsprep {
  pid_t pid = -1;
  int keyboard = -1;  // the test's end of the pipe, -1 once closed

  RunningObsprep() {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return;
    const int screen = ::open("screen", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid = testing::spawn_program(obsprep_path(), pipe_ends[0], screen, "errors", {pipe_ends[1]});
    ::close(pipe_ends[0]);
    ::close(screen);
    keyboard = pipe_ends[1];
  }
  ~RunningObsprep() {
    close_keyboard();
    if (pid > 0) wait_for_end();
  }

  void type(const std::string& text) const { (void)!::write(keyboard, text.data(), text.size()); }
  void close_keyboard() {
    if (keyboard >= 0) ::close(keyboard);
    keyboard = -1;
  }
  // Waits (at most 20 s) until the screen shows `prompt` `times` times.
  bool wait_for_prompt(const std::string& prompt, int times) const {
    for (int i = 0; i < 2000; ++i) {
      if (count_of(read_text("screen"), prompt) >= times) return true;
      const timespec pause{0, 10'000'000};
      ::nanosleep(&pause, nullptr);
    }
    return false;
  }
  // The exit code, or 1000 + signal when the program was killed.
  int wait_for_end() {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
};

constexpr const char* kNamePrompt = "input , please , a Name of File with the Observations  ";
constexpr const char* kContinuePrompt = "continue ?  Y or N   ";

// A data file named at the prompt that does not exist is named on
// standard error as well as on the screen; the dialogue goes on, and the
// run reads the file named next.
TEST(ObsprepProgram, DataFileThatCannotBeOpenedIsNamedOnStandardError) {
  REQUIRE_OBSPREP();
  TempDirectory dir;
  copy_example_inputs();
  int code = 0;
  {
    RunningObsprep run;
    ASSERT_GT(run.pid, 0);
    run.type("LAG9503X.NPT\nY\nLAG9503A.NPT\nN\n");
    run.close_keyboard();
    code = run.wait_for_end();
  }
  EXPECT_EQ(code, 0) << read_text("screen");
  const std::string errors = read_text("errors");
  EXPECT_EQ(count_of(errors, "obsprep: no File  LAG9503X.NPT  : it cannot be opened\n"), 1) << errors;
  EXPECT_NE(read_text("screen").find("no File  LAG9503X.NPT  : it cannot be opened"), std::string::npos);
  EXPECT_TRUE(file_exists("ZEKE.DAT"));
}

// Stopped while it waits at a prompt, obsprep leaves either no print file
// (nothing was read yet: the print file is made at the first observation)
// or one whose last line says that the run was stopped. A keyboard closed
// at a prompt is not a stop: the list of data files ends there, the print
// file says so, and the run goes on with the files read.
TEST(ObsprepProgram, StoppedAtAPromptLeavesNoPrintFileOrOneThatSaysSo) {
  REQUIRE_OBSPREP();
  struct Case {
    const char* what;
    const char* typed;      // answers typed before the stop
    const char* prompt;     // the prompt the stop comes at ...
    int prompts_shown;      // ... when it is shown this often
    int signal_number;      // 0: the keyboard is closed instead
    int exit_code;
    const char* last_print_line;  // nullptr: no print file
  };
  const Case cases[] = {
      {"SIGINT at the first name", "", kNamePrompt, 1, SIGINT, 130, nullptr},
      {"SIGINT at continue", "LAG9503A.NPT\n", kContinuePrompt, 1, SIGINT, 130,
       " obsprep interrupted by SIGINT: the run stopped before its end"},
      {"SIGTERM at the second name", "LAG9503A.NPT\nY\n", kNamePrompt, 2, SIGTERM, 143,
       " obsprep interrupted by SIGTERM: the run stopped before its end"},
      {"SIGHUP at the second continue", "LAG9503A.NPT\nY\nLAG9503B.NPT\n", kContinuePrompt, 2, SIGHUP, 129,
       " obsprep interrupted by SIGHUP: the run stopped before its end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    copy_example_inputs();
    int code = 0;
    {
      RunningObsprep run;
      ASSERT_GT(run.pid, 0);
      run.type(c.typed);
      ASSERT_TRUE(run.wait_for_prompt(c.prompt, c.prompts_shown)) << read_text("screen");
      ::kill(run.pid, c.signal_number);
      code = run.wait_for_end();
    }
    EXPECT_EQ(code, c.exit_code) << read_text("screen");
    EXPECT_FALSE(file_exists("ZEKE.DAT"));
    EXPECT_FALSE(file_exists("ZEKE.TMP"));
    if (c.last_print_line == nullptr) {
      EXPECT_FALSE(file_exists("010395.prt"));
      continue;
    }
    const std::vector<std::string> print = lines_of_text(read_text("010395.prt"));
    ASSERT_FALSE(print.empty());
    EXPECT_EQ(print.back(), c.last_print_line);
  }
}

// The keyboard closed at "continue ?" ends the list of data files: the
// run is complete, and its print file says where the list ended.
TEST(ObsprepProgram, KeyboardClosedAtAPromptEndsTheListAndThePrintFileSaysSo) {
  REQUIRE_OBSPREP();
  TempDirectory dir;
  copy_example_inputs();
  int code = 0;
  {
    RunningObsprep run;
    ASSERT_GT(run.pid, 0);
    run.type("LAG9503A.NPT\n");
    ASSERT_TRUE(run.wait_for_prompt(kContinuePrompt, 1)) << read_text("screen");
    run.close_keyboard();
    code = run.wait_for_end();
  }
  EXPECT_EQ(code, 0) << read_text("screen");
  EXPECT_TRUE(file_exists("ZEKE.DAT"));
  EXPECT_NE(read_text("010395.prt").find(" end of the input : the list of data files ends here,  1 data file read\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace slr

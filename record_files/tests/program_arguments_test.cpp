// The command line of the programs: an argument never starts a run; error
// and stop lines reach standard error as well as the screen.
#include "record_files/program_arguments.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "record_files/console.hpp"
#include "record_files/errors.hpp"
#include "testing/directory_state.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::read_text;
using testing::TempDirectory;
using testing::write_text;

// The text written to a temporary stream.
std::string text_of(std::FILE* file) {
  // The writes leave the position at the end of the stream, so it is rewound to read back
  // everything that was written from the first byte.
  std::rewind(file);
  std::string out;
  // The character is read into an int so that EOF stays apart from a byte whose value is 0xFF.
  for (int c; (c = std::fgetc(file)) != EOF;) out += static_cast<char>(c);
  return out;
}

// The usage ends in a newline; the tests compare standard output with it exactly and look for it
// whole inside standard error.
const char* const kUsage = "usage: prog   (no arguments)\nReads: A.DAT\n";

TEST(CommandLine, OnlyAnEmptyCommandLineRuns) {
  struct Case {
    std::vector<const char*> arguments;  // after the program name
    int exit_code;                        // -1: the run goes on
    bool usage_on_standard_output;
    const char* refusal;                  // on standard error, or nullptr
  };
  // Only the empty list goes on to a run. A lone -h or --help prints the usage to standard output
  // and ends normally. Anything else stops the run, including "-help", an empty string, or a help
  // flag followed by another argument. One argument is refused in the singular and two in the
  // plural, each one quoted. Only "-help" gets the added clause about taking no arguments.
  const Case cases[] = {
      {{}, -1, false, nullptr},
      {{"-h"}, kExitNormal, true, nullptr},
      {{"--help"}, kExitNormal, true, nullptr},
      {{"-help"}, kExitStopped, false, "prog: unknown argument \"-help\": the program takes no arguments"},
      {{"ZEKL.DAT"}, kExitStopped, false, "prog: unknown argument \"ZEKL.DAT\""},
      {{""}, kExitStopped, false, "prog: unknown argument \"\""},
      {{"--help", "x"}, kExitStopped, false, "prog: unknown arguments \"--help\" \"x\""},
      {{"-h", "-h"}, kExitStopped, false, "prog: unknown arguments \"-h\" \"-h\""},
  };
  for (const Case& c : cases) {
    // The trace quotes each argument, so an empty one shows up: {""} gives "prog ''".
    std::string trace = "prog";
    for (const char* a : c.arguments) trace += std::string(" '") + a + "'";
    SCOPED_TRACE(trace);
    // The argv is built the way main receives it, with the program name first and a null pointer
    // last. argc leaves the null out: {"-h", "-h"} makes four entries and argc 3.
    std::vector<const char*> argv{"prog"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    argv.push_back(nullptr);
    // Temporary streams stand in for standard output and standard error, so each case's text can
    // be read back on its own.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const std::optional<int> code =
        answer_command_line(static_cast<int>(argv.size() - 1), argv.data(), "prog", kUsage, out, err);
    // Both texts are read before fclose, because a tmpfile stream is removed when it is closed.
    const std::string out_text = text_of(out), err_text = text_of(err);
    std::fclose(out);
    std::fclose(err);
    // value_or(-1) turns an empty optional, meaning the run goes on, into the table's -1.
    EXPECT_EQ(code.value_or(-1), c.exit_code);
    EXPECT_EQ(out_text, c.usage_on_standard_output ? kUsage : "");
    if (c.refusal != nullptr) {
      // rfind with position 0 can only match at the start, so this checks that standard error
      // begins with the refusal.
      EXPECT_EQ(err_text.rfind(c.refusal, 0), 0u) << err_text;
      // The usage follows the refusal.
      EXPECT_NE(err_text.find(kUsage), std::string::npos) << err_text;
    } else {
      // With no refusal, standard error stays empty, both for a run that goes on and for help.
      EXPECT_EQ(err_text, "");
    }
  }
}

TEST(CommandLine, TheBodyRunsOnlyWithoutArguments) {
  TempDirectory dir;  // a run takes the lock of its working directory
  const char* help[] = {"prog", "--help", nullptr};
  const char* other[] = {"prog", "x", nullptr};
  const char* none[] = {"prog", nullptr};
  // runs counts how often run_program calls the body.
  int runs = 0;
  const auto body = [&runs] { ++runs; };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_program(2, help, kUsage, body, "prog"), kExitNormal);
  EXPECT_EQ(run_program(2, other, kUsage, body, "prog"), kExitStopped);
  // Neither help nor a refused argument reached the body.
  EXPECT_EQ(runs, 0);
  // Only the empty command line calls the body; it does so once and ends normally.
  EXPECT_EQ(run_program(1, none, kUsage, body, "prog"), kExitNormal);
  EXPECT_EQ(runs, 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Standard output holds the usage exactly once: from --help. The refusal of "x" sends its usage
  // to standard error, and the body writes nothing.
  EXPECT_EQ(out, kUsage);
  EXPECT_EQ(err.rfind("prog: unknown argument \"x\"", 0), 0u) << err;
}

// Error and stop lines: on the screen as before, and on standard error
// behind the program's name; a normal end writes nothing there.
TEST(RunProgram, ErrorAndStopLinesAlsoGoToStandardError) {
  struct Case {
    const char* what;
    std::function<void()> body;
    int exit_code;
    // Only the end of standard output is compared, since run_program may print more before these
    // lines.
    const char* screen;          // the screen's last lines, as shown
    const char* standard_error;  // all of standard error
  };
  // The cases cover a normal end, a stop, a stop with a second line, a file error, a stop already
  // shown on the screen, and an std::invalid_argument escaping the body. Each screen line of an
  // ending also appears on standard error behind "ZEKLQAW: ", one prefix per line. A normal end
  // leaves standard error empty.
  const Case cases[] = {
      {"a normal end", [] { screen().say("done"); }, kExitNormal, "done\n", ""},
      {"a stop", [] { stop_program("strange case with stations"); }, kExitStopped,
       "strange case with stations\n", "ZEKLQAW: strange case with stations\n"},
      {"a stop with its second line",
       [] { stop_program_with_hint("no File ZEKL.DAT", "run ZEKL first: it writes ZEKL.DAT"); }, kExitStopped,
       "no File ZEKL.DAT\nrun ZEKL first: it writes ZEKL.DAT\n",
       "ZEKLQAW: no File ZEKL.DAT\nZEKLQAW: run ZEKL first: it writes ZEKL.DAT\n"},
      {"a file error with its second line", [] { throw_missing_input("ZEKL.DAT", "ZEKL"); }, kExitFileError,
       "file error: open ZEKL.DAT: no such file\nrun ZEKL first: it writes ZEKL.DAT\n",
       "ZEKLQAW: file error: open ZEKL.DAT: no such file\nZEKLQAW: run ZEKL first: it writes ZEKL.DAT\n"},
      {"a stop whose reason the screen already shows",
       [] {
         // The body shows the reason itself. The expected screen end holds it once, so
         // stop_program_already_shown must not print it again, yet standard error still receives
         // it.
         screen().say("rank of matrix not accepted");
         stop_program_already_shown("rank of matrix not accepted");
       },
       kExitStopped, "rank of matrix not accepted\n", "ZEKLQAW: rank of matrix not accepted\n"},
      {"a routine refusing its arguments", [] { throw std::invalid_argument("no orbit"); }, kExitStopped,
       "ZEKLQAW stopped: no orbit\n", "ZEKLQAW: ZEKLQAW stopped: no orbit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // This overload takes no command line; it only runs the body under the program name given.
    const int code = run_program(c.body, "ZEKLQAW");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.exit_code);
    const std::string screen_end = c.screen;
    // Without this assertion, a shorter output would make the size subtraction below wrap around,
    // and substr would throw.
    ASSERT_GE(out.size(), screen_end.size()) << out;
    EXPECT_EQ(out.substr(out.size() - screen_end.size()), screen_end) << out;
    EXPECT_EQ(err, c.standard_error);
  }
}

// ---------------------------------------------------------------------------
// The six programs as built: a command line with arguments touches no file.

using slr::testing::directory_state;
using slr::testing::FileState;

TEST(Programs, ArgumentsNeverStartARunNorTouchAFile) {
  const char* build = std::getenv("SLR_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)";
  struct Program {
    const char* name;
    std::vector<const char*> mentioned;  // files the usage names
  };
  const Program programs[] = {
      {"obsprep", {"STNQAW.KTB", "ITRF93RV.KTB", "ZEKE.DAT", "STNQAW.BAK"}},
      {"ZEKL", {"ZEKINIT.DAT", "ZEKE.DAT", "TiOcSt.KTB", "ZEKL.DAT", "SHAD.MOM"}},
      {"lusfit", {"ZEKL.DAT", "Lus.Ktb", "nut.ktb", "EphemAll.jpl", "Approx.Dif"}},
      {"thgen", {"Approx.Dif", "ZEKL.DAT", "ZEKL.THG"}},
      {"ZEKLQAW", {"ZEKL.DAT", "ZEKINIT.BAK", "ZEKLQAW.DAT", "ZEKLcoor.qaw"}},
      {"globsol", {"ZEKLQAW.DAT", "ZEKLQAW.ERS", "KORVANT.TXT", "STNQAW.BAK", "ERP.KTB"}},
  };
  struct Call {
    const char* arguments;
    int exit_code;
    bool usage_on_standard_output;
  };
  // --help and -h must exit 0 with the usage on standard output; --version and "-h ZEKL.DAT" must
  // exit 2 with it on standard error. The second string is not quoted in the command, so the shell
  // splits it into two arguments.
  const Call calls[] = {{"--help", 0, true}, {"-h", 0, true}, {"--version", 2, false}, {"-h ZEKL.DAT", 2, false}};
  // The capture files lie outside the working directory, so the directory snapshots do not see
  // them.
  TempDirectory outputs;  // the captured streams, outside the working directory
  const std::string out_file = outputs.path() + "/out.txt", err_file = outputs.path() + "/err.txt";
  for (const Program& program : programs) {
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(program.name) + " " + call.arguments);
      for (bool with_files : {false, true}) {
        SCOPED_TRACE(with_files ? "a working directory with files" : "an empty directory");
        // A fresh directory for each combination keeps one run's traces out of the next snapshot.
        TempDirectory dir;
        if (with_files) {
          // A station file the programs rewrite and a temporary file that a
          // run would remove at its start as stale.
          write_text("STNQAW.KTB", " S : Epoch 49800\r\n");
          write_text(".STNQAW.KTB.1.part~", "x");
          write_text(".ZEKL.DAT.1.part~", "x");
        }
        const auto before = directory_state();
        // The program path is quoted while the arguments are not. Standard input comes from
        // /dev/null, so a program that reads answers meets end of input instead of waiting.
        const std::string command = std::string("'") + build + "/bin/" + program.name + "' " + call.arguments +
                                    " </dev/null >'" + out_file + "' 2>'" + err_file + "'";
        const int status = std::system(command.c_str());
        // A program killed by a signal fails here rather than yielding a meaningless exit status.
        ASSERT_TRUE(WIFEXITED(status)) << command;
        EXPECT_EQ(WEXITSTATUS(status), call.exit_code);
        const std::string out = read_text(out_file), err = read_text(err_file);
        const std::string usage = call.usage_on_standard_output ? out : err;
        EXPECT_NE(usage.find("usage: " + std::string(program.name)), std::string::npos) << usage;
        EXPECT_NE(usage.find("README.md"), std::string::npos) << usage;
        for (const char* file : program.mentioned) EXPECT_NE(usage.find(file), std::string::npos) << file;
        if (call.usage_on_standard_output) {
          EXPECT_EQ(err, "");
        } else {
          EXPECT_EQ(out, "");
          // The prefix "unknown argument" also matches the plural form "unknown arguments".
          EXPECT_EQ(err.rfind(std::string(program.name) + ": unknown argument", 0), 0u) << err;
        }
        const auto after = directory_state();
        // Equal sizes plus every earlier name still present with the same size and modification
        // time mean no file was added, removed or rewritten.
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [name, state] : before) {
          const auto found = after.find(name);
          ASSERT_NE(found, after.end()) << name << " was removed";
          EXPECT_EQ(found->second.bytes, state.bytes) << name;
          EXPECT_EQ(found->second.modified_ns, state.modified_ns) << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace slr

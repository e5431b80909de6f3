// Every program of the suite as built, started in a folder of the example
// road prepared up to the point where it runs, with one of its required
// inputs taken away: the run ends with exit code 1 (the code of a missing
// input, whether the line is the file layer's or the program's own), the
// first line on standard error names the file, and no file of the folder
// is changed (listings and print files included).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "testing/directory_state.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::read_text;
using testing::TempDirectory;

const std::string kExample = std::string(SLR_SOURCE_DIR) + "/examples/lageos";

std::string bin() {
  const char* build = std::getenv("SLR_BUILD_DIR");
  return build == nullptr ? "" : std::string(build) + "/bin/";
}

// The exit code of a shell command, -1 when the shell did not exit.
int shell(const std::string& command) {
  const int status = std::system(("bash -c '" + command + "'").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* const kObsprepAnswers = "printf \"LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n\" | ";

// The folders of the example road, each as the program it is named for
// finds it: "obsprep" the example itself, "ZEKL" after obsprep, "lusfit"
// and "ZEKLQAW" after ZEKL, "thgen" after lusfit, "globsol" after ZEKLQAW
// (ZEKLQAW.DAT and no archive ZEKLQAW.ERS yet).
class MissingInputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (bin().empty()) return;
    road_ = new TempDirectory;
    const std::string b = bin();
    ready_ = shell("cp -R \"" + kExample + "\" obsprep") == 0 &&
             shell("cp -R obsprep ZEKL && cd ZEKL && " + std::string(kObsprepAnswers) + "\"" + b +
                   "obsprep\" > /dev/null 2>&1") == 0 &&
             shell("cp -R ZEKL lusfit && cd lusfit && \"" + b + "ZEKL\" > /dev/null 2>&1") == 0 &&
             shell("cp -R lusfit ZEKLQAW && cp -R lusfit thgen && cd thgen && \"" + b + "lusfit\" > /dev/null 2>&1") ==
                 0 &&
             shell("cp -R ZEKLQAW globsol && cd globsol && \"" + b + "ZEKLQAW\" > /dev/null 2>&1") == 0;
  }
  static void TearDownTestSuite() {
    delete road_;
    road_ = nullptr;
  }
  static std::string folder(const std::string& program) { return road_->path() + "/" + program; }

  static TempDirectory* road_;
  static bool ready_;
};

TempDirectory* MissingInputs::road_ = nullptr;
bool MissingInputs::ready_ = false;

TEST_F(MissingInputs, EachRequiredInputTakenAwayEndsWithExitCodeOneNamingItAndChangesNoFile) {
  if (bin().empty()) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)";
  ASSERT_TRUE(ready_) << "the example road could not be prepared";
  struct Case {
    const char* program;
    const char* input;       // taken away
    const char* error_line;  // the first line on standard error
  };
  const Case cases[] = {
      {"obsprep", "STNQAW.KTB", "obsprep: no File  STNQAW.KTB  with the Stations Coordinates"},
      {"ZEKL", "ZEKINIT.DAT", "ZEKL: file error: open ZEKINIT.DAT: no such file"},
      {"ZEKL", "ZEKE.DAT", "ZEKL: file error: open ZEKE.DAT: no such file"},
      {"ZEKL", "STNQAW.KTB", "ZEKL: no File  STNQAW.KTB  with the Stations Coordinates"},
      {"ZEKL", "ZEKTH.SEQ", "ZEKL: file error: open ZEKTH.SEQ: no such file"},
      {"lusfit", "ZEKL.DAT", "lusfit: file error: open ZEKL.DAT: no such file"},
      {"lusfit", "Lus.Ktb", "lusfit: file error: open Lus.Ktb: no such file"},
      {"lusfit", "nut.ktb", "lusfit: file error: open nut.ktb: no such file"},
      {"lusfit", "EphemAll.jpl", "lusfit: file error: open d:\\EphJpl\\EphemAll.jpl: no such file"},
      {"thgen", "ZEKINIT.DAT", "thgen: file error: open ZEKINIT.DAT: no such file"},
      {"thgen", "ZEKL.DAT", "thgen: file error: open ZEKL.DAT: no such file"},
      {"thgen", "Approx.Dif", "thgen: file error: open Approx.Dif: no such file"},
      {"thgen", "Lus.Ktb", "thgen: no File LUS.KTB"},
      {"thgen", "ZEKTH.SEQ", "thgen: file error: open ZEKTH.SEQ: no such file"},
      {"ZEKLQAW", "ZEKL.DAT", "ZEKLQAW: no File ZEKL.DAT, please, let Us try ZEKL.EXE"},
      {"ZEKLQAW", "ZEKINIT.DAT", "ZEKLQAW: file error: open ZEKINIT.DAT: no such file"},
      {"ZEKLQAW", "STNQAW.KTB", "ZEKLQAW: no File STNQAW.KTB"},
      {"ZEKLQAW", "ZEKTH.SEQ", "ZEKLQAW: file error: open ZEKTH.SEQ: no such file"},
      {"globsol", "ZEKINIT.DAT", "globsol: file error: open ZEKINIT.DAT: no such file"},
      {"globsol", "STNQAW.KTB", "globsol: file error: open STNQAW.KTB: no such file"},
      {"globsol", "ZEKLQAW.DAT", "globsol: no ZEKLQAW.DAT and no ZEKLQAW.ERS: nothing to solve and no report to rebuild"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " without " + c.input);
    TempDirectory outputs;
    TempDirectory dir;
    ASSERT_EQ(shell("cp -R \"" + folder(c.program) + "/.\" . && rm \"" + c.input + "\""), 0);
    const auto before = testing::directory_state();
    const std::string start = std::string(c.program) == "obsprep" ? kObsprepAnswers : "";
    const int code = shell(start + "\"" + bin() + c.program + "\" > \"" + outputs.path() + "/screen\" 2> \"" +
                           outputs.path() + "/errors\"");
    const std::string errors = read_text(outputs.path() + "/errors");
    EXPECT_EQ(code, 1) << errors;
    EXPECT_EQ(errors.substr(0, errors.find('\n')).rfind(c.error_line, 0), 0u) << errors;
    // The line after it says what to do: which program writes the file,
    // why the program that writes it left none, or where the documents
    // tell how to make it.
    const std::vector<std::string> lines = testing::lines_of_text(errors);
    ASSERT_GE(lines.size(), 2u) << errors;
    EXPECT_TRUE(lines[1].find(" first: it writes ") != std::string::npos ||
                lines[1].find(" left no ") != std::string::npos ||
                lines[1].find("docs/FILES.md, \"") != std::string::npos)
        << errors;
    EXPECT_EQ(testing::state_differences(before, testing::directory_state()), "");
  }
}

}  // namespace
}  // namespace slr

// Two files of the working directory whose names differ only in case
// (zekth.dat and ZEKTH.DAT): each program that reads the name stops with
// exit code 1 and one line naming both, instead of reading one of them
// without a word, and leaves the files of the directory as they were (its
// own listing apart, which reports the stop).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>

#include "record_files/directory_lock.hpp"
#include "testing/temp_directory.hpp"

namespace {

using slr::testing::read_text;
using slr::testing::TempDirectory;

const std::string kExample = std::string(SLR_SOURCE_DIR) + "/examples/lageos";

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bytes of every regular file of directory `dir` but the screens,
// listings and the lock file of the working directory (which holds the pid
// of the last program that ran there).
std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "screen.out" || name == "error.out" || name == "ZEKL.PRT" ||
        name == "ZEKLQAW.PRT" || name == slr::kDirectoryLockFileName)
      continue;
    struct stat st;
    if (::stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files[name] = read_text(dir + "/" + name);
  }
  ::closedir(d);
  return files;
}

TEST(AmbiguousNames, EveryProgramStopsNamingBothFiles) {
  const char* build = std::getenv("SLR_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)";
  const std::string bin = std::string(build) + "/bin/";
  const std::string obsprep_answers = "printf 'LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n' | ";

  // The working directory before each program of the road.
  TempDirectory dir;
  ASSERT_EQ(run("cp -R '" + kExample + "' obsprep"), 0);
  ASSERT_EQ(run("cp -R obsprep ZEKL && cd ZEKL && " + obsprep_answers + "'" + bin + "obsprep' > /dev/null 2>&1"), 0);
  ASSERT_EQ(run("cp -R ZEKL lusfit && cd lusfit && '" + bin + "ZEKL' > /dev/null 2>&1"), 0);
  ASSERT_EQ(run("cp -R lusfit ZEKLQAW"), 0);
  ASSERT_EQ(run("cp -R lusfit thgen && cd thgen && '" + bin + "lusfit' > /dev/null 2>&1"), 0);
  ASSERT_EQ(run("cp -R ZEKLQAW globsol && cd globsol && '" + bin + "ZEKLQAW' > /dev/null 2>&1"), 0);

  struct Case {
    const char* program;
    const char* present;  // in the example
    const char* doubled;  // a copy under this spelling
    const char* line;     // the last line on standard error
  };
  const Case cases[] = {
      {"obsprep", "ZEKTH.DAT", "zekth.dat",
       "obsprep: file error: open zekth.dat: two files answer to this name: ZEKTH.DAT and zekth.dat"},
      {"obsprep", "STNQAW.KTB", "stnqaw.ktb",
       "obsprep: file error: open STNQAW.KTB: two files answer to this name: STNQAW.KTB and stnqaw.ktb"},
      {"obsprep", "ITRF93RV.KTB", "Itrf93rv.ktb",
       "obsprep: file error: open ITRF93RV.KTB: two files answer to this name: ITRF93RV.KTB and Itrf93rv.ktb"},
      {"ZEKL", "ZEKTH.DAT", "zekth.dat",
       "ZEKL: file error: open ZEKTH.DAT: two files answer to this name: ZEKTH.DAT and zekth.dat"},
      {"ZEKL", "STNQAW.KTB", "stnqaw.ktb",
       "ZEKL: file error: open STNQAW.KTB: two files answer to this name: STNQAW.KTB and stnqaw.ktb"},
      {"lusfit", "Lus.Ktb", "LUS.KTB",
       "lusfit: file error: open Lus.Ktb: two files answer to this name: LUS.KTB and Lus.Ktb"},
      {"thgen", "Lus.Ktb", "LUS.KTB",
       "thgen: file error: open LUS.KTB: two files answer to this name: LUS.KTB and Lus.Ktb"},
      {"ZEKLQAW", "STNQAW.KTB", "stnqaw.ktb",
       "ZEKLQAW: file error: open STNQAW.KTB: two files answer to this name: STNQAW.KTB and stnqaw.ktb"},
      {"globsol", "STNQAW.KTB", "stnqaw.ktb",
       "globsol: file error: open STNQAW.KTB: two files answer to this name: STNQAW.KTB and stnqaw.ktb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " with " + c.present + " and " + c.doubled);
    ASSERT_EQ(run(std::string("rm -rf case && cp -R ") + c.program + " case && cp case/" + c.present + " case/" +
                  c.doubled),
              0);
    const auto before = files_of("case");
    const std::string answers = std::string(c.program) == "obsprep" ? obsprep_answers : "";
    EXPECT_EQ(run("cd case && " + answers + "'" + bin + c.program + "' > screen.out 2> error.out"), 1);
    const std::string error = read_text("case/error.out");
    EXPECT_EQ(error, std::string(c.line) + "; remove or rename one\n");
    const auto after = files_of("case");
    for (const auto& [name, bytes] : after) {
      const auto was = before.find(name);
      if (was == before.end()) {
        ADD_FAILURE() << name << " was written";
      } else if (was->second != bytes) {
        ADD_FAILURE() << name << " was changed";
      }
    }
    for (const auto& [name, bytes] : before) EXPECT_EQ(after.count(name), 1u) << name << " was removed";
  }
}

// ZEKL replaces ZEKL.DAT whole when the run is complete: a directory (or a
// device, FIFO, socket) at that name is refused before the run computes or
// writes anything, ZEKE.DAT kept for the next run.
TEST(SafeWriters, ZeklRefusesADirectoryAtZeklDatBeforeItComputes) {
  const char* build = std::getenv("SLR_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "SLR_BUILD_DIR is not set (run through ctest)";
  const std::string bin = std::string(build) + "/bin/";
  TempDirectory dir;
  ASSERT_EQ(run("cp -R '" + kExample + "/.' . && printf 'LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n' | '" + bin +
                "obsprep' > /dev/null 2>&1"),
            0);
  ASSERT_EQ(::mkdir("ZEKL.DAT", 0755), 0);
  const auto before = files_of(".");
  EXPECT_EQ(run("'" + bin + "ZEKL' > screen.out 2> error.out"), 1);
  EXPECT_EQ(read_text("error.out"),
            "ZEKL: file error: replace ZEKL.DAT: is a directory, not a regular file, and is not replaced\n");
  const auto after = files_of(".");
  for (const auto& [name, bytes] : after) EXPECT_TRUE(before.count(name) == 1 && before.at(name) == bytes) << name;
  EXPECT_EQ(after.size(), before.size());
  struct stat st;
  ASSERT_EQ(::stat("ZEKL.DAT", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace

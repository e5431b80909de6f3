// The programs as built, in a working folder kept as users keep it: copied
// with hard links (cp -al) for a backup, started with standard descriptors
// closed (a job runner), stopped by a wrapper that sends its signal twice
// (GNU timeout). Each habit leaves the run's results as a plain run gives
// them and touches nothing outside the working folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "record_files/directory_lock.hpp"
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

// The exit code of a bash command line, -1 when bash did not exit.
int shell(const std::string& command) {
  const pid_t child = ::fork();
  if (child == 0) {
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

// The example after obsprep and ZEKL in the current directory, with every
// 70th normal point of Greenbelt (7105) from the tenth on 20 m off, so that
// ZEKLQAW rejects points and marks them in ZEKL.DAT (100-byte records:
// range at byte 16, station at byte 88).
bool prepare_example_with_outliers() {
  if (shell("cp -R '" + kExample + "/.' . && " + kObsprepAnswers + " | '" + bin() + "obsprep' > /dev/null 2>&1 && '" +
            bin() + "ZEKL' > /dev/null 2>&1") != 0)
    return false;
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
    ASSERT_EQ(shell("cd plain_elements && '" + bin() + "make_elements' " + elements + " > ../plain.out 2>&1"), 0)
        << read_text("plain.out");
    EXPECT_EQ(shell("cd closed_elements && '" + bin() + "make_elements' " + elements + " " + c.closed), 0);
    EXPECT_EQ(differences(files_of("plain_elements"), files_of("closed_elements")), "");
  }
}

}  // namespace
}  // namespace slr

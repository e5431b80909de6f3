// The listing of a run notes why the run ended early as its last line.
#include "record_files/listing_run.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "record_files/errors.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::read_text;
using testing::TempDirectory;

const char* const kFirstLines = "      Programm  ZEKL\r\n step one\r\n";

// Opens RUN.PRT with two lines, runs `steps` through run_noting_stops and
// passes on what escapes, with the listing left open as a program leaves it
// while the stop unwinds.
void run_with_listing(ListingFile& listing, const std::function<void()>& steps) {
  listing.open("RUN.PRT");
  listing.say("     Programm  ZEKL");
  listing.line(" step one");
  run_noting_stops(listing, "ZEKL", steps);
}

TEST(ListingRun, TheReasonIsTheListingsLastLine) {
  struct Case {
    const char* what;
    std::function<void()> steps;
    const char* last_line;  // nullptr: nothing added
    int exit_code;
  };
  const Case cases[] = {
      {"a stop with its message", [] { stop_program("  no Observations in this Case"); },
       "   no Observations in this Case", kExitStopped},
      {"a stop without a message", [] { stop_program(""); }, nullptr, kExitStopped},
      {"a stop ending the job normally", [] { stop_program("done", 0); }, " done", kExitNormal},
      {"a file error", [] { throw_file_error("open", "ZEKINIT.DAT", "missing"); },
       " file error: open ZEKINIT.DAT: missing", kExitFileError},
      {"a lack of memory", [] { throw std::bad_alloc(); }, " out of memory", kExitFileError},
      {"a routine refusing its arguments",
       [] { throw std::invalid_argument("eclipse search without a tabulated orbit"); },
       " ZEKL stopped: eclipse search without a tabulated orbit", kExitStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    // Read while the listing is still open: the note must be flushed before
    // the exception leaves the run.
    std::string listed;
    ::testing::internal::CaptureStdout();
    const int code = run_program([&] {
      ListingFile listing;
      try {
        run_with_listing(listing, c.steps);
      } catch (...) {
        listed = read_text("RUN.PRT");
        throw;
      }
    });
    const std::string screen_text = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.exit_code);
    EXPECT_EQ(listed, std::string(kFirstLines) + (c.last_line ? std::string(c.last_line) + "\r\n" : ""));
    // The screen shows the same reason through run_program.
    if (c.last_line != nullptr) {
      EXPECT_NE(screen_text.find(c.last_line + 1), std::string::npos) << screen_text;
    }
  }
}

TEST(ListingRun, NormalEndAddsNothingAndLeavesTheListingOpen) {
  TempDirectory dir;
  ListingFile listing;
  int steps_run = 0;
  run_with_listing(listing, [&] {
    ++steps_run;
    listing.say("last step");
  });
  EXPECT_EQ(steps_run, 1);
  ASSERT_TRUE(listing.is_open());
  listing.close();
  EXPECT_EQ(read_text("RUN.PRT"), std::string(kFirstLines) + " last step\r\n");
}

TEST(ListingRun, AListingNotYetOpenIsLeftAlone) {
  TempDirectory dir;
  ListingFile listing;
  EXPECT_THROW(run_noting_stops(listing, "ZEKLQAW", [] { throw_file_error("open", "ZEK.SAT", "missing"); }),
               FileError);
  try {
    run_noting_stops(listing, "ZEKLQAW", [] { throw std::logic_error("end processing without the initial elements"); });
    ADD_FAILURE() << "no stop";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.message(), "ZEKLQAW stopped: end processing without the initial elements");
    EXPECT_EQ(stop.exit_code(), kExitStopped);
  }
  EXPECT_FALSE(listing.is_open());
}

}  // namespace
}  // namespace slr

// The names of a run tried before its first change, and the results of a
// run committed together.
#include "record_files/run_outputs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "record_files/errors.hpp"
#include "testing/directory_state.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::TempDirectory;

// What stands at the name tried.
enum class Entry { kNothing, kFile, kLinkToFile, kLinkToNothing, kDirectory, kFifo };

// OTHER.TXT is written in every case, so the links have a target and the test can check afterwards
// that the target is unchanged. A failed ASSERT here returns from make only.
void make(Entry entry, const char* name) {
  testing::write_text("OTHER.TXT", "another file\r\n");
  switch (entry) {
    case Entry::kNothing: break;
    case Entry::kFile: testing::write_text(name, "old\r\n"); break;
    case Entry::kLinkToFile: ASSERT_EQ(::symlink("OTHER.TXT", name), 0); break;
    // This link dangles; NOWHERE.TXT is never created.
    case Entry::kLinkToNothing: ASSERT_EQ(::symlink("NOWHERE.TXT", name), 0); break;
    case Entry::kDirectory: ASSERT_EQ(::mkdir(name, 0755), 0); break;
    case Entry::kFifo: ASSERT_EQ(::mkfifo(name, 0644), 0); break;
  }
}

// Each writer's rule, as a table: whether check_run_outputs refuses the
// name, and that it creates or changes nothing either way.
TEST(RunOutputs, EachNameIsTriedByTheRuleOfItsWriter) {
  struct Case {
    OutputWrite how;
    Entry entry;
    bool refused;
  };
  // Reading the table: kInPlace accepts nothing or a regular file and refuses any link, directory
  // or FIFO. kChangedInPlace likewise refuses links, directories and FIFOs. kRemovedFirst accepts
  // a link to a file but not a dangling one. kReplaced accepts nothing and links of either kind
  // but refuses a directory or FIFO. kMadeThenReplaced accepts a link to a file only.
  const Case cases[] = {
      {OutputWrite::kInPlace, Entry::kNothing, false},
      {OutputWrite::kInPlace, Entry::kFile, false},
      {OutputWrite::kInPlace, Entry::kLinkToFile, true},
      {OutputWrite::kInPlace, Entry::kLinkToNothing, true},
      {OutputWrite::kInPlace, Entry::kDirectory, true},
      {OutputWrite::kInPlace, Entry::kFifo, true},
      {OutputWrite::kChangedInPlace, Entry::kFile, false},
      {OutputWrite::kChangedInPlace, Entry::kLinkToFile, true},
      {OutputWrite::kChangedInPlace, Entry::kDirectory, true},
      {OutputWrite::kChangedInPlace, Entry::kFifo, true},
      {OutputWrite::kRemovedFirst, Entry::kLinkToFile, false},
      {OutputWrite::kRemovedFirst, Entry::kLinkToNothing, true},
      {OutputWrite::kRemovedFirst, Entry::kDirectory, true},
      {OutputWrite::kReplaced, Entry::kNothing, false},
      {OutputWrite::kReplaced, Entry::kLinkToFile, false},
      {OutputWrite::kReplaced, Entry::kLinkToNothing, false},
      {OutputWrite::kReplaced, Entry::kDirectory, true},
      {OutputWrite::kReplaced, Entry::kFifo, true},
      {OutputWrite::kMadeThenReplaced, Entry::kLinkToFile, false},
      {OutputWrite::kMadeThenReplaced, Entry::kLinkToNothing, true},
      {OutputWrite::kMadeThenReplaced, Entry::kFifo, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rule " + std::to_string(static_cast<int>(c.how)) + ", entry " +
                 std::to_string(static_cast<int>(c.entry)));
    TempDirectory dir;
    // LISTING.PRT never exists and kInPlace accepts nothing, so any refusal must come from
    // RESULT.DAT, and its message has to name it.
    make(c.entry, "RESULT.DAT");
    // The names are taken before the check, so a check that creates or removes anything, even when
    // it refuses, shows up as a difference.
    const auto before = testing::directory_entry_names();
    bool refused = false;
    try {
      check_run_outputs({{"LISTING.PRT", OutputWrite::kInPlace}, {"RESULT.DAT", c.how}});
    } catch (const FileError& error) {
      refused = true;
      EXPECT_NE(std::string(error.what()).find("RESULT.DAT"), std::string::npos) << error.what();
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(testing::directory_entry_names(), before);
    EXPECT_EQ(testing::read_text("OTHER.TXT"), "another file\r\n");
  }
}

// Results written under work names take their names only at the commit,
// in the order of the steps; a run that ends before leaves every target as
// it was and no work file.
TEST(RunOutputs, ResultsTakeTheirNamesTogetherAtTheCommit) {
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "ended before the commit");
    TempDirectory dir;
    testing::write_text("A.DAT", "old a");
    testing::write_text("KEPT.DAT", "old kept");
    testing::write_text("GONE.DAT", "old gone");
    testing::write_text("USED.DAT", "input");
    {
      // The block bounds the lifetime of results, so the checks after it see what its destruction
      // left, with or without a commit.
      RunResults results;
      results.deletion("USED.DAT");
      results.backup_before("A.DAT");
      // result hands back a work name. Writing there leaves A.DAT untouched until the commit, as
      // the next checks show.
      const std::string a = results.result("A.DAT");
      // For a result that is never written, kKeepOld leaves the old file in place, while
      // kDeleteOld removes it at the commit.
      results.result("KEPT.DAT", RunResults::Unwritten::kKeepOld);
      results.result("GONE.DAT", RunResults::Unwritten::kDeleteOld);
      testing::write_text(a, "new a");
      // written is true only for the result whose work file was written.
      EXPECT_TRUE(results.written("A.DAT"));
      EXPECT_FALSE(results.written("KEPT.DAT"));
      EXPECT_EQ(testing::read_text("A.DAT"), "old a");
      if (committed) results.commit();
    }
    EXPECT_TRUE(testing::temporary_files_here().empty());
    EXPECT_EQ(testing::read_text("A.DAT"), committed ? "new a" : "old a");
    EXPECT_EQ(testing::read_text("KEPT.DAT"), "old kept");
    // Both the kDeleteOld target and the file given to deletion disappear only with the commit.
    EXPECT_EQ(::access("GONE.DAT", F_OK) == 0, !committed);
    EXPECT_EQ(::access("USED.DAT", F_OK) == 0, !committed);
    // The version the run replaced, as NAME.BAK.
    EXPECT_EQ(::access("A.BAK", F_OK) == 0, committed);
    if (committed) {
      // backup_before keeps the replaced content under the same base name with .BAK, so A.DAT
      // becomes A.BAK.
      EXPECT_EQ(testing::read_text("A.BAK"), "old a");
    }
  }
}

}  // namespace
}  // namespace slr

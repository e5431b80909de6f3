// ZEKL.THG marks written by earlier thgen runs are still recognised: the
// fingerprint of two prediction records, computed independently (FNV-1a
// with the marks' offset basis 1469598103934665603, in Python), names the
// file as corrected; a changed byte does not.
#include <gtest/gtest.h>

#include <string>

#include "testing/temp_directory.hpp"
#include "theory_tables/thgen_run.hpp"

namespace {

using slr::testing::TempDirectory;

TEST(CorrectionMark, MarkOfAnEarlierRunIsStillRecognised) {
  TempDirectory dir;
  // Two 100-byte records, byte i = 7 i mod 251 (station fields 31090 and
  // 17469: no rejection mark).
  std::string records(200, '\0');
  for (int i = 0; i < 200; ++i) records[static_cast<std::size_t>(i)] = static_cast<char>((i * 7) % 251);
  slr::testing::write_text("ZEKL.DAT", records);
  slr::testing::write_text("ZEKL.THG", "ZEKL.DAT holds the lunisolar corrections of thgen: fingerprint 14ce8e4c6c67ad93\r\n");
  EXPECT_TRUE(slr::corrections_already_applied());
  records[5] = 'x';
  slr::testing::write_text("ZEKL.DAT", records);
  EXPECT_FALSE(slr::corrections_already_applied());
}

}  // namespace

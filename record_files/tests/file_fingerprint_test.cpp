// Fingerprints of files: FNV-1a of 64 bits against the published test
// values, the fingerprint of a file against that of the lines a text writer
// made of it, and the hexadecimal text both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_files/file_fingerprint.hpp"
#include "record_files/text_files.hpp"
#include "testing/temp_directory.hpp"

namespace {

using slr::testing::TempDirectory;

// FNV-1a 64 of short texts, as published with the algorithm by its authors.
TEST(FileFingerprint, Fnv1aGivesThePublishedValues) {
  struct Case {
    const char* text;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ull},
      {"a", 0xaf63dc4c8601ec8cull},
      {"foobar", 0x85944171f73967e8ull},
  };
  for (const Case& c : cases) {
    slr::Fnv1a fnv;
    fnv.add(std::string(c.text));
    EXPECT_EQ(fnv.h, c.hash) << '"' << c.text << '"';
  }
}

// The fingerprint of the lines equals that of the file a text writer
// writes of them; a changed byte, a missing line end or a missing file
// gives another answer.
TEST(FileFingerprint, LinesAndTheFileWrittenOfThemAgree) {
  TempDirectory dir;
  const std::vector<std::string> lines = {" S : Epoch 49791  15.03.1995  pole corr. -0.000076 -0.000012",
                                          "   7090    -2.389006841D+06     5.043329320D+06    -3.078524974D+06 1 1",
                                          ""};
  for (const slr::WriteMode mode : {slr::WriteMode::kDirect, slr::WriteMode::kReplace}) {
    slr::TextWriter writer;
    writer.open("LINES.TXT", mode);
    for (const std::string& line : lines) writer.line(line);
    writer.close();
    ASSERT_TRUE(slr::whole_file_fingerprint("LINES.TXT").has_value());
    EXPECT_EQ(*slr::whole_file_fingerprint("LINES.TXT"), slr::text_lines_fingerprint(lines));
  }
  std::string text = slr::testing::read_text("LINES.TXT");
  text[20] = 'x';
  slr::testing::write_text("OTHER.TXT", text);
  EXPECT_NE(*slr::whole_file_fingerprint("OTHER.TXT"), slr::text_lines_fingerprint(lines));
  text = slr::testing::read_text("LINES.TXT");
  slr::testing::write_text("OTHER.TXT", text.substr(0, text.size() - 2));
  EXPECT_NE(*slr::whole_file_fingerprint("OTHER.TXT"), slr::text_lines_fingerprint(lines));
  EXPECT_FALSE(slr::whole_file_fingerprint("MISSING.TXT").has_value());
}

TEST(FileFingerprint, HexadecimalTextBothWays) {
  EXPECT_EQ(slr::fingerprint_text(0x0123456789abcdefull), "0123456789abcdef");
  EXPECT_EQ(slr::fingerprint_text(0), "0000000000000000");
  EXPECT_EQ(slr::parse_fingerprint_text("0123456789abcdef"), 0x0123456789abcdefull);
  EXPECT_EQ(slr::parse_fingerprint_text("FFFFFFFFFFFFFFFF"), 0xffffffffffffffffull);
  for (const char* bad : {"", "0123456789abcde", "0123456789abcdef0", "0123456789abcdeg", " 123456789abcdef", "none"}) {
    EXPECT_FALSE(slr::parse_fingerprint_text(bad).has_value()) << '"' << bad << '"';
  }
}

}  // namespace

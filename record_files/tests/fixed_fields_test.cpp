/*
 * Tests the fixed-column field readers and the free-form number reader. read_int_field and
 * read_real_field each take a line, a 1-based start column, a width and a FieldOrigin that names
 * the file and line for errors. parse_free_real converts one item, and FreeFormNumbers pulls
 * numbers from an open TextReader across its lines. Each malformed input must raise a FileError
 * whose one-line detail gives the line, the columns and the quoted field text.
 */
#include "record_files/fixed_fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "record_files/errors.hpp"
#include "record_files/text_files.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

// The file name every FieldOrigin here carries, so that error reports can be checked against it.
const std::string kFile = "STNQAW.KTB";

struct IntCase {
  const char* line;
  int col, width;
  std::int64_t expected;
};

// A field running past the line's end reads only the columns that exist: {"9912", 3, 5} covers
// columns 3-7 of a four-character line and yields 12.
TEST(FixedFields, IntegerFields) {
  const IntCase cases[] = {
      {"  123", 1, 5, 123},
      {"   -4", 1, 5, -4},
      {"+7", 1, 2, 7},
      {" 1 2 ", 1, 5, 12},    // blanks inside the field are ignored
      {"-  3 ", 1, 5, -3},
      {"     ", 1, 5, 0},     // all blank
      {"12", 5, 3, 0},        // wholly past the end of the line
      {"abc12345", 4, 3, 123},
      {"9912", 3, 5, 12},     // partly past the end: the columns that exist
      {"9223372036854775807", 1, 19, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", 1, 20, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_int_field(c.line, c.col, c.width, FieldOrigin{kFile, 1}), c.expected)
        << "'" << c.line << "' I" << c.width << " at " << c.col;
  }
}

struct RealCase {
  const char* line;
  int col, width, decimals;
  double expected;
};

// Without a point the last `decimals` digits are fractional, so "     12345" with 3 decimals gives
// 12.345. The implied decimals apply before any exponent, so "   15+3" gives 0.015 times 10^3,
// which is 15.
TEST(FixedFields, RealFields) {
  const RealCase cases[] = {
      {"     12345", 1, 10, 3, 12.345},     // no point: the field's decimals
      {"123456789", 1, 9, 3, 123456.789},
      {"   1234567", 1, 10, 7, 0.1234567},
      {"       1.5", 1, 10, 3, 1.5},        // a point overrides the decimals
      {"  1.5D+03", 1, 9, 3, 1500.0},
      {"1.5E3", 1, 5, 1, 1500.0},
      {"1.5e-3", 1, 6, 1, 0.0015},
      {"1.5d3", 1, 5, 1, 1500.0},
      {"1.5+03", 1, 6, 3, 1500.0},          // exponent given by its sign alone
      {"1.5-03", 1, 6, 3, 0.0015},
      {"   15+3", 1, 7, 3, 15.0},           // implied decimals apply before the exponent
      {"1 2 3 . 4 5", 1, 11, 0, 123.45},    // blanks ignored
      {" 1.5 E + 0 2", 1, 12, 0, 150.0},
      {"-.5", 1, 3, 2, -0.5},
      {"+5.", 1, 3, 2, 5.0},
      {"0.1", 1, 3, 0, 0.1},
      {"00000.000012", 1, 12, 0, 1.2e-5},
      {"          ", 1, 10, 3, 0.0},        // all blank
      {"x", 20, 10, 3, 0.0},                // past the end of the line
      {"STN  12.5", 5, 5, 1, 12.5},
  };
  // Comparing with EXPECT_EQ rather than a tolerance makes any rounding difference in the
  // conversion fail the case.
  for (const auto& c : cases) {
    // Exact equality: the field is converted with one correct rounding.
    EXPECT_EQ(read_real_field(c.line, c.col, c.width, c.decimals, FieldOrigin{kFile, 1}), c.expected)
        << "'" << c.line << "' F" << c.width << "." << c.decimals << " at " << c.col;
  }
}

// The error of a malformed field names the file, the line, the columns and
// the text of the field, on one line.
void expect_field_error(const std::function<void()>& read, const std::string& detail) {
  // A read that returns normally is recorded as a failure. An exception of a type other than
  // FileError is not caught here and escapes to the test.
  try {
    read();
    ADD_FAILURE() << "no error for: " << detail;
  } catch (const FileError& e) {
    EXPECT_EQ(e.operation(), "read");
    EXPECT_EQ(e.file(), kFile);
    EXPECT_EQ(e.detail(), detail);
    // The whole message must fit on one line, so what() may hold no newline.
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
}

TEST(FixedFields, MalformedIntegerFieldsAreErrors) {
  const FieldOrigin origin{kFile, 7};
  const struct {
    const char* line;
    int col, width;
    // The detail gives the columns as start to start+width-1 and quotes exactly that slice. For
    // example, column 2 with width 5 on "   1-2" gives "columns 2-6" and '  1-2'.
    const char* detail;
  } cases[] = {
      {"  1a3", 1, 5, "line 7 columns 1-5: not a number: '  1a3'"},
      {"   1-2", 2, 5, "line 7 columns 2-6: not a number: '  1-2'"},
      {"   - ", 1, 5, "line 7 columns 1-5: not a number: '   - '"},
      {"  1.5", 1, 5, "line 7 columns 1-5: not a number: '  1.5'"},
      {"9223372036854775808", 1, 19,
       "line 7 columns 1-19: integer out of range: '9223372036854775808'"},
  };
  for (const auto& c : cases) {
    expect_field_error([&] { read_int_field(c.line, c.col, c.width, origin); }, c.detail);
  }
}

TEST(FixedFields, MalformedRealFieldsAreErrors) {
  const FieldOrigin origin{kFile, 12};
  const struct {
    const char* line;
    const char* detail;
  } cases[] = {
      {"  1.2.3   ", "line 12 columns 3-12: not a number: '1.2.3   '"},
      {"  1.5E    ", "line 12 columns 3-12: not a number: '1.5E    '"},
      {"  1-      ", "line 12 columns 3-12: not a number: '1-      '"},
      {"  .       ", "line 12 columns 3-12: not a number: '.       '"},
      {"  E5      ", "line 12 columns 3-12: not a number: 'E5      '"},
      {"  --1     ", "line 12 columns 3-12: not a number: '--1     '"},
      {"  1.5D+0x ", "line 12 columns 3-12: not a number: '1.5D+0x '"},
      {"  NaN     ", "line 12 columns 3-12: not a number: 'NaN     '"},
      {"  1.0\t   ", "line 12 columns 3-12: not a number: '1.0\t   '"},
      {"  1E999   ", "line 12 columns 3-12: number out of range: '1E999   '"},
  };
  for (const auto& c : cases) {
    // Every real case reads columns 3-12 with 3 decimals, so the quoted text omits each line's
    // first two characters.
    expect_field_error([&] { read_real_field(c.line, 3, 10, 3, origin); }, c.detail);
  }
}

TEST(FixedFields, FreeFormItems) {
  const struct {
    const char* item;
    double expected;
  } good[] = {
      {"1.5", 1.5}, {"-2", -2.0}, {"5", 5.0}, {"3.0D-4", 3.0e-4}, {"1.5+03", 1500.0}, {"+.25e1", 2.5},
  };
  for (const auto& c : good) {
    double v = 0.0;
    ASSERT_TRUE(parse_free_real(c.item, v)) << c.item;
    EXPECT_EQ(v, c.expected) << c.item;
  }
  // Each refused item must leave v untouched: it starts at 42.0 and must still hold 42.0 after the
  // call.
  for (const char* bad : {"", "1 5", "abc", "1.2.3", "3*1.0", "1E", "-"}) {
    double v = 42.0;
    EXPECT_FALSE(parse_free_real(bad, v)) << "'" << bad << "'";
    EXPECT_EQ(v, 42.0);
  }
}

TEST(FixedFields, FreeFormNumbersAcrossLines) {
  testing::TempDirectory dir;
  // The text mixes CRLF and LF endings, commas, a tab, an empty line and a final line with no
  // ending. A '/' ends the reading of its line, so "99 not read" yields nothing, and ",," gives no
  // value between 6 and 7.
  testing::write_text("elements.dat",
                      "1.0 2.5,3\r\n"
                      "\t-4.5D1 , 5 / 99 not read\r\n"
                      "\r\n"
                      "6,,7\n"
                      "8");  // last line without a line end
  TextReader reader;
  // The name differs in case from the file written, and the open is still expected to succeed.
  ASSERT_TRUE(reader.open("ELEMENTS.DAT"));
  FreeFormNumbers numbers(reader);
  std::vector<double> got;
  double v = 0.0;
  while (numbers.next(v)) got.push_back(v);
  EXPECT_EQ(got, (std::vector<double>{1.0, 2.5, 3.0, -45.0, 5.0, 6.0, 7.0, 8.0}));
  // Once at end of file, further calls keep returning false.
  EXPECT_FALSE(numbers.next(v));  // stays at end of file
}

TEST(FixedFields, FreeFormSkipRestOfLine) {
  testing::TempDirectory dir;
  testing::write_text("a.dat", "1 2 3\r\n4 5\r\n");
  TextReader reader;
  ASSERT_TRUE(reader.open("a.dat"));
  FreeFormNumbers numbers(reader);
  double v = 0.0;
  ASSERT_TRUE(numbers.next(v));
  EXPECT_EQ(v, 1.0);
  // This drops 2 and 3, so the next value comes from the second line.
  numbers.skip_rest_of_line();
  ASSERT_TRUE(numbers.next(v));
  EXPECT_EQ(v, 4.0);
}

TEST(FixedFields, FreeFormBadItemNamesFileAndLine) {
  testing::TempDirectory dir;
  testing::write_text("b.dat", "1 2\r\n\r\n3 x4 5\r\n");
  TextReader reader;
  ASSERT_TRUE(reader.open("b.dat"));
  FreeFormNumbers numbers(reader);
  double v = 0.0;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(numbers.next(v));
  try {
    numbers.next(v);
    ADD_FAILURE() << "no error for x4";
  } catch (const FileError& e) {
    EXPECT_EQ(e.operation(), "read");
    // The reported file is the reader's own name, not a FieldOrigin.
    EXPECT_EQ(e.file(), reader.name());
    EXPECT_EQ(e.detail(), "line 3: not a number: 'x4'");
  }
}

}  // namespace
}  // namespace slr

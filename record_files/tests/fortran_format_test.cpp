#include "record_files/fortran_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace slr {
namespace {

// Expected fields are written by hand from the edit-descriptor rules and were
// checked against a Fortran compiler's output (gfortran, write with the RC
// round-compatible mode: ties away from zero on the exact value).

struct RealCase {
  double value;
  int w, d, scale;
  const char* expected;
};

TEST(FortranFormat, FixedPointRoundsTiesAwayFromZeroOnTheExactValue) {
  const RealCase cases[] = {
      {0.125, 5, 2, 0, " 0.13"},     // exact binary tie: printf would give 0.12
      {-0.125, 6, 2, 0, " -0.13"},
      {0.375, 4, 2, 0, "0.38"},
      {2.675, 5, 2, 0, " 2.67"},     // the double is 2.67499999...
      {0.285, 4, 2, 0, "0.28"},      // 0.28499999...; 0.285 * 100 + 0.5 would give 0.29
      {1.005, 5, 2, 0, " 1.00"},
      {2.5, 3, 0, 0, " 3."},
      {-2.5, 3, 0, 0, "-3."},
      {0.0005, 6, 3, 0, " 0.001"},   // 0.000500000000000000010...
      {0.0015, 6, 3, 0, " 0.002"},
      {9.9996, 6, 3, 0, "10.000"},   // carry into a new integer digit
      {12345.678, 8, 2, 0, "12345.68"},
      {1e20, 25, 2, 0, " 100000000000000000000.00"},
      {1e-20, 8, 3, 0, "   0.000"},
      {123456.789, 10, 3, 0, "123456.789"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_f(c.value, c.w, c.d, c.scale), c.expected) << c.value << " F" << c.w << "." << c.d;
  }
}

TEST(FortranFormat, FixedPointSignLeadingZeroAndOverflow) {
  const RealCase cases[] = {
      {-0.0, 6, 3, 0, "-0.000"},     // negative zero keeps its sign
      {-0.0004, 6, 3, 0, "-0.000"},  // so does a negative value rounding to zero
      {-0.0004, 5, 3, 0, "-.000"},
      {0.0, 5, 3, 0, "0.000"},
      {0.5, 5, 3, 0, "0.500"},
      {0.5, 4, 3, 0, ".500"},        // leading zero dropped when the field is one short
      {-0.5, 5, 3, 0, "-.500"},
      {-0.5, 4, 3, 0, "****"},
      {0.4, 2, 0, 0, "0."},
      {0.4, 1, 0, 0, "*"},           // F1.0 cannot hold a digit and the point
      {99.9996, 6, 3, 0, "******"},  // rounds up past the width
      {123456.7, 8, 2, 0, "********"},
      {-12345.6, 8, 2, 0, "********"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_f(c.value, c.w, c.d, c.scale), c.expected) << c.value << " F" << c.w << "." << c.d;
  }
}

TEST(FortranFormat, ScaleFactorShiftsFixedPointExactly) {
  const RealCase cases[] = {
      {1234.5678, 10, 3, 1, " 12345.678"},
      {1.2345, 10, 3, 1, "    12.345"},
      {123.45, 8, 3, -2, "   1.235"},  // 123.4500000000000028... / 100, rounded up
      {-0.05, 7, 2, 1, "  -0.50"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_f(c.value, c.w, c.d, c.scale), c.expected) << c.value << " " << c.scale << "PF" << c.w;
  }
}

TEST(FortranFormat, ExponentForms) {
  const RealCase cases[] = {
      {1234.5678, 10, 4, 0, "0.1235E+04"},
      {1234.5678, 9, 4, 0, ".1235E+04"},  // leading zero dropped only when one short
      {-1234.5678, 11, 4, 0, "-0.1235E+04"},
      {-1234.5678, 10, 4, 0, "-.1235E+04"},
      {-1234.5678, 9, 4, 0, "*********"},
      {1e150, 12, 4, 0, "  0.1000+151"},  // three-digit exponents drop the letter
      {1e-150, 12, 4, 0, "  0.1000-149"},
      {1e-100, 12, 4, 0, "  0.1000E-99"},
      {1e300, 12, 4, 1, "  1.0000+300"},
      {0.0, 10, 4, 0, "0.0000E+00"},
      {-0.0, 11, 4, 0, "-0.0000E+00"},
      {0.0, 12, 4, 1, "  0.0000E+00"},
      {9.99995, 10, 4, 0, "0.1000E+02"},  // carry into the exponent
      {0.125, 9, 2, 0, " 0.13E+00"},
      {0.000123456, 12, 4, 1, "  1.2346E-04"},
      {0.000123456, 12, 4, 2, "  12.346E-05"},
      {0.000123456, 12, 4, -1, "  0.0123E-02"},
      {0.5, 10, 4, 1, "5.0000E-01"},
      {1234.5678, 10, 3, 5, "**********"},  // 5P with three decimals has no form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_e(c.value, c.w, c.d, c.scale), c.expected) << c.value << " " << c.scale << "PE" << c.w;
  }
  EXPECT_EQ(fmt_d(1234.5678, 20, 9, 1), "     1.234567800D+03");
  EXPECT_EQ(fmt_d(1.5e-200, 20, 9, 1), "     1.500000000-200");
  EXPECT_EQ(fmt_d(-1.0, 16, 9, 1), "-1.000000000D+00");
  EXPECT_EQ(fmt_d(-1.0, 15, 9, 1), "***************");
}

TEST(FortranFormat, GeneralForm) {
  EXPECT_EQ(fmt_g(1234.5678, 12, 4), "   1235.    ");
  EXPECT_EQ(fmt_g(0.01234, 12, 4), "  0.1234E-01");
  EXPECT_EQ(fmt_g(0.0, 12, 4), "   0.000    ");
  EXPECT_EQ(fmt_g(0.1, 12, 4), "  0.1000    ");
  EXPECT_EQ(fmt_g(99999.0, 12, 4), "  0.1000E+06");
  EXPECT_EQ(fmt_g(9999.6, 12, 4), "  0.1000E+05");  // rounds to 10**d: E form
}

// A value that is not a finite number keeps its Fortran text, after the
// mark byte that tells the writers what it was; a reported value (a message
// quoting a damaged input) has no mark.
TEST(FortranFormat, NonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string got, text;
    char mark;
  } cases[] = {
      {fmt_f(inf, 10, 3), "  Infinity", '\x1D'},
      {fmt_f(-inf, 6, 3), "  -Inf", '\x1E'},
      {fmt_e(nan, 5, 2), "  NaN", '\x1C'},
      {fmt_f(inf, 2, 1), "**", '\x1D'},
      {fmt_g(-inf, 12, 4), "   -Infinity", '\x1E'},
      {format_line("(I3,F8.2)", {7, nan}), "  7     NaN", '\x1C'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::size_t at = c.got.find(c.mark);
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(is_non_finite_mark(c.got[at]));
    EXPECT_EQ(without_non_finite_marks(c.got), c.text);
    const double v = value_of_non_finite_mark(c.mark);
    EXPECT_EQ(non_finite_mark(v), c.mark);
  }
  EXPECT_EQ(format_line("(I3,F8.2)", {7, Reported{nan}}), "  7     NaN");
  EXPECT_EQ(format_line("(1PE12.4)", {Reported{-inf}}), "   -Infinity");
  // The marking is back on after a reported value.
  EXPECT_EQ(format_line("(2F6.1)", {Reported{inf}, inf}), "   Inf" + std::string(1, '\x1D') + "   Inf");
}

TEST(FortranFormat, IntegersAndText) {
  EXPECT_EQ(fmt_i(0, 1), "0");
  EXPECT_EQ(fmt_i(42, 5), "   42");
  EXPECT_EQ(fmt_i(-12, 3), "-12");
  EXPECT_EQ(fmt_i(-123, 3), "***");
  EXPECT_EQ(fmt_i(12345, 4), "****");
  EXPECT_EQ(fmt_i(std::numeric_limits<std::int64_t>::min(), 20), "-9223372036854775808");
  EXPECT_EQ(fmt_i(5, 4, 3), " 005");
  EXPECT_EQ(fmt_i(-5, 5, 3), " -005");
  EXPECT_EQ(fmt_i(0, 3, 0), "   ");
  EXPECT_EQ(fmt_a("AB", 4), "  AB");       // right-aligned
  EXPECT_EQ(fmt_a("ABCDEF", 3), "ABC");    // first w characters
  EXPECT_EQ(fmt_a("", 2), "  ");
  EXPECT_EQ(fmt_x(3), "   ");
}

struct FormatCase {
  const char* format;
  std::vector<FmtArg> values;
  std::vector<std::string> expected;
};

TEST(FortranFormat, FormatsMakeTheirLines) {
  const std::vector<FormatCase> cases = {
      {"(1X,I5,3F10.3,1PD20.9)",
       {42, 1.0, -2.5, 3.14159, 1234.5678},
       {"    42     1.000    -2.500     3.142     1.234567800D+03"}},
      // repeat counts on groups, with and without outer parentheses
      {"2(1X,I3)", {1, 2}, {"   1   2"}},
      {"(2(I1,2(1X,A1)),I2)", {1, "a", "b", 2, "c", "d", 33}, {"1 a b2 c d33"}},
      // reversion: new line, back to the last top-level group with its count
      {"(' HDR',2(1X,I2))", {1, 2, 3, 4, 5}, {" HDR  1  2", "  3  4", "  5"}},
      {"2(1X,I3)", {1, 2, 3}, {"   1   2", "   3"}},
      {"(I3)", {1, 2, 3}, {"  1", "  2", "  3"}},
      // output stops at the first data descriptor without a value
      {"(I3,' A=',I3,' B=')", {1}, {"  1 A="}},
      {"(I3,' A=',I3,' B=')", {1, 2}, {"  1 A=  2 B="}},
      {"(' TITLE',I5)", {}, {" TITLE"}},
      {"(I3,:,' more')", {1}, {"  1"}},
      {"(I3,:,' more')", {1, 2}, {"  1 more", "  2"}},
      // blanks of X appear only when something follows them on the line
      {"(I2,5X)", {1}, {" 1"}},
      {"(I2,5X,'|')", {1}, {" 1     |"}},
      {"(I2,5X/I2)", {1, 2}, {" 1", " 2"}},
      {"(I2,' ')", {1}, {" 1 "}},
      // new lines
      {"(I2/I2)", {1, 2}, {" 1", " 2"}},
      {"(I2//I2)", {1, 2}, {" 1", "", " 2"}},
      {"(I2,2/,I2)", {1, 2}, {" 1", "", " 2"}},
      {"(I2/)", {1}, {" 1", ""}},
      // literals with doubled quotes, and parentheses or commas inside them
      {"('it''s',1X,\"say \"\"hi\"\"\")", {}, {"it's say \"hi\""}},
      {"('a),(b',I2)", {7}, {"a),(b 7"}},
      // the scale factor holds to the end of the format, reversion included
      {"(1PE10.2,F6.2)", {1.0, 1.0}, {"  1.00E+00 10.00"}},
      {"(1PE10.2,0PF6.2)", {1.0, 1.0}, {"  1.00E+00  1.00"}},
      {"(1PE10.2,(F6.2))", {1.0, 1.0, 2.0}, {"  1.00E+00 10.00", " 20.00"}},
      {"(-1P,F6.2)", {12.0}, {"  1.20"}},
      // lower case, A with and without a width, Iw.m, G
      {"(1x,i3,f6.2,a)", {7, 1.5, "xy"}, {"   7  1.50xy"}},
      {"(A,'|',A5,'|',A2)", {"text ", "abc", "abcdef"}, {"text |  abc|ab"}},
      {"(I4.3,G12.4,G3)", {5, 1234.5678, 7}, {" 005   1235.      7"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_lines(c.format, c.values), c.expected) << c.format;
    if (c.expected.size() == 1) {
      EXPECT_EQ(format_line(c.format, c.values), c.expected[0]) << c.format;
    }
  }
}

TEST(FortranFormat, ProgrammingErrorsThrow) {
  const std::vector<std::pair<const char*, std::vector<FmtArg>>> cases = {
      {"(I5)", {1.0}},              // real for I
      {"(F5.2)", {1}},              // integer for F
      {"(A)", {1}},                 // integer for A
      {"('x')", {1}},               // values but no data descriptor
      {"(I5", {1}},                 // unbalanced
      {"(I5,'abc)", {1}},           // unterminated literal
      {"(T5,I3)", {1}},             // tabs are not supported
      {"(F10)", {1.0}},             // decimals missing
      {"(1X,I3/I3)", {1, 2}},       // two lines for format_line
      {"(I3)", {1, 2}},             // reversion makes a second line
  };
  for (const auto& c : cases) {
    EXPECT_THROW(format_line(c.first, c.second), std::invalid_argument) << c.first;
  }
}

}  // namespace
}  // namespace slr

/*
 * Tests the Approx.Dif codec: the coefficient field, the text of each layout line, a full write
 * and read-back, an abandoned writer and the refusal of malformed files. The round-trip test
 * writes three intervals of five functions with pseudo-random coefficients and reads the file
 * twice, with independent_read, a token parser that does not use the codec, and with
 * read_approx_dif. The two readings must agree exactly with each other and, to 16 significant
 * digits, with what sample_functions regenerates for the same interval.
 */
#include "lunisolar_fit/approx_dif.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "record_files/errors.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::TempDirectory;
using testing::read_text;
using testing::write_text;

TEST(ApproxDifFormat, CoefficientFieldForms) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, " 0.000000000000000E+00"},
      {1.5, " 1.500000000000000E+00"},
      {-1.234567890123456e-05, "-1.234567890123456E-05"},
      {6.02214076e23, " 6.022140760000000E+23"},
      {-9.87654321e-99, "-9.876543209999999E-99"},  // the double is 9.8765432099999993...e-99
  };
  // Each value must give exactly 22 characters with a sign or blank first, 16 significant digits
  // and a two-digit exponent.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(approx_dif_coefficient_field(cases[i].value), cases[i].text);
  }
  // A three-digit exponent keeps the 22 columns without the letter.
  EXPECT_EQ(approx_dif_coefficient_field(-1.25e-120), "-1.250000000000000-120");
  EXPECT_EQ(approx_dif_coefficient_field(3e150), " 3.000000000000000+150");
  // NaN and the infinities have no field form and must throw std::domain_error.
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    EXPECT_THROW(approx_dif_coefficient_field(bad), std::domain_error);
  }
}

TEST(ApproxDifFormat, LinesOfTheLayout) {
  ApproxDifHeader h;
  h.max_power = 5;
  h.step_days = 2.13;
  h.interval_count = 15;
  h.function_count = 7;
  // Each expected string is the whole line, padding included, so any change of column width breaks
  // these checks.
  EXPECT_EQ(approx_dif_header_line(1, h), "      5                      maximum power of the polinom");
  EXPECT_EQ(approx_dif_header_line(2, h), "      2.13                   step in day for approximation");
  EXPECT_EQ(approx_dif_header_line(3, h), "     15           number of intervals for approximation");
  EXPECT_EQ(approx_dif_header_line(4, h), "      7           number of functions for approximation");
  EXPECT_EQ(approx_dif_interval_line(49809.82, 49811.95),
            "  49809.82  49811.95         interval of approximation in MJD");
  EXPECT_EQ(approx_dif_function_line(2, 1),
            "  2   1       n=2,m=1,       power and coefficients for  Anm,Bnm :");
  // The power, then each value in its 22-column field after two blanks: "-2.500000000000000E-03"
  // and " 0.000000000000000E+00".
  EXPECT_EQ(approx_dif_coefficient_line(3, -2.5e-3, 0.0),
            "  3  -2.500000000000000E-03   0.000000000000000E+00");
  // A value wider than its field takes the room it needs.
  h.interval_count = 12345678;
  EXPECT_EQ(approx_dif_header_line(3, h), "12345678           number of intervals for approximation");
  EXPECT_EQ(approx_dif_function_line(-12, 0),
            "-12   0       n=-12,m=0,       power and coefficients for  Anm,Bnm :");
}

// A reader written separately from the codec: whitespace-separated tokens
// through std::istringstream and strtod, the layout counted by hand.
struct IndependentFile {
  int max_power = 0;
  double step = 0;
  int intervals = 0, functions = 0;
  std::vector<double> interval_bounds;
  std::vector<int> n, m;
  std::vector<double> a, b;  // (max_power + 1) per function, in file order
};

IndependentFile independent_read(const std::string& text) {
  IndependentFile f;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // Every line must end in CR LF; text after the last CR LF throws, so the writer's line ends
    // are checked as well.
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) throw std::runtime_error("line without CR LF");
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  auto tokens = [&](std::size_t i) {
    std::istringstream in(lines.at(i));
    std::vector<std::string> t;
    for (std::string s; in >> s;) t.push_back(s);
    return t;
  };
  f.max_power = std::stoi(tokens(0)[0]);
  f.step = std::strtod(tokens(1)[0].c_str(), nullptr);
  f.intervals = std::stoi(tokens(2)[0]);
  f.functions = std::stoi(tokens(3)[0]);
  // After four header lines each interval has one bounds line and, per function, an n m line and
  // max_power + 1 coefficient lines: with power 5 and 5 functions, 1 + 5 * 7 = 36 lines.
  std::size_t line = 4;
  for (int i = 0; i < f.intervals; ++i) {
    auto t = tokens(line++);
    f.interval_bounds.push_back(std::strtod(t[0].c_str(), nullptr));
    f.interval_bounds.push_back(std::strtod(t[1].c_str(), nullptr));
    for (int j = 0; j < f.functions; ++j) {
      t = tokens(line++);
      f.n.push_back(std::stoi(t[0]));
      f.m.push_back(std::stoi(t[1]));
      for (int p = 0; p <= f.max_power; ++p) {
        t = tokens(line++);
        // Coefficient lines must count the powers 0 .. max_power in order.
        if (std::stoi(t[0]) != p) throw std::runtime_error("power column");
        // strtod does not know the letterless three-digit exponent form.
        auto value = [](std::string s) {
          // The search starts after the first character so a leading sign is skipped; a sign not
          // after E is an exponent sign, so "4.500000000000000-130" becomes
          // "4.500000000000000E-130".
          const auto sign = s.find_first_of("+-", 1);
          if (sign != std::string::npos && s[sign - 1] != 'E') s.insert(sign, "E");
          return std::strtod(s.c_str(), nullptr);
        };
        f.a.push_back(value(t[1]));
        f.b.push_back(value(t[2]));
      }
    }
  }
  // Left-over lines throw, so the header counts must match the body.
  if (line != lines.size()) throw std::runtime_error("lines left over");
  return f;
}

std::vector<ApproxDifFunction> sample_functions(int interval) {
  std::vector<ApproxDifFunction> fits;
  const int nm[][2] = {{2, 0}, {2, 1}, {2, 2}, {0, 0}, {3, 0}};
  // A seed per interval gives each interval different but repeatable values, which the round-trip
  // test regenerates for comparison.
  unsigned seed = 12345u + static_cast<unsigned>(interval);
  for (const auto& e : nm) {
    ApproxDifFunction f;
    f.n = e[0];
    f.m = e[1];
    for (int p = 0; p < 6; ++p) {
      seed = seed * 1103515245u + 12345u;
      // seed % 2000001 lies in 0 .. 2000000, so the mantissa lies in [-pi, pi]; the exponent lies
      // in -30 .. 30.
      const double mantissa = (static_cast<double>(seed % 2000001u) - 1000000.0) / 1000000.0 * M_PI;
      const int exponent = static_cast<int>(seed % 61u) - 30;
      // a is set only for n > 0 and b only for n > 0 and m > 0; the other functions keep their
      // initial values.
      if (f.n > 0) f.a[static_cast<std::size_t>(p)] = mantissa * std::pow(10.0, exponent);
      // -exponent / 2 keeps b between about 1e-15 and 1e15 times the mantissa.
      if (f.n > 0 && f.m > 0) f.b[static_cast<std::size_t>(p)] = -mantissa * std::pow(10.0, -exponent / 2);
    }
    fits.push_back(f);
  }
  fits[1].a[5] = 4.5e-130;  // three-digit exponent
  return fits;
}

TEST(ApproxDifFile, RoundTripThroughAnIndependentReaderAndTheCodecReader) {
  TempDirectory dir;
  ApproxDifHeader h;
  // max_power is left at its initial value, which the reads below expect to be 5.
  h.step_days = 2.13;
  h.interval_count = 3;
  h.function_count = 5;
  ApproxDifWriter w;
  w.open();
  for (int line = 1; line <= 4; ++line) w.header_line(line, h);
  for (int i = 0; i < 3; ++i) {
    // Three consecutive 2.13-day spans from MJD 49780.
    w.interval(49780.0 + 2.13 * i, 49780.0 + 2.13 * (i + 1));
    for (const auto& f : sample_functions(i)) w.function(f);
  }
  w.close();

  const std::string text = read_text("Approx.Dif");
  const IndependentFile f = independent_read(text);
  EXPECT_EQ(f.max_power, 5);
  EXPECT_DOUBLE_EQ(f.step, 2.13);
  EXPECT_EQ(f.intervals, 3);
  EXPECT_EQ(f.functions, 5);
  const ApproxDifContents c = read_approx_dif("APPROX.DIF");  // any case
  ASSERT_EQ(c.intervals.size(), 3u);
  std::size_t k = 0;
  for (int i = 0; i < 3; ++i) {
    // The bounds are written with two decimals, so they match only within 0.005.
    EXPECT_NEAR(f.interval_bounds[2 * i], 49780.0 + 2.13 * i, 0.005);
    // The codec reader must give the same double as the independent reader.
    EXPECT_DOUBLE_EQ(c.intervals[i].span.start_mjd, f.interval_bounds[2 * i]);
    EXPECT_DOUBLE_EQ(c.intervals[i].span.end_mjd, f.interval_bounds[2 * i + 1]);
    const auto written = sample_functions(i);
    ASSERT_EQ(c.intervals[i].functions.size(), 5u);
    for (int j = 0; j < 5; ++j) {
      const auto& got = c.intervals[i].functions[j];
      EXPECT_EQ(got.n, written[j].n);
      EXPECT_EQ(got.m, written[j].m);
      EXPECT_EQ(f.n[i * 5 + j], written[j].n);
      EXPECT_EQ(f.m[i * 5 + j], written[j].m);
      EXPECT_EQ(got.coefficient_count, 6);
      // k runs over all intervals and functions in file order, matching how f.a and f.b were
      // filled.
      for (std::size_t p = 0; p < 6; ++p, ++k) {
        // 16 significant digits: relative 5e-16 of the written value.
        EXPECT_NEAR(f.a[k], written[j].a[p], 6e-16 * std::fabs(written[j].a[p]));
        EXPECT_NEAR(f.b[k], written[j].b[p], 6e-16 * std::fabs(written[j].b[p]));
        // Both readers parse the same text, so exact equality is required.
        EXPECT_EQ(got.a[p], f.a[k]);
        EXPECT_EQ(got.b[p], f.b[k]);
      }
    }
  }
}

TEST(ApproxDifFile, AbandonedWriterLeavesNoFile) {
  TempDirectory dir;
  ApproxDifWriter w;
  w.open();
  w.header_line(1, ApproxDifHeader{});
  // Abandoning after a partial write must leave no file behind.
  w.abandon();
  EXPECT_FALSE(std::ifstream("Approx.Dif").good());
}

TEST(ApproxDifFile, MalformedFilesAreRefusedWithFileAndLine) {
  TempDirectory dir;
  // A minimal file: maximum power 5, one interval, one function.
  const std::string good_header =
      "      5   maximum power\r\n      2.13   step\r\n      1  intervals\r\n      1  functions\r\n";
  const std::string interval = "  49780.00  49782.13         interval of approximation in MJD\r\n";
  const std::string function_line = "  2   0       n=2,m=0,       power and coefficients for  Anm,Bnm :\r\n";
  std::string coefficients;
  for (int p = 0; p < 6; ++p) coefficients += "  " + std::to_string(p) + "   1.0E+00   0.0E+00\r\n";
  // The good file reads.
  write_text("Approx.Dif", good_header + interval + function_line + coefficients);
  EXPECT_NO_THROW(read_approx_dif());

  struct Case {
    std::string text;
    const char* message_part;
  };
  std::string wrong_power = coefficients;
  wrong_power.replace(wrong_power.find("  3 "), 4, "  4 ");
  const Case cases[] = {
      {"      6   maximum power\r\n      2.13\r\n      1\r\n      1\r\n", "line 1: maximum power 6"},
      {"      5\r\n      2.13\r\n  1.5\r\n      1\r\n", "line 3: the number of intervals is not a whole number"},
      {good_header + interval + function_line, "line 7: end of file where a coefficient line"},
      {good_header + "  49780.00\r\n", "line 5: the interval line: number 2 missing"},
      {good_header + interval + "  n=2\r\n", "line 6: the function line (N, M): number 1"},
      {good_header + interval + function_line + wrong_power, "line 10: power 4 where 3 was expected"},
  };
  for (const auto& c : cases) {
    write_text("Approx.Dif", c.text);
    try {
      read_approx_dif();
      // Reaching this line means the case was accepted.
      ADD_FAILURE() << "no error for " << c.message_part;
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
      EXPECT_EQ(e.file(), "Approx.Dif");
    }
  }
  // With no file at all, reading must also throw FileError.
  std::remove("Approx.Dif");
  EXPECT_THROW(read_approx_dif(), FileError);
}

}  // namespace
}  // namespace slr

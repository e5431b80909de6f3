/*
 * Formats and parses the Approx.Dif text file of polynomial fits. The file has four header lines
 * (maximum power, step in days, interval count, function count). After them, each interval has one
 * interval line and then one block per function. A block is a line with N and M, followed by one
 * line per power from 0 to the maximum power, each holding A and B. The writer builds fixed-column
 * lines from the small field helpers. The reader takes whitespace- or comma-separated numbers one
 * line at a time, and read_approx_dif calls it in exactly the file's order.
 */
#include "lunisolar_fit/approx_dif.hpp"

#include <cmath>
#include <stdexcept>

#include "record_files/errors.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/fortran_format.hpp"

namespace slr {
namespace {

// Right-justified in w columns; a wider text keeps all of its characters.
std::string right(const std::string& text, int w) {
  // Example: right("12", 7) gives five spaces and then "12", while a 9-character text with w 7
  // stays 9 characters long and shifts every later column on its line.
  const auto width = static_cast<std::size_t>(w);
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string int_field(long long value, int w) { return right(fmt_i(value, 0), w); }
std::string fixed_field(double value, int w, int d) { return right(fmt_f(value, 0, d), w); }

// Space, tab, comma and carriage return all split items, so "1.0, 2.0" and "1.0 2.0" both read as
// two numbers.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

}  // namespace

// Example: max_power 5 gives "      5" (seven columns) followed by the label text.
std::string approx_dif_header_line(int line, const ApproxDifHeader& header) {
  switch (line) {
    case 1:
      return int_field(header.max_power, 7) + "                      maximum power of the polinom";
    case 2:
      return fixed_field(header.step_days, 10, 2) + "                   step in day for approximation";
    case 3:
      return int_field(header.interval_count, 7) + "           number of intervals for approximation";
    case 4:
      return int_field(header.function_count, 7) + "           number of functions for approximation";
    default:
      throw std::invalid_argument("Approx.Dif header has lines 1 to 4");
  }
}

// Each end is a 10-column field with two decimals, so 58000.5 becomes "  58000.50".
std::string approx_dif_interval_line(double start_mjd, double end_mjd) {
  return fixed_field(start_mjd, 10, 2) + fixed_field(end_mjd, 10, 2) + "         interval of approximation in MJD";
}

// n and m appear twice: first in 3 and 4 columns, then after "n=" and ",m=" at width 1, where
// right keeps a multi-digit value whole.
std::string approx_dif_function_line(int n, int m) {
  return int_field(n, 3) + int_field(m, 4) + "       n=" + int_field(n, 1) + ",m=" + int_field(m, 1) +
         ",       power and coefficients for  Anm,Bnm :";
}

// NaN and infinity are rejected here, before any text is produced.
std::string approx_dif_coefficient_field(double value) {
  if (!std::isfinite(value)) throw std::domain_error("Approx.Dif coefficient is not a finite number");
  // 1PE22.15: one digit before the point, 15 after, a two-digit exponent
  // with its letter, or a three-digit one without it.
  return fmt_e(value, 22, 15, 1);
}

std::string approx_dif_coefficient_line(int power, double a, double b) {
  return int_field(power, 3) + "  " + approx_dif_coefficient_field(a) + "  " + approx_dif_coefficient_field(b);
}

// --- Writer ----------------------------------------------------------------

// Written under a temporary name that takes the name Approx.Dif only when
// the file is complete.
void ApproxDifWriter::open(const std::string& name) { file_.open(name, WriteMode::kReplace); }

// Lines go out in the order read_function checks: powers start at 0 and rise by one up to
// coefficient_count - 1.
void ApproxDifWriter::function(const ApproxDifFunction& fit) {
  if (fit.coefficient_count < 1 || fit.coefficient_count > kApproxDifMaxCoefficients)
    throw std::invalid_argument("Approx.Dif fit holds 1 to 6 coefficients");
  file_.line(approx_dif_function_line(fit.n, fit.m));
  for (int p = 0; p < fit.coefficient_count; ++p) {
    const auto i = static_cast<std::size_t>(p);
    file_.line(approx_dif_coefficient_line(p, fit.a[i], fit.b[i]));
  }
}

// --- Reader ----------------------------------------------------------------

bool ApproxDifReader::open(const std::string& name) { return file_.open(name); }

// Each call takes exactly one line, and any items beyond count are ignored. The end-of-file
// message adds 1 because no line was consumed, while later messages use line_number() directly for
// the line just read.
void ApproxDifReader::read_numbers(int count, double* values, const char* what) {
  std::string text;
  // Every read_numbers call consumes exactly one line, even if that line holds more items than
  // count.
  if (!file_.read_line(text)) {
    throw_file_error("read", file_.name(),
                     "line " + std::to_string(file_.line_number() + 1) + ": end of file where " + what +
                         " was expected");
  }
  std::size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    while (pos < text.size() && is_separator(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !is_separator(text[pos])) ++pos;
    const std::string item = text.substr(start, pos - start);
    if (item.empty() || !parse_free_real(item, values[i])) {
      throw_file_error("read", file_.name(),
                       "line " + std::to_string(file_.line_number()) + ": " + what + ": number " +
                           std::to_string(i + 1) + " missing or not a number: '" + item + "'");
    }
  }
}

std::int32_t ApproxDifReader::whole_number(double value, const char* what) {
  // The negated comparison also rejects NaN, and infinities fail the range test. For example, 3.0
  // returns 3 and 2.5 throws.
  if (!(value == std::trunc(value)) || value < -2147483648.0 || value > 2147483647.0) {
    throw_file_error("read", file_.name(),
                     "line " + std::to_string(file_.line_number()) + ": " + what + " is not a whole number");
  }
  return static_cast<std::int32_t>(value);
}

void ApproxDifReader::read_header(ApproxDifHeader& header) {
  double v = 0.0;
  read_numbers(1, &v, "the maximum power");
  header.max_power = static_cast<int>(whole_number(v, "the maximum power"));
  // The upper limit of 5 matches the six coefficient slots a fit holds.
  if (header.max_power < 0 || header.max_power > kApproxDifMaxPower) {
    throw_file_error("read", file_.name(),
                     "line 1: maximum power " + std::to_string(header.max_power) +
                         " outside 0 to 5 (a fit holds 6 coefficient pairs)");
  }
  read_numbers(1, &header.step_days, "the step");
  // A negative interval count is not rejected here; read_approx_dif then reads no intervals.
  read_numbers(1, &v, "the number of intervals");
  header.interval_count = whole_number(v, "the number of intervals");
  read_numbers(1, &v, "the number of functions");
  header.function_count = whole_number(v, "the number of functions");
  if (header.function_count < 0) {
    throw_file_error("read", file_.name(), "line 4: negative number of functions");
  }
}

void ApproxDifReader::read_interval(ApproxDifInterval& interval) {
  double v[2];
  read_numbers(2, v, "the interval line");
  interval.start_mjd = v[0];
  interval.end_mjd = v[1];
}

// Checked again here because max_power sizes the loop that writes fit.a and fit.b.
void ApproxDifReader::read_function(int max_power, ApproxDifFunction& fit) {
  if (max_power < 0 || max_power > kApproxDifMaxPower)
    throw std::invalid_argument("Approx.Dif maximum power outside 0 to 5");
  // Three slots serve both the function line (two numbers) and each coefficient line (three
  // numbers).
  double v[3];
  read_numbers(2, v, "the function line (N, M)");
  // Resetting fit means nothing from an earlier fit survives in the slots above max_power.
  fit = ApproxDifFunction{};
  fit.n = static_cast<int>(whole_number(v[0], "N"));
  fit.m = static_cast<int>(whole_number(v[1], "M"));
  fit.coefficient_count = max_power + 1;
  for (int p = 0; p <= max_power; ++p) {
    read_numbers(3, v, "a coefficient line (power, A, B)");
    const std::int32_t power = whole_number(v[0], "the power");
    // Powers must run in order 0, 1, …, max_power, one per line.
    if (power != p) {
      throw_file_error("read", file_.name(),
                       "line " + std::to_string(file_.line_number()) + ": power " + std::to_string(power) +
                           " where " + std::to_string(p) + " was expected");
    }
    fit.a[static_cast<std::size_t>(p)] = v[1];
    fit.b[static_cast<std::size_t>(p)] = v[2];
  }
}

// Example: with 2 intervals, 3 functions and maximum power 5, the reader consumes 4 + 2 × (1 + 3 ×
// (1 + 6)) = 48 lines. Any lines after the last block are not read.
ApproxDifContents read_approx_dif(const std::string& name) {
  ApproxDifReader reader;
  // An open failure is reported as "no such file" whatever its cause.
  if (!reader.open(name)) throw_file_error("open", name, "no such file");
  ApproxDifContents contents;
  reader.read_header(contents.header);
  for (std::int32_t i = 0; i < contents.header.interval_count; ++i) {
    ApproxDifContents::Interval interval;
    reader.read_interval(interval.span);
    for (std::int32_t f = 0; f < contents.header.function_count; ++f) {
      ApproxDifFunction fit;
      reader.read_function(contents.header.max_power, fit);
      interval.functions.push_back(fit);
    }
    contents.intervals.push_back(std::move(interval));
  }
  return contents;
}

}  // namespace slr

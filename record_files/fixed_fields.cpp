#include "record_files/fixed_fields.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "record_files/errors.hpp"
#include "record_files/text_files.hpp"

namespace slr {
namespace {

enum class Parse { kOk, kNotNumber, kOutOfRange };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters of the field at columns first_col .. first_col + width - 1,
// cut at the end of the line.
std::string_view field_text(std::string_view line, int first_col, int width) {
  if (first_col < 1 || width < 1) throw std::invalid_argument("field columns must be positive");
  const auto start = static_cast<std::size_t>(first_col - 1);
  if (start >= line.size()) return {};
  return line.substr(start, static_cast<std::size_t>(width));
}

[[noreturn]] void field_error(const FieldOrigin& origin, int first_col, int width, const char* what,
                              std::string_view text) {
  std::string detail = "line " + std::to_string(origin.line) + " columns " + std::to_string(first_col) + "-" +
                       std::to_string(first_col + width - 1) + ": " + what + ": '";
  detail.append(text.data(), text.size());
  detail += "'";
  throw_file_error("read", origin.file, detail);
}

// Integer text: optional sign, then digits; blanks anywhere are ignored.
// An all-blank text reads 0.
Parse parse_int_text(std::string_view text, std::int64_t& value) {
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && text[i] == ' ') ++i;
  };
  skip_blanks();
  value = 0;
  if (i == text.size()) return Parse::kOk;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulated as a negative number, which reaches the most negative value.
  std::int64_t acc = 0;
  int digits = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  bool too_large = false;
  for (skip_blanks(); i < text.size(); ++i, skip_blanks()) {
    if (i >= text.size()) break;
    const char c = text[i];
    if (!is_digit(c)) return Parse::kNotNumber;
    const int d = c - '0';
    if (acc < (kMin + d) / 10) too_large = true;
    if (!too_large) acc = acc * 10 - d;
    ++digits;
  }
  if (digits == 0) return Parse::kNotNumber;
  if (too_large || (!negative && acc == kMin)) return Parse::kOutOfRange;
  value = negative ? acc : -acc;
  return Parse::kOk;
}

// Real text: [sign] digits [. digits] [exponent], at least one digit in the
// mantissa; the exponent is E, D or Q with an optional sign and digits, or
// just a sign and digits (1.5+03). Blanks are ignored when skip_blanks is set
// (fixed fields) and make the text not a number otherwise. Without a point
// the mantissa has implied_decimals decimals. An all-blank fixed field reads
// 0; an empty free-form item is not a number.
Parse parse_real_text(std::string_view text, int implied_decimals, bool skip_blanks, double& value) {
  value = 0.0;
  std::size_t i = 0;
  auto next = [&]() -> char {
    while (skip_blanks && i < text.size() && text[i] == ' ') ++i;
    return i < text.size() ? text[i] : '\0';
  };
  if (next() == '\0') return skip_blanks ? Parse::kOk : Parse::kNotNumber;

  // Significant digits go to `digits`, then "e" and the decimal exponent, for
  // a correctly rounded strtod that does not depend on the locale's point.
  std::string digits;
  digits.reserve(text.size() + 24);
  if (next() == '+' || next() == '-') {
    if (text[i] == '-') digits.push_back('-');
    ++i;
  }
  const std::size_t first_digit = digits.size();
  int mantissa_digits = 0;
  long scale10 = 0;  // decimal exponent from the point or the implied decimals
  bool point = false;
  for (char c = next(); c != '\0'; c = next()) {
    if (is_digit(c)) {
      ++mantissa_digits;
      if (point) --scale10;
      if (c != '0' || digits.size() > first_digit) digits.push_back(c);  // no leading zeros
      ++i;
    } else if (c == '.' && !point) {
      point = true;
      ++i;
    } else {
      break;
    }
  }
  // Leading zeros after the point were dropped from `digits` but counted in
  // scale10, which keeps the value right: 0.05 -> "5" with scale10 = -2.
  if (mantissa_digits == 0) return Parse::kNotNumber;
  if (!point) scale10 = -implied_decimals;

  long exponent = 0;
  char c = next();
  if (c != '\0') {
    const bool letter = c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q';
    if (!letter && c != '+' && c != '-') return Parse::kNotNumber;
    if (letter) {
      ++i;
      c = next();
    }
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      ++i;
      c = next();
    }
    int exponent_digits = 0;
    for (; c != '\0'; c = next()) {
      if (!is_digit(c)) return Parse::kNotNumber;
      if (exponent < 100000) exponent = exponent * 10 + (c - '0');
      ++exponent_digits;
      ++i;
    }
    if (exponent_digits == 0) return Parse::kNotNumber;
    if (negative) exponent = -exponent;
  }

  if (digits.size() == first_digit) {  // all mantissa digits zero
    value = (first_digit == 1) ? -0.0 : 0.0;
    return Parse::kOk;
  }
  digits.push_back('e');
  digits += std::to_string(exponent + scale10);
  const double v = std::strtod(digits.c_str(), nullptr);
  if (std::isinf(v)) return Parse::kOutOfRange;
  value = v;
  return Parse::kOk;
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

}  // namespace

std::int64_t read_int_field(std::string_view line, int first_col, int width, const FieldOrigin& origin) {
  const std::string_view text = field_text(line, first_col, width);
  std::int64_t value = 0;
  switch (parse_int_text(text, value)) {
    case Parse::kOk:
      return value;
    case Parse::kOutOfRange:
      field_error(origin, first_col, width, "integer out of range", text);
    default:
      field_error(origin, first_col, width, "not a number", text);
  }
}

double read_real_field(std::string_view line, int first_col, int width, int decimals,
                       const FieldOrigin& origin) {
  if (decimals < 0) throw std::invalid_argument("negative decimals");
  const std::string_view text = field_text(line, first_col, width);
  double value = 0.0;
  switch (parse_real_text(text, decimals, true, value)) {
    case Parse::kOk:
      return value;
    case Parse::kOutOfRange:
      field_error(origin, first_col, width, "number out of range", text);
    default:
      field_error(origin, first_col, width, "not a number", text);
  }
}

void require_plausible(double value, double limit, const std::string& what, const std::string& unit,
                       const FieldOrigin& origin) {
  if (std::fabs(value) <= limit) return;
  char range[80];
  std::snprintf(range, sizeof range, " is outside the plausible range |value| <= %g ", limit);
  throw_file_error("read", origin.file,
                   "line " + std::to_string(origin.line) + ": " + what + " = " + value_text(value) + range + unit);
}

bool parse_free_real(std::string_view item, double& value) {
  double v = 0.0;
  if (parse_real_text(item, 0, false, v) != Parse::kOk) return false;
  value = v;
  return true;
}

bool FreeFormNumbers::next(double& value) {
  for (;;) {
    while (pos_ < line_.size() && is_separator(line_[pos_])) ++pos_;
    if (pos_ >= line_.size()) {
      if (!reader_.read_line(line_)) {
        line_.clear();
        pos_ = 0;
        return false;
      }
      pos_ = 0;
      continue;
    }
    if (line_[pos_] == '/') {  // a slash ends the numbers of this line
      pos_ = line_.size();
      continue;
    }
    const std::size_t start = pos_;
    while (pos_ < line_.size() && !is_separator(line_[pos_]) && line_[pos_] != '/') ++pos_;
    const std::string_view item(line_.data() + start, pos_ - start);
    if (!parse_free_real(item, value)) {
      std::string detail = "line " + std::to_string(reader_.line_number()) + ": not a number: '";
      detail.append(item.data(), item.size());
      detail += "'";
      throw_file_error("read", reader_.name(), detail);
    }
    return true;
  }
}

}  // namespace slr

// Formatted output with Fortran edit descriptors, as the suite's line
// layouts are written: nX, Iw, Fw.d, Ew.d, Dw.d, kP, Aw, quoted literals,
// / (new line) and repeat counts, also on parenthesised groups.
//
// A value that does not fit its field gives w asterisks. Rules fixed here:
// - Fw.d, Ew.d, Dw.d round to nearest with ties away from zero (on the
//   decimal value of the double); a negative value that rounds to zero keeps
//   its minus sign ("-0.000"), as does -0.0;
// - the optional leading zero ("0.500") is written when the field has room
//   and dropped (".500") when it has not;
// - Ew.d/Dw.d with 0P write 0.ddddE+ee; with kP (0 < k <= d+1) k digits stand
//   before the point and d-k+1 after it (1PD20.9: 1.234567890D+03); an
//   exponent of 100 to 999 in magnitude drops the letter (0.1234+100);
// - kP scales Fw.d values by 10**k; a P factor holds until the format ends;
// - Aw writes the text right-aligned in w columns, or its first w characters.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace slr {

std::string fmt_i(std::int64_t value, int w);
std::string fmt_f(double value, int w, int d, int scale = 0);
std::string fmt_e(double value, int w, int d, int scale = 0, char letter = 'E');
inline std::string fmt_d(double value, int w, int d, int scale = 0) { return fmt_e(value, w, d, scale, 'D'); }
std::string fmt_a(std::string_view text, int w);
inline std::string fmt_x(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// One value for a format: integer, real or text.
class FmtArg {
 public:
  enum class Kind { kInt, kReal, kText };
  FmtArg(int v) : kind_(Kind::kInt), i_(v) {}
  FmtArg(long v) : kind_(Kind::kInt), i_(v) {}
  FmtArg(long long v) : kind_(Kind::kInt), i_(v) {}
  FmtArg(short v) : kind_(Kind::kInt), i_(v) {}
  FmtArg(double v) : kind_(Kind::kReal), r_(v) {}
  FmtArg(float v) : kind_(Kind::kReal), r_(v) {}
  FmtArg(const char* v) : kind_(Kind::kText), s_(v) {}
  FmtArg(std::string v) : kind_(Kind::kText), s_(std::move(v)) {}
  FmtArg(std::string_view v) : kind_(Kind::kText), s_(v) {}
  Kind kind() const { return kind_; }
  std::int64_t as_int() const { return i_; }
  double as_real() const { return r_; }
  const std::string& as_text() const { return s_; }

 private:
  Kind kind_;
  std::int64_t i_ = 0;
  double r_ = 0.0;
  std::string s_;
};

// Applies a format such as "(1X,I5,3F10.3,1PD20.9)" (the outer parentheses
// are optional) to the values and returns the lines it makes ("/" and
// format reversion start new lines). Output stops at the first data
// descriptor for which no value is left. A mismatch of value and descriptor
// kinds throws std::invalid_argument (a programming error).
std::vector<std::string> format_lines(std::string_view format, const std::vector<FmtArg>& values);

// format_lines() for a format that makes exactly one line.
std::string format_line(std::string_view format, const std::vector<FmtArg>& values);

}  // namespace slr

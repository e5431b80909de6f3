// Formatted output with Fortran edit descriptors, as the suite's line
// layouts are written: nX, Iw (Iw.m), Fw.d, Ew.d, Dw.d, Gw.d, kP, Aw and A,
// quoted literals ('...' or "...", a doubled quote stands for one), / (new
// line), : (end here when no value is left) and repeat counts, also on
// parenthesised groups. Letters may be lower case; commas are optional
// around / and after kP.
//
// A value that does not fit its field gives w asterisks. Rules fixed here:
// - Fw.d, Ew.d, Dw.d round to nearest with ties away from zero on the exact
//   decimal value of the double (F5.2: 0.125 -> " 0.13", 2.675 -> " 2.67",
//   the double being 2.67499999...); a negative value that rounds to zero
//   keeps its minus sign ("-0.000"), as does -0.0;
// - the optional leading zero ("0.500") is written when the field has room
//   and dropped (".500") when it has not; Fw.0 always writes a digit ("0.");
// - Ew.d/Dw.d with 0P write 0.ddddE+ee; with kP (0 < k <= d+1) k digits stand
//   before the point and d-k+1 after it (1PD20.9: 1.234567890D+03); with
//   -d < k < 0 the point is followed by -k zeros and d+k digits; other k give
//   asterisks. An exponent of 100 to 999 in magnitude drops the letter
//   (0.1234+100), a larger one gives asterisks. Zero has the exponent +00;
// - kP scales Fw.d values by 10**k (exactly, on the decimal digits); a P
//   factor holds until the format ends, format reversion included;
// - Gw.d writes a real rounded to d significant digits in [0.1, 10**d) as
//   F(w-4).(d-e) and four blanks (e digits before the point), other reals as
//   Ew.d; an integer value as Iw, a text as Aw;
// - Aw writes the text right-aligned in w columns, or its first w
//   characters; A without a width writes the text as it is;
// - Iw.m writes at least m digits with leading zeros (Iw.0 of 0: blanks);
// - a width of 0 (I0, F0.d, E0.d) writes the value without padding;
// - Infinity and NaN are written as "Infinity", "Inf" or "NaN" (with "-"),
//   whichever fits, right-aligned, else asterisks, after one mark byte
//   (non_finite_mark) that says which value it was. No line of the suite
//   holds these bytes otherwise (control bytes of user text are written as
//   blanks): the text writer refuses a line that holds one (no value that
//   is not a finite number enters a file), the console shows the line
//   without it, and the messages of stops and file errors drop it. A value
//   that a message reports as found in an input (Reported) is written
//   without the mark.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace slr {

// The mark byte before a field that holds a value that is not a finite
// number: 0x1C NaN, 0x1D +Inf, 0x1E -Inf.
char non_finite_mark(double value);
bool is_non_finite_mark(char c);
// The value a mark stands for (NaN, +Inf or -Inf).
double value_of_non_finite_mark(char mark);
// The text without the mark bytes (as the screen and messages show it).
std::string without_non_finite_marks(std::string_view text);

// A real that a message quotes from a damaged input ("the epoch NaN of
// record 12 is skipped"): formatted like any real, but a value that is not
// a finite number gets no mark, so that the message may go into a listing.
struct Reported {
  double value;
};

std::string fmt_i(std::int64_t value, int w);
// Iw.m: at least min_digits digits.
std::string fmt_i(std::int64_t value, int w, int min_digits);
std::string fmt_f(double value, int w, int d, int scale = 0);
std::string fmt_e(double value, int w, int d, int scale = 0, char letter = 'E');
inline std::string fmt_d(double value, int w, int d, int scale = 0) { return fmt_e(value, w, d, scale, 'D'); }
std::string fmt_g(double value, int w, int d, int scale = 0);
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
  // Counts and sizes (values past 2**63 - 1 are not expected).
  FmtArg(unsigned v) : kind_(Kind::kInt), i_(static_cast<std::int64_t>(v)) {}
  FmtArg(unsigned long v) : kind_(Kind::kInt), i_(static_cast<std::int64_t>(v)) {}
  FmtArg(unsigned long long v) : kind_(Kind::kInt), i_(static_cast<std::int64_t>(v)) {}
  FmtArg(double v) : kind_(Kind::kReal), r_(v) {}
  FmtArg(float v) : kind_(Kind::kReal), r_(v) {}
  FmtArg(Reported v) : kind_(Kind::kReal), r_(v.value), reported_(true) {}
  FmtArg(const char* v) : kind_(Kind::kText), s_(v) {}
  FmtArg(std::string v) : kind_(Kind::kText), s_(std::move(v)) {}
  FmtArg(std::string_view v) : kind_(Kind::kText), s_(v) {}
  Kind kind() const { return kind_; }
  std::int64_t as_int() const { return i_; }
  double as_real() const { return r_; }
  const std::string& as_text() const { return s_; }
  bool reported() const { return reported_; }

 private:
  Kind kind_;
  std::int64_t i_ = 0;
  double r_ = 0.0;
  bool reported_ = false;
  std::string s_;
};

// Applies a format such as "(1X,I5,3F10.3,1PD20.9)" (the outer parentheses
// are optional) to the values and returns the lines it makes ("/" and
// format reversion start new lines). Output stops at the first data
// descriptor for which no value is left; literals before it are still
// written. Blanks of nX appear only when something follows them on the same
// line (a line never ends in the blanks of a trailing X). When the format ends with values left, it starts a new line and
// goes on from the last top-level group (with its repeat count), or from
// its start when it has no group. I takes integers, F/E/D reals, A texts,
// G any. A malformed format or a mismatch of value and descriptor kinds
// throws std::invalid_argument (a programming error).
std::vector<std::string> format_lines(std::string_view format, const std::vector<FmtArg>& values);

// format_lines() for a format that makes exactly one line; a format that
// starts a second line (by / or reversion) throws std::invalid_argument.
std::string format_line(std::string_view format, const std::vector<FmtArg>& values);

}  // namespace slr

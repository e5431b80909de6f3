#include "record_files/fortran_format.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace slr {
namespace {

// ---------------------------------------------------------------------------
// Decimal rounding on the exact value of a double.
//
// printf prints the exact decimal expansion of a double when asked for enough
// digits, but rounds half to even on the binary value when asked for fewer.
// The field routines need half away from zero on the exact value, so they
// take the digits from printf with three guard digits and fall back to the
// full expansion only when the guard digits read exactly "5 0 0 ..." (the one
// case where printf's own rounding may have made a tie that is not there).

// A double has at most 767 significant decimal digits (the smallest
// subnormal); 1100 leaves room for the sign, point and exponent text.
constexpr int kMaxDigits = 1100;

// Decimal digits of a magnitude: value = 0.d1 d2 ... dn x 10**exp10, with
// digits past n zero. n == 0 is the value zero.
struct DecimalDigits {
  char d[kMaxDigits];
  int n = 0;
  int exp10 = 0;
  char at(int i) const { return (i >= 0 && i < n) ? d[i] : '0'; }
};

// printf precision (%.*e) at which a > 0 prints exactly.
int exact_precision(double a) {
  int e2 = 0;
  const double f = std::frexp(a, &e2);  // a = f * 2**e2, 0.5 <= f < 1
  auto mant = static_cast<unsigned long long>(std::ldexp(f, 53));
  int e = e2 - 53;  // a = mant * 2**e
  while ((mant & 1ULL) == 0ULL) {
    mant >>= 1;
    ++e;
  }
  const int decade = static_cast<int>(std::floor(std::log10(a)));
  // An integer has decade + 1 digits; a fraction with a binary exponent of
  // -k has k digits after the point. One digit of margin covers an inexact
  // log10 next to a power of ten.
  const int p = (e >= 0) ? decade + 1 : -e + decade + 2;
  return p < 0 ? 0 : (p > kMaxDigits - 40 ? kMaxDigits - 40 : p);
}

// Significant digits of a > 0 as printf gives them at the precision.
void print_digits(double a, int precision, DecimalDigits& out) {
  char buf[kMaxDigits + 16];
  std::snprintf(buf, sizeof buf, "%.*e", precision, a);
  out.n = 0;
  const char* c = buf;
  for (; *c != '\0' && *c != 'e'; ++c) {
    if (*c >= '0' && *c <= '9') out.d[out.n++] = *c;
  }
  out.exp10 = (*c == 'e' ? std::atoi(c + 1) : 0) + 1;
}

// Which significant digit to round at, given the decimal exponent of the
// value (value = 0.d1 d2 ... x 10**exp10): the number of digits to keep.
struct RoundAt {
  enum class Mode { kSignificant, kDecimals } mode;
  int count;  // significant digits, or digits after the decimal point
  int keep(int exp10) const { return mode == Mode::kSignificant ? count : exp10 + count; }
};

// Rounds |value| half away from zero at the digit that `at` names; the result
// has no digits (zero) when everything is rounded away.
void round_decimal(double value, RoundAt at, DecimalDigits& out) {
  const double a = std::fabs(value);
  out.n = 0;
  out.exp10 = 0;
  if (a == 0.0) return;

  const int exact_p = exact_precision(a);
  int precision = exact_p < 19 ? exact_p : 19;
  print_digits(a, precision, out);
  for (int pass = 0; pass < 3; ++pass) {
    if (precision == exact_p) break;
    const int keep = at.keep(out.exp10);
    const int wanted = keep + 2;  // printed digits beyond the kept ones: 3
    if (wanted > precision) {
      precision = wanted < exact_p ? wanted : exact_p;
      print_digits(a, precision, out);
      continue;
    }
    // Guard digits "5 0 0 ..." may come from printf's rounding: use the
    // exact expansion to decide.
    bool tie_like = keep >= 0 && keep < out.n && out.d[keep] == '5';
    for (int i = keep + 1; tie_like && i < out.n; ++i) tie_like = out.d[i] == '0';
    if (keep < 0 || !tie_like) break;
    precision = exact_p;
    print_digits(a, precision, out);
  }

  const int keep = at.keep(out.exp10);
  if (keep < 0) {
    out.n = 0;
    out.exp10 = 0;
    return;
  }
  const bool up = keep < out.n && out.d[keep] >= '5';
  out.n = keep < out.n ? keep : out.n;
  if (up) {
    int i = out.n - 1;
    while (i >= 0 && out.d[i] == '9') --i;
    if (i < 0) {  // 0.999.. rounds to 1.000..: one more digit before the point
      out.d[0] = '1';
      out.n = 1;
      ++out.exp10;
    } else {
      ++out.d[i];
      out.n = i + 1;
    }
  }
  while (out.n > 0 && out.d[out.n - 1] == '0') --out.n;
  if (out.n == 0) out.exp10 = 0;
}

void append_stars(std::string& out, int w) { out.append(static_cast<std::size_t>(w), '*'); }

// Right-aligns the `len` characters of `field` in w columns (w == 0: as
// wide as the text); w asterisks when the text is wider.
void append_field(std::string& out, const char* field, int len, int w) {
  if (w == 0) {
    out.append(field, static_cast<std::size_t>(len));
  } else if (len > w) {
    append_stars(out, w);
  } else {
    out.append(static_cast<std::size_t>(w - len), ' ');
    out.append(field, static_cast<std::size_t>(len));
  }
}

// Whether the field routines put the mark before a value that is not a
// finite number; off while a Reported value is formatted.
thread_local bool mark_non_finite = true;

// Sets the marking for one field; back on at the end of the field (also
// when the field routine throws).
struct MarkingOfField {
  explicit MarkingOfField(bool on) { mark_non_finite = on; }
  ~MarkingOfField() { mark_non_finite = true; }
  MarkingOfField(const MarkingOfField&) = delete;
  MarkingOfField& operator=(const MarkingOfField&) = delete;
};

// Infinity and NaN: "Infinity", "-Infinity", "Inf", "-Inf" or "NaN",
// whichever fits, else asterisks, after the mark byte of the value.
void append_non_finite(std::string& out, double value, int w) {
  if (mark_non_finite) out.push_back(non_finite_mark(value));
  if (std::isnan(value)) {
    append_field(out, "NaN", 3, w);
    return;
  }
  const bool neg = value < 0;
  const char* longer = neg ? "-Infinity" : "Infinity";
  const char* shorter = neg ? "-Inf" : "Inf";
  const int ll = neg ? 9 : 8;
  if (w == 0 || w >= ll) {
    append_field(out, longer, ll, w);
  } else {
    append_field(out, shorter, neg ? 4 : 3, w);
  }
}

void check_width(int w, int d) {
  if (w < 0 || d < 0) throw std::invalid_argument("negative field width or decimals");
}

void append_i(std::string& out, std::int64_t value, int w, int min_digits) {
  check_width(w, min_digits);
  // The magnitude as unsigned, so that the most negative value works too.
  unsigned long long mag = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                     : static_cast<unsigned long long>(value);
  char buf[48];
  int pos = sizeof buf;
  int digits = 0;
  while (mag != 0) {
    buf[--pos] = static_cast<char>('0' + mag % 10);
    mag /= 10;
    ++digits;
  }
  if (min_digits > 24) throw std::invalid_argument("Iw.m: m too large");
  while (digits < min_digits) {
    buf[--pos] = '0';
    ++digits;
  }
  if (value < 0) buf[--pos] = '-';
  append_field(out, buf + pos, static_cast<int>(sizeof buf) - pos, w);
}

void append_f(std::string& out, double value, int w, int d, int scale) {
  check_width(w, d);
  if (!std::isfinite(value)) {
    append_non_finite(out, value, w);
    return;
  }
  DecimalDigits dg;
  // kP multiplies by 10**k: rounding at d decimals of the scaled value is
  // rounding at d + k decimals of the value.
  round_decimal(value, RoundAt{RoundAt::Mode::kDecimals, d + scale}, dg);
  const int exp10 = dg.n == 0 ? 0 : dg.exp10 + scale;  // of the scaled value

  // Sign, integer digits, point, d decimals.
  const int int_digits = exp10 > 0 ? exp10 : 0;
  const bool neg = std::signbit(value);
  const int bare = (neg ? 1 : 0) + int_digits + 1 + d;
  // The optional zero before the point is written when there is room for it,
  // and always when the field would otherwise hold no digit.
  const bool zero = int_digits == 0 && (w == 0 || bare < w || d == 0);
  const int len = bare + (zero ? 1 : 0);
  if (w != 0 && len > w) {
    append_stars(out, w);
    return;
  }
  if (w != 0) out.append(static_cast<std::size_t>(w - len), ' ');
  if (neg) out.push_back('-');
  if (zero) out.push_back('0');
  // Scaling moves the point, not the digits: digit i of the string stands
  // at position exp10 - i before the point of the scaled value.
  for (int i = 0; i < int_digits; ++i) out.push_back(dg.at(i));
  out.push_back('.');
  for (int j = 0; j < d; ++j) out.push_back(dg.at(exp10 + j));
}

void append_e(std::string& out, double value, int w, int d, int scale, char letter) {
  check_width(w, d);
  if (!std::isfinite(value)) {
    append_non_finite(out, value, w);
    return;
  }
  // kP: 0 < k <= d + 1 puts k digits before the point and d - k + 1 after
  // it; -d < k <= 0 writes 0. and -k zeros before d + k digits.
  const bool valid = scale > 0 ? scale <= d + 1 : -scale < d;
  if (!valid) {
    append_stars(out, w == 0 ? d + 6 : w);
    return;
  }
  const int sig = scale > 0 ? d + 1 : d + scale;
  DecimalDigits dg;
  round_decimal(value, RoundAt{RoundAt::Mode::kSignificant, sig}, dg);
  const int exponent = dg.n == 0 ? 0 : dg.exp10 - scale;
  const int mag = exponent < 0 ? -exponent : exponent;
  if (mag > 999) {
    append_stars(out, w == 0 ? d + 7 : w);
    return;
  }

  char buf[kMaxDigits + 16];
  int len = 0;
  const bool neg = std::signbit(value);
  if (neg) buf[len++] = '-';
  // Sign, mantissa (k digits, point, d - k + 1 digits; or point and d
  // digits) and the four characters of the exponent.
  const int bare = (neg ? 1 : 0) + (scale > 0 ? d + 2 : d + 1) + 4;
  if (bare > kMaxDigits) throw std::invalid_argument("Ew.d: d too large");
  if (scale > 0) {
    for (int i = 0; i < scale; ++i) buf[len++] = dg.at(i);
    buf[len++] = '.';
    for (int i = scale; i < sig; ++i) buf[len++] = dg.at(i);
  } else {
    // The leading zero is dropped only when the field is one short of it.
    if (w == 0 || bare < w) buf[len++] = '0';
    buf[len++] = '.';
    for (int i = 0; i < -scale; ++i) buf[len++] = '0';
    for (int i = 0; i < sig; ++i) buf[len++] = dg.at(i);
  }
  if (mag <= 99) buf[len++] = letter;
  buf[len++] = exponent < 0 ? '-' : '+';
  if (mag > 99) buf[len++] = static_cast<char>('0' + mag / 100);
  buf[len++] = static_cast<char>('0' + mag / 10 % 10);
  buf[len++] = static_cast<char>('0' + mag % 10);
  append_field(out, buf, len, w);
}

// Gw.d of a real: F form with four trailing blanks when the value rounded to
// d significant digits lies in [0.1, 10**d), E form otherwise.
void append_g(std::string& out, double value, int w, int d, int scale, char letter) {
  check_width(w, d);
  if (!std::isfinite(value) || d == 0 || (w != 0 && w < 5)) {
    append_e(out, value, w, d, scale, letter);
    return;
  }
  DecimalDigits dg;
  round_decimal(value, RoundAt{RoundAt::Mode::kSignificant, d}, dg);
  const int exp10 = dg.n == 0 ? 1 : dg.exp10;
  if (exp10 >= 0 && exp10 <= d) {
    append_f(out, value, w == 0 ? 0 : w - 4, d - exp10, 0);
    out.append(4, ' ');
  } else {
    append_e(out, value, w, d, scale, letter);
  }
}

void append_a(std::string& out, std::string_view text, int w) {
  if (w < 0) throw std::invalid_argument("negative field width");
  const auto width = static_cast<std::size_t>(w);
  if (text.size() >= width) {
    out.append(text.data(), width);
  } else {
    out.append(width - text.size(), ' ');
    out.append(text.data(), text.size());
  }
}

// ---------------------------------------------------------------------------
// Format interpreter. The format is walked as text (no parse tree): a small
// stack holds the open parenthesised groups and their remaining repeats.

[[noreturn]] void bad_format(std::string_view format, const char* what) {
  throw std::invalid_argument(std::string("format \"") + std::string(format) + "\": " + what);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Index past the literal that starts with the quote at `pos`.
std::size_t skip_literal(std::string_view f, std::size_t pos) {
  const char q = f[pos];
  for (std::size_t i = pos + 1; i < f.size(); ++i) {
    if (f[i] == q) {
      if (i + 1 < f.size() && f[i + 1] == q) {
        ++i;
      } else {
        return i + 1;
      }
    }
  }
  bad_format(f, "unterminated literal");
}

// Where format reversion restarts: the repeat count (or the parenthesis) of
// the last top-level group of the format's list, or its start.
std::size_t reversion_point(std::string_view list) {
  std::size_t last_group = std::string_view::npos;
  int depth = 0;
  for (std::size_t i = 0; i < list.size();) {
    const char c = list[i];
    if (c == '\'' || c == '"') {
      i = skip_literal(list, i);
      continue;
    }
    if (c == '(') {
      if (depth == 0) last_group = i;
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) bad_format(list, "unbalanced parentheses");
    }
    ++i;
  }
  if (depth != 0) bad_format(list, "unbalanced parentheses");
  if (last_group == std::string_view::npos) return 0;
  std::size_t start = last_group;
  while (start > 0 && (is_blank(list[start - 1]) || std::isdigit(static_cast<unsigned char>(list[start - 1])))) {
    --start;
  }
  while (start < last_group && is_blank(list[start])) ++start;
  return start;
}

// The list inside the outer parentheses, or the whole text when it has none.
std::string_view format_list(std::string_view f) {
  std::size_t b = 0, e = f.size();
  while (b < e && is_blank(f[b])) ++b;
  while (e > b && is_blank(f[e - 1])) --e;
  if (b == e || f[b] != '(') return f.substr(b, e - b);
  int depth = 0;
  for (std::size_t i = b; i < e;) {
    const char c = f[i];
    if (c == '\'' || c == '"') {
      i = skip_literal(f, i);
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) {
      return i == e - 1 ? f.substr(b + 1, e - b - 2) : f.substr(b, e - b);
    }
    ++i;
  }
  bad_format(f, "unbalanced parentheses");
}

// Reads an unsigned number at pos; -1 when there is none.
long read_number(std::string_view f, std::size_t& pos) {
  while (pos < f.size() && is_blank(f[pos])) ++pos;
  if (pos >= f.size() || !std::isdigit(static_cast<unsigned char>(f[pos]))) return -1;
  long v = 0;
  while (pos < f.size() && std::isdigit(static_cast<unsigned char>(f[pos]))) {
    v = v * 10 + (f[pos] - '0');
    if (v > 100000) bad_format(f, "number too large");
    ++pos;
  }
  return v;
}

struct Group {
  std::size_t body;  // index after the '('
  long remaining;    // repeats still to do after the current one
};

// Where the lines go: a list of lines, or a single line that must stay one.
struct LineSink {
  std::string line;
  std::vector<std::string>* lines = nullptr;
  std::string_view format;
  void new_line() {
    if (lines == nullptr) bad_format(format, "makes more than one line");
    lines->push_back(std::move(line));
    line.clear();
  }
};

[[noreturn]] void wrong_kind(std::string_view format, char descriptor) {
  std::string what = "value of the wrong kind for ";
  what += descriptor;
  bad_format(format, what.c_str());
}

void run_format(std::string_view format, const std::vector<FmtArg>& values, LineSink& sink) {
  const std::string_view f = format_list(format);
  const std::size_t restart = reversion_point(f);
  constexpr int kMaxDepth = 16;
  Group stack[kMaxDepth];
  int depth = 0;
  std::size_t next = 0;           // next value
  bool used_value_in_pass = false;  // a data descriptor took a value since the last (re)start
  int scale = 0;
  std::size_t pos = 0;
  std::string& out = sink.line;
  // Blanks of X wait until something follows them on the line: like
  // Fortran, X at the end of a line does not lengthen it.
  std::size_t blanks = 0;
  auto put_blanks = [&] {
    out.append(blanks, ' ');
    blanks = 0;
  };
  auto new_line = [&] {
    blanks = 0;
    sink.new_line();
  };

  for (;;) {
    while (pos < f.size() && (is_blank(f[pos]) || f[pos] == ',')) ++pos;
    if (pos >= f.size()) {
      if (next >= values.size()) return;
      if (!used_value_in_pass) bad_format(format, "no data descriptor for the values");
      // Format reversion: a new line, then the last top-level group again.
      new_line();
      pos = restart;
      used_value_in_pass = false;
      continue;
    }

    // Optional repeat count, or a signed scale factor before P.
    bool negative = false;
    if (f[pos] == '-' || f[pos] == '+') {
      negative = f[pos] == '-';
      ++pos;
    }
    const long count = read_number(f, pos);
    while (pos < f.size() && is_blank(f[pos])) ++pos;
    if (pos >= f.size()) bad_format(format, "ends after a number");
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(f[pos])));
    if (negative && c != 'P') bad_format(format, "sign before a descriptor other than P");
    if (count == 0 && c != 'P') bad_format(format, "repeat count of zero");
    const long repeat = count < 0 ? 1 : count;

    if (c == 'P') {
      if (count < 0) bad_format(format, "P without a scale factor");
      scale = static_cast<int>(negative ? -count : count);
      ++pos;
      continue;
    }
    if (c == '(') {
      if (depth == kMaxDepth) bad_format(format, "groups nested too deep");
      stack[depth++] = Group{pos + 1, repeat - 1};
      ++pos;
      continue;
    }
    if (c == ')') {
      if (count >= 0) bad_format(format, "number before ')'");
      if (depth == 0) bad_format(format, "unbalanced parentheses");
      Group& g = stack[depth - 1];
      if (g.remaining > 0) {
        --g.remaining;
        pos = g.body;
      } else {
        --depth;
        ++pos;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      if (count >= 0) bad_format(format, "repeat count before a literal");
      const std::size_t end = skip_literal(f, pos);
      put_blanks();
      for (std::size_t i = pos + 1; i + 1 < end; ++i) {
        out.push_back(f[i]);
        if (f[i] == c) ++i;  // a doubled quote stands for one
      }
      pos = end;
      continue;
    }
    if (c == '/') {
      for (long i = 0; i < repeat; ++i) new_line();
      ++pos;
      continue;
    }
    if (c == ':') {
      if (count >= 0) bad_format(format, "number before ':'");
      if (next >= values.size()) return;
      ++pos;
      continue;
    }
    if (c == 'X') {
      blanks += static_cast<std::size_t>(repeat);
      ++pos;
      continue;
    }

    // Data descriptors: I, F, E, D, G, A with width and decimals.
    if (c != 'I' && c != 'F' && c != 'E' && c != 'D' && c != 'G' && c != 'A') {
      bad_format(format, "unsupported edit descriptor");
    }
    ++pos;
    const long w = read_number(f, pos);
    long d = -1;
    if (pos < f.size() && f[pos] == '.') {
      ++pos;
      d = read_number(f, pos);
      if (d < 0) bad_format(format, "missing digits after '.'");
    }
    if (c != 'A' && w < 0) bad_format(format, "missing field width");
    if ((c == 'F' || c == 'E' || c == 'D') && d < 0) bad_format(format, "missing decimals");
    if (c == 'A' && d >= 0) bad_format(format, "decimals on an A field");
    const int wi = static_cast<int>(w);
    const int di = static_cast<int>(d < 0 ? 0 : d);

    for (long r = 0; r < repeat; ++r) {
      if (next >= values.size()) return;  // output ends at a field with no value
      const FmtArg& v = values[next++];
      used_value_in_pass = true;
      put_blanks();
      const FmtArg::Kind k = v.kind();
      switch (c) {
        case 'I':
          if (k != FmtArg::Kind::kInt) wrong_kind(format, c);
          append_i(out, v.as_int(), wi, d < 0 ? 1 : di);
          break;
        case 'F':
          if (k != FmtArg::Kind::kReal) wrong_kind(format, c);
          {
            const MarkingOfField marking(!v.reported());
            append_f(out, v.as_real(), wi, di, scale);
          }
          break;
        case 'E':
        case 'D':
          if (k != FmtArg::Kind::kReal) wrong_kind(format, c);
          {
            const MarkingOfField marking(!v.reported());
            append_e(out, v.as_real(), wi, di, scale, c);
          }
          break;
        case 'G':
          if (k == FmtArg::Kind::kInt) {
            append_i(out, v.as_int(), wi, 1);
          } else if (k == FmtArg::Kind::kText) {
            append_a(out, v.as_text(), wi);
          } else {
            if (d < 0) bad_format(format, "G of a real needs decimals");
            const MarkingOfField marking(!v.reported());
            append_g(out, v.as_real(), wi, di, scale, 'E');
          }
          break;
        default:  // 'A'
          if (k != FmtArg::Kind::kText) wrong_kind(format, c);
          if (w < 0) {
            out += v.as_text();
          } else {
            append_a(out, v.as_text(), wi);
          }
          break;
      }
    }
  }
}

}  // namespace

char non_finite_mark(double value) {
  if (std::isnan(value)) return '\x1C';
  return value < 0 ? '\x1E' : '\x1D';
}

bool is_non_finite_mark(char c) { return c == '\x1C' || c == '\x1D' || c == '\x1E'; }

double value_of_non_finite_mark(char mark) {
  if (mark == '\x1D') return HUGE_VAL;
  if (mark == '\x1E') return -HUGE_VAL;
  return std::nan("");
}

std::string without_non_finite_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (!is_non_finite_mark(c)) out.push_back(c);
  return out;
}

std::string fmt_i(std::int64_t value, int w) {
  std::string s;
  append_i(s, value, w, 1);
  return s;
}

std::string fmt_i(std::int64_t value, int w, int min_digits) {
  std::string s;
  append_i(s, value, w, min_digits);
  return s;
}

std::string fmt_f(double value, int w, int d, int scale) {
  std::string s;
  append_f(s, value, w, d, scale);
  return s;
}

std::string fmt_e(double value, int w, int d, int scale, char letter) {
  std::string s;
  append_e(s, value, w, d, scale, letter);
  return s;
}

std::string fmt_g(double value, int w, int d, int scale) {
  std::string s;
  append_g(s, value, w, d, scale, 'E');
  return s;
}

std::string fmt_a(std::string_view text, int w) {
  std::string s;
  append_a(s, text, w);
  return s;
}

std::vector<std::string> format_lines(std::string_view format, const std::vector<FmtArg>& values) {
  std::vector<std::string> lines;
  LineSink sink;
  sink.lines = &lines;
  sink.format = format;
  run_format(format, values, sink);
  lines.push_back(std::move(sink.line));
  return lines;
}

std::string format_line(std::string_view format, const std::vector<FmtArg>& values) {
  LineSink sink;
  sink.format = format;
  run_format(format, values, sink);
  return std::move(sink.line);
}

}  // namespace slr

/*
 * Computes the rotation from the mean equator and equinox of J2000.0 to the true equator and
 * equinox of date. precession_matrix builds P from three equatorial angles, nutation_from_table
 * sums the 106-term series over the fundamental arguments, and nutation_precession_matrix
 * multiplies the nutation matrix by P. The series table is read from the term file on the first
 * nutation_from_table call, and its loaded flag keeps later calls from reading it again.
 * rotate_two_vectors applies a matrix to two vectors, and parse_d_real converts fixed fields
 * written with a D exponent.
 */
#include "lunisolar_fit/precession_nutation.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "prediction/sun_moon_series.hpp"
#include "record_files/errors.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/text_files.hpp"

namespace slr {
namespace {

constexpr double kJ2000Mjd = 51544.5;
constexpr double kDaysPerJulianCentury = 36525.0;

// Items of a term line: separated by blanks, tabs or commas.
std::vector<std::string> split_items(const std::string& line) {
  std::vector<std::string> items;
  std::string current;
  for (char c : line) {
    // A carriage return counts as a separator so a CR LF line end leaves no stray item; runs of
    // separators give no empty items because only a non-empty current item is pushed.
    if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
      if (!current.empty()) items.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // The last item has no separator after it, so it is pushed here.
  if (!current.empty()) items.push_back(current);
  return items;
}

// A 16-bit integer written as optional sign and digits.
bool parse_int16(const std::string& item, std::int16_t& value) {
  std::size_t i = 0;
  // A lone sign or an empty text fails at the next check.
  if (i < item.size() && (item[i] == '+' || item[i] == '-')) ++i;
  if (i == item.size()) return false;
  for (std::size_t k = i; k < item.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(item[k]))) return false;
  }
  // At most six digits reach strtol, so the long conversion cannot overflow; six-digit values such
  // as 999999 are then refused by the range check.
  if (item.size() - i > 6) return false;
  const long v = std::strtol(item.c_str(), nullptr, 10);
  // The int16_t range: "+40000" parses as 40000 and is refused here.
  if (v < -32768 || v > 32767) return false;
  value = static_cast<std::int16_t>(v);
  return true;
}

// True when text is a decimal number: sign, digits with at most one point
// (at least one digit), then optionally e or E, a sign and digits.
bool is_decimal_number(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  int digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  // "." or "-." alone has no digit and is refused, while ".5" and "5." pass.
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    int exponent_digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent_digits;
    // "1e" or "1e+" is refused: an exponent letter needs at least one digit.
    if (exponent_digits == 0) return false;
  }
  // Any trailing character, such as a small d exponent or an inner blank, leaves i short of n.
  return i == n;
}

}  // namespace

void fundamental_arguments(double t_mjd, double (&args)[5]) {
  // T in Julian centuries from J2000.0; for t = 55197.0, T = 3652.5 / 36525 = 0.1.
  const double T = (t_mjd - kJ2000Mjd) / kDaysPerJulianCentury;
  series_fundamental_arguments(T, args[0], args[1], args[2], args[3], args[4]);
}

void precession_matrix(double t1_mjd, double t2_mjd, Matrix3& P) {
  const double T0 = (t1_mjd - kJ2000Mjd) / kDaysPerJulianCentury;
  // T0 is the starting epoch and t the span from t1 to t2, both in centuries; with t1 = t2 all
  // three angles are 0 and P is the identity.
  const double t = (t2_mjd - t1_mjd) / kDaysPerJulianCentury;
  // w is the leading coefficient shared by zeta and z.
  const double w = 2306.2181 + 1.39656 * T0 - 0.000139 * T0 * T0;
  // Equatorial precession angles, arcseconds.
  const double zeta = (w + ((0.30188 - 0.000344 * T0) + 0.017998 * t) * t) * t;
  const double theta = ((2004.3109 - 0.8533 * T0 - 0.000217 * T0 * T0) -
                        ((0.42665 + 0.000217 * T0) + 0.041833 * t) * t) *
                       t;
  const double z = (w + ((1.09468 + 0.000066 * T0) + 0.018203 * t) * t) * t;

  const double sz = std::sin(zeta * kArcsecondToRadian), cz = std::cos(zeta * kArcsecondToRadian);
  const double st = std::sin(theta * kArcsecondToRadian), ct = std::cos(theta * kArcsecondToRadian);
  const double sZ = std::sin(z * kArcsecondToRadian), cZ = std::cos(z * kArcsecondToRadian);

  // The elements of R3(-z) R2(theta) R3(-zeta) multiplied out from the sines and cosines above.
  P[0][0] = cZ * ct * cz - sZ * sz;
  P[0][1] = -cZ * ct * sz - sZ * cz;
  P[0][2] = -cZ * st;
  P[1][0] = sZ * ct * cz + cZ * sz;
  P[1][1] = -sZ * ct * sz + cZ * cz;
  P[1][2] = -sZ * st;
  P[2][0] = st * cz;
  P[2][1] = -st * sz;
  P[2][2] = ct;
}

void load_nutation_table(NutationTable& table) {
  TextReader reader;
  if (!reader.open(kNutationFileName)) throw_file_error("open", kNutationFileName, "no such file");
  std::string line;
  // The first line is a title and is discarded.
  if (!reader.read_line(line)) {
    throw_file_error("read", reader.name(), "empty file (no title line)");
  }
  int terms = 0;
  // terms counts only lines that carry items, so blank lines do not use up one of the 106 slots.
  while (terms < kNutationTerms) {
    if (!reader.read_line(line)) {
      throw_file_error("read", reader.name(),
                       "end of file after " + std::to_string(terms) + " of " +
                           std::to_string(kNutationTerms) + " term lines");
    }
    const std::vector<std::string> items = split_items(line);
    if (items.empty()) continue;  // a blank line between terms
    // Built after blank lines are skipped, so the message names the physical line of the term.
    const std::string where = "line " + std::to_string(reader.line_number()) + ": ";
    // Items after the ninth are never looked at.
    if (items.size() < 9) {
      throw_file_error("read", reader.name(),
                       where + std::to_string(items.size()) + " numbers, 9 expected");
    }
    for (int j = 0; j < 5; ++j) {
      if (!parse_int16(items[j], table.multipliers[terms][j])) {
        throw_file_error("read", reader.name(), where + "not an integer: '" + items[j] + "'");
      }
    }
    for (int j = 0; j < 4; ++j) {
      double arcseconds = 0.0;
      if (!parse_free_real(items[5 + j], arcseconds)) {
        throw_file_error("read", reader.name(), where + "not a number: '" + items[5 + j] + "'");
      }
      // Stored in radians: 1 arcsecond becomes about 4.848e-6.
      table.coefficients[terms][j] = arcseconds * kArcsecondToRadian;
    }
    ++terms;
  }
  reader.close();
  // Set only after all 106 term lines parsed; a throw leaves it 0, so the next nutation_from_table
  // call reads the file again.
  table.loaded = 1;
}

void nutation_from_table(double t_mjd, NutationTable& table, double (&args)[5], double& dpsi,
                         double& deps, double& eps) {
  // The first call reads the table file.
  if (table.loaded == 0) load_nutation_table(table);

  const double T = (t_mjd - kJ2000Mjd) / kDaysPerJulianCentury;
  // Mean obliquity of the ecliptic (IAU 1976), arcseconds.
  eps = (84381.448 + (-46.815 + (-0.00059 + 0.001813 * T) * T) * T) * kArcsecondToRadian;

  fundamental_arguments(t_mjd, args);
  const double L = args[0], l = args[1], lp = args[2], F = args[3], D = args[4];
  const double node = L - F;  // longitude of the Moon's ascending node

  dpsi = 0.0;
  deps = 0.0;
  for (int i = 0; i < kNutationTerms; ++i) {
    const std::int16_t* m = table.multipliers[i];
    const double* c = table.coefficients[i];
    // The multipliers apply in the order node, l, l', F, D; a term with multipliers 1 0 0 0 0 has
    // phi equal to the node.
    const double phi = m[0] * node + m[1] * l + m[2] * lp + m[3] * F + m[4] * D;
    // Longitude terms use the sine and obliquity terms the cosine, each amplitude changing
    // linearly with T.
    dpsi += (c[0] + c[1] * T) * std::sin(phi);
    deps += (c[2] + c[3] * T) * std::cos(phi);
  }
}

void nutation_precession_matrix(double /*t_mjd*/, const Matrix3& P, Matrix3& NP, double dpsi,
                                double deps, double eps) {
  const double eps_true = eps + deps;
  const double cp = std::cos(dpsi), sp = std::sin(dpsi);
  const double ce = std::cos(eps), se = std::sin(eps);
  const double ct = std::cos(eps_true), st = std::sin(eps_true);

  // N = R1(-eps_true) R3(-dpsi) R1(eps) multiplied out; with dpsi = deps = 0 it is the identity,
  // since cos^2 + sin^2 = 1 on the diagonal.
  const double N[3][3] = {
      {cp, -sp * ce, -sp * se},
      {ct * sp, ct * cp * ce + st * se, ct * cp * se - st * ce},
      {st * sp, st * cp * ce - ct * se, st * cp * se + ct * ce},
  };
  // A separate buffer, because each element reads a whole column of P that writing NP in place
  // would overwrite partway.
  double product[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      product[i][j] = N[i][0] * P[0][j] + N[i][1] * P[1][j] + N[i][2] * P[2][j];
    }
  }
  // NP may be the same array as P.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) NP[i][j] = product[i][j];
}

void rotate_two_vectors(const Matrix3& M, const Vector3& a, const Vector3& b, Vector3& out1,
                        Vector3& out2) {
  // Buffers keep every product reading the untouched a and b.
  double r1[3], r2[3];
  for (int i = 0; i < 3; ++i) {
    r1[i] = M[i][0] * a[0] + M[i][1] * a[1] + M[i][2] * a[2];
    r2[i] = M[i][0] * b[0] + M[i][1] * b[1] + M[i][2] * b[2];
  }
  // The outputs may be the inputs.
  for (int i = 0; i < 3; ++i) {
    out1[i] = r1[i];
    out2[i] = r2[i];
  }
}

void parse_d_real(std::string_view text, double& value) {
  // Only the first 15 characters count; a shorter text is taken whole.
  std::string field(text.substr(0, 15));
  // Only the first capital D is replaced.
  const std::size_t d = field.find('D');
  if (d != std::string::npos) field[d] = 'e';
  const std::size_t begin = field.find_first_not_of(' ');
  const std::size_t end = field.find_last_not_of(' ');
  value = 0.0;
  // An empty or all-blank field leaves 0.0.
  if (begin == std::string::npos) return;
  const std::string number = field.substr(begin, end - begin + 1);
  // Anything else, such as "1.5d-03" or "1 5", gives 0.0.
  if (!is_decimal_number(number)) return;
  const double v = std::strtod(number.c_str(), nullptr);
  // An overflow such as 1D400 gives infinity from strtod and also becomes 0.0.
  value = std::isfinite(v) ? v : 0.0;
}

}  // namespace slr

// Approx.Dif: the polynomial fits of the lunisolar functions, written by
// lusfit and read (then deleted) by thgen.
//
// A text file of CR LF lines:
//
//   line 1   maximum power (I7) + "                      maximum power of the polinom"
//   line 2   step, days (F10.2) + "                   step in day for approximation"
//   line 3   number of intervals (I7) + "           number of intervals for approximation"
//   line 4   number of functions (I7) + "           number of functions for approximation"
//   then per interval:
//     start, end MJD (2F10.2) + "         interval of approximation in MJD"
//     per function of the interval (every entry of the function table):
//       N (I3), M (I4), "       n=", N (I1), ",m=", M (I1),
//           ",       power and coefficients for  Anm,Bnm :"
//       maximum power + 1 lines: power p (I3), 2 blanks, A(p), 2 blanks, B(p)
//
// Integer and fixed fields are right-justified; a value wider than its field
// takes the room it needs. A coefficient is a 22-character scientific field:
// blank or minus, one digit, point, 15 decimals, E, exponent sign and two
// digits (-1.234567890123456E-05). A decimal exponent of three digits is
// written without the letter (-1.234567890123456-123), which keeps the field
// width and is read back by free-form input; a non-finite value is refused.
//
// The coefficients are those of powers 0 .. 5 of the normalised time
// tau = (t - centre) * 2 / (end - start) of the interval, in the units of the
// lunisolar coefficients A_NM and B_NM. B is 0 for M = 0. An entry of the
// function table that is read over (N <= 0) has a block of zero
// coefficients, so that every interval holds exactly the function count of
// line 4 and a reader stays in step with the term tables of thgen.
//
// Readers take each line as free-form numbers (blanks or commas between
// them) and use its leading numbers only, so the texts behind the numbers are
// read over.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "record_files/text_files.hpp"

namespace slr {

constexpr const char* kApproxDifFileName = "Approx.Dif";
// Capacity of one fit: coefficients of powers 0 .. 5.
constexpr int kApproxDifMaxCoefficients = 6;
constexpr int kApproxDifMaxPower = kApproxDifMaxCoefficients - 1;

// Header lines 1-4.
struct ApproxDifHeader {
  int max_power = kApproxDifMaxPower;  // highest power of the fits (5)
  double step_days = 0.0;              // interval length, days
  std::int32_t interval_count = 0;     // intervals that follow (may be 0)
  std::int32_t function_count = 0;     // entries of the function table (N <= 0 ones included)
};

// One fitting interval [start, end], MJD.
struct ApproxDifInterval {
  double start_mjd = 0.0;
  double end_mjd = 0.0;
};

// The fit of one lunisolar function (N, M) over one interval.
struct ApproxDifFunction {
  int n = 0;  // degree N
  int m = 0;  // order M
  int coefficient_count = kApproxDifMaxCoefficients;  // maximum power + 1
  std::array<double, kApproxDifMaxCoefficients> a{};   // A coefficient of power p at [p]
  std::array<double, kApproxDifMaxCoefficients> b{};   // B coefficient of power p at [p]
};

// --- Line texts (without line end) ---------------------------------------

// Header line 1..4 of `header`.
std::string approx_dif_header_line(int line, const ApproxDifHeader& header);
std::string approx_dif_interval_line(double start_mjd, double end_mjd);
std::string approx_dif_function_line(int n, int m);
std::string approx_dif_coefficient_line(int power, double a, double b);
// The 22-character coefficient field. Throws std::domain_error for a value
// that is not finite.
std::string approx_dif_coefficient_field(double value);

// --- Writer ----------------------------------------------------------------

// Writes Approx.Dif line by line. The file is created anew by open(); a run
// that does not reach close() should call abandon(), which deletes the
// incomplete file so that no reader takes it for a complete one.
class ApproxDifWriter {
 public:
  void open(const std::string& name = kApproxDifFileName);
  void line(const std::string& text) { file_.line(text); }
  void header_line(int line_number, const ApproxDifHeader& header) {
    file_.line(approx_dif_header_line(line_number, header));
  }
  void interval(double start_mjd, double end_mjd) { file_.line(approx_dif_interval_line(start_mjd, end_mjd)); }
  // The function line and its coefficient_count coefficient lines.
  void function(const ApproxDifFunction& fit);
  void close() { file_.close(); }
  void abandon() { file_.abandon(); }
  bool is_open() const { return file_.is_open(); }

 private:
  TextWriter file_;
};

// --- Reader ----------------------------------------------------------------

// Reads Approx.Dif in the order it is written: read_header() once, then per
// interval read_interval() and, for each of its functions, read_function().
// Every malformed or missing line throws FileError("read", file,
// "line L: ...").
class ApproxDifReader {
 public:
  // Opens the file (name matched without regard to case); false when missing.
  bool open(const std::string& name = kApproxDifFileName);
  void close() { file_.close(); }
  bool is_open() const { return file_.is_open(); }
  const std::string& name() const { return file_.name(); }
  long line_number() const { return file_.line_number(); }

  // Header lines 1-4. A maximum power outside 0 .. 5 (more coefficient pairs
  // than a fit holds) or a negative function count is refused.
  void read_header(ApproxDifHeader& header);
  void read_interval(ApproxDifInterval& interval);
  // The function line and max_power + 1 coefficient lines (the power column
  // must count 0, 1, ...).
  void read_function(int max_power, ApproxDifFunction& fit);

 private:
  // Reads the next line and its first `count` free-form numbers.
  void read_numbers(int count, double* values, const char* what);
  // An integer-valued number of a line just read (within int32).
  std::int32_t whole_number(double value, const char* what);
  TextReader file_;
};

// The whole file at once: header, intervals, and per interval the fits of
// its functions in file order.
struct ApproxDifContents {
  ApproxDifHeader header;
  struct Interval {
    ApproxDifInterval span;
    std::vector<ApproxDifFunction> functions;
  };
  std::vector<Interval> intervals;
};

// Reads a complete Approx.Dif (function count of line 4 per interval). A
// missing file is a FileError.
ApproxDifContents read_approx_dif(const std::string& name = kApproxDifFileName);

}  // namespace slr

// Fixed-column numeric fields of text input.
//
// Columns are counted from 1. Blanks inside a field are ignored, an all-blank
// field (or one past the end of the line) reads as 0, a real without a decimal
// point takes the decimals of its field (F10.3 reads "12345" as 12.345), and an
// exponent may be written with D or E (also "1.5+03" / "1.5-03"; with no
// point the field's decimals apply before the exponent: F7.3 "  15+3" is 15).
// A field that is not a number (a letter, a tab, two points, a sign inside
// the digits, a sign or point alone) throws FileError("read", file,
// "line L columns a-b: not a number: '<field text>'"); an integer past 64
// bits or a real past the double range says "out of range" instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace slr {

// Where a field comes from, for error messages.
struct FieldOrigin {
  const std::string& file;
  long line;
};

// Iw field at columns first_col .. first_col + width - 1.
std::int64_t read_int_field(std::string_view line, int first_col, int width, const FieldOrigin& origin);

// Fw.d (also Ew.d / Dw.d) field at columns first_col .. first_col + width - 1.
double read_real_field(std::string_view line, int first_col, int width, int decimals,
                       const FieldOrigin& origin);

// A value read from a table whose size has a plausible limit (an
// amplitude, a coefficient): |value| <= limit, else FileError("read", file,
// "line L: <what> = <value> is outside the plausible range |value| <= <limit>
// <unit>").
void require_plausible(double value, double limit, const std::string& what, const std::string& unit,
                       const FieldOrigin& origin);

// Converts one free-form (list-directed) item such as "1.5", "-2", "3.0D-4";
// false when the item is not a number.
bool parse_free_real(std::string_view item, double& value);

class TextReader;

// Free-form numbers over as many lines as needed (blanks, tabs and commas
// separate items; several commas in a row are one separator). A "/" ends the
// numbers of its line: the next item comes from the next line. next() returns
// false at end of file; an item that is not a number (repeat forms such as
// 3*1.0 included) throws FileError("read", file, "line L: not a number:
// '<item>'").
class FreeFormNumbers {
 public:
  explicit FreeFormNumbers(TextReader& reader) : reader_(reader) {}
  bool next(double& value);
  // Skips the rest of the current line (the next item comes from a new line).
  void skip_rest_of_line() { pos_ = line_.size(); }

 private:
  TextReader& reader_;
  std::string line_;
  std::size_t pos_ = 0;
};

}  // namespace slr

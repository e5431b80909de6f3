#include "record_files/console.hpp"

#include <unistd.h>

#include "record_files/fortran_format.hpp"

namespace slr {

Console::Console(std::FILE* out, bool overprint) : out_(out), overprint_(overprint) {}

Console::~Console() { finish(); }

void Console::line(std::string_view marked_line) {
  // The screen shows a value that is not a finite number as its text.
  const std::string shown = without_non_finite_marks(marked_line);
  const std::string_view cc_line = shown;
  const char control = cc_line.empty() ? ' ' : cc_line.front();
  const std::string_view text = cc_line.empty() ? cc_line : cc_line.substr(1);
  if (control == '+' && !overprint_) {
    if (text.find_first_not_of(' ') == std::string_view::npos) return;
    if (line_open_) std::fputc('\n', out_);
    std::fwrite(text.data(), 1, text.size(), out_);
    line_open_ = true;
    open_length_ = text.size();
    started_ = true;
    return;
  }
  if (control == '+') {
    // Back to the start of the current line; blanks clear what a longer
    // earlier text left behind.
    if (line_open_) std::fputc('\r', out_);
    std::fwrite(text.data(), 1, text.size(), out_);
    for (std::size_t i = text.size(); i < open_length_; ++i) std::fputc(' ', out_);
    line_open_ = true;
    open_length_ = text.size();
    started_ = true;
    std::fflush(out_);
    return;
  }
  if (line_open_) std::fputc('\n', out_);
  if (control == '0') std::fputc('\n', out_);
  if (control == '1' && started_) std::fputc('\n', out_);
  std::fwrite(text.data(), 1, text.size(), out_);
  line_open_ = true;
  open_length_ = text.size();
  started_ = true;
}

void Console::prompt(std::string_view text) {
  if (line_open_) std::fputc('\n', out_);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
  // The answer typed behind the prompt ends the line.
  line_open_ = false;
  open_length_ = 0;
  started_ = true;
}

void Console::finish() {
  if (line_open_) std::fputc('\n', out_);
  line_open_ = false;
  open_length_ = 0;
  std::fflush(out_);
}

void Console::flush() { std::fflush(out_); }

Console& screen() {
  static Console console(stdout, ::isatty(::fileno(stdout)) != 0);
  return console;
}

}  // namespace slr

// Screen and listing output under carriage control.
//
// Every line of the programs' layouts starts with a carriage-control
// character that is not shown on the screen: '1' starts a new page, '0'
// leaves one blank line first, '+' returns to the start of the current line
// and overwrites it (progress lines), anything else starts a new line. The
// advance is made before the line, as on a line printer, so the last line
// stays open until the next one (or flush at the end) closes it.
//
// Messages that the programs quote as plain texts ("number of Terms >3931")
// are written with say(): a blank control character is put in front, so the
// screen shows the quoted text whole and a listing file has it from column 2.
//
// A listing file keeps the control character as an ordinary first column
// and ends each line with CR LF.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "record_files/text_files.hpp"

namespace slr {

class Console {
 public:
  // overprint: '+' lines return to the start of the current line (a
  // terminal). Without it (a log file or a pipe) each progress line is a
  // line of its own, and a '+' line of blanks only (which clears a
  // terminal line) is left out, so that a log has no lines of a thousand
  // characters.
  explicit Console(std::FILE* out, bool overprint = true);
  ~Console();
  // A line whose first character is its carriage control.
  void line(std::string_view cc_line);
  // A quoted message: the text shown whole on a new line.
  void say(std::string_view text) { line(std::string(" ").append(text)); }
  // A prompt: shown on a new line, the cursor left behind it.
  void prompt(std::string_view text);
  // Ends the open line (if any) and flushes.
  void finish();
  // Whether '+' lines overprint (as on a terminal).
  void set_overprint(bool overprint) { overprint_ = overprint; }
  void flush();

 private:
  std::FILE* out_;
  bool overprint_ = true;
  bool line_open_ = false;   // something is on the current screen line
  std::size_t open_length_ = 0;  // length of the text on it (for '+' overwrite)
  bool started_ = false;
};

// The console of the program (standard output); it overprints only when
// standard output is a terminal.
Console& screen();

// The listing file of a run (ZEKL.PRT ...): lines with their control
// character as first column.
class ListingFile {
 public:
  void open(const std::string& name) { file_.open(name, WriteMode::kDirect); }
  bool is_open() const { return file_.is_open(); }
  void line(std::string_view cc_line) { file_.line(cc_line); }
  void say(std::string_view text) { file_.line(std::string(" ").append(text)); }
  void flush() { file_.flush(); }
  void close() { file_.close(); }

 private:
  TextWriter file_;
};

}  // namespace slr

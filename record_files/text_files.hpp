// Text files of the suite: lines ending in CR LF when written; LF or CR LF
// accepted when read. A reader keeps its file name and line number so that
// field errors can name them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace slr {

class TextReader {
 public:
  TextReader() = default;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  ~TextReader();

  // Opens an existing file (name matched without regard to case); false when
  // there is none or it cannot be read.
  bool open(const std::string& name);
  // Next line without its CR LF or LF; false at end of file. A last line
  // without a line end is still returned.
  bool read_line(std::string& line);
  void close();
  bool is_open() const { return file_ != nullptr; }
  // Number of the line last read, from 1.
  long line_number() const { return line_number_; }
  const std::string& name() const { return name_; }

 private:
  std::FILE* file_ = nullptr;
  std::string name_;
  long line_number_ = 0;
};

// User text copied into the files the programs write (the title of ZEK.SAT
// in KORVANT.TXT, the listings and the new ZEK.SAT): every control byte
// (0x00-0x1F, 0x7F; a tab too) becomes a blank, so that no copied text can
// move the cursor of a screen, end a line or look like the formatter's mark
// of a value that is not a finite number. Other bytes stay as they are.
std::string control_bytes_as_blanks(std::string_view text);

// How a TextWriter replaces an existing file.
enum class WriteMode {
  kDirect,    // scratch and run files: truncated and written in place
  kReplace,   // user files: written to a temporary file in the same
              // directory and renamed over the old one by close()
  kAppend,    // lines added at the end of an existing file (created if missing)
};

class TextWriter {
 public:
  TextWriter() = default;
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  // A writer destroyed without close() (a stop or a file error unwinding the
  // program) flushes a direct file and leaves a replaced file untouched.
  ~TextWriter();

  // Creates the file (name resolved without regard to case). Throws FileError.
  void open(const std::string& name, WriteMode mode = WriteMode::kDirect);
  // Writes the text and CR LF. A line that holds a field the formatter
  // wrote for a value that is not a finite number (its mark byte) is
  // refused: the program stops naming the file, the line and the column of
  // the field (refuse_non_finite), and nothing of the line is written.
  void line(std::string_view text);
  // Writes text without a line end (rarely needed); refused the same way.
  void raw(std::string_view text);
  void flush();
  // Completes the file; for kReplace renames the temporary over the target.
  void close();
  // Drops the file being written: a kReplace target keeps its old contents,
  // a kDirect file is deleted.
  void abandon();
  bool is_open() const { return file_ != nullptr; }
  const std::string& name() const { return target_; }

 private:
  void refuse_marked(std::string_view text) const;
  std::FILE* file_ = nullptr;
  std::string target_, path_;
  WriteMode mode_ = WriteMode::kDirect;
  long lines_ = 0;  // lines written since the file was opened
};

}  // namespace slr

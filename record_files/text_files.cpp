/*
 * Reads and writes the suite's text files. TextReader finds its file by name without regard to
 * case, hands back one line at a time with LF or CR LF stripped, and counts the lines. TextWriter
 * ends each line with CR LF and refuses any text that holds a formatter's non-finite mark before
 * writing a byte of it. In kReplace mode the writer works on a temporary file that close()
 * flushes, syncs and renames over the target. Reads and writes each pass file_safe_point first.
 */
#include "record_files/text_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/interruption.hpp"
#include "record_files/written_files.hpp"

namespace slr {

namespace {

// Writes `text` into the open `file` of the writer of `target`.
void put_text(std::FILE* file, const std::string& target, std::string_view text) {
  if (file == nullptr) throw_file_error("write", target, "file is not open");
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size())
    throw_file_error("write", target, std::strerror(errno));
}

}  // namespace

std::string control_bytes_as_blanks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    // A tab (0x09) or DEL (0x7F) becomes a blank, while bytes from 0x80 up are kept, so UTF-8 text
    // passes unchanged.
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return out;
}

TextReader::~TextReader() { close(); }

bool TextReader::open(const std::string& name) {
  close();
  // The requested name is kept for messages even when no file is found.
  name_ = name;
  line_number_ = 0;
  const auto path = find_file_nocase(name);
  if (!path) return false;
  file_ = std::fopen(path->c_str(), "rb");
  return file_ != nullptr;
}

bool TextReader::read_line(std::string& line) {
  line.clear();
  if (file_ == nullptr) return false;
  file_safe_point("read", name_);
  int c;
  bool any = false;
  while ((c = std::getc(file_)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  // A bare "\n" sets any with an empty line, so only a true end of file returns false; a last line
  // without LF still counts.
  if (!any) {
    if (std::ferror(file_)) throw_file_error("read", name_, std::strerror(errno));
    return false;
  }
  // Only one trailing CR is dropped, so "ab\r\r\n" reads as "ab\r".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++line_number_;
  return true;
}

void TextReader::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

TextWriter::~TextWriter() {
  if (file_ == nullptr) return;
  if (mode_ == WriteMode::kReplace) {
    abandon();
  } else {
    std::fclose(file_);
    file_ = nullptr;
  }
}

void TextWriter::open(const std::string& name, WriteMode mode) {
  if (file_ != nullptr) close();
  mode_ = mode;
  // A file replaced whole takes the place of a regular file only.
  target_ = mode == WriteMode::kReplace ? name_for_replace(name) : name_for_create(name);
  // The target keeps its old bytes until close() renames the temporary over it.
  path_ = mode == WriteMode::kReplace ? temporary_name_for(target_) : target_;
  file_ = open_for_writing(path_, mode == WriteMode::kAppend ? WriteOpen::kAppend : WriteOpen::kCreate, "create",
                           path_ == target_ ? target_ : target_ + " (its temporary " + path_ + ")");
  lines_ = 0;
}

void TextWriter::refuse_marked(std::string_view text) const {
  std::size_t column = 1;  // of the file line, the marks not counted
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_non_finite_mark(text[i])) {
      ++column;
    } else {
      // lines_ + 1 is the line about to be written; a mark after two plain bytes is reported at
      // column 3.
      const std::string where = (mode_ == WriteMode::kAppend ? "appended line " : "line ") + std::to_string(lines_ + 1);
      refuse_non_finite(target_, where, "field at column " + std::to_string(column),
                        value_of_non_finite_mark(text[i]));
    }
  }
}

void TextWriter::line(std::string_view text) {
  file_safe_point("write", target_);
  // The check comes before put_text, so a refused line leaves nothing partial in the file.
  refuse_marked(text);
  put_text(file_, target_, text);
  put_text(file_, target_, "\r\n");
  ++lines_;
}

void TextWriter::raw(std::string_view text) {
  if (file_ == nullptr) throw_file_error("write", target_, "file is not open");
  file_safe_point("write", target_);
  refuse_marked(text);
  put_text(file_, target_, text);
}

void TextWriter::flush() {
  if (file_ != nullptr) std::fflush(file_);
}

void TextWriter::close() {
  if (file_ == nullptr) return;
  // errno's text of the first failure goes into the message.
  std::string reason;
  // Only the first failure's errno text is kept; later steps do not overwrite it.
  if (std::fflush(file_) != 0 || std::ferror(file_)) reason = std::strerror(errno);
  // A replaced file reaches the disk before it takes the real name, so that
  // a power loss cannot leave an empty file there.
  if (reason.empty() && mode_ == WriteMode::kReplace && ::fsync(::fileno(file_)) != 0) reason = std::strerror(errno);
  if (std::fclose(file_) != 0 && reason.empty()) reason = std::strerror(errno);
  file_ = nullptr;
  if (!reason.empty()) {
    // On failure the temporary is removed and the target keeps its old contents.
    if (mode_ == WriteMode::kReplace) std::remove(path_.c_str());
    throw_file_error("write", target_, "could not complete the file: " + reason);
  }
  if (mode_ == WriteMode::kReplace) rename_over(path_, target_);
}

void TextWriter::abandon() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  std::remove(path_.c_str());
}

}  // namespace slr

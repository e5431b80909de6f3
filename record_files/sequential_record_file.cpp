/*
 * Reads and writes files of variable-length records in a blocked form: a file mark byte, then each
 * record as blocks of up to 128 bytes, then an end mark. Each block is framed by its length byte
 * before and after, and 0x81 marks a full block that the record goes on past. RecordBuilder
 * gathers a record's values as bytes and remembers the first non-finite real; RecordCursor takes
 * values in order from a read record and refuses to pass its end. SequentialRecordFile moves
 * between fresh, writing, ended, reading and closed; a file made to replace another is written
 * under a temporary name and renamed only by a successful close.
 */
#include "record_files/sequential_record_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/interruption.hpp"
#include "record_files/written_files.hpp"

namespace slr {
namespace {

constexpr std::uint8_t kFileMark = 0x4B;
constexpr std::uint8_t kContinued = 0x81;  // 128 bytes, record goes on
constexpr std::uint8_t kEndMark = 0x82;
// A record of n bytes takes at least one block. For example, 300 bytes give two 0x81 blocks of 128
// bytes and a final block of 44 bytes framed by the byte 44.
constexpr std::size_t kBlockBytes = 128;

template <typename T>
void append_le(std::vector<std::uint8_t>& out, T value) {
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));  // the machine is little-endian (x86-64)
  out.insert(out.end(), raw, raw + sizeof(T));
}

}  // namespace

// values_ counts every value added, so a non-finite real can be named by its position.
RecordBuilder& RecordBuilder::i16(std::int16_t v) { ++values_; append_le(bytes_, v); return *this; }
RecordBuilder& RecordBuilder::i32(std::int32_t v) { ++values_; append_le(bytes_, v); return *this; }
RecordBuilder& RecordBuilder::f32(float v, const char* name) {
  note_real(v, name);
  append_le(bytes_, v);
  return *this;
}
RecordBuilder& RecordBuilder::f64(double v, const char* name) {
  note_real(v, name);
  append_le(bytes_, v);
  return *this;
}
RecordBuilder& RecordBuilder::byte(std::uint8_t v) { ++values_; bytes_.push_back(v); return *this; }
RecordBuilder& RecordBuilder::chars(std::string_view text) {
  ++values_;
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

// Only the first non-finite value is kept. Because values_ is counted up first, positions start at
// 1, and a bad_ordinal_ of 0 means none was found so far.
void RecordBuilder::note_real(double v, const char* name) {
  ++values_;
  if (bad_ordinal_ == 0 && !std::isfinite(v)) {
    bad_ordinal_ = values_;
    bad_name_ = name;
    bad_value_ = v;
  }
}

// Resets the count as well as the bytes, so a reused builder numbers its values from 1 again.
void RecordBuilder::clear() {
  bytes_.clear();
  values_ = 0;
  bad_ordinal_ = 0;
  bad_name_ = nullptr;
  bad_value_ = 0.0;
}

// A value without a name is named by its position: the third value added gives "value 3".
std::string RecordBuilder::non_finite_name() const {
  if (bad_name_ != nullptr) return bad_name_;
  return "value " + std::to_string(bad_ordinal_);
}

const std::uint8_t* RecordCursor::take(std::size_t n) {
  // The test is written as n > size_ - pos_ so that a huge n cannot wrap a sum. pos_ only advances
  // when the bytes are there.
  if (n > size_ - pos_) {
    throw_file_error("read", file_,
                     "record of " + std::to_string(size_) + " bytes is shorter than the " +
                         std::to_string(pos_ + n) + " bytes requested");
  }
  const std::uint8_t* p = data_ + pos_;
  pos_ += n;
  return p;
}

// memcpy from the byte buffer needs no alignment and reads the bytes in the machine's order, as
// append_le wrote them.
std::int16_t RecordCursor::i16() { std::int16_t v; std::memcpy(&v, take(2), 2); return v; }
std::int32_t RecordCursor::i32() { std::int32_t v; std::memcpy(&v, take(4), 4); return v; }
float RecordCursor::f32() { float v; std::memcpy(&v, take(4), 4); return v; }
double RecordCursor::f64() { double v; std::memcpy(&v, take(8), 8); return v; }
char RecordCursor::ch() { return static_cast<char>(*take(1)); }
std::string RecordCursor::chars(std::size_t n) {
  const std::uint8_t* p = take(n);
  return std::string(reinterpret_cast<const char*>(p), n);
}
void RecordCursor::skip(std::size_t n) { take(n); }

SequentialRecordFile::~SequentialRecordFile() {
  if (file_ == nullptr) return;
  if (replace_pending_) {
    // Interrupted rewrite of a user file: the old file stays as it was.
    std::fclose(file_);
    file_ = nullptr;
    std::remove(path_.c_str());
    return;
  }
  // A destructor must not throw, so a failure to complete the file is dropped here. A caller that
  // must know of it calls close() itself.
  try {
    close(true);
  } catch (const FileError&) {
  }
}

bool SequentialRecordFile::open_existing(const std::string& name) {
  close();
  name_ = name;
  // The name is matched without regard to case. path_ takes the name found on disk, which may
  // differ from name_.
  const auto path = find_file_nocase(name);
  if (!path) return false;
  // A file that may not be written in place (a link, no permission) is
  // still read; writing it anew is refused with the reason. A file with
  // another name is written anew as a new file at the name.
  file_ = try_open_for_update(*path, read_only_reason_, shared_);
  // When update is refused, the file is still opened for reading. read_only_reason_ keeps why, and
  // a later write without shared_ throws that reason.
  if (file_ == nullptr) file_ = std::fopen(path->c_str(), "rb");
  if (file_ == nullptr) return false;
  path_ = *path;
  mode_ = WriteMode::kDirect;
  replace_pending_ = false;
  // kFresh means nothing has been read or written yet: the first read checks the file mark, and
  // the first write truncates.
  state_ = State::kFresh;
  return true;
}

void SequentialRecordFile::create(const std::string& name, WriteMode mode) {
  close();
  // A file replaced whole takes the place of a regular file only.
  name_ = mode == WriteMode::kReplace ? name_for_replace(name) : name_for_create(name);
  mode_ = mode;
  // kReplace writes into a temporary beside the name, so the target is untouched until close.
  path_ = mode == WriteMode::kReplace ? temporary_name_for(name_) : name_;
  read_only_reason_.clear();
  shared_ = false;
  file_ = open_for_writing(path_, WriteOpen::kCreate, "create",
                           path_ == name_ ? name_ : name_ + " (its temporary " + path_ + ")");
  replace_pending_ = mode == WriteMode::kReplace;
  records_written_ = 0;
  // A new file holds its file mark at once: closed without a record it is
  // the two bytes 0x4B 0x82.
  if (std::fputc(kFileMark, file_) == EOF) throw_file_error("write", name_, std::strerror(errno));
  state_ = State::kWriting;
}

void SequentialRecordFile::write(const RecordBuilder& record) {
  // A record holding a NaN or an infinity is refused before any of its bytes are written. Its
  // number is the one it would have had: the next after those written, or 1 when the file would
  // start anew.
  if (!record.all_finite()) {
    const long number = state_ == State::kWriting ? records_written_ + 1 : 1;
    refuse_non_finite(name_, "record " + std::to_string(number), record.non_finite_name(),
                      record.non_finite_value());
  }
  write(record.bytes().data(), record.size());
}

void SequentialRecordFile::write(const std::uint8_t* data, std::size_t size) {
  if (file_ == nullptr) throw_file_error("write", name_, "file is not open");
  // The safe point comes before any byte changes, so a stop here leaves the file at a record
  // boundary.
  file_safe_point("write", name_);
  if (state_ != State::kWriting) {
    records_written_ = 0;
    // The first write after opening or rewinding starts the file anew, in
    // the file that was opened (never reopened by name), or, when that file
    // has another name, in a new file at the name.
    if (!read_only_reason_.empty() && !shared_) throw_file_error("write", name_, read_only_reason_);
    // With shared_ set, the handle that was read is dropped and path_ is created anew for writing,
    // which clears both flags.
    if (shared_) {
      std::fclose(file_);
      file_ = nullptr;
      file_ = open_for_writing(path_, WriteOpen::kCreate, "write", name_);
      shared_ = false;
      read_only_reason_.clear();
    }
    // Flushing before ftruncate keeps buffered bytes from being written back at their old offset
    // later. The file mark then goes at byte 0.
    if (std::fflush(file_) != 0 || ::ftruncate(::fileno(file_), 0) != 0) {
      throw_file_error("write", name_, std::strerror(errno));
    }
    std::rewind(file_);
    std::fputc(kFileMark, file_);
    state_ = State::kWriting;
  }
  std::size_t left = size;
  const std::uint8_t* p = data;
  // A do-while loop, so an empty record still gets one block, the two bytes 0 0, and reads back as
  // empty.
  do {
    const bool more = left > kBlockBytes;
    const std::size_t n = more ? kBlockBytes : left;
    // A record of exactly 128 bytes is one final block with the length byte 0x80. A record of 129
    // bytes gives an 0x81 block, then a block of 1 byte.
    const std::uint8_t length = more ? kContinued : static_cast<std::uint8_t>(n);
    std::fputc(length, file_);
    if (n > 0 && std::fwrite(p, 1, n, file_) != n) throw_file_error("write", name_, std::strerror(errno));
    if (std::fputc(length, file_) == EOF) throw_file_error("write", name_, std::strerror(errno));
    p += n;
    left -= n;
  } while (left > 0);
  ++records_written_;
}

void SequentialRecordFile::finish_writing() {
  // Writes the end mark once: the state moves to kEnded, so rewind, read and close after it add
  // nothing.
  if (state_ != State::kWriting) return;
  if (std::fputc(kEndMark, file_) == EOF || std::fflush(file_) != 0)
    throw_file_error("write", name_, std::strerror(errno));
  state_ = State::kEnded;
}

void SequentialRecordFile::start_reading() {
  // A file still being written is ended first, so that its records and end mark can be read back
  // from byte 0.
  finish_writing();
  std::rewind(file_);
  const int mark = std::fgetc(file_);
  if (mark != kFileMark) {
    throw_file_error("read", name_,
                     mark == EOF ? std::string("empty file, no record file mark")
                                 : "not a sequential record file (first byte is not 0x4B)");
  }
  state_ = State::kReading;
  records_read_ = 0;
}

bool SequentialRecordFile::read(std::vector<std::uint8_t>& record) {
  if (file_ == nullptr) throw_file_error("read", name_, "file is not open");
  file_safe_point("read", name_);
  if (state_ != State::kReading) start_reading();
  record.clear();
  bool first_block = true;
  for (;;) {
    const int lead = std::fgetc(file_);
    if (lead == EOF) throw_file_error("read", name_, "file ends inside a record (no end-of-file mark)");
    // The end mark is accepted only where a record would start.
    if (lead == kEndMark) {
      if (first_block) {
        // Stay at the end mark so that further reads report end of file again.
        std::fseek(file_, -1, SEEK_CUR);
        return false;
      }
      throw_file_error("read", name_, "end-of-file mark inside a record");
    }
    // Length bytes 0..128 end a record and 0x81 continues it. 0x82 was handled above, so anything
    // higher is no length.
    if (lead > kContinued) throw_file_error("read", name_, "bad block length byte");
    const std::size_t n = lead == kContinued ? kBlockBytes : static_cast<std::size_t>(lead);
    const std::size_t old = record.size();
    record.resize(old + n);
    if (n > 0 && std::fread(record.data() + old, 1, n, file_) != n)
      throw_file_error("read", name_, "file ends inside a record");
    const int trail = std::fgetc(file_);
    if (trail == EOF) throw_file_error("read", name_, "file ends inside a record");
    // The trailing copy of the length must equal the leading one. A difference means the framing
    // is off.
    if (trail != lead) throw_file_error("read", name_, "not a sequential record file (block length bytes differ)");
    first_block = false;
    if (lead != kContinued) {
      ++records_read_;
      return true;
    }
  }
}

// The record stays in buffer_ for a cursor. At end of file buffer_ is emptied; a record shorter
// than min_size throws.
bool SequentialRecordFile::read_at_least(std::size_t min_size) {
  if (!read(buffer_)) {
    buffer_.clear();
    return false;
  }
  if (buffer_.size() < min_size) {
    throw_file_error("read", name_,
                     "record of " + std::to_string(buffer_.size()) + " bytes is shorter than the " +
                         std::to_string(min_size) + " bytes requested");
  }
  return true;
}

void SequentialRecordFile::rewind() {
  if (file_ == nullptr) return;
  finish_writing();
  std::rewind(file_);
  // Any writing is ended first. In kFresh the next read checks the mark from the start, and the
  // next write truncates.
  state_ = State::kFresh;
}

void SequentialRecordFile::close(bool keep) {
  if (file_ == nullptr) return;
  // The reason of the first failure (errno's text: no space left, a
  // read-only file system ...) goes into the message.
  std::string reason;
  try {
    finish_writing();
  } catch (const FileError& error) {
    reason = error.detail();
  }
  std::FILE* f = file_;
  // file_ is cleared before fclose, so that a throw below cannot make the destructor close the
  // same FILE again.
  file_ = nullptr;
  if (replace_pending_ && keep && reason.empty()) {
    // On disk before it takes the real name.
    if (std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0) reason = std::strerror(errno);
  }
  // The first failure wins: fclose's errno is kept only when nothing failed before it.
  if (std::fclose(f) != 0 && reason.empty()) reason = std::strerror(errno);
  state_ = State::kClosed;
  const bool failed = !reason.empty();
  if (replace_pending_) {
    replace_pending_ = false;
    // A failed or unwanted replacement deletes only the temporary and leaves the old file at
    // name_. Only a complete, kept one is renamed over it.
    if (failed || !keep) {
      std::remove(path_.c_str());
      if (failed) throw_file_error("write", name_, "could not complete the file: " + reason);
      return;
    }
    rename_over(path_, name_);
    return;
  }
  // For a file that is not a replacement, keep=false deletes the file itself, found by path_
  // without regard to case.
  if (!keep) delete_file_nocase(path_);
  if (failed) throw_file_error("close", name_, "could not complete the file: " + reason);
}

}  // namespace slr

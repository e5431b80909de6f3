// Sequential record files: the machine-form files of the suite (ZEKE.DAT,
// ZEKL.TMP, ZEKL.TUV, the term files, ZEKINIT.DAT, zekchap.dat, ...).
//
// Byte layout: the file mark 0x4B, then each record as a chain of blocks
// (length byte L, L data bytes, the same L again; L = 0x81 carries 128 bytes
// and continues the record, L = 0..0x80 is the record's last block), then the
// end-of-file mark 0x82. Values inside a record are packed back to back,
// little-endian, without padding: records are built and taken apart value
// by value with RecordBuilder and RecordCursor, never by copying a struct.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "record_files/text_files.hpp"

namespace slr {

// Builds the bytes of one record. Each value counts as one value of the
// record (from 1); a real may carry its name for the writer's message. The
// builder remembers the first real that is not a finite number, and every
// writer of the file layer refuses such a record (refuse_non_finite).
class RecordBuilder {
 public:
  RecordBuilder& i16(std::int16_t v);
  RecordBuilder& i32(std::int32_t v);
  RecordBuilder& f32(float v, const char* name = nullptr);
  RecordBuilder& f64(double v, const char* name = nullptr);
  RecordBuilder& chars(std::string_view text);  // one byte per character
  RecordBuilder& byte(std::uint8_t v);
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  void clear();

  // The first real of the record that is not a finite number: its place
  // among the values (from 1), its name when given and its value.
  bool all_finite() const { return bad_ordinal_ == 0; }
  // "Cr" or "value 4".
  std::string non_finite_name() const;
  double non_finite_value() const { return bad_value_; }

 private:
  void note_real(double v, const char* name);
  std::vector<std::uint8_t> bytes_;
  int values_ = 0;
  int bad_ordinal_ = 0;
  const char* bad_name_ = nullptr;
  double bad_value_ = 0.0;
};

// Takes the values of one record in order. Asking for more bytes than the
// record holds throws FileError ("read", file, ...).
class RecordCursor {
 public:
  RecordCursor(const std::uint8_t* data, std::size_t size, const std::string& file)
      : data_(data), size_(size), file_(file) {}
  std::int16_t i16();
  std::int32_t i32();
  float f32();
  double f64();
  char ch();
  std::string chars(std::size_t n);
  void skip(std::size_t n);
  std::size_t remaining() const { return size_ - pos_; }
  std::size_t position() const { return pos_; }

 private:
  const std::uint8_t* take(std::size_t n);
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  const std::string& file_;
};

class SequentialRecordFile {
 public:
  SequentialRecordFile() = default;
  SequentialRecordFile(const SequentialRecordFile&) = delete;
  SequentialRecordFile& operator=(const SequentialRecordFile&) = delete;
  // Closes (writing the end mark of a file being written). A file opened
  // with WriteMode::kReplace and not closed keeps its old contents.
  ~SequentialRecordFile();

  // Opens an existing file for reading (and rewinding); false when missing.
  // Writing into it starts it anew in place; a file that may not be
  // written in place (a symbolic link, one without write permission) is
  // refused then: FileError "write <name>". A file that has another name
  // (a hard link) is started anew as a new file at the name, and the other
  // name keeps the file as it was.
  bool open_existing(const std::string& name);
  // Creates the file for writing; kDirect or kReplace. Throws FileError.
  void create(const std::string& name, WriteMode mode = WriteMode::kDirect);

  // Appends one record. A record holding a real that is not a finite
  // number is refused: the program stops naming the file, the record
  // number and the value (refuse_non_finite), and nothing of it is written.
  void write(const RecordBuilder& record);
  // Appends bytes that an earlier record of the suite holds (a copy).
  void write(const std::uint8_t* data, std::size_t size);

  // Reads the next record whole into `record`; false at end of file.
  // Throws FileError when the file is not a sequential record file.
  bool read(std::vector<std::uint8_t>& record);
  // Reads the next record and requires at least min_size bytes in it
  // (FileError otherwise); false at end of file. The record stays in an
  // internal buffer until the next read; cursor() walks it.
  bool read_at_least(std::size_t min_size);
  RecordCursor cursor() const { return RecordCursor(buffer_.data(), buffer_.size(), name_); }
  // Number (from 1) of the record last read since the file was opened or
  // rewound, for messages naming a damaged record.
  long record_number() const { return records_read_; }
  std::size_t record_size() const { return buffer_.size(); }

  // Back to the first record: a file being written gets its end mark, and
  // the next operation (read or write) starts from byte 0.
  void rewind();
  // Closes the file; with keep = false deletes it.
  void close(bool keep = true);
  bool is_open() const { return file_ != nullptr; }
  const std::string& name() const { return name_; }

 private:
  enum class State { kClosed, kFresh, kReading, kWriting, kEnded };
  void finish_writing();
  void start_reading();
  std::FILE* file_ = nullptr;
  std::string name_, path_;
  WriteMode mode_ = WriteMode::kDirect;
  bool replace_pending_ = false;
  State state_ = State::kClosed;
  long records_written_ = 0;
  long records_read_ = 0;  // since the file was created or last started anew
  std::vector<std::uint8_t> buffer_;
  std::string read_only_reason_;  // why an existing file is not written anew, or ""
  bool shared_ = false;           // refused only for its other name: written anew as a new file
};

}  // namespace slr

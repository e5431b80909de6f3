// Direct record files: fixed-length records without header, record n
// (from 1) at byte (n - 1) * length. Used for the prediction file ZEKL.DAT
// (100-byte records) and work files of 51 and 44 bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "record_files/text_files.hpp"

namespace slr {

class RecordBuilder;

// Where the reals lie in the records of a direct record file, so that the
// writer can refuse a record that holds a value that is not a finite number
// (refuse_non_finite). `name` gives the name of real `field` (0-based, in
// the order of `fields`) of a record, which may depend on the record's
// kind; without it the message says "field k (bytes a-b)".
struct RealField {
  std::size_t offset;  // byte offset in the record
  std::size_t bytes;   // 4 (32-bit real) or 8 (64-bit real)
};
struct RealFieldLayout {
  std::vector<RealField> fields;
  std::string (*name)(const std::uint8_t* record, std::size_t field) = nullptr;
};

class DirectRecordFile {
 public:
  DirectRecordFile() = default;
  DirectRecordFile(const DirectRecordFile&) = delete;
  DirectRecordFile& operator=(const DirectRecordFile&) = delete;
  // A file destroyed while open (a stop unwinding the program) is closed; a
  // file created with WriteMode::kReplace then leaves its target as it was.
  ~DirectRecordFile();

  // Opens an existing file for reading and writing; false when missing.
  // A file that may not be written in place (a symbolic link, one without
  // write permission) is opened for reading, and a write into it is the
  // FileError "write <name>: <reason>". A file that has another name (a
  // hard link) is read as it is; before the first write the name gets a
  // copy of its own (make_file_of_its_own), which takes the write, and the
  // other name keeps the file as it was.
  // `reals` (kept by reference, a table of static storage) tells the
  // writer where the reals of a record lie; every file the suite writes
  // passes it.
  bool open_existing(const std::string& name, std::size_t record_length,
                     const RealFieldLayout* reals = nullptr);
  // Creates the file anew (empty). kDirect truncates the named file and
  // writes in place; kReplace writes a temporary file in the same directory
  // that close() renames over the target once it is complete (flushed to
  // disk first), so an interrupted run never leaves a partial file under
  // the real name. Throws FileError.
  void create(const std::string& name, std::size_t record_length, WriteMode mode = WriteMode::kDirect,
              const RealFieldLayout* reals = nullptr);

  // Reads record n (1-based) into buf (record_length bytes); false when the
  // record lies beyond the last whole record.
  bool read(std::int32_t n, std::uint8_t* buf);
  // Writes record n: an existing record is replaced in place, n = count + 1
  // appends; a gap beyond the end is filled with zero bytes. A record
  // holding a real that is not a finite number (where the layout of the
  // file puts its reals) is refused: the program stops naming the file, the
  // record number and the field, and the record is not written.
  void write(std::int32_t n, const std::uint8_t* buf);
  // The same for a record built value by value (the builder knows its
  // reals); the record must have the file's record length.
  void write(std::int32_t n, const RecordBuilder& record);
  // Number of whole records in the file. The layer keeps the count and its
  // position in the file, so that reading or writing the next record in
  // order costs no positioning.
  std::int32_t record_count() const { return count_; }
  // Bytes after the last whole record of an existing file (an interrupted
  // writer); 0 for a sound file.
  std::size_t trailing_bytes() const { return trailing_; }
  void flush();
  // keep = false deletes the file (for kReplace: the target stays as it was).
  void close(bool keep = true);
  bool is_open() const { return file_ != nullptr; }
  const std::string& name() const { return name_; }
  std::size_t record_length() const { return length_; }

 private:
  enum class LastOperation { kNone, kRead, kWrite };
  void position_at(long offset, LastOperation next);
  // The first write into a file with another name: the name gets a copy
  // of its own, reopened for reading and writing.
  void take_file_of_its_own();

  std::FILE* file_ = nullptr;
  std::string name_, path_;
  std::size_t length_ = 0;
  std::int32_t count_ = 0;
  std::size_t trailing_ = 0;
  long position_ = -1;  // byte offset of the stream, -1 unknown
  LastOperation last_ = LastOperation::kNone;
  bool replace_pending_ = false;
  const RealFieldLayout* reals_ = nullptr;
  std::string read_only_reason_;  // why an existing file is not written in place, or ""
  bool shared_ = false;           // refused only for its other name: copied before the first write
};

// Little-endian packing of fixed-offset fields inside a direct record.
void put_i16(std::uint8_t* rec, std::size_t offset, std::int16_t v);
void put_i32(std::uint8_t* rec, std::size_t offset, std::int32_t v);
void put_f32(std::uint8_t* rec, std::size_t offset, float v);
void put_f64(std::uint8_t* rec, std::size_t offset, double v);
std::int16_t get_i16(const std::uint8_t* rec, std::size_t offset);
std::int32_t get_i32(const std::uint8_t* rec, std::size_t offset);
float get_f32(const std::uint8_t* rec, std::size_t offset);
double get_f64(const std::uint8_t* rec, std::size_t offset);

}  // namespace slr

/*
 * Reads and writes fixed-length records by number through one stdio stream opened for update. The
 * object tracks the stream's byte offset and whether the last operation was a read or a write, so
 * that position_at seeks only when needed. A file created with kReplace is written under a
 * temporary name, and close() renames it over the target or removes it. Each write checks the
 * reals listed in the file's RealFieldLayout and refuses values that are not finite. A file that
 * may only be read, or that has another name, is opened read-only or copied before the first
 * write.
 */
#include "record_files/direct_record_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/interruption.hpp"
#include "record_files/sequential_record_file.hpp"
#include "record_files/written_files.hpp"

namespace slr {

// Unwinding skips the checks that close() makes; a kReplace file loses only its temporary, so the
// target keeps its earlier contents.
DirectRecordFile::~DirectRecordFile() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  if (replace_pending_) std::remove(path_.c_str());
}

// Returns false both for a missing name and for a file that cannot be opened even for reading; any
// file open before is closed first.
bool DirectRecordFile::open_existing(const std::string& name, std::size_t record_length,
                                     const RealFieldLayout* reals) {
  close();
  reals_ = reals;
  name_ = name;
  length_ = record_length;
  const auto path = find_file_nocase(name);
  if (!path) return false;
  // A file that may not be written in place (a link, no permission) is
  // still read; a write into it is refused with the reason. A file with
  // another name is read as it is and copied before the first write.
  file_ = try_open_for_update(*path, read_only_reason_, shared_);
  // The read-only fallback leaves read_only_reason_ set by try_open_for_update, and write() later
  // throws that reason.
  if (file_ == nullptr) file_ = std::fopen(path->c_str(), "rb");
  if (file_ == nullptr) return false;
  path_ = *path;
  name_ = *path;
  if (std::fseek(file_, 0, SEEK_END) != 0) throw_file_error("read", name_, std::strerror(errno));
  const long bytes = std::ftell(file_);
  if (bytes < 0) throw_file_error("read", name_, std::strerror(errno));
  // A record length of 0 is treated as 1 to avoid dividing by zero. For example, 250 bytes in
  // 100-byte records give count_ 2 and trailing_ 50.
  const long length = static_cast<long>(length_ == 0 ? 1 : length_);
  count_ = static_cast<std::int32_t>(bytes / length);
  trailing_ = static_cast<std::size_t>(bytes % length);
  // The stream stands at the end after the size check, so an append to a sound file (offset ==
  // bytes) needs no seek.
  position_ = bytes;
  last_ = LastOperation::kNone;
  replace_pending_ = false;
  return true;
}

void DirectRecordFile::create(const std::string& name, std::size_t record_length, WriteMode mode,
                              const RealFieldLayout* reals) {
  close();
  reals_ = reals;
  // A file replaced whole takes the place of a regular file only.
  name_ = mode == WriteMode::kReplace ? name_for_replace(name) : name_for_create(name);
  replace_pending_ = mode == WriteMode::kReplace;
  path_ = replace_pending_ ? temporary_name_for(name_) : name_;
  length_ = record_length;
  read_only_reason_.clear();
  shared_ = false;
  file_ = open_for_writing(path_, WriteOpen::kCreate, "create",
                           path_ == name_ ? name_ : name_ + " (its temporary " + path_ + ")");
  count_ = 0;
  trailing_ = 0;
  position_ = 0;
  last_ = LastOperation::kNone;
}

void DirectRecordFile::position_at(long offset, LastOperation next) {
  // The stream needs a positioning call when it changes between reading
  // and writing; in order, one record after the other, it needs none.
  if (offset == position_ && (last_ == next || last_ == LastOperation::kNone)) return;
  if (std::fseek(file_, offset, SEEK_SET) != 0) {
    // A failed seek leaves the offset unknown (-1), so the next call always seeks again.
    position_ = -1;
    throw_file_error(next == LastOperation::kRead ? "read" : "write", name_, std::strerror(errno));
  }
  position_ = offset;
}

bool DirectRecordFile::read(std::int32_t n, std::uint8_t* buf) {
  if (file_ == nullptr) throw_file_error("read", name_, "file is not open");
  file_safe_point("read", name_);
  // Record 0, negative numbers and numbers past count_ return false; a partial trailing record is
  // never read.
  if (n < 1 || n > count_) return false;
  // Record 3 of 100-byte records starts at byte 200.
  const long offset = static_cast<long>(n - 1) * static_cast<long>(length_);
  position_at(offset, LastOperation::kRead);
  if (std::fread(buf, 1, length_, file_) != length_) {
    position_ = -1;
    throw_file_error("read", name_, "record " + std::to_string(n));
  }
  position_ = offset + static_cast<long>(length_);
  last_ = LastOperation::kRead;
  return true;
}

void DirectRecordFile::write(std::int32_t n, const RecordBuilder& record) {
  if (file_ == nullptr) throw_file_error("write", name_, "file is not open");
  if (record.size() != length_) {
    throw_file_error("write", name_,
                     "record " + std::to_string(n) + " of " + std::to_string(record.size()) +
                         " bytes in a file of " + std::to_string(length_) + "-byte records");
  }
  // The builder finds its own non-finite value by name before any byte reaches the raw write
  // below.
  if (!record.all_finite()) {
    refuse_non_finite(name_, "record " + std::to_string(n), record.non_finite_name(), record.non_finite_value());
  }
  write(n, record.bytes().data());
}

void DirectRecordFile::write(std::int32_t n, const std::uint8_t* buf) {
  if (file_ == nullptr) throw_file_error("write", name_, "file is not open");
  // A shared file passes this check because it is copied just below; a file that may only be read
  // is refused here.
  if (!read_only_reason_.empty() && !shared_) throw_file_error("write", name_, read_only_reason_);
  file_safe_point("write", name_);
  if (n < 1) throw_file_error("write", name_, "record number " + std::to_string(n));
  if (shared_) take_file_of_its_own();
  if (reals_ != nullptr) {
    // A record rewritten in place (a rejection mark) may keep a damaged
    // value that the file already holds: only a value the writer brings is
    // refused.
    std::vector<std::uint8_t> old;
    for (std::size_t k = 0; k < reals_->fields.size(); ++k) {
      const RealField& field = reals_->fields[k];
      if (field.offset + field.bytes > length_) continue;
      const double value = field.bytes == 4 ? static_cast<double>(get_f32(buf, field.offset))
                                            : get_f64(buf, field.offset);
      if (std::isfinite(value)) continue;
      // For an existing record, the old record is read once, lazily, and a non-finite field whose
      // bytes are unchanged is let through. Only a new value is refused.
      if (n <= count_) {
        if (old.empty()) {
          old.resize(length_);
          read(n, old.data());
        }
        if (std::memcmp(old.data() + field.offset, buf + field.offset, field.bytes) == 0) continue;
      }
      const std::string name =
          reals_->name != nullptr
              ? reals_->name(buf, k)
              : "field " + std::to_string(k + 1) + " (bytes " + std::to_string(field.offset) + "-" +
                    std::to_string(field.offset + field.bytes - 1) + ")";
      refuse_non_finite(name_, "record " + std::to_string(n), name, value);
    }
  }
  // With count_ 2 and n 5, records 3 and 4 are first written as zeros through this same method.
  // Zeros are finite, so the real check passes.
  if (n > count_ + 1) {
    // Records between the end and n are written as zero bytes.
    std::vector<std::uint8_t> zeros(length_, 0);
    for (std::int32_t k = count_ + 1; k < n; ++k) write(k, zeros.data());
  }
  const long offset = static_cast<long>(n - 1) * static_cast<long>(length_);
  position_at(offset, LastOperation::kWrite);
  if (std::fwrite(buf, 1, length_, file_) != length_) {
    position_ = -1;
    throw_file_error("write", name_, "record " + std::to_string(n) + ": " + std::strerror(errno));
  }
  position_ = offset + static_cast<long>(length_);
  last_ = LastOperation::kWrite;
  // Rewriting an existing record keeps count_; only an append past the end raises it.
  if (n > count_) count_ = n;
}

void DirectRecordFile::take_file_of_its_own() {
  // An empty reason from make_file_of_its_own means the copy was made; the error message joins
  // both reasons.
  const std::string reason = make_file_of_its_own(path_);
  if (!reason.empty()) throw_file_error("write", name_, read_only_reason_ + "; no copy of its own was made: " + reason);
  // The stream of the other names' file is given up for the copy.
  std::fclose(file_);
  file_ = nullptr;
  shared_ = false;
  // The new stream's offset is unknown, so the next write seeks.
  position_ = -1;
  last_ = LastOperation::kNone;
  file_ = open_for_writing(path_, WriteOpen::kUpdate, "write", name_);
  read_only_reason_.clear();
}

void DirectRecordFile::flush() {
  if (file_ != nullptr) std::fflush(file_);
}

void DirectRecordFile::close(bool keep) {
  if (file_ == nullptr) return;
  // errno's text of the first failure goes into the message.
  std::string reason;
  if (std::fflush(file_) != 0) reason = std::strerror(errno);
  // fsync runs only for a kept kReplace file, so its contents are on disk before the rename puts
  // it under the real name.
  if (replace_pending_ && keep && reason.empty() && ::fsync(::fileno(file_)) != 0) reason = std::strerror(errno);
  // Only the first failure's errno text is kept; fclose still runs after a failed flush.
  if (std::fclose(file_) != 0 && reason.empty()) reason = std::strerror(errno);
  const bool failed = !reason.empty();
  file_ = nullptr;
  count_ = 0;
  trailing_ = 0;
  position_ = -1;
  last_ = LastOperation::kNone;
  if (replace_pending_) {
    replace_pending_ = false;
    // A failed or discarded replacement removes only the temporary; the target is never touched on
    // that path.
    if (failed || !keep) {
      std::remove(path_.c_str());
      if (failed) throw_file_error("write", name_, "could not complete the file: " + reason);
      return;
    }
    rename_over(path_, name_);
    return;
  }
  // For a file written in place, keep = false removes the file itself, and a failure is still
  // reported after the removal.
  if (!keep) std::remove(path_.c_str());
  if (failed) throw_file_error("close", name_, "could not complete the file: " + reason);
}

// Fields are copied with memcpy, so an offset need not be aligned for the value's type; the caller
// keeps offset plus width within the record.
void put_i16(std::uint8_t* rec, std::size_t offset, std::int16_t v) { std::memcpy(rec + offset, &v, 2); }
void put_i32(std::uint8_t* rec, std::size_t offset, std::int32_t v) { std::memcpy(rec + offset, &v, 4); }
void put_f32(std::uint8_t* rec, std::size_t offset, float v) { std::memcpy(rec + offset, &v, 4); }
void put_f64(std::uint8_t* rec, std::size_t offset, double v) { std::memcpy(rec + offset, &v, 8); }
std::int16_t get_i16(const std::uint8_t* rec, std::size_t offset) { std::int16_t v; std::memcpy(&v, rec + offset, 2); return v; }
std::int32_t get_i32(const std::uint8_t* rec, std::size_t offset) { std::int32_t v; std::memcpy(&v, rec + offset, 4); return v; }
float get_f32(const std::uint8_t* rec, std::size_t offset) { float v; std::memcpy(&v, rec + offset, 4); return v; }
double get_f64(const std::uint8_t* rec, std::size_t offset) { double v; std::memcpy(&v, rec + offset, 8); return v; }

}  // namespace slr

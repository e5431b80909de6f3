#include "record_files/direct_record_file.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"

namespace slr {

DirectRecordFile::~DirectRecordFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool DirectRecordFile::open_existing(const std::string& name, std::size_t record_length) {
  close();
  name_ = name;
  length_ = record_length;
  const auto path = find_file_nocase(name);
  if (!path) return false;
  file_ = std::fopen(path->c_str(), "r+b");
  if (file_ == nullptr) file_ = std::fopen(path->c_str(), "rb");
  if (file_ == nullptr) return false;
  path_ = *path;
  return true;
}

void DirectRecordFile::create(const std::string& name, std::size_t record_length) {
  close();
  name_ = name_for_create(name);
  path_ = name_;
  length_ = record_length;
  file_ = std::fopen(path_.c_str(), "w+b");
  if (file_ == nullptr) throw_file_error("create", name_, std::strerror(errno));
}

bool DirectRecordFile::read(std::int32_t n, std::uint8_t* buf) {
  if (file_ == nullptr) throw_file_error("read", name_, "file is not open");
  if (n < 1 || n > record_count()) return false;
  if (std::fseek(file_, static_cast<long>(n - 1) * static_cast<long>(length_), SEEK_SET) != 0 ||
      std::fread(buf, 1, length_, file_) != length_) {
    throw_file_error("read", name_, "record " + std::to_string(n));
  }
  return true;
}

void DirectRecordFile::write(std::int32_t n, const std::uint8_t* buf) {
  if (file_ == nullptr) throw_file_error("write", name_, "file is not open");
  if (n < 1) throw_file_error("write", name_, "record number " + std::to_string(n));
  const std::int32_t count = record_count();
  if (n > count + 1) {
    // Records between the end and n are written as zero bytes.
    std::vector<std::uint8_t> zeros(length_, 0);
    for (std::int32_t k = count + 1; k < n; ++k) write(k, zeros.data());
  }
  if (std::fseek(file_, static_cast<long>(n - 1) * static_cast<long>(length_), SEEK_SET) != 0 ||
      std::fwrite(buf, 1, length_, file_) != length_) {
    throw_file_error("write", name_, "record " + std::to_string(n) + ": " + std::strerror(errno));
  }
}

std::int32_t DirectRecordFile::record_count() const {
  if (file_ == nullptr || length_ == 0) return 0;
  std::fseek(file_, 0, SEEK_END);
  const long bytes = std::ftell(file_);
  return bytes < 0 ? 0 : static_cast<std::int32_t>(bytes / static_cast<long>(length_));
}

void DirectRecordFile::flush() {
  if (file_ != nullptr) std::fflush(file_);
}

void DirectRecordFile::close(bool keep) {
  if (file_ == nullptr) return;
  const bool failed = std::fclose(file_) != 0;
  file_ = nullptr;
  if (!keep) std::remove(path_.c_str());
  if (failed) throw_file_error("close", name_, std::strerror(errno));
}

void put_i16(std::uint8_t* rec, std::size_t offset, std::int16_t v) { std::memcpy(rec + offset, &v, 2); }
void put_i32(std::uint8_t* rec, std::size_t offset, std::int32_t v) { std::memcpy(rec + offset, &v, 4); }
void put_f32(std::uint8_t* rec, std::size_t offset, float v) { std::memcpy(rec + offset, &v, 4); }
void put_f64(std::uint8_t* rec, std::size_t offset, double v) { std::memcpy(rec + offset, &v, 8); }
std::int16_t get_i16(const std::uint8_t* rec, std::size_t offset) { std::int16_t v; std::memcpy(&v, rec + offset, 2); return v; }
std::int32_t get_i32(const std::uint8_t* rec, std::size_t offset) { std::int32_t v; std::memcpy(&v, rec + offset, 4); return v; }
float get_f32(const std::uint8_t* rec, std::size_t offset) { float v; std::memcpy(&v, rec + offset, 4); return v; }
double get_f64(const std::uint8_t* rec, std::size_t offset) { double v; std::memcpy(&v, rec + offset, 8); return v; }

}  // namespace slr

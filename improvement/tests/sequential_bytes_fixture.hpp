// Sequential record files built and taken apart byte by byte, without the
// record file layer: the file mark 0x4B, each record of at most 128 bytes as
// one block (length byte, data, length byte), the end mark 0x82. Values are
// little-endian at fixed offsets.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/temp_directory.hpp"

namespace slr::testing {

using Bytes = std::vector<unsigned char>;

inline void put_i16(Bytes& b, std::size_t offset, std::int16_t v) {
  if (b.size() < offset + 2) b.resize(offset + 2);
  const auto u = static_cast<std::uint16_t>(v);
  b[offset] = static_cast<unsigned char>(u & 0xFF);
  b[offset + 1] = static_cast<unsigned char>(u >> 8);
}

inline void put_f64(Bytes& b, std::size_t offset, double v) {
  if (b.size() < offset + 8) b.resize(offset + 8);
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) b[offset + static_cast<std::size_t>(i)] = static_cast<unsigned char>(u >> (8 * i));
}

inline std::int16_t get_i16(const Bytes& b, std::size_t offset) {
  const auto u = static_cast<std::uint16_t>(b.at(offset) | (b.at(offset + 1) << 8));
  return static_cast<std::int16_t>(u);
}

inline double get_f64(const Bytes& b, std::size_t offset) {
  std::uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | b.at(offset + static_cast<std::size_t>(i));
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

inline void write_sequential_file(const std::string& name, const std::vector<Bytes>& records) {
  Bytes file{0x4B};
  for (const Bytes& r : records) {
    if (r.size() > 128) throw std::invalid_argument("fixture records hold at most 128 bytes");
    const auto length = static_cast<unsigned char>(r.size());
    file.push_back(length);
    file.insert(file.end(), r.begin(), r.end());
    file.push_back(length);
  }
  file.push_back(0x82);
  write_bytes(name, file);
}

// The records of a file whose records are single blocks.
inline std::vector<Bytes> read_sequential_file(const std::string& name) {
  const std::vector<unsigned char> file = read_bytes(name);
  if (file.empty() || file.front() != 0x4B) throw std::runtime_error(name + ": no file mark");
  std::vector<Bytes> records;
  std::size_t pos = 1;
  while (pos < file.size() && file[pos] != 0x82) {
    const std::size_t length = file[pos];
    if (length > 128 || pos + length + 2 > file.size() || file[pos + length + 1] != length) {
      throw std::runtime_error(name + ": bad block at byte " + std::to_string(pos));
    }
    records.emplace_back(file.begin() + static_cast<long>(pos + 1), file.begin() + static_cast<long>(pos + 1 + length));
    pos += length + 2;
  }
  if (pos + 1 != file.size()) throw std::runtime_error(name + ": no end mark at the end");
  return records;
}

}  // namespace slr::testing

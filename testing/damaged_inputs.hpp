// Test support: damaged inputs. The writers of the file layer refuse a value
// that is not a finite number, so a fixture that must hold one in a
// sequential record file writes that record as a copy of its bytes, and a
// fixture written by a program's own writer holds a finite stand-in that is
// then replaced, byte for byte, by the damaged value.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "record_files/sequential_record_file.hpp"
#include "testing/temp_directory.hpp"

namespace slr::testing {

// Writes the record's bytes without the writer's check of its reals.
inline void write_damaged_record(SequentialRecordFile& file, const RecordBuilder& record) {
  file.write(record.bytes().data(), record.size());
}

// A finite value no fixture holds otherwise.
constexpr double kStandIn = 7.25e77;

// Puts `damaged` in place of every double `stand_in` in the file `name`
// (there must be one at least).
inline void replace_stand_in(const std::string& name, double damaged, double stand_in = kStandIn) {
  std::vector<unsigned char> bytes = read_bytes(name);
  unsigned char pattern[8], value[8];
  std::memcpy(pattern, &stand_in, 8);
  std::memcpy(value, &damaged, 8);
  std::size_t found = 0;
  for (std::size_t i = 0; i + 8 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, pattern, 8) == 0) {
      ++found;
      std::memcpy(bytes.data() + i, value, 8);
    }
  }
  if (found == 0) throw std::logic_error(name + ": no stand-in to replace");
  write_bytes(name, bytes);
}

// Replaces the 8-byte value at `place` (from 1) of record `record` (from 1)
// of the sequential record file `name`, keeping every other byte.
inline void replace_record_value(const std::string& name, int record, int place, double value) {
  std::vector<std::vector<std::uint8_t>> records;
  {
    SequentialRecordFile in;
    if (!in.open_existing(name)) throw std::logic_error(name + ": no such file");
    for (std::vector<std::uint8_t> r; in.read(r);) records.push_back(r);
  }
  const auto k = static_cast<std::size_t>(record - 1);
  const auto at = static_cast<std::size_t>(8 * (place - 1));
  if (record < 1 || k >= records.size() || place < 1 || at + 8 > records[k].size())
    throw std::logic_error(name + ": no value " + std::to_string(place) + " in record " + std::to_string(record));
  std::memcpy(records[k].data() + at, &value, 8);
  SequentialRecordFile out;
  out.create(name);
  for (const auto& r : records) out.write(r.data(), r.size());
}

}  // namespace slr::testing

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

}  // namespace slr::testing

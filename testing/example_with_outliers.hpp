// Test support: the example working directory brought to ZEKLQAW with
// normal points that its fit rejects, so that ZEKLQAW sets rejection marks
// in ZEKL.DAT.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testing/temp_directory.hpp"

namespace slr::testing {

// The example (`example_dir`) after obsprep and ZEKL (the programs of
// `bin_dir`, ending in '/') in the current directory, with every 70th
// normal point of Greenbelt (7105) from the tenth on 20 m off: eight points
// that ZEKLQAW rejects and marks in ZEKL.DAT (100-byte records: range in
// metres at byte 16, station number at byte 88). False when a step failed.
inline bool prepare_example_with_outliers(const std::string& bin_dir, const std::string& example_dir) {
  const std::string command = "cp -R '" + example_dir + "/.' . && printf 'LAG9503A.NPT\\nY\\nLAG9503B.NPT\\nN\\n' | '" +
                              bin_dir + "obsprep' > obsprep.out 2>&1 && '" + bin_dir + "ZEKL' > zekl.out 2>&1";
  const int status = std::system(("bash -c \"" + command + "\"").c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  std::vector<unsigned char> zekl = read_bytes("ZEKL.DAT");
  int greenbelt = 0, moved = 0;
  for (std::size_t at = 0; at + 100 <= zekl.size(); at += 100) {
    std::int16_t station = 0;
    std::memcpy(&station, zekl.data() + at + 88, 2);
    if (station != 7105) continue;
    if (greenbelt++ < 10 || (greenbelt - 11) % 70 != 0 || moved == 8) continue;
    double range = 0.0;
    std::memcpy(&range, zekl.data() + at + 16, 8);
    range += 20.0;
    std::memcpy(zekl.data() + at + 16, &range, 8);
    ++moved;
  }
  write_bytes("ZEKL.DAT", zekl);
  return moved == 8;
}

}  // namespace slr::testing

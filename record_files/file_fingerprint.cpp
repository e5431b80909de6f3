/*
 * Fingerprints either a file's bytes or a list of text lines with the Fnv1a accumulator, and turns
 * the 64-bit result into 16 hex digits and back, so a fingerprint can be written as text and
 * compared later.
 */
#include "record_files/file_fingerprint.hpp"

#include <cstdio>

namespace slr {

std::optional<std::uint64_t> whole_file_fingerprint(const std::string& path, std::uint64_t offset_basis) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  Fnv1a fnv{offset_basis};
  unsigned char buffer[8192];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) fnv.add(buffer, got);
  // The read loop stops both at end of file and on a read error; ferror tells them apart, so a
  // failed read gives nothing rather than the fingerprint of a truncated prefix.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return fnv.h;
}

std::uint64_t text_lines_fingerprint(const std::vector<std::string>& lines) {
  Fnv1a fnv;
  for (const std::string& line : lines) {
    fnv.add(line);
    // Each line, the last one included, is followed by "\r\n".
    fnv.add(std::string("\r\n"));
  }
  return fnv.h;
}

std::string fingerprint_text(std::uint64_t fingerprint) {
  char text[24];
  // Zero-padded lowercase, so every value gives exactly 16 digits: 255 gives "00000000000000ff".
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fingerprint));
  return text;
}

std::optional<std::uint64_t> parse_fingerprint_text(const std::string& text) {
  // Exactly 16 digits fit 64 bits, so the shifts cannot overflow; either letter case is accepted.
  if (text.size() != 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace slr

// Fingerprints of files: a 64-bit FNV-1a hash of their bytes, by which a
// program tells one state of a file from another (the ZEKL.DAT that thgen
// corrected, the STNQAW.KTB a global solution read and the one it wrote).
// Not a protection against deliberate forgery: two different files of the
// suite's size share a fingerprint with a chance of about 1 in 1.8e19.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace slr {

// FNV-1a, 64 bits, fed in pieces. The offset basis is the published one
// unless a caller must reproduce fingerprints made with another.
struct Fnv1a {
  static constexpr std::uint64_t kOffsetBasis = 14695981039346656037ull;
  std::uint64_t h = kOffsetBasis;
  void add(const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      h ^= bytes[i];
      h *= 1099511628211ull;
    }
  }
  void add(const std::string& text) { add(reinterpret_cast<const unsigned char*>(text.data()), text.size()); }
};

// The fingerprint of every byte of the file `path` as it stands (the name
// taken as written), or nothing when it cannot be opened or read.
std::optional<std::uint64_t> whole_file_fingerprint(const std::string& path,
                                                    std::uint64_t offset_basis = Fnv1a::kOffsetBasis);

// The fingerprint of the file that a text writer makes of `lines`: each
// line followed by the line end CR LF.
std::uint64_t text_lines_fingerprint(const std::vector<std::string>& lines);

// Sixteen lower-case hexadecimal digits.
std::string fingerprint_text(std::uint64_t fingerprint);

// The value of sixteen hexadecimal digits, or nothing for any other text.
std::optional<std::uint64_t> parse_fingerprint_text(const std::string& text);

}  // namespace slr

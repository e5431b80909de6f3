// Support of the fuzz targets: each target writes the fuzzer's bytes to the
// file a reader of the suite reads, in a private scratch directory, and
// calls that reader as the programs call it.
//
// What a reader promises, and what a target checks: the bytes give either
// a clear refusal (the suite's FileError naming file and record, or a
// program stop), or values that are finite numbers where the record holds
// numbers. Anything else (another exception, a non-finite value, a crash,
// a sanitizer report) is a finding: the target aborts.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "record_files/console.hpp"
#include "record_files/errors.hpp"

namespace slr::fuzz {

// Enters a fresh scratch directory once per process, and sends the
// programs' screen lines to /dev/null (the fuzzer reports on stderr).
inline void enter_scratch_directory() {
  static bool entered = false;
  if (entered) return;
  entered = true;
  char tmpl[] = "/tmp/slr_fuzz_XXXXXX";
  if (::mkdtemp(tmpl) == nullptr || ::chdir(tmpl) != 0) std::abort();
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

inline void write_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

inline void write_file(const std::string& name, const std::string& text) {
  write_file(name, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A value the reader hands on as a number must be one.
inline void require_finite(double value, const char* what) {
  if (!std::isfinite(value)) {
    std::fprintf(stderr, "non-finite value accepted: %s = %g\n", what, value);
    std::abort();
  }
}

// Runs a reader on the bytes written to `name`. A FileError must name the
// file it was about; a ProgramStop is a clear refusal too.
template <class Read>
int run_reader(const std::uint8_t* data, std::size_t size, const std::string& name, Read&& read) {
  enter_scratch_directory();
  write_file(name, data, size);
  try {
    read();
  } catch (const FileError& e) {
    if (e.file().empty()) {
      std::fprintf(stderr, "file error without a file name: %s\n", e.what());
      std::abort();
    }
  } catch (const ProgramStop&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unexpected exception from the reader of %s: %s\n", name.c_str(), e.what());
    std::abort();
  }
  screen().finish();
  return 0;
}

}  // namespace slr::fuzz

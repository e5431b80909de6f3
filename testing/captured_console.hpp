// Test support: a Console whose output is kept in a temporary file and can
// be read back as text.
#pragma once

#include <cstdio>
#include <string>

#include "record_files/console.hpp"

namespace slr::testing {

class CapturedConsole {
 public:
  CapturedConsole() : console_(file_.handle) {}
  Console& console() { return console_; }
  // Everything written so far (the open line ended).
  std::string text() {
    console_.finish();
    std::rewind(file_.handle);
    std::string out;
    for (int c; (c = std::fgetc(file_.handle)) != EOF;) out += static_cast<char>(c);
    return out;
  }

 private:
  // Declared before the console so that it is closed after the console's
  // last flush.
  struct TemporaryFile {
    std::FILE* handle = std::tmpfile();
    ~TemporaryFile() { std::fclose(handle); }
  } file_;
  Console console_;
};

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace slr::testing

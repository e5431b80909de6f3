// Test support: a program of the suite run through its real entry
// (run_program, with its handling of stop signals) in a forked child whose
// file layer raises a stop signal at a chosen safe point, so that a signal
// window is reached the same way every time.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "record_files/interruption.hpp"

namespace slr::testing {

// Forks; the child sends its screen and standard error to the file `out`,
// raises `signal_number` at the first safe point (operation "read" or
// "write", file name) for which `raise_at` answers true, and ends with the
// exit code `program` returns (the program's run_program call). The wait
// status of the child, or -1.
inline int run_interrupted(int signal_number, const std::string& out,
                           const std::function<bool(std::string_view operation, std::string_view file)>& raise_at,
                           const std::function<int()>& program) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child != 0) {
    int status = 0;
    return ::waitpid(child, &status, 0) == child ? status : -1;
  }
  for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(99);
  set_safe_point_probe([&raise_at, signal_number](std::string_view operation, std::string_view file) {
    if (raise_at(operation, file)) std::raise(signal_number);
  });
  const int code = program();
  set_safe_point_probe(nullptr);
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace slr::testing

// Test support: a program of the suite started as a user's shell starts
// it, whatever the test itself was started with: SIGINT, SIGTERM, SIGHUP
// and SIGPIPE at their default action, no signal blocked.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

extern char** environ;

namespace slr::testing {

// Starts `path` without arguments. `keyboard` becomes its standard input
// (-1: /dev/null), `screen` its standard output; standard error goes to
// the file `error_file`; the descriptors `close_in_child` (the test's ends
// of its pipes) are closed in it. The process number, or -1.
inline pid_t spawn_program(const std::string& path, int keyboard, int screen, const std::string& error_file,
                           std::initializer_list<int> close_in_child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (keyboard >= 0) {
    posix_spawn_file_actions_adddup2(&actions, keyboard, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, screen, 1);
  posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (int fd : close_in_child) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

}  // namespace slr::testing

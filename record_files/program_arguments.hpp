// The command line of a program of the suite.
//
// The programs take no arguments: they work on fixed file names in the
// current directory. An argument never starts a run: "-h" or "--help"
// alone shows the program's usage on standard output (exit code 0); any
// other argument, or more than one, shows a line naming it and the usage
// on standard error (exit code 2). Either way the program ends before it
// touches a file.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace slr {

// The exit code when the command line ends the program before its run
// (usage shown), or nothing when there are no arguments and the run goes
// on. `usage` is the program's text (lines ending in '\n').
std::optional<int> answer_command_line(int argc, const char* const* argv, const std::string& program,
                                       const std::string& usage, std::FILE* out = stdout,
                                       std::FILE* err = stderr);

}  // namespace slr

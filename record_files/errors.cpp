#include "record_files/errors.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>

#include "record_files/console.hpp"
#include "record_files/directory_lock.hpp"
#include "record_files/interruption.hpp"
#include "record_files/program_arguments.hpp"
#include "record_files/standard_descriptors.hpp"
#include "record_files/fortran_format.hpp"

namespace slr {

FileError::FileError(std::string operation, std::string file, std::string detail)
    : std::runtime_error(without_non_finite_marks("file error: " + operation + " " + file +
                                                 (detail.empty() ? "" : ": " + detail))),
      operation_(std::move(operation)),
      file_(std::move(file)),
      detail_(without_non_finite_marks(detail)) {}

ProgramStop::ProgramStop(std::string message, int exit_code, std::string hint)
    : message_(without_non_finite_marks(message)), code_(exit_code), hint_(std::move(hint)) {}

void throw_file_error(const std::string& operation, const std::string& file, const std::string& detail) {
  throw FileError(operation, file, detail);
}

void throw_missing_input(const std::string& file, const std::string& writer) {
  throw FileError("open", file, "no such file").with_hint("run " + writer + " first: it writes " + file);
}

void throw_missing_supplied_input(const std::string& file, const std::string& hint) {
  throw FileError("open", file, "no such file").with_hint(hint);
}

void stop_for_missing_input(const std::string& message, const std::string& hint) {
  throw ProgramStop(message, kExitFileError, hint);
}

void stop_program(const std::string& message, int exit_code) { throw ProgramStop(message, exit_code); }

void stop_program_with_hint(const std::string& message, const std::string& hint) {
  throw ProgramStop(message, kExitStopped, hint);
}

void stop_program_already_shown(const std::string& reason) {
  throw ProgramStop::already_shown(reason, kExitStopped);
}

bool standard_error_is_separate() {
  struct stat out, err;
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return true;
  return !(out.st_dev == err.st_dev && out.st_ino == err.st_ino);
}

namespace {

// The error or stop line on standard error, after the screen is flushed.
void tell_standard_error(const std::string& program, const std::string& line) {
  if (line.empty() || !standard_error_is_separate()) return;
  std::fprintf(stderr, "%s: %s\n", program.c_str(), line.c_str());
  std::fflush(stderr);
}

// The lines on the screen, then on standard error.
void show_end(const std::string& program, const std::string& first, const std::string& second) {
  if (!first.empty()) screen().say(first);
  if (!second.empty()) screen().say(second);
  screen().finish();
  tell_standard_error(program, first);
  tell_standard_error(program, second);
}

}  // namespace

std::string non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-Inf" : "+Inf";
}

std::string value_text(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

namespace {
// The innermost stage in force on this thread (see ComputingStage).
thread_local const ComputingStage* innermost_stage = nullptr;
}  // namespace

ComputingStage::ComputingStage(std::string label) : label_(std::move(label)), outer_(innermost_stage) {
  innermost_stage = this;
}

ComputingStage::~ComputingStage() { innermost_stage = outer_; }

std::string computing_stages() {
  std::string labels;
  for (const ComputingStage* stage = innermost_stage; stage != nullptr; stage = stage->outer_)
    labels = labels.empty() ? stage->label_ : stage->label_ + ", " + labels;
  return labels;
}

void refuse_non_finite(const std::string& file, const std::string& where, const std::string& value_name,
                       double value) {
  const std::string stages = computing_stages();
  throw ProgramStop(file + ", " + where + ", " + value_name + ": " + non_finite_text(value) +
                        " is not a finite number and is not written" +
                        (stages.empty() ? "" : " (while " + stages + ")"),
                    kExitStopped);
}

void show_warning(const std::string& line) {
  screen().say(line);
  screen().finish();
  // The name the program was started under (ZEKL ...): the file layer
  // warns from inside a run, where the name given to run_program is not at
  // hand.
  tell_standard_error(program_invocation_short_name, line);
}

int run_program(const std::function<void()>& body, const std::string& program) {
  try {
    body();
  } catch (const ProgramStop& stop) {
    show_end(program, stop.message(), stop.hint());
    tell_standard_error(program, stop.shown_reason());
    return stop.exit_code();
  } catch (const FileError& error) {
    show_end(program, error.what(), error.hint());
    return kExitFileError;
  } catch (const std::bad_alloc&) {
    show_end(program, "out of memory", "");
    return kExitFileError;
  } catch (const std::exception& error) {
    show_end(program, program + " stopped: " + error.what(), "");
    return kExitStopped;
  } catch (const Interrupted& interrupted) {
    show_end(program, interrupted.message(program), "");
    return interrupted.exit_code();
  }
  screen().finish();
  // A signal after the last safe point (or in the last stretch that must
  // not be split) found the results written: the run is complete, and one
  // line says what became of the signal.
  if (const int late = pending_stop_signal(); late != 0) {
    show_end(program, Interrupted::after_the_end_message(late, program), "");
    // A lost screen is said by the exit code too: its lines are missing.
    if (late == SIGPIPE) return Interrupted(late).exit_code();
  }
  return kExitNormal;
}

int run_program(int argc, const char* const* argv, const std::string& usage, const std::function<void()>& body,
                const std::string& program) {
  // Before anything else: no file of the run may take the place of a
  // closed screen or keyboard.
  open_closed_standard_descriptors();
  if (const std::optional<int> code = answer_command_line(argc, argv, program, usage)) return *code;
  catch_stop_signals();
  return run_program(
      [&body, &program] {
        // One program at a time in the working directory: a second one
        // stops here, before it touches a file.
        const DirectoryLock lock(program);
        body();
      },
      program);
}

}  // namespace slr

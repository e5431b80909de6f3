// Errors and stops shared by every program of the suite.
//
// A program body never calls exit(): a failed file operation throws FileError
// (exit code 1), a program's own stop throws ProgramStop (exit code 2 when the
// job was not done). run_program() catches both at the top of main, after the
// destructors of the listing file and the scratch-file guard have flushed and
// cleaned up.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace slr {

enum ExitCode : int { kExitNormal = 0, kExitFileError = 1, kExitStopped = 2 };

// A failed operation of the file layer: opening, reading, writing, renaming a
// named file, or a malformed record or field in it.
class FileError : public std::runtime_error {
 public:
  FileError(std::string operation, std::string file, std::string detail);
  const std::string& operation() const { return operation_; }
  const std::string& file() const { return file_; }
  const std::string& detail() const { return detail_; }
  // A second line for the user (which program to run first), or empty.
  const std::string& hint() const { return hint_; }
  FileError& with_hint(std::string hint) {
    hint_ = std::move(hint);
    return *this;
  }

 private:
  std::string operation_, file_, detail_, hint_;
};

[[noreturn]] void throw_file_error(const std::string& operation, const std::string& file,
                                   const std::string& detail);

// The input `file` that an earlier program of the road writes is missing:
// the file error ("open", file), and the line "run <writer> first: it
// writes <file>" after it.
[[noreturn]] void throw_missing_input(const std::string& file, const std::string& writer);

// The input `file` that the user supplies is missing: the file error
// ("open", file), and `hint` after it (where the documents tell how to
// make the file).
[[noreturn]] void throw_missing_supplied_input(const std::string& file, const std::string& hint);

// A required input is missing, and the program has its own line for it
// ("no File STNQAW.KTB"): the stop with that line and `hint` after it, exit
// code 1 as for every missing input (the file layer's open of a missing
// file ends with 1 too), not the 2 of the program's other stops.
[[noreturn]] void stop_for_missing_input(const std::string& message, const std::string& hint);

// A program's own stop: `message` is shown on the screen as it stands.
class ProgramStop : public std::exception {
 public:
  // The message keeps no mark bytes of the formatter (a value that is not a
  // finite number quoted in it reads "NaN", "Inf").
  ProgramStop(std::string message, int exit_code, std::string hint = "");
  // A stop whose reason the run has already shown on the screen: only
  // standard error gets `reason` (the screen is not repeated).
  static ProgramStop already_shown(std::string reason, int exit_code) {
    ProgramStop stop("", exit_code);
    stop.shown_reason_ = std::move(reason);
    return stop;
  }
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  int exit_code() const { return code_; }
  // A second line after the message (which program to run first), or empty.
  const std::string& hint() const { return hint_; }
  // The reason of a stop with an empty message that the screen already
  // shows (for standard error), or empty.
  const std::string& shown_reason() const { return shown_reason_; }

 private:
  std::string message_;
  int code_;
  std::string hint_;
  std::string shown_reason_;
};

// Ends the program with its stop message (exit code 2 unless given).
[[noreturn]] void stop_program(const std::string& message, int exit_code = kExitStopped);
// The same with a second line after the system's own message, e.g. "run
// ZEKL first: it writes ZEKL.DAT" (exit code 2).
[[noreturn]] void stop_program_with_hint(const std::string& message, const std::string& hint);
// Ends the program (exit code 2) after its reason was shown on the screen
// and in the listing: the screen gets nothing more, standard error the
// reason.
[[noreturn]] void stop_program_already_shown(const std::string& reason);

// Text of a value that is not a finite number, as messages show it: "NaN",
// "+Inf" or "-Inf".
std::string non_finite_text(double value);

// A value as a message quotes it: six significant digits ("%.6g": 1e+300,
// -3.25), or "NaN", "+Inf", "-Inf" for a value that is not a finite number
// (never the C library's "nan", "-nan", "inf").
std::string value_text(double value);

// What the run is computing: a label such as "integrating the orbit from the
// elements of ZEKINIT.DAT", in force for the scope of one stage of a program.
// The writer guard adds the labels in force to its line, so that a value
// that is not a number names the input it came from. A program is a single
// thread; the stages in force form a stack per thread (thread-local, not
// a global of the program), kept in the ComputingStage objects themselves
// (each links to the one it nests in) and pushed and popped only by their
// construction and destruction, so that a stop or a file error unwinding
// the program ends them too.
class ComputingStage {
 public:
  explicit ComputingStage(std::string label);
  ~ComputingStage();
  // The run goes on to its next step: the stage takes its label.
  void move_on(std::string label) { label_ = std::move(label); }
  ComputingStage(const ComputingStage&) = delete;
  ComputingStage& operator=(const ComputingStage&) = delete;

 private:
  std::string label_;
  const ComputingStage* outer_;
  friend std::string computing_stages();
};

// The labels of the stages in force, outermost first, joined by ", ", or
// empty.
std::string computing_stages();

// The guard of every writer of the file layer: a value that is not a finite
// number never enters a file. The program stops (ProgramStop, exit code 2)
// with one line naming the file, the place in it (`where`: "record 82",
// "line 14") and the value (`value_name`: "Cr", "value 4", "column 23"):
//   "ZEKINIT.DAT, record 82, Cr: NaN is not a finite number and is not written"
// and, while stages are in force, what the run was computing:
//   "... and is not written (while integrating the orbit from the elements of
//   ZEKINIT.DAT)".
// The writer has written nothing of the refused record or line; a file being
// replaced keeps its old contents (the unwinding drops the temporary file).
[[noreturn]] void refuse_non_finite(const std::string& file, const std::string& where,
                                    const std::string& value_name, double value);

// A warning line of the file layer (the run goes on): on the screen, and on
// standard error behind "<program>: " (the name the program was started
// under) when that is separate from the screen.
void show_warning(const std::string& line);

// Runs a program body: returns 0 at its normal end, 1 after a FileError
// (message "file error: <operation> <file>: <detail>") or a lack of memory,
// the stop's code after a ProgramStop (its message shown on the screen as a
// line of its own), 128 + signal after a stop signal (interruption.hpp:
// "<program> interrupted by SIGINT: ..."). Any other exception (a routine
// that refused its arguments) becomes the stop "<program> stopped: <what>",
// exit code 2: no program ends in std::terminate.
//
// Every error and stop line shown on the screen (standard output) goes to
// standard error as well, behind "<program>: ", so that a script can keep
// them apart from the screen; when both streams reach the same file or
// terminal (2>&1, or a console) it is shown once. A stop signal that came
// after the body's last safe point, or a screen lost then, is said in one
// line (interruption.hpp) after the body ended normally: exit code 0 for a
// stop signal, 141 for the lost screen.
int run_program(const std::function<void()>& body, const std::string& program = "the program");

// The entry of every program: standard input, output and error that are
// closed at the start are opened on /dev/null (standard_descriptors.hpp);
// then the command line (program_arguments.hpp:
// "-h"/"--help" shows `usage` and ends with exit code 0, any other argument
// shows it and ends with 2, and nothing else happens: the body, which
// starts by removing the stale temporaries of the program's files, never
// runs); without arguments SIGINT, SIGTERM and SIGHUP become an orderly
// stop, and a closed screen pipe (SIGPIPE) too (interruption.hpp), the program takes the lock of the working
// directory (directory_lock.hpp: while another program of the suite runs
// there it stops with exit code 2 and touches no file) and the body runs
// as above.
int run_program(int argc, const char* const* argv, const std::string& usage, const std::function<void()>& body,
                const std::string& program);

// Whether standard error reaches a file or terminal other than standard
// output (then error and stop lines are written to both).
bool standard_error_is_separate();

}  // namespace slr

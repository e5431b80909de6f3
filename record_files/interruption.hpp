// An orderly stop on SIGINT (Ctrl-C), SIGTERM and SIGHUP.
//
// The handler only records the signal. The run notices it at its next safe
// point (every record or line the file layer reads or writes, a prompt of
// obsprep) and unwinds with Interrupted: the guards of the run (temporary
// files of rewritten files, scratch files, the rejection marks of ZEKLQAW)
// do their work as for any stop, and run_program() ends the program with the
// conventional code 128 + signal (130, 143, 129) after one line naming the
// signal.
//
// One stop request may bring its signal twice: GNU timeout (and wrappers
// like it) sends it to the program and then to the program's process
// group, so that it arrives twice at once. The same stop signal again less
// than kRepeatedStopSignalWindowMs (one second) after the first is that
// same request and changes nothing. Another stop signal at any time, or
// the same one a second or more after the first, is a second request, made
// by a person who will not wait: it takes the default action at once (as
// kill -9 would: nothing is cleaned up). So Ctrl-C pressed again after the
// first has had a second to work still ends the program at once.
//
// A screen that can no longer be written (standard output or standard
// error piped into head, tee or less that has ended: SIGPIPE) is taken
// as a stop signal too: the write fails, and the run stops in order at its
// next safe point with the code 141 (128 + SIGPIPE). A closed pipe is
// never a second stop signal (every later write meets it again).
//
// A signal that comes after the last safe point of a run, or inside the
// last stretch that must not be split, finds the results written: the run
// ends as it would have, with one line that says so (exit code 0 for a
// stop signal; 141 for a lost screen, whose lines are missing).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace slr {

// How long after the first stop signal the same signal counts as the same
// stop request, milliseconds.
inline constexpr int kRepeatedStopSignalWindowMs = 1000;

// The unwinding of a run that received a stop signal. Deliberately not a
// std::exception: no handler that turns unknown errors into a program's
// stop (exit code 2) takes it for one.
class Interrupted {
 public:
  explicit Interrupted(int signal_number) : signal_(signal_number) {}
  int signal_number() const { return signal_; }
  // 128 + signal: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
  int exit_code() const { return 128 + signal_; }
  // "SIGINT", "SIGTERM", "SIGHUP".
  std::string signal_name() const;
  // "<program> interrupted by SIGINT: the run stopped before its end";
  // for SIGPIPE "<program> lost its screen (the pipe of its output was
  // closed): the run stopped before its end".
  std::string message(std::string_view program) const;
  // The line of a signal that came after the results were written:
  // "<program>: SIGINT came after the results were written: the run is
  // complete"; for SIGPIPE "<program> lost its screen (the pipe of its
  // output was closed) after its results were written: its files are
  // complete, screen lines are missing".
  static std::string after_the_end_message(int signal_number, std::string_view program);

 private:
  int signal_;
};

// Records SIGINT, SIGTERM and SIGHUP, and notes SIGPIPE, from now on (a signal that the
// program was started with ignored, e.g. SIGHUP under nohup, stays
// ignored). Blocking reads are not restarted, so that a prompt waiting for
// the keyboard sees the signal.
void catch_stop_signals();

// The safe point: throws Interrupted when a stop signal was received and
// not yet acted upon. Does nothing while an exception unwinds the run (a
// guard at work in a destructor) or inside an InterruptionDeferred scope.
void stop_if_interrupted();

// The signal received and not yet acted upon (SIGPIPE for a closed screen
// pipe when no stop signal came), or 0.
int pending_stop_signal();

// Whether a write to a pipe of the program found its reader gone.
bool output_pipe_was_closed();

// A stretch of work that must not be split (the files of a run's result
// committed together, rejection marks put back): safe points inside it do
// nothing; the signal is acted upon at the first safe point after it.
class InterruptionDeferred {
 public:
  InterruptionDeferred();
  ~InterruptionDeferred();
  InterruptionDeferred(const InterruptionDeferred&) = delete;
  InterruptionDeferred& operator=(const InterruptionDeferred&) = delete;
};

// Test support: `probe` is called at every safe point of the file layer
// with the operation ("read", "write") and the file name, before the
// check, so that a test can raise a signal at a chosen record. Empty: no
// probe.
using SafePointProbe = std::function<void(std::string_view operation, std::string_view file)>;
void set_safe_point_probe(SafePointProbe probe);

// A safe point of the file layer: the probe, then stop_if_interrupted().
void file_safe_point(std::string_view operation, std::string_view file);

}  // namespace slr

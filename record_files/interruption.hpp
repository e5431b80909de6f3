// An orderly stop on SIGINT (Ctrl-C), SIGTERM and SIGHUP.
//
// The handler only records the signal. The run notices it at its next safe
// point (every record or line the file layer reads or writes, a prompt of
// obsprep) and unwinds with Interrupted: the guards of the run (temporary
// files of rewritten files, scratch files, the rejection marks of ZEKLQAW)
// do their work as for any stop, and run_program() ends the program with the
// conventional code 128 + signal (130, 143, 129) after one line naming the
// signal. A second stop signal before the run has ended takes the default
// action at once (as kill -9 would: nothing is cleaned up).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace slr {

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
  // "<program> interrupted by SIGINT: the run stopped before its end"
  std::string message(std::string_view program) const;

 private:
  int signal_;
};

// Records SIGINT, SIGTERM and SIGHUP from now on (a signal that the
// program was started with ignored, e.g. SIGHUP under nohup, stays
// ignored). Blocking reads are not restarted, so that a prompt waiting for
// the keyboard sees the signal.
void catch_stop_signals();

// The safe point: throws Interrupted when a stop signal was received and
// not yet acted upon. Does nothing while an exception unwinds the run (a
// guard at work in a destructor) or inside an InterruptionDeferred scope.
void stop_if_interrupted();

// The signal received and not yet acted upon, or 0.
int pending_stop_signal();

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

#include "record_files/interruption.hpp"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <exception>

namespace slr {

namespace {

// The first stop signal received, 0 before: the one value a signal
// handler may set (a process has one set of signal dispositions).
volatile std::sig_atomic_t received_stop_signal = 0;

// When the first stop signal came: nanoseconds of the monotonic clock. Set
// by the handler only (lock-free, so a handler may set it).
std::atomic<std::int64_t> first_stop_signal_ns{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the signal handler sets it");

// Set when a write to a pipe found no reader (SIGPIPE): the screen or
// standard error was piped into a program that has ended.
volatile std::sig_atomic_t output_pipe_closed = 0;

// What the safe points keep beside it.
struct StopSignalState {
  bool acted_upon = false;                  // Interrupted was thrown for it
  int deferred_depth = 0;                   // open InterruptionDeferred scopes
  SafePointProbe probe;
};

StopSignalState& stop_state() {
  static StopSignalState state;
  return state;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The monotonic clock in nanoseconds (clock_gettime may be called in a
// signal handler).
std::int64_t monotonic_ns() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

extern "C" void record_stop_signal(int signal_number) {
  const int saved_errno = errno;
  const std::int64_t now = monotonic_ns();
  if (received_stop_signal == 0) {
    first_stop_signal_ns = now;
    received_stop_signal = signal_number;
  } else if (signal_number != received_stop_signal ||
             now - first_stop_signal_ns.load() >= std::int64_t{kRepeatedStopSignalWindowMs} * 1000000) {
    // A second stop request: the default action, at once.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
  }
  // Else the first request again (a wrapper that signals the program and
  // its process group): nothing more to record.
  errno = saved_errno;
}

// A closed pipe is noted only: the write that met it fails (EPIPE) and the
// run goes on to its next safe point. It repeats with every later write,
// so it is never taken for a second stop signal.
extern "C" void record_closed_pipe(int) { output_pipe_closed = 1; }

// The signal a safe point acts upon: a stop signal, else SIGPIPE for a
// lost screen, else 0.
int signal_to_act_upon() {
  if (received_stop_signal != 0) return static_cast<int>(received_stop_signal);
  return output_pipe_closed != 0 ? SIGPIPE : 0;
}

}  // namespace

std::string Interrupted::signal_name() const {
  switch (signal_) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "signal " + std::to_string(signal_);
  }
}

std::string Interrupted::message(std::string_view program) const {
  if (signal_ == SIGPIPE) {
    return std::string(program) + " lost its screen (the pipe of its output was closed): the run stopped before its end";
  }
  return std::string(program) + " interrupted by " + signal_name() + ": the run stopped before its end";
}

std::string Interrupted::after_the_end_message(int signal_number, std::string_view program) {
  if (signal_number == SIGPIPE) {
    return std::string(program) +
           " lost its screen (the pipe of its output was closed) after its results were written: its files are "
           "complete, screen lines are missing";
  }
  return std::string(program) + ": " + Interrupted(signal_number).signal_name() +
         " came after the results were written: the run is complete";
}

void catch_stop_signals() {
  for (int signal_number : kStopSignals) {
    struct sigaction old = {};
    if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = record_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int other : kStopSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = 0;  // no SA_RESTART: a read from the keyboard returns
    sigaction(signal_number, &action, nullptr);
  }
  // A closed screen pipe must not end the run on the spot (the default
  // action, as kill -9 would): it is noted and acted upon at the next safe
  // point, also when the program was started with SIGPIPE ignored.
  struct sigaction pipe_action = {};
  pipe_action.sa_handler = record_closed_pipe;
  sigemptyset(&pipe_action.sa_mask);
  pipe_action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &pipe_action, nullptr);
}

int pending_stop_signal() {
  const StopSignalState& state = stop_state();
  return state.acted_upon ? 0 : signal_to_act_upon();
}

bool output_pipe_was_closed() { return output_pipe_closed != 0; }

void stop_if_interrupted() {
  StopSignalState& state = stop_state();
  const int signal_number = signal_to_act_upon();
  if (signal_number == 0 || state.acted_upon || state.deferred_depth > 0) return;
  if (std::uncaught_exceptions() > 0) return;
  state.acted_upon = true;
  throw Interrupted(signal_number);
}

InterruptionDeferred::InterruptionDeferred() { ++stop_state().deferred_depth; }
InterruptionDeferred::~InterruptionDeferred() { --stop_state().deferred_depth; }

void set_safe_point_probe(SafePointProbe probe) { stop_state().probe = std::move(probe); }

void file_safe_point(std::string_view operation, std::string_view file) {
  StopSignalState& state = stop_state();
  if (state.probe) state.probe(operation, file);
  stop_if_interrupted();
}

}  // namespace slr

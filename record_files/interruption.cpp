#include "record_files/interruption.hpp"

#include <signal.h>

#include <csignal>
#include <exception>

namespace slr {

namespace {

// The first stop signal received, 0 before: the one value a signal
// handler may set (a process has one set of signal dispositions).
volatile std::sig_atomic_t received_stop_signal = 0;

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

extern "C" void record_stop_signal(int signal_number) {
  if (received_stop_signal != 0) {
    // A second stop signal: the default action, at once.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
    return;
  }
  received_stop_signal = signal_number;
}

}  // namespace

std::string Interrupted::signal_name() const {
  switch (signal_) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal_);
  }
}

std::string Interrupted::message(std::string_view program) const {
  return std::string(program) + " interrupted by " + signal_name() + ": the run stopped before its end";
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
}

int pending_stop_signal() {
  const StopSignalState& state = stop_state();
  return state.acted_upon ? 0 : static_cast<int>(received_stop_signal);
}

void stop_if_interrupted() {
  StopSignalState& state = stop_state();
  if (received_stop_signal == 0 || state.acted_upon || state.deferred_depth > 0) return;
  if (std::uncaught_exceptions() > 0) return;
  state.acted_upon = true;
  throw Interrupted(static_cast<int>(received_stop_signal));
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

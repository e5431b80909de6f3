#include "record_files/errors.hpp"

#include <cmath>
#include <cstdio>
#include <exception>

#include "record_files/console.hpp"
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

void stop_program(const std::string& message, int exit_code) { throw ProgramStop(message, exit_code); }

void stop_program_with_hint(const std::string& message, const std::string& hint) {
  throw ProgramStop(message, kExitStopped, hint);
}

std::string non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-Inf" : "+Inf";
}

void refuse_non_finite(const std::string& file, const std::string& where, const std::string& value_name,
                       double value) {
  throw ProgramStop(file + ", " + where + ", " + value_name + ": " + non_finite_text(value) +
                        " is not a finite number and is not written",
                    kExitStopped);
}

int run_program(const std::function<void()>& body, const std::string& program) {
  try {
    body();
  } catch (const ProgramStop& stop) {
    if (!stop.message().empty()) screen().say(stop.message());
    if (!stop.hint().empty()) screen().say(stop.hint());
    screen().finish();
    return stop.exit_code();
  } catch (const FileError& error) {
    screen().say(error.what());
    if (!error.hint().empty()) screen().say(error.hint());
    screen().finish();
    return kExitFileError;
  } catch (const std::bad_alloc&) {
    screen().say("out of memory");
    screen().finish();
    return kExitFileError;
  } catch (const std::exception& error) {
    screen().say(program + " stopped: " + error.what());
    screen().finish();
    return kExitStopped;
  }
  screen().finish();
  return kExitNormal;
}

}  // namespace slr

#include "record_files/errors.hpp"

#include <cstdio>
#include <exception>

#include "record_files/console.hpp"

namespace slr {

FileError::FileError(std::string operation, std::string file, std::string detail)
    : std::runtime_error("file error: " + operation + " " + file + (detail.empty() ? "" : ": " + detail)),
      operation_(std::move(operation)),
      file_(std::move(file)),
      detail_(std::move(detail)) {}

void throw_file_error(const std::string& operation, const std::string& file, const std::string& detail) {
  throw FileError(operation, file, detail);
}

void stop_program(const std::string& message, int exit_code) { throw ProgramStop(message, exit_code); }

int run_program(const std::function<void()>& body, const std::string& program) {
  try {
    body();
  } catch (const ProgramStop& stop) {
    if (!stop.message().empty()) screen().say(stop.message());
    screen().finish();
    return stop.exit_code();
  } catch (const FileError& error) {
    screen().say(error.what());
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

/*
 * Runs a program's steps and, when they end early, writes the reason as the listing's last line
 * and flushes it before the stop goes on. The catch clauses are tried in order, so ProgramStop,
 * FileError and bad_alloc are taken before the general std::exception clause. Interrupted, which
 * is not a std::exception, reaches its own clause last.
 */
#include "record_files/listing_run.hpp"

#include <exception>
#include <new>
#include <string>

#include "record_files/errors.hpp"
#include "record_files/interruption.hpp"

namespace slr {

namespace {

// An empty text, such as a ProgramStop without a message, adds no line but still flushes what the
// run wrote.
void note_last_line(ListingFile& listing, std::string_view text) {
  if (!listing.is_open()) return;
  if (!text.empty()) listing.say(text);
  listing.flush();
}

}  // namespace

void run_noting_stops(ListingFile& listing, std::string_view program, const std::function<void()>& steps) {
  try {
    steps();
  } catch (const ProgramStop& stop) {
    note_last_line(listing, stop.message());
    throw;
  } catch (const FileError& error) {
    note_last_line(listing, error.what());
    throw;
  } catch (const std::bad_alloc&) {
    note_last_line(listing, "out of memory");
    throw;
  } catch (const std::exception& error) {
    const std::string message = std::string(program) + " stopped: " + error.what();
    note_last_line(listing, message);
    stop_program(message);
  } catch (const Interrupted& interrupted) {
    note_last_line(listing, interrupted.message(program));
    throw;
  }
}

}  // namespace slr

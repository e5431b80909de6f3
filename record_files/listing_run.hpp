// The run of a program that keeps a fixed-name listing file (ZEKL.PRT,
// ZEKLQAW.PRT): however the run ends early, the listing tells why in its
// last line, after every line the run wrote before it.
#pragma once

#include <functional>
#include <string_view>

#include "record_files/console.hpp"

namespace slr {

// Runs `steps`. When they end early the reason becomes the last line of
// `listing` (when it is open), the listing is flushed and the run ends
// through run_program() as before:
//   - a stop (ProgramStop): its message, unless empty; passed on;
//   - a file error (FileError): its text "file error: ..."; passed on;
//   - a lack of memory (std::bad_alloc): "out of memory"; passed on;
//   - a stop signal (Interrupted): "<program> interrupted by SIGINT: ...";
//     passed on;
//   - any other exception (a routine refusing its arguments): the line
//     "<program> stopped: <what>", and the run stops (ProgramStop, exit
//     code 2) with that line as its message, so the listing keeps its lines
//     and the scratch files go.
// At the normal end the listing stays open for the caller to close.
void run_noting_stops(ListingFile& listing, std::string_view program, const std::function<void()>& steps);

}  // namespace slr

// obsprep: observation preprocessing, the first program of the suite's road.
#include <unistd.h>

#include <iostream>

#include "obsprep/preprocessing_run.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"

int main(int argc, char** argv) {
  // Answers that come from a file or a pipe are shown behind their prompts,
  // so that the screen log reads as a typed dialogue.
  const bool echo_answers = ::isatty(STDIN_FILENO) == 0;
  return slr::run_program(
      argc, argv, slr::kObsprepUsage,
      [echo_answers] {
        // Temporary files an interrupted run left for the files it writes.
        slr::remove_stale_temporaries({"ZEKE.DAT", "zekchap.dat", "STNQAW.KTB", "STNQAW.BAK"});
        slr::obsprep_main(std::cin, echo_answers);
      },
      "obsprep");
}

// globsol: the global solution program.
#include "global_solution/global_solution_run.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"

int main(int argc, char** argv) {
  return slr::run_program(
      argc, argv, slr::kGlobsolUsage,
      [] {
        // Temporary files an interrupted run left for the files it writes.
        slr::remove_stale_temporaries({"STNQAW.KTB", "STNQAW.BAK", "STNQAW.SOL", "ZEKLQAW.ERS", "KORVANT.TXT"});
        slr::globsol_main();
      },
      "globsol");
}

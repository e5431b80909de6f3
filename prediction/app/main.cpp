// ZEKL: orbit prediction, from the initial elements and the prepared
// observations to the prediction file ZEKL.DAT.
#include "prediction/zekl_run.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"

int main(int argc, char** argv) {
  return slr::run_program(
      argc, argv, slr::kZeklUsage,
      [] {
        // Temporary files an interrupted run left for the files it writes.
        slr::remove_stale_temporaries({"ZEKL.DAT", "ZEKL.TUV", "SHAD.MOM"});
        slr::zekl_main();
      },
      "ZEKL");
}

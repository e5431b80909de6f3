// thgen: adds the lunisolar corrections fitted by lusfit to the records of
// the prediction file ZEKL.DAT.
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "theory_tables/thgen_run.hpp"

int main(int argc, char** argv) {
  return slr::run_program(
      argc, argv, slr::kThgenUsage,
      [] {
        // Temporary files an interrupted run left for the files it writes.
        slr::remove_stale_temporaries({"ZEKL.DAT", "ZEKL.TUV", "ZEKL.THG"});
        slr::thgen_main();
      },
      "thgen");
}

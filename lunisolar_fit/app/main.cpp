// lusfit: polynomial fits of the lunisolar functions over the span of the
// prediction file, from the ephemeris, nut.ktb and Lus.Ktb into Approx.Dif.
#include "lunisolar_fit/lusfit_run.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"

int main(int argc, char** argv) {
  return slr::run_program(
      argc, argv, slr::kLusfitUsage,
      [] {
        // Temporary files an interrupted run left for the files it writes.
        slr::remove_stale_temporaries({"Approx.Dif"});
        slr::lusfit_main();
      },
      "lusfit");
}

// ZEKLQAW: orbit improvement, from the normal points of the prediction file
// ZEKL.DAT to improved elements in ZEKINIT.DAT and ZEK.SAT, the residual and
// partials file ZEKLQAW.DAT and the dated protocol.
#include "improvement/improvement_run.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"

int main(int argc, char** argv) {
  return slr::run_program(
      argc, argv, slr::kZeklqawUsage,
      [] {
        // Temporary files an interrupted run left for the files it writes.
        slr::remove_stale_temporaries({"ZEKINIT.DAT", "ZEK.SAT", "ZEKINIT.BAK", "ZEK.BAK", "ZEKINIT.FLD", "ZEK.FLD",
                                       "ZEKINIT.FLN", "ZEK.FLN", "ZEKLcoor.qaw", "ZEKLQAW.DAT",
                                       "ZEKL.DAT"});
        slr::zeklqaw_main();
      },
      "ZEKLQAW");
}

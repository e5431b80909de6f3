// ZEKLQAW: orbit improvement, from the normal points of the prediction file
// ZEKL.DAT to improved elements in ZEKINIT.DAT and ZEK.SAT, the residual and
// partials file ZEKLQAW.DAT and the dated protocol.
#include "improvement/improvement_run.hpp"
#include "record_files/errors.hpp"

int main() { return slr::run_program(slr::zeklqaw_main); }

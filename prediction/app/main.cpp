// ZEKL: orbit prediction, from the initial elements and the prepared
// observations to the prediction file ZEKL.DAT.
#include "prediction/zekl_run.hpp"
#include "record_files/errors.hpp"

int main() { return slr::run_program(slr::zekl_main); }

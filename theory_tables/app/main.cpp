// thgen: adds the lunisolar corrections fitted by lusfit to the records of
// the prediction file ZEKL.DAT.
#include "record_files/errors.hpp"
#include "theory_tables/thgen_run.hpp"

int main() { return slr::run_program([] { slr::thgen_main(); }); }

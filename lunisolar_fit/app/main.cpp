// lusfit: polynomial fits of the lunisolar functions over the span of the
// prediction file, from the ephemeris, nut.ktb and Lus.Ktb into Approx.Dif.
#include "lunisolar_fit/lusfit_run.hpp"
#include "record_files/errors.hpp"

int main() { return slr::run_program(slr::lusfit_main); }
